/*
 * Fork handlers are ignored here, because Windows processes do not fork.
 */
#include "platform/process.hpp"

namespace fernix::platform {

void RegisterForkHandlers(void (*)(), void (*)(), void (*)()) {}

}  // namespace fernix::platform
