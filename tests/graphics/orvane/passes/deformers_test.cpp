// The deformers on Mesa's software driver, on meshes the mesh cache uploaded: ranges handed out to
// game instances and given back, their first contents, and the skin, blend, effector grid and
// cloth kernels read back against what the tests work out from the same records.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/vectors.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "support/game_mesh.h"

namespace DeformersFile {

namespace {

using namespace Orvane;
using Deformers::DeformedBytes;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

using namespace ::Test::Vectors;

// Reinterprets the 16 bits as an IEEE half and widens it. The widening is exact, so a value read
// back through here is just what the GPU record held, with no second rounding.
float FromHalf(std::uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, 2);
    return static_cast<float>(h);
}
// `low` takes bits 0 to 15 and `high` bits 16 to 31, so on a little-endian host the low half comes
// first in memory. Both values round to half precision here; expectations have to go through the
// same rounding before they are compared.
std::uint32_t Halves(float low, float high) {
    return Half(low) | (std::uint32_t{Half(high)} << 16);
}
// Copies the bits and does not convert the value. The cloth job keeps integer counts in float
// slots, and this gets them back; FromBits is the way in.
std::uint32_t Bits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}
float FromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The 11, 11 and 10-bit unsigned floats of a packed normal word, each 0.5 n + 0.5.
Vec3 UnpackNormal(std::uint32_t w) {
    // An 11-bit float has the half's five exponent bits but six mantissa bits instead of ten and
    // no sign, so a shift by 4 lines it up with a half. The 10-bit one has five mantissa bits and
    // needs 5. The 11-bit field 0x3C0 becomes 0x3C00, which is 1.0, and the component is 2 x 1 - 1
    // = 1.
    const float x = FromHalf(static_cast<std::uint16_t>((w & 0x7FF) << 4));
    const float y = FromHalf(static_cast<std::uint16_t>(((w >> 11) & 0x7FF) << 4));
    const float z = FromHalf(static_cast<std::uint16_t>(((w >> 22) & 0x3FF) << 5));
    return {2 * x - 1, 2 * y - 1, 2 * z - 1};
}
// The inverse of UnpackNormal, cutting mantissa bits off rather than rounding. For stored values
// from 0.5 to 1 the step is 1/128 in x and y and 1/64 in z, which doubles to 1/64 and 1/32 in the
// normal. That loss is why the skin checks allow 0.04 on normals.
std::uint32_t PackNormal(Vec3 n) {
    const auto small = [](float v, int bits) {
        // The clamp at zero matters because the small floats have no sign bit: a negative half's
        // bit 15 would land at bit 11 after the shift by 4 and spill into the next field. Six
        // mantissa bits give that shift of 4, five give a shift of 5.
        return std::uint32_t{Half(std::max(0.5f * v + 0.5f, 0.0f))} >> (10 - bits);
    };
    return small(n[0], 6) | (small(n[1], 6) << 11) | (small(n[2], 5) << 22);
}

// Three rows of four a bone, as the palette holds them.
using Rows = std::array<Vec4, 3>;
// Each row's dot product with (p, 1): the fourth number of a row is the shift along that axis.
// Rows blended by RowsOf go in as they are, so weights that add up to less than one shrink the
// result towards the origin.
Vec3 PlaceByRows(const Rows& rows, Vec3 p) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        out[k] = rows[k][0] * p[0] + rows[k][1] * p[1] + rows[k][2] * p[2] + rows[k][3];
    }
    return out;
}
// Turns a direction by rows that may carry scale. Each row is divided by the length of all four of
// its numbers, the shift included, so a row {1, 0, 0, 1} contributes 0.707 of x. Rows of different
// lengths therefore change the direction, which the closing Normalize does not undo. The kernel's
// normals and tangents are held to this same rule.
Vec3 TurnByRows(const Rows& rows, Vec3 v) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        const Vec4& r = rows[k];
        const float l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
        // A row of zeros, as left when no bone contributes, gives 0 here instead of a division by
        // zero.
        out[k] = l > 0 ? (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / l : 0.0f;
    }
    return Normalize(out);
}

// A game instance object, its bytes the game's own.
struct Instance {
    alignas(16) std::array<std::uint8_t, 512> bytes{};
    // The address is what identifies an instance to Deformers::Find, so an Instance has to stay
    // where it is for as long as a test uses it. Vectors of them are made at their full size and
    // never grow.
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(bytes.data());
    }
};

// A game mesh with its cloth object, laid out as the game's mesh builder leaves them.
struct Cloth {
    alignas(16) std::array<std::uint8_t, 256> object{};
    // One descriptor a table, 16 bytes each: the table's address at byte 0 and its size in bytes
    // at byte 8.
    std::array<std::array<std::uint8_t, 16>, 3> descriptors{};
    std::vector<std::uint8_t> particles, constraints, map;

    // Stores raw addresses of this object, its descriptors and its tables in the mesh's bytes.
    // Fill the tables first, and do not resize them or move the Cloth afterwards, or the mesh
    // names memory that is no longer theirs. The mesh itself may still be moved, since the
    // addresses point here and not into it.
    void Attach(::Test::GameMesh& mesh, std::uint32_t count) {
        ::Test::Put<std::uint64_t>(mesh.object.data(), Meshes::Game::MeshCloth,
                                   reinterpret_cast<std::uint64_t>(object.data()));
        ::Test::Put<std::uint32_t>(object.data(), Meshes::Game::ClothParticleCount, count);
        // `places` and `tables` are walked with one index, so their orders have to agree:
        // particles, constraints, vertex map.
        const std::size_t places[3] = {Meshes::Game::ClothParticles, Meshes::Game::ClothConstraints,
                                       Meshes::Game::ClothVertexMap};
        std::vector<std::uint8_t>* tables[3] = {&particles, &constraints, &map};
        for (int i = 0; i < 3; ++i) {
            ::Test::Put<std::uint64_t>(object.data(), places[i],
                                       reinterpret_cast<std::uint64_t>(descriptors[i].data()));
            ::Test::Put<std::uint64_t>(descriptors[i].data(), 0,
                                       reinterpret_cast<std::uint64_t>(tables[i]->data()));
            ::Test::Put<std::uint32_t>(descriptors[i].data(), 8,
                                       static_cast<std::uint32_t>(tables[i]->size()));
        }
    }
};

// A game mesh the cache holds; its model is unloaded with it.
struct Uploaded {
    // `model` is given the address of the member `mesh`, which works because `mesh` is declared
    // first and so is built first. The object must then keep its address; the fixture holds each
    // one through a unique_ptr so that its vector can grow without moving them.
    explicit Uploaded(::Test::GameMesh game) : mesh(std::move(game)), model({&mesh}) {
        // Moved here: the stream names this copy's descriptor.
        ::Test::Put<std::uint64_t>(mesh.object.data(), Meshes::Game::MeshStream,
                                   reinterpret_cast<std::uint64_t>(mesh.vertex_descriptor.data()));
        if (!mesh.skin.empty()) {
            mesh.SetSkin(16, mesh.skin);
        }
    }
    // The unload is announced while the mesh and model bytes still exist, as members are destroyed
    // after this body has run.
    ~Uploaded() {
        Meshes::OnUnload(model.Pointer());
    }
    std::uint64_t Shape() const {
        return reinterpret_cast<std::uint64_t>(mesh.Pointer());
    }
    // Looks the record up anew on every call, so it follows the cache's present state and is null
    // once the cache no longer holds the mesh.
    const Meshes::MeshRecord* Record() const {
        return Meshes::Find(mesh.Pointer());
    }
    ::Test::GameMesh mesh;
    ::Test::GameModel model;
};

// Vertices of 32 bytes: position (three floats), packed normal, tangent (four halves), and two
// floats that only the copy carries.
constexpr std::uint16_t Stride = 32;
constexpr std::uint32_t NormalAt = 12;
constexpr std::uint32_t TangentAt = 16;

struct SkinVertex {
    Vec3 position;
    Vec3 normal;
    Vec3 tangent;
    float tangent_w;
    std::array<float, 2> extra;
};

// Lays a vertex out as position at 0, normal word at 12, tangent halves at 16 and 20, and the two
// extra floats at 24, 32 bytes in all. Normals and tangents lose precision here, so the
// expectations start from these bytes and not from the SkinVertex values.
std::vector<std::uint8_t> VertexBytes(const std::vector<SkinVertex>& vertices) {
    std::vector<std::uint8_t> out(vertices.size() * Stride);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        std::uint8_t* v = out.data() + i * Stride;
        const SkinVertex& s = vertices[i];
        PutAt(v, 0, s.position);
        PutAt(v, NormalAt, PackNormal(s.normal));
        PutAt(v, TangentAt, Halves(s.tangent[0], s.tangent[1]));
        PutAt(v, TangentAt + 4, Halves(s.tangent[2], s.tangent_w));
        PutAt(v, 24, s.extra);
    }
    return out;
}

// Each vertex differs from its neighbours in every attribute, so a kernel that read the wrong
// vertex or offset would show. The tangent's w alternates between 1 and -1 and the extra floats
// are t and -t, which lets the checks see whether bytes outside the skinned attributes survive.
Test::GameMesh SkinnedMesh(std::uint32_t count) {
    ::Test::GameMesh mesh{Stride, {{3, 0, 0}, {20, 12, 2}, {7, 16, 3}, {2, 24, 1}}};
    std::vector<SkinVertex> vertices;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i);
        vertices.push_back({{0.1f * t, 1.0f - 0.05f * t, 0.5f + 0.02f * t},
                            Normalize({std::sin(t), std::cos(t), 0.5f}),
                            Normalize({std::cos(t), -std::sin(t), 0.25f}),
                            i % 2 == 0 ? 1.0f : -1.0f,
                            {t, -t}});
    }
    mesh.SetVertices(VertexBytes(vertices));
    return mesh;
}

// A mesh of `count` vertices of 16 bytes (position and a packed normal word).
Test::GameMesh SmallMesh(std::uint32_t count) {
    ::Test::GameMesh mesh{16, {{3, 0, 0}, {20, 12, 2}}};
    std::vector<std::uint8_t> bytes(16 * std::size_t{count});
    for (std::uint32_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i);
        PutAt(bytes.data(), 16 * i, Vec3{t, 0.5f * t, -t});
        PutAt(bytes.data(), 16 * i + 12, PackNormal(Normalize({0.2f * t, 1.0f, 0.1f})));
    }
    mesh.SetVertices(std::move(bytes));
    return mesh;
}

