#include "transaction/context_cache.hpp"

#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/process.hpp"
#include "platform/secure_wipe.hpp"
#include "transaction/client_files.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_context.hpp"

namespace fernix {

namespace {

constexpr int kContexts = 4;
constexpr std::chrono::minutes kSystemStoreRefresh{10};
constexpr int kStoppedServers = 64;

std::atomic<bool> g_reuse{true};
std::atomic<CacheClock::time_point (*)()> g_clock{nullptr};

CacheClock::time_point Now() {
    auto* clock = g_clock.load();
    return clock != nullptr ? clock() : CacheClock::now();
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(const std::vector<unsigned char>& bytes) {
    Digest digest;
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

struct ContextKey {
    Digest identity{};
    bool has_trust_anchors = false;
    Digest trust_anchors{};
    bool operator==(const ContextKey&) const = default;
};

struct Entry {
    ContextKey key;
    SSL_CTX* context = nullptr;
    CacheClock::time_point built{};
    std::uint64_t last_use = 0;
    SessionCache sessions;
};

// Process-wide, made at the first exchange. The contexts are freed while
// OpenSSL still works, both at exit and when the library is unloaded: the
// constructor starts OpenSSL first, so a shared OpenSSL's clean-up at exit
// is registered before this destructor and runs after it; fernix.dll
// cleans up its own OpenSSL after all its static objects.
class Cache {
public:
    Cache() {
        StartOpenSsl();
        platform::RegisterForkHandlers(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    }
    ~Cache() {
        if (platform::EndingWithoutOtherThreads()) return;
        for (Entry& entry : entries_) Release(entry);
    }

    static Cache& Get() {
        static Cache cache;
        return cache;
    }

    SSL_CTX* Lookup(const ContextKey& key, CacheClock::time_point now) {
        std::lock_guard lock(mutex_);
        Entry* entry = Find(key);
        if (entry == nullptr || Stale(*entry, now)) return nullptr;
        entry->last_use = ++uses_;
        SSL_CTX_up_ref(entry->context);
        return entry->context;
    }

    // Puts context (one reference handed over) in the place of the entry of
    // the same key, or of the least recently used one.
    void Insert(const ContextKey& key, SSL_CTX* context, CacheClock::time_point now) {
        SSL_CTX* replaced = nullptr;
        {
            std::lock_guard lock(mutex_);
            Entry* entry = Find(key);
            if (entry == nullptr) {
                entry = std::min_element(entries_.begin(), entries_.end(),
                                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
            }
            replaced = entry->context;
            entry->sessions.Clear();
            entry->key = key;
            entry->context = context;
            entry->built = now;
            entry->last_use = ++uses_;
        }
        SSL_CTX_free(replaced);  // outside the lock: a connection may still hold it
    }

    SSL_SESSION* TakeSession(SSL_CTX* context, ServerKey server, CacheClock::time_point now,
                             CacheClock::time_point* expires) {
        std::lock_guard lock(mutex_);
        Entry* entry = Owner(context);
        if (entry == nullptr || Stopped(server)) return nullptr;
        return entry->sessions.Take(server, now, expires);
    }

    bool PutSession(SSL_CTX* context, ServerKey server, SSL_SESSION* session, CacheClock::time_point expires) {
        std::lock_guard lock(mutex_);
        Entry* entry = Owner(context);
        if (entry == nullptr || Stopped(server)) return false;
        entry->sessions.Put(server, session, expires);
        return true;
    }

    void Stop(ServerKey server) {
        std::lock_guard lock(mutex_);
        if (Stopped(server)) return;
        if (stopped_count_ == kStoppedServers) {
            std::move(stopped_.begin() + 1, stopped_.end(), stopped_.begin());
            --stopped_count_;
        }
        stopped_[stopped_count_++] = server;
    }

private:
    static void BeforeFork() { Get().mutex_.lock(); }
    static void AfterForkInParent() { Get().mutex_.unlock(); }
    // The child must not use the parent's contexts, whose locks another
    // parent thread may have held at the fork: they are forgotten, not
    // freed.
    static void AfterForkInChild() {
        Cache& cache = Get();
        for (Entry& entry : cache.entries_) {
            entry.sessions.Abandon();
            entry.context = nullptr;
            entry.last_use = 0;
        }
        cache.stopped_count_ = 0;
        cache.mutex_.unlock();
    }

    static void Release(Entry& entry) {
        entry.sessions.Clear();
        SSL_CTX_free(entry.context);
        entry.context = nullptr;
    }

    static bool Stale(const Entry& entry, CacheClock::time_point now) {
        return !entry.key.has_trust_anchors && now - entry.built >= kSystemStoreRefresh;
    }

    Entry* Find(const ContextKey& key) {
        for (Entry& entry : entries_)
            if (entry.context != nullptr && entry.key == key) return &entry;
        return nullptr;
    }

    Entry* Owner(SSL_CTX* context) {
        for (Entry& entry : entries_)
            if (entry.context == context) return &entry;
        return nullptr;
    }

    bool Stopped(ServerKey server) const {
        return std::find(stopped_.begin(), stopped_.begin() + stopped_count_, server) != stopped_.begin() + stopped_count_;
    }

    std::mutex mutex_;  // guards everything below
    std::array<Entry, kContexts> entries_{};
    std::uint64_t uses_ = 0;
    std::array<ServerKey, kStoppedServers> stopped_{};
    int stopped_count_ = 0;
};

// The server of the calling thread's connection: OpenSSL hands a session
// over on the thread that drives the connection, and each thread has one
// connection at a time.
struct MarkedServer {
    const SSL* connection = nullptr;
    ServerKey server = 0;
};
thread_local MarkedServer t_marked;

void MarkServer(const SSL* connection, ServerKey server) { t_marked = {connection, server}; }

bool ServerOf(const SSL* connection, ServerKey* server) {
    if (t_marked.connection != connection || connection == nullptr) return false;
    *server = t_marked.server;
    return true;
}

CacheClock::time_point Expiry(SSL_SESSION* session, CacheClock::time_point now) {
    std::chrono::seconds lifetime = kSessionLifetime;
    const unsigned long hint = SSL_SESSION_get_ticket_lifetime_hint(session);
    if (hint > 0) lifetime = std::min(lifetime, std::chrono::seconds(hint));
    return now + lifetime;
}

// OpenSSL hands over each session a server issues; 1 keeps the reference.
int KeepNewSession(SSL* connection, SSL_SESSION* session) {
    ServerKey server = 0;
    if (!ServerOf(connection, &server) || SSL_SESSION_is_resumable(session) != 1) return 0;
    const CacheClock::time_point now = Now();
    return Cache::Get().PutSession(SSL_get_SSL_CTX(connection), server, session, Expiry(session, now)) ? 1 : 0;
}

// When a connection offered a session: until when it may be offered again
// (a TLS 1.2 session that the server resumed stays valid).
thread_local CacheClock::time_point t_offered_expiry{};

}  // namespace

ssl_ctx_st* AcquireClientContext() {
    if (!g_reuse) return InitializeCTX(kIdentityFile, kIdentityFile);
    Cache& cache = Cache::Get();

    ClientFiles files;
    ReadClientFiles(&files);
    // What cannot be read here is left to OpenSSL, uncached, with today's
    // lines for what it cannot load.
    if (!files.read) return InitializeCTX(kIdentityFile, kIdentityFile);

    ContextKey key;
    key.identity = Sha256(files.identity.bytes);
    key.has_trust_anchors = files.has_trust_anchors;
    if (key.has_trust_anchors) key.trust_anchors = Sha256(files.trust_anchors);
    const CacheClock::time_point now = Now();
    if (SSL_CTX* cached = cache.Lookup(key, now)) return cached;

    const PemText identity_text{files.identity.bytes.data(), files.identity.bytes.size()};
    const PemText anchors_text{files.trust_anchors.data(), files.trust_anchors.size()};
    SSL_CTX* context = InitializeCTXFromPem(identity_text, key.has_trust_anchors ? &anchors_text : nullptr);
    if (context == nullptr) return nullptr;
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &KeepNewSession);
    SSL_CTX_up_ref(context);  // one for the cache, one for the caller
    cache.Insert(key, context, now);
    return context;
}

bool OfferSession(SSL* connection, std::uint32_t network_address, std::uint16_t port) {
    const ServerKey server = MakeServerKey(network_address, port);
    MarkServer(connection, server);
    if (!g_reuse) return false;
    SSL_SESSION* session =
        Cache::Get().TakeSession(SSL_get_SSL_CTX(connection), server, Now(), &t_offered_expiry);
    if (session == nullptr) return false;
    const bool offered = SSL_set_session(connection, session) == 1;
    SSL_SESSION_free(session);  // the connection holds its own reference
    return offered;
}

void KeepResumedSession(SSL* connection) {
    ServerKey server = 0;
    if (!g_reuse || SSL_session_reused(connection) != 1 || SSL_version(connection) >= TLS1_3_VERSION ||
        !ServerOf(connection, &server))
        return;
    SSL_SESSION* session = SSL_get1_session(connection);
    if (session == nullptr) return;
    if (SSL_SESSION_is_resumable(session) != 1 ||
        !Cache::Get().PutSession(SSL_get_SSL_CTX(connection), server, session, t_offered_expiry))
        SSL_SESSION_free(session);
}

void StopResuming(std::uint32_t network_address, std::uint16_t port) {
    Cache::Get().Stop(MakeServerKey(network_address, port));
}

void SetConnectionReuse(bool enabled) { g_reuse = enabled; }

void SetCacheClock(CacheClock::time_point (*now)()) { g_clock = now; }

}  // namespace fernix
