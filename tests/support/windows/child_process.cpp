/*
 * Answers the availability queries with one shared reason and returns a default outcome from
 * RunInChild without calling the function it is given; SetEnvironment does its real work.
 */
#include "support/child_process.hpp"

#include <cstdlib>

namespace fernix::test {

const char* ChildProcessUnavailable() {
    return "Windows has no fork, setresuid or file size limit: the child-process cases run on Linux";
}

const char* UnprivilegedChildUnavailable() { return ChildProcessUnavailable(); }

const char* SyscallRefusalUnavailable() { return ChildProcessUnavailable(); }

// With an empty value _putenv_s removes the variable.
void SetEnvironment(const char* name, const char* value) { _putenv_s(name, value); }

ChildOutcome RunInChild(const ChildOptions&, const std::function<int()>&) { return {}; }

}  // namespace fernix::test
