/*
 * Adds up what the packets of drawn frames held, and once a period has 600 of them logs totals,
 * averages and peaks and starts again from zero. AddPacketSums takes in one packet's header and
 * its capture time, and FrameEnd calls Report when the period is full. Beside the period runs a
 * shorter window: FrameEnd publishes live figures about twice a second as differences between the
 * running sums and their copy in published. Report restarts both windows. RendererLine and
 * SceneLines only turn the numbers handed to them into text and leave the thread's state alone.
 */
#include "graphics/orvane/frame_report.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/upscalers/low_latency.h"

namespace Orvane::Renderer {

namespace {

// Adds `count` neighbouring 32-bit header values in 64 bits, so the total cannot wrap. Sum(h, 560,
// 3) reads the values at 560, 564 and 568.
std::uint64_t Sum(const Scene::Header& header, std::size_t offset, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += HeaderValue<std::uint32_t>(header, offset + 4 * i);
    }
    return sum;
}

// The light record's point-light shadow trace switch, in the slot after the header.
constexpr std::uint64_t ShadowTraceOffset = 12'692;

} // namespace

// Reads the header by byte offset, so each number here has to move along with the header's layout;
// a shifted field would still compile and be counted under the wrong name. Values are widened to
// 64 bits before they are added. Nothing is reset here: a new period begins when Report assigns a
// fresh PacketSums.
void PacketSums::Add(const Scene::Header& h, bool traced) {
    const auto u32 = [&h](std::size_t offset) -> std::uint64_t {
        return HeaderValue<std::uint32_t>(h, offset);
    };
    const auto most = [](std::uint64_t& into, std::uint64_t value) {
        into = std::max(into, value);
    };
    draws += u32(156);
    // A 64-bit value filling bytes 144 to 151, which is why the 32-bit value after it is read at
    // 152.
    indices += HeaderValue<std::uint64_t>(h, 144);
    most(largest_draw, u32(152));
    indices_culled += u32(160);
    items_not_drawn += u32(168);
    not_converted += u32(200);
    skinned += u32(204);
    deformed += u32(208);
    deformers_missing += u32(212);
    palette_rows += u32(216);
    decal_records += u32(292);
    decal_records_refused += u32(296);
    materials += u32(300);
    materials_refused += u32(304);
    outlines += u32(324);
    outlines_refused += u32(328);
    outline_triangles += u32(332);
    capture_ns += u32(172);
    // Five phase times at 180, 184, 188, 192 and 196, in the order in which the scene line names
    // them: constants, deformers, casters, world, characters.
    for (std::size_t i = 0; i < phase_ns.size(); ++i) {
        phase_ns[i] += u32(180 + 4 * i);
    }

    // Peaks of a single frame, kept beside the sums. The palette rows at 216 go into both: frames
    // with 100 and 300 rows leave a sum of 400 and a peak of 300.
    most(most_character_draws, u32(308));
    most(most_palette_rows, u32(216));
    character_draws_refused += u32(312);
    most(most_clip_vertices, u32(316));
    clip_vertices_refused += u32(320);

    casters += u32(392);
    skinned_casters += u32(396);
    casters_refused += u32(400);
    deformed_casters += u32(404);
    // Twelve caster lists: cascade c's opaque, alpha-tested, leaf and particle lists.
    cascade_draws += Sum(h, 408, 12);
    // The alpha-tested list is the second of each cascade's four, so its counts are at 412, 428
    // and 444. They are already part of cascade_draws and are kept again only to show their share.
    // The twelve list counts end at 455, and the index count of each cascade follows at 456, 460
    // and 464.
    for (std::size_t cascade = 0; cascade < 3; ++cascade) {
        alpha_cascade_draws += u32(408 + 4 * (4 * cascade + 1));
        cascade_indices[cascade] += u32(456 + 4 * cascade);
    }

    leaf_draws += u32(556);
    leaf_shadow_draws += Sum(h, 560, 3);
    leaves_refused += u32(572);
    grass += u32(580);
    grass_refused += u32(588);
    branch_jobs += u32(592);
    branches_not_run += u32(600);
    ribbons += u32(604);
    ribbons_refused += u32(608);

    // Decals, glass, metaballs, enemies and character glass.
    constexpr std::array<std::size_t, 5> drawn_at{628, 636, 644, 660, 708};
    // Paired with drawn_at by position, and written out because the distance between the two
    // varies: metaballs have 644 and 656, glass 636 and 640. The order also has to match
    // kind_lines in SceneLines, which picks its text by the same index.
    constexpr std::array<std::size_t, 5> refused_at{632, 640, 656, 704, 712};
    for (std::size_t i = 0; i < drawn_at.size(); ++i) {
        drawn_of[i] += u32(drawn_at[i]);
        refused_of[i] += u32(refused_at[i]);
    }
    point_lights += u32(716);
    traced_frames += traced ? 1 : 0;

    particle_draws += u32(788);
    particle_runs += u32(792);
    particles_dropped += u32(796);
    particles_not_ported += u32(800);
    particle_frames_refused += u32(804);
    live_effects += u32(808);
    particle_capture_ns += u32(812);

    // Bounded by the 37 entries of the sums, so the header's array must have at least as many.
    for (std::size_t i = 0; i < categories.size(); ++i) {
        categories[i] += h.categories[i];
    }

    skin_jobs += u32(220);
    skin_not_run += u32(228);
    softbody_jobs += u32(256);
    // Five reasons at 268 to 284, in the order of the deformer line's text: mesh not uploaded,
    // copy not ready, record mismatch, constants, job cap.
    for (std::size_t i = 0; i < softbody_not_run.size(); ++i) {
        softbody_not_run[i] += u32(268 + 4 * i);
    }
    effector_spheres += u32(288);
}

