// A heap buffer for bytes that hold a private key: every byte it ever held
// is wiped before its memory goes back, also when it grows.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/secure_wipe.hpp"

namespace fernix {

class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Release(); }

    // Room for capacity bytes in all; the bytes held so far move, and their
    // old place is wiped. False when the memory is not there.
    bool Reserve(std::size_t capacity) {
        if (capacity <= capacity_) return true;
        auto* grown = new (std::nothrow) unsigned char[capacity];
        if (grown == nullptr) return false;
        if (size_ > 0) std::memcpy(grown, data_, size_);
        const std::size_t size = size_;
        Release();
        data_ = grown;
        capacity_ = capacity;
        size_ = size;
        return true;
    }

    // Wipes and frees everything.
    void Release() {
        if (data_ != nullptr) {
            platform::SecureWipe(data_, capacity_);
            delete[] data_;
        }
        data_ = nullptr;
        capacity_ = size_ = 0;
    }

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Within the capacity.
    void SetSize(std::size_t size) { size_ = size <= capacity_ ? size : capacity_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace fernix
