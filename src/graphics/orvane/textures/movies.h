// The game's movie frames, copied on the game's movie thread into double-buffered records keyed
// by the game texture that shows them, and read without a lock by the render thread.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Orvane::Movies {

constexpr std::size_t LiveRecords = 32;
constexpr std::size_t KeptRecords = 8;
// One 1920 x 1088 frame of luma plus interleaved chroma.
constexpr std::uint64_t FrameBufferBytes = 0x2FD000;

// The AV player's frame as the movie hooks read it.
struct FrameInfo {
    const std::uint8_t* data;
    std::uint32_t height;
    std::uint32_t crop_left, crop_right, crop_top, crop_bottom;
    std::uint32_t pitch;
};
// Answers for the frame a player handle currently shows, without taking a new one.
using FrameSource = bool (*)(std::uint64_t player, FrameInfo& info);
void SetFrameSource(FrameSource source);

// Whole seconds on a steady clock; replaceable so release times can be stepped through.
using Clock = std::uint32_t (*)();
void SetClock(Clock clock);

// game value, visible width, visible height, pitch, height, crop left, crop top
using Constants = std::array<std::int32_t, 7>;

struct FrameView {
    bool has_frame;
    std::uint32_t slot;
    std::uint32_t frame_number;
    const std::uint8_t* data;
    Constants constants;
};

struct KeptView {
    std::uint64_t source;
    std::uint32_t frame_number;
    FrameView frame;
};

struct State {
    std::uint64_t key;
    std::uint32_t frame_number;
};

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
void OnUpdate(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);
void OnKeep(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);

State ReadState(std::uint32_t index);
FrameView Find(std::uint64_t key);
KeptView Update(std::uint64_t key);
void CopyPlanes(const FrameView& view, std::uint8_t* destination, std::uint32_t pitch,
                std::uint32_t rows);
// The render thread's once-per-frame release of buffers nothing needs any more.
void Collect();

// How many frame buffers are allocated, retired buffers included.
std::size_t BuffersHeld();

} // namespace Orvane::Movies
