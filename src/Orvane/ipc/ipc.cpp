/*
 * Carries commands from a front end to the emulator and answers back over two file descriptors.
 * Init starts a reader thread that runs InputLoop, where ReadCommand takes the next command line
 * and Execute reads that command's arguments and acts on them. RUN and START reach the threads
 * waiting in Init and WaitForStart through two signals, while other commands go to subsystems
 * directly or through the hook table. The input buffer and its flags have no lock, so only one
 * thread may run InputLoop at a time; output may come from several threads and is serialized by
 * `output_lock`.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Orvane/ipc/ipc.h"
#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "common/thread.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "core/emulator_state.h"
#include "sdl_window/sdl_glue.h"

namespace IpcDetail {

// Far above any command or argument line; a line past it is refused, and never held whole.
constexpr std::size_t MaxLineBytes = 64 * 1024;
// The volume as the launcher's slider and the volume hotkeys give it, in percent.
constexpr std::uint64_t MaxVolume = 500;

// `lock` guards the three functions. Execute copies a function while holding it and calls the copy
// after letting go, so a slow hook doesn't hold up the setters and a hook may itself set one
// without a deadlock.
struct HookTable {
    std::mutex lock;
    std::function<void()> apply_volume;
    std::function<void(const std::string&)> reload_inputs;
    std::function<std::shared_ptr<IPC::FigurePortal>()> figure_portal;
};

HookTable& Hooks() {
    // Never destroyed: the reader may still look at it while the program's statics go away.
    static HookTable* const table = new HookTable;
    return *table;
}

// A single write may take only part of the bytes, as with a nearly full pipe, so the rest is
// offered again. An interrupted call is repeated; another error gives false, with the earlier part
// possibly already sent.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Base 0 as std::stoull reads it; nothing for a line without digits or too wide for 64 bits.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
    try {
        // The prefix picks the base: "16", "0x10" and "020" all give 16. A minus sign is accepted
        // and wraps, so "-1" gives the largest 64-bit value; PATCH_MEMORY relies on this for
        // negative offsets.
        return std::stoull(text, nullptr, 0);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace IpcDetail

void IPC::SetApplyVolumeHook(std::function<void()> hook) {
    auto& hooks = IpcDetail::Hooks();
    std::scoped_lock lock{hooks.lock};
    hooks.apply_volume = std::move(hook);
}

void IPC::SetReloadInputsHook(std::function<void(const std::string&)> hook) {
    auto& hooks = IpcDetail::Hooks();
    std::scoped_lock lock{hooks.lock};
    hooks.reload_inputs = std::move(hook);
}

void IPC::SetFigurePortalHook(std::function<std::shared_ptr<FigurePortal>()> hook) {
    auto& hooks = IpcDetail::Hooks();
    std::scoped_lock lock{hooks.lock};
    hooks.figure_portal = std::move(hook);
}

IPC& IPC::Instance() {
    static IPC instance;
    return instance;
}

// The eventfd exists only to end a blocking poll when a stop is requested. It is closed on exec,
// so a program started from here doesn't inherit it. If it can't be created, `wake_fd` is negative
// and the uses of it check for that.
IPC::IPC(int input_fd_, int output_fd_)
    : input_fd{input_fd_}, output_fd{output_fd_}, wake_fd{
                                                      ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)} {}

IPC::~IPC() {
    if (reader_thread.joinable()) {
        // Runs the stop callback registered in InputLoop on this thread, which writes to `wake_fd`
        // and ends the reader's poll.
        reader_thread.request_stop();
        // A thread can't join itself. This happens when the object is destroyed on the reader
        // thread, for example when a command it carries out ends the process.
        if (reader_thread.get_id() == std::this_thread::get_id()) {
            reader_thread.detach();
            return; // the detached reader still uses the wake-up
        }
        reader_thread.join();
    }
    // Closed only after the join, because the reader polls this descriptor until it returns.
    if (wake_fd >= 0) {
        ::close(wake_fd);
    }
}

// Sets a flag instead of counting: two releases before an Acquire let one Acquire through, not
// two. The waiter is notified after the lock is released, so it doesn't wake only to block on it.
void IPC::Signal::Release() {
    {
        std::scoped_lock guard{lock};
        available = true;
    }
    cv.notify_one();
}

void IPC::Signal::Acquire() {
    std::unique_lock guard{lock};
    // The condition covers a Release that came before the wait as well as wake-ups without a
    // cause.
    cv.wait(guard, [this] { return available; });
    available = false;
}

bool IPC::Signal::TryAcquireUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard{lock};
    // On a timeout the flag is false and stays so; a Release that comes later is kept for the next
    // call.
    if (!cv.wait_until(guard, deadline, [this] { return available; })) {
        return false;
    }
    available = false;
    return true;
}

void IPC::Init() {
    const char* const value = std::getenv("ORVANE_ENABLE_IPC");
    // The value must be exactly "true"; "1" or "TRUE" leaves the channel off, and WaitForStart
    // then returns at once.
    if (value == nullptr || std::string_view{value} != "true") {
        enabled.store(false, std::memory_order_release);
        return;
    }
    enabled.store(true, std::memory_order_release);
    // The front end sends its own patches.
    EmulatorState::GetInstance()->SetAutoPatchesEnabled(false);

    // The reader has to run before the wait below, since it is the thread that handles "RUN" and
    // releases `run_semaphore`.
    reader_thread = std::jthread([this](std::stop_token stop) {
        Common::SetCurrentThreadName("IPC Read thread");
        InputLoop(stop);
    });

    WriteLines({";#IPC_ENABLED", ";ENABLE_MEMORY_PATCH", ";ENABLE_EMU_CONTROL", ";#IPC_END"});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    if (!run_semaphore.TryAcquireUntil(deadline)) {
        IpcDetail::WriteAll(output_fd, "IPC: Failed to acquire run semaphore, closing process.\n");
        std::exit(1);
    }
}

// Has no time limit, unlike the wait for "RUN". A "START" handled before this call is remembered
// and lets it through at once.
void IPC::WaitForStart() {
    if (IsEnabled()) {
        start_semaphore.Acquire();
    }
}

bool IPC::SendRestart(const std::vector<std::string>& args) {
    // The arguments are checked before the first line is written, so a refusal can't leave half a
    // message on the channel.
    for (const std::string& arg : args) {
        if (arg.find_first_of("\r\n") != std::string::npos) {
            return false;
        }
    }
    // The count tells the front end how many lines follow. For the arguments "-g" and "a b" the
    // lines are ";RESTART", ";2", ";-g" and ";a b".
    const std::string count = std::to_string(args.size());
    std::vector<std::string_view> lines{";RESTART"};
    std::vector<std::string> prefixed;
    prefixed.reserve(args.size() + 1);
    prefixed.push_back(";" + count);
    for (const std::string& arg : args) {
        prefixed.push_back(";" + arg);
    }
    // The views are taken once `prefixed` is complete, because a vector that grows moves its
    // strings and would leave earlier views dangling. `prefixed` must also outlive the WriteLines
    // call.
    lines.insert(lines.end(), prefixed.begin(), prefixed.end());
    WriteLines(lines);
    return true;
}

void IPC::RefuseValue(std::string_view command, const std::string& line) {
    LOG_WARNING(Common, "IPC: {} refused, \"{}\" is out of its range", command, line);
    const std::string answer = fmt::format(";INVALID VALUE: {}: {}", command, line);
    WriteLines({answer});
}

void IPC::WriteLines(const std::vector<std::string_view>& lines) {
    // The lines are joined first and written under one lock, so a message of several lines, such
    // as a restart, is not mixed with an answer from another thread.
    std::string text;
    for (const std::string_view line : lines) {
        text.append(line);
        text.push_back('\n');
    }
    std::scoped_lock lock{output_lock};
    IpcDetail::WriteAll(output_fd, text);
}

// Returns the next line without its line end, or nothing on a stop or at the end of input.
// Complete lines already in the buffer are handed out before the stop is looked at. The buffer
// holds at most the bound plus one read, 65536 + 4096 bytes, as input is added only when no line
// end is left in it and it is within the bound.
std::optional<IPC::Line> IPC::ReadLine(const std::stop_token& stop) {
    const auto refuse = [this] {
        LOG_WARNING(Common, "IPC: a line of over {} bytes was skipped", IpcDetail::MaxLineBytes);
        const std::string answer =
            fmt::format(";LINE TOO LONG: over {} bytes", IpcDetail::MaxLineBytes);
        WriteLines({answer});
    };
    while (true) {
        // Only bytes not looked at yet are searched.
        const auto end = pending_input.find('\n', scanned);
        if (end != std::string::npos) {
            Line line;
            // The end of a line whose start was already dropped. It was answered when it passed
            // the bound, so it is only marked here.
            if (skipping_line) {
                skipping_line = false;
                line.too_long = true;
            } else if (end > IpcDetail::MaxLineBytes) {
                refuse();
                line.too_long = true;
            } else {
                line.text = pending_input.substr(0, end);
            }
            pending_input.erase(0, end + 1);
            scanned = 0;
            return line;
        }
        scanned = pending_input.size();
        // Reached when the bound is passed and no line end has come yet. `skipping_line` makes the
        // answer go out once, however many more reads the line takes.
        if (!skipping_line && pending_input.size() > IpcDetail::MaxLineBytes) {
            refuse();
            skipping_line = true;
        }
        if (skipping_line) {
            pending_input.clear();
            scanned = 0;
        }
        // Tested only after the search above, so the complete lines received before the end are
        // delivered first.
        if (input_at_end) {
            // A last line without its line end still counts.
            if (skipping_line) {
                skipping_line = false;
                return Line{{}, true};
            }
            if (pending_input.empty()) {
                return std::nullopt;
            }
            scanned = 0;
            // Empties the buffer as it hands out the text, so the next call finds nothing and
            // reports the end.
            return Line{std::exchange(pending_input, {}), false};
        }
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        pollfd fds[2] = {{input_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A poll that fails for another reason than a signal is treated as the end of input,
            // since trying again could loop forever.
            input_at_end = true;
            continue;
        }
        // Looked at before the input, so a stop wins when both are ready. The counter is never
        // read back, so later polls return at once too.
        if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::read(input_fd, buffer, sizeof(buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is the end of input and a negative value an error. Both go round once more, so that
        // an unfinished last line is still delivered.
        if (got <= 0) {
            input_at_end = true;
            continue;
        }
        pending_input.append(buffer, static_cast<std::size_t>(got));
    }
}

// Skips empty lines, lines past the bound and lines ending in a backslash until one can be a
// command.
std::optional<std::string> IPC::ReadCommand(const std::stop_token& stop) {
    while (auto line = ReadLine(stop)) {
        if (!line->too_long && !line->text.empty() && line->text.back() != '\\') {
            return std::move(line->text);
        }
    }
    return std::nullopt;
}

// Unlike ReadCommand, it returns empty and overlong lines, because each takes the place of an
// argument and skipping one would shift those after it. A line ending in a backslash is dropped
// here too, not joined to the next.
std::optional<IPC::Line> IPC::ReadText(const std::stop_token& stop) {
    while (auto line = ReadLine(stop)) {
        if (line->too_long || line->text.empty() || line->text.back() != '\\') {
            return line;
        }
    }
    return std::nullopt;
}

std::optional<std::optional<IPC::Arguments>> IPC::ReadArguments(const std::stop_token& stop,
                                                                std::string_view command,
                                                                std::size_t texts,
                                                                std::size_t numbers) {
    Arguments arguments;
    bool too_long = false;
    for (std::size_t i = 0; i < texts + numbers; ++i) {
        auto line = ReadText(stop);
        if (!line) {
            return std::nullopt;
        }
        too_long |= line->too_long;
        (i < texts ? arguments.texts : arguments.number_lines).push_back(std::move(line->text));
    }
    if (too_long) {
        LOG_WARNING(Common, "IPC: {} refused, an argument line was too long", command);
        // The type has to be written out: a plain std::nullopt would make the outer optional
        // empty, which the caller takes for the end of input.
        return std::optional<Arguments>{};
    }
    for (const std::string& line : arguments.number_lines) {
        const auto number = IpcDetail::ParseNumber(line);
        if (!number) {
            LOG_WARNING(Common, "IPC: {} refused, \"{}\" is not a number", command, line);
            const std::string answer = fmt::format(";INVALID NUMBER: {}: {}", command, line);
            WriteLines({answer});
            return std::optional<Arguments>{};
        }
        arguments.numbers.push_back(*number);
    }
    return std::optional<Arguments>{std::move(arguments)};
}

void IPC::InputLoop(std::stop_token stop) {
    // Wakes a reader blocked on input when the stop comes.
    const auto wake_reader = [fd = wake_fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(fd, &one, sizeof(one));
    };
    // The callback runs on the thread that requests the stop, or right here if the stop was
    // requested before. It is unregistered when this function returns.
    const std::stop_callback wake{stop, wake_reader};
    bool input_ended = false;
    while (!input_ended) {
        const auto command = ReadCommand(stop);
        if (!command) {
            break;
        }
        Execute(stop, *command, input_ended);
    }
    if (!stop.stop_requested()) {
        LOG_INFO(Common, "IPC: the front end's input ended; no more commands are read");
    }
}

// Carries out one command on the reader thread, so no further command is read until it is done.
// The counts given to `read` are the protocol: they must equal the lines the front end sends, or a
// leftover argument would be taken for the next command.
void IPC::Execute(const std::stop_token& stop, const std::string& command, bool& input_ended) {
    // Reads a command's arguments; false when the command must not run.
    const auto read = [&](std::size_t texts, std::size_t numbers, Arguments& out) {
        auto arguments = ReadArguments(stop, command, texts, numbers);
        if (!arguments) {
            // Tells InputLoop to finish, since the input ended or a stop came in the middle of a
            // command. A refused argument, below, only drops this command.
            input_ended = true;
            return false;
        }
        if (!*arguments) {
            return false;
        }
        out = std::move(**arguments);
        return true;
    };
    // The returned shared pointer keeps the device alive during the call made on it. The figure
    // commands ask for it after reading their arguments, so the stream stays in step without a
    // portal too.
    const auto portal = [&]() -> std::shared_ptr<FigurePortal> {
        std::function<std::shared_ptr<FigurePortal>()> hook;
        {
            auto& hooks = IpcDetail::Hooks();
            std::scoped_lock lock{hooks.lock};
            hook = hooks.figure_portal;
        }
        auto device = hook ? hook() : nullptr;
        if (!device) {
            LOG_WARNING(Common, "IPC: {} ignored, there is no emulated portal", command);
        }
        return device;
    };
    // Keeps the low 8 bits, so 300 becomes 44; a larger number is not refused for its width.
    const auto u8 = [](std::uint64_t number) { return static_cast<std::uint8_t>(number); };
    Arguments args;

    if (command == "RUN") {
        run_semaphore.Release();
    } else if (command == "START") {
        start_semaphore.Release();
    } else if (command == "STOP") {
        // Before the window exists SDL's queue takes nothing: keep trying until the main loop
        // can see it, or the quit would be lost. Nothing after a quit needs reading.
        std::mutex retry_lock;
        std::condition_variable_any retry;
        std::unique_lock guard{retry_lock};
        while (!Frontend::PushQuitEvent()) {
            // Nothing notifies `retry`: this is a pause of 250 ms that a stop request cuts short,
            // so that the destructor isn't kept waiting for a window that never comes.
            retry.wait_for(guard, stop, std::chrono::milliseconds{250}, [] { return false; });
            if (stop.stop_requested()) {
                return;
            }
        }
    } else if (command == "PAUSE") {
        Core::Devtools::RunState::Instance().Pause();
    } else if (command == "RESUME") {
        Core::Devtools::RunState::Instance().Resume();
    } else if (command == "TOGGLE_FULLSCREEN") {
        Frontend::PushUserEvent(Frontend::ToggleFullscreen);
    } else if (command == "ADJUST_VOLUME") {
        if (!read(0, 2, args)) {
            return;
        }
        // 500 is accepted and 501 refused. The check is made on the 64-bit number, before the cast
        // to int could change it.
        if (args.numbers[0] > IpcDetail::MaxVolume) {
            RefuseValue(command, args.number_lines[0]);
            return;
        }
        const auto volume = static_cast<int>(args.numbers[0]);
        auto& setting = EmulatorSettingsImpl::GetInstance()->general.volume_slider;
        // A second number other than zero selects the game's own volume, zero the general one. The
        // setting is stored even when no hook is there to apply it.
        if (args.numbers[1] != 0) {
            setting.game_specific_value = volume;
        } else {
            setting.value = volume;
        }
        std::function<void()> apply;
        {
            auto& hooks = IpcDetail::Hooks();
            std::scoped_lock lock{hooks.lock};
            apply = hooks.apply_volume;
        }
        if (apply) {
            apply();
        }
    } else if (command == "RELOAD_INPUTS") {
        if (!read(1, 0, args)) {
            return;
        }
        std::function<void(const std::string&)> reload;
        {
            auto& hooks = IpcDetail::Hooks();
            std::scoped_lock lock{hooks.lock};
            reload = hooks.reload_inputs;
        }
        if (reload) {
            reload(args.texts[0]);
        }
    } else if (command == "PATCH_MEMORY") {
        if (!read(5, 4, args)) {
            return;
        }
        if (u8(args.numbers[2]) >
            static_cast<std::uint8_t>(MemoryPatcher::PatternKind::MaskJump32)) {
            RefuseValue(command, args.number_lines[2]);
            return;
        }
        MemoryPatcher::PatchRecord record;
        record.serial = "*";
        record.name = std::move(args.texts[0]);
        record.address = std::move(args.texts[1]);
        record.value = std::move(args.texts[2]);
        record.target = std::move(args.texts[3]);
        record.jump_size = std::move(args.texts[4]);
        record.is_offset = args.numbers[0] != 0;
        record.little_endian = args.numbers[1] != 0;
        record.pattern_kind = static_cast<MemoryPatcher::PatternKind>(u8(args.numbers[2]));
        // Brings back a negative offset: "-16" was read as 2^64 - 16, its low 32 bits are
        // 0xFFFFFFF0, and as a signed number that is -16.
        record.pattern_offset =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(args.numbers[3]));
        MemoryPatcher::AddPatchToQueue(record);
    } else if (command == "USB_LOAD_FIGURE") {
        if (!read(1, 2, args)) {
            return;
        }
        if (const auto device = portal()) {
            device->LoadFigure(args.texts[0], u8(args.numbers[0]), u8(args.numbers[1]));
        }
    } else if (command == "USB_REMOVE_FIGURE") {
        if (!read(0, 3, args)) {
            return;
        }
        if (const auto device = portal()) {
            device->RemoveFigure(u8(args.numbers[0]), u8(args.numbers[1]),
                                 u8(args.numbers[2]) != 0);
        }
    } else if (command == "USB_MOVE_FIGURE") {
        if (!read(0, 4, args)) {
            return;
        }
        if (const auto device = portal()) {
            device->MoveFigure(u8(args.numbers[0]), u8(args.numbers[1]), u8(args.numbers[2]),
                               u8(args.numbers[3]));
        }
    } else if (command == "USB_TEMP_REMOVE_FIGURE") {
        if (!read(0, 1, args)) {
            return;
        }
        if (const auto device = portal()) {
            device->TempRemoveFigure(u8(args.numbers[0]));
        }
    } else if (command == "USB_CANCEL_REMOVE_FIGURE") {
        if (!read(0, 1, args)) {
            return;
        }
        if (const auto device = portal()) {
            device->CancelRemoveFigure(u8(args.numbers[0]));
        }
    } else {
        // Only the command's own line has been consumed here, so lines sent after it as arguments
        // are read as commands in their turn.
        const std::string answer = ";UNKNOWN CMD: " + command;
        WriteLines({answer});
    }
}
