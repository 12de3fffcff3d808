/*
 * Turns the game's movie calls into work on players kept in one table under one mutex. The two
 * init calls check and copy the game's record, build a player and register it. Later calls reach
 * it through Use, which looks the handle up and counts the call until it returns. Closing marks
 * the entry so that new calls fail, and the player is destroyed when its count is zero, either by
 * the closing thread or by the last call to leave. Records from the game are tested for access
 * before they are read or filled.
 */
#include "core/libraries/avplayer/avplayer.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* LibraryName = "libSceAvPlayer";
// No path the player can open is longer; the length comes from the game.
constexpr std::uint32_t MaxUriLength = 4096;

// Folds the state's yes or no into a status code; the reason for a failure does not reach the
// game.
std::int32_t Result(bool success) {
    return success ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

// Must pass before an AvPlayer is built: its forwarding functions call these four pointers without
// a null test. The file callbacks are not checked here, since the player's constructor does
// without them when one is missing.
bool HasAllocators(const OrbisAvPlayerMemAllocator& memory) {
    if (memory.allocate == nullptr || memory.deallocate == nullptr ||
        memory.allocate_texture == nullptr || memory.deallocate_texture == nullptr) {
        LOG_ERROR(Lib_AvPlayer, "All allocators are required for AvPlayer Initialisation.");
        return false;
    }
    return true;
}

// The players by handle. A handle is the player's address, as the game sees it, but it is only
// ever a key here: a closed or made-up handle finds nothing and is never followed.
struct Registered {
    // Moved out before the entry is erased, so that the player outlives the lock and is destroyed
    // after it.
    std::unique_ptr<AvPlayer> player;
    // Changed only under Players::mutex. While it is above zero the entry is neither erased nor
    // its player destroyed.
    std::uint32_t calls = 0; // exports running on it now
    // Set once and not cleared: from then on Use and a second close both treat the handle as
    // unknown, while calls already counted run to their end.
    bool closing = false;
    bool freed_by_last_call = false; // closed from inside a call, which cannot wait for itself
};

// The mutex guards the table and the fields of its entries. It is not held while an export works
// on its player, so calls on different players, or several on one, can overlap; the count in the
// entry keeps the player alive instead.
struct Players {
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<SceAvPlayerHandle, Registered> table;
};

Players& ThePlayers() {
    // Never destroyed: game threads may still call in while the process ends.
    static Players* const players = new Players();
    return *players;
}

// Exports this thread is inside of: a close from within one (the game's event callback) cannot
// wait for the calls to end.
thread_local std::uint32_t t_calls = 0;

void Release(std::unique_ptr<AvPlayer> player) {
    // Outside the table's lock: stopping the player ends threads that may call in.
    player.reset();
}

// The player behind a handle for the length of one export.
class Use {
public:
    // Finding the entry and raising its count happen under one lock, so a close sees either no
    // call or a counted one. With an unknown or closing handle the object stays empty and the
    // destructor does nothing.
    explicit Use(SceAvPlayerHandle handle) {
        Players& players = ThePlayers();
        std::scoped_lock lock{players.mutex};
        const auto it = players.table.find(handle);
        if (it != players.table.end() && !it->second.closing) {
            // A pointer into the table stays good when other players are added: unordered_map
            // moves no elements when it rehashes, and this entry is not erased while its count is
            // above zero.
            entry = &it->second;
            ++entry->calls;
            ++t_calls;
        }
    }
    ~Use() {
        if (entry == nullptr) {
            return;
        }
        // Paired with the increment in the constructor, so t_calls is zero again once this thread
        // has left its outermost export.
        --t_calls;
        Players& players = ThePlayers();
        // Declared outside the locked block so that the player survives the unlock and is
        // destroyed by Release below.
        std::unique_ptr<AvPlayer> closed;
        {
            std::scoped_lock lock{players.mutex};
            // Only the last call out of a closing player acts. Example: two calls run when a close
            // arrives; the first to leave takes the count from 2 to 1 and does nothing, the second
            // takes it to 0 and either frees the player or wakes the closer.
            if (--entry->calls == 0 && entry->closing) {
                if (entry->freed_by_last_call) {
                    closed = std::move(entry->player);
                    // The key is the player's address, which the moved pointer still holds. The
                    // entry is gone after this, so `entry` must not be used again.
                    players.table.erase(closed.get());
                } else {
                    // The closer waits for a count of zero and does the erasing itself. The
                    // condition is shared by all players, so every waiting closer wakes and tests
                    // its own entry.
                    players.idle.notify_all();
                }
            }
        }
        Release(std::move(closed));
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    explicit operator bool() const {
        return entry != nullptr;
    }
    // Valid only after the bool test: an empty Use has no entry to follow.
    AvPlayer* operator->() const {
        return entry->player.get();
    }

private:
    Registered* entry = nullptr;
};

// The calls that need only a live player: ORBIS_AVPLAYER_ERROR_INVALID_PARAMS for a handle that
// names none, else what `act` answers for the player's state.
template <typename Act>
std::int32_t OnState(SceAvPlayerHandle handle, Act act) {
    // Lives until `act` has returned, so a close from another thread waits for the whole operation
    // and not just for the lookup.
    const Use player{handle};
    if (!player) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return act(player->State());
}

SceAvPlayerHandle Register(std::unique_ptr<AvPlayer> player) {
    Players& players = ThePlayers();
    // Taken first, because the move below leaves `player` empty.
    const SceAvPlayerHandle handle = player.get();
    std::scoped_lock lock{players.mutex};
    // Creates the entry with no calls and not closing. The address cannot clash with an older key:
    // a closed player's entry is erased before its memory is freed for reuse.
    players.table[handle].player = std::move(player);
    return handle;
}

// A guest string of at most MaxUriLength bytes; nothing when it is longer or cannot be read.
std::optional<std::string_view> GuestPath(const char* text) {
    // One more than the limit is allowed for, so that the test below can tell the cases apart: a
    // length of 4096 passes, 4097 is refused.
    const std::optional<std::size_t> length = Core::GuestStringLength(text, MaxUriLength + 1);
    if (!length || *length > MaxUriLength) {
        LOG_ERROR(Lib_AvPlayer, "The file name at {} cannot be read or has more than {} bytes",
                  static_cast<const void*>(text), MaxUriLength);
        return std::nullopt;
    }
    return std::string_view{text, *length};
}

using Core::GuestMayRead;
using Core::GuestMayWrite;

// The init record's language, when there is one, must be readable up to its four characters.
bool LanguageReadable(const char* language) {
    return language == nullptr || Core::GuestStringLength(language, 4).has_value();
}

} // namespace

std::int32_t sceAvPlayerAddSource(SceAvPlayerHandle handle, const char* file_name) {
    LOG_TRACE(Lib_AvPlayer, "called");
    const Use player{handle};
    // The handle is tested first and the Use is held to the end, so the player stays alive while
    // the game's string is read and the source added.
    if (!player || file_name == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Read no further than the longest name there is: the game's string may have no end.
    const std::optional<std::string_view> path = GuestPath(file_name);
    if (!path) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return player->AddSource(*path);
}

std::int32_t sceAvPlayerAddSourceEx(SceAvPlayerHandle handle, std::uint32_t uri_type,
                                    OrbisAvPlayerSourceDetails* details) {
    LOG_TRACE(Lib_AvPlayer, "called");
    const Use player{handle};
    // Only URI type 0 is accepted.
    if (!player || !GuestMayRead(details) || uri_type != 0) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Copied once so that the checks and the use below see the same pointer and length, even if
    // another game thread writes to the record meanwhile.
    const OrbisAvPlayerSourceDetails copy = *details;
    // A null URI is let past this test only with a length of zero.
    if (copy.uri == nullptr && copy.uri_length != 0) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The length is tested before the memory, so an absurd value from the game is refused without
    // probing that much. No terminator is looked for: the URI is exactly uri_length bytes.
    if (copy.uri_length > MaxUriLength || !Core::GuestCanRead(copy.uri, copy.uri_length)) {
        LOG_ERROR(Lib_AvPlayer, "URI of {} bytes at {} cannot be read", copy.uri_length,
                  static_cast<const void*>(copy.uri));
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The cast takes the game's number as it is; AvPlayer::AddSourceEx works out the type from the
    // path for 0 and refuses 8 (HLS).
    return player->AddSourceEx(static_cast<AvPlayerSourceType>(copy.source_type),
                               std::string_view{copy.uri, copy.uri_length});
}

LIB_STUB(Lib_AvPlayer, sceAvPlayerChangeStream)

std::int32_t sceAvPlayerClose(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    Players& players = ThePlayers();
    std::unique_ptr<AvPlayer> closed;
    {
        std::unique_lock lock{players.mutex};
        const auto it = players.table.find(handle);
        // A second close of the same handle finds it gone (or going).
        if (it == players.table.end() || it->second.closing) {
            return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
        }
        Registered& entry = it->second;
        // Set before waiting. Otherwise new calls could keep entering and the count might not
        // reach zero.
        entry.closing = true;
        // A thread that is inside an export skips the wait, since its own call may be one of those
        // counted and would then wait for itself.
        if (t_calls == 0) {
            players.idle.wait(lock, [&entry] { return entry.calls == 0; });
        }
        // Zero after the wait, or at once when nothing runs on this player. Here the closer frees
        // it; otherwise a call is still running and its Use destructor takes over.
        if (entry.calls == 0) {
            closed = std::move(entry.player);
            players.table.erase(it);
        } else {
            entry.freed_by_last_call = true;
        }
    }
    // Does nothing when the player was left to the last call, since `closed` is then empty. The
    // close reports success in both cases.
    Release(std::move(closed));
    return ORBIS_OK;
}

std::uint64_t sceAvPlayerCurrentTime(SceAvPlayerHandle handle) {
    const Use player{handle};
    if (!player) {
        // The function returns an unsigned 64-bit time, so the error is widened through a signed
        // type: a negative 32-bit code gets an upper half of all ones and stays far from any real
        // playing time.
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    }
    return player->State().CurrentTime();
}

std::int32_t sceAvPlayerDisableStream(SceAvPlayerHandle handle, std::uint32_t stream_id) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    (void)stream_id;
    return Use{handle} ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

std::int32_t sceAvPlayerEnableStream(SceAvPlayerHandle handle, std::uint32_t stream_index) {
    LOG_TRACE(Lib_AvPlayer, "called stream_index = {}", stream_index);
    return OnState(handle, [stream_index](AvPlayerState& state) {
        return Result(state.EnableStream(stream_index));
    });
}

bool sceAvPlayerGetAudioData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info) {
    const Use player{handle};
    // A bad handle and an unwritable record give the same false as a state that hands out no data;
    // the game cannot tell them apart.
    if (!player || !GuestMayWrite(info)) {
        return false;
    }
    return player->State().GetAudioData(*info);
}

std::int32_t sceAvPlayerGetStreamInfo(SceAvPlayerHandle handle, std::uint32_t stream_index,
                                      OrbisAvPlayerStreamInfo* info) {
    LOG_TRACE(Lib_AvPlayer, "called stream_index = {}", stream_index);
    const Use player{handle};
    if (!player || !GuestMayWrite(info)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(player->State().GetStreamInfo(stream_index, *info));
}

bool sceAvPlayerGetVideoData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info) {
    const Use player{handle};
    if (!player || !GuestMayWrite(info)) {
        return false;
    }
    // Goes straight to the state, so a picture fetched here is not remembered for LastVideoFrame.
    return player->State().GetVideoData(*info);
}

bool sceAvPlayerGetVideoDataEx(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info) {
    const Use player{handle};
    if (!player || !GuestMayWrite(info)) {
        return false;
    }
    // Goes through the player and not its state, because AvPlayer::GetVideoData also keeps a copy
    // of the record for LastVideoFrame.
    return player->GetVideoData(*info);
}

SceAvPlayerHandle sceAvPlayerInit(OrbisAvPlayerInitData* data) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (!GuestMayRead(data)) {
        return nullptr;
    }
    // The checks and the player work on this copy. Its callbacks and default_language are still
    // pointers the game supplied.
    const OrbisAvPlayerInitData copy = *data;
    if (!HasAllocators(copy.memory_replacement) || !LanguageReadable(copy.default_language)) {
        return nullptr;
    }
    return Register(std::make_unique<AvPlayer>(copy));
}

std::int32_t sceAvPlayerInitEx(const OrbisAvPlayerInitDataEx* data, SceAvPlayerHandle* handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    // Both pointers are tested before a player is built, so a failed call leaves no player behind
    // and does not touch `handle`.
    if (!GuestMayRead(data) || !GuestMayWrite(handle)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    const OrbisAvPlayerInitDataEx copy = *data;
    if (!HasAllocators(copy.memory_replacement) || !LanguageReadable(copy.default_language)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Converted field by field, since the two records place them differently: auto_start is at
    // byte 168 in the extended one and at 108 here. What is not copied, debug_level and
    // base_priority, stays zero; this_size and thread_settings are not used.
    OrbisAvPlayerInitData converted{};
    converted.memory_replacement = copy.memory_replacement;
    converted.file_replacement = copy.file_replacement;
    converted.event_replacement = copy.event_replacement;
    converted.default_language = copy.default_language;
    converted.num_output_video_framebuffers = copy.num_output_video_framebuffers;
    converted.auto_start = copy.auto_start;
    *handle = Register(std::make_unique<AvPlayer>(converted));
    return ORBIS_OK;
}

bool sceAvPlayerIsActive(SceAvPlayerHandle handle) {
    const Use player{handle};
    // An unknown or closing handle counts as inactive; this call has no way to report an error.
    return player && player->State().IsActive();
}

std::int32_t sceAvPlayerJumpToTime(SceAvPlayerHandle handle, std::uint64_t time) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called, time (msec) = {}", time);
    return Use{handle} ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

std::int32_t sceAvPlayerPause(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    return OnState(handle, [](AvPlayerState& state) { return Result(state.Pause()); });
}

std::int32_t sceAvPlayerPostInit(SceAvPlayerHandle handle, OrbisAvPlayerPostInitData* data) {
    LOG_TRACE(Lib_AvPlayer, "called");
    const Use player{handle};
    if (!player || !GuestMayRead(data)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    player->State().PostInit(*data);
    return ORBIS_OK;
}

std::int32_t sceAvPlayerResume(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    return OnState(handle, [](AvPlayerState& state) { return Result(state.Resume()); });
}

std::int32_t sceAvPlayerSetAvSyncMode(SceAvPlayerHandle handle, std::uint32_t sync_mode) {
    LOG_TRACE(Lib_AvPlayer, "called sync_mode = {}", sync_mode);
    return OnState(handle, [sync_mode](AvPlayerState& state) {
        // The state gives no answer here, so any live player yields success.
        state.SetAvSyncMode(sync_mode);
        return ORBIS_OK;
    });
}

LIB_STUB(Lib_AvPlayer, sceAvPlayerSetLogCallback)

std::int32_t sceAvPlayerSetLooping(SceAvPlayerHandle handle, bool loop_flag) {
    LOG_TRACE(Lib_AvPlayer, "called loop_flag = {}", loop_flag);
    return OnState(
        handle, [loop_flag](AvPlayerState& state) { return Result(state.SetLooping(loop_flag)); });
}

std::int32_t sceAvPlayerSetTrickSpeed(SceAvPlayerHandle handle, std::int32_t trick_speed) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called speed = {}", trick_speed);
    return Use{handle} ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

std::int32_t sceAvPlayerStart(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    return OnState(handle, [](AvPlayerState& state) { return Result(state.Start()); });
}

std::int32_t sceAvPlayerStop(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    return OnState(handle, [](AvPlayerState& state) { return Result(state.Stop()); });
}

std::int32_t sceAvPlayerStreamCount(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    return OnState(handle, [](AvPlayerState& state) {
        const std::int32_t count = state.GetStreamCount();
        // A negative count is the state's failure and becomes a status code; zero is a valid
        // answer and is passed on.
        return count < 0 ? ORBIS_AVPLAYER_ERROR_OPERATION_FAILED : count;
    });
}

LIB_STUB(Lib_AvPlayer, sceAvPlayerVprintf)

bool LastVideoFrame(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info) {
    // The handle comes from the game's memory: looked up like any other.
    const Use player{handle};
    // `info` is not tested, so the caller must pass a real record. It is written only when the
    // answer is true.
    return player && player->LastVideoFrame(*info);
}

// Binds each library name to its function for the game's loader. LastVideoFrame is left out
// because it serves the renderer, not the game.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("KMcEa+rHsIo", sceAvPlayerAddSource);
    add("x8uvuFOPZhU", sceAvPlayerAddSourceEx);
    add("buMCiJftcfw", sceAvPlayerChangeStream);
    add("NkJwDzKmIlw", sceAvPlayerClose);
    add("wwM99gjFf1Y", sceAvPlayerCurrentTime);
    add("BOVKAzRmuTQ", sceAvPlayerDisableStream);
    add("ODJK2sn9w4A", sceAvPlayerEnableStream);
    add("Wnp1OVcrZgk", sceAvPlayerGetAudioData);
    add("d8FcbzfAdQw", sceAvPlayerGetStreamInfo);
    add("o3+RWnHViSg", sceAvPlayerGetVideoData);
    add("JdksQu8pNdQ", sceAvPlayerGetVideoDataEx);
    add("aS66RI0gGgo", sceAvPlayerInit);
    add("o9eWRkSL+M4", sceAvPlayerInitEx);
    add("UbQoYawOsfY", sceAvPlayerIsActive);
    add("XC9wM+xULz8", sceAvPlayerJumpToTime);
    add("9y5v+fGN4Wk", sceAvPlayerPause);
    add("HD1YKVU26-M", sceAvPlayerPostInit);
    add("w5moABNwnRY", sceAvPlayerResume);
    add("k-q+xOxdc3E", sceAvPlayerSetAvSyncMode);
    add("eBTreZ84JFY", sceAvPlayerSetLogCallback);
    add("OVths0xGfho", sceAvPlayerSetLooping);
    add("av8Z++94rs0", sceAvPlayerSetTrickSpeed);
    add("ET4Gr-Uu07s", sceAvPlayerStart);
    add("ZC17w3vB5Lo", sceAvPlayerStop);
    add("hdTyRzCXQeQ", sceAvPlayerStreamCount);
    add("yN7Jhuv8g24", sceAvPlayerVprintf);
}

} // namespace Libraries::AvPlayer
