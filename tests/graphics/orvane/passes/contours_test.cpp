// The outlines on Mesa's software driver, in both variants: the silhouette edges the kernel finds
// on a cube seen at an angle and on skinned, blended and unusable records, read back and held
// against the edges worked out here; the ribbons' picture and depth against ribbons worked out
// here; the outline buffers' growth and retirement; and counts the packet's room cannot hold.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/contours.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"

namespace ContoursFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

constexpr std::uint32_t Width = 64;
constexpr std::uint32_t Height = 36;
constexpr vk::Extent2D Size{Width, Height};
// Despite the names these are byte offsets into the scene header, not amounts: SetCounts writes
// the frame's number of outline records at byte 324 and its number of triangles at byte 332.
constexpr std::size_t RecordCount = 324;
constexpr std::size_t TriangleCount = 332;
// Kept small on purpose, so that a test can place indices right at the end of the shared buffer
// and have a record run past it.
constexpr std::uint32_t IndexCapacity = 1u << 16;

// The game's projection of the tests: x as it is, y by 1.5, w the distance, and clip z from a near
// plane at 1 and a far one at 100, so that 1 / (InverseZ.x z + InverseZ.y) is the distance.
constexpr double Fy = 1.5;
// Near and Far are the two z terms of the projection, not distances. A point at distance d gets
// clip z of 100/99 (d - 1) and w of d, so the divided z is 0 at distance 1 and 1 at distance 100.
constexpr double Near = 100.0 / 99.0;
constexpr double Far = -100.0 / 99.0;
// These come to about -0.99 and 1. A divided z of 1 gives 1 / 0.01, a distance of 100, and a
// divided z of 0 gives 1.
constexpr std::array<float, 2> InverseZ{static_cast<float>(1.0 / Far),
                                        static_cast<float>(-Near / Far)};

// Copying the bytes lets a value land at an offset that does not suit its alignment, as the packed
// roof vertices need. The offset counts bytes from base, and keeping it inside the buffer is up to
// the caller.
template <typename T>
void PutAt(void* base, std::uint64_t offset, const T& value) {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}

// Rounds to the nearest half float and returns its bits: 1.0 becomes 0x3C00 and 0.75 becomes
// 0x3A00.
std::uint16_t Half(float v) {
    const _Float16 h = static_cast<_Float16>(v);
    return std::bit_cast<std::uint16_t>(h);
}
float FromHalf(std::uint16_t bits) {
    return static_cast<float>(std::bit_cast<_Float16>(bits));
}

// Column-major, each value as the record stores it.
struct Mat4 {
    // The element at (row, column) lies at column * 4 + row, so the translation sits in elements
    // 12, 13 and 14. The tests rely on this when they shift a record through world_view[13] and
    // world_view[14].
    std::array<double, 16> m{};

    double& at(int row, int column) {
        return m[column * 4 + row];
    }
    double at(int row, int column) const {
        return m[column * 4 + row];
    }
    // Takes p as a point, with a w of 1, so the fourth column is added whole. Directions must not
    // go through here; RibbonCorners turns its normals by the upper three columns alone.
    Vec4 Apply(const Vec3& p) const {
        Vec4 out{};
        for (int row = 0; row < 4; ++row) {
            out[row] = at(row, 0) * p[0] + at(row, 1) * p[1] + at(row, 2) * p[2] + at(row, 3);
        }
        return out;
    }
    std::array<float, 16> Floats() const {
        std::array<float, 16> out{};
        for (std::size_t i = 0; i < 16; ++i) {
            out[i] = static_cast<float>(m[i]);
        }
        return out;
    }
    // Rounds to float and widens again, so that the expectations start from the very numbers the
    // record carries to the shader. Without it the doubles here would differ from the shader's
    // input before any arithmetic began.
    Mat4 Rounded() const {
        Mat4 out;
        for (std::size_t i = 0; i < 16; ++i) {
            out.m[i] = static_cast<float>(m[i]);
        }
        return out;
    }
};

// The product applies b first and then a, so Multiply(Projection(), view) takes a model's point to
// view space and on to clip space.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 out;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += a.at(row, k) * b.at(k, column);
            }
            out.at(row, column) = sum;
        }
    }
    return out;
}

// The viewer looks down negative z, so w is minus the view's z. A point 3 away gets a w of 3 and a
// clip z of about 2.02, which divides to about 0.673.
Mat4 Projection() {
    Mat4 p;
    p.at(0, 0) = 1.0;
    p.at(1, 1) = Fy;
    p.at(2, 2) = -Near;
    p.at(2, 3) = Far;
    p.at(3, 2) = -1.0;
    return p;
}

// Turned by `degrees_x` about x after `degrees_y` about y, then moved by t.
Mat4 View(double degrees_x, double degrees_y, const Vec3& t) {
    const double ax = degrees_x * M_PI / 180.0;
    const double ay = degrees_y * M_PI / 180.0;
    Mat4 rx;
    rx.at(0, 0) = 1.0;
    rx.at(1, 1) = std::cos(ax);
    rx.at(1, 2) = -std::sin(ax);
    rx.at(2, 1) = std::sin(ax);
    rx.at(2, 2) = std::cos(ax);
    rx.at(3, 3) = 1.0;
    Mat4 ry;
    ry.at(0, 0) = std::cos(ay);
    ry.at(0, 2) = std::sin(ay);
    ry.at(1, 1) = 1.0;
    ry.at(2, 0) = -std::sin(ay);
    ry.at(2, 2) = std::cos(ay);
    ry.at(3, 3) = 1.0;
    // The turn about y is applied first. The move is written into the fourth column afterwards and
    // so is not turned itself: t is where the model's origin ends up in view space.
    Mat4 view = Multiply(rx, ry);
    for (int row = 0; row < 3; ++row) {
        view.at(row, 3) = t[row];
    }
    return view;
}

Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double Length(const Vec3& a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}
// A vector of length zero divides by zero and yields NaN, so callers must pass points that differ.
Vec3 Normalize(const Vec3& a) {
    const double l = Length(a);
    return {a[0] / l, a[1] / l, a[2] / l};
}
Vec3 Projected(const Vec4& clip) {
    return {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]};
}
// The sine-like turn from the first side to the second, positive when the corners run
// counter-clockwise with y up. The sides are normalized with their z included but only x and y are
// crossed, so the size depends on depth as well. That size matters, since RibbonCorners holds it
// against the threshold. The corners (0,0,0), (1,0,0), (0,1,0) give about 0.707.
double FacingValue(const Vec3& p0, const Vec3& p2, const Vec3& p4) {
    const Vec3 a = Normalize(Sub(p2, p0));
    const Vec3 b = Normalize(Sub(p4, p2));
    return a[0] * b[1] - a[1] * b[0];
}
// Tells on which side of the edge from s to z the point n lies: positive to the right, negative to
// the left. A counter-clockwise triangle has its own third corner on the left, so a neighbour on
// the right faces the viewer too. For an edge from (0,0) to (1,0), a neighbour at (0.5,-1) gives
// about 0.89 and one at (0.5,1) about -0.89, which marks the edge.
double EdgeValue(const Vec3& s, const Vec3& n, const Vec3& z) {
    const Vec3 d1 = Normalize(Sub(z, s));
    const Vec3 d2 = Normalize(Sub(n, s));
    return d2[0] * d1[1] - d2[1] * d1[0];
}

// (start, neighbour, end, opposite) of the three edges.
constexpr std::array<std::array<std::uint32_t, 4>, 3> Edges{
    {{0, 1, 2, 4}, {2, 3, 4, 0}, {4, 5, 0, 2}}};

// The edges the kernel marks on one triangle of six indices into the positions; false in
// `clear` when a decision came too close to the float noise of the shader to say alike.
std::uint32_t ExpectedMask(const std::array<std::uint16_t, 6>& indices,
                           const std::vector<Vec3>& projected, bool& clear) {
    std::array<Vec3, 6> p;
    for (std::size_t i = 0; i < 6; ++i) {
        p[i] = projected[indices[i]];
    }
    const double facing = FacingValue(p[0], p[2], p[4]);
    clear = clear && std::abs(facing) > 1e-4;
    // A triangle turned away marks nothing, so a silhouette edge is reported once, by the triangle
    // on its visible side, and not again by the hidden neighbour. Its edges are not tested for
    // clearness either.
    if (facing < 0.0) {
        return 0;
    }
    std::uint32_t mask = 0;
    for (std::uint32_t e = 0; e < 3; ++e) {
        const auto [s, n, z, w] = Edges[e];
        // A neighbour equal to the opposite corner is how the index list says that the edge is
        // open, and open edges are never marked. In the roof's indices 0, 1, 2, 0, 1, 3 the first
        // edge has neighbour 1 and opposite 1, the second 0 and 0, and only the third has a real
        // neighbour, 3 against 2.
        if (indices[n] == indices[w]) {
            continue;
        }
        // Neighbour and opposite must also stand apart in x, y and z one by one, because a single
        // equal coordinate already counts as touching in RibbonCorners, and rounding could make
        // two close ones equal.
        for (int c = 0; c < 3; ++c) {
            clear = clear && std::abs(p[n][c] - p[w][c]) > 1e-5;
        }
        const double value = EdgeValue(p[s], p[n], p[z]);
        clear = clear && std::abs(value) > 1e-4;
        // Zero or less means the neighbour folds back over this triangle, so the surface ends here
        // as seen from the viewer. Bit e stands for edge e: a triangle whose first and third edges
        // are silhouettes gives 5.
        if (value <= 0.0) {
            mask |= 1u << e;
        }
    }
    return mask;
}

