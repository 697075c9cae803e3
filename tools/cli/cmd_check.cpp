// fernix check ADDRESS PORT: why an exchange from this directory would fail.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/check_run.hpp"
#include "cli/common.hpp"
#include "transaction/send_limits.hpp"

namespace fernix::cli {

namespace {


// Turns the command line into CheckOptions, runs the check and prints its report in the chosen
// form. Wrong arguments return before any step has run, so a usage error never comes with half a
// report.
int RunCheck(const CommandLine& line) {
    // A nonzero result is the exit status of a refusal and is passed on as it is.
    if (const int refused = CheckPositionalCount(kCheckCommand, line, 2, 2)) return refused;
    check::CheckOptions options;
    options.address = line.positional[0];
    // As send: a TCP port. (FernixSend itself uses the low 16 bits of any
    // int32_t; a tool that passed 70000 on would reach port 4464.)
    std::string error;
    const auto port = ParsePort(line.positional[1], error);
    if (!port) return UsageError("check", error);
    options.port = *port;

    const std::string* text = line.Option("--text");
    // True when just one of the two is given: the flag and the presence of a text must agree, so
    // neither an exchange without a text nor a text that would be ignored gets through.
    if (line.Flag("--exchange") != (text != nullptr))
        return UsageError("check", "--exchange needs --text TEXT, the request a real exchange sends (and --text needs --exchange)");
    if (text != nullptr) {
        // size() counts bytes, not characters: 101 letters of two bytes each in UTF-8 are 202 and
        // too many.
        if (text->size() > kMaxRequestTextLength) return UsageError("check", "text is longer than 200 bytes");
        if (text->empty()) return UsageError("check", "--text must not be empty");
        options.exchange_text = *text;
    }
    // Changes the directory of the whole process, because the check, like FernixSend, works in the
    // current one. It has to come before check::RunCheck, which opens files there.
    if (const std::string* dir = line.Option("--dir")) {
        std::error_code error;
        // Also false when the path cannot be examined, so a missing directory and an unreachable
        // one get the same message.
        if (!std::filesystem::is_directory(*dir, error)) return UsageError("check", Quoted(*dir) + " is not a directory");
        std::filesystem::current_path(*dir, error);
        if (error) return UsageError("check", "cannot enter " + Quoted(*dir) + ": " + error.message());
    }

    const check::Report report = check::RunCheck(options);
    if (line.Flag("--json")) {
        report.PrintJson(std::cout);
    } else {
        report.PrintText(std::cout);
    }
    // Follows from the steps alone, whichever form was printed; warnings leave it at 0.
    return report.ExitStatus();
}

}  // namespace

// The first list holds the names RunCheck reads with Option, which take a value, the last those it
// reads with Flag. A new option has to go into its list, the usage text and RunCheck together.
const Command kCheckCommand{
    "check",
    "tell why an exchange from this directory would fail, step by step",
    "usage: fernix check ADDRESS PORT [--dir DIR] [--exchange --text TEXT] [--json]\n"
    "\n"
    "Checks, in the order FernixSend works and with the library's own code,\n"
    "what an exchange from the current directory (or DIR) with the server at\n"
    "ADDRESS and PORT needs: server2.pem (certificate, matching key, dates,\n"
    "client use, mode), the trust anchors (ca.pem or the system's store), the\n"
    "address, the TCP connection, the TLS handshake and the server's\n"
    "certificate, and the server's first message (a server that refuses the\n"
    "client certificate says so only then). One line a step; the first\n"
    "failing step is the last line and says what to change. Run it as the\n"
    "host's account, in the host's directory. It writes no log; to learn\n"
    "whether the log can be written it creates and at once removes one empty\n"
    "file in log/ (or here, when there is no log/ yet).\n"
    "\n"
    "  --dir DIR     check DIR instead of the current directory\n"
    "  --exchange    also run one real exchange, sending --text TEXT (at most\n"
    "                200 bytes): a real server takes it as a transaction\n"
    "  --text TEXT   the request text of --exchange\n"
    "  --json        print the steps as one JSON object\n"
    "\n"
    "The server sees two connections: the check's, which sends no request\n"
    "unless --exchange is given, and the resumption probe's, which reconnects\n"
    "to learn whether the server resumes TLS sessions and sends no request;\n"
    "the server takes each without a request as an abandoned exchange.\n"
    "\n"
    "Exit status: 0 when every step passes (warnings too), 1 when one fails,\n"
    "2 for bad arguments (a port outside 1 to 65535 among them).\n",
    {"--dir", "--text"},
    &RunCheck,
    {"--exchange", "--json"},
};

}  // namespace fernix::cli
