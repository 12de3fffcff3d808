/*
 * Turns the interface draws the game recorded for a frame into a packet that can be drawn without
 * touching game memory again. Capture sets up a Writer over the packet, runs ItemSteps on each
 * record in order, then copies the collected runs, commands, targets and refresh handles into
 * their sections. Index, vertex, constant and palette bytes go straight into the data section,
 * with vertex bytes shared between draws through a cache. One global State keeps the target table,
 * cache and clearing history from frame to frame and belongs to the draw thread. Counts live in
 * the packet's header, and a draw exists once the header's draw count has passed it.
 */
#include "graphics/orvane/interface/ui_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/memory.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::UiCapture {

namespace {

namespace H = HeaderField;

// A place in the game's image holding the index of the current display target; Game turns it into
// a running address.
constexpr std::uint64_t DisplayIndex = 0x1F585F4;
constexpr std::uint64_t DisplayTargets = 0x1F31260;
// The distance from one display target object to the next: index 1 lies at 0x1F31378.
constexpr std::uint64_t DisplayTargetBytes = 280;
constexpr std::uint64_t PhotoObject = 0x1EED278;
// One past the last target number, so a plain comparison with the table's size rejects it.
constexpr std::uint32_t NoTarget = MaxTargets;
// Limits each kind of message on its own, so a problem that repeats every frame cannot flood the
// log.
constexpr std::uint32_t MaxMessages = 64;
constexpr std::uint32_t StatisticsWindow = 600;
// A power of two that CacheSlot's shift is matched to; changing one means changing the other.
constexpr std::uint32_t CacheEntries = 8192;
// How many neighbouring entries are tried before a copy is made without being remembered.
constexpr std::uint32_t CacheProbes = 16;
// A target not drawn for this many frames is cleared before it is drawn again.
constexpr std::uint64_t StaleFrames = 17;

// The game's GPU command writers of the interface.
constexpr Hooks::Place Writers[] = {
    Hooks::PrologueR14(0x413C90),
    Hooks::PrologueR14(0x413D50),
    Hooks::Prologue(0x413DB0),
    Hooks::Prologue(0x413E90),
    Hooks::Prologue(0x413F00),
    Hooks::Prologue(0x414EC0),
    Hooks::Prologue(0x414FE0),
    Hooks::Prologue(0x411610),
    Hooks::Prologue(0x411D60),
    Hooks::Prologue(0x415120),
    Hooks::Prologue(0x4152C0),
    Hooks::PrologueR14(0x412520),
    Hooks::PrologueR14(0x413B90),
    Hooks::Prologue(0x413B10),
    Hooks::Prologue(0x412820),
    Hooks::Prologue(0x412C50),
};
static_assert(std::size(Writers) == 16);

// What a vertex program reads, and so what must be copied for a draw that uses it.
struct VertexProgram {
    // Bit k stands for stream k: 0b000101 reads streams 0 and 2.
    std::uint32_t streams; // mask by stream
    bool constants;
    bool palette;
};
// Indexed by the game's program number, which Steps checks against 9 before the look-up. Row 1 has
// no streams, so its draws copy no vertices.
constexpr VertexProgram VertexPrograms[9] = {
    {0b000111, false, false}, {0, false, false},       {0b000111, true, false},
    {0b001111, true, false},  {0b000111, true, false}, {0b011111, true, true},
    {0b111111, true, true},   {0b001111, true, false}, {0b000101, true, true},
};

struct PixelProgram {
    std::uint32_t textures;
    bool constants;
};
// Indexed by the pixel program number, below 16. The first value is how many textures the draw
// must supply, from 0 to 2.
constexpr PixelProgram PixelPrograms[16] = {
    {0, false}, {1, false}, {0, false}, {1, true}, {1, true}, {1, true}, {1, true}, {2, true},
    {1, true},  {2, true},  {1, true},  {2, true}, {0, true}, {2, true}, {0, true}, {1, true},
};

// Remembers where a stretch of game memory went in the packet. It counts only while `capture`
// equals the state's capture number, so the table need not be emptied between frames.
struct CacheEntry {
    std::uint64_t source = 0;
    std::uint64_t length = 0;
    std::uint64_t gpu = 0;
    std::uint64_t capture = 0;
};

// Sums over a window of captures; Capture logs them divided by the window's length and starts
// again.
struct Statistics {
    double draws = 0, runs = 0, bytes = 0, not_ready = 0, not_ported = 0, dropped = 0;
    std::uint64_t ns = 0;
    std::uint32_t frame_graph = 0;
    std::uint32_t captures = 0;
};

struct State {
    std::uint64_t base = 0;
    // Set by BeginFrame and taken by the next Capture or EndFrame.
    std::atomic<std::uint8_t> frame_graph{0};
    // Targets are numbered in the order they are first seen. A number is not given back before
    // ResetForTests, since images and handles are tied to it.
    std::uint32_t target_count = 0;
    Target targets[MaxTargets]{};
    // Where TargetOf looks first; MaxTargets means nothing has been found yet.
    std::uint32_t last_found = MaxTargets;
    // One bit for each target drawn into by the current capture; it decides what is cleared and
    // whose last_drawn is updated.
    std::uint32_t drawn = 0;
    // Bits of targets that have been the display target in any capture so far. They accumulate,
    // and keep those targets from being cleared.
    std::uint32_t displays = 0;
    // Bits of targets that pixel program 4 has drawn into. They last across captures, so a target
    // filled in an earlier frame is still recognised.
    std::uint32_t video_copies = 0;
    // The frame number plus one of the last draw, so that 0 can mean never.
    std::uint64_t last_drawn[MaxTargets]{};
    // Sized to the packet's room, not to the number in use; the valid length is the header's run
    // count. The command and refresh lists work the same way.
    std::vector<Run> runs;
    std::vector<IndirectCommand> list_a;
    std::vector<IndirectCommand> list_b;
    std::vector<std::uint32_t> refresh;
    std::vector<CacheEntry> cache = std::vector<CacheEntry>(CacheEntries);
    // Capture raises this before the first draw, so the cache's initial entries, which carry 0,
    // never match.
    std::uint64_t capture = 0;
    std::uint32_t not_ported_messages = 0;
    std::uint32_t primitive_messages = 0;
    std::uint32_t drop_messages = 0;
    std::vector<std::uint64_t> not_ready_keys;
    Statistics statistics;
    bool short_steps = true;
};

// Used only on the draw thread, once the game runs; a plain global, so that the many look-ups of
// a capture pay no guard.
State g_state;

State& TheState() {
    return g_state;
}

// Without a game nothing is read.
std::uint64_t Game(std::uint64_t address) {
    const std::uint64_t base = TheState().base;
    return base == 0 ? 0 : Hooks::Running(base, address);
}

// For log messages: an address within 32 MiB of the loaded base becomes the one the game was
// linked at, which does not change between starts. Anything else passes through as it is.
std::uint64_t Linked(std::uint64_t address) {
    const std::uint64_t base = TheState().base;
    return address >= base && address - base < 0x2000000 ? address - base + Hooks::LinkBase
                                                         : address;
}

// 16 stays 16 and 17 becomes 32.
std::uint64_t AlignUp16(std::uint64_t value) {
    return (value + 15) & ~std::uint64_t{15};
}

std::uint32_t Saturated(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFF));
}

// Joins the two parts of a surface address counted in 256-byte units: low 0x12345678 and high 1
// give 0x11234567800. Targets and texture descriptors both use it, which is how a texture is
// recognised as a target.
std::uint64_t KeyOf(std::uint32_t low, std::uint8_t high) {
    return std::uint64_t{low} * 256 | std::uint64_t{high} << 40;
}