// The record as the capture writes it.
struct ContourRecord {
    std::array<float, 16> world_view{};
    std::array<float, 16> world_view_projection{};
    // The first three values are a point in view space; the fourth scales a vertex's distance from
    // that point into its fade, which stops growing at 1.
    std::array<float, 4> fade_center{};
    // Added to the fade before it is clamped to 0 to 1, so a larger value makes the ribbon more
    // opaque. With a fade of zero, 0.6 here leaves an alpha factor of 0.6.
    float transparency = 0.0f;
    float fading = 0.0f;
    std::array<float, 2> padding{};
    std::array<float, 2> inverse_z = InverseZ;
    // How far either side of the ribbon lies from the edge, in the picture's -1 to 1 coordinates.
    // It is multiplied by w before the divide, so it does not shrink with distance.
    float size_amplitude = 0.0f;
    float fading_scale = 0.0f;
    // The largest difference between the triangle's facing value and the neighbour's edge value at
    // which fading_scale still acts. Both values lie between -1 and 1, so their difference is at
    // most 2 and the default of 10 lets every edge through.
    float threshold = 10.0f;
    // The lowest value the inner side's change in distance may take. At 0 the inner side can never
    // come nearer than the edge; the roof records use -1 to allow up to one unit.
    float offset = 0.0f;
    // The first value is how much of the facing term goes free, the second how strongly the rest
    // lowers the alpha.
    std::array<float, 2> bias{};
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    float size = 1.0f;
    float line_amplitude = 0.0f;
    float line_cycle = 0.0f;
    float curve_amplitude = 0.0f;
    float curve_cycle = 0.0f;
    float softness = 1.0f;
    std::array<float, 2> pixel_padding{};
    std::uint64_t vertices = 0;
    std::uint32_t stride = 0;
    // A layout word: the low eight bits are the byte offset inside the vertex and the bits above
    // name the format. The tests use 3 for floats, 7 for half floats and 20 for signed bytes.
    std::uint32_t position = 0;
    std::uint32_t normal = 0;
    // The bone count, accepted either as the bits of a float or as a plain integer. When it is not
    // zero, both skin and palette must be set, or the record yields no edges.
    std::uint32_t bones = 0;
    std::uint64_t skin = 0;
    std::uint64_t palette = 0;
    std::uint32_t first_index = 0;
    std::uint32_t first_triangle = 0;
    // Address of vertices already placed by their bones. Only the variant with the speed-ups reads
    // them, and there they take the place of the skinning.
    std::uint64_t blended = 0;
    std::uint64_t unwritten = 0;
};
// The records are copied into the packet byte for byte at steps of 304, so the size and these
// offsets pin the layout; a member added or moved here must fail to compile rather than shift what
// the shader reads.
static_assert(sizeof(ContourRecord) == 304);
static_assert(offsetof(ContourRecord, size_amplitude) == 168);
static_assert(offsetof(ContourRecord, color) == 192);
static_assert(offsetof(ContourRecord, vertices) == 240);
static_assert(offsetof(ContourRecord, bones) == 260);
static_assert(offsetof(ContourRecord, first_index) == 280);
static_assert(offsetof(ContourRecord, blended) == 288);

// The capture writes the palette's bone count as a float.
std::uint32_t FloatBones(float count) {
    return std::bit_cast<std::uint32_t>(count);
}

// The four words an indirect draw reads. The first instance carries the record's number, which is
// how a draw finds its record.
struct Command {
    std::uint32_t vertex_count;
    std::uint32_t instance_count;
    std::uint32_t first_vertex;
    std::uint32_t first_instance;
    bool operator==(const Command&) const = default;
};
static_assert(sizeof(Command) == 16);

// A vertex's four bone weights and numbers.
struct SkinEntry {
    std::array<float, 4> weights;
    std::array<std::uint16_t, 4> bones;
};

// Two bones, each three rows of a 3x4 matrix, and every vertex three quarters on the first, a
// quarter on the second and half on one past the palette.
struct Bones {
    std::array<std::array<Vec4, 3>, 2> bones;
    SkinEntry entry{{0.75f, 0.25f, 0.5f, 0.0f}, {0, 1, 0xFFFF, 0}};

    // Bones that turn by 90 degrees about z (or not) and then move by their shift.
    static Bones Shifts(const std::array<Vec3, 2>& shifts, bool turned) {
        Bones out;
        for (std::size_t b = 0; b < 2; ++b) {
            out.bones[b] = turned ? std::array<Vec4, 3>{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}}
                                  : std::array<Vec4, 3>{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
            // The shift goes into the fourth column of the bone's rows. With the weights of the
            // entry, shifts of 0.3 in x and 0.2 in y blend to 0.75 * 0.3 = 0.225 and 0.25 * 0.2 =
            // 0.05.
            for (int r = 0; r < 3; ++r) {
                out.bones[b][r][3] = shifts[b][r];
            }
        }
        return out;
    }

    // The weighted rows of the bones the entry names below the count.
    std::array<Vec4, 3> Rows() const {
        std::array<Vec4, 3> rows{};
        for (std::size_t i = 0; i < 4; ++i) {
            // A bone number at or past the count adds nothing, and the weights left are not scaled
            // up to make good for it. Here the half on bone 0xFFFF drops out and the other weights
            // already sum to 1, so a shader that read that bone would give a visibly different
            // place.
            if (entry.bones[i] >= 2) {
                continue;
            }
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c) {
                    rows[r][c] += entry.weights[i] * bones[entry.bones[i]][r][c];
                }
            }
        }
        return rows;
    }
    // With the quarter turn and the shifts of the cube test, corner (0.5, 0.5, 0.5) goes to (-0.5
    // + 0.225, 0.5 + 0.05, 0.5), that is (-0.275, 0.55, 0.5).
    Vec3 Place(const Vec3& p) const {
        const auto rows = Rows();
        Vec3 out{};
        for (int r = 0; r < 3; ++r) {
            out[r] = rows[r][0] * p[0] + rows[r][1] * p[1] + rows[r][2] * p[2] + rows[r][3];
        }
        return out;
    }
    Vec3 Turn(const Vec3& n) const {
        const auto rows = Rows();
        Vec3 out{};
        for (int r = 0; r < 3; ++r) {
            // The length of a row takes in its shift as well, so a moved bone tilts the normal
            // slightly. A row (0, 1, 0, 0.1) is about 1.005 long and brings a normal's y of 0.8
            // down to about 0.796 before the final normalizing.
            const double l = std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] +
                                       rows[r][2] * rows[r][2] + rows[r][3] * rows[r][3]);
            out[r] = (rows[r][0] * n[0] + rows[r][1] * n[1] + rows[r][2] * n[2]) / l;
        }
        return Normalize(out);
    }
};

