/*
 * Ties libpng's structures to an address in the game's memory, from Open to Close. The registry's
 * mutex is held only while the map is touched; the structures are freed under the handle's own
 * mutex, so freeing waits for a thread that is using them. Shared ownership keeps a handle found
 * earlier valid after its removal.
 */
#include "core/libraries/libpng/png_handles.h"

#include <cstring>

#include "core/memory.h"

namespace Libraries::Png {

std::shared_ptr<PngHandle> PngHandles::Find(const void* address) {
    if (address == nullptr) {
        return nullptr;
    }
    std::scoped_lock lock{mutex};
    const auto it = handles.find(reinterpret_cast<std::uintptr_t>(address));
    return it == handles.end() ? nullptr : it->second;
}

std::shared_ptr<PngHandle> PngHandles::Insert(const void* address,
                                              std::shared_ptr<PngHandle> handle) {
    std::scoped_lock lock{mutex};
    auto& slot = handles[reinterpret_cast<std::uintptr_t>(address)];
    // For a new address the slot is still null, and so is the result, which tells Open that there
    // is nothing to free.
    std::shared_ptr<PngHandle> replaced = std::move(slot);
    slot = std::move(handle);
    return replaced;
}

std::shared_ptr<PngHandle> PngHandles::Remove(const void* address) {
    std::scoped_lock lock{mutex};
    const auto it = handles.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == handles.end()) {
        return nullptr;
    }
    std::shared_ptr<PngHandle> handle = std::move(it->second);
    handles.erase(it);
    return handle;
}

bool PngHandles::Open(void* memory) {
    auto handle = std::make_shared<PngHandle>();
    if (!structures.create(&handle->png, &handle->info)) {
        return false;
    }
    // Must come before Insert, which takes the handle away by move.
    StorePointers(memory, *handle);
    if (const std::shared_ptr<PngHandle> replaced = Insert(memory, std::move(handle))) {
        std::scoped_lock lock{replaced->mutex};
        structures.destroy(&replaced->png, &replaced->info);
    }
    return true;
}

void PngHandles::Close(const void* address) {
    if (const std::shared_ptr<PngHandle> handle = Remove(address)) {
        std::scoped_lock lock{handle->mutex};
        structures.destroy(&handle->png, &handle->info);
    }
}

void StorePointers(void* memory, const PngHandle& handle) {
    void* const pointers[2] = {handle.png, handle.info};
    // Memory that cannot be written is left as it is; the registered handle does not depend on
    // this copy.
    if (Core::GuestCanWrite(memory, sizeof(pointers))) {
        std::memcpy(memory, pointers, sizeof(pointers));
    }
}

} // namespace Libraries::Png
