// The vegetation on Mesa's software driver: the grass and branch kernels read back against what
// the tests work out from the same records, the grass, branch and leaf draws in the world's
// surfaces, the leaves' shadows in the shadow cascades, the kernels' timing line, and what counts
// past the room and widths past the device leave out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/passes/vectors.h"
#include "graphics/orvane/passes/vegetation.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/textures.h"

namespace VegetationFile {

namespace {

using namespace Orvane;
using Vegetation::MostBlades;
using VegetationDetail::Kernel;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

using namespace ::Test::Vectors;

// Right-handed, so turning a towards b by a positive angle goes about Cross(a, b). Parallel
// vectors give a zero vector, which Turn takes as no turn at all; the callers rely on that for
// upright tufts and for a wind force of zero.
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Counts up from the floor, so a negative value still lands between 0 and 1: -0.25 gives 0.75, not
// -0.25.
float Fract(float v) {
    return v - std::floor(v);
}
// Drops w without dividing by it. Callers that need w, such as the way back through an inverse
// matrix, read it from the Vec4 themselves.
Vec3 Xyz(Vec4 v) {
    return {v[0], v[1], v[2]};
}

// clip = (sx x + tx, sy y + ty, sz z + tz, 1).
Mat4 Affine(Vec3 scale, Vec3 move = {0, 0, 0}) {
    // Each run of four values is one column, which puts the move in elements 12 to 14. The last
    // row is 0, 0, 0, 1, so w stays 1 and points taken through such a matrix need no division.
    return {scale[0], 0, 0, 0, 0, scale[1], 0, 0, 0, 0, scale[2], 0, move[0], move[1], move[2], 1};
}
const Mat4 Identity = Affine({1, 1, 1});

// v turned by `angle` about `axis` through the unit quaternion of the two.
Vec3 Turn(Vec3 v, Vec3 axis, float angle) {
    // The axis may have any length, since it is divided out below. A zero axis has no direction
    // and would divide by zero, so v comes back unturned.
    const float l = Length(axis);
    if (l == 0.0f) {
        return v;
    }
    // The quaternion's vector part is the unit axis times sin(angle / 2) and w is cos(angle / 2).
    // For v = (1, 0, 0) about z by 90 degrees both are 0.707: the inner sum is (0.707, 0.707, 0),
    // its cross with q is (-0.5, 0.5, 0), and twice that added to v gives (0, 1, 0).
    const Vec3 q = Scale(axis, std::sin(0.5f * angle) / l);
    const float w = std::cos(0.5f * angle);
    return Add(v, Scale(Cross(q, Add(Cross(q, v), Scale(v, w))), 2.0f));
}

// An effector in world space, as the branches and the blades are tested against it after their
// world matrix. SetSpheres writes these into the slot, and the same values go to MovedTip or
// ContactOf as the `walk`, in the order of the grid's list.
struct Sphere {
    Vec3 centre;
    float radius; // exact as a half float
    // The centre a frame earlier. ContactOf extends the movement from here to the centre to
    // predict a touch; the grass model does not read it.
    Vec3 previous;
    // Bit 8 makes a touch a steady one for the branches. MovedTip ignores the flags.
    std::uint32_t flags;
};

// The effector grid cell of model point x, as the kernels look it up.
std::uint32_t CellOf(const Mat4& world_view_projection, float cluster_scale, Vec3 x) {
    // The slice comes from clip z times the cluster scale without a division by w, while row and
    // column are divided. With Job's defaults the point (0, 1, -4) has clip (0, 0.25, 0.2, 1):
    // slice 2, row floor(6 x 0.375) = 2, column 3, so cell (2 x 6 + 2) x 6 + 3 = 87.
    const Vec4 k = Apply(world_view_projection, {x[0], x[1], x[2], 1.0f});
    const auto part = [](float v, float n, std::uint32_t last) {
        // A value of 1 would give n itself, one past the last part, so it is held to `last`.
        // Points outside the view fall into the border cells.
        return std::min(static_cast<std::uint32_t>(std::floor(n * std::clamp(v, 0.0f, 1.0f))),
                        last);
    };
    const std::uint32_t slice = part(k[2] * cluster_scale, 10, 9);
    // Negated because rows count down the screen while clip y points up.
    const std::uint32_t row = part(-0.5f * k[1] / k[3] + 0.5f, 6, 5);
    const std::uint32_t column = part(0.5f * k[0] / k[3] + 0.5f, 6, 5);
    return (slice * 6 + row) * 6 + column;
}

// ---- Grass ----

struct Grass {
    // MovedTip sways and bends in world space and BladeOf brings the tip back through the inverse,
    // so a test that changes `world` must change `world_inverse` to match.
    Mat4 world = Identity;
    Mat4 world_inverse = Identity;
    // Gives the distances for clip_min and clip_max as the length of the transformed point. The
    // identity puts the eye at the origin.
    Mat4 world_view = Identity;
    // Everything within 10 of the axis and 100 in depth is in view.
    Mat4 world_view_projection = Affine({0.1f, 0.1f, 0.01f});
    // The direction the wind leans blades to. Zero gives a zero turning axis, so blades stand
    // still.
    Vec4 extra_force{};
    // A tuft is fully faded in at clip_min or nearer and fully faded out at clip_max: a root 8
    // away has a fade of (20 - 8) / 15 = 0.8.
    float clip_min = 5, clip_max = 20;
    // BladeOf divides offset_curve by range_max, so range_max must not be 0.
    float coherency = 0, range_min = 0, range_max = 1, height_offset = 0, offset_curve = 0;
    // A normal_lerp of 1 with a limit of 10 leaves each blade's tilt as it is, because an angle
    // from the inverse cosine never exceeds pi.
    float normal_lerp = 1, normal_limit = 10, cluster_scale = 0.05f, phase = 0;
    // The draw has a matrix of its own, apart from the one the kernel judges the view with. It
    // turns z -3 into clip z 0.3.
    Mat4 draw = Affine({0.5f, 0.5f, -0.1f});
    Vec4 eye{0, 0, 0, 1};
    Vec4 tip_color{1, 1, 1, 1}, root_color{1, 1, 1, 1};
    float width = 0.4f, alpha_reference = 0.5f, translucency = 0.25f, roughness = 0.75f;
    float metallic = 0.5f, punch_through = 1.0f, normal_scale = 1.0f;
    std::uint32_t color_map = 0, normal_map = 0;
};

// `count` is a float: its whole part is the number of blades, and the fraction still spreads them,
// as it enters the blades' hash. `seed` also works by its whole part and its full value; with seed
// 0 and the default ranges every blade stands on the tuft's root.
struct Tuft {
    Vec3 root;
    float seed;
    float count;
    Vec3 tip;
};

// ReadBlades copies the blade buffer straight into a vector of these, so the members must keep the
// order in which the kernel writes them. Root and tip are in model space; `instance` is the index
// of the grass record.
struct BladeValue {
    Vec3 root;
    float fade;
    Vec3 tip;
    std::uint32_t instance;
};
// This holds the size to the kernel's stride, not the order of the members.
static_assert(sizeof(BladeValue) == Vegetation::BladeBytes);

// True if a clip coordinate is larger than w in size, or if the point lies clip_max or more from
// the eye. The root (15, 0, -3) has clip x 1.5 and is out by the first test; (0, 0, -25) passes
// that one and is out by its distance.
bool OutOfView(const Grass& g, Vec3 x) {
    const Vec4 clip = Apply(g.world_view_projection, {x[0], x[1], x[2], 1.0f});
    for (int k = 0; k < 3; ++k) {
        if (std::abs(clip[k]) > clip[3]) {
            return true;
        }
    }
    return Length(Place(g.world_view, x)) >= g.clip_max;
}

// The world tip of a blade swayed by the wind and bent by the first sphere of `walk` that holds
// it, as the kernel does for blades nearer than the fade.
Vec3 MovedTip(const Grass& g, Vec3 root, Vec3 tip, const std::vector<Sphere>& walk) {
    // Needs a root and a tip that differ: the direction is divided by the length l. All later
    // steps turn the unit direction v and multiply by l again, so the blade bends without
    // stretching.
    const Vec3 r = Place(g.world, root);
    const Vec3 t = Place(g.world, tip);
    const float l = Length(Sub(t, r));
    Vec3 v = Scale(Sub(t, r), 1.0f / l);
    // The sway is between 0 and 0.14 radians. Its phase takes x and z of the root in model space,
    // so neighbouring blades sway out of step while a moved instance keeps its pattern.
    v = Turn(v, Cross(v, Xyz(g.extra_force)),
             0.07f + 0.07f * std::cos(g.phase + root[0] + root[2]));
    Vec3 moved = Add(r, Scale(v, l));
    // Spheres are tested against the tip after its sway, in list order, and the first one that
    // holds it ends the walk. Two overlapping spheres therefore give different tips when their
    // order changes.
    for (const Sphere& s : walk) {
        const float distance = Length(Sub(moved, s.centre));
        if (distance < s.radius) {
            // The tip is pushed out to the sphere's surface along the line from the centre. A tip
            // at the centre itself has no such line, and dividing by its distance would fail, so
            // it is pushed straight down.
            const Vec3 pushed =
                distance < 1e-6f ? Sub(s.centre, {0, s.radius, 0})
                                 : Add(s.centre, Scale(Sub(moved, s.centre), s.radius / distance));
            const Vec3 toward = Normalize(Sub(pushed, r));
            const float angle = std::acos(std::clamp(Dot(v, toward), -1.0f, 1.0f));
            // The blade turns towards the pushed point by at most 0.6 radians. A tip deep inside a
            // large sphere may therefore remain inside it.
            v = Turn(v, Cross(v, toward), std::min(angle, 0.6f));
            moved = Add(r, Scale(v, l));
            break;
        }
    }
    return moved;
}

// Blade k of a tuft, worked out from the records as the kernel is to work it out.
BladeValue BladeOf(const Grass& g, const Tuft& t, std::uint32_t k, std::uint32_t instance,
                   const std::vector<Sphere>& walk = {}) {
    // Blades are numbered from 0 to `whole` - 1, so a count of 4.5 makes four blades.
    const float whole = std::floor(t.count);
    const Vec3 d = Sub(t.tip, t.root);
    const Vec3 u = Normalize(d);
    // This is the cross product of up and u, so a turn about it by upright_angle takes the
    // vertical onto the tuft's direction. For an upright tuft it is zero and the offset below
    // stays as it is.
    const Vec3 upright_axis{u[2], 0, -u[0]};
    const float upright_angle = std::acos(std::clamp(u[1], -1.0f, 1.0f));
    // The fade is measured at the tuft's root, so all blades of a tuft share one value.
    const float fade = std::clamp(
        (g.clip_max - Length(Place(g.world_view, t.root))) / (g.clip_max - g.clip_min), 0.0f, 1.0f);
    const float turns = std::floor(t.seed);
    // Spreads the full count over the blades: a count of 4.5 has four blades with f at 0, 1.5, 3
    // and 4.5. A single blade takes the count itself, as the general form would divide 0 by 0.
    const float f = whole == 1.0f ? t.count : t.count * static_cast<float>(k) / (whole - 1.0f);
    // A repeatable stand for chance between 0 and 1, which then sets both the blade's angle and
    // its distance from the root. For seed 7.3 blade 0 has h = 0.0073, and blade 1 at f = 1.5 has
    // 0.084.
    const float h = Fract(0.001f * (t.seed * turns * f + t.seed));
    const float a = turns * std::sin(h * f + h);
    const float rho = g.range_min + h * (g.range_max - g.range_min);
    // The blade's place around the root, made for an upright tuft and then turned to the tuft's
    // own direction. It sinks further the further out it is: with range_max 0.5, curve 0.2 and
    // height 0.05, a blade at rho 0.5 starts 0.25 lower.
    const Vec3 offset =
        Turn({std::cos(a) * rho, -(g.offset_curve / g.range_max * rho + g.height_offset),
              std::sin(a) * rho},
             upright_axis, upright_angle);
    Vec3 blade = d;
    if (g.coherency > 0.0f) {
        // Leans the blade by `coherency` radians along a horizontal direction taken from the
        // blade's angle, so blades of one tuft lean different ways.
        blade = Turn(d, Cross(u, {std::cos(a * a), 0, std::sin(a * a)}), g.coherency);
    }
    // The angle from the vertical is scaled by normal_lerp and capped at normal_limit, and the
    // blade turns by the difference; a negative angle moves it towards upright. With 0.8 and 0.25,
    // a tilt of 0.5 becomes min(0.25, 0.4), a turn of -0.25.
    const float tilt = std::acos(std::clamp(blade[1] / Length(blade), -1.0f, 1.0f));
    blade =
        Turn(blade, Cross({0, 1, 0}, blade), std::min(g.normal_limit, g.normal_lerp * tilt) - tilt);
    // The offset moves root and tip alike, so it does not change the blade's length or lean.
    const Vec3 root = Add(t.root, offset);
    Vec3 tip = Add(root, blade);
    // Wind and spheres act on near blades alone. With clip distances 5 and 20 a fade above 0.9
    // means a root nearer than 6.5.
    if (fade > 0.9f) {
        // The w of the tip in world space is handed to the inverse again, so the round trip is
        // undone with the same w.
        const float w = Apply(g.world, {tip[0], tip[1], tip[2], 1.0f})[3];
        const Vec3 moved = MovedTip(g, root, tip, walk);
        tip = Xyz(Apply(g.world_inverse, {moved[0], moved[1], moved[2], w}));
    }
    return {root, fade, tip, instance};
}

// ---- Branches ----

struct Job {
    // The half unit along x makes a kernel that mixes up model and world space fail against the
    // model. The inverse below must undo this matrix.
    Mat4 world = Affine({1, 1, 1}, {0.5f, 0, 0});
    Mat4 world_inverse = Affine({1, 1, 1}, {-0.5f, 0, 0});
    // Everything within 4 of the axis and from 0 to 20 in front of the eye.
    Mat4 world_view_projection = Affine({0.25f, 0.25f, -0.05f});
    // Added to the phase in the bend's cosine; it shifts the sway and does not change over the
    // frames.
    float cycle = 0.3f;
    float cluster_scale = 1.0f;
};

// The root, middle and end of one curve in model space. The kernel reads all three and writes back
// the middle and the end.
struct Segment {
    Vec3 p0, p1, p2;
};

// The first three are phase steps for a frame step of 1: under a steady touch, during a shake, and
// as a shake starts. The last one sets the shake timer. SetTiming writes them to the header in
// this order.
struct Timing {
    float steady = 0.5f, shaken = 0.25f, start = 0.75f, shake_frames = 3.5f;
};

// Carried from frame to frame. A timer of 0 means no shake is under way, which is what lets a
// light touch start one.
struct SegmentState {
    float timer = 0;
    float phase = 0;
};

// Tests the root, then the far end, then the nearest point of the line between them. For r = 0, s
// = (0, 1, 0) and a sphere at (0.2, 0.5, 0) with radius 0.25, t is 0.5 and the distance 0.2, so it
// touches.
bool Touches(Vec3 r, Vec3 s, float ss, Vec3 centre, float radius) {
    if (Length(Sub(r, centre)) < radius) {
        return true;
    }
    // For a segment shorter than 0.01 the far end is as good as the root, which was just tested.
    if (ss >= 0.0001f && Length(Sub(Add(r, s), centre)) < radius) {
        return true;
    }
    // When t falls outside 0 to 1 the nearest point is one of the ends, tested above. A segment of
    // no length divides 0 by 0, and the comparisons with that result are false.
    const float t = Dot(s, Sub(centre, r)) / ss;
    return t >= 0.0f && t <= 1.0f && Length(Sub(Add(r, Scale(s, t)), centre)) < radius;
}

// Gives 0 for no touch, 1 for a light one and 2 for a steady one. A steady touch wins wherever it
// stands in the list, so after a light hit the walk goes on but tests steady spheres alone.
std::uint32_t ContactOf(const Job& job, const Segment& segment, const std::vector<Sphere>& walk) {
    const Vec3 r = Place(job.world, segment.p0);
    const Vec3 s = Sub(Place(job.world, segment.p2), r);
    const float ss = Dot(s, s);
    std::uint32_t contact = 0;
    for (const Sphere& sphere : walk) {
        const bool steady = (sphere.flags & 8) != 0;
        if (contact != 0 && !steady) {
            continue;
        }
        // Where the sphere would be after five more frames of the same movement: one that moved by
        // 0.25 is also tested 1.25 further on. A resting sphere has `previous` equal to its
        // centre, so both tests are the same.
        const Vec3 ahead = Add(sphere.centre, Scale(Sub(sphere.centre, sphere.previous), 5.0f));
        if (Touches(r, s, ss, sphere.centre, sphere.radius) ||
            Touches(r, s, ss, ahead, sphere.radius)) {
            if (steady) {
                return 2;
            }
            contact = 1;
        }
    }
    return contact;
}

// One kernel step of a segment: its state, and its new middle and end.
Segment StepOf(const Job& job, const Segment& segment, std::uint32_t contact, const Timing& timing,
               float step, SegmentState& state) {
    // The resting amplitude. The two cases of a running or starting shake raise it to 0.1; a
    // steady touch keeps it and moves the phase alone, leaving the timer as it was.
    float amplitude = 0.03f;
    if (contact == 2) {
        state.phase += timing.steady * step;
    } else if (state.timer > step) {
        // More than one step is left, so the shake goes on whether or not the sphere still
        // touches.
        state.timer -= step;
        state.phase += timing.shaken * step;
        amplitude = 0.1f;
    } else if (state.timer != 0.0f) {
        // The shake has run out. The small rest of the timer is kept while something touches,
        // since a timer of 0 would start the next shake at once; a lasting touch thus shakes the
        // segment a single time.
        if (contact == 0) {
            state.timer = 0;
        }
        state.phase = 0;
    } else if (contact == 1) {
        // At a step of 1 this is shake_frames itself: 3 + 1 - 0.5 = 3.5. At a step of 0.5 the same
        // setting starts at 3.75.
        state.timer =
            std::floor(timing.shake_frames) + 1.0f - (1.0f - Fract(timing.shake_frames)) * step;
        state.phase += timing.start * step;
        amplitude = 0.1f;
    }
    const Vec3 r = Place(job.world, segment.p0);
    // Kept with its w, which the way back through world_inverse needs.
    const Vec4 e = Apply(job.world, {segment.p2[0], segment.p2[1], segment.p2[2], 1.0f});
    const Vec3 s = Sub(Xyz(e), r);
    // Between 0 and the amplitude, as 1 + cos runs from 0 to 2. The turn below is twice this: at
    // most 0.06 radians at rest and 0.2 in a shake.
    const float bend = 0.5f * amplitude *
                       (1.0f + std::cos(segment.p0[0] + state.phase + job.cycle + segment.p0[2]));
    Vec3 w = Normalize(s);
    // Leans the segment towards the world's x axis. One that already points along x has a zero
    // axis and stays where it is.
    w = Turn(w, Cross(w, {1, 0, 0}), 2.0f * bend);
    const Vec3 moved = Add(r, Scale(w, Length(s)));
    const Vec3 end = Xyz(Apply(job.world_inverse, {moved[0], moved[1], moved[2], e[3]}));
    // The middle follows by half of the end's movement and the root stays, so the curve remains
    // fixed where it grows from.
    return {segment.p0, Add(segment.p1, Scale(Sub(end, segment.p2), 0.5f)), end};
}

// ---- The fixture ----

constexpr vk::Extent2D Size{64, 36};
// The number of records the slot has space for in each of the vegetation's arrays. Tests claim
// Room + 1 or more in the header to have a list refused.
constexpr std::uint32_t Room = 4;
// Byte offsets into `tables`, which is 128 KiB. Tufts, segments, moved segments and states have 16
// KiB each and the vertices take the rest, so a test with longer lists must move the regions after
// them.
constexpr std::uint64_t TuftsAt = 0;
constexpr std::uint64_t SourceAt = 16'384;
constexpr std::uint64_t DestinationAt = 32'768;
constexpr std::uint64_t StateAt = 49'152;
constexpr std::uint64_t VerticesAt = 65'536;
// Any 32-bit word of the 0x7F bytes that PutSegments fills the destination with; a word that still
// reads so was not written by the kernel.
constexpr std::uint32_t Untouched = 0x7F7F7F7Fu;

// Tests fill records in the two mapped buffers, set the counts in `header`, record the kernels or
// draws, and read the results back. `slot` holds the frame's records, which point by device
// address into `tables`, where tufts, segments, states and vertices lie. Records, counts and grid
// persist within a test, so a second run starts from what the first left.
class VegetationTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device nothing here is made. The derived fixtures repeat this check, because a
        // return from here does not stop their own SetUp.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // Textures are started if no set exists yet, whereas Deformers and Vegetation are started
        // for every test.
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        ASSERT_TRUE(Deformers::Start(device(), memory())) << Logged();
        // In the order albedo, normal, material, and the same formats that MakeTargets gives the
        // images, as pipelines and attachments must agree. Change the two together.
        const std::array<vk::Format, 3> surfaces{
            vk::Format::eR8G8B8A8Srgb, vk::Format::eR16G16Sfloat, vk::Format::eR8G8B8A8Unorm};
        ASSERT_TRUE(Vegetation::Start(device(), memory(), surfaces, vk::Format::eD32Sfloat,
                                      vk::Format::eD16Unorm))
            << Logged();
        // Set before anything below: the array offsets and the size of the slot both follow from
        // the room, and the header must carry the same one.
        room[12] = room[13] = room[14] = room[15] = Room;
        header.room = room;
        arrays = Scene::ArraysOf(room);
        using U = vk::BufferUsageFlagBits;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     U::eIndirectBuffer | U::eStorageBuffer | U::eTransferSrc,
                                     Placement::Upload);
        tables = memory().CreateBuffer(1 << 17, U::eStorageBuffer, Placement::Upload);
        ASSERT_TRUE(slot.mapped != nullptr && tables.mapped != nullptr);
        // Zeroed memory stands for no effectors, no timers and empty records. The grass command
        // needs its instance count of 1 put back after this.
        std::memset(slot.mapped, 0, slot.size);
        std::memset(tables.mapped, 0, tables.size);
        ResetGrassCommand();
        RunCommands([](vk::CommandBuffer cmd) { Textures::ClearDefaultOnce(cmd); });
        // Every grid cell starts empty.
        SetGrid({});
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // Given back before the base class ends the fixture, and by the same condition under
            // which SetUp made them.
            memory().Destroy(slot);
            memory().Destroy(tables);
            for (Image* image : {&albedo, &normal, &material, &depth}) {
                memory().DestroyImage(*image);
            }
        }
        GpuTest::TearDown();
    }

    // T decides how many bytes are written, so callers name it. In these tests 580 and 584 are the
    // grass count and dispatch width, 592 and 596 the same for branch jobs, 604 the branch draws,
    // 556 the leaf draws, 560 onwards the leaf shadows of each cascade, and 612 the timing.
    template <typename T>
    void SetHeader(std::size_t offset, T value) {
        PutAt(&header, offset, value);
    }
    template <typename T>
    void PutSlot(std::uint64_t offset, const T& value) {
        // A failed assertion returns from this function alone: the write is skipped and the test
        // goes on, marked as failed.
        ASSERT_LE(offset + sizeof(T), slot.size);
        PutAt(slot.mapped, offset, value);
    }
    template <typename T>
    T SlotAt(std::uint64_t offset) const {
        return At<T>(slot.mapped, offset);
    }

    // What the capture leaves there: no vertices, one instance.
    void ResetGrassCommand() {
        // The kernel adds to the vertex count it finds. Call this before a frame that is to start
        // from no blades, or the frame before is counted again.
        PutSlot(Vegetation::GrassCommand, std::array<std::uint32_t, 4>{0, 1, 0, 0});
    }
    // The command's first word, three vertices for each blade.
    std::uint32_t GrassVertices() const {
        return SlotAt<std::uint32_t>(Vegetation::GrassCommand);
    }

    // The cells given their lists (an end mark after each), every other cell empty; with `all`
    // every cell gets the first list.
    void SetGrid(const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& cells,
                 bool all = false) {
        Buffer staging = memory().CreateBuffer(
            Deformers::GridBytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        // Every index starts as 0xFFFFFFFF, and the walk stops at an index of 256 or more. A list
        // shorter than the cell's entries therefore needs no end mark of its own.
        std::memset(staging.mapped, 0xFF, Deformers::GridBytes);
        constexpr std::uint32_t Cells =
            Deformers::GridColumns * Deformers::GridRows * Deformers::GridSlices;
        for (std::uint32_t cell = 0; cell < Cells; ++cell) {
            // The first entry that fits the cell wins. A list must not be longer than GridEntries,
            // or it runs into the next cell.
            for (const auto& [number, list] : cells) {
                if (all || number == cell) {
                    std::memcpy(staging.mapped + 4ull * Deformers::GridEntries * cell, list.data(),
                                4 * list.size());
                    break;
                }
            }
        }
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, DeformersDetail::GridBuffer(),
                           vk::BufferCopy{0, 0, Deformers::GridBytes}, device().dispatch);
        });
        // Destroyed after RunCommands has returned, as the copy reads from it.
        memory().Destroy(staging);
    }

    // The count lies at byte 76 of the effectors record and the spheres start at 96, 32 bytes
    // each: centre, half-float radius at 12, previous centre at 16, flags at 28. A shorter list
    // leaves the old spheres in place past the count.
    void SetSpheres(const std::vector<Sphere>& spheres) {
        PutSlot<std::uint32_t>(Deformers::EffectorsOffset + 76,
                               static_cast<std::uint32_t>(spheres.size()));
        for (std::size_t n = 0; n < spheres.size(); ++n) {
            const Sphere& s = spheres[n];
            const std::uint64_t at = Deformers::EffectorsOffset + 96 + 32 * n;
            PutSlot(at, s.centre);
            PutSlot<std::uint32_t>(at + 12, Half(s.radius));
            PutSlot(at + 16, s.previous);
            PutSlot(at + 28, s.flags);
        }
    }

    void PutGrass(std::uint32_t index, const Grass& g, std::uint32_t tufts,
                  std::uint64_t tufts_at = TuftsAt) {
        // Records are 496 bytes apart, and the offsets below must follow the layout the kernel and
        // shaders read. `tufts_at` lets two instances have lists of their own in `tables`.
        const std::uint64_t r = arrays.grass + 496ull * index;
        PutSlot(r, g.world);
        PutSlot(r + 64, g.world_inverse);
        PutSlot(r + 128, g.world_view);
        PutSlot(r + 192, g.world_view_projection);
        PutSlot(r + 256, g.extra_force);
        PutSlot(r + 272, tables.address + tufts_at);
        PutSlot(r + 280, tufts);
        // Eleven floats in one write from byte 284, so their order here is their place in the
        // record. They end at 328, ahead of the draw's matrix at 336.
        const std::array<float, 11> values{g.clip_min,      g.clip_max,    g.coherency,
                                           g.range_min,     g.range_max,   g.height_offset,
                                           g.offset_curve,  g.normal_lerp, g.normal_limit,
                                           g.cluster_scale, g.phase};
        PutSlot(r + 284, values);
        PutSlot(r + 336, g.draw);
        PutSlot(r + 400, g.eye);
        PutSlot(r + 416, g.tip_color);
        PutSlot(r + 432, g.root_color);
        const std::array<float, 7> material{g.width,       g.alpha_reference, g.translucency,
                                            g.roughness,   g.metallic,        g.punch_through,
                                            g.normal_scale};
        PutSlot(r + 448, material);
        PutSlot(r + 476, g.color_map);
        PutSlot(r + 480, g.normal_map);
    }

    // Tufts are 64 bytes apart: root at 0, seed at 12, count at 28, tip at 32. The bytes that are
    // not named here keep what was in the buffer.
    void PutTufts(const std::vector<Tuft>& tufts, std::uint64_t at = TuftsAt) {
        for (std::size_t i = 0; i < tufts.size(); ++i) {
            std::uint8_t* t = tables.mapped + at + 64 * i;
            PutAt(t, 0, tufts[i].root);
            PutAt(t, 12, tufts[i].seed);
            PutAt(t, 28, tufts[i].count);
            PutAt(t, 32, tufts[i].tip);
        }
    }

    // All jobs point at the same source, destination and state regions, so two jobs in one frame
    // would write over each other. The tests here use index 0.
    void PutJob(std::uint32_t index, const Job& job, std::uint32_t segments) {
        const std::uint64_t r = arrays.branch_jobs + 240ull * index;
        PutSlot(r, job.world);
        PutSlot(r + 64, job.world_inverse);
        PutSlot(r + 128, job.world_view_projection);
        PutSlot(r + 192, tables.address + SourceAt);
        PutSlot(r + 200, tables.address + DestinationAt);
        PutSlot(r + 208, tables.address + StateAt);
        PutSlot(r + 216, segments);
        PutSlot(r + 220, job.cycle);
        PutSlot(r + 224, job.cluster_scale);
    }

    // Three points of 16 bytes make a segment. The destination is filled with 0x7F to show later
    // what the kernel wrote; the states are left alone, so a shake carries on unless a test clears
    // it.
    void PutSegments(const std::vector<Segment>& segments) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            std::uint8_t* s = tables.mapped + SourceAt + 48 * i;
            PutAt(s, 0, segments[i].p0);
            PutAt(s, 16, segments[i].p1);
            PutAt(s, 32, segments[i].p2);
            std::memset(tables.mapped + DestinationAt + 48 * i, 0x7F, 48);
        }
    }
    // p0 comes back as the filling, since the kernel does not write the root; compare p1 and p2.
    Segment Moved(std::size_t i) const {
        const std::uint8_t* s = tables.mapped + DestinationAt + 48 * i;
        return {At<Vec3>(s, 0), At<Vec3>(s, 16), At<Vec3>(s, 32)};
    }
    // States are 12 bytes apart, with the timer first and the phase after it. The last four bytes
    // are not read here.
    SegmentState StateOf(std::size_t i) const {
        return {At<float>(tables.mapped, StateAt + 12 * i),
                At<float>(tables.mapped, StateAt + 12 * i + 4)};
    }

    void SetTiming(const Timing& t) {
        SetHeader(612, std::array<float, 4>{t.steady, t.shaken, t.start, t.shake_frames});
    }

    // The frame's kernels, their writes then visible to the host.
    void RunKernels(float step = 1.0f) {
        // LogTiming records the kernels' dispatches as well as writing the timing line. The
        // barrier after it makes their writes to the mapped buffers visible, so SlotAt, Moved and
        // StateOf can read directly once this returns.
        RunCommands([&](vk::CommandBuffer cmd) {
            Vegetation::LogTiming(cmd, header, slot.address, step);
            const vk::MemoryBarrier2 host{S::eAllCommands, A::eMemoryWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
    }

    std::vector<BladeValue> ReadBlades(std::uint32_t count) {
        // Vulkan allows neither a buffer nor a copy of size 0, so a frame without blades ends
        // here.
        if (count == 0) {
            return {};
        }
        const std::uint64_t bytes = std::uint64_t{count} * Vegetation::BladeBytes;
        Buffer readback = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                                Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(VegetationDetail::BladeBuffer(), readback.buffer,
                           vk::BufferCopy{0, 0, bytes}, device().dispatch);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        std::vector<BladeValue> out(count);
        std::memcpy(out.data(), readback.mapped, bytes);
        memory().Destroy(readback);
        return out;
    }

    // The run of blades that starts with the tuft's first one, checked against all `count` of
    // them; where it starts.
    std::size_t ExpectRun(const std::vector<BladeValue>& blades, const Grass& g, const Tuft& t,
                          std::uint32_t instance, std::uint32_t count, const std::string& what,
                          const std::vector<Sphere>& walk = {}) {
        // The GPU's inverse cosine is good to about 1e-4: long blades differ by more.
        const float tolerance = 3e-4f * std::max(1.0f, Length(Sub(t.tip, t.root)));
        // Tufts may land in the buffer in any order, but the blades of one tuft lie together. Its
        // first blade is looked for by instance, root and tip, and the rest are expected right
        // behind it.
        const BladeValue first = BladeOf(g, t, 0, instance, walk);
        // The size of the list stands for not found; callers compare the result with it before
        // they index.
        std::size_t start = blades.size();
        for (std::size_t i = 0; i < blades.size(); ++i) {
            // The search is four times as wide as the check, so a blade that is slightly off is
            // reported with its difference and not as missing.
            if (blades[i].instance == instance &&
                Length(Sub(blades[i].root, first.root)) < 4 * tolerance &&
                Length(Sub(blades[i].tip, first.tip)) < 4 * tolerance) {
                start = i;
                break;
            }
        }
        EXPECT_LE(start + count, blades.size()) << what << ": its blades were not found";
        // Also bounded by the list, so a run that was not found or is cut short adds failures
        // without reading past the end.
        for (std::uint32_t k = 0; k < count && start + k < blades.size(); ++k) {
            const BladeValue want = BladeOf(g, t, k, instance, walk);
            const BladeValue& got = blades[start + k];
            const std::string blade = what + " blade " + std::to_string(k);
            ExpectNear(got.root, want.root, tolerance, blade + " root");
            ExpectNear(got.tip, want.tip, tolerance, blade + " tip");
            EXPECT_NEAR(got.fade, want.fade, 1e-5f) << blade;
            EXPECT_EQ(got.instance, instance) << blade;
        }
        return start;
    }

    // ---- Drawing ----

    void MakeTargets() {
        using U = vk::ImageUsageFlagBits;
        // Colour attachments for the draws and copy sources for the readback.
        const auto usage = U::eColorAttachment | U::eTransferSrc;
        const auto colour = vk::ImageAspectFlagBits::eColor;
        albedo = memory().CreateImage(vk::Format::eR8G8B8A8Srgb, Size, usage, colour, 1, 1, {}, {});
        normal = memory().CreateImage(vk::Format::eR16G16Sfloat, Size, usage, colour, 1, 1, {}, {});
        material =
            memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Size, usage, colour, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                     U::eDepthStencilAttachment | U::eTransferSrc,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(albedo.image && normal.image && material.image && depth.image);
    }

    // The four images as tightly packed rows of four bytes a texel. Row 0 is the top of the
    // screen, where clip y is near 1.
    struct Surfaces {
        std::vector<std::uint8_t> albedo, normal, material, depth;
        std::array<std::uint8_t, 4> Albedo(std::uint32_t x, std::uint32_t y) const {
            return At<std::array<std::uint8_t, 4>>(albedo.data(), 4 * (y * Size.width + x));
        }
        std::array<float, 2> Normal(std::uint32_t x, std::uint32_t y) const {
            const auto e = At<std::array<_Float16, 2>>(normal.data(), 4 * (y * Size.width + x));
            return {static_cast<float>(e[0]), static_cast<float>(e[1])};
        }
        std::array<std::uint8_t, 4> Material(std::uint32_t x, std::uint32_t y) const {
            return At<std::array<std::uint8_t, 4>>(material.data(), 4 * (y * Size.width + x));
        }
        float Depth(std::uint32_t x, std::uint32_t y) const {
            return At<float>(depth.data(), 4 * (y * Size.width + x));
        }
    };

    // The world's surface rendering as far as the vegetation sees it: the surfaces and depth
    // cleared, the viewport flipped; the kernels run first when asked for. Then all is read back.
    Surfaces DrawSurfaces(bool kernels) {
        // Made at the first draw and kept for the others of the same test, so the tests that run
        // kernels alone make no images.
        if (!albedo.image) {
            MakeTargets();
        }
        Surfaces out;
        // The order fixes each image's place in the readback buffer, and index 3 is taken as the
        // depth below.
        const std::array<std::pair<Image*, std::vector<std::uint8_t>*>, 4> images{
            std::pair{&albedo, &out.albedo}, std::pair{&normal, &out.normal},
            std::pair{&material, &out.material}, std::pair{&depth, &out.depth}};
        const std::uint64_t texels = std::uint64_t{Size.width} * Size.height;
        // Four images of 64 x 36 texels at four bytes each: 36,864 bytes.
        Buffer readback = memory().CreateBuffer(
            4 * 4 * texels, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& d = device().dispatch;
            // Recorded ahead of beginRendering, because Vulkan allows no dispatch inside a
            // rendering.
            if (kernels) {
                Vegetation::LogTiming(cmd, header, slot.address, 1.0f);
            }
            for (Image* image : {&albedo, &normal, &material}) {
                // Coming from an undefined layout drops the old contents, which is fine as the
                // attachments are cleared on load.
                ImageBarrier(device(), cmd, image->image, Use::Undefined(), Use::ColorWrite);
            }
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::DepthReadWrite,
                         vk::ImageAspectFlagBits::eDepth);
            const auto cleared = [](vk::ImageView view, L layout, vk::ClearValue value) {
                return vk::RenderingAttachmentInfo{view,
                                                   layout,
                                                   {},
                                                   {},
                                                   {},
                                                   vk::AttachmentLoadOp::eClear,
                                                   vk::AttachmentStoreOp::eStore,
                                                   value};
            };
            // The clear values tell drawn pixels from others: depth 0 is where nothing was drawn,
            // and the material's alpha of 1 turns to 0 under the vegetation.
            const std::array<vk::RenderingAttachmentInfo, 3> colours{
                cleared(albedo.view, L::eColorAttachmentOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}),
                cleared(normal.view, L::eColorAttachmentOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0.5f, 0.5f, 0, 0}}),
                cleared(material.view, L::eColorAttachmentOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}})};
            const auto depth_attachment = cleared(depth.view, L::eDepthAttachmentOptimal,
                                                  vk::ClearDepthStencilValue{0.0f, 0});
            cmd.beginRendering(
                vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, Size}, 1, 0, colours, &depth_attachment},
                d);
            const auto w = static_cast<float>(Size.width);
            const auto h = static_cast<float>(Size.height);
            // A negative height from the bottom edge turns clip y upwards. The centre of row y is
            // at 1 - 2 (y + 0.5) / 36, so row 24 is at -0.361.
            cmd.setViewport(0, vk::Viewport{0, h, w, -h, 0, 1}, d);
            cmd.setScissor(0, vk::Rect2D{{0, 0}, Size}, d);
            Vegetation::Record(cmd, header, slot.address, slot.buffer, 0);
            cmd.endRendering(d);
            for (std::size_t i = 0; i < images.size(); ++i) {
                const bool is_depth = i == 3;
                const auto aspect =
                    is_depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
                // The same source stages and accesses serve colour and depth; the layout and the
                // aspect are what differ.
                ImageBarrier(
                    device(), cmd, images[i].first->image,
                    ImageUse{is_depth ? L::eDepthAttachmentOptimal : L::eColorAttachmentOptimal,
                             S::eColorAttachmentOutput | S::eLateFragmentTests,
                             A::eColorAttachmentWrite | A::eDepthStencilAttachmentWrite},
                    Use::CopySource, aspect);
                const vk::BufferImageCopy region{
                    4 * texels * i,    0,         0,
                    {aspect, 0, 0, 1}, {0, 0, 0}, {Size.width, Size.height, 1}};
                cmd.copyImageToBuffer(images[i].first->image, L::eTransferSrcOptimal,
                                      readback.buffer, region, d);
            }
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, d);
        });
        for (std::size_t i = 0; i < images.size(); ++i) {
            images[i].second->assign(readback.mapped + 4 * texels * i,
                                     readback.mapped + 4 * texels * (i + 1));
        }
        memory().Destroy(readback);
        return out;
    }

    Scene::Room room{};
    Scene::Header header{};
    // Where each record array starts in the slot, in bytes. Worked out from `room`, so it holds
    // for that room only.
    Scene::Arrays arrays{};
    Buffer slot{};
    Buffer tables{};
    Image albedo{}, normal{}, material{}, depth{};
};

