/*
 * Keeps copies of movie frames, found by the key of the texture they belong to. Hooks on two game
 * functions call OnUpdate, which copies a new frame into the live table, and OnKeep, which copies
 * a live frame into the kept table. Writers hold one mutex; Find, Update and ReadState go without
 * it and repeat a read when the record's sequence number has changed. Each record has two buffers,
 * so a new frame is written beside the one shown. Collect frees idle buffers after a delay that
 * gives readers time to finish.
 */
#include "graphics/orvane/textures/movies.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/host_load.h"

namespace Orvane::Movies {

namespace {

constexpr Hooks::Place UpdatePlace = Hooks::Prologue(0x1519400);
constexpr Hooks::Place KeepPlace = Hooks::Prologue(0x1519D40);
constexpr std::uint32_t StaleSeconds = 30;
constexpr std::uint32_t ReleaseDelaySeconds = 4;

// Written under the module mutex, read by the render thread through `sequence`; every field is
// an atomic so those lock-free reads are well defined.
struct Record {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> frame_number{0};
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> source{0};
    std::atomic<bool> has_frame{false};
    // Index of the buffer readers are shown; the next frame goes into the other one.
    std::atomic<std::uint32_t> current{0};
    // In order: a 16-bit value from the texture, visible width, visible height, pitch, height,
    // left crop and top crop.
    std::array<std::atomic<std::int32_t>, 7> constants{};
    std::array<std::atomic<std::uint8_t*>, 2> buffers{};
    std::uint32_t last_copy = 0; // mutex only
};

struct Retired {
    std::uint8_t* buffer;
    std::uint32_t time;
};

const auto g_start = std::chrono::steady_clock::now();

std::uint32_t SteadySeconds() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_start)
            .count());
}

bool NoFrames(std::uint64_t, FrameInfo&) {
    return false;
}

std::atomic<FrameSource> g_source{&NoFrames};
std::atomic<Clock> g_clock{&SteadySeconds};

std::mutex g_mutex;
Record g_live[LiveRecords];
Record g_kept[KeptRecords];
std::size_t g_live_next = 0; // mutex
std::size_t g_kept_next = 0; // mutex
// Shared by both tables, so a later write gets a higher frame number whichever table it goes to.
std::uint32_t g_counter = 0; // mutex
std::vector<Retired> g_retired; // mutex
std::size_t g_buffers = 0;      // mutex

std::atomic<std::uint32_t> g_update_logs{0};
std::atomic<std::uint32_t> g_keep_logs{0};
std::atomic<std::uint32_t> g_copy_logs{0};

std::uint32_t Now() {
    return g_clock.load(std::memory_order_relaxed)();
}

using Host::Load;

// The key a texture object names, or 0.
std::uint64_t KeyOf(std::uint64_t texture) {
    if (texture == 0) {
        return 0;
    }
    // The texture holds a pointer at 0x28, and the key is the value it points to. A null pointer
    // gives 0, which callers treat as no key.
    const auto key_pointer = Load<std::uint64_t>(texture + 0x28);
    return key_pointer == 0 ? 0 : Load<std::uint64_t>(key_pointer);
}

// Makes the sequence odd, and the fence keeps the field stores that follow from being seen before
// it. A plain load and store is enough because writers hold g_mutex.
void BeginWrite(Record& record) {
    record.sequence.store(record.sequence.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void EndWrite(Record& record) {
    record.sequence.store(record.sequence.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
}

// Clears only the key; the buffers stay until Collect meets the key 0 and retires them.
void Invalidate(Record* table, std::size_t count, std::uint64_t key) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].key.load(std::memory_order_relaxed) == key) {
            BeginWrite(table[i]);
            table[i].key.store(0, std::memory_order_relaxed);
            EndWrite(table[i]);
        }
    }
}

// Reuses the key's own record, so a nonzero key appears at most once in a table. Otherwise records
// are taken in turn, whatever they hold.
Record& Choose(Record* table, std::size_t count, std::size_t& next, std::uint64_t key) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].key.load(std::memory_order_relaxed) == key) {
            return table[i];
        }
    }
    Record& taken = table[next];
    next = (next + 1) % count;
    return taken;
}

