/*
 * Records the game's frames into slots of the scene ring. CaptureFrame publishes a frame that is
 * still open, advances the frame number and game time, takes a slot, runs the capture phases over
 * a shared context and leaves the finished header in g_open. CaptureParticles and CaptureScreen
 * then add to that open frame, and CaptureScreen ends by calling FinishCapture, which copies the
 * header into the slot and publishes it. If no frame is open, CaptureScreen can open one for the
 * screen alone. Apart from the atomic switch, the state is plain globals, so the hooks must run on
 * the game's frame thread.
 */
#include "graphics/orvane/capture/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "common/logging/log.h"
#include "common/thread.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/fixes/effect_emitter.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/upscalers/low_latency.h"

namespace Orvane {

namespace {
// A byte the game's frame thread reads without ordering; nothing else rides on it.
std::atomic<std::uint8_t> g_capture_on{1};
} // namespace

bool ToggleCapture() {
    // fetch_xor returns the value before the flip, so the second xor turns it into the new one; a
    // separate load could see another thread's flip.
    return (g_capture_on.fetch_xor(1, std::memory_order_relaxed) ^ 1) != 0;
}

bool CaptureOn() {
    return g_capture_on.load(std::memory_order_relaxed) != 0;
}

} // namespace Orvane

namespace Orvane::Capture {

namespace {

constexpr std::uint64_t TimeStepCell = 0x1F7C600;
constexpr std::uint64_t PacingCell = 0x1F7C6D8;
constexpr std::int64_t WindowNs = 2'000'000'000;
constexpr std::int64_t LongGapNs = 50'000'000;
// One frame at 30 per second. FinishCapture adds it to the previous publish time to get the
// deadline of its wait.
constexpr std::int64_t PacingNs = 33'333'333;

using FrameGraph::CategoryCount;
using FrameGraph::ScreenObject;
// Frame graph offsets of the two floats behind the header's flag word: bit 0 is set when the first
// is not zero, bit 1 when the second is above zero.
constexpr std::uint64_t FlagFloat0 = 2764;
constexpr std::uint64_t FlagFloat1 = 2748;

// Header offsets the capture writes beyond the named fields.
constexpr std::size_t HeaderFlags = 512;
constexpr std::size_t ScreenOpened = 880;
constexpr std::size_t KeepMask = 924;
constexpr std::size_t ParticleTime = 812;
constexpr std::size_t ClipHandedOut = 316;
constexpr std::size_t ClipRefused = 320;
constexpr std::size_t RendererWord0 = 536;
constexpr std::size_t RendererWord1 = 544;

// Renderer offsets.
constexpr std::uint64_t RendererObject0 = 15984;
constexpr std::uint64_t RendererObject1 = 16168;
constexpr std::uint64_t EnvironmentTexture = 37304;
constexpr std::size_t BlendedBuffer = 248;

constexpr std::uint64_t ExtraDrawList = 2944;
// Bounds the work when the game's list reports a very large count; CaptureExtraDraws takes the
// first 65536 pairs and ignores the others.
constexpr std::int32_t MaxExtraDraws = 65536;
// Draw entry offsets: the game mesh (+ 392) and the first of five texture pointers.
constexpr std::uint64_t EntryMesh = 32;
constexpr std::uint64_t EntryTextures = 64;

// The frame between its opening and its publishing. The header lives here rather than in the slot
// because the particle and screen hooks still change it after CaptureFrame returns.
struct OpenFrame {
    std::uint64_t slot = 0; // 0: no frame is open
    std::uint64_t frame_graph = 0;
    std::uint64_t screen = 0;
    std::uint64_t frame = 0;
    Scene::Header header{};
};

// The game's frame thread owns all of this.
std::uint64_t g_game = 0;
OpenFrame g_open;
Context g_context;
ScratchLists g_lists;
void (*g_test_step)(Context&, std::uint32_t) = nullptr;
// Set when CaptureFrame got no slot and consumed by the next CaptureScreen. Without it, that
// screen would be taken for one without a game frame and would ask for a slot of its own.
bool g_refused = false;
double g_game_time = 0.0;
// Start of the last captured frame. Frames that were refused or came while the switch was off do
// not move it, so since_previous_ns spans them.
std::int64_t g_previous_start = 0;
std::int64_t g_previous_publish = 0;
std::uint32_t g_frame_rate = 0; // read on the first FinishCapture
std::uint32_t g_frame_low = 0;
float g_wave_phase = 0.0f;
struct Window {
    std::uint32_t frames = 0;
    std::int64_t start = 0;
    std::int64_t previous = 0;
    std::int64_t longest = 0;
    std::uint32_t long_gaps = 0;
} g_window;

void RunTestStep(Context& context, std::uint32_t phase) {
    if (g_test_step != nullptr) {
        g_test_step(context, phase);
    }
}

// Header times are 32-bit nanoseconds, which hold about 4.29 seconds. A longer time sticks at the
// maximum instead of wrapping, and a negative one becomes 0.
std::uint32_t Capped(std::int64_t ns) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ns, 0, 4'294'967'295));
}

// Adds the game's time step (1 when it is not positive) and returns the sum.
double AdvanceGameTime() {
    float step = 0.0f;
    if (g_game != 0) {
        step = Load<float>(Hooks::Running(g_game, TimeStepCell));
    }
    // A zero, negative or NaN step fails the comparison and counts as 1, as does an unset game
    // base, so the game time grows on every call.
    g_game_time += step > 0.0f ? step : 1.0;
    return g_game_time;
}

std::uint64_t NextFrameNumber() {
    Catcher::AdvanceGameFrame();
    const std::uint64_t frame = Catcher::GameFrameCount();
    if (Catcher::On) {
        Catcher::Test::AtGameFrame(frame);
    }
    return frame;
}

void CountFrame(std::int64_t start) {
    Window& w = g_window;
    if (w.frames != 0) {
        const std::int64_t gap = start - w.previous;
        w.longest = std::max(w.longest, gap);
        w.long_gaps += gap > LongGapNs;
    } else {
        w.start = start;
    }
    w.previous = start;
    // The old count is the number of gaps, not of frames: 121 frames with the last one 2 seconds
    // after the first give 120 / 2 = 60 frames per second. The first frame of a window has an
    // elapsed time of 0 and returns below, so the division never sees zero.
    const std::uint32_t counted = w.frames++;
    if (start - w.start < WindowNs) {
        return;
    }
    const double rate = counted / (static_cast<double>(start - w.start) / 1e9);
    LOG_INFO(Render_Vulkan,
             "Orvane frame rate: {:.1f} game frames/s, longest gap {:.1f} ms, {} gaps over 50 ms; "
             "Orvane {}",
             rate, static_cast<double>(w.longest) / 1e6, w.long_gaps, CaptureOn() ? "on" : "off");
    EffectEmitter::Report();
    if (!CaptureOn()) {
        FrameStats::Publish(FrameStats::Record{false, rate, 0.0, 0.0, 0.0, 0.0});
    }
    // With the count at 0 the next frame sets a new start and measures no gap, which is why start
    // and previous need no reset.
    w.frames = 0;
    w.long_gaps = 0;
    w.longest = 0;
}

// Category 24's objects still need their per-frame update from the game's own method.
void UpdateGameObjects(std::uint64_t frame_graph) {
    ForEachEntry(frame_graph, 24, [](std::uint64_t entry) {
        const auto object = Load<std::uint64_t>(entry + 64);
        // Only objects whose number at offset 48 is negative get the call. The method sits at byte
        // 168 of the object's table, which is entry 21 of 8-byte pointers.
        if (object == 0 || Load<std::int32_t>(entry + 48) >= 0) {
            return;
        }
        const auto table = Load<std::uint64_t>(object);
        if (table == 0) {
            return;
        }
        using Method = void (*)(std::uint64_t);
        reinterpret_cast<Method>(Load<std::uint64_t>(table + 168))(object);
    });
}

std::uint64_t FirstWord(std::uint64_t object) {
    return object != 0 ? Load<std::uint64_t>(object) : 0;
}

// Phase times are chained: a phase runs from the end of the one before it. OpenSlot seeds
// phaseStart with the frame's start, so phase 0 also holds the time spent before RunPhases.
void SetPhaseTime(Context& context, std::uint32_t phase) {
    const std::int64_t now = Common::SteadyNowNs();
    context.header.phase_ns[phase] = Capped(now - context.phaseStart);
    context.phaseStart = now;
}

// Steps 9 to 11: the context of a frame in `slot`, and the lists sized to its room.
void OpenSlot(Context& c, std::uint64_t renderer, std::uint64_t frame_graph, std::uint64_t frame,
              std::uint64_t slot, std::int64_t start) {
    LowLatency::MarkFrameStart(frame);
    g_frame_low = static_cast<std::uint32_t>(frame);
    if (g_frame_low == 0) {
        // The caches tell this frame's entries from older ones by these 32 bits.
        ClearPaletteCache();
        ClearInstanceCopyCache();
    }
    // The room must be known first, because ArraysOf places the arrays by it and SizeLists below
    // sizes the scratch lists by it.
    SceneRing::WritingRoom(c.room);
    c.header.room = c.room;
    c.frame = frame;
    c.phaseStart = start;
    c.base = reinterpret_cast<std::uint8_t*>(slot);
    c.device = SceneRing::Offset(slot);
    c.arrays = Scene::ArraysOf(c.room);
    const Scene::Arrays& a = c.arrays;
    c.draws = c.base + a.draws;
    c.casters = c.base + a.casters;
    c.paletteRows = c.base + a.palette_rows;
    c.paletteRowsAddress = SceneRing::Offset(slot + a.palette_rows);
    c.skinJobs = c.base + a.skin_jobs;
    c.blendJobs = c.base + a.blend_jobs;
    c.clothJobs = c.base + a.cloth_jobs;
    c.decalRecords = c.base + a.decal_records;
    c.materials = c.base + a.materials;
    c.characters = c.base + a.characters;
    c.outlines = c.base + a.outlines;
    c.leaves = c.base + a.leaves;
    c.layerMaterials = c.base + a.layer_materials;
    c.grass = c.base + a.grass;
    c.branchJobs = c.base + a.branch_jobs;
    c.branches = c.base + a.branches;
    c.decals = c.base + Scene::Decals;
    c.glassMaterials = c.base + a.glass_materials;
    c.game = g_game;
    c.renderer = renderer;
    c.frameGraph = frame_graph;
    c.lists = &g_lists;
    c.blended = Deformers::BlendedAddress();
    SetField(c.header, BlendedBuffer, c.blended);
    // Without a renderer, environmentImage keeps the value that the fresh Context gave it.
    if (renderer != 0) {
        c.environmentImage =
            Textures::ImageIndex(Load<std::uint64_t>(renderer + EnvironmentTexture));
    }
    SizeLists(g_lists, c.room);
}

// The five texture pointers of a draw entry.
const std::uint64_t* TexturesOf(std::uint64_t entry) {
    return reinterpret_cast<const std::uint64_t*>(entry + EntryTextures);
}

// The draws the game adds outside its categories: pairs of entry numbers, the second one drawn.
void CaptureExtraDraws(Context& c) {
    const auto record = Load<std::uint64_t>(c.frameGraph + ExtraDrawList);
    if (record == 0) {
        return;
    }
    const auto pairs = Load<std::uint64_t>(record);
    const auto count = Load<std::int32_t>(record + 8);
    const auto entries = Load<std::uint64_t>(c.frameGraph + FrameGraph::Entries);
    if (pairs == 0 || count <= 0 || entries == 0) {
        return;
    }
    const auto n = static_cast<std::uint32_t>(std::min(count, MaxExtraDraws));
    const auto entry = [&](std::uint32_t i) {
        // A pair is 8 bytes with the drawn entry's number in its second half, and numbers count
        // 64-byte steps. Pair 3 is read at pairs + 28; the number 10 there means entries + 640.
        return entries + 64 * std::uint64_t{Load<std::uint32_t>(pairs + 8 * std::uint64_t{i} + 4)};
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        // The texture objects four pairs ahead, their slots and the mesh two ahead.
        if (i + 4 < n) {
            Textures::PrefetchObjects(TexturesOf(entry(i + 4)), 5);
        }
        if (i + 2 < n) {
            const std::uint64_t ahead = entry(i + 2);
            const auto mesh = Load<std::uint64_t>(ahead + EntryMesh);
            // The mesh pointer points inside a larger object, so the offset is subtracted to reach
            // its start. The comparison keeps a null or tiny pointer from wrapping around.
            if (mesh > Meshes::Game::MeshIndices) {
                Meshes::Prefetch(reinterpret_cast<const void*>(mesh - Meshes::Game::MeshIndices));
            }
            Textures::PrefetchSlots(TexturesOf(ahead), 5);
        }
        CaptureDraw(c, entry(i), DrawDescriptors[0]);
    }
}

// The order of the calls is part of the result, since they fill the same context and lists. The
// test steps come at the ends of phases 3 and 4, and the lists are copied and assembled only after
// the last capture, so additions by a test reach the slot too. Phase 4's time includes that
// assembly.
void RunPhases(Context& c) {
    CaptureConstants(c);
    SetPhaseTime(c, 0);
    CaptureDeformers(c);
    SetPhaseTime(c, 1);
    CaptureCasters(c);
    SetPhaseTime(c, 2);

    CaptureBucket(c, DrawDescriptors[0]);
    CaptureExtraDraws(c);
    for (std::size_t d = 1; d < 7; ++d) {
        CaptureBucket(c, DrawDescriptors[d]);
    }
    CaptureMetaballs(c);
    struct Enemy {
        std::uint32_t category, kind, list;
    };
    // Categories 27 and 33 go to the same list but with different kinds, so kind and list cannot
    // be derived from each other.
    for (const Enemy e : {Enemy{27, 0, 4}, Enemy{33, 1, 4}, Enemy{35, 1, 6}, Enemy{34, 1, 8}}) {
        ForEachEntry(c.frameGraph, e.category, [&](std::uint64_t entry) {
            AddEnemy(c, entry, e.kind, c.frameGraph, c.renderer, e.list);
        });
    }
    CaptureBucket(c, DrawDescriptors[7]);
    CaptureBranches(c);
    CaptureLeaves(c, 29);
    CaptureGrass(c);
    CaptureDecals(c);
    RunTestStep(c, 3);
    SetPhaseTime(c, 3);

    for (std::size_t d = 8; d < 13; ++d) {
        CaptureBucket(c, DrawDescriptors[d]);
    }
    CapturePaletteHistory(c);
    for (std::size_t d = 13; d < 16; ++d) {
        CaptureBucket(c, DrawDescriptors[d]);
    }
    CaptureCharacterGlass(c);
    CaptureOutlines(c);
    CaptureEffectDraws(c);
    CaptureWaterDraws(c);
    RunTestStep(c, 4);
    CopyEarlyLists(c);
    AssembleDrawLists(c, SceneRing::SlotLists(SceneRing::WritingSlot()));
    CopyLateLists(c);
    SetPhaseTime(c, 4);
}

} // namespace

