// fernix_devserver_relay: runs development servers on behalf of programs
// that cannot run one themselves (the Windows test programs under Wine),
// driven over the line protocol of devserver/relay_protocol.hpp. Prints
// "FERNIX_DEVSERVER_RELAY=127.0.0.1:<port>" once it listens, then serves
// until it is ended. For 127.0.0.1 and throwaway keys only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "devserver/dev_server.hpp"
#include "devserver/relay_protocol.hpp"

namespace {

using namespace fernix::devtools;

// Loops because send may take only part of the bytes. On false, part of the line may already have
// gone out, so the stream is no longer usable for whole lines. The line itself must not hold a
// newline, or the peer would read it as two.
bool SendLine(int fd, const std::string& line) {
    const std::string whole = line + "\n";
    std::size_t sent = 0;
    while (sent < whole.size()) {
        const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Cuts the byte stream into lines. Bytes read past a newline wait in buffer_ for the next call, so
// one reader has to serve a socket for its whole life.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool Next(std::string* line) {
        for (;;) {
            // Looks in the buffer before receiving: if one recv brings "status\nstop\n", the first
            // call returns "status" and the second returns "stop" without blocking on the socket.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // End of stream and errors look the same to the caller, and a last line without its
            // newline is dropped.
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// Writes the PEM texts where the server's loader wants files, starts the
// server (which reads them at once) and removes them again.
std::unique_ptr<DevServer> Start(relay::StartRequest request) {
    // A writable array, since mkdtemp replaces the X's in place. The directory it makes is open to
    // its owner only, which matters for the key file.
    char pattern[] = "/tmp/fernix-relay.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("relay: no temporary directory");
    const std::filesystem::path dir = pattern;
    auto write = [&dir](const char* name, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the path is used.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    request.options.certificate_file = write("server-cert.pem", request.certificate_pem);
    request.options.key_file = write("server-key.pem", request.key_pem);
    request.options.client_ca_file = write("ca.pem", request.client_ca_pem);
    try {
        auto server = std::make_unique<DevServer>(request.options);
        std::filesystem::remove_all(dir);
        return server;
    } catch (...) {
        std::filesystem::remove_all(dir);
        throw;
    }
}

// Runs one client's commands on its own thread, with at most one server per connection. A stopped
// server stays in place, so status still answers after stop, while another start is refused as
// unexpected.
void Serve(int fd) {
    LineReader reader(fd);
    std::unique_ptr<DevServer> server;
    std::string line;
    while (reader.Next(&line)) {
        const auto words = relay::Words(line);
        const std::string_view command = words.empty() ? std::string_view() : words[0];
        bool ok = true;
        if (command == "start" && !server) {
            const auto request = relay::DecodeStart(line);
            if (!request) {
                ok = SendLine(fd, "error " + relay::Hex("relay: malformed start"));
                continue;
            }
            // A failed start leaves server null, so the client may try again on the same
            // connection.
            try {
                server = Start(*request);
                ok = SendLine(fd, "port " + std::to_string(server->port()));
            } catch (const std::exception& e) {
                ok = SendLine(fd, "error " + relay::Hex(e.what()));
            }
        } else if (command == "status" && server) {
            // Records go first and the count line ends the answer, so two records give two lines
            // and then, say, "count 3 2 1". After a failed send the && skips the rest.
            for (const ExchangeRecord& record : server->Exchanges()) ok = ok && SendLine(fd, relay::EncodeRecord(record));
            ok = ok && SendLine(fd, "count " + std::to_string(server->ConnectionCount()) + " " +
                                       std::to_string(server->HandshakeCount()) + " " +
                                       std::to_string(server->ResumedCount()));
        } else if (command == "stop" && server) {
            server->Stop();
            ok = SendLine(fd, "stopped");
        } else {
            // Only 40 characters are echoed, so a refused second start does not send its whole
            // line back.
            ok = SendLine(fd, "error " + relay::Hex("relay: unexpected " + line.substr(0, 40)));
        }
        if (!ok) break;
    }
    // Stops the server even if the client left without a stop, and does so before the client sees
    // the connection close.
    server.reset();
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
    socklen_t length = sizeof address;
    // getsockname overwrites address with the port actually bound, which the line printed below
    // needs when port 0 was asked for.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fernix_devserver_relay");
        return 1;
    }
    std::printf("%s=127.0.0.1:%u\n", relay::kRelayVariable, static_cast<unsigned>(ntohs(address.sin_port)));
    // Output to a pipe is buffered and the loop below never returns, so without the flush a
    // waiting parent would not see the port.
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Detached because Serve owns fd and closes it itself; nothing here waits for the thread.
        if (fd >= 0) std::thread(Serve, fd).detach();
    }
}
