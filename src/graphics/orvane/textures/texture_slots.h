// The texture slots that streaming shares between its parts: the fixed tables every game
// texture is known by, the address index over them, the lists the planner and the refresh take
// work from, and the game hooks that keep the slots in step with the game's texture objects.
// Capture threads read the tables without locks; everything else here runs under SlotMutex().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "graphics/orvane/textures/texture_index.h"
#include "graphics/orvane/textures/texture_layout.h"

namespace Orvane::Textures {

// Slot numbers run from 1 to this; the indices above it belong to the fixed images.
constexpr std::uint32_t LastSlot = 32477;
constexpr std::uint32_t BucketCount = 65536 + 16;
constexpr std::uint32_t WindowBuckets = 16;
constexpr std::uint32_t TextJobLimit = 4096;
constexpr std::uint32_t SkipLines = 8;

// Where the game keeps what the hooks read in its texture objects, text jobs and GNF headers.
namespace Game {
constexpr std::uint64_t ObjectDescriptor = 0x30;
constexpr std::uint64_t ObjectGnf = 0x70;
constexpr std::uint64_t ObjectBytes = 0x78;
constexpr std::uint64_t GnfContentsSize = 4;
constexpr std::uint64_t GnfStreamSize = 12;
constexpr std::uint64_t GnfHeaderBytes = 16;
constexpr std::uint64_t TextWidth = 0x88;
constexpr std::uint64_t TextHeight = 0x8c;
constexpr std::uint64_t TextSurface = 0xd0;
constexpr std::uint64_t TextJobBytes = 0xd8;
} // namespace Game

// The base address in bytes: the key that bare descriptors and objects are found by.
inline std::uint64_t AddressKey(const Descriptor& d) {
    return (d[0] << 8) & 0x3FFFFFFFFF00ull;
}

constexpr std::uint32_t LinearTileMode = 8;

struct SlotKey {
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> hash{0};
    std::atomic<std::uint8_t> descriptor_slot{0};
    std::atomic<std::uint8_t> linear{0};
};

struct Source {
    Descriptor descriptor{};
    // Past the texture's file data; all ones for a descriptor slot, whose data has no bound.
    std::uint64_t data_end = 0;
};

struct TextJob {
    std::uint64_t surface = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tries = 0;
};

// Guarded by SlotMutex().
struct SlotLists {
    std::vector<std::uint32_t> free;
    std::vector<std::uint32_t> fresh;
    std::vector<std::uint32_t> forgotten;
    std::uint32_t next = 1;
    std::array<std::int32_t, SlotCount> generation{};
    std::array<Source, SlotCount> sources{};
    // Reconversions asked for by others: generation << 32 | slot.
    std::vector<std::uint64_t> reloads;
};

Slot& SlotAt(std::uint32_t slot);
SlotKey& KeyAt(std::uint32_t slot);
std::mutex& SlotMutex();
// Guarded by SlotMutex().
SlotLists& Lists();
// The planning tick every use is stamped with.
std::atomic<std::uint32_t>& Tick();

// With SlotMutex() held.
std::uint32_t TakeSlot();
// Gives the slot to `owner` (a texture object, or a descriptor slot's key), a cube or not,
// without an image until the next Publish. Stored after everything else of the slot.
void Own(std::uint32_t slot, std::uint64_t owner, bool cube);
// The slot's image is gone: readers get 0 until the next Publish.
void Unready(std::uint32_t slot);
void Forget(std::uint32_t slot);
void SetKey(std::uint32_t slot, std::uint64_t key);
// Lock-free.
std::uint32_t FindSlot(std::uint64_t key);
// The descriptor hash that tells two shapes at one address apart.
std::uint64_t DescriptorHash(const std::uint32_t (&words)[8]);

// The bindless index the slot's next image goes to: the slot number for its first image, then
// alternately number + 32768 and number, so a frame in flight keeps sampling the old view.
std::uint16_t NextIndex(std::uint32_t slot);
// The image is bound at `index`; readers get it from now on.
void Publish(std::uint32_t slot, std::uint16_t index);

// The three game hooks' work, with the object or job as the game hands it over.
void OnInit(std::uint64_t object);
void OnDestroy(std::uint64_t object);
void OnTextJob(std::uint64_t job);
// Takes the queued text jobs.
std::vector<TextJob> TakeTextJobs();
// Puts jobs taken but not done back ahead of the ones queued since.
void RequeueTextJobs(std::vector<TextJob> jobs);

// Whether a "not converted" line may still be written; every call counts, shown or not.
bool TakeSkipLine();
void LogSkip(std::uint64_t object, const Descriptor& descriptor, const char* reason);

// The refusals and missed destroys since the last TakeCounts.
struct SlotCounts {
    std::atomic<std::uint32_t> not_single_image{0};
    std::atomic<std::uint32_t> tiling_or_format{0};
    std::atomic<std::uint32_t> missed_destroys{0};
};
SlotCounts& TheSlotCounts();

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {
// For tests: every slot, list, bucket, queue, count and the line limit back to the start.
void ResetSlots();
} // namespace Orvane::TexturesDetail
