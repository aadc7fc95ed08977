// zubx-lint's command line.
#include "tools/zubx-lint/lint_options.h"

#include <set>

namespace {

enum OptionKind { OPTION_FLAG, OPTION_VALUE, OPTION_OPTIONAL_VALUE };

struct OptionRule {
    const char *name;
    OptionKind kind;
    const char *value;  // what the value is, for messages
};

const OptionRule OPTIONS[] = {
    {"--primary", OPTION_VALUE, "a FILE"},
    {"--catalogue", OPTION_VALUE, "a FILE"},
    {"--format", OPTION_VALUE, "mibdef or conf"},
    {"--settings", OPTION_OPTIONAL_VALUE, "a FILE"},
    {"--list", OPTION_FLAG, nullptr},
    {"--help", OPTION_FLAG, nullptr},
    {"--version", OPTION_FLAG, nullptr},
};

const OptionRule *FindOption(const std::string &name) {
    for (const OptionRule &rule : OPTIONS)
        if (name == rule.name) return &rule;
    return nullptr;
}

LintCommand Refuse(std::string *problem, const std::string &text) {
    *problem = text;
    return COMMAND_USAGE_ERROR;
}

// The combinations that have no meaning, named by the first option in them.
LintCommand CheckCombination(const LintOptions &o, std::string *problem) {
    if (o.settings) {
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
    if (!o.files.empty() && (o.primary || o.catalogue))
        return Refuse(problem, std::string("FILE arguments do not combine with ") +
                                   (o.primary ? "--primary" : "--catalogue"));
    if (o.formatGiven && o.files.empty()) return Refuse(problem, "--format applies to FILE arguments only");
    return COMMAND_RUN;
}

}  // namespace

LintCommand ParseLintOptions(int argc, char **argv, LintOptions *options, std::string *problem) {
    std::set<std::string> seen;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options->files.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg == "-h" ? "--help" : arg;
        const char *value = nullptr;
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        const OptionRule *rule = FindOption(name);
        if (rule == nullptr) return Refuse(problem, "unknown argument '" + arg + "'");
        if (!seen.insert(name).second) return Refuse(problem, name + " given twice");

        if (rule->kind == OPTION_FLAG) {
            if (value != nullptr) return Refuse(problem, name + " takes no value");
            if (name == "--help") return COMMAND_HELP;
            if (name == "--version") return COMMAND_VERSION;
            options->list = true;
            continue;
        }
        if (rule->kind == OPTION_OPTIONAL_VALUE) {
            // --settings FILE takes the next argument unless it is an option.
            if (value == nullptr && i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
            if (value != nullptr && value[0] == '\0') return Refuse(problem, name + "= needs " + rule->value);
            options->settings = true;
            options->settingsFile = value;
            continue;
        }
        if (value == nullptr) {
            if (i + 1 == argc) return Refuse(problem, name + " needs " + rule->value);
            value = argv[++i];
        }
        if (value[0] == '\0') return Refuse(problem, name + " needs " + rule->value);
        if (name == "--primary") {
            options->primary = value;
        } else if (name == "--catalogue") {
            options->catalogue = value;
        } else {
            std::string format = value;
            if (format != "mibdef" && format != "conf")
                return Refuse(problem, "--format takes mibdef or conf, not '" + format + "'");
            options->formatGiven = true;
            options->format = format == "conf" ? FORMAT_CONF : FORMAT_MIBDEF;
        }
    }
    return CheckCombination(*options, problem);
}