struct Descriptor {
    std::uint32_t words[8];
};

// Stored less one in 14 bits: 0x77F means 1920. The height below is kept the same way in the next
// 14 bits.
std::uint32_t DescriptorWidth(const Descriptor& d) {
    return (d.words[2] & 0x3FFF) + 1;
}
std::uint32_t DescriptorHeight(const Descriptor& d) {
    return ((d.words[2] >> 14) & 0x3FFF) + 1;
}
std::uint32_t DescriptorFormat(const Descriptor& d) {
    return (d.words[1] >> 20) & 0x3F;
}

// A vector's length, scaled first so that no square overflows.
float Length(float a, float b, float c) {
    const float m = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
    // A zero vector must leave here, since the scaling would divide by 0. For 3, 4, 0 the largest
    // part is 4 and the result 4 * sqrt(0.5625 + 1) = 5.
    if (m == 0.0f) {
        return 0.0f;
    }
    return m * std::sqrt((a / m) * (a / m) + (b / m) * (b / m) + (c / m) * (c / m));
}

// Measure uses this for the last vertex of a span, where just the element itself is read and not a
// whole stride. The four bits cannot reach past the 16 entries.
std::uint32_t ElementBytes(std::uint32_t word3) {
    static constexpr std::uint8_t Bytes[16] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 12, 16, 4};
    return Bytes[(word3 >> 15) & 0xF];
}

// The viewport compares as floats: a NaN never is alike.
[[gnu::always_inline]] inline bool Alike(const Run& a, const Run& b) {
    // Compares the target, both programs and the blend word in two steps, which relies on them
    // being the first 16 bytes of Run. The first draw and the draw count are left out, since they
    // differ between runs that may still be joined.
    std::uint64_t words_a[2], words_b[2];
    std::memcpy(words_a, &a, 16);
    std::memcpy(words_b, &b, 16);
    return ((words_a[0] ^ words_b[0]) | (words_a[1] ^ words_b[1]) | (a.primitive ^ b.primitive) |
            (a.photo_mark ^ b.photo_mark) | (a.hud ^ b.hud)) == 0 &&
           a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Compares with the last run alone, because joining an earlier one would change the order of
// drawing. Three alike draws followed by another make two runs, with counts 3 and 1.
inline void AppendRun(Writer& writer, const Run& run) {
    State& s = TheState();
    const std::uint32_t count = writer.Get(HeaderField::Runs);
    if (count != 0 && Alike(s.runs[count - 1], run)) {
        ++s.runs[count - 1].draw_count;
        return;
    }
    if (count >= s.runs.size()) {
        // The refusal is noted so that Capture can ask for more room.
        writer.Refuse(RoomWord::Runs, 1);
        return;
    }
    s.runs[count] = run;
    writer.Set(HeaderField::Runs, count + 1);
}

} // namespace

namespace {

// Where the copy cache's probes for a source start.
std::uint64_t CacheSlot(std::uint64_t source) {
    // The top 13 bits of the product, so 0 to 8191. The low four address bits are dropped: sources
    // within one 16-byte block start at the same entry.
    return ((source >> 4) * 0x9E3779B97F4A7C15ull) >> 51;
}

// The map's write count now, for Writer::Known; 0 without a manager, where nothing is known.
std::uint64_t MapWrites(const Writer& w) {
    return w.manager != nullptr ? w.manager->MapWriteCount() : 0;
}

[[gnu::always_inline]] inline bool CanReadNow(Writer& w, std::uint64_t address, std::uint64_t size,
                                              std::uint64_t writes) {
    // Known costs little and settles most reads; CanRead does the full check and remembers its
    // result.
    return w.Known(address, size, writes) || w.CanRead(address, size);
}

// Most of a capture's copies are a few hundred bytes or less: inline, in 16-byte pieces (the
// last one overlapping), without the library call's dispatch on the size.
[[gnu::always_inline]] inline void CopyBytes(std::uint8_t* out, const std::uint8_t* in,
                                             std::uint64_t n) {
    if (n > 256) {
        std::memcpy(out, in, n);
    } else if (n >= 16) {
        std::uint8_t piece[16];
        // Stops before the last piece, which is then copied from the end: 40 bytes go as pieces at
        // 0, 16 and 24. At exactly 16 bytes the loop does nothing and the last piece is the whole
        // copy.
        for (std::uint64_t i = 0; i + 16 < n; i += 16) {
            std::memcpy(piece, in + i, 16);
            std::memcpy(out + i, piece, 16);
        }
        std::memcpy(piece, in + n - 16, 16);
        // The same idea with 8 bytes: 12 go as 0 to 7 and 4 to 11.
        std::memcpy(out + n - 16, piece, 16);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, in, 8);
        std::memcpy(&tail, in + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            out[i] = in[i];
        }
    }
}

// Writer::Put with the map's write count `writes`.
[[gnu::always_inline]] inline std::uint64_t PutNow(Writer& w, const void* source,
                                                   std::uint64_t length, std::uint64_t writes) {
    // Answers the GPU address of the copy, or 0 for an empty source, a full data section or memory
    // that cannot be read. The callers treat 0 as a failure.
    if (source == nullptr || length == 0) {
        return 0;
    }
    const std::uint64_t room = w.room[RoomWord::Data];
    // The position is rounded up after each copy and can pass a room that is not a multiple of 16;
    // in a room of 100 it may stand at 112. Testing that first keeps the subtraction from
    // wrapping.
    if (w.data_position > room || length > room - w.data_position) {
        w.Refuse(RoomWord::Data, length);
        return 0;
    }
    if (!CanReadNow(w, reinterpret_cast<std::uint64_t>(source), length, writes)) {
        return 0;
    }
    const std::uint64_t at = w.data_position;
    CopyBytes(w.packet + w.sections.data + at, static_cast<const std::uint8_t*>(source), length);
    // Keeps the position at a multiple of 16 for the next copy.
    w.data_position = AlignUp16(at + length);
    return w.gpu + w.sections.data + at;
}

// Writer::PutShared with the map's write count `writes`.
[[gnu::always_inline]] inline std::uint64_t PutSharedNow(Writer& w, const void* source,
                                                         std::uint64_t length,
                                                         std::uint64_t writes) {
    // The cache would answer a repeat of its last answer the same: no entry has changed since.
    if (source == w.last_shared && length == w.last_shared_length && source != nullptr) {
        // Several draws in a row often use the same vertices; this answers them without touching
        // the table.
        return w.last_shared_gpu;
    }
    State& s = TheState();
    const auto address = reinterpret_cast<std::uint64_t>(source);
    const std::uint64_t start = CacheSlot(address);
    for (std::uint32_t k = 0; k < CacheProbes; ++k) {
        CacheEntry& entry = s.cache[(start + k) % CacheEntries];
        std::uint64_t at = entry.gpu;
        // An entry left from an earlier capture is free: the bytes are copied and the entry taken
        // over. A failed copy leaves it free.
        if (entry.capture != s.capture) {
            at = PutNow(w, source, length, writes);
            if (at == 0) {
                return 0;
            }
            entry = {address, length, at, s.capture};
        } else if (entry.source != address || entry.length < length) {
            continue;
        }
        w.last_shared = source;
        w.last_shared_length = length;
        w.last_shared_gpu = at;
        return at;
    }
    // All 16 probes were taken by others: the draw gets its own copy, and nothing is remembered.
    return PutNow(w, source, length, writes);
}

