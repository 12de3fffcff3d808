// Texture slots and the three texture hooks: installed into a synthetic game executable and
// called through their stubs, with texture objects, GNF headers and text jobs in host memory
// laid out as the game lays them out.
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/synthetic_game.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"
#include "support/logged_test.h"

namespace {

namespace T = Orvane::Textures;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;
using TextureTest::Make;
using TextureTest::Object;
using TextureTest::Shape;

constexpr std::uint64_t InitAt = 0x1618CA0;
constexpr std::uint64_t DestroyAt = 0x16182A0;
constexpr std::uint64_t TextJobAt = 0x17C8BE0;

T::Counts Counts() {
    T::Counts counts;
    T::TakeCounts(counts);
    return counts;
}

class TextureSlotsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Orvane::TexturesDetail::ResetSlots();
        Counts();
    }
    void TearDown() override {
        Orvane::TexturesDetail::ResetSlots();
        LoggedTest::TearDown();
    }
    // Initialises a fresh object of the shape through the hook's work.
    Object& Init(const Shape& shape, const void* gnf = &TextureTest::SomeGnf()) {
        objects.push_back(std::make_unique<Object>());
        Object& object = *objects.back();
        object.Set(Make(shape), gnf);
        object.SetSlotField(0xABCD);
        T::OnInit(object.Address());
        return object;
    }
    std::vector<std::unique_ptr<Object>> objects;
};

// The window start of an address key, as the slot tables place it.
std::uint32_t Window(std::uint64_t key) {
    return (static_cast<std::uint32_t>(key >> 8) * 0x9E3779B1u) >> 16;
}

class TextureHooksTest : public TextureSlotsTest {
protected:
    void SetUp() override {
        TextureSlotsTest::SetUp();
        game.GameFunction(Orvane::Hooks::Prologue(InitAt), &init);
        game.GameFunction(Orvane::Hooks::Prologue(DestroyAt), &destroy);
        game.GameFunction(Orvane::Hooks::Prologue(TextJobAt), &text);
    }
    void CallGame(std::uint64_t address, std::uint64_t argument) {
        CallSetup setup{};
        setup.target = address;
        setup.arguments[0] = argument;
        game.Call(setup);
    }
    SyntheticGame game;
    GameCall init, destroy, text;
};

TEST_F(TextureHooksTest, HooksRunThroughTheirStubsAndTheGameStillRuns) {
    ASSERT_TRUE(T::Install(game.Base(), game.Generator(), Orvane::Hooks::StubCapacity));
    objects.push_back(std::make_unique<Object>());
    Object& object = *objects.back();
    object.Set(Make(Shape{}), &TextureTest::SomeGnf());

    CallGame(InitAt, object.Address());
    EXPECT_EQ(init.calls, 1u);
    EXPECT_EQ(object.SlotField(), 1u);
    EXPECT_EQ(T::Owner(T::SlotAt(1)), object.Address());
    EXPECT_EQ(T::Lists().fresh.back(), 1u);
    EXPECT_EQ(T::Lists().sources[1].data_end,
              reinterpret_cast<std::uint64_t>(&TextureTest::SomeGnf()) + 8 + 100 + 4096);

    // Initialised again without a destroy: the old slot goes and a missed destroy is counted.
    CallGame(InitAt, object.Address());
    EXPECT_EQ(object.SlotField(), 2u);
    EXPECT_EQ(T::Owner(T::SlotAt(1)), 0u);
    EXPECT_EQ(T::Lists().generation[1], 1);
    EXPECT_EQ(T::Lists().forgotten, std::vector<std::uint32_t>{1});
    EXPECT_EQ(Counts().missed_destroys, 1u);

    T::Publish(2, T::NextIndex(2));
    EXPECT_EQ(T::ImageIndex(object.Address()), 2);
    CallGame(DestroyAt, object.Address());
    EXPECT_EQ(destroy.calls, 1u);
    EXPECT_EQ(T::ImageIndex(object.Address()), 0);
    EXPECT_EQ(T::FindSlot(T::AddressKey(Make(Shape{}))), 0u);

    struct alignas(8) {
        std::uint8_t bytes[T::Game::TextJobBytes] = {};
    } job;
    std::uint64_t surface = 0x5550000;
    const std::uint64_t place = reinterpret_cast<std::uint64_t>(&surface);
    std::memcpy(job.bytes + T::Game::TextSurface, &place, sizeof(place));
    const std::uint32_t size[2] = {640, 48};
    std::memcpy(job.bytes + T::Game::TextWidth, size, sizeof(size));
    CallGame(TextJobAt, reinterpret_cast<std::uint64_t>(job.bytes));
    EXPECT_EQ(text.calls, 1u);
    const auto jobs = T::TakeTextJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].surface, surface);
    EXPECT_EQ(jobs[0].width, 640u);
    EXPECT_EQ(jobs[0].height, 48u);
    EXPECT_EQ(jobs[0].tries, 0u);

    // Installed over itself, each place chains: still a success.
    EXPECT_TRUE(T::Install(game.Base(), game.Generator(), Orvane::Hooks::StubCapacity));
}

