// A listener on 127.0.0.1 whose queue of pending connections is full and
// never drained: a further connect to it is neither accepted nor refused,
// it waits.
#pragma once

#include <cstdint>
#include <memory>

namespace fernix::test {

class FullBacklogListener {
public:
    // Fails the current test when the listener cannot be set up.
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    std::uint16_t port() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace fernix::test