// Fills the buffer readers are not shown and leaves `current` alone, so the frame stays unseen
// until WriteRecord swaps the two. A null source, a size of 0 or one above FrameBufferBytes
// changes nothing.
bool CopyFrame(Record& record, const std::uint8_t* source, std::uint64_t size) {
    if (source == nullptr || size == 0 || size > FrameBufferBytes) {
        return false;
    }
    record.last_copy = Now();
    auto& target = record.buffers[1 - record.current.load(std::memory_order_relaxed)];
    if (target.load(std::memory_order_relaxed) == nullptr) {
        target.store(new std::uint8_t[FrameBufferBytes](), std::memory_order_relaxed);
        ++g_buffers;
    }
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.load(std::memory_order_relaxed), source, size);
    if (g_copy_logs.fetch_add(1, std::memory_order_relaxed) < 8) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        LOG_INFO(Render_Vulkan, "Orvane movies: frame copied, {} bytes in {} us", size, us);
    }
    return true;
}

// Makes the result of CopyFrame visible. When `copied` is false the record still gets its key,
// source and number, but the previous buffer index and constants remain.
void WriteRecord(Record& record, std::uint64_t key, std::uint64_t source, bool copied,
                 const Constants& constants) {
    BeginWrite(record);
    record.frame_number.store(++g_counter, std::memory_order_relaxed);
    record.key.store(key, std::memory_order_relaxed);
    record.source.store(source, std::memory_order_relaxed);
    record.has_frame.store(copied, std::memory_order_relaxed);
    if (copied) {
        record.current.store(1 - record.current.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
        for (std::size_t i = 0; i < constants.size(); ++i) {
            record.constants[i].store(constants[i], std::memory_order_relaxed);
        }
    }
    EndWrite(record);
}

// One stable read of a record; `read` takes the fields it wants.
template <typename F>
void Consistent(const Record& record, F&& read) {
    // An odd sequence means a write is under way, and a changed one means the fields may be mixed.
    // `read` can therefore run several times and must simply overwrite its results.
    for (;;) {
        const std::uint32_t before = record.sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            read();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (record.sequence.load(std::memory_order_relaxed) == before) {
                return;
            }
        }
    }
}

FrameView ViewOf(const Record& record, std::uint64_t key, std::uint32_t slot,
                 std::uint64_t* source = nullptr) {
    FrameView view{};
    std::uint64_t seen = 0;
    Consistent(record, [&] {
        seen = record.key.load(std::memory_order_relaxed);
        view.has_frame = record.has_frame.load(std::memory_order_relaxed);
        view.slot = slot;
        view.frame_number = record.frame_number.load(std::memory_order_relaxed);
        view.data = record.buffers[record.current.load(std::memory_order_relaxed) & 1].load(
            std::memory_order_relaxed);
        for (std::size_t i = 0; i < view.constants.size(); ++i) {
            view.constants[i] = record.constants[i].load(std::memory_order_relaxed);
        }
        if (source != nullptr) {
            *source = record.source.load(std::memory_order_relaxed);
        }
    });
    // The record may have been taken for another key since the caller found it, so the key read
    // together with the fields decides.
    if (seen != key) {
        return FrameView{};
    }
    return view;
}

void Retire(std::atomic<std::uint8_t*>& buffer, std::uint32_t now) {
    std::uint8_t* pointer = buffer.load(std::memory_order_relaxed);
    if (pointer != nullptr) {
        g_retired.push_back({pointer, now});
        buffer.store(nullptr, std::memory_order_relaxed);
    }
}

} // namespace

void SetFrameSource(FrameSource source) {
    g_source.store(source != nullptr ? source : &NoFrames);
}

void SetClock(Clock clock) {
    g_clock.store(clock != nullptr ? clock : &SteadySeconds);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    const int update = Hooks::Wrap(base, UpdatePlace, generator, capacity, &OnUpdate, 0);
    if (!Hooks::Went(update)) {
        return false;
    }
    return Hooks::Went(Hooks::Wrap(base, KeepPlace, generator, capacity, &OnKeep, 0));
}

