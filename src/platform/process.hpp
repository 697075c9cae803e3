// What the process does around the library: fork, and its end.
#pragma once

namespace fernix::platform {

// Calls prepare in the forking thread before every fork, parent in the
// parent and child in the new process after it. Handlers registered by a
// shared library are dropped when it is unloaded. Where there is no fork
// (Windows) nothing is registered.
void RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

// True while the library's static objects are destroyed because the
// process ends and the system has already stopped its other threads, some
// perhaps inside OpenSSL with its locks held: nothing may be freed then,
// and the system takes the memory back anyway. That is fernix.dll's lot at
// process exit; everywhere else, and at FreeLibrary, false.
bool EndingWithoutOtherThreads();

// For fernix.dll's entry point only: from now on the above is true.
void NoteProcessExit();

}  // namespace fernix::platform
