// The hex examples of docs/link.md, so that codec tests compare against the
// page that authors write their code from. A block is marked with
// "<!-- hex: NAME -->" and holds lines of a decimal offset and hex bytes;
// bytes it does not show are zero.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZUBX_SOURCE_DIR
#error "tests that read docs/link.md are built with ZUBX_SOURCE_DIR"
#endif

// The example `name` as `size` bytes; empty when the page has no such block.
inline std::vector<uint8_t> LinkDocHexExample(const std::string &name, size_t size) {
    std::ifstream doc(std::string(ZUBX_SOURCE_DIR) + "/docs/link.md");
    std::string line;
    const std::string marker = "<!-- hex: " + name + " -->";
    while (std::getline(doc, line) && line != marker) {
    }
    if (!doc || !std::getline(doc, line) || line != "```text") return {};
    std::vector<uint8_t> bytes(size, 0);
    while (std::getline(doc, line) && line != "```") {
        std::istringstream cells(line);
        size_t offset = 0;
        cells >> offset;
        std::string cell;
        for (size_t at = offset; cells >> cell && at < size; at++) bytes[at] = static_cast<uint8_t>(std::stoul(cell, nullptr, 16));
    }
    return bytes;
}
