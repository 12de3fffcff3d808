// The synthetic release's game: the stand-in executable's hooked places (laid out around this
// code by the release generator) driven by a main loop as the game drives its own. It opens video
// out, registers two display buffers in direct memory, describes them in its render-target
// objects of the display buffers and then, every frame, names the buffer it draws, runs the
// frame graph and the screen drawing through their places and flips that buffer, waiting for
// the flip before the next frame; it never leaves the loop: the program ends it. Its frame
// graph holds a small world (release_world.h, release_world2.h), seen through the camera of its
// photo mode (release_photo.h), its draw thread a HUD (release_ui.h), its particle manager one
// emitter (release_fx.h), its sorted lists one effect mesh (release_effect.h); it runs one
// scripted timer (release_timers.h) and opens its System Menu on OPTIONS (release_menu.h). It
// also unlocks one trophy once it has run a while, which shows the trophy pop-up. Its display
// buffers are 1920x1080 unless a resolution patch wrote another size into its picture-size
// words before it started.
typedef unsigned int u32;
typedef int s32;
typedef long s64;
typedef unsigned long u64;

extern s32 sceKernelAllocateDirectMemory(s64 start, s64 end, u64 length, u64 alignment, s32 type,
                                         s64* physical);
extern s32 sceKernelMapDirectMemory(void** address, u64 length, s32 protection, s32 flags,
                                    s64 physical, u64 alignment);
extern u64 sceKernelGetDirectMemorySize(void);
extern s32 sceKernelCreateEqueue(u64* queue, const char* name);
extern s32 sceKernelWaitEqueue(u64 queue, void* events, s32 capacity, s32* count,
                               const u32* timeout_us);
extern s32 sceUserServiceInitialize(const void* parameters);
extern s32 sceUserServiceGetInitialUser(s32* user);
extern s32 sceVideoOutOpen(s32 user, s32 bus, s32 index, const void* parameters);
extern void sceVideoOutSetBufferAttribute(void* attribute, u32 format, u32 tiling, u32 aspect,
                                          u32 width, u32 height, u32 pitch);
extern s32 sceVideoOutRegisterBuffers(s32 handle, s32 start, void* const* addresses, s32 count,
                                      const void* attribute);
extern s32 sceVideoOutAddFlipEvent(u64 queue, s32 handle, void* user_data);
extern s32 sceVideoOutSubmitFlip(s32 handle, s32 index, s32 mode, s64 argument);
extern s32 sceNpTrophyCreateContext(s32* context, s32 user, u32 service_label, u64 options);
extern s32 sceNpTrophyCreateHandle(s32* handle);
extern s32 sceNpTrophyRegisterContext(s32 context, s32 handle, u64 options);
extern s32 sceNpTrophyUnlockTrophy(s32 context, s32 handle, s32 trophy, s32* platinum);

// The image as linked: game address 0x400000 (set by the generator's layout).
extern char release_image[];

enum {
    LinkBase = 0x400000,
    FrameGraphEntry = 0x142EC00,
    ScreenDrawing = 0x16147E0,
    // The render-target objects of the display buffers, 280 bytes each, and the index of the
    // buffer being drawn.
    DisplayTargets = 0x1F31260,
    DisplayTargetBytes = 280,
    DisplayIndex = 0x1F585F4,
    // The picture's width and height (u32 each) as a resolution patch writes them; zero in the
    // file, which keeps the game's own 1920x1080.
    PictureSize = 0x1F7C000,
    GameWidth = 1920,
    GameHeight = 1080,
    // The largest the render-size rows go to (16:9 at 8K); a larger word keeps the game's size.
    MaxWidth = 15360,
    MaxHeight = 5760,
    // The 64 KiB the buffers are aligned to: the kernel maps whole pages.
    BufferAlignment = 0x10000,
    SystemUser = 255,
    // The trophy unlocked and the frame it is unlocked at, as the release generator gives them.
    UnlockedTrophy = RELEASE_UNLOCKED_TROPHY,
    UnlockFrame = RELEASE_UNLOCK_FRAME,
    PixelFormatA8R8G8B8Srgb = 0x80000000u,
    TilingLinear = 1,
    FlipOnVblank = 1,
    WriteBackOnion = 0,
    CpuReadWrite = 0x3,
    GpuReadWrite = 0x30,
};

typedef u64 (*FrameGraphFunction)(void* renderer, void* frame_graph);
typedef void (*ScreenFunction)(void);

static void* Place(u64 game_address) {
    return release_image + (game_address - LinkBase);
}

// The display buffers' size, read once before video out opens.
static u32 picture_width = GameWidth;
static u32 picture_height = GameHeight;

static void ReadPictureSize(void) {
    const u32* size = (const u32*)Place(PictureSize);
    if (size[0] != 0 && size[1] != 0 && size[0] <= MaxWidth && size[1] <= MaxHeight) {
        picture_width = size[0];
        picture_height = size[1];
    }
}

