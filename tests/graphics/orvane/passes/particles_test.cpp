// The particles on Mesa's software driver: the resources of Start and Resize, the pool, the
// library and curve uploads, the simulation kernels, the draw lists and reductions, and the
// draws of every pass read back at set pixels, against values worked out here; with the bad
// packets and unreadable game memory the particles must survive.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/capture/particles.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/textures.h"

namespace ParticlesFile {

namespace {

using namespace Orvane;
using ParticlesDetail::Owned;
using ParticlesDetail::PoolBuffer;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Vec4 = std::array<float, 4>;

// At 64 by 36 clip x -0.5 falls on pixel 16, as (-0.5 + 1) / 2 x 64, and clip x 0.5 on pixel 48.
// The quarter image is exactly 16 by 9. The pixels and ratios the tests expect are worked out from
// these two numbers.
constexpr std::uint32_t Width = 64;
constexpr std::uint32_t Height = 36;
constexpr vk::Extent2D Size{Width, Height};
constexpr std::uint32_t Slot = 0;
// The offsets named At count bytes from the start of the mapped slot. A table record takes 192
// bytes, and the frame scale test fills 1536 of them from here.
constexpr std::uint64_t TableAt = 1'130'336;
// One owner entry is two words, 8 bytes: the table record, then the description. From here to
// TableAt lie 786432 bytes, which is 98304 entries, the same bound the pool test finds for
// emitters.
constexpr std::uint64_t OwnersAt = 343'904;
constexpr std::uint64_t SceneBlockAt = 325'824;
// One word per changed description tells where in the library it goes. The 256 bytes up to
// ChangedAt hold 64 such words, and the 64 descriptions of 256 bytes that follow end exactly at
// OwnersAt.
constexpr std::uint64_t ChangedIndicesAt = 327'264;
constexpr std::uint64_t ChangedAt = 327'520;
constexpr std::uint64_t ColorBlockAt = 326'752;
// This number of draw descriptions goes into room[23]. The live instance list starts its jobs
// after as many slots, so the draw list test finds its first job at slot 8.
constexpr std::uint32_t Descriptions = 8;
constexpr std::uint32_t Samples = 2;
// A bone matrix is 12 floats, 48 bytes, so this room holds 21 whole bones. The skinned sample uses
// bone 1, at byte 48.
constexpr std::uint32_t BoneBytes = 1024;
constexpr std::uint64_t GuestBase = 0x6200000000;
// 8 MiB is 32768 descriptions of 256 bytes, so 0x8000 is the first index past the library. The
// test of changed descriptions uses that index as its bad one.
constexpr std::uint64_t DescriptionBytes = 0x800000;
constexpr std::uint64_t EffectBytes = 0x2300000;
// One band of the curve image: 2048 columns by 64 rows of 8-byte texels is 1048576 bytes.
constexpr std::uint64_t CurveBytes = 0x100000;
constexpr std::uint64_t ConstantBytes = 8704;

// Copies the bit pattern without converting the number, for words read back from buffers that hold
// floats among integers. Bits(0x3F800000) is 1.0.
float Bits(std::uint32_t word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

// The reverse of Bits: descriptions are arrays of words, so a float has to go in as its bits. A
// plain assignment would store 10.0f as the integer 10.
std::uint32_t Word(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Widening a half to a float is exact, so values read from 16-bit images can be compared with
// equality: 0x3C00 gives 1 and 0x4200 gives 3.
float Half(std::uint16_t h) {
    return static_cast<float>(std::bit_cast<_Float16>(h));
}

// A particle slot as the kernels keep it.
struct Particle {
    // Sixteen 4-byte words with no padding: color starts at byte 16 of the second half, that is at
    // byte 32, emitter is word 12 and the velocity words 13 to 15. A slot counts as alive while
    // life is above zero, so a default Particle is a dead slot.
    float carry = 0, rotation = 0, size = 0, life_at_birth = 0;
    float x = 0, y = 0, z = 0, life = 0;
    Vec4 color{1, 1, 1, 1};
    std::uint32_t emitter = 0;
    float vx = 0, vy = 0, vz = 0;
};
// ReadParticles and WriteParticles copy whole arrays at 64 bytes a slot, so a field added here
// without removing another would shift the slots after the first.
static_assert(sizeof(Particle) == 64);

// A fixture that stands in for the renderer and the game: it owns one mapped packet slot, the
// target images and a header, and gives helpers that write the packet, run a frame and read
// results back. A test edits the slot and the block, calls Frame or DrawSet, then compares the
// buffers, the pixels, the log or the counters of TakeRecorded, which start again from nothing at
// each take.
class ParticlesTest : public Test::GpuTest {
protected:
    // The mode the particles were last started in: 1 for half resolution, 0 for full, -1 for not
    // started or a failed build. It is static because the particles' state belongs to the program
    // and not to one fixture object.
    static inline int started_half = -1;

    // The order matters: the particles start before MakeScene, which calls their Resize, and the
    // room is filled in before RoomBytes and AreasOf work out the slot's size and offsets from it.
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device nothing below is made. TearDown tests the same condition, so it does
        // not touch what was never created.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The index buffer and the texture set may still stand from an earlier test, so each is
        // started only when it is missing. The capacity is set ahead of Meshes::Start.
        Meshes::SetIndexCapacityForTests(1u << 16);
        if (!Meshes::IndexBuffer()) {
            ASSERT_TRUE(Meshes::Start(device(), memory()));
        }
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        StartParticles(false);
        // Curves the census may have left from other tests, and their refusals.
        CaptureBuffer::ResetForTests();
        // The fog's volume when another test started the fog: these tests draw without it.
        ParticlesDetail::UseFog(false);
        MakeScene(Size);
        // Three entries of the room set how much the slot holds: the draw descriptions, the mesh
        // samples and the bytes of bones. The tests of overlong counts rely on these being small.
        room[23] = Descriptions;
        room[24] = Samples;
        room[25] = BoneBytes;
        header = Scene::Header{};
        header.room = room;
        // The slot is read as storage through its address, serves as the source of indirect draws,
        // and can be copied from. It is mapped, so the tests write the packet straight into it.
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eStorageBuffer |
                                         vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eTransferSrc,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Zero is the quiet packet: no owners, no changes, no samples. What a test does not write
        // has to mean nothing, and new memory does not promise zeros.
        std::memset(slot.mapped, 0, slot.size);
        // Hands the ring the slot's host address, device address and room. The ring is reset in
        // TearDown before the slot is destroyed, so that it does not keep addresses of freed
        // memory.
        SceneRing::SetRoom(Slot, {Host(), slot.address, room});
        areas = ParticleRecords::AreasOf(room);
        block = {};
        // The sizes a packet asks for: 64 KiB is 1024 particle slots of 64 bytes, and 128 x 16
        // bytes is one emitter record for each of the 16 owners.
        block.capacity_bytes = 64 * 1024;
        block.owner_bytes = 128 * 16;
        block.owner_count = 16;
        block.pool_size = 256;
        SetPerScene();
        RunCommands([&](vk::CommandBuffer cmd) {
            Textures::ClearDefaultOnce(cmd);
            Textures::Plan(cmd, 1, 0);
        });
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The device has to be idle first, because the pool, the images and the slot released
            // below may still be in use by submitted work.
            static_cast<void>(device().device.waitIdle(device().dispatch));
            // The other tests of the program find the particles not started.
            ParticlesDetail::Stop();
            started_half = -1;
            SceneRing::ResetForTests();
            memory().Destroy(slot);
            for (Image* image : {&depth, &color, &scene}) {
                memory().DestroyImage(*image);
            }
            for (Buffer& b : buffers) {
                memory().Destroy(b);
            }
            // These switches are kept by the particles and outlive the fixture. Left set, a
            // refused pool or a failing build would strike the next test of the program.
            ParticlesDetail::FailNextBuild(false);
            ParticlesDetail::UseHalfResolution(-1);
            ParticlesDetail::UseFog(true);
            ParticlesDetail::RefusePools(false);
            PassesDetail::ClearCalls();
            CaptureBuffer::ResetForTests();
        }
        GpuTest::TearDown();
    }

    // Starts the particles when they are not started in this mode, and waits for the build as
    // the game's first thread does.
    void StartParticles(bool half, bool force = false) {
        // The quick path needs the same mode and a finished build; it only drops the simulation
        // and the recorded counters. Otherwise the pipelines are built anew, and force asks for
        // that even when nothing changed.
        if (!force && started_half == (half ? 1 : 0) && Particles::IsReady()) {
            ParticlesDetail::ResetSimulation();
            ParticlesDetail::TakeRecorded();
            return;
        }
        // The mode is set before Start, since whether the half-size images and pipelines exist is
        // decided there.
        ParticlesDetail::UseHalfResolution(half ? 1 : 0);
        ASSERT_TRUE(Particles::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat,
                                     vk::Format::eD32Sfloat));
        ReportBuilds();
        // A failed build leaves -1, so the next StartParticles cannot take the quick path on the
        // strength of the mode alone.
        started_half = Particles::IsReady() ? (half ? 1 : 0) : -1;
        ParticlesDetail::TakeRecorded();
    }

    void MakeScene(vk::Extent2D extent) {
        using U = vk::ImageUsageFlagBits;
        // On the first call the three images are still empty; on later calls the old ones go
        // before their handles are overwritten, which would otherwise leak them.
        for (Image* image : {&depth, &color, &scene}) {
            memory().DestroyImage(*image);
        }
        depth = memory().CreateImage(vk::Format::eD32Sfloat, extent,
                                     U::eDepthStencilAttachment | U::eSampled | U::eTransferSrc |
                                         U::eTransferDst,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        color = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, extent,
                                     U::eColorAttachment | U::eSampled | U::eTransferSrc |
                                         U::eTransferDst,
                                     vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        scene = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, extent,
                                     U::eColorAttachment | U::eSampled | U::eTransferSrc |
                                         U::eTransferDst,
                                     vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        ASSERT_TRUE(depth.image && color.image && scene.image);
        extent_ = extent;
        // Resize gets the depth and the scene, while the colour target reaches the draws through
        // TargetOf. A resize also starts the three-frame wait before particles move, so a test
        // that calls MakeScene has to run its frames again.
        ASSERT_TRUE(Particles::Resize(depth.view, scene.view, extent));
    }

    // The Record functions take the slot twice: this host address for reading counts and records
    // on the processor, and slot.address for the shaders.
    std::uint64_t Host() const {
        return reinterpret_cast<std::uint64_t>(slot.mapped);
    }

    template <typename V>
    void Put(std::uint64_t at, const V& value) {
        // An offset past the slot fails the test and skips the copy. The assertion returns from
        // this helper only, so the test itself runs on.
        ASSERT_LE(at + sizeof(V), slot.size);
        std::memcpy(slot.mapped + at, &value, sizeof(V));
    }
    template <typename V>
    V Get(std::uint64_t at) const {
        V value;
        // The offset is not checked here, unlike in Put, so callers have to stay within the slot.
        std::memcpy(&value, slot.mapped + at, sizeof(V));
        return value;
    }
    // The parameter forces 4 bytes. Put takes its size from its argument, so a double passed
    // straight to it would write 8 bytes and overwrite the next word.
    void PutFloat(std::uint64_t at, float v) {
        Put(at, v);
    }

    void WriteHeader() {
        // The tests edit block, but the particles read the copy inside header. An edit has no
        // effect until this ran; Frame and PutRecords call it, and a test that changes block after
        // PutRecords calls it by hand.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + ParticleRecords::HeaderBlockAt,
                    &block, sizeof(block));
    }

    // The per-scene block: identity projection, no collision terms worth a bounce.
    void SetPerScene() {
        // Two 4 by 4 matrices, 64 bytes apart. Indices 0, 5, 10 and 15 are the diagonal, which is
        // what i % 5 == 0 picks.
        for (int i = 0; i < 16; ++i) {
            PutFloat(SceneBlockAt + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
            PutFloat(SceneBlockAt + 64 + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
        }
        Put<std::uint32_t>(SceneBlockAt + 46 * 4, 256);
        // Words 47 and 48 hold the size of one texel of the 960 by 540 collision image.
        PutFloat(SceneBlockAt + 47 * 4, 1.0f / 960.0f);
        PutFloat(SceneBlockAt + 48 * 4, 1.0f / 540.0f);
    }

    // A description of the library, changed through the packet this frame.
    void ChangeDescription(std::uint32_t k, std::uint32_t index,
                           const std::array<std::uint32_t, 64>& words) {
        // Entry k has its library index in one array and its 64 words in another, so both must be
        // written with the same k.
        Put<std::uint32_t>(ChangedIndicesAt + 4 * k, index);
        Put(ChangedAt + 256 * k, words);
        // The count covers entries 0 to k whatever order they are written in. It stays in the
        // block, so the later frames of a test hand over the same changes again.
        block.descriptions_copied = std::max(block.descriptions_copied, k + 1);
    }

    // Builds the 64 words of a description: word 6 is its number of slots, word 8 the life, word
    // 10 the size and word 20 the gravity, the last three as float bits. Words not set stay zero.
    static std::array<std::uint32_t, 64> Description(float life, float size, float gravity,
                                                     std::uint32_t slots) {
        std::array<std::uint32_t, 64> d{};
        d[4] = 1;
        d[6] = slots;
        d[8] = Word(life);
        d[10] = Word(size);
        d[20] = Word(gravity);
        d[22] = Word(0.5f);
        return d;
    }

    void SetTable(std::uint32_t record, std::array<float, 3> position,
                  std::array<float, 3> previous, float rate, float frame_time, float most,
                  std::uint32_t first_slot) {
        // The record holds the position at byte 0, the first slot at 48, the previous position at
        // 64, and at 160, 164 and 168 the rate, the frame time and the most. Rate times frame time
        // is the number of births a frame: 4 x 0.5 gives 2.
        const std::uint64_t at = TableAt + 192ull * record;
        for (int i = 0; i < 3; ++i) {
            PutFloat(at + 4 * i, position[i]);
            PutFloat(at + 64 + 4 * i, previous[i]);
        }
        Put<std::uint32_t>(at + 48, first_slot);
        PutFloat(at + 160, rate);
        PutFloat(at + 164, frame_time);
        PutFloat(at + 168, most);
    }

    void Own(std::uint32_t emitter, std::uint32_t record, std::uint32_t description) {
        // Ties an emitter to a table record and a description. Record 0 stands for no owner, so
        // Own(2, 0, 0) releases emitter 2, and the tests number their records from 1.
        Put<std::uint32_t>(OwnersAt + 8 * emitter, record);
        Put<std::uint32_t>(OwnersAt + 8 * emitter + 4, description);
    }

    void Frame(std::uint64_t game_frames = 1,
               const std::function<void(vk::CommandBuffer)>& after = nullptr) {
        // The block is copied into the header on each call, so a test may change block between
        // frames and need do nothing more.
        WriteHeader();
        RunCommands([&](vk::CommandBuffer cmd) {
            Particles::RecordSimulation(cmd, header, Host(), slot.address, slot.buffer, 0,
                                        game_frames);
            // Extra work goes into the same command buffer, after the simulation's commands.
            if (after) {
                after(cmd);
            }
        });
    }

    std::vector<std::uint8_t> ReadBuffer(vk::Buffer from, std::uint64_t bytes,
                                         std::uint64_t offset = 0) {
        // The bytes are copied to mapped memory and read as soon as RunCommands returns, so that
        // call has to have waited for the copy.
        Buffer back = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                            Placement::Readback);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
        // returns one. The same holds for the other helpers that return something.
        EXPECT_NE(back.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(from, back.buffer, vk::BufferCopy{offset, 0, bytes}, device().dispatch);
        });
        std::vector<std::uint8_t> out(back.mapped, back.mapped + bytes);
        memory().Destroy(back);
        return out;
    }

