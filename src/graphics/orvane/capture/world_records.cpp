// The world records of the phases "world" and "characters" besides the draw capture's:
// metaballs, branches, grass instances, decals, character glass, outlines with their instance
// copies, effect draws and water draws.
#include <algorithm>
#include <cmath>
#include <optional>

#include "graphics/orvane/capture/capture_constants.h"
#include "graphics/orvane/capture/capture_math.h"
#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/capture/world_capture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Capture {

namespace {

constexpr std::uint64_t EntryPart = 8;
constexpr std::uint64_t EntryInstance = 16;
constexpr std::uint64_t EntryMesh = 32;
constexpr std::uint64_t MeshIndicesOffset = 392;
// An instance carries its own mesh at this offset, so comparing addresses tells it apart from a
// mesh that is drawn through the deformers.
constexpr std::uint64_t InstanceMesh = 296;

constexpr std::uint32_t MetaballNeighbours = 6;
constexpr std::uint32_t EffectLists = 6;
constexpr std::uint32_t MaxPointLights = 1024;
// The environment list is the game's; no frame holds more than a handful of cube maps.
constexpr std::int32_t MaxEnvironmentEntries = 256;
// The game's table size bounds the metaballs and the sorted lists; this keeps a damaged size from
// asking for gigabytes of host list (and the metaballs' pairwise search from running for hours).
constexpr std::int32_t MaxListItems = 65536;

// Frame graph offsets.
constexpr std::uint64_t ViewMatrix = 32;
constexpr std::uint64_t DecalMatrix = 96;
constexpr std::uint64_t ProjectionMatrix = 160;
constexpr std::uint64_t GrassDistance = 288;
constexpr std::uint64_t GrassMatrix = 304;
constexpr std::uint64_t DecalList = 3104;
constexpr std::uint64_t DecalCount = 3112;
constexpr std::uint64_t EnvironmentList = 3200;
constexpr std::uint64_t EnvironmentCount = 3208;
constexpr std::uint64_t SortedLists = 3416;
constexpr std::uint64_t WindStep = 4228;
constexpr std::uint64_t WaterMode = 4232;
constexpr std::uint64_t WaterValues = 4240;

// Header offsets of this file's counters that the room table does not name.
constexpr std::size_t MetaballListLengths = 648;
constexpr std::size_t LargestGrass = 584;
constexpr std::size_t CopiesRefused = 240;
constexpr std::size_t EffectRuns = 852;
constexpr std::size_t NotDrawReferences = 860;
constexpr std::size_t EffectListsUsed = 864;
constexpr std::size_t EffectListsFormat16 = 868;

// Reads the header as it stands when a record is written, so the point lights have to be counted
// before the effect and water draws are captured.
std::uint32_t PointLights(const Context& context) {
    return std::min(Field<std::uint32_t>(context.header, HeaderAt::PointLights), MaxPointLights);
}

// 0 stands for no image: optional textures are stored that way, while callers that need the image
// refuse the entry.
std::uint32_t Image(std::uint64_t entry, std::uint64_t at) {
    const auto texture = Load<std::uint64_t>(entry + at);
    return texture != 0 ? Textures::ImageIndex(texture) : 0;
}

// An entry with its part, mesh and mesh record, ready for a record; `ok` false when one is
// missing or the record does not hold the part.
struct Drawn {
    bool ok = false;
    DrawPart part;
    std::uint64_t mesh = 0;
    const Meshes::MeshRecord* record = nullptr;
};

// The mesh lookup runs only for a drawable part with a mesh. `record` may be set while `ok` is
// false, when the part reaches past the mesh's indices, so callers have to test `ok`.
Drawn Resolve(std::uint64_t entry) {
    Drawn d;
    d.part = ReadPart(entry);
    d.mesh = MeshOf(entry);
    if (!d.part.drawable || d.mesh == 0) {
        return d;
    }
    d.record = Meshes::Find(reinterpret_cast<const void*>(d.mesh));
    d.ok = d.record != nullptr && Holds(*d.record, d.part);
    return d;
}

// An entry ready for its record: its part and mesh, and the vertices it draws.
struct Ready {
    Drawn d;
    Vertices v;
};

// The entry's part and vertices, when its game objects are there (`present`) and resolve; when
// they are not, the kind counts the entry as not drawn.
std::optional<Ready> ReadyToDraw(Context& context, const Counted& kind, std::uint64_t e,
                                 bool present) {
    // With `present` false the entry's part and mesh are not read at all, and the default Drawn
    // fails the test below.
    Ready ready{present ? Resolve(e) : Drawn{}, {}};
    if (ready.d.ok) {
        ready.v = VerticesOf(context, e, ready.d.mesh, *ready.d.record, 0);
    }
    // An address of 0 covers both a palette that could not be had and a deformer without output
    // for this instance. The entry is counted once, whichever step failed.
    if (!ready.d.ok || ready.v.address == 0) {
        AddField(context.header, kind.not_drawn, 1);
        return std::nullopt;
    }
    return ready;
}

// The mesh's place in the shared indices plus the part's place in the mesh: 30,000 and 120 give
// 30,120. Holds has to have accepted the part first, because `first` is cut to 32 bits here.
std::uint32_t FirstIndex(const Drawn& d) {
    return d.record->first_index + static_cast<std::uint32_t>(d.part.first);
}

// The items of a category, at most the game table's item count when `bounded`.
template <typename F>
void Walk(const Context& context, std::uint32_t category, bool bounded, F&& visit) {
    // A negative count visits nothing. The visitor returns to skip an entry; it cannot end the
    // walk.
    const Category c = Items(context.frameGraph, category);
    const std::int32_t n = bounded ? std::min(c.count, TableItems(context.frameGraph)) : c.count;
    for (std::int32_t k = 0; k < n; ++k) {
        visit(c.Entry(k));
    }
}

// The cube image index of the heaviest environment entry with a cube texture.
std::uint32_t HeaviestEnvironment(std::uint64_t frame_graph) {
    // The first entry with a cube is taken whatever its weight, and a later one replaces it only
    // when strictly heavier: weights 0.5, 0.8, 0.8 choose the second. A null list or no cube gives
    // 0.
    const auto list = Load<std::uint64_t>(frame_graph + EnvironmentList);
    const auto count =
        std::min(Load<std::int32_t>(frame_graph + EnvironmentCount), MaxEnvironmentEntries);
    std::uint64_t best = 0;
    float weight = 0.0f;
    for (std::int32_t i = 0; list != 0 && i < count; ++i) {
        const std::uint64_t entry = list + 112 * static_cast<std::uint64_t>(i);
        const auto cube = Load<std::uint64_t>(entry + 64);
        const auto w = Load<float>(entry + 88);
        if (cube != 0 && (best == 0 || w > weight)) {
            best = cube;
            weight = w;
        }
    }
    return best != 0 ? Textures::CubeIndex(best) : 0;
}

} // namespace

