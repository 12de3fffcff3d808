// Feeds arbitrary bytes to the control channel's reader as the front end's lines, then writes
// the patch records it queued into a stand-in executable image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stop_token>

#include <SDL.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Orvane/ipc/ipc.h"
#include "common/memory_patcher.h"
#include "core/devtools/run_state.h"
#include "fuzz_support.h"

namespace {

Fuzz::FakeImage& Image() {
    static Fuzz::FakeImage image;
    return image;
}

// Answers go nowhere.
int Output() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "STOP" and "TOGGLE_FULLSCREEN" queue events: the queue works without a window.
    if (SDL_Init(SDL_INIT_EVENTS) != 0 || Output() < 0) {
        std::abort();
    }
    MemoryPatcher::g_image_base = Image().Base();
    MemoryPatcher::g_image_size = Fuzz::FakeImage::Size;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int input = ::memfd_create("control-channel", MFD_CLOEXEC);
    if (input < 0 || ::write(input, data, size) != static_cast<ssize_t>(size) ||
        ::lseek(input, 0, SEEK_SET) != 0) {
        std::abort();
    }
    {
        IPC channel(input, Output());
        channel.InputLoop(std::stop_token{});
    }
    ::close(input);

    Image().Reset();
    MemoryPatcher::ApplyPendingPatches();
    // Back to the start state for the next input.
    MemoryPatcher::g_patches_applied = false;
    Core::Devtools::RunState::Instance().Resume();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return 0;
}