// The standard sRGB curve with its straight part near black. Linear 0.5 gives 188 and 0.25 gives
// 137.
std::uint8_t SrgbByte(float linear) {
    const float s =
        linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}
// Stored sRGB bytes round either way at a half.
void ExpectColour(std::array<std::uint8_t, 4> got, Vec3 linear, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], SrgbByte(linear[k]), 1) << what << " component " << k;
    }
    // Alpha is stored without the sRGB curve, so it must match exactly.
    EXPECT_EQ(got[3], 255) << what;
}
// For values from 0 to 1. A half rounds up: 0.5 gives 127.5 and so 128.
std::uint8_t UnormByte(float v) {
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}
// One component of the normal as the surface stores it: its share of the screen direction times a
// length that grows as the normal turns away from the view. Facing the view, z is 1 and the result
// 0; at z 0 the length is 0.707. The floor of 0.001 keeps a normal without a screen direction from
// dividing by zero.
float Encoded(float xy_part, float xy_length, float z) {
    return xy_part / std::max(xy_length, 0.001f) * std::sqrt(std::abs(0.5f - 0.5f * z));
}

// ---- The grass kernel ----

TEST_F(VegetationTest, GrassBladesFollowTheViewAndTheClipDistances) {
    Grass g;
    g.coherency = 0.3f;
    g.range_min = 0.1f;
    g.range_max = 0.5f;
    g.height_offset = 0.05f;
    g.offset_curve = 0.2f;
    g.normal_lerp = 0.8f;
    g.normal_limit = 0.25f;
    const std::vector<Tuft> tufts{
        // Both ends in view and near: all four blades, fully faded in.
        {{0, 0, -3}, 7.3f, 4.5f, {0.3f, 1, -3}},
        // The root outside the view, the tip in it: all three.
        {{15, 0, -3}, 3.6f, 3.0f, {5, 0.5f, -3}},
        // Both outside the view: none.
        {{15, 0, -3}, 3.6f, 3.0f, {16, 1, -3}},
        // Both in view but beyond clip_max: none.
        {{0, 0, -30}, 2.2f, 5.0f, {0, 1, -30}},
        // The root beyond clip_max, the tip not: both blades, faded out.
        {{0, 0, -25}, 5.9f, 2.0f, {0, 9, -12}},
        // Less than one blade: none.
        {{1, 0, -4}, 1.5f, 0.75f, {1, 1, -4}},
        // Between the clip distances: one blade half faded in.
        {{0, 0, -12.5f}, 4.4f, 1.0f, {-0.5f, 1, -12.5f}},
    };
    // Which ends the records put in view, as the kernel is to judge them.
    const std::array<std::array<bool, 2>, 7> out{{{false, false},
                                                  {true, false},
                                                  {true, true},
                                                  {true, true},
                                                  {true, false},
                                                  {false, false},
                                                  {false, false}}};
    // Checks the tufts' numbers before the kernel runs, so that a changed matrix or distance fails
    // here and not as a wrong blade count.
    for (std::size_t i = 0; i < tufts.size(); ++i) {
        ASSERT_EQ(OutOfView(g, tufts[i].root), out[i][0]) << i;
        ASSERT_EQ(OutOfView(g, tufts[i].tip), out[i][1]) << i;
    }
    PutTufts(tufts);
    PutGrass(0, g, static_cast<std::uint32_t>(tufts.size()));
    // A second instance sees its one tuft through another matrix, past the first's view.
    Grass moved = g;
    // The shift takes the tuft's root to clip x -1.5 and its tip to -1.47, both outside, while the
    // first instance still sees the same tuft.
    moved.world_view_projection = Affine({0.1f, 0.1f, 0.01f}, {-1.5f, 0, 0});
    // Byte 1024 is 16 tufts in, clear of the seven above.
    PutTufts({tufts[0]}, 1024);
    PutGrass(1, moved, 1, 1024);
    // Two grass records, dispatched with a width of 1: the kernel must reach both records within
    // one group across.
    SetHeader<std::uint32_t>(580, 2);
    SetHeader<std::uint32_t>(584, 1);
    RunKernels();

    // A count of 4.5 gives four blades, and 0.75 gives none.
    EXPECT_EQ(GrassVertices(), 3u * (4 + 3 + 2 + 1));
    EXPECT_EQ(VegetationDetail::LastDispatches(),
              (std::vector<VegetationDetail::Dispatch>{{Kernel::Grass, 1, 2}}));
    const std::vector<BladeValue> blades = ReadBlades(GrassVertices() / 3);
    ExpectRun(blades, g, tufts[0], 0, 4, "near tuft");
    ExpectRun(blades, g, tufts[1], 0, 3, "tuft with its tip in view");
    ExpectRun(blades, g, tufts[4], 0, 2, "tuft with its root beyond clip_max");
    const std::size_t half = ExpectRun(blades, g, tufts[6], 0, 1, "half faded tuft");
    if (half < blades.size()) {
        EXPECT_NEAR(blades[half].fade, 0.5f, 1e-5f);
    }
    for (const BladeValue& b : blades) {
        EXPECT_EQ(b.instance, 0u) << "the second instance's tuft is out of its view";
    }
}

