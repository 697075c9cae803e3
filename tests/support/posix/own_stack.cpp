/*
 * Runs a function on a thread whose stack is memory the object mapped, so what the function left
 * on its stack stays readable until the object unmaps it.
 */
#include "support/own_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <stdexcept>

namespace fernix::test {
namespace {

void* RunWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

const char* OwnStackUnavailable() { return nullptr; }

// Anonymous pages: zeroed and page-aligned, as a stack must be.
StackArea::StackArea(std::size_t size)
    : data_(static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
      size_(size) {
    // A throwing constructor runs no destructor, so MAP_FAILED is not unmapped.
    if (data_ == MAP_FAILED) throw std::runtime_error("cannot map the stack area");
}

StackArea::~StackArea() { munmap(data_, size_); }

bool StackArea::Run(const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    // Fails for an area below the system's minimum stack size.
    const bool started = pthread_attr_setstack(&attr, data_, size_) == 0 &&
                         pthread_create(&thread, &attr, RunWork, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    // Joining before the return keeps work alive for the thread.
    return started && pthread_join(thread, nullptr) == 0;
}

}  // namespace fernix::test