// Work and waiting time are divided by the drawn frames, GPU times by the timed ones, as the two
// counts are kept apart. Both divisors are at least 1, so a period without frames does not divide
// by zero. Entry 0 of the GPU arrays is printed as the whole and 1 to 14 as the passes in the
// order of the text. The shortest times belong to single frames and are not divided.
std::string RendererLine(const Period& p) {
    const double per = static_cast<double>(std::max<std::uint32_t>(p.drawn, 1));
    const double timed = static_cast<double>(std::max<std::uint32_t>(p.timed, 1));
    const auto& g = p.gpu_ms;
    const auto& s = p.gpu_shortest;
    return fmt::format(
        "Orvane renderer: {:.1f} game frames/s, {} drawn in {:.1f} s, {} game frames skipped, per "
        "frame {:.3f} ms of render thread work, {:.3f} ms waiting for a frame slot and a "
        "swapchain image, {:.3f} ms on the GPU (deformers {:.3f}, cascades {:.3f} {:.3f} {:.3f}, "
        "fog {:.3f}, surfaces {:.3f}, lines {:.3f}, occlusion {:.3f}, light {:.3f}, forward "
        "{:.3f}, fog apply {:.3f}, meter {:.3f}, bloom {:.3f}, picture {:.3f}; shortest {:.3f}, "
        "deformers {:.3f}, cascades {:.3f} {:.3f} {:.3f}, fog {:.3f}, surfaces {:.3f}, lines "
        "{:.3f}, occlusion {:.3f}, light {:.3f}, forward {:.3f}, fog apply {:.3f}, meter {:.3f}, "
        "bloom {:.3f}, picture {:.3f})",
        p.seconds > 0.0 ? static_cast<double>(p.game_frames) / p.seconds : 0.0, p.drawn,
        p.seconds, p.refused_takes, p.work_ms / per, p.wait_ms / per, g[0] / timed, g[1] / timed,
        g[2] / timed, g[3] / timed, g[4] / timed, g[5] / timed, g[6] / timed, g[7] / timed,
        g[8] / timed, g[9] / timed, g[10] / timed, g[11] / timed, g[12] / timed, g[13] / timed,
        g[14] / timed, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
        s[12], s[13], s[14]);
}

