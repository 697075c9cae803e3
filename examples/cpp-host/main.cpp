// fernix_cpp_host - a C++ host of the fernix library through fernix.hpp:
// encrypts a buffer and runs one transaction exchange.
//
//   usage: fernix_cpp_host ADDRESS PORT [TEXT]
//
// Run it in a directory holding "server2.pem" (client certificate and key)
// and "ca.pem" (the server's CA); `fernix pki DIR` writes throwaway ones and
// `fernix serve` runs a matching development server.
#include <fernix.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool EncryptBuffer() {
    // A fixed key keeps the example short; real hosts keep theirs in a key
    // file (fernix::read_user_key).
    const fernix::round_keys keys(fernix::key{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                              0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f});
    const fernix::block iv{};
    const std::string message = "a host buffer, not a multiple of 16";
    const std::vector<std::uint8_t> cipher = fernix::cbc_encrypt(message, keys, iv);
    std::cout << "cbc_encrypt: " << message.size() << " bytes in, " << cipher.size() << " bytes out\n";
    // The zero bytes that completed the last block stay after the text.
    const std::vector<std::uint8_t> plain = fernix::cbc_decrypt(cipher, keys, iv);
    const std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(message.size()));
    if (text != message) {
        std::cerr << "fernix_cpp_host: the buffer did not survive the round trip\n";
        return false;
    }
    std::cout << "round trip holds: " << text << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " ADDRESS PORT [TEXT]\n";
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        std::cerr << argv[0] << ": port must be a number from 1 to 65535\n";
        return 2;
    }
    if (!EncryptBuffer()) return 1;
    try {
        const std::string reply =
            fernix::send(argv[1], static_cast<std::int32_t>(port), argc == 4 ? argv[3] : "hello from the C++ host");
        std::cout << "reply: " << reply << "\n";
    } catch (const fernix::send_error& error) {
        std::cerr << error.what() << "; see log/ for the steps\n";
        return 1;
    }
    return 0;
}