void OnUpdate(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t result) {
    const std::uint64_t movie = arguments->rdi;
    // The hooked function's answer is in the low byte, so the higher bits are ignored.
    if ((result & 0xFF) == 0 || movie == 0) {
        return;
    }
    const auto texture = Load<std::uint64_t>(movie + 0x90);
    const std::uint64_t key = KeyOf(texture);
    if (key == 0) {
        return;
    }
    FrameInfo info{};
    if (!g_source.load(std::memory_order_relaxed)(Load<std::uint64_t>(movie + 0x08), info)) {
        return;
    }
    // Differences are made in 64 bits and cut to 32: a pitch of 16 with side crops of 10 and 10
    // gives -4, which CopyPlanes treats as 0.
    const auto signed_of = [](std::uint64_t v) { return static_cast<std::int32_t>(v); };
    const Constants constants{
        static_cast<std::int32_t>(Load<std::uint16_t>(texture + 0x1A)),
        signed_of(std::uint64_t{info.pitch} - info.crop_left - info.crop_right),
        signed_of(std::uint64_t{info.height} - info.crop_top - info.crop_bottom),
        signed_of(info.pitch),
        signed_of(info.height),
        signed_of(info.crop_left),
        signed_of(info.crop_top)};
    if (g_update_logs.fetch_add(1, std::memory_order_relaxed) < 4) {
        LOG_INFO(Render_Vulkan, "Orvane movies: frame into {:#x} from {:#x}, constants {}", key,
                 reinterpret_cast<std::uint64_t>(info.data), fmt::join(constants, " "));
    }
    // Leaves the record alone, so the previous frame of this key stays available.
    if (info.data == nullptr) {
        return;
    }
    // Choosing the record and invalidating the other table's happen under the lock too: two
    // movie threads must never take one record.
    std::scoped_lock lock{g_mutex};
    // A key is meant to be in one table at a time: here it leaves the kept one, and OnKeep does
    // the reverse.
    Invalidate(g_kept, KeptRecords, key);
    Record& record = Choose(g_live, LiveRecords, g_live_next, key);
    // Full luma plus chroma with half as many rows: a pitch of 1920 and a height of 1088 give
    // 2088960 * 3 / 2 = 3133440 bytes.
    const std::uint64_t size = std::uint64_t{info.pitch} * info.height * 3 / 2;
    const bool copied = CopyFrame(record, info.data, size);
    WriteRecord(record, key, 0, copied, constants);
}

// `result` is the texture the frame is kept in, and the movie's texture at 0x90 is its source. If
// that equals the one at 0xA0 there is no source, and no record is written.
void OnKeep(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t result) {
    const std::uint64_t keeper = KeyOf(result);
    if (keeper == 0) {
        return;
    }
    const std::uint64_t movie = arguments->rdi;
    std::uint64_t source = 0;
    if (movie != 0) {
        const auto texture = Load<std::uint64_t>(movie + 0x90);
        if (texture != 0 && texture != Load<std::uint64_t>(movie + 0xA0)) {
            source = KeyOf(texture);
        }
    }
    if (g_keep_logs.fetch_add(1, std::memory_order_relaxed) < 8) {
        LOG_INFO(Render_Vulkan, "Orvane movies: frame of {:#x} kept in {:#x}", source, keeper);
    }
    if (source == 0) {
        return;
    }
    std::scoped_lock lock{g_mutex};
    // Done before the search below, so if `keeper` and `source` are the same key no live frame is
    // found.
    Invalidate(g_live, LiveRecords, keeper);
    Record& record = Choose(g_kept, KeptRecords, g_kept_next, keeper);
    bool copied = false;
    Constants constants{};
    for (Record& live : g_live) {
        if (live.key.load(std::memory_order_relaxed) == source &&
            live.has_frame.load(std::memory_order_relaxed)) {
            for (std::size_t i = 0; i < constants.size(); ++i) {
                constants[i] = live.constants[i].load(std::memory_order_relaxed);
            }
            const std::uint64_t size =
                std::uint64_t(std::uint32_t(constants[3])) * std::uint32_t(constants[4]) * 3 / 2;
            copied = CopyFrame(
                record, live.buffers[live.current.load(std::memory_order_relaxed)].load(), size);
            break;
        }
    }
    // Written even when no frame was copied, so that Update can still report the source.
    WriteRecord(record, keeper, source, copied, constants);
}

State ReadState(std::uint32_t index) {
    if (index >= LiveRecords) {
        return {};
    }
    State state{};
    const Record& record = g_live[index];
    Consistent(record, [&] {
        state.key = record.key.load(std::memory_order_relaxed);
        state.frame_number = record.frame_number.load(std::memory_order_relaxed);
    });
    return state;
}

FrameView Find(std::uint64_t key) {
    if (key == 0) {
        return {};
    }
    for (std::uint32_t i = 0; i < LiveRecords; ++i) {
        if (g_live[i].key.load(std::memory_order_relaxed) == key) {
            return ViewOf(g_live[i], key, i);
        }
    }
    return {};
}

