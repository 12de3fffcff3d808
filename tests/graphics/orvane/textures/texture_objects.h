// Game texture objects as the game lays them out (descriptor, slot field, GNF pointer), given
// real texture slots through the texture init hook's own work.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/guest_host_areas.h"
#include "graphics/orvane/textures/texture_slots.h"

namespace TextureTest {

namespace T = Orvane::Textures;

struct Shape {
    std::uint64_t address = 0x12340000;
    std::uint32_t type = T::Type2D;
    std::uint32_t width = 64;
    std::uint32_t height = 32;
    std::uint32_t depth = 0;
    std::uint32_t base_level = 0;
    std::uint32_t last_level = 0;
    std::uint32_t tile_mode = T::LinearTileMode;
    std::uint32_t data_format = 10;
    std::uint32_t number_format = 0;
    bool alternate = false;
};

inline T::Descriptor Make(const Shape& s) {
    T::Descriptor d{};
    d[0] = ((s.address >> 8) & ((std::uint64_t{1} << 38) - 1)) |
           std::uint64_t{s.data_format} << 52 | std::uint64_t{s.number_format} << 58;
    d[1] = std::uint64_t{s.width - 1} | std::uint64_t{s.height - 1} << 14 |
           std::uint64_t{4} << 32 | std::uint64_t{5} << 35 | std::uint64_t{6} << 38 |
           std::uint64_t{7} << 41 | std::uint64_t{s.base_level} << 44 |
           std::uint64_t{s.last_level} << 48 | std::uint64_t{s.tile_mode} << 52 |
           std::uint64_t{s.type} << 60;
    d[2] = s.depth;
    d[3] = s.alternate ? std::uint64_t{1} << 24 : 0;
    return d;
}

// A GNF header whose data ends 8 + 100 + 4096 bytes past it.
struct alignas(8) Gnf {
    std::uint8_t bytes[16] = {'G', 'N', 'F', ' ', 100, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0};
};

struct alignas(8) Object {
    std::uint8_t bytes[0x80] = {};

    // The game's object, which the hooks write: given to the guest while it lives.
    Object() {
        Core::AddGuestHostArea(bytes, sizeof(bytes));
    }
    Object(const Object& other) : Object() {
        std::memcpy(bytes, other.bytes, sizeof(bytes));
    }
    Object& operator=(const Object& other) {
        std::memcpy(bytes, other.bytes, sizeof(bytes));
        return *this;
    }
    ~Object() {
        Core::RemoveGuestHostArea(bytes);
    }

    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(bytes);
    }
    void Set(const T::Descriptor& d, const void* gnf) {
        std::memcpy(bytes + T::Game::ObjectDescriptor, d.data(), sizeof(d));
        const auto pointer = reinterpret_cast<std::uint64_t>(gnf);
        std::memcpy(bytes + T::Game::ObjectGnf, &pointer, sizeof(pointer));
    }
    std::uint32_t SlotField() const {
        std::uint32_t slot;
        std::memcpy(&slot, bytes + T::Game::ObjectSlot, sizeof(slot));
        return slot;
    }
    void SetSlotField(std::uint32_t slot) {
        std::memcpy(bytes + T::Game::ObjectSlot, &slot, sizeof(slot));
    }
};

inline const Gnf& SomeGnf() {
    static const Gnf gnf;
    return gnf;
}

// Initialises the object as a texture at `address` and converts it: its index is `index`,
// which a test picks to compare records with fixed values (slot number index & 0x7FFF, the
// second image of its slot when bit 15 is set).
inline void Give(Object& object, std::uint16_t index, bool cube = false,
                 std::uint64_t address = 0) {
    Shape shape;
    shape.type = cube ? T::TypeCube : T::Type2D;
    shape.address = address != 0 ? address : 0x10000000 + std::uint64_t{index} * 0x10000;
    object.Set(Make(shape), &SomeGnf());
    const std::uint32_t slot = index & 0x7FFFu;
    {
        std::scoped_lock lock{T::SlotMutex()};
        T::Lists().next = slot;
    }
    T::OnInit(object.Address());
    T::Publish(slot, T::NextIndex(slot));
    if ((index & 0x8000) != 0) {
        T::Publish(slot, T::NextIndex(slot));
    }
}

// The state the conversion leaves behind for a texture object the test made: the object at
// address holds slot index & 0x7FFF, whose image is bound at `index` (0: not converted). Only
// the object's slot field is written.
inline void Place(std::uint64_t address, std::uint32_t index, bool cube) {
    const std::uint32_t slot = index & 0x7FFFu;
    std::memcpy(reinterpret_cast<void*>(address + T::Game::ObjectSlot), &slot, sizeof(slot));
    if (slot == 0) {
        return;
    }
    std::scoped_lock lock{T::SlotMutex()};
    T::Own(slot, address, cube);
    T::Publish(slot, static_cast<std::uint16_t>(index));
}

// The same for a bare descriptor (32 bytes at `address`) that the capture looks up by its
// address: a descriptor's slot converted to `index`, linear or not. A descriptor without an
// address is given one first.
inline void PlaceBare(std::uint64_t address, std::uint32_t index, bool linear) {
    auto* words = reinterpret_cast<std::uint32_t*>(address);
    if ((words[0] | (words[1] & 0x3F)) == 0) {
        words[0] = index << 12;
    }
    std::uint32_t copy[8];
    std::memcpy(copy, words, sizeof(copy));
    T::Descriptor d;
    std::memcpy(d.data(), copy, sizeof(copy));
    const std::uint64_t key = T::AddressKey(d);
    const std::uint32_t slot = index & 0x7FFFu;
    std::scoped_lock lock{T::SlotMutex()};
    T::SlotKey& k = T::KeyAt(slot);
    k.hash.store(T::DescriptorHash(copy));
    k.descriptor_slot.store(1);
    k.linear.store(linear ? 1 : 0);
    T::Own(slot, key, false);
    if (T::FindSlot(key) != slot) {
        T::SetKey(slot, key);
    }
    T::Publish(slot, static_cast<std::uint16_t>(index));
}

// Texture objects by address with the index each was given, as `indices[address] = index`;
// every slot is free again before and after.
class Indices {
public:
    explicit Indices(bool cube) : cube(cube) {
        Orvane::TexturesDetail::ResetSlots();
    }
    ~Indices() {
        Orvane::TexturesDetail::ResetSlots();
    }
    Indices(const Indices&) = delete;
    Indices& operator=(const Indices&) = delete;

    struct Entry {
        const Indices& owner;
        std::uint64_t address;
        void operator=(std::uint32_t index) const {
            Place(address, index, owner.cube);
        }
    };
    Entry operator[](std::uint64_t address) const {
        return Entry{*this, address};
    }

private:
    bool cube;
};

} // namespace TextureTest