// A null part leaves the default, which is not drawable.
DrawPart ReadPart(std::uint64_t entry) {
    DrawPart p;
    const auto part = Load<std::uint64_t>(entry + EntryPart);
    if (part == 0) {
        return p;
    }
    p.drawable = Load<std::uint16_t>(part + 30) != 0;
    // Widened before the addition so that a sum past 32 bits stays large: 0xFFFFFFF0 + 0x20 gives
    // 0x100000010, which Holds refuses, where a wrapped 0x10 could pass.
    p.first = std::uint64_t{Load<std::uint32_t>(part + 32)} + Load<std::uint32_t>(part + 64);
    p.count = Load<std::uint32_t>(part + 68);
    return p;
}

// The comparison also turns null and small values into 0 instead of letting the subtraction wrap
// to a huge address.
std::uint64_t MeshOf(std::uint64_t entry) {
    const auto at = Load<std::uint64_t>(entry + EntryMesh);
    return at > MeshIndicesOffset ? at - MeshIndicesOffset : 0;
}

// The sum is 64 bits wide because `first` is. In a mesh of 600 indices, a part at 590 with 10
// indices is held and one with 11 is not.
bool Holds(const Meshes::MeshRecord& record, const DrawPart& part) {
    return part.first + part.count <= record.index_count;
}

// The two branches exclude each other: an own mesh gets its stored vertices and a palette, another
// mesh gets the deformers' output and keeps the default palette. If DrawPalette fails, the address
// stays 0 and the entry is not drawn this frame.
Vertices VerticesOf(Context& context, std::uint64_t entry, std::uint64_t mesh,
                    const Meshes::MeshRecord& record, std::uint64_t extra) {
    Vertices v;
    const auto instance = Load<std::uint64_t>(entry + EntryInstance);
    v.own = mesh == instance + InstanceMesh;
    if (v.own) {
        if (DrawPalette(context, entry, mesh, record, v.palette)) {
            v.address = record.vertices;
        }
    } else {
        v.address = Deformers::Find(instance, mesh, &record, context.frame, extra).first;
    }
    return v;
}

// 40 palette entries and a stride of 32 give 0x00280020. The limit matters because 65,536 shifted
// by 16 would wrap to 0 and look like no palette.
std::uint32_t StrideWord(const Meshes::MeshRecord& record, std::uint32_t palette_count) {
    return (std::min<std::uint32_t>(palette_count, 65535) << 16) | (record.stride & 0xFFFF);
}

std::array<std::uint32_t, 6> LayoutWords(const Meshes::MeshRecord& r) {
    return {r.position, r.lowest_semantic, r.next_semantic, r.format20, r.format7,
            r.format7_10_16};
}

// The vertices a record draws, from `at`: their address, the skin and palette rows, and the
// stride word with the palette's count.
void PutVertices(std::uint8_t* r, std::size_t at, const Meshes::MeshRecord& record,
                 const Vertices& v) {
    // These four fields take 28 bytes, which is why the callers go on at 460 after 432 and at 732
    // after 704.
    Put(r, at, v.address);
    Put(r, at + 8, v.palette.skin);
    Put(r, at + 16, v.palette.rows);
    Put(r, at + 24, StrideWord(record, v.palette.count));
}

