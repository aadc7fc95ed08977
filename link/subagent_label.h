// The one form in which the module's log lines name a subagent:
//
//     subagent NAME (subMIB N, port P, pid D)
//
// NAME is the name of its REGISTER, escaped as all peer text (EscapePeerText)
// and left out when empty. A part the line cannot know is left out: a
// subagent asked before its entry went (a DISCONNECT or a gone check during
// the wait) keeps the name it was asked under but has no pid any more, and a
// port without any entry is "subagent on port P" alone. A line about a port
// rather than one entry (a hold-off, a wait spoiled by a flood) lists every
// subMIB registered there ("subMIBs 30, 31"), with the oldest entry's name
// and pid: one socket holds the port, so its entries are one process.
// Read this first: the label is returned by value, so a log call can take it
// as an argument (LabelSubagent(entry).text) with no buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"

// An escaped name (ESCAPED_NAME_SIZE), up to SUBAGENT_LABEL_SUBMIBS subMIBs
// and the rest counted, port and pid, with room to spare.
constexpr size_t SUBAGENT_LABEL_SIZE = 512;
// subMIBs a port's label lists one by one; the others are counted ("and 3 more").
constexpr int SUBAGENT_LABEL_SUBMIBS = 6;

struct SubagentLabel {
    char text[SUBAGENT_LABEL_SIZE];
};

// `entry`, with its own subMIB.
SubagentLabel LabelSubagent(const SubagentEntry *entry);
// Whoever listens on `port`: every subMIB of the entries there, the oldest
// entry's name and pid; "subagent on port P" when there is none.
SubagentLabel LabelPortSubagent(int32_t port);
// The subagent that a question for `subMIB` went to on `port` under `name`:
// its entry when the table still holds it, else name, subMIB and port
// without a pid.
SubagentLabel LabelAskedSubagent(int32_t subMIB, int32_t port, const char *name);
// The same for a question: its subMIB from its OID, its port; a question
// without a subMIB is labelled by its port.
SubagentLabel LabelAskedSubagent(const LinkMessage *question, const char *name);
// The subagent a REGISTER claims to be, entry or not: its reg_name (cut to
// 83 bytes, as an entry's), reg_submib, reg_port and reg_pid.
SubagentLabel LabelRegisteringSubagent(const LinkMessage *reg);
