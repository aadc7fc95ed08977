// zubx-mib's command line.
#include "tools/zubx-mib/mib_options.h"

#include <set>

namespace {

struct OptionRule {
    const char *name;
    bool takesValue;
    const char *value;  // what the value is, for messages
};

const OptionRule OPTIONS[] = {
    {"--module", true, "a NAME"},  {"--date", true, "a DATE"},      {"--output", true, "a FILE"},
    {"--primary", true, "a FILE"}, {"--catalogue", true, "a FILE"}, {"--format", true, "mibdef or conf"},
    {"--help", false, nullptr},    {"--version", false, nullptr},
};

const OptionRule *FindOption(const std::string &name) {
    for (const OptionRule &rule : OPTIONS)
        if (name == rule.name) return &rule;
    return nullptr;
}

MibCommand Refuse(std::string *problem, const std::string &text) {
    *problem = text;
    return MIB_USAGE_ERROR;
}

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
            if (k + 1 == name.size()) return "it ends in a hyphen";
            if (name[k + 1] == '-') return "it holds two hyphens in a row";
        } else if (!alnum) {
            return "it holds a character other than letters, digits and hyphens";
        }
    }
    return "";
}

bool ParseMibDate(const std::string &text, std::string *date) {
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
        std::string name = arg == "-h" ? "--help" : arg == "-o" ? "--output" : arg;
        const char *value = nullptr;
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        const OptionRule *rule = FindOption(name);
        if (rule == nullptr) return Refuse(problem, "unknown argument '" + arg + "'");
        if (!seen.insert(name).second) return Refuse(problem, name + " given twice");
        if (!rule->takesValue) {
            if (value != nullptr) return Refuse(problem, name + " takes no value");
            return name == "--help" ? MIB_HELP : MIB_VERSION;
        }
        if (value == nullptr) {
            if (i + 1 == argc) return Refuse(problem, name + " needs " + rule->value);
            value = argv[++i];
        }
        if (value[0] == '\0') return Refuse(problem, name + " needs " + rule->value);
        std::string text = value;
        if (name == "--module") {
            std::string why = ModuleNameProblem(text);
            if (!why.empty()) return Refuse(problem, "--module '" + text + "' is no SMI module name: " + why);
            options->module = text;
        } else if (name == "--date") {
            if (!ParseMibDate(text, &options->date))
                return Refuse(problem, "--date takes YYYY-MM-DD or YYYYMMDDHHMMZ, not '" + text + "'");
        } else if (name == "--output") {
            options->output = value;
        } else if (name == "--primary") {
            options->primary = value;
        } else if (name == "--catalogue") {
            options->catalogue = value;
        } else {
            if (text != "mibdef" && text != "conf")
                return Refuse(problem, "--format takes mibdef or conf, not '" + text + "'");
            options->formatGiven = true;
            options->format = text == "conf" ? FORMAT_CONF : FORMAT_MIBDEF;
        }
    }
    if (!options->files.empty() && (options->primary || options->catalogue))
        return Refuse(problem, std::string("FILE arguments do not combine with ") +
                                   (options->primary ? "--primary" : "--catalogue"));
    if (options->formatGiven && options->files.empty())
        return Refuse(problem, "--format applies to FILE arguments only");
    return MIB_RUN;
}