// For draws that fetch one vertex per index number without index data, hence the test of the
// vertex count against `index_count`. On failure `record` is null, but `index_count` has been
// written, so the result has to be tested before the outputs are used.
bool MeshWithTexture(const Context& context, std::uint64_t object, std::uint32_t count_offset,
                     const Meshes::MeshRecord*& record, std::uint64_t& vertices,
                     std::uint32_t& index_count, std::uint32_t& image) {
    record = nullptr;
    const std::uint64_t mesh = MeshOf(object);
    const auto texture = Load<std::uint64_t>(object + 48);
    // Rounded down to whole triangles: 100 becomes 99.
    index_count = Load<std::uint32_t>(object + count_offset) / 3 * 3;
    if (mesh == 0 || texture == 0) {
        return false;
    }
    const Meshes::MeshRecord* r = Meshes::Find(reinterpret_cast<const void*>(mesh));
    // The stride is tested first because the division follows in the same condition.
    if (r == nullptr || r->stride == 0 || r->vertex_bytes / r->stride < index_count) {
        return false;
    }
    image = Textures::ImageIndex(texture);
    if (image == 0) {
        return false;
    }
    record = r;
    vertices = r->vertices;
    const auto instance = Load<std::uint64_t>(object + EntryInstance);
    // Unlike VerticesOf, this falls back to the mesh's stored vertices when the deformers have
    // nothing. They are handed 12 bytes per vertex: 8000 bytes at stride 16 are 500 vertices, so
    // 6000.
    if (mesh != instance + InstanceMesh) {
        const std::uint64_t size = std::uint64_t{r->vertex_bytes / r->stride} * 12;
        const std::uint64_t deformed =
            Deformers::Find(instance, mesh, r, context.frame, size).first;
        if (deformed != 0) {
            vertices = deformed;
        }
    }
    return true;
}

// Drops from `mask` the cascades whose planes leave the transformed box outside, and reports in
// `whole` those that contain it completely. A box that cannot be placed returns the mask unchanged
// with `whole` 0, so doubt costs extra drawing but loses nothing. A cascade absent from `mask` is
// not tested and cannot appear in `whole`.
std::uint32_t CascadeMask(const CascadePlanes& planes, std::uint32_t mask,
                          const std::array<float, 6>& box, const float m[16],
                          std::uint32_t& whole) {
    whole = 0;
    if (m[15] != 1.0f) {
        return mask;
    }
    double centre[3], extent[3];
    for (int j = 0; j < 3; ++j) {
        centre[j] = m[12 + j];
        extent[j] = 0.0;
    }
    // Turns the box into a centre and half extents along the world axes; the absolute values make
    // the result enclose the turned box. A side from -1 to 3 has middle 1 and half 2, and a matrix
    // row of (0.5, 0, 0) adds 0.5 to the centre and 1 to the extent in x.
    for (int k = 0; k < 3; ++k) {
        const double c = 0.5 * (double{box[k]} + box[3 + k]);
        const double h = 0.5 * (double{box[3 + k]} - box[k]);
        double scale = 0.0;
        for (int j = 0; j < 3; ++j) {
            centre[j] += c * m[4 * k + j];
            extent[j] += h * std::fabs(m[4 * k + j]);
            scale += std::fabs(m[4 * k + j]);
        }
        // A row of zeros flattens the box along that axis, and the mask is returned as it came.
        if (scale == 0.0) {
            return mask;
        }
    }
    for (int j = 0; j < 3; ++j) {
        // An unbounded mesh cannot be placed in a cascade.
        if (!std::isfinite(centre[j]) || !std::isfinite(extent[j])) {
            return mask;
        }
    }
    std::uint32_t out = mask;
    for (std::uint32_t c = 0; c < 3; ++c) {
        if ((mask & (1u << c)) == 0) {
            continue;
        }
        bool inside = true;
        for (const auto& p : planes[c]) {
            double value = p[3];
            // `value` is the plane equation at the centre and `reach` the most the box can add or
            // take away. With reach 3, a value of -5 is outside, 5 is inside, and 1 straddles the
            // plane: the cascade stays in the mask but is not whole.
            double reach = 0.0;
            double scale = std::fabs(p[3]);
            for (int j = 0; j < 3; ++j) {
                value += p[j] * centre[j];
                reach += std::fabs(p[j]) * extent[j];
                scale += std::fabs(p[j]) * (std::fabs(centre[j]) + extent[j]);
            }
            // Grows with the size of the terms that were added, so a box that misses a plane by
            // rounding alone is kept. Terms adding up to 65,536 allow a miss of 1.
            const double tolerance = scale * (1.0 / 65536.0);
            if (value + reach < -tolerance) {
                out &= ~(1u << c);
                // The break skips the update at the end of the loop, so a dropped cascade has to
                // be taken out of `whole` here.
                inside = false;
                break;
            }
            inside = inside && value - reach >= 0.0;
        }
        if (inside) {
            whole |= 1u << c;
        }
    }
    return out;
}

