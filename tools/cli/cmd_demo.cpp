// fernix demo: the whole library in one run, against a local server, in a
// scratch directory that is removed afterwards.
#include <openssl/crypto.h>

#include <exception>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "cli/common.hpp"
#include "devserver/dev_server.hpp"
#include "fernix.h"
#include "log/log_line.hpp"
#include "log/log_texts.hpp"
#include "pki/test_pki.hpp"
#include "transaction/send_limits.hpp"

namespace fernix::cli {

namespace {

namespace fs = std::filesystem;

// Exercises the library against a local DevServer: one FernixSend exchange, the log it leaves, and
// a file encrypted and decrypted again. RunDemo enters a ScratchDirectory first, because the
// certificates, log, key and sample files are all reached by relative names. Exchange, ShowLog and
// FileRoundTrip print their findings through Step and return whether they held. ShowLog needs a
// successful exchange before it, while the file part also runs after a failed one. The constants
// here are what is sent, answered and encrypted, and the checks compare against them.
constexpr char kRequest[] = "PAY 0042.00 EUR TO 12345678";
constexpr char kReply[] = "APPROVED 000123";
constexpr char kSampleHeader[] = "March statement\n";  // stays in the clear
// These 38 bytes do not fill whole 16-byte blocks, so the round trip also exercises the zero
// padding. FileRoundTrip searches the encrypted file for the word "balance", so that word has to
// stay in this text.
constexpr char kSampleBody[] = "Account 12345678, balance 1000.00 EUR.";

// A fresh directory that is the current one while the demo runs; the
// previous one is restored and the directory removed on every way out.
class ScratchDirectory {
public:
    // Tries up to 100 random names. create_directory returns false without an error when the
    // directory already exists, so that name is passed over, while a real error ends the loop. A
    // directory that was there before is therefore never adopted, nor removed by the destructor.
    explicit ScratchDirectory(const fs::path& temp) {
        std::random_device random;
        std::error_code error;
        for (int attempt = 0; attempt < 100 && path_.empty() && !error; ++attempt) {
            const fs::path candidate = temp / ("fernix-demo-" + std::to_string(random()));
            if (fs::create_directory(candidate, error)) path_ = candidate;
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot create a scratch directory in " + Quoted(temp.string()) +
                                     (error ? ": " + error.message() : std::string()) +
                                     (std::getenv("TMPDIR") != nullptr ? " (TMPDIR names it)" : ""));
        }
        // Has to be read before the change below, or the destructor would go back to the very
        // directory it removes.
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
    // Leaves the directory before removing it, since some platforms refuse to delete a process's
    // current directory. Errors are swallowed because a destructor must not throw, least of all
    // while another exception is on its way.
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the directory on its own destruction while the original still works in
    // it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    fs::path previous_;
};

// A file that cannot be opened yields an empty string, not an error. The callers notice through
// their comparisons: an empty text holds no closing line and equals no expected content.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps each line feed one byte on every platform, which the header length computed
// from the string relies on.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Hands ok back, so that a caller can print a step and branch on it in one expression.
bool Step(bool ok, const std::string& what) {
    std::cout << (ok ? "  ok      " : "  FAILED  ") << what << '\n';
    return ok;
}

bool Exchange(const devtools::DevServer& server) {
    // FernixSend is given no length for this buffer, so the array has to have the library's own
    // size.
    char reply[kReplyBufferSize] = {};
    const int32_t result = FernixSend("127.0.0.1", server.port(), kRequest, reply);
    if (!Step(result == 0, "FernixSend(\"127.0.0.1\", " + std::to_string(server.port()) + ", \"" + kRequest +
                               "\") returned " + std::to_string(result))) {
        return false;
    }
    const std::vector<devtools::ExchangeRecord> seen = server.Exchanges();
    // The count is tested first, so seen[0] is read only when it exists. A second recorded
    // exchange fails the step just as a missing one does.
    const bool decrypted = seen.size() == 1 && seen[0].well_framed && seen[0].request_text == kRequest;
    const bool replied = ReplyText(reply) == kReply;
    std::cout << "          reply: " << Printable(ReplyText(reply)) << '\n';
    return Step(decrypted, "the server decrypted the request it was sent") &&
           Step(replied, "the reply is the server's text");
}

// Prints each file in log/ and succeeds when at least one holds the closing line. If the directory
// cannot be opened, the loop has no entries and the step fails with 0 lines.
bool ShowLog() {
    std::cout << "\nThe day's log (log/), as written; control bytes are shown as \\xNN:\n";
    std::size_t lines = 0;
    bool closed = false;
    // The exchange's last line, its tag padded as the log pads it.
    std::string closing = log::kCloseOk.tag;
    closing.resize(log::kTagWidth, ' ');
    closing += log::kCloseOk.text;
    // With the line feed in the pattern, a line that only starts with this text does not match.
    closing += '\n';
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("log", error)) {
        std::cout << "  " << entry.path().filename().string() << ":\n";
        const std::string content = ReadAll(entry.path());
        closed = closed || content.find(closing) != std::string::npos;
        std::size_t start = 0;
        // Only lines ended by a line feed are printed and counted: "a\nb" prints a and counts 1.
        for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
            std::cout << "    " << TerminalSafe(std::string_view(content).substr(start, end - start)) << '\n';
        }
    }
    return Step(closed, std::to_string(lines) + " log lines, the last step \"" + log::kCloseOk.text + "\"");
}

