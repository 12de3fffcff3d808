/*
 * Gives instances of animated meshes their own ranges in one large device buffer and records the
 * compute work that deforms vertices there. Find, called from game threads, reserves an entry and
 * a range and returns their addresses at once; the contents follow when Update next runs on the
 * render thread. Update also retires idle entries and frees their ranges once the frames that may
 * use them have finished, and Record then dispatches the packet's jobs, so Update comes first in a
 * frame. An entry goes from fresh to live to pending and back to the free ones. The mutex guards
 * reservation and release, while repeated calls of Find get by with atomics alone.
 */
#include "graphics/orvane/passes/deformers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/logging/log.h"
#include "core/memory.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/host_load.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "shaders/blend_comp.h"
#include "shaders/effector_grid_comp.h"
#include "shaders/skin_comp.h"
#include "shaders/soft_body_comp.h"
#include "shaders/soft_body_write_comp.h"

namespace Orvane::Deformers {

namespace {

using namespace BarrierNames;

// Header words.
constexpr std::size_t SkinCount = 220;
// The widths are workgroups along x; the job count is the dispatch's y, so each job has a row of
// groups.
constexpr std::size_t SkinWidth = 224;
constexpr std::size_t BlendCount = 232;
constexpr std::size_t BlendedCount = 236;
// The 64-bit address of the blended buffer the packet was made for. Record compares it with the
// present one.
constexpr std::size_t BlendedBuffer = 248;
constexpr std::size_t SoftBodyCount = 256;
constexpr std::size_t SoftBodyWidth = 260;
constexpr std::size_t WriteWidth = 264;
constexpr std::size_t GrassCount = 580;
constexpr std::size_t BranchCount = 592;
// Room counts.
constexpr std::size_t SkinRoom = 6;
constexpr std::size_t BlendRoom = 7;
constexpr std::size_t BlendedRoom = 8;
constexpr std::size_t SoftBodyRoom = 9;

// The part of a cloth state that Initialise clears.
constexpr std::uint64_t StateHeaderBytes = 32;
constexpr std::uint32_t LoggedInstances = 4;
// The shape's vertex stream in the game's mesh object.
constexpr std::uint64_t StreamBytes = 52 + 4 * 16;

// Rounds up to a multiple of 256: 1 and 256 give 256, 257 gives 512, and 0 stays 0. Values within
// 255 of 2^64 would wrap, so callers bound theirs first.
constexpr std::uint64_t Align256(std::uint64_t v) {
    return (v + 255) & ~std::uint64_t{255};
}

using Renderer::HeaderValue;

using Host::Load;

// An instance's remembered value, kept on our side so that the game's object is never written:
// an entry number below Instances, or the cannot-deform mark of a shape. The instance is only a
// key; its object is never read either.
struct Remembered {
    // The key is stored after the value, so whoever reads a key here finds a value at least as
    // new.
    std::atomic<std::uint64_t> instance{0};
    std::atomic<std::uint32_t> value{0};
};
using DeformersDetail::RememberedProbes;
using DeformersDetail::RememberedSlots;
// Keys of places that hold no instance: never used (a look stops there), and given up.
constexpr std::uint64_t Unused = 0;
// Cannot be mistaken for an instance, since Find takes only multiples of 4. It differs from Unused
// in that a look goes on past it: were a place set back to Unused, instances stored further along
// would no longer be found.
constexpr std::uint64_t GivenUp = 1;
// One past the last entry number, so Known turns it down.
constexpr std::uint32_t NothingRemembered = Instances;

// Fields that a repeated Find reads without the lock; the instance is stored last.
struct alignas(64) Entry {
    // 0 while the entry belongs to no one. Known tests it before and after reading the addresses.
    std::atomic<std::uint64_t> instance{0};
    std::atomic<std::uint64_t> shape{0};
    // The game's frame number of the latest Find, not the render thread's frame.
    std::atomic<std::uint64_t> last_used{0};
    std::atomic<const Meshes::MeshRecord*> record{nullptr};
    std::atomic<std::uint64_t> vertices{0};
    // The address of what follows the vertices in the range, or 0 when there is nothing.
    std::atomic<std::uint64_t> state{0};
};

// In bytes from the start of the deformed buffer; size 0 for an entry that holds nothing.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// A retired entry whose range is still reserved, until `frame` has finished. The instance is kept
// here because the entry's own key is cleared by then and Forget needs it.
struct Pending {
    std::uint32_t entry;
    std::uint64_t frame;
    std::uint64_t instance;
};

struct RetiredBlended {
    Buffer buffer;
    // The first frame that used the buffer that replaced it; 0 until one did.
    std::uint64_t successor_frame = 0;
};

struct Pipelines {
    Pipeline skin;
    // Made only with the experimental speed-ups; may stay empty without Start failing.
    Pipeline blend;
    Pipeline grid;
    Pipeline soft_body;
    Pipeline write;
};

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    Pipelines pipelines;
    Buffer deformed{};
    Buffer grid{};
    Buffer blended{};
    std::uint32_t blended_capacity = 0;
    // The deformed buffer's device address. While it is 0, Find returns nothing.
    std::atomic<std::uint64_t> base{0};
    std::atomic<std::uint64_t> blended_address{0};
    std::atomic<std::uint64_t> grid_address{0};
    std::array<std::uint32_t, 3> most_groups{65535, 65535, 65535};
    bool grid_cleared = false;
    // Set by Update and used by Record to date the first use of a new blended buffer.
    std::uint64_t frame = 0;

