// Whether this Windows program runs under Wine, whose emulation differs
// from Windows in places that some tests depend on.
#pragma once

#include <windows.h>

namespace fernix::test {

inline bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace fernix::test