// Two passes: the first gathers every sphere, so that in the second an entry can find neighbours
// that come later in the list. A sphere whose own entry is not drawn still counts as a neighbour.
void CaptureMetaballs(Context& context) {
    Scene::Header& header = context.header;
    const Category items = Items(context.frameGraph, 20);
    const std::int32_t n = std::min({items.count, TableItems(context.frameGraph), MaxListItems});
    auto& spheres = context.lists->spheres;
    spheres.clear();
    for (std::int32_t k = 0; k < n; ++k) {
        const std::uint64_t e = items.Entry(k);
        spheres.push_back({e, Load<float>(e + 64), Load<float>(e + 68), Load<float>(e + 72),
                           Load<float>(e + 76)});
    }
    for (const Sphere& self : spheres) {
        const std::uint64_t e = self.entry;
        const auto block = Load<std::uint64_t>(e + 80);
        const auto matrix = Load<std::uint64_t>(e + 88);
        const std::optional<Ready> ready =
            ReadyToDraw(context, Kinds::Metaballs, e, block != 0 && matrix != 0);
        if (!ready) {
            continue;
        }
        const Drawn& d = ready->d;
        const Vertices& v = ready->v;
        std::uint8_t* r = Add(context, Kinds::Metaballs);
        if (r == nullptr) {
            continue;
        }
        // Add has just counted the record, so its index is one less than the counter; read later,
        // the counter could already include another record.
        const std::uint32_t index = Field<std::uint32_t>(header, Kinds::Metaballs.written) - 1;
        // Has to come before the neighbours are stored, since bytes 272 to 371 lie inside this
        // copy.
        CopyFromGame(r, block, 384);
        std::array<float, 4 * MetaballNeighbours> near{};
        std::uint32_t found = 0;
        for (const Sphere& other : spheres) {
            // Takes the first six in list order, not the nearest six.
            if (found == MetaballNeighbours) {
                break;
            }
            // Compared by entry, so a different sphere at the same place is still a neighbour.
            if (other.entry == e) {
                continue;
            }
            const float dx = other.x - self.x, dy = other.y - self.y, dz = other.z - self.z;
            // Radii 1 and 2 make neighbours of spheres closer than 7, and the other sphere is
            // stored with 1 / (4 + 2). Places not used stay zero, and `found` at 368 tells how
            // many are filled.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < 4.0f + self.radius + other.radius) {
                near[4 * found] = other.x;
                near[4 * found + 1] = other.y;
                near[4 * found + 2] = other.z;
                near[4 * found + 3] = 1.0f / (4.0f + other.radius);
                ++found;
            }
        }
        Put(r, 272, near);
        Put(r, 368, found);
        CopyFromGame(r + 384, matrix, 48);
        PutVertices(r, 432, *d.record, v);
        Put(r, 460, LayoutWords(*d.record));
        Put(r, 484, Image(e, 96));
        std::memset(r + 488, 0, 24);
        // Draws with and without a palette go to separate lists, each with its own length in the
        // header. The command's last value is the record's index, which ties the draw to its
        // record.
        const std::uint32_t list = v.palette.count == 0 ? 0 : 1;
        Append(context.lists->metaballs[list], header, MetaballListLengths + 4 * list,
               DrawIndexedCommand{d.part.count, 1, FirstIndex(d), 0, index});
    }
}

void CaptureBranches(Context& context) {
    Scene::Header& header = context.header;
    Walk(context, 28, false, [&](std::uint64_t e) {
        const auto branch = Load<std::uint64_t>(e + 64);
        const auto instances = Load<std::uint64_t>(e + 56);
        const auto second = Load<std::uint64_t>(e + 80);
        const Meshes::MeshRecord* record = nullptr;
        std::uint64_t vertices = 0;
        std::uint32_t count = 0, image = 0;
        // The order matters: `record` is read only after MeshWithTexture has succeeded.
        if (branch == 0 || instances == 0 || second == 0 ||
            !MeshWithTexture(context, e, 88, record, vertices, count, image) ||
            record->stride != 16 || (record->position & 0xFF) != 0 ||
            (record->position >> 8) == 7) {
            AddField(header, Kinds::Branches.not_drawn, 1);
            return;
        }
        const std::uint32_t index = Reserve(context, Kinds::Branches);
        if (index == NoRoom) {
            return;
        }
        // A count the game cannot mean would overflow the draw's vertex count.
        const float wanted = Load<float>(instances);
        std::uint32_t copies = 1;
        // Written so that NaN fails the comparison and leaves one copy. 2.3 becomes 3 copies,
        // while values below 2, 1.5 among them, stay at 1.
        if (wanted >= 2.0f) {
            copies = static_cast<std::uint32_t>(std::ceil(std::min(wanted, 65536.0f)));
        }
        std::uint8_t* r = Record(context, Kinds::Branches, index);
        CopyFromGame(r, branch, 64);
        CopyFromGame(r + 64, branch + 128, 64);
        Put(r, 128, vertices);
        Put(r, 136, record->stride);
        Put(r, 140, copies);
        Put(r, 144, image);
        CopyFromGame(r + 148, branch + 192, 8);
        CopyFromGame(r + 156, second, 20);
        // Six vertices for each triangle of each copy: 3 copies of 99 indices are 3 x 33 x 6 =
        // 594. Counted in 64 bits and then limited, so a large product cannot wrap into a small
        // draw.
        const std::uint64_t vertex_count = std::uint64_t{copies} * (count / 3) * 6;
        context.lists->branches[index] = DrawCommand{
            static_cast<std::uint32_t>(std::min<std::uint64_t>(vertex_count, 0xFFFFFFFF)), 1, 0,
            index};
    });
}

