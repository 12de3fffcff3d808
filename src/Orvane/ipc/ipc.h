// The control channel: a front end that started this program as its child drives it with one
// command per line on standard input and reads our lines, each beginning with ';', on standard
// error. Switched on by ORVANE_ENABLE_IPC=true.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class IPC {
public:
    // The emulated toy portal of the console USB library, as the figure commands use it.
    class FigurePortal {
    public:
        virtual ~FigurePortal() = default;
        virtual void LoadFigure(const std::string& file, std::uint8_t a, std::uint8_t b) = 0;
        virtual void RemoveFigure(std::uint8_t a, std::uint8_t b, bool c) = 0;
        virtual void MoveFigure(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) = 0;
        virtual void TempRemoveFigure(std::uint8_t index) = 0;
        virtual void CancelRemoveFigure(std::uint8_t index) = 0;
    };

    // Where commands reach subsystems that install themselves later. Unset hooks do nothing;
    // a portal hook that gives null means there is no emulated portal. The portal hook is the
    // console USB library's, which this program does not serve: nothing sets it, so every figure
    // command is answered with the warning that there is no portal.
    static void SetApplyVolumeHook(std::function<void()> hook);
    static void SetReloadInputsHook(std::function<void(const std::string& name)> hook);
    static void SetFigurePortalHook(std::function<std::shared_ptr<FigurePortal>()> hook);

    // The process-wide channel over standard input and standard error.
    static IPC& Instance();

    // A channel reading commands from `input_fd` and writing its lines to `output_fd`.
    explicit IPC(int input_fd = 0, int output_fd = 2);
    // Stops the reader and joins it; a reader blocked on input is woken, never waited for.
    ~IPC();
    IPC(const IPC&) = delete;
    IPC& operator=(const IPC&) = delete;

    // Reads ORVANE_ENABLE_IPC; when it is "true", starts the reader, writes the handshake and
    // waits up to 5 seconds for "RUN" (without it the process ends with status 1).
    void Init();
    bool IsEnabled() const {
        return enabled.load(std::memory_order_acquire);
    }
    // The game's main thread waits here for "START" while the channel is on.
    void WaitForStart();

    // Asks the front end to restart us with `args`. Refused, with nothing written, when an
    // argument holds a carriage return or line feed, since that would forge channel lines.
    bool SendRestart(const std::vector<std::string>& args);

    // The reader's body: acts on commands until its input ends or a stop is requested.
    void InputLoop(std::stop_token stop);

private:
    // A binary semaphore whose extra releases are harmless: a front end may repeat "RUN".
    class Signal {
    public:
        void Release();
        void Acquire();
        bool TryAcquireUntil(std::chrono::steady_clock::time_point deadline);

    private:
        std::mutex lock;
        std::condition_variable cv;
        bool available = false;
    };

    struct Arguments {
        std::vector<std::string> texts;
        std::vector<std::uint64_t> numbers;
        std::vector<std::string> number_lines; // as received, for the answer to a refused value
    };

    // One line of input; a line past the bound is answered when met and kept as `too_long`,
    // without its text.
    struct Line {
        std::string text;
        bool too_long = false;
    };

    std::optional<Line> ReadLine(const std::stop_token& stop);
    std::optional<std::string> ReadCommand(const std::stop_token& stop);
    std::optional<Line> ReadText(const std::stop_token& stop);
    // Reads every argument line of a command before converting, so a bad number or a line past
    // the bound leaves the stream in step. Nothing when the input ended; an empty result after
    // a refused line.
    std::optional<std::optional<Arguments>> ReadArguments(const std::stop_token& stop,
                                                          std::string_view command,
                                                          std::size_t texts, std::size_t numbers);
    void Execute(const std::stop_token& stop, const std::string& command, bool& input_ended);
    // Answers a number that is no value of the command's.
    void RefuseValue(std::string_view command, const std::string& line);
    void WriteLines(const std::vector<std::string_view>& lines);

    std::atomic<bool> enabled{false};
    std::jthread reader_thread;
    Signal run_semaphore;
    Signal start_semaphore;

    int input_fd;
    int output_fd;
    int wake_fd = -1;
    std::string pending_input;
    std::size_t scanned = 0;    // bytes of pending_input known to hold no line end
    bool skipping_line = false; // the rest of a line past the bound is dropped as it comes
    bool input_at_end = false;
    std::mutex output_lock;
};