std::uint32_t FrameLow32() {
    return g_frame_low;
}

// Hands out the global itself, so a caller's write persists into later frames.
float& WavePhase() {
    return g_wave_phase;
}

void SetStepForTests(void (*step)(Context&, std::uint32_t phase)) {
    g_test_step = step;
}

void SetGame(std::uint64_t base) {
    g_game = base;
}

void CaptureFrame(std::uint64_t renderer, std::uint64_t frame_graph) {
    // Closes a frame that no screen hook has closed, before a new slot is taken. The start time is
    // read afterwards, so a pacing wait in here does not count as capture time.
    SceneRing::FinishCapture();
    const std::int64_t start = Common::SteadyNowNs();
    const std::uint64_t frame = NextFrameNumber();
    const double game_time = AdvanceGameTime();
    // The rate, the frame number and the game time advance before the checks below, so they also
    // run while the switch is off. The game's objects are updated before the switch test for the
    // same reason: the game needs that with or without a capture.
    CountFrame(start);
    if (frame_graph == 0) {
        return;
    }
    UpdateGameObjects(frame_graph);
    if (!CaptureOn()) {
        return;
    }
    const auto screen = Load<std::uint64_t>(frame_graph + ScreenObject);
    const std::uint64_t slot = SceneRing::TakeSlotForWriting(screen != 0);
    if (slot == 0) {
        g_refused = true;
        return;
    }
    // Not on the stack: the hook runs on whatever stack the game's thread has.
    Context& context = g_context;
    // The context is reused, so it is reset here to keep counts and pointers of the previous frame
    // out of this one.
    context = Context{};
    OpenSlot(context, renderer, frame_graph, frame, slot, start);
    RunPhases(context);

    Scene::Header& header = context.header;
    header.missing_total =
        SceneRing::WantMore(header.room, WrittenCounts(header), context.missing);
    const ClipHistory clip = CharacterClipHistory();
    // The clip history may stem from an earlier frame; its numbers are taken only when its frame
    // number matches.
    if (clip.frame == frame) {
        SetField(header, ClipHandedOut, clip.handed_out);
        SetField(header, ClipRefused, clip.refused);
    }
    header.frame = frame;
    header.game_time = game_time;
    header.since_previous_ns = Capped(start - g_previous_start);
    g_previous_start = start;
    if (renderer != 0) {
        SetField(header, RendererWord0, FirstWord(Load<std::uint64_t>(renderer + RendererObject0)));
        SetField(header, RendererWord1, FirstWord(Load<std::uint64_t>(renderer + RendererObject1)));
    }
    std::uint32_t flags = 0;
    flags |= Load<float>(frame_graph + FlagFloat0) != 0.0f ? 1u : 0u;
    flags |= Load<float>(frame_graph + FlagFloat1) > 0.0f ? 2u : 0u;
    SetField(header, HeaderFlags, flags);
    for (std::uint32_t c = 0; c < 37; ++c) {
        const auto count = Load<std::int32_t>(frame_graph + CategoryCount + 4 * c);
        // The game's 32-bit counts are saturated into 16 bits: -5 becomes 0 and 70000 becomes
        // 65535.
        header.categories[c] = static_cast<std::uint16_t>(std::clamp(count, 0, 65535));
    }
    header.capture_ns = Capped(Common::SteadyNowNs() - start);
    // A nonzero slot is what tells the other hooks that a frame is open. The early returns above
    // leave it 0.
    g_open.slot = slot;
    g_open.frame_graph = frame_graph;
    g_open.screen = screen;
    g_open.frame = frame;
    g_open.header = header;
}