// Returns sixteen lines, mixing means per drawn frame with plain totals and peaks. Whatever goes
// through f or ms is a mean: 300,000,000 ns over 600 frames prints as 0.500 ms. Peaks, refused
// frames and the counters of meshes, textures and deformers are printed as they stand.
std::vector<std::string> SceneLines(const PacketSums& s, const ReportInputs& in) {
    const double per = static_cast<double>(std::max<std::uint32_t>(in.drawn, 1));
    const auto f = [per](std::uint64_t sum) { return static_cast<double>(sum) / per; };
    const auto ms = [per](std::uint64_t ns) { return static_cast<double>(ns) * 1e-6 / per; };
    const auto mb = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
    // Counts 16 bytes to a row, so 960 rows are 15 KB. It does not average: the caller divides by
    // the frames for the sum, but not for the peak.
    const auto kb_of_rows = [](std::uint64_t rows) { return static_cast<double>(rows) * 16 / 1024; };
    const Meshes::FrameCounts& m = in.meshes;
    const Textures::Counts& t = in.textures;
    const Deformers::Counts& d = in.deformers;
    std::vector<std::string> lines;
    // Arguments are matched to the text by position alone. Swapping two of the same type still
    // compiles and puts the numbers under the wrong words, so change text and arguments together.
    lines.push_back(fmt::format(
        "Orvane scene: per frame {:.0f} draws ({:.0f} skinned, {:.0f} deformed, {:.1f} with "
        "decals, {:.1f} without room for theirs, {:.0f} with materials, {:.1f} without room for "
        "theirs, {:.1f} outlines, {:.1f} not drawn, {:.0f} outline triangles, {:.1f} KB of "
        "palettes), {:.0f} items not drawn and {:.0f} deformed ones waiting for their copy, "
        "{:.0f} indices (largest draw {}, {:.0f} outside the view left out), {:.3f} ms of "
        "capture on the game's draw thread (median {:.3f}, shortest {:.3f}; constants {:.3f}, "
        "deformers {:.3f}, casters {:.3f}, world {:.3f}, characters {:.3f}), {} frames not drawn "
        "for too many indices, {} held back for room; {} meshes ({} skinned) in {:.1f} MB, {} "
        "waiting, {:.1f} MB uploaded, {} not drawable ({} with indices past their vertices), {} "
        "missed unloads, {} lost handles, {:.1f} of {} million indices held",
        f(s.draws), f(s.skinned), f(s.deformed), f(s.decal_records), f(s.decal_records_refused),
        f(s.materials), f(s.materials_refused), f(s.outlines), f(s.outlines_refused),
        f(s.outline_triangles), kb_of_rows(s.palette_rows) / per, f(s.items_not_drawn),
        f(s.deformers_missing), f(s.indices), s.largest_draw, f(s.indices_culled),
        ms(s.capture_ns), in.capture_median_ns * 1e-6, in.capture_shortest_ns * 1e-6,
        ms(s.phase_ns[0]), ms(s.phase_ns[1]), ms(s.phase_ns[2]), ms(s.phase_ns[3]),
        ms(s.phase_ns[4]), in.not_drawn_for_indices, in.not_drawn_for_room, m.meshes, m.skinned,
        mb(m.resident_bytes), m.queued, mb(m.uploaded_bytes), m.refused, m.refused_for_indices,
        m.stale_unloads, m.replaced, static_cast<double>(m.index_entries_in_use) / 1e6,
        m.index_capacity / 1'000'000));
    lines.push_back(fmt::format(
        "Orvane far shadow copies: {:.1f}M of the copied meshes' {:.1f}M indices kept",
        static_cast<double>(m.welded_indices) / 1e6,
        static_cast<double>(m.welded_mesh_indices) / 1e6));
    // The peaks show how near a single frame came to the room there is, which a mean would hide.
    // The counts not drawn or without room are totals of the period.
    lines.push_back(fmt::format(
        "Orvane character room: most in a frame {} character draws and {:.1f} KB of palettes, {} "
        "character draws not drawn; most clip history vertices in a frame {}, {} without room",
        s.most_character_draws, kb_of_rows(s.most_palette_rows), s.character_draws_refused,
        s.most_clip_vertices, s.clip_vertices_refused));
    lines.push_back(fmt::format(
        "Orvane textures: per frame {:.0f} draws with a colour texture not converted; {} textures "
        "in {:.1f} MB, {} waiting, {:.1f} MB uploaded of {:.1f} MB of data; not converted: {} not "
        "a single 2D image or cube map, {} tiling or format, {} larger than their data, {} no "
        "memory; {} missed destroys; {} meshes without texture coordinates, {} without normals",
        f(s.not_converted), t.textures, mb(t.texture_bytes), t.waiting, mb(t.uploaded_bytes),
        mb(t.data_bytes), t.not_single_image, t.tiling_or_format, t.larger_than_data,
        t.no_memory, t.missed_destroys, m.without_lowest_semantic, m.without_format20));
    lines.push_back(fmt::format(
        "Orvane texture streaming: quality {}, budget {} MB, {:.1f} MB held, {} textures read in "
        "the last 2 s ({:.1f} MB at full size), {:.1f} MB for all at full size, {} with fewer "
        "levels; {} made smaller, {} larger ({:.1f} MB uploaded)",
        t.quality, t.budget >> 20, mb(t.held_bytes), t.read_recently, mb(t.read_full_bytes),
        mb(t.all_full_bytes), t.fewer_levels, t.made_smaller, t.made_larger,
        mb(t.resize_uploaded_bytes)));
    lines.push_back(fmt::format(
        "Orvane shadows: per frame {:.0f} casters ({:.0f} skinned, {:.0f} deformed) in {:.0f} "
        "cascade draws ({:.0f} alpha-tested) of {:.0f} {:.0f} {:.0f} indices; {:.0f} not drawn",
        f(s.casters), f(s.skinned_casters), f(s.deformed_casters), f(s.cascade_draws),
        f(s.alpha_cascade_draws), f(s.cascade_indices[0]), f(s.cascade_indices[1]),
        f(s.cascade_indices[2]), f(s.casters_refused)));
    lines.push_back(fmt::format(
        "Orvane vegetation: per frame {:.1f} leaf draws, {:.1f} leaf shadow draws, {:.1f} leaf "
        "items not drawn, {:.1f} grass instances, {:.1f} grass items not drawn, {:.1f} branch "
        "jobs, {:.1f} Branch records not run, {:.1f} ribbons, {:.1f} ribbon items not drawn",
        f(s.leaf_draws), f(s.leaf_shadow_draws), f(s.leaves_refused), f(s.grass),
        f(s.grass_refused), f(s.branch_jobs), f(s.branches_not_run), f(s.ribbons),
        f(s.ribbons_refused)));
    // In the order of the drawn and refused counts.
    const std::array<fmt::format_string<double, double>, 5> kind_lines{
        "Orvane world decals: per frame {:.1f} drawn, {:.1f} not drawn",
        "Orvane glass: per frame {:.1f} drawn, {:.1f} not drawn",
        "Orvane metaballs: per frame {:.1f} drawn, {:.1f} not drawn",
        "Orvane enemies: per frame {:.1f} drawn, {:.1f} not drawn",
        "Orvane character glass: per frame {:.1f} drawn, {:.1f} not drawn"};
    // Index i selects the text, the drawn count and the refused count at once, so a new kind needs
    // an entry at the same position in all of them and in the offset tables of PacketSums::Add.
    for (std::size_t i = 0; i < kind_lines.size(); ++i) {
        lines.push_back(fmt::format(kind_lines[i], f(s.drawn_of[i]), f(s.refused_of[i])));
    }
    lines.push_back(fmt::format("Orvane point lights: per frame {:.1f}, traced in {} of {} frames",
                                f(s.point_lights), s.traced_frames, in.drawn));
    lines.push_back(fmt::format(
        "Orvane particles: per frame {:.1f} live effects, {:.1f} draws in {:.1f} runs, {:.1f} "
        "items not ported, {:.1f} dropped, {:.3f} ms capture, {} frames refused",
        f(s.live_effects), f(s.particle_draws), f(s.particle_runs), f(s.particles_not_ported),
        f(s.particles_dropped), ms(s.particle_capture_ns), s.particle_frames_refused));
    std::string categories;
    // Categories without items are left out, to keep the line short. One that is listed can still
    // read 0: 60 items over 600 frames are 0.1 per frame, which rounds down.
    for (std::size_t i = 0; i < s.categories.size(); ++i) {
        if (s.categories[i] != 0) {
            categories += fmt::format(" {}:{:.0f}", i, f(s.categories[i]));
        }
    }
    lines.push_back(fmt::format("Orvane categories: items per frame{}", categories));
    lines.push_back(fmt::format(
        "Orvane deformers: per frame {:.1f} skin jobs, {:.1f} Skin records not run, {:.1f} "
        "SoftBody jobs, SoftBody records not run: {:.1f} mesh not uploaded, {:.1f} copy not "
        "ready, {:.1f} record mismatch, {:.1f} constants, {:.1f} job cap; {:.1f} effector "
        "spheres; {} instance copies in {:.2f} MB, {} waiting, {} with a layout not their "
        "shape's, {} freed unused; {} meshes with cloth, {} with cloth data out of range",
        f(s.skin_jobs), f(s.skin_not_run), f(s.softbody_jobs), f(s.softbody_not_run[0]),
        f(s.softbody_not_run[1]), f(s.softbody_not_run[2]), f(s.softbody_not_run[3]),
        f(s.softbody_not_run[4]), f(s.effector_spheres), d.instances, mb(d.bytes), d.new_instances,
        d.mismatched, d.retired, m.with_cloth, m.cloth_refused));
    return lines;
}

