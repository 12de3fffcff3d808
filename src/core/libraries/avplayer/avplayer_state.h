// The heart of one player: its playback state, its one source, the game's player events and
// the controller thread that probes a new source and notices buffering and the end of a movie.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "common/enum_names.h"
#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/kernel/kernel_thread.h"

namespace Libraries::AvPlayer {

// One list of states feeds everything built from it: the enum below expands each row into an
// enumerator, and another macro passed as X can walk the same rows, so a state is added or
// renumbered in one place. The class around it takes calls from the game, callbacks from the
// source and work from its own controller thread. These meet in the atomic state fields, the
// mutexes and the event queue. Events for the game are gathered while a lock is held and sent
// after it is released.
#define ORVANE_AV_STATES(X)                                                                        \
    X(Unknown, 0)                                                                                  \
    X(Initial, 1)                                                                                  \
    X(AddingSource, 2)                                                                             \
    X(Ready, 3)                                                                                    \
    X(Play, 4)                                                                                     \
    X(Stop, 5)                                                                                     \
    X(EndOfFile, 6)                                                                                \
    X(Pause, 7)                                                                                    \
    X(C0x08, 8)                                                                                    \
    X(Jump, 9)                                                                                     \
    X(TrickMode, 10)                                                                               \
    X(C0x0B, 11)                                                                                   \
    X(Buffering, 12)                                                                               \
    X(Starting, 13)                                                                                \
    X(Error, 14)
// The underlying type is fixed at 32 bits and each row carries its own number, so reordering rows
// changes no value.
enum class AvState : std::uint32_t { ORVANE_AV_STATES(ORVANE_ENUMERATOR) };

// The values have gaps, so a new entry needs its own number: one added after Warning without a
// value would become 23.
enum class AvEventType : std::uint32_t {
    Warning = 22,
    AddSource = 40,
};

// One entry of event_queue; payload is a bare 32-bit word whose meaning depends on event.
struct AvPlayerEvent {
    AvEventType event;
    std::uint32_t payload;
};

class AvPlayerState final : public AvPlayerStateCallback {
public:
    explicit AvPlayerState(const OrbisAvPlayerInitData& init_data);
    ~AvPlayerState() override;

    void PostInit(const OrbisAvPlayerPostInitData& data);
    bool AddSource(std::string_view path);
    std::int32_t GetStreamCount();
    bool GetStreamInfo(std::uint32_t index, OrbisAvPlayerStreamInfo& info);
    bool EnableStream(std::uint32_t index);
    bool Start();
    bool Stop();
    bool Pause();
    bool Resume();
    void SetAvSyncMode(std::uint32_t mode);
    bool SetLooping(bool looping);
    bool IsActive();
    std::uint64_t CurrentTime();
    bool GetVideoData(OrbisAvPlayerFrameInfo& info);
    bool GetVideoData(OrbisAvPlayerFrameInfoEx& info);
    bool GetAudioData(OrbisAvPlayerFrameInfo& info);

    std::uint32_t GetSyncMode() override;
    void OnWarning(std::uint32_t code) override;
    void OnError() override;
    void OnEOF() override;

    // Reads the atomic without taking state_mutex, so the answer is a snapshot that another thread
    // may change at once. Code that decides on a state and then changes it can't rely on this read
    // alone.
    AvState CurrentState() const {
        return current_state;
    }

private:
    // Events that leave once no lock is held, so that a callback may call the player again.
    using PendingEvents = std::vector<OrbisAvPlayerEvents>;

    // Static because a plain callback pointer carries no object; what the handler needs of a
    // player has to come through handle.
    static void AutoStartHandler(void* handle, std::int32_t event_id, std::int32_t source_id,
                                 void* event_data);
    static void DefaultEventCallback(void* handle, std::int32_t event_id, std::int32_t source_id,
                                     void* event_data);

    void EmitEvent(OrbisAvPlayerEvents event, void* data = nullptr);
    // Call this with no lock held, since a game callback may call straight back into the player
    // and would block on a mutex its own thread holds.
    void EmitEvents(const PendingEvents& events);
    void ForwardToGame(std::int32_t event_id, std::int32_t source_id, void* event_data);
    bool SetState(AvState state);
    void SetStateDirectly(AvState state);
    // Stops a running playback under the source lock the caller holds.
    bool StopLocked(PendingEvents& events);
    void StartControllerThread();
    // A stop token only reports a request and interrupts nothing by itself, so the loop has to
    // look at it between steps.
    void ControllerLoop(std::stop_token stop);
    void HandleQueuedEvent();
    void ControllerTick();

    std::unique_ptr<AvPlayerSource> source;
    OrbisAvPlayerInitData init_data{};
    OrbisAvPlayerPostInitData post_init_data{};
    OrbisAvPlayerEventReplacement game_event_replacement{};
    std::array<char, 5> default_language{};
    std::atomic<std::uint32_t> sync_mode = 0;
    // This and previous_state are two separate atomics: each read is whole, but a pair of reads
    // may mix two transitions unless something else keeps writers out.
    std::atomic<AvState> current_state = AvState::Unknown;
    std::atomic<AvState> previous_state = AvState::Unknown;
    std::atomic<bool> stop_notified = false;
    std::shared_mutex source_mutex;
    std::mutex state_mutex;
    std::mutex event_handler_mutex;
    AvPlayerFifo<AvPlayerEvent> event_queue;
    // Declared last, so it is destroyed first, before the queue, the mutexes and the source that
    // are declared above it.
    Libraries::Kernel::Thread controller;
};

} // namespace Libraries::AvPlayer