// Holds what a frame of the pass needs: `slot` stands for the packet with its records and draw
// commands, `header` carries the room and the counts, and `data` holds the vertices, skins and
// palettes the records point at. A test calls Begin for the variant, then SetRecords or SetCounts,
// then RunKernel or Draw, and may read the counters with TakeRecorded afterwards.
class ContoursTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The capacity is set before the meshes start, and the check after it makes sure that it
        // took, because the cube test places indices by their distance from the end of the buffer.
        Meshes::SetIndexCapacityForTests(IndexCapacity);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        ASSERT_EQ(Meshes::IndexCount(), IndexCapacity);
        // A small packet: eight outlines and 128 triangles. The cube test fills the eight, and the
        // counts test refuses 9 records and 129 triangles, one past each.
        room[Contours::OutlineRoom] = 8;
        room[Contours::TriangleRoom] = 128;
        header.room = room;
        // The offsets of records and commands follow from the room, so slot, header and arrays
        // must come from the same one. A test that changes header.room alone must put it back.
        arrays = Scene::ArraysOf(room);
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eStorageBuffer |
                                         vk::BufferUsageFlagBits::eTransferSrc,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Records and commands that a test never writes read as zeros: no vertices and nothing to
        // draw. The counts test runs a full frame of eight records that way.
        std::memset(slot.mapped, 0, slot.size);
        data = memory().CreateBuffer(DataBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(data.mapped, nullptr);
        std::memset(data.mapped, 0, data.size);
        Begin(false);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The GPU may still be using the buffers of the last submission, so it has to be idle
            // before they are destroyed.
            static_cast<void>(device().device.waitIdle(device().dispatch));
            memory().Destroy(slot);
            memory().Destroy(data);
            memory().DestroyImage(color);
            memory().DestroyImage(depth);
            // The limits and the setting outlive the fixture, so they are put back for whichever
            // test runs next.
            ContoursDetail::LimitBytes(std::nullopt);
            ContoursDetail::LimitGroups(std::nullopt);
            Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
            SettingsDetail::ForgetExperimentalSpeedups();
        }
        GpuTest::TearDown();
    }

    // Starts the pass afresh in the variant.
    void Begin(bool speedups) {
        // The setting is changed, and the remembered one dropped, before the pass starts, since
        // the variant is settled at Start: the ribbon command buffer exists afterwards only with
        // the speed-ups.
        Settings::Change([&](Settings::Values& v) { v.experimental_speedups = speedups; });
        SettingsDetail::ForgetExperimentalSpeedups();
        ASSERT_TRUE(Contours::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat,
                                    vk::Format::eD32Sfloat))
            << Logged();
        // SetRecords and RunKernel choose their layouts by this flag, so records must be set after
        // Begin and set again when the variant changes.
        this->speedups = speedups;
        // The result is thrown away: taking the counters clears what was recorded earlier, so the
        // next call tells of this run alone.
        ContoursDetail::TakeRecorded();
    }

    // `first` counts indices, not bytes or triangles; at two bytes an index, index 65470 is copied
    // to byte 130940.
    void Indices(std::uint32_t first, const std::vector<std::uint16_t>& indices) {
        Buffer staging = memory().CreateBuffer(
            2 * indices.size(), vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        std::memcpy(staging.mapped, indices.data(), 2 * indices.size());
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(),
                           vk::BufferCopy{0, 2ull * first, 2 * indices.size()}, device().dispatch);
        });
        memory().Destroy(staging);
    }

    // The frame's records with their draw commands as the capture writes them for the variant:
    // every record's triangles run to the next record's first, the last's to `triangles`.
    void SetRecords(const std::vector<ContourRecord>& records, std::uint32_t triangles) {
        for (std::size_t r = 0; r < records.size(); ++r) {
            std::memcpy(slot.mapped + arrays.outlines + 304 * r, &records[r], 304);
            const std::uint32_t first = records[r].first_triangle;
            const std::uint32_t end =
                r + 1 < records.size() ? records[r + 1].first_triangle : triangles;
            // An ordinary command asks for 18 vertices a triangle, six for each of three possible
            // edges, so a record of two triangles gets 36. With the speed-ups the vertex count
            // starts at 0 for the kernel to fill in, and the first vertex points at the record's
            // own part of the edge list, 18 * first_triangle.
            const Command command =
                speedups ? Command{0, 1, 18 * first, static_cast<std::uint32_t>(r)}
                         : Command{18 * (end - first), 1, 0, static_cast<std::uint32_t>(r)};
            PutAt(slot.mapped, arrays.outline_commands + 16 * r, command);
        }
        SetCounts(static_cast<std::uint32_t>(records.size()), triangles);
    }

    // Changes only the header, not the records in the slot, so a test can claim counts that the
    // packet does not back.
    void SetCounts(std::uint32_t records, std::uint32_t triangles) {
        PutAt(&header, RecordCount, records);
        PutAt(&header, TriangleCount, triangles);
    }

    // Bytes of the data buffer from `at`, for vertices, skins, palettes and blended vertices.
    std::uint64_t Data(std::uint64_t at, const void* bytes, std::size_t size) {
        // The places are picked by hand and must not overlap: the tests keep vertices at 0, skins
        // at 1024, palettes at 2048 and blended vertices at 4096. The result is the GPU address to
        // store in a record.
        EXPECT_LE(at + size, DataBytes);
        std::memcpy(data.mapped + at, bytes, size);
        return data.address + at;
    }

    std::uint64_t Skin(std::uint64_t at, const Bones& bones, std::uint32_t vertices) {
        std::vector<std::uint32_t> words;
        for (std::uint32_t v = 0; v < vertices; ++v) {
            const SkinEntry& e = bones.entry;
            // Sixteen bytes a vertex: four half-float weights, then four 16-bit bone numbers, two
            // to a word with the earlier one in the low half. Weights 0.75 and 0.25 pack to
            // 0x34003A00, bones 0 and 1 to 0x00010000.
            words.push_back(Half(e.weights[0]) | std::uint32_t{Half(e.weights[1])} << 16);
            words.push_back(Half(e.weights[2]) | std::uint32_t{Half(e.weights[3])} << 16);
            words.push_back(e.bones[0] | std::uint32_t{e.bones[1]} << 16);
            words.push_back(e.bones[2] | std::uint32_t{e.bones[3]} << 16);
        }
        return Data(at, words.data(), 4 * words.size());
    }

    std::uint64_t Palette(std::uint64_t at, const Bones& bones) {
        std::vector<float> rows;
        for (const auto& bone : bones.bones) {
            for (const Vec4& row : bone) {
                for (const double v : row) {
                    rows.push_back(static_cast<float>(v));
                }
            }
        }
        return Data(at, rows.data(), 4 * rows.size());
    }

    // Blended vertices: the position (xyz, 1), then the normal (xyz, 0).
    std::uint64_t Blended(std::uint64_t at, const std::vector<Vec3>& positions,
                          const std::vector<Vec3>& normals) {
        std::vector<float> values;
        for (std::size_t v = 0; v < positions.size(); ++v) {
            for (int c = 0; c < 3; ++c) {
                values.push_back(static_cast<float>(positions[v][c]));
            }
            values.push_back(1.0f);
            for (int c = 0; c < 3; ++c) {
                // Without normals the slot is filled with zeros, which is enough for the cube
                // test, as it reads back edges and draws no ribbons.
                values.push_back(static_cast<float>(normals.empty() ? 0.0 : normals[v][c]));
            }
            values.push_back(0.0f);
        }
        return Data(at, values.data(), 4 * values.size());
    }

    // The meaning of `edges` depends on the variant: one mask of three bits a triangle in the
    // ordinary one, and with the speed-ups a list of marked edges with three words of space a
    // triangle. `commands` stays empty in the ordinary variant.
    struct Kernel {
        std::vector<std::uint32_t> edges;
        std::vector<Command> commands;
    };

    // The kernel's frame, its edge buffer and (with the speed-ups) its ribbon commands read back.
    Kernel RunKernel(std::uint32_t records, std::uint32_t triangles) {
        // For 96 triangles this is 384 bytes of masks, or 1152 bytes of edge list with the
        // speed-ups. The commands are copied in right behind.
        const std::uint64_t edge_bytes = 4ull * triangles * (speedups ? 3 : 1);
        const std::uint64_t command_bytes = 16ull * records;
        Buffer out = memory().CreateBuffer(
            edge_bytes + command_bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            Contours::RecordKernels(cmd, header, slot.address, slot.buffer, 0);
            // The copy must wait for the kernel's writes and see them; otherwise it could read the
            // edge buffer before the shader has filled it.
            const vk::MemoryBarrier2 written{S::eComputeShader, A::eShaderStorageWrite, S::eCopy,
                                             A::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}}, device().dispatch);
            cmd.copyBuffer(ContoursDetail::EdgeBuffer(), out.buffer,
                           vk::BufferCopy{0, 0, edge_bytes}, device().dispatch);
            if (speedups) {
                cmd.copyBuffer(ContoursDetail::RibbonCommandBuffer(), out.buffer,
                               vk::BufferCopy{0, edge_bytes, command_bytes}, device().dispatch);
            }
            // Makes the copied bytes visible to the host before they are read through the mapped
            // pointer.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        Kernel kernel;
        kernel.edges.resize(edge_bytes / 4);
        std::memcpy(kernel.edges.data(), out.mapped, edge_bytes);
        if (speedups) {
            kernel.commands.resize(records);
            std::memcpy(kernel.commands.data(), out.mapped + edge_bytes, command_bytes);
        }
        memory().Destroy(out);
        return kernel;
    }

    struct Picture {
        std::vector<std::array<float, 4>> texels;
        std::array<float, 4> At(std::uint32_t x, std::uint32_t y) const {
            return texels[std::size_t{y} * Width + x];
        }
    };

    // One frame of kernels and ribbons over a scene colour of black with alpha 1 and a scene
    // depth of `scene_depth`, the colour read back.
    Picture Draw(float scene_depth) {
        using U = vk::ImageUsageFlagBits;
        // The images are made by the first Draw and kept for the later ones; a frame starts them
        // from an undefined layout, which is allowed because both are cleared.
        if (!color.image) {
            color = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                                         U::eColorAttachment | U::eTransferSrc,
                                         vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
            depth = memory().CreateImage(vk::Format::eD32Sfloat, Size, U::eDepthStencilAttachment,
                                         vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        }
        EXPECT_TRUE(color.image && depth.image);
        const std::uint64_t bytes = 8ull * Width * Height;
        Buffer out = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& d = device().dispatch;
            // The kernels come before beginRendering because Vulkan allows no dispatch inside a
            // render pass, and the ribbons drawn inside read what the kernels wrote.
            Contours::RecordKernels(cmd, header, slot.address, slot.buffer, 0);
            ImageBarrier(device(), cmd, color.image, Use::Undefined(), Use::ColorReadWrite);
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::DepthReadWrite,
                         vk::ImageAspectFlagBits::eDepth);
            // Alpha starts at 1 and a ribbon leaves 0 behind, so Compare can tell touched texels
            // from untouched ones even where a ribbon adds almost no colour.
            const vk::RenderingAttachmentInfo color_attachment{
                color.view,
                L::eColorAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}}};
            // Depth runs backwards, with nearer points having the larger value, and a fragment is
            // kept where its depth is at least the scene's. Clearing to 0 therefore hides nothing.
            const vk::RenderingAttachmentInfo depth_attachment{
                depth.view,
                L::eDepthAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearDepthStencilValue{scene_depth, 0}};
            cmd.beginRendering(
                vk::RenderingInfo{{}, {{0, 0}, Size}, 1, 0, color_attachment, &depth_attachment},
                d);
            Contours::Record(cmd, header, slot.address, slot.buffer, 0, Size);
            cmd.endRendering(d);
            ImageBarrier(device(), cmd, color.image, Use::ColorWrite, Use::CopySource);
            cmd.copyImageToBuffer(
                color.image, L::eTransferSrcOptimal, out.buffer,
                vk::BufferImageCopy{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {Width, Height, 1}},
                d);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, d);
        });
        Picture picture;
        picture.texels.resize(std::size_t{Width} * Height);
        for (std::size_t i = 0; i < picture.texels.size(); ++i) {
            // Eight bytes a texel, four half floats: channel c of texel i lies at byte 8i + 2c,
            // with the rows packed tightly because the copy names no row length.
            for (std::size_t c = 0; c < 4; ++c) {
                std::uint16_t bits;
                std::memcpy(&bits, out.mapped + 8 * i + 2 * c, 2);
                picture.texels[i][c] = FromHalf(bits);
            }
        }
        memory().Destroy(out);
        return picture;
    }

    static constexpr std::uint64_t DataBytes = 1 << 16;
    Scene::Room room{};
    Scene::Arrays arrays{};
    Scene::Header header{};
    Buffer slot;
    Buffer data;
    Image color{};
    Image depth{};
    bool speedups = false;
};

