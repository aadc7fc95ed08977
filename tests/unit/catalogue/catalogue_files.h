// Test helpers for the catalogue: definition text as a real stream, and a
// real temporary directory tree for the file set.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/variable_table.h"
#include "tests/support/scratch_dir.h"

// A temporary file holding `text` byte for byte, rewound for reading.
inline FILE *StreamOf(const std::string &text) {
    FILE *stream = tmpfile();
    if (stream == nullptr) return nullptr;
    if (!text.empty()) fwrite(text.data(), 1, text.size(), stream);
    rewind(stream);
    return stream;
}

// A temporary directory tree with the fixed file set's shape below it.
class TempTree : public ScratchDir {
public:
    // The fixed set's shape below the root: primary.mibdef, catalogue.conf,
    // with second choices under second/.
    DefinitionFileSet Files() {
        primary_[0] = Path("primary.mibdef");
        primary_[1] = Path("second/primary.mibdef");
        catalogue_[0] = Path("catalogue.conf");
        catalogue_[1] = Path("second/catalogue.conf");
        return {{primary_[0].c_str(), primary_[1].c_str()}, {catalogue_[0].c_str(), catalogue_[1].c_str()}};
    }

private:
    std::string primary_[2];
    std::string catalogue_[2];
};

// The record's name as "22.1.3" (namelen components, unsigned).
inline std::string NameOf(const struct variable7 &record) {
    std::string text;
    for (int k = 0; k < record.namelen; k++) text += (k ? "." : "") + std::to_string(record.name[k]);
    return text;
}

// Writes `head`, then NUL bytes up to offset `tailAt` (a hole: nothing is
// written for them), then `tail`, at `name` below `dir`; returns the path.
// Files of many MiB this way cost no disk; their NUL run reads as one line.
inline std::string WriteSparse(const ScratchDir &dir, const std::string &name, const std::string &head,
                               size_t tailAt, const std::string &tail) {
    std::string path = dir.Write(name, head);
    std::filesystem::resize_file(path, tailAt);
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return path;
}

constexpr size_t MEBIBYTE = 1u << 20;

// `count` mibdef lines for the objects <sub>.1 to <sub>.count.
inline std::string MibdefLines(int sub, int count) {
    std::string text;
    for (int k = 1; k <= count; k++)
        text += "o " + std::to_string(sub) + "." + std::to_string(k) + " INTEGER read-only\n";
    return text;
}
