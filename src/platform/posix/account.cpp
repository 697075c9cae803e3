#include "platform/account.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace fernix::platform {

namespace {

constexpr std::size_t kEntryBuffer = 16384;

// The name the account database's lookup (getpwuid_r, getgrgid_r) gives
// id, or the id in digits when it has none.
template <typename Id, typename Lookup, typename Entry>
std::string NameOf(Id id, Lookup lookup, char* Entry::*name) {
    std::vector<char> buffer(kEntryBuffer);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->*name;
    return std::to_string(id);
}

std::string UserName(uid_t uid) { return NameOf(uid, getpwuid_r, &passwd::pw_name); }
std::string GroupName(gid_t gid) { return NameOf(gid, getgrgid_r, &group::gr_name); }

}  // namespace

Account CurrentAccount() {
    Account account;
    const uid_t uid = geteuid();
    account.id = static_cast<long long>(uid);
    account.user = UserName(uid);
    const gid_t primary = getegid();
    account.groups.push_back(GroupName(primary));
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            if (groups[static_cast<std::size_t>(i)] != primary) account.groups.push_back(GroupName(groups[static_cast<std::size_t>(i)]));
    }
    return account;
}

bool OwnerOf(const char* path, long long* id, std::string* user) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *id = static_cast<long long>(st.st_uid);
    *user = UserName(st.st_uid);
    return true;
}

}  // namespace fernix::platform
