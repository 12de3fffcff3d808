// Keeping the game's textures within the GPU memory budget. Once a frame the planner starts the
// conversions of new textures at the size the current quality allows, makes images smaller by
// copying their lower levels when memory is short, brings larger versions back when there is
// room, and frees replaced images and forgotten slots once no frame in flight can sample them.
// Everything here runs on the render thread.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/memory.h"
#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Textures {

constexpr std::uint32_t QualityCount = 9;
constexpr std::uint32_t CapCount = 8;
// The longest side in pixels that each cap index allows.
inline constexpr std::array<std::uint32_t, CapCount> CapPixels{65536, 4096, 2048, 1024,
                                                               512,   256,  128,  64};
// Cap indices by quality: for the textures in use, and for the others.
struct QualityCaps {
    std::uint8_t in_use;
    std::uint8_t others;
};
inline constexpr std::array<QualityCaps, QualityCount> QualityTable{
    {{0, 0}, {0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {7, 7}}};
// The cap index of 128 px: textures unused for a minute never keep more.
constexpr std::uint32_t IdleCap = 6;
// Planning ticks (125 ms each): used within the last 2 s, unused for more than a minute.
constexpr std::uint32_t InUseTicks = 17;
constexpr std::uint32_t IdleTicks = 480;
// A replaced image stays alive this many finished frames after its replacement frame.
constexpr std::uint64_t ReplacedFrames = 7;
constexpr std::uint64_t LargeImageBytes = 1 << 20;

// What the planner knows of a slot's texture and images.
struct SlotPlan {
    std::uint32_t format = 0; // VkFormat
    std::array<std::uint32_t, 4> mapping{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t levels = 0;
    std::uint32_t layers = 0;
    // Of the bound image.
    std::uint32_t first_level = 0;
    // The bytes of an image starting at each level; all ones past 32 bits.
    std::array<std::uint32_t, MaxLevels> bytes{};
    // The first level each cap allows.
    std::array<std::uint8_t, CapCount> cap_level{};
    // A texture object's, which may be held with fewer levels; a bare descriptor's is not.
    bool reducible = false;
    bool converting = false;
    // Of the last publish or refill.
    std::uint64_t frame = 0;
    Image replaced{};
    std::uint32_t replaced_index = 0;
    std::uint64_t replaced_frame = 0;
    Image image{};
};

SlotPlan& PlanOf(std::uint32_t slot);
// The figures the frame report takes.
Counts& TheCounts();
// Bytes of every image made for a texture, those still converting included.
std::uint64_t& HeldBytes();
std::uint32_t Quality();
// The slot's replaced image waits for its frames to finish.
void NoteReplaced(std::uint32_t slot);
// The size part of the record, from the texture's layout.
void FillPlan(SlotPlan& plan, const Layout& layout, bool reducible);

// The budget for textures: the device-local budget less the memory that is not textures, the
// 64 MiB kept free and a 128 MiB margin, never below 64 MiB.
std::uint64_t BudgetFor(std::uint64_t device_budget, std::uint64_t used, std::uint64_t held);
// The first quality whose total, times `scale`, fits the budget; a quality below the current
// one must leave 64 MiB more; 8 when none fits.
std::uint32_t ChooseQuality(const std::array<std::uint64_t, QualityCount>& totals, double scale,
                            std::uint64_t budget, std::uint32_t current);

// Frees the replaced images, forgotten slots and buffers whose frames have finished.
void ReleaseOld(std::uint64_t frame, std::uint64_t finished);
struct Retiring {
    std::uint32_t slot = 0;
    std::uint64_t frame = 0;
};
// Returns a forgotten slot to the free list once nothing of it can still be sampled.
bool Retire(std::uint64_t finished, const Retiring& entry);

// The 1x1 white image every free element shows (textures.cpp).
void ClearDefaultOnce(vk::CommandBuffer cmd);
void BindDefault(std::uint32_t index);

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {
// For tests: the planner's clock in nanoseconds; null: the steady clock.
void SetClock(std::uint64_t (*now)());
// For tests: a set of `capacity` elements as far as the planner is concerned.
void SetCapacity(std::uint32_t capacity);
// For tests: every record, list and figure of the planner back to the start; images and
// buffers destroyed.
void ResetPlan();
} // namespace Orvane::TexturesDetail