// The number of the target whose object at `render_target` was found readable.
std::uint32_t TargetOf(std::uint64_t render_target) {
    // Finds a target by the address key in its object and adds it to the table when it is new. The
    // caller must have checked that TargetObjectBytes can be read.
    State& s = TheState();
    const auto* object = reinterpret_cast<const std::uint8_t*>(render_target);
    std::uint32_t low;
    std::memcpy(&low, object + 48, 4);
    const std::uint64_t key = KeyOf(low, object[52]);
    // Draws come in long stretches into one target.
    if (s.last_found < s.target_count && s.targets[s.last_found].key == key) {
        return s.last_found;
    }
    for (std::uint32_t i = 0; i < s.target_count; ++i) {
        if (s.targets[i].key == key) {
            s.last_found = i;
            return i;
        }
    }
    std::uint16_t width, height;
    std::memcpy(&width, object + 20, 2);
    std::memcpy(&height, object + 22, 2);
    // A target without a size or address, or one more than the table holds, gets no number. The
    // draw that named it is then dropped.
    if (height == 0 || width == 0 || s.target_count == MaxTargets || key == 0) {
        return NoTarget;
    }
    const std::uint32_t number = s.target_count++;
    // The size is taken here once; later draws to the same address keep it.
    s.targets[number] = {key, width, height};
    LOG_INFO(Render_Vulkan, "Orvane UI: target {} at {:#x}, {}x{}", number, key, width, height);
    return number;
}

// TargetOf reads up to and including byte 52, so this covers all of its reads.
constexpr std::uint64_t TargetObjectBytes = 54;

// A draw's stream spans, relative to the address of its first stream (the lowest of the
// program's mask). They depend on the addresses only through that one: a draw laid out as the
// last one measured (the same mask, base vertex and range, the same stride, format and count
// of each stream and the same distances between the streams) has the same spans moved by its
// own first address, as long as nothing then reaches past the end of the address space. Draws
// mostly come in long runs of one layout, so the measuring is done once a run.
struct SpanShape {
    std::uint32_t mask = 0; // 0: nothing measured
    std::uint32_t first = 0;
    std::uint64_t base_vertex = 0;
    std::uint64_t range = 0;
    // By stream: its address less the first one's; its stride and format words as the item
    // holds them; its count.
    std::uint64_t offset[StreamCount]{};
    std::uint64_t layout[StreamCount]{};
    std::uint32_t count[StreamCount]{};
    // The least stream address, relative to the first one's, and how far from it the last
    // span ends: the whole stretch that must not wrap.
    std::uint64_t least = 0;
    std::uint64_t extent = 0;
    // The least span start relative to the first address; from there to the highest end.
    std::uint64_t lowest = 0;
    // The bytes from the least start to the highest end, copied as one piece when `apart` is
    // false.
    std::uint64_t joined = 0;
    // Set when the streams have so much unused memory between them that one copy would be larger
    // than separate ones.
    bool apart = false;
    // By stream: its span's start relative to the least start, its bytes, its attribute's
    // stride and format words.
    std::uint64_t start[StreamCount]{};
    std::uint64_t bytes[StreamCount]{};
    std::uint64_t attribute[StreamCount]{};

    // Reads the stride and the format word in one 8-byte load, so the two must stay next to each
    // other in Stream.
    static std::uint64_t Layout(const Stream& stream) {
        std::uint64_t layout;
        std::memcpy(&layout, &stream.stride, 8);
        return layout;
    }

    // Whether the item is laid out as measured, `first_address` being its first stream's
    // address by the measured mask.
    [[gnu::always_inline]] bool Fits(const Item& item, std::uint32_t item_mask,
                                     std::uint64_t item_base_vertex, std::uint64_t item_range,
                                     std::uint64_t first_address) const {
        // Differences are gathered with OR and tested once at the end. After a failed measurement
        // `mask` is 0 while the item's is not, so nothing fits.
        std::uint64_t differ = (item_mask ^ mask) | (item_base_vertex ^ base_vertex) |
                               (item_range ^ range);
        // Clearing the lowest set bit each time visits just the streams in the mask.
        for (std::uint32_t left = item_mask; left != 0; left &= left - 1) {
            const auto k = static_cast<std::uint32_t>(__builtin_ctz(left));
            const Stream& stream = item.streams[k];
            differ |= ((stream.address - first_address) ^ offset[k]) |
                      (Layout(stream) ^ layout[k]) | (stream.count ^ count[k]);
        }
        // Every address and end then lies the same distance from the least address as
        // measured; unless that stretch wraps, no sum of the measuring wraps either.
        return differ == 0 && first_address + least <= ~std::uint64_t{0} - extent;
    }

    // Measures the item's spans; false, leaving nothing measured, when a stream has no
    // vertex at the base vertex or a span wraps the address space.
    bool Measure(const Item& item, std::uint32_t item_mask, std::uint64_t item_base_vertex,
                 std::uint64_t item_range) {
        // Cleared first and set again last, so that leaving early cannot pass for a finished
        // measurement.
        mask = 0;
        first = static_cast<std::uint32_t>(__builtin_ctz(item_mask));
        const std::uint64_t first_address = item.streams[first].address;
        // The base vertex and the stride are 32-bit and the range at most 2^32: no product
        // overflows, only the sums with the addresses can.
        const std::uint64_t r = std::max<std::uint64_t>(item_range, 1);
        std::uint64_t least_address = ~std::uint64_t{0};
        std::uint64_t least_start = ~std::uint64_t{0};
        std::uint64_t highest = 0;
        std::uint64_t total = 0;
        for (std::uint32_t left = item_mask; left != 0; left &= left - 1) {
            const auto k = static_cast<std::uint32_t>(__builtin_ctz(left));
            const Stream& stream = item.streams[k];
            const std::uint64_t records = stream.count;
            // With no records, base vertex 0 is still accepted and gives a span of one element.
            // Otherwise the base vertex must lie below the stream's count.
            if (item_base_vertex >= std::max<std::uint64_t>(records, 1)) {
                return false;
            }
            // The range is cut where the stream ends, so nothing past its last record is copied.
            const std::uint64_t used = std::min(r, records - item_base_vertex);
            const std::uint64_t stride = stream.stride;
            const std::uint64_t span_start = stream.address + stride * item_base_vertex;
            // Whole strides up to the last vertex, then that vertex's element alone: 4 vertices of
            // stride 20 with a 12-byte element take 3 * 20 + 12 = 72 bytes.
            const std::uint64_t span_bytes =
                stride * (used == 0 ? 0 : used - 1) + ElementBytes(stream.word3);
            if (span_start < stream.address || span_start > ~std::uint64_t{0} - span_bytes) {
                return false;
            }
            least_address = std::min(least_address, stream.address);
            least_start = std::min(least_start, span_start);
            highest = std::max(highest, span_start + span_bytes);
            // Stays at the largest value instead of wrapping, which would make spans look far
            // apart by mistake.
            total = total > ~std::uint64_t{0} - span_bytes ? ~std::uint64_t{0}
                                                            : total + span_bytes;
            offset[k] = stream.address - first_address;
            layout[k] = Layout(stream);
            count[k] = stream.count;
            start[k] = span_start;
            bytes[k] = span_bytes;
            // The low word holds the stride in its lower half and the vertex count, at most 65535,
            // in its upper half; the format word goes above. Stride 20 with 4 vertices gives
            // 0x00040014.
            attribute[k] =
                std::uint64_t{static_cast<std::uint32_t>(std::min<std::uint64_t>(used, 65535)
                                                         << 16) |
                              (stream.stride & 0xFFFF)} |
                std::uint64_t{stream.word3} << 32;
        }
        for (std::uint32_t left = item_mask; left != 0; left &= left - 1) {
            // A second loop, because the least start is known only after all streams have been
            // seen.
            start[__builtin_ctz(left)] -= least_start;
        }
        // Interleaved streams overlap: 12, 4 and 4 bytes at offsets 0, 12 and 16, with stride 20
        // and 4 vertices, sum to 200 bytes but lie within 80, so one copy is smaller. Two 72-byte
        // spans 1000 bytes apart would need 1072 against 144 and are copied separately.
        apart = highest - least_start > total;
        least = least_address - first_address;
        extent = highest - least_address;
        lowest = least_start - first_address;
        joined = highest - least_start;
        base_vertex = item_base_vertex;
        range = item_range;
        mask = item_mask;
        return true;
    }
};

