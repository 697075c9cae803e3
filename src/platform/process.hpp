// What the process does around the library: fork.
#pragma once

namespace fernix::platform {

// Calls prepare in the forking thread before every fork, parent in the
// parent and child in the new process after it. Handlers registered by a
// shared library are dropped when it is unloaded. Where there is no fork
// (Windows) nothing is registered.
void RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace fernix::platform
