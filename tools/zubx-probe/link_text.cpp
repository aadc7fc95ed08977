// Decoding and checking of link datagrams for zubx-probe.
#include "tools/zubx-probe/link_text.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/link_codec.h"
#include "protocol/link_names.h"
#include "protocol/link_oid.h"
#include "protocol/value_types.h"

namespace {

constexpr size_t VALUE_TEXT_SIZE = 4096;  // 256 bytes in hex or 64 OID components fit

std::string Format(const char *format, auto... args) {
    char text[256];
    snprintf(text, sizeof text, format, args...);
    return text;
}

std::string HexText(const uint8_t *bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) text += Format(i ? " %02X" : "%02X", bytes[i]);
    return text;
}

uint32_t DataCount(const LinkMessage &msg) {
    return msg.data_len < LINK_DATA_MAX ? msg.data_len : LINK_DATA_MAX;
}

uint32_t OidCount(const LinkMessage &msg) { return msg.oid_len < LINK_OID_MAX ? msg.oid_len : LINK_OID_MAX; }

// Lets Net-SNMP print a value exactly as its tools do.
std::string PrintedValue(uint8_t type, const void *value, size_t length) {
    netsnmp_variable_list var;
    memset(&var, 0, sizeof var);
    if (snmp_set_var_typed_value(&var, type, value, length) != 0) {
        snmp_free_var_internals(&var);
        return "";
    }
    char text[VALUE_TEXT_SIZE];
    if (snprint_by_type(text, sizeof text, &var, nullptr, nullptr, nullptr) < 0) text[0] = 0;
    snmp_free_var_internals(&var);
    return text;
}

// A verdict on the value itself (its length, range or components), as
// opposed to the answer's OID: the value is then shown as its bytes.
bool RefusesValue(AnswerVerdict verdict) { return verdict >= ANSWER_INTEGER_LENGTH; }

bool IsReadQuestion(const LinkMessage &question) {
    return question.operation == OP_GET || question.operation == OP_GETNEXT;
}

}  // namespace

void InitValueText() {
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_init_mib();
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
}

ReceivedMessage DecodeReceived(const void *bytes, size_t length) {
    ReceivedMessage received;
    received.problems = DecodeLinkMessage(bytes, length, &received.msg);
    received.length = length;
    return received;
}

std::string RefusalText(AnswerVerdict verdict, const LinkMessage &answer) {
    char text[128];
    return AnswerVerdictReason(text, sizeof text, verdict, &answer);
}

std::vector<std::string> CheckMessage(const ReceivedMessage &received, const LinkMessage *question) {
    const bool value_read = question == nullptr || IsReadQuestion(*question);
    const LinkMessage &msg = received.msg;
    const unsigned bits = received.problems;
    std::vector<std::string> problems;
    // The codec's own words where they say it all; the probe adds how the
    // module reads what is wrong.
    auto codec_text = [&](unsigned bit) {
        char text[128];
        problems.push_back(DescribeLinkProblems(text, sizeof text, bit, msg, received.length));
    };
    if (bits & LINK_PROBLEM_SHORT)
        problems.push_back(
            Format("truncated: %zu bytes of %d (the rest read as zero)", received.length, LINK_MESSAGE_SIZE));
    if (bits & LINK_PROBLEM_LONG)
        problems.push_back(Format("%zu bytes: only the first %d count", received.length, LINK_MESSAGE_SIZE));
    if (!LinkCommandName(msg.command)) {
        problems.push_back(Format("unknown command %u", msg.command));
        return problems;
    }
    if (bits & LINK_PROBLEM_NAME)
        problems.push_back(Format("reg_name has no zero byte in its %d bytes", LINK_NAME_SIZE));
    if (bits & LINK_PROBLEM_OID_LEN) codec_text(LINK_PROBLEM_OID_LEN);
    if ((bits & LINK_PROBLEM_DATA_LEN) && (value_read || msg.command != RESPONSE))
        codec_text(LINK_PROBLEM_DATA_LEN);
    // An empty answer's value is never read, whatever its type code.
    if (msg.command == RESPONSE && value_read && !IsEmptyAnswer(msg) && !ValueTypeName(msg.value_type))
        problems.push_back(
            Format("unknown value_type %u (the module reads it as INTEGER in data)", msg.value_type));
    if (msg.command == RESPONSE && question == nullptr) {
        AnswerVerdict verdict = CheckAnswerValue(&msg);
        if (verdict != ANSWER_ACCEPTED)
            problems.push_back("the module refuses this answer (" + RefusalText(verdict, msg) + ")");
    }
    if (msg.command == REQUEST && !LinkOperationName(msg.operation))
        problems.push_back(Format("unknown operation %d", msg.operation));
    if (msg.command == REQUEST && msg.operation == OP_GETNEXT_RUN && msg.int_value < 1)
        problems.push_back(Format("run of %d: a subagent reads it as 1", msg.int_value));
    if (msg.command == REGISTER) {
        // Bits the extension does not define are zero when sent.
        const uint32_t known = LINK_FEATURE_BATCH | LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK;
        if (msg.reg_features & ~known)
            problems.push_back(Format("reg_features bits 0x%X unknown (ignored)", msg.reg_features & ~known));
        if (msg.reg_batch_max && !(msg.reg_features & LINK_FEATURE_BATCH))
            problems.push_back(
                Format("reg_batch_max %u without the batch feature bit (ignored)", msg.reg_batch_max));
    }
    return problems;
}

