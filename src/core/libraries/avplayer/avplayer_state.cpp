/*
 * Runs the state machine of one player and stands between the game, the movie source and the
 * source's worker threads. Calls from the game take source_mutex, check the current state, pass
 * the work to the source and collect events, which go out only after that lock is released,
 * because the callback may call back into the player. Worker threads report through the On...
 * methods, which set a state or queue a warning without touching source_mutex. A controller thread
 * handles queued events and, when there are none, polls the source to detect buffering and the end
 * of playback.
 */
#include "core/libraries/avplayer/avplayer_state.h"

#include <cstring>
#include <optional>
#include <thread>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/game_check/arrival_hang.h"

namespace Libraries::AvPlayer {

namespace {

using namespace std::chrono_literals;

// Queued as the payload of a warning when a newly added movie fails its probe.
constexpr std::uint32_t WarningNoPlayableStream = 0x806A0004u;

// For log lines only; a value outside the macro's list gives an empty string.
std::string_view StateName(AvState state) {
    using enum AvState;
    switch (state) {
        ORVANE_AV_STATES(ORVANE_ENUM_NAME_CASE)
    }
    return "";
}

std::string_view EventName(OrbisAvPlayerEvents event) {
    using enum OrbisAvPlayerEvents;
    switch (event) {
        ORVANE_AV_PLAYER_EVENTS(ORVANE_ENUM_NAME_CASE)
    }
    return "";
}

// The event a restored state announces, if any.
std::optional<OrbisAvPlayerEvents> EventOfState(AvState state) {
    switch (state) {
    case AvState::Ready:
        return OrbisAvPlayerEvents::StateReady;
    case AvState::Play:
        return OrbisAvPlayerEvents::StatePlay;
    case AvState::Stop:
        return OrbisAvPlayerEvents::StateStop;
    case AvState::Pause:
        return OrbisAvPlayerEvents::StatePause;
    case AvState::Buffering:
        return OrbisAvPlayerEvents::StateBuffering;
    default:
        return std::nullopt;
    }
}

// The states a transition to `next` is refused from.
bool IsRefused(AvState current, AvState next) {
    const auto in = [current](std::initializer_list<AvState> states) {
        for (const AvState state : states) {
            if (state == current) {
                return true;
            }
        }
        return false;
    };
    switch (next) {
    case AvState::Play:
        return in({AvState::Stop, AvState::EndOfFile, AvState::Error});
    case AvState::Pause:
        return in({AvState::Stop, AvState::EndOfFile, AvState::Starting, AvState::Error});
    case AvState::Jump:
        return in({AvState::Stop, AvState::EndOfFile, AvState::TrickMode, AvState::Starting,
                   AvState::Error});
    case AvState::TrickMode:
        return in(
            {AvState::Stop, AvState::EndOfFile, AvState::Jump, AvState::Starting, AvState::Error});
    case AvState::Buffering:
        return in({AvState::Stop, AvState::EndOfFile, AvState::Pause, AvState::Starting,
                   AvState::Error});
    default:
        return false;
    }
}

} // namespace

// Keeps the game's own callback aside before putting a handler of this class in its place, so the
// order of the first assignments matters: swapped, ForwardToGame would call the handler again
// instead of the game.
AvPlayerState::AvPlayerState(const OrbisAvPlayerInitData& init_data_) : init_data(init_data_) {
    game_event_replacement = init_data.event_replacement;
    // A game without a callback would never learn that the movie is ready and so could not answer
    // with a start; playback then starts by itself, as if auto_start were set.
    const bool auto_start =
        init_data.auto_start || game_event_replacement.event_callback == nullptr;
    init_data.event_replacement.object_ptr = this;
    init_data.event_replacement.event_callback =
        auto_start ? &AutoStartHandler : &DefaultEventCallback;
    if (init_data.default_language != nullptr) {
        // Up to four characters: the string may be shorter than that.
        std::memcpy(default_language.data(), init_data.default_language,
                    strnlen(init_data.default_language, 4));
    }
    SetStateDirectly(AvState::Initial);
    // Comes last, because the controller thread uses the state and the callbacks set above.
    StartControllerThread();
}

// The source goes first, while the members its workers report to still exist. The exclusive lock
// waits for calls that are using the source; the controller may still run after it, but it checks
// for a null source under the same mutex. The queue is cleared once the controller can no longer
// take from it.
AvPlayerState::~AvPlayerState() {
    Orvane::ArrivalHang::OnPlayerGone(this);
    {
        std::unique_lock lock{source_mutex};
        source.reset();
    }
    controller.Join();
    event_queue.Clear();
}

void AvPlayerState::PostInit(const OrbisAvPlayerPostInitData& data) {
    post_init_data = data;
}

// Stands in for the game's answer to StateReady: picks at most one stream per type, enables the
// picks and starts playback. StateReady itself is not passed on to the game; other events are.
void AvPlayerState::AutoStartHandler(void* handle, std::int32_t event_id, std::int32_t source_id,
                                     void* event_data) {
    auto* const self = static_cast<AvPlayerState*>(handle);
    if (static_cast<OrbisAvPlayerEvents>(event_id) != OrbisAvPlayerEvents::StateReady) {
        self->ForwardToGame(event_id, source_id, event_data);
        return;
    }
    // Is -1 without a source and 0 without streams; both end in a stop.
    const std::int32_t count = self->GetStreamCount();
    if (count <= 0) {
        self->Stop();
        return;
    }
    const std::string_view language{self->default_language.data()};
    std::array<std::optional<std::uint32_t>, 3> chosen{};
    for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(count); ++index) {
        OrbisAvPlayerStreamInfo info{};
        if (!self->GetStreamInfo(index, info)) {
            self->Stop();
            return;
        }
        const auto type = static_cast<std::size_t>(info.type);
        // The type serves as an index into the three picks, so types beyond them are passed over.
        if (type >= chosen.size()) {
            continue;
        }
        const std::uint8_t* code = info.type == OrbisAvPlayerStreamType::TimedText
                                       ? info.details.subtitle.language_code
                                       : info.details.video.language_code;
        // The fifth byte stays zero and ends the string even when the code fills all four bytes.
        char stream_language[5] = {};
        std::memcpy(stream_language, code, 4);
        // The first stream of a type is the fallback and a language match replaces it; with
        // several matches the last one wins. With the language "eng" and audio streams 1 "fre" and
        // 2 "eng", the pick is first 1, then 2. Without a default language the first stream stays.
        if (!chosen[type] || (!language.empty() && language == stream_language)) {
            chosen[type] = index;
        }
    }
    for (const std::optional<std::uint32_t>& index : chosen) {
        if (index) {
            self->EnableStream(*index);
        }
    }
    self->Start();
}