TEST_F(VegetationTest, AFrameHoldsAtMost131072Blades) {
    Grass g;
    // Seed 0 puts every blade of a tuft on its root; tufts lie 2 apart in x.
    const std::vector<Tuft> tufts{{{0, 0, -3}, 0, 100000, {0, 1, -3}},
                                  {{2, 0, -3}, 0, 50000, {2, 1, -3}},
                                  {{4, 0, -3}, 0, 40000.5f, {4, 1, -3}},
                                  {{6, 0, -3}, 0, 1.5f, {6, 1, -3}},
                                  {{8, 0, -3}, 0, 300000, {8, 1, -3}}};
    // What each tuft would write if it came first. Together they want 321,073 blades, far more
    // than fit, and the last one alone is already held to the limit.
    const std::array<std::uint32_t, 5> wanted{100000, 50000, 40000, 1, MostBlades};
    PutTufts(tufts);
    PutGrass(0, g, static_cast<std::uint32_t>(tufts.size()));
    SetHeader<std::uint32_t>(580, 1);
    SetHeader<std::uint32_t>(584, 1);
    RunKernels();
    EXPECT_EQ(GrassVertices(), 3u * MostBlades);

    const std::vector<BladeValue> blades = ReadBlades(MostBlades);
    std::array<std::uint32_t, 5> written{};
    std::array<std::size_t, 5> first{};
    first.fill(blades.size());
    for (std::size_t i = 0; i < blades.size(); ++i) {
        // With every blade on its tuft's root, x is 0, 2, 4, 6 or 8, and half of it is the tuft's
        // index.
        const auto t = static_cast<std::size_t>(std::lround(blades[i].root[0] / 2.0f));
        ASSERT_LT(t, tufts.size()) << "blade " << i;
        // The next blade of a tuft must follow directly on those already counted.
        ASSERT_TRUE(written[t] == 0 || first[t] + written[t] == i)
            << "tuft " << t << " has blades apart";
        if (written[t]++ == 0) {
            first[t] = i;
        }
    }
    std::uint32_t total = 0;
    std::uint32_t cut = 0;
    for (std::size_t t = 0; t < tufts.size(); ++t) {
        // Which tufts get space depends on the order in which the GPU takes them, so the test
        // checks the sum and the cut and not the share of a given tuft.
        total += written[t];
        EXPECT_LE(written[t], wanted[t]) << t;
        if (written[t] != 0 && written[t] != wanted[t]) {
            ++cut;
            // The crossing tuft ends the buffer; its blades are its first ones.
            EXPECT_EQ(first[t] + written[t], MostBlades);
            const BladeValue want = BladeOf(g, tufts[t], written[t] - 1, 0);
            ExpectNear(blades.back().tip, want.tip, 1e-4f, "the crossing tuft's last blade");
        }
    }
    EXPECT_EQ(total, MostBlades);
    EXPECT_LE(cut, 1u) << "only the tuft crossing the limit is cut";

    // Run again on the same slot: every tuft finds the buffer full, the count stays at its
    // limit and no blade changes.
    RunKernels();
    // The command was not reset, so this run began at 393,216 vertices.
    EXPECT_EQ(GrassVertices(), 3u * MostBlades);
    const std::vector<BladeValue> again = ReadBlades(MostBlades);
    EXPECT_EQ(std::memcmp(again.data(), blades.data(), blades.size() * sizeof(BladeValue)), 0);
}