TEST_F(TextureHooksTest, AnyPlaceWithOtherBytesRefusesTheInstall) {
    for (const std::uint64_t wrong : {InitAt, DestroyAt, TextJobAt}) {
        SCOPED_TRACE(wrong);
        SyntheticGame other;
        GameCall calls[3];
        const std::uint64_t places[] = {InitAt, DestroyAt, TextJobAt};
        for (int i = 0; i < 3; ++i) {
            other.GameFunction(Orvane::Hooks::Prologue(places[i]), &calls[i]);
        }
        other.Bytes(wrong)[1] = 0x90;
        EXPECT_FALSE(T::Install(other.Base(), other.Generator(), Orvane::Hooks::StubCapacity));
        EXPECT_NE(LoggedLine("Orvane: the texture init, the texture destroy or the text job is "
                             "not the expected code")
                      .find("Error"),
                  std::string::npos);
    }
}

TEST_F(TextureSlotsTest, TwoDimensionalAndCubeIndices) {
    Shape cube_shape;
    cube_shape.type = T::TypeCube;
    cube_shape.address = 0x22220000;
    Object& image = Init(Shape{});
    Object& cube = Init(cube_shape);
    ASSERT_EQ(image.SlotField(), 1u);
    ASSERT_EQ(cube.SlotField(), 2u);
    EXPECT_TRUE(T::IsCube(T::SlotAt(2)));

    // Nothing is drawn before the conversion has bound an image.
    EXPECT_EQ(T::ImageIndex(image.Address()), 0);
    EXPECT_EQ(T::CubeIndex(cube.Address()), 0);
    T::Publish(1, T::NextIndex(1));
    T::Publish(2, T::NextIndex(2));
    EXPECT_EQ(T::ImageIndex(image.Address()), 1);
    EXPECT_EQ(T::CubeIndex(image.Address()), 0);
    EXPECT_EQ(T::CubeIndex(cube.Address()), 2);
    EXPECT_EQ(T::ImageIndex(cube.Address()), 0);

    // Replacements alternate between s + 32768 and s.
    T::Publish(1, T::NextIndex(1));
    EXPECT_EQ(T::ImageIndex(image.Address()), 1 + 32768);
    T::Publish(1, T::NextIndex(1));
    EXPECT_EQ(T::ImageIndex(image.Address()), 1);

    // A use stamps the planning tick.
    T::Tick().store(70000);
    EXPECT_EQ(T::ImageIndex(image.Address()), 1);
    EXPECT_EQ(T::SlotAt(1).last_use.load(), 70000u);

    // Null objects and slot fields that name no slot of theirs.
    EXPECT_EQ(T::ImageIndex(0), 0);
    // 0x8001 and 0x10001 name slot 1 in their low bits.
    for (const std::uint32_t field : {0u, 2u, 0x7FFFu, 0x8000u, 0x8001u, 0x10001u, 0xFFFFFFFFu}) {
        Object other = image;
        other.SetSlotField(field);
        EXPECT_EQ(T::ImageIndex(other.Address()), 0) << field;
        EXPECT_EQ(T::CubeIndex(other.Address()), 0) << field;
    }
}