// The shared fixture. It starts the mesh cache and the deformers, stands in for the render thread
// through RunFrame and RecordFrame, and owns the mapped scene slot and a table buffer that the
// kernels read by device address. `frame` advances with each RunFrame, while `game_frame`, which
// idle instances are judged by, moves when a test sets it.
class DeformersTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device nothing below can be made. This return leaves SetUp alone, so derived
        // fixtures repeat the check before they use the slot or tables.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        StartDeformers(false);
        for (std::size_t k = 0; k < Scene::RoomCounts; ++k) {
            room[k] = 4;
        }
        // The slot's size and the places of its arrays both come from `room`, so the room has to
        // be settled before the header copies it and before the slot is created.
        room[8] = 64; // blended vertices: no array of their own
        header.room = room;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // A zeroed slot means a job array a test does not fill reads as zeros and not as leftover
        // memory.
        std::memset(slot.mapped, 0, slot.size);
        tables = memory().CreateBuffer(1 << 16, vk::BufferUsageFlagBits::eStorageBuffer,
                                       Placement::Upload);
        ASSERT_NE(tables.mapped, nullptr);
        std::memset(tables.mapped, 0, tables.size);
        // Drops what was counted while starting up. Taking the counts clears new_instances,
        // retired and mismatched, whereas instances and bytes stay as running totals, so a test
        // sees just its own events.
        Deformers::TakeCounts();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // Destroying the Uploaded objects unloads their models. The frames that follow give
            // the cache and the deformers time to let go of them before the buffers go.
            uploaded.clear();
            // Released meshes retire in the third update after their release.
            for (int i = 0; i < 4; ++i) {
                RunFrame(game_frame);
            }
            memory().Destroy(slot);
            memory().Destroy(tables);
            // The setting outlives a single test, so it is put back, and the remembered value
            // dropped, or a later test would inherit the speedups from a blend test.
            Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
            SettingsDetail::ForgetExperimentalSpeedups();
        }
        // Adds this test's lines to a total kept for the whole process. The limit on these lines
        // spans all tests, so NewRangesStartAsTheMeshsVerticesAndZeros has to count those logged
        // by tests before it as well.
        instance_lines += LoggedCount("Orvane: deformed instance ");
        if (instance_line.empty()) {
            instance_line = LoggedLine("Orvane: deformed instance ");
        }
        GpuTest::TearDown();
    }

    // May be called again in a test to start over with the other setting. The setting is changed
    // and its remembered value dropped before Start, because Start decides whether there is a
    // blended buffer: BlendedAddress is 0 after a start without speedups.
    void StartDeformers(bool speedups) {
        Settings::Change([speedups](Settings::Values& v) { v.experimental_speedups = speedups; });
        SettingsDetail::ForgetExperimentalSpeedups();
        ASSERT_TRUE(Deformers::Start(device(), memory())) << Logged();
    }

    // One frame of the render thread's work before its sections: the mesh cache, then the
    // deformers, and what `record` adds.
    void RunFrame(std::uint64_t game, const std::function<void(vk::CommandBuffer)>& record = {}) {
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) {
            // Both updates are told that the frame two back has finished. Whatever is held for
            // frame n can thus be let go in the update of frame n + 2 at the earliest, and several
            // tests count frames by that rule.
            Meshes::Update(cmd, frame, frame - 2);
            Deformers::Update(cmd, frame, frame - 2, game);
            if (record) {
                record(cmd);
            }
        });
    }
    // Adds the kernels to the frame, behind both updates in the same command buffer. Jobs and
    // header words must be in place before the call, as Record takes the header and the slot's
    // address at once.
    void RecordFrame(std::uint64_t game) {
        RunFrame(game,
                 [&](vk::CommandBuffer cmd) { Deformers::Record(cmd, header, slot.address); });
    }

    // Hands the model to the cache and runs a frame so that its record exists on return. Note the
    // side effects: `frame` goes up by one, and entries found earlier go through an Update. The
    // reference stays good while further meshes are uploaded.
    const Uploaded& Upload(::Test::GameMesh mesh) {
        uploaded.push_back(std::make_unique<Uploaded>(std::move(mesh)));
        Meshes::OnBuilt(uploaded.back()->model.Pointer());
        RunFrame(game_frame);
        EXPECT_NE(uploaded.back()->Record(), nullptr);
        return *uploaded.back();
    }

    // Returns the addresses of the vertices and of the state. A refusal gives 0 for both, and the
    // second is also 0 when no extra bytes are asked for and the mesh has no cloth.
    std::pair<std::uint64_t, std::uint64_t> Find(const Instance& instance, const Uploaded& mesh,
                                                 std::uint64_t extra = 0) {
        return Deformers::Find(instance.Address(), mesh.Shape(), mesh.Record(), game_frame, extra);
    }

    // Turns a device address into an offset for copies and fills. The address has to lie in the
    // deformed buffer: a 0 from a refused Find would wrap around.
    std::uint64_t Offset(std::uint64_t address) const {
        return address - DeformersDetail::DeformedAddress();
    }

    // Copies through a temporary host-visible buffer. The bytes are moved into the vector before
    // that buffer is destroyed, since its mapping ends with it.
    std::vector<std::uint8_t> ReadBuffer(vk::Buffer buffer, std::uint64_t offset,
                                         std::uint64_t bytes) {
        Buffer readback = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                                Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(buffer, readback.buffer, vk::BufferCopy{offset, 0, bytes},
                           device().dispatch);
        });
        std::vector<std::uint8_t> out(readback.mapped, readback.mapped + bytes);
        memory().Destroy(readback);
        return out;
    }
    std::vector<std::uint8_t> ReadDeformed(std::uint64_t address, std::uint64_t bytes) {
        return ReadBuffer(DeformersDetail::DeformedBuffer(), Offset(address), bytes);
    }
    // Fills the deformed buffer with a byte, as memory left by earlier instances.
    void Soil(std::uint8_t byte) {
        // A fill writes whole 32-bit words, so the byte is repeated four times: 0xAB becomes
        // 0xABABABAB.
        const std::uint32_t word = 0x01010101u * byte;
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.fillBuffer(DeformersDetail::DeformedBuffer(), 0, VK_WHOLE_SIZE, word,
                           device().dispatch);
        });
    }

    // Writes a header word by its byte offset. The header lives on the CPU and is handed to
    // Record, so a change counts from the next RecordFrame.
    void SetHeader(std::size_t offset, std::uint32_t value) {
        PutAt(&header, offset, value);
    }
    void SetHeader64(std::size_t offset, std::uint64_t value) {
        PutAt(&header, offset, value);
    }
    // Points into mapped memory that the kernels read directly. Write a job before the frame that
    // runs it is recorded.
    std::uint8_t* SlotAt(std::uint64_t offset) {
        return slot.mapped + offset;
    }
    // Bytes of the test's own table buffer and their device address.
    std::uint64_t Table(std::uint64_t offset) const {
        return tables.address + offset;
    }

    // The run's "deformed instance" lines so far, and the first of them.
    inline static std::size_t instance_lines = 0;
    inline static std::string instance_line;
    // Starts above 2 so that `frame - 2`, the finished frame, cannot wrap below zero.
    std::uint64_t frame = 10;
    std::uint64_t game_frame = 1000;
    Scene::Room room{};
    Scene::Header header{};
    Buffer slot{};
    Buffer tables{};
    // Declared as pointers because each Uploaded hands out its own address to its model and to the
    // references tests keep.
    std::vector<std::unique_ptr<Uploaded>> uploaded;
};

// ---- Ranges ----

TEST_F(DeformersTest, RangesAreSizedAndFoundAgainWithoutAnotherReservation) {
    const Uploaded& skinned = Upload(SkinnedMesh(20)); // 640 bytes
    Instance a, b, c;
    const std::uint64_t base = DeformersDetail::DeformedAddress();
    const auto first = Find(a, skinned);
    // A fresh buffer is one free range, and the first fit starts at its beginning. 640 bytes round
    // up to three blocks of 256, so the next range begins at 768.
    EXPECT_EQ(first.first, base);
    EXPECT_EQ(first.second, 0u) << "no state asked for";
    EXPECT_EQ(Find(a, skinned), first) << "the repeat";

    // Vertices rounded to 256 bytes, the wanted extra bytes likewise behind them.
    const auto second = Find(b, skinned, 100);
    // Here the extra bytes are 100, which round to 256: the state sits 768 bytes into the range,
    // and the range as a whole takes 1,024.
    EXPECT_EQ(second.first, base + 768);
    EXPECT_EQ(second.second, base + 768 + 768);

    // A cloth mesh of 9 particles sizes its own state: (9 / 8) x 256 + 256 bytes.
    ::Test::GameMesh cloth_mesh = SmallMesh(4);
    Cloth cloth;
    cloth.particles.assign(8 * 9, 0);
    cloth.constraints.assign(4, 0);
    cloth.map.assign(8, 0);
    cloth.Attach(cloth_mesh, 9);
    const Uploaded& cloth_shape = Upload(std::move(cloth_mesh));
    ASSERT_EQ(cloth_shape.Record()->cloth_particle_count, 9u);
    // The 4,096 asked for is passed over in favour of the cloth's own size. With 9 particles that
    // is 1 x 256 + 256 = 512 bytes, enough for a 32-byte header and 9 x 32 bytes of particles, 320
    // in all. The four vertices take 64 bytes, rounded to 256.
    const auto third = Find(c, cloth_shape, 4096);
    EXPECT_EQ(third.first, base + 768 + 1024);
    EXPECT_EQ(third.second, third.first + 256);
    const Deformers::Counts counts = Deformers::TakeCounts();
    EXPECT_EQ(counts.instances, 3u);
    EXPECT_EQ(counts.bytes, 768u + 1024 + 256 + 512);
    EXPECT_EQ(counts.new_instances, 3u);
    // Taking the counts cleared the new ones, while the number of instances held stands until one
    // retires.
    EXPECT_EQ(Deformers::TakeCounts().new_instances, 0u);
    EXPECT_EQ(Deformers::TakeCounts().instances, 3u);
    EXPECT_EQ(Find(b, skinned, 100), second);
    EXPECT_EQ(Find(c, cloth_shape, 4096), third);
    EXPECT_EQ(Deformers::TakeCounts().new_instances, 0u);
}

