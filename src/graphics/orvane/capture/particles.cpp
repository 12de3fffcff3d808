/*
 * Collects curve tables from the game thread in one byte vector and hands them over whole to the
 * render thread. Append packs a table's rows tightly and records where they start; Take moves
 * entries and bytes out together, so offsets always refer to the bytes they came with. Both work
 * on one static buffer under its mutex.
 */
#include "graphics/orvane/capture/particles.h"

#include <cstring>
#include <mutex>

#include "common/logging/log.h"
#include "core/memory.h"

namespace Orvane::CaptureBuffer {

namespace {

struct Buffer {
    std::mutex mutex;
    Contents contents;
    Refusals refused;
};

Buffer& TheBuffer() {
    static Buffer buffer;
    return buffer;
}

} // namespace

void Append(std::int32_t start_column, std::uint32_t column_count, const void* table,
            std::uint32_t row_stride) {
    if (column_count == 0) {
        return;
    }
    // With 4 columns and a stride of 16, a packed row is 32 bytes, the table 2048, and the source
    // spans 63 x 128 + 32 = 8096.
    const std::uint64_t row_bytes = std::uint64_t{column_count} * TexelBytes;
    const std::uint64_t table_bytes = row_bytes * Rows;
    const std::uint64_t pitch = std::uint64_t{row_stride} * TexelBytes;
    // The last row starts 63 pitches in; every term fits 64 bits with room to spare.
    const std::uint64_t source_span = pitch * (Rows - 1) + row_bytes;
    Buffer& b = TheBuffer();
    const bool fits = table_bytes <= MaxBytes;
    // Done before the lock, so a take does not wait for it. A table larger than MaxBytes is not
    // tested here and ends up counted as full.
    const bool readable = fits && Core::GuestCanRead(table, source_span);
    std::scoped_lock lock{b.mutex};
    if (fits && !readable) {
        if (b.refused.unreadable++ == 0) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: a particle curve table at {:#x} cannot be read; it is left out",
                      reinterpret_cast<std::uintptr_t>(table));
        }
        return;
    }
    std::vector<std::uint8_t>& bytes = b.contents.bytes;
    const std::uint64_t offset = bytes.size();
    // Nothing takes the buffer while the renderer has no particle pass or is paused.
    if (table_bytes > MaxBytes - offset) {
        if (b.refused.full++ == 0) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: the particle curve tables reached {} MiB before the renderer "
                      "took them; further tables are left out until it does",
                      MaxBytes >> 20);
        }
        return;
    }
    // The entry keeps the size from before the resize, which is where its first row goes.
    b.contents.entries.push_back(Entry{start_column, column_count, offset});
    bytes.resize(offset + table_bytes);
    const auto* source = static_cast<const std::uint8_t*>(table);
    for (std::uint32_t r = 0; r < Rows; ++r) {
        std::memcpy(bytes.data() + offset + r * row_bytes, source + r * pitch, row_bytes);
    }
}

Contents Take() {
    Buffer& b = TheBuffer();
    Contents out;
    std::scoped_lock lock{b.mutex};
    out.entries = std::move(b.contents.entries);
    out.bytes = std::move(b.contents.bytes);
    // A moved-from vector has no promised contents; assigning empty ones makes the next offset
    // start at 0.
    b.contents.entries = {};
    b.contents.bytes = {};
    return out;
}

Refusals Refused() {
    Buffer& b = TheBuffer();
    std::scoped_lock lock{b.mutex};
    return b.refused;
}

void ResetForTests() {
    Buffer& b = TheBuffer();
    std::scoped_lock lock{b.mutex};
    b.contents = {};
    b.refused = {};
}

} // namespace Orvane::CaptureBuffer
