// The server's option helpers and the bytes it sends, apart from the
// server itself so that programs on platforms without it (which reach a
// server through the relay) share them.
#include <algorithm>

#include "devserver/dev_server.hpp"
#include "pki/test_pki.hpp"

namespace fernix::devtools {

ServerOptions OptionsFor(const TestPki& pki) {
    ServerOptions options;
    options.certificate_file = pki.server_cert;
    options.key_file = pki.server_key;
    options.client_ca_file = pki.ca_cert;
    return options;
}

unsigned char EnqFillerByte(int position) { return static_cast<unsigned char>('a' + (position - 17) % 26); }

std::vector<unsigned char> RawReplyPlaintext(int length) {
    std::vector<unsigned char> plain(static_cast<std::size_t>(std::max(length, 0)));
    for (std::size_t i = 1; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>('A' + (i - 1) % 26);
    if (!plain.empty()) plain.front() = 0x02;
    if (plain.size() >= 2) plain.back() = 0x03;
    return plain;
}

}  // namespace fernix::devtools