    std::vector<Particle> ReadParticles(std::uint32_t count, std::uint32_t side) {
        // Particles and emitters are kept on two sides, and a frame reads one while it writes the
        // other. Callers pass CurrentSide, asked for after the last Frame, because the number
        // changes from frame to frame.
        const auto bytes =
            ReadBuffer(ParticlesDetail::PoolOf(PoolBuffer::Particles, side), 64ull * count);
        std::vector<Particle> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    std::vector<std::uint32_t> ReadWords(vk::Buffer from, std::uint64_t count,
                                         std::uint64_t offset = 0) {
        // The count is in words but the offset in bytes: emitter 2 of 128-byte records is read
        // with an offset of 2 x 128.
        const auto bytes = ReadBuffer(from, 4 * count, offset);
        std::vector<std::uint32_t> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    void WriteParticles(const std::vector<Particle>& particles, std::uint32_t side) {
        // Writes from slot 0 on, dead slots included, so a default Particle in the vector also
        // clears whatever the pool had there. Slots past the vector keep their contents.
        Buffer staging = memory().CreateBuffer(
            64 * particles.size(), vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        std::memcpy(staging.mapped, particles.data(), staging.size);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, ParticlesDetail::PoolOf(PoolBuffer::Particles, side),
                           vk::BufferCopy{0, 0, staging.size}, device().dispatch);
        });
        memory().Destroy(staging);
    }

    // Reads an image (in `layout`, left so) of `texel` bytes a texel.
    std::vector<std::uint8_t> ReadImage(vk::Image image, vk::Extent2D extent, std::uint32_t texel,
                                        L layout, vk::ImageAspectFlags aspect) {
        // The copy below packs rows without gaps, so texel (x, y) starts at byte (y x width + x) x
        // texel, the sum the tests use to pick pixels.
        const std::uint64_t bytes = std::uint64_t{texel} * extent.width * extent.height;
        Buffer back = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                            Placement::Readback);
        RunCommands([&](vk::CommandBuffer cmd) {
            // The source scope is wide, all commands and memory writes, so whichever pass wrote
            // the image last has finished before the copy. A narrower one would have to be told
            // apart for each caller.
            ImageBarrier(device(), cmd, image, ImageUse{layout, S::eAllCommands, A::eMemoryWrite},
                         Use::CopySource, aspect);
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {extent.width, extent.height, 1}};
            cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, back.buffer, region,
                                  device().dispatch);
            // The image goes back to the layout it came in, so the next draw or read can go on
            // assuming it.
            ImageBarrier(device(), cmd, image, Use::CopySource,
                         ImageUse{layout, S::eAllCommands, A::eMemoryRead}, aspect);
        });
        std::vector<std::uint8_t> out(back.mapped, back.mapped + bytes);
        memory().Destroy(back);
        return out;
    }

    Vec4 ColorAt(const std::vector<std::uint8_t>& texels, vk::Extent2D extent, std::uint32_t x,
                 std::uint32_t y) const {
        // Fits images of four 16-bit floats, 8 bytes a texel; 32-bit collision depths and 8-bit
        // layers are read by hand in their tests.
        std::array<std::uint16_t, 4> h{};
        std::memcpy(h.data(), texels.data() + 8ull * (y * extent.width + x), 8);
        return {Half(h[0]), Half(h[1]), Half(h[2]), Half(h[3])};
    }

    // Clears the colour target and the depth, leaving them as the renderer hands them over.
    void ClearTargets(Vec4 background, float far_depth = 0.0f) {
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& d = device().dispatch;
            for (vk::Image image : {color.image, scene.image}) {
                // Coming from an undefined layout throws the old contents away, which is allowed
                // as the whole image is cleared next. It also means the helper works whatever
                // layout the last test step left.
                ImageBarrier(device(), cmd, image, Use::Undefined(), Use::ClearTarget);
                cmd.clearColorImage(
                    image, L::eTransferDstOptimal, vk::ClearColorValue{background},
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}, d);
            }
            // The three images end in different states: the colour ready to be drawn to, the scene
            // ready for compute sampling, the depth read-only. DrawSet and ReadImage assume these,
            // so ClearTargets has to run before the first DrawSet of a test.
            ImageBarrier(device(), cmd, color.image, Use::ClearTarget, Use::ColorWrite);
            ImageBarrier(device(), cmd, scene.image, Use::ClearTarget,
                         Use::Sampled(S::eComputeShader));
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::ClearTarget,
                         vk::ImageAspectFlagBits::eDepth);
            // The default far depth is 0 and nearer things have larger values: a sprite drawn at
            // 0.5 passes the test against a cleared target.
            cmd.clearDepthStencilImage(
                depth.image, L::eTransferDstOptimal, vk::ClearDepthStencilValue{far_depth, 0},
                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}, d);
            ImageBarrier(device(), cmd, depth.image, Use::ClearTarget,
                         Use::DepthRead(S::eAllCommands, A::eMemoryRead),
                         vk::ImageAspectFlagBits::eDepth);
        });
    }

    // A draw description with the identity as its matrix and its first slot.
    void PutDrawDescription(std::uint32_t n, std::uint32_t first_slot, std::uint32_t texture = 0) {
        // Draw descriptions are 1216 bytes apart. First slot 100 means that the draw's instance 0
        // is particle 100, instance 1 particle 101 and so on.
        const std::uint64_t at = areas.items + 1216ull * n;
        for (int i = 0; i < 16; ++i) {
            PutFloat(at + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
        }
        PutFloat(at + 256, 1.0f);
        PutFloat(at + 260, 1.0f);
        Put<std::uint32_t>(at + 320, first_slot);
        Put<std::uint32_t>(at + 352, texture);
    }

    void PutPlain(std::uint32_t c, std::uint32_t vertices, std::uint32_t instances,
                  std::uint32_t draw) {
        // The four words of an indirect draw: vertices, instances, first vertex, first instance.
        // The draw description's number travels in the first instance from bit 20 up, so draw 2
        // gives 0x200000, leaving the low 20 bits for other use.
        const std::array<std::uint32_t, 4> command{vertices, instances, 0, draw << 20};
        Put(areas.entries + 16ull * c, command);
    }

    void PutIndexed(std::uint32_t c, const SceneRing::DrawIndexedCommand& command) {
        // Indexed commands lie 20 bytes apart in an area of their own. Mesh records, whose last
        // word is 1, take their runs from here; the others take theirs from the plain entries.
        Put(areas.commands + 20ull * c, command);
    }

    void PutRecords(const std::vector<ParticlesDetail::Record>& records) {
        // The records follow the indexed commands at the next multiple of 64. With 2 commands they
        // start at the rounded end of 40 bytes, so block.commands has to be set before this call,
        // or the particles look for the records elsewhere.
        const std::uint64_t at = (areas.commands + 20ull * block.commands + 63) & ~63ull;
        for (std::size_t i = 0; i < records.size(); ++i) {
            Put(at + 32 * i, records[i]);
        }
        // A record reads class, kind, first command, number of commands, depth test, depth write,
        // cull and mesh flag. The two counts beside the total tell how many are shadow records, of
        // kind 32 up, and surface records, of kind 6.
        block.batches = static_cast<std::uint32_t>(records.size());
        block.batches_passes_32_34 = 0;
        block.batches_class_6 = 0;
        for (const auto& r : records) {
            block.batches_passes_32_34 += r.kind >= 32 ? 1 : 0;
            block.batches_class_6 += r.kind == 6 ? 1 : 0;
        }
        WriteHeader();
    }

    // One frame of simulation so that the pool exists and the depth copy is cleared, then the
    // drawn side filled with these particles.
    void PoolWith(const std::vector<Particle>& particles) {
        // The particles are written after the frame, so the simulation has not moved or aged them
        // when they are drawn.
        Frame();
        ASSERT_TRUE(ParticlesDetail::PoolOf(PoolBuffer::Particles, 0));
        WriteParticles(particles, ParticlesDetail::CurrentSide());
    }

    Particles::Target TargetOf(std::uint32_t kind_set) const {
        // The colour image is in here and not in Resize, so the passes learn it anew with each
        // Record. The extent follows the last MakeScene.
        return {color.image, color.view, depth.image, depth.view, extent_, kind_set};
    }

    std::vector<std::uint8_t> DrawSet(std::uint32_t kind_set) {
        // Draws over what the target already holds. Two calls without ClearTargets between them
        // add up, which the test of the transparent passes uses to see the first set's red still
        // there after the second.
        RunCommands([&](vk::CommandBuffer cmd) {
            Particles::Record(cmd, header, Host(), slot.address, slot.buffer, 0,
                              TargetOf(kind_set));
        });
        return ReadImage(color.image, extent_, 8, L::eColorAttachmentOptimal,
                         vk::ImageAspectFlagBits::eColor);
    }

    // A sprite of one particle at clip (x, y) with half-size `size`, of colour `c`.
    static Particle Sprite(float x, float y, float size, Vec4 c) {
        // Life is 1 out of 2 at birth, so the sprite is alive. Emitter stays 0 and the velocity
        // zero unless the test sets them.
        Particle p;
        p.x = x;
        p.y = y;
        p.size = size;
        p.life = 1.0f;
        p.life_at_birth = 2.0f;
        p.color = c;
        return p;
    }

    Scene::Room room{};
    Scene::Header header{};
    Buffer slot{};
    ParticleRecords::Areas areas{};
    // The working copy of the header's particle block; header holds a second one that WriteHeader
    // brings up to date.
    ParticleRecords::HeaderBlock block{};
    Image depth{};
    Image color{};
    Image scene{};
    vk::Extent2D extent_{};
    std::vector<Buffer> buffers;
};

// What the premultiplied blend leaves over a background: c a + b (1 - a).
Vec4 Over(Vec4 c, Vec4 b) {
    // Half-transparent red over a grey of 0.2 gives 0.5 + 0.1 = 0.6 in red and 0.1 in the others.
    // The last component is a placeholder, as ExpectColor leaves alpha out unless asked.
    return {c[0] * c[3] + b[0] * (1 - c[3]), c[1] * c[3] + b[1] * (1 - c[3]),
            c[2] * c[3] + b[2] * (1 - c[3]), 0.0f};
}

void ExpectColor(Vec4 got, Vec4 want, const std::string& what, bool alpha = false) {
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        // The tolerance leaves room for 16-bit floats and blending but is far below the steps
        // between the colours the tests use.
        EXPECT_NEAR(got[c], want[c], 2e-3) << what << " channel " << c;
    }
}

TEST_F(ParticlesTest, StartAndResizeMakeTheImagesAndConstantsOfTheRenderSize) {
    ASSERT_TRUE(Particles::IsReady());
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::Curves), (vk::Extent2D{2048, 1024}));
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::SceneCopy), Size);
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::DepthCopy), Size);
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::Quarter), (vk::Extent2D{16, 9}));
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::Collision), (vk::Extent2D{960, 540}));
    // Without half-resolution particles at Start none of the half-size images exists.
    EXPECT_FALSE(ParticlesDetail::ImageOf(Owned::HalfLayer));
    EXPECT_FALSE(ParticlesDetail::ImageOf(Owned::HalfDepth));
    // The constants are the reduced size and then the source texels per reduced texel: 64 / 16 and
    // 36 / 9 are both 4.
    EXPECT_EQ(ParticlesDetail::ReduceConstants(false), (std::vector<float>{16, 9, 4, 4}));
    EXPECT_EQ(ParticlesDetail::ReduceConstants(true),
              (std::vector<float>{960, 540, 64.0f / 960, 36.0f / 540}));
    MakeScene({1920, 1080});
    EXPECT_EQ(ParticlesDetail::ReduceConstants(true), (std::vector<float>{960, 540, 2, 2}));
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::Quarter), (vk::Extent2D{480, 270}));
    // An odd size rounds down: 63 / 4 is 15 and 35 / 4 is 8. The ratios then have to be 4.2 and
    // 4.375, since a fixed 4 would leave the last columns and rows of the source unread.
    MakeScene({63, 35});
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::Quarter), (vk::Extent2D{15, 8}));
    EXPECT_EQ(ParticlesDetail::ReduceConstants(false),
              (std::vector<float>{15, 8, 63.0f / 15, 35.0f / 8}));
}

TEST_F(ParticlesTest, BuildLogsItsTimeAndAFailedBuildLeavesTheParticlesSilent) {
    StartParticles(false, true);
    ASSERT_TRUE(Particles::IsReady());
    EXPECT_TRUE(LoggedContains("Orvane particles: pipelines built in")) << Logged();

    // The hook spoils a single build. The third StartParticles at the end of the test therefore
    // has to bring the particles back.
    ParticlesDetail::FailNextBuild(true);
    StartParticles(false, true);
    EXPECT_FALSE(Particles::IsReady());
    EXPECT_TRUE(LoggedContains("Orvane particles: a pipeline failed, after")) << Logged();
    // MakeScene asserts that Resize succeeds, so a resize has to go through even when there are no
    // pipelines.
    MakeScene(Size);
    block.owner_count = 4;
    Frame();
    // A record that would be drawn if the particles were ready, so that Select has something to
    // refuse.
    PutRecords({{0, 0, 0, 1, 1, 1, 0, 0}});
    EXPECT_FALSE(Particles::Select(header, Host(), 3));
    RunCommands([&](vk::CommandBuffer cmd) {
        Particles::Record(cmd, header, Host(), slot.address, slot.buffer, 0, TargetOf(2));
        Particles::RecordSamples(cmd, header, Host(), room, slot.address);
        Particles::RecordColors(cmd, header, slot.address);
    });
    const auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.pools_made, 0u);
    EXPECT_TRUE(recorded.draws.empty());
    EXPECT_EQ(recorded.colors, 0u);
    EXPECT_FALSE(ParticlesDetail::PoolOf(PoolBuffer::Particles));
    // The frame still counted.
    EXPECT_EQ(ParticlesDetail::SimulationFrame(), 1u);
    StartParticles(false, true);
    ASSERT_TRUE(Particles::IsReady());
}