TEST_F(VegetationTest, FadedBladesNeitherSwayNorBend) {
    Grass g;
    // An upright blade crossed with +z turns about x, so the wind leans it towards z.
    g.extra_force = {0, 0, 1, 0};
    g.phase = 0.4f;
    g.world = Affine({1, 1, 1}, {0.25f, 0, 0});
    g.world_inverse = Affine({1, 1, 1}, {-0.25f, 0, 0});
    const Tuft near{{0, 0, -3}, 2.0f, 2.0f, {0, 1, -3}};
    // clip_min 5 and clip_max 20: a fade of 0.8.
    const Tuft far{{0, 0, -8}, 2.0f, 2.0f, {0, 1, -8}};
    // A sphere over the near tuft's first swayed tip, and one over the far tuft's tip.
    const BladeValue unmoved = BladeOf(g, near, 0, 0);
    // With no spheres in the walk this is the wind alone, which places the next sphere over the
    // swayed tip: at 0.22 from its centre, inside the radius of 0.375.
    const Vec3 swayed = MovedTip(g, unmoved.root, unmoved.tip, {});
    const Sphere over_near{Add(swayed, {0.1f, 0.2f, 0}), 0.375f, {}, 1};
    const Sphere over_far{Place(g.world, BladeOf(g, far, 0, 0).tip), 0.375f, {}, 1};
    SetSpheres({over_near, over_far});
    // Every cell lists both spheres, so the result does not depend on which cell a blade falls
    // into.
    SetGrid({{0, {0, 1}}}, true);
    PutTufts({near, far});
    PutGrass(0, g, 2);
    // One grass record with two tufts. The far one lies beyond 6.5, where the fade drops to 0.9
    // and movement ends.
    SetHeader<std::uint32_t>(580, 1);
    SetHeader<std::uint32_t>(584, 1);
    RunKernels();
    ASSERT_EQ(GrassVertices(), 3u * 4);
    const std::vector<BladeValue> blades = ReadBlades(4);
    const std::vector<Sphere> walk{over_near, over_far};
    const std::size_t at = ExpectRun(blades, g, near, 0, 2, "near tuft", walk);
    if (at < blades.size()) {
        // It did move: the wind and the sphere turned it.
        EXPECT_GT(Length(Sub(blades[at].tip, unmoved.tip)), 0.05f);
    }
    const std::size_t at_far = ExpectRun(blades, g, far, 0, 2, "far tuft", walk);
    for (std::size_t k = 0; k < 2 && at_far + k < blades.size(); ++k) {
        const BladeValue& b = blades[at_far + k];
        EXPECT_NEAR(b.fade, 0.8f, 1e-5f);
        // The tip stands where the tuft puts it, over the root.
        ExpectNear(Sub(b.tip, b.root), {0, 1, 0}, 1e-5f, "far blade " + std::to_string(k));
    }
}