TEST_F(DeformersTest, FindLeavesTheGamesInstanceObjectsAsTheyWere) {
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    const Uploaded& other = Upload(SkinnedMesh(8));
    // The game's own bytes, among them words that read as small entry numbers.
    std::vector<Instance> instances(5);
    for (std::size_t k = 0; k < instances.size(); ++k) {
        for (std::size_t i = 0; i < 512; i += 4) {
            // The words cycle through 0, 1 and 2, shifted by the instance's number: instance 1
            // begins 1, 2, 0. Code that kept its own entry number inside the game object could
            // take them for one.
            PutAt<std::uint32_t>(instances[k].bytes.data(), i,
                                 static_cast<std::uint32_t>((i / 4 + k) % 3));
        }
    }
    const std::vector<Instance> kept = instances;
    Instance& plain = instances[0];
    Instance& with_state = instances[1];
    Instance& marked = instances[2];
    Instance& stale = instances[3];
    Instance& idle = instances[4];
    game_frame = 3000;
    const auto range = Find(plain, skinned);
    ASSERT_NE(range.first, 0u);
    EXPECT_EQ(Find(plain, skinned), range);
    EXPECT_NE(Find(with_state, skinned, 100).second, 0u);
    EXPECT_NE(Find(idle, other).first, 0u);
    // The cannot-deform mark.
    Uploaded& spoiled = const_cast<Uploaded&>(other);
    ::Test::Put<std::uint16_t>(spoiled.mesh.object.data(), 10, 7);
    // The first call looks at the shape and refuses it, the second is answered from what was
    // remembered. Neither may leave a trace in the game's object.
    EXPECT_EQ(Find(marked, spoiled).first, 0u);
    EXPECT_EQ(Find(marked, spoiled).first, 0u);
    ::Test::Put<std::uint16_t>(spoiled.mesh.object.data(), 10, Meshes::Game::CachedKind);
    EXPECT_EQ(Deformers::Find(stale.Address(), skinned.Shape(), other.Record(), game_frame, 0),
              (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // Retired, then found anew.
    RunFrame(game_frame);
    // 700 frames is past the 600 an instance may go unseen. `plain` is found again before each
    // update and so keeps its entry, while `with_state` and `idle` lose theirs.
    game_frame += 700;
    for (int i = 0; i < 4; ++i) {
        Find(plain, skinned);
        RunFrame(game_frame);
    }
    EXPECT_NE(Find(idle, other).first, 0u);
    // Four entries were made: for `plain`, `with_state` and `idle`, and a second one for `idle`
    // after it retired. The marked and the stale instance got none.
    EXPECT_EQ(Deformers::TakeCounts().new_instances, 4u);
    for (std::size_t k = 0; k < instances.size(); ++k) {
        EXPECT_EQ(instances[k].bytes, kept[k].bytes) << "instance " << k;
    }
}

TEST_F(DeformersTest, TheRepeatTakesNoLockAfterRetiringAndReuse) {
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    Instance a, b, c;
    game_frame = 2000;
    const auto first = Find(a, skinned);
    const auto kept = Find(c, skinned);
    RunFrame(game_frame);
    // a goes unseen until its entry and range are given back.
    game_frame += 601;
    // `c` is found before every update so that it stays in use. The four frames cover the
    // retirement of `a` and the wait until its range may be handed out again.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Find(c, skinned), kept);
        RunFrame(game_frame);
    }
    Deformers::Counts counts = Deformers::TakeCounts();
    ASSERT_EQ(counts.retired, 1u);
    ASSERT_EQ(counts.instances, 1u);
    // b takes a's entry and range; a is a new instance again.
    const auto reused = Find(b, skinned);
    // `a` had the lowest range, so it is the first that fits `b`. That puts `b` where `a` was
    // remembered to be, the case in which a lookup that trusted an old entry number would give two
    // instances the same range.
    EXPECT_EQ(reused, first);
    const auto again = Find(a, skinned);
    EXPECT_NE(again.first, 0u);
    EXPECT_NE(again.first, reused.first);
    EXPECT_NE(again.first, kept.first);
    EXPECT_EQ(Deformers::TakeCounts().new_instances, 2u);
    RunFrame(game_frame);

    // With the table's lock held elsewhere, none of the three waits.
    std::unique_lock<std::mutex> held = DeformersDetail::HoldTable();
    auto repeats = std::async(std::launch::async, [&] {
        return std::array{Find(a, skinned), Find(b, skinned), Find(c, skinned)};
    });
    EXPECT_EQ(repeats.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a repeat waited for the lock";
    // Unlocked before get(), so that a find which did wait can finish and the test fails with a
    // message instead of hanging.
    held.unlock();
    const auto found = repeats.get();
    EXPECT_EQ(found[0], again);
    EXPECT_EQ(found[1], reused);
    EXPECT_EQ(found[2], kept);
    counts = Deformers::TakeCounts();
    EXPECT_EQ(counts.new_instances, 0u);
    EXPECT_EQ(counts.instances, 3u);
}

TEST_F(DeformersTest, AnInstanceIsLookedForInABoundedNumberOfPlaces) {
    const Uploaded& small = Upload(SmallMesh(1));
    const Uploaded& other = Upload(SmallMesh(2));
    Uploaded& spoiled = const_cast<Uploaded&>(other);
    ::Test::Put<std::uint16_t>(spoiled.mesh.object.data(), 10, 7);
    // Instance objects (overlapping: they are only looked at by address) that share one home.
    std::vector<std::uint8_t> space(8 << 20);
    // Rounds up to a multiple of 16, the alignment of an Instance, so that the walk starts at a
    // plausible object address.
    const std::uint64_t start = reinterpret_cast<std::uint64_t>(space.data() + 15) & ~15ull;
    const std::uint32_t home = DeformersDetail::RememberedHome(start);
    std::vector<std::uint64_t> same;
    const std::uint64_t end = reinterpret_cast<std::uint64_t>(space.data() + space.size());
    // Steps by 4 bytes to gather many addresses from little memory. The bound keeps a whole
    // 512-byte object inside the block at each address.
    for (std::uint64_t at = start; at + 512 <= end; at += 4) {
        if (DeformersDetail::RememberedHome(at) == home) {
            same.push_back(at);
        }
    }
    constexpr std::uint32_t Probes = DeformersDetail::RememberedProbes;
    // Three groups are needed: Probes addresses for marks, Probes for ranges and one more that
    // finds no place.
    ASSERT_GE(same.size(), 2 * Probes + 1);
    const auto find = [&](std::uint64_t instance, const Uploaded& mesh) {
        return Deformers::Find(instance, mesh.Shape(), mesh.Record(), game_frame, 0);
    };
    // Marks fill every place; instances with ranges push them out.
    for (std::uint32_t k = 0; k < Probes; ++k) {
        EXPECT_EQ(find(same[k], spoiled).first, 0u);
    }
    // Each of them had its shape looked at and refused, which leaves one mark a place.
    EXPECT_EQ(Deformers::TakeCounts().mismatched, Probes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t k = 0; k < Probes; ++k) {
        // A mark is worth less than an entry number, since losing it costs one more look at the
        // shape. These finds may therefore take the marks' places, although all places were in
        // use.
        ranges.push_back(find(same[Probes + k], small));
        ASSERT_NE(ranges.back().first, 0u) << k;
    }
    // Now every place holds an entry number: one more instance gets nothing rather than a range
    // it could not find again, and the others keep theirs.
    EXPECT_EQ(find(same[2 * Probes], small), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(find(same[2 * Probes], small).first, 0u);
    for (std::uint32_t k = 0; k < Probes; ++k) {
        // The refusals just before must not have pushed anyone out: each instance gets the range
        // it was given at first.
        EXPECT_EQ(find(same[Probes + k], small), ranges[k]) << k;
    }
    const Deformers::Counts counts = Deformers::TakeCounts();
    EXPECT_EQ(counts.instances, Probes);
    EXPECT_EQ(counts.new_instances, Probes);
    EXPECT_TRUE(LoggedContains("Orvane: no place to remember deformed instance "));
    // A mark pushed out only costs another look at the shape.
    EXPECT_EQ(find(same[0], spoiled).first, 0u);
    // The count of 1 shows the shape was looked at anew. Had the mark still been there, the count
    // would have stayed 0.
    EXPECT_EQ(Deformers::TakeCounts().mismatched, 1u);
    ::Test::Put<std::uint16_t>(spoiled.mesh.object.data(), 10, Meshes::Game::CachedKind);
}

TEST_F(DeformersTest, ShapesThatDoNotMatchTheirRecordGetNothing) {
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    const Uploaded& other = Upload(SkinnedMesh(8));
    // One way of spoiling a shape. `marked` tells whether the refusal is remembered: a kind or
    // attribute count that cannot be deformed is, but a shape that merely disagrees with its
    // record is not, as it may agree later.
    struct Case {
        const char* what;
        std::function<void(::Test::GameMesh&)> change;
        bool marked;
    };
    const Case cases[] = {
        {"another type",
         [](::Test::GameMesh& m) { ::Test::Put<std::uint16_t>(m.object.data(), 10, 7); }, true},
        {"17 attributes",
         [](::Test::GameMesh& m) { ::Test::Put<std::uint16_t>(m.object.data(), 96 + 28, 17); },
         true},
        {"another stride",
         [](::Test::GameMesh& m) { ::Test::Put<std::uint16_t>(m.object.data(), 96 + 24, 16); },
         false},
        {"fewer vertices",
         [](::Test::GameMesh& m) { m.SetVertices(std::vector<std::uint8_t>(32 * 19)); }, false},
        {"the position elsewhere", [](::Test::GameMesh& m) { m.object[96 + 54] = 4; }, false},
    };
    // One instance a case, so that a mark left by one case cannot answer for the next.
    std::vector<Instance> instances(std::size(cases));
    std::uint64_t held = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const Instance& a = instances[k];
        Uploaded& shape = const_cast<Uploaded&>(skinned);
        // A copy taken before the change. It supplies the bytes to put back, but its addresses are
        // not used: the descriptor is pointed at the restored vector again, with 20 x 32 = 640
        // bytes.
        const ::Test::GameMesh kept = shape.mesh;
        c.change(shape.mesh);
        EXPECT_EQ(Find(a, shape), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
        EXPECT_EQ(Deformers::TakeCounts().mismatched, 1u);
        shape.mesh.object = kept.object;
        shape.mesh.vertices = kept.vertices;
        ::Test::Put<std::uint64_t>(shape.mesh.vertex_descriptor.data(), 0,
                                   reinterpret_cast<std::uint64_t>(shape.mesh.vertices.data()));
        ::Test::Put<std::uint32_t>(shape.mesh.vertex_descriptor.data(), 8, 640);
        if (c.marked) {
            // The mark holds for this shape without a look at it.
            EXPECT_EQ(Find(a, shape).first, 0u);
            EXPECT_EQ(Deformers::TakeCounts().mismatched, 0u);
        } else {
            // Nothing was remembered: the mended shape is looked at again.
            EXPECT_NE(Find(a, shape).first, 0u);
            // Counts the cases that end with a range, to be compared with the instances held once
            // all cases are through.
            ++held;
        }
    }
    EXPECT_EQ(Deformers::TakeCounts().instances, held);
    // A record of another mesh (the shape was rebuilt) is stale: nothing, no mark.
    Instance b;
    // Neither another mesh's record nor none at all leaves a mark. `b` gets a range as soon as the
    // right record is passed, which a mark for this shape would have prevented.
    EXPECT_EQ(Deformers::Find(b.Address(), skinned.Shape(), other.Record(), game_frame, 0).first,
              0u);
    EXPECT_EQ(Deformers::Find(b.Address(), skinned.Shape(), nullptr, game_frame, 0).first, 0u);
    EXPECT_EQ(Deformers::TakeCounts().instances, held);
    EXPECT_NE(Find(b, skinned).first, 0u) << "no mark was left";
    // The mark is for one shape: another shape is looked at.
    EXPECT_NE(Find(instances[0], other).first, 0u);
}

TEST_F(DeformersTest, IdleInstancesRetireAfter600FramesAndTheirRangesMerge) {
    const Uploaded& skinned = Upload(SkinnedMesh(20)); // 768 bytes a range
    Instance a, b, c;
    const std::uint64_t base = DeformersDetail::DeformedAddress();
    game_frame = 2000;
    EXPECT_EQ(Find(a, skinned).first, base);
    EXPECT_EQ(Find(b, skinned).first, base + 768);
    EXPECT_EQ(Find(c, skinned).first, base + 1536);
    // Runs an update while all three are fresh, so their first copies are done and what follows
    // concerns entries in normal use.
    RunFrame(game_frame); // initialised and live
    // c stays in use; a and b go unseen.
    for (const std::uint64_t game : {2300ull, 2600ull}) {
        game_frame = game;
        Find(c, skinned);
        RunFrame(game);
    }
    // At game frame 2600 `a` and `b`, last seen at 2000, have been unseen for exactly 600 frames.
    // The limit is passed at 601, which the update at 2601 reaches.
    EXPECT_EQ(Deformers::TakeCounts().retired, 0u) << "600 frames unseen are not yet too many";
    Find(c, skinned);
    game_frame = 2601;
    RunFrame(game_frame);
    EXPECT_EQ(Deformers::TakeCounts().retired, 2u);
    const std::uint64_t retired_in = frame;
    // The ranges come back once the frame after the retirement has finished.
    const auto free = [] { return DeformersDetail::FreeRanges(); };
    // The first free byte is still 3 x 768 = 2,304. A retired entry's range stays out of the free
    // list because frames in flight may still read it.
    EXPECT_EQ(free().front().first, 2304u) << "still held";
    // Runs until the frame after the retirement counts as finished. With retirement in frame r
    // that takes three more frames: the update of r + 3 is told that r + 1 is done.
    while (frame - 2 < retired_in + 1) {
        EXPECT_EQ(free().front().first, 2304u);
        Find(c, skinned);
        RunFrame(game_frame);
    }
    ASSERT_EQ(free().size(), 2u);
    // Two neighbouring ranges of 768 come back as one of 1,536. Without the merge a request larger
    // than 768 could not use that space.
    EXPECT_EQ(free()[0], (std::pair<std::uint64_t, std::uint64_t>{0, 1536})) << "merged";
    EXPECT_EQ(free()[1].first, 2304u);
    const Deformers::Counts counts = Deformers::TakeCounts();
    EXPECT_EQ(counts.instances, 1u);
    EXPECT_EQ(counts.bytes, 768u);

    // Seen again, a gets a range anew, first fit from the merged one; a larger one fits there
    // too.
    const Uploaded& larger = Upload(SkinnedMesh(30)); // 1,024 bytes
    Instance d;
    EXPECT_EQ(Find(a, skinned).first, base);
    // `a` took the first 768 bytes of the merged range, which leaves 768 there. `d` has 30 x 32 =
    // 960 bytes, rounded to 1,024, so it goes behind `c`.
    EXPECT_EQ(Find(d, larger).first, base + 2304) << "768 left at 768";
    Instance e;
    // Fits the gap that `d` could not use, exactly.
    EXPECT_EQ(Find(e, skinned).first, base + 768);
    // Ranges that touch on both sides merge into one.
    game_frame += 700;
    // Five frames with nobody found: the first retires all four, and the rest let the wait run out
    // so that the ranges come back and merge with the free tail.
    for (int i = 0; i < 5; ++i) {
        RunFrame(game_frame);
    }
    EXPECT_EQ(free(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, DeformedBytes}}));
}

TEST_F(DeformersTest, The4097thInstanceGetsNothing) {
    const Uploaded& small = Upload(SmallMesh(1)); // 256 bytes each
    // One instance more than there are entries. At 256 bytes each the entries run out before the
    // buffer does, which separates this limit from the one in NoRangeLargeEnoughGivesNothing.
    std::vector<Instance> instances(Deformers::Instances + 1);
    const std::uint64_t base = DeformersDetail::DeformedAddress();
    for (std::uint32_t i = 0; i < Deformers::Instances; ++i) {
        ASSERT_EQ(Find(instances[i], small).first, base + 256ull * i) << i;
    }
    EXPECT_EQ(Find(instances.back(), small), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(Deformers::TakeCounts().instances, Deformers::Instances);
    // Every entry taken: no more, though ranges are left.
    EXPECT_EQ(Find(instances.back(), small).first, 0u);
    // All the new entries get their first contents in a single update.
    RunFrame(game_frame);
}

TEST_F(DeformersTest, NoRangeLargeEnoughGivesNothing) {
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    Instance a, b;
    // The vertices take 768 bytes, so extra bytes the size of the whole buffer cannot fit.
    EXPECT_EQ(Find(a, skinned, DeformedBytes), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // With 768 bytes less the range fills the buffer to its last byte. It also shows that the
    // refusal just before left nothing behind that would stop `a`.
    EXPECT_EQ(Find(a, skinned, DeformedBytes - 768).first, DeformersDetail::DeformedAddress());
    EXPECT_EQ(Find(b, skinned).first, 0u) << "the buffer is full";
    EXPECT_EQ(Deformers::TakeCounts().instances, 1u);
}

// ---- First contents ----

TEST_F(DeformersTest, NewRangesStartAsTheMeshsVerticesAndZeros) {
    // Dirties the buffer before any range exists, so that zeros read later must have been written
    // by the first update and were not there by luck.
    Soil(0xAB);
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    ::Test::GameMesh cloth_mesh = SmallMesh(4);
    Cloth cloth;
    cloth.particles.assign(8 * 4, 0);
    cloth.constraints.assign(4, 0);
    cloth.map.assign(8, 0);
    cloth.Attach(cloth_mesh, 4);
    const Uploaded& cloth_shape = Upload(std::move(cloth_mesh));
    Instance a, b, c, d, e, f;
    // Found first, so this range starts the buffer. Its four particles give a state of 0 x 256 +
    // 256 = 256 bytes.
    const auto with_state = Find(b, cloth_shape);
    for (Instance* other : {&c, &d, &e, &f}) {
        Find(*other, skinned);
    }
    // The 300 extra bytes round to 512, which makes the range 768 + 512 bytes long. Being last, it
    // has untouched memory behind it, where a copy or fill that ran too far would show.
    const auto plain = Find(a, skinned, 300); // the last: free memory behind it
    RunFrame(game_frame);

    // Reads 64 bytes past the end of the range for that purpose.
    const std::vector<std::uint8_t> range = ReadDeformed(plain.first, 768 + 512 + 64);
    EXPECT_TRUE(
        std::equal(skinned.mesh.vertices.begin(), skinned.mesh.vertices.end(), range.begin()));
    // The 640 vertex bytes are followed by zeros through both the padding up to 768 and the 512
    // bytes of state.
    EXPECT_TRUE(std::all_of(range.begin() + 640, range.begin() + 768 + 512, [](std::uint8_t v) {
        return v == 0;
    })) << "the rest of the range";
    EXPECT_TRUE(std::all_of(range.begin() + 768 + 512, range.end(), [](std::uint8_t v) {
        return v == 0xAB;
    })) << "past the range";

    const std::vector<std::uint8_t> cloth_range = ReadDeformed(with_state.first, 256 + 256);
    EXPECT_TRUE(std::equal(cloth_shape.mesh.vertices.begin(), cloth_shape.mesh.vertices.end(),
                           cloth_range.begin()));
    EXPECT_EQ(with_state.second, with_state.first + 256);
    // A cloth instance is treated differently: the gap after its 64 vertex bytes is left as it
    // was, and of its state just the first 32 bytes are cleared.
    EXPECT_TRUE(std::all_of(cloth_range.begin() + 64, cloth_range.begin() + 256,
                            [](std::uint8_t v) { return v == 0xAB; }))
        << "between the vertices and the state";
    // The header's first word is what the write kernel sets to 1 when the state holds real
    // positions, so it has to start at 0.
    EXPECT_TRUE(std::all_of(cloth_range.begin() + 256, cloth_range.begin() + 256 + 32,
                            [](std::uint8_t v) { return v == 0; }))
        << "the state's header";
    EXPECT_TRUE(std::all_of(cloth_range.begin() + 256 + 32, cloth_range.end(), [](std::uint8_t v) {
        return v == 0xAB;
    })) << "the particles are the simulation's";

    // Six instances made, four lines in the whole run.
    EXPECT_EQ(instance_lines + LoggedCount("Orvane: deformed instance "), 4u);
    const std::string line =
        instance_line.empty() ? LoggedLine("Orvane: deformed instance ") : instance_line;
    EXPECT_TRUE(line.find(" of shape 0x") != std::string::npos &&
                (line.find(": 640 bytes of 32 a vertex") != std::string::npos ||
                 line.find(": 64 bytes of 16 a vertex") != std::string::npos))
        << line;
}

TEST_F(DeformersTest, AnEntryWhoseMeshWentAwayBeforeItsCopyIsGivenBack) {
    const Uploaded& skinned = Upload(SkinnedMesh(20));
    Instance a;
    const auto range = Find(a, skinned);
    ASSERT_NE(range.first, 0u);
    // No frame has run since the find, so the entry still waits for its first copy when the mesh
    // it would copy from goes away.
    Meshes::OnUnload(skinned.model.Pointer());
    for (int i = 0; i < 4; ++i) {
        RunFrame(game_frame);
    }
    // A single free range over the whole buffer: the entry did not wait for 600 idle frames, as
    // the game frame never moved.
    EXPECT_EQ(DeformersDetail::FreeRanges(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, DeformedBytes}}));
    EXPECT_EQ(Deformers::TakeCounts().instances, 0u);
}

// ---- Skinning ----

// The palette the skin tests share: four bones at table byte 0 (the fourth past the jobs' bone
// count), the vertices' skin records from table byte 1,024.
constexpr std::uint64_t PaletteAt = 0;
constexpr std::uint64_t SkinAt = 1024;
// One less than the palette holds. The bone past the count has a scale of 9 and shifts of 100, so
// a kernel that read it would throw its vertices far outside the tolerance.
constexpr std::uint32_t Bones = 3;

// Each bone is a turn about z with a uniform scale, followed by a shift. The shifts also enter the
// row lengths used by TurnByRows, so the normals depend on them.
std::array<Rows, 4> Palette() {
    const auto turn = [](float angle, Vec3 shift, float scale) {
        const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
        return Rows{Vec4{c, -s, 0, shift[0]}, Vec4{s, c, 0, shift[1]}, Vec4{0, 0, scale, shift[2]}};
    };
    return {turn(0.3f, {1, 0, 0}, 1.0f), turn(-0.7f, {0, 2, -1}, 1.5f),
            turn(1.2f, {-0.5f, 0.25f, 3}, 0.75f), turn(2.0f, {100, 100, 100}, 9.0f)};
}

// The record on the CPU side. The kernel's form takes 16 bytes, the weights as four halves
// followed by the four bone numbers; SkinTest::SetUp does the packing.
struct SkinRecord {
    std::array<float, 4> weights;
    std::array<std::uint16_t, 4> bones;
};

// Vertex i is held by (i % 4) + 1 bones, one of them at times the one past the count.
SkinRecord SkinOf(std::uint32_t i) {
    SkinRecord r{};
    const std::uint32_t held = i % 4 + 1;
    float sum = 0;
    for (std::uint32_t j = 0; j < held; ++j) {
        r.weights[j] = 1.0f + 0.5f * static_cast<float>((i + j) % 3);
        sum += r.weights[j];
        r.bones[j] = static_cast<std::uint16_t>((i + j) % 4);
    }
    for (std::uint32_t j = 0; j < held; ++j) {
        // Rounded to half and back, so that the sums worked out here use the very weights the
        // kernel reads.
        r.weights[j] = FromHalf(Half(r.weights[j] / sum));
    }
    return r;
}

// Blends the bones' rows by weight. A bone at or past the count is left out and the other weights
// are not scaled up to make good: vertex 3 keeps 0.82 of its weight. The kernel has to do the same
// to pass.
Rows RowsOf(const SkinRecord& skin, const std::array<Rows, 4>& palette, std::uint32_t bones) {
    Rows rows{};
    for (int j = 0; j < 4; ++j) {
        if (skin.bones[j] >= bones) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 4; ++c) {
                rows[k][c] += skin.weights[j] * palette[skin.bones[j]][k][c];
            }
        }
    }
    return rows;
}