TEST_F(ParticlesTest, PoolIsBoundedByWhatTheKernelsAddress) {
    // A header asking for far more than the kernels reach, as the game's own sizes may.
    block.capacity_bytes = 1ull << 40;
    block.owner_bytes = 1ull << 38;
    Frame();
    // 163840 slots of 64 bytes make 10485760 and 98304 emitters of 128 make 12582912, the two
    // figures of the logged line. The listing has one word per emitter after 4 words of its own.
    EXPECT_EQ(ParticlesDetail::PoolBytes(PoolBuffer::Particles), 163'840ull * 64);
    EXPECT_EQ(ParticlesDetail::PoolBytes(PoolBuffer::Emitters), 98'304ull * 128);
    EXPECT_EQ(ParticlesDetail::PoolBytes(PoolBuffer::Listing), 98'304ull * 4 + 16);
    EXPECT_TRUE(LoggedContains("Orvane particles: pool 10485760 bytes for 256, objects 12582912 "
                               "bytes for 16"))
        << Logged();
    EXPECT_FALSE(LoggedContains("no memory"));
    EXPECT_EQ(ParticlesDetail::TakeRecorded().pools_made, 1u);
    // Colours start white.
    const auto colors = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Colors), 8);
    for (const std::uint32_t w : colors) {
        EXPECT_EQ(w, 0x3F800000u);
    }
    // A later, larger demand makes no new pool.
    block.capacity_bytes = 1ull << 41;
    Frame();
    // The pool already stands at its bound, so twice the demand comes to the same size. Making it
    // anew would lose the live particles.
    EXPECT_EQ(ParticlesDetail::TakeRecorded().pools_made, 0u);
}

TEST_F(ParticlesTest, APoolWithoutMemoryIsSaidOncePerSizeAndRetriedEveryFrame) {
    const std::string line = "Orvane particles: no memory for the pool";
    // Counts the line in the whole log of the test so far, so the expected numbers below only
    // grow.
    const auto said = [&] {
        const std::string logged = Logged();
        std::size_t times = 0;
        for (auto at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) {
            ++times;
        }
        return times;
    };
    ParticlesDetail::RefusePools(true);
    Frame();
    Frame();
    EXPECT_EQ(said(), 1u) << Logged();
    // The take covers both refused frames; their counters would otherwise be mixed into the frame
    // that succeeds at the end.
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.pools_made, 0u);
    EXPECT_EQ(recorded.spawns, 0u) << "nothing else is recorded without a pool";
    EXPECT_FALSE(ParticlesDetail::PoolOf(PoolBuffer::Particles));
    // Other sizes are said once each, whether the particles' or the emitters' change; a size
    // asked before is not said again.
    block.capacity_bytes = 128 * 1024;
    Frame();
    EXPECT_EQ(said(), 2u);
    block.owner_bytes = 128 * 32;
    Frame();
    Frame();
    EXPECT_EQ(said(), 3u);
    // Back to the first pair, 64 KiB and 16 emitters. Three pairs have been named by now, so the
    // count stays at 3: it is not enough to remember just the last size.
    block.capacity_bytes = 64 * 1024;
    block.owner_bytes = 128 * 16;
    Frame();
    EXPECT_EQ(said(), 3u);
    // With memory again the next frame makes it.
    ParticlesDetail::RefusePools(false);
    Frame();
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.pools_made, 1u);
    EXPECT_EQ(recorded.spawns, 1u);
    EXPECT_EQ(said(), 3u);
}

TEST_F(ParticlesTest, NothingIsRecordedWithoutEmittersButTheFrameAdvances) {
    // Two ways for a packet to hold nothing: no owners, or the no_input mark with owners present.
    // In both the frame counter goes on, hence 2, because waits such as that for the library are
    // counted in frames.
    block.owner_count = 0;
    Frame();
    block.owner_count = 16;
    block.no_input = 1;
    Frame();
    EXPECT_EQ(ParticlesDetail::SimulationFrame(), 2u);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().pools_made, 0u);
    EXPECT_FALSE(ParticlesDetail::PoolOf(PoolBuffer::Particles));
}

TEST_F(ParticlesTest, MoveWaitsThreeFramesAfterAResizeWhileClearAndSpawnGoOn) {
    // SetUp has just resized through MakeScene, so frame 1 is the first after a resize and frame 3
    // the first that moves. Each take covers one frame, since it empties the counters.
    for (std::uint64_t frame = 1; frame <= 5; ++frame) {
        Frame();
        const auto recorded = ParticlesDetail::TakeRecorded();
        EXPECT_EQ(recorded.spawns, 1u) << frame;
        EXPECT_EQ(recorded.moves, frame >= 3 ? 1u : 0u) << frame;
        EXPECT_EQ(Particles::IsSettled(), frame >= 3) << frame;
    }
    // The same size again still restarts the wait, so it depends on the call and not on a changed
    // extent.
    MakeScene(Size);
    EXPECT_FALSE(Particles::IsSettled());
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().moves, 0u);
}

TEST_F(ParticlesTest, FrameScaleMultipliesWord41ByTheGameFrames) {
    // A different value in each of the 1536 records shows a record that was missed or scaled
    // twice.
    for (std::uint32_t r = 0; r < 1536; ++r) {
        PutFloat(TableAt + 192ull * r + 164, 0.5f + static_cast<float>(r));
    }
    Frame(1);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().frame_scales, 0u);
    // One game frame leaves the word as it was and records no scaling; three multiply it in place
    // in the slot. Record 700 goes from 700.5 to 2101.5, exact in a float, so equality holds.
    EXPECT_EQ(Get<float>(TableAt + 164), 0.5f);
    Frame(3);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().frame_scales, 1u);
    for (const std::uint32_t r : {0u, 1u, 700u, 1535u}) {
        EXPECT_EQ(Get<float>(TableAt + 192ull * r + 164), 3.0f * (0.5f + static_cast<float>(r)))
            << r;
    }
}

TEST_F(ParticlesTest, SpawnListsAndUpdatesEmittersAndMoveCarriesThemOn) {
    // Emitter 2 owned by table record 1 and description 5: 16 slots from slot 32, two a frame.
    ChangeDescription(0, 5, Description(10.0f, 0.25f, 2.0f, 16));
    SetTable(1, {1, 2, 3}, {0, 0, 0}, 4.0f, 0.5f, 100.0f, 32);
    Own(2, 1, 5);
    Frame();
    const std::uint32_t side = ParticlesDetail::CurrentSide();
    auto particles = ReadParticles(64, side);
    // Restarted first: the carry of 0.999999 plus 4 x 0.5 gives two particles, spread along the
    // motion from the previous position.
    std::uint32_t alive = 0;
    for (std::uint32_t s = 0; s < 64; ++s) {
        if (particles[s].life > 0) {
            ++alive;
            EXPECT_GE(s, 32u);
            EXPECT_LT(s, 48u);
            EXPECT_EQ(particles[s].emitter, 2u);
            EXPECT_FLOAT_EQ(particles[s].size, 0.25f);
            EXPECT_FLOAT_EQ(particles[s].life, 10.0f);
        }
    }
    EXPECT_EQ(alive, 2u);
    // The two births divide the way from the previous position (0, 0, 0) to (1, 2, 3): the first
    // stands at one half, x 0.5, the second at the end, x 1 and z 3.
    EXPECT_FLOAT_EQ(particles[32].x, 0.5f);
    EXPECT_FLOAT_EQ(particles[33].x, 1.0f);
    EXPECT_FLOAT_EQ(particles[33].z, 3.0f);
    // The dead slots of the block were made new, the others cleared.
    EXPECT_FLOAT_EQ(particles[40].carry, 0.999999f);
    EXPECT_FLOAT_EQ(particles[40].size, 1.0f);
    EXPECT_EQ(particles[40].emitter, 2u);
    EXPECT_FLOAT_EQ(particles[0].color[0], 1.0f);

    const auto emitter =
        ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Emitters, side), 32, 2 * 128);
    // Words 8 and 9 name the description and the record that own the emitter, and word 10 is the
    // mark of an owned one; an emitter without owner has 666666666 there.
    EXPECT_EQ(emitter[8], 5u);
    EXPECT_EQ(emitter[9], 1u);
    EXPECT_EQ(emitter[10], 77777u);
    EXPECT_FLOAT_EQ(Bits(emitter[11]), 77777.0f);
    EXPECT_EQ(emitter[14], 0u);
    EXPECT_EQ(emitter[15], 1u);
    // What is left after the births: 0.999999 + 2 is 2.999999, two particles are taken out and the
    // rest is carried on to the next frame.
    EXPECT_NEAR(Bits(emitter[24]), 0.999999f, 1e-6);
    EXPECT_FLOAT_EQ(Bits(emitter[0]), 1.0f);
    // The steps start at zero: every emitter counts as just released and is listed until its
    // step reaches 4; an unowned one is marked.
    const auto other = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Emitters, side), 32, 3 * 128);
    EXPECT_EQ(other[10], 666666666u);
    auto listing = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Listing), 4 + 16);
    // The first word is the number of listed emitters and their indices start at word 4. In the
    // first frame the 16 are listed, with or without an owner, so emitter 2 has to be looked for
    // and has no fixed place.
    EXPECT_EQ(listing[0], 16u);
    EXPECT_EQ(listing[1], 1u);
    EXPECT_NE(std::find(listing.begin() + 4, listing.end(), 2u), listing.end());
    // By frame 4 the steps of the 15 unowned emitters have reached 4 and they have left the list.
    // The owned one stays, now at its head.
    for (int frame = 2; frame <= 4; ++frame) {
        Frame();
    }
    listing = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Listing), 5);
    EXPECT_EQ(listing[0], 1u);
    EXPECT_EQ(listing[4], 2u);

    // Released: its step counts 1, 2, 3 while listed, then 4 and no longer.
    Own(2, 0, 0);
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        const auto listed = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Listing), 1);
        EXPECT_EQ(listed[0], frame < 3 ? 1u : 0u) << frame;
        if (frame == 0) {
            const auto released = ReadWords(
                ParticlesDetail::PoolOf(PoolBuffer::Emitters, ParticlesDetail::CurrentSide()), 32,
                2 * 128);
            EXPECT_EQ(released[10], 666666666u);
        }
    }
    // The particles born while it was owned went on falling under gravity 2, 0.5 s a frame.
    particles = ReadParticles(64, ParticlesDetail::CurrentSide());
    std::uint32_t falling = 0;
    for (const Particle& p : particles) {
        if (p.life > 0) {
            ++falling;
            // Gravity 2 over 0.5 s takes 1 from the speed in each move, so one move is enough to
            // pass -0.5.
            EXPECT_LT(p.vy, -0.5f);
            EXPECT_LT(p.life, 10.0f);
            EXPECT_EQ(p.emitter, 2u);
        }
    }
    // At least the two of the first frame; later frames while the emitter was owned may have added
    // more.
    EXPECT_GE(falling, 2u);
}

TEST_F(ParticlesTest, MoveBouncesOffTheCollisionDepth) {
    // The world to clip: w is the world z, so a point's distance is its z; the depth terms give
    // distance 1 / (1 - depth): a scene depth of 0.5 is a wall at z = 2.
    for (int i = 0; i < 16; ++i) {
        PutFloat(SceneBlockAt + 4 * i, 0.0f);
        PutFloat(SceneBlockAt + 64 + 4 * i, 0.0f);
    }
    PutFloat(SceneBlockAt + 0, 1.0f);  // x
    PutFloat(SceneBlockAt + 20, 1.0f); // y
    PutFloat(SceneBlockAt + 44, 1.0f); // w = z
    // View to world: (x, y, -z) to (x, y, z).
    PutFloat(SceneBlockAt + 64, 1.0f);
    PutFloat(SceneBlockAt + 64 + 20, 1.0f);
    PutFloat(SceneBlockAt + 64 + 40, -1.0f);
    PutFloat(SceneBlockAt + 64 + 60, 1.0f);
    PutFloat(SceneBlockAt + 36 * 4, 1.0f);
    PutFloat(SceneBlockAt + 37 * 4, 1.0f);
    PutFloat(SceneBlockAt + 41 * 4, 1.0f);
    PutFloat(SceneBlockAt + 42 * 4, 0.0f);
    PutFloat(SceneBlockAt + 45 * 4, 0.5f);
    ChangeDescription(0, 5, Description(10.0f, 0.25f, 0.0f, 4));
    // No rate and no most, so the emitter bears nothing and the pool holds just what the test
    // writes. The frame time is 0.2, the step used in the sums below.
    SetTable(1, {0, 0, 1.9f}, {0, 0, 1.9f}, 0.0f, 0.2f, 0.0f, 0);
    Own(0, 1, 5);
    // Three frames make the pool and end the wait after the resize, so the frame under test is one
    // that moves.
    Frame();
    Frame();
    Frame();
    ClearTargets({0, 0, 0, 1}, 0.5f);
    RunCommands([&](vk::CommandBuffer cmd) {
        // DownsampleDepth is given the depth as an attachment, so the image is moved from the
        // read-only layout in which ClearTargets leaves it.
        ImageBarrier(device(), cmd, depth.image, Use::DepthRead(S::eAllCommands, A::eMemoryRead),
                     ImageUse{L::eDepthAttachmentOptimal, S::eEarlyFragmentTests,
                              A::eDepthStencilAttachmentRead},
                     vk::ImageAspectFlagBits::eDepth);
        Particles::DownsampleDepth(cmd, depth.image);
    });
    const auto collision = ReadImage(ParticlesDetail::ImageOf(Owned::Collision), {960, 540}, 4,
                                     L::eGeneral, vk::ImageAspectFlagBits::eColor);
    float texel = 0;
    // The middle of the 960 by 540 image, 4 bytes a texel. The depth is the same everywhere, so
    // the reduction has to give it back unchanged.
    std::memcpy(&texel, collision.data() + 4 * (270 * 960 + 480), 4);
    EXPECT_FLOAT_EQ(texel, 0.5f);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().depth_reductions, 1u);

    // Two particles moving toward the wall: one crosses it this frame, one stays short.
    Particle crossing = Sprite(0.1f, 0.1f, 0.1f, {1, 1, 1, 1});
    crossing.z = 1.9f;
    crossing.vz = 1.0f;
    crossing.emitter = 0;
    Particle short_of = crossing;
    short_of.z = 1.5f;
    std::vector<Particle> pool(4);
    pool[0] = crossing;
    pool[1] = short_of;
    // Written to the side the last frame left current, which is the one the next frame moves from;
    // the result is then read from the side current after it.
    WriteParticles(pool, ParticlesDetail::CurrentSide());
    Frame();
    const auto moved = ReadParticles(4, ParticlesDetail::CurrentSide());
    // 1.9 + 1 x 0.2 would be 2.1, behind the wall at 2, so the particle keeps its place and its
    // speed turns from 1 to -0.5. The other reaches 1.5 + 0.2 = 1.7, short of the wall, and keeps
    // its speed.
    EXPECT_FLOAT_EQ(moved[0].z, 1.9f);
    EXPECT_NEAR(moved[0].vz, -0.5f, 1e-5);
    EXPECT_NEAR(moved[1].z, 1.7f, 1e-5);
    EXPECT_FLOAT_EQ(moved[1].vz, 1.0f);
    EXPECT_NEAR(moved[0].life, 0.8f, 1e-5);
}