// ---- The branch kernel ----

class BranchTest : public VegetationTest {
protected:
    // One branch job and a width of 1 for all the branch tests. The timing has to be in the header
    // before a kernel runs, as SetUp of the base leaves it zero.
    void SetUp() override {
        VegetationTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        SetTiming(timing);
        SetHeader<std::uint32_t>(592, 1);
        SetHeader<std::uint32_t>(596, 1);
    }

    // The segments' cell lists `list`; other cells stay empty.
    void ListFor(const Segment& segment, const std::vector<std::uint32_t>& list) {
        // The cell is looked up from the segment's end in model space, not from its root.
        SetGrid({{CellOf(job.world_view_projection, job.cluster_scale, segment.p2), list}});
    }

    // One frame of the kernel, checked against the model of it.
    void Frame(const std::vector<Segment>& segments, const std::vector<Sphere>& walk,
               std::vector<SegmentState>& model, const std::string& what, float step = 1.0f) {
        // The kernel and the model each take one step from their own state, so `model` must be
        // passed on from call to call in the order of the frames. `walk` must hold the spheres
        // that the slot and the grid list at that moment.
        RunKernels(step);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::uint32_t contact = ContactOf(job, segments[i], walk);
            const Segment want = StepOf(job, segments[i], contact, timing, step, model[i]);
            const SegmentState got = StateOf(i);
            const std::string where = what + ", segment " + std::to_string(i);
            EXPECT_NEAR(got.timer, model[i].timer, 1e-5f) << where;
            EXPECT_NEAR(got.phase, model[i].phase, 1e-5f) << where;
            const Segment moved = Moved(i);
            ExpectNear(moved.p1, want.p1, 1e-5f, where + " middle");
            ExpectNear(moved.p2, want.p2, 1e-5f, where + " end");
            EXPECT_EQ(At<std::uint32_t>(tables.mapped, DestinationAt + 48 * i), Untouched)
                << where << ": the root is not written";
        }
    }

    Job job;
    // Changing this has no effect on the kernel until SetTiming copies it into the header.
    Timing timing;
};

