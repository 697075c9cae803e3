/*
 * Owns one dlopen handle; pointers from Symbol must not be used once the object is gone.
 */
#include "support/loaded_library.hpp"

#include <dlfcn.h>

namespace fernix::test {

LoadedLibrary::LoadedLibrary(const char* path) {
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = std::string("dlopen: ") + ::dlerror();
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void (*LoadedLibrary::Symbol(const char* name) const)() {
    // Null for a failed load as well as for an unknown name.
    return handle_ != nullptr ? reinterpret_cast<void (*)()>(::dlsym(handle_, name)) : nullptr;
}

}  // namespace fernix::test