[[gnu::noinline]] void DropDraw(Writer& w, const Item& item, const char* reason);

// Carries one recorded draw through its checks and copies. The record in the packet does not count
// until Write raises the header's draw count, so a step that fails can simply return and the next
// draw overwrites the fields. Data bytes already copied stay used.
class ItemSteps {
public:
    ItemSteps(Writer& w, const Item& item, SpanShape& shape) : w(w), item(item), shape(shape) {}
    void Steps();

private:
    // Out of line without the steps themselves, whose fields then need no place in memory.
    void Drop(const char* reason) {
        DropDraw(w, item, reason);
    }
    // The vertices the draw uses: the base vertex and the range go from the one step to the
    // other in registers; stored apart and read back together, they would wait for the stores.
    bool Indices(std::uint64_t& base_vertex, std::uint64_t& range);
    bool Streams(std::uint64_t base_vertex, std::uint64_t range);
    bool VertexConstants();
    bool Palette();
    bool Textures();
    bool PixelConstants();
    void Write();

    Writer& w;
    const Item& item;
    // Shared by all draws of a capture, so a draw can reuse what the one before measured.
    SpanShape& shape;
    State& s = TheState();
    std::uint32_t t = 0;
    std::uint32_t flags = 0;
    // The programs' rows, looked up once.
    VertexProgram vertex{};
    PixelProgram pixel{};
    // The number of vertices to draw, or of indices for an indexed draw.
    std::uint32_t n = 0;
    // The map's write count as the draw starts: its reads are known readable against it.
    std::uint64_t writes = 0;
    // The record goes straight into its place in the packet, each step storing its own fields
    // in every way through it: one built aside and copied over would be read back in wider
    // pieces than its fields were stored in, which waits for the stores to land.
    std::uint8_t* out = nullptr;
    std::uint32_t index_bits = 0;
    std::uint32_t palette_rows = 0;
    std::uint32_t textures[2]{};
    std::uint64_t pixel_constants = 0;
    template <typename T>
    void Store(std::size_t offset, T value) {
        std::memcpy(out + offset, &value, sizeof(T));
    }
    // `words`: the attribute's stride word, and its format in the high half.
    void Attributes(std::uint32_t k, std::uint64_t address, std::uint64_t words) {
        const std::size_t at = offsetof(UiDraw, attributes) + sizeof(Attribute) * k;
        Store(at, address);
        Store(at + 8, words);
    }
    // Copies the bytes the item points at into the packet and stores where they went in the
    // record's `field`; 0 after dropping the draw for `missing` when it points at none or they
    // could not be copied.
    [[gnu::always_inline]] std::uint64_t PutItemBytes(std::size_t field, std::uint64_t address,
                                                      std::uint64_t size, const char* missing) {
        const std::uint64_t at = PutNow(w, reinterpret_cast<const void*>(address), size, writes);
        if (at == 0) {
            Drop(missing);
            return 0;
        }
        Store(field, at);
        return at;
    }
    // The record's place for the draw that the header counts next.
    void Place() {
        // Depends on the current draw count, so it has to be called again after another draw has
        // been added.
        out = w.packet + w.sections.draws + sizeof(UiDraw) * std::uint64_t{w.Get(H::Draws)};
    }
};

void DropDraw(Writer& w, const Item& item, const char* reason) {
    State& s = TheState();
    // Every dropped draw is counted, while the messages stop at the limit.
    w.Add(H::Dropped, 1);
    if (s.drop_messages < MaxMessages) {
        ++s.drop_messages;
        if (Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan, Common::Log::Level::Info)) {
            LOG_INFO(Render_Vulkan, "Orvane UI: draw not drawn, {}: vs {} ps {} of item {:#x}",
                     reason, item.vertex_program, item.pixel_program, Linked(item.game_item_table));
        }
    }
}

void ItemSteps::Steps() {
    // Keeps the two table look-ups below in range. These draws have a count of their own, apart
    // from the dropped ones.
    if (item.vertex_program >= 9 || item.pixel_program >= 16) {
        w.Add(H::NotPorted, 1);
        if (s.not_ported_messages < MaxMessages) {
            ++s.not_ported_messages;
            LOG_INFO(Render_Vulkan, "Orvane UI: programs not ported: vs {} ps {} of item {:#x}",
                     item.vertex_program, item.pixel_program, Linked(item.game_item_table));
        }
        return;
    }
    if (item.primitive != 4 && item.primitive != 6) {
        w.Add(H::Dropped, 1);
        if (s.primitive_messages < MaxMessages) {
            ++s.primitive_messages;
            LOG_INFO(Render_Vulkan, "Orvane UI: primitive {} not drawn: vs {} ps {}",
                     item.primitive, item.vertex_program, item.pixel_program);
        }
        return;
    }
    vertex = VertexPrograms[item.vertex_program];
    pixel = PixelPrograms[item.pixel_program];
    // Checked before any copying, so a draw without a place costs no data bytes. It also
    // guarantees that AppendRun finds room for this draw's run, even if that run turns out to be
    // joined.
    const bool draws_full = w.Get(H::Draws) >= w.room[RoomWord::Draws];
    const bool runs_full = w.Get(H::Runs) >= w.room[RoomWord::Runs];
    if (draws_full || runs_full) {
        w.Add(H::Dropped, 1);
        // Both are reported, as either or both can be full; adding 0 changes nothing.
        w.Refuse(RoomWord::Draws, draws_full ? 1 : 0);
        w.Refuse(RoomWord::Runs, runs_full ? 1 : 0);
        return;
    }
    Place();
    writes = MapWrites(w);
    // The object lies in game memory, so it is checked before TargetOf reads it.
    t = item.target == 0 || !CanReadNow(w, item.target, TargetObjectBytes, writes)
            ? NoTarget
            : TargetOf(item.target);
    if (t == NoTarget) {
        Drop("no target");
        return;
    }
    flags = item.flags;
    std::uint64_t base_vertex = 0;
    std::uint64_t range = 0;
    // Indices comes first because it works out the vertex range that Streams copies. The later
    // steps add to the flags that Write stores.
    if (!Indices(base_vertex, range) || !Streams(base_vertex, range) || !VertexConstants() ||
        !Palette()) {
        return;
    }
    if (!Textures() || !PixelConstants()) {
        return;
    }
    if (item.pixel_program == 11) {
        if (Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan, Common::Log::Level::Info)) {
            // Starts at zero, so the message shows zeros if the descriptor cannot be read.
            Descriptor d{};
            Peek(item.texture, d);
            LOG_INFO(Render_Vulkan,
                     "Orvane photo: drawn into target {}, the frame from {:#x} as {:#x}, the "
                     "filter's frame as {:#x}, curves of {} bytes at {:#x}; world target {}",
                     t, KeyOf(d.words[0], static_cast<std::uint8_t>(d.words[1])),
                     textures[0], textures[1], item.pixel_constants_size, pixel_constants,
                     w.Get(H::World));
        }
    }
    // Leaves the draw out until its textures are ready. TextureHandle has already counted this, so
    // it is not counted as dropped.
    if (textures[0] == NotReady || textures[1] == NotReady) {
        return;
    }
    // At most one filter draw is added in a capture, before the first draw that qualifies.
    if ((flags & FlagPhotoImage) != 0 && !w.filter_added) {
        // The filter draw takes this draw's place: its fields so far move on behind it.
        w.filter_added = true;
        // Write has not run yet, so just the fields before `index_bits` hold anything worth
        // keeping.
        std::uint8_t fields[offsetof(UiDraw, index_bits)];
        std::memcpy(fields, out, sizeof(fields));
        AddPhotoFilterDraw(w, t);
        Place();
        std::memcpy(out, fields, sizeof(fields));
    }
    Write();
}

