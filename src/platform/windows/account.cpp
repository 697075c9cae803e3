/*
 * Fills in the user name that Windows reports, leaving it untouched on failure, and answers no
 * ownership query.
 */
#include "platform/account.hpp"

#include <windows.h>

namespace fernix::platform {

Account CurrentAccount() {
    Account account;
    char name[256];
    DWORD size = sizeof name;
    if (GetUserNameA(name, &size)) account.user = name;
    return account;
}

bool OwnerOf(const char*, long long*, std::string*) { return false; }

}  // namespace fernix::platform
