#include "platform/process.hpp"

#include <atomic>

namespace fernix::platform {

namespace {
std::atomic<bool> g_ending{false};
}  // namespace

void RegisterForkHandlers(void (*)(), void (*)(), void (*)()) {}

bool EndingWithoutOtherThreads() { return g_ending; }

void NoteProcessExit() { g_ending = true; }

}  // namespace fernix::platform
