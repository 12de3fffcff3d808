/*
 * Turns the deformer jobs, shadow casters and leaf cards that the game lists in its frame graph
 * into fixed-layout records and indirect draw commands for the capture's own passes. Game
 * structures are read by raw address and offset, then checked against the uploaded mesh record
 * before a record is written, and most entries that fail a check are counted in the header
 * instead. CaptureDeformers handles skin, soft body and branch jobs and sets the deferred ones
 * aside as addresses. CaptureCasters culls each mesh against three cascades, first by its whole
 * box and then by the leaves of its box tree, and ends by running CaptureLeaves for category 30.
 * All steps share the Context, whose header holds the counters and whose lists hold the commands,
 * so a command finds its record through the index taken right after Add.
 */
#include "graphics/orvane/capture/capture_deformers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/meshes/box_tree_cull.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Capture {

// Gives the left, right, bottom and top planes of a cascade in mesh space, so leaf boxes can be
// tested without transforming them. There is no depth plane, so a caster in front of or behind the
// cascade's depth range is not rejected here.
SidePlanes CasterPlanes(const Matrix& world, const Matrix& cascade) {
    const Matrix m = Multiply(world, cascade);
    // Column j of m gives clip coordinate j of a mesh point (x, y, z, 1).
    const auto column = [&](int j, int row) { return static_cast<double>(m[4 * row + j]); };
    SidePlanes out{};
    for (int axis = 0; axis < 2; ++axis) {
        for (int row = 0; row < 4; ++row) {
            // A point is inside when -w <= x <= w, which is w + x >= 0 and w - x >= 0. Each side
            // is linear in the mesh point, so its four coefficients are sums or differences of
            // columns of m.
            out.plane[2 * axis][row] = column(3, row) + column(axis, row);
            out.plane[2 * axis + 1][row] = column(3, row) - column(axis, row);
        }
    }
    return out;
}

// With row vectors the fourth column produces w, so this column of (0, 0, 0, 1) means that a
// transformed point keeps w = 1.
bool IsAffine(const Matrix& m) {
    return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

// Narrows a draw to the index ranges whose leaves touch the four planes and returns how many there
// are. A result of 0 means nothing to draw. With L for IndicesPerLeaf and L above 6, a draw of L
// indices from L + 6 covers leaves 1 and 2, and if both are kept as one run the range is cut back
// to L + 6 up to 2L + 6.
std::uint32_t CullLeaves(const Meshes::BoxNode* tree, std::uint32_t leaves, IndexRange draw,
                         const SidePlanes& planes, IndexRange (&out)[MaxCascadeRanges]) {
    // Widened to 64 bits before adding, because first + count could wrap in 32 bits.
    const std::uint64_t draw_end = std::uint64_t{draw.first} + draw.count;
    const std::uint64_t first_leaf = draw.first / IndicesPerLeaf;
    const std::uint64_t end_leaf =
        std::min<std::uint64_t>(leaves, (draw_end + IndicesPerLeaf - 1) / IndicesPerLeaf);
    if (tree == nullptr || first_leaf >= end_leaf) {
        return 0;
    }
    CullPlane sides[4];
    for (int i = 0; i < 4; ++i) {
        const double* p = planes.plane[i];
        sides[i] = {{p[0], p[1], p[2]}, p[3], 0.0};
    }
    std::array<LeafRange, MaxLeafRanges> kept;
    // The loop below writes one output range per kept leaf range, so out must be as long as kept.
    static_assert(MaxLeafRanges == MaxCascadeRanges);
    const std::uint32_t count = CullBoxTree(tree, leaves, static_cast<std::uint32_t>(first_leaf),
                                            static_cast<std::uint32_t>(end_leaf), sides, kept,
                                            [](const Meshes::BoxNode&) {});
    for (std::uint32_t i = 0; i < count; ++i) {
        // Leaf runs are rounded outward to whole leaves. Clamping both ends to the draw keeps
        // neighbouring indices of other draws out.
        const std::uint64_t b =
            std::max<std::uint64_t>(std::uint64_t{kept[i][0]} * IndicesPerLeaf, draw.first);
        const std::uint64_t e =
            std::min<std::uint64_t>(std::uint64_t{kept[i][1]} * IndicesPerLeaf, draw_end);
        out[i] = {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e - b)};
    }
    return count;
}