void CaptureScreen() {
    if (g_refused) {
        g_refused = false;
        UiCapture::EndFrame();
        return;
    }
    // The switch matters only when no frame is open. One opened before it was turned off is still
    // completed and published.
    if (g_open.slot == 0 && !CaptureOn()) {
        UiCapture::EndFrame();
        return;
    }
    const std::int64_t t0 = Common::SteadyNowNs();
    if (g_open.slot == 0) {
        const std::uint64_t slot = SceneRing::TakeSlotForWriting(true);
        if (slot == 0) {
            UiCapture::EndFrame();
            return;
        }
        const std::uint64_t frame = NextFrameNumber();
        // A screen-only frame has no frame graph and no screen object, so in FinishCapture whether
        // it is kept rests on the header's keep mask alone.
        g_open = OpenFrame{slot, 0, 0, frame, {}};
        LowLatency::MarkFrameStart(frame);
        Scene::Header& header = g_open.header;
        header.frame = frame;
        SceneRing::WritingRoom(header.room);
        header.game_time = AdvanceGameTime();
        header.screen_capture = 1;
        header.since_previous_ns = Capped(t0 - g_previous_start);
        g_previous_start = t0;
    }
    UiCapture::Capture(reinterpret_cast<std::uint8_t*>(g_open.slot),
                       SceneRing::Offset(g_open.slot), g_open.header, g_open.screen);
    // Added to the time CaptureFrame stored; in a screen-only frame the sum starts from 0.
    g_open.header.capture_ns += Capped(Common::SteadyNowNs() - t0);
    SceneRing::FinishCapture();
}

