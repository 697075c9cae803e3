// The shared library loaded as a host loads it (dlopen, LoadLibrary), for
// tests of the built file itself rather than of the archive they link.
#pragma once

#include <string>

namespace fernix::test {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Empty when the library was loaded.
    const std::string& error() const { return error_; }

    // The export of that name, typed as the header declares it
    // (decltype(&Function)), or null.
    template <typename Function>
    Function Find(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

private:
    void (*Symbol(const char* name) const)();

    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace fernix::test
