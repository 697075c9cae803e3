// PEM text already in memory: the bytes of "server2.pem" or "ca.pem".
#pragma once

#include <cstddef>

namespace fernix {

struct PemText {
    const unsigned char* data;
    std::size_t size;
};

}  // namespace fernix