void CaptureParticles(std::uint64_t manager) {
    // CaptureScreen closes the frames it opens before it returns, so an open slot here comes from
    // CaptureFrame and has its frame graph.
    if (g_open.slot == 0) {
        return;
    }
    const std::int64_t t0 = Common::SteadyNowNs();
    ParticleRecords::SetGame(g_game);
    ParticleRecords::Write(manager, g_open.frame_graph, g_open.slot, g_open.header);
    SetField(g_open.header, ParticleTime, Capped(Common::SteadyNowNs() - t0));
}

} // namespace Orvane::Capture

namespace Orvane::SceneRing {

void FinishCapture() {
    using namespace Capture;
    // Makes a second call harmless: CaptureFrame calls this at its start even when CaptureScreen
    // has already closed the frame.
    if (g_open.slot == 0) {
        return;
    }
    std::memcpy(reinterpret_cast<void*>(g_open.slot), &g_open.header, sizeof(Scene::Header));
    // 0 means not read yet. The lower bound of 1 makes this a single read, so a later change of
    // the setting has no effect here.
    if (g_frame_rate == 0) {
        g_frame_rate = std::max<std::uint32_t>(1, Settings::Get().frame_rate);
    }
    if (Pacing::CapGameRate(g_frame_rate) > 30) {
        // Held until the render thread took the last frame, never past 33.3 ms after it.
        if (WaitForFreeSlot(g_previous_publish + PacingNs) && g_game != 0) {
            const std::uint32_t zero = 0;
            std::memcpy(reinterpret_cast<void*>(Hooks::Running(g_game, PacingCell)), &zero, 4);
        }
    }
    // Must be read before the publish, together with the rest of g_open; the slot is then marked
    // closed, while the other fields stay until the next frame overwrites them.
    const bool keep = g_open.screen != 0 || Field<std::uint32_t>(g_open.header, KeepMask) != 0;
    Publish(g_open.frame, keep);
    g_previous_publish = Common::SteadyNowNs();
    g_open.slot = 0;
}

} // namespace Orvane::SceneRing
