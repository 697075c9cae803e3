/*
 * Runs an operation on the calling thread while a second thread feeds it bytes through a named
 * pipe. Without fail_after the writer then closes its end and the reader meets end of file. With
 * it the pipe stays open and a third thread sends SIGUSR1 until the operation returns, so a
 * blocked read fails.
 */
#include "support/interrupted_pipe.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace fernix::test {
namespace {

// An empty handler, because a signal set to SIG_IGN would not interrupt a read.
void Ignore(int) {}

}  // namespace

const char* InterruptedPipe::Unavailable() { return nullptr; }

InterruptedPipe::InterruptedPipe(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the named pipe");
}

InterruptedPipe::~InterruptedPipe() { unlink(path_.c_str()); }

std::int32_t InterruptedPipe::Run(const std::string& bytes, bool fail_after,
                                  const std::function<std::int32_t()>& operation) {
    struct sigaction interrupt {}, saved {};
    interrupt.sa_handler = Ignore;  // no SA_RESTART: a blocked read fails with EINTR
    sigemptyset(&interrupt.sa_mask);
    if (sigaction(SIGUSR1, &interrupt, &saved) != 0) throw std::runtime_error("cannot set the signal handler");

    std::atomic<bool> done{false}, delivered{false};
    const pthread_t reader = pthread_self();
    // Opens without blocking, so that an operation that never opens the
    // pipe does not leave this thread waiting for a reader.
    std::thread writer([&] {
        int fd = -1;
        while (fd < 0 && !done) {
            // Fails with ENXIO until a reader has the pipe open, hence the retry.
            fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        // Back to blocking, or a full pipe would end the write with EAGAIN.
        fcntl(fd, F_SETFL, 0);
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) at += static_cast<std::size_t>(n);
        }
        delivered = true;
        while (fail_after && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(fd);
    });
    std::thread interrupter([&] {
        if (!fail_after) return;
        while (!done) {
            // Repeated, since one signal could arrive before the read blocks.
            if (delivered) pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::int32_t result = operation();
    done = true;
    writer.join();
    interrupter.join();
    // After the join, as a late SIGUSR1 would meet the restored action.
    sigaction(SIGUSR1, &saved, nullptr);
    return result;
}

}  // namespace fernix::test
