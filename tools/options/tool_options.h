// The command-line rules zubx-lint and zubx-mib share: FILE words and
// options, "--" ending the options, "--name=value", each option at most
// once, and the choice of definition files (--primary, --catalogue,
// --format, FILE...). Every problem is one line of text, as the tools print
// it in their usage error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"

enum ToolOptionKind { TOOL_OPTION_FLAG, TOOL_OPTION_VALUE, TOOL_OPTION_OPTIONAL_VALUE };

struct ToolOptionRule {
    const char *name;
    ToolOptionKind kind;
    const char *value;  // what the value is, for messages ("a FILE")
};

// A short option and the long one it stands for ("-h", "--help").
struct ToolOptionAlias {
    const char *shortName;
    const char *longName;
};

// An option as read: its rule, its long name and its value (null for a flag).
struct ToolOption {
    const ToolOptionRule *rule;
    std::string name;
    const char *value;
};

// Reads argv[1..] one option at a time; the FILE words met on the way go to
// `files`. A TOOL_OPTION_VALUE takes "--name=value" or the next word, a
// TOOL_OPTION_OPTIONAL_VALUE the next word only when it is no option.
class ToolOptionScanner {
public:
    ToolOptionScanner(int argc, char **argv, const ToolOptionRule *rules, size_t ruleCount,
                      const ToolOptionAlias *aliases, size_t aliasCount, std::vector<const char *> *files);
    // The next option into `out`: 1; the end of the arguments: 0; a usage
    // error, with `problem` set: -1.
    int Next(ToolOption *out, std::string *problem);

private:
    const ToolOptionRule *Find(const std::string &name) const;

    int argc_;
    char **argv_;
    const ToolOptionRule *rules_;
    size_t ruleCount_;
    const ToolOptionAlias *aliases_;
    size_t aliasCount_;
    std::vector<const char *> *files_;
    std::vector<std::string> seen_;
    int next_ = 1;
    bool optionsEnded_ = false;
};

// --format's word: true with `format` set for "mibdef" or "conf", else false
// with `problem` naming the word.
bool ParseFormatWord(const std::string &word, DefinitionFormat *format, std::string *problem);

// The combinations of the definition-file choice that have no meaning, or ""
// when there is none.
std::string DefinitionChoiceProblem(bool haveFiles, bool primary, bool catalogue, bool formatGiven);
