// zubx-lint's command line: "--opt value" and "--opt=value" alike, each
// option at most once, "--" before FILE arguments that start with "-".
#pragma once

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"

struct LintOptions {
    const char *primary = nullptr;
    const char *catalogue = nullptr;
    bool list = false;
    bool formatGiven = false;
    DefinitionFormat format = FORMAT_MIBDEF;
    bool settings = false;
    const char *settingsFile = nullptr;  // null: the file the module would read
    const char *snmpdUser = nullptr;     // null: Debian-snmp, where it exists
    std::vector<const char *> files;     // definition files to check
};

enum LintCommand { COMMAND_RUN, COMMAND_HELP, COMMAND_VERSION, COMMAND_USAGE_ERROR };

// Fills `options`; on COMMAND_USAGE_ERROR `problem` names the argument.
LintCommand ParseLintOptions(int argc, char **argv, LintOptions *options, std::string *problem);