std::uint32_t LeafVertexCount(float width, float height, std::uint32_t indices) {
    // Written as a negated comparison so that NaN also ends here, before the cast to an integer.
    if (!(width > 0.0f) || !(height > 0.0f)) {
        return 0;
    }
    const auto cells = [](float v) {
        // Clamping comes before the cast, so an infinite size becomes 64 cells and the product
        // stays far below the 64-bit limit.
        return static_cast<std::uint64_t>(std::ceil(std::clamp(v, 1.0f, 64.0f)));
    };
    const std::uint64_t count = cells(width) * cells(height) * (indices / 3) * 6;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

// Frame graph offsets of the deformer list.
constexpr std::uint64_t DeformerEntries = 3000;
constexpr std::uint64_t DeformerList = 3024;
// Each range is a 16-bit first and a 16-bit end two bytes later. The end of the skin range at 4018
// is therefore also the start of the soft body range, and 4026 is shared by branch and deferred in
// the same way.
constexpr std::uint64_t SkinRange = 4016;
constexpr std::uint64_t SoftBodyRange = 4018;
constexpr std::uint64_t BranchRange = 4024;
constexpr std::uint64_t DeferredRange = 4026;

// Header fields.
constexpr std::size_t LargestSkinJob = 224;
constexpr std::size_t SkinNotRun = 228;
constexpr std::size_t LargestSoftBody = 260;
constexpr std::size_t SoftBodyNotRun = 268; // five reasons, in this order:
// The order is part of the header layout, since the value picks the counter: Mismatch is 2 and
// lands at 268 + 8 = 276.
enum SoftBodyRefusal { NotUploaded, CopyNotReady, Mismatch, Constants, JobCap };
constexpr std::size_t LargestBranchJob = 596;
constexpr std::size_t BranchFloats = 612;
constexpr std::size_t SkinnedCasters = 396;
constexpr std::size_t DeformedCasters = 404;
// Twelve counters, four lists for each of three cascades, filling the 48 bytes up to
// CascadeIndices.
constexpr std::size_t CasterLists = 408;
constexpr std::size_t CascadeIndices = 456;
// Four counters: the first for leaves outside category 30, then one per cascade.
constexpr std::size_t LeafLists = 556;

constexpr std::uint32_t PositionFloats = 768;
constexpr std::uint32_t PositionHalves = 1792;

// Game addresses, as linked, of the four floats the branch kernel reads.
constexpr std::uint64_t BranchFloatCells[4] = {0x1C1B134, 0x1C1B15C, 0x1C1B1A0, 0x1C1B1A8};

// The number of bytes written is the size of the argument's type, so callers cast or brace their
// values to the width that the record expects.
template <typename T>
void StoreAt(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

const Meshes::MeshRecord* UploadedMesh(std::uint64_t mesh) {
    return mesh == 0 ? nullptr : Meshes::Find(reinterpret_cast<const void*>(mesh));
}

// Keeps a running maximum of the job size in groups of 64, rounded up: 130 units make 3 groups.
void Largest(Context& c, std::size_t field, std::uint64_t units) {
    const auto groups = static_cast<std::uint32_t>(std::min<std::uint64_t>((units + 63) / 64, 0xFFFFFFFF));
    SetField(c.header, field, std::max(Field<std::uint32_t>(c.header, field), groups));
}

// The entries of one range of the deformer list.
struct DeformerRange {
    std::uint64_t entries;
    std::uint64_t list;
    std::uint32_t first;
    std::uint32_t end;

    bool Empty() const {
        return first >= end;
    }
    // The low 16 bits of a list word count in steps of 64 bytes, so the word 0x00030005 gives
    // entries + 320. The upper half is ignored. Jobs read fields beyond offset 64, so an entry can
    // span more than one step.
    std::uint64_t Entry(std::uint32_t i) const {
        return entries + 64 * std::uint64_t{Load<std::uint32_t>(list + 4 * std::uint64_t{i}) & 0xFFFF};
    }
};

DeformerRange RangeOf(std::uint64_t fg, std::uint64_t entries, std::uint64_t list,
                      std::uint64_t at) {
    return {entries, list, Load<std::uint16_t>(fg + at), Load<std::uint16_t>(fg + at + 2)};
}

// Checks one skinning entry against the uploaded mesh and writes its 64-byte job. Nothing is
// written until every check has passed, so a refused entry leaves just a counter behind.
void SkinJob(Context& c, std::uint64_t e) {
    const auto deformer = Load<std::uint64_t>(e + 16);
    const auto mesh = Load<std::uint64_t>(e + 56);
    const auto skin = Load<std::uint64_t>(e + 64);
    const auto bones = Load<std::uint64_t>(e + 40);
    const auto matrices = Load<std::int32_t>(e + 48);
    const auto not_run = [&] { AddField(c.header, SkinNotRun, 1); };
    // A negative count would ask the palette rows for billions of matrices and have the ring
    // grow every later slot by that much.
    if (deformer == 0 || mesh == 0 || skin == 0 || bones == 0 || matrices <= 0 ||
        Load<std::uint64_t>(e + 32) != mesh + 96) {
        return not_run();
    }
    const Meshes::MeshRecord* record = UploadedMesh(mesh);
    if (record == nullptr || record->skin == 0 || record->position != PositionFloats ||
        Load<std::uint64_t>(e + 24) != Load<std::uint64_t>(mesh + Meshes::Game::MeshSkin) + 104) {
        return not_run();
    }
    const auto vertices = Load<std::uint32_t>(skin);
    const auto stride = Load<std::uint32_t>(skin + 4);
    const auto offset0 = Load<std::uint32_t>(skin + 8);
    const auto offset1 = Load<std::uint32_t>(skin + 12);
    // The job reads 8 bytes at each offset in every vertex, so both must be aligned to 4 and end
    // within the stride. A stride of 0 fails too, as offset0 + 8 is larger. The product is taken
    // in 64 bits so that a huge vertex count cannot wrap past the size test.
    if (stride != record->stride ||
        std::uint64_t{record->vertex_bytes} < std::uint64_t{stride} * vertices ||
        offset0 % 4 != 0 || offset1 % 4 != 0 || std::uint64_t{offset0} + 8 > stride ||
        std::uint64_t{offset1} + 8 > stride) {
        return not_run();
    }
    const std::uint64_t deformed = Deformers::Find(deformer, mesh, record, c.frame, 0).first;
    if (deformed == 0) {
        return not_run();
    }
    // Asked before PaletteRows, so a job without a slot takes no palette rows. It is also why the
    // result of Add below is used without a null test.
    if (!HasRoom(c, Kinds::SkinJobs)) {
        return Refuse(c, Kinds::SkinJobs);
    }
    const std::uint64_t rows = PaletteRows(c, bones, static_cast<std::uint32_t>(matrices));
    if (rows == 0) {
        return not_run();
    }
    std::uint8_t* r = Add(c, Kinds::SkinJobs);
    StoreAt(r, record->vertices);
    StoreAt(r + 8, deformed);
    StoreAt(r + 16, record->skin);
    StoreAt(r + 24, rows);
    StoreAt(r + 32, static_cast<std::uint32_t>(matrices));
    StoreAt(r + 36, vertices);
    StoreAt(r + 40, stride);
    StoreAt(r + 44, offset0);
    StoreAt(r + 48, offset1);
    std::memset(r + 52, 0, 12);
    Largest(c, LargestSkinJob, vertices);
}

// Writes one cloth job in one of two variants. With primary constants it starts from the deformed
// copy, and with secondary constants alone it starts from the mesh's original vertices. Both
// variants write to the output buffer from Deformers::Find.
void SoftBodyJob(Context& c, std::uint64_t e) {
    const auto refuse = [&](SoftBodyRefusal why) { AddField(c.header, SoftBodyNotRun + 4 * why, 1); };
    const auto deformer = Load<std::uint64_t>(e + 16);
    const auto mesh = Load<std::uint64_t>(e + 56);
    const auto primary = Load<std::uint64_t>(e + 104);
    const auto secondary = Load<std::uint64_t>(e + 96);
    // An entry without these bindings asks for no work, so it is passed over without being counted
    // as refused.
    if (deformer == 0 || mesh == 0 || Load<std::uint64_t>(e + 112) == 0 ||
        (primary == 0 && secondary == 0)) {
        return;
    }
    const Meshes::MeshRecord* record = UploadedMesh(mesh);
    if (record == nullptr) {
        return refuse(NotUploaded);
    }
    const auto cloth = Load<std::uint64_t>(mesh + Meshes::Game::MeshCloth);
    if (cloth == 0 || record->cloth_particles == 0 || record->position != PositionFloats ||
        record->stride < 16 ||
        Load<std::uint64_t>(e + 64) != cloth + Meshes::Game::ClothParticles ||
        Load<std::uint64_t>(e + 72) != cloth + Meshes::Game::ClothConstraints ||
        Load<std::uint64_t>(e + 80) != cloth + Meshes::Game::ClothVertexMap) {
        return refuse(Mismatch);
    }
    // The job simulates the cloth object's particles over the mesh's vertices; a job that
    // names more of either than the uploaded mesh holds would read past its tables.
    const auto particles = Load<std::uint32_t>(cloth + Meshes::Game::ClothParticleCount);
    const std::uint32_t vertices = record->vertex_bytes / record->stride;
    if (particles == 0 || particles > record->cloth_particle_count || vertices == 0 ||
        (primary == 0 && (vertices + 63) / 64 > 16)) {
        return refuse(Constants);
    }
    const auto [deformed, output] = Deformers::Find(deformer, mesh, record, c.frame, 0);
    if (deformed == 0 || output == 0) {
        return refuse(CopyNotReady);
    }
    std::uint8_t* r = Add(c, Kinds::ClothJobs);
    if (r == nullptr) {
        return;
    }
    StoreAt(r, primary != 0 ? deformed : record->vertices);
    StoreAt(r + 8, record->cloth_particles);
    StoreAt(r + 16, record->cloth_constraints);
    StoreAt(r + 24, record->cloth_vertex_map);
    StoreAt(r + 32, output);
    StoreAt(r + 40, deformed);
    // Tells the two variants apart: 1 for secondary, 0 for primary.
    StoreAt(r + 48, std::uint32_t{primary == 0 ? 1u : 0u});
    // What the tables and ranges hold, so the kernels read and write nothing past them.
    StoreAt(r + 52, record->cloth_constraint_count);
    StoreAt(r + 56, record->cloth_particle_count);
    StoreAt(r + 60, vertices);
    // Clears the whole constants area first, because the variants fill 240 or 80 of its 320 bytes
    // and the rest must not keep old contents.
    std::memset(r + 64, 0, 320);
    std::uint8_t* constants = r + 64;
    if (primary != 0) {
        std::memcpy(constants, reinterpret_cast<const void*>(primary), 240);
        // The view values of this frame, as the deformer view block holds them.
        std::memcpy(constants + 64, c.base + Scene::DeformerView, 64);
        std::memcpy(constants + 196, c.base + Scene::DeformerView + 64, 12);
    } else {
        std::memcpy(constants, reinterpret_cast<const void*>(secondary), 80);
    }
    // Each variant has its own maximum, at 260 for primary and 264 for secondary.
    Largest(c, LargestSoftBody + (primary != 0 ? 0 : 4), vertices);
}

// Whether the frame has written a branch job.
bool BranchJob(Context& c, std::uint64_t e) {
    const auto deformer = Load<std::uint64_t>(e + 16);
    const auto mesh = Load<std::uint64_t>(e + 56);
    const auto job = Load<std::uint64_t>(e + 72);
    const auto refuse = [&] {
        AddField(c.header, Kinds::BranchJobs.not_drawn, 1);
        return false;
    };
    if (deformer == 0 || mesh == 0 || job == 0) {
        return refuse();
    }
    const auto corners = Load<std::int32_t>(job + 204);
    // Rejects negative counts as well, which makes the unsigned cast below valid and leaves at
    // least one triangle.
    if (corners <= 2) {
        return refuse();
    }
    const Meshes::MeshRecord* record = UploadedMesh(mesh);
    const std::uint32_t triangles = static_cast<std::uint32_t>(corners) / 3;
    // A triangle takes three unshared vertices of 16 bytes, or 48 bytes. With 7 corners there are
    // 2 whole triangles, so the vertex buffer must hold at least 96 bytes.
    if (record == nullptr || record->stride != 16 || record->position == 0 ||
        (record->position & 0xFF) != 0 || record->position == PositionHalves ||
        record->vertex_bytes < 48 * std::uint64_t{triangles}) {
        return refuse();
    }
    const auto [deformed, output] =
        Deformers::Find(deformer, mesh, record, c.frame, std::uint64_t{record->vertex_bytes / 48} * 12);
    if (output == 0) {
        return refuse();
    }
    std::uint8_t* r = Add(c, Kinds::BranchJobs);
    if (r == nullptr) {
        return false;
    }
    std::memcpy(r, reinterpret_cast<const void*>(job), 192);
    StoreAt(r + 192, record->vertices);
    StoreAt(r + 200, deformed);
    StoreAt(r + 208, output);
    StoreAt(r + 216, triangles);
    StoreAt(r + 220, Load<float>(job + 192));
    StoreAt(r + 224, Load<float>(job + 196));
    Largest(c, LargestBranchJob, triangles);
    return true;
}

} // namespace

// Walks the four deformer ranges of the frame. The skin jobs do not use the view block, while the
// soft body jobs copy from it, which fixes the order of the steps.
void CaptureDeformers(Context& c) {
    const std::uint64_t fg = c.frameGraph;
    ScratchLists& lists = *c.lists;
    // Cleared before the early return, so a frame without deformers does not keep last frame's
    // addresses.
    lists.deferred.clear();
    const auto entries = Load<std::uint64_t>(fg + DeformerEntries);
    const auto list = Load<std::uint64_t>(fg + DeformerList);
    if (entries == 0 || list == 0) {
        return;
    }
    const DeformerRange skin = RangeOf(fg, entries, list, SkinRange);
    const DeformerRange soft = RangeOf(fg, entries, list, SoftBodyRange);
    const DeformerRange branch = RangeOf(fg, entries, list, BranchRange);
    const DeformerRange deferred = RangeOf(fg, entries, list, DeferredRange);
    for (std::uint32_t i = skin.first; i < skin.end; ++i) {
        SkinJob(c, skin.Entry(i));
    }
    // Deferred entries count here too, although this function just records their addresses.
    if (!soft.Empty() || !branch.Empty() || !deferred.Empty()) {
        WriteDeformerView(c.base, c.header, fg);
    }
    for (std::uint32_t i = soft.first; i < soft.end; ++i) {
        SoftBodyJob(c, soft.Entry(i));
    }
    bool branches = false;
    for (std::uint32_t i = branch.first; i < branch.end; ++i) {
        // The call stands on the left of the || so that it runs for every entry. With the operands
        // swapped, the first success would skip all later branch jobs.
        branches = BranchJob(c, branch.Entry(i)) || branches;
    }
    // The game's floats are read just for frames that wrote a branch job, because nothing else
    // here needs them.
    if (branches) {
        for (int k = 0; k < 4; ++k) {
            SetField(c.header, BranchFloats + 4 * k,
                     Load<float>(GameAddress(c, BranchFloatCells[k])));
        }
    }
    for (std::uint32_t i = deferred.first; i < deferred.end; ++i) {
        lists.deferred.push_back(deferred.Entry(i));
    }
}

namespace {

struct CasterSource {
    std::uint32_t category;
    bool alpha_source;
};

// The same four side planes as CasterPlanes, but in world space and in floats, shared by all
// casters for the test of the whole box.
CascadePlanes WorldPlanes(const Matrix (&cascades)[3]) {
    CascadePlanes out{};
    for (int k = 0; k < 3; ++k) {
        const Matrix& m = cascades[k];
        for (int axis = 0; axis < 2; ++axis) {
            for (int row = 0; row < 4; ++row) {
                out[k][2 * axis][row] = m[4 * row + 3] + m[4 * row + axis];
                out[k][2 * axis + 1][row] = m[4 * row + 3] - m[4 * row + axis];
            }
        }
    }
    return out;
}

// Tells whether each axis of the matrix has a length of at most 1.25. An axis of length 1.2 passes
// with 1.44 against 1.5625, and 1.3 fails with 1.69. The negated comparison makes NaN fail.
bool SmallAxes(const Matrix& m) {
    for (int row = 0; row < 3; ++row) {
        const float x = m[4 * row], y = m[4 * row + 1], z = m[4 * row + 2];
        if (!(x * x + y * y + z * z <= 1.25f * 1.25f)) {
            return false;
        }
    }
    return true;
}

// Values read once per frame and shared by every caster. Bit k of enabled stands for cascade k, as
// in the masks built from it.
struct CasterFrame {
    Matrix cascades[3];
    CascadePlanes planes;
    std::uint32_t enabled;
};

// Writes one caster record and then up to MaxCascadeRanges commands for each cascade that sees it.
// Invalid entries are counted as not drawn, while those masked out or outside every cascade return
// without a count.
void Caster(Context& c, const CasterFrame& f, std::uint64_t e, bool alpha_source) {
    const auto not_drawn = [&] { AddField(c.header, Kinds::Casters.not_drawn, 1); };
    const std::uint8_t flags = Load<std::uint8_t>(e + 4);
    const std::uint32_t mask = Load<std::uint8_t>(e + 5) & f.enabled;
    if (mask == 0) {
        return;
    }
    const auto range = Load<std::uint64_t>(e + 8);
    const auto mesh_entry = Load<std::uint64_t>(e + 32);
    const auto matrix_at = Load<std::uint64_t>(e + 48);
    // The mesh address is mesh_entry - 392, so a smaller value would wrap around to a bogus
    // address.
    if (range == 0 || mesh_entry < 392 || matrix_at == 0 || Load<std::uint16_t>(range + 30) == 0) {
        return not_drawn();
    }
    const IndexRange draw{Load<std::uint32_t>(range + 32), Load<std::uint32_t>(range + 68)};
    const std::uint64_t mesh = mesh_entry - 392;
    const Meshes::MeshRecord* record = UploadedMesh(mesh);
    if (draw.count == 0 || record == nullptr ||
        std::uint64_t{draw.first} + draw.count > record->index_count) {
        return not_drawn();
    }
    const auto instance = Load<std::uint64_t>(e + 16);
    Palette palette;
    std::uint64_t vertices = record->vertices;
    bool deformed = false;
    // An entry that points into its own instance draws the original vertices, with a palette if it
    // has one. Any other entry uses the deformed copy, and is dropped when no copy exists for this
    // frame.
    if (mesh_entry == instance + 296) {
        if (!DrawPalette(c, e, mesh, *record, palette)) {
            return not_drawn();
        }
    } else {
        vertices = Deformers::Find(instance, mesh, record, c.frame, 0).first;
        if (vertices == 0) {
            return not_drawn();
        }
        deformed = true;
    }

    float scale = 1.0f;
    // A negative cutoff means no texture test. The real cutoff is taken just when there is a
    // texture and the mesh has the semantic needed to sample it.
    float cutoff = -1.0f;
    std::uint32_t image = 0;
    const auto alpha = alpha_source ? Load<std::uint64_t>(e + 56) : 0;
    if (alpha != 0) {
        scale = Load<float>(alpha + 4);
        const auto texture = Load<std::uint64_t>(e + 64);
        if (texture != 0 && record->lowest_semantic != 0) {
            cutoff = Load<float>(alpha);
            image = Textures::ImageIndex(texture);
        }
    }
    // A scale below 1 is enough by itself: with scale 0.5 and no texture, the caster still goes to
    // the alpha-tested lists.
    const bool alpha_tested = (cutoff >= 0.0f && image != 0) || scale < 1.0f;

    const Matrix world = ReadMatrix(matrix_at);
    const Meshes::Bounds& b = record->bounds;
    const std::array<float, 6> box = {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]};
    std::uint32_t whole = 0;
    // Returns the cascades that the box touches and sets in whole those that contain it entirely.
    // For the latter, the walk over the leaves below could reject nothing and is skipped.
    const std::uint32_t visible = CascadeMask(f.planes, mask, box, world.data(), whole);
    if (visible == 0) {
        return;
    }
    std::uint8_t* r = Add(c, Kinds::Casters);
    if (r == nullptr) {
        return;
    }
    // Add has just counted this record, so its index is written - 1. It must be read before
    // another caster is added.
    const std::uint32_t index = Field<std::uint32_t>(c.header, Kinds::Casters.written) - 1;
    AddField(c.header, SkinnedCasters, palette.count != 0 ? 1 : 0);
    AddField(c.header, DeformedCasters, deformed ? 1 : 0);
    std::memcpy(r, world.data(), 64);
    StoreAt(r + 64, vertices);
    StoreAt(r + 72, record->stride);
    StoreAt(r + 76, record->position);
    // If both flags are set, 0x10 wins and the value is 1.
    StoreAt(r + 80, std::uint32_t{(flags & 0x10) != 0 ? 1u : (flags & 0x20) != 0 ? 2u : 0u});
    StoreAt(r + 84, image);
    StoreAt(r + 88, record->lowest_semantic);
    StoreAt(r + 92, cutoff);
    StoreAt(r + 96, palette.skin);
    StoreAt(r + 104, palette.rows);
    StoreAt(r + 112, static_cast<float>(palette.count));
    StoreAt(r + 116, scale);

    // Picks one of four lists per cascade by alpha test and flag 0x8. An alpha-tested caster with
    // the flag set uses list 2, which in cascade 1 is slot 6 with its counter at 408 + 24 = 432.
    const std::uint32_t list = 2 * (alpha_tested ? 1 : 0) + ((flags & 0x8) == 0 ? 1 : 0);
    // The acquire load pairs with a release store of the count, so the tree's nodes are visible
    // once the count is nonzero. Until then the caster is drawn whole.
    const std::uint32_t leaves = record->box_tree != nullptr
                                     ? record->leaf_count.load(std::memory_order_acquire)
                                     : 0;
    // Leaves group the mesh's indices from its start, so a draw that begins off a multiple of 3
    // would form other triangles than the ones the leaves bound.
    const bool cullable = leaves != 0 && draw.first % 3 == 0 && IsAffine(world);
    const bool welded = palette.count == 0 && !deformed && !alpha_tested && draw.first % 3 == 0 &&
                        draw.count % 3 == 0 && record->welded_groups != nullptr && SmallAxes(world);
    const std::uint32_t capacity = c.room[Kinds::Casters.kind];
    for (std::uint32_t k = 0; k < 3; ++k) {
        if ((visible & (1u << k)) == 0) {
            continue;
        }
        IndexRange ranges[MaxCascadeRanges];
        std::uint32_t count = 1;
        ranges[0] = draw;
        if (cullable && (whole & (1u << k)) == 0) {
            count = CullLeaves(record->box_tree, leaves, draw,
                               CasterPlanes(world, f.cascades[k]), ranges);
            std::uint32_t written = 0;
            for (std::uint32_t l = 0; l < 4; ++l) {
                written += Field<std::uint32_t>(c.header, CasterLists + 4 * (4 * k + l));
            }
            // Splitting must not use up command slots that other casters need. With room for 1000,
            // 998 written and 3 ranges, the ranges are joined into one from the first start to the
            // last end: (0, 96), (192, 96) and (480, 48) become 528 indices from 0. This draws the
            // culled gaps too, but loses no visible triangle, and relies on ranges in ascending
            // order.
            if (count > 1 && std::uint64_t{written} + count > capacity) {
                const std::uint32_t end = ranges[count - 1].first + ranges[count - 1].count;
                ranges[0].count = end - ranges[0].first;
                count = 1;
            }
        }
        const std::uint32_t at = 4 * k + list;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t first = record->first_index + ranges[i].first;
            std::uint32_t n = ranges[i].count;
            // The last cascade uses the welded index list. Both ends of the range are mapped into
            // that list, and a range with no welded triangles left gives n = 0 and is skipped
            // below.
            if (welded && k == 2) {
                const std::uint32_t a = Meshes::WeldedFirst(*record, ranges[i].first);
                const std::uint32_t z = Meshes::WeldedFirst(*record, ranges[i].first + n);
                first = record->welded_first + a;
                n = z > a ? z - a : 0;
            }
            if (n == 0) {
                continue;
            }
            // The last member carries the caster index, which leads the draw to its record.
            // Indices are added to the cascade's total just when the command was accepted.
            if (Append(c.lists->casters[at], c.header, CasterLists + 4 * at,
                       DrawIndexedCommand{n, 1, first, 0, index})) {
                AddField(c.header, CascadeIndices + 4 * k, n);
            }
        }
    }
}

} // namespace

