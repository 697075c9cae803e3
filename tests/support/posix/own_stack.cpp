#include "support/own_stack.hpp"

#include <pthread.h>
#include <unistd.h>

namespace fernix::test {
namespace {

void* RunWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

const char* OwnStackUnavailable() { return nullptr; }

std::size_t StackPageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

bool RunOnOwnStack(unsigned char* area, std::size_t size, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    bool started = pthread_attr_setstack(&attr, area, size) == 0 &&
                   pthread_create(&thread, &attr, RunWork, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0;
}

}  // namespace fernix::test
