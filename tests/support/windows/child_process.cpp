#include "support/child_process.hpp"

namespace fernix::test {

const char* ChildProcessUnavailable() {
    return "Windows has no fork, setresuid or file size limit: the child-process cases run on Linux";
}

const char* UnprivilegedChildUnavailable() { return ChildProcessUnavailable(); }

const char* SyscallRefusalUnavailable() { return ChildProcessUnavailable(); }

ChildOutcome RunInChild(const ChildOptions&, const std::function<int()>&) { return {}; }

}  // namespace fernix::test