std::string LinkOidText(const uint32_t *oid, uint32_t count) {
    char text[LINK_OID_TEXT_SIZE];
    return FormatLinkOidField(text, oid, count);
}

std::string ValueText(const LinkMessage &msg, std::vector<std::string> *problems) {
    uint8_t type = HostTypeOfValueType(msg.value_type);
    if (ValueInIntField(msg.value_type)) {
        // Widened as the read relay does: with sign for INTEGER only.
        long value = ValueIntSigned(msg.value_type) ? static_cast<long>(msg.int_value)
                                                    : static_cast<long>(static_cast<uint32_t>(msg.int_value));
        return PrintedValue(type, &value, sizeof value);
    }
    uint32_t count = DataCount(msg);
    // What the module would not hand snmpd is shown as it came.
    if (RefusesValue(CheckAnswerValue(&msg))) return "Hex-STRING: " + HexText(msg.data, count);
    std::string text;
    if (IntegerFromData(msg.value_type)) {
        // Read as the module reads it, 1 to 8 bytes with sign.
        long value = WidenDataInteger(msg.data, count);
        text = PrintedValue(type, &value, sizeof value);
    } else {
        // An OBJECT IDENTIFIER's bytes go to snmpd unchanged, as the host
        // agent's 8-byte components: what a manager will see.
        text = PrintedValue(type, msg.data, count);
    }
    if (!text.empty()) return text;
    problems->push_back("Net-SNMP cannot print this value");
    return "Hex-STRING: " + HexText(msg.data, count);
}

std::string VarbindText(const LinkMessage &msg, std::vector<std::string> *problems) {
    return LinkOidText(msg.oid, OidCount(msg)) + " = " + ValueText(msg, problems);
}

std::string DescribeMessage(const LinkMessage &msg, std::vector<std::string> *problems) {
    switch (msg.command) {
        case REGISTER: {
            size_t n = strnlen(msg.reg_name, sizeof msg.reg_name);
            std::string name;
            for (size_t i = 0; i < n; i++) {
                unsigned char c = static_cast<unsigned char>(msg.reg_name[i]);
                name += isprint(c) && c != '"' && c != '\\' ? std::string(1, static_cast<char>(c))
                                                            : Format("\\x%02X", c);
            }
            std::string text = Format("REGISTER name=\"%s\" port=%d submib=%d pid=%d", name.c_str(),
                                      msg.reg_port, msg.reg_submib, msg.reg_pid);
            // The batch extension's fields, only where a sender set them.
            if (msg.reg_features || msg.reg_batch_max)
                text += Format(" features=0x%X batch_max=%u", msg.reg_features, msg.reg_batch_max);
            return text;
        }
        case DISCONNECT:
            return Format("DISCONNECT submib=%d", msg.disc_submib);
        case SEND_TRAP:
            // The notification extension: slot 0 names it, the others are varbinds.
            if (msg.oid_len == 0) return "SEND_TRAP";
            if (msg.value_type == 0 && msg.data_len == 0 && msg.int_value == 0)
                return "SEND_TRAP notification " + LinkOidText(msg.oid, OidCount(msg));
            return "SEND_TRAP varbind " + VarbindText(msg, problems);
        case COLD_START:
            return Format("COLD_START port=%d", msg.port);
        case RESPONSE:
            if (IsEmptyAnswer(msg) && msg.int_value != 0)
                // The status extension's refusal of RESERVE1 or RESERVE2.
                return Format("RESPONSE empty answer (oid[0] is 0), status %d (%s)", msg.int_value,
                              LinkRefusalStatusAllowed(msg.int_value) ? LinkStatusName(msg.int_value)
                                                                      : "no refusal status");
            if (IsEmptyAnswer(msg)) return "RESPONSE empty answer (oid[0] is 0)";
            return "RESPONSE " + VarbindText(msg, problems);
        case REQUEST: {
            const char *op = LinkOperationName(msg.operation);
            std::string text = Format("REQUEST port=%d ", msg.port) +
                               (op ? op : Format("operation=%d", msg.operation)) + " " +
                               LinkOidText(msg.oid, OidCount(msg));
            if (msg.operation == OP_GETNEXT_RUN)
                text += Format(" run=%d", msg.int_value) +
                        (msg.data_len ? Format(" data_len=%u", msg.data_len) : "");
            else if (msg.operation != OP_GET && msg.operation != OP_GETNEXT)
                text += Format(" int_value=%d data_len=%u", msg.int_value, msg.data_len) +
                        (DataCount(msg) ? " data=" + HexText(msg.data, DataCount(msg)) : "");
            return text;
        }
    }
    return Format("command=%u", msg.command);
}