// One skinning job as the kernel reads it: four device addresses, then counts and byte offsets
// within a vertex. The padding brings it to 64 bytes, the step between jobs in the slot. A tangent
// offset of 0 means the vertices have no tangent to turn.
struct SkinJob {
    std::uint64_t source, destination, skin, palette;
    std::uint32_t bones, vertices, stride, normal, tangent;
    std::uint32_t padding[3];
};
static_assert(sizeof(SkinJob) == 64);

class SkinTest : public DeformersTest {
protected:
    void SetUp() override {
        DeformersTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        const std::array<Rows, 4> palette = Palette();
        std::memcpy(tables.mapped + PaletteAt, palette.data(), sizeof(palette));
        // 128 records are enough for the largest mesh here, which has 70 vertices. The vertices of
        // every mesh use the records from number 0 on.
        for (std::uint32_t i = 0; i < 128; ++i) {
            const SkinRecord r = SkinOf(i);
            std::uint8_t* at = tables.mapped + SkinAt + 16 * i;
            PutAt(at, 0, Halves(r.weights[0], r.weights[1]));
            PutAt(at, 4, Halves(r.weights[2], r.weights[3]));
            PutAt(at, 8, r.bones);
        }
    }
    // `n` has to stay below 4, the room the fixture gives each job array; a higher one would write
    // into the array behind.
    void AddJob(std::uint32_t n, const SkinJob& job) {
        PutAt(SlotAt(Scene::ArraysOf(room).skin_jobs), 64 * n, job);
    }
    SkinJob JobFor(const Uploaded& mesh, std::uint64_t destination, std::uint32_t count) {
        return SkinJob{mesh.Record()->vertices,
                       destination,
                       Table(SkinAt),
                       Table(PaletteAt),
                       Bones,
                       count,
                       Stride,
                       NormalAt,
                       TangentAt,
                       {}};
    }
    // The skinned vertices against the rest pose they came from.
    void ExpectSkinned(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& rest,
                       std::uint32_t count, bool tangents) {
        const std::array<Rows, 4> palette = Palette();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string what = "vertex " + std::to_string(i);
            const std::uint8_t* g = got.data() + Stride * i;
            const std::uint8_t* r = rest.data() + Stride * i;
            const Rows rows = RowsOf(SkinOf(i), palette, Bones);
            // The rest position is taken from the uploaded bytes, blended by the same palette and
            // placed. The other attributes are checked in the same way, each with a tolerance to
            // match its stored precision.
            ExpectNear(At<Vec3>(g, 0), PlaceByRows(rows, At<Vec3>(r, 0)), 1e-4f, what);
            const Vec3 normal = TurnByRows(rows, UnpackNormal(At<std::uint32_t>(r, NormalAt)));
            ExpectNear(UnpackNormal(At<std::uint32_t>(g, NormalAt)), normal, 0.04f,
                       what + " normal");
            // The second tangent word holds z in its low half and w in its high half. The cast
            // keeps z, and w is compared as bits, since skinning must not touch it.
            const std::uint32_t high = At<std::uint32_t>(r, TangentAt + 4);
            if (tangents) {
                const Vec3 t{FromHalf(At<std::uint16_t>(r, TangentAt)),
                             FromHalf(At<std::uint16_t>(r, TangentAt + 2)),
                             FromHalf(static_cast<std::uint16_t>(high))};
                const Vec3 turned = TurnByRows(rows, t);
                const Vec3 stored{FromHalf(At<std::uint16_t>(g, TangentAt)),
                                  FromHalf(At<std::uint16_t>(g, TangentAt + 2)),
                                  FromHalf(At<std::uint16_t>(g, TangentAt + 4))};
                ExpectNear(stored, turned, 2e-3f, what + " tangent");
                EXPECT_EQ(At<std::uint16_t>(g, TangentAt + 6), high >> 16) << what << " tangent w";
            } else {
                // Without a tangent offset these eight bytes have to be the ones the first copy
                // put there.
                EXPECT_EQ(std::memcmp(g + TangentAt, r + TangentAt, 8), 0) << what << " tangent";
            }
            EXPECT_EQ(std::memcmp(g + 24, r + 24, 8), 0) << what << " the rest of the vertex";
        }
    }
};

