// The buffer between the particle census, which copies each live emitter's curve table out of
// the game while a frame is captured, and the particle pass, which uploads the tables into its
// curve image. It owns copies of the bytes only; one mutex orders the game thread's appends and
// the render thread's take, so a take always sees whole tables.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvane::CaptureBuffer {

// One appended table: 64 rows of `column_count` 8-byte texels, rows tightly packed, starting
// at `offset` in the bytes.
struct Entry {
    std::int32_t start_column;
    std::uint32_t column_count;
    std::uint64_t offset;
};
static_assert(sizeof(Entry) == 16);

constexpr std::uint32_t Rows = 64;
constexpr std::uint64_t TexelBytes = 8;
// The particle pass uploads no more than this; appends beyond it are refused.
constexpr std::uint64_t MaxBytes = 16u << 20;

struct Contents {
    std::vector<Entry> entries;
    std::vector<std::uint8_t> bytes;
};

// Copies 64 rows of `column_count` texels from `table`, whose rows lie `row_stride` texels
// apart. A table that would take the bytes past MaxBytes, or that the guest may not read
// whole, is refused and counted (the first refusal of each kind is logged).
void Append(std::int32_t start_column, std::uint32_t column_count, const void* table,
            std::uint32_t row_stride);
// Moves everything appended since the last take out, leaving the buffer empty.
Contents Take();

struct Refusals {
    std::uint64_t full = 0;
    std::uint64_t unreadable = 0;
};
Refusals Refused();

// Empty, with no refusals counted; only while nothing appends or takes.
void ResetForTests();

} // namespace Orvane::CaptureBuffer