TEST_F(BranchTest, CoincidentSegmentsRestAndOthersBendAtRest) {
    // The first segment ends where it starts, which leaves it no direction to bend in. The other
    // two have lengths and lie clear of the sphere.
    const std::vector<Segment> segments{{{1, 1, -4}, {1, 1.5f, -4}, {1, 1, -4}},
                                        {{0, 0, -4}, {0, 0.5f, -4}, {0.25f, 1, -4}},
                                        {{-1, 0, -6}, {-1, 1, -6}, {-1, 2, -6}}};
    PutSegments(segments);
    PutJob(0, job, 3);
    // A steady sphere over the coincident one's root.
    const Sphere sphere{Place(job.world, segments[0].p0), 0.5f, Place(job.world, segments[0].p0),
                        8};
    SetSpheres({sphere});
    SetGrid({{0, {0}}}, true);
    // Values a segment at rest would not have, so a kernel that cleared or advanced the state
    // would show.
    PutAt(tables.mapped, StateAt, std::array<float, 2>{2.5f, 0.75f});
    RunKernels();
    EXPECT_EQ(StateOf(0).timer, 2.5f) << "its state is not touched";
    EXPECT_EQ(StateOf(0).phase, 0.75f);
    for (std::size_t byte = 0; byte < 48; byte += 4) {
        EXPECT_EQ(At<std::uint32_t>(tables.mapped, DestinationAt + byte), Untouched) << byte;
    }
    // The others, untouched by the sphere, bend by the resting amplitude.
    std::vector<SegmentState> model(3);
    for (std::size_t i = 1; i < 3; ++i) {
        // The sphere is 0.75 or more from both segments in world space, against its radius of 0.5.
        ASSERT_EQ(ContactOf(job, segments[i], {sphere}), 0u);
        const Segment want = StepOf(job, segments[i], 0, timing, 1.0f, model[i]);
        ExpectNear(Moved(i).p1, want.p1, 1e-5f, "middle " + std::to_string(i));
        ExpectNear(Moved(i).p2, want.p2, 1e-5f, "end " + std::to_string(i));
        EXPECT_GT(Length(Sub(want.p2, segments[i].p2)), 1e-3f) << "it moved";
    }
}

TEST_F(BranchTest, ALightContactShakesForAboutShakeFramesThenRests) {
    const std::vector<Segment> segments{{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}},
                                        {{2, 0, -4}, {2, 0.5f, -4}, {2, 1, -4}}};
    PutSegments(segments);
    PutJob(0, job, 2);
    // Touching the first segment's middle; the second stays clear of it.
    const Sphere touching{Place(job.world, {0.2f, 0.5f, -4}), 0.25f,
                          Place(job.world, {0.2f, 0.5f, -4}), 1};
    SetSpheres({touching});
    SetGrid({{0, {0}}}, true);
    std::vector<SegmentState> model(2);
    const std::vector<Sphere> walk{touching};
    // 3.5 shake frames at steps of 1: shaken for four frames, then at rest while touched.
    std::vector<float> timers;
    for (int frame = 0; frame < 7; ++frame) {
        Frame(segments, walk, model, "touched frame " + std::to_string(frame));
        timers.push_back(StateOf(0).timer);
    }
    // The timer starts at 3.5 and falls by 1 while it is above the step. At 0.5 it is not, and it
    // stays there as long as the sphere touches, so no second shake begins.
    EXPECT_EQ(timers, (std::vector<float>{3.5f, 2.5f, 1.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(StateOf(0).phase, 0.0f) << "at rest, phase 0";
    EXPECT_EQ(StateOf(1).timer, 0.0f);

    // The contact ends: the timer clears; a new one starts the shake again.
    SetSpheres({});
    Frame(segments, {}, model, "untouched");
    EXPECT_EQ(StateOf(0).timer, 0.0f);
    SetSpheres({touching});
    Frame(segments, walk, model, "touched again");
    // Starting again needed the frame without a touch: it set the timer to 0.
    EXPECT_EQ(StateOf(0).timer, 3.5f);

    // Half steps count the timer down by halves.
    Frame(segments, walk, model, "half step", 0.5f);
    EXPECT_NEAR(StateOf(0).timer, 3.0f, 1e-6f);
}

TEST_F(BranchTest, SteadyAndPredictedContacts) {
    const std::vector<Segment> segments{{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}}};
    PutSegments(segments);
    PutJob(0, job, 1);
    std::vector<SegmentState> model(1);
    // A light touch first, then a steady sphere later in the list: the steady one wins.
    const Vec3 on = Place(job.world, {0.1f, 0.5f, -4});
    const Sphere light{on, 0.25f, on, 1};
    const Sphere steady{on, 0.25f, on, 8 | 1};
    SetSpheres({light, steady});
    SetGrid({{0, {0, 1}}}, true);
    // The light sphere comes first in the list, so this fails if the walk stops at its first hit.
    ASSERT_EQ(ContactOf(job, segments[0], {light, steady}), 2u);
    Frame(segments, {light, steady}, model, "steady");
    Frame(segments, {light, steady}, model, "steady again");
    EXPECT_EQ(StateOf(0).timer, 0.0f);
    // Two frames at 0.5 each. The timer stays 0 because a steady touch starts no shake.
    EXPECT_NEAR(StateOf(0).phase, 2 * timing.steady, 1e-6f);

    // A sphere 1 away that moved 0.25 since the last frame: only its predicted centre touches.
    const Vec3 away = Place(job.world, {1.35f, 0.5f, -4});
    // The sphere is 1.35 from the segment along x and moving towards it. Five times its movement
    // is 1.25, which puts the predicted centre 0.1 away, within the radius of 0.25.
    const Sphere coming{away, 0.25f, Add(away, {0.25f, 0, 0}), 1};
    SetSpheres({coming});
    SetGrid({{0, {0}}}, true);
    ASSERT_EQ(ContactOf(job, segments[0], {coming}), 1u);
    Frame(segments, {coming}, model, "predicted");
    EXPECT_NEAR(StateOf(0).timer, 3.5f, 1e-6f);
}

TEST_F(BranchTest, TheWalkEndsAtIndices256AndAboveAndAtTheEffectorCount) {
    const std::vector<Segment> segments{{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}}};
    PutSegments(segments);
    PutJob(0, job, 1);
    const Vec3 on = Place(job.world, {0.1f, 0.5f, -4});
    const Sphere touching{on, 0.25f, on, 1};
    const Sphere clear{Place(job.world, {3, 3, -10}), 0.25f, Place(job.world, {3, 3, -10}), 1};
    SetSpheres({touching, clear});
    struct Case {
        std::vector<std::uint32_t> list;
        std::uint32_t count; // of the effectors record
        bool touched;
    };
    const std::array<Case, 5> cases{{
        {{0}, 2, true},
        {{1, 0}, 2, true},
        // 256 ends the list before the touching sphere, as any larger value does.
        {{256, 0}, 2, false},
        {{1, 0x12345, 0}, 2, false},
        // The walk reads no more entries than there are effectors.
        {{1, 0}, 1, false},
    }};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        ListFor(segments[0], cases[n].list);
        // Replaces the count that SetSpheres wrote; the two spheres themselves stay in the slot.
        PutSlot<std::uint32_t>(Deformers::EffectorsOffset + 76, cases[n].count);
        // Each case starts at rest. Otherwise the shake from a touched case would count on to 2.5
        // and the next result would say nothing about its own list.
        PutAt(tables.mapped, StateAt, std::array<float, 2>{0, 0});
        RunKernels();
        EXPECT_EQ(StateOf(0).timer, cases[n].touched ? 3.5f : 0.0f) << "case " << n;
    }
    // The segment's own cell is the one walked: the list in every other cell does nothing.
    const std::uint32_t own = CellOf(job.world_view_projection, job.cluster_scale, segments[0].p2);
    // The list goes to cell 0, or to cell 1 if 0 were the segment's own. The same list in the own
    // cell touches, as the first case showed.
    SetGrid({{own == 0 ? 1u : 0u, {0}}});
    PutSlot<std::uint32_t>(Deformers::EffectorsOffset + 76, 2);
    PutAt(tables.mapped, StateAt, std::array<float, 2>{0, 0});
    RunKernels();
    EXPECT_EQ(StateOf(0).timer, 0.0f);
}

// ---- What the kernels record and say ----

TEST_F(BranchTest, TheTimingLineIsLoggedOncePerSetOfValues) {
    PutSegments({{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}}});
    PutJob(0, job, 1);
    const std::string line = "Orvane: Branch kernel timing: phase steps 0.5 on a steady hit, "
                             "0.25 while shaken, 0.75 as a shake starts; shake timer 3.5 frames";
    RunKernels();
    RunKernels();
    // Two frames with the same values make one line; the values are remembered between frames.
    EXPECT_EQ(LoggedCount(line), 1u) << Logged();
    timing.shake_frames = 4.0f;
    SetTiming(timing);
    // A new value makes a new line, once again for two frames. The number is printed without a
    // trailing fraction: 4, not 4.0.
    RunKernels();
    RunKernels();
    EXPECT_EQ(LoggedCount("Orvane: Branch kernel timing: "), 2u);
    EXPECT_TRUE(LoggedContains("as a shake starts; shake timer 4 frames"));
    // Without branch jobs nothing is said, even for new values.
    timing.shake_frames = 5.0f;
    SetTiming(timing);
    SetHeader<std::uint32_t>(592, 0);
    RunKernels();
    EXPECT_EQ(LoggedCount("Orvane: Branch kernel timing: "), 2u);
}

TEST_F(BranchTest, EachKernelRunsOnlyForItsRecords) {
    PutSegments({{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}}});
    PutJob(0, job, 1);
    PutTufts({{{0, 0, -3}, 2, 1, {0, 1, -3}}});
    PutGrass(0, Grass{}, 1);
    using D = VegetationDetail::Dispatch;
    SetHeader<std::uint32_t>(580, 1);
    SetHeader<std::uint32_t>(584, 1);
    RunKernels();
    // The list is in the order of recording, branches ahead of grass. Each entry gives the kernel,
    // its width and its number of records.
    EXPECT_EQ(VegetationDetail::LastDispatches(),
              (std::vector<D>{{Kernel::Branch, 1, 1}, {Kernel::Grass, 1, 1}}));
    // Grass alone: only the grass kernel; the segment stays as the last frame left it.
    std::memset(tables.mapped + DestinationAt, 0x7F, 48);
    // Setting the count to 0 is enough to leave the kernel out, even though its width stays 1.
    SetHeader<std::uint32_t>(592, 0);
    ResetGrassCommand();
    RunKernels();
    EXPECT_EQ(VegetationDetail::LastDispatches(), (std::vector<D>{{Kernel::Grass, 1, 1}}));
    // Byte 32 of a segment is its end, which the kernel writes whenever it runs on the segment.
    EXPECT_EQ(At<std::uint32_t>(tables.mapped, DestinationAt + 32), Untouched);
    EXPECT_EQ(GrassVertices(), 3u);
    // Neither: nothing at all.
    SetHeader<std::uint32_t>(580, 0);
    ResetGrassCommand();
    RunKernels();
    EXPECT_TRUE(VegetationDetail::LastDispatches().empty());
    EXPECT_EQ(GrassVertices(), 0u);
}

