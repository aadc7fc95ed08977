// The tools' shared command-line rules.
#include "tools/options/tool_options.h"

#include <algorithm>

ToolOptionScanner::ToolOptionScanner(int argc, char **argv, const ToolOptionRule *rules, size_t ruleCount,
                                     const ToolOptionAlias *aliases, size_t aliasCount,
                                     std::vector<const char *> *files)
    : argc_(argc),
      argv_(argv),
      rules_(rules),
      ruleCount_(ruleCount),
      aliases_(aliases),
      aliasCount_(aliasCount),
      files_(files) {}

// Exact comparison with the rule names in table order. Next passes a name with any alias already
// resolved, so only long spellings need rules.
const ToolOptionRule *ToolOptionScanner::Find(const std::string &name) const {
    for (size_t k = 0; k < ruleCount_; k++)
        if (name == rules_[k].name) return &rules_[k];
    return nullptr;
}

// The position, the names seen and the "--" state live in the object, so each call resumes after
// the last option. On an error next_ is not moved on past the failing option, so a caller has to
// stop there.
int ToolOptionScanner::Next(ToolOption *out, std::string *problem) {
    for (; next_ < argc_; next_++) {
        std::string arg = argv_[next_];
        // A lone "-" and an empty argument are shorter than two characters and count as FILE
        // words.
        if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
            files_->push_back(argv_[next_]);
            continue;
        }
        if (arg == "--") {
            optionsEnded_ = true;
            continue;
        }
        std::string name = arg;
        for (size_t k = 0; k < aliasCount_; k++)
            if (arg == aliases_[k].shortName) name = aliases_[k].longName;
        const char *value = nullptr;
        size_t equals = arg.find('=');
        // "--format=conf" splits into the name "--format" and the value "conf". The value points
        // into argv, not into the local arg, so it stays valid after the return. An argument with
        // one dash is not split.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = argv_[next_] + equals + 1;
        }
        const ToolOptionRule *rule = Find(name);
        if (rule == nullptr) {
            *problem = "unknown argument '" + arg + "'";
            return -1;
        }
        // The long name is compared, so "-h" followed by "--help" counts as given twice.
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) {
            *problem = name + " given twice";
            return -1;
        }
        seen_.push_back(name);
        if (rule->kind == TOOL_OPTION_FLAG) {
            if (value != nullptr) {
                *problem = name + " takes no value";
                return -1;
            }
        } else if (rule->kind == TOOL_OPTION_OPTIONAL_VALUE) {
            // An empty next word does not start with '-', so it is taken here and then refused
            // below.
            if (value == nullptr && next_ + 1 < argc_ && argv_[next_ + 1][0] != '-') value = argv_[++next_];
            if (value != nullptr && value[0] == '\0') {
                *problem = name + "= needs " + rule->value;
                return -1;
            }
        } else {
            if (value == nullptr) {
                if (next_ + 1 == argc_) {
                    *problem = name + " needs " + rule->value;
                    return -1;
                }
                // A required value is taken whatever it starts with, even "--", which then does
                // not end the options.
                value = argv_[++next_];
            }
            if (value[0] == '\0') {
                *problem = name + " needs " + rule->value;
                return -1;
            }
        }
        // Returning skips the loop's own increment, so the step past the option's last word is
        // made here.
        next_++;
        *out = ToolOption{rule, name, value};
        return 1;
    }
    return 0;
}

bool ParseFormatWord(const std::string &word, DefinitionFormat *format, std::string *problem) {
    if (word != "mibdef" && word != "conf") {
        *problem = "--format takes mibdef or conf, not '" + word + "'";
        return false;
    }
    *format = word == "conf" ? FORMAT_CONF : FORMAT_MIBDEF;
    return true;
}

std::string DefinitionChoiceProblem(bool haveFiles, bool primary, bool catalogue, bool formatGiven) {
    // With both --primary and --catalogue given, the message names --primary.
    if (haveFiles && (primary || catalogue))
        return std::string("FILE arguments do not combine with ") + (primary ? "--primary" : "--catalogue");
    if (formatGiven && !haveFiles) return "--format applies to FILE arguments only";
    return "";
}
