/*
 * Reads the log files under the working directory back into tag and text pairs, and starts the
 * development server with the test's own certificates. The bytes of all files are joined first and
 * then cut into lines by recognising the fixed-width head, since a line feed alone does not end a
 * line. A malformed log fails the running test but still returns the lines read before the fault.
 */
#include "support/exchange_fixture.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "transaction/ssl_connection.hpp"

namespace fernix::test {

namespace fs = std::filesystem;

namespace {

// 17 bytes of time stamp, 3 blanks and the 20-byte tag field; the text starts at offset 40.
constexpr std::size_t kHead = 40;

// "YYYYMMDD hh:mm:ss" and three blanks.
bool IsHead(const std::string& bytes, std::size_t at) {
    if (at + kHead > bytes.size()) return false;
    static const char kPattern[] = "dddddddd dd:dd:dd   ";
    for (std::size_t i = 0; i < 20; ++i) {
        const char c = bytes[at + i];
        const bool ok = kPattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == kPattern[i];
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void PrintTo(const LogLine& line, std::ostream* out) {
    auto escaped = [out](const std::string& bytes) {
        for (unsigned char c : bytes) {
            // The backslash is escaped too, so a literal "\x0A" in a text cannot be mistaken for a
            // line feed.
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                *out << c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                *out << hex;
            }
        }
    };
    *out << "[";
    escaped(line.tag);
    *out << "|";
    escaped(line.text);
    *out << "]";
}

LogLine Line(std::string_view tag, std::string_view text) {
    // Cut or padded to exactly 20 bytes: "ENQ" gets 17 blanks, as ReadLogLines keeps them in the
    // tag.
    std::string field(tag.substr(0, 20));
    field.resize(20, ' ');
    return {field, std::string(text)};
}

std::string ReadLogBytes() {
    std::vector<fs::path> files;
    std::error_code missing;
    // With the error code, an absent directory yields no entries instead of throwing, so no log
    // reads as empty.
    for (const auto& entry : fs::directory_iterator("log", missing)) files.push_back(entry.path());
    // Directory order is unspecified; sorting by path makes the order of lines repeatable.
    std::sort(files.begin(), files.end());
    std::string bytes;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

std::vector<LogLine> ReadLogLines() {
    const std::string bytes = ReadLogBytes();
    std::vector<LogLine> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!IsHead(bytes, at)) {
            ADD_FAILURE() << "no log line head at byte " << at;
            break;
        }
        // A text may hold line feeds of its own (decrypted bytes): a line ends
        // at the line feed that the next head or the end of the file follows.
        std::size_t end = bytes.find('\n', at + kHead);
        while (end != std::string::npos && end + 1 < bytes.size() && !IsHead(bytes, end + 1))
            end = bytes.find('\n', end + 1);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log line without its line feed at byte " << at;
            break;
        }
        // With at = 0 and end = 45, the text is the 5 bytes from 40 to 44.
        lines.push_back({bytes.substr(at + 20, 20), bytes.substr(at + kHead, end - at - kHead)});
        at = end + 1;
    }
    return lines;
}

ExchangeFixture::ExchangeFixture() : pki_(devtools::WriteTestPki(dir_.path().string())) {}

ShortStepDeadline::ShortStepDeadline() { SetStepTimeoutForTesting(static_cast<int>(kShortStepTimeout.count())); }

ShortStepDeadline::~ShortStepDeadline() { SetStepTimeoutForTesting(0); }

devtools::DevServer& ExchangeFixture::StartServer(const std::function<void(devtools::ServerOptions&)>& adjust) {
    // The old server is destroyed before the new one is built, so references from earlier calls
    // become invalid.
    server_.reset();
    devtools::ServerOptions options = devtools::OptionsFor(pki_);
    if (adjust) adjust(options);
    server_ = std::make_unique<devtools::DevServer>(std::move(options));
    return *server_;
}

}  // namespace fernix::test