void AvPlayerState::DefaultEventCallback(void* handle, std::int32_t event_id,
                                         std::int32_t source_id, void* event_data) {
    static_cast<AvPlayerState*>(handle)->ForwardToGame(event_id, source_id, event_data);
}

void AvPlayerState::ForwardToGame(std::int32_t event_id, std::int32_t source_id,
                                  void* event_data) {
    if (game_event_replacement.event_callback != nullptr) {
        game_event_replacement.event_callback(game_event_replacement.object_ptr, event_id,
                                              source_id, event_data);
    }
}

// Goes through the handler installed by the constructor, not straight to the game. Callers must
// not hold source_mutex: the auto-start handler takes it again on this same thread. `data` may
// point to a local of the caller, so it is good only during the call.
void AvPlayerState::EmitEvent(OrbisAvPlayerEvents event, void* data) {
    LOG_INFO(Lib_AvPlayer, "Sending event to the game: id = {}", EventName(event));
    if (init_data.event_replacement.event_callback != nullptr) {
        init_data.event_replacement.event_callback(this, static_cast<std::int32_t>(event), 0, data);
    }
}

void AvPlayerState::EmitEvents(const PendingEvents& events) {
    for (const OrbisAvPlayerEvents event : events) {
        EmitEvent(event);
    }
}