// A unit cube about its centre: corner i at (bit 0, bit 1, bit 2) of i, each side 1, its twelve
// triangles wound counter-clockwise seen from outside, each with its three neighbours.
struct Cube {
    std::vector<Vec3> corners;
    std::vector<std::array<std::uint16_t, 6>> triangles;

    Cube() {
        for (int i = 0; i < 8; ++i) {
            // Corner 5 has bits 0 and 2 set and so lies at (0.5, -0.5, 0.5).
            corners.push_back({(i & 1) - 0.5, ((i >> 1) & 1) - 0.5, ((i >> 2) & 1) - 0.5});
        }
        const std::array<std::array<std::uint16_t, 4>, 6> faces{
            {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}}};
        std::vector<std::array<std::uint16_t, 3>> plain;
        for (const auto& f : faces) {
            for (const auto& t : {std::array<std::uint16_t, 3>{f[0], f[1], f[2]},
                                  std::array<std::uint16_t, 3>{f[0], f[2], f[3]}}) {
                const Vec3 a = corners[t[0]];
                const Vec3 u = Sub(corners[t[1]], a);
                const Vec3 v = Sub(corners[t[2]], a);
                const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                             u[0] * v[1] - u[1] * v[0]};
                // The cube is centred on the origin, so a corner is itself an outward direction
                // and the sign of its product with the normal settles the winding. Corners (0, 2,
                // 6) give normal (1, 0, 0) at x = -0.5, which points inwards, so they are stored
                // as (0, 6, 2).
                const bool outward = n[0] * a[0] + n[1] * a[1] + n[2] * a[2] > 0.0;
                plain.push_back(outward ? t : std::array<std::uint16_t, 3>{t[0], t[2], t[1]});
            }
        }
        for (const auto& t : plain) {
            // Corners go to the even places and neighbours to the odd ones, the order that Edges
            // reads: the neighbour of edge e sits at 2e + 1.
            std::array<std::uint16_t, 6> with{t[0], 0, t[1], 0, t[2], 0};
            for (int e = 0; e < 3; ++e) {
                const std::uint16_t a = t[e];
                const std::uint16_t b = t[(e + 1) % 3];
                for (const auto& other : plain) {
                    for (int f = 0; f < 3; ++f) {
                        // Triangles wound alike run along a shared edge in opposite directions, so
                        // the neighbour over a to b is the one with b to a, and its remaining
                        // corner is what the list wants. On a closed cube exactly one triangle
                        // matches, and no edge is left open.
                        if (other[f] == b && other[(f + 1) % 3] == a) {
                            with[2 * e + 1] = other[(f + 2) % 3];
                        }
                    }
                }
            }
            triangles.push_back(with);
        }
    }

    // Starting at triangle 1 leaves out the first and gives 11 triangles, or 66 indices, which fit
    // exactly before the end of the index buffer.
    std::vector<std::uint16_t> Indices(std::size_t first = 0) const {
        std::vector<std::uint16_t> out;
        for (std::size_t t = first; t < triangles.size(); ++t) {
            out.insert(out.end(), triangles[t].begin(), triangles[t].end());
        }
        return out;
    }
};

// The edges the kernel marks on the cube's triangles with these corner positions.
std::vector<std::uint32_t> CubeMasks(const Cube& cube, const Mat4& wvp,
                                     const std::vector<Vec3>& positions) {
    // Only the positions vary; the triangles and neighbours stay the cube's own, just as skinned
    // and blended records share its indices.
    std::vector<Vec3> projected;
    for (const Vec3& p : positions) {
        projected.push_back(Projected(wvp.Apply(p)));
    }
    std::vector<std::uint32_t> masks;
    // One flag runs through the whole cube. When it ends up false, the view or the bones chosen
    // for the test need to change, not the tolerance of the masks.
    bool clear = true;
    for (const auto& t : cube.triangles) {
        masks.push_back(ExpectedMask(t, projected, clear));
    }
    EXPECT_TRUE(clear) << "the view puts a decision on its edge";
    return masks;
}

// Counts edges, not triangles. Since only the visible side marks an edge, a cube seen at an angle
// gives six, the outline of a hexagon.
std::uint32_t Marked(const std::vector<std::uint32_t>& masks) {
    std::uint32_t count = 0;
    for (const std::uint32_t m : masks) {
        count += std::popcount(m);
    }
    return count;
}