// Searches the kept table and writes nothing; a record whose source is 0 counts as not found.
KeptView Update(std::uint64_t key) {
    if (key == 0) {
        return {};
    }
    for (const Record& record : g_kept) {
        if (record.key.load(std::memory_order_relaxed) == key) {
            KeptView kept{};
            kept.frame = ViewOf(record, key, 0, &kept.source);
            if (kept.source == 0) {
                return {};
            }
            kept.frame_number = kept.frame.frame_number;
            return kept;
        }
    }
    return {};
}

// Writes the luma rows and, directly below them, the chroma rows, each `pitch` bytes apart.
// `destination` must hold pitch * rows bytes; bytes beyond the visible width keep their old
// values.
void CopyPlanes(const FrameView& view, std::uint8_t* destination, std::uint32_t pitch,
                std::uint32_t rows) {
    if (!view.has_frame || view.data == nullptr || destination == nullptr) {
        return;
    }
    const auto& c = view.constants;
    const std::uint64_t width = std::uint32_t(std::max(c[1], 0));
    const std::uint64_t visible = std::uint32_t(std::max(c[2], 0));
    const std::uint64_t frame_pitch = std::uint32_t(c[3]);
    const std::uint64_t height = std::uint32_t(c[4]);
    const std::uint64_t left = std::uint32_t(c[5]);
    const std::uint64_t top = std::uint32_t(c[6]);
    // Luma goes first and chroma gets what is left: with 1080 visible rows, `rows` of 1620 gives
    // 1080 and 540, while 1200 gives 1080 and 120.
    const std::uint64_t luma_rows = std::min<std::uint64_t>(visible, rows);
    const std::uint64_t chroma_rows = std::min<std::uint64_t>(rows - luma_rows, visible / 2);
    const std::uint64_t row_bytes = std::min<std::uint64_t>(width, pitch);
    // The record's constants were checked against the buffer when it was copied; still, never
    // read past it.
    const auto inside = [&](std::uint64_t offset) {
        // The second test subtracts instead of adding, so a huge offset cannot wrap round and
        // pass.
        return offset <= FrameBufferBytes && row_bytes <= FrameBufferBytes - offset;
    };
    for (std::uint64_t r = 0; r < luma_rows; ++r) {
        const std::uint64_t from = left + (top + r) * frame_pitch;
        if (inside(from)) {
            std::memcpy(destination + r * pitch, view.data + from, row_bytes);
        }
    }
    for (std::uint64_t r = 0; r < chroma_rows; ++r) {
        // Chroma follows pitch * height luma bytes and has half the rows, so the top crop is
        // halved: pitch 1920, height 1088, left 0 and top 4 start at 2088960 + 2 * 1920 = 2092800.
        const std::uint64_t from = frame_pitch * height + left + (top / 2 + r) * frame_pitch;
        if (inside(from)) {
            std::memcpy(destination + (luma_rows + r) * pitch, view.data + from, row_bytes);
        }
    }
}

void Collect() {
    std::scoped_lock lock{g_mutex};
    const std::uint32_t now = Now();
    const auto sweep = [&](Record& record) {
        // Find and Update never return a record with key 0, so both of its buffers can go.
        if (record.key.load(std::memory_order_relaxed) == 0) {
            Retire(record.buffers[0], now);
            Retire(record.buffers[1], now);
        } else if (now - record.last_copy >= StaleSeconds) {
            Retire(record.buffers[1 - record.current.load(std::memory_order_relaxed)], now);
        }
    };
    std::for_each(std::begin(g_live), std::end(g_live), sweep);
    std::for_each(std::begin(g_kept), std::end(g_kept), sweep);
    // Puts the buffers to keep in front: one retired at second 10 is kept at 14 and deleted at 15.
    // Those retired in this sweep have age 0 and stay.
    const auto freed = std::stable_partition(g_retired.begin(), g_retired.end(),
                                             [&](const Retired& r) {
                                                 return now - r.time <= ReleaseDelaySeconds;
                                             });
    for (auto it = freed; it != g_retired.end(); ++it) {
        delete[] it->buffer;
        --g_buffers;
    }
    g_retired.erase(freed, g_retired.end());
}

std::size_t BuffersHeld() {
    std::scoped_lock lock{g_mutex};
    return g_buffers;
}

} // namespace Orvane::Movies
