// fernix.dll's own entry point and its clean-up of the OpenSSL linked into
// it; built into the DLL only, never into the static archive, whose host
// has an entry point and perhaps an OpenSSL of its own.
#include <windows.h>

#include <openssl/crypto.h>

#include "platform/process.hpp"

namespace {

// Made when the DLL is loaded, before any other static object of the
// library, so destroyed after all of them (the context cache among them):
// OpenSSL is cleaned up when nothing of the library uses it any more.
// OpenSSL itself is built not to register this at exit, where msvcrt would
// call it after the DLL had gone.
struct OpenSslCleanUp {
    ~OpenSslCleanUp() {
        if (!fernix::platform::EndingWithoutOtherThreads()) OPENSSL_cleanup();
    }
} g_openssl_clean_up;

}  // namespace

// The C runtime calls this before it destroys the DLL's static objects.
// reserved is null at FreeLibrary and not at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) fernix::platform::NoteProcessExit();
    return TRUE;
}
