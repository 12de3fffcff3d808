/*
 * Puts the hooks into the mapped game executable and then starts the renderer. InstallWith checks
 * the module, maps one executable block near the image and hands a single code generator over it
 * to RunUnits, where the units append their stubs in a fixed order. Once the game runs, the small
 * handlers take the game's register values from their hooks and pass them to the capture, the
 * interface and the particle tables. Many units may fail without stopping the rest, but the
 * renderer does not start without the frame graph's entry, the meshes and the textures.
 */
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/catcher/catcher.h"

#include <chrono>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "core/game_check/arrival_hang.h"
#include "core/game_check/game_patches.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/memory.h"
#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/fixes/camera_reach.h"
#include "graphics/orvane/fixes/comic_camera.h"
#include "graphics/orvane/fixes/cord_bend.h"
#include "graphics/orvane/fixes/crow_circle.h"
#include "graphics/orvane/fixes/crowd_reach.h"
#include "graphics/orvane/fixes/effect_emitter.h"
#include "graphics/orvane/fixes/field_of_view.h"
#include "graphics/orvane/fixes/float_spin.h"
#include "graphics/orvane/fixes/frame_windows.h"
#include "graphics/orvane/fixes/hair_flutter.h"
#include "graphics/orvane/fixes/layout_clock.h"
#include "graphics/orvane/fixes/low_energy_alert.h"
#include "graphics/orvane/fixes/marker_fit.h"
#include "graphics/orvane/fixes/mob_float.h"
#include "graphics/orvane/fixes/motion_ends.h"
#include "graphics/orvane/fixes/mouse_camera.h"
#include "graphics/orvane/fixes/occlusion_test.h"
#include "graphics/orvane/fixes/part_hits.h"
#include "graphics/orvane/fixes/screen_shake.h"
#include "graphics/orvane/fixes/script_timers.h"
#include "graphics/orvane/fixes/scripted_moves.h"
#include "graphics/orvane/fixes/smoke_and_dust.h"
#include "graphics/orvane/fixes/sound_delay.h"
#include "graphics/orvane/fixes/special_cameras.h"
#include "graphics/orvane/fixes/stick_tilt.h"
#include "graphics/orvane/fixes/timeline.h"
#include "graphics/orvane/fixes/vell_kick.h"
#include "graphics/orvane/fixes/vell_slide.h"
#include "graphics/orvane/fixes/water_splashes.h"
#include "graphics/orvane/frame_graph_draws.h"
#include "graphics/orvane/gpu_writes.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/hud_items.h"
#include "graphics/orvane/interface/hud_parts.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/menus/episode_menu.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/loading_tip.h"
#include "graphics/orvane/menus/player_control.h"
#include "graphics/orvane/menus/save_slots.h"
#include "graphics/orvane/meshes/mesh_hooks.h"
#include "graphics/orvane/passes/shadow_distance.h"
#include "graphics/orvane/photo/photo_tilt.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/low_latency.h"

