/*
 * Holds a library loaded for the object's lifetime; a failed load is kept as text in error_
 * instead of thrown, and pointers from Symbol must not be called after destruction.
 */
#include "support/loaded_library.hpp"

#include <windows.h>

namespace fernix::test {

LoadedLibrary::LoadedLibrary(const char* path) {
    handle_ = LoadLibraryA(path);
    if (handle_ == nullptr) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void (*LoadedLibrary::Symbol(const char* name) const)() {
    // A failed load and an unknown name both give null.
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace fernix::test
