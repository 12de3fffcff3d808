// Pages at a fixed address below the 46 bits a texture descriptor's address holds, standing in
// for the game's memory; unmapped again when the object goes.
#pragma once

#include <sys/mman.h>

#include <cstdint>

namespace Test {

constexpr std::uint64_t GuestBase = 0x100000000000;

class GuestPages {
public:
    explicit GuestPages(std::uint64_t bytes, std::uint64_t at = GuestBase) : bytes_(bytes) {
        void* made = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (made != MAP_FAILED) {
            base_ = static_cast<std::uint8_t*>(made);
        }
    }
    ~GuestPages() {
        if (base_ != nullptr) {
            munmap(base_, bytes_);
        }
    }
    GuestPages(const GuestPages&) = delete;
    GuestPages& operator=(const GuestPages&) = delete;

    std::uint8_t* data() const {
        return base_;
    }
    std::uint64_t address() const {
        return reinterpret_cast<std::uint64_t>(base_);
    }

private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t bytes_;
};

} // namespace Test