// The check and both writes happen under state_mutex, so no other transition can slip in between.
// A refused transition leaves the current and the previous state as they were. Callers may already
// hold source_mutex; the order is source_mutex first, then state_mutex.
bool AvPlayerState::SetState(AvState state) {
    std::scoped_lock lock{state_mutex};
    const AvState current = current_state;
    if (IsRefused(current, state)) {
        LOG_ERROR(Lib_AvPlayer, "Invalid state transition: {} -> {}", StateName(current),
                  StateName(state));
        return false;
    }
    previous_state = current;
    current_state = state;
    return true;
}

// For states that must be taken whatever the table says, such as errors and stops. It still
// records the previous state, which Resume and the buffering check read later.
void AvPlayerState::SetStateDirectly(AvState state) {
    std::scoped_lock lock{state_mutex};
    previous_state = current_state.load();
    current_state = state;
}

bool AvPlayerState::AddSource(std::string_view path) {
    if (path.empty()) {
        LOG_ERROR(Lib_AvPlayer, "File path is empty.");
        return false;
    }
    {
        std::unique_lock lock{source_mutex};
        if (source) {
            LOG_ERROR(Lib_AvPlayer, "Only one source is supported.");
            return false;
        }
        // FFmpeg is loaded by the first movie; without it no movie plays.
        const Ffmpeg::Media* const ffm = Ffmpeg::LoadMedia(Common::Log::Class::Lib_AvPlayer);
        if (ffm == nullptr) {
            SetStateDirectly(AvState::Error);
            return false;
        }
        // Built aside and stored only after Init succeeds, so after a failure `source` is still
        // empty and another path can be added.
        auto opened = std::make_unique<AvPlayerSource>(*this, *ffm);
        if (!opened->Init(init_data, path)) {
            SetStateDirectly(AvState::Error);
            return false;
        }
        source = std::move(opened);
    }
    // The state is set before the event is queued. The other way round, the controller could
    // finish the probe and set Ready, only for AddingSource to overwrite it.
    SetStateDirectly(AvState::AddingSource);
    event_queue.Push({AvEventType::AddSource, 0});
    Orvane::ArrivalHang::OnAddSource(this, path);
    return true;
}

// Gives -1 without a source, which callers can tell apart from a movie with 0 streams.
std::int32_t AvPlayerState::GetStreamCount() {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream count. No source.");
        return -1;
    }
    return static_cast<std::int32_t>(source->GetStreamCount());
}

bool AvPlayerState::GetStreamInfo(std::uint32_t index, OrbisAvPlayerStreamInfo& info) {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream {} info. No source.", index);
        return false;
    }
    return source->GetStreamInfo(index, info);
}

bool AvPlayerState::EnableStream(std::uint32_t index) {
    std::shared_lock lock{source_mutex};
    return source && source->EnableStream(index);
}

// The caller holds source_mutex and sends the collected events after releasing it. Gives false
// when there is no source, when playback is already stopped or when the source fails to stop; the
// state then stays unchanged.
bool AvPlayerState::StopLocked(PendingEvents& events) {
    if (!source || current_state == AvState::Stop || !source->Stop()) {
        return false;
    }
    SetStateDirectly(AvState::Stop);
    // Keeps the controller from announcing this stop a second time if a worker reports the end of
    // the movie around the same moment.
    stop_notified = true;
    events.push_back(OrbisAvPlayerEvents::StateStop);
    return true;
}

// Starts from Ready or Stop directly; from other states it first stops the running playback. A
// start during Play therefore sends StateStop and then StatePlay, in that order, after the lock is
// released.
bool AvPlayerState::Start() {
    PendingEvents events;
    bool started = false;
    {
        std::unique_lock lock{source_mutex};
        const AvState state = current_state;
        const bool can_start =
            source && (state == AvState::Ready || state == AvState::Stop || StopLocked(events));
        if (!can_start) {
            LOG_ERROR(Lib_AvPlayer, "Could not start playback.");
        } else {
            // Lets the controller announce the natural end of this new playback.
            stop_notified = false;
            // The table refuses Stop -> Play, so a restart needs Starting in between. If a worker
            // reports an end or an error before the next SetState, that state stays, as Play is
            // refused from both.
            SetStateDirectly(AvState::Starting);
            if (source->Start()) {
                SetState(AvState::Play);
                events.push_back(OrbisAvPlayerEvents::StatePlay);
                started = true;
            } else {
                LOG_ERROR(Lib_AvPlayer, "Could not start playback.");
                SetStateDirectly(AvState::Error);
            }
        }
    }
    EmitEvents(events);
    return started;
}

