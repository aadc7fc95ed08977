// Names of commands, operations and statuses; the empty-answer statuses.
#include "protocol/link_names.h"

#include "protocol/link_message.h"

// Turns the link's numeric codes into fixed strings and answers two questions about write-phase
// statuses. Each function is a plain switch that keeps no state, and the names are string
// literals, so a caller never frees them. Unknown codes are handled in two ways: the command and
// operation names come back null and need a test before printing, while a status always gets a
// printable name.
const char *LinkCommandName(uint8_t command) {
    switch (command) {
        case REGISTER: return "REGISTER";
        case DISCONNECT: return "DISCONNECT";
        case RESPONSE: return "RESPONSE";
        case SEND_TRAP: return "SEND_TRAP";
        case REQUEST: return "REQUEST";
        case COLD_START: return "COLD_START";
        case REGISTER_ACK: return "REGISTER_ACK";
    }
    return nullptr;
}

const char *LinkOperationName(int32_t operation) {
    switch (operation) {
        case OP_GET: return "GET";
        case OP_GETNEXT: return "GETNEXT";
        case OP_SET_OTHER: return "SET_OTHER";
        case OP_GETNEXT_RUN: return "GETNEXT_RUN";
        case OP_RESERVE1: return "RESERVE1";
        case OP_RESERVE2: return "RESERVE2";
        case OP_ACTION: return "ACTION";
        case OP_COMMIT: return "COMMIT";
        case OP_UNDO: return "UNDO";
        case OP_FREE: return "FREE";
    }
    return nullptr;
}

// LINK_STATUS_GEN_ERR has no case of its own and shares the fallback with unknown numbers, so 5
// and 99 both read "genErr".
const char *LinkStatusName(int status) {
    switch (status) {
        case LINK_STATUS_NO_ERROR: return "noError";
        case LINK_STATUS_NO_SUCH_NAME: return "noSuchName";
        case LINK_STATUS_WRONG_TYPE: return "wrongType";
        case LINK_STATUS_WRONG_LENGTH: return "wrongLength";
        case LINK_STATUS_NO_CREATION: return "noCreation";
        case LINK_STATUS_RESOURCE_UNAVAILABLE: return "resourceUnavailable";
        case LINK_STATUS_COMMIT_FAILED: return "commitFailed";
        case LINK_STATUS_UNDO_FAILED: return "undoFailed";
        case LINK_STATUS_WRONG_ENCODING: return "wrongEncoding";
        case LINK_STATUS_WRONG_VALUE: return "wrongValue";
        case LINK_STATUS_INCONSISTENT_VALUE: return "inconsistentValue";
        case LINK_STATUS_NOT_WRITABLE: return "notWritable";
        case LINK_STATUS_INCONSISTENT_NAME: return "inconsistentName";
    }
    return "genErr";
}

// Statuses that belong to later phases fall through to 0: resourceUnavailable (13) gives 1, but
// commitFailed (14) and undoFailed (15) give 0.
int LinkRefusalStatusAllowed(int32_t status) {
    switch (status) {
        case LINK_STATUS_WRONG_TYPE:
        case LINK_STATUS_WRONG_LENGTH:
        case LINK_STATUS_WRONG_ENCODING:
        case LINK_STATUS_WRONG_VALUE:
        case LINK_STATUS_NO_CREATION:
        case LINK_STATUS_INCONSISTENT_VALUE:
        case LINK_STATUS_RESOURCE_UNAVAILABLE:
        case LINK_STATUS_NOT_WRITABLE:
        case LINK_STATUS_INCONSISTENT_NAME:
        case LINK_STATUS_GEN_ERR: return 1;
    }
    return 0;
}

int LinkEmptyAnswerStatus(int32_t operation) {
    switch (operation) {
        case OP_RESERVE1:
        case OP_RESERVE2:
        case OP_ACTION: return LINK_STATUS_RESOURCE_UNAVAILABLE;
        case OP_COMMIT: return LINK_STATUS_COMMIT_FAILED;
        case OP_FREE: return LINK_STATUS_NO_ERROR;
        case OP_UNDO: return LINK_STATUS_UNDO_FAILED;
        // Reads land here along with any operation code not listed above, so an unknown code also
        // yields noSuchName.
        default: return LINK_STATUS_NO_SUCH_NAME;
    }
}