TEST_F(SkinTest, VerticesOfOneToFourBonesWithTheirNormalsAndTangents) {
    constexpr std::uint32_t Count = 70; // two groups
    const Uploaded& large = Upload(SkinnedMesh(Count));
    const Uploaded& small = Upload(SkinnedMesh(5));
    Instance a, b;
    const std::uint64_t first = Find(a, large).first;
    const std::uint64_t second = Find(b, small).first;
    // Runs the first copy before any skinning, so bytes the kernel leaves alone already hold the
    // rest pose.
    RunFrame(game_frame);
    AddJob(0, JobFor(large, first, Count));
    SkinJob plain = JobFor(small, second, 5);
    // Makes the second job one without tangents, in the same dispatch as a job that has them.
    plain.tangent = 0;
    AddJob(1, plain);
    // Two jobs, and two groups for each: 70 vertices do not fit one group. The job with 5 vertices
    // gets two groups as well and has to stop at its own count.
    SetHeader(220, 2);
    SetHeader(224, 2);
    RecordFrame(game_frame);
    ExpectSkinned(ReadDeformed(first, Stride * Count), large.mesh.vertices, Count, true);
    ExpectSkinned(ReadDeformed(second, Stride * 5), small.mesh.vertices, 5, false);
}

TEST_F(SkinTest, CountsPastTheRoomAreNotRunAndWidthsAreBounded) {
    const Uploaded& mesh = Upload(SkinnedMesh(20));
    Instance a;
    const std::uint64_t range = Find(a, mesh).first;
    RunFrame(game_frame);
    AddJob(0, JobFor(mesh, range, 20));
    // Five jobs claimed in a room of four: none run, said once.
    SetHeader(220, 5);
    SetHeader(224, 1);
    SetHeader(256, 9);
    RecordFrame(game_frame);
    // A second frame with the same counts, to show that the message for each kind is logged once
    // and not every frame.
    RecordFrame(game_frame);
    EXPECT_EQ(ReadDeformed(range, Stride * 20), mesh.mesh.vertices);
    EXPECT_EQ(LoggedCount("skin jobs, more than its room of 4"), 1u);
    EXPECT_EQ(LoggedCount("cloth jobs, more than its room of 4"), 1u);
    // A width past the device's limit is cut to it; the kernel keeps to the job's vertices.
    SetHeader(220, 1);
    // The largest width a word can hold. The job has 20 vertices and must come out right although
    // far more groups than needed are run.
    SetHeader(224, 0xFFFF'FFFF);
    SetHeader(256, 0);
    RecordFrame(game_frame);
    ExpectSkinned(ReadDeformed(range, Stride * 20), mesh.mesh.vertices, 20, true);
}

// ---- The effector grid ----

struct EffectorsRecord {
    Mat4 view;
    float depth, start, slice;
    std::uint32_t count;
    float projection_x, projection_y;
    std::uint32_t unused[2];
};
static_assert(sizeof(EffectorsRecord) == 96);

// An effector as the tests describe it. In the slot it takes 32 bytes, with radius, inner radius
// and strength as halves; code that compares against the kernel rounds them the same way.
struct Sphere {
    Vec3 centre;
    float radius, inner;
    std::uint16_t flags;
    float strength;
};

constexpr Mat4 Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// How far inside cell (x, y, z) sphere centre p reaches, as the grid kernel measures it.
float Inside(const EffectorsRecord& e, Vec3 centre, std::uint32_t x, std::uint32_t y,
             std::uint32_t z) {
    // The view looks down -z. Each side plane runs through the eye, so two numbers are enough for
    // its normal. Column 0 spans -1 to -2/3 across the screen, and row 0 spans 2/3 to 1, so rows
    // count from the top. The result is the smallest of six signed distances: negative outside the
    // cell, and at least -radius when a sphere touches it by this test.
    const Vec4 p = Apply(e.view, {centre[0], centre[1], centre[2], 1});
    const auto normal = [](float a, float b) {
        const float l = std::sqrt(a * a + b * b);
        return std::array<float, 2>{a / l, b / l};
    };
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto a = normal(-3 * e.projection_x, 2 - fx);
    const auto b = normal(3 * e.projection_x, fx - 3);
    const auto c = normal(3 * e.projection_y, 2 - fy);
    const auto d = normal(-3 * e.projection_y, fy - 3);
    // A slice starts a tenth of the depth after the one before but is `slice` long. With depth 10,
    // start 1 and slice 2, slice 0 covers 1 to 3 and slice 1 covers 2 to 4, so a sphere can be
    // listed in several.
    const float near = 0.1f * e.depth * static_cast<float>(z) + e.start;
    const float far = near + e.slice;
    return std::min({a[0] * p[0] + a[1] * p[2], b[0] * p[0] + b[1] * p[2],
                     c[0] * p[1] + c[1] * p[2], d[0] * p[1] + d[1] * p[2], far + p[2],
                     -near - p[2]});
}

constexpr std::uint32_t Cells =
    Deformers::GridColumns * Deformers::GridRows * Deformers::GridSlices;

// Each cell's list up to its end mark, as the grid kernel writes it.
std::vector<std::vector<std::uint32_t>> GridOf(const EffectorsRecord& e,
                                               const std::vector<Sphere>& spheres) {
    std::vector<std::vector<std::uint32_t>> cells(Cells);
    for (std::uint32_t z = 0; z < Deformers::GridSlices; ++z) {
        for (std::uint32_t y = 0; y < Deformers::GridRows; ++y) {
            for (std::uint32_t x = 0; x < Deformers::GridColumns; ++x) {
                std::vector<std::uint32_t> entries(Deformers::GridEntries, 0);
                std::uint32_t at = 0;
                // The kernel looks at no more than 256 spheres. `spheres` has to hold at least as
                // many as the count says, which SetSpheres sees to.
                const std::uint32_t count = std::min<std::uint32_t>(e.count, 256);
                for (std::uint32_t n = 0; n < count; ++n) {
                    if (Inside(e, spheres[n].centre, x, y, z) >=
                        -FromHalf(Half(spheres[n].radius))) {
                        entries[at] = n;
                        // The index stops at the last place. With 128 spheres in a cell, numbers 0
                        // to 126 fill places 0 to 126, number 127 is written to place 127, and the
                        // end mark then replaces it. The first 127 are kept and a list always has
                        // its end.
                        at = std::min(at + 1, Deformers::GridEntries - 1);
                    }
                }
                entries[at] = 0xFFFF'FFFF;
                // Cut after the end mark, because what lies behind it in the GPU's cell is not
                // part of the list and is not compared.
                entries.resize(at + 1);
                cells[(z * Deformers::GridRows + y) * Deformers::GridColumns + x] = entries;
            }
        }
    }
    return cells;
}

// Whether every cell is far enough from the sphere's edge that the GPU's rounding cannot decide
// otherwise.
bool Clear(const EffectorsRecord& e, const Sphere& s) {
    // The sphere touches a cell when the inside distance reaches -radius, so a sum close to zero
    // is a near tie. A sphere with such a tie in even one cell is turned down.
    for (std::uint32_t z = 0; z < Deformers::GridSlices; ++z) {
        for (std::uint32_t y = 0; y < Deformers::GridRows; ++y) {
            for (std::uint32_t x = 0; x < Deformers::GridColumns; ++x) {
                if (std::abs(Inside(e, s.centre, x, y, z) + FromHalf(Half(s.radius))) < 1e-3f) {
                    return false;
                }
            }
        }
    }
    return true;
}

class GridTest : public DeformersTest {
protected:
    void SetUp() override {
        DeformersTest::SetUp();
        // Set after the base SetUp, with plain CPU values. The count stays 0 until SetSpheres
        // fills it in.
        effectors = EffectorsRecord{Identity, 10.0f, 1.0f, 2.0f, 0, 1.0f, 0.75f, {}};
    }
    // Writes the record with its count and then the spheres behind its 96 bytes, 32 bytes each.
    // The changes go straight to the slot, but the grid follows them when a recorded frame builds
    // it.
    void SetSpheres(const std::vector<Sphere>& spheres) {
        effectors.count = static_cast<std::uint32_t>(spheres.size());
        PutAt(SlotAt(Deformers::EffectorsOffset), 0, effectors);
        for (std::size_t n = 0; n < spheres.size(); ++n) {
            const Sphere& s = spheres[n];
            std::uint8_t* at = SlotAt(Deformers::EffectorsOffset + 96 + 32 * n);
            PutAt(at, 0, s.centre);
            PutAt(at, 12, Halves(s.radius, s.inner));
            PutAt(at, 16, s.centre);
            PutAt(at, 28, std::uint32_t{s.flags} | (std::uint32_t{Half(s.strength)} << 16));
        }
    }
    std::vector<std::uint32_t> ReadGrid() {
        const std::vector<std::uint8_t> bytes =
            ReadBuffer(DeformersDetail::GridBuffer(), 0, Deformers::GridBytes);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
    // Compares each cell up to and including its end mark, by the length of the list that is
    // wanted.
    void ExpectGrid(const std::vector<std::vector<std::uint32_t>>& want) {
        const std::vector<std::uint32_t> got = ReadGrid();
        for (std::uint32_t cell = 0; cell < Cells; ++cell) {
            const std::vector<std::uint32_t> listed(got.begin() + cell * Deformers::GridEntries,
                                                    got.begin() + cell * Deformers::GridEntries +
                                                        want[cell].size());
            EXPECT_EQ(listed, want[cell]) << "cell " << cell;
        }
    }
    EffectorsRecord effectors{};
};

TEST_F(GridTest, CellsListTheSpheresInTheirFrustumAndAFullCellEndsAt127) {
    // Spheres in front of the view, none of them at a cell's edge.
    std::vector<Sphere> spheres;
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        // A fixed seed gives the same spheres in every run. The top 24 bits divided by 2^24 make a
        // number from 0 up to but not including 1, and a float holds it exactly.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    while (spheres.size() < 24) {
        const float z = -(1.5f + 12.0f * next());
        // x and y are scaled by the distance so that the centres spread over the view at any
        // depth. The members of a braced list are evaluated from left to right, which fixes which
        // random number goes to which.
        const Sphere s{{(next() - 0.5f) * 2.0f * -z, (next() - 0.5f) * 1.5f * -z, z},
                       0.2f + 1.5f * next(),
                       0.0f,
                       1,
                       0.0f};
        // Spheres too close to a cell's boundary are thrown away and drawn again, so the exact
        // comparison below does not depend on rounding.
        if (Clear(effectors, s)) {
            spheres.push_back(s);
        }
    }
    SetSpheres(spheres);
    SetHeader(580, 1); // a grass instance asks for the grid
    RecordFrame(game_frame);
    ExpectGrid(GridOf(effectors, spheres));

    // 128 spheres on one spot: a cell they all reach lists the first 127 and its end.
    const Sphere crowd{{0.1f, 0.05f, -2.5f}, 0.3f, 0.0f, 1, 0.0f};
    ASSERT_TRUE(Clear(effectors, crowd));
    const std::vector<Sphere> crowded(128, crowd);
    SetSpheres(crowded);
    // The grass request is withdrawn before the branch one is made, so this build rests on the
    // branch job alone.
    SetHeader(580, 0);
    SetHeader(592, 1); // a branch job does too
    RecordFrame(game_frame);
    const auto want = GridOf(effectors, crowded);
    ExpectGrid(want);
    std::size_t full = 0;
    for (const auto& cell : want) {
        // A list of full length has 127 spheres and the end mark in the last place.
        if (cell.size() == Deformers::GridEntries) {
            ++full;
            for (std::uint32_t n = 0; n < 127; ++n) {
                ASSERT_EQ(cell[n], n);
            }
            EXPECT_EQ(cell[127], 0xFFFF'FFFFu);
        }
    }
    // Makes sure that some cell was full; otherwise the loop above would have checked nothing.
    EXPECT_GT(full, 0u);

    // Without cloth, grass or branches the grid is not built.
    SetSpheres(spheres);
    SetHeader(592, 0);
    RecordFrame(game_frame);
    ExpectGrid(want);
}

// ---- Cloth ----

struct SoftBodyJob {
    std::uint64_t skinned, particles, constraints, map, state, destination;
    std::uint32_t reset, constraint_words, particle_count, vertex_count;
    std::array<Vec4, 15> k;
    std::array<Vec4, 5> write;
};
static_assert(sizeof(SoftBodyJob) == 384);

// 32 bytes, as the state stores a particle behind its 32-byte header. The fourth components are
// carried along unchanged by both the reset and the step.
struct Particle {
    Vec4 current;
    Vec4 previous;
};

// Puts an integer's bits into a float slot of a job. Such a value must be copied and never
// calculated with, as 16 in this form is a tiny denormal.
float Word(std::uint32_t v) {
    return FromBits(v);
}

// What the cloth kernel does to particle i of the job, with the constraints it may read and the
// state as it was (no constraint here reads another particle).
Particle Step(const SoftBodyJob& job, std::uint32_t i, const std::vector<std::uint8_t>& skinned,
              const std::vector<std::uint32_t>& particle_words,
              const std::vector<std::uint32_t>& constraints, std::vector<Particle>& state,
              const EffectorsRecord& effectors, const std::vector<Sphere>& spheres,
              const std::vector<std::vector<std::uint32_t>>& grid) {
    const auto& k = job.k;
    // Both the count in the constants and the one in the job bound the particles. The tests ask
    // for 6 with a table of 4, so n is 4.
    const std::uint32_t n = std::min(Bits(k[11][2]), job.particle_count);
    const std::uint32_t stride = Bits(k[11][1]);
    // Two words a particle. The first has the vertex number in its low half and the first
    // constraint in its high half; the second has the number of constraints in its low half, then
    // a byte of stiffness and a byte of wind.
    const std::uint32_t w0 = particle_words[2 * i], w1 = particle_words[2 * i + 1];
    const std::uint8_t* v = skinned.data() + stride * (w0 & 0xFFFF);
    const Vec3 s = At<Vec3>(v, 0);
    const Vec3 normal = UnpackNormal(At<std::uint32_t>(v, 12));
    Mat4 m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            m[4 * c + r] = k[c][r];
        }
    }
    const Vec3 skinned_at = Place(m, s);
    const Vec4 p4 = state[i].current, r4 = state[i].previous;
    const Vec3 p{p4[0], p4[1], p4[2]}, r{r4[0], r4[1], r4[2]};
    // The normal goes through the matrix without its translation, then is made unit length again.
    // It is used for the outward force here and for the push out of the skin at the end.
    const Vec3 nw = Normalize({m[0] * normal[0] + m[4] * normal[1] + m[8] * normal[2],
                               m[1] * normal[0] + m[5] * normal[1] + m[9] * normal[2],
                               m[2] * normal[0] + m[6] * normal[1] + m[10] * normal[2]});
    const float wind = static_cast<float>(w1 >> 24) / 255.0f;
    const float phase = k[9][0] * (Dot(p, p) + k[9][1]);
    // The force starts as a push along the normal minus k[10]. The wind, a fixed direction plus a
    // ripple that depends on the particle's position, is added in proportion to the particle's
    // wind byte: 0x80 gives 0.502 of it.
    Vec3 force = Sub(Scale(nw, k[13][3]), {k[10][0], k[10][1], k[10][2]});
    force =
        Add(force, Scale(Add({k[8][0], k[8][1], k[8][2]},
                             Scale({1, 1, 1}, k[9][2] * (std::sin(phase) + std::cos(2 * phase)))),
                         wind));
    Mat4 view{};
    for (int c = 0; c < 4; ++c) {
        for (int r2 = 0; r2 < 4; ++r2) {
            view[4 * c + r2] = k[4 + c][r2];
        }
    }
    const Vec4 c = Apply(view, {p[0], p[1], p[2], 1});
    // Turns a 0 to 1 coordinate into a cell number. At exactly 1 the product would be one past the
    // end, 6 of 6 for instance, so it is held to the last cell.
    const auto cell = [](float v, float cells, std::uint32_t last) {
        return std::min(static_cast<std::uint32_t>(std::floor(cells * std::clamp(v, 0.0f, 1.0f))),
                        last);
    };
    const std::uint32_t cx = cell(0.5f * c[0] / c[3] + 0.5f, 6, 5);
    // The sign is turned for y because the grid's rows count from the top, as in Inside.
    const std::uint32_t cy = cell(-0.5f * c[1] / c[3] + 0.5f, 6, 5);
    const std::uint32_t cz = cell(c[2], 10, 9);
    const auto& list = grid[(cz * 6 + cy) * 6 + cx];
    // Three things end the walk: the job's own limit, the cell's size of 128, and an entry that is
    // no sphere. The end mark 0xFFFFFFFF is caught by the last, being above any count.
    const std::uint32_t walk = std::min(Bits(k[12][1]), 128u);
    const std::uint32_t limit = std::min<std::uint32_t>(effectors.count, 256);
    for (std::uint32_t j = 0; j < walk && j < list.size(); ++j) {
        const std::uint32_t e = list[j];
        if (e >= limit) {
            break;
        }
        const Sphere& sphere = spheres[e];
        // A sphere acts when it shares a flag bit with the job; others are skipped and the walk
        // goes on.
        if ((sphere.flags & Bits(k[12][0]) & 0xFFFF) == 0) {
            continue;
        }
        const float outer = FromHalf(Half(sphere.radius)), inner = FromHalf(Half(sphere.inner));
        const Vec3 d = Sub(p, sphere.centre);
        // The floor of 1e-6 under the square keeps the distance at 0.001 or more, so a particle
        // right at the centre does not divide by zero.
        const float distance = std::sqrt(std::max(1e-6f, Dot(d, d)));
        // Full strength up to the inner radius, falling evenly to nothing at the outer one. With
        // radii 0.5 and 50, a distance of 25.25 gives half the strength.
        const float t = std::min(std::max(distance - inner, 0.0f) / (outer - inner), 1.0f);
        force = Add(force, Scale(d, (1 - t) * FromHalf(Half(sphere.strength)) / distance));
    }
    // The Verlet step: the last movement, damped by k[13][0], plus the force times the squared
    // time step. A step of 0.5 gives a factor of 0.25.
    Vec3 x = Add(Add(p, Scale(Sub(p, r), k[13][0])), Scale(force, k[14][3] * k[14][3]));
    const std::uint32_t first = w0 >> 16, count = w1 & 0xFFFF;
    const std::uint32_t repeats = std::min(Bits(k[11][3]), 256u);
    for (std::uint32_t pass = 0; pass < repeats; ++pass) {
        Vec3 a{};
        for (std::uint32_t q = 0; q < count; ++q) {
            const std::uint32_t at = first + q;
            // A particle's range may run past the table. Reading stops at the table's last word,
            // and constraints found before that still count.
            if (at >= job.constraint_words) {
                break;
            }
            const std::uint32_t word = constraints[at];
            const std::uint32_t other = word & 0xFFFF;
            // A particle number outside the table stands for the origin. The tests use 0xFFFF for
            // this.
            const Vec4 o4 = other < n ? state[other].current : Vec4{};
            const float rest = FromHalf(static_cast<std::uint16_t>(word >> 16)) * k[14][0];
            const Vec3 delta = Sub({o4[0], o4[1], o4[2]}, x);
            const float l = std::sqrt(std::max(1e-6f, Dot(delta, delta)));
            // Half of the stretch beyond the rest length, towards the other end when too long and
            // away from it when too short. The parts are added up and applied together after the
            // pass, so their order does not matter.
            a = Add(a, Scale(delta, (l - rest) / l * 0.5f));
        }
        x = Add(x, Scale(a, k[13][1]));
        // Written after every pass and not just at the end, because a constraint may name the
        // particle itself and then reads this new position in the next pass. `previous` becomes
        // the position the step began from.
        state[i].current = {x[0], x[1], x[2], p4[3]};
        state[i].previous = {p[0], p[1], p[2], r4[3]};
    }
    // Works out how firmly the skin holds the particle. With depth 0.55, g is 1 - 0.5 x 0.35 =
    // 0.825; stiffness 0x40 is 0.251, which makes hold 0.382 and pull (0.382 - 0.25) / 0.75 =
    // 0.176. A stiffness of 0xFF gives a pull of 1 and puts the particle on its skinned vertex.
    // k[13][2] must stay below 1.
    const float g = std::clamp(1.0f - k[12][3] * (c[2] - k[12][2]), 0.0f, 1.0f);
    const float stiffness = static_cast<float>((w1 >> 16) & 0xFF) / 255.0f;
    const float hold = 1.0f - g * (1.0f - stiffness);
    const float pull = std::max(0.0f, hold - k[13][2]) / (1.0f - k[13][2]);
    const Vec3 away = Sub(x, skinned_at);
    const float reach = Length(away);
    // The order matters: first the particle is brought within k[14][1] of its skinned position,
    // then it is pulled towards it, and last it is pushed out along the normal if it lies behind
    // the skin. The test on `reach` avoids dividing by zero when it is there already.
    Vec3 y =
        reach > 0 ? Add(skinned_at, Scale(away, std::min(k[14][1], reach) / reach)) : skinned_at;
    y = Add(y, Scale(Sub(skinned_at, y), pull));
    y = Add(y, Scale(nw, k[14][2] * std::max(0.0f, Dot(nw, Sub(skinned_at, y)))));
    state[i].current = {y[0], y[1], y[2], p4[3]};
    return state[i];
}