bool AvPlayerState::Stop() {
    PendingEvents events;
    bool stopped = false;
    {
        std::shared_lock lock{source_mutex};
        stopped = StopLocked(events);
    }
    EmitEvents(events);
    return stopped;
}

bool AvPlayerState::Pause() {
    PendingEvents events;
    bool paused = false;
    {
        std::shared_lock lock{source_mutex};
        const AvState state = current_state;
        // At the end of the movie a pause counts as done: no state change and no event.
        if (state == AvState::EndOfFile) {
            return true;
        }
        if (!source || state == AvState::Unknown || state == AvState::Initial ||
            state == AvState::AddingSource || state == AvState::Ready || state == AvState::Pause) {
            LOG_ERROR(Lib_AvPlayer, "Could not pause playback.");
            return false;
        }
        // The clock stops only once the state has taken the pause, so a refused pause leaves
        // nothing behind that a resume could not undo.
        if (SetState(AvState::Pause)) {
            source->Pause();
            events.push_back(OrbisAvPlayerEvents::StatePause);
            paused = true;
        }
    }
    EmitEvents(events);
    return paused;
}

bool AvPlayerState::Resume() {
    PendingEvents events;
    {
        std::shared_lock lock{source_mutex};
        if (!source || current_state != AvState::Pause) {
            LOG_ERROR(Lib_AvPlayer, "Could not resume playback.");
            return false;
        }
        source->Resume();
        // Back to where the pause found the player, past the table: it refuses Pause ->
        // Buffering, and a pause taken while buffering would otherwise never end.
        const AvState previous = previous_state;
        SetStateDirectly(previous);
        if (const std::optional<OrbisAvPlayerEvents> event = EventOfState(previous)) {
            events.push_back(*event);
        }
    }
    EmitEvents(events);
    return true;
}

void AvPlayerState::SetAvSyncMode(std::uint32_t mode) {
    sync_mode = mode;
}

bool AvPlayerState::SetLooping(bool looping) {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(Lib_AvPlayer, "Could not set loop flag. No source.");
        return false;
    }
    source->SetLooping(looping);
    return true;
}

// Stop and Error answer false without asking the source. At EndOfFile the source still decides, so
// the player can remain active after its end was reported.
bool AvPlayerState::IsActive() {
    std::shared_lock lock{source_mutex};
    const AvState state = current_state;
    if (!source || state == AvState::Stop || state == AvState::Error) {
        return false;
    }
    return source->IsActive();
}

std::uint64_t AvPlayerState::CurrentTime() {
    std::shared_lock lock{source_mutex};
    if (!source) {
        LOG_ERROR(Lib_AvPlayer, "Could not get current time. No source.");
        return 0;
    }
    return source->CurrentTime();
}

// False stands for no source as well as for no frame.
bool AvPlayerState::GetVideoData(OrbisAvPlayerFrameInfo& info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetVideoData(info);
}

bool AvPlayerState::GetVideoData(OrbisAvPlayerFrameInfoEx& info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetVideoData(info);
}

bool AvPlayerState::GetAudioData(OrbisAvPlayerFrameInfo& info) {
    std::shared_lock lock{source_mutex};
    return source && source->GetAudioData(info);
}

std::uint32_t AvPlayerState::GetSyncMode() {
    return sync_mode;
}

// Queued rather than sent, so the game's callback runs on the controller thread and not on the
// worker that reports.
void AvPlayerState::OnWarning(std::uint32_t code) {
    event_queue.Push({AvEventType::Warning, code});
}

// Like OnEOF, takes state_mutex but not source_mutex, so a worker can report while another thread
// holds the source lock, for instance during a stop.
void AvPlayerState::OnError() {
    SetStateDirectly(AvState::Error);
}

