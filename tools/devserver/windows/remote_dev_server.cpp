// DevServer for Windows programs: the server itself is POSIX code, so here
// each DevServer drives one server in a fernix_devserver_relay on the Linux
// side of Wine, over a control connection to the address that
// FERNIX_DEVSERVER_RELAY names. on_request is called for new requests
// whenever the records are fetched (Exchanges, ConnectionCount, Stop).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "devserver/dev_server.hpp"
#include "devserver/relay_protocol.hpp"

namespace fernix::devtools {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("development server: " + what); }

// Binary mode keeps Windows from translating line ends, so the PEM text reaches the relay byte for
// byte.
std::string ReadPem(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SOCKET ConnectToRelay() {
    const char* where = std::getenv(relay::kRelayVariable);
    if (where == nullptr) {
        Fail(std::string("the server runs on POSIX only; set ") + relay::kRelayVariable +
             " to the address of a fernix_devserver_relay");
    }
    const std::string text = where;
    const std::size_t colon = text.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // inet_pton takes dotted IPv4 only, so a host name such as "localhost" is refused here rather
    // than looked up.
    if (colon == std::string::npos || ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        Fail(std::string("bad ") + relay::kRelayVariable + ": " + text);
    }
    address.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) Fail("no socket for the relay");
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        Fail("cannot reach the relay at " + text);
    }
    return s;
}

}  // namespace

// Everything one DevServer holds. Answers carry no number that ties them to a command, so each
// command must be sent and its answer read to the end before the next one; the public methods hold
// mutex across the whole exchange for that reason. The constructor needs no lock, as no one else
// has the object yet.
struct DevServer::State {
    ServerOptions options;
    SOCKET control = INVALID_SOCKET;
    std::uint16_t port = 0;
    std::string pending;  // received beyond the last whole line
    bool stopped = false;
    std::vector<ExchangeRecord> records;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    std::size_t resumed = 0;
    std::mutex mutex;

    // send may take only part of the data, so the loop goes on from the first byte not yet taken.
    void Send(const std::string& line) {
        const std::string whole = line + "\n";
        std::size_t sent = 0;
        while (sent < whole.size()) {
            const int n = ::send(control, whole.data() + sent, static_cast<int>(whole.size() - sent), 0);
            if (n <= 0) Fail("the relay connection broke");
            sent += static_cast<std::size_t>(n);
        }
    }

    std::string Receive() {
        for (;;) {
            // Looks at pending before calling recv, which would otherwise block although a whole
            // line is already here. TCP keeps no line bounds: if "stopped\nrec" arrives, "stopped"
            // is returned and "rec" waits for its remainder.
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const int n = ::recv(control, chunk, sizeof chunk, 0);
            if (n <= 0) Fail("the relay connection broke");
            pending.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Throws the relay's own text for "error <hex>", and quotes the line as it came for anything
    // else.
    [[noreturn]] void FailWith(const std::string& line) {
        const auto words = relay::Words(line);
        const auto text = words.size() == 2 && words[0] == "error" ? relay::Unhex(words[1]) : std::nullopt;
        throw std::runtime_error(text ? *text : "development server: unexpected relay answer: " + line);
    }

    // The records and the connection count as the server has them now.
    void Refresh() {
        Send("status");
        std::vector<ExchangeRecord> fresh;
        for (;;) {
            const std::string line = Receive();
            const auto words = relay::Words(line);
            if (!words.empty() && words[0] == "record") {
                const auto record = relay::DecodeRecord(line);
                if (!record) FailWith(line);
                fresh.push_back(*record);
            } else if (words.size() == 4 && words[0] == "count") {
                auto number = [&words](std::size_t i) {
                    // The view is copied into a string because strtoull needs a terminating zero.
                    return static_cast<std::size_t>(std::strtoull(std::string(words[i]).c_str(), nullptr, 10));
                };
                connections = number(1);
                handshakes = number(2);
                resumed = number(3);
                break;
            } else {
                FailWith(line);
            }
        }
        // The number of records already held marks where the new ones start: with 2 held and 5
        // fetched, on_request runs for indices 2, 3 and 4. It runs with mutex held, so the
        // callback must not call this object's fetching methods or Stop; std::mutex cannot be
        // locked twice by one thread.
        for (std::size_t i = records.size(); i < fresh.size(); ++i) {
            if (options.on_request) options.on_request(fresh[i]);
        }
        records = std::move(fresh);
    }
};

DevServer::DevServer(ServerOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    relay::StartRequest request;
    request.options = s.options;
    // The files are read before Winsock is started, so an unreadable one throws with nothing to
    // undo.
    request.certificate_pem = ReadPem(s.options.certificate_file);
    request.key_pem = ReadPem(s.options.key_file);
    request.client_ca_pem = ReadPem(s.options.client_ca_file);

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup failed");
    try {
        s.control = ConnectToRelay();
        s.Send(relay::EncodeStart(request));
        const std::string answer = s.Receive();
        const auto words = relay::Words(answer);
        if (words.size() != 2 || words[0] != "port") s.FailWith(answer);
        s.port = static_cast<std::uint16_t>(std::atoi(std::string(words[1]).c_str()));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the socket and the WSAStartup are
        // undone here.
        if (s.control != INVALID_SOCKET) ::closesocket(s.control);
        WSACleanup();
        throw;
    }
}

DevServer::~DevServer() {
    // Stop throws when the connection is broken, and an exception must not leave a destructor.
    // After an earlier Stop this call does nothing.
    try {
        Stop();
    } catch (const std::exception&) {
        // The relay is gone; closing the connection is all that is left.
    }
    ::closesocket(state_->control);
    WSACleanup();
}

// Needs no lock: the port is written once, in the constructor.
std::uint16_t DevServer::port() const { return state_->port; }

void DevServer::Stop() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    // Set before sending, so a Stop that fails is not tried again by the destructor.
    s.stopped = true;
    s.Send("stop");
    const std::string answer = s.Receive();
    if (answer != "stopped") s.FailWith(answer);
    // Fetches the final records and counts. The connection stays open until the destructor, so the
    // methods below can still ask after a stop.
    s.Refresh();
}

// The server's threads are in the relay's process, which no fork of this
// one copies.
void DevServer::WaitUntilIdle() {}

// const covers only the pointer state_, not the State behind it, so a const method may lock and
// refresh. The returned vector is a copy, made under the lock.
std::vector<ExchangeRecord> DevServer::Exchanges() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.Refresh();
    return s.records;
}

// This and the two counts below each make their own round trip, so values from two calls may
// belong to different moments.
std::size_t DevServer::ConnectionCount() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.Refresh();
    return s.connections;
}

std::size_t DevServer::HandshakeCount() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.Refresh();
    return s.handshakes;
}

std::size_t DevServer::ResumedCount() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.Refresh();
    return s.resumed;
}

}  // namespace fernix::devtools
