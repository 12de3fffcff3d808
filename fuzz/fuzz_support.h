// What every fuzz target shares. Before the program's own start-up code runs, the process gets
// a scratch folder of its own and the user root is placed inside it, so a fuzz run creates no
// user folder beside the binary or in the user's data folder. The folder is removed when the
// process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Fuzz {

const std::filesystem::path& ScratchDir();

// `size` bytes of read-write memory that end right before unmapped memory, so a read past the
// end faults; unmapped memory lies before their first page too. Never released.
std::uint8_t* GuardedWindow(std::size_t size);

// A stand-in for the game's executable image: read-and-execute pages at a page-aligned address
// holding every byte value, restored to the same bytes by Reset.
class FakeImage {
public:
    static constexpr std::size_t Size = 64 * 1024;

    FakeImage();
    ~FakeImage();
    FakeImage(const FakeImage&) = delete;
    FakeImage& operator=(const FakeImage&) = delete;

    std::uintptr_t Base() const {
        return reinterpret_cast<std::uintptr_t>(bytes);
    }
    void Reset();

private:
    std::uint8_t* bytes = nullptr;
};

} // namespace Fuzz
