// The PEM blocks of a text, for tests that reorder or drop what a PEM file
// holds.
#pragma once

#include <string>
#include <vector>

namespace fernix::test {

// Each block from its BEGIN line to its END line's line end, in file order.
inline std::vector<std::string> PemBlocks(const std::string& text) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; (at = text.find("-----BEGIN ", at)) != std::string::npos;) {
        const std::size_t end = text.find('\n', text.find("-----END ", at));
        if (end == std::string::npos) break;
        blocks.push_back(text.substr(at, end + 1 - at));
        at = end;
    }
    return blocks;
}

}  // namespace fernix::test
