// fernix send ADDRESS PORT TEXT: one exchange through FernixSend.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/common.hpp"
#include "cli/log_file_read.hpp"
#include "cli/log_report.hpp"
#include "fernix.h"
#include "transaction/client_files.hpp"
#include "transaction/dotted_address.hpp"
#include "transaction/send_limits.hpp"

namespace fernix::cli {

namespace {


// Runs one FernixSend exchange and turns its result code, its reply buffer and the growth of the
// log into output and an exit status. RunSend checks the arguments and the identity file, notes
// the log's name and size, makes the call and then looks at the log again. That earlier name and
// size must be taken before the call: they show whether anything was logged and where
// ReplyNotFramed starts reading.
std::uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file that is missing or cannot be measured counts as 0 bytes, so a log first created by
    // the call shows as growth. The raw error value is the largest uintmax_t, which no later size
    // could exceed.
    return error ? 0 : size;
}

const char* Explain(int32_t result) {
    switch (result) {
        case -1: return "the connection could not be opened (-1)";
        case -2: return "sending the request failed (-2)";
        case -3: return "the server's ENQ message or reply could not be read (-3)";
        case -5: return "address or text too long (-5)";
        default: return "unexpected result";
    }
}

// Whether the log lines this call added show its reply unframed: the rows
// of the calls to this address that began after size_before (or in the new
// day's file) are all "OK, reply not framed".
bool ReplyNotFramed(const std::string& log_before, const std::string& log_after, std::uintmax_t size_before,
                    const std::string& address) {
    std::size_t unframed = 0, others = 0;
    logreport::Reader reader([&](const logreport::Row& row) {
        // Rows for other addresses are skipped, as another process may write to the same log
        // meanwhile.
        if (row.address != address) return;
        (row.state == logreport::RowState::kUnframed ? unframed : others) += 1;
    });
    LogFile file(log_after);
    // Within one day the part before the call is skipped: with 5000 bytes before and 5600 after,
    // reading starts at 5000. A new day's file is read from 0. If the log cannot be read the
    // answer is false, and the reply is printed as usual.
    if (!file.FeedTo(reader, log_after == log_before ? size_before : 0)) return false;
    reader.Finish();
    // One row of another state is enough for false: two unframed rows and one other, perhaps from
    // a parallel send to the same address, do not prove that this reply was unframed. No rows at
    // all gives false too.
    return unframed > 0 && others == 0;
}

int RunSend(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kSendCommand, line, 3, 3)) return refused;
    const std::string& address = line.positional[0];
    const std::string& text = line.positional[2];
    // The library's own rule, so that the tool refuses exactly what FernixSend would.
    DottedAddress parsed;
    const AddressVerdict verdict = CheckDottedAddress(address.c_str(), &parsed);
    if (verdict.fault != AddressFault::kNone) return UsageError("send", DescribeAddressFault(address, verdict));
    std::string error;
    const auto port = ParsePort(line.positional[1], error);
    if (!port) return UsageError("send", error);
    // The size is in bytes, not characters: 70 three-byte UTF-8 characters make 210 bytes and are
    // refused.
    if (text.size() > kMaxRequestTextLength) return UsageError("send", "text is longer than 200 bytes");
    if (!std::filesystem::is_regular_file(kIdentityFile)) {
        // If the current directory cannot be determined, the error is dropped and the message
        // shows an empty name instead of throwing.
        std::error_code unknown;
        const std::string here = std::filesystem::current_path(unknown).string();
        return UsageError("send", "no server2.pem (client certificate and key) in '" + here +
                                      "', the current directory; 'fernix pki .' writes throwaway ones");
    }

    // The log may roll over to the next day during the call: both names count.
    const std::string log_before = TodaysLogFile();
    const std::uintmax_t size_before = FileSize(log_before);
    // Zero-filled, so the buffer is an empty string until something is written to it.
    char reply[kReplyBufferSize] = {};
    const int32_t result = FernixSend(address.c_str(), *port, text.c_str(), reply);
    const std::string log_after = TodaysLogFile();
    // Either the old file grew or a new day's file has content. A call begun just before midnight
    // may leave the old log at 4000 bytes and put 300 in the new one: the second half catches
    // that. Without a rollover the names are equal and only the growth counts.
    const bool logged = FileSize(log_before) > size_before || (log_after != log_before && FileSize(log_after) > 0);
    if (result != 0) {
        // The status is kept rather than returned at once, so that the hint below can still follow
        // the error message.
        const int status = logged ? Fail("send", std::string(Explain(result)) + "; details in " + log_after)
                                  : Fail("send", std::string(Explain(result)) + "; the log could not be written (" +
                                                     log_after + " in the current directory)");
        // The log says only which step failed; check says why (an expired or
        // untrusted certificate shows in the log as "ENQ Recv error." alone).
        if (result == -1 || result == -3) {
            // ShellWord keeps the address one argument when the line is pasted into a shell, which
            // matters because trailing blanks are allowed in it.
            std::cerr << "fernix send: run `fernix check " << ShellWord(address) << ' ' << *port << "` to see why\n";
        }
        return status;
    }
    // FernixSend returns 0 for such a reply as well, so the log is the only evidence. With nothing
    // logged the question stays open: the reply is printed and the warning below follows.
    if (logged && ReplyNotFramed(log_before, log_after, size_before, address)) {
        return Fail("send", "the reply does not decrypt to 0x02 ... 0x03: the server encrypts with another key or "
                            "cipher (FernixSend returned 0 with those bytes; the log's RECV DATA line holds them)");
    }
    std::cout << ReplyText(reply) << '\n';
    if (!logged) {
        // The warning goes to stderr, so stdout carries the reply alone for scripts, and the
        // status stays 0 because the exchange itself succeeded.
        std::cerr << "fernix send: warning: the exchange left no line in " << log_after
                  << " (the log could not be written; 'fernix check' says why)\n";
    }
    return 0;
}

}  // namespace

const Command kSendCommand{
    "send",
    "run one exchange with a transaction server and print the reply",
    "usage: fernix send ADDRESS PORT TEXT\n"
    "\n"
    "Sends TEXT (at most 200 bytes) to the transaction server at ADDRESS\n"
    "(dotted IPv4, trailing blanks allowed) and PORT, and prints the reply text. Works in the current\n"
    "directory: the client certificate and key come from \"server2.pem\", the\n"
    "server is verified against \"ca.pem\" when present (otherwise the system's\n"
    "store), and every step goes to log/fernixYYYYMMDD.log.\n"
    "\n"
    "A reply that does not decrypt to 0x02 ... 0x03 (the server encrypts with\n"
    "another key or cipher) is not printed and exits 1, though FernixSend\n"
    "returned 0: the log's \"RECV DATA\" line holds it.\n"
    "\n"
    "When the exchange fails with -1 or -3 it names the 'fernix check' that\n"
    "tells why; when the log could not be written it says so (on success too,\n"
    "as a warning).\n"
    "\n"
    "Exit status: 0 on a framed reply, 1 when the exchange failed or the reply\n"
    "is not framed, 2 refused before\n"
    "anything was sent (bad arguments, no server2.pem).\n",
    {},
    &RunSend,
};

}  // namespace fernix::cli
