/*
 * Splits a command's arguments by the options that command declares, checks numbers and ports, and
 * words the errors that go to stderr. ParseCommandLine fills a CommandLine, which Option, Flag and
 * CheckPositionalCount then read. Arbitrary bytes are turned into text in several forms, for a
 * terminal, a shell word or JSON, and all of them spell their hex through AppendHex. Results come
 * back as values, exit codes or an error string, and no state is kept between calls.
 */
#include "cli/common.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>

#include "log/log_file_name.hpp"

namespace fernix::cli {

namespace {

// Adds exactly two digits, high half first, so 0x0a gives "0a". The parameter is unsigned because
// a negative char would shift to a negative index into the digits.
void AppendHex(std::string& text, unsigned char byte) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0f];
}

// The options a command takes, for the message that refuses another.
std::string OptionList(const Command& command) {
    std::string list;
    for (const auto* options : {&command.value_options, &command.flag_options}) {
        for (std::string_view option : *options) {
            if (!list.empty()) list += ", ";
            list += option;
        }
    }
    return list.empty() ? "no options" : list;
}

}  // namespace

// The map's std::less<> lets find take the string_view without building a string. The pointer
// leads into the map, so it holds only as long as this CommandLine and its entry do.
const std::string* CommandLine::Option(std::string_view name) const {
    const auto found = options.find(name);
    return found != options.end() ? &found->second : nullptr;
}

bool CommandLine::Flag(std::string_view name) const {
    for (const std::string& flag : flags)
        if (flag == name) return true;
    return false;
}

// Adds to out without clearing it, so the caller passes a fresh one. On false, out keeps whatever
// was read before the refused argument.
bool ParseCommandLine(const Command& command, const std::vector<std::string>& args, CommandLine& out,
                      std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            out.positional.insert(out.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  args.end());
            break;
        }
        // Help does not end the parsing: a later unknown option still makes the call fail.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        // An empty argument and a lone "-" count as positionals. Anything longer that starts with
        // a dash is taken for an option, so a value such as "-5" can be a positional only after
        // "--".
        if (arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        bool flag = false;
        // Flags are compared with the whole argument, not with the part before '='. A flag written
        // as "--flag=x" therefore falls through to the value options and is refused unless it is
        // listed there.
        for (std::string_view option : command.flag_options) flag = flag || option == arg;
        if (flag) {
            out.flags.push_back(arg);
            continue;
        }
        bool known = false;
        for (std::string_view option : command.value_options) known = known || option == name;
        if (!known) {
            error = "unknown option " + name + " (" + command.name + " takes " + OptionList(command) + ")";
            return false;
        }
        if (equals != std::string::npos) {
            // Only the first '=' splits: "--a=b=c" gives "b=c", and "--a=" gives an empty value,
            // which Option still reports as given. A repeated option keeps its last value.
            out.options[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even "--" or
            // "--help"; stepping i keeps the loop from reading it again.
            out.options[name] = args[++i];
        } else {
            error = "option " + name + " needs a value";
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but neither a plus sign nor leading blanks, and reports a
    // number too large for 64 bits through status. For "80x" it stops at the x, so stop differs
    // from end and the text is refused.
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc() || stop != end || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::int32_t> ParsePort(std::string_view text, std::string& error) {
    const auto port = ParseInteger(text, 1, 65535);
    if (!port) {
        error = "port must be a number from 1 to 65535, not '" + std::string(text) + "'";
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*port);
}

std::string DescribeAddressFault(std::string_view text, const AddressVerdict& verdict) {
    const std::string quoted = Quoted(text);
    const std::string address = "address " + quoted;
    // Built for every verdict, even one that concerns no part, so part_begin must lie within text:
    // substr throws when it starts beyond the end.
    const std::string named =
        address + ": part '" + std::string(text.substr(verdict.part_begin, verdict.part_end - verdict.part_begin)) + "'";
    constexpr std::string_view kExample = " (four numbers 0 to 255, such as 127.0.0.1)";
    switch (verdict.fault) {
        // Leaves the switch for the general sentence at the end, which also covers a fault value
        // without a case of its own.
        case AddressFault::kNone: break;
        case AddressFault::kMissing:
        case AddressFault::kEmpty: return "the address is empty; give a dotted IPv4 address" + std::string(kExample);
        case AddressFault::kHostName:
            return quoted + " looks like a host name: fernix looks up no names, give the server's dotted IPv4 "
                            "address" + std::string(kExample);
        case AddressFault::kTooLong:
            return address + " is longer than the " + std::to_string(kMaxAddressLength) +
                   " characters FernixSend takes";
        case AddressFault::kAfterBlank:
            if (text.front() == ' ' || text.front() == '\t') {
                return address + " starts with a blank or tab; the address comes first, only blanks may follow it";
            }
            return address + " goes on after a blank or tab; only blanks may follow the address";
        case AddressFault::kPartCount:
            return address + " has " + std::to_string(verdict.parts) + " part" + (verdict.parts == 1 ? "" : "s") +
                   " separated by dots; a dotted IPv4 address has four";
        case AddressFault::kEmptyPart: return address + " has an empty part";
        case AddressFault::kNotDecimal: return named + " is not a decimal number";
        case AddressFault::kNoOctalReading:
            return named + " has a leading zero but no octal reading; write it without the zeros";
        case AddressFault::kOctalDiffers:
            return named + " has a leading zero: it reads " + std::to_string(verdict.octal) + " as octal but " +
                   std::to_string(verdict.decimal) + " as decimal; write it without the zeros";
        case AddressFault::kAbove255: return named + " is above 255";
    }
    return address + " is not a dotted IPv4 address" + std::string(kExample);
}

int Fail(std::string_view command, std::string_view message) {
    std::cerr << "fernix " << command << ": " << message << '\n';
    return kExitFailure;
}

int UsageError(std::string_view command, std::string_view message) {
    std::cerr << "fernix " << command << ": " << message << " (see 'fernix " << command << " --help')\n";
    return kExitUsage;
}

// The 0 for a fitting count differs from kExitUsage, so a caller can return any nonzero result as
// its exit status.
int CheckPositionalCount(const Command& command, const CommandLine& line, std::size_t min, std::size_t max) {
    const std::size_t count = line.positional.size();
    if (count < min) return UsageError(command.name, "missing arguments");
    // positional[max] is the first argument too many; it exists because count is greater than max
    // here.
    if (count > max) return UsageError(command.name, "unexpected argument '" + line.positional[max] + "'");
    return 0;
}

// Reads exactly 16 bytes from key, with no terminator expected. The result is "sha256:" and 16 hex
// digits, or "unavailable" when the digest fails.
std::string KeyFingerprint(const unsigned char* key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key, 16, digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) return "unavailable";
    std::string text = "sha256:";
    for (int i = 0; i < 8; ++i) AppendHex(text, digest[i]);
    return text;
}

std::string ReplyText(const char* reply) {
    std::string text(reply);
    // Drops one closing 0x03 at most, and a reply without it stays as it is. The zero byte that
    // ends the string must be there, since the constructor above reads up to it.
    if (!text.empty() && text.back() == '\x03') text.pop_back();
    return text;
}

std::string Printable(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so that the four characters \x41 in the input
        // cannot be mistaken for an escape made here.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            AppendHex(text, byte);
        }
    }
    return text;
}