// Copies the indices shifted to start at 0 and reports which vertices they use. Indices 100, 102,
// 101 are stored as 0, 2, 1 with base vertex 100 and range 3, so Streams copies three vertices and
// not 103.
bool ItemSteps::Indices(std::uint64_t& base_vertex, std::uint64_t& range) {
    // Without indices the vertices run from 0 to the count; the base vertex keeps the caller's 0.
    if (item.indices == 0) {
        range = item.count;
        n = item.count;
        Store<std::uint64_t>(offsetof(UiDraw, indices), 0);
        index_bits = 0;
        return true;
    }
    if (item.count == 0) {
        Drop("no indices");
        return false;
    }
    // Any width other than 32 is read as 16 bits.
    const bool wide = item.index_bits == 32;
    const std::uint64_t width = wide ? 4 : 2;
    const std::uint64_t bytes = std::uint64_t{item.count} * width;
    // The first test keeps the subtraction in the second from wrapping when the bytes alone exceed
    // the room.
    if (bytes > w.room[RoomWord::Data] || w.data_position > w.room[RoomWord::Data] - bytes) {
        w.Refuse(RoomWord::Data, bytes);
        Drop("no indices");
        return false;
    }
    // The offset could carry the address past the end of the address space, which shows as a
    // result below the start.
    const std::uint64_t source = item.indices + std::uint64_t{item.first_index} * width;
    if (source < item.indices || !CanReadNow(w, source, bytes, writes)) {
        Drop("no indices");
        return false;
    }
    // A local pointer into the data section that hides the member of the same name; Store still
    // writes through the member into the draw's record.
    std::uint8_t* out = w.packet + w.sections.data + w.data_position;
    const auto* in = reinterpret_cast<const std::uint8_t*>(source);
    std::uint32_t lo = 0xFFFFFFFF;
    std::uint32_t hi = 0;
    // One pass finds the least and the greatest index, the next writes, since the least must be
    // known before the first index can be shifted.
    if (wide) {
        for (std::uint32_t i = 0; i < item.count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, in + 4 * std::uint64_t{i}, 4);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        for (std::uint32_t i = 0; i < item.count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, in + 4 * std::uint64_t{i}, 4);
            v -= lo;
            std::memcpy(out + 4 * std::uint64_t{i}, &v, 4);
        }
    } else {
        for (std::uint32_t i = 0; i < item.count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * std::uint64_t{i}, 2);
            lo = std::min<std::uint32_t>(lo, v);
            hi = std::max<std::uint32_t>(hi, v);
        }
        for (std::uint32_t i = 0; i < item.count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * std::uint64_t{i}, 2);
            v = static_cast<std::uint16_t>(v - lo);
            std::memcpy(out + 2 * std::uint64_t{i}, &v, 2);
        }
    }
    // Stored before the position moves on, so it names the first index just written.
    Store(offsetof(UiDraw, indices), w.gpu + w.sections.data + w.data_position);
    w.data_position = AlignUp16(w.data_position + bytes);
    base_vertex = lo;
    // Widened to 64 bits first: indices 0 and 0xFFFFFFFF give 2^32, which 32 bits cannot hold.
    range = std::uint64_t{hi} - lo + 1;
    n = item.count;
    index_bits = wide ? 32 : 16;
    return true;
}

// Puts the draw's vertices into the packet, as one copy or one for each stream, and writes an
// attribute for every slot.
bool ItemSteps::Streams(std::uint64_t base_vertex, std::uint64_t range) {
    const std::uint32_t mask = vertex.streams;
    if (mask == 0) {
        // The place may still hold another draw's values, so unused attributes are set to 0 and
        // not left alone.
        std::memset(out + offsetof(UiDraw, attributes), 0, sizeof(UiDraw::attributes));
        return true;
    }
    const std::uint64_t first = item.streams[shape.first].address;
    // Measures only when the last layout does not fit. With the short steps turned off, it
    // measures on every draw.
    if (!(s.short_steps && shape.Fits(item, mask, base_vertex, range, first)) &&
        !shape.Measure(item, mask, base_vertex, range)) {
        Drop("no inputs");
        return false;
    }
    // Looked up again because Measure may have changed which stream is the first.
    const std::uint64_t lowest = item.streams[shape.first].address + shape.lowest;
    std::uint64_t joined = 0;
    if (!shape.apart) {
        // Shared, so that draws using the same vertices point at one copy.
        joined = PutSharedNow(w, reinterpret_cast<const void*>(lowest), shape.joined, writes);
        if (joined == 0) {
            Drop("no inputs");
            return false;
        }
    }
    for (std::uint32_t k = 0; k < StreamCount; ++k) {
        if ((mask & (1u << k)) == 0) {
            Attributes(k, 0, 0);
            continue;
        }
        // For one joined copy the stream's start within it is enough; separate streams replace
        // this address with that of their own copy.
        std::uint64_t address = joined + shape.start[k];
        if (shape.apart) {
            address = PutSharedNow(w, reinterpret_cast<const void*>(lowest + shape.start[k]),
                                   shape.bytes[k], writes);
            if (address == 0) {
                Drop("no inputs");
                return false;
            }
        }
        Attributes(k, address, shape.attribute[k]);
    }
    return true;
}

bool ItemSteps::VertexConstants() {
    // Stored before the early return, so a program without constants does not keep an old address
    // from this place in the packet.
    Store<std::uint64_t>(offsetof(UiDraw, vertex_constants), 0);
    if (!vertex.constants) {
        return true;
    }
    const std::uint64_t at = PutItemBytes(offsetof(UiDraw, vertex_constants), item.vertex_constants,
                                          item.vertex_constants_size, "no vertex constants");
    if (at == 0) {
        return false;
    }
    const std::uint32_t vp = item.vertex_program;
    // The flags below concern programs 3 to 6 alone.
    if (vp < 3 || vp > 6) {
        return true;
    }
    // Read back from the copy: the constants past their size count as 0.
    float c[16]{};
    // Taking the packet's GPU address and the section's start from `at` leaves the offset within
    // the data section, which leads back to the copy on the CPU side.
    std::memcpy(c, w.packet + w.sections.data + (at - w.gpu - w.sections.data),
                std::min<std::uint32_t>(item.vertex_constants_size, sizeof(c)));
    if (vp == 3 || vp == 4) {
        // No third component anywhere in the matrix: the draw is flat.
        if (c[2] == 0.0f && c[6] == 0.0f && c[10] == 0.0f && c[14] == 0.0f) {
            flags |= FlagFlatOrWide;
        } else if (!(c[3] == 0.0f && c[7] == 0.0f && c[11] == 0.0f)) {
            const float x = Length(c[0], c[4], c[8]);
            const float y = Length(c[1], c[5], c[9]);
            if (x > 0.0f && std::fabs(y / x / 1.7777778f - 1.0f) < 0.02f) {
                flags |= FlagFlatOrWide;
            }
        }
    }
    // An exact comparison with one marker value; constants too short to reach this element read as
    // 0 and do not match.
    if (c[14] == -7654321.0f) {
        flags |= FlagMarked;
    }
    return true;
}