    // Guarded by the mutex: the ranges, the allocation state and the new entries.
    std::mutex mutex;
    // Free bytes by start, the size as the value. No two of them touch, because GiveBack merges
    // neighbours.
    std::map<std::uint64_t, std::uint64_t> free_ranges;
    std::array<Range, Instances> ranges{};
    // Numbers that were used and given back; Find takes from here before it raises `used`.
    std::vector<std::uint32_t> free_entries;
    std::uint32_t used = 0;
    // Reserved by Find, with undefined contents until Initialise has filled their ranges.
    std::vector<std::uint32_t> fresh;
    // Written under the mutex, read without it.
    std::array<Remembered, RememberedSlots> remembered{};
    bool warned_unremembered = false;

    std::array<Entry, Instances> entries;
    // Render thread.
    std::vector<std::uint32_t> live;
    // Retired entries, and fresh ones that Initialise turned down.
    std::vector<Pending> pending;
    std::vector<RetiredBlended> retired;
    // By kind of job: 0 skin, 1 blend, 2 cloth.
    std::array<bool, 3> warned{};

    // This and `bytes` are present totals, pending entries included; the three below count since
    // the last TakeCounts.
    std::atomic<std::uint64_t> instances{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> new_instances{0};
    std::atomic<std::uint64_t> retired_count{0};
    std::atomic<std::uint64_t> mismatched{0};
};

constexpr auto& TheState = PassStateOf<State>;

// Across every Start of the run.
std::atomic<std::uint32_t> g_logged_instances{0};

// Empties the table and makes the whole buffer one free range. The base is stored last, with
// release: a Find that reads the new base also sees the emptied table.
void ResetTable(State& s, std::uint64_t base) {
    const std::scoped_lock lock{s.mutex};
    for (Entry& e : s.entries) {
        e.instance.store(0, std::memory_order_relaxed);
        e.shape.store(0, std::memory_order_relaxed);
        e.last_used.store(0, std::memory_order_relaxed);
        e.record.store(nullptr, std::memory_order_relaxed);
        e.vertices.store(0, std::memory_order_relaxed);
        e.state.store(0, std::memory_order_relaxed);
    }
    for (Remembered& r : s.remembered) {
        r.instance.store(Unused, std::memory_order_relaxed);
        r.value.store(0, std::memory_order_relaxed);
    }
    s.warned_unremembered = false;
    s.ranges.fill(Range{});
    s.free_ranges.clear();
    s.free_ranges.emplace(0, DeformedBytes);
    s.free_entries.clear();
    s.used = 0;
    s.fresh.clear();
    s.live.clear();
    s.pending.clear();
    s.instances.store(0);
    s.bytes.store(0);
    s.new_instances.store(0);
    s.retired_count.store(0);
    s.mismatched.store(0);
    s.base.store(base, std::memory_order_release);
}

// Destroys the device objects at once, so no submitted work may still use them. The entries and
// ranges are left to ResetTable. With no device there is nothing to destroy, as after
// StartWithoutDevice.
void Release(State& s) {
    if (s.device != nullptr) {
        for (Pipeline* p : {&s.pipelines.skin, &s.pipelines.blend, &s.pipelines.grid,
                            &s.pipelines.soft_body, &s.pipelines.write}) {
            Pipeline::Destroy(*s.device, *p);
        }
        for (Buffer* b : {&s.deformed, &s.grid, &s.blended}) {
            s.memory->Destroy(*b);
            *b = Buffer{};
        }
        for (RetiredBlended& r : s.retired) {
            s.memory->Destroy(r.buffer);
        }
    }
    s.retired.clear();
    s.device = nullptr;
    s.memory = nullptr;
    s.blended_capacity = 0;
    s.blended_address.store(0);
    s.grid_address.store(0);
    s.grid_cleared = false;
    s.warned = {};
    s.frame = 0;
}

// The game keeps its instances in arrays: a multiplicative hash spreads addresses that differ
// by a fixed stride over every place.
std::uint32_t Home(std::uint64_t instance) {
    static_assert(std::has_single_bit(RememberedSlots));
    // For 2^n places this keeps the top n bits of the product, which every bit of the address can
    // change. The low bits would stay 0 for aligned addresses.
    constexpr int Shift = 64 - std::countr_zero(RememberedSlots);
    return static_cast<std::uint32_t>((instance * 0x9E37'79B9'7F4A'7C15ull) >> Shift);
}

// The place that holds the instance.
std::optional<std::uint32_t> PlaceOf(const State& s, std::uint64_t instance) {
    // Looks at no more than RememberedProbes places in a row, wrapping at the end of the table. It
    // may stop at an Unused place because PlaceFor does not put an instance behind one.
    std::uint32_t at = Home(instance);
    for (std::uint32_t k = 0; k < RememberedProbes; ++k, at = (at + 1) % RememberedSlots) {
        const std::uint64_t key = s.remembered[at].instance.load(std::memory_order_acquire);
        if (key == instance) {
            return at;
        }
        if (key == Unused) {
            break;
        }
    }
    return std::nullopt;
}

// Without the lock. A place given to another instance meanwhile may hand back that one's value,
// which is harmless: an entry number counts only when its entry holds this instance, and a mark
// only says that its shape cannot be deformed.
std::uint32_t Recall(const State& s, std::uint64_t instance) {
    const std::optional<std::uint32_t> at = PlaceOf(s, instance);
    return at ? s.remembered[*at].value.load(std::memory_order_acquire) : NothingRemembered;
}

// Under the mutex: the place that holds the instance, else the first free one, else the first
// holding a mark (a mark only spares a look at the shape; entry numbers are never pushed out).
std::optional<std::uint32_t> PlaceFor(const State& s, std::uint64_t instance) {
    // The first free place is noted but the look goes on, as the instance may sit behind a
    // given-up place; taking the free one at once would store it twice. With the places given up,
    // other, X in a row, a look for X returns the third, and a look for a new instance returns the
    // first once the rest holds no match.
    std::optional<std::uint32_t> free, mark;
    std::uint32_t at = Home(instance);
    for (std::uint32_t k = 0; k < RememberedProbes; ++k, at = (at + 1) % RememberedSlots) {
        const Remembered& r = s.remembered[at];
        const std::uint64_t key = r.instance.load(std::memory_order_relaxed);
        if (key == instance) {
            return at;
        }
        if (key == Unused || key == GivenUp) {
            free = free.value_or(at);
            if (key == Unused) {
                break;
            }
        } else if (!mark && r.value.load(std::memory_order_relaxed) >= Instances) {
            mark = at;
        }
    }
    // Empty when every place in reach holds another instance's entry number.
    return free ? free : mark;
}

void Remember(State& s, std::uint32_t at, std::uint64_t instance, std::uint32_t value) {
    Remembered& r = s.remembered[at];
    // Value before key: a reader that finds the new key with an acquire load then also finds its
    // value. Callers hold the mutex.
    r.value.store(value, std::memory_order_release);
    r.instance.store(instance, std::memory_order_release);
}

// Under the mutex, as the entry goes back: the instance stops remembering it, unless it has
// moved on to another entry or a mark.
void Forget(State& s, std::uint64_t instance, std::uint32_t entry) {
    const std::optional<std::uint32_t> at = PlaceOf(s, instance);
    if (at && s.remembered[*at].value.load(std::memory_order_relaxed) == entry) {
        // Marked as given up and not as unused, so that looks for instances further along still
        // pass over it.
        s.remembered[*at].instance.store(GivenUp, std::memory_order_release);
    }
}

// The entry when it holds this instance and this shape: the repeat takes no lock.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Known(State& s, std::uint32_t number,
                                                             std::uint64_t instance,
                                                             std::uint64_t shape,
                                                             std::uint64_t game_frame) {
    // Turns down marks and NothingRemembered alike, as both lie past the entry numbers.
    if (number >= Instances) {
        return std::nullopt;
    }
    Entry& e = s.entries[number];
    // An instance that now has another shape does not match. Find then reserves a new entry for
    // it, and the old one, no longer refreshed, goes idle and is retired.
    if (e.instance.load(std::memory_order_acquire) != instance ||
        e.shape.load(std::memory_order_acquire) != shape) {
        return std::nullopt;
    }
    // With the retirement's store of the instance and load of the frame, one of the two sees
    // the other: a retired entry is never handed out as used in this frame.
    if (e.last_used.load(std::memory_order_relaxed) != game_frame) {
        e.last_used.store(game_frame, std::memory_order_seq_cst);
    }
    const std::pair<std::uint64_t, std::uint64_t> out{e.vertices.load(std::memory_order_acquire),
                                                      e.state.load(std::memory_order_acquire)};
    // The addresses were read between two looks at the instance: if Retire has taken the entry in
    // the meantime, they are dropped and Find goes on to the mutex.
    if (e.instance.load(std::memory_order_seq_cst) != instance) {
        return std::nullopt;
    }
    return out;
}

// What Find makes of each: Matches goes on to reserve, Stale returns nothing and is tried again at
// the next call, CannotDeform is remembered for the shape, and Mismatch is counted but looked at
// again each time.
enum class ShapeCheck { Matches, Stale, CannotDeform, Mismatch };

// Whether the mesh record still describes the shape as it is now.
ShapeCheck CheckShape(std::uint64_t shape, const Meshes::MeshRecord* record) {
    // The record must be for this very shape and have the low bit of `ready` set, or its numbers
    // describe something else.
    if (record == nullptr || record->mesh.load(std::memory_order_acquire) != shape ||
        (record->ready.load(std::memory_order_acquire) & 1) == 0) {
        return ShapeCheck::Stale;
    }
    const std::uint64_t stream = shape + Meshes::Game::MeshStream;
    // The loads below read the game's memory directly, so the whole span they touch is tested
    // first: up to the stream, then 52 bytes and sixteen attributes of four bytes.
    if (!Core::GuestCanRead(reinterpret_cast<const void*>(shape),
                            Meshes::Game::MeshStream + StreamBytes)) {
        return ShapeCheck::Stale;
    }
    const auto attributes = Load<std::uint16_t>(stream + 28);
    // More than 16 attributes would lead past the span tested above.
    if (Load<std::uint16_t>(shape + Meshes::Game::MeshKind) != Meshes::Game::CachedKind ||
        attributes > 16) {
        return ShapeCheck::CannotDeform;
    }
    const auto stride = Load<std::uint16_t>(stream + 24);
    const auto descriptor = Load<std::uint64_t>(stream);
    // A stride of 0 must be caught here, before the division below. The 12 bytes reach to the end
    // of the size at byte 8.
    if (descriptor == 0 || stride == 0 ||
        !Core::GuestCanRead(reinterpret_cast<const void*>(descriptor), 12)) {
        return ShapeCheck::Mismatch;
    }
    // Whole vertices in the stream: 3200 bytes at a stride of 32 are 100.
    const std::uint32_t count = Load<std::uint32_t>(descriptor + 8) / stride;
    const std::uint8_t position = Load<std::uint8_t>(stream + 36);
    // The order matters: once the strides are known to be equal, the record's is not 0 either and
    // can be divided by. `position` is an index into the attributes and must lie below their
    // number.
    if (stride != record->stride || count == 0 || count != record->vertex_bytes / record->stride ||
        position >= attributes) {
        return ShapeCheck::Mismatch;
    }
    const std::uint64_t attribute = stream + 52 + 4ull * position;
    // Packs the attribute's first byte above its third, the form the record keeps: bytes 5 and 12
    // give 5 * 256 + 12 = 1292.
    const std::uint32_t word = (std::uint32_t{Load<std::uint8_t>(attribute)} << 8) |
                               Load<std::uint8_t>(attribute + 2);
    if (word != record->position || std::uint64_t{count} * stride > record->vertex_bytes) {
        return ShapeCheck::Mismatch;
    }
    return ShapeCheck::Matches;
}

// Takes the lowest free range of at least `bytes`; its start, or nullopt.
std::optional<std::uint64_t> TakeRange(State& s, std::uint64_t bytes) {
    // With 1024 bytes free at 0, taking 256 returns 0 and leaves 768 free at 256. When the free
    // bytes suffice only in separate pieces, the answer is nullopt: nothing is moved together.
    for (auto it = s.free_ranges.begin(); it != s.free_ranges.end(); ++it) {
        if (it->second < bytes) {
            continue;
        }
        // Both are read before the erase, which ends the iterator.
        const std::uint64_t start = it->first;
        const std::uint64_t left = it->second - bytes;
        s.free_ranges.erase(it);
        if (left != 0) {
            s.free_ranges.emplace(start + bytes, left);
        }
        return start;
    }
    return std::nullopt;
}

// Gives a range back, merged with the free ranges that touch it.
void GiveBack(State& s, Range range) {
    std::uint64_t start = range.start;
    std::uint64_t size = range.size;
    // With 256 bytes free at 0 and 256 at 768, giving back 512 at 256 first joins the range behind
    // it and then the one before, leaving 1024 free at 0. The range must not overlap a free one.
    auto after = s.free_ranges.lower_bound(start);
    if (after != s.free_ranges.end() && after->first == start + size) {
        size += after->second;
        after = s.free_ranges.erase(after);
    }
    if (after != s.free_ranges.begin()) {
        const auto before = std::prev(after);
        if (before->first + before->second == start) {
            start = before->first;
            size += before->second;
            s.free_ranges.erase(before);
        }
    }
    s.free_ranges.emplace(start, size);
}

void ClearEntry(Entry& e) {
    // The instance goes first, so that a Known running at the same time fails on it and does not
    // hand out the entry.
    e.instance.store(0, std::memory_order_seq_cst);
    e.shape.store(0, std::memory_order_release);
}

// Every vertex and compute reader and writer of deformed vertices.
constexpr auto Readers = S::eVertexShader | S::eComputeShader;
constexpr auto ReadWrite = A::eShaderStorageRead | A::eShaderStorageWrite;

void Retire(State& s, std::uint64_t frame, std::uint64_t game_frame) {
    // An entry is idle from the game frame after last + IdleFrames. Adding, rather than
    // subtracting, keeps a last use later than `game_frame` from wrapping into a huge age.
    const auto idle = [game_frame](std::uint64_t last) { return last + IdleFrames < game_frame; };
    std::erase_if(s.live, [&](std::uint32_t n) {
        Entry& e = s.entries[n];
        if (!idle(e.last_used.load(std::memory_order_seq_cst))) {
            return false;
        }
        const std::uint64_t instance = e.instance.load(std::memory_order_relaxed);
        // Known stores its frame and then reads the instance; here the instance is cleared and
        // then the frame is read. With both in sequentially consistent order, either Known sees
        // the 0 or the second look here sees the new frame.
        e.instance.store(0, std::memory_order_seq_cst);
        if (!idle(e.last_used.load(std::memory_order_seq_cst))) {
            // A Find used it meanwhile.
            e.instance.store(instance, std::memory_order_seq_cst);
            return false;
        }
        e.shape.store(0, std::memory_order_release);
        // The range stays reserved until frame + 1 has finished, because packets under way may
        // still name its addresses.
        s.pending.push_back({n, frame + 1, instance});
        s.retired_count.fetch_add(1, std::memory_order_relaxed);
        return true;
    });
}

// Takes the mutex because it returns ranges and entry numbers to the pools Find reserves from.
// From here on both may go to another instance.
void ReleaseFinished(State& s, std::uint64_t finished) {
    const std::scoped_lock lock{s.mutex};
    std::erase_if(s.pending, [&](const Pending& p) {
        if (p.frame > finished) {
            return false;
        }
        const Range range = s.ranges[p.entry];
        // The totals fall here and not at retirement, since a pending entry still holds its bytes.
        s.bytes.fetch_sub(range.size, std::memory_order_relaxed);
        s.instances.fetch_sub(1, std::memory_order_relaxed);
        GiveBack(s, range);
        // Uses the instance kept in the pending record; the entry's own is already 0.
        Forget(s, p.instance, p.entry);
        s.ranges[p.entry] = Range{};
        s.free_entries.push_back(p.entry);
        return true;
    });
}

void DestroyRetiredBlended(State& s, std::uint64_t finished) {
    std::erase_if(s.retired, [&](RetiredBlended& r) {
        // 0 means that no packet has used the successor yet, so newly recorded frames may still
        // name this buffer. If the successor was first used in frame 20, this one goes once
        // `finished` reaches 20.
        if (r.successor_frame == 0 || finished < r.successor_frame) {
            return false;
        }
        s.memory->Destroy(r.buffer);
        return true;
    });
}

// Gives new entries their first contents: the mesh's own vertices, and zeros where they are
// needed. It runs after the releases in Update and records copies, so it belongs outside any
// rendering.
void Initialise(State& s, vk::CommandBuffer cmd, std::uint64_t frame) {
    std::vector<std::uint32_t> fresh;
    std::vector<Range> ranges;
    {
        const std::scoped_lock lock{s.mutex};
        // The list and the ranges are taken under the mutex and the recording is done without it,
        // so game threads need not wait for it.
        fresh.swap(s.fresh);
        for (const std::uint32_t n : fresh) {
            ranges.push_back(s.ranges[n]);
        }
    }
    if (fresh.empty()) {
        return;
    }
    const auto& d = s.device->dispatch;
    // A range may have belonged to another instance before: earlier shader work and copies on the
    // buffer end before it is overwritten.
    MemoryBarrier(*s.device, cmd, Readers | S::eCopy | S::eClear, ReadWrite | A::eTransferWrite,
                  S::eCopy | S::eClear, A::eTransferWrite);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const std::uint32_t n = fresh[i];
        Entry& e = s.entries[n];
        const std::uint64_t shape = e.shape.load(std::memory_order_acquire);
        const Meshes::MeshRecord* record = e.record.load(std::memory_order_acquire);
        const Range range = ranges[i];
        // The mesh may have changed since Find looked at it. The last test keeps the copy inside
        // the range; larger vertices would run over the neighbour's.
        const bool valid = record != nullptr && shape != 0 &&
                           record->mesh.load(std::memory_order_acquire) == shape &&
                           (record->ready.load(std::memory_order_acquire) & 1) != 0 &&
                           Align256(record->vertex_bytes) <= range.size;
        if (!valid) {
            const std::uint64_t instance = e.instance.load(std::memory_order_relaxed);
            ClearEntry(e);
            // Its addresses may already be in a packet, so the range waits like that of a retired
            // entry and is not freed at once. The entry does not become live.
            s.pending.push_back({n, frame + 1, instance});
            continue;
        }
        const std::uint64_t copied = record->vertex_bytes;
        Meshes::CopyVertices(cmd, *record, s.deformed.buffer, range.start);
        const bool cloth =
            e.state.load(std::memory_order_relaxed) != 0 && record->cloth_particle_count != 0;
        if (cloth) {
            // For cloth the clear covers just the header at the start of the state, which lies
            // behind the vertices rounded up to 256.
            cmd.fillBuffer(s.deformed.buffer, range.start + Align256(copied), StateHeaderBytes, 0,
                           d);
        } else if (copied < range.size) {
            // Zeros from the last vertex byte to the end, padding and state alike: 1000 copied
            // bytes in a range of 1280 leave 280 to clear.
            cmd.fillBuffer(s.deformed.buffer, range.start + copied, range.size - copied, 0, d);
        }
        if (g_logged_instances.fetch_add(1, std::memory_order_relaxed) < LoggedInstances) {
            LOG_INFO(Render_Vulkan,
                     "Orvane: deformed instance {:#x} of shape {:#x}: {} bytes of {} a vertex",
                     e.instance.load(std::memory_order_relaxed), shape, copied, record->stride);
        }
        // From now on Retire watches it for idleness.
        s.live.push_back(n);
    }
    // Shaders of this frame may read or write the ranges, so they wait for the copies and clears.
    MemoryBarrier(*s.device, cmd, S::eCopy | S::eClear, A::eTransferWrite, Readers, ReadWrite);
}

// Shared by the grid kernel and both cloth kernels, which is why Record fills one block for the
// three.
struct GridPush {
    std::uint64_t jobs;
    std::uint64_t effectors;
    std::uint64_t grid;
};
static_assert(sizeof(GridPush) == 24);

struct BlendPush {
    std::uint64_t jobs;
    std::uint64_t blended;
    std::uint32_t count;
    std::uint32_t vertices;
};
static_assert(sizeof(BlendPush) == 24);

// A job count the header gives: within 1 and the room, or that kind is not recorded (a count past
// the room warned of once).
bool Runs(State& s, std::uint32_t count, std::uint32_t room, std::size_t kind,
          fmt::format_string<std::uint32_t, std::uint32_t> too_many) {
    // A count of 0 is ordinary and passes without a warning; one past the room runs none of its
    // jobs, not just the surplus.
    if (count > room && !s.warned[kind]) {
        s.warned[kind] = true;
        LOG_WARNING(Render_Vulkan, fmt::runtime(too_many), count, room);
    }
    return count >= 1 && count <= room;
}

void Dispatch(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, const void* push,
              std::uint32_t push_bytes, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto& d = s.device->dispatch;
    // Bounded on each axis by the device's limit. A 0 on any axis, such as a width of 0 in the
    // header, records nothing.
    x = std::min(x, s.most_groups[0]);
    y = std::min(y, s.most_groups[1]);
    z = std::min(z, s.most_groups[2]);
    if (x == 0 || y == 0 || z == 0) {
        return;
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, push_bytes, push, d);
    cmd.dispatch(x, y, z, d);
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = Restart(&Release, device, memory);
    const bool speedups = Settings::ExperimentalSpeedups();
    Pipelines& p = s.pipelines;
    PipelineBatch batch{device};
    // The 8 bytes are one address, that of the skin jobs.
    batch.Add(p.skin, Shaders::skin_comp, 8, {});
    batch.Add(p.grid, Shaders::effector_grid_comp, sizeof(GridPush), {});
    batch.Add(p.soft_body, Shaders::soft_body_comp, sizeof(GridPush), {});
    batch.Add(p.write, Shaders::soft_body_write_comp, sizeof(GridPush), {});
    static_cast<void>(batch.Build());
    // These four kernels are required. The blend kernel is left out, as a run can do without it.
    if (!p.skin.pipeline || !p.grid.pipeline || !p.soft_body.pipeline || !p.write.pipeline) {
        LOG_ERROR(Render_Vulkan, "Orvane: the deformers' kernels could not be made");
        return false;
    }
    using U = vk::BufferUsageFlagBits;
    // Copies out serve the crash catcher's and the tests' looks at them.
    const auto usage = U::eStorageBuffer | U::eTransferDst | U::eTransferSrc;
    s.deformed = memory.CreateBuffer(DeformedBytes, usage, Placement::DeviceLocal);
    s.grid = memory.CreateBuffer(GridBytes, usage, Placement::DeviceLocal);
    if (!s.deformed.buffer || !s.grid.buffer) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for the deformed vertices");
        return false;
    }
    if (speedups) {
        p.blend =
            CreateComputePipeline(device, Shaders::blend_comp, sizeof(BlendPush), {}, nullptr);
        s.blended = memory.CreateBuffer(FirstBlendedVertices * BlendedVertexBytes, usage,
                                        Placement::DeviceLocal);
        if (p.blend.pipeline && s.blended.buffer) {
            // Capacity and address are set only when both kernel and buffer exist. Otherwise they
            // stay 0, and no packet's buffer can match in Record.
            s.blended_capacity = FirstBlendedVertices;
            s.blended_address.store(s.blended.address, std::memory_order_release);
        } else {
            LOG_WARNING(Render_Vulkan, "Orvane: no blended vertices this run: the blend kernel "
                                       "or its buffer could not be made");
            Pipeline::Destroy(device, p.blend);
            memory.Destroy(s.blended);
            s.blended = Buffer{};
        }
    }
    const auto& limits = device.gpu.getProperties(device.dispatch).limits;
    for (std::size_t i = 0; i < 3; ++i) {
        s.most_groups[i] = limits.maxComputeWorkGroupCount[i];
    }
    s.grid_address.store(s.grid.address, std::memory_order_release);
    // Comes after the buffers because Find hands out addresses from the base stored here.
    ResetTable(s, s.deformed.address);
    return true;
}

// Tries three stages, each dearer than the last: the remembered entry without a lock, a look at
// the shape without a lock, then a reservation under the mutex. {0, 0} means the instance is not
// deformed at this call; otherwise the second address is 0 when there is no state.
std::pair<std::uint64_t, std::uint64_t> Find(std::uint64_t instance, std::uint64_t shape,
                                             const Meshes::MeshRecord* record,
                                             std::uint64_t game_frame, std::uint64_t extra) {
    State& s = TheState();
    const std::uint64_t base = s.base.load(std::memory_order_acquire);
    // The test for multiples of 4 also keeps the keys Unused and GivenUp out of the table.
    if (instance == 0 || instance % 4 != 0 || shape == 0 || base == 0) {
        return {0, 0};
    }
    const std::uint32_t remembered = Recall(s, instance);
    if (const auto known = Known(s, remembered, instance, shape, game_frame)) {
        return *known;
    }
    // The mark is made from the shape, so an instance that has since been given another shape is
    // looked at again.
    if (remembered == Game::CannotDeform(shape)) {
        return {0, 0};
    }
    switch (CheckShape(shape, record)) {
    case ShapeCheck::Matches:
        break;
    case ShapeCheck::Stale:
        return {0, 0};
    case ShapeCheck::CannotDeform: {
        const std::scoped_lock lock{s.mutex};
        // When no place is free, the shape is simply examined again at the next call.
        if (const std::optional<std::uint32_t> at = PlaceFor(s, instance)) {
            Remember(s, *at, instance, Game::CannotDeform(shape));
        }
    }
        [[fallthrough]];
    case ShapeCheck::Mismatch:
        s.mismatched.fetch_add(1, std::memory_order_relaxed);
        return {0, 0};
    }

    const std::uint64_t vertex_bytes = Align256(record->vertex_bytes);
    std::uint64_t state_bytes = 0;
    if (record->cloth_particle_count != 0 && record->cloth_particles != 0) {
        // The division comes first and drops the remainder, and one more block is added: 20
        // particles give 2 * 256 + 256 = 768 bytes.
        state_bytes = std::uint64_t{record->cloth_particle_count} / 8 * 256 + 256;
    } else if (extra != 0) {
        // Tested before rounding, since a value close to 2^64 would wrap to a small size in
        // Align256.
        if (extra > DeformedBytes) {
            return {0, 0};
        }
        state_bytes = Align256(extra);
    }
    const std::uint64_t bytes = vertex_bytes + state_bytes;
    if (bytes > DeformedBytes) {
        return {0, 0};
    }

    const std::scoped_lock lock{s.mutex};
    // Another game thread may have reserved it meanwhile.
    if (const auto known = Known(s, Recall(s, instance), instance, shape, game_frame)) {
        return *known;
    }
    // Every entry number has been handed out and none has come back yet.
    if (s.used == Instances && s.free_entries.empty()) {
        return {0, 0};
    }
    // The place is found before anything is taken, so a failure has nothing to undo. It stays
    // valid until Remember uses it because the mutex is held throughout.
    const std::optional<std::uint32_t> at = PlaceFor(s, instance);
    if (!at) {
        // Every place it may be looked for holds another instance's entry number: a range it
        // could not find again would be reserved anew at each call.
        if (!s.warned_unremembered) {
            s.warned_unremembered = true;
            LOG_WARNING(Render_Vulkan,
                        "Orvane: no place to remember deformed instance {:#x}; it is not "
                        "deformed (said once)",
                        instance);
        }
        return {0, 0};
    }
    // The range comes before the entry number, so that a full buffer costs no number.
    const std::optional<std::uint64_t> start = TakeRange(s, bytes);
    if (!start) {
        return {0, 0};
    }
    std::uint32_t n = 0;
    if (!s.free_entries.empty()) {
        n = s.free_entries.back();
        s.free_entries.pop_back();
    } else {
        n = s.used++;
    }
    s.ranges[n] = Range{*start, bytes};
    Entry& e = s.entries[n];
    const std::uint64_t vertices = base + *start;
    // The state starts right behind the vertices, at their size rounded up to 256.
    const std::uint64_t state = state_bytes != 0 ? vertices + vertex_bytes : 0;
    e.record.store(record, std::memory_order_relaxed);
    e.vertices.store(vertices, std::memory_order_relaxed);
    e.state.store(state, std::memory_order_relaxed);
    e.last_used.store(game_frame, std::memory_order_relaxed);
    e.shape.store(shape, std::memory_order_release);
    // Stored last: Known trusts the other fields only once it has read this instance.
    e.instance.store(instance, std::memory_order_seq_cst);
    s.instances.fetch_add(1, std::memory_order_relaxed);
    s.bytes.fetch_add(bytes, std::memory_order_relaxed);
    s.new_instances.fetch_add(1, std::memory_order_relaxed);
    // The addresses go out before the range has contents: work that uses them must be recorded
    // after the next Update.
    s.fresh.push_back(n);
    Remember(s, *at, instance, n);
    return {vertices, state};
}

std::uint64_t BlendedAddress() {
    return TheState().blended_address.load(std::memory_order_acquire);
}

std::uint64_t GridAddress() {
    return TheState().grid_address.load(std::memory_order_acquire);
}

// Entries retired in this call are not released in it, since they wait for frame + 1. Ranges
// released here can be reserved by a Find straight away.
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t finished,
            std::uint64_t game_frame) {
    State& s = TheState();
    if (s.device == nullptr) {
        return;
    }
    s.frame = frame;
    if (!s.grid_cleared) {
        // An empty list in every cell until the grid is first built.
        s.grid_cleared = true;
        cmd.fillBuffer(s.grid.buffer, 0, GridBytes, 0xFFFFFFFFu, s.device->dispatch);
        MemoryBarrier(*s.device, cmd, S::eClear, A::eTransferWrite,
                      S::eComputeShader | S::eVertexShader, ReadWrite);
    }
    Retire(s, frame, game_frame);
    ReleaseFinished(s, finished);
    DestroyRetiredBlended(s, finished);
    Initialise(s, cmd, frame);
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address) {
    State& s = TheState();
    if (s.device == nullptr) {
        return;
    }
    const Scene::Room& room = header.room;
    const auto blended = HeaderValue<std::uint64_t>(header, BlendedBuffer);
    // A packet made before the blended buffer grew carries the old address and is not blended into
    // the new one.
    const bool current = blended != 0 && blended == s.blended.address;
    if (current) {
        // The first packet that names the present buffer dates all earlier ones still waiting.
        // Until then they stay, as packets may still name them.
        for (RetiredBlended& r : s.retired) {
            if (r.successor_frame == 0) {
                r.successor_frame = s.frame;
            }
        }
    }
    const bool skin = Runs(s, HeaderValue<std::uint32_t>(header, SkinCount), room[SkinRoom], 0,
                           "Orvane: a packet claims {} skin jobs, more than its room of {}; they "
                           "are not run (said once)");
    const bool blend = Runs(s, HeaderValue<std::uint32_t>(header, BlendCount), room[BlendRoom], 1,
                            "Orvane: a packet claims {} blend jobs, more than its room of {}; they "
                            "are not run (said once)") &&
                       current && s.pipelines.blend.pipeline;
    const bool soft =
        Runs(s, HeaderValue<std::uint32_t>(header, SoftBodyCount), room[SoftBodyRoom], 2,
             "Orvane: a packet claims {} cloth jobs, more than its room of {}; they "
             "are not run (said once)");
    // Cloth needs the grid, and grass or branches alone are enough to have it built.
    const bool grid = soft || HeaderValue<std::uint32_t>(header, GrassCount) != 0 ||
                      HeaderValue<std::uint32_t>(header, BranchCount) != 0;
    if (!skin && !blend && !soft && !grid) {
        return;
    }
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    const GridPush cloth{slot_address + arrays.cloth_jobs, slot_address + EffectorsOffset,
                         s.grid.address};
    const std::uint32_t cloth_jobs = HeaderValue<std::uint32_t>(header, SoftBodyCount);
    // Waits for earlier frames' shaders, which may still be using the vertices and the grid.
    MemoryBarrier(*s.device, cmd, Readers, A::eShaderStorageWrite, S::eComputeShader, ReadWrite);
    if (grid) {
        // One workgroup for each slice of the grid, along z.
        Dispatch(s, cmd, s.pipelines.grid, &cloth, sizeof(cloth), 1, 1, GridSlices);
    }
    if (skin) {
        const std::uint64_t jobs = slot_address + arrays.skin_jobs;
        Dispatch(s, cmd, s.pipelines.skin, &jobs, sizeof(jobs),
                 HeaderValue<std::uint32_t>(header, SkinWidth),
                 HeaderValue<std::uint32_t>(header, SkinCount), 1);
    }
    if (blend) {
        // Held to the buffer and to the room as well as to the packet's own count. If 0 is left,
        // Dispatch records nothing.
        const std::uint32_t vertices = std::min({HeaderValue<std::uint32_t>(header, BlendedCount),
                                                 s.blended_capacity, room[BlendedRoom]});
        const BlendPush push{slot_address + arrays.blend_jobs, s.blended.address,
                             HeaderValue<std::uint32_t>(header, BlendCount), vertices};
        // Rounded up: 65 vertices take two groups of 64.
        Dispatch(s, cmd, s.pipelines.blend, &push, sizeof(push),
                 static_cast<std::uint32_t>((std::uint64_t{vertices} + 63) / 64), 1, 1);
    }
    if (soft) {
        // The grid, skin and blend dispatches above run with no barrier between them, so none may
        // depend on another. The cloth reads after all of them, which is why it waits here.
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                      ReadWrite);
        Dispatch(s, cmd, s.pipelines.soft_body, &cloth, sizeof(cloth),
                 HeaderValue<std::uint32_t>(header, SoftBodyWidth), cloth_jobs, 1);
        // The write kernel works on what the cloth kernel has just stored, so the two must not
        // overlap.
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                      ReadWrite);
        Dispatch(s, cmd, s.pipelines.write, &cloth, sizeof(cloth),
                 HeaderValue<std::uint32_t>(header, WriteWidth), cloth_jobs, 1);
    }
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, Readers,
                  A::eShaderStorageRead);
}

