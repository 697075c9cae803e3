#include "devserver/relay_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <map>

namespace fernix::devtools::relay {

namespace {

std::string HexBytes(const std::vector<unsigned char>& bytes) {
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The whole text must be one decimal int: "12x", an empty text and a value beyond int's range all
// give nullopt. from_chars stops quietly at the first foreign character, hence the comparison of
// end with the end of the text. A leading minus is accepted, so callers test for negative values
// where those matter.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "name=value" words after the command word.
std::map<std::string_view, std::string_view> Fields(std::string_view line) {
    std::map<std::string_view, std::string_view> fields;
    const std::vector<std::string_view> words = Words(line);
    // Word 0, the command, is skipped without being checked; telling commands apart is up to the
    // caller. Keys and values are views into line, which must outlive the map.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        // Splits at the first '=', so a value may hold further ones. When a name occurs twice the
        // later value wins, and words without '=' are ignored.
        if (equals != std::string_view::npos) fields[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
    return fields;
}

}  // namespace

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2 + 1);
    // Bytes are taken as unsigned char so that the shift cannot yield a negative index: 0x4f gives
    // 4 and 15, hence "4f".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;  // a word is never empty
}

// Undoes Hex, including its "-" for no bytes. Only lower-case digits are accepted, as Hex writes
// them; an odd length or any other character gives nullopt.
std::optional<std::string> Unhex(std::string_view hex) {
    if (hex == "-") return std::string();
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // The last word has no blank after it: find then returns npos, which min cuts to the
        // line's length, and at ends up past it, ending the loop.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        // Two blanks in a row, or one at the start, give end == at and add no word. The words are
        // views into line and hold no copy of the text.
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string EncodeStart(const StartRequest& request) {
    const ServerOptions& o = request.options;
    std::string line = "start";
    auto field = [&line](const char* name, const std::string& value) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    };
    field("behaviour", std::to_string(static_cast<int>(o.behaviour)));
    field("resumption", std::to_string(static_cast<int>(o.resumption)));
    field("tls12", o.tls12_only ? "1" : "0");
    field("lifetime", std::to_string(o.session_lifetime));
    field("port", std::to_string(o.port));
    field("bind", Hex(o.bind_address));
    field("enq", std::to_string(o.enq_length));
    field("pieces", std::to_string(o.enq_piece_length));
    field("raw", std::to_string(o.raw_reply_length));
    field("otherkey", o.reply_under_other_key ? "1" : "0");
    // "h" marks a reply text, which may be empty; "none" echoes the request.
    field("reply", o.reply_text ? 'h' + Hex(*o.reply_text) : std::string("none"));
    field("cert", Hex(request.certificate_pem));
    field("key", Hex(request.key_pem));
    field("ca", Hex(request.client_ca_pem));
    return line;
}

std::optional<StartRequest> DecodeStart(std::string_view line) {
    auto fields = Fields(line);
    StartRequest request;
    ServerOptions& o = request.options;
    const auto behaviour = Number(fields["behaviour"]);
    const auto resumption = Number(fields["resumption"]);
    const std::string_view tls12 = fields["tls12"];
    const std::string_view other_key = fields["otherkey"];
    const auto lifetime = Number(fields["lifetime"]);
    const auto port = Number(fields["port"]);
    const auto enq = Number(fields["enq"]);
    const auto pieces = Number(fields["pieces"]);
    const auto raw = Number(fields["raw"]);
    const auto bind = Unhex(fields["bind"]);
    const auto cert = Unhex(fields["cert"]), key = Unhex(fields["key"]), ca = Unhex(fields["ca"]);
    if (!behaviour || *behaviour < 0 || *behaviour > static_cast<int>(Behaviour::kLastBehaviour) || !resumption ||
        *resumption < 0 || *resumption > static_cast<int>(Resumption::kSilentResumed) ||
        (tls12 != "0" && tls12 != "1") || (other_key != "0" && other_key != "1") || !lifetime || !port ||
        *port < 0 || *port > 65535 || !enq || !pieces || !raw || !bind || !cert || !key || !ca) {
        return std::nullopt;
    }
    const std::string_view reply = fields["reply"];
    if (reply != "none") {
        if (reply.empty() || reply[0] != 'h') return std::nullopt;
        const auto text = Unhex(reply.substr(1));
        if (!text) return std::nullopt;
        o.reply_text = *text;
    }
    o.behaviour = static_cast<Behaviour>(*behaviour);
    o.resumption = static_cast<Resumption>(*resumption);
    o.tls12_only = tls12 == "1";
    o.session_lifetime = *lifetime;
    o.port = static_cast<std::uint16_t>(*port);
    o.bind_address = *bind;
    o.enq_length = *enq;
    o.enq_piece_length = *pieces;
    o.raw_reply_length = *raw;
    o.reply_under_other_key = other_key == "1";
    request.certificate_pem = *cert;
    request.key_pem = *key;
    request.client_ca_pem = *ca;
    return request;
}

std::string EncodeRecord(const ExchangeRecord& r) {
    std::string line = "record key=";
    line += Hex(std::string_view(reinterpret_cast<const char*>(r.session_key.data()), r.session_key.size()));
    line += " request=";
    line += HexBytes(r.request);
    line += r.well_framed ? " framed=1" : " framed=0";
    line += " text=";
    line += Hex(r.request_text);
    line += " reply=";
    line += HexBytes(r.reply);
    line += r.resumed ? " resumed=1" : " resumed=0";
    return line;
}

// Reads what EncodeRecord writes. The word "record" itself is not checked here, and flags other
// than "0" and "1" are refused.
std::optional<ExchangeRecord> DecodeRecord(std::string_view line) {
    auto fields = Fields(line);
    const auto key = Unhex(fields["key"]), request = Unhex(fields["request"]);
    const auto text = Unhex(fields["text"]), reply = Unhex(fields["reply"]);
    const std::string_view framed = fields["framed"];
    const std::string_view resumed = fields["resumed"];
    if (!key || key->size() != 16 || !request || !text || !reply || (framed != "0" && framed != "1") ||
        (resumed != "0" && resumed != "1")) {
        return std::nullopt;
    }
    ExchangeRecord r;
    // std::copy does not look at the size of its target, so this relies on the test above that the
    // key has exactly 16 bytes, 32 hex digits on the line.
    std::copy(key->begin(), key->end(), r.session_key.begin());
    r.request.assign(request->begin(), request->end());
    r.well_framed = framed == "1";
    r.resumed = resumed == "1";
    r.request_text = *text;
    r.reply.assign(reply->begin(), reply->end());
    return r;
}

}  // namespace fernix::devtools::relay
