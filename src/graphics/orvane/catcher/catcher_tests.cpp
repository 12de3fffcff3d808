// The catcher's own tests: a stalled GPU, a stopped game, render or watch thread, and the ways
// the process dies, each provoked once on request so that the catcher's report can be seen.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"

namespace Orvane::Catcher::Test {

namespace {

// 256 MiB, a multiple of 4 as vkCmdFillBuffer requires of a size. AtWaterPass's fill counts are
// worked out for this size, so the two change together.
constexpr std::uint64_t StallBufferBytes = 268'435'456;

struct TestName {
    std::string_view name;
    Kind kind;
};
constexpr TestName TestNames[] = {
    {"stall", Kind::Stall},   {"long-stall", Kind::LongStall}, {"freeze", Kind::Freeze},
    {"render", Kind::Render}, {"watch", Kind::Watch},          {"crash", Kind::Crash},
    {"abort", Kind::Abort},   {"terminate", Kind::Terminate},  {"exit", Kind::Exit},
    {"kill", Kind::Kill},
};

// Read alone writes the kind and the frame, and they are not atomic. The watch thread's AtWatch
// therefore reads neither: the request reaches it through g_watch_asked.
Kind g_kind = Kind::None;
std::uint64_t g_due = 2400;
std::atomic<bool> g_watch_asked{false};
// Shared by all the tests: once one has fired, nothing fires again until Restart clears it.
std::atomic<bool> g_fired{false};
// Kept for the process: the GPU may still be filling it when anything could free it.
Buffer g_stall_buffer{};
// Null means a real sleep; SetSleep puts in a replacement so that a test need not wait for the
// seconds to pass.
void (*g_sleep)(std::int64_t ms) = nullptr;

void SleepFor(std::int64_t ms) {
    if (g_sleep != nullptr) {
        g_sleep(ms);
        return;
    }
    // sleep_for sleeps on for what remains when a signal cuts it short.
    std::this_thread::sleep_for(std::chrono::milliseconds{ms});
}

// The one test that fires, when it is due.
bool Fires(Kind kind, std::uint64_t game_frame) {
    // The exchange comes last on purpose: a call with another kind or an early frame stops before
    // it and does not use up the one shot. Frames are compared with >=, so a test still fires when
    // its exact frame was skipped.
    return g_kind == kind && game_frame >= g_due && !g_fired.exchange(true);
}

// strtoull's reading of the frame: blanks skipped, digits up to the first other character.
std::uint64_t ReadFrame(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
        ++at;
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
    }
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        // Asks whether value * 10 + digit would pass the largest 64-bit number before working it
        // out, and if so answers that largest number. 18446744073709551615 is still read exactly;
        // with a final 6 it stops here. Text without digits gives 0, which is due at once.
        if (value > (~std::uint64_t{0} - digit) / 10) {
            return ~std::uint64_t{0};
        }
        value = value * 10 + digit;
    }
    return value;
}

// Takes "name" or "name,frame": "stall,600" is a stall at frame 600, and "freeze" alone keeps
// frame 2400. With the variable unset there is no test and no log line; an unknown name is logged
// and leaves the kind at None.
void Read(Memory& memory) {
    g_kind = Kind::None;
    g_due = 2400;
    g_watch_asked.store(false, std::memory_order_relaxed);
    const char* value = std::getenv("ORVANE_CATCHER_TEST");
    if (value == nullptr) {
        return;
    }
    const std::string_view request{value};
    const std::size_t comma = request.find(',');
    const std::string_view name = request.substr(0, comma);
    if (comma != std::string_view::npos) {
        g_due = ReadFrame(request.substr(comma + 1));
    }
    for (const TestName& test : TestNames) {
        if (test.name == name) {
            g_kind = test.kind;
        }
    }
    // The buffer is made here, ahead of the frame that needs it, and a buffer from an earlier Read
    // is used again.
    if ((g_kind == Kind::Stall || g_kind == Kind::LongStall) && !g_stall_buffer.buffer) {
        g_stall_buffer = memory.CreateBuffer(
            StallBufferBytes, vk::BufferUsageFlagBits::eTransferDst, Placement::DeviceLocal);
    }
    if (g_kind == Kind::None) {
        LOG_WARNING(Render_Vulkan, "Orvane catcher test: \"{}\" at game frame {}: no such test",
                    name, g_due);
    } else {
        LOG_WARNING(Render_Vulkan, "Orvane catcher test: \"{}\" at game frame {}", name, g_due);
    }
}

} // namespace