TEST_F(BranchTest, CountsPastTheRoomAreLeftOutAndWidthsBounded) {
    PutSegments({{{0, 0, -4}, {0, 0.5f, -4}, {0, 1, -4}}});
    PutJob(0, job, 1);
    PutTufts({{{0, 0, -3}, 2, 1, {0, 1, -3}}});
    PutGrass(0, Grass{}, 1);
    // The records and the command for index 0 are good. A count past the room still leaves the
    // whole kernel out and is not cut down to the room.
    SetHeader<std::uint32_t>(580, Room + 1);
    SetHeader<std::uint32_t>(584, 1);
    SetHeader<std::uint32_t>(592, Room + 1);
    RunKernels();
    RunKernels();
    EXPECT_TRUE(VegetationDetail::LastDispatches().empty());
    EXPECT_EQ(GrassVertices(), 0u);
    EXPECT_EQ(At<std::uint32_t>(tables.mapped, DestinationAt + 32), Untouched);
    // The second frame made the same claims, but each message appears once.
    EXPECT_EQ(LoggedCount("a packet claims 5 grass instances, more than its room of 4"), 1u);
    EXPECT_EQ(LoggedCount("a packet claims 5 branch jobs, more than its room of 4"), 1u);

    // Widths past the device's limit are cut to it, and the kernels keep to their records.
    const auto& limits = device().gpu.getProperties(device().dispatch).limits;
    SetHeader<std::uint32_t>(580, 1);
    SetHeader<std::uint32_t>(584, 0xFFFF'FFFF);
    SetHeader<std::uint32_t>(592, 1);
    SetHeader<std::uint32_t>(596, 0xFFFF'FFFF);
    RunKernels();
    using D = VegetationDetail::Dispatch;
    // The widths are held to the device's limit while the record count stays 1, so the surplus
    // groups find no work and the grass still has its single blade.
    EXPECT_EQ(VegetationDetail::LastDispatches(),
              (std::vector<D>{{Kernel::Branch, limits.maxComputeWorkGroupCount[0], 1},
                              {Kernel::Grass, limits.maxComputeWorkGroupCount[0], 1}}));
    EXPECT_EQ(GrassVertices(), 3u);
    EXPECT_NE(At<std::uint32_t>(tables.mapped, DestinationAt + 32), Untouched);
    // A width of 0 dispatches nothing.
    SetHeader<std::uint32_t>(584, 0);
    SetHeader<std::uint32_t>(596, 0);
    RunKernels();
    EXPECT_TRUE(VegetationDetail::LastDispatches().empty());
}

// ---- The draws in the world's surfaces ----

TEST_F(VegetationTest, GrassIsDrawnFromTheKernelsBlades) {
    // One blade from (0, -1, -3) to (0, 1, -3): clip y -0.5 to 0.5, 0.2 wide each side at the
    // root (0.4 at the draw's half scale), at depth (1 - 0.3) / 2.
    Grass g;
    g.tip_color = g.root_color = {0.5f, 0.25f, 1.0f, 1};
    PutTufts({{{0, -1, -3}, 0, 1, {0, 1, -3}}});
    PutGrass(0, g, 1);
    SetHeader<std::uint32_t>(580, 1);
    SetHeader<std::uint32_t>(584, 1);
    const Surfaces s = DrawSurfaces(true);
    // Row 24 is at clip y -0.361, where the blade is 0.172 wide each side: pixels 27 to 36.
    for (std::uint32_t x : {28u, 32u, 35u}) {
        ExpectColour(s.Albedo(x, 24), {0.5f, 0.25f, 1.0f}, std::to_string(x));
        EXPECT_EQ(s.Material(x, 24), (std::array<std::uint8_t, 4>{UnormByte(0.75f), UnormByte(0.5f),
                                                                  UnormByte(0.25f), 0}))
            << x;
        // Clip z is -3 x -0.1 = 0.3, and the stored depth is (1 - 0.3) / 2, so nearer surfaces
        // have the larger values and 0 is the far end.
        EXPECT_NEAR(s.Depth(x, 24), 0.35f, 1e-6f) << x;
    }
    for (std::uint32_t x : {24u, 40u}) {
        EXPECT_EQ(s.Depth(x, 24), 0.0f) << x << " is beside the blade";
    }
    EXPECT_EQ(s.Depth(32, 5), 0.0f) << "above the tip";
    // Without a normal map the normal faces back along the view: from the eye at the origin the
    // root is seen from above (its normal leans up on the screen), the tip from below.
    const float y_pixel = 1.0f - 2.0f * 26.5f / 36.0f;
    const float t = (y_pixel + 0.5f) / 1.0f;
    const float up = 0.5f / std::sqrt(10.0f) * (1.0f - 2.0f * t);
    const float z = std::sqrt(1.0f - up * up);
    EXPECT_NEAR(s.Normal(32, 26)[1], Encoded(up, up, z), 0.01f);
    EXPECT_NEAR(s.Normal(32, 26)[0], 0.0f, 0.01f);
    EXPECT_LT(s.Normal(32, 11)[1], 0.0f) << "near the tip";

    // An alpha reference of 1 cuts the white texture out; so does a punch-through of 0.
    g.alpha_reference = 1.0f;
    PutGrass(0, g, 1);
    // Each drawing with kernels needs the command reset, or the blade is added a second time.
    ResetGrassCommand();
    EXPECT_EQ(DrawSurfaces(true).Depth(32, 24), 0.0f);
    g.alpha_reference = 0.5f;
    g.punch_through = -1.0f;
    PutGrass(0, g, 1);
    ResetGrassCommand();
    EXPECT_EQ(DrawSurfaces(true).Depth(32, 24), 0.0f);
}

TEST_F(VegetationTest, BranchesAreDrawnAlongTheirCurves) {
    // One curve from x -0.5 to 0.5 at y 0, four quads 0.1 wide each side; stride 16, three
    // control points a curve as the branch kernel writes them.
    const std::array<Vec3, 3> points{Vec3{-0.5f, 0, -3}, Vec3{0, 0, -3}, Vec3{0.5f, 0, -3}};
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The control points are written by hand in the layout of the branch kernel's output, so
        // this test needs no kernel run.
        PutAt(tables.mapped, VerticesAt + 16 * k, points[k]);
    }
    // Writes a branch record of 176 bytes and its indirect command, which carries the record's
    // index as its first instance. A segment takes six vertices.
    const auto put_branch = [&](std::uint32_t index, std::uint64_t vertices, std::uint32_t segments,
                                float alpha_reference) {
        const std::uint64_t r = arrays.branches + 176ull * index;
        PutSlot(r, Affine({1, 1, -0.1f}));
        PutSlot(r + 64, Vec4{0, 0, 0, 1});
        PutSlot(r + 80, Vec4{0, 0, 1, 1});
        PutSlot(r + 96, Vec4{0.25f, 0.5f, 1, 1});
        PutSlot(r + 112, Vec4{0.25f, 0.5f, 1, 1});
        PutSlot(r + 128, vertices);
        PutSlot<std::uint32_t>(r + 136, 16);
        PutSlot(r + 140, segments);
        PutSlot<std::uint32_t>(r + 144, 0);
        const std::array<float, 7> values{0.1f, 0.1f, alpha_reference, 0.5f, 1.0f, 0.25f, 1.0f};
        PutSlot(r + 148, values);
        // For a record without segments the command still asks for 24 vertices. The draw then
        // happens, and it is the shader that must produce nothing from the record.
        PutSlot(arrays.branch_commands + 16ull * index,
                std::array<std::uint32_t, 4>{segments == 0 ? 24u : segments * 6, 1, 0, index});
    };
    put_branch(0, tables.address + VerticesAt, 4, 0.5f);
    SetHeader<std::uint32_t>(604, 1);
    const Surfaces s = DrawSurfaces(false);
    // Rows 17 and 18 are within clip y +-0.1, columns 16 to 47 within x +-0.5.
    for (const auto& [x, y] : std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{
             {{17, 17}, {32, 18}, {46, 18}, {40, 17}}}) {
        ExpectColour(s.Albedo(x, y), {0.25f, 0.5f, 1.0f},
                     std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(s.Material(x, y), (std::array<std::uint8_t, 4>{UnormByte(1.0f), UnormByte(0.25f),
                                                                 UnormByte(0.5f), 0}))
            << x << "," << y;
        EXPECT_NEAR(s.Depth(x, y), 0.35f, 1e-6f);
    }
    for (const auto& [x, y] :
         std::array<std::pair<std::uint32_t, std::uint32_t>, 3>{{{32, 15}, {32, 20}, {12, 18}}}) {
        EXPECT_EQ(s.Depth(x, y), 0.0f) << x << "," << y << " is off the branch";
    }
    // Across the branch the normal turns from up to down on the screen, facing the view at its
    // middle.
    EXPECT_GT(s.Normal(32, 17)[1], 0.1f);
    EXPECT_LT(s.Normal(32, 18)[1], -0.1f);

    // Records without segments or without vertices, and ones cut out, draw nothing.
    put_branch(0, tables.address + VerticesAt, 0, 0.5f);
    put_branch(1, 0, 4, 0.5f);
    put_branch(2, tables.address + VerticesAt, 4, 1.0f);
    // Three draws: no segments, no vertex address, and an alpha reference of 1. The depth must
    // keep its clear value in all bytes.
    SetHeader<std::uint32_t>(604, 3);
    const Surfaces none = DrawSurfaces(false);
    EXPECT_EQ(none.depth, std::vector<std::uint8_t>(none.depth.size(), 0));
}

// A leaf record spanning a card from (-0.75, 0.25) along x by 0.5 and y by 0.5, drawn as 2 x 3
// cells.
class LeafTest : public VegetationTest {
protected:
    void SetUp() override {
        VegetationTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The card's origin, the end of its x side and the end of its y side, 32 bytes apart to
        // match the stride in PutLeaf. Together they are one triangle, from which the fourth
        // corner of the card follows.
        const std::array<Vec3, 3> corners{Vec3{-0.75f, 0.25f, 0.2f}, Vec3{-0.25f, 0.25f, 0.2f},
                                          Vec3{-0.75f, 0.75f, 0.2f}};
        for (std::size_t k = 0; k < corners.size(); ++k) {
            PutAt(tables.mapped, VerticesAt + 32 * k, corners[k]);
        }
    }

    void PutLeaf(std::uint32_t index, float alpha_reference, std::uint64_t vertices) {
        const std::uint64_t r = arrays.leaves + 304ull * index;
        // Takes the card's z of 0.2 to clip z -0.3, so its stored depth is (1 + 0.3) / 2 = 0.65.
        PutSlot(r, Affine({1, 1, -1}, {0, 0, -0.1f}));
        PutSlot(r + 64, Identity);
        const std::array<float, 5> values{alpha_reference, 0.25f, 0.75f, 0.5f, 1.0f};
        PutSlot(r + 192, values);
        PutSlot(r + 224, vertices);
        PutSlot<std::uint32_t>(r + 232, 32);
        PutSlot<std::uint32_t>(r + 236, 3u << 8);
        PutSlot<std::uint32_t>(r + 240, 0);
        PutSlot(r + 244, std::array<float, 2>{2.5f, 2.0f});
        // The shadows have an alpha reference of their own here, apart from the first of the
        // values at 192. Both get the same value, so one argument cuts the leaf out of the view
        // and of the cascades.
        PutSlot(r + 272, alpha_reference);
    }

    // Command n of list 0 (the view) or 1 + cascade.
    void PutCommand(std::uint32_t list, std::uint32_t n, std::uint32_t leaf) {
        // Each list has Room commands, so cascade 2, which is list 3, starts at command 12. The
        // card's 2 x 3 cells take six vertices each, and the first instance names the leaf record.
        PutSlot(arrays.leaf_commands + 16ull * (list * Room + n),
                std::array<std::uint32_t, 4>{2 * 3 * 6, 1, 0, leaf});
    }
};

TEST_F(LeafTest, LeavesAreDrawnAsCards) {
    PutLeaf(0, 0.5f, tables.address + VerticesAt);
    PutCommand(0, 0, 0);
    SetHeader<std::uint32_t>(556, 1);
    // Pixel (22, 5) is at clip (-0.297, 0.694), about 0.91 and 0.89 along the card's sides. Their
    // sum is past 1, so it lies beyond the diagonal of the triangle; for (16, 9) the sum is 0.98.
    const Surfaces s = DrawSurfaces(false);
    // (16, 9) lies in the card's first triangle; (22, 5) only in the card the triangle spans.
    for (const auto& [x, y] :
         std::array<std::pair<std::uint32_t, std::uint32_t>, 3>{{{16, 9}, {22, 5}, {9, 12}}}) {
        EXPECT_EQ(s.Albedo(x, y), (std::array<std::uint8_t, 4>{255, 255, 255, 255}))
            << x << "," << y;
        EXPECT_EQ(s.Material(x, y), (std::array<std::uint8_t, 4>{UnormByte(0.75f), UnormByte(0.5f),
                                                                 UnormByte(0.25f), 0}));
        EXPECT_NEAR(s.Depth(x, y), 0.5f * (1.0f - (-0.2f - 0.1f)), 1e-6f);
        EXPECT_NEAR(s.Normal(x, y)[0], 0.0f, 1e-3f);
        EXPECT_NEAR(s.Normal(x, y)[1], 0.0f, 1e-3f);
    }
    for (const auto& [x, y] :
         std::array<std::pair<std::uint32_t, std::uint32_t>, 3>{{{32, 9}, {16, 20}, {26, 9}}}) {
        EXPECT_EQ(s.Depth(x, y), 0.0f) << x << "," << y << " is off the card";
    }
    // Cut out by its alpha reference, or without vertices: nothing.
    PutLeaf(0, 1.0f, tables.address + VerticesAt);
    PutLeaf(1, 0.5f, 0);
    // Command 0 still names leaf 0, which is now cut out, and command 1 names the leaf without a
    // vertex address.
    PutCommand(0, 1, 1);
    SetHeader<std::uint32_t>(556, 2);
    const Surfaces none = DrawSurfaces(false);
    EXPECT_EQ(none.depth, std::vector<std::uint8_t>(none.depth.size(), 0));
}

TEST_F(LeafTest, DrawCountsPastTheRoomAreLeftOut) {
    PutLeaf(0, 0.5f, tables.address + VerticesAt);
    PutCommand(0, 0, 0);
    // Leaf 0 and its command are good and would draw with a count of 1; past the room the whole
    // list is refused.
    SetHeader<std::uint32_t>(556, Room + 1);
    SetHeader<std::uint32_t>(604, Room + 2);
    Surfaces s = DrawSurfaces(false);
    s = DrawSurfaces(false);
    EXPECT_EQ(s.depth, std::vector<std::uint8_t>(s.depth.size(), 0));
    EXPECT_EQ(LoggedCount("a packet claims 5 leaves, more than its room of 4"), 1u);
    EXPECT_EQ(LoggedCount("a packet claims 6 branches, more than its room of 4"), 1u);
}

// ---- The leaves' shadows ----

class LeafShadowTest : public LeafTest {
protected:
    void SetUp() override {
        LeafTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // PassTimes and Shadows come after the base fixture, whose Vegetation holds the leaf
        // draws. A budget of 0 ticks then means no deadline, so a slow machine does not lose the
        // leaves.
        PassTimes::Start(device(), 2);
        ASSERT_TRUE(Shadows::Start(device(), memory(), 2)) << Logged();
        ShadowsDetail::SetBudgetTicks(0);
        // Cascade c's first matrix halves z and adds 0.1; the leaf's world matrix keeps it.
        for (std::uint32_t cascade = 0; cascade < 3; ++cascade) {
            // Three matrices are set aside for each cascade and the first two are written here.
            // The second takes every z to 0.9, so a leaf drawn through it would read 0.95 where
            // the first gives 0.6.
            PutSlot(2048 + 64 + 64 * (3 * cascade), Affine({1, 1, 0.5f}, {0, 0, 0.1f}));
            PutSlot(2048 + 64 + 64 * (3 * cascade + 1), Affine({1, 1, 0}, {0, 0, 0.9f}));
        }
        PutLeaf(0, 0.5f, tables.address + VerticesAt);
    }

    void DrawShadows() {
        RunCommands([&](vk::CommandBuffer cmd) {
            // The frame of the pass times is opened first, then the shadows are recorded with the
            // slot's host pointer and its device address side by side.
            PassTimes::BeginFrame(cmd, 0, header);
            Shadows::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped), slot.address,
                            slot.buffer, 0, {}, 0, 0, 0);
        });
    }

    // The 16-bit depths at the card's middle in cascades 0, 1 and 2.
    std::array<std::uint32_t, 3> ReadDepths() {
        // One texel for each cascade, 4 bytes apart: Vulkan wants the buffer offsets of depth
        // copies in multiples of 4, although a depth here has two bytes.
        Buffer readback =
            memory().CreateBuffer(16, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        const auto state = ShadowsDetail::Current();
        // Clip (-0.5, 0.5) in the flipped viewports.
        const std::array<std::tuple<vk::Image, std::uint32_t, std::uint32_t>, 3> maps{
            std::tuple{ShadowsDetail::NearMap(), 0u, state.near_edge / 4},
            std::tuple{ShadowsDetail::NearMap(), 1u, state.near_edge / 4},
            std::tuple{ShadowsDetail::FarMap(), 0u, state.far_edge / 4}};
        // Both maps to the copy and back, as the passes that sample them expect them.
        const auto move = [&](vk::CommandBuffer cmd, bool back) {
            for (vk::Image image : {ShadowsDetail::NearMap(), ShadowsDetail::FarMap()}) {
                vk::ImageMemoryBarrier2 barrier{
                    S::eFragmentShader,
                    A::eShaderSampledRead,
                    S::eCopy,
                    A::eTransferRead,
                    L::eDepthStencilReadOnlyOptimal,
                    L::eTransferSrcOptimal,
                    0,
                    0,
                    image,
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0,
                                              VK_REMAINING_ARRAY_LAYERS}};
                // The way back is the same barrier with source and destination exchanged, so later
                // passes find the maps in the layout they sample.
                if (back) {
                    std::swap(barrier.srcStageMask, barrier.dstStageMask);
                    std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
                    std::swap(barrier.oldLayout, barrier.newLayout);
                }
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device().dispatch);
            }
        };
        RunCommands([&](vk::CommandBuffer cmd) {
            move(cmd, false);
            for (std::uint32_t i = 0; i < 3; ++i) {
                const auto [image, layer, texel] = maps[i];
                const vk::BufferImageCopy region{
                    4ull * i,
                    0,
                    0,
                    vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eDepth, 0, layer, 1},
                    vk::Offset3D{static_cast<std::int32_t>(texel), static_cast<std::int32_t>(texel),
                                 0},
                    vk::Extent3D{1, 1, 1}};
                cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, readback.buffer, region,
                                      device().dispatch);
            }
            move(cmd, true);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        std::array<std::uint32_t, 3> out{};
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Reads the two bytes that the copy wrote; the other two of each 4 are not filled.
            out[i] = At<std::uint16_t>(readback.mapped, 4 * i);
        }
        memory().Destroy(readback);
        return out;
    }
};