TEST_F(ContoursTest, TheKernelMarksTheSilhouetteOfACubeAndNothingOfRecordsItCannotRead) {
    const Cube cube;
    const Mat4 view = View(20.0, 30.0, {0.2, -0.1, -4.0}).Rounded();
    const Mat4 wvp = Multiply(Projection(), view).Rounded();
    Indices(0, cube.Indices());
    // The last record's triangles run past the shared index buffer's end by one triangle; the
    // ones before it hold the cube's triangles 1 to 11, whose silhouette edges would be found.
    Indices(IndexCapacity - 66, cube.Indices(1));

    std::vector<float> stored;
    for (const Vec3& c : cube.corners) {
        // The fourth float is filler that brings the stride to 16 and lets the test show that the
        // stride is honoured.
        stored.insert(stored.end(), {static_cast<float>(c[0]), static_cast<float>(c[1]),
                                     static_cast<float>(c[2]), 0.0f});
    }
    const std::uint64_t vertices = Data(0, stored.data(), 4 * stored.size());
    // Turned a quarter about z: every corner takes another's place.
    const Bones bones = Bones::Shifts({{{0.3, 0.0, 0.0}, {0.0, 0.2, 0.0}}}, true);
    const std::uint64_t skin = Skin(1024, bones, 8);
    const std::uint64_t palette = Palette(2048, bones);
    std::vector<Vec3> skinned;
    std::vector<Vec3> mirrored;
    for (const Vec3& c : cube.corners) {
        skinned.push_back(bones.Place(c));
        // Mirroring in x turns the winding inside out, so the faces that looked at the viewer now
        // look away. The marks then differ from the skinned ones, which tells the variants apart
        // on record 4.
        mirrored.push_back({-c[0] + 0.1, c[1], c[2]});
    }
    const std::uint64_t blended = Blended(4096, mirrored, {});

    ContourRecord plain;
    plain.world_view = view.Floats();
    plain.world_view_projection = wvp.Floats();
    plain.vertices = vertices;
    plain.stride = 16;
    plain.position = 3u << 8;
    std::vector<ContourRecord> records(8, plain);
    for (std::uint32_t r = 0; r < records.size(); ++r) {
        // The results of record r start at triangle 12r, while first_index stays 0, so the records
        // share one set of indices and differ only in how their vertices are found.
        records[r].first_triangle = 12 * r;
    }
    // Bones without a palette.
    records[1].bones = FloatBones(2.0f);
    records[1].skin = skin;
    // Skinned.
    records[2].bones = FloatBones(2.0f);
    records[2].skin = skin;
    records[2].palette = palette;
    // Past the index buffer.
    records[3].first_index = IndexCapacity - 66;
    // Skinned, and blended where the speed-ups read blended vertices.
    records[4] = records[2];
    // The copy brought record 2's first triangle, 24, along with it, so the place must be set
    // again; record 5 below needs the same.
    records[4].first_triangle = 48;
    records[4].blended = blended;
    // Skinned, the bone count a plain number.
    records[5] = records[2];
    records[5].first_triangle = 60;
    records[5].bones = 2;
    // Without vertices.
    records[6].vertices = 0;
    // Bones without their skin.
    records[7].bones = FloatBones(2.0f);
    records[7].palette = palette;
    constexpr std::uint32_t Triangles = 96;

    const std::vector<std::uint32_t> own = CubeMasks(cube, wvp, cube.corners);
    const std::vector<std::uint32_t> moved = CubeMasks(cube, wvp, skinned);
    const std::vector<std::uint32_t> inverted = CubeMasks(cube, wvp, mirrored);
    // These checks guard the test itself: if the cubes marked the same edges, a kernel that
    // ignored the bones or the blended vertices would still pass.
    ASSERT_EQ(Marked(own), 6u) << "a cube seen at an angle shows six silhouette edges";
    ASSERT_EQ(Marked(moved), 6u);
    ASSERT_NE(moved, own) << "the skinned records must tell their bones apart";
    ASSERT_NE(inverted, moved) << "the blended record must tell its vertices apart";
    const std::vector<std::uint32_t> none(12, 0);

    for (const bool faster : {false, true}) {
        // One workgroup of 64 leaves 32 triangles to step over.
        for (const std::optional<std::uint32_t> groups :
             {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{1}}) {
            SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
            SCOPED_TRACE(groups ? "one workgroup" : "the workgroups it needs");
            Begin(faster);
            // With 64 triangles to a workgroup, 96 need two. Held to one, the dispatch must still
            // give the same edges for the full 96, so an invocation has to go on to further
            // triangles.
            ContoursDetail::LimitGroups(groups);
            SetRecords(records, Triangles);
            const Kernel kernel = RunKernel(8, Triangles);
            const auto recorded = ContoursDetail::TakeRecorded();
            EXPECT_EQ(recorded.dispatches, 1u);
            EXPECT_EQ(recorded.groups, groups ? 1u : 2u);
            // Only record 4 differs by variant: the ordinary kernel skins it, and the faster one
            // reads the mirrored blended vertices.
            const std::vector<std::vector<std::uint32_t>> expected{
                own, none, moved, none, faster ? inverted : moved, moved, none, none};
            for (std::uint32_t r = 0; r < 8; ++r) {
                SCOPED_TRACE("record " + std::to_string(r));
                if (!faster) {
                    const std::vector<std::uint32_t> masks(kernel.edges.begin() + 12 * r,
                                                           kernel.edges.begin() + 12 * (r + 1));
                    EXPECT_EQ(masks, expected[r]);
                    continue;
                }
                // Every marked edge once, in any order, and six vertices each.
                const std::uint32_t count = Marked(expected[r]);
                // Six vertices an edge, so a cube with six silhouette edges draws 36, and a record
                // that cannot be read keeps a count of 0. The first vertex is 18 for each of the
                // 12r triangles before it.
                EXPECT_EQ(kernel.commands[r], (Command{6 * count, 1, 18 * 12 * r, r}));
                // The record's list starts at word 36r, three words for each of its 12 triangles.
                // A multiset ignores the order, which parallel invocations do not fix, yet still
                // catches an edge written twice.
                std::multiset<std::uint32_t> words(kernel.edges.begin() + 36 * r,
                                                   kernel.edges.begin() + 36 * r + count);
                std::multiset<std::uint32_t> wanted;
                for (std::uint32_t k = 0; k < 12; ++k) {
                    for (std::uint32_t e = 0; e < 3; ++e) {
                        if ((expected[r][k] >> e) & 1) {
                            // A list word holds the triangle within the record times four plus the
                            // edge, so edge 2 of triangle 5 is 22.
                            wanted.insert(4 * k + e);
                        }
                    }
                }
                EXPECT_EQ(words, wanted);
            }
        }
    }
}

// A roof seen from the front: a triangle facing the viewer below a level ridge from (-1.5, 0, 0)
// to (1.5, 0, 0), its lower corner nearer, and one behind it facing away, so that the ridge is
// the one silhouette edge. Four vertices of 40 bytes: position floats at 0, normal floats at 12,
// normal bytes at 24, position half floats at 28.
constexpr std::uint32_t RoofStride = 40;
const std::array<Vec3, 4> RoofCorners{
    {{-1.5, 0.0, 0.0}, {1.5, 0.0, 0.0}, {0.0, -0.5, 0.375}, {0.125, -0.25, -0.5}}};
const Vec3 RoofNormal{0.0, 0.8, 0.6};
// The front triangle (0, 2, 1), open on two sides, the ridge's neighbour 3; the back triangle
// (0, 1, 3), open on two sides, the ridge's neighbour 2.
const std::vector<std::uint16_t> RoofIndices{0, 1, 2, 0, 1, 3, 0, 2, 1, 0, 3, 1};
constexpr std::uint32_t FloatPosition = 3u << 8;
// Format 3 at byte 12, or 0x30C. The low byte is enough for the offset because a roof vertex is
// only 40 bytes long.
constexpr std::uint32_t FloatNormal = (3u << 8) | 12;
constexpr std::uint32_t ByteNormal = (20u << 8) | 24;
constexpr std::uint32_t HalfPosition = (7u << 8) | 28;

std::vector<std::uint8_t> RoofVertices() {
    std::vector<std::uint8_t> bytes(RoofStride * 4);
    for (std::size_t v = 0; v < 4; ++v) {
        std::uint8_t* at = bytes.data() + RoofStride * v;
        for (int c = 0; c < 3; ++c) {
            PutAt(at, 4 * c, static_cast<float>(RoofCorners[v][c]));
            PutAt(at, 12 + 4 * c, static_cast<float>(RoofNormal[c]));
            // Rounding to bytes loses a little: 0.8 becomes 102 and reads back as 0.803, 0.6
            // becomes 76 and reads back as 0.598. Expectations must therefore go through Read and
            // not use RoofNormal itself.
            PutAt(at, 24 + c, static_cast<std::int8_t>(std::lround(RoofNormal[c] * 127.0)));
            PutAt(at, 28 + 2 * c, Half(static_cast<float>(RoofCorners[v][c])));
        }
    }
    return bytes;
}

// A layout word's values as the programs read them.
Vec3 Read(const std::vector<std::uint8_t>& vertices, std::uint32_t word, std::size_t v) {
    const std::uint8_t* at = vertices.data() + RoofStride * v + (word & 0xFF);
    Vec3 out{};
    for (int c = 0; c < 3; ++c) {
        if ((word >> 8) == 7) {
            std::uint16_t h;
            std::memcpy(&h, at + 2 * c, 2);
            out[c] = FromHalf(h);
        } else if ((word >> 8) == 20) {
            // The byte -128 would come out just below -1, so it is clamped as signed normalized
            // formats are.
            out[c] = std::max(static_cast<std::int8_t>(at[c]) / 127.0, -1.0);
        } else {
            float f;
            std::memcpy(&f, at + 4 * c, 4);
            out[c] = f;
        }
    }
    return out;
}

Mat4 FromFloats(const std::array<float, 16>& floats) {
    Mat4 m;
    for (std::size_t i = 0; i < 16; ++i) {
        m.m[i] = floats[i];
    }
    return m;
}

// What one ribbon leaves on the picture, worked out here from the record.
struct Fragment {
    std::uint32_t x, y;
    double alpha;
    double depth;
    // Too close to the alpha cut or to a depth for the shader's float arithmetic to say alike.
    bool unclear;
};

// One corner of the ribbon's quad: x, y and depth are already divided by w, which is kept for the
// perspective weighting. `ribbon` holds the position along the edge, the position across it (1
// outside, 0 inside), the phase and the alpha.
struct RibbonCorner {
    double x, y, depth, w;
    std::array<double, 4> ribbon;
};

// Without waves this is a band over the middle half of the ribbon. With y from -1 to 1 across it,
// d is 2|y|. For a ribbon four rows to a side and a softness of 0.5, the first row off the ridge
// has y = 0.125 and full alpha, the second y = 0.375 and half, and the third y = 0.625 and none.
// So four rows show in total.
double FragmentAlpha(const ContourRecord& r, const std::array<double, 4>& ribbon) {
    const double phase = ribbon[2];
    const double k = r.curve_amplitude / (r.curve_amplitude + 0.5 * r.size);
    const double curve = k * (std::cos(r.curve_cycle * (30000.0 * phase + 9000.0)) +
                              std::cos(100000.0 * r.curve_cycle * phase));
    const double y = 2.0 * ribbon[1] - 1.0;
    // With both cycles at 0, as in these tests, the cosines are all 1 and the waves become a
    // steady shift. Line amplitude 0.5, curve amplitude 0.25 and size 1 give d = |1.5 - 4.5y|, so
    // only y between 1/9 and 5/9 shows: two rows on the outer side and none on the inner.
    const double waved = y + 0.5 * r.line_amplitude * (y - 0.5 * curve) *
                                 (1.0 + std::cos(160000.0 * r.line_cycle * phase));
    const double d =
        2.0 * std::abs(0.5 * curve - waved) / (r.size / (r.size + 2.0 * r.curve_amplitude));
    return std::max(0.0, r.color[3] * ribbon[3] * std::min((1.0 - d) / r.softness, 1.0));
}