TEST_F(ParticlesTest, MeshSamplesPutParticlesOnTheirVertices) {
    // Emitter 1's block of 8 slots from slot 8; a mesh of 5 vertices of 16 bytes.
    ChangeDescription(0, 3, Description(10.0f, 0.25f, 0.0f, 8));
    SetTable(1, {0, 0, 0}, {0, 0, 0}, 0.0f, 0.1f, 0.0f, 8);
    Own(1, 1, 3);
    Buffer vertices =
        memory().CreateBuffer(5 * 16, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    Buffer skin =
        memory().CreateBuffer(5 * 8, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    for (std::uint32_t v = 0; v < 5; ++v) {
        // Vertex v stands at (v, 10 + v, 20 + v), so a particle's position tells which vertex it
        // was put on.
        const std::array<float, 4> p{static_cast<float>(v), 10.0f + v, 20.0f + v, 0};
        std::memcpy(vertices.mapped + 16 * v, p.data(), 16);
        // Bone 1 with all of the weight.
        const std::array<std::uint8_t, 8> w{1, 0, 0, 0, 255, 0, 0, 0};
        std::memcpy(skin.mapped + 8 * v, w.data(), 8);
    }
    // Settled, so that the move carries the particles written below on.
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
    }
    std::vector<Particle> pool(16);
    for (std::uint32_t s = 8; s < 16; ++s) {
        pool[s] = Sprite(0, 0, 0.1f, {1, 1, 1, 1});
        // Slot 12 lies within emitter 1's block but names emitter 5. Placing has to look at the
        // particle's own emitter and not just at the range of slots.
        pool[s].emitter = s == 12 ? 5 : 1;
    }
    // Both sides get the same particles, so it does not matter which of them the next frame reads.
    WriteParticles(pool, 0);
    WriteParticles(pool, 1);
    // The static sample: a transform that moves by (100, 0, 0).
    const std::uint64_t at = areas.samples;
    // Three rows of four floats, the translation last in each row.
    const std::array<float, 12> rows{1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0};
    Put(at, rows);
    Put<std::uint32_t>(at + 48, 5);
    Put<std::uint32_t>(at + 64, 16);
    Put<std::uint32_t>(at + 80, 0);
    Put<std::uint32_t>(at + 96, 1);
    Put<std::uint64_t>(at + 112, vertices.address);
    // The skinned one: bone 1 of the palette moves by (0, 0, -50).
    const std::uint64_t skinned = at + 136;
    const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    Put(skinned, identity);
    Put<std::uint32_t>(skinned + 48, 5);
    Put<std::uint32_t>(skinned + 64, 16);
    Put<std::uint32_t>(skinned + 68, (2u << 16) | 8);
    Put<std::uint32_t>(skinned + 88, 0);
    Put<std::uint32_t>(skinned + 92, 4);
    Put<std::uint32_t>(skinned + 96, 1);
    Put<std::uint64_t>(skinned + 112, vertices.address);
    Put<std::uint64_t>(skinned + 120, skin.address);
    const std::array<float, 12> bone1{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -50};
    Put(areas.bones + 48, bone1);
    Put<std::uint64_t>(skinned + 128, areas.bones);

    block.samples = 1;
    Frame();
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.mesh_samples, 1u);
    EXPECT_EQ(recorded.skinned_samples, 0u);
    auto particles = ReadParticles(16, ParticlesDetail::CurrentSide());
    for (std::uint32_t s = 8; s < 16; ++s) {
        // The vertex comes from the slot number by a 32-bit product that wraps. Slot 8 gives
        // 4055616904, which is 4 modulo 5, so its particle goes to (104, 14, 24).
        const std::uint32_t v = (s * 2654435761u) % 5;
        if (s == 12 || particles[s].life <= 0) {
            continue;
        }
        EXPECT_FLOAT_EQ(particles[s].x, 100.0f + v) << s;
        EXPECT_FLOAT_EQ(particles[s].y, 10.0f + v) << s;
        EXPECT_FLOAT_EQ(particles[s].z, 20.0f + v) << s;
    }
    // Another emitter's particle in the block is left where it was.
    EXPECT_FLOAT_EQ(particles[12].x, 0.0f);

    // Sample 0 cleared: only the skinned one places.
    Put<std::uint64_t>(at + 112, 0);
    block.samples = 2;
    // The last frame moved the particles to the static mesh, so the pool is put back before the
    // skinned sample runs alone.
    WriteParticles(pool, ParticlesDetail::CurrentSide());
    Frame();
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.skinned_samples, 1u);
    EXPECT_EQ(recorded.mesh_samples, 0u);
    particles = ReadParticles(16, ParticlesDetail::CurrentSide());
    for (std::uint32_t s = 8; s < 16; ++s) {
        const std::uint32_t v = (s * 2654435761u) % 5;
        if (s == 12 || particles[s].life <= 0) {
            continue;
        }
        EXPECT_FLOAT_EQ(particles[s].x, static_cast<float>(v)) << s;
        // The bone takes 50 from z and adds nothing to x: vertex 4 gives x 4 and z -26.
        EXPECT_FLOAT_EQ(particles[s].z, 20.0f + v - 50.0f) << s;
    }
    // More samples than the room holds read no more than the room.
    block.samples = 1000;
    Frame();
    // The room holds two samples, the cleared one and the skinned one. A count of 1000 must not
    // reach past them into the bones and whatever else follows.
    EXPECT_LE(ParticlesDetail::TakeRecorded().skinned_samples, 1u);
    memory().Destroy(vertices);
    memory().Destroy(skin);
}

TEST_F(ParticlesTest, ChangedDescriptionsAreCopiedUpToSixtyFourAndWithinTheLibrary) {
    // Each change is filled with its own number, so a word read back tells which change landed
    // there. Change 10 has the index past the library.
    for (std::uint32_t k = 0; k < 64; ++k) {
        std::array<std::uint32_t, 64> words{};
        words.fill(1000 + k);
        ChangeDescription(k, k == 10 ? 0x8000 : 100 + k, words);
    }
    // The packet has room for 64 changes; a larger count is cut to that, so change 63 still
    // arrives in description 163.
    block.descriptions_copied = 1000;
    Frame();
    const auto copied = ReadWords(ParticlesDetail::Descriptions(), 64 * 200);
    EXPECT_EQ(copied[64 * 100], 1000u);
    EXPECT_EQ(copied[64 * 163 + 63], 1063u);
    // The index above the library was not copied anywhere.
    EXPECT_EQ(copied[64 * 110], 0u);
}

// Adds to the particle fixture a library in this process's own memory at a fixed address, standing
// in for the game's. The descriptions, effects, curves and constants lie back to back, each with
// marks at places where a short or shifted copy would show.
class ParticleLibraryTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        bytes = DescriptionBytes + EffectBytes + CurveBytes + ConstantBytes + 4096;
        // The fixed address is taken only if it is free: with the no-replace flag the call fails
        // where plain fixed mapping would wipe out something else. No swap is reserved, as most of
        // the 44 MiB is never touched.
        void* made = mmap(reinterpret_cast<void*>(GuestBase), bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_NE(made, MAP_FAILED);
        guest = static_cast<std::uint8_t*>(made);
        descriptions = guest;
        effects = guest + DescriptionBytes;
        curves = effects + EffectBytes;
        constants = curves + CurveBytes;
        // One byte in each page holds the page's number modulo 256, so page 5 holds 5 and a page
        // copied to a wrong place is noticed.
        for (std::uint64_t i = 0; i < DescriptionBytes; i += 4096) {
            descriptions[i] = static_cast<std::uint8_t>(i >> 12);
        }
        // The last byte of the effects, and below that of the constants, shows that the copy
        // reached the full length.
        effects[EffectBytes - 1] = 0x5A;
        // Curve texel (7, 3) of band 0: half floats 1, 2, 3, 4.
        const std::array<std::uint16_t, 4> texel{0x3C00, 0x4000, 0x4200, 0x4400};
        std::memcpy(curves + 8 * (3 * 2048 + 7), texel.data(), 8);
        constants[ConstantBytes - 1] = 0x77;
        // Here second_world carries the effects, world_value the curves and game_data the
        // constants.
        block.descriptions = Address(descriptions);
        block.second_world = Address(effects);
        block.world_value = Address(curves);
        block.game_data = Address(constants);
        block.library_generation = 1;
    }
    void TearDown() override {
        // Stays null when there was no device or the mapping failed. The range may contain a hole
        // by now, which unmapping accepts.
        if (guest != nullptr) {
            munmap(guest, bytes);
        }
        ParticlesTest::TearDown();
    }
    static std::uint64_t Address(const void* p) {
        return reinterpret_cast<std::uint64_t>(p);
    }
    std::uint64_t bytes = 0;
    std::uint8_t* guest = nullptr;
    std::uint8_t* descriptions = nullptr;
    std::uint8_t* effects = nullptr;
    std::uint8_t* curves = nullptr;
    std::uint8_t* constants = nullptr;
};

// The copies fall on frames 1 and 4. Frame 2 has the same generation, frame 3 has a new one but
// comes two frames after the copy, and frame 4 makes up for it without being asked again.
TEST_F(ParticleLibraryTest, LibraryIsCopiedOnANewGenerationAtMostEveryThreeFrames) {
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 1u);
    EXPECT_TRUE(LoggedContains("Orvane particles: library copied, generation 1")) << Logged();
    EXPECT_EQ(ReadBuffer(ParticlesDetail::Descriptions(), 1, 4096 * 5)[0], 5);
    EXPECT_EQ(ReadBuffer(ParticlesDetail::Effects(), 1, EffectBytes - 1)[0], 0x5A);
    EXPECT_EQ(ReadBuffer(ParticlesDetail::ConstantBlock(), 1, ConstantBytes - 1)[0], 0x77);
    const auto band = ReadImage(ParticlesDetail::ImageOf(Owned::Curves), {2048, 1024}, 8,
                                L::eGeneral, vk::ImageAspectFlagBits::eColor);
    EXPECT_EQ(ColorAt(band, {2048, 1024}, 7, 3), (Vec4{1, 2, 3, 4}));
    // The same generation is not copied again; a new one waits until three frames passed.
    Frame();
    block.library_generation = 2;
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 0u);
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 1u);
    // Without descriptions or effects nothing is copied.
    block.library_generation = 3;
    // A null effect address holds back the whole copy, also with a new generation and after enough
    // frames.
    block.second_world = 0;
    for (int i = 0; i < 4; ++i) {
        Frame();
    }
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 0u);
}

// The game's particle manager as the capture reads it, holding this fixture's library, and the
// manager the census walks, with one emitter whose curve table it hands on.
class GameParticles {
public:
    // Builds the chains of pointers that the capture and the census follow. New gives zeroed
    // memory, so a field not set here reads as a null pointer or a zero count.
    GameParticles(std::uint64_t descriptions, std::uint64_t effects, std::uint64_t curves) {
        std::uint8_t* core = New(0x50);
        std::uint8_t* system = New(0x800);
        std::uint8_t* world = New(0x4700);
        std::uint8_t* constants = New(0x800);
        std::uint8_t* ring = New(8);
        manager = Put(New(0x100), 8, core);
        Put(core, 0x10, New(0x30)); // no emitters to draw
        Put(core, 0x18, New(0x400));
        Put(core, 0x40, system);
        Put(system, 0x2C0, world);
        // These counts come back through the header as sizes: 1024 particles of 64 bytes and 8
        // owners of 128.
        Put<std::uint32_t>(system, 0x168, 1024); // particles
        Put<std::uint32_t>(system, 0x16C, 8);    // owners
        Put<std::uint32_t>(system, 0x170, 2);    // effects
        Put(system, 0x6F8, ring);
        Put<std::int32_t>(ring, 4, 1);
        Put(system, 0x728, constants);
        // Two tables reached in the same way, each with 192 bytes for either of the two effects.
        for (const std::size_t at : {0x300, 0x320}) {
            std::uint8_t* record = Put(New(0x18), 0x10, New(2 * 192));
            Put(system, at, Put(New(0x30), 0x28, record));
        }
        Put(world, 0x30D0, Put(New(0x18), 0x10, descriptions));
        Put(world, 0x3108, Put(New(0x18), 0x10, effects));
        Put(world, 0x31D8, curves);

        // The census: an active source and one live emitter with a table of 3 columns in rows
        // 4 texels apart.
        std::uint8_t* holder = New(0x3060);
        Put<std::uint32_t>(holder, 0x2050, 1);
        std::uint8_t* sub = Put(New(0x48), 0x40, Put(New(0x2C8), 0x2C0, holder));
        // 64 rows of 4 texels of 8 bytes, of which 3 columns are filled. The fourth stays zero, so
        // a reader that takes the rows to be 3 apart gets wrong colours.
        table = New(64 * 4 * 8);
        for (std::uint32_t row = 0; row < 64; ++row) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Green carries the column and blue the row in the low bits of a half float, so a
                // texel of the image tells where in the table it came from.
                const std::array<std::uint16_t, 4> t{0x3C00, static_cast<std::uint16_t>(0x4000 + c),
                                                     static_cast<std::uint16_t>(0x4000 + row), 0};
                std::memcpy(table + 8 * (4 * row + c), t.data(), 8);
            }
        }
        std::uint8_t* source = Put(New(0x30), 0x28, Put(New(8), 0, table));
        // The row distance of 4 texels is kept from bit 9 of this word up.
        Put<std::uint32_t>(source, 0x24, 4u << 9);
        std::uint8_t* emitter = New(0x18);
        Put(emitter, 8, source);
        // Column 2050 is 2048 + 2, hence x 2 in band 1, whose rows start at y 64.
        Put<std::uint32_t>(emitter, 0x10, 2050); // band 1, column 2
        Put<std::uint32_t>(emitter, 0x14, 3);
        std::uint8_t* emitters = Put(New(8), 0, emitter);
        census = Put(New(0x110), 8, sub);
        // Begin and end of an array of pointers; 8 bytes between them make one emitter.
        Put(census, 0x100, emitters);
        Put(census, 0x108, emitters + 8);
    }

    // Plain pointers into chunks_, good as long as this object lives.
    std::uint8_t* manager;
    std::uint8_t* census;
    std::uint8_t* table;

private:
    std::uint8_t* New(std::size_t bytes) {
        // The vector may move its owners when it grows, but the arrays they own stay where they
        // are, so pointers handed out earlier hold.
        return chunks_.emplace_back(std::make_unique<std::uint8_t[]>(bytes)).get();
    }
    // Writes 8 bytes unless another type is named. For the 32-bit counts that lie 4 bytes apart
    // the type has to be given, or a later write would run into its neighbour. It returns the
    // object written to, so that a chain can be built in one expression.
    template <typename V = std::uint64_t, typename P>
    static std::uint8_t* Put(std::uint8_t* at, std::size_t offset, P value) {
        V v;
        if constexpr (std::is_pointer_v<P>) {
            v = reinterpret_cast<std::uint64_t>(value);
        } else {
            v = static_cast<V>(value);
        }
        std::memcpy(at + offset, &v, sizeof(V));
        return at;
    }
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
};

