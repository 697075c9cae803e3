/*
 * Runs a TLS server inside the host process, with one thread accepting and one more for each
 * connection. The constructor builds the TLS context, the listening socket and a wake pipe before
 * it starts the acceptor, which hands each accepted socket to State::Serve; finished threads are
 * joined by Reap. Records, counters and the connection list are shared under one mutex. Stop ends
 * the acceptor first, then the connections, and frees the context last, because the threads use it
 * until they return.
 */
#include "devserver/dev_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "devserver/dev_session.hpp"
#include "pki/test_pki.hpp"

namespace fernix::devtools {

namespace {

void Fail(const std::string& what) { throw std::runtime_error("development server: " + what); }

constexpr unsigned char kSessionIdContext[] = "fernix development server";

// Makes OpenSSL disregard a ticket the client presents, do a full handshake and issue a new
// ticket.
SSL_TICKET_RETURN IgnoreTicket(SSL*, SSL_SESSION*, const unsigned char*, size_t, SSL_TICKET_STATUS, void*) {
    return SSL_TICKET_RETURN_IGNORE_RENEW;
}

void SetResumption(SSL_CTX* context, Resumption resumption) {
    // OpenSSL fails a handshake that tries to resume a session when client certificates are
    // verified and no session id context is set. Leaving it out is what makes kAbortResumed abort.
    if (resumption != Resumption::kAbortResumed)
        SSL_CTX_set_session_id_context(context, kSessionIdContext, sizeof kSessionIdContext - 1);
    switch (resumption) {
        case Resumption::kServerCache:
            // Without tickets, TLS 1.3 issues stateful ones: IDs into the cache.
            SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
            break;
        case Resumption::kOff:
            // Three switches are needed: no TLS 1.3 tickets, no TLS 1.2 tickets and no cached
            // session IDs.
            SSL_CTX_set_num_tickets(context, 0);
            SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            break;
        case Resumption::kRejectTickets:
            SSL_CTX_set_session_ticket_cb(context, nullptr, &IgnoreTicket, nullptr);
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            break;
        default:
            // Turning the cache off leaves stateless tickets on, so clients still receive
            // something to resume with.
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            break;
    }
}

// OpenSSL's reasons for a private key of another certificate.
bool KeyMismatch(unsigned long error) {
    const int reason = ERR_GET_REASON(error);
    return (ERR_GET_LIB(error) == ERR_LIB_X509 &&
            (reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH)) ||
           (ERR_GET_LIB(error) == ERR_LIB_SSL && reason == SSL_R_PRIVATE_KEY_MISMATCH);
}

SSL_CTX* MakeContext(const ServerOptions& options) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) Fail("no TLS context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (options.tls12_only) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SetResumption(context, options.resumption);
    // Zero or less keeps OpenSSL's own default lifetime.
    if (options.session_lifetime > 0) SSL_CTX_set_timeout(context, options.session_lifetime);
    const char* failure = nullptr;
    if (SSL_CTX_use_certificate_chain_file(context, options.certificate_file.c_str()) != 1)
        failure = "cannot load the server certificate";
    else if (SSL_CTX_use_PrivateKey_file(context, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(context) != 1)
        failure = KeyMismatch(ERR_peek_last_error()) ? "the server key does not match the server certificate"
                                                      : "cannot load the server key";
    else if (SSL_CTX_load_verify_file(context, options.client_ca_file.c_str()) != 1)
        failure = "cannot load the client CA";
    // The context is freed by hand because Fail throws. The thread's error queue is emptied so
    // that a later TLS call does not find these errors, which is possible only now that
    // KeyMismatch has read them.
    if (failure != nullptr) {
        SSL_CTX_free(context);
        ERR_clear_error();
        Fail(failure);
    }
    // This list only tells clients which issuers to choose a certificate from; verification rests
    // on the file loaded above. The context takes ownership of the list.
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(options.client_ca_file.c_str()));
    // Without the second flag a client that sends no certificate would be let in.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return context;
}

int Listen(const ServerOptions& options, std::uint16_t* port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.bind_address.c_str(), &address.sin_addr) != 1)
        Fail("not an IPv4 address: " + options.bind_address);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("no socket");
    // Lets a restarted server take the same port while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    // The address is read back because port 0 makes the system pick a free one, and the caller
    // needs the real number.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int reason = errno;  // the system's own words, e.g. "Address already in use"
        ::close(fd);
        Fail("cannot listen on " + options.bind_address + ":" + std::to_string(options.port) + ": " +
             std::generic_category().message(reason));
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A client that vanishes must not stall a connection thread for ever, and
// a peer that has closed must not raise SIGPIPE in the host process.
void PrepareAccepted(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The 30 seconds apply to each blocking receive or send, not to the connection as a whole.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// With the signal blocked, a write to a closed peer fails with EPIPE instead. The mask belongs to
// the thread, so the host's other threads keep their own handling.
void BlockSigpipeOnThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

struct DevServer::State {
    ServerOptions options;
    SSL_CTX* context = nullptr;
    int listen_fd = -1;
    // Stop writes a byte to this pipe so that the acceptor leaves a poll that has no timeout.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    struct Connection {
        int fd;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    mutable std::mutex mutex;  // guards everything below
    // A list, because each thread keeps a reference to its element, which must not move when
    // others are added or erased.
    std::list<Connection> connections;
    std::vector<ExchangeRecord> records;
    std::size_t accepted = 0;
    std::size_t handshakes = 0;
    std::size_t resumed = 0;

    void Serve(Connection& connection) {
        detail::Hooks hooks;
        hooks.publish = [this](const ExchangeRecord& record) {
            {
                std::lock_guard lock(mutex);
                records.push_back(record);
            }
            // Called after the lock is released, so the callback may ask for Exchanges without
            // deadlock and finds its record there. It runs on the connection's thread.
            if (options.on_request) options.on_request(record);
        };
        hooks.handshake = [this](bool was_resumed) {
            std::lock_guard lock(mutex);
            ++handshakes;
            resumed += was_resumed ? 1 : 0;
        };
        detail::ServeConnection(connection.fd, context, options, stopping, hooks);
        {
            std::lock_guard lock(mutex);
            // Closed under the lock so that Stop never shuts down a reused fd.
            ::close(connection.fd);
            connection.fd = -1;
        }
        // Must come last: Reap joins under the mutex once it sees done, and would deadlock if this
        // thread still had to take the lock.
        connection.done = true;
    }

    // Joins connection threads that have finished; the lock is held.
    void Reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AcceptLoop() {
        BlockSigpipeOnThisThread();  // connection threads inherit the mask
        while (!stopping) {
            pollfd watch[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(watch, 2, -1) < 0) continue;
            if (stopping || (watch[1].revents & POLLIN)) break;
            if (!(watch[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            PrepareAccepted(fd);
            // Held until the thread is stored in its element, so that no one can reap or join a
            // half-filled connection. The fd is set before the thread starts, since Serve reads
            // it.
            std::lock_guard lock(mutex);
            Reap();
            ++accepted;
            Connection& connection = connections.emplace_back();
            connection.fd = fd;
            connection.thread = std::thread([this, &connection] { Serve(connection); });
        }
    }
};

DevServer::DevServer(ServerOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    s.context = MakeContext(s.options);
    try {
        s.listen_fd = Listen(s.options, &s.port);
        if (::pipe2(s.wake, O_CLOEXEC) != 0) Fail("no pipe");
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was acquired is released
        // here.
        if (s.listen_fd >= 0) ::close(s.listen_fd);
        SSL_CTX_free(s.context);
        throw;
    }
    // The thread refers to the State on the heap, not to the DevServer object.
    s.acceptor = std::thread([&s] { s.AcceptLoop(); });
}

DevServer::~DevServer() { Stop(); }

std::uint16_t DevServer::port() const { return state_->port; }

void DevServer::Stop() {
    State& s = *state_;
    // Only the first call does the work; a later one, such as the destructor's, returns at once.
    if (s.stopping.exchange(true)) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(s.wake[1], &byte, 1);
    // Once the acceptor has ended no connection can be added, so the list below is complete.
    s.acceptor.join();
    {
        std::lock_guard lock(s.mutex);
        // Shutting down wakes a thread blocked on its socket; closing is left to that thread. An
        // fd of -1 is already closed.
        for (auto& connection : s.connections)
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
    // Joined without the lock: the threads take it to finish.
    for (auto& connection : s.connections) connection.thread.join();
    s.connections.clear();
    ::close(s.listen_fd);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    SSL_CTX_free(s.context);
}

// Polls every millisecond until the connections accepted so far are gone. It has no time limit,
// and a client still waiting to be accepted is not seen.
void DevServer::WaitUntilIdle() {
    State& s = *state_;
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            s.Reap();
            if (s.connections.empty()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<ExchangeRecord> DevServer::Exchanges() const {
    std::lock_guard lock(state_->mutex);
    // A copy, so the caller can read it while connections go on adding records.
    return state_->records;
}

std::size_t DevServer::ConnectionCount() const {
    std::lock_guard lock(state_->mutex);
    // Counts accepted sockets, including those whose handshake fails, so it can exceed
    // HandshakeCount.
    return state_->accepted;
}

std::size_t DevServer::HandshakeCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

std::size_t DevServer::ResumedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->resumed;
}

}  // namespace fernix::devtools