std::string TerminalSafe(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslashes pass unchanged, unlike in Printable, so an escape cannot be told from the
        // same text in the log. The C1 range also hits UTF-8 continuation bytes: C3 A9 passes
        // whole, while C3 89 comes out as C3 followed by \x89.
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f || (byte >= 0x80 && byte <= 0x9f)) {
            text += "\\x";
            AppendHex(text, byte);
        } else {
            text += c;
        }
    }
    return text;
}

namespace {

// Length of the UTF-8 character at the start of bytes, or 0 when none starts there.
std::size_t Utf8Length(std::string_view bytes) {
    // Needs at least one byte; both callers loop only while bytes is not empty.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xc1 reach the final else: they are continuation bytes or could only start an
    // overlong form.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Only the second byte has the narrowed bounds. E0 80 80 fails because 80 is below a0,
        // while E0 A0 80 passes as U+0800.
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) return 0;
    }
    return length;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = Utf8Length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string JsonText(std::string_view bytes) {
    std::string quoted = "\"";
    while (!bytes.empty()) {
        const std::size_t length = Utf8Length(bytes);
        const auto byte = static_cast<unsigned char>(bytes[0]);
        if (length == 0) {
            // Writes two backslashes, since JSON has no \x escape: byte FF becomes \\xff, which a
            // JSON reader turns into the text \xff. That text in the input gives the same output,
            // which is why JsonBytes adds the hex.
            quoted += "\\\\x";
            AppendHex(quoted, byte);
            // Skips one byte only, so that a valid character right after a stray byte is still
            // found.
            bytes.remove_prefix(1);
            continue;
        }
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += bytes[0];
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += "\\u00";
            AppendHex(quoted, byte);
        } else {
            quoted.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return quoted + '"';
}

std::string Hex(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) AppendHex(text, static_cast<unsigned char>(c));
    return text;
}

std::string JsonBytes(std::string_view key, std::string_view bytes) {
    // The null is written without quotes, so it cannot be confused with the string "null". Key "a"
    // with the byte 41 gives "a": "A", "a_hex": "41".
    return JsonText(key) + ": " + (IsUtf8(bytes) ? JsonText(bytes) : std::string("null")) + ", " +
           JsonText(std::string(key) + "_hex") + ": \"" + Hex(bytes) + '"';
}

namespace {

// text, TerminalSafe, in single quotes, with each special byte spelled as
// spelling says.
std::string SingleQuoted(std::string_view text, char special, std::string_view spelling) {
    std::string quoted(1, '\'');  // appended, not "'" + ...: g++ 12 warns falsely on that
    for (const char c : TerminalSafe(text)) {
        // Compared after TerminalSafe has run, so special must be a byte that it lets through, as
        // the line feed and the single quote are.
        if (c == special) {
            quoted += spelling;
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace

std::string Quoted(std::string_view name) { return SingleQuoted(name, '\n', "\\x0a"); }

std::string ShellWord(std::string_view text) {
    constexpr std::string_view kPlain =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,_-+:/=@%";
    // An empty text must go on to the quotes: without them the word would vanish from the shell
    // command.
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string_view::npos) return std::string(text);
    // Inside single quotes a shell has no escape, so each quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    return SingleQuoted(text, '\'', "'\\''");
}

bool CanCreateIn(const std::filesystem::path& dir) {
    std::random_device random;
    std::error_code error;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path probe =
            dir / (".fernix-probe-" + std::to_string(random()) + std::to_string(random()));
        // Only a name already in use leads to another attempt; the first free name decides the
        // answer. A directory that cannot be looked at also counts as free here, and the open
        // below then fails.
        if (std::filesystem::exists(probe, error)) continue;
        bool created = false;
        {
            // The inner block closes the file before the remove, because some platforms do not
            // delete a file that is still open.
            std::ofstream file(probe, std::ios::binary);
            created = file.is_open();
        }
        if (created) std::filesystem::remove(probe, error);
        return created;
    }
    return false;
}

std::string TodaysLogFile() {
    log::LogFilePath path{};
    return log::TodaysLogPath(&path) ? path.data() : "log/fernixYYYYMMDD.log";
}

}  // namespace fernix::cli
