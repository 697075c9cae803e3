/*
 * Keeps session references in a fixed table whose first used_ slots are assigned, each with its
 * sessions packed from index 0 in order of arrival. Put appends at the end, Take removes from the
 * end and DropFirst frees from the front. A slot stays assigned to its server even when its last
 * session is gone.
 */
#include "transaction/session_cache.hpp"

#include <openssl/ssl.h>

#include <algorithm>

namespace fernix {

SessionCache::Server* SessionCache::Find(ServerKey server) {
    for (int i = 0; i < used_; ++i)
        if (servers_[i].key == server) return &servers_[i];
    return nullptr;
}

const SessionCache::Server* SessionCache::Find(ServerKey server) const {
    return const_cast<SessionCache*>(this)->Find(server);
}

// Needs count of at least 1; the vacated last place is cleared so no second copy of a pointer
// remains.
void SessionCache::DropFirst(Server& s) {
    SSL_SESSION_free(s.held[0].session);
    std::move(s.held.begin() + 1, s.held.begin() + s.count, s.held.begin());
    s.held[--s.count] = {};
}

void SessionCache::Put(ServerKey server, SSL_SESSION* session, CacheClock::time_point expires) {
    Server* s = Find(server);
    if (s == nullptr) {
        // With last_put values 5, 3 and 9, the slot with 3 is emptied and given the new key. Take
        // doesn't update last_put, so only arrivals count.
        if (used_ == kServers) {
            Server* stalest = std::min_element(servers_.begin(), servers_.end(), [](const Server& a, const Server& b) {
                return a.last_put < b.last_put;
            });
            while (stalest->count > 0) DropFirst(*stalest);
            s = stalest;
        } else {
            s = &servers_[used_++];
        }
        s->key = server;
    }
    // Room is made before the append, which would otherwise write past the end of held.
    if (s->count == kSessionsPerServer) DropFirst(*s);
    s->held[s->count++] = {session, expires};
    s->last_put = ++puts_;
}

SSL_SESSION* SessionCache::Take(ServerKey server, CacheClock::time_point now, CacheClock::time_point* expires) {
    Server* s = Find(server);
    if (s == nullptr) return nullptr;
    // Hints differ, so an expired session may sit behind a live one.
    int kept = 0;
    // Live sessions close up in order: if the first and third of four have expired, the second and
    // fourth move to 0 and 1, and the loop below clears 2 and 3.
    for (int i = 0; i < s->count; ++i) {
        if (s->held[i].expires <= now) {
            SSL_SESSION_free(s->held[i].session);
        } else {
            s->held[kept++] = s->held[i];
        }
    }
    for (int i = kept; i < s->count; ++i) s->held[i] = {};
    s->count = kept;
    if (s->count == 0) return nullptr;
    // The newest: its ticket has the longest life left.
    const Held newest = s->held[--s->count];
    s->held[s->count] = {};
    *expires = newest.expires;
    return newest.session;
}

void SessionCache::Clear() {
    for (int i = 0; i < used_; ++i)
        while (servers_[i].count > 0) DropFirst(servers_[i]);
    Abandon();
}

void SessionCache::Abandon() {
    servers_ = {};
    used_ = 0;
    puts_ = 0;
}

// Includes expired sessions that no Take has removed yet.
int SessionCache::Count(ServerKey server) const {
    const Server* s = Find(server);
    return s == nullptr ? 0 : s->count;
}

}  // namespace fernix
