// What the capture needs of the game's interface drawing, ahead of that part of the port: the
// capture buffer emitters are appended to, and the interface capture's frame marks.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvane::CaptureBuffer {

struct Entry {
    std::uint32_t kind;
    std::uint32_t count;
    std::uint64_t offset; // of the entry's bytes in Data()
};

void Append(std::uint32_t kind, std::uint32_t count, const void* data, std::uint32_t size);
// Copies of what was appended so far.
std::vector<Entry> Entries();
std::vector<std::uint8_t> Data();
void Clear();

} // namespace Orvane::CaptureBuffer
