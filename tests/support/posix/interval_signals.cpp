/*
 * Interrupts the constructing thread with SIGALRM at a fixed interval and counts the signals
 * handled. Start installs the handler before it arms the timer, and the destructor deletes the
 * timer before it restores the old action. The count and the signal action are shared by the whole
 * process, so the lifetimes of two objects must not overlap.
 */
#include "support/interval_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace fernix::test {

namespace {

std::atomic<std::uint64_t> handled{0};

void Count(int) { handled.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

struct IntervalSignals::State {
    struct sigaction previous {};
    timer_t timer{};
    bool armed = false;
};

namespace {

// Fails the current test when something cannot be set up.
void Start(IntervalSignals::State& state, std::chrono::microseconds interval, bool restart) {
    handled = 0;
    struct sigaction action {};
    action.sa_handler = Count;
    // Without SA_RESTART a blocked call fails with EINTR; with it, many calls resume.
    action.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &state.previous), 0);

    // Aimed at this thread: the development server's threads are left alone.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which older headers lack
    ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &state.timer), 0);
    // Tells the destructor that there is a timer to delete.
    state.armed = true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
    itimerspec every{};
    // 2500000 microseconds become 2 s and 500000000 ns.
    every.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
    every.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
    // The first signal comes after one interval; a zero it_value would disarm the timer.
    every.it_value = every.it_interval;
    ASSERT_EQ(::timer_settime(state.timer, 0, &every, nullptr), 0);
}

}  // namespace

IntervalSignals::IntervalSignals(std::chrono::microseconds interval, bool restart)
    : state_(std::make_unique<State>()) {
    Start(*state_, interval, restart);
}

IntervalSignals::~IntervalSignals() {
    if (state_->armed) ::timer_delete(state_->timer);
    ::sigaction(SIGALRM, &state_->previous, nullptr);
}

std::uint64_t IntervalSignals::Delivered() const { return handled.load(); }

const char* IntervalSignalsUnavailable() { return nullptr; }

}  // namespace fernix::test
