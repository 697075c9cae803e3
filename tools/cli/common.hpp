// Shared pieces of the fernix command-line tool: the command table, argument
// parsing and checking, and the one-line error reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transaction/dotted_address.hpp"

namespace fernix::cli {

// What `fernix --help` says of the tool as a whole. The manual page is made
// from the help texts (tools/cli/manpage.sh), so these are its DESCRIPTION,
// FILES and EXIT STATUS too.
inline constexpr const char* kToolDescription =
    "Runs the fernix library from a shell as a host would: one transaction\n"
    "exchange, the user key and file encryption; and, to try them, a\n"
    "development server, throwaway certificates, a step-by-step diagnosis of\n"
    "a failing exchange and a reader of the day's log.\n";
inline constexpr const char* kFilesTable =
    "files, in the current directory (log and check: or --dir DIR):\n"
    "  server2.pem       client certificate and its private key (send, check)\n"
    "  ca.pem            trust anchors for the server certificate; without it,\n"
    "                    the system's store (send, check)\n"
    "  userkey           the user key file, 16 bytes (key, encrypt, decrypt)\n"
    "  log/fernixYYYYMMDD.log\n"
    "                    the day's log (send writes it, log reads it)\n"
    "  server-cert.pem   the development server's certificate (serve)\n"
    "  server-key.pem    its private key (serve)\n";

// Every command's exit statuses.
inline constexpr int kExitFailure = 1;  // the operation ran and failed
inline constexpr int kExitUsage = 2;    // refused before anything was done
inline constexpr const char* kExitStatusTable =
    "exit status, for every command:\n"
    "  0  done (warnings go to stderr)\n"
    "  1  the operation ran and failed: the exchange (or a reply that does not\n"
    "     decrypt to 0x02 ... 0x03), a file or key operation, a failing check\n"
    "     step, a failed, unframed or undetermined exchange in the day's log\n"
    "  2  refused before anything was done: wrong arguments, or a set-up that\n"
    "     cannot work (no server2.pem for send, an output or key file whose\n"
    "     directory is missing or not writable, files pki would replace, a\n"
    "     day's log that log cannot read)\n";

struct CommandLine {
    bool help = false;
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> flags;  // options without a value that were given

    // Value of --name, or nullptr when it was not given.
    const std::string* Option(std::string_view name) const;
    bool Flag(std::string_view name) const;
};

struct Command {
    const char* name;
    const char* summary;  // one line for `fernix --help`
    const char* help;     // full text for `fernix <name> --help`
    std::vector<std::string_view> value_options;  // options that take a value, e.g. "--port"
    int (*run)(const CommandLine&);
    std::vector<std::string_view> flag_options = {};  // options without a value, e.g. "--no-resumption"
};

// Defined one per command file.
extern const Command kSendCommand;
extern const Command kServeCommand;
extern const Command kPkiCommand;
extern const Command kKeyCommand;
extern const Command kEncryptCommand;
extern const Command kDecryptCommand;
extern const Command kDemoCommand;
extern const Command kCheckCommand;
extern const Command kLogCommand;
extern const Command kVersionCommand;

// Splits args into positionals and options. "--name value" and
// "--name=value" both work; everything after "--" is positional. Unknown
// options and missing values give false with a message in error.
bool ParseCommandLine(const Command& command, const std::vector<std::string>& args, CommandLine& out,
                      std::string& error);

// A whole decimal number in [min, max], nothing else around it.
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max);

// A port argument: 1 to 65535, or a usage error in error.
std::optional<std::int32_t> ParsePort(std::string_view text, std::string& error);

// The library's reason (CheckDottedAddress) for refusing the address text,
// in words. Only words; the rule is the library's.
std::string DescribeAddressFault(std::string_view text, const AddressVerdict& verdict);

// "fernix <command>: message" on stderr; returns kExitFailure.
int Fail(std::string_view command, std::string_view message);
// The same with a pointer to --help; returns kExitUsage.
int UsageError(std::string_view command, std::string_view message);

// Refuses a positional count outside [min, max] with a usage error; returns
// 0 when the count is fine.
int CheckPositionalCount(const Command& command, const CommandLine& line, std::size_t min, std::size_t max);

// A short public name for a 16-byte key: the first 8 bytes of its SHA-256,
// in hex. Reveals nothing usable about the key itself.
std::string KeyFingerprint(const unsigned char* key);

// The reply text that FernixSend left in its 257-byte buffer: up to the
// first zero byte, without the frame's closing 0x03.
std::string ReplyText(const char* reply);

// bytes with control bytes and non-ASCII shown as \xNN, for the terminal.
std::string Printable(std::string_view bytes);

// Log text as the log holds it, except the bytes that would steer a
// terminal: 0x00-0x1F but the line feed, 0x7F and 0x80-0x9F (C1 controls
// to a Latin-1 terminal), shown as \xNN. Every other byte passes unchanged;
// a UTF-8 character with a continuation byte in 0x80-0x9F is shown in part
// escaped.
std::string TerminalSafe(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsUtf8(std::string_view bytes);

// bytes as a JSON string literal, quotes included: UTF-8 characters as they
// are, control characters escaped, and each byte that is not part of a
// UTF-8 character as \xNN (a backslash, x, two hex digits).
std::string JsonText(std::string_view bytes);

// bytes as lower-case hex, two digits a byte.
std::string Hex(std::string_view bytes);

// A JSON member pair that loses no byte: "key": the text as a string when it
// is UTF-8, else null, then "key_hex": the bytes in hex, always.
std::string JsonBytes(std::string_view key, std::string_view bytes);

// 'name' for a message: in single quotes, with TerminalSafe's escapes and
// the line feed as \x0a too, so that a file name cannot steer the terminal
// or split the message.
std::string Quoted(std::string_view name);

// text as one word for a POSIX shell: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string ShellWord(std::string_view text);

// Whether this user can create a file in dir: tried with a file of a random
// name that is removed at once. Rights bits alone do not tell (root, ACLs,
// read-only mounts).
bool CanCreateIn(const std::filesystem::path& dir);

// The day's log file of the current directory, named by the library with
// its clock (a pattern when its clock cannot be read, and nothing is logged).
std::string TodaysLogFile();

}  // namespace fernix::cli
