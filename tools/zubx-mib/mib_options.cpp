// zubx-mib's command line.
#include "tools/zubx-mib/mib_options.h"

#include "tools/options/tool_options.h"

namespace {

// Turns argv into a MibOptions and the command main is to run. The scanner matches arguments
// against these tables and is handed `options->files` for the FILE arguments; ParseMibOptions
// checks each option's value as it arrives and the combination of options once all are known. A
// refusal leaves its text in `problem` and comes back as MIB_USAGE_ERROR.
const ToolOptionRule OPTIONS[] = {
    {"--module", TOOL_OPTION_VALUE, "a NAME"},  {"--date", TOOL_OPTION_VALUE, "a DATE"},
    {"--output", TOOL_OPTION_VALUE, "a FILE"},  {"--primary", TOOL_OPTION_VALUE, "a FILE"},
    {"--catalogue", TOOL_OPTION_VALUE, "a FILE"}, {"--format", TOOL_OPTION_VALUE, "mibdef or conf"},
    {"--help", TOOL_OPTION_FLAG, nullptr},      {"--version", TOOL_OPTION_FLAG, nullptr},
};
const ToolOptionAlias ALIASES[] = {{"-h", "--help"}, {"-o", "--output"}};

MibCommand Refuse(std::string *problem, const std::string &text) {
    *problem = text;
    return MIB_USAGE_ERROR;
}

// True when the `count` characters from `at` are all digits and their value lies within low and
// high, both included. For "202612260000Z", at 4 and count 2 read the month 12. Callers ask for at
// most 4 digits, so the int cannot overflow.
bool Digits(const std::string &text, size_t at, size_t count, int low, int high) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t k = at; k < at + count; k++) {
        if (text[k] < '0' || text[k] > '9') return false;
        value = value * 10 + (text[k] - '0');
    }
    return value >= low && value <= high;
}

}  // namespace

std::string ModuleNameProblem(const std::string &name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return "it must start with a capital letter";
    if (name.size() > 64) return "it is longer than 64 characters";
    for (size_t k = 0; k < name.size(); k++) {
        char c = name[k];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '-') {
            // Tested first, so that the next test has a character after the hyphen to look at.
            if (k + 1 == name.size()) return "it ends in a hyphen";
            if (name[k + 1] == '-') return "it holds two hyphens in a row";
        } else if (!alnum) {
            return "it holds a character other than letters, digits and hyphens";
        }
    }
    return "";
}

bool ParseMibDate(const std::string &text, std::string *date) {
    // Both spellings are brought to one form before the ranges are checked: "2026-12-26" becomes
    // "202612260000Z", midnight. `date` is assigned only after each check has passed, so a refused
    // text leaves the default in place.
    std::string compact;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        compact = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "0000Z";
    else if (text.size() == 13 && text[12] == 'Z')
        compact = text;
    else
        return false;
    if (!Digits(compact, 0, 4, 1900, 9999) || !Digits(compact, 4, 2, 1, 12) ||
        !Digits(compact, 6, 2, 1, 31) || !Digits(compact, 8, 2, 0, 23) || !Digits(compact, 10, 2, 0, 59))
        return false;
    *date = compact;
    return true;
}

MibCommand ParseMibOptions(int argc, char **argv, MibOptions *options, std::string *problem) {
    ToolOptionScanner scanner(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0], ALIASES,
                              sizeof ALIASES / sizeof ALIASES[0], &options->files);
    ToolOption option;
    int got;
    // A positive result is an option, zero the end of the arguments, and a negative one an error
    // the scanner has described in `problem`.
    while ((got = scanner.Next(&option, problem)) > 0) {
        const std::string &name = option.name;
        // Help and version return at once: options before them have been checked, and the
        // combination check below is not reached.
        if (name == "--help") return MIB_HELP;
        if (name == "--version") return MIB_VERSION;
        std::string text = option.value;
        if (name == "--module") {
            std::string why = ModuleNameProblem(text);
            if (!why.empty()) return Refuse(problem, "--module '" + text + "' is no SMI module name: " + why);
            options->module = text;
        } else if (name == "--date") {
            if (!ParseMibDate(text, &options->date))
                return Refuse(problem, "--date takes YYYY-MM-DD or YYYYMMDDHHMMZ, not '" + text + "'");
        } else if (name == "--output") {
            options->output = option.value;
        } else if (name == "--primary") {
            options->primary = option.value;
        } else if (name == "--catalogue") {
            options->catalogue = option.value;
        } else {
            // Only --format is left for this branch; a new entry in OPTIONS needs a branch of its
            // own above, or its value would be parsed as a format.
            if (!ParseFormatWord(text, &options->format, problem)) return MIB_USAGE_ERROR;
            options->formatGiven = true;
        }
    }
    if (got < 0) return MIB_USAGE_ERROR;
    // Waits until the loop is over, because the options may come in any order.
    std::string choice = DefinitionChoiceProblem(!options->files.empty(), options->primary != nullptr,
                                                 options->catalogue != nullptr, options->formatGiven);
    if (!choice.empty()) return Refuse(problem, choice);
    return MIB_RUN;
}