// A conversion that finishes after its texture went, and the slot's next texture.
TEST_F(TextureSlotsTest, AnImageIsDrawnOnlyForTheTextureThatOwnsItsSlot) {
    Object& first = Init(Shape{});
    ASSERT_EQ(first.SlotField(), 1u);
    T::Publish(1, T::NextIndex(1));
    ASSERT_EQ(T::ImageIndex(first.Address()), 1);
    T::OnDestroy(first.Address());
    EXPECT_EQ(T::ImageIndex(first.Address()), 0);
    T::Publish(1, T::NextIndex(1));
    EXPECT_EQ(T::ImageIndex(first.Address()), 0);
    EXPECT_EQ(T::Owner(T::SlotAt(1)), 0u);

    {
        std::scoped_lock lock{T::SlotMutex()};
        T::Unready(1);
        T::Lists().free.push_back(1);
    }
    Shape cube_shape;
    cube_shape.type = T::TypeCube;
    Object& next = Init(cube_shape);
    ASSERT_EQ(next.SlotField(), 1u);
    EXPECT_EQ(T::CubeIndex(next.Address()), 0);
    T::Publish(1, T::NextIndex(1));
    EXPECT_EQ(T::CubeIndex(next.Address()), 1);
    EXPECT_EQ(T::ImageIndex(next.Address()), 0);
    EXPECT_EQ(T::ImageIndex(first.Address()), 0);
    // Its descriptor names a cube: no index for it either.
    bool linear = true;
    EXPECT_EQ(T::HandleOf(next.bytes + T::Game::ObjectDescriptor, &linear), 0);
    T::Publish(1, T::NextIndex(1));
    EXPECT_EQ(T::CubeIndex(next.Address()), 1 + 32768);
}

TEST_F(TextureSlotsTest, RefusalsAreCountedWithEightLines) {
    struct Case {
        const char* name;
        Shape shape;
        bool null_gnf;
        bool tiling;
    };
    std::vector<Case> cases;
    Shape s;
    s.base_level = 1;
    cases.push_back({"base level", s, false, false});
    s = Shape{};
    s.type = 10;
    cases.push_back({"3D", s, false, false});
    s = Shape{};
    s.depth = 3;
    cases.push_back({"array", s, false, false});
    s = Shape{};
    s.alternate = true;
    cases.push_back({"alternate tile mode", s, false, false});
    s = Shape{};
    s.address = 0;
    cases.push_back({"no address", s, false, false});
    s = Shape{};
    s.type = 14;
    cases.push_back({"multisampled", s, false, false});
    cases.push_back({"null GNF", Shape{}, true, true});
    s = Shape{};
    s.tile_mode = 0;
    cases.push_back({"tile mode", s, false, true});
    s = Shape{};
    s.data_format = 0;
    cases.push_back({"format", s, false, true});

    std::uint32_t single = 0;
    std::uint32_t tiling = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object& object = Init(c.shape, c.null_gnf ? nullptr : &TextureTest::SomeGnf());
        EXPECT_EQ(object.SlotField(), 0u);
        (c.tiling ? tiling : single) += 1;
    }
    // A GNF pointer the guest cannot read is refused like a null one.
    Object& unreadable = Init(Shape{}, reinterpret_cast<const void*>(0x1000));
    EXPECT_EQ(unreadable.SlotField(), 0u);
    ++tiling;

    const T::Counts counts = Counts();
    EXPECT_EQ(counts.not_single_image, single);
    EXPECT_EQ(counts.tiling_or_format, tiling);
    EXPECT_EQ(T::Lists().next, 1u);
    const std::string logged = Logged();
    std::size_t lines = 0;
    for (std::size_t at = logged.find("not converted ("); at != std::string::npos;
         at = logged.find("not converted (", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 8u);
    EXPECT_NE(LoggedLine("(not a single 2D image or cube): type 9, 64x32, levels 1, layers 1, "
                         "tile mode 8, data format 10, number format 0"),
              "");
    EXPECT_NE(LoggedLine("(not a single 2D image or cube): type 9, 64x32, levels 1, layers 4"),
              "");
}

TEST_F(TextureSlotsTest, UnreadableObjectsAndStaleDestroysChangeNothing) {
    T::OnInit(0);
    T::OnInit(0x1000);
    T::OnDestroy(0);
    T::OnDestroy(0x1000);
    T::OnTextJob(0);
    T::OnTextJob(0x1000);
    EXPECT_EQ(T::Lists().next, 1u);
    EXPECT_EQ(Counts().not_single_image, 1u);

    Object& a = Init(Shape{});
    Shape other;
    other.address = 0x33330000;
    Object& b = Init(other);
    T::Publish(2, T::NextIndex(2));
    // `a` still names slot 2, which belongs to `b` now.
    a.SetSlotField(2);
    T::OnDestroy(a.Address());
    EXPECT_EQ(T::ImageIndex(b.Address()), 2);
    EXPECT_TRUE(T::Lists().forgotten.empty());
    a.SetSlotField(0x9000);
    T::OnDestroy(a.Address());
    EXPECT_TRUE(T::Lists().forgotten.empty());
    EXPECT_EQ(T::Owner(T::SlotAt(1)), a.Address());
}