// Frames as the game's threads and the render thread make them: the census moves its counters
// every frame and the capture writes the header, whose library generation is the tables'
// zeroing generation; the library is copied again only once the game zeroed its tables.
TEST_F(ParticleLibraryTest, TheCensusMovesEveryFrameButTheLibraryIsCopiedOnlyWhenItChanges) {
    // The tables, records and census counters belong to the program, so they are reset before the
    // test and again after it.
    ParticleTables::Reset();
    ParticleRecords::ResetForTests();
    GameParticles game(Address(descriptions), Address(effects), Address(curves));
    // The game's data cell is the constants.
    ParticleRecords::SetGame(Address(constants) - (0x1C7915C - 0x400000));
    // Does not use Frame, which would put the fixture's own block over the one the capture has
    // just written. The census runs before the write, so its curves are there for the simulation
    // of the same frame.
    const auto frame = [&] {
        ParticleTables::Census(Address(game.census));
        header = Scene::Header{};
        header.room = room;
        ParticleRecords::Write(Address(game.manager), 0, Host(), header);
        SetPerScene();
        RunCommands([&](vk::CommandBuffer cmd) {
            Particles::RecordSimulation(cmd, header, Host(), slot.address, slot.buffer, 0, 1);
        });
    };

    frame();
    const Particles::ParticleHeader read = Particles::HeaderOf(header);
    EXPECT_EQ(read.descriptions, Address(descriptions));
    EXPECT_EQ(read.effects, Address(effects));
    EXPECT_EQ(read.curves, Address(curves));
    EXPECT_EQ(read.constants, Address(constants));
    EXPECT_EQ(read.pool_bytes, 1024u * 64);
    EXPECT_EQ(read.object_bytes, 8u * 128);
    EXPECT_EQ(read.emitters, 8u);
    // Generation 0 is still copied on the first frame: a library never copied counts as changed.
    EXPECT_EQ(read.generation, 0u);
    EXPECT_EQ(read.skip, 0u);
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.library_copies, 1u);
    EXPECT_EQ(ReadBuffer(ParticlesDetail::ConstantBlock(), 1, ConstantBytes - 1)[0], 0x77);
    // The census's curve table came with the frame: 3 columns at x 2 of band 1.
    ASSERT_EQ(recorded.curve_copies, 1u);
    ASSERT_EQ(recorded.curve_regions.size(), 1u);
    EXPECT_EQ(recorded.curve_regions[0].imageOffset.x, 2);
    EXPECT_EQ(recorded.curve_regions[0].imageOffset.y, 64);
    EXPECT_EQ(recorded.curve_regions[0].imageExtent.width, 3u);
    const auto image = ReadImage(ParticlesDetail::ImageOf(Owned::Curves), {2048, 1024}, 8,
                                 L::eGeneral, vk::ImageAspectFlagBits::eColor);
    // Column 4 is the table's column 2 and row 73 its row 9, which gives the halves 0x4002 and
    // 0x4009.
    EXPECT_EQ(ColorAt(image, {2048, 1024}, 4, 64 + 9), (Vec4{1, Half(0x4002), Half(0x4009), 0}));

    // The census counters move every frame; the library does not: nothing of it is copied.
    const ParticleTables::CensusCounters before = ParticleTables::ReadCensus();
    for (int i = 0; i < 7; ++i) {
        frame();
    }
    const ParticleTables::CensusCounters after = ParticleTables::ReadCensus();
    EXPECT_EQ(after.active_frames, before.active_frames + 7);
    EXPECT_EQ(after.emitters_appended, before.emitters_appended + 7);
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.library_copies, 0u) << Logged();
    // Curves go at most once in three frames: after the first frame's copy the next fall on the
    // fourth and the seventh, both among these seven.
    EXPECT_GE(recorded.curve_copies, 2u) << "the curves still go";

    // The game zeroes its tables: a new generation, copied on the next frame.
    ParticleTables::OnZero();
    frame();
    EXPECT_EQ(Particles::HeaderOf(header).generation, 1u);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 1u);
    EXPECT_TRUE(LoggedContains("Orvane particles: library copied, generation 1")) << Logged();
    // A later test must not find the address of a mapping that is gone by then.
    ParticleRecords::SetGame(0);
    ParticleRecords::ResetForTests();
    ParticleTables::Reset();
}

TEST_F(ParticleLibraryTest, AnUnreadableLibraryWaitsWithOneWarning) {
    // The last page of the effect data is gone: nothing of the library may be read.
    ASSERT_EQ(munmap(effects + EffectBytes - 4096, 4096), 0);
    // Two frames try and fail, which gives the warning a chance to come twice; its first and last
    // place in the log have to be the same.
    Frame();
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 0u);
    const std::string warning = "cannot be read; waiting for a later frame";
    EXPECT_TRUE(LoggedContains(warning)) << Logged();
    const std::string logged = Logged();
    EXPECT_EQ(logged.find(warning), logged.rfind(warning));
    // Back in place: copied on the next frame.
    ASSERT_NE(mmap(effects + EffectBytes - 4096, 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              MAP_FAILED);
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().library_copies, 1u);
    // A constant block that wraps the address space is refused the same way.
    block.game_data = ~0ull - 16;
    // Drops the pool, so the next frame has to make it again. That it does shows that an unusable
    // library stops the copy but not the frame.
    ParticlesDetail::ResetSimulation();
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().pools_made, 1u);
}

TEST_F(ParticlesTest, CurvesAreCopiedInRunsOfTheirBands) {
    // 20 columns from 2040: 8 at the end of band 0 and 12 at the start of band 1.
    std::vector<std::uint8_t> texels(20 * 64 * 8);
    for (std::uint32_t row = 0; row < 64; ++row) {
        for (std::uint32_t c = 0; c < 20; ++c) {
            const std::array<std::uint16_t, 4> t{0x3C00, static_cast<std::uint16_t>(0x4000 + c),
                                                 static_cast<std::uint16_t>(0x4000 + row), 0};
            std::memcpy(texels.data() + 8 * (row * 20 + c), t.data(), 8);
        }
    }
    // Column 2040 leaves 8 columns in the band of 2048, so one table needs two regions.
    CaptureBuffer::Append(2040, 20, texels.data(), 20);
    // A curve at column 0x8000 is never written, nor one at a negative column.
    const std::vector<std::uint8_t> one(512);
    CaptureBuffer::Append(0x8000, 1, one.data(), 1);
    CaptureBuffer::Append(-1, 1, one.data(), 1);
    Frame();
    auto recorded = ParticlesDetail::TakeRecorded();
    ASSERT_EQ(recorded.curve_copies, 1u);
    // The two tables at bad columns give no region. The log line below still counts them among its
    // 3, as it counts what was appended.
    ASSERT_EQ(recorded.curve_regions.size(), 2u);
    const auto& first = recorded.curve_regions[0];
    EXPECT_EQ(first.imageOffset.x, 2040);
    EXPECT_EQ(first.imageOffset.y, 0);
    EXPECT_EQ(first.imageExtent.width, 8u);
    EXPECT_EQ(first.bufferOffset, 0u);
    EXPECT_EQ(first.bufferRowLength, 20u);
    EXPECT_EQ(first.bufferImageHeight, 64u);
    const auto& second = recorded.curve_regions[1];
    EXPECT_EQ(second.imageOffset.x, 0);
    EXPECT_EQ(second.imageOffset.y, 64);
    EXPECT_EQ(second.imageExtent.width, 12u);
    // The second region reads the same rows, 8 texels of 8 bytes further in; the row length of 20
    // stays, or the rows would slip.
    EXPECT_EQ(second.bufferOffset, 64u);
    EXPECT_TRUE(LoggedContains("Orvane particles: 3 curves copied, 3 in all")) << Logged();
    const auto image = ReadImage(ParticlesDetail::ImageOf(Owned::Curves), {2048, 1024}, 8,
                                 L::eGeneral, vk::ImageAspectFlagBits::eColor);
    // The last column of band 0 holds the table's column 7 and the first of band 1 its column 8,
    // so the join loses and repeats nothing.
    EXPECT_EQ(ColorAt(image, {2048, 1024}, 2047, 5)[1], Half(0x4000 + 7));
    EXPECT_EQ(ColorAt(image, {2048, 1024}, 0, 64 + 9)[1], Half(0x4000 + 8));
    EXPECT_EQ(ColorAt(image, {2048, 1024}, 0, 64 + 9)[2], Half(0x4000 + 9));

    // Exactly 16 MiB goes, three frames after the last copy; whatever comes past it waits in
    // no buffer: it is lost with the Error line.
    const std::vector<std::uint8_t> all(0x1000000);
    // 32768 columns by 64 rows by 8 bytes is exactly 16 MiB, and divided by 2048 it makes 16 bands
    // with a region each.
    CaptureBuffer::Append(0, 32768, all.data(), 32768);
    Frame();
    Frame();
    EXPECT_EQ(ParticlesDetail::TakeRecorded().curve_copies, 0u);
    Frame();
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.curve_copies, 1u);
    EXPECT_EQ(recorded.curve_regions.size(), 16u);
    CaptureBuffer::Append(0, 32768, all.data(), 32768);
    // One column more than fits: it is counted as refused, and the full load before it still goes
    // complete.
    CaptureBuffer::Append(5, 1, one.data(), 1);
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.curve_copies, 1u);
    EXPECT_EQ(recorded.curve_regions.size(), 16u);
    EXPECT_EQ(CaptureBuffer::Refused().full, 1u);
    EXPECT_TRUE(LoggedContains("Orvane: the particle curve tables reached 16 MiB")) << Logged();
}

TEST_F(ParticlesTest, AliveCountIsLoggedThreeFramesAfterFrame600) {
    ChangeDescription(0, 5, Description(1000.0f, 0.25f, 0.0f, 16));
    // Three births a frame fill the 16 slots within the first six frames. With a life of 1000 and
    // 1 s a frame they are all still alive at frame 603.
    SetTable(1, {0, 0, 0}, {0, 0, 0}, 3.0f, 1.0f, 3.0f, 0);
    Own(0, 1, 5);
    block.pool_size = 64;
    // Batches of frames in one submission until frame 599.
    for (int batch = 0; batch < 6; ++batch) {
        WriteHeader();
        RunCommands([&](vk::CommandBuffer cmd) {
            for (int i = 0; i < (batch < 5 ? 100 : 99); ++i) {
                Particles::RecordSimulation(cmd, header, Host(), slot.address, slot.buffer, 0, 1);
            }
        });
    }
    SetTable(1, {0, 0, 0}, {0, 0, 0}, 0.0f, 1.0f, 0.0f, 0);
    // The count is taken on the device in frame 600 and read only when three more frames have
    // passed, so nothing may be logged for it before frame 603.
    for (int frame = 600; frame <= 602; ++frame) {
        Frame();
        EXPECT_FALSE(LoggedContains("alive of a pool")) << frame;
    }
    Frame();
    // The size named is the bound of the kernels, not the 64 of the header.
    EXPECT_TRUE(LoggedContains("Orvane particles: 16 alive of a pool of 163840")) << Logged();
}

// GroupJobs works on plain arrays, so it needs no device. Commands of the same draw description
// share one job, whose live instances are listed once, and each job points to its commands through
// refs.
TEST(ParticleListsTest, JobsAreSharedPerDescriptionAndRunsPutSurfacesFirst) {
    using ParticlesDetail::Record;
    // Commands 0 to 5: draws 2, 2, 1, 3, 2, 1 with their instances.
    std::vector<SceneRing::DrawIndexedCommand> commands{
        {6, 10, 0, 0, 2u << 20}, {3, 99, 6, 0, 2u << 20}, {6, 4, 9, 0, 1u << 20},
        {3, 7, 0, 0, 3u << 20},  {6, 5, 0, 0, 2u << 20},  {9, 8, 3, 0, 1u << 20},
        {3, 1, 0, 0, 9u << 20}};
    const std::vector<Record> records{
        {5, 32, 0, 2, 1, 1, 0, 1}, // shadow mesh, class 5: draws 2, 2
        {0, 6, 2, 2, 1, 1, 0, 1},  // surface mesh: draws 1, 3
        {0, 0, 4, 1, 1, 1, 0, 1},  // not a mesh record (kind 0)
        {10, 6, 4, 2, 1, 1, 0, 1}, // surface mesh: draws 2, 1
        {2, 33, 6, 1, 1, 1, 0, 1}, // its draw 9 lies past the descriptions
        {2, 32, 0, 1, 1, 1, 0, 0}, // plain: not a mesh record
    };
    ParticlesDetail::Jobs jobs;
    // The 8 is the number of draw descriptions, which is also the first list slot given out. Draw
    // 9 is past it and gets no job.
    ParticlesDetail::GroupJobs(records, commands, 8, jobs);
    ASSERT_EQ(jobs.jobs.size(), 3u);
    // In creation order: draw 2 (shadow, listed), 1 and 3 (surfaces).
    EXPECT_EQ(jobs.jobs[0].draw, 2u);
    EXPECT_EQ(jobs.jobs[0].listed, 1u);
    // The instances are those of the job's first command, 10; the 99 and the 5 of later commands
    // with the same draw are not added or compared.
    EXPECT_EQ(jobs.jobs[0].instances, 10u);
    EXPECT_EQ(jobs.jobs[0].refs, 3u);
    EXPECT_EQ(jobs.jobs[1].draw, 1u);
    EXPECT_EQ(jobs.jobs[1].instances, 4u);
    EXPECT_EQ(jobs.jobs[1].refs, 2u);
    EXPECT_EQ(jobs.jobs[2].draw, 3u);
    EXPECT_EQ(jobs.jobs[2].refs, 1u);
    // Slots: the surface jobs first from D = 8, then the rest.
    EXPECT_EQ(jobs.jobs[1].list, 8u);
    // Draw 1 takes 4 slots from 8, draw 3 takes 7 from 12, and draw 2, though made first, begins
    // at 19. The total of 21 slots is 4 + 7 + 10.
    EXPECT_EQ(jobs.jobs[2].list, 12u);
    EXPECT_EQ(jobs.jobs[0].list, 19u);
    EXPECT_EQ(jobs.jobs[1].setups, 1u);
    // Draw 2 also appears in a surface record, but a shadow record made its job, so it does not
    // count as a surface job.
    EXPECT_EQ(jobs.jobs[0].setups, 0u);
    EXPECT_EQ(jobs.instances, 21u);
    EXPECT_EQ(jobs.surface_instances, 11u);
    // Refs by creation order of the jobs.
    EXPECT_EQ(jobs.jobs[0].first_ref, 0u);
    EXPECT_EQ(jobs.jobs[1].first_ref, 3u);
    EXPECT_EQ(jobs.jobs[2].first_ref, 5u);
    ASSERT_EQ(jobs.refs.size(), 6u);
    EXPECT_EQ(jobs.refs[0].command, 0u);
    EXPECT_EQ(jobs.refs[1].command, 1u);
    EXPECT_EQ(jobs.refs[2].command, 4u);
    EXPECT_EQ(jobs.refs[2].index_count, 6u);
    EXPECT_EQ(jobs.refs[3].command, 2u);
    EXPECT_EQ(jobs.refs[4].command, 5u);
    EXPECT_EQ(jobs.refs[4].first_index, 3u);
    // Runs: the surface records first, each group in packet order.
    ASSERT_EQ(jobs.runs.size(), 4u);
    EXPECT_EQ(jobs.runs[0].run, 1u);
    EXPECT_EQ(jobs.runs[1].run, 3u);
    EXPECT_EQ(jobs.runs[2].run, 0u);
    EXPECT_EQ(jobs.runs[3].run, 4u);
    EXPECT_EQ(jobs.surface_runs, 2u);
    EXPECT_EQ(jobs.runs[1].first, 4u);
    EXPECT_EQ(jobs.runs[1].count, 2u);
}