// Each grass entry needs a partner from the deferred list, which holds its mesh and job, so that
// list has to be filled before this runs. The wave phase is read once at the start and advanced at
// the end, which gives the frame's records one common phase.
void CaptureGrass(Context& context) {
    Scene::Header& header = context.header;
    const std::uint64_t fg = context.frameGraph;
    const auto& deferred = context.lists->deferred;
    const float wind = Load<float>(fg + WindStep);
    const Matrix view = ReadMatrix(fg + ViewMatrix);
    const Matrix other = ReadMatrix(fg + GrassMatrix);
    // The game's value plus 40, inverted: 60 gives 0.01.
    const float distance = 1.0f / (Load<float>(fg + GrassDistance) + 40.0f);
    const float phase = WavePhase();
    Walk(context, 31, false, [&](std::uint64_t e) {
        const auto texture = Load<std::uint64_t>(e + 56);
        const auto first = Load<std::uint64_t>(e + 72);
        const auto second = Load<std::uint64_t>(e + 80);
        const auto wanted = Load<std::uint64_t>(e + 48);
        std::uint64_t partner = 0;
        // The first deferred entry with the same key wins; null places in the list are passed
        // over.
        for (const std::uint64_t d : deferred) {
            if (d != 0 && Load<std::uint64_t>(d + 80) == wanted) {
                partner = d;
                break;
            }
        }
        const std::uint64_t job = partner != 0 ? Load<std::uint64_t>(partner + 88) : 0;
        if (texture == 0 || first == 0 || second == 0 || job == 0) {
            AddField(header, Kinds::Grass.not_drawn, 1);
            return;
        }
        const auto count = Load<std::uint32_t>(job + 272);
        const auto speed = Load<float>(job + 268);
        // Keeps the largest step among the entries. This comes before the mesh and image are
        // checked, so an entry that is then not drawn still drives the waves.
        if (speed > 1.5f) {
            context.waveStep = std::max(context.waveStep, 2.0f * speed * wind);
        }
        const auto mesh = Load<std::uint64_t>(partner + 56);
        const Meshes::MeshRecord* record =
            mesh != 0 ? Meshes::Find(reinterpret_cast<const void*>(mesh)) : nullptr;
        // The mesh must hold `count` vertices of 32 bytes; the product is 64 bits wide so that a
        // large count cannot wrap and pass. With a count of 1 or 0, half of it would be nothing to
        // draw.
        if (record == nullptr || record->stride != 32 ||
            record->vertex_bytes < 32 * std::uint64_t{count} || count <= 1) {
            AddField(header, Kinds::Grass.not_drawn, 1);
            return;
        }
        const std::uint32_t image = Textures::ImageIndex(texture);
        if (image == 0) {
            AddField(header, Kinds::Grass.not_drawn, 1);
            return;
        }
        std::uint8_t* r = Add(context, Kinds::Grass);
        if (r == nullptr) {
            return;
        }
        const std::uint32_t half = count / 2;
        // The largest entry in groups of 64, rounded up: a count of 1000 halves to 500, which
        // needs 8 groups.
        SetField(header, LargestGrass,
                 std::max(Field<std::uint32_t>(header, LargestGrass), (half + 63) / 64));
        const Matrix j = ReadMatrix(job);
        CopyFromGame(r, job, 128);
        Put(r, 128, Multiply(j, view));
        Put(r, 192, Multiply(j, other));
        CopyFromGame(r + 256, job + 256, 16);
        Put(r, 272, record->vertices);
        Put(r, 280, half);
        CopyFromGame(r + 284, job + 280, 8);
        CopyFromGame(r + 292, job + 292, 28);
        Put(r, 320, distance);
        Put(r, 324, speed > 1.5f ? phase : 0.0f);
        CopyFromGame(r + 336, first, 64);
        CopyFromGame(r + 400, first + 128, 16);
        CopyFromGame(r + 416, second, 32);
        Put(r, 448, Load<float>(first + 144));
        CopyFromGame(r + 452, second + 32, 16);
        CopyFromGame(r + 468, second + 48, 8);
        Put(r, 476, image);
        Put(r, 480, Image(e, 64));
    });
    AdvanceWavePhase(context.waveStep);
}