class ClothTest : public GridTest {
protected:
    static constexpr std::uint32_t Count = 4;
    // Offsets in the test's own table buffer, spaced so that the tables do not overlap. The skin
    // records of SkinTest use some of the same bytes, but this fixture does not derive from it.
    static constexpr std::uint64_t ParticlesAt = 2048;
    static constexpr std::uint64_t ConstraintsAt = 4096;
    static constexpr std::uint64_t MapAt = 6144;

    void SetUp() override {
        GridTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        ::Test::GameMesh mesh = SmallMesh(Count);
        // These zeroed tables serve to make the cache record a cloth, so that Find hands out a
        // state. The kernels are given other tables, written below.
        cloth.particles.assign(8 * Count, 0);
        cloth.constraints.assign(4, 0);
        cloth.map.assign(2 * Count, 0);
        cloth.Attach(mesh, Count);
        shape = &Upload(std::move(mesh));
        ASSERT_NE(shape->Record()->cloth_particles, 0u) << "a cloth the cache took";
        std::tie(vertices, state) = Find(instance, *shape);
        ASSERT_NE(state, 0u);
        // Runs the first copy, so the vertices hold the rest pose and the state's header is zero
        // before any job reads them.
        RunFrame(game_frame);

        // The job's own tables, as a capture wrote them: particle i holds vertex 3 - i.
        // Vertex, first constraint | constraints, stiffness, wind.
        words = {3 | (0u << 16),
                 1 | (0x40u << 16) | (0x80u << 24), // constraint 0
                 2 | (1u << 16),
                 2 | (0xC0u << 16) | (0x20u << 24), // 1 and 2, past the words
                 1,
                 0xFFu << 16, // none
                 0,
                 (0x10u << 16) | (0xFFu << 24)};
        std::memcpy(tables.mapped + ParticlesAt, words.data(), 4 * words.size());
        // To the origin (no particle of that number), to particle 1 itself, to the origin.
        constraints = {0xFFFF | (std::uint32_t{Half(0.5f)} << 16),
                       1 | (std::uint32_t{Half(0.2f)} << 16),
                       0xFFFF | (std::uint32_t{Half(3.0f)} << 16)};
        std::memcpy(tables.mapped + ConstraintsAt, constraints.data(), 4 * constraints.size());
        // Vertex 0 takes its position from particle 2, vertex 1 from particle 0, and so on. The
        // order is no simple pattern, so that leaving the map out would show.
        const std::array<std::uint16_t, 4> map{2, 0, 3, 1};
        std::memcpy(tables.mapped + MapAt, map.data(), sizeof(map));

        job = SoftBodyJob{};
        // Source and destination are the same range. A step therefore reads what the last write
        // left there, and a test that needs the input has to read it before it runs the job.
        job.skinned = vertices;
        job.particles = Table(ParticlesAt);
        job.constraints = Table(ConstraintsAt);
        job.map = Table(MapAt);
        job.state = state;
        job.destination = vertices;
        // Three constraints are uploaded but two are declared, so the second constraint of
        // particle 1 lies just past the table.
        job.constraint_words = 2;
        job.particle_count = Count;
        job.vertex_count = Count;
        const Mat4 m{0.9f, 0.1f, 0, 0, -0.1f, 0.9f, 0, 0, 0, 0, 1.1f, 0, 0.5f, -0.25f, 0.125f, 1};
        for (int c = 0; c < 4; ++c) {
            job.k[c] = {m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]};
        }
        // Cell coordinates: x and y a tenth of the position's, z at the middle slice.
        job.k[4] = {0.1f, 0, 0, 0};
        job.k[5] = {0, 0.1f, 0, 0};
        job.k[6] = {0, 0, 0, 0};
        job.k[7] = {0, 0, 0.55f, 1};
        job.k[8] = {0.3f, 0, -0.2f, 0};
        job.k[9] = {0.7f, 0.25f, 0.4f, 0};
        job.k[10] = {0, 0.5f, 0, 0};
        job.k[11] = {0, Word(16), Word(Count + 2), Word(3)}; // two particles past the table
        job.k[12] = {Word(1), Word(16), 0.2f, 0.5f};
        job.k[13] = {0.9f, 0.5f, 0.25f, 0.1f};
        job.k[14] = {1.0f, 0.4f, 0.3f, 0.5f};
        // Column by column, this takes (x, y, z) to (x + 2, z, y). Swapped axes show a wrong
        // matrix layout that a plain translation would hide.
        const Mat4 w{1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, 0, 1};
        for (int c = 0; c < 4; ++c) {
            job.write[c] = {w[4 * c], w[4 * c + 1], w[4 * c + 2], w[4 * c + 3]};
        }
        job.write[4] = {Word(Count), Word(16), 0, 0};
        write_matrix = w;