// The jobs are kept from frame to frame: a packet whose jobs' commands all come together, then
// the scattered one above in the same jobs, then the first again, each grouped as if alone.
TEST(ParticleListsTest, JobsKeptAcrossFramesGroupEachPacketAlone) {
    using ParticlesDetail::Record;
    // Draws 4, 4, 6 (past the descriptions), 1, 1, 1, 3.
    const std::vector<SceneRing::DrawIndexedCommand> together{
        {6, 2, 0, 0, 4u << 20}, {3, 2, 6, 0, 4u << 20}, {9, 5, 1, 0, 6u << 20},
        {6, 3, 2, 0, 1u << 20}, {6, 3, 3, 0, 1u << 20}, {6, 3, 4, 0, 1u << 20},
        {3, 7, 5, 0, 3u << 20}};
    const std::vector<Record> first{
        {0, 6, 0, 3, 1, 1, 0, 1},  // surface mesh: draws 4, 4, 6
        {2, 33, 3, 2, 1, 1, 0, 1}, // shadow mesh: draws 1, 1
        {2, 33, 5, 2, 1, 1, 0, 1}, // shadow mesh: draws 1, 3
    };
    // Run on the first and the third grouping in the same Jobs object. What the packet between
    // them left behind would show as a wrong count or start.
    const auto check_first = [&](const ParticlesDetail::Jobs& jobs) {
        ASSERT_EQ(jobs.jobs.size(), 3u);
        EXPECT_EQ(jobs.jobs[0].draw, 4u);
        EXPECT_EQ(jobs.jobs[0].refs, 2u);
        EXPECT_EQ(jobs.jobs[0].first_ref, 0u);
        EXPECT_EQ(jobs.jobs[0].setups, 1u);
        // With 6 descriptions the lists start at 6: draw 4 takes 2 slots, draw 1 takes 3 from 8
        // and draw 3 takes 7 from 11, 12 in total.
        EXPECT_EQ(jobs.jobs[0].list, 6u);
        EXPECT_EQ(jobs.jobs[1].draw, 1u);
        EXPECT_EQ(jobs.jobs[1].refs, 3u) << "a job's run goes on into the next record";
        EXPECT_EQ(jobs.jobs[1].first_ref, 2u);
        EXPECT_EQ(jobs.jobs[1].list, 8u);
        EXPECT_EQ(jobs.jobs[2].draw, 3u);
        EXPECT_EQ(jobs.jobs[2].first_ref, 5u);
        EXPECT_EQ(jobs.jobs[2].list, 11u);
        EXPECT_EQ(jobs.instances, 12u);
        EXPECT_EQ(jobs.surface_instances, 2u);
        ASSERT_EQ(jobs.refs.size(), 6u);
        // Command 2 is missing since its draw 6 is past the 6 descriptions. The others are already
        // together by job, so the order is that of the commands.
        const std::array<std::uint32_t, 6> commands{0, 1, 3, 4, 5, 6};
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(jobs.refs[i].command, commands[i]) << i;
            EXPECT_EQ(jobs.refs[i].index_count, together[commands[i]].index_count) << i;
            EXPECT_EQ(jobs.refs[i].first_index, together[commands[i]].first_index) << i;
        }
        ASSERT_EQ(jobs.runs.size(), 3u);
        EXPECT_EQ(jobs.surface_runs, 1u);
        EXPECT_EQ(jobs.runs[2].run, 2u);
    };
    ParticlesDetail::Jobs jobs;
    ParticlesDetail::GroupJobs(first, together, 6, jobs);
    check_first(jobs);

    // Draw 1 met again after draw 3: its refs are brought together.
    const std::vector<SceneRing::DrawIndexedCommand> scattered{
        {6, 10, 0, 0, 1u << 20}, {3, 4, 6, 0, 3u << 20}, {9, 4, 9, 0, 1u << 20}};
    // The draws come as 1, 3, 1, so the refs have to be reordered to commands 0, 2, 1 for each job
    // to have one unbroken range.
    ParticlesDetail::GroupJobs(std::vector<Record>{{5, 32, 0, 3, 1, 1, 0, 1}}, scattered, 6, jobs);
    ASSERT_EQ(jobs.jobs.size(), 2u);
    EXPECT_EQ(jobs.jobs[0].draw, 1u);
    EXPECT_EQ(jobs.jobs[0].listed, 1u);
    EXPECT_EQ(jobs.jobs[0].refs, 2u);
    EXPECT_EQ(jobs.jobs[1].first_ref, 2u);
    ASSERT_EQ(jobs.refs.size(), 3u);
    EXPECT_EQ(jobs.refs[1].command, 2u);
    EXPECT_EQ(jobs.refs[2].command, 1u);
    EXPECT_EQ(jobs.surface_runs, 0u);

    ParticlesDetail::GroupJobs(first, together, 6, jobs);
    check_first(jobs);
    // No mesh records: nothing, whatever the last frame left.
    ParticlesDetail::GroupJobs(std::vector<Record>{{0, 0, 0, 3, 1, 1, 0, 1}}, together, 6, jobs);
    EXPECT_TRUE(jobs.jobs.empty());
    EXPECT_TRUE(jobs.refs.empty());
    EXPECT_TRUE(jobs.runs.empty());
    EXPECT_EQ(jobs.instances, 0u);

    // Records drawing the same commands again take no more refs than the area has commands:
    // the first is grouped, the others, which would pass that, get no jobs.
    const Record all{0, 6, 0, 7, 1, 1, 0, 1};
    // One record with 7 commands fits the 7 of the area; a second would make 14. Six refs come out
    // as command 2 has no valid draw, and the later records still have their runs.
    ParticlesDetail::GroupJobs(std::vector<Record>{all, all, all}, together, 6, jobs);
    ASSERT_EQ(jobs.jobs.size(), 3u);
    EXPECT_EQ(jobs.jobs[0].refs, 2u);
    EXPECT_EQ(jobs.jobs[1].refs, 3u);
    EXPECT_EQ(jobs.jobs[2].refs, 1u);
    EXPECT_EQ(jobs.refs.size(), 6u);
    EXPECT_EQ(jobs.runs.size(), 3u);
}

