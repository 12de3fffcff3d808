// A frame of the world capture in host memory: a small slot with its context and host lists, a
// frame graph whose categories name draw entries, one game mesh in the mesh cache, the deformers'
// ranges handed out from Deformed, and texture and clip-history answers from tables the tests
// set.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/capture/world_capture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"
#include "support/game_mesh.h"

namespace WorldTest {

using namespace Orvane;
using namespace Orvane::Capture;

template <typename T>
void PutAt(void* base, std::size_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}
template <typename T>
void PutAt(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    PutAt(bytes.data(), offset, value);
}
template <typename T>
T At(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
    return value;
}
inline std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

constexpr std::uint64_t SlotDevice = 0x7000'0000'0000;
constexpr std::uint64_t Deformed = 0x6000'0000;
constexpr std::uint64_t MeshVertices = 0x5000'0000;
constexpr std::uint32_t MeshFirst = 1000;
// The part every drawn entry uses: indices 120 to 419 of the mesh.
constexpr std::uint32_t PartFirst = 120;
constexpr std::uint32_t PartCount = 300;

// A fresh context over a slot of `room`'s size filled with 0xCD, the slot at SlotDevice.
inline void OpenContext(Context& context, std::vector<std::uint8_t>& slot, const Scene::Room& room,
                        std::uint64_t frame) {
    context = Context{};
    context.room = room;
    context.header.room = room;
    context.frame = frame;
    context.arrays = Scene::ArraysOf(room);
    slot.assign(context.arrays.end, 0xCD);
    context.base = slot.data();
    context.device = SlotDevice;
    context.paletteRows = context.base + context.arrays.palette_rows;
    context.paletteRowsAddress = SlotDevice + context.arrays.palette_rows;
}

// A game object of its own bytes, each a function of its offset and a seed.
struct Object {
    explicit Object(std::size_t size = 1024, std::uint8_t seed = 0) : bytes(size, 0) {
        if (seed != 0) {
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
            }
        }
    }
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(bytes.data());
    }
    template <typename T>
    void Put(std::size_t offset, T value) {
        PutAt(bytes.data(), offset, value);
    }
    const std::uint8_t* At(std::size_t offset) const {
        return bytes.data() + offset;
    }
    std::vector<std::uint8_t> bytes;
};

// A game mesh in the mesh cache with a ready record: 1,000 vertices of 32 bytes, three floats of
// position at their start.
struct CachedMesh {
    explicit CachedMesh(::Test::GameMesh game = ::Test::GameMesh{32, {{3, 0, 0}, {2, 12, 1}}})
        : mesh(std::move(game)), model({&mesh}) {
        Meshes::OnBuilt(model.Pointer());
        record = &const_cast<Meshes::MeshRecord&>(Meshes::Record(mesh.Slot()));
        record->vertices = MeshVertices;
        record->first_index = MeshFirst;
        record->index_count = 3000;
        Layout(32, 1000);
        record->position = 0x300;
        record->lowest_semantic = 0xC14;
        record->next_semantic = 0xC18;
        record->format20 = 0x140C;
        record->format7 = 0x718;
        record->format7_10_16 = 0x1010;
        record->ready.store(1);
    }
    ~CachedMesh() {
        record->ready.store(0);
        Meshes::OnUnload(model.Pointer());
    }
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(mesh.Pointer());
    }
    // The game's stream and the record alike, as an upload leaves them.
    void Layout(std::uint16_t stride, std::uint32_t vertices) {
        // The object was moved here: its stream names this copy's descriptor.
        ::Test::Put(mesh.object.data(), 96,
                    reinterpret_cast<std::uint64_t>(mesh.vertex_descriptor.data()));
        ::Test::Put<std::uint16_t>(mesh.object.data(), 96 + 24, stride);
        mesh.SetVertices(std::vector<std::uint8_t>(std::size_t{stride} * vertices));
        record->stride = stride;
        record->vertex_bytes = stride * vertices;
    }
    ::Test::GameMesh mesh;
    ::Test::GameModel model;
    Meshes::MeshRecord* record = nullptr;
};

