// fernix serve: the development transaction server, for host developers.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/common.hpp"
#include "devserver/dev_server.hpp"

namespace fernix::cli {

namespace {

constexpr std::size_t kMaxReplyText = 254;  // framed, it fills the 256 bytes a client reads

// volatile sig_atomic_t is a type a signal handler may write, and the polling loop reads it afresh
// on each pass. It sits at namespace scope because a handler receives nothing but the signal
// number.
volatile std::sig_atomic_t stop_requested = 0;

// Sets the flag and nothing more: printing, locking or stopping the server is not allowed inside a
// signal handler, so the loop in RunServe does that work.
extern "C" void RequestStop(int) { stop_requested = 1; }

int RunServe(const CommandLine& line) {
    if (const int refused = CheckPositionalCount(kServeCommand, line, 0, 0)) return refused;
    devtools::ServerOptions options;
    // Relative names, so by default the command runs in the directory that `fernix pki` filled.
    options.certificate_file = "server-cert.pem";
    options.key_file = "server-key.pem";
    options.client_ca_file = "ca.pem";
    if (const std::string* port = line.Option("--port")) {
        // The range check comes before the cast to 16 bits: 70000 is refused instead of wrapping
        // to 4464.
        const auto value = ParseInteger(*port, 0, 65535);
        if (!value) return UsageError("serve", "port must be a number from 1 to 65535 (0 picks a free one)");
        options.port = static_cast<std::uint16_t>(*value);
    }
    if (const std::string* reply = line.Option("--reply")) {
        if (reply->size() > kMaxReplyText) return UsageError("serve", "reply text is longer than 254 bytes");
        options.reply_text = *reply;
    }
    // Without this refusal the later assignment below would win, and both flags together would
    // silently mean kServerCache.
    if (line.Flag("--no-resumption") && line.Flag("--session-cache"))
        return UsageError("serve", "--no-resumption and --session-cache exclude each other");
    options.reply_under_other_key = line.Flag("--other-key");
    if (line.Flag("--no-resumption")) options.resumption = devtools::Resumption::kOff;
    if (line.Flag("--session-cache")) options.resumption = devtools::Resumption::kServerCache;
    if (const std::string* cert = line.Option("--cert")) options.certificate_file = *cert;
    if (const std::string* key = line.Option("--key")) options.key_file = *key;
    if (const std::string* ca = line.Option("--ca")) options.client_ca_file = *ca;
    // The loop must come after the overrides above, so that it checks the names really in use. The
    // first missing file ends the run and is named in the message.
    for (const std::string* file : {&options.certificate_file, &options.key_file, &options.client_ca_file}) {
        if (!std::filesystem::is_regular_file(*file)) {
            return UsageError("serve", "no file " + Quoted(*file) + " ('fernix pki DIR' writes throwaway ones)");
        }
    }

    // Both callbacks hold this mutex by reference. It is declared before the server and so
    // destroyed after it, on the early return too.
    std::mutex output;
    options.on_request = [&output](const devtools::ExchangeRecord& record) {
        const std::lock_guard<std::mutex> lock(output);
        if (record.well_framed) {
            std::cout << "request: " << Printable(record.request_text) << '\n';
        } else {
            // Built from the iterator range, so zero bytes inside a badly framed request are kept
            // rather than ending the string.
            const std::string raw(record.request.begin(), record.request.end());
            std::cout << "request (badly framed): " << Printable(raw) << '\n';
        }
        // Flushed each time, so a request shows at once even when stdout is a pipe or a file.
        std::cout.flush();
    };

    options.on_handshake_failure = [&output](const std::string& text) {
        const std::lock_guard<std::mutex> lock(output);
        std::cout << Printable(text) << '\n';
        std::cout.flush();
    };

    // Installed before the server starts: a Ctrl-C during startup then only sets the flag, and the
    // loop below ends on its first test. The default action would kill the process without
    // reaching Stop.
    std::signal(SIGINT, &RequestStop);
    std::signal(SIGTERM, &RequestStop);
    // An optional lets the server be built inside the try block and still live after it.
    std::optional<devtools::DevServer> started;
    try {
        started.emplace(std::move(options));
    } catch (const std::exception& failure) {
        return Fail("serve", failure.what());
    }
    devtools::DevServer& server = *started;
    {
        // A client may connect as soon as the server is up, so a callback could print at the same
        // moment as this line.
        const std::lock_guard<std::mutex> lock(output);
        // port() is asked instead of the option, because with port 0 the number is known only once
        // the server has started.
        std::cout << "listening on 127.0.0.1:" << server.port() << " (Ctrl-C stops)" << std::endl;
    }
    while (stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Reached at most about 50 ms after the signal, the sleep between two looks at the flag.
    server.Stop();
    std::cout << "stopped after " << server.ConnectionCount() << " connection(s)" << std::endl;
    return 0;
}

}  // namespace

const Command kServeCommand{
    "serve",
    "run the development transaction server on 127.0.0.1",
    "usage: fernix serve [--port N] [--reply TEXT] [--cert F] [--key F] [--ca F]\n"
    "                    [--no-resumption | --session-cache] [--other-key]\n"
    "\n"
    "Serves the transaction exchange on 127.0.0.1 until SIGINT or SIGTERM:\n"
    "requires a client certificate from the CA, sends the ENQ message with a\n"
    "fresh session key, prints each request it decrypts and answers with TEXT\n"
    "(default: the request text echoed). Clients may resume their sessions:\n"
    "the server issues session tickets. For development only.\n"
    "\n"
    "  --port N    port to listen on (default 0: a free port, printed at start)\n"
    "  --reply T   reply text, at most 254 bytes\n"
    "  --cert F    server certificate (default server-cert.pem)\n"
    "  --key F     its private key (default server-key.pem)\n"
    "  --ca F      CA for client certificates (default ca.pem)\n"
    "  --no-resumption  no tickets, no session cache: full handshakes only\n"
    "  --session-cache  sessions kept in the server's cache instead of tickets\n"
    "  --other-key      encrypt each reply under a fresh key, not the session\n"
    "                   key sent: what a server with another key or cipher does\n"
    "\n"
    "'fernix pki DIR' writes matching throwaway files into DIR.\n",
    {"--port", "--reply", "--cert", "--key", "--ca"},
    &RunServe,
    {"--no-resumption", "--session-cache", "--other-key"},
};

}  // namespace fernix::cli