TEST_F(ParticlesTest, HoldGrowsByDoubling) {
    using B = vk::BufferUsageFlagBits;
    Buffer buffer = memory().CreateBuffer(40'000, B::eStorageBuffer, Placement::DeviceLocal);
    // The size doubles from 40000 over 80000 to 160000, the first that holds 100000. The next
    // demand fits exactly, so the buffer stays the same one.
    ASSERT_TRUE(ParticlesDetail::Hold(buffer, 100'000, B::eStorageBuffer, 0));
    EXPECT_EQ(buffer.size, 160'000u);
    const vk::Buffer kept = buffer.buffer;
    ASSERT_TRUE(ParticlesDetail::Hold(buffer, 160'000, B::eStorageBuffer, 0));
    EXPECT_EQ(buffer.buffer, kept);
    Buffer missing{};
    ASSERT_TRUE(ParticlesDetail::Hold(missing, 1, B::eStorageBuffer, 1));
    // An empty buffer starts at 65536 bytes, however little is asked.
    EXPECT_EQ(missing.size, 65'536u);
    EXPECT_NE(missing.mapped, nullptr);
    // No doubling of a 64-bit size reaches this demand, so the call has to give up instead of
    // wrapping or looping.
    EXPECT_FALSE(ParticlesDetail::Hold(missing, ~0ull, B::eStorageBuffer, 1));
    memory().Destroy(buffer);
    memory().Destroy(missing);
}

TEST_F(ParticlesTest, DrawListsCountLiveInstancesAndMergeRuns) {
    // Draw description 1 from slot 100: of its 6 instances slots 100, 102 and 105 are alive.
    std::vector<Particle> pool(128);
    for (const std::uint32_t s : {100u, 102u, 105u}) {
        pool[s] = Sprite(0, 0, 0.1f, {1, 1, 1, 1});
    }
    PoolWith(pool);
    // The first slot is 100, so the 6 instances are slots 100 to 105, of which three are dead.
    PutDrawDescription(1, 100);
    PutIndexed(0, {3, 6, 0, 0, 1u << 20});
    PutIndexed(1, {6, 6, 3, 0, 1u << 20});
    // Set ahead of PutRecords, which places the records after the commands.
    block.commands = 2;
    block.items = 2;
    PutRecords({{0, 6, 0, 2, 1, 1, 0, 1}});
    // Mesh indices 0 1 2 0 2 3 at the start of the shared buffer.
    Buffer staging =
        memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    // Command 0 reads indices 0 1 2 and command 1, from index 3, reads 7 8 9 4 5 6. The tenth
    // number is not drawn. The numbers differ so that each merged index can be traced back.
    const std::array<std::uint16_t, 10> mesh{0, 1, 2, 7, 8, 9, 4, 5, 6, 3};
    std::memcpy(staging.mapped, mesh.data(), sizeof(mesh));
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, sizeof(mesh)},
                       device().dispatch);
        Particles::RecordSamples(cmd, header, Host(), room, slot.address);
    });
    memory().Destroy(staging);
    const auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.lists_built, 1u);
    EXPECT_EQ(recorded.merges, 1u);
    // The per-command commands: their instances taken by the merged run.
    const auto commands = ReadWords(ParticlesDetail::ListBuffer(2), 10);
    // The commands keep their index counts but get no instances: the merged draw takes their
    // place, and drawing both would show the particles twice.
    const std::uint32_t list = Descriptions; // the job's first slot in the live list
    EXPECT_EQ(commands[0], 3u);
    EXPECT_EQ(commands[1], 0u);
    EXPECT_EQ(commands[4], (1u << 20) | (list << 1));
    EXPECT_EQ(commands[5], 6u);
    EXPECT_EQ(commands[6], 0u);
    EXPECT_EQ(commands[7], 3u);
    const auto live = ReadWords(ParticlesDetail::ListBuffer(1), list + 3);
    // An entry of the live list holds the draw from bit 20 up and the particle slot below. The
    // dead slots 101, 103 and 104 leave no gaps.
    EXPECT_EQ(live[list], (1u << 20) | 100u);
    EXPECT_EQ(live[list + 1], (1u << 20) | 102u);
    EXPECT_EQ(live[list + 2], (1u << 20) | 105u);
    // The compacted command: 3 x 3 + 6 x 3 indices, one instance, slots after D + 6.
    const auto compacted = ReadWords(ParticlesDetail::ListBuffer(5), 5);
    // Three live instances of a 3-index and a 6-index command: 9 + 18 = 27. The last word is the
    // list start 14 shifted left by one, with the low bit set where the single commands have it
    // clear.
    EXPECT_EQ(compacted[0], 27u);
    EXPECT_EQ(compacted[1], 1u);
    EXPECT_EQ(compacted[2], 0u);
    EXPECT_EQ(compacted[4], ((Descriptions + 6u) << 1) | 1u);
    const auto merged = ReadWords(ParticlesDetail::ListBuffer(7), 27);
    // A merged index has the place in the merged live list in its upper half and the mesh index in
    // its lower. Entry 9 begins command 1, at place 3 with mesh index 7.
    EXPECT_EQ(merged[0], 0u);
    EXPECT_EQ(merged[4], (1u << 16) | 1u);
    EXPECT_EQ(merged[8], (2u << 16) | 2u);
    EXPECT_EQ(merged[9], (3u << 16) | 7u);
    EXPECT_EQ(merged[14], (3u << 16) | 6u);
    EXPECT_EQ(merged[26], (5u << 16) | 6u);
    const auto merged_live =
        ReadWords(ParticlesDetail::ListBuffer(1), 6, 4ull * (Descriptions + 6));
    // The merged list repeats the live slots for each command: 100, 102, 105 and again from place
    // 3. One draw can then serve commands that have their own instances.
    EXPECT_EQ(merged_live[0], (1u << 20) | 100u);
    EXPECT_EQ(merged_live[3], (1u << 20) | 100u);
    EXPECT_EQ(merged_live[5], (1u << 20) | 105u);

    // Without shadow or surface records no lists are built.
    PutRecords({{0, 0, 0, 1, 1, 1, 0, 0}});
    RunCommands([&](vk::CommandBuffer cmd) {
        Particles::RecordSamples(cmd, header, Host(), room, slot.address);
    });
    EXPECT_EQ(ParticlesDetail::TakeRecorded().lists_built, 0u);
}

TEST_F(ParticlesTest, SceneReducesToAQuarterWithIndirectGroupsAndGivesEmittersItsColours) {
    // The scene: texel (x, y) has red x / 64 and green y / 36.
    std::vector<std::uint16_t> texels(4 * Width * Height);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            const auto h = [](float v) {
                return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
            };
            texels[4 * (y * Width + x) + 0] = h(x / 64.0f);
            texels[4 * (y * Width + x) + 1] = h(y / 36.0f);
            texels[4 * (y * Width + x) + 2] = h(0.5f);
            texels[4 * (y * Width + x) + 3] = h(1.0f);
        }
    }
    Buffer staging = memory().CreateBuffer(texels.size() * 2, vk::BufferUsageFlagBits::eTransferSrc,
                                           Placement::Staging);
    std::memcpy(staging.mapped, texels.data(), staging.size);
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto c = vk::ImageAspectFlagBits::eColor;
        ImageBarrier(device(), cmd, scene.image, Use::Undefined(), Use::CopyTarget, c);
        cmd.copyBufferToImage(
            staging.buffer, scene.image, L::eTransferDstOptimal,
            vk::BufferImageCopy{0, 0, 0, {c, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}},
            device().dispatch);
        ImageBarrier(device(), cmd, scene.image, Use::CopyTarget, Use::Sampled(S::eComputeShader),
                     c);
    });
    memory().Destroy(staging);

    // Emitter 1 asks for the scene's colour (word 28), emitter 2 does not.
    auto d = Description(10.0f, 0.25f, 0.0f, 0);
    // Words 24 to 26 and 28 to 30 are two opposite corners of a box, (-1, -1, -2) and (1, 1, -2),
    // flat in depth; the emitter's sample point is picked inside it.
    d[0] = Word(-1000.0f);
    d[24] = Word(-1.0f);
    d[25] = Word(-1.0f);
    d[26] = Word(-2.0f);
    d[28] = Word(1.0f);
    d[29] = Word(1.0f);
    d[30] = Word(-2.0f);
    ChangeDescription(0, 4, d);
    // The first slot, 1234, serves as the seed of the random pick worked out again below. The
    // description has no slots, so no particle is born there.
    SetTable(1, {0, 0, 0}, {0, 0, 0}, 0.0f, 0.1f, 0.0f, 1234);
    Own(1, 1, 4);
    // The colour block: the view is the identity, the projection scales by 1.
    const std::array<float, 12> view{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    Put(ColorBlockAt, view);
    PutFloat(ColorBlockAt + 64, 1.0f);
    PutFloat(ColorBlockAt + 68, 1.0f);
    Frame();
    // Before RecordColors ran once nothing is reduced.
    RunCommands([&](vk::CommandBuffer cmd) { Particles::DownsampleScene(cmd, header, true); });
    EXPECT_EQ(ParticlesDetail::TakeRecorded().scene_reductions, 0u);
    RunCommands([&](vk::CommandBuffer cmd) { Particles::RecordColors(cmd, header, slot.address); });
    auto quarter = ReadImage(ParticlesDetail::ImageOf(Owned::Quarter), {16, 9}, 8, L::eGeneral,
                             vk::ImageAspectFlagBits::eColor);
    EXPECT_EQ(ColorAt(quarter, {16, 9}, 3, 3), (Vec4{1, 1, 1, 1}));
    // The emitter's word 28 is zero: asks nothing; with it set the reduction gets its groups.
    Frame();
    RunCommands([&](vk::CommandBuffer cmd) { Particles::DownsampleScene(cmd, header, true); });
    // No groups were asked for, so the indirect dispatch is recorded, as the counter shows, but
    // runs nothing.
    EXPECT_EQ(ReadWords(ParticlesDetail::DispatchArguments(), 3),
              (std::vector<std::uint32_t>{0, 0, 0}));
    quarter = ReadImage(ParticlesDetail::ImageOf(Owned::Quarter), {16, 9}, 8, L::eGeneral,
                        vk::ImageAspectFlagBits::eColor);
    // Zero groups ran: still white.
    EXPECT_EQ(ColorAt(quarter, {16, 9}, 3, 3), (Vec4{1, 1, 1, 1}));
    EXPECT_EQ(ParticlesDetail::TakeRecorded().scene_reductions, 1u);

    // The emitter now asks for the scene colour (its word 28, kept from record to record).
    {
        Buffer one =
            memory().CreateBuffer(4, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        const std::uint32_t yes = 1;
        std::memcpy(one.mapped, &yes, 4);
        RunCommands([&](vk::CommandBuffer cmd) {
            // Word 28 of emitter 1 is set on both sides, since the next pass reads whichever is
            // current.
            for (std::uint32_t s = 0; s < 2; ++s) {
                cmd.copyBuffer(one.buffer, ParticlesDetail::PoolOf(PoolBuffer::Emitters, s),
                               vk::BufferCopy{0, 128 + 28 * 4, 4}, device().dispatch);
            }
        });
        memory().Destroy(one);
    }
    // The order is needed: RecordColors finds that an emitter asks and sets the group counts, and
    // only then can the reduction run. Groups of 2 by 2 fit 16 by 9 texels at 8 by 8 a group.
    RunCommands([&](vk::CommandBuffer cmd) { Particles::RecordColors(cmd, header, slot.address); });
    RunCommands([&](vk::CommandBuffer cmd) { Particles::DownsampleScene(cmd, header, true); });
    // The reduce zeroed the arguments again after running with {2, 2, 1}.
    EXPECT_EQ(ReadWords(ParticlesDetail::DispatchArguments(), 3),
              (std::vector<std::uint32_t>{0, 0, 0}));
    quarter = ReadImage(ParticlesDetail::ImageOf(Owned::Quarter), {16, 9}, 8, L::eGeneral,
                        vk::ImageAspectFlagBits::eColor);
    for (const auto& [x, y] : {std::pair{3u, 3u}, std::pair{15u, 8u}, std::pair{0u, 0u}}) {
        const Vec4 q = ColorAt(quarter, {16, 9}, x, y);
        // A quarter texel takes the scene texel at four times its place: (3, 3) reads (12, 12) and
        // gives 12 / 64 and 12 / 36.
        EXPECT_NEAR(q[0], (4.0f * x) / 64.0f, 1e-3) << x << " " << y;
        EXPECT_NEAR(q[1], (4.0f * y) / 36.0f, 1e-3) << x << " " << y;
    }
    // The emitter's colour: the point its seed picks, seen through the colour block.
    RunCommands([&](vk::CommandBuffer cmd) { Particles::RecordColors(cmd, header, slot.address); });
    // Repeats the shader's random numbers on the processor. The state has 20 bits: it is shifted
    // right and the parity of bits 0 and 3 comes in at bit 19, so 1234 becomes 617 in the first
    // step.
    std::uint32_t x = 1234;
    std::array<float, 3> pick{};
    for (float& v : pick) {
        x = (x >> 1) | ((std::popcount(x & 9u) & 1u) << 19);
        const float f = std::fabs(static_cast<float>(x ^ 811925u) * 0.0014656805f);
        // The two factors multiply to 1 within float precision, so v stays the fraction of f, from
        // 0 up to about 1.
        v = (f - std::floor(f)) * 2.6651442f * 0.37521422f;
    }
    const float px = -1 + 2 * pick[0];
    const float py = -1 + 2 * pick[1];
    // The point is 2 away, so its x and y are halved by the projection and u and v stay between
    // 0.25 and 0.75, well inside the image. The y axis is turned over, as images count rows from
    // the top.
    const float u = 0.5f + 0.5f * px / 2.0f;
    const float v = 0.5f - 0.5f * py / 2.0f;
    // Bilinear over the quarter image's texels.
    const auto fetch = [&](int tx, int ty, int c) {
        // Clamping follows a sampler that repeats the edge texel instead of wrapping round.
        tx = std::clamp(tx, 0, 15);
        ty = std::clamp(ty, 0, 8);
        return ColorAt(quarter, {16, 9}, tx, ty)[c];
    };
    // Texel centres lie at halves, so taking 0.5 off makes the whole part the left or upper
    // neighbour and the fraction its weight.
    const float fx = u * 16 - 0.5f;
    const float fy = v * 9 - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - x0;
    const float ay = fy - y0;
    std::array<float, 2> want{};
    for (int c = 0; c < 2; ++c) {
        want[c] = (fetch(x0, y0, c) * (1 - ax) + fetch(x0 + 1, y0, c) * ax) * (1 - ay) +
                  (fetch(x0, y0 + 1, c) * (1 - ax) + fetch(x0 + 1, y0 + 1, c) * ax) * ay;
    }
    const auto colors = ReadWords(ParticlesDetail::PoolOf(PoolBuffer::Colors), 8);
    // Words 4 and 5 are red and green of emitter 1. The tolerance is wider here since the
    // filtering of the device adds its own rounding.
    EXPECT_NEAR(Bits(colors[4]), want[0], 5e-3);
    EXPECT_NEAR(Bits(colors[5]), want[1], 5e-3);
    // Emitter 0 takes nothing from the scene: still white.
    EXPECT_EQ(Bits(colors[0]), 1.0f);
}

TEST_F(ParticlesTest, TransparentPassesDrawTheirKindsAtTheirPixels) {
    PoolWith({Sprite(-0.5f, 0, 0.2f, {1, 0, 0, 0.5f}), Sprite(0.5f, 0, 0.2f, {0, 1, 0, 1}),
              Sprite(0, 0.5f, 0.2f, {0, 0, 1, 0.25f})});
    for (std::uint32_t n = 0; n < 3; ++n) {
        // Description, first slot and command all carry the same n, so record n draws particle n
        // and nothing else: 4 vertices, one instance.
        PutDrawDescription(n, n);
        PutPlain(n, 4, 1, n);
    }
    block.items = 3;
    block.entries = 3;
    const Vec4 background{0.2f, 0.2f, 0.2f, 1};
    ClearTargets(background);
    // Kind 0 (red, left) and 17 (green, right) in set 2; kind 11 (blue, top) in set 0.
    PutRecords({{0, 0, 0, 1, 1, 0, 0, 0}, {0, 17, 1, 1, 0, 0, 3, 0}, {0, 11, 2, 1, 0, 0, 0, 0}});
    EXPECT_TRUE(Particles::Select(header, Host(), 0));
    // There is no kind of set 1 among the three records, so that pass may be left out altogether.
    EXPECT_FALSE(Particles::Select(header, Host(), 1));
    EXPECT_TRUE(Particles::Select(header, Host(), 2));
    auto image = DrawSet(2);
    // Particle x of -0.5 is pixel 16 of 64; the sprite spans 0.2 of clip each way.
    ExpectColor(ColorAt(image, Size, 16, 18), Over({1, 0, 0, 0.5f}, background), "red");
    ExpectColor(ColorAt(image, Size, 48, 18), Over({0, 1, 0, 1}, background), "green");
    ExpectColor(ColorAt(image, Size, 32, 9), background, "blue not in set 2");
    // The pixel halfway between the two sprites: they end at clip -0.3 and 0.3, so neither may
    // reach it.
    ExpectColor(ColorAt(image, Size, 32, 18), background, "between");
    auto recorded = ParticlesDetail::TakeRecorded();
    // Kind 17 before kind 0 (its list comes first); nothing tested depth and wrote it.
    EXPECT_EQ(recorded.draws, (std::vector<std::string>{"17:0", "0:0"}));
    EXPECT_EQ(recorded.depth_copies, 0u);
    EXPECT_EQ(recorded.scene_copies, 1u);
    // Not cleared in between: the blue of set 0 goes on top of the finished set 2.
    image = DrawSet(0);
    ExpectColor(ColorAt(image, Size, 16, 18), Over({1, 0, 0, 0.5f}, background), "red kept");
    // The viewport is flipped: clip y of 0.5 is a quarter from the top.
    ExpectColor(ColorAt(image, Size, 32, 9), Over({0, 0, 1, 0.25f}, background), "blue");
    EXPECT_EQ(ParticlesDetail::TakeRecorded().draws, (std::vector<std::string>{"11:0"}));
    // Set 0 is selected exactly when a kind-11 record is there.
    PutRecords({{0, 0, 0, 1, 1, 0, 0, 0}, {0, 10, 1, 1, 0, 0, 3, 0}});
    EXPECT_FALSE(Particles::Select(header, Host(), 0));
    EXPECT_TRUE(Particles::Select(header, Host(), 1));
}

TEST_F(ParticlesTest, DistortionCullDepthAndFogRulesDecideWhatIsDrawn) {
    PoolWith({Sprite(-0.5f, 0, 0.2f, {1, 0, 0, 1}), Sprite(0.5f, 0, 0.2f, {0, 1, 0, 1})});
    for (std::uint32_t n = 0; n < 2; ++n) {
        PutDrawDescription(n, n);
        PutPlain(n, 4, 1, n);
    }
    block.items = 2;
    block.entries = 2;
    const Vec4 background{0, 0, 0, 1};
    ClearTargets(background);
    // Distortion off: kinds 12 and 16 are skipped, and with nothing else of the second list no
    // scene copy is taken.
    Particles::SetDistortion(false);
    PutRecords({{0, 12, 0, 1, 0, 0, 0, 0}, {0, 10, 1, 1, 0, 0, 0, 0}});
    DrawSet(1);
    // The skipped record is still in the packet. That it takes no scene copy shows that the copy
    // is decided after the distortion switch is looked at.
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.draws, (std::vector<std::string>{"10:0"}));
    EXPECT_EQ(recorded.scene_copies, 0u);
    Particles::SetDistortion(true);
    DrawSet(1);
    recorded = ParticlesDetail::TakeRecorded();
    // The order of the kinds follows their lists and not the packet, where 12 came first.
    EXPECT_EQ(recorded.draws, (std::vector<std::string>{"10:0", "12:0"}));
    EXPECT_EQ(recorded.scene_copies, 1u);

    // Culling: of front and back exactly one draws the sprite; word 3 culls nothing.
    std::array<bool, 4> drawn{};
    for (std::uint32_t cull = 0; cull < 4; ++cull) {
        // Cleared for each cull word, since the red of the round before would count as drawn.
        ClearTargets(background);
        PutRecords({{0, 0, 0, 1, 0, 0, cull, 0}});
        const auto image = DrawSet(2);
        drawn[cull] = ColorAt(image, Size, 16, 18)[0] > 0.5f;
    }
    EXPECT_TRUE(drawn[0]);
    // Which of front and back shows the sprite depends on its winding, so the test asks only that
    // exactly one does.
    EXPECT_NE(drawn[1], drawn[2]);
    EXPECT_TRUE(drawn[3]);

    // Depth write without depth test copies nothing; with both the depth is copied, and the
    // depth written; the record behind the cleared depth is still drawn (test passes at 0).
    ClearTargets(background);
    PutRecords({{0, 0, 0, 1, 0, 1, 0, 0}});
    DrawSet(2);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().depth_copies, 0u);
    PutRecords({{0, 0, 0, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0}});
    // Two records that test depth, one of which writes it. The copy lets the shaders read a depth
    // that is being written at the same time.
    DrawSet(2);
    EXPECT_EQ(ParticlesDetail::TakeRecorded().depth_copies, 1u);
    const auto depths =
        ReadImage(depth.image, Size, 4, L::eDepthReadOnlyOptimal, vk::ImageAspectFlagBits::eDepth);
    float written = 0;
    // The centre of the red sprite, whose record writes depth. The second sprite at pixel 48 tests
    // without writing, so the cleared 0 has to remain there.
    std::memcpy(&written, depths.data() + 4 * (18 * Width + 16), 4);
    EXPECT_FLOAT_EQ(written, 0.5f);
    float untouched = 1;
    std::memcpy(&untouched, depths.data() + 4 * (18 * Width + 48), 4);
    EXPECT_FLOAT_EQ(untouched, 0.0f);

    // Without a fog view the fogged classes are skipped, not drawn unfogged.
    PutRecords({{4, 0, 0, 1, 0, 0, 0, 0}, {7, 0, 1, 1, 0, 0, 0, 0}, {8, 0, 1, 1, 0, 0, 0, 0}});
    DrawSet(2);
    // Classes 4 and 7 need the fog and are gone; class 8 is left. A draw is noted as kind, then
    // pipeline.
    EXPECT_EQ(ParticlesDetail::TakeRecorded().draws, (std::vector<std::string>{"0:8"}));
    // The replace family for kind 1 of classes 0 to 3, and record 36 its special pipeline.
    PutRecords({{1, 1, 0, 1, 0, 0, 0, 0},
                {9, 1, 1, 1, 0, 0, 0, 0},
                {36, 1, 1, 1, 0, 0, 0, 0},
                {36, 0, 1, 1, 0, 0, 0, 0}});
    DrawSet(2);
    // The pipelines of the replace family lie 37 further on: class 1 gives 38 and class 36 gives
    // 73. Class 9 keeps 9 although its kind is 1, and class 36 keeps 36 with kind 0.
    EXPECT_EQ(ParticlesDetail::TakeRecorded().draws,
              (std::vector<std::string>{"1:38", "1:9", "1:73", "0:36"}));
}