namespace Orvane {

namespace Capture {
// Runs at the frame graph's entry, where rdi and rsi still hold the function's first two arguments
// under the System V calling convention.
void OnFrameGraph(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    CaptureFrame(registers->rdi, registers->rsi);
    ArrivalHang::OnWorldFrame();
    ScriptTimers::OnFrame();
}
} // namespace Capture

namespace {

using Hooks::Place;
using Hooks::Prologue;

// A Place names an address in the executable, a length and the bytes expected there. Hooks answers
// NotExpected where the code differs, which the installers below report or act on.
constexpr Place FrameGraphEntry = Prologue(0x142EC00);
constexpr Place ScreenDrawing = Prologue(0x16147E0);
constexpr Place ParticleCensus = Prologue(0x14A31C0);
constexpr Place ParticleCapture = Prologue(0x14A3BA0);
constexpr Place TablesFill{0x763370, 6, {0x48, 0x8B, 0x01, 0x48, 0x85, 0xC0}};
constexpr Place TablesCopy = Prologue(0x766B70);
constexpr Place TablesZeroing = Hooks::PrologueR14(0x771390);
constexpr Place ZeroingCall1{0x766BD7, 5, {0xE8, 0xD4, 0x17, 0x09, 0x01}};
constexpr Place ZeroingCall2{0x766C20, 5, {0xE8, 0x8B, 0x17, 0x09, 0x01}};
constexpr std::uint64_t StubDistance = 0x2000000;
// A 32-bit jump displacement is signed, so it spans 2^31 bytes. InstallWith holds the whole stub
// block within this distance of the image's base.
constexpr std::uint64_t JumpReach = std::uint64_t{1} << 31;

void AfterFrameGraph(std::uint32_t, const Hooks::WrapArguments*, std::uint64_t) {
    UiCapture::BeginFrame();
}
void OnScreen(std::uint32_t, const Hooks::Arguments*, std::uint64_t) {
    Capture::CaptureScreen();
}
void AfterParticles(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    Capture::CaptureParticles(arguments->rdi);
}
void OnCensus(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    ParticleTables::Census(registers->rdi);
}
void OnFill(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    // Only the low 16 bits of rsi go on: a register holding 0x12345 gives 0x2345. The calling
    // convention does not promise clear upper bits for a 16-bit argument.
    ParticleTables::OnFill(static_cast<std::uint16_t>(arguments->rsi), arguments->rdx,
                           arguments->r8);
}
void OnCopy(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    ParticleTables::OnCopy(arguments->rdi);
}
void OnZero(std::uint32_t, const Hooks::Arguments*, std::uint64_t) {
    ParticleTables::OnZero();
}

// Two hooks that stand together: the second is tried where the first found its code. False when
// either met code other than it expects.
template <typename Second>
bool BothExpected(int first, Second second) {
    // Other results, NoRoom among them, do not count as a mismatch: after a first result of NoRoom
    // the second hook is still tried. The caller has already placed the first hook when this is
    // entered; only the second is deferred, as a callable.
    return first != Hooks::NotExpected && second() != Hooks::NotExpected;
}

// The replaced call's arguments reach the clearing as they were; it continues after the call.
int RedirectZeroing(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator) {
    // The size is compared first because the unsigned subtraction would wrap to a huge remainder
    // once the generator passed the capacity. The 32 bytes cover the thunk: at most 10 for the
    // mov, 2 for the call and 5 for the jump, 17 in all. StubRoom stays free beyond that for
    // Redirect, which gets the same generator.
    if (generator.getSize() > Hooks::StubCapacity ||
        Hooks::StubCapacity - generator.getSize() < Hooks::StubRoom + 32) {
        return Hooks::NoRoom;
    }
    const auto thunk = reinterpret_cast<std::uint64_t>(generator.getCurr());
    // rax carries no argument of an ordinary call, so the argument registers stay untouched. The
    // address is absolute because OnZeroCall lies in this program's own code, which may be out of
    // a relative call's reach from the block.
    generator.mov(generator.rax, reinterpret_cast<std::uint64_t>(&ParticleTables::OnZeroCall));
    generator.call(generator.rax);
    const std::uint64_t after = Hooks::Running(base, place.address + place.length);
    // A relative jump counts from its own end, five bytes on: one for the opcode 0xE9 and four for
    // the distance. The block lies above the image, so the difference is negative and the cast
    // keeps its low 32 bits: a target 0x1000 below the end is stored as 0xFFFFF000.
    const auto end = reinterpret_cast<std::uint64_t>(generator.getCurr()) + 5;
    generator.db(0xE9);
    generator.dd(static_cast<std::uint32_t>(after - end));
    return Hooks::Redirect(base, place, generator, Hooks::StubCapacity, thunk);
}

// Each step rests on the one before: fill and copy are both tried, the zeroing hook only after
// both went in, and the second zeroing call only after the first was redirected.
void InstallParticleTables(std::uint64_t base, Xbyak::CodeGenerator& g) {
    constexpr std::uint64_t cap = Hooks::StubCapacity;
    const int fill = Hooks::Wrap(base, TablesFill, g, cap, &OnFill, 0);
    const int copy = Hooks::Wrap(base, TablesCopy, g, cap, &OnCopy, 0);
    if (fill == Hooks::NotExpected || copy == Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the particle tables' fill is not the expected code");
    }
    if (!Hooks::Went(fill) || !Hooks::Went(copy)) {
        return;
    }
    if (!Hooks::Went(Hooks::Hook(base, TablesZeroing, g, cap, &OnZero, 0))) {
        return;
    }
    const int first = RedirectZeroing(base, ZeroingCall1, g);
    // Starts as Installed so that a second call that was not tried is not reported as unexpected
    // code.
    int second = Hooks::Installed;
    if (first == Hooks::Installed) {
        second = RedirectZeroing(base, ZeroingCall2, g);
    }
    if (first == Hooks::NotExpected || second == Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the particle tables' zeroing is not the expected code");
    }
}

void RunUnits(std::uint64_t base, Xbyak::CodeGenerator& g, void (*start_renderer)()) {
    constexpr std::uint64_t cap = Hooks::StubCapacity;
    // A mismatch here is only logged and the rest goes on. The frame graph's entry below is
    // stricter: the frame capture runs from it, so without it no later unit is installed.
    if (!GpuWrites::Install(base, g, cap)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the game's GPU writers are not the expected code");
    }
    if (!Hooks::Went(Hooks::Hook(base, FrameGraphEntry, g, cap, &Capture::OnFrameGraph, 0))) {
        LOG_ERROR(Render_Vulkan, "Orvane: the frame graph's entry is not the expected code");
        return;
    }
    UiCapture::Install(base, g, cap);
    UiItems::Install(base, g, cap);
    PhotoUi::RouteItems(base, g, cap);
    if (Settings::Get().frame_generation) {
        HudItems::Install(base, g, cap);
    }
    PhotoUi::SetGame(base);
    PhotoUi::WatchCamera(base, g, cap);
    HudParts::SetGame(base);
    MouseCamera::Install(base, g, cap);
    StickTilt::Install(base, g, cap);
    CameraReach::Install(base, g, cap);
    Timeline::Install(base, g, cap);
    PlayerControl::Install(base, g, cap);
    EpisodeMenu::Install(base, g, cap);
    // The graphics menu, the photo row and the loading tip are installed, and the screenshot popup
    // enabled, only when ExitRows reports success, so it has to come first.
    if (ExitRows::Install(base, g, cap)) {
        GraphicsMenu::Install(base, g, cap);
        PhotoUi::AddRow(base, g, cap);
        LoadingTip::Install(base, g, cap);
        Screenshot::EnablePopup();
    }
    MobFloat::Install(base, g, cap);
    HairFlutter::Install(base, g, cap);
    VellKick::Install(base, g, cap);
    VellSlide::Install(base, g, cap);
    ScriptTimers::Install(base, g, cap);
    Catcher::SetImageEnd(base);
    Catcher::Trace(2, base);
    WaterSplashes::Install(base, g, cap);
    SmokeAndDust::Install(base, g, cap);
    ShadowDistance::Install(base, g, cap);
    OcclusionTest::Install(base, g, cap);
    CrowdReach::Install(base, g, cap);
    EffectEmitter::Install(base, g, cap);
    FloatSpin::Install(base, g, cap);
    CrowCircle::Install(base, g, cap);
    // At 30 frames per second none of these units is installed; at 60 all of them are tried. The
    // setting is read here once, while the hooks are placed, so a later change of it does not
    // bring them in.
    if (Settings::Get().frame_rate > 30) {
        MotionEnds::Install(base, g, cap);
        PartHits::Install(base, g, cap);
        ComicCamera::Install(base, g, cap);
        LayoutClock::Install(base, g, cap);
        ScriptedMoves::Install(base, g, cap);
        CordBend::Install(base, g, cap);
        FrameWindows::Install(base, g, cap);
        ScriptTimers::InstallFrameCounts(base, g, cap);
        SoundDelay::Install(base, g, cap);
    }
    FieldOfView::Install(base, g, cap);
    ScreenShake::Install(base, g, cap);
    SpecialCameras::Install(base, g, cap);
    LowEnergyAlert::Install(base, g, cap);
    PhotoTilt::Install(base, g, cap);
    SaveSlots::Install(base, g, cap);
    if (GamePatches::AspectFlag()) {
        static_cast<void>(MarkerFit::Install(base, g, cap));
    }
    // FrameGraphEntry already carries the OnFrameGraph hook from above; this adds a wrap with a
    // second handler, which begins the interface capture's frame. The screen drawing's hook is
    // skipped when the wrap meets unexpected code.
    if (!BothExpected(Hooks::Wrap(base, FrameGraphEntry, g, cap, &AfterFrameGraph, 0),
                      [&] { return Hooks::Hook(base, ScreenDrawing, g, cap, &OnScreen, 0); })) {
        LOG_ERROR(Render_Vulkan, "Orvane: the screen drawing's hooks are not the expected code");
    }
    if (!BothExpected(Hooks::Hook(base, ParticleCensus, g, cap, &OnCensus, 0), [&] {
            return Hooks::Wrap(base, ParticleCapture, g, cap, &AfterParticles, 0);
        })) {
        LOG_ERROR(Render_Vulkan, "Orvane: the particle manager is not the expected code");
    }
    InstallParticleTables(base, g);
    // Both are required. Textures is not tried after Meshes failed, and either failure returns
    // before the movies, the frame graph draws and the renderer's start.
    if (!Meshes::Install(base, g, cap) || !Textures::Install(base, g, cap)) {
        return;
    }
    if (!Movies::Install(base, g, cap)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the movie update is not the expected code");
    }
    FrameGraphDraws::Install(base, g, cap);
    start_renderer();
    LOG_INFO(Render_Vulkan, "Orvane: renderer started");
}

} // namespace

void Install(std::uint64_t base) {
    InstallWith(base, &Renderer::Start);
}

void InstallWith(std::uint64_t base, void (*start_renderer)()) {
    // The image base and size in MemoryPatcher must be set before this call. Any other module or
    // title leaves here before a unit has been given the base.
    if (base == 0 || base != MemoryPatcher::g_image_base || !Libraries::QlnOnline::IsGameTitle()) {
        return;
    }
    LowLatency::SetGameBase(base);
    const std::uint64_t size = MemoryPatcher::g_image_size;
    Core::VAddr block = 0;
    // The wish is 32 MiB past the image's end: a base of 0x400000 and a size of 0x3000000 ask for
    // 0x5400000. What counts afterwards is the address that comes back in block.
    const std::uint64_t wanted = base + size + StubDistance;
    const std::int32_t mapped = Core::MemoryManager::Instance().MapMemory(
        &block, {.address = wanted,
                 .size = Hooks::StubCapacity,
                 .prot = Core::MemoryProt::CpuReadWrite | Core::MemoryProt::CpuExec,
                 .type = Core::VirtualAreaType::Code,
                 .name = "Orvane"});
    // Every relative jump between the image and the block has to reach.
    if (mapped != 0 || block < base || block - base > JumpReach - Hooks::StubCapacity) {
        // A block below the image is refused before the subtraction, which would wrap. The bound
        // takes off the block's own size, so that its end, not just its start, lies within 2^31
        // bytes of the base.
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for the hook stubs near the executable");
        return;
    }
    Capture::SetGame(base);
    // The generator writes into the mapped block without owning it, so the stubs outlive this
    // local object. Its current size tells how much of the block is used, which is why all units
    // share it.
    Xbyak::CodeGenerator generator(Hooks::StubCapacity, reinterpret_cast<void*>(block));
    RunUnits(base, generator, start_renderer);
}

void WaitForPipelines() {
    const auto start = std::chrono::steady_clock::now();
    // The clock starts before this call so that time spent inside it is counted. A false answer
    // ends without a log line.
    if (!ReportBuilds()) {
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    LOG_INFO(Render_Vulkan, "Orvane: the game starts after {} ms of pipeline builds, {} pipelines",
             ms, PipelineProgress().made);
}

} // namespace Orvane
