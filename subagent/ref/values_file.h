// The reference subagent's values file, the file model: one object per line,
//     <OID> <TYPE> <VALUE> [ACCESS]
// read into a table ordered by OID, and written back whole, atomically, when
// a SET commits. The value text of each line is value_text.h's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "subagent/lib/zubsub_handler.h"

namespace refagent {

// Objects live under the maker's enterprise arc.
inline const zubsub::Oid ENTERPRISE_OID(LINK_ENTERPRISE, LINK_ENTERPRISE + LINK_ENTERPRISE_LEN);

struct Object {
    zubsub::Oid oid;
    uint32_t value_type = 0;  // VT_* of protocol/link_message.h
    bool writable = true;
    zubsub::Value value;
    // Where the object came from, so a rewrite keeps the line as it was written.
    size_t line = 0;  // index into ValuesFile::lines
    std::string oid_text;
    std::string type_text;
    std::string access_text;  // empty when the line had no access column
};

struct ValuesFile {
    std::string path;
    std::vector<std::string> lines;  // every line as read, without its line end
    std::map<zubsub::Oid, Object> objects;
};

// Parses the text of a values file. Bad lines are reported in `problems` as
// "<name>:<line>: <reason>" and left out of the table (but kept in `lines`).
// When `submib` is 0 or more, objects of any other subMIB are bad lines.
void ParseValuesText(std::string_view text, const std::string &name, int32_t submib, ValuesFile *out,
                     std::vector<std::string> *problems);
// Reads and parses a file; false (with the reason in `problems`) when it
// cannot be read.
bool LoadValuesFile(const std::string &path, int32_t submib, ValuesFile *out,
                    std::vector<std::string> *problems);

// The file's text with every object's line carrying its current value.
std::string RenderValuesText(const ValuesFile &file);
// Writes RenderValuesText to a temporary file in the same directory, syncs
// it and renames it over the file, so a crash leaves either the old or the
// new content, never a mix.
bool SaveValuesFile(const ValuesFile &file, std::string *why);

}  // namespace refagent