bool ItemSteps::Palette() {
    Store<std::uint64_t>(offsetof(UiDraw, vertex_palette), 0);
    palette_rows = 0;
    if (!vertex.palette) {
        return true;
    }
    if (PutItemBytes(offsetof(UiDraw, vertex_palette), item.palette, item.palette_size,
                     "no palette") == 0) {
        return false;
    }
    // A row is 16 bytes, so a palette of 640 bytes has 40 rows. Write stores the number above the
    // flags.
    palette_rows = item.palette_size / 16;
    return true;
}

bool ItemSteps::Textures() {
    const std::uint32_t used = pixel.textures;
    textures[0] = textures[1] = 0;
    std::uint32_t samplers[2]{};
    // Used by each way out that succeeds, so both slots are always written and an unused one holds
    // 0.
    const auto store = [&] {
        Store(offsetof(UiDraw, draw_textures), textures[0]);
        Store(offsetof(UiDraw, draw_textures) + 4, textures[1]);
        Store(offsetof(UiDraw, draw_samplers), samplers[0]);
        Store(offsetof(UiDraw, draw_samplers) + 4, samplers[1]);
        return true;
    };
    if (used == 0) {
        return store();
    }
    Descriptor first{};
    if (item.texture == 0 || !Peek(item.texture, first)) {
        Drop("no texture");
        return false;
    }
    // TextureHandle does not set this for an empty descriptor or an interface target, so it must
    // start as false.
    bool linear = false;
    textures[0] = TextureHandle(w, &first, &linear);
    samplers[0] = SamplerIndex(item.sampler);
    const std::uint32_t vp = item.vertex_program;
    const std::uint32_t ps = item.pixel_program;
    // Pixel program 11 gets no flags for a linear texture, and program 4 is left out of the linear
    // flag just below.
    if (!(linear && ps == 11)) {
        if (linear && ps != 4) {
            flags |= FlagLinear | (vp == 3 || vp == 4 ? FlagLinearTransformed : 0);
        }
        const std::uint32_t t1 = textures[0];
        if (ps == 4) {
            // Remembers that this target holds a picture drawn by program 4, for the test in the
            // next branch.
            s.video_copies |= 1u << t;
        } else if (vp == 2 && ps == 1) {
            // Recognises a target of that kind being drawn into the display target. The handle's
            // range is tested first, because the shift needs a valid target number.
            if (t1 >= FirstTargetHandle && t1 < FirstTargetHandle + MaxTargets &&
                t == w.Get(H::Display) && (s.video_copies >> (t1 - FirstTargetHandle) & 1) != 0) {
                flags |= FlagVideoCopy;
            }
        } else if (vp == 4 && ps == 5 && t == w.Get(H::Display)) {
            // PhotoStrip decides by the texture's size and format; the flag makes Steps put the
            // filter draw in front.
            if (PhotoStrip(DescriptorWidth(first), DescriptorHeight(first),
                           DescriptorFormat(first))) {
                flags |= FlagPhotoImage;
            }
        }
    }
    if (used == 2) {
        Descriptor second{};
        if (item.texture2 == 0 || !Peek(item.texture2, second)) {
            Drop("no second texture");
            return false;
        }
        // The linear result is not asked for: the flags depend on the first texture.
        textures[1] = TextureHandle(w, &second, nullptr);
        samplers[1] = SamplerIndex(item.sampler2);
    }
    return store();
}

bool ItemSteps::PixelConstants() {
    const PixelProgram& p = pixel;
    pixel_constants = 0;
    if (p.textures < 2 && !p.constants) {
        Store(offsetof(UiDraw, pixel_constants), pixel_constants);
        return true;
    }
    // Kept in a member as well as in the record, because the photo message in Steps prints it.
    pixel_constants = PutItemBytes(offsetof(UiDraw, pixel_constants), item.pixel_constants,
                                   item.pixel_constants_size, "no pixel constants");
    return pixel_constants != 0;
}

// Finishes a draw that has passed every step: its run, its two commands and its last fields.
void ItemSteps::Write() {
    s.drawn |= 1u << t;
    const std::uint32_t vp = item.vertex_program;
    const std::uint32_t ps = item.pixel_program;
    const std::uint32_t hud = item.hud;
    std::uint32_t layer = hud;
    // The layer is normally the record's `hud`. Once programs 0 and 0 have drawn into a target,
    // later draws there with another vertex program note which kind of layer has been seen.
    if (vp == 0 && ps == 0) {
        w.plain_mask |= 1u << t;
    } else if (vp != 0) {
        if ((w.plain_mask >> t & 1) != 0) {
            ((hud & 1) != 0 ? w.layer_a : w.layer_b) = true;
        }
    } else if (hud == 0) {
        // Pixel program 5 with `hud` 0 moves to layer 1 if just the first kind has been seen so
        // far. This depends on the order of draws, so the records must be handled in sequence.
        layer = ps == 5 && w.layer_a && !w.layer_b ? 1 : 0;
    }
    const std::uint32_t d = w.Get(H::Draws);
    const auto& v = item.viewport;
    // Called before the draw count goes up, so `d` is this draw's number. If the run is joined to
    // the last one, that run keeps its own first draw.
    AppendRun(w, UiCapture::Run{t, vp, ps, item.blend, item.primitive, v[1] - v[0], v[3] - v[2],
                                2 * v[0], 2 * v[2], d, 1, item.photo_mark, layer});
    // A strip of n vertices has n - 2 triangles and none below 3; a list has n / 3. A strip of 4
    // gives 2 triangles, so list B draws 6 vertices, or 24 for vertex program 8.
    const std::uint64_t triangles = item.primitive == 6 ? (n < 3 ? 0 : n - 2) : n / 3;
    s.list_a[d] = {n, 1, 0, d};
    s.list_b[d] = {Saturated(triangles * (vp == 8 ? 12 : 3)), 1, 0, d};
    Store(offsetof(UiDraw, index_bits), std::uint64_t{index_bits});
    Store(offsetof(UiDraw, flags), std::uint64_t{flags} | std::uint64_t{palette_rows} << 32);
    // Comes last: from here on the draw counts and its place is no longer reused.
    w.Set(H::Draws, d + 1);
}

} // namespace

// `field` is a byte offset into the header, not an index.
std::uint32_t Writer::Get(std::size_t field) const {
    return Common::Load<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(header) + field);
}

void Writer::Set(std::size_t field, std::uint32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(header) + field, &value, 4);
}

// Stops at the largest 32-bit value instead of starting again from 0.
void Writer::Add(std::size_t field, std::uint32_t n) {
    Set(field, Saturated(std::uint64_t{Get(field)} + n));
}

// Adds up what did not fit, by kind of room, so Capture can tell how much more would have been
// needed.
void Writer::Refuse(std::size_t word, std::uint64_t n) {
    refused[word] = Saturated(refused[word] + n);
}

