// What zubx-mib carries from the definition files to the written module:
// one record per definition as the module read it, and the warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"

// An OID below the enterprise arc, components as the module registers them
// (64 bits, a negative one widened with its sign).
using ArcOid = std::vector<uint64_t>;

// One stored record of the module's readers, with the words it came from.
struct DefinedObject {
    ArcOid oid;
    uint8_t type;  // the record's tag; 255 for a type word of no row
    bool writable;
    DefinitionFormat format;
    std::string nameField;  // mibdef field 1; empty in the conf format
    std::string typeWord;
    std::string accessWord;
    std::string path;
    int line;
};

// One warning for standard error: "PATH:LINE: warning: TEXT", or
// "zubx-mib: warning: TEXT" when it belongs to no line.
struct MibWarning {
    std::string path;
    int line;
    std::string text;
};

// "22.1.0" for an ArcOid.
std::string ArcText(const ArcOid &oid);
