// The PNG libraries' handles: the game holds the address of memory it lent, and this registry
// maps that address to libpng's structures, so that what the game's memory says is never taken
// for a host pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <png.h>

namespace Libraries::Png {

// libpng's structures of one handle, and the lock that keeps two threads of the game from
// driving them at once.
struct PngHandle {
    std::mutex mutex;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// libpng's calls that make and free the structures of one kind of handle (reading or writing).
struct PngStructures {
    bool (*create)(png_structp* png, png_infop* info);
    void (*destroy)(png_structp* png, png_infop* info);
};

class PngHandles {
public:
    explicit PngHandles(PngStructures structures) : structures{structures} {}

    std::shared_ptr<PngHandle> Find(const void* address);
    // Makes fresh structures over the game's `memory`, writes their pointers there and registers
    // them at it; structures the game left over the same memory without deleting them are freed.
    // False, with nothing registered, when libpng cannot make them.
    bool Open(void* memory);
    // Frees the structures registered at `address`, if any.
    void Close(const void* address);

private:
    // Registers `handle` at `address`; gives back the one registered there before, if any.
    std::shared_ptr<PngHandle> Insert(const void* address, std::shared_ptr<PngHandle> handle);
    std::shared_ptr<PngHandle> Remove(const void* address);

    const PngStructures structures;
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<PngHandle>> handles;
};

// Writes the two structure pointers into the game's 16 bytes, where the game expects them.
void StorePointers(void* memory, const PngHandle& handle);

} // namespace Libraries::Png
