// The label that names a subagent in a log line, from its entry or from
// what a caller still knows of it.
#include "link/subagent_label.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "trace/peer_log.h"

namespace {

// Appends to `out` at `*used`; what does not fit is cut, the text stays
// zero-terminated.
void Append(SubagentLabel *out, size_t *used, const char *format, ...) __attribute__((format(printf, 3, 4)));
void Append(SubagentLabel *out, size_t *used, const char *format, ...) {
    if (*used >= sizeof out->text - 1) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out->text + *used, sizeof out->text - *used, format, args);
    va_end(args);
    if (n > 0) *used += static_cast<size_t>(n);
    if (*used > sizeof out->text - 1) *used = sizeof out->text - 1;
}

// The one writer of the form. `name` null: nothing but the port is known.
// `listed` subMIBs are written, `unlisted` more are counted; `pid` null:
// unknown.
SubagentLabel WriteLabel(const char *name, const int32_t *subMIBs, int listed, int unlisted, int32_t port,
                         const int32_t *pid) {
    SubagentLabel out;
    size_t used = 0;
    out.text[0] = '\0';
    if (name == nullptr) {
        Append(&out, &used, "subagent on port %d", port);
        return out;
    }
    char escaped[ESCAPED_NAME_SIZE];
    EscapePeerText(escaped, sizeof escaped, name, LINK_NAME_SIZE);
    Append(&out, &used, "subagent %s%s(subMIB%s ", escaped, escaped[0] ? " " : "",
           listed + unlisted > 1 ? "s" : "");
    for (int i = 0; i < listed; i++) Append(&out, &used, "%s%d", i ? ", " : "", subMIBs[i]);
    if (unlisted > 0) Append(&out, &used, " and %d more", unlisted);
    Append(&out, &used, ", port %d", port);
    if (pid) Append(&out, &used, ", pid %d", *pid);
    Append(&out, &used, ")");
    return out;
}

bool OnPort(const SubagentEntry *entry, int32_t port) {
    return static_cast<uint16_t>(entry->port) == static_cast<uint16_t>(port);
}

}  // namespace

SubagentLabel LabelSubagent(const SubagentEntry *entry) {
    return WriteLabel(entry->name, &entry->subMIB, 1, 0, entry->port, &entry->pid);
}

SubagentLabel LabelPortSubagent(int32_t port) {
    const SubagentEntry *oldest = nullptr;
    int32_t subMIBs[SUBAGENT_LABEL_SUBMIBS];
    int listed = 0, unlisted = 0;
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next) {
        if (!OnPort(entry, port)) continue;
        if (!oldest) oldest = entry;
        if (listed < SUBAGENT_LABEL_SUBMIBS)
            subMIBs[listed++] = entry->subMIB;
        else
            unlisted++;
    }
    if (!oldest) return WriteLabel(nullptr, nullptr, 0, 0, port, nullptr);
    return WriteLabel(oldest->name, subMIBs, listed, unlisted, oldest->port, &oldest->pid);
}

SubagentLabel LabelAskedSubagent(int32_t subMIB, int32_t port, const char *name) {
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (entry->subMIB == subMIB && OnPort(entry, port)) return LabelSubagent(entry);
    return WriteLabel(name ? name : "", &subMIB, 1, 0, port, nullptr);
}

SubagentLabel LabelRegisteringSubagent(const LinkMessage *reg) {
    // Cut as the entry's copy is, so a refused REGISTER and a taken one
    // show the same name.
    char name[LINK_NAME_SIZE];
    size_t n = strnlen(reg->reg_name, LINK_NAME_SIZE - 1);
    memcpy(name, reg->reg_name, n);
    name[n] = '\0';
    return WriteLabel(name, &reg->reg_submib, 1, 0, reg->reg_port, &reg->reg_pid);
}

SubagentLabel LabelAskedSubagent(const LinkMessage *question, const char *name) {
    if (question->oid_len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX))
        return LabelPortSubagent(question->port);
    return LabelAskedSubagent(static_cast<int32_t>(question->oid[LINK_SUBMIB_INDEX]), question->port, name);
}