        // Sphere 0 pushes; sphere 1's flags are not the job's.
        spheres = {{{1.0f, 0.5f, -0.3f}, 50.0f, 0.5f, 1, 0.75f},
                   {{0.0f, 0.0f, 0.0f}, 3.0f, 0.0f, 2, 9.0f}};
        // Deep, overlapping slices: slice 5, where the particles are, covers depths 3 to 23.
        // SetSpheres fills in the count of 2 right after.
        effectors = EffectorsRecord{Identity, 10.0f, -2.0f, 20.0f, 0, 0.5f, 0.5f, {}};
        SetSpheres(spheres);
        SetHeader(256, 1);
        SetHeader(260, 1);
        SetHeader(264, 1);
    }

    // Puts the job in the first place of the cloth array and runs one frame, so each call is one
    // reset or one step.
    void Run(const SoftBodyJob& j) {
        PutAt(SlotAt(Scene::ArraysOf(room).cloth_jobs), 0, j);
        RecordFrame(game_frame);
    }
    // Skips the 32-byte header. Asking for two particles more than the job has stays inside the
    // state, which is 256 bytes: 32 + 6 x 32 = 224.
    std::vector<Particle> ReadState(std::uint32_t particles) {
        const auto bytes = ReadDeformed(state, 32 + 32ull * particles);
        std::vector<Particle> out(particles);
        std::memcpy(out.data(), bytes.data() + 32, 32ull * particles);
        return out;
    }
    std::uint32_t Valid() {
        return At<std::uint32_t>(ReadDeformed(state, 4).data(), 0);
    }
    // Each particle's current and previous components set to `value`.
    void FillState(float value) {
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.fillBuffer(DeformersDetail::DeformedBuffer(), Offset(state) + 32, 32 * (Count + 2),
                           Bits(value), device().dispatch);
        });
    }
    // Works from the particles it is given, normally those read back from the GPU, so an error in
    // the step does not show up again here as an error in writing. Just the positions are written:
    // the normal word has to match the mesh's.
    void ExpectWritten(const std::vector<Particle>& particles) {
        const auto written = ReadDeformed(vertices, 16 * Count);
        const std::array<std::uint16_t, 4> map{2, 0, 3, 1};
        for (std::uint32_t i = 0; i < Count; ++i) {
            const Vec4& c = particles[map[i]].current;
            ExpectNear(At<Vec3>(written.data(), 16 * i), Place(write_matrix, {c[0], c[1], c[2]}),
                       1e-5f, "vertex " + std::to_string(i));
            EXPECT_EQ(At<std::uint32_t>(written.data(), 16 * i + 12),
                      At<std::uint32_t>(shape->mesh.vertices.data(), 16 * i + 12))
                << "the normal stays";
        }
    }

    Cloth cloth;
    const Uploaded* shape = nullptr;
    Instance instance;
    std::uint64_t vertices = 0;
    std::uint64_t state = 0;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> constraints;
    SoftBodyJob job{};
    Mat4 write_matrix{};
    std::vector<Sphere> spheres;
};

TEST_F(ClothTest, ResetThenVerletStepsWithEffectorsConstraintsAndTheSkinHold) {
    const std::vector<std::uint8_t> rest = shape->mesh.vertices;
    Mat4 m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            m[4 * c + r] = job.k[c][r];
        }
    }
    // A reset job places every particle at its skinned vertex; the fourth components stay.
    FillState(7.0f);
    SoftBodyJob reset = job;
    reset.reset = 1;
    reset.k[4] = {0, Word(16), Word(Count), 0};
    // Two vertices more than the destination holds are asked for.
    reset.write[4] = {Word(Count + 2), Word(16), 0, 0};
    // Taken before the run, since these 32 bytes are where two further vertices of 16 bytes would
    // go.
    const std::vector<std::uint8_t> behind = ReadDeformed(vertices + 16 * Count, 32);
    Run(reset);
    EXPECT_EQ(ReadDeformed(vertices + 16 * Count, 32), behind) << "past the destination";
    std::vector<Particle> placed = ReadState(Count + 2);
    for (std::uint32_t i = 0; i < Count; ++i) {
        const Vec3 want = Place(m, At<Vec3>(rest.data(), 16 * (words[2 * i] & 0xFFFF)));
        for (const Vec4& v : {placed[i].current, placed[i].previous}) {
            ExpectNear({v[0], v[1], v[2]}, want, 1e-5f, "particle " + std::to_string(i));
            EXPECT_EQ(v[3], 7.0f);
        }
    }
    EXPECT_EQ(Valid(), 1u) << "the write kernel marks the state valid";
    ExpectWritten(placed);

    // Moved apart from the reset so the step has a velocity.
    placed[0].current = {placed[0].current[0] + 0.2f, placed[0].current[1], placed[0].current[2],
                         placed[0].current[3]};
    placed[2].previous = {placed[2].previous[0], placed[2].previous[1] - 0.1f,
                          placed[2].previous[2], placed[2].previous[3]};
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.updateBuffer(DeformersDetail::DeformedBuffer(), Offset(state) + 32, 32 * Count,
                         placed.data(), device().dispatch);
    });
    // The skinned vertices are what the reset frame wrote.
    const std::vector<std::uint8_t> skinned = ReadDeformed(vertices, 16 * Count);
    Run(job);
    const auto grid = GridOf(effectors, spheres);
    for (std::uint32_t i = 0; i < Count; ++i) {
        // The same cell that Step works out: 0.05 is half of the 0.1 scale in the view matrix, and
        // slice 5 comes from the depth of 0.55. The assertion below makes sure the sphere's force
        // is part of what is compared.
        const std::uint32_t cell =
            (5 * 6 +
             std::min<std::uint32_t>(
                 static_cast<std::uint32_t>(6 * (-0.05f * placed[i].current[1] + 0.5f)), 5)) *
                6 +
            std::min<std::uint32_t>(
                static_cast<std::uint32_t>(6 * (0.05f * placed[i].current[0] + 0.5f)), 5);
        ASSERT_EQ(grid[cell].front(), 0u) << "the pushing sphere reaches particle " << i;
    }
    std::vector<Particle> want = placed;
    for (std::uint32_t i = 0; i < Count; ++i) {
        // Each particle starts from a fresh copy of the state, as Step changes it. This is right
        // because no constraint here reads another particle.
        std::vector<Particle> before = placed;
        want[i] = Step(job, i, skinned, words, constraints, before, effectors, spheres, grid);
    }
    const std::vector<Particle> got = ReadState(Count + 2);
    for (std::uint32_t i = 0; i < Count; ++i) {
        const std::string what = "particle " + std::to_string(i);
        ExpectNear({got[i].current[0], got[i].current[1], got[i].current[2]},
                   {want[i].current[0], want[i].current[1], want[i].current[2]}, 2e-4f, what);
        ExpectNear({got[i].previous[0], got[i].previous[1], got[i].previous[2]},
                   {want[i].previous[0], want[i].previous[1], want[i].previous[2]}, 2e-4f,
                   what + " previous");
        EXPECT_EQ(got[i].current[3], 7.0f) << what;
    }
    for (std::uint32_t i = Count; i < Count + 2; ++i) {
        // The constants asked for six particles and the table has four, so the last two must keep
        // the 7 they were filled with.
        EXPECT_EQ(got[i].current, (Vec4{7, 7, 7, 7})) << "past the job's particles";
    }
    ExpectWritten(got);
}

