// zubx-mib's command line: "--opt value" and "--opt=value" alike, each
// option at most once, "--" before FILE arguments that start with "-".
#pragma once

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"

// The date of this generator's output when none is given: fixed, so that the
// same definitions give the same module byte for byte.
constexpr char DEFAULT_MIB_DATE[] = "202612260000Z";
constexpr char DEFAULT_MIB_MODULE[] = "ZUBX-MIB";

struct MibOptions {
    std::string module = DEFAULT_MIB_MODULE;
    std::string date = DEFAULT_MIB_DATE;  // as LAST-UPDATED takes it
    const char *output = nullptr;         // null: standard output
    const char *primary = nullptr;
    const char *catalogue = nullptr;
    bool formatGiven = false;
    DefinitionFormat format = FORMAT_MIBDEF;
    std::vector<const char *> files;
};

enum MibCommand { MIB_RUN, MIB_HELP, MIB_VERSION, MIB_USAGE_ERROR };

// Fills `options`; on MIB_USAGE_ERROR `problem` names the argument.
MibCommand ParseMibOptions(int argc, char **argv, MibOptions *options, std::string *problem);

// Why `name` is no SMI module name (an upper-case letter, then letters,
// digits and single inner hyphens, at most 64), or "".
std::string ModuleNameProblem(const std::string &name);
// YYYY-MM-DD or YYYYMMDDHHMMZ as LAST-UPDATED takes it (YYYYMMDDHHMMZ);
// false for anything else, or a month, day, hour or minute out of range.
bool ParseMibDate(const std::string &text, std::string *date);