TEST_F(ParticlesTest, RecordsOutsideTheTablesOrTheirAreaAreSkipped) {
    PoolWith({Sprite(-0.5f, 0, 0.2f, {1, 0, 0, 1})});
    PutDrawDescription(0, 0);
    PutPlain(0, 4, 1, 0);
    block.items = 1;
    block.entries = 1;
    ClearTargets({0, 0, 0, 1});
    // Class 37 names no pipeline; runs past the area; a count that wraps.
    PutRecords({{37, 0, 0, 1, 0, 0, 0, 0},
                {0, 0, 7, 2, 0, 0, 0, 0},
                {0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0},
                {0, 0, 0, 1, 0, 0, 0, 0}});
    DrawSet(2);
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.draws, (std::vector<std::string>{"0:0"}));
    // The good record comes last, so a bad one must not end the loop. The run from 1 with
    // 0xFFFFFFFF commands ends at 0 when added in 32 bits and would look as if it fitted.
    EXPECT_EQ(recorded.skipped_records, 3u);
    // A record count past the room reads no more than the room holds.
    block.batches = 0xFFFFFFF0;
    WriteHeader();
    DrawSet(2);
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_FALSE(recorded.draws.empty());
    // A packet whose room reaches past its slot draws nothing.
    header.room[23] = 1'000'000;
    DrawSet(2);
    EXPECT_TRUE(ParticlesDetail::TakeRecorded().draws.empty());
    header.room = room;
    // All shadow and surface records: nothing in the transparent passes.
    PutRecords({{0, 32, 0, 1, 0, 0, 0, 0}, {4, 6, 0, 1, 0, 0, 0, 0}});
    DrawSet(2);
    EXPECT_TRUE(ParticlesDetail::TakeRecorded().draws.empty());
}

TEST_F(ParticlesTest, NonFiniteValuesNeitherHangNorLeaveThePool) {
    auto d =
        Description(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::quiet_NaN(), 0xFFFFFFFF);
    d[12] = Word(std::numeric_limits<float>::infinity());
    ChangeDescription(0, 5, d);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The block starts 40 slots before the end of the 163840 and asks for 0xFFFFFFFF, so without a
    // bound it would be written past the pool.
    SetTable(1, {nan, inf, -inf}, {inf, nan, 0}, inf, inf, inf, 163'800);
    Own(0, 1, 5);
    // Spoils the matrices and the terms after them; the pool size among them is then set to the
    // largest word.
    for (std::uint32_t k = 0; k < 72; ++k) {
        PutFloat(SceneBlockAt + 4 * k, nan);
    }
    Put<std::uint32_t>(SceneBlockAt + 46 * 4, 0xFFFFFFFF);
    for (int frame = 0; frame < 5; ++frame) {
        // One frame also multiplies the infinite frame time, by 1000, so the scaling meets bad
        // values too.
        Frame(frame == 2 ? 1000 : 1);
    }
    const auto particles = ReadParticles(64, ParticlesDetail::CurrentSide());
    for (const Particle& p : particles) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    // The last 40 slots of the pool, exactly those the emitter owns. They hold what came from the
    // bad table, while the first 64 show that nothing leaked to slots outside the block.
    const auto block_end =
        ReadBuffer(ParticlesDetail::PoolOf(PoolBuffer::Particles, ParticlesDetail::CurrentSide()),
                   40 * 64, 163'800ull * 64);
    std::vector<Particle> tail(40);
    std::memcpy(tail.data(), block_end.data(), block_end.size());
    for (const Particle& p : tail) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.life));
    }
}

} // namespace

namespace {

TEST_F(ParticlesTest, HalfSizeLayerIsCompositedAndItsDepthWritesGivenBack) {
    // The half-size pipelines and images are made at Start, so the mode cannot be changed without
    // a new one.
    StartParticles(true, true);
    ASSERT_TRUE(Particles::IsReady());
    MakeScene({63, 35});
    // Half sizes round up, 63 to 32 and 35 to 18, where the quarter image rounds down. Rounding
    // down here would leave the last column and row without a layer texel.
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::HalfLayer), (vk::Extent2D{32, 18}));
    EXPECT_EQ(ParticlesDetail::ExtentOf(Owned::HalfDepth), (vk::Extent2D{32, 18}));
    PoolWith({Sprite(-0.5f, 0, 0.3f, {1, 0, 0, 0.5f}), Sprite(0.5f, 0, 0.3f, {0, 1, 0, 1})});
    for (std::uint32_t n = 0; n < 2; ++n) {
        PutDrawDescription(n, n);
        PutPlain(n, 4, 1, n);
    }
    block.items = 2;
    block.entries = 2;
    const Vec4 background{0.2f, 0.2f, 0.2f, 1};
    ClearTargets(background);
    // No records of set 2: no half-size work at all.
    PutRecords({{0, 11, 0, 1, 0, 0, 0, 0}});
    DrawSet(2);
    auto recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.half_layers, 0u);
    EXPECT_EQ(recorded.composites, 0u);
    // Red without depth writes, green testing and writing depth.
    PutRecords({{0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 1, 0, 0}});
    const auto image = DrawSet(2);
    recorded = ParticlesDetail::TakeRecorded();
    EXPECT_EQ(recorded.half_layers, 1u);
    EXPECT_EQ(recorded.composites, 1u);
    EXPECT_EQ(recorded.depth_write_backs, 1u);
    // Pipeline 100 and not 0: the same class drawn with the half-size variant.
    EXPECT_EQ(recorded.draws, (std::vector<std::string>{"0:100", "0:100"}));
    // The layer holds c a and the transmittance 1 - a; the composite gives layer + scene x a.
    ExpectColor(ColorAt(image, {63, 35}, 16, 17), Over({1, 0, 0, 0.5f}, background), "red");
    // Green is opaque, so its transmittance is 0 and nothing of the background stays. Red at 0.5
    // gives 0.5 + 0.2 x 0.5 = 0.6.
    ExpectColor(ColorAt(image, {63, 35}, 47, 17), {0, 1, 0, 0}, "green");
    ExpectColor(ColorAt(image, {63, 35}, 31, 5), background, "untouched");
    const auto depths = ReadImage(depth.image, {63, 35}, 4, L::eDepthReadOnlyOptimal,
                                  vk::ImageAspectFlagBits::eDepth);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        float v = 0;
        std::memcpy(&v, depths.data() + 4 * (y * 63 + x), 4);
        return v;
    };
    // Green wrote its depth in the half-size image, and the write back brings it to the full one.
    // Red wrote none, so the cleared 0 stays at its pixel.
    EXPECT_FLOAT_EQ(at(47, 17), 0.5f);
    EXPECT_FLOAT_EQ(at(16, 17), 0.0f);
    StartParticles(false, true);
}

TEST_F(ParticlesTest, ShadowsSurfacesAndSelfTranslucentRecordsDrawInTheirTargets) {
    PoolWith({Sprite(0, 0, 0.5f, {1, 1, 1, 1})});
    PutDrawDescription(0, 0);
    PutPlain(0, 4, 1, 0);
    block.items = 1;
    block.entries = 1;
    using U = vk::ImageUsageFlagBits;
    Image shadow = memory().CreateImage(vk::Format::eD16Unorm, Size,
                                        U::eDepthStencilAttachment | U::eTransferSrc,
                                        vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    ASSERT_TRUE(shadow.image);
    // Shadows of cascade 1 only: kind 33, class 0 (no fragment stage), depth 0 of the identity.
    PutRecords({{0, 33, 0, 1, 1, 1, 0, 0}, {0, 32, 0, 1, 1, 1, 0, 0}, {9, 33, 0, 1, 1, 1, 0, 0}});
    // The first round asks for cascade 1, which kind 33 belongs to, and the second for cascade 2,
    // for which there is no record. The target is cleared to 1 in each, so the first round's depth
    // cannot be taken for the second's.
    for (std::uint32_t cascade = 0; cascade < 2; ++cascade) {
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& d = device().dispatch;
            ImageBarrier(device(), cmd, shadow.image, Use::Undefined(),
                         ImageUse{L::eDepthAttachmentOptimal, S::eEarlyFragmentTests,
                                  A::eDepthStencilAttachmentWrite},
                         vk::ImageAspectFlagBits::eDepth);
            const vk::RenderingAttachmentInfo depth_attachment{shadow.view,
                                                               L::eDepthAttachmentOptimal,
                                                               {},
                                                               {},
                                                               {},
                                                               vk::AttachmentLoadOp::eClear,
                                                               vk::AttachmentStoreOp::eStore,
                                                               vk::ClearDepthStencilValue{1.0f, 0}};
            cmd.beginRendering(
                vk::RenderingInfo{
                    {}, vk::Rect2D{{0, 0}, Size}, 1, 0, 0, nullptr, &depth_attachment},
                d);
            // Viewport, scissor and depth bias are dynamic state that the caller sets, as
            // RecordShadows draws inside a pass begun by someone else.
            cmd.setViewport(0, vk::Viewport{0, 0, Width, Height, 0, 1}, d);
            cmd.setScissor(0, vk::Rect2D{{0, 0}, Size}, d);
            cmd.setDepthBias(0, 0, 0, d);
            Particles::RecordShadows(cmd, header, Host(), slot.address, slot.buffer, 0,
                                     cascade + 1);
            cmd.endRendering(d);
            ImageBarrier(device(), cmd, shadow.image,
                         ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                                  A::eDepthStencilAttachmentWrite},
                         Use::DepthRead(S::eCopy, A::eTransferRead),
                         vk::ImageAspectFlagBits::eDepth);
        });
        const auto texels = ReadImage(shadow.image, Size, 2, L::eDepthReadOnlyOptimal,
                                      vk::ImageAspectFlagBits::eDepth);
        std::uint16_t middle = 0;
        // Depths of 16 bits, 2 bytes a texel: 0 is the sprite's depth and 0xFFFF the cleared 1.0.
        std::memcpy(&middle, texels.data() + 2 * (18 * Width + 32), 2);
        if (cascade == 0) {
            // Cascade 1: the class-0 record drew (depth 0), the class past the family did not.
            EXPECT_EQ(middle, 0u);
            EXPECT_EQ(ParticlesDetail::TakeRecorded().draws, (std::vector<std::string>{"33:0"}));
        } else {
            EXPECT_EQ(middle, 0xFFFFu);
            EXPECT_TRUE(ParticlesDetail::TakeRecorded().draws.empty());
        }
    }
    memory().DestroyImage(shadow);

    // Self-translucent kinds 18 to 20 with their stencil references, once settled.
    Image layer = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Size,
                                       U::eColorAttachment | U::eTransferSrc,
                                       vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Image stencil =
        memory().CreateImage(vk::Format::eD32SfloatS8Uint, Size, U::eDepthStencilAttachment,
                             vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    ASSERT_TRUE(layer.image && stencil.image);
    PutRecords({{0, 19, 0, 1, 0, 0, 0, 0}, {4, 18, 0, 1, 0, 0, 0, 0}, {1, 20, 0, 1, 1, 0, 0, 0}});
    // MakeScene in SetUp was the last resize, so these frames settle the particles, without which
    // the self-translucent records would not be drawn.
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
    }
    // Written after the frames, as the simulation would have aged the sprite that PoolWith put
    // there.
    WriteParticles({Sprite(0, 0, 0.5f, {1, 0, 0, 1})}, ParticlesDetail::CurrentSide());
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        const auto both = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
        ImageBarrier(device(), cmd, layer.image, Use::Undefined(), Use::ColorWrite);
        ImageBarrier(device(), cmd, stencil.image, Use::Undefined(),
                     ImageUse{L::eDepthStencilAttachmentOptimal, S::eEarlyFragmentTests,
                              A::eDepthStencilAttachmentWrite},
                     both);
        const vk::RenderingAttachmentInfo colour{
            layer.view,
            L::eColorAttachmentOptimal,
            {},
            {},
            {},
            vk::AttachmentLoadOp::eClear,
            vk::AttachmentStoreOp::eStore,
            vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}};
        // Stencil 2 everywhere: only the records of kind 19 pass.
        const vk::RenderingAttachmentInfo depth_stencil{stencil.view,
                                                        L::eDepthStencilAttachmentOptimal,
                                                        {},
                                                        {},
                                                        {},
                                                        vk::AttachmentLoadOp::eClear,
                                                        vk::AttachmentStoreOp::eStore,
                                                        vk::ClearDepthStencilValue{0.0f, 2}};
        // One image with both depth and stencil is bound twice, once for each attachment.
        cmd.beginRendering(
            vk::RenderingInfo{
                {}, vk::Rect2D{{0, 0}, Size}, 1, 0, colour, &depth_stencil, &depth_stencil},
            d);
        cmd.setViewport(0, vk::Viewport{0, 0, Width, Height, 0, 1}, d);
        cmd.setScissor(0, vk::Rect2D{{0, 0}, Size}, d);
        Particles::RecordSelfTranslucent(cmd, header, Host(), slot.address, slot.buffer, 0);
        cmd.endRendering(d);
        // The layout stays the same; the barrier only makes the finished colours visible to the
        // copy in ReadImage.
        ImageBarrier(device(), cmd, layer.image, Use::ColorWrite,
                     ImageUse{L::eColorAttachmentOptimal, S::eCopy, A::eTransferRead});
    });
    // Kind 18 with class 4 is past the family; kind 20 uses the depth-tested variant.
    EXPECT_EQ(ParticlesDetail::TakeRecorded().draws, (std::vector<std::string>{"19:0", "20:3"}));
    const auto pixels = ReadImage(layer.image, Size, 4, L::eColorAttachmentOptimal,
                                  vk::ImageAspectFlagBits::eColor);
    // The middle pixel, 4 bytes a texel, is full red. The sprite spans clip -0.5 to 0.5, pixels 16
    // to 48 across and 9 to 27 down, so (2, 2) keeps the cleared zero.
    EXPECT_EQ(pixels[4 * (18 * Width + 32)], 255);
    EXPECT_EQ(pixels[4 * (18 * Width + 32) + 1], 0);
    EXPECT_EQ(pixels[4 * (2 * Width + 2)], 0);
    memory().DestroyImage(layer);
    memory().DestroyImage(stencil);
}

} // namespace

} // namespace ParticlesFile