TEST_F(ClothTest, ConstraintReadsStopAtTheTablesWords) {
    // Nothing written back, so every step starts from the same skinned vertices.
    job.destination = 0;
    FillState(0.0f);
    SoftBodyJob reset = job;
    reset.reset = 1;
    reset.k[4] = {0, Word(16), Word(Count), 0};
    Run(reset);
    const std::vector<Particle> placed = ReadState(Count);
    Run(job);
    const std::vector<Particle> bounded = ReadState(Count);
    // The same step with the third word readable pulls particle 0 elsewhere.
    SoftBodyJob wider = job;
    // Particle 1 owns words 1 and 2. With three words allowed it also reads the last, which ties
    // it to the origin at a rest length of 3.
    wider.constraint_words = 3;
    // Puts the state back to what the reset left, so that the two steps differ in nothing but the
    // number of words.
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.updateBuffer(DeformersDetail::DeformedBuffer(), Offset(state) + 32, 32 * Count,
                         placed.data(), device().dispatch);
    });
    Run(wider);
    const std::vector<Particle> unbounded = ReadState(Count);
    const auto grid = GridOf(effectors, spheres);
    std::vector<Particle> before = placed;
    const Particle want =
        Step(job, 1, shape->mesh.vertices, words, constraints, before, effectors, spheres, grid);
    const auto xyz = [](const Vec4& v) { return Vec3{v[0], v[1], v[2]}; };
    ExpectNear(xyz(bounded[1].current), xyz(want.current), 2e-4f, "particle 1");
    // Proves the bound matters: if the third word changed nothing, the match with `want` would not
    // show whether it had been read.
    EXPECT_GT(Length(Sub(xyz(unbounded[1].current), xyz(bounded[1].current))), 1e-3f)
        << "the third word would have counted";
}

// ---- Blending ----

struct BlendJob {
    std::uint64_t vertices, skin, palette;
    float bones;
    std::uint32_t stride, position, normal, count, first;
};
static_assert(sizeof(BlendJob) == 48);

Vec3 Snorm(std::uint32_t w) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        // The signed byte -128 would give -1.008, so the result is held at -1; 127 gives 1.
        const auto b = static_cast<std::int8_t>(w >> (8 * k));
        out[k] = std::max(static_cast<float>(b) / 127.0f, -1.0f);
    }
    return out;
}

class BlendTest : public SkinTest {};

TEST_F(BlendTest, BlendJobsRunOnlyWithTheSpeedups) {
    const Uploaded& mesh = Upload(SkinnedMesh(12));
    const auto jobs = Scene::ArraysOf(room).blend_jobs;
    // Two jobs on the same mesh: ten vertices to places 0 to 9, then the mesh's first five again
    // to places 10 to 14.
    const auto place_jobs = [&] {
        // The normal word names the packed normal as four signed bytes.
        PutAt(SlotAt(jobs), 0,
              BlendJob{mesh.Record()->vertices, Table(SkinAt), Table(PaletteAt), 3.0f, Stride,
                       mesh.Record()->position, (20u << 8) | NormalAt, 10, 0});
        PutAt(SlotAt(jobs), 48,
              BlendJob{mesh.Record()->vertices, Table(SkinAt), Table(PaletteAt), 3.0f, Stride,
                       mesh.Record()->position, (20u << 8) | NormalAt, 5, 10});
        SetHeader(232, 2);
        SetHeader(236, 14); // the second job's last vertex is past the count
    };
    // Without the speedups there is no buffer and a packet's blend jobs never run.
    EXPECT_EQ(Deformers::BlendedAddress(), 0u);
    // Without the speedups any number of vertices counts as held, though there is no buffer behind
    // the answer.
    EXPECT_TRUE(Deformers::HoldBlended(1'000'000));
    place_jobs();
    // Points the output at memory the test can see. If a blend job ran after all, it would
    // overwrite the 0x5A bytes.
    SetHeader64(248, Table(32768));
    std::memset(tables.mapped + 32768, 0x5A, 1024);
    RecordFrame(game_frame);
    EXPECT_TRUE(std::all_of(tables.mapped + 32768, tables.mapped + 32768 + 1024,
                            [](std::uint8_t v) { return v == 0x5A; }));

    StartDeformers(true);
    const std::uint64_t blended = Deformers::BlendedAddress();
    ASSERT_NE(blended, 0u);
    RunCommands([&](vk::CommandBuffer cmd) {
        // Fills 16 places with -9, so that a place no job wrote can be told from one that was.
        cmd.fillBuffer(DeformersDetail::BlendedBuffer(), 0, 32 * 16, Bits(-9.0f),
                       device().dispatch);
    });
    place_jobs();
    SetHeader64(248, blended);
    RecordFrame(game_frame);
    const auto bytes = ReadBuffer(DeformersDetail::BlendedBuffer(), 0, 32 * 16);
    const std::array<Rows, 4> palette = Palette();
    for (std::uint32_t v = 0; v < 15; ++v) {
        const std::string what = "blended vertex " + std::to_string(v);
        const Vec4 position = At<Vec4>(bytes.data(), 32 * v);
        const Vec4 normal = At<Vec4>(bytes.data(), 32 * v + 16);
        // Place 14 belongs to the second job but lies past the count of 14 in the header, so it
        // must keep its fill.
        if (v >= 14) {
            EXPECT_EQ(position, (Vec4{-9, -9, -9, -9})) << what;
            continue;
        }
        // Back from the place in the buffer to the mesh's vertex: place 12 was made from vertex 2.
        const std::uint32_t i = v < 10 ? v : v - 10;
        const Rows rows = RowsOf(SkinOf(i), palette, 3);
        const std::uint8_t* rest = mesh.mesh.vertices.data() + Stride * i;
        ExpectNear({position[0], position[1], position[2]}, PlaceByRows(rows, At<Vec3>(rest, 0)),
                   1e-4f, what);
        EXPECT_EQ(position[3], 1.0f);
        ExpectNear({normal[0], normal[1], normal[2]},
                   TurnByRows(rows, Snorm(At<std::uint32_t>(rest, NormalAt))), 1e-4f,
                   what + " normal");
        EXPECT_EQ(normal[3], 0.0f);
    }
}

TEST_F(BlendTest, TheBlendedBufferGrowsAndTheOldOneWaitsForItsFrames) {
    StartDeformers(true);
    const std::uint64_t first = Deformers::BlendedAddress();
    // Asking for what the buffer already holds changes neither the address nor the log.
    EXPECT_TRUE(Deformers::HoldBlended(Deformers::FirstBlendedVertices));
    EXPECT_EQ(Deformers::BlendedAddress(), first);
    EXPECT_FALSE(LoggedContains("the blended vertices grew"));
    ASSERT_TRUE(Deformers::HoldBlended(600'000));
    const std::uint64_t grown = Deformers::BlendedAddress();
    EXPECT_NE(grown, first);
    EXPECT_TRUE(LoggedContains("Orvane: the blended vertices grew to 600000"));
    EXPECT_EQ(DeformersDetail::RetiredBlended(), 1u);
    // Frames of the old buffer keep it, however long they take.
    SetHeader64(248, first);
    for (int i = 0; i < 4; ++i) {
        RecordFrame(game_frame);
    }
    EXPECT_EQ(DeformersDetail::RetiredBlended(), 1u);
    // Once a frame of the new one has finished, the old one goes.
    SetHeader64(248, grown);
    RecordFrame(game_frame);
    const std::uint64_t first_new = frame;
    // The old buffer goes in the update that is told the first frame on the new one has finished,
    // two frames later. Frames without any recorded work are enough to get there.
    while (frame - 2 < first_new) {
        EXPECT_EQ(DeformersDetail::RetiredBlended(), 1u);
        RunFrame(game_frame);
    }
    EXPECT_EQ(DeformersDetail::RetiredBlended(), 0u);
}

// ---- Find against Update ----

TEST_F(DeformersTest, GameThreadsFindWhileTheRenderThreadUpdates) {
    const Uploaded& mesh = Upload(SkinnedMesh(4));
    constexpr std::uint32_t Threads = 4;
    constexpr std::uint32_t PerThread = 32;
    std::vector<Instance> instances(Threads * PerThread);
    const std::uint64_t start = game_frame;
    std::atomic<std::uint64_t> game{start};
    std::atomic<bool> stop{false};
    // Threads count their findings here instead of using EXPECT, and the total is checked after
    // they have joined.
    std::atomic<std::uint64_t> bad{0};
    // The game frame of each thread's last whole pass.
    std::array<std::atomic<std::uint64_t>, Threads> passed{};
    const std::uint64_t base = DeformersDetail::DeformedAddress();
    // Read once before the threads start. They call Deformers::Find directly, as the fixture's own
    // Find would read `game_frame` and look up the record each time.
    const Meshes::MeshRecord* record = mesh.Record();
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                // The odd instances go unseen for a while, retire, and come back.
                const std::uint64_t now = game.load();
                // The odd instances are last seen at about start + 540 in steps of 60, so they are
                // over the limit by start + 1200. They come back at start + 2400, well after their
                // ranges have been returned.
                const bool odd_seen = now < start + 600 || now >= start + 2400;
                for (std::uint32_t i = 0; i < PerThread; ++i) {
                    if (i % 2 == 1 && !odd_seen) {
                        continue;
                    }
                    const Instance& instance = instances[t * PerThread + i];
                    const auto [vertices, state] =
                        Deformers::Find(instance.Address(), mesh.Shape(), record, now, 0);
                    // A 0 is allowed and is not counted. Any other address must leave room for its
                    // 256 bytes inside the buffer, and no state was asked for.
                    if (vertices != 0 &&
                        (vertices < base || vertices + 256 > base + DeformedBytes || state != 0)) {
                        bad.fetch_add(1);
                    }
                }
                // Stored after the pass, so a value here means that every instance due at that
                // game frame has been looked up.
                passed[t].store(now);
            }
        });
    }
    // On a busy machine a thread may start late or be held back: every instance is seen at the
    // start and again once the odd ones are back.
    const auto wait_for_passes = [&](std::uint64_t now) {
        while (std::any_of(passed.begin(), passed.end(), [now](const auto& p) {
            return p.load() < now;
        })) {
            std::this_thread::yield();
        }
    };
    // `passed` starts at 0, below `start`, so this waits for a real pass by each thread before the
    // game frame moves on.
    wait_for_passes(start);
    std::uint64_t retired = 0, made = 0;
    for (int i = 0; i < 60; ++i) {
        game.fetch_add(60);
        // Reached after 40 of the 60 rounds. Waiting here makes sure the odd instances are found
        // anew while updates are still to come.
        if (game.load() == start + 2400) {
            wait_for_passes(start + 2400);
        }
        RunFrame(game.load());
        const Deformers::Counts counts = Deformers::TakeCounts();
        // Taking the counts clears them, so they are added up over the rounds.
        retired += counts.retired;
        made += counts.new_instances;
    }
    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(bad.load(), 0u);
    // A thread the machine holds back long enough may see its instances retire too.
    EXPECT_GE(retired, Threads * PerThread / 2) << "the odd ones at least";
    // 128 instances made once and 64 of them a second time: at least 192.
    EXPECT_GE(made, Threads * PerThread * 3 / 2) << "every one, and the odd ones again";
    // Every instance holds a range of its own.
    std::vector<std::uint64_t> held;
    for (const Instance& instance : instances) {
        held.push_back(Find(instance, mesh).first);
        ASSERT_NE(held.back(), 0u);
    }
    // Sorting puts equal addresses side by side, so a range given to two instances shows up as a
    // neighbouring pair.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());
}

} // namespace

} // namespace DeformersFile