// Has to run before period_drawn is raised for this frame, because that count is the slot its
// times go into. Raised first, slot 0 would keep the 0 of the last reset, and Report would give 0
// as the shortest capture time.
void Thread::AddPacketSums(const SceneRing::Packet& packet, const Scene::Header& header) {
    std::uint32_t trace = 0;
    // Copied bytewise, so the packet memory needs no particular alignment or type at this offset.
    std::memcpy(&trace, reinterpret_cast<const void*>(packet.host + ShadowTraceOffset), 4);
    packet_sums.Add(header, trace != 0);
    // Keeps the index inside the 600 slots. The sums above take the packet in either case.
    if (period_drawn < ReportFrames) {
        capture_ns[period_drawn] = header.capture_ns;
        // Nanoseconds to whole microseconds, rounded down: 16,666,667 becomes 16,666.
        game_frame_us[period_drawn] = header.since_previous_ns / 1000;
    }
}

// Logs the first drawn frame once, then reports a full period, then publishes the live figures if
// half a second has passed.
void Thread::FrameEnd() {
    const auto now = std::chrono::steady_clock::now();
    if (!first_frame_logged && sums.drawn != 0) {
        first_frame_logged = true;
        LOG_INFO(Render_Vulkan, "Orvane: first frame drawn {} ms after the renderer started",
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - run_start).count());
    }
    // Report sets last_publish to a time no earlier than `now`, so the check below returns in the
    // same call. The live window then starts afresh and does not count the time spent on logging.
    if (period_drawn >= ReportFrames) {
        Report();
    }
    if (now - last_publish <= std::chrono::nanoseconds{499'999'999}) {
        return;
    }
    sums.game_frames = Catcher::GameFrameCount();
    const std::uint64_t drawn = sums.drawn - published.drawn;
    // The first pass has no earlier time to measure from and only sets the starting point. Without
    // new drawn frames nothing is published either, as the means below divide by their number.
    if (last_publish != std::chrono::steady_clock::time_point{} && drawn != 0) {
        const double seconds = std::chrono::duration<double>(now - last_publish).count();
        FrameStats::Record record;
        record.renderer_on = true;
        record.cpu_rate =
            static_cast<double>(sums.game_frames - published.game_frames) / seconds;
        // GPU time has its own count, so frames without a timing do not pull the mean down; with
        // none timed it is 0.
        const std::uint64_t timed = sums.timed - published.timed;
        record.gpu_time =
            timed == 0 ? 0.0 : (sums.gpu_ms - published.gpu_ms) / static_cast<double>(timed);
        record.render_thread = (sums.work_ms - published.work_ms) / static_cast<double>(drawn);
        record.render_thread_wait =
            (sums.wait_ms - published.wait_ms) / static_cast<double>(drawn);
        record.capture_thread =
            (sums.capture_ns - published.capture_ns) * 1e-6 / static_cast<double>(drawn);
        FrameStats::Publish(record);
    }
    // Moved on even when no record went out. After a pause in drawing, the next record therefore
    // covers only the last window and not the whole pause.
    last_publish = now;
    published = sums;
}