// Writes the decal records and, beside them, one byte per record with the result of DecalInFront.
// Bytes are added only where a record is written, so the two stay in the same order.
void CaptureDecals(Context& context) {
    Scene::Header& header = context.header;
    const std::uint64_t fg = context.frameGraph;
    auto& bytes = SceneRing::SlotLists(SceneRing::WritingSlot()).decals;
    // Cleared before the early returns, so a frame without decals does not keep the list left in
    // this slot.
    bytes.clear();
    if (fg == 0) {
        return;
    }
    const auto list = Load<std::uint64_t>(fg + DecalList);
    const std::int32_t count = std::clamp(Load<std::int32_t>(fg + DecalCount), 0,
                                          static_cast<std::int32_t>(Scene::DecalCapacity));
    if (list == 0) {
        return;
    }
    const Matrix view = ReadMatrix(fg + ViewMatrix);
    const Matrix projection = ReadMatrix(fg + ProjectionMatrix);
    const Matrix m96 = ReadMatrix(fg + DecalMatrix);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t e = list + 176 * static_cast<std::uint64_t>(i);
        const std::uint32_t image = Image(e, 64);
        // Skipped before an index is taken, so the records stay dense. Header field 628 counts the
        // records written and is also the next free index; 632 counts those left out.
        if (image == 0) {
            AddField(header, 632, 1);
            continue;
        }
        const std::uint32_t index = Field<std::uint32_t>(header, 628);
        if (index >= Scene::DecalCapacity) {
            AddField(header, 632, 1);
            continue;
        }
        SetField(header, 628, index + 1);
        std::uint8_t* r = context.decals + std::uint64_t{index} * Scene::DecalBytes;
        const Matrix b = ReadMatrix(e);
        const Matrix w = Multiply(b, view);
        const Matrix wp = Multiply(w, projection);
        Matrix inverse{};
        Invert(inverse.data(), b.data());
        const Matrix t = Multiply(m96, inverse);
        std::array<float, 16> rows{};
        // Maps each row from clip space to texture space. With w = 1, x = -1 gives 1 and x = 1
        // gives 0, while y = -1 gives 0 and y = 1 gives -1; z and w pass through.
        for (int k = 0; k < 4; ++k) {
            const float* row = &t[4 * k];
            rows[4 * k] = 0.5f * (row[3] - row[0]);
            rows[4 * k + 1] = -0.5f * (row[3] + row[1]);
            rows[4 * k + 2] = row[2];
            rows[4 * k + 3] = row[3];
        }
        Put(r, 0, w);
        Put(r, 64, wp);
        Put(r, 128, rows);
        CopyFromGame(r + 192, e + 80, 64);
        // The box's third axis in view space, reversed.
        float axis[3] = {-w[8], -w[9], -w[10]};
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // A flat box has no facing; its axis stays as it is rather than become infinite.
        if (length > 0.0f) {
            for (float& a : axis) {
                a /= length;
            }
        }
        Put(r, 256, axis);
        Put(r, 268, 0.3f * Load<float>(e + 152));
        Put(r, 272, Load<float>(e + 144));
        Put(r, 276, Load<float>(e + 148));
        Put(r, 280, Load<float>(e + 156));
        Put(r, 284, image);
        Put(r, 288, Image(e, 72));
        // The z and w parts of the four rows of the full transform, which is what DecalInFront
        // works from.
        const float a[2] = {wp[2], wp[3]}, bb[2] = {wp[6], wp[7]}, c[2] = {wp[10], wp[11]},
                    ee[2] = {wp[14], wp[15]};
        bytes.push_back(DecalInFront(a, bb, c, ee) ? 1 : 0);
    }
}

void CaptureCharacterGlass(Context& context) {
    Walk(context, 12, false, [&](std::uint64_t e) {
        const auto block = Load<std::uint64_t>(e + 56);
        const auto second = Load<std::uint64_t>(e + 64);
        const auto sub_kind = Load<std::uint32_t>(e + 52);
        // A sub kind above 7 is treated like a missing object, because only 0 to 7 fit below the
        // palette flag added further down.
        const std::optional<Ready> ready = ReadyToDraw(context, Kinds::CharacterGlass, e,
                                                       block != 0 && second != 0 && sub_kind <= 7);
        if (!ready) {
            return;
        }
        const Drawn& d = ready->d;
        const Vertices& v = ready->v;
        const std::uint32_t index = Reserve(context, Kinds::CharacterGlass);
        if (index == NoRoom) {
            return;
        }
        std::uint8_t* r = Record(context, Kinds::CharacterGlass, index);
        CopyFromGame(r, block, 320);
        CopyFromGame(r + 320, second, 112);
        PutVertices(r, 432, *d.record, v);
        Put(r, 460, 0u);
        Put(r, 464, EnemyLayout(d.mesh));
        Put(r, 528, Image(e, 72));
        Put(r, 532, Image(e, 80));
        Put(r, 536, Image(e, 88));
        std::memset(r + 540, 0, 20);
        // Sub kinds 0 to 7 without palette rows and 8 to 15 with them: sub kind 3 with a palette
        // gives 11.
        context.lists->glass_indices[index] = sub_kind + (v.palette.rows != 0 ? 8 : 0);
        context.lists->glass[index] =
            DrawIndexedCommand{d.part.count, 1, FirstIndex(d), 0, index};
    });
}

// Queues one blend job per pair of palette keys and frame, and returns where its output will lie.
// Pairs that share a cache place replace one another, and a pair that was pushed out gets a second
// job if it comes back.
std::uint64_t InstanceCopy(Context& context, const Meshes::MeshRecord& record,
                           std::uint64_t vertices, const Palette& palette, float palette_float,
                           std::uint32_t copy_stride) {
    Scene::Header& header = context.header;
    const std::uint64_t key0 = palette.skin;
    const std::uint64_t key1 = palette.rows;
    const std::uint32_t frame = FrameLow32();
    InstanceCopies::Entry& cached = InstanceCopies::At(InstanceCopies::IndexOf(key0, key1));
    if (cached.key0 == key0 && cached.key1 == key1 && cached.frame == frame) {
        return cached.address;
    }
    const std::uint32_t vertex_count = record.vertex_bytes / std::max<std::uint32_t>(1, record.stride);
    // As many vertices as both the skin data, at 16 bytes each, and the mesh provide: 16,000 skin
    // bytes and 1200 vertices give 1000.
    const std::uint32_t units = std::min(record.skin_bytes / 16, vertex_count);
    const bool jobs = HasRoom(context, Kinds::BlendJobs);
    const bool space = HasRoom(context, Kinds::BlendedVertices, units);
    std::uint64_t address = 0;
    // Both rooms are tested before either is reserved, so a refused copy uses up nothing. Each
    // shortage is noted under its own kind.
    if (!jobs || !space) {
        AddField(header, CopiesRefused, 1);
        context.missing[Kinds::BlendJobs.kind] += jobs ? 0 : 1;
        context.missing[Kinds::BlendedVertices.kind] += space ? 0 : units;
    } else {
        const std::uint32_t first = Reserve(context, Kinds::BlendedVertices, units);
        const std::uint32_t job = Reserve(context, Kinds::BlendJobs);
        std::uint8_t* r = Record(context, Kinds::BlendJobs, job);
        Put(r, 0, vertices);
        Put(r, 8, key0);
        Put(r, 16, key1);
        Put(r, 24, palette_float);
        Put(r, 28, copy_stride);
        Put(r, 32, record.position);
        Put(r, 36, record.format20);
        Put(r, 40, units);
        Put(r, 44, first);
        // Each blended vertex takes 32 bytes. The caller makes sure `blended` is not 0, so a real
        // copy is never mistaken for a refused one.
        address = context.blended + 32 * std::uint64_t{first};
    }
    // A refusal is stored as well, so further outlines with the same keys get 0 this frame without
    // being counted again.
    cached = {key0, key1, frame, 0, address};
    return address;
}

