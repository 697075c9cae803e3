// Who the process acts as, for the tools that check rights on the host's
// behalf: the answers hold only for the account they were checked as.
#pragma once

#include <string>
#include <vector>

namespace fernix::platform {

struct Account {
    std::string user;                 // name, or the number where it has none
    long long id = -1;                // POSIX uid; -1 where there is none (Windows)
    std::vector<std::string> groups;  // POSIX: the primary group first; empty on Windows
};

// The account whose rights file checks use: the effective user and groups.
Account CurrentAccount();

// The owner of the directory entry at path: its uid and name. False where
// it cannot be told (no entry, or Windows, where owners are SIDs).
bool OwnerOf(const char* path, long long* id, std::string* user);

}  // namespace fernix::platform