// Gathers the counters, logs the lines and resets the period. The clock and the two running
// counters are read once and reused as the next period's start, so what happens while the lines
// are being logged counts toward that period and is not lost.
void Thread::Report() {
    PassTimes::Report();
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - period_start).count();
    const std::uint64_t game_frames = Catcher::GameFrameCount();
    const std::uint64_t refused = SceneRing::RefusedTakes();
    ReportInputs inputs;
    inputs.drawn = period_drawn;
    inputs.not_drawn_for_indices = not_drawn_for_indices;
    inputs.not_drawn_for_room = not_drawn_for_room;
    inputs.meshes = Meshes::TakeFrameCounts();
    Textures::TakeCounts(inputs.textures);
    inputs.deformers = Deformers::TakeCounts();
    const std::uint32_t entries = std::min(period_drawn, ReportFrames);
    if (entries != 0) {
        // Sorts a copy, and only the filled slots: in a short period the unused ones hold 0 after
        // a reset and would come first. With 600 entries the median is sorted[300], the upper of
        // the two middle values.
        std::array<std::uint32_t, ReportFrames> sorted = capture_ns;
        std::sort(sorted.begin(), sorted.begin() + entries);
        inputs.capture_median_ns = sorted[entries / 2];
        inputs.capture_shortest_ns = sorted[0];
    }

    Period period;
    period.seconds = seconds;
    period.game_frames = game_frames - game_frame_at_start;
    period.drawn = period_drawn;
    period.refused_takes = refused - refused_at_start;
    period.work_ms = period_work_ms;
    period.wait_ms = period_wait_ms;
    period.timed = period_timed;
    period.gpu_ms = gpu_ms;
    period.gpu_shortest = gpu_shortest;
    LOG_INFO(Render_Vulkan, "{}", RendererLine(period));
    for (const std::string& line : SceneLines(packet_sums, inputs)) {
        LOG_INFO(Render_Vulkan, "{}", line);
    }
    LOG_INFO(Render_Vulkan,
             "Orvane memory: device-local {} MB of a {} MB budget used by the process, {} MB by "
             "the renderer",
             memory->used >> 20, memory->budget >> 20, memory->blocks >> 20);
    Catcher::LoopHook(vendor_id, device_id);
    LogPacing(entries, "game frames", game_frame_us.data());
    LogPacing(entries, "presents", present_us.data());
    const std::string low_latency = LowLatency::Report(seconds);
    if (!low_latency.empty()) {
        LOG_INFO(Render_Vulkan, "Orvane low latency: {}", low_latency);
    }

    // From here on the period is reset, after its last use in the log.
    game_frame_at_start = game_frames;
    refused_at_start = refused;
    period_drawn = 0;
    period_timed = 0;
    not_drawn_for_room = 0;
    not_drawn_for_indices = 0;
    gpu_ms.fill(0.0);
    // Starts high so that a measured time can lower it; a start at 0 would remain the shortest.
    gpu_shortest.fill(1e9);
    period_work_ms = 0.0;
    period_wait_ms = 0.0;
    capture_ns.fill(0);
    game_frame_us.fill(0);
    present_us.fill(0);
    packet_sums = PacketSums{};
    period_start = now;
    // Restarts the live window as well. The running sums are not cleared, only copied, so the next
    // differences begin at this point.
    last_publish = now;
    sums.game_frames = game_frames;
    published = sums;
    log_next_frame = true;
}

} // namespace Orvane::Renderer