void AvPlayerState::OnEOF() {
    SetStateDirectly(AvState::EndOfFile);
}

void AvPlayerState::StartControllerThread() {
    controller.Run([this](std::stop_token stop) { ControllerLoop(stop); });
}

// Queued events are handled one after another without a pause. The polling in ControllerTick runs
// only when the queue is empty, at most about once every 5 ms.
void AvPlayerState::ControllerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:AvController");
    while (!stop.stop_requested()) {
        if (event_queue.Size() == 0) {
            std::this_thread::sleep_for(5ms);
            ControllerTick();
        } else {
            HandleQueuedEvent();
        }
    }
}

void AvPlayerState::HandleQueuedEvent() {
    // Checked before the pop, so events wait in the queue during a jump and are not lost.
    if (current_state == AvState::Jump) {
        return;
    }
    std::scoped_lock lock{event_handler_mutex};
    const std::optional<AvPlayerEvent> event = event_queue.Pop();
    if (!event) {
        return;
    }
    switch (event->event) {
    case AvEventType::Warning: {
        // A local copy, as the callback receives its address.
        std::uint32_t code = event->payload;
        EmitEvent(OrbisAvPlayerEvents::WarningId, &code);
        break;
    }
    case AvEventType::AddSource: {
        bool probed = false;
        {
            // Exclusive during the probe, and released before the event goes out: the auto-start
            // handler calls Start, which locks source_mutex exclusively.
            std::unique_lock source_lock{source_mutex};
            probed = source && source->ProbeStreams();
        }
        if (probed) {
            // Set before the event, because a handler may call Start from inside it, and Start
            // accepts Ready without stopping first.
            SetState(AvState::Ready);
            EmitEvent(OrbisAvPlayerEvents::StateReady);
        } else {
            // Only queued here; the game receives it on a later pass of the controller loop, when
            // the state is already Error.
            OnWarning(WarningNoPlayableStream);
            SetStateDirectly(AvState::Error);
        }
        break;
    }
    default:
        break;
    }
}

// Each case asks the source under a shared lock and sends its event after releasing it. The state
// may change in between, so the buffering cases send an event only when SetState accepts the
// transition.
void AvPlayerState::ControllerTick() {
    switch (current_state) {
    case AvState::EndOfFile: {
        bool notify = false;
        {
            std::shared_lock lock{source_mutex};
            // The exchange stands last so that the flag is taken only once the source is no longer
            // active. Placed earlier, it would be used up while playback is still finishing, and
            // StateStop would never follow.
            notify = source && !source->IsActive() && !stop_notified.exchange(true);
        }
        if (notify) {
            EmitEvent(OrbisAvPlayerEvents::StateStop);
        }
        break;
    }
    case AvState::Buffering: {
        bool filled = false;
        {
            std::shared_lock lock{source_mutex};
            // The bar is higher than the 0 that sends Play into Buffering, so the player does not
            // flip between the two states with every packet that arrives.
            filled = source && source->HasVideoPackets(10);
        }
        if (!filled) {
            break;
        }
        const AvState previous = previous_state;
        // Compares the numeric order of the states: those up to TrickMode lead to Play, later ones
        // are restored as they were. When Play ran dry, previous_state is Play, and both branches
        // end in Play with StatePlay.
        if (static_cast<std::uint32_t>(previous) <= static_cast<std::uint32_t>(AvState::TrickMode)) {
            if (SetState(AvState::Play)) {
                EmitEvent(OrbisAvPlayerEvents::StatePlay);
            }
        } else if (SetState(previous)) {
            if (const std::optional<OrbisAvPlayerEvents> event = EventOfState(previous)) {
                EmitEvent(*event);
            }
        }
        break;
    }
    case AvState::Play: {
        bool starving = false;
        {
            std::shared_lock lock{source_mutex};
            starving = source && !source->HasVideoPackets(0);
        }
        // Refused if a pause, a stop or the end of the movie came in since the check; then no
        // event is sent.
        if (starving && SetState(AvState::Buffering)) {
            EmitEvent(OrbisAvPlayerEvents::StateBuffering);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace Libraries::AvPlayer