// The largest 16-bit depth. The shadow maps are cleared to the far end at 1, unlike the surfaces
// above, where an empty pixel reads 0.
constexpr std::uint32_t ClearedDepth = 65535;

TEST_F(LeafShadowTest, LeavesCastIntoTheCascadesThatListThem) {
    // Lists 1 and 3 are cascades 0 and 2. Their counts are at 560 and 568, and the count of
    // cascade 1 at 564 stays 0.
    PutCommand(1, 0, 0);
    PutCommand(3, 0, 0);
    SetHeader<std::uint32_t>(560, 1);
    SetHeader<std::uint32_t>(568, 1);
    // No casters in any cascade: the leaves are drawn all the same.
    SetHeader<std::uint32_t>(468, 0);
    DrawShadows();
    // Clip z 0.5 x 0.2 + 0.1, then (z + 1) / 2.
    const auto drawn = static_cast<std::uint32_t>(std::lround(0.6f * 65535.0f));
    const auto depths = ReadDepths();
    // Clip z 0.2 becomes 0.6, or 39,321 of 65,535.
    EXPECT_NEAR(depths[0], drawn, 1);
    EXPECT_EQ(depths[1], ClearedDepth) << "cascade 1 lists no leaf";
    EXPECT_NEAR(depths[2], drawn, 1);

    // Cut out by the shadow alpha reference: nothing.
    PutLeaf(0, 1.0f, tables.address + VerticesAt);
    DrawShadows();
    EXPECT_EQ(ReadDepths(),
              (std::array<std::uint32_t, 3>{ClearedDepth, ClearedDepth, ClearedDepth}));

    // A count past the room draws nothing and is said once.
    PutLeaf(0, 0.5f, tables.address + VerticesAt);
    // Only cascade 0 claims too many. Cascade 2 keeps its good count and must still be drawn, so
    // one refused list does not take the others with it.
    SetHeader<std::uint32_t>(560, Room + 1);
    DrawShadows();
    DrawShadows();
    EXPECT_EQ(ReadDepths()[0], ClearedDepth);
    EXPECT_NEAR(ReadDepths()[2], drawn, 1);
    EXPECT_EQ(LoggedCount("a packet claims 5 leaf shadows, more than its room of 4"), 1u);
}

TEST_F(LeafShadowTest, LeafShadowsKeepToTheShadowPassDeadline) {
    // Without a device clock the pass cannot tell that its budget has run out, so there would be
    // nothing to check.
    if (!VegetationDetail::ShadowsHaveDeadline()) {
        GTEST_SKIP() << "no device clock";
    }
    PutCommand(1, 0, 0);
    SetHeader<std::uint32_t>(560, 1);
    DrawShadows();
    // The same leaf and command are drawn here first, so the empty map further down can come from
    // the budget alone.
    EXPECT_NE(ReadDepths()[0], ClearedDepth) << "no budget: no deadline";
    // A budget of one tick has passed before the leaves are drawn.
    ShadowsDetail::SetBudgetTicks(1);
    DrawShadows();
    EXPECT_EQ(ReadDepths()[0], ClearedDepth);
    // The budget belongs to the shadow pass and not to this fixture, so it is put back to none.
    ShadowsDetail::SetBudgetTicks(0);
}

} // namespace

} // namespace VegetationFile