// On its own or on a fixture that also logs.
template <typename Base = ::testing::Test>
class FrameOn : public Base {
public:
    void SetUp() override {
        Base::SetUp();
        History::Reset();
        ResetEnemyLogForTests();
        ClearInstanceCopyCache();
        ClearPaletteCache();
        WavePhase() = 0.0f;
        DeformersDetail::StartWithoutDevice(Deformed);
        part.Put<std::uint16_t>(30, 1);
        part.Put<std::uint32_t>(32, 100);
        part.Put<std::uint32_t>(64, PartFirst - 100);
        part.Put<std::uint32_t>(68, PartCount);
        fg.Put<std::int32_t>(FrameGraph::FirstIndexNumber, 0);
        fg.Put<std::uint32_t>(FrameGraph::TableBytes, 68 * 1000);
        fg.Put<std::uint64_t>(FrameGraph::Entries, entries.Address());
        fg.Put<std::uint64_t>(FrameGraph::IndexList, Address(items.data()));
        Prepare(Room(4));
    }
    void TearDown() override {
        DeformersDetail::StartWithoutDevice(0);
        VelocityDetail::UseCapacity(std::nullopt);
        History::Reset();
        WavePhase() = 0.0f;
        Base::TearDown();
    }

    static Scene::Room Room(std::uint32_t each) {
        Scene::Room room{};
        room.counts.fill(each);
        return room;
    }
    void Prepare(Scene::Room room, std::uint64_t frame = 1) {
        OpenContext(context, slot, room, frame);
        context.decals = context.base + Scene::Decals;
        context.frameGraph = fg.Address();
        SizeLists(lists, room);
        context.lists = &lists;
    }
    // The next frame of the same run: the header and the slot start again.
    void NextFrame(std::uint64_t frame) {
        Prepare(context.room, frame);
    }

    // Draw entry number n (entries are 256 bytes apart, so one may span four 64-byte units).
    std::uint8_t* Entry(std::uint32_t n) {
        return entries.bytes.data() + 256 * std::size_t{n};
    }
    std::uint64_t EntryAddress(std::uint32_t n) {
        return Address(Entry(n));
    }
    template <typename T>
    void EntryPut(std::uint32_t n, std::size_t offset, T value) {
        PutAt(Entry(n), offset, value);
    }
    // An entry drawing the part of the cached mesh through the deformers (another instance).
    std::uint64_t DrawnEntry(std::uint32_t n) {
        EntryPut<std::uint64_t>(n, 8, part.Address());
        EntryPut<std::uint64_t>(n, 16, instance.Address());
        EntryPut<std::uint64_t>(n, 32, mesh.Address() + 392);
        return EntryAddress(n);
    }
    // Category c holds entries `numbers` (as 4 x n item numbers).
    void SetCategory(std::uint32_t c, const std::vector<std::uint32_t>& numbers) {
        fg.Put<std::int32_t>(FrameGraph::CategoryFirst + 4 * c, static_cast<std::int32_t>(used));
        fg.Put<std::int32_t>(FrameGraph::CategoryCount + 4 * c,
                             static_cast<std::int32_t>(numbers.size()));
        for (const std::uint32_t n : numbers) {
            items[used++] = 4 * n;
        }
    }
    // A texture object with an image index; an index belongs to one texture, so asking for the
    // same index again gives the same object.
    std::uint64_t Texture(std::uint32_t image) {
        if (const auto found = by_image.find(image); image != 0 && found != by_image.end()) {
            return found->second;
        }
        textures.emplace_back(128);
        const std::uint64_t address = textures.back().Address();
        images[address] = image;
        by_image[image] = address;
        return address;
    }

    std::uint32_t H(std::size_t offset) const {
        return Field<std::uint32_t>(context.header, offset);
    }
    const std::uint8_t* Slot(std::uint64_t offset) const {
        return slot.data() + offset;
    }

    Context context{};
    ScratchLists lists;
    std::vector<std::uint8_t> slot;
    Object fg{8192};
    Object entries{256 * 64};
    std::vector<std::uint32_t> items = std::vector<std::uint32_t>(512, 0);
    std::uint32_t used = 0;
    Object part{128};
    Object instance{512};
    CachedMesh mesh;
    std::vector<Object> textures = [] {
        std::vector<Object> v;
        v.reserve(256); // addresses stay put
        return v;
    }();
    TextureTest::Indices images{false};
    TextureTest::Indices cubes{true};
    std::map<std::uint32_t, std::uint64_t> by_image;
    // The deformers hand out no range from now on.
    static void NoDeformers() {
        DeformersDetail::StartWithoutDevice(0);
    }
    // The bytes of the ranges the deformers have handed out.
    static std::uint64_t DeformedBytesHeld() {
        return Deformers::TakeCounts().bytes;
    }
};

using Frame = FrameOn<>;

} // namespace WorldTest
