#include "platform/process.hpp"

#include <pthread.h>

namespace fernix::platform {

void RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    // glibc ties the handlers to the registering library and drops them at
    // dlclose.
    pthread_atfork(prepare, parent, child);
}

}  // namespace fernix::platform
