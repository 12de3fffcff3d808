// Turning a slot's game texture into a Vulkan image: the render thread starts a conversion, the
// thread "Orvane:Textures" copies the game's bytes into staging memory chunk by chunk, and the
// render thread detiles them, copies every level into the image and binds it at the slot's
// bindless index. The render thread never reads game memory and never waits for the copy thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/orvane/memory.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Textures {

// Shared by the render thread, which makes and frees it, and the copy thread.
struct Job {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    std::uint64_t address = 0; // of the first uploaded level
    std::uint64_t bytes = 0;
    std::uint8_t* destination = nullptr;
    // 0 waiting, 1 copied, 2 abandoned; written with release, read with acquire.
    std::atomic<std::uint8_t> result{0};
};

enum class Begun : std::uint8_t {
    Started = 0,
    // No staging room now: start nothing more this planning step.
    NoRoom = 1,
    Refused = 2,
};

// At most this many staging bytes are in flight, and recorded per frame (always at least one).
constexpr std::uint64_t StagingLimit = 0x4000000;
constexpr std::uint64_t ChunkBytes = 256 * 1024;
// Where the texture's bytes start in a staging buffer; the tiling block comes before them.
constexpr std::uint64_t StagingOffset = 256;

// The upload queue and its copy thread (started once, for the life of the process) and the
// memory conversions are made in.
bool StartConversions(Memory& memory);

// Render thread. Lays the texture out from `first_level` and starts copying it; `refill` writes
// into the slot's current image instead of a new one.
Begun StartUpload(std::uint32_t slot, const Source& source, std::uint32_t generation,
                  std::uint32_t first_level, bool fill_plan, bool reducible, bool refill);
// Records the finished conversions at the front of the queue into the frame's commands.
void RecordConversions(vk::CommandBuffer cmd, std::uint64_t frame);
// Binds a finished image at the slot's index; the slot's previous image lives on for the
// frames in flight that may still sample it.
void Publish(std::uint32_t slot, const Image& image, std::uint32_t first_level,
             std::uint64_t frame);
// Frees `buffer` once `frame` has finished.
void ReleaseAfter(const Buffer& buffer, std::uint64_t frame);

// Render thread.
std::uint32_t PendingConversions();
std::uint64_t StagingInFlight();
// Null before StartConversions.
Memory* TextureMemory();
// Copies abandoned for game memory that could not be read, since the last reset.
std::uint32_t UnreadableCopies();

// Body of the thread "Orvane:Textures".
void UploadThread();

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {
// For tests, with no conversion pending: every slot's image destroyed and the records, lists,
// counts and line limits back to the start.
void ResetConversions();
// For tests: waits until the copy thread has finished every pending conversion's copy.
void WaitForCopies();
} // namespace Orvane::TexturesDetail