// Flushes because the next step may stop the thread or end the process, and this line has to be in
// the log before that.
void Say(std::string_view text) {
    LOG_WARNING(Render_Vulkan, "Orvane catcher test: {} now", text);
    Common::Log::Flush();
}

void Start(Memory& memory) {
    Read(memory);
}

void AtGameFrame(std::uint64_t game_frame) {
    KeepHandlers();
    if (Fires(Kind::Freeze, game_frame)) {
        Say("the game's draw thread stops for 12 s");
        SleepFor(12'000);
    }
}

// Except for the watch test, whatever is due happens on the calling thread, inside this call.
void AtRenderFrame(std::uint64_t game_frame) {
    if (g_kind == Kind::Watch && game_frame >= g_due) {
        // The stop has to happen on the watch thread, so this just leaves a request and does not
        // touch g_fired; AtWatch claims the shot.
        g_watch_asked.store(true, std::memory_order_relaxed);
        return;
    }
    if (Fires(Kind::Render, game_frame)) {
        Say("the render thread stops for 6 s");
        SleepFor(6'000);
    } else if (Fires(Kind::Crash, game_frame)) {
        Say("the render thread writes to address 16");
        std::raise(SIGSEGV);
    } else if (Fires(Kind::Abort, game_frame)) {
        Say("the render thread calls abort");
        std::abort();
    } else if (Fires(Kind::Terminate, game_frame)) {
        Say("the render thread calls terminate");
        std::terminate();
    } else if (Fires(Kind::Exit, game_frame)) {
        Say("the render thread calls exit");
        std::exit(3);
    } else if (Fires(Kind::Kill, game_frame)) {
        Say("the process is ended from outside its own code's reach");
        // _Exit runs no exit handlers and no static destructors, unlike the exit test above.
        std::_Exit(3);
    }
}

void AtWaterPass(const vk::DispatchLoaderDynamic& dispatch, VkCommandBuffer cmd,
                 std::uint64_t game_frame) {
    // Fires stands last, so a missing buffer or entry point does not use up the shot. The command
    // buffer must be outside a render pass, where Vulkan allows fills.
    if (!g_stall_buffer.buffer || dispatch.vkCmdFillBuffer == nullptr ||
        (g_kind != Kind::Stall && g_kind != Kind::LongStall) || !Fires(g_kind, game_frame)) {
        return;
    }
    const bool long_stall = g_kind == Kind::LongStall;
    Say(long_stall ? "the GPU gets about 10 s of work in the water pass"
                   : "the GPU gets about 1.3 s of work in the water pass");
    // 2,600 fills of 256 MiB are 650 GiB and 20,000 are 5,000 GiB; the 1.3 s and 10 s in the
    // message both assume about 500 GiB per second.
    const std::uint32_t fills = long_stall ? 20'000 : 2'600;
    const auto buffer = static_cast<VkBuffer>(g_stall_buffer.buffer);
    for (std::uint32_t i = 0; i < fills; ++i) {
        dispatch.vkCmdFillBuffer(cmd, buffer, 0, StallBufferBytes, i);
    }
}

void AtWatch() {
    // Until a request is there the first test returns, so the watch's earlier rounds leave g_fired
    // alone.
    if (!g_watch_asked.load(std::memory_order_relaxed) || g_fired.exchange(true)) {
        return;
    }
    Say("the catcher's watch stops for 20 s");
    SleepFor(20'000);
}

} // namespace Orvane::Catcher::Test

namespace Orvane::CatcherTestDetail {

Catcher::Test::Kind RequestedKind() {
    return Catcher::Test::g_kind;
}

std::uint64_t DueFrame() {
    return Catcher::Test::g_due;
}

void SetSleep(void (*sleep)(std::int64_t ms)) {
    Catcher::Test::g_sleep = sleep;
}

void Restart(Memory& memory) {
    // Cleared first, so that the newly read request can fire. The stall buffer is kept.
    Catcher::Test::g_fired.store(false);
    Catcher::Test::Read(memory);
}

} // namespace Orvane::CatcherTestDetail
