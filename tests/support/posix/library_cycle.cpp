/*
 * Loads and unloads the library repeatedly with one exchange per load, and measures what stays
 * behind: heap growth after the first cycle, and a key still present in memory. CycleLibrary
 * searches once in the last cycle with the library loaded and once after the unload; the first
 * result shows that the search can find the key, which gives the second its meaning.
 * RunInForkedChild runs a body in a separate process and passes back its exit code.
 */
#include "support/library_cycle.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "fernix.h"

namespace fernix::test {

namespace {

// The export as the header declares it, calling convention included.
using Send = decltype(&FernixSend);

// 4 GiB; a mapping of exactly this size is still searched.
constexpr std::uint64_t kLargestSearchedMapping = std::uint64_t{1} << 32;

}  // namespace

// Every readable mapping, read through /proc/self/mem so that no page the
// kernel will not hand out can fault the search.
bool MemoryHolds(const unsigned char* masked, std::size_t size, bool both_orders) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return false;
    static std::vector<unsigned char> chunk(1 << 20);
    bool found = false;
    std::string line;
    while (!found && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode >> name;
        // Anonymous mappings have no name and are searched too.
        if (perms.empty() || perms[0] != 'r' || name == "[vvar]" || name == "[vsyscall]") continue;
        const std::size_t dash = range.find('-');
        std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // A sanitizer's shadow memory spans terabytes of mostly untouched
        // pages; no heap or library mapping comes near this size.
        if (end - at > kLargestSearchedMapping) continue;
        // With a 16-byte key, a 4096-byte mapping is read at 0, then at 4081 for the last 15
        // bytes, which ends the loop.
        while (!found && at < end) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            // A failed read ends the search of this mapping, and the next one follows.
            if (got <= 0) break;
            found = ChunkHolds(chunk.data(), static_cast<std::size_t>(got), masked, size, both_orders);
            // Chunks overlap by the key's size, so a key across two is seen.
            at += static_cast<std::uint64_t>(got) > size ? static_cast<std::uint64_t>(got) - size + 1 : got;
            // A key copied into this buffer would otherwise be found when a search reaches the
            // buffer itself.
            explicit_bzero(chunk.data(), chunk.size());
        }
    }
    ::close(mem);
    return found;
}

LibraryCycles CycleLibrary(const char* path, std::uint16_t port, int cycles, const unsigned char* masked_key,
                           std::size_t key_size, bool both_orders) {
    LibraryCycles result;
    std::size_t after_first = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            result.error = std::string("dlopen: ") + ::dlerror();
            return result;
        }
        const auto send = reinterpret_cast<Send>(::dlsym(library, "FernixSend"));
        if (send == nullptr) {
            result.error = "no FernixSend";
            ::dlclose(library);
            return result;
        }
        char reply[257];
        if (send("127.0.0.1", port, "cycle", reply) != 0) ++result.failed_exchanges;
        if (cycle == cycles - 1) result.key_seen_while_loaded = MemoryHolds(masked_key, key_size, both_orders);
        if (::dlclose(library) != 0) {
            result.error = std::string("dlclose: ") + ::dlerror();
            return result;
        }
        // Taken after one cycle, so what the first load allocates for good does not count as
        // growth. Measuring growth therefore takes at least two cycles.
        if (cycle == 0) after_first = mallinfo2().uordblks;
    }
    result.heap_growth = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(after_first);
    result.key_seen_after_unload = MemoryHolds(masked_key, key_size, both_orders);
    return result;
}

// Returns -1 when the fork fails or a signal ends the child, which its 30-second alarm does by
// default. Exit codes keep 8 bits, so 256 comes back as 0.
int RunInForkedChild(int (*body)(void*), void* argument) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // _exit skips the exit handlers and stream buffers inherited from the parent.
    if (child == 0) {
        ::alarm(30);
        ::_exit(body(argument));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

const char* ForkUnavailable() { return nullptr; }

}  // namespace fernix::test