// Asks the memory manager once for a whole stretch and remembers it with the map's write count.
// Later reads within it are answered by Known for as long as that count stays the same.
bool Writer::CanRead(std::uint64_t address, std::uint64_t size) {
    if (manager == nullptr) {
        return Readable(address, size);
    }
    // Read before asking: a change made meanwhile leaves the stretch stale, never wrong.
    const std::uint64_t writes = manager->MapWriteCount();
    if (Known(address, size, writes)) {
        return true;
    }
    // Guest memory only: host memory can change behind the manager's back.
    if (address == 0 || size == 0 || address > ~std::uint64_t{0} - size ||
        address < manager->GetLowestAddress() || address + size > manager->GetHighestAddress()) {
        return Readable(address, size);
    }
    Core::VAddr low = 0;
    Core::VAddr high = 0;
    if (!manager->IsAccessibleWithin(address, size, Core::GuestAccess::Read, &low, &high)) {
        return false;
    }
    // The oldest remembered stretch is overwritten when all places are used.
    known[next_known++ % std::size(known)] = {writes, low, high};
    return true;
}

std::uint64_t Writer::Put(const void* source, std::uint64_t length) {
    return PutNow(*this, source, length, MapWrites(*this));
}

std::uint64_t Writer::PutShared(const void* source, std::uint64_t length) {
    return PutSharedNow(*this, source, length, MapWrites(*this));
}

// The result indexes the four samplers made by Ui::Start: 1 for clamped plus 2 for nearest. A null
// sampler leaves the bytes at 0 and gives 2, nearest and repeating.
std::uint32_t SamplerIndex(std::uint64_t sampler) {
    std::uint8_t bytes[16]{};
    if (sampler != 0) {
        Peek(sampler, bytes);
    }
    const bool clamped = (bytes[0] & 7) != 0;
    const bool point = ((bytes[10] >> 4) & 3) == 0;
    return (clamped ? 1 : 0) + (point ? 2 : 0);
}

std::uint64_t GameBase() {
    return TheState().base;
}

void MarkDrawn(std::uint32_t target) {
    if (target < MaxTargets) {
        TheState().drawn |= 1u << target;
    }
}

// Adds a finished record with its two commands but no run; AddRun does that. The caller has to
// make sure that the packet has room for one more draw.
void WriteDraw(Writer& writer, const UiDraw& draw, std::uint32_t list_a_count,
               std::uint32_t list_b_count) {
    State& s = TheState();
    const std::uint32_t d = writer.Get(H::Draws);
    s.list_a[d] = {list_a_count, 1, 0, d};
    s.list_b[d] = {list_b_count, 1, 0, d};
    std::memcpy(writer.packet + writer.sections.draws + sizeof(UiDraw) * std::uint64_t{d}, &draw,
                sizeof(draw));
    writer.Set(H::Draws, d + 1);
}

// May add the target to the table, as TargetOf does, so a look-up can use up a number.
std::uint32_t FindTarget(std::uint64_t render_target) {
    return Readable(render_target, TargetObjectBytes) ? TargetOf(render_target) : NoTarget;
}

// Turns a texture descriptor into a handle: 0 for an empty one, the target's handle if it is an
// interface target, else the texture's slot, or NotReady.
std::uint32_t TextureHandle(Writer& writer, const void* descriptor, bool* linear) {
    State& s = TheState();
    Descriptor d;
    std::memcpy(&d, descriptor, sizeof(d));
    const std::uint64_t key = KeyOf(d.words[0], static_cast<std::uint8_t>(d.words[1]));
    if (key == 0) {
        return 0;
    }
    // Targets are tried first, so a draw that samples one gets the image the interface itself
    // draws into.
    for (std::uint32_t i = 0; i < s.target_count; ++i) {
        if (s.targets[i].key == key) {
            return FirstTargetHandle + i;
        }
    }
    bool is_linear = false;
    const std::uint32_t slot = Textures::HandleOf(&d, &is_linear);
    if (linear != nullptr) {
        *linear = is_linear;
    }
    if (slot != 0) {
        // Linear textures are listed once per capture for Ui::Prepare to refresh. The search
        // covers the used part of the list; the rest holds handles from earlier captures.
        if (is_linear &&
            std::find(s.refresh.begin(), s.refresh.begin() + writer.Get(HeaderField::Refresh),
                      slot) == s.refresh.begin() + writer.Get(HeaderField::Refresh)) {
            const std::uint32_t count = writer.Get(HeaderField::Refresh);
            // A full list does not stop the draw: the slot is still returned, and the texture is
            // just not refreshed this time.
            if (count >= writer.room[RoomWord::Refresh]) {
                writer.Refuse(RoomWord::Refresh, 1);
            } else {
                s.refresh[count] = slot;
                writer.Set(HeaderField::Refresh, count + 1);
            }
        }
        return slot;
    }
    writer.Add(HeaderField::NotReady, 1);
    // Each texture is reported once, up to 64 of them, however many frames it stays missing.
    if (s.not_ready_keys.size() < MaxMessages &&
        std::find(s.not_ready_keys.begin(), s.not_ready_keys.end(), key) ==
            s.not_ready_keys.end()) {
        s.not_ready_keys.push_back(key);
        std::string words;
        for (const std::uint32_t word : d.words) {
            words += fmt::format("{}{:x}", words.empty() ? "" : " ", word);
        }
        LOG_INFO(Render_Vulkan, "Orvane UI: texture at {:#x} not ready: T# {}", key, words);
    }
    return NotReady;
}

void AddRun(Writer& writer, const Run& run) {
    AppendRun(writer, run);
}

void Install(std::uint64_t base, Xbyak::CodeGenerator&, std::uint64_t) {
    // Set before anything else, as Game, Linked and Capture treat a base of 0 as no game.
    TheState().base = base;
    for (const Hooks::Place& place : Writers) {
        if (Hooks::MakeReturn(base, place) == Hooks::NotExpected) {
            // A mismatch is logged and the remaining places are still handled.
            LOG_ERROR(Render_Vulkan, "Orvane: the function at {:#x} is not the expected code",
                      place.address);
        }
    }
}

void BeginFrame() {
    // Relaxed order is enough, because no other data is handed over with the flag.
    TheState().frame_graph.store(1, std::memory_order_relaxed);
}

void EndFrame() {
    State& s = TheState();
    s.frame_graph.store(0, std::memory_order_relaxed);
    // Drops the records of a frame that ended here, so that the next capture does not draw them.
    UiItems::Reset();
    PhotoUi::ClearRange(PeekOr<std::uint32_t>(Game(DisplayIndex)));
}

