// The records the AV player exchanges with the game (in the game's layout), its status codes,
// and the small queue and signal types its threads meet on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/enum_names.h"
#include "core/libraries/error_codes.h"

namespace Libraries::AvPlayer {

#include "core/libraries/avplayer/avplayer_errors.inc"

using AvPlayerAllocate = void* (*)(void* object, std::uint32_t alignment, std::uint32_t size);
using AvPlayerDeallocate = void (*)(void* object, void* memory);
using AvPlayerOpenFile = std::int32_t (*)(void* object, const char* file_name);
using AvPlayerCloseFile = std::int32_t (*)(void* object);
using AvPlayerReadOffsetFile = std::int32_t (*)(void* object, std::uint8_t* buffer,
                                                std::uint64_t position, std::uint32_t length);
using AvPlayerSizeFile = std::uint64_t (*)(void* object);
using AvPlayerEventCallback = void (*)(void* object, std::int32_t event_id, std::int32_t source_id,
                                       void* event_data);

// `object_ptr` is the game's own context and goes back to it as the first argument of each
// callback. Plain and texture memory have separate pairs, so a block must be returned through the
// pair it came from.
struct OrbisAvPlayerMemAllocator {
    void* object_ptr;
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocate allocate_texture;
    AvPlayerDeallocate deallocate_texture;
};
// Five 8-byte pointers make 40 bytes. These asserts hold the records to the game's layout, which a
// changed field would break without any other sign.
static_assert(sizeof(OrbisAvPlayerMemAllocator) == 40);

// The player uses these only as a full set of four; with any one null it drops them all. Reads
// carry their own position, so there is no seek callback.
struct OrbisAvPlayerFileReplacement {
    void* object_ptr;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};
static_assert(sizeof(OrbisAvPlayerFileReplacement) == 40);

// A callback may call back into the library on the same thread, even to close its player.
struct OrbisAvPlayerEventReplacement {
    void* object_ptr;
    AvPlayerEventCallback event_callback;
};
static_assert(sizeof(OrbisAvPlayerEventReplacement) == 16);

// One block of settings, copied whole at init. AvPlayer keeps two copies: the game's own and one
// whose callbacks lead through the player.
struct OrbisAvPlayerInitData {
    OrbisAvPlayerMemAllocator memory_replacement;
    OrbisAvPlayerFileReplacement file_replacement;
    OrbisAvPlayerEventReplacement event_replacement;
    std::int32_t debug_level;
    std::uint32_t base_priority;
    std::int32_t num_output_video_framebuffers;
    bool auto_start;
    std::uint8_t reserved[3];
    const char* default_language;
};
static_assert(sizeof(OrbisAvPlayerInitData) == 120);
// The three callback records take 40 + 40 + 16 = 96 bytes and the three 32-bit fields end at 108.
// The flag and 3 reserved bytes reach 112, where the 8-byte pointer is aligned, for 120 in all.
static_assert(offsetof(OrbisAvPlayerInitData, auto_start) == 108);

// Holds much the same settings in another order, so it cannot be cast to OrbisAvPlayerInitData;
// sceAvPlayerInitEx converts it.
struct OrbisAvPlayerInitDataEx {
    std::uint64_t this_size;
    OrbisAvPlayerMemAllocator memory_replacement;
    OrbisAvPlayerFileReplacement file_replacement;
    OrbisAvPlayerEventReplacement event_replacement;
    const char* default_language;
    std::uint8_t thread_settings[52];
    std::int32_t num_output_video_framebuffers;
    bool auto_start;
    std::uint8_t reserved[7];
};
static_assert(offsetof(OrbisAvPlayerInitDataEx, default_language) == 104);
// The language pointer ends at 112, and 52 bytes of thread settings bring this field to 164.
static_assert(offsetof(OrbisAvPlayerInitDataEx, num_output_video_framebuffers) == 164);
static_assert(offsetof(OrbisAvPlayerInitDataEx, auto_start) == 168);

struct OrbisAvPlayerSourceDetails {
    // Read together with uri_length and not as a terminated string.
    const char* uri;
    std::uint32_t uri_length;
    std::uint8_t reserved1[68];
    std::uint32_t source_type;
    std::uint8_t reserved2[44];
};
// 8 + 4 + 68 = 80: the reserved bytes are there to put the type where the game writes it.
static_assert(offsetof(OrbisAvPlayerSourceDetails, source_type) == 80);

// Kept as raw bytes: only the size is laid down here, and the record is handed to the state as it
// is.
struct OrbisAvPlayerPostInitData {
    std::uint8_t bytes[132];
};

enum class OrbisAvPlayerStreamType : std::uint32_t {
    Video = 0,
    Audio = 1,
    TimedText = 2,
    Unknown = 3,
};

// The video and audio details the stream information and a frame's information share.
struct OrbisAvPlayerVideo {
    std::uint32_t width;
    std::uint32_t height;
    float aspect_ratio;
    std::uint8_t language_code[4];
};
// 16 bytes, like the video details, so the union of the two has the same size whichever is in use.
struct OrbisAvPlayerAudio {
    std::uint16_t channel_count;
    std::uint8_t reserved[2];
    std::uint32_t sample_rate;
    std::uint32_t size;
    std::uint8_t language_code[4];
};

// `type` tells which member of the union is meaningful. Its largest members have 16 bytes, so the
// record is 4 + 4 + 16 + 8 + 8 = 40.
struct OrbisAvPlayerStreamInfo {
    OrbisAvPlayerStreamType type;
    std::uint8_t reserved[4];
    union {
        OrbisAvPlayerVideo video;
        OrbisAvPlayerAudio audio;
        struct {
            std::uint8_t language_code[4];
            std::uint16_t text_size;
            std::uint16_t font_size;
        } subtitle;
    } details;
    std::uint64_t duration;
    std::uint64_t start_time;
};
static_assert(sizeof(OrbisAvPlayerStreamInfo) == 40);

// No field says whether this is video or audio; the reader has to know from the call that filled
// it.
struct OrbisAvPlayerFrameInfoEx {
    void* data;
    std::uint32_t reserved;
    std::uint32_t padding;
    std::uint64_t timestamp;
    union {
        struct {
            std::uint32_t width;
            std::uint32_t height;
            float aspect_ratio;
            std::uint8_t language_code[4];
            std::uint32_t framerate;
            std::uint32_t crop_left_offset;
            std::uint32_t crop_right_offset;
            std::uint32_t crop_top_offset;
            std::uint32_t crop_bottom_offset;
            std::uint32_t pitch;
            std::uint8_t luma_bit_depth;
            std::uint8_t chroma_bit_depth;
            bool video_full_range;
            // Fills the video details up to 80 bytes: 43 are used before it. With the 24 bytes
            // ahead of the union that gives 104.
            std::uint8_t reserved[37];
        } video;
        struct {
            std::uint16_t channel_count;
            std::uint8_t reserved[2];
            std::uint32_t sample_rate;
            std::uint32_t size;
            std::uint8_t language_code[4];
            // Brings the audio details from 16 to the same 80 bytes as the video ones.
            std::uint8_t rest[64];
        } audio;
    } details;
};
static_assert(sizeof(OrbisAvPlayerFrameInfoEx) == 104);

// The short form: the same leading pointer and timestamp offsets as the extended record, but only
// 16 bytes of details, without crop, pitch or bit depth.
struct OrbisAvPlayerFrameInfo {
    void* data;
    std::uint8_t reserved[8];
    std::uint64_t timestamp;
    union {
        OrbisAvPlayerVideo video;
        OrbisAvPlayerAudio audio;
    } details;
};
static_assert(sizeof(OrbisAvPlayerFrameInfo) == 40);

// Events passed to the game's callback.
#define ORVANE_AV_PLAYER_EVENTS(X)                                                                 \
    X(StateStop, 0x01)                                                                             \
    X(StateReady, 0x02)                                                                            \
    X(StatePlay, 0x03)                                                                             \
    X(StatePause, 0x04)                                                                            \
    X(StateBuffering, 0x05)                                                                        \
    X(TimedTextDelivery, 0x10)                                                                     \
    X(WarningId, 0x20)                                                                             \
    X(Encryption, 0x30)                                                                            \
    X(DrmError, 0x40)
// Built from the list above, so a new event is added there. The numbers are what the game's
// callback receives and must not change.
enum class OrbisAvPlayerEvents : std::int32_t { ORVANE_AV_PLAYER_EVENTS(ORVANE_ENUMERATOR) };

// Source types of a path.
enum class AvPlayerSourceType : std::uint32_t {
    // As an argument it asks the player to judge by the path; as an answer of GetSourceType it
    // means that no known extension was found.
    Unknown = 0,
    FileMp4 = 1,
    Hls = 8,
};

// The type of a path given as pointer and length (its extension, or HLS for ".m3u8").
AvPlayerSourceType GetSourceType(std::string_view path);

// A mutex and a double-ended queue.
template <typename T>
class AvPlayerFifo {
public:
    void Push(T value) {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(value));
        // Stored while the mutex is held, so that the stores follow the order of the changes to
        // the queue.
        size.store(queue.size(), std::memory_order_relaxed);
    }
    // Does not wait for an element: an empty queue gives nothing at once.
    std::optional<T> Pop() {
        std::scoped_lock lock{mutex};
        if (queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(queue.front());
        queue.pop_front();
        size.store(queue.size(), std::memory_order_relaxed);
        return value;
    }
    // Calls `visit` on the front element, if any, while the queue is locked.
    template <typename Fn>
    bool Front(Fn&& visit) {
        std::scoped_lock lock{mutex};
        if (queue.empty()) {
            return false;
        }
        // The visitor runs with the mutex held, so it must not call Push, Pop, Front or Clear on
        // this queue, which would lock it a second time. The reference is good only during the
        // visit.
        visit(queue.front());
        return true;
    }
    void Clear() {
        // Declared outside the locked block: the elements are destroyed after the unlock, so their
        // destructors neither hold up other threads nor run under the mutex.
        std::deque<T> taken;
        {
            std::scoped_lock lock{mutex};
            taken.swap(queue);
            size.store(0, std::memory_order_relaxed);
        }
    }
    // Read without the mutex: a stale answer only delays its reader.
    std::size_t Size() const {
        return size.load(std::memory_order_relaxed);
    }

private:
    std::mutex mutex;
    std::deque<T> queue;
    // A copy of the queue's length, which lets Size answer without locking.
    std::atomic<std::size_t> size{0};
};

// A condition a thread waits on together with its stop token.
class AvPlayerSignal {
public:
    void Notify() {
        // The lock is needed even though nothing is changed here. A waiter tests its predicate
        // under this mutex, so a notification cannot slip in between that test and its going to
        // sleep. Change what the predicate reads before calling this.
        std::scoped_lock lock{mutex};
        condition.notify_all();
    }
    // Returns when `predicate` holds or a stop was requested.
    template <typename Predicate>
    void Wait(std::stop_token stop, Predicate&& predicate) {
        std::unique_lock lock{mutex};
        // The result is dropped, so after a return the caller must look at the stop token itself
        // to learn which of the two ended the wait.
        condition.wait(lock, stop, std::forward<Predicate>(predicate));
    }

private:
    std::mutex mutex;
    // The `_any` kind is used because std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any condition;
};

} // namespace Libraries::AvPlayer
