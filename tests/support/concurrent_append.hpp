// Whether appends of concurrent writers to one file can be shown never to
// overlap on this system.
#pragma once

namespace fernix::test {

// Null where the system appends each write in one step; otherwise why not,
// for the skip message.
const char* ConcurrentAppendUnavailable();

}  // namespace fernix::test