TEST_F(TextureSlotsTest, SlotsRunOutAfter32477) {
    std::vector<Object> many(T::LastSlot + 1);
    for (std::uint32_t i = 0; i < many.size(); ++i) {
        Shape s;
        s.address = 0x100000000ull + std::uint64_t{i} * 0x1000;
        many[i].Set(Make(s), &TextureTest::SomeGnf());
        T::OnInit(many[i].Address());
    }
    EXPECT_EQ(many[T::LastSlot - 1].SlotField(), T::LastSlot);
    EXPECT_EQ(many[T::LastSlot].SlotField(), 0u);
    EXPECT_EQ(T::Lists().fresh.size(), std::size_t{T::LastSlot});
    // A bare descriptor gets none either.
    Shape bare;
    bare.address = 0x900000000ull;
    const T::Descriptor d = Make(bare);
    bool linear = false;
    EXPECT_EQ(T::HandleOf(d.data(), &linear), 0);
    EXPECT_EQ(T::FindSlot(T::AddressKey(d)), 0u);
    EXPECT_EQ(Counts().not_single_image, 0u);
}

TEST_F(TextureSlotsTest, TextJobQueueEmptiesAtItsLimit) {
    struct alignas(8) Job {
        std::uint8_t bytes[T::Game::TextJobBytes] = {};
    };
    std::uint64_t surface = 0;
    Job job;
    const std::uint64_t place = reinterpret_cast<std::uint64_t>(&surface);
    std::memcpy(job.bytes + T::Game::TextSurface, &place, sizeof(place));
    // No surface yet, then no pointer to one: nothing is queued.
    T::OnTextJob(reinterpret_cast<std::uint64_t>(job.bytes));
    Job none;
    T::OnTextJob(reinterpret_cast<std::uint64_t>(none.bytes));
    EXPECT_TRUE(T::TakeTextJobs().empty());

    for (std::uint32_t i = 1; i <= T::TextJobLimit + 1; ++i) {
        surface = i;
        T::OnTextJob(reinterpret_cast<std::uint64_t>(job.bytes));
    }
    const auto jobs = T::TakeTextJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].surface, T::TextJobLimit + 1);
}

TEST_F(TextureSlotsTest, FindSlotWindowOverwritesItsFirstBucket) {
    // Seventeen address keys sharing one window.
    std::vector<std::uint64_t> keys;
    const std::uint32_t wanted = Window(std::uint64_t{1} << 8);
    for (std::uint64_t n = 1; keys.size() < 17; ++n) {
        if (Window(n << 8) == wanted) {
            keys.push_back(n << 8);
        }
    }
    std::scoped_lock lock{T::SlotMutex()};
    for (std::uint32_t i = 0; i < 17; ++i) {
        T::SetKey(i + 1, keys[i]);
    }
    // The seventeenth took the first bucket: the first key is no longer found.
    EXPECT_EQ(T::FindSlot(keys[0]), 0u);
    for (std::uint32_t i = 1; i < 17; ++i) {
        EXPECT_EQ(T::FindSlot(keys[i]), i + 1);
    }
    // A forgotten slot frees its bucket for the next key of the window.
    T::Forget(5);
    EXPECT_EQ(T::FindSlot(keys[4]), 0u);
    T::SetKey(20, keys[0]);
    EXPECT_EQ(T::FindSlot(keys[0]), 20u);
    EXPECT_EQ(T::FindSlot(0), 0u);
}

