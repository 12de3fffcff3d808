// What the character, enemy and world record writers share: reading a draw entry's part and
// mesh, finding its vertices, and writing records into slot memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "graphics/orvane/capture/capture_phases.h"

namespace Orvane::Meshes {
struct MeshRecord;
}

namespace Orvane::Capture {

// Copies `n` bytes of game memory, or zeros for a null address.
inline void CopyFromGame(void* to, std::uint64_t from, std::size_t n) {
    if (from == 0) {
        std::memset(to, 0, n);
    } else {
        std::memcpy(to, reinterpret_cast<const void*>(from), n);
    }
}

template <typename T>
void Put(std::uint8_t* record, std::size_t offset, const T& value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

// A draw entry's index range record.
struct DrawPart {
    bool drawable = false;
    std::uint64_t first = 0; // within the mesh's own indices
    std::uint32_t count = 0;
};
DrawPart ReadPart(std::uint64_t entry);
// The game mesh an entry draws (its u64 at 32 less 392), 0 when there is none.
std::uint64_t MeshOf(std::uint64_t entry);
// Whether the mesh record holds the part's indices.
bool Holds(const Meshes::MeshRecord& record, const DrawPart& part);

struct Vertices {
    std::uint64_t address = 0; // 0: none this frame
    bool own = false;          // the instance's own mesh, drawn with its palette
    Palette palette;
};
// The mesh's own vertices with the draw's palette, or the deformers' output for the instance;
// `extra` is handed to the deformers.
Vertices VerticesOf(Context& context, std::uint64_t entry, std::uint64_t mesh,
                    const Meshes::MeshRecord& record, std::uint64_t extra);

// (palette count, at most 65,535) << 16 | the stride's low 16 bits.
std::uint32_t StrideWord(const Meshes::MeshRecord& record, std::uint32_t palette_count);
// The six layout words of a mesh record, in record order.
std::array<std::uint32_t, 6> LayoutWords(const Meshes::MeshRecord& record);

// The blended copy of an outline's vertices, one per pair of palette keys and frame: its address
// in the blended-vertex space, 0 when it was refused.
std::uint64_t InstanceCopy(Context& context, const Meshes::MeshRecord& record,
                           std::uint64_t vertices, const Palette& palette, float palette_float,
                           std::uint32_t copy_stride);

// The enemies' log allowance, for tests.
void ResetEnemyLogForTests();

} // namespace Orvane::Capture