// The ridge's ribbon of a roof record whose vertices (as stored, and as placed by bones or
// blending) and ridge normals are given; its corners [end][side] as the vertex program places
// them.
std::array<std::array<RibbonCorner, 2>, 2> RibbonCorners(const ContourRecord& r,
                                                         const std::array<Vec3, 4>& stored,
                                                         const std::array<Vec3, 4>& placed,
                                                         const std::array<Vec3, 4>& normals) {
    const Mat4 view = FromFloats(r.world_view);
    const Mat4 wvp = FromFloats(r.world_view_projection);
    std::array<Vec3, 4> p;
    for (std::size_t v = 0; v < 4; ++v) {
        p[v] = Projected(wvp.Apply(placed[v]));
    }
    // The ridge is the front triangle's third edge: from corner 4 (vertex 1) to corner 0
    // (vertex 0), the neighbour vertex 3, the opposite vertex 2.
    const Vec3& a = p[1];
    const Vec3& b = p[0];
    const Vec3& c = p[2];
    const Vec3& d = p[3];
    // The front triangle's own value, against the value the neighbour gives over the ridge. A
    // neighbour that shares a coordinate with the opposite corner counts as 0 instead of being
    // measured.
    const double own = FacingValue(p[0], p[2], p[1]);
    const bool touching = d[0] == c[0] || d[1] == c[1] || d[2] == c[2];
    const double adjacent = touching ? 0.0 : EdgeValue(a, d, b);
    const double keep = r.threshold >= std::abs(own - adjacent) ? 1.0 : 0.0;
    // Turns a divided z back into the distance from the viewer, so i0, i1 and i2 are distances of
    // the ridge's ends and the opposite corner.
    const auto inverse = [&](double z) { return 1.0 / (r.inverse_z[0] * z + r.inverse_z[1]); };
    const double i0 = inverse(a[2]);
    const double i1 = inverse(b[2]);
    const double i2 = inverse(c[2]);
    const Vec3 along = Normalize(Sub(b, a));
    const double ux = c[0] - a[0];
    const double uy = c[1] - a[1];
    // tau is how far along the ridge the opposite corner's foot lies, and (px, py) is what remains
    // across it. The distance that the ridge's line has at that foot is then compared with the
    // corner's own.
    const double tau = ux * along[0] + uy * along[1];
    const double px = ux - along[0] * tau;
    const double py = uy - along[1] * tau;
    const double slope = (i1 - i0) / std::hypot(b[0] - a[0], b[1] - a[1]);
    const double at_opposite = i0 + slope * tau;
    // Follows the front triangle's slope inwards by the ribbon's half width, so that the inner
    // side lies on the surface. For a roof 3 away with its ridge at row 10, the lower corner is
    // 0.375 nearer and 0.222 below the ridge on screen; the half width is 0.222 too, so the lift
    // is -0.375.
    const double lifted = at_opposite + (i2 - at_opposite) * r.size_amplitude / std::hypot(px, py);
    const double lift = std::max<double>(r.offset, lifted - slope * tau - i0);

    std::array<std::array<RibbonCorner, 2>, 2> corners{};
    // End 0 is vertex 1, where the front triangle's third edge starts, and end 1 is vertex 0.
    // Swapping them would reverse the first ribbon coordinate.
    const std::array<std::size_t, 2> ends{1, 0};
    for (std::size_t end = 0; end < 2; ++end) {
        const std::size_t v = ends[end];
        Vec3 n{};
        for (int row = 0; row < 3; ++row) {
            n[row] = view.at(row, 0) * normals[v][0] + view.at(row, 1) * normals[v][1] +
                     view.at(row, 2) * normals[v][2];
        }
        n = Normalize(n);
        // A normal pointing straight at the viewer has no direction on the screen; the floor keeps
        // the division finite. Sides follow the normal's screen direction: side 1 goes against it
        // onto the surface, side 0 along it and off the surface.
        const double across_length = std::max(std::hypot(n[0], n[1]), 1e-6);
        const double dx = -n[0] / across_length;
        const double dy = -n[1] / across_length;
        // The phase comes from the vertex as stored, not as placed, so bones that move the model
        // do not make the wave run along it.
        const double phase = 0.001 * (stored[v][0] + stored[v][1] + stored[v][2]);
        const Vec4 at = view.Apply(placed[v]);
        const Vec3 offset{at[0] - r.fade_center[0], at[1] - r.fade_center[1],
                          at[2] - r.fade_center[2]};
        const double distance = Length(offset);
        const double f1 = std::max(0.0, 1.0 - r.fading * std::abs(offset[2]) / distance);
        const double f2 = std::min(1.0, r.fade_center[3] * distance);
        // Once f2 reaches 1 the fade is 1 whatever f1 is; f1 only counts closer to the fade
        // centre. An f2 of 0 leaves the transparency alone.
        const double fade = std::clamp(f2 * (f2 + f1 - f2 * f1) + r.transparency, 0.0, 1.0);
        // For the roof the normal's z is 0.6 and the scale 0.5, so q is 0.6. With a bias of 0.2
        // and 0.5 the alpha factor is 1 - 0.5 * 0.4 = 0.8.
        const double q = std::clamp(2.0 * r.fading_scale * std::abs(n[2]) * keep, 0.0, 1.0);
        const double alpha = fade * (1.0 - r.bias[1] * std::max(0.0, q - r.bias[0]));
        const Vec4 clip = wvp.Apply(placed[v]);
        for (std::size_t side = 0; side < 2; ++side) {
            const double sign = side == 1 ? 1.0 : -1.0;
            // The offset is multiplied by w and the division takes it out again, which is what
            // keeps the width on screen the same at any distance.
            const double x = clip[0] + sign * dx * r.size_amplitude * clip[3];
            const double y = clip[1] + sign * dy * r.size_amplitude * clip[3];
            double z = clip[2];
            if (side == 1) {
                const double i = (end == 0 ? i0 : i1) + lift;
                // The inverse of the step from z to distance: it finds the clip z whose distance
                // is i while w stays as it was. Only the depth of the inner side changes, not its
                // place on the screen.
                z = clip[3] * (1.0 - r.inverse_z[1] * i) / (r.inverse_z[0] * i);
            }
            corners[end][side] = {x / clip[3],
                                  y / clip[3],
                                  0.5 * (clip[3] - z) / clip[3],
                                  clip[3],
                                  {double(end), 1.0 - double(side), phase, alpha}};
        }
    }
    return corners;
}