TEST_F(TextureSlotsTest, HandleOfBareDescriptors) {
    // A descriptor at a texture object's address answers with the object's index.
    Object& object = Init(Shape{});
    T::Publish(1, T::NextIndex(1));
    bool linear = true;
    const T::Descriptor at_object = Make(Shape{});
    EXPECT_EQ(T::HandleOf(at_object.data(), &linear), 1);
    EXPECT_FALSE(linear);

    // A new descriptor: the first call makes the slot and answers 0.
    Shape bare;
    bare.address = 0x44440000;
    const T::Descriptor first = Make(bare);
    linear = false;
    EXPECT_EQ(T::HandleOf(first.data(), &linear), 0);
    EXPECT_FALSE(linear);
    ASSERT_EQ(T::FindSlot(T::AddressKey(first)), 2u);
    EXPECT_EQ(T::KeyAt(2).descriptor_slot.load(), 1);
    EXPECT_EQ(T::Lists().sources[2].data_end, ~std::uint64_t{0});
    EXPECT_EQ(T::HandleOf(first.data(), &linear), 0);
    EXPECT_TRUE(linear);
    T::Publish(2, T::NextIndex(2));
    EXPECT_EQ(T::HandleOf(first.data(), &linear), 2);

    // The same address with another size: the old slot goes, a new one answers 0 at first.
    bare.width = 128;
    bare.tile_mode = 13;
    const T::Descriptor resized = Make(bare);
    linear = true;
    EXPECT_EQ(T::HandleOf(resized.data(), &linear), 0);
    EXPECT_EQ(T::Owner(T::SlotAt(2)), 0u);
    EXPECT_EQ(T::FindSlot(T::AddressKey(resized)), 3u);
    T::Publish(3, T::NextIndex(3));
    EXPECT_EQ(T::HandleOf(resized.data(), &linear), 3);
    EXPECT_FALSE(linear);

    // A texture object initialised at that address supersedes the bare descriptor.
    Shape same = bare;
    Object& owner = Init(same);
    EXPECT_EQ(owner.SlotField(), 4u);
    EXPECT_EQ(T::Owner(T::SlotAt(3)), 0u);

    // Cubes, volumes, arrays and the like get no descriptor slot.
    for (const std::uint32_t type : {T::TypeCube, 10u}) {
        Shape refused;
        refused.address = 0x55550000;
        refused.type = type;
        const T::Descriptor d = Make(refused);
        EXPECT_EQ(T::HandleOf(d.data(), &linear), 0);
        EXPECT_EQ(T::FindSlot(T::AddressKey(d)), 0u);
    }
    (void)object;
}

TEST_F(TextureSlotsTest, HandleOfNeverWaitsForTheSlotLock) {
    Shape bare;
    bare.address = 0x66660000;
    const T::Descriptor d = Make(bare);
    bool linear = false;
    std::unique_lock lock{T::SlotMutex()};
    auto capture = std::async(std::launch::async, [&] { return T::HandleOf(d.data(), &linear); });
    // A capture that waited would still be waiting here; it is let go below either way.
    EXPECT_EQ(capture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(T::FindSlot(T::AddressKey(d)), 0u);
    lock.unlock();
    EXPECT_EQ(capture.get(), 0u);
    EXPECT_EQ(T::HandleOf(d.data(), &linear), 0u);
    EXPECT_EQ(T::FindSlot(T::AddressKey(d)), 1u);
}

// Capture threads read the tables while game threads initialise and destroy textures and the
// conversion publishes images (for the ThreadSanitizer build above all).
TEST_F(TextureSlotsTest, CaptureThreadsReadWithoutLocks) {
    constexpr int Count = 64;
    std::vector<Object> textures(Count);
    for (int i = 0; i < Count; ++i) {
        Shape s;
        s.address = 0x200000000ull + std::uint64_t(i) * 0x10000;
        textures[i].Set(Make(s), &TextureTest::SomeGnf());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (const Object& t : textures) {
                    T::ImageIndex(t.Address());
                    bool linear = false;
                    T::HandleOf(t.bytes + T::Game::ObjectDescriptor, &linear);
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        for (Object& t : textures) {
            T::OnInit(t.Address());
            const std::uint32_t slot = t.SlotField();
            if (slot != 0) {
                T::Publish(slot, T::NextIndex(slot));
            }
        }
        for (Object& t : textures) {
            T::OnDestroy(t.Address());
        }
        std::scoped_lock lock{T::SlotMutex()};
        // The retire step would hand these back; here they go straight to the free list.
        for (const std::uint32_t slot : T::Lists().forgotten) {
            T::Lists().free.push_back(slot);
        }
        T::Lists().forgotten.clear();
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    for (const Object& t : textures) {
        EXPECT_EQ(T::ImageIndex(t.Address()), 0);
    }
}

} // namespace
