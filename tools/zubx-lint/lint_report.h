// zubx-lint's findings and the wording they share: how a field, a type, an
// OID or a reading is shown in a message, and which known word a mistyped
// one is nearest to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalogue/definition_reader.h"

enum Severity { SEVERITY_WARNING, SEVERITY_ERROR };

struct Diagnostic {
    std::string path;
    int line;  // 0: about the file as a whole
    Severity severity;
    std::string text;
};

// printf into a string; a message longer than the buffer is cut.
template <typename... Args>
std::string Format(const char *format, Args... args) {
    char text[512];
    snprintf(text, sizeof text, format, args...);
    return text;
}

// `text` with its control characters (and DEL) written as \xNN: what comes
// from a file must not reach the terminal as escape sequences.
std::string Shown(const std::string &text);
// A field as it would appear in a message: quoted, with \r and \t shown.
std::string Quoted(const std::string &text);
// `word` without its carriage returns and tabs.
std::string WithoutBlanks(const char *word);
// Levenshtein distance of `a` and `b`, case ignored.
size_t EditDistanceIgnoringCase(const std::string &a, const std::string &b);
// The row word of `words` nearest to `word` (case ignored, edit distance).
const char *NearestTypeWord(const std::string &word, const char *const *words);
// The host type of a record's type tag, "unknown(255)" for none.
const char *TypeName(uint8_t type);
const char *FormatName(DefinitionFormat format);
// The OID a record registers, in full.
std::string NameText(const struct variable7 *record);
// How a kept component shows in the record: widened with its sign to 64
// bits, so -1 reads as 18446744073709551615.
std::string ReadingText(int32_t kept);
