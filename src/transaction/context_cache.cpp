#include "transaction/context_cache.hpp"

#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "log/write_log.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "transaction/client_files.hpp"
#include "transaction/secret_bytes.hpp"
#include "transaction/ssl_connection.hpp"
#include "transaction/tls_context.hpp"

namespace fernix {

namespace {

constexpr int kContexts = 4;
constexpr std::chrono::minutes kSystemStoreRefresh{10};
constexpr int kStoppedServers = 64;
// Files unchanged by their stamps are trusted without reading for this long
// after their last full read, and only when their change time was more than
// kSettledNs older than the start of that read: two writes within one tick
// of a coarse clock cannot then hide behind one stamp.
constexpr std::chrono::seconds kUnreadTrust{10};
constexpr std::int64_t kSettledNs = 1000000000;

std::atomic<bool> g_reuse{true};
std::atomic<CacheClock::time_point (*)()> g_clock{nullptr};

std::atomic<std::int64_t (*)()> g_wall_clock{nullptr};

CacheClock::time_point Now() {
    auto* clock = g_clock.load();
    return clock != nullptr ? clock() : CacheClock::now();
}

std::int64_t WallNowNs() {
    auto* clock = g_wall_clock.load();
    return clock != nullptr ? clock() : platform::WallClockNs();
}

// The two files as one call found them, before reading them.
struct FilesSeen {
    bool identity_stamped = false;
    platform::FileStamp identity{};
    platform::ReadOpen anchors_state = platform::ReadOpen::kAbsent;
    bool anchors_stamped = false;
    platform::FileStamp anchors{};
    bool settled = false;  // both change times long enough before the read