// Reads the cascades once, then handles the casters of category 0 and of category 2, the latter
// with alpha data. EnabledCascades must already be set in the header.
void CaptureCasters(Context& c) {
    CasterFrame f;
    for (int k = 0; k < 3; ++k) {
        f.cascades[k] = ReadMatrix(c.frameGraph + 1232 + 272 * k);
    }
    f.planes = WorldPlanes(f.cascades);
    f.enabled = Field<std::uint32_t>(c.header, HeaderAt::EnabledCascades);
    for (const CasterSource source : {CasterSource{0, false}, CasterSource{2, true}}) {
        const Category items = Items(c.frameGraph, source.category);
        for (std::int32_t k = 0; k < items.count; ++k) {
            // Fetches the mesh record of the entry after next ahead of time, with the same guard
            // against wrapping as in Caster.
            if (k + 2 < items.count) {
                const auto ahead = Load<std::uint64_t>(items.Entry(k + 2) + 32);
                if (ahead >= 392) {
                    Meshes::Prefetch(reinterpret_cast<const void*>(ahead - 392));
                }
            }
            Caster(c, f, items.Entry(k), source.alpha_source);
        }
    }
    CaptureLeaves(c, 30);
}

// Category 30 holds shadow leaves, which go to the cascade lists. Any other category goes to the
// single list 0. Both fill the same record layout from differently arranged source blocks.
void CaptureLeaves(Context& c, std::uint32_t category) {
    const std::uint32_t enabled = Field<std::uint32_t>(c.header, HeaderAt::EnabledCascades);
    ForEachEntry(c.frameGraph, category, [&](std::uint64_t e) {
        const auto size = Load<std::uint64_t>(e + 56);
        const auto leaf = Load<std::uint64_t>(e + 64);
        const auto other = Load<std::uint64_t>(e + 72);
        const Meshes::MeshRecord* record = nullptr;
        std::uint64_t vertices = 0;
        std::uint32_t n = 0;
        std::uint32_t image = 0;
        if (size == 0 || leaf == 0 || other == 0 ||
            !MeshWithTexture(c, e, 80, record, vertices, n, image) || record == nullptr) {
            AddField(c.header, Kinds::Leaves.not_drawn, 1);
            return;
        }
        std::uint8_t* r = Add(c, Kinds::Leaves);
        if (r == nullptr) {
            return;
        }
        const std::uint32_t index = Field<std::uint32_t>(c.header, Kinds::Leaves.written) - 1;
        const auto copy = [](std::uint8_t* to, std::uint64_t from, std::size_t bytes) {
            std::memcpy(to, reinterpret_cast<const void*>(from), bytes);
        };
        // The source block of category 30 is shorter, with its later fields 64 bytes earlier than
        // in the other layout: 192 against 256, and 208 against 272. Record bytes that a category
        // does not copy are left as Add returned them.
        if (category == 30) {
            copy(r + 64, leaf + 64, 64);
        } else {
            copy(r, leaf, 64);
            copy(r + 64, leaf + 128, 128);
            copy(r + 192, other, 32);
        }
        StoreAt(r + 224, vertices);
        StoreAt(r + 232, record->stride);
        StoreAt(r + 236, record->position);
        StoreAt(r + 240, image);
        copy(r + 244, size, 8);
        if (category == 30) {
            copy(r + 252, leaf + 192, 16);
            copy(r + 268, leaf + 208, 4);
            copy(r + 272, other, 4);
            copy(r + 288, other + 4, 4);
        } else {
            copy(r + 252, leaf + 256, 16);
            copy(r + 268, leaf + 272, 4);
            copy(r + 272, other + 32, 16);
            copy(r + 288, other + 48, 4);
        }
        // A size of zero or less gives a command with 0 vertices, which draws nothing.
        const DrawCommand command{LeafVertexCount(Load<float>(size + 4), Load<float>(size), n), 1, 0,
                                  index};
        if (category != 30) {
            Append(c.lists->leaves[0], c.header, LeafLists, command);
            return;
        }
        // One record serves all cascades, since each appended command carries the same index.
        const std::uint32_t mask = Load<std::uint8_t>(e + 5) & enabled;
        for (std::uint32_t k = 0; k < 3; ++k) {
            if ((mask & (1u << k)) != 0) {
                Append(c.lists->leaves[1 + k], c.header, LeafLists + 4 + 4 * k, command);
            }
        }
    });
}

} // namespace Orvane::Capture