bool FileRoundTrip() {
    std::cout << "\nFile encryption with a clear header:\n";
    unsigned char key[16];
    const int32_t created = SeedReadUserKey("demo.key", key);
    const std::string fingerprint = KeyFingerprint(key);
    OPENSSL_cleanse(key, sizeof key);  // a plain fill of a dead buffer may be dropped
    // 2 is the result for a newly created key. In a fresh directory any other result, including
    // that for an existing key, is a failure.
    if (!Step(created == 2, "new user key in demo.key, " + fingerprint)) return false;

    const std::string header = kSampleHeader;
    const std::string original = header + kSampleBody;
    WriteAll("sample.txt", original);
    const auto header_length = static_cast<int32_t>(header.size());
    if (!Step(SeedEncryptFile("sample.txt", "sample.enc", "demo.key", header_length) == 1,
              "SeedEncryptFile sample.txt -> sample.enc")) {
        return false;
    }
    const std::string encrypted = ReadAll("sample.enc");
    const std::size_t body = original.size() - header.size();
    // Rounds up to whole blocks: 38 + 15 is 53, 53 / 16 is 3, and 3 * 16 gives 48, so 10 zero
    // bytes are added. A body that already fills its blocks would stay as long as it is.
    const std::size_t padded = (body + 15) / 16 * 16;
    const bool header_clear = encrypted.compare(0, header.size(), header) == 0;
    // With a 16-byte header the file must be exactly 16 + 48 = 64 bytes long. The length is
    // checked along with the text, so an empty or shortened output cannot pass merely because the
    // word is absent.
    const bool body_hidden = encrypted.size() == header.size() + padded &&
                             encrypted.find("balance") == std::string::npos;
    std::cout << "          sample.enc: " << Printable(encrypted.substr(0, header.size() + 16)) << "...\n";
    if (!Step(header_clear && body_hidden, "header in the clear, body encrypted (" + std::to_string(body) + " -> " +
                                               std::to_string(padded) + " bytes)")) {
        return false;
    }
    if (!Step(SeedDecryptFile("sample.enc", "sample.dec", "demo.key", header_length) == 1,
              "SeedDecryptFile sample.enc -> sample.dec")) {
        return false;
    }
    // Decryption keeps the zero bytes that completed the last block.
    const std::string expected = original + std::string(padded - body, '\0');
    return Step(ReadAll("sample.dec") == expected, "round trip holds: sample.dec is sample.txt plus " +
                                                       std::to_string(padded - body) + " zero bytes");
}

int RunDemo(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kDemoCommand, line, 0, 0)) return refused;
    // The temporary directory is the environment's choice: a TMPDIR that
    // names no directory is said to be the cause.
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        const char* named = std::getenv("TMPDIR");
        return UsageError("demo", named != nullptr ? "TMPDIR is " + Quoted(named) +
                                                         ", which is not a directory: set it to one, or unset it"
                                                   : "no temporary directory: " + error.message());
    }
    bool ok = false;
    try {
        // Declared first in the block, so it is destroyed last: the server is gone before the
        // directory is removed. Both happen before the closing message is printed, on the
        // exception path too.
        const ScratchDirectory scratch(temp);
        std::cout << "fernix demo in " << scratch.path().string() << "\n\nOne exchange:\n";
        // Writes to ".", so it has to come after the scratch directory has become the current one.
        const devtools::TestPki pki = devtools::WriteTestPki(".", "127.0.0.1", "127.0.0.2", devtools::KeyAlgorithm::kEcP256,
                                                              devtools::PkiFiles::kDeployment);
        Step(true, "throwaway CA, server and client certificates (for testing only)");

        devtools::ServerOptions options = devtools::OptionsFor(pki);
        options.reply_text = kReply;
        devtools::DevServer server(std::move(options));
        Step(true, "development server listening on 127.0.0.1:" + std::to_string(server.port()));

        const bool exchanged = Exchange(server);
        server.Stop();
        ok = exchanged && ShowLog();
        // The call stands left of && so that it runs even when ok is already false; the other way
        // round a failed exchange would skip the file part.
        ok = FileRoundTrip() && ok;
    } catch (const std::exception& failure) {
        Step(false, failure.what());
        ok = false;
    }
    std::cout << '\n' << (ok ? "demo passed; scratch directory removed" : "demo FAILED") << '\n';
    return ok ? 0 : kExitFailure;
}

}  // namespace

const Command kDemoCommand{
    "demo",
    "one exchange and a file round trip against a local server",
    "usage: fernix demo\n"
    "\n"
    "In a fresh temporary directory: writes throwaway certificates, starts the\n"
    "development server on a free loopback port, runs one exchange and prints\n"
    "the reply and the day's log lines, then encrypts and decrypts a sample\n"
    "file under a new user key and checks the round trip. Removes the\n"
    "directory afterwards. Exit status 0 when every step passed.\n",
    {},
    &RunDemo,
};

}  // namespace fernix::cli