    // Whether these stamps may stand for the bytes read with recorded.
    bool Matches(const FilesSeen& recorded) const {
        if (!recorded.settled || !identity_stamped || !recorded.identity_stamped || identity != recorded.identity ||
            anchors_state != recorded.anchors_state)
            return false;
        if (anchors_state == platform::ReadOpen::kAbsent) return true;
        return anchors_state == platform::ReadOpen::kOpened && anchors_stamped && recorded.anchors_stamped &&
               anchors == recorded.anchors;
    }
};

FilesSeen Seen(const ClientFile& identity, const ClientFile& anchors, std::int64_t read_start_ns) {
    FilesSeen seen;
    seen.identity_stamped = identity.stamped();
    seen.identity = identity.stamp();
    seen.anchors_state = anchors.state();
    seen.anchors_stamped = anchors.stamped();
    seen.anchors = anchors.stamp();
    const auto settled = [read_start_ns](const platform::FileStamp& stamp) {
        return stamp.changed_ns < read_start_ns - kSettledNs;
    };
    seen.settled = seen.identity_stamped && settled(seen.identity) &&
                   (seen.anchors_state == platform::ReadOpen::kAbsent || (seen.anchors_stamped && settled(seen.anchors)));
    return seen;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(const SecretBytes& bytes) {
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
    FilesSeen seen;                       // at the last full read that gave key
    CacheClock::time_point full_read{};  // when that was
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

    // The context of files that cannot have changed since a full read.
    SSL_CTX* LookupUnchanged(const FilesSeen& seen, CacheClock::time_point now) {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (entry.context != nullptr && seen.Matches(entry.seen) && now - entry.full_read < kUnreadTrust &&
                !Stale(entry, now))
                return Use(entry);
        }
        return nullptr;
    }

    // The context of the files' bytes; the stamps they were read with are
    // recorded for LookupUnchanged.
    SSL_CTX* Lookup(const ContextKey& key, const FilesSeen& seen, CacheClock::time_point now) {
        std::lock_guard lock(mutex_);
        Entry* entry = Find(key);
        if (entry == nullptr || Stale(*entry, now)) return nullptr;
        entry->seen = seen;
        entry->full_read = now;
        return Use(*entry);
    }

    // Puts context (one reference handed over) in the place of the entry of
    // the same key, or of the least recently used one.
    void Insert(const ContextKey& key, const FilesSeen& seen, SSL_CTX* context, CacheClock::time_point now) {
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
            entry->seen = seen;
            entry->full_read = now;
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
    SSL_CTX* Use(Entry& entry) {
        entry.last_use = ++uses_;
        SSL_CTX_up_ref(entry.context);
        return entry.context;
    }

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

// The server of the calling thread's connection, and until when the
// session it was offered could be offered: OpenSSL hands a session over on
// the thread that drives the connection, and each thread has one
// connection at a time.
struct MarkedServer {
    const SSL* connection = nullptr;
    ServerKey server = 0;
    CacheClock::time_point offered_expiry{};
};
thread_local MarkedServer t_marked;

const MarkedServer* MarkOf(const SSL* connection) {
    return t_marked.connection == connection && connection != nullptr ? &t_marked : nullptr;
}

CacheClock::time_point Expiry(SSL_SESSION* session, CacheClock::time_point now) {
    std::chrono::seconds lifetime = kSessionLifetime;
    const unsigned long hint = SSL_SESSION_get_ticket_lifetime_hint(session);
    if (hint > 0) lifetime = std::min(lifetime, std::chrono::seconds(hint));
    return now + lifetime;
}

// OpenSSL hands over each session a server issues; 1 keeps the reference.
// A ticket that arrives on a resumed connection descends from the same full
// handshake as the session resumed, and keeps its deadline: a chain of
// resumptions never reaches past the window of the handshake that checked
// the client certificate.
int KeepNewSession(SSL* connection, SSL_SESSION* session) {
    const MarkedServer* marked = MarkOf(connection);
    if (marked == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
    CacheClock::time_point expires = Expiry(session, Now());
    if (SSL_session_reused(connection) == 1) expires = std::min(expires, marked->offered_expiry);
    return Cache::Get().PutSession(SSL_get_SSL_CTX(connection), marked->server, session, expires) ? 1 : 0;
}

}  // namespace

ssl_ctx_st* AcquireClientContext() {
    if (!g_reuse) return InitializeCTX(kIdentityFile, kIdentityFile);
    Cache& cache = Cache::Get();

    const std::int64_t read_start = WallNowNs();
    ClientFile identity_file(kIdentityFile);
    ClientFile anchors_file(kTrustAnchorFile);
    const FilesSeen seen = Seen(identity_file, anchors_file, read_start);
    const CacheClock::time_point now = Now();
    if (SSL_CTX* cached = cache.LookupUnchanged(seen, now)) return cached;

    SecretBytes identity;
    SecretBytes anchors;
    if (identity_file.Read(&identity) != FileRead::kRead) {
        WriteLog(log::kTagInitializeCtx, log::kCertificateUnreadableText);
        return nullptr;
    }
    // A ca.pem that is there but cannot be read is empty text: no trust
    // anchor at all, as for one that does not parse.
    const FileRead anchors_read = anchors_file.Read(&anchors);
    if (anchors_read != FileRead::kRead) anchors.SetSize(0);

    ContextKey key;
    key.identity = Sha256(identity);
    key.has_trust_anchors = anchors_read != FileRead::kAbsent;
    if (key.has_trust_anchors) key.trust_anchors = Sha256(anchors);
    if (SSL_CTX* cached = cache.Lookup(key, seen, now)) return cached;

    const PemText identity_text{identity.data(), identity.size()};
    const PemText anchors_text{anchors.data(), anchors.size()};
    SSL_CTX* context = InitializeCTXFromPem(identity_text, key.has_trust_anchors ? &anchors_text : nullptr);
    if (context == nullptr) return nullptr;
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &KeepNewSession);
    SSL_CTX_up_ref(context);  // one for the cache, one for the caller
    cache.Insert(key, seen, context, now);
    return context;
}

bool OfferSession(SSL* connection, std::uint32_t network_address, std::uint16_t port) {
    const ServerKey server = MakeServerKey(network_address, port);
    t_marked = {connection, server, {}};
    if (!g_reuse) return false;
    SSL_SESSION* session =
        Cache::Get().TakeSession(SSL_get_SSL_CTX(connection), server, Now(), &t_marked.offered_expiry);
    if (session == nullptr) return false;
    const bool offered = SSL_set_session(connection, session) == 1;
    SSL_SESSION_free(session);  // the connection holds its own reference
    return offered;
}

void KeepResumedSession(SSL* connection) {
    const MarkedServer* marked = MarkOf(connection);
    if (!g_reuse || SSL_session_reused(connection) != 1 || SSL_version(connection) >= TLS1_3_VERSION ||
        marked == nullptr)
        return;
    SSL_SESSION* session = SSL_get1_session(connection);
    if (session == nullptr) return;
    if (SSL_SESSION_is_resumable(session) != 1 ||
        !Cache::Get().PutSession(SSL_get_SSL_CTX(connection), marked->server, session, marked->offered_expiry))
        SSL_SESSION_free(session);
}

void StopResuming(std::uint32_t network_address, std::uint16_t port) {
    Cache::Get().Stop(MakeServerKey(network_address, port));
}

void SetConnectionReuse(bool enabled) { g_reuse = enabled; }

void SetCacheClock(CacheClock::time_point (*now)()) { g_clock = now; }

void SetCacheWallClock(std::int64_t (*now_ns)()) { g_wall_clock = now_ns; }

}  // namespace fernix
