// Link datagrams as text: what is wrong with a received datagram, and its
// decoding, with values rendered by Net-SNMP's own printers so they read as
// snmpget shows them. Whether the module takes an answer is never judged
// here: the module's own rules (protocol/answer_rules.h) say it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/answer_rules.h"
#include "protocol/link_message.h"

// No MIB files, numeric OIDs: Net-SNMP is wanted for parsing and printing only.
void InitValueText();

// A received datagram: its first 404 bytes (zero-padded), its length as
// sent and the layout problems DecodeLinkMessage found in it.
struct ReceivedMessage {
    LinkMessage msg;
    size_t length;
    unsigned problems;
};
ReceivedMessage DecodeReceived(const void *bytes, size_t length);

// Everything that makes a received datagram inconsistent, each named for an
// operator; empty when there is nothing to report. With the `question` it
// answers (an exchange), the caller judges the answer by CheckAnswer and
// says so itself; the value of a write phase's answer is never read, so
// nothing of it is reported. Without one (decode, listen), a RESPONSE is
// judged by the rules that need no question (CheckAnswerValue) and a
// refusal reads "the module refuses this answer (REASON)".
std::vector<std::string> CheckMessage(const ReceivedMessage &received, const LinkMessage *question = nullptr);

// "REASON" of a refused answer, as the module's lines give it.
std::string RefusalText(AnswerVerdict verdict, const LinkMessage &answer);

// Dotted decimal without a leading dot, as in "1.3.6.1.4.1.749.22.1.0".
std::string LinkOidText(const uint32_t *oid, uint32_t count);

// The RESPONSE's value as Net-SNMP prints it ("INTEGER: -1"). A value the
// module refuses is shown in hex; one Net-SNMP cannot print too, with a
// reason added to `problems`.
std::string ValueText(const LinkMessage &msg, std::vector<std::string> *problems);

// "OID = VALUE" for a RESPONSE.
std::string VarbindText(const LinkMessage &msg, std::vector<std::string> *problems);

// One line naming the command and the fields that carry meaning for it.
std::string DescribeMessage(const LinkMessage &msg, std::vector<std::string> *problems);
