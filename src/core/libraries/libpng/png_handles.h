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

class PngHandles {
public:
    std::shared_ptr<PngHandle> Find(const void* address);
    // Registers `handle` at `address`; gives back the one registered there before, if any.
    std::shared_ptr<PngHandle> Insert(const void* address, std::shared_ptr<PngHandle> handle);
    std::shared_ptr<PngHandle> Remove(const void* address);

private:
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<PngHandle>> handles;
};

// Writes the two structure pointers into the game's 16 bytes, where the game expects them.
void StorePointers(void* memory, const PngHandle& handle);

} // namespace Libraries::Png
