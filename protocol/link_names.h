// Names of the link's codes as tools and logs show them, and the SNMP error
// status each write phase's empty answer stands for.
#pragma once

#include <cstdint>

// SNMP error statuses (RFC 3416 numbering) that the write relay returns.
constexpr int LINK_STATUS_NO_ERROR = 0;
constexpr int LINK_STATUS_NO_SUCH_NAME = 2;
constexpr int LINK_STATUS_GEN_ERR = 5;
constexpr int LINK_STATUS_WRONG_TYPE = 7;
constexpr int LINK_STATUS_WRONG_LENGTH = 8;
constexpr int LINK_STATUS_WRONG_ENCODING = 9;
constexpr int LINK_STATUS_WRONG_VALUE = 10;
constexpr int LINK_STATUS_NO_CREATION = 11;
constexpr int LINK_STATUS_INCONSISTENT_VALUE = 12;
constexpr int LINK_STATUS_RESOURCE_UNAVAILABLE = 13;
constexpr int LINK_STATUS_COMMIT_FAILED = 14;
constexpr int LINK_STATUS_UNDO_FAILED = 15;
constexpr int LINK_STATUS_NOT_WRITABLE = 17;
constexpr int LINK_STATUS_INCONSISTENT_NAME = 18;

// "REGISTER" ... "COLD_START"; null for an unknown code.
const char *LinkCommandName(uint8_t command);
// "GET" ... "FREE"; null for an unknown code.
const char *LinkOperationName(int32_t operation);
// "noError", "resourceUnavailable", ...; "genErr" for a number it does not know.
const char *LinkStatusName(int status);

// The status extension: 1 for the statuses a subagent may give a refused
// RESERVE1 or RESERVE2 (wrongType, wrongLength, wrongEncoding, wrongValue,
// noCreation, inconsistentValue, resourceUnavailable, notWritable,
// inconsistentName, genErr); 0 for every other number, noError included.
int LinkRefusalStatusAllowed(int32_t status);

// The status an empty answer gives each write operation: an error for every
// phase but FREE, whose outcome the host agent does not act on.
int LinkEmptyAnswerStatus(int32_t operation);