// The fragments of the ribbon's two triangles at the pixel centres they cover, as the flipped
// viewport puts them.
std::vector<Fragment> RibbonFragments(const ContourRecord& r,
                                      const std::array<std::array<RibbonCorner, 2>, 2>& c,
                                      double scene_depth) {
    const std::array<std::array<RibbonCorner, 3>, 2> triangles{
        {{c[0][0], c[0][1], c[1][0]}, {c[0][1], c[1][1], c[1][0]}}};
    std::vector<Fragment> out;
    for (std::uint32_t py = 0; py < Height; ++py) {
        for (std::uint32_t px = 0; px < Width; ++px) {
            const double x = 2.0 * (px + 0.5) / Width - 1.0;
            // Row 0 is at the top, where y is near 1. A ridge at y = 0.444 falls on the boundary
            // above row 10.
            const double y = 1.0 - 2.0 * (py + 0.5) / Height;
            for (const auto& t : triangles) {
                const double area =
                    (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
                std::array<double, 3> b{};
                for (int i = 0; i < 3; ++i) {
                    const RibbonCorner& p = t[(i + 1) % 3];
                    const RibbonCorner& q = t[(i + 2) % 3];
                    // Dividing by the signed area makes the weights positive inside the triangle
                    // whichever way it is wound.
                    b[i] = ((q.x - p.x) * (y - p.y) - (x - p.x) * (q.y - p.y)) / area;
                }
                if (*std::min_element(b.begin(), b.end()) < -1e-9) {
                    continue;
                }
                std::array<double, 4> ribbon{};
                double weight = 0.0;
                double depth = 0.0;
                for (int i = 0; i < 3; ++i) {
                    // The ribbon's values are weighted by 1/w and divided by the sum of the
                    // weights, as a rasterizer does for perspective. Depth is already divided and
                    // is interpolated straight across the screen.
                    weight += b[i] / t[i].w;
                    depth += b[i] * t[i].depth;
                    for (int k = 0; k < 4; ++k) {
                        ribbon[k] += b[i] * t[i].ribbon[k] / t[i].w;
                    }
                }
                for (double& value : ribbon) {
                    value /= weight;
                }
                const double alpha = FragmentAlpha(r, ribbon);
                const bool unclear =
                    std::abs(alpha - 0.004) < 5e-4 || std::abs(depth - scene_depth) < 2e-4;
                // Unclear fragments are kept even where they would be dropped, so that their texel
                // gets flagged and left out of the comparison.
                if ((alpha >= 0.004 && depth >= scene_depth) || unclear) {
                    out.push_back({px, py, alpha, depth, unclear});
                }
                // The two triangles share a diagonal, and the small tolerance above could place a
                // pixel centre in both. Stopping at the first keeps it from being blended twice.
                break;
            }
        }
    }
    return out;
}

// The picture the records' ribbons leave over black with alpha 1, and which texels it cannot
// say alike.
struct Expected {
    std::vector<std::array<double, 4>> texels;
    std::vector<bool> unclear;
    // The rows touched in column 32, just right of the middle, record by record in draw order. It
    // lets a test check its own expectation against numbers worked out by hand.
    std::vector<std::uint32_t> drawn_rows_at_32;
};

// Draws records that share the roof's vertices and indices, and holds the picture against one
// built here: Roof makes a record, Plain reads its vertices by its layout words, Expect blends the
// ribbons and Compare checks the result.
class RibbonsTest : public ContoursTest {
protected:
    // A roof record at `distance`, its ridge at the picture's row boundary `row`.
    ContourRecord Roof(double distance, double row, std::uint32_t first_triangle) {
        ContourRecord r;
        const double ridge_y = 1.0 - 2.0 * row / Height;
        // The move up is chosen so that the projection undoes it: multiplied by 1.5 and divided by
        // the distance, it gives ridge_y again. At row 10 and distance 3 the ridge belongs at
        // 0.444, and the roof moves up by 0.889.
        const Mat4 view = View(0.0, 0.0, {0.0, ridge_y * distance / Fy, -distance}).Rounded();
        r.world_view = view.Floats();
        r.world_view_projection = Multiply(Projection(), view).Rounded().Floats();
        r.vertices = vertices;
        r.stride = RoofStride;
        r.position = FloatPosition;
        r.normal = FloatNormal;
        r.first_triangle = first_triangle;
        // Four rows of the picture either side of the ridge.
        r.size_amplitude = 8.0f / Height;
        r.softness = 0.5f;
        r.offset = -1.0f;
        r.fading_scale = 0.5f;
        r.bias = {0.2f, 0.5f};
        r.fade_center = {0.0f, 0.0f, 0.0f, 10.0f};
        return r;
    }

    void SetUp() override {
        ContoursTest::SetUp();
        // The return in the base's SetUp ends only that function, so the check has to be repeated
        // before anything here touches the device.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        roof = RoofVertices();
        vertices = Data(0, roof.data(), roof.size());
        Indices(0, RoofIndices);
    }

    // The ribbons of the records in draw order, with their vertices as stored, as placed and
    // their normals.
    struct Drawn {
        // The record and the vertices in doubles are kept side by side, so that a skinned record
        // can carry places and normals worked out by Bones instead of read from the roof.
        ContourRecord record;
        std::array<Vec3, 4> stored;
        std::array<Vec3, 4> placed;
        std::array<Vec3, 4> normals;
    };

    Drawn Plain(const ContourRecord& r) const {
        Drawn d{r, {}, {}, {}};
        for (std::size_t v = 0; v < 4; ++v) {
            // Reading by the record's own layout words carries the rounding of half floats and
            // bytes into the expectation.
            d.stored[v] = Read(roof, r.position, v);
            d.placed[v] = d.stored[v];
            d.normals[v] = Read(roof, r.normal, v);
        }
        return d;
    }

    Expected Expect(const std::vector<Drawn>& drawn, double scene_depth) const {
        Expected e;
        e.texels.assign(std::size_t{Width} * Height, {0.0, 0.0, 0.0, 1.0});
        e.unclear.assign(e.texels.size(), false);
        for (const Drawn& d : drawn) {
            const auto corners = RibbonCorners(d.record, d.stored, d.placed, d.normals);
            for (const Fragment& f : RibbonFragments(d.record, corners, scene_depth)) {
                const std::size_t at = std::size_t{f.y} * Width + f.x;
                e.unclear[at] = e.unclear[at] || f.unclear;
                std::array<double, 4>& t = e.texels[at];
                for (int c = 0; c < 3; ++c) {
                    // Ordinary blending over what is there, so the order of `drawn` must be the
                    // order of the records. The alpha is written as 0 and not blended.
                    t[c] = d.record.color[c] * f.alpha + t[c] * (1.0 - f.alpha);
                }
                t[3] = 0.0;
                if (f.x == 32) {
                    e.drawn_rows_at_32.push_back(f.y);
                }
            }
        }
        return e;
    }

    // Every texel held against the expected picture; returns how many the ribbons drew.
    std::uint32_t Compare(const Picture& picture, const Expected& e) {
        std::uint32_t wrong = 0;
        std::uint32_t drawn = 0;
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                const std::size_t at = std::size_t{y} * Width + x;
                if (e.unclear[at]) {
                    continue;
                }
                const std::array<float, 4> got = picture.At(x, y);
                // Counts texels whose alpha went from the cleared 1 to exactly 0. Unclear texels
                // are skipped before this, so they are missing from the count too.
                drawn += got[3] == 0.0f ? 1 : 0;
                bool ok = true;
                for (int c = 0; c < 4; ++c) {
                    // A fixed part for the dark texels and a share for the bright ones covers
                    // half-float storage and the shader's float arithmetic.
                    ok = ok && std::abs(got[c] - e.texels[at][c]) <= 3e-3 + 2e-3 * e.texels[at][c];
                }
                // The short circuit counts every wrong texel but prints only the first six, so a
                // shifted ribbon does not flood the log.
                if (!ok && ++wrong <= 6) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is (" << got[0] << ", "
                                  << got[1] << ", " << got[2] << ", " << got[3] << "), not ("
                                  << e.texels[at][0] << ", " << e.texels[at][1] << ", "
                                  << e.texels[at][2] << ", " << e.texels[at][3] << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        return drawn;
    }

    std::vector<std::uint8_t> roof;
    std::uint64_t vertices = 0;
};

TEST_F(RibbonsTest, RibbonsKeepTheirScreenWidthAtAnyDistanceAndFadeAndWaveAsTheirRecordsSay) {
    // Near: normals in bytes, faded towards its left end by a fade centre left of it and nearer.
    ContourRecord near = Roof(3.0, 10.0, 0);
    near.normal = ByteNormal;
    near.color = {1.0f, 0.5f, 0.25f, 1.0f};
    near.fade_center = {-4.0f, 0.0f, 0.0f, 0.2f};
    // The centre gets the ridge's own height and lies one unit nearer than it. The left end is
    // then about 2.69 away and fades to about 0.49, while the right end is about 5.59 away, where
    // f2 reaches 1 and the fade is full.
    near.fade_center[1] = near.world_view[13];
    near.fade_center[2] = near.world_view[14] + 1.0f;
    near.fading = 0.5f;
    // Far: half-float positions, faded to its transparency alone.
    ContourRecord far = Roof(6.0, 26.0, 2);
    far.position = HalfPosition;
    far.color = {0.25f, 1.0f, 0.5f, 1.0f};
    far.fade_center[3] = 0.0f;
    far.transparency = 0.6f;
    // Between them: skinned to its place by its bones (by the blended vertices with the
    // speed-ups), waved by its line and curve terms.
    const Bones bones = Bones::Shifts({{{0.0, 0.2, 0.0}, {0.0, -0.2, 0.0}}}, false);
    ContourRecord skinned = Roof(3.0, 18.0, 4);
    // The bones blend to a shift of 0.75 * 0.2 - 0.25 * 0.2 = 0.1 upwards, and this takes it back,
    // so the ridge lands on row 18 only if the skinning is applied. The combined matrix needs 1.5
    // times as much because its y row is already projected.
    skinned.world_view[13] -= 0.1f;
    skinned.world_view_projection[13] -= static_cast<float>(Fy * 0.1);
    skinned.color = {0.5f, 0.25f, 1.0f, 1.0f};
    skinned.bones = FloatBones(2.0f);
    skinned.skin = Skin(1024, bones, 4);
    skinned.palette = Palette(2048, bones);
    skinned.line_amplitude = 0.5f;
    skinned.curve_amplitude = 0.25f;
    Drawn placed = Plain(skinned);
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    for (std::size_t v = 0; v < 4; ++v) {
        placed.placed[v] = bones.Place(placed.stored[v]);
        placed.normals[v] = bones.Turn(placed.normals[v]);
        positions.push_back(placed.placed[v]);
        normals.push_back(placed.normals[v]);
    }
    skinned.blended = Blended(4096, positions, normals);
    // The record was copied before its blended address was known, so it is stored again.
    placed.record = skinned;
    // Over the skinned one: bones without a palette, drawn as nothing at all.
    ContourRecord unplaced = skinned;
    unplaced.first_triangle = 6;
    unplaced.palette = 0;
    unplaced.blended = 0;
    unplaced.color = {0.0f, 1.0f, 0.0f, 1.0f};

    const Expected expected = Expect({Plain(near), Plain(far), placed}, 0.0);
    // Four rows of each ridge at column 32 at distance 3 and at 6; the waved one keeps two.
    EXPECT_EQ(expected.drawn_rows_at_32,
              (std::vector<std::uint32_t>{8, 9, 10, 11, 24, 25, 26, 27, 16, 17}));
    for (const bool faster : {false, true}) {
        SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
        Begin(faster);
        SetRecords({near, far, skinned, unplaced}, 8);
        const Picture picture = Draw(0.0f);
        // The ridge is 3 wide: at distance 3 it covers half of the 64 columns and at 6 a quarter.
        // That makes 128 texels for the near one, 64 for the far one and 64 for the waved one.
        EXPECT_EQ(Compare(picture, expected), 4u * 32 + 4u * 16 + 2u * 32);
        const auto recorded = ContoursDetail::TakeRecorded();
        EXPECT_EQ(recorded.dispatches, 1u);
        EXPECT_EQ(recorded.draws, 1u);
    }
}

TEST_F(RibbonsTest, TheInnerSideIsLiftedToTheSurfaceItOutlinesAndFaintFragmentsAreDropped) {
    ContourRecord near = Roof(3.0, 10.0, 0);
    const Drawn drawn = Plain(near);
    const auto corners = RibbonCorners(near, drawn.stored, drawn.placed, drawn.normals);
    // The outer side keeps the ridge's depth; the lift brings the inner side nearer.
    const double ridge = corners[0][0].depth;
    const double inner = corners[0][1].depth;
    ASSERT_GT(inner - ridge, 0.01);
    for (const bool faster : {false, true}) {
        SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
        Begin(faster);
        SetRecords({near}, 2);
        // Scene depths between the ridge's and the inner side's: without the lift no texel of
        // the band would be drawn.
        for (const double share : {0.4, 0.5, 0.6}) {
            SCOPED_TRACE(share);
            // Depth rises evenly over the ribbon's eight rows, so the four visible rows lie at
            // shares of about 0.31, 0.44, 0.56 and 0.69. A scene at 0.4 leaves three of them, at
            // 0.5 two and at 0.6 one.
            const double scene = ridge + share * (inner - ridge);
            const std::uint32_t drawn_texels =
                Compare(Draw(static_cast<float>(scene)), Expect({drawn}, scene));
            EXPECT_GT(drawn_texels, 0u);
            EXPECT_LT(drawn_texels, 4u * 32);
        }
    }
    // The band's middle is 0.0047 at most: the texels nearer its sides fall under 0.004 and are
    // dropped.
    near.color[3] = 0.0047f / 0.8f;
    const Expected faint = Expect({Plain(near)}, 0.0);
    for (const bool faster : {false, true}) {
        SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
        Begin(faster);
        SetRecords({near}, 2);
        EXPECT_EQ(Compare(Draw(0.0f), faint), 2u * 32);
    }
}

TEST_F(RibbonsTest, CommandsPastTheRecordsOrTheirTrianglesDrawNothingMore) {
    // Only the ordinary build draws the packet's own commands.
    const ContourRecord near = Roof(3.0, 10.0, 0);
    SetRecords({near}, 2);
    const Expected expected = Expect({Plain(near)}, 0.0);
    // Vertices for a hundred triangles the record does not have.
    PutAt(slot.mapped, arrays.outline_commands, Command{18 * 100, 1, 0, 0});
    EXPECT_EQ(Compare(Draw(0.0f), expected), 4u * 32);
    // A record past the frame's, though one lies there.
    PutAt(slot.mapped, arrays.outlines + 304 * 5, near);
    // The header still counts one record, so number 5 has to be refused by that count even though
    // a complete record was written there.
    PutAt(slot.mapped, arrays.outline_commands, Command{36, 1, 0, 5});
    EXPECT_EQ(Compare(Draw(0.0f), Expect({}, 0.0)), 0u);
}

// Counts matches that do not overlap, moving on by the length of `part`, which must therefore not
// be empty.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(ContoursTest, CountsPastTheRoomOrTheBuffersAreNotRecordedAndSaidOnceARun) {
    const std::string warning = "Orvane: a packet claims";
    for (const bool faster : {false, true}) {
        SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
        Begin(faster);
        // The log keeps the lines of earlier runs, so the test compares against the count at the
        // start of this one.
        const std::size_t warned = Occurrences(Logged(), warning);
        const auto frame = [&](std::uint32_t records, std::uint32_t triangles) {
            SetCounts(records, triangles);
            Draw(0.0f);
            return ContoursDetail::TakeRecorded();
        };
        struct Case {
            std::uint32_t records;
            std::uint32_t triangles;
        };
        // One record too many, one triangle too many, and both at the top of 32 bits, where a sum
        // or product on the counts would wrap around and could look small.
        const Case refused[] = {{9, 2}, {1, 129}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
        for (const Case& c : refused) {
            const auto recorded = frame(c.records, c.triangles);
            EXPECT_EQ(recorded.dispatches, 0u) << c.records << " " << c.triangles;
            EXPECT_EQ(recorded.draws, 0u) << c.records << " " << c.triangles;
        }
        EXPECT_EQ(Occurrences(Logged(), warning), warned + 1);
        // A room past what the buffers hold is refused too.
        header.room[Contours::TriangleRoom] = 1u << 21;
        EXPECT_EQ(frame(1, (1u << 20) + 1).dispatches, 0u);
        header.room = room;
        // Nothing to do is no fault.
        EXPECT_EQ(frame(1, 0).dispatches, 0u);
        EXPECT_EQ(frame(0, 2).dispatches, 0u);
        // Exactly the full room is still accepted, which pins the limits as inclusive.
        const auto recorded = frame(8, 128);
        EXPECT_EQ(recorded.dispatches, 1u);
        EXPECT_EQ(recorded.draws, 1u);
        EXPECT_EQ(Occurrences(Logged(), warning), warned + 1);
    }
}

TEST_F(ContoursTest, TheBuffersGrowWithTheRoomAndTheOldOnesGoOneFrameAfterTheirReplacement) {
    const std::string grew = "Orvane: the outlines' buffers grew to";
    for (const bool faster : {false, true}) {
        SCOPED_TRACE(faster ? "speed-ups" : "ordinary");
        const std::size_t logged = Occurrences(Logged(), grew);
        Begin(faster);
        // Start has to size the buffers without reporting growth, and it must also drop buffers
        // still waiting from the previous variant's run, as the empty list below checks.
        EXPECT_EQ(Occurrences(Logged(), grew), logged) << "the first room is no growth";
        EXPECT_EQ(ContoursDetail::TriangleCapacity(), 1'048'576u);
        EXPECT_EQ(ContoursDetail::OutlineCapacity(), 512u);
        EXPECT_TRUE(ContoursDetail::RetiredFrames().empty());
        EXPECT_EQ(bool(ContoursDetail::RibbonCommandBuffer()), faster);

        Scene::Room bigger = Scene::StartRoom();
        bigger[Contours::TriangleRoom] = 1u << 21;
        const vk::Buffer first = ContoursDetail::EdgeBuffer();
        ASSERT_TRUE(Contours::Hold(bigger, 10));
        EXPECT_NE(ContoursDetail::EdgeBuffer(), first);
        // Both buffers are replaced with the speed-ups, even though the number of outlines has not
        // changed, so frame 10 appears twice.
        const std::vector<std::uint64_t> replaced =
            faster ? std::vector<std::uint64_t>{10, 10} : std::vector<std::uint64_t>{10};
        EXPECT_EQ(ContoursDetail::RetiredFrames(), replaced);
        EXPECT_TRUE(LoggedContains("Orvane: the outlines' buffers grew to 2097152 triangles, 512 "
                                   "outlines"));
        // A room they hold already, or a smaller one, changes nothing.
        EXPECT_TRUE(Contours::Hold(bigger, 11));
        EXPECT_TRUE(Contours::Hold(Scene::StartRoom(), 11));
        EXPECT_EQ(ContoursDetail::RetiredFrames(), replaced);
        EXPECT_EQ(Occurrences(Logged(), grew), logged + 1);
        // Frame 9 may still use the old buffers until it is known finished.
        Contours::Retire(8);
        EXPECT_EQ(ContoursDetail::RetiredFrames(), replaced);
        Contours::Retire(9);
        EXPECT_TRUE(ContoursDetail::RetiredFrames().empty());

        bigger[Contours::OutlineRoom] = 1024;
        ASSERT_TRUE(Contours::Hold(bigger, 12));
        EXPECT_EQ(ContoursDetail::OutlineCapacity(), 1024u);
        EXPECT_TRUE(LoggedContains("Orvane: the outlines' buffers grew to 2097152 triangles, 1024 "
                                   "outlines"));

        // No buffer past the largest one allowed: nothing changes and the room is refused.
        const vk::Buffer held = ContoursDetail::EdgeBuffer();
        // The limit is exactly the edge buffer's present size, 12 bytes a triangle with the
        // speed-ups and 4 without, times 2^21. Doubling the triangles must then fail and leave
        // buffers, capacities and the list of retired ones as they were.
        ContoursDetail::LimitBytes((faster ? 12ull : 4ull) << 21);
        bigger[Contours::TriangleRoom] = 1u << 22;
        EXPECT_FALSE(Contours::Hold(bigger, 13));
        EXPECT_EQ(ContoursDetail::EdgeBuffer(), held);
        EXPECT_EQ(ContoursDetail::TriangleCapacity(), 1u << 21);
        EXPECT_EQ(ContoursDetail::OutlineCapacity(), 1024u);
        EXPECT_EQ(ContoursDetail::RetiredFrames().size(), faster ? 2u : 1u);
        EXPECT_TRUE(LoggedContains("Orvane: the outlines' buffers cannot grow to 4194304 "
                                   "triangles, 1024 outlines"));
        // Lifted before the next round, whose Begin has to create buffers again.
        ContoursDetail::LimitBytes(std::nullopt);
    }
}

} // namespace

} // namespace ContoursFile