// Also true when there is no blending in this run, since then there is nothing to grow. The old
// contents are not copied over.
bool HoldBlended(std::uint32_t vertices) {
    State& s = TheState();
    if (s.device == nullptr || !s.pipelines.blend.pipeline || !s.blended.buffer ||
        s.blended_capacity >= vertices) {
        return true;
    }
    using U = vk::BufferUsageFlagBits;
    Buffer grown = s.memory->CreateBuffer(std::uint64_t{vertices} * BlendedVertexBytes,
                                          U::eStorageBuffer | U::eTransferDst | U::eTransferSrc,
                                          Placement::DeviceLocal);
    if (!grown.buffer) {
        s.memory->Destroy(grown);
        return false;
    }
    // Entered without a successor frame: it cannot be destroyed until Record has seen a packet
    // that names the new buffer.
    s.retired.push_back({s.blended, 0});
    s.blended = grown;
    s.blended_capacity = vertices;
    s.blended_address.store(grown.address, std::memory_order_release);
    LOG_INFO(Render_Vulkan, "Orvane: the blended vertices grew to {}", vertices);
    return true;
}

Counts TakeCounts() {
    State& s = TheState();
    Counts out;
    out.instances = s.instances.load(std::memory_order_relaxed);
    out.bytes = s.bytes.load(std::memory_order_relaxed);
    out.new_instances = s.new_instances.exchange(0, std::memory_order_relaxed);
    out.retired = s.retired_count.exchange(0, std::memory_order_relaxed);
    out.mismatched = s.mismatched.exchange(0, std::memory_order_relaxed);
    return out;
}

} // namespace Orvane::Deformers

