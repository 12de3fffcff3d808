// The video-out records as the game lays them out in its memory, and the library's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/libraries/error_codes.h"

namespace Libraries::VideoOut {

#include "core/libraries/videoout/videoout_errors.inc"

// The kernel event filter of video-out events.
constexpr std::int16_t VideoOutFilter = -13;

// Valid buffer indices run from 0 to 15; -1 stands for no buffer.
constexpr std::int32_t MaxDisplayBuffers = 16;
// Each successful registration takes one group, so a fifth without an unregister in between is
// refused.
constexpr std::int32_t MaxAttributeGroups = 4;
// SubmitFlip refuses a flip once 17 are pending, except one with index -1.
constexpr std::int32_t MaxPendingFlips = 17;

struct OrbisVideoOutResolutionStatus {
    std::uint32_t full_width;
    std::uint32_t full_height;
    std::uint32_t pane_width;
    std::uint32_t pane_height;
    std::uint64_t refresh_rate;
    float screen_size_in_inch;
    std::uint16_t flags;
    std::uint16_t reserved0;
    std::uint32_t reserved1[3];
};
// The fields end at byte 44; the 64-bit refresh_rate forces 8-byte alignment and so 4 bytes of
// tail padding.
static_assert(sizeof(OrbisVideoOutResolutionStatus) == 48);

// Both reserved members must be zero and pitch_in_pixel at least width, or CheckAttribute refuses
// the record.
struct OrbisVideoOutBufferAttribute {
    std::uint32_t pixel_format;
    std::uint32_t tiling_mode;
    std::uint32_t aspect_ratio;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t pitch_in_pixel;
    std::uint32_t option;
    std::uint32_t reserved0;
    std::uint64_t reserved1;
};
static_assert(sizeof(OrbisVideoOutBufferAttribute) == 40);

// The defaults are the state before any flip, and Close restores them by assigning an empty
// record.
struct OrbisVideoOutFlipStatus {
    std::uint64_t count = 0;
    std::uint64_t process_time = 0;
    std::uint64_t tsc = 0;
    std::int64_t flip_arg = -1;
    std::uint64_t submit_tsc = 0;
    std::uint64_t reserved0 = 0;
    // Counts the pending flips submitted with eop; flip_pending_num includes these too.
    std::int32_t gc_queue_num = 0;
    std::int32_t flip_pending_num = 0;
    std::int32_t current_buffer = -1;
    std::uint32_t reserved1 = 0;
};
static_assert(sizeof(OrbisVideoOutFlipStatus) == 64);

struct OrbisVideoOutVblankStatus {
    // Raised once per vblank by the present thread, but not while the emulator is paused.
    std::uint64_t count = 0;
    std::uint64_t process_time = 0;
    std::uint64_t tsc = 0;
    std::uint64_t reserved = 0;
    std::uint8_t flags = 0;
    std::uint8_t pad[7] = {};
};
static_assert(sizeof(OrbisVideoOutVblankStatus) == 40);

// The pixel format's name for log lines.
std::string_view GetPixelFormatString(std::uint32_t format);

} // namespace Libraries::VideoOut