// The game's renderer and frame-graph objects as the frame graph's entry receives them.
static unsigned char renderer_object[40960] __attribute__((aligned(64)));
static unsigned char frame_graph_object[8192] __attribute__((aligned(64)));

#include "release_world.h"
#include "release_ui.h"
#include "release_photo.h"
#include "release_world2.h"
#include "release_timers.h"
#include "release_menu.h"
#include "release_effect.h"

static void Stop(void) {
    for (;;) {
        __asm__ volatile("ud2");
    }
}

// A render-target object as the game keeps one: its size and the bits 8 to 47 of its address.
static void DescribeDisplay(int index, const void* buffer) {
    unsigned char* object = Place(DisplayTargets + (u64)DisplayTargetBytes * index);
    const u64 address = (u64)buffer;
    *(unsigned short*)(object + 20) = (unsigned short)picture_width;
    *(unsigned short*)(object + 22) = (unsigned short)picture_height;
    *(u32*)(object + 48) = (u32)(address >> 8);
    object[52] = (unsigned char)(address >> 40);
}

// Direct memory the CPU and the GPU both use, in whole 64 KiB pages.
static void* DirectMemory(u64 bytes) {
    void* mapped = 0;
    s64 physical = 0;
    if (sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), bytes,
                                      BufferAlignment, WriteBackOnion, &physical) != 0 ||
        sceKernelMapDirectMemory(&mapped, bytes, CpuReadWrite | GpuReadWrite, 0, physical,
                                 BufferAlignment) != 0) {
        Stop();
    }
    return mapped;
}

#include "release_fx.h"

static s32 OpenVideoOut(u64* queue) {
    static unsigned char attribute[64];
    void* buffers[2];
    const u64 bytes = ((u64)picture_width * picture_height * 4 + BufferAlignment - 1) &
                      ~(u64)(BufferAlignment - 1);
    for (int i = 0; i < 2; ++i) {
        buffers[i] = DirectMemory(bytes);
        DescribeDisplay(i, buffers[i]);
    }
    const s32 handle = sceVideoOutOpen(SystemUser, 0, 0, 0);
    if (handle < 0 || sceKernelCreateEqueue(queue, "release flip") != 0 ||
        sceVideoOutAddFlipEvent(*queue, handle, 0) != 0) {
        Stop();
    }
    sceVideoOutSetBufferAttribute(attribute, PixelFormatA8R8G8B8Srgb, TilingLinear, 0,
                                  picture_width, picture_height, picture_width);
    if (sceVideoOutRegisterBuffers(handle, 0, buffers, 2, attribute) != 0) {
        Stop();
    }
    return handle;
}

// Only the flip's arrival matters, not what its event says: room for four 32-byte events.
static void WaitForFlip(u64 queue) {
    u64 events[4 * 4];
    s32 count = 0;
    sceKernelWaitEqueue(queue, events, 4, &count, 0);
}

void release_main(void) {
    s32 user = 0;
    sceUserServiceInitialize(0);
    sceUserServiceGetInitialUser(&user);
    s32 trophies = -1;
    s32 trophy_handle = -1;
    if (sceNpTrophyCreateContext(&trophies, user, 0, 0) != 0 ||
        sceNpTrophyCreateHandle(&trophy_handle) != 0 ||
        sceNpTrophyRegisterContext(trophies, trophy_handle, 0) != 0) {
        trophies = -1;
    }

    u64 queue = 0;
    ReadPictureSize();
    const s32 video = OpenVideoOut(&queue);
    BuildWorld(frame_graph_object);
    BuildWorld2(frame_graph_object);
    BuildInterface();
    SetUpPhotoMode(user);
    LoadTimerScript();
    BuildFx();
    BuildEffect(frame_graph_object);
    const FrameGraphFunction frame_graph = (FrameGraphFunction)Place(FrameGraphEntry);
    const ScreenFunction screen = (ScreenFunction)Place(ScreenDrawing);
    u32* const display_index = (u32*)Place(DisplayIndex);
    for (s64 frame = 1;; ++frame) {
        const s32 buffer = (s32)(frame & 1);
        *display_index = (u32)buffer;
        CameraFrame(frame_graph_object);
        World2Frame(frame);
        EffectFrame(frame_graph_object);
        TimerClock();
        frame_graph(renderer_object, frame_graph_object);
        FxFrame(frame_graph_object, frame);
        DrawInterface(Place(DisplayTargets + (u64)DisplayTargetBytes * buffer));
        TimerFrame();
        if (!MenuFrame()) {
            PhotoFrame();
        }
        screen();
        if (frame == UnlockFrame && trophies >= 0) {
            s32 platinum = -1;
            sceNpTrophyUnlockTrophy(trophies, trophy_handle, UnlockedTrophy, &platinum);
        }
        sceVideoOutSubmitFlip(video, buffer, FlipOnVblank, frame);
        WaitForFlip(queue);
    }
}