namespace Orvane::DeformersDetail {

// Leaves the device null, so Update, Record and HoldBlended do nothing, while Find hands out
// addresses counted from `address`. Entries reserved this way stay fresh, as no Initialise runs.
void StartWithoutDevice(std::uint64_t address, std::uint64_t blended) {
    using namespace Deformers;
    State& s = TheState();
    Release(s);
    ResetTable(s, address);
    s.blended_address.store(blended, std::memory_order_release);
}

vk::Buffer DeformedBuffer() {
    return Deformers::TheState().deformed.buffer;
}

std::uint64_t DeformedAddress() {
    return Deformers::TheState().base.load(std::memory_order_acquire);
}

// A copy in order of start, taken under the mutex, so it must not be called while HoldTable's lock
// is held on the same thread.
std::vector<std::pair<std::uint64_t, std::uint64_t>> FreeRanges() {
    Deformers::State& s = Deformers::TheState();
    const std::scoped_lock lock{s.mutex};
    return {s.free_ranges.begin(), s.free_ranges.end()};
}

vk::Buffer GridBuffer() {
    return Deformers::TheState().grid.buffer;
}

vk::Buffer BlendedBuffer() {
    return Deformers::TheState().blended.buffer;
}

std::size_t RetiredBlended() {
    return Deformers::TheState().retired.size();
}

std::uint32_t RememberedHome(std::uint64_t instance) {
    return Deformers::Home(instance);
}

// While the lock is held, a Find that has to reserve waits, but one that finds its entry by the
// remembered number still returns. The holding thread must not reserve itself, as the mutex is not
// recursive.
std::unique_lock<std::mutex> HoldTable() {
    return std::unique_lock{Deformers::TheState().mutex};
}

} // namespace Orvane::DeformersDetail
