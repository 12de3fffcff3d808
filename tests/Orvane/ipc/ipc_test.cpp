#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "Orvane/ipc/ipc.h"
#include "common/memory_patcher.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "core/emulator_state.h"

namespace {

using namespace std::chrono_literals;

// A channel whose input and output are pipes the test holds the other ends of.
class IpcTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        ::setenv("ORVANE_ENABLE_IPC", "true", 1);
        channel = std::make_unique<IPC>(input[0], output[1]);
    }

    void TearDown() override {
        channel.reset();
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::unsetenv("ORVANE_ENABLE_IPC");
        IPC::SetApplyVolumeHook({});
        IPC::SetReloadInputsHook({});
        IPC::SetFigurePortalHook({});
    }

    void Send(std::string_view text) {
        ASSERT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line the channel wrote; empty once a generous wait ran out.
    std::string NextLine() {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (true) {
            const auto end = received.find('\n');
            if (end != std::string::npos) {
                std::string line = received.substr(0, end);
                received.erase(0, end + 1);
                return line;
            }
            pollfd fd{output[0], POLLIN, 0};
            if (std::chrono::steady_clock::now() > give_up || ::poll(&fd, 1, 100) < 0) {
                return "<nothing>";
            }
            if ((fd.revents & POLLIN) != 0) {
                char buffer[512];
                const ssize_t got = ::read(output[0], buffer, sizeof(buffer));
                if (got > 0) {
                    received.append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }

    // Commands run in order, so once the answer to an unknown command is back, everything sent
    // before it has been carried out.
    void Sync() {
        Send("SYNC\n");
        ASSERT_EQ(NextLine(), ";UNKNOWN CMD: SYNC");
    }

    void StartChannel() {
        Send("RUN\n");
        channel->Init();
        ASSERT_TRUE(channel->IsEnabled());
        for (const char* line :
             {";#IPC_ENABLED", ";ENABLE_MEMORY_PATCH", ";ENABLE_EMU_CONTROL", ";#IPC_END"}) {
            ASSERT_EQ(NextLine(), line);
        }
    }

    bool OutputIsEmpty() {
        pollfd fd{output[0], POLLIN, 0};
        return received.empty() && ::poll(&fd, 1, 0) == 0;
    }

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    std::string received;
    std::unique_ptr<IPC> channel;
};

TEST_F(IpcTest, StaysOffUnlessTheVariableSaysTrue) {
    for (const char* value : {static_cast<const char*>(nullptr), "1", "TRUE", "true "}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value != nullptr) {
            ::setenv("ORVANE_ENABLE_IPC", value, 1);
        } else {
            ::unsetenv("ORVANE_ENABLE_IPC");
        }
        IPC off{input[0], output[1]};
        off.Init();
        EXPECT_FALSE(off.IsEnabled());
        // Returns at once while off.
        off.WaitForStart();
    }
    EXPECT_TRUE(OutputIsEmpty());
}

TEST_F(IpcTest, HandshakeThenCommandsAndUnknownLines) {
    EmulatorState::GetInstance()->SetAutoPatchesEnabled(true);
    StartChannel();
    // The built-in patch list gives way to the front end's patches.
    EXPECT_FALSE(EmulatorState::GetInstance()->IsAutoPatchEnabled());

    // Empty lines and lines ending in a backslash are no commands; a carriage return is part
    // of the line; commands are case-sensitive.
    Send("\nignored\\\nSTOP\r\nrun\n");
    EXPECT_EQ(NextLine(), ";UNKNOWN CMD: STOP\r");
    EXPECT_EQ(NextLine(), ";UNKNOWN CMD: run");
    // A repeated RUN is harmless.
    Send("RUN\nRUN\n");
    Sync();
}

TEST_F(IpcTest, StartReleasesTheGameThread) {
    StartChannel();
    std::atomic<bool> started{false};
    std::thread game{[&] {
        channel->WaitForStart();
        started = true;
    }};
    Sync();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(started.load());
    Send("START\n");
    game.join();
    EXPECT_TRUE(started.load());
}

TEST_F(IpcTest, AdjustVolumeWritesUserOrGameValue) {
    auto& volume = EmulatorSettingsImpl::GetInstance()->general.volume_slider;
    volume.value = 100;
    volume.game_specific_value.reset();
    int applied = 0;
    IPC::SetApplyVolumeHook([&] { ++applied; });
    StartChannel();

    Send("ADJUST_VOLUME\n80\n0\n");
    Sync();
    EXPECT_EQ(static_cast<int>(volume.value), 80);
    EXPECT_FALSE(volume.game_specific_value.has_value());

    // Numbers read as std::stoull does in base 0; continuation lines are dropped.
    Send("ADJUST_VOLUME\n0x10\n1\\\n010\n");
    Sync();
    ASSERT_TRUE(volume.game_specific_value.has_value());
    EXPECT_EQ(*volume.game_specific_value, 16);
    EXPECT_EQ(static_cast<int>(volume.value), 80);
    EXPECT_EQ(applied, 2);

    // A line that is no number refuses the command; its other argument lines are still taken
    // as arguments, so the stream stays in step.
    for (const char* bad : {"loud", "", "99999999999999999999999"}) {
        Send(std::string{"ADJUST_VOLUME\n"} + bad + "\n0\n");
        EXPECT_EQ(NextLine(), std::string{";INVALID NUMBER: ADJUST_VOLUME: "} + bad);
    }
    // So does a volume past what the slider gives, whatever its low bits.
    for (const char* bad : {"18446744073709551615", "4294967295", "-1", "501", "0x100000050"}) {
        Send(std::string{"ADJUST_VOLUME\n"} + bad + "\n0\n");
        EXPECT_EQ(NextLine(), std::string{";INVALID VALUE: ADJUST_VOLUME: "} + bad);
    }
    Sync();
    EXPECT_EQ(static_cast<int>(volume.value), 80);
    EXPECT_EQ(applied, 2);
    for (const int edge : {500, 0}) {
        Send("ADJUST_VOLUME\n" + std::to_string(edge) + "\n0\n");
        Sync();
        EXPECT_EQ(static_cast<int>(volume.value), edge);
    }
    volume.value = 100;
    volume.game_specific_value.reset();
}

TEST_F(IpcTest, PatchMemoryQueuesARecordForAnyGame) {
    MemoryPatcher::g_pending.clear();
    StartChannel();
    Send("PATCH_MEMORY\nInfinite ammo\n48 8B ?? 05\n\ncave\n5\n1\n0\n0x102\n0xFFFFFFFC\n");
    Sync();
    ASSERT_EQ(MemoryPatcher::g_pending.size(), 1u);
    const MemoryPatcher::PatchRecord& record = MemoryPatcher::g_pending[0];
    EXPECT_EQ(record.serial, "*");
    EXPECT_EQ(record.name, "Infinite ammo");
    EXPECT_EQ(record.address, "48 8B ?? 05");
    EXPECT_EQ(record.value, "");
    EXPECT_EQ(record.target, "cave");
    EXPECT_EQ(record.jump_size, "5");
    EXPECT_TRUE(record.is_offset);
    EXPECT_FALSE(record.little_endian);
    EXPECT_EQ(record.pattern_kind, MemoryPatcher::PatternKind::MaskJump32);
    EXPECT_EQ(record.pattern_offset, -4);
    MemoryPatcher::g_pending.clear();

    // A mask type none of the three is refused, not applied as some other kind.
    for (const char* kind : {"3", "255", "0xff"}) {
        Send(std::string{"PATCH_MEMORY\nx\n48 8B\n90\n\n\n0\n0\n"} + kind + "\n0\n");
        EXPECT_EQ(NextLine(), std::string{";INVALID VALUE: PATCH_MEMORY: "} + kind);
    }
    Sync();
    EXPECT_TRUE(MemoryPatcher::g_pending.empty());
}

// Lines are bounded: one past the bound is answered and skipped to its end without being held,
// also when it is an argument (its command is refused, its other lines still taken as its own).
TEST_F(IpcTest, ALinePastTheBoundIsAnsweredAndSkipped) {
    constexpr std::size_t Bound = 64 * 1024;
    const std::string too_long = ";LINE TOO LONG: over 65536 bytes";
    std::vector<std::string> names;
    IPC::SetReloadInputsHook([&](const std::string& name) { names.push_back(name); });
    auto& volume = EmulatorSettingsImpl::GetInstance()->general.volume_slider;
    volume.value = 100;
    StartChannel();

    Send(std::string(Bound, 'A') + "\n");
    EXPECT_EQ(NextLine(), ";UNKNOWN CMD: " + std::string(Bound, 'A'));
    Send(std::string(Bound + 1, 'B') + "\n");
    EXPECT_EQ(NextLine(), too_long);
    Sync();

    // Eight megabytes without a line end: answered once, never echoed.
    std::thread writer{[&] {
        const std::string block(64 * 1024, 'C');
        for (int i = 0; i < 128; ++i) {
            Send(block);
        }
        Send("\nSYNC\n");
    }};
    EXPECT_EQ(NextLine(), too_long);
    EXPECT_EQ(NextLine(), ";UNKNOWN CMD: SYNC");
    writer.join();

    Send("RELOAD_INPUTS\n" + std::string(Bound + 1, 'n') + "\n");
    EXPECT_EQ(NextLine(), too_long);
    Send("ADJUST_VOLUME\n" + std::string(Bound + 1, '5') + "\n0\n");
    EXPECT_EQ(NextLine(), too_long);
    Sync();
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(static_cast<int>(volume.value), 100);
    EXPECT_TRUE(OutputIsEmpty());
}

TEST_F(IpcTest, ReloadInputsPassesTheName) {
    std::vector<std::string> names;
    IPC::SetReloadInputsHook([&](const std::string& name) { names.push_back(name); });
    StartChannel();
    Send("RELOAD_INPUTS\ndefault\nRELOAD_INPUTS\n\n");
    Sync();
    EXPECT_EQ(names, (std::vector<std::string>{"default", ""}));
}

class RecordingPortal : public IPC::FigurePortal {
public:
    void LoadFigure(const std::string& file, std::uint8_t a, std::uint8_t b) override {
        calls.push_back("load " + file + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void RemoveFigure(std::uint8_t a, std::uint8_t b, bool c) override {
        calls.push_back("remove " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(c));
    }
    void MoveFigure(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) override {
        calls.push_back("move " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(c) + " " + std::to_string(d));
    }
    void TempRemoveFigure(std::uint8_t index) override {
        calls.push_back("temp " + std::to_string(index));
    }
    void CancelRemoveFigure(std::uint8_t index) override {
        calls.push_back("cancel " + std::to_string(index));
    }
    std::vector<std::string> calls;
};

TEST_F(IpcTest, FigureCommandsReachThePortalWithLowBytes) {
    const auto portal = std::make_shared<RecordingPortal>();
    bool present = false;
    IPC::SetFigurePortalHook(
        [&]() -> std::shared_ptr<IPC::FigurePortal> { return present ? portal : nullptr; });
    StartChannel();

    // Without an emulated portal the arguments are still consumed, never run as commands.
    Send("USB_MOVE_FIGURE\n1\n2\n3\n4\n");
    Sync();
    EXPECT_TRUE(portal->calls.empty());

    present = true;
    Send("USB_LOAD_FIGURE\n/figures/spyro.sky\n0x101\n2\n"
         "USB_REMOVE_FIGURE\n1\n2\n256\n"
         "USB_REMOVE_FIGURE\n1\n2\n3\n"
         "USB_MOVE_FIGURE\n1\n2\n3\n4\n"
         "USB_TEMP_REMOVE_FIGURE\n7\n"
         "USB_CANCEL_REMOVE_FIGURE\n8\n");
    Sync();
    EXPECT_EQ(portal->calls,
              (std::vector<std::string>{"load /figures/spyro.sky 1 2", "remove 1 2 0",
                                        "remove 1 2 1", "move 1 2 3 4", "temp 7", "cancel 8"}));
}

TEST_F(IpcTest, PauseAndResumeTheRunState) {
    auto& run_state = Core::Devtools::RunState::Instance();
    StartChannel();
    Send("PAUSE\n");
    Sync();
    EXPECT_TRUE(run_state.IsPaused());
    Send("RESUME\n");
    Sync();
    EXPECT_FALSE(run_state.IsPaused());
}

TEST_F(IpcTest, RestartRequestLinesAndRefusedLineBreaks) {
    StartChannel();
    ASSERT_TRUE(channel->SendRestart({"--game", "/g"}));
    for (const char* line : {";RESTART", ";2", ";--game", ";/g"}) {
        EXPECT_EQ(NextLine(), line);
    }
    // An argument must not be able to forge channel lines.
    EXPECT_FALSE(channel->SendRestart({"--game", "/g\n;RESTART"}));
    EXPECT_FALSE(channel->SendRestart({"a\rb"}));
    ASSERT_TRUE(channel->SendRestart({}));
    EXPECT_EQ(NextLine(), ";RESTART");
    EXPECT_EQ(NextLine(), ";0");
    EXPECT_TRUE(OutputIsEmpty());
}

TEST_F(IpcTest, EndOfInputEndsTheReader) {
    StartChannel();
    // A last line without its line end still counts.
    Send("SYNC");
    ::close(input[1]);
    input[1] = -1;
    EXPECT_EQ(NextLine(), ";UNKNOWN CMD: SYNC");
    // Destroying the channel does not wait on anything.
    channel.reset();
}

TEST_F(IpcTest, DestroyingTheChannelWakesABlockedReader) {
    StartChannel();
    Sync();
    // The input stays open: the reader is blocked on it.
    channel.reset();
    SUCCEED();
}

TEST_F(IpcTest, StopWithoutAMainLoopKeepsTryingWithoutBlockingTheEnd) {
    StartChannel();
    // No window in this program, so the quit cannot be queued yet.
    Send("STOP\n");
    std::this_thread::sleep_for(300ms);
    channel.reset();
    SUCCEED();
}

TEST_F(IpcTest, CommandsCutOffByTheEndOfInputDoNothing) {
    auto& volume = EmulatorSettingsImpl::GetInstance()->general.volume_slider;
    volume.value = 100;
    StartChannel();
    Send("ADJUST_VOLUME\n5\n");
    ::close(input[1]);
    input[1] = -1;
    channel.reset();
    EXPECT_EQ(static_cast<int>(volume.value), 100);
}

using IpcDeathTest = IpcTest;

TEST_F(IpcDeathTest, MissingRunEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start_without_run = [this] {
        IPC late(input[0], STDERR_FILENO);
        late.Init();
    };
    EXPECT_EXIT(start_without_run(), testing::ExitedWithCode(1),
                "IPC: Failed to acquire run semaphore, closing process.");
}

} // namespace