void CaptureOutlines(Context& context) {
    const bool speedups = Settings::ExperimentalSpeedups();
    Walk(context, 11, false, [&](std::uint64_t e) {
        const auto first_object = Load<std::uint64_t>(e + 48);
        const auto second_object = Load<std::uint64_t>(e + 56);
        const auto third_object = Load<std::uint64_t>(e + 64);
        const std::optional<Ready> ready =
            ReadyToDraw(context, Kinds::Outlines, e,
                        first_object != 0 && second_object != 0 && third_object != 0);
        if (!ready) {
            return;
        }
        const Drawn& d = ready->d;
        const Vertices& v = ready->v;
        const std::uint32_t quads = d.part.count / 6;
        // Tested for both kinds before reserving, so an outline that lacks quads does not leave an
        // unused record behind, nor one without a record unused quads.
        if (!HasRoom(context, Kinds::Outlines)) {
            Refuse(context, Kinds::Outlines);
            return;
        }
        if (!HasRoom(context, Kinds::OutlineQuads, quads)) {
            Refuse(context, Kinds::OutlineQuads, quads);
            return;
        }
        const std::uint32_t first_quad = Reserve(context, Kinds::OutlineQuads, quads);
        const std::uint32_t index = Reserve(context, Kinds::Outlines);
        // Deformed vertices carry their blending already.
        const Palette palette = v.own ? v.palette : Palette{};
        const float palette_float = static_cast<float>(palette.count);
        // Without skin data the stride is 0, which also rules out an instance copy below.
        const std::uint32_t copy_stride = d.record->skin != 0 ? d.record->stride : 0;
        std::uint64_t copy = 0;
        if (palette_float != 0.0f && context.blended != 0 && copy_stride != 0) {
            copy = InstanceCopy(context, *d.record, v.address, palette, palette_float, copy_stride);
        }
        std::uint8_t* r = Record(context, Kinds::Outlines, index);
        CopyFromGame(r, first_object, 160);
        CopyFromGame(r + 160, second_object, 32);
        CopyFromGame(r + 192, third_object, 48);
        Put(r, 240, v.address);
        Put(r, 248, d.record->stride);
        Put(r, 252, d.record->position);
        Put(r, 256, d.record->format20);
        Put(r, 260, palette_float);
        Put(r, 264, palette.skin);
        Put(r, 272, palette.rows);
        Put(r, 280, FirstIndex(d));
        Put(r, 284, first_quad);
        Put(r, 288, copy);
        // Each quad of 6 indices is drawn as 18 vertices: 120 indices are 20 quads and 360
        // vertices. With the speedups the command starts with no vertices, at the first vertex of
        // the quads reserved for it.
        context.lists->outlines[index] = speedups ? DrawCommand{0, 1, 18 * first_quad, index}
                                                  : DrawCommand{18 * quads, 1, 0, index};
    });
}

