// zubx-lint's command line.
#include "tools/zubx-lint/lint_options.h"

#include "tools/options/tool_options.h"

namespace {

// The scanner works from this table, and ParseLintOptions has to handle each name in it. The last
// column is the wording for the expected value, null for a flag.
const ToolOptionRule OPTIONS[] = {
    {"--primary", TOOL_OPTION_VALUE, "a FILE"},
    {"--catalogue", TOOL_OPTION_VALUE, "a FILE"},
    {"--format", TOOL_OPTION_VALUE, "mibdef or conf"},
    {"--settings", TOOL_OPTION_OPTIONAL_VALUE, "a FILE"},
    {"--list", TOOL_OPTION_FLAG, nullptr},
    {"--snmpd-user", TOOL_OPTION_VALUE, "a USER"},
    {"--help", TOOL_OPTION_FLAG, nullptr},
    {"--version", TOOL_OPTION_FLAG, nullptr},
};
const ToolOptionAlias ALIASES[] = {{"-h", "--help"}};

// Sets the message and returns the status together, so a caller can refuse in one return
// statement.
LintCommand Refuse(std::string *problem, const std::string &text) {
    *problem = text;
    return COMMAND_USAGE_ERROR;
}

// The combinations that have no meaning, named by the first option in them.
LintCommand CheckCombination(const LintOptions &o, std::string *problem) {
    if (o.settings) {
        // The order of the tests decides which option is named when several clash: --primary with
        // --list reports --primary. --snmpd-user is not tested, since it applies to the settings
        // check too.
        const char *other = o.primary          ? "--primary"
                            : o.catalogue      ? "--catalogue"
                            : o.list           ? "--list"
                            : o.formatGiven    ? "--format"
                            : !o.files.empty() ? "FILE arguments"
                                               : nullptr;
        if (other != nullptr)
            return Refuse(problem,
                          std::string("--settings checks the settings file only: it does not combine "
                                      "with ") +
                              other);
    }
    // An empty answer means the mix of FILE arguments, --primary, --catalogue and --format is
    // acceptable.
    std::string choice = DefinitionChoiceProblem(!o.files.empty(), o.primary != nullptr, o.catalogue != nullptr,
                                                 o.formatGiven);
    if (!choice.empty()) return Refuse(problem, choice);
    return COMMAND_RUN;
}

}  // namespace

LintCommand ParseLintOptions(int argc, char **argv, LintOptions *options, std::string *problem) {
    // FILE arguments go into options->files through the scanner, so the loop below handles options
    // only.
    ToolOptionScanner scanner(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0], ALIASES,
                              sizeof ALIASES / sizeof ALIASES[0], &options->files);
    ToolOption option;
    int got;
    // A positive result is an option, zero the end of the arguments, and a negative one an error
    // with problem already set.
    while ((got = scanner.Next(&option, problem)) > 0) {
        const std::string &name = option.name;
        // Returns at once, so later arguments and the combination check are skipped: "--list
        // --settings --help" still prints the help.
        if (name == "--help") return COMMAND_HELP;
        if (name == "--version") return COMMAND_VERSION;
        if (name == "--list") {
            options->list = true;
        } else if (name == "--settings") {
            options->settings = true;
            // Stays null when --settings came without a FILE, which is why options->settings is
            // kept as a separate flag.
            options->settingsFile = option.value;
        } else if (name == "--snmpd-user") {
            options->snmpdUser = option.value;
        } else if (name == "--primary") {
            options->primary = option.value;
        } else if (name == "--catalogue") {
            options->catalogue = option.value;
        } else {
            // This branch takes whatever was not matched above, which is just --format now. A new
            // entry in OPTIONS needs its own branch before it.
            if (!ParseFormatWord(option.value, &options->format, problem)) return COMMAND_USAGE_ERROR;
            options->formatGiven = true;
        }
    }
    if (got < 0) return COMMAND_USAGE_ERROR;
    // Checked after the loop, so the order of the options on the command line makes no difference.
    return CheckCombination(*options, problem);
}