// Writes one frame's interface into the packet. The header must already hold the room, as that
// fixes where the sections lie.
void Capture(std::uint8_t* packet, std::uint64_t gpu, Scene::Header& header,
             std::uint64_t world_target) {
    State& s = TheState();
    const auto t0 = std::chrono::steady_clock::now();
    const auto display_index = PeekOr<std::uint32_t>(Game(DisplayIndex));
    // Reads and clears the flag in one step, so a frame is counted once.
    s.statistics.frame_graph += s.frame_graph.exchange(0, std::memory_order_relaxed);
    PhotoUi::ClearRange(display_index);

    Writer w;
    w.manager = Core::MemoryManager::Current();
    w.packet = packet;
    w.gpu = gpu;
    w.header = &header;
    w.room = header.room;
    w.sections = SectionsOf(header.room);

    const std::uint64_t display_object =
        s.base == 0 ? 0
                    : Hooks::InImage(s.base, DisplayTargets + DisplayTargetBytes * display_index,
                                     DisplayTargetBytes);
    const std::uint32_t display = display_object == 0 ? NoTarget : FindTarget(display_object);
    // The header has no value for a missing display and gets 0; the local variable keeps NoTarget,
    // which the later steps test.
    w.Set(HeaderField::Display, display == NoTarget ? 0 : display);
    // The world goes to the display target unless the caller names another that can be found.
    std::uint32_t world = w.Get(HeaderField::Display);
    if (world_target != 0) {
        const std::uint32_t found = FindTarget(world_target);
        if (found != NoTarget) {
            world = found;
        }
    }
    w.Set(HeaderField::World, world);

    // The world's picture counts as a draw into its target, unless the frame holds the interface
    // alone.
    s.drawn = w.Get(HeaderField::UiOnly) != 0 ? 0 : 1u << world;
    StartOwnDraws();
    if (display != NoTarget) {
        s.displays |= 1u << display;
    }
    // Makes every cache entry stale at once, since the addresses in them belong to an earlier
    // packet.
    ++s.capture;
    // The lists grow to the room and never shrink, so most frames allocate nothing.
    s.runs.resize(std::max<std::size_t>(s.runs.size(), w.room[RoomWord::Runs]));
    s.list_a.resize(std::max<std::size_t>(s.list_a.size(), w.room[RoomWord::Draws]));
    s.list_b.resize(std::max<std::size_t>(s.list_b.size(), w.room[RoomWord::Draws]));
    s.refresh.resize(std::max<std::size_t>(s.refresh.size(), w.room[RoomWord::Refresh]));

    const auto items = UiItems::Records();
    SpanShape shape;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The copy cache is too large to stay near: its entry for the next draw's vertices is
        // fetched while this draw is written.
        if (i + 1 < items.size()) {
            __builtin_prefetch(&s.cache[CacheSlot(items[i + 1].streams[0].address)]);
        }
        ItemSteps{w, items[i], shape}.Steps();
    }
    // The records are used up; left in place, they would be drawn again by the next capture.
    UiItems::Reset();
    if (display != NoTarget) {
        // After all the items, so that it is drawn on top of them.
        AddScrollBar(w);
    }

    // Read after the scroll bar, which can add to them.
    const std::uint32_t draws = w.Get(HeaderField::Draws);
    const std::uint32_t runs = w.Get(HeaderField::Runs);
    const std::uint32_t refresh = w.Get(HeaderField::Refresh);
    w.Set(HeaderField::Targets, s.target_count);
    std::memcpy(packet + w.sections.targets, s.targets, sizeof(Target) * s.target_count);
    std::memcpy(packet + w.sections.runs, s.runs.data(), sizeof(Run) * std::uint64_t{runs});
    std::memcpy(packet + w.sections.list_a, s.list_a.data(),
                sizeof(IndirectCommand) * std::uint64_t{draws});
    std::memcpy(packet + w.sections.list_b, s.list_b.data(),
                sizeof(IndirectCommand) * std::uint64_t{draws});
    std::memcpy(packet + w.sections.refresh, s.refresh.data(), 4 * std::uint64_t{refresh});

    // What was used and what was refused together tell how much more room the packet needs.
    Scene::Room used{};
    used[RoomWord::Draws] = draws;
    used[RoomWord::Runs] = runs;
    used[RoomWord::Refresh] = refresh;
    used[RoomWord::Data] = Saturated(w.data_position);
    header.missing_total = Saturated(std::uint64_t{header.missing_total} +
                                     SceneRing::WantMore(header.room, used, w.refused));

    // Stored as the target's number plus one, so that 0 means none: target 3 is written as 4.
    std::uint32_t photo_target = 0;
    const auto photo = PeekOr<std::uint64_t>(Game(PhotoObject));
    std::uint32_t photo_low = 0;
    std::uint8_t photo_high = 0;
    if (photo != 0 && runs != 0 && Peek(photo + 1456, photo_low) &&
        Peek(photo + 1460, photo_high)) {
        const std::uint64_t key = KeyOf(photo_low, photo_high);
        // A target counts only if a run of this frame draws into it.
        for (std::uint32_t i = 0; i < runs; ++i) {
            const std::uint32_t target = s.runs[i].target;
            if (target < s.target_count && s.targets[target].key == key) {
                photo_target = target + 1;
                break;
            }
        }
    }
    w.Set(HeaderField::PhotoTarget, photo_target);
    w.Set(HeaderField::PhotoHidden, PhotoUi::Hidden() ? 1 : 0);

    // One more than the frame number, so that a draw in frame 0 is not taken for never.
    const std::uint64_t now = header.frame + 1;
    std::uint32_t clear = 0;
    for (std::uint32_t t = 0; t < MaxTargets; ++t) {
        if ((s.drawn >> t & 1) == 0) {
            continue;
        }
        // Display targets are left alone. Others are cleared at their first draw or after a pause:
        // last drawn at 100, a target is kept at 116 and cleared at 117.
        if ((s.displays >> t & 1) == 0 &&
            (s.last_drawn[t] == 0 || now - s.last_drawn[t] >= StaleFrames)) {
            clear |= 1u << t;
        }
        // Updated after the test, which needs the earlier value.
        s.last_drawn[t] = now;
    }
    w.Set(HeaderField::Clear, clear);

    Statistics& st = s.statistics;
    st.draws += draws;
    st.runs += runs;
    st.bytes += static_cast<double>(w.data_position);
    st.not_ready += w.Get(HeaderField::NotReady);
    st.not_ported += w.Get(HeaderField::NotPorted);
    st.dropped += w.Get(HeaderField::Dropped);
    st.ns += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    // After 600 captures the sums are logged as averages per frame and reset, whether or not the
    // message is enabled.
    if (++st.captures == StatisticsWindow) {
        constexpr double n = StatisticsWindow;
        if (Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan, Common::Log::Level::Info)) {
            LOG_INFO(Render_Vulkan,
                     "Orvane UI: per frame {:.1f} draws in {:.1f} runs, {:.0f} bytes copied, "
                     "{:.1f} us to write; {:.1f} reads of textures not ready, {:.1f} draws not "
                     "ported, {:.1f} dropped; {} with the frame graph, {} targets",
                     st.draws / n, st.runs / n, st.bytes / n,
                     static_cast<double>(st.ns) * 0.001 / n, st.not_ready / n, st.not_ported / n,
                     st.dropped / n, st.frame_graph, s.target_count);
        }
        st = {};
    }
}

std::span<const Target> Targets() {
    const State& s = TheState();
    return {s.targets, s.target_count};
}

// Turned off, each draw is measured anew, so that a test can compare the results with those of the
// reused layout.
void SetShortStepsForTests(bool on) {
    TheState().short_steps = on;
}

void ResetForTests() {
    State& s = TheState();
    s.base = 0;
    s.frame_graph.store(0);
    s.target_count = 0;
    std::fill(std::begin(s.targets), std::end(s.targets), Target{});
    s.last_found = MaxTargets;
    s.drawn = 0;
    s.displays = 0;
    s.video_copies = 0;
    std::fill(std::begin(s.last_drawn), std::end(s.last_drawn), 0);
    // Has to go together with the capture number: counting starts again from 0, and an old entry
    // marked 1 would otherwise look valid in the next capture.
    std::fill(s.cache.begin(), s.cache.end(), CacheEntry{});
    s.capture = 0;
    s.not_ported_messages = 0;
    s.primitive_messages = 0;
    s.drop_messages = 0;
    s.not_ready_keys.clear();
    s.statistics = {};
    s.short_steps = true;
    ResetOwnDraws();
}

} // namespace Orvane::UiCapture