// Walks the six sorted lists in turn, writes a record per drawable item and joins neighbouring
// draws of the same state into runs. `sorted_items` is reused for each list and left empty.
void CaptureEffectDraws(Context& context) {
    Scene::Header& header = context.header;
    const std::uint64_t fg = context.frameGraph;
    const auto entries = Load<std::uint64_t>(fg + FrameGraph::Entries);
    const std::uint64_t cap =
        static_cast<std::uint64_t>(std::clamp(TableItems(fg), 0, MaxListItems));
    auto& items = context.lists->sorted_items;
    for (std::uint32_t n = 0; n < EffectLists; ++n) {
        const auto begin = Load<std::uint64_t>(fg + SortedLists + 32 * n);
        const auto end = Load<std::uint64_t>(fg + SortedLists + 8 + 32 * n);
        if (begin == 0 || end <= begin) {
            continue;
        }
        // Items are 12 bytes. Those beyond the limit are not read, only counted as not drawn.
        const std::uint64_t held = (end - begin) / 12;
        const std::uint64_t taken = std::min(held, cap);
        AddField(header, Kinds::EffectDraws.not_drawn,
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(held - taken, 0xFFFFFFFF)));
        items.clear();
        for (std::uint64_t i = 0; i < taken; ++i) {
            const std::uint64_t at = begin + 12 * i;
            items.push_back({Load<std::uint32_t>(at), Load<std::uint8_t>(at + 4),
                             Load<std::uint16_t>(at + 6), Load<std::uint16_t>(at + 8)});
        }
        OrderSortedItems(items);
        for (const SortedItem& item : items) {
            // The top 6 bits tell the kind of reference and the low 22 bits the place in 64-byte
            // steps: 0x68000005 has 0x1A on top and leads to entries + 320.
            if ((item.reference >> 26) != 0x1A) {
                AddField(header, NotDrawReferences, 1);
                continue;
            }
            const std::uint64_t e = entries + 64 * std::uint64_t{item.reference & 0x3FFFFF};
            const auto block = Load<std::uint64_t>(e + 88);
            const auto constants = Load<std::uint64_t>(e + 96);
            const std::optional<Ready> ready = ReadyToDraw(
                context, Kinds::EffectDraws, e, entries != 0 && block != 0 && constants != 0);
            if (!ready) {
                continue;
            }
            const Drawn& d = ready->d;
            const Vertices& v = ready->v;
            const std::uint32_t index = Reserve(context, Kinds::EffectDraws);
            if (index == NoRoom) {
                continue;
            }
            std::uint8_t* r = Record(context, Kinds::EffectDraws, index);
            CopyFromGame(r, block, 416);
            CopyFromGame(r + 416, constants, 288);
            // Lies inside the 288 bytes just copied to 416, so it has to be written after them.
            Put(r, 688, PointLights(context));
            PutVertices(r, 704, *d.record, v);
            Put(r, 732, LayoutWords(*d.record));
            for (std::uint32_t t = 0; t < 5; ++t) {
                Put(r, 756 + 4 * t, Image(e, 48 + 8 * t));
            }
            context.lists->effects[index] =
                DrawIndexedCommand{d.part.count, 1, FirstIndex(d), 0, index};

            const std::uint8_t sub = Load<std::uint8_t>(e + 104);
            const EffectRun run{n, sub <= 7 ? sub : 0u,
                                static_cast<std::uint32_t>(Load<std::uint8_t>(e + 106) >> 5),
                                v.palette.count != 0 ? 1u : 0u, index, 1};
            const auto runs = Field<std::uint32_t>(header, EffectRuns);
            EffectRun* last = runs != 0 ? &context.lists->effect_runs[runs - 1] : nullptr;
            // A draw joins the last run only with equal state and the next record index: a run
            // from 10 with 3 draws takes index 13. Skipped items use no index and do not break a
            // run, while a new list always starts one.
            if (last != nullptr && last->list == run.list && last->sub_kind == run.sub_kind &&
                last->shifted == run.shifted && last->palette == run.palette &&
                last->first + last->count == index) {
                ++last->count;
            } else {
                Append(context.lists->effect_runs, header, EffectRuns, run);
            }
            // One bit per list, so bit 2 is set once list 2 has a record.
            SetField(header, EffectListsUsed, Field<std::uint32_t>(header, EffectListsUsed) | 1u << n);
            for (std::uint32_t f = 0; f < 4; ++f) {
                // Marks the list when one of the four words at 16 of the constants is 16; one
                // match is enough.
                if (Load<std::uint32_t>(constants + 16 + 4 * f) == 16) {
                    SetField(header, EffectListsFormat16,
                             Field<std::uint32_t>(header, EffectListsFormat16) | 1u << n);
                    break;
                }
            }
        }
    }
    items.clear();
}

// The environment image is looked up at the first draw that gets a record and shared by the rest,
// so a frame without water draws does not search the list.
void CaptureWaterDraws(Context& context) {
    const std::uint64_t fg = context.frameGraph;
    std::uint32_t environment = 0;
    bool looked = false;
    Walk(context, 32, true, [&](std::uint64_t e) {
        const auto block = Load<std::uint64_t>(e + 96);
        const auto second = Load<std::uint64_t>(e + 104);
        const std::optional<Ready> ready =
            ReadyToDraw(context, Kinds::WaterDraws, e, block != 0 && second != 0);
        if (!ready) {
            return;
        }
        const Drawn& d = ready->d;
        const Vertices& v = ready->v;
        const std::uint32_t index = Reserve(context, Kinds::WaterDraws);
        if (index == NoRoom) {
            return;
        }
        if (!looked) {
            environment = HeaviestEnvironment(fg);
            looked = true;
        }
        std::uint8_t* r = Record(context, Kinds::WaterDraws, index);
        CopyFromGame(r, block, 608);
        CopyFromGame(r + 608, second, 512);
        // This value and the water fields up to 1104 replace parts of the 512 bytes copied to 608,
        // so they have to follow that copy.
        Put(r, 860, PointLights(context));
        Put(r, 1068, std::min(Load<std::uint32_t>(fg + WaterMode), 2u));
        CopyFromGame(r + 1072, fg + WaterValues, 32);
        Put(r, 1120, v.address);
        // These bytes sit where PutVertices would store skin and palette rows; water draws leave
        // them zero and store the plain stride after them.
        std::memset(r + 1128, 0, 16);
        Put(r, 1144, d.record->stride);
        Put(r, 1148, LayoutWords(*d.record));
        // The record's texture order differs from the entry's: the textures at 56 and 64 come
        // last.
        constexpr std::uint64_t textures[6] = {48, 72, 80, 88, 56, 64};
        for (std::uint32_t t = 0; t < 6; ++t) {
            Put(r, 1172 + 4 * t, Image(e, textures[t]));
        }
        Put(r, 1196, environment);
        context.lists->water[index] = DrawIndexedCommand{d.part.count, 1, FirstIndex(d), 0, index};
    });
}

} // namespace Orvane::Capture
