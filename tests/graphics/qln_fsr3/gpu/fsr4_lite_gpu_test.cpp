// The FSR 4 Lite runtime on the software driver with the validation layer on: the back end's
// refusals, frame protocol, staging, registrations and job checks, and the bridge running the
// test's ten passes end to end into the output image.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/fsr4_bridge.h"
#include "graphics/qln_fsr3/fsr4_lite_backend.h"
#include "graphics/qln_fsr3/fsr4_lite_upscaler.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr4_test_pass0_comp.h"
#include "shaders/fsr4_test_pass1_comp.h"
#include "shaders/fsr4_test_pass2_comp.h"
#include "shaders/fsr4_test_pass3_comp.h"
#include "shaders/fsr4_test_pass4_comp.h"
#include "shaders/fsr4_test_pass5_comp.h"
#include "shaders/fsr4_test_pass6_comp.h"
#include "shaders/fsr4_test_pass7_comp.h"
#include "shaders/fsr4_test_pass8_comp.h"
#include "shaders/fsr4_test_pass9_comp.h"

namespace {

namespace Lite = Orvane::Fsr4Lite;
namespace Fsr3 = Orvane::PortableFsr3;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

// Takes the array by reference so that N is the real word count. Passing a pointer instead would
// lose the length, and the back end needs it in bytes.
template <std::size_t N>
Lite::PassCode Pass(const std::uint32_t (&words)[N]) {
    // Four bytes to a SPIR-V word: an array of 300 words gives a byte size of 1200.
    return {words, N * 4, "main", 0};
}

// The index here counts from 0, while the pass numbers in jobs and pass states count from 1, so
// job pass 10 runs TestPasses[9].
const Lite::PassCode TestPasses[Lite::PassCount] = {
    Pass(Shaders::fsr4_test_pass0_comp), Pass(Shaders::fsr4_test_pass1_comp),
    Pass(Shaders::fsr4_test_pass2_comp), Pass(Shaders::fsr4_test_pass3_comp),
    Pass(Shaders::fsr4_test_pass4_comp), Pass(Shaders::fsr4_test_pass5_comp),
    Pass(Shaders::fsr4_test_pass6_comp), Pass(Shaders::fsr4_test_pass7_comp),
    Pass(Shaders::fsr4_test_pass8_comp), Pass(Shaders::fsr4_test_pass9_comp),
};

// Has to agree with the "copy 27392" entry that the end-to-end test expects for the upload.
constexpr std::uint64_t InitializerBytes = 27'392;
// Reaches the output as the fraction of 8.25: passes 1 to 8 add 8 and this weight adds 0.25.
// Changing it changes the expected pixels in the bridge tests.
constexpr float FirstWeight = 0.25f;

// Zeros apart from the first four bytes, which hold FirstWeight as a float in host byte order.
std::vector<std::uint8_t> MakeInitializer() {
    std::vector<std::uint8_t> bytes(InitializerBytes, 0);
    std::memcpy(bytes.data(), &FirstWeight, 4);
    return bytes;
}

// The test's passes use no compute-shader derivatives, so they also run where a driver lacks them
// (this machine's software driver has them).
void StandIn(Lite::DeviceFacts& facts) {
    // Touches these two facts alone. The others stay as they were handed in, so a device short of
    // something else is still refused.
    facts.derivatives_extension = true;
    facts.linear_derivatives = true;
}

// Fixture for the back end without the bridge. SetUp fills in a valid description but creates
// nothing, so a test can spoil the description first and then call Make. All back-end calls go
// through the function table that Create fills in.
class Fsr4LiteGpu : public Test::GpuTest {
protected:
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        // The shim needs its device and pipeline cache before the first Create, since the back end
        // makes its Vulkan calls through it.
        Orvane::VulkanShim::SetDevice(device());
        Orvane::VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device().pipeline_cache));
        // The gate is set for the whole process, not for one context, which is why TearDown sets
        // it back to null.
        Lite::SetDeviceGate(&StandIn);
        // Allocated as 64-bit words to get 8-byte alignment. The division rounds down and the
        // extra word makes up for it: 100 bytes give 13 words, or 104 bytes. The memory is left
        // uninitialized, so Create can't count on finding zeros in it.
        block.reset(new std::uint64_t[Lite::ContextSize() / 8 + 1]);
        for (std::uint32_t p = 0; p < Lite::PassCount; ++p) {
            desc.passes[p] = TestPasses[p];
        }
        desc.device = static_cast<VkDevice>(device().device);
        desc.physical_device = static_cast<VkPhysicalDevice>(device().gpu);
        desc.initializer = initializer.data();
        desc.initializer_size = initializer.size();
        desc.block = block.get();
        // The exact size, not the rounded allocation. The "block one byte short" case depends on
        // this, as it takes one off and expects a refusal.
        desc.block_size = Lite::ContextSize();
    }
    // The context goes before the base fixture is torn down, while the device is still there.
    // After a refused Create the context pointer is null and there is nothing to destroy.
    void TearDown() override {
        if (table.context != nullptr) {
            Lite::Destroy(table.context);
        }
        Lite::SetDeviceGate(nullptr);
        ::Test::GpuTest::TearDown();
    }

    // May be called again after Destroy. It then builds the new context in the same block, so two
    // contexts can't exist at once in this fixture.
    std::int32_t Make() {
        return Lite::Create(&desc, &table);
    }

    // Records whatever is queued into a command buffer and runs it.
    std::int32_t Close() {
        // Stays at -100 if the callback is never run, so the caller's comparison with Ok fails
        // instead of passing by accident.
        std::int32_t result = -100;
        RunCommands([&](vk::CommandBuffer cmd) {
            result = table.ExecuteJobs(&table, static_cast<VkCommandBuffer>(cmd));
        });
        return result;
    }

    // Gives tests a view of the internal tables. Valid only after Make has succeeded, because it
    // dereferences the pointer that Create stores.
    Lite::Context& context() {
        return *table.context;
    }

    // desc holds raw pointers into this vector and into block, so neither may be reallocated
    // between SetUp and Create.
    std::vector<std::uint8_t> initializer = MakeInitializer();
    std::unique_ptr<std::uint64_t[]> block;
    Lite::CreateDesc desc{};
    Lite::Backend table{};
};

// Looks at the raw bytes of the table, so one function pointer or context pointer left behind by a
// refused Create is enough to fail.
bool IsZero(const Lite::Backend& table) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&table);
    for (std::size_t i = 0; i < sizeof(table); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Runs the refusals first, then creates a context with one pass left out, then a full one, and
// uses that for the pass tables, the initializer copy and the lookup by name.
TEST_F(Fsr4LiteGpu, CreateRefusesWhatTheDeviceOrTheDescriptionLacks) {
    // spoil changes a copy of the valid description and gate decides what the device seems to
    // offer. A case normally varies one of the two, so the code can be traced to a single cause.
    struct Case {
        const char* what;
        std::function<void(Lite::CreateDesc&)> spoil;
        Lite::DeviceGate gate;
        std::int32_t code;
    };
    // Static so that the lambda in the table can use it without a capture and the pointer put into
    // the description stays valid.
    static const std::vector<std::uint32_t> spoiled = [] {
        std::vector<std::uint32_t> words(Shaders::fsr4_test_pass0_comp,
                                         std::end(Shaders::fsr4_test_pass0_comp));
        // The SPIR-V magic number 0x07230203 with its bytes reversed. The size and the remaining
        // words stay valid, so the refusal must come from looking at the first word.
        words[0] = 0x03022307;
        return words;
    }();
    const std::vector<Case> cases{
        {"block one byte short", [](Lite::CreateDesc& d) { --d.block_size; }, &StandIn,
         Lite::BadArgument},
        {"no device", [](Lite::CreateDesc& d) { d.device = VK_NULL_HANDLE; }, &StandIn,
         Lite::BadArgument},
        {"no derivatives extension", [](Lite::CreateDesc&) {},
         [](Lite::DeviceFacts& f) {
             // StandIn goes first. Without it a driver lacking derivatives would be refused for
             // that, and the case would no longer test the fact withdrawn on the next line.
             StandIn(f);
             f.derivatives_extension = false;
         },
         Lite::MissingFeature},
        {"no float16", [](Lite::CreateDesc&) {},
         [](Lite::DeviceFacts& f) {
             StandIn(f);
             f.float16 = false;
         },
         Lite::MissingFeature},
        {"R32F without linear filtering", [](Lite::CreateDesc&) {},
         [](Lite::DeviceFacts& f) {
             StandIn(f);
             f.linear_filter[2] = false;
         },
         Lite::NoLinearFilter},
        {"a pass of 6 bytes", [](Lite::CreateDesc& d) { d.passes[4].byte_size = 6; }, &StandIn,
         Lite::BadModule},
        {"a pass with size and no code", [](Lite::CreateDesc& d) { d.passes[2].code = nullptr; },
         &StandIn, Lite::BadModule},
        {"a pass that is not SPIR-V",
         [](Lite::CreateDesc& d) { d.passes[0].code = spoiled.data(); }, &StandIn, Lite::BadModule},
        {"initializer without size", [](Lite::CreateDesc& d) { d.initializer_size = 0; }, &StandIn,
         Lite::BadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one spoiled field doesn't carry over into the next.
        // The gate must be in place before Create, which consults it.
        Lite::CreateDesc d = desc;
        c.spoil(d);
        Lite::SetDeviceGate(c.gate);
        EXPECT_EQ(Lite::Create(&d, &table), c.code);
        EXPECT_TRUE(IsZero(table));
    }
    // Puts the ordinary gate back whatever the last case used, so that the creations below don't
    // depend on the order of the table.
    Lite::SetDeviceGate(&StandIn);
    EXPECT_EQ(Lite::Create(nullptr, &table), Lite::BadArgument);

    // A pass left out is taken at creation and refused when the pipelines are made.
    desc.passes[7] = {nullptr, 0, nullptr, 0};
    ASSERT_EQ(Make(), Lite::Ok);
    // Starts at 9 so that the later check for 0 shows that CreatePasses wrote the id.
    std::uint32_t id = 9;
    EXPECT_EQ(table.CreatePasses(&table, Lite::UpscalerEffect, nullptr, &id), Lite::Invalid);
    // The second Make reuses the same block, so the first context has to be destroyed before it.
    Lite::Destroy(table.context);
    desc.passes[7] = TestPasses[7];
    ASSERT_EQ(Make(), Lite::Ok);
    // An effect id other than UpscalerEffect is refused, even though all ten passes are present
    // now.
    EXPECT_EQ(table.CreatePasses(&table, 21, nullptr, &id), Lite::Invalid);
    ASSERT_EQ(table.CreatePasses(&table, Lite::UpscalerEffect, nullptr, &id), Lite::Ok);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(table.Version(&table), 0x800000u);
    Lite::Capabilities caps{};
    EXPECT_EQ(table.Capabilities(&table, &caps), Lite::Ok);
    EXPECT_EQ(caps.level, 100u);
    // The first pass's bindings as its module declares them.
    EXPECT_EQ(context().passes[0].used[17], 1u);
    EXPECT_EQ(context().passes[0].used[131], 1u);
    EXPECT_EQ(context().passes[0].used[5], 0u);
    EXPECT_EQ(context().passes[9].used[137], 1u);
    std::uint64_t size = 0;
    const void* copy = Lite::Initializer(&table, &size);
    EXPECT_EQ(size, InitializerBytes);
    ASSERT_NE(copy, nullptr);
    // A different address with equal bytes shows that the context keeps its own copy, so the
    // caller's buffer needn't outlive creation.
    EXPECT_NE(copy, initializer.data());
    EXPECT_EQ(std::memcmp(copy, initializer.data(), InitializerBytes), 0);

    // Passes by name: a trailing number, or the first and last by their words.
    struct Named {
        // name and number are the input; code and state are the expected result, with state
        // counted from 1 and 0 for a refused lookup.
        const wchar_t* name;
        std::uint32_t number;
        std::int32_t code;
        std::uint32_t state;
    };
    // "LITE-PASS3" ends in 3, the fourth pass, so the state says 4. "PRE-7" is the first pass and
    // "LITE-POST1" the last, whatever digits follow. "LITE" has no digits and falls back on the
    // number given, so 6 becomes 7. Index 12 from a name and index 10 from the number both lie
    // past the last index, 9.
    for (const Named& n :
         {Named{L"LITE-PASS3", 0, Lite::Ok, 4}, Named{L"PRE-7", 5, Lite::Ok, 1},
          Named{L"LITE-POST1", 0, Lite::Ok, 10}, Named{L"LITE", 6, Lite::Ok, 7},
          Named{L"LITE-PASS12", 0, Lite::Invalid, 0}, Named{L"LITE", 10, Lite::Invalid, 0}}) {
        SCOPED_TRACE(std::to_string(n.number));
        Lite::PassDescription pass{};
        pass.pass_number = n.number;
        // wcsncpy fills the rest of the 63 characters with zeros, so these short names end up
        // terminated.
        std::wcsncpy(pass.name, n.name, 63);
        Lite::PassState state{};
        ASSERT_EQ(table.FindPass(&table, nullptr, &pass, nullptr, &state), n.code);
        EXPECT_EQ(state.pass_number, n.state);
        if (n.code == Lite::Ok) {
            EXPECT_EQ(state.read_buffer_count + state.write_buffer_count, 2u);
            // Releasing needs no back end, hence the null, and resets the number to 0, the value
            // that no real pass has.
            EXPECT_EQ(table.ReleasePass(nullptr, &state), Lite::Ok);
            EXPECT_EQ(state.pass_number, 0u);
        }
    }
    EXPECT_EQ(table.DestroyPasses(&table, 0), Lite::Ok);
    // The pipelines are gone but the context lives on, so the lookup below must report an error
    // instead of handing out a null pipeline. Its empty name and number 0 would otherwise find the
    // first pass.
    EXPECT_EQ(context().passes[0].pipeline, VK_NULL_HANDLE);
    Lite::PassDescription first{};
    Lite::PassState state{};
    EXPECT_EQ(table.FindPass(&table, nullptr, &first, nullptr, &state), Lite::VulkanFailed);
}

// Follows the frame protocol through one slot and then through all three: begin, stage constants,
// record (which closes the frame) and release (which frees the slot).
TEST_F(Fsr4LiteGpu, FramesSlotsAndConstantStaging) {
    ASSERT_EQ(Make(), Lite::Ok);
    Lite::ConstantRecord record{};
    // One byte longer than a slot, so that the oversized request further down still points at
    // readable memory. The value 7 is looked for in the ring afterwards.
    const std::vector<std::uint8_t> data(Lite::SlotBytes + 1, 7);
    // No frame open: nothing to stage into.
    EXPECT_EQ(table.StageConstants(&table, data.data(), 300, &record), Lite::Invalid);
    // A release with no frame ever begun is accepted and does nothing visible.
    EXPECT_EQ(Lite::ReleaseFrame(&table, 0), Lite::Ok);

    ASSERT_EQ(Lite::BeginFrame(&table, 6), Lite::Ok);
    // Frame 6 is still open, so neither beginning another frame nor releasing a different number
    // is allowed. The two checks after this show that the refusals left slot 0 with frame 6.
    EXPECT_EQ(Lite::BeginFrame(&table, 7), Lite::FrameProtocol);
    EXPECT_EQ(Lite::ReleaseFrame(&table, 5), Lite::FrameProtocol);
    EXPECT_EQ(context().current_slot, 0);
    EXPECT_EQ(context().slots[0].frame_number, 6u);

    ASSERT_EQ(table.StageConstants(&table, data.data(), 300, &record), Lite::Ok);
    EXPECT_EQ(record.offset, 0u);
    EXPECT_EQ(record.size, 300u);
    ASSERT_EQ(table.StageConstants(&table, data.data(), 300, &record), Lite::Ok);
    // The start is rounded up, from 300 to 512. With this block of 300 the slot is used up to 812.
    EXPECT_EQ(record.offset, 512u);
    // Reads the mapped ring directly, to show that the data was copied to the offset the record
    // names.
    EXPECT_EQ(context().ring_host[512], 7);
    // Sizes that could never fit, or nothing at all, give BadSize. TableFull below is for a valid
    // size that finds too little room left.
    EXPECT_EQ(table.StageConstants(&table, data.data(), 0, &record), Lite::BadSize);
    EXPECT_EQ(table.StageConstants(&table, data.data(), Lite::SlotBytes + 1, &record),
              Lite::BadSize);
    // 812 used: the next block starts at 1024 and cannot end past the region.
    EXPECT_EQ(table.StageConstants(&table, data.data(), Lite::SlotBytes - 1023, &record),
              Lite::TableFull);
    // 1024 plus SlotBytes - 1024 fills the region to its last byte, where one byte more was
    // refused. That refusal didn't move the used mark, or the block couldn't start at 1024.
    ASSERT_EQ(table.StageConstants(&table, data.data(), Lite::SlotBytes - 1024, &record), Lite::Ok);
    EXPECT_EQ(record.offset, 1024u);

    // Three frames in flight; a fourth waits for a release.
    ASSERT_EQ(table.ExecuteJobs(&table, VK_NULL_HANDLE), Lite::NullPointer);
    ASSERT_EQ(Lite::ReleaseFrame(&table, 6), Lite::Ok); // closes and frees slot 0
    // Frames 10, 11 and 12 take slots 0, 1 and 2, so their first blocks start at 0, SlotBytes and
    // twice SlotBytes.
    for (std::uint64_t frame = 10; frame < 13; ++frame) {
        ASSERT_EQ(Lite::BeginFrame(&table, frame), Lite::Ok);
        // Each slot's region starts where the one before ends.
        ASSERT_EQ(table.StageConstants(&table, data.data(), 16, &record), Lite::Ok);
        EXPECT_EQ(record.offset, (frame - 10) * Lite::SlotBytes);
        // Recording closes the frame; its slot stays in use.
        EXPECT_EQ(Lite::ReleaseFrame(&table, 9), Lite::FrameProtocol);
        // With nothing queued this records no job but still closes the frame, which the next
        // BeginFrame needs.
        ASSERT_EQ(Close(), Lite::Ok);
    }
    // All three frames are closed but none has been released, and a closed frame still holds its
    // constants for the GPU.
    EXPECT_EQ(Lite::BeginFrame(&table, 13), Lite::AllSlotsInUse);
    ASSERT_EQ(Lite::ReleaseFrame(&table, 10), Lite::Ok);
    ASSERT_EQ(Lite::BeginFrame(&table, 13), Lite::Ok);
    // Releasing frame 10 freed slot 0 alone, so that is where frame 13 goes.
    EXPECT_EQ(context().current_slot, 0);
    ASSERT_EQ(table.StageConstants(&table, data.data(), 16, &record), Lite::Ok);
    EXPECT_EQ(record.offset, 0u); // the reused slot starts empty
    // While frame 13 is open a release has to name that frame; 12 is refused although it was begun
    // and closed.
    EXPECT_EQ(Lite::ReleaseFrame(&table, 12), Lite::FrameProtocol);
    // Frames 11 and 12 were never released by themselves. The loop below finds their slots free
    // too, so a release also covers the older frames.
    ASSERT_EQ(Lite::ReleaseFrame(&table, 13), Lite::Ok);
    for (const Lite::FrameSlot& slot : context().slots) {
        EXPECT_EQ(slot.in_use, 0u);
    }
}

// Checks the tables without recording anything: external images, references to them, owned
// resources, and the job queue with its limits.
TEST_F(Fsr4LiteGpu, RegisteredImagesResourcesAndJobChecks) {
    ASSERT_EQ(Make(), Lite::Ok);
    // Image views are keys only until recorded; these never reach the device.
    const auto image = [](std::uint64_t view) {
        // 48 is the size of the structure, which the back end checks. After the two handles come
        // layout, stages and access as they are now, then the same three for the release.
        return Lite::ExternalImage{48,
                                   0x1000 + view,
                                   view,
                                   VK_IMAGE_LAYOUT_GENERAL,
                                   VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                   VK_ACCESS_SHADER_WRITE_BIT,
                                   VK_IMAGE_LAYOUT_GENERAL,
                                   VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                   VK_ACCESS_SHADER_READ_BIT};
    };
    // Each entry breaks one field of a valid image. Vulkan doesn't allow undefined or
    // preinitialized as the new layout of a barrier, so an image can't be released into them.
    const std::vector<std::pair<const char*, std::function<void(Lite::ExternalImage&)>>> bad{
        {"size 47", [](Lite::ExternalImage& e) { e.size = 47; }},
        {"no image", [](Lite::ExternalImage& e) { e.image = 0; }},
        {"no view", [](Lite::ExternalImage& e) { e.view = 0; }},
        {"no stage now", [](Lite::ExternalImage& e) { e.stages = 0; }},
        {"released undefined",
         [](Lite::ExternalImage& e) { e.release_layout = VK_IMAGE_LAYOUT_UNDEFINED; }},
        {"released preinitialized",
         [](Lite::ExternalImage& e) { e.release_layout = VK_IMAGE_LAYOUT_PREINITIALIZED; }},
        {"no release stage", [](Lite::ExternalImage& e) { e.release_stages = 0; }},
    };
    for (const auto& [what, spoil] : bad) {
        SCOPED_TRACE(what);
        Lite::ExternalImage e = image(1);
        spoil(e);
        EXPECT_EQ(Lite::RegisterImage(&table, &e), Lite::FrameProtocol);
    }
    // The refused registrations took up no entries, so the eight that follow start with an empty
    // table.
    EXPECT_EQ(context().image_count, 0u);
    for (std::uint64_t view = 1; view <= 8; ++view) {
        const Lite::ExternalImage e = image(view);
        ASSERT_EQ(Lite::RegisterImage(&table, &e), Lite::Ok);
        // Registering a known view again updates its entry instead of adding one, which is why the
        // count below is 8 and not 16.
        ASSERT_EQ(Lite::RegisterImage(&table, &e), Lite::Ok); // the same view again
    }
    EXPECT_EQ(context().image_count, 8u);
    Lite::ExternalImage ninth = image(9);
    EXPECT_EQ(Lite::RegisterImage(&table, &ninth), Lite::TooManyViews);
    // With the table full a new view is turned away, but a known one can still be updated. View 3
    // sits at index 2.
    ninth = image(3);
    ninth.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    EXPECT_EQ(Lite::RegisterImage(&table, &ninth), Lite::Ok);
    EXPECT_EQ(context().images[2].layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    // References by view: known views only, known formats, sizes set.
    std::uint32_t index = 0;
    // Kind 2 is an image, 1 a one-row image and 0 a buffer. The handle is the view, the key under
    // which RegisterImage stored the image.
    const auto ref = [](std::uint64_t handle, std::uint32_t kind, std::uint32_t format) {
        Lite::ResourceRef r{};
        r.handle = handle;
        r.kind = kind;
        r.format = format;
        r.extent.image = {8, 8};
        r.usage = Lite::UsageSampled;
        return r;
    };
    Lite::ResourceRef r = ref(3, 2, 4);
    ASSERT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Ok);
    EXPECT_EQ(index, 0u);
    // The layout comes from the latest registration of view 3, not from the reference, which
    // carries none.
    EXPECT_EQ(context().resources[0].now.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Registering records nothing; the change of layout is only marked as still to be done.
    EXPECT_EQ(context().resources[0].transition_pending, 1u);
    // View 99 was never registered. The next reference names a known view, but format 5 isn't one
    // the back end takes.
    r = ref(99, 2, 4);
    EXPECT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Invalid);
    r = ref(3, 2, 5);
    EXPECT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Invalid);
    r = ref(3, 2, 4);
    r.extent.image.height = 0;
    EXPECT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Invalid);
    r.kind = 1; // a one-row image takes height 0 as 1
    ASSERT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Ok);
    EXPECT_EQ(context().resources[index].height, 1u);
    r = ref(5, 0, 0);
    // For a buffer the extent holds a byte size, and zero is a size error rather than Invalid as
    // for an image.
    r.extent.byte_size = 0;
    EXPECT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::BadSize);
    r = ref(5, 7, 4);
    EXPECT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::UnknownKind);
    // A null handle and a null reference both succeed and give NoResource, so a caller can pass an
    // optional input without a special case.
    r = ref(0, 2, 4);
    ASSERT_EQ(table.RegisterResource(&table, &r, 0, &index), Lite::Ok);
    EXPECT_EQ(index, Lite::NoResource);
    ASSERT_EQ(table.RegisterResource(&table, nullptr, 0, &index), Lite::Ok);
    EXPECT_EQ(index, Lite::NoResource);
    // Only the image and the one-row image got entries. The refusals and the two empty references
    // added none.
    EXPECT_EQ(context().resource_count, 2u);
    ASSERT_EQ(table.UnregisterResources(&table, VK_NULL_HANDLE, 0), Lite::NullPointer);

    // Owned resources.
    Lite::Context& c = context();
    // Dropping them also makes the owned resources start at index 0, which the count of 3 further
    // down relies on.
    c.resource_count = 0; // the two registered entries were never recorded
    Lite::ResourceDesc buffer{Lite::DescBuffer, 0, 0, 0, {}, nullptr, 256};
    std::uint32_t source = 0, target = 0, texture = 0;
    ASSERT_EQ(table.CreateResource(&table, &buffer, 0, &source), Lite::Ok);
    buffer.byte_size = 0;
    // 16 units of 4 bytes give the 64 bytes checked below. The copy and memory checks count on
    // this size.
    buffer.width = 16; // 4 bytes a unit when no size is given
    ASSERT_EQ(table.CreateResource(&table, &buffer, 0, &target), Lite::Ok);
    EXPECT_EQ(c.resources[target].byte_size, 64u);
    // Starting data needs an explicit byte size. The width, which was enough for an empty buffer,
    // doesn't do here.
    buffer.initial_data = initializer.data();
    EXPECT_EQ(table.CreateResource(&table, &buffer, 0, &index), Lite::BadSize);
    // Height 0 isn't taken as 1 for an owned two-dimensional image. The next attempt has a height
    // but a format the back end refuses, and the third has both right.
    Lite::ResourceDesc img{Lite::DescImage2, 10, 4, 0, {}, nullptr, 0};
    EXPECT_EQ(table.CreateResource(&table, &img, 0, &index), Lite::Invalid);
    img.format = 9;
    img.height = 4;
    EXPECT_EQ(table.CreateResource(&table, &img, 0, &index), Lite::Invalid);
    img.format = 25;
    ASSERT_EQ(table.CreateResource(&table, &img, 0, &texture), Lite::Ok);
    // A new image has no usable contents or layout yet, and this flag says so until it is used. A
    // buffer reports width 0 here, although DescribeResource gives its byte size as the width.
    EXPECT_EQ(Lite::EntryFirstUse(&table, texture), 1u);
    EXPECT_EQ(Lite::EntryWidth(&table, texture), 4u);
    EXPECT_EQ(Lite::EntryWidth(&table, source), 0u);
    img.kind = 3;
    EXPECT_EQ(table.CreateResource(&table, &img, 0, &index), Lite::UnknownKind);
    EXPECT_EQ(c.resource_count, 3u);
    Lite::MemoryFigures figures{};
    ASSERT_EQ(table.MemoryUsage(&table, 0, &figures), Lite::Ok);
    // At least, not equal: Vulkan may ask for more memory than the size requested. The 256 and 64
    // are the two buffers.
    EXPECT_GE(figures.total, c.ring_allocation + 256 + 64);
    EXPECT_EQ(figures.aliasable, 0u);
    Lite::ResourceDescription described{};
    table.DescribeResource(&described, &table, source);
    EXPECT_EQ(described.kind, 0u);
    EXPECT_EQ(described.width, 256u);
    table.DescribeResource(&described, &table, texture);
    EXPECT_EQ(described.kind, 2u);
    // The structure still holds the texture's figures from the call before, so a width of 0 shows
    // that an index past the table clears it.
    table.DescribeResource(&described, &table, 50);
    EXPECT_EQ(described.width, 0u);

    // Job checks.
    ASSERT_EQ(table.CreatePasses(&table, Lite::UpscalerEffect, nullptr, &index), Lite::Ok);
    // A job is checked when it is queued, so these refusals need neither an open frame nor a
    // command buffer.
    Lite::Job job{};
    job.kind = Lite::JobCompute;
    job.compute.pass_number = 1;
    for (int axis = 0; axis < 3; ++axis) {
        // Sets one dimension at a time to 0, to show that all three are looked at.
        SCOPED_TRACE(axis);
        job.compute.size[0] = job.compute.size[1] = job.compute.size[2] = 1;
        job.compute.size[axis] = 0;
        EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    }
    job.compute.size[0] = job.compute.size[1] = job.compute.size[2] = 1;
    // Job pass numbers run from 1 to 10, so 11 and 0 are the nearest values outside.
    job.compute.pass_number = 11;
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    job.compute.pass_number = 0;
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    job.kind = Lite::JobCopy;
    // Source, offset, target, offset, size. 200 + 57 is 257, one past the 256-byte source; in the
    // next copy 8 + 57 is 65, one past the 64-byte target.
    job.copy = {source, 200, target, 0, 57};
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid); // past the source's end
    job.copy = {source, 0, target, 8, 57};
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid); // past the destination's end
    // The range would fit, but copies go from buffer to buffer and this target is an image.
    job.copy = {source, 0, texture, 0, 4};
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    job.copy = {source, 0, target, 0, 0};
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    job.kind = 3;
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::UnknownKind);
    job.kind = Lite::JobClear;
    job.clear.target = 77;
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::Invalid);
    // Any job that passes the checks will do to fill the queue, because none of these is ever
    // recorded.
    job.clear.target = target;
    for (std::uint32_t n = 0; n < Lite::MaxJobs; ++n) {
        ASSERT_EQ(table.ScheduleJob(&table, &job), Lite::Ok);
    }
    EXPECT_EQ(table.ScheduleJob(&table, &job), Lite::TableFull);
    // Outside a frame nothing is recorded and the queue stays.
    EXPECT_EQ(table.ExecuteJobs(&table, reinterpret_cast<VkCommandBuffer>(1)), Lite::Invalid);
    EXPECT_EQ(c.job_count, Lite::MaxJobs);
    // A null command buffer, by contrast, drops the whole queue. A caller that wants to keep its
    // jobs must not pass null.
    EXPECT_EQ(table.ExecuteJobs(&table, VK_NULL_HANDLE), Lite::NullPointer);
    EXPECT_EQ(c.job_count, 0u);
}

// Starts from a valid job for the last pass and breaks it in one place per case. The descriptor
// set is no real one, so a check that came after the first write would hand it to the driver.
TEST_F(Fsr4LiteGpu, DescriptorWritesRefuseWrongSlotsBeforeWritingAny) {
    ASSERT_EQ(Make(), Lite::Ok);
    std::uint32_t id = 0;
    ASSERT_EQ(table.CreatePasses(&table, Lite::UpscalerEffect, nullptr, &id), Lite::Ok);
    Lite::Context& c = context();
    std::uint32_t buffer = 0, image = 0, aux = 0, scalars = 0, sampled_only = 0, storage_only = 0;
    Lite::ResourceDesc b{Lite::DescBuffer, 0, 0, 0, {}, nullptr, 256};
    ASSERT_EQ(table.CreateResource(&table, &b, 0, &buffer), Lite::Ok);
    // In the formats the last pass declares for its storage images.
    Lite::ResourceDesc i{Lite::DescImage2, 4, 4, 4, {}, nullptr, 0};
    ASSERT_EQ(table.CreateResource(&table, &i, 0, &image), Lite::Ok);
    i.format = 10;
    ASSERT_EQ(table.CreateResource(&table, &i, 0, &aux), Lite::Ok);
    i.format = 28;
    ASSERT_EQ(table.CreateResource(&table, &i, 0, &scalars), Lite::Ok);
    // Two registered images, by entries the test puts in the table itself.
    sampled_only = c.resource_count++;
    c.resources[sampled_only] = c.resources[image];
    c.resources[sampled_only].registered = 1;
    c.resources[sampled_only].usage = Lite::UsageSampled;
    storage_only = c.resource_count++;
    c.resources[storage_only] = c.resources[image];
    c.resources[storage_only].registered = 1;
    c.resources[storage_only].usage = Lite::UsageStorage;

    // The last pass: sampled 3, 6, 9; storage 129, 130, 134, 137; both buffers; both constants.
    const auto good = [&] {
        // Builds the valid job anew on each call. Slots start as NoResource, because index 0 is a
        // real entry and a zeroed slot would silently name it.
        Lite::Job job{};
        job.kind = Lite::JobCompute;
        auto& j = job.compute;
        j.pass_number = 10;
        for (auto& s : j.sampled) {
            s.resource = Lite::NoResource;
        }
        for (auto& s : j.storage) {
            s.resource = Lite::NoResource;
        }
        // The count covers slots 0 to 9, since slot 9 is the highest one the pass declares. The
        // unused slots between stay at NoResource.
        j.sampled_count = 10;
        j.sampled[3].resource = j.sampled[6].resource = j.sampled[9].resource = image;
        j.storage_count = 10;
        // Storage slot n is binding 128 + n, so slots 1, 2, 6 and 9 are bindings 129, 130, 134 and
        // 137.
        j.storage[1].resource = j.storage[2].resource = image;
        j.storage[6].resource = aux;
        j.storage[9].resource = scalars;
        j.read_buffer_count = j.write_buffer_count = 1;
        j.read_buffers[0].resource = j.write_buffers[0].resource = buffer;
        j.constant_count = 2;
        j.constants[0] = {0, 0, 144};
        j.constants[1] = {256, 0, 104};
        return job;
    };
    struct Case {
        const char* what;
        std::function<void(Lite::ComputeJob&)> spoil;
        std::int32_t code;
    };
    // TableFull stands for counts above the fixed limits, Invalid for a slot that doesn't suit its
    // binding, and BadSize for constant ranges. With a count of 9, slot 9 is filled but not looked
    // at. The record at RingBytes - 100 is 144 bytes long and so ends 44 bytes past the ring.
    const std::vector<Case> cases{
        {"22 sampled slots", [](auto& j) { j.sampled_count = 22; }, Lite::TableFull},
        {"14 storage slots", [](auto& j) { j.storage_count = 14; }, Lite::TableFull},
        {"two read buffers", [](auto& j) { j.read_buffer_count = 2; }, Lite::TableFull},
        {"two write buffers", [](auto& j) { j.write_buffer_count = 2; }, Lite::TableFull},
        {"three constant records", [](auto& j) { j.constant_count = 3; }, Lite::TableFull},
        {"a declared sampled binding left at -1",
         [](auto& j) { j.sampled[9].resource = Lite::NoResource; }, Lite::Invalid},
        {"a declared binding past the slot count", [](auto& j) { j.sampled_count = 9; },
         Lite::Invalid},
        {"a buffer in an image slot", [&](auto& j) { j.sampled[3].resource = buffer; },
         Lite::Invalid},
        {"an image as the write buffer", [&](auto& j) { j.write_buffers[0].resource = image; },
         Lite::Invalid},
        {"a slot past the table", [](auto& j) { j.storage[2].resource = 150; }, Lite::Invalid},
        {"sampling an image without bit 4", [&](auto& j) { j.sampled[6].resource = storage_only; },
         Lite::Invalid},
        {"storing to an image without bit 2",
         [&](auto& j) { j.storage[2].resource = sampled_only; }, Lite::Invalid},
        {"an empty constant record", [](auto& j) { j.constants[1].size = 0; }, Lite::BadSize},
        {"a constant record past the ring",
         [](auto& j) { j.constants[0].offset = Lite::RingBytes - 100; }, Lite::BadSize},
        {"no write buffer for a declared binding", [](auto& j) { j.write_buffer_count = 0; },
         Lite::Invalid},
    };
    // Any non-null set: a refused job never reaches the device.
    const auto set = reinterpret_cast<VkDescriptorSet>(std::uintptr_t{0x5E7});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Lite::Job job = good();
        k.spoil(job.compute);
        EXPECT_EQ(Lite::WriteDescriptors(&c, &c.passes[9], set, &job), k.code);
    }
    const Lite::Job job = good();
    // A null context or a null set gives TableFull as well, even with a valid job.
    EXPECT_EQ(Lite::WriteDescriptors(nullptr, &c.passes[9], set, &job), Lite::TableFull);
    EXPECT_EQ(Lite::WriteDescriptors(&c, &c.passes[9], VK_NULL_HANDLE, &job), Lite::TableFull);

    // A filled slot for a binding the pass does not declare is left out; the rest is written
    // and recorded.
    Lite::Job extra = good();
    // The same buffer in slot 3 was refused above. Slot 7 differs only in that the last pass has
    // no such binding.
    extra.compute.sampled[7].resource = buffer;
    extra.compute.size[0] = extra.compute.size[1] = extra.compute.size[2] = 1;
    ASSERT_EQ(table.ScheduleJob(&table, &extra), Lite::Ok);
    // The job was queued before the frame was opened. The queue doesn't belong to a frame; only
    // ExecuteJobs needs one.
    ASSERT_EQ(Lite::BeginFrame(&table, 1), Lite::Ok);
    std::int32_t executed = -1;
    RunCommands([&](vk::CommandBuffer cmd) {
        executed = table.ExecuteJobs(&table, static_cast<VkCommandBuffer>(cmd));
    });
    EXPECT_EQ(executed, Lite::Ok);
    // Recording closed the frame, so no slot is current, but slot 0 stays taken until the release.
    EXPECT_EQ(c.current_slot, -1);
    EXPECT_EQ(Lite::ReleaseFrame(&table, 1), Lite::Ok);
}

// What the first dispatch records, in order, through the device table the shim uses.
std::vector<std::string>* g_recorded = nullptr;
// The recorders below forward to this device's functions. Both pointers must be set before a
// recorder is put into a table, since neither is checked.
const Orvane::Device* g_real = nullptr;

// Short names for the layouts in the expected lists. Any other layout appears as its number, so an
// unexpected one still shows in a failed comparison.
std::string LayoutName(VkImageLayout layout) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
        return "undefined";
    case VK_IMAGE_LAYOUT_GENERAL:
        return "general";
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return "read";
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return "transfer";
    default:
        return std::to_string(layout);
    }
}

// One call can add several entries, memory barriers before image barriers. Buffer barriers are
// passed on but not noted, so they can't be seen in the lists.
VKAPI_ATTR void VKAPI_CALL RecordBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src,
                                         VkPipelineStageFlags dst, VkDependencyFlags flags,
                                         uint32_t memory_count, const VkMemoryBarrier* memory,
                                         uint32_t buffer_count,
                                         const VkBufferMemoryBarrier* buffers, uint32_t image_count,
                                         const VkImageMemoryBarrier* images) {
    for (uint32_t i = 0; i < memory_count; ++i) {
        g_recorded->push_back("memory");
    }
    for (uint32_t i = 0; i < image_count; ++i) {
        g_recorded->push_back("image " + LayoutName(images[i].oldLayout) + ">" +
                              LayoutName(images[i].newLayout));
    }
    g_real->dispatch.vkCmdPipelineBarrier(cmd, src, dst, flags, memory_count, memory, buffer_count,
                                          buffers, image_count, images);
}

VKAPI_ATTR void VKAPI_CALL RecordCopy(VkCommandBuffer cmd, VkBuffer from, VkBuffer to,
                                      uint32_t count, const VkBufferCopy* regions) {
    // Notes the first region only, so a copy of several regions would show the size of the first.
    g_recorded->push_back("copy " + std::to_string(regions[0].size));
    g_real->dispatch.vkCmdCopyBuffer(cmd, from, to, count, regions);
}

VKAPI_ATTR void VKAPI_CALL RecordClear(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
                                       const VkClearColorValue* colour, uint32_t count,
                                       const VkImageSubresourceRange* ranges) {
    // The first channel cut to an integer is enough to tell the two clear values in use, 0 and 1,
    // apart.
    g_recorded->push_back("clear " + std::to_string(static_cast<int>(colour->float32[0])));
    g_real->dispatch.vkCmdClearColorImage(cmd, image, layout, colour, count, ranges);
}

VKAPI_ATTR void VKAPI_CALL RecordDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z) {
    // These are work group counts, not pixels.
    g_recorded->push_back("dispatch " + std::to_string(x) + "x" + std::to_string(y) + "x" +
                          std::to_string(z));
    g_real->dispatch.vkCmdDispatch(cmd, x, y, z);
}

// Fixture for the bridge, which runs the back end and the upscaler together. SetUp prepares the
// creation info, MakeImages the four images, Dispatch a frame description, and Run records it,
// executes it and reads the result. Tests create the handle themselves so that they can try bad
// settings first.
class Fsr4BridgeGpu : public Test::GpuTest {
protected:
    // The output is twice the render size on each axis. The expected dispatch sizes in the
    // end-to-end test hold for these sizes alone.
    static constexpr std::uint32_t RenderW = 32, RenderH = 18, OutW = 64, OutH = 36;

    void SetUp() override {
        ::Test::GpuTest::SetUp();
        Orvane::VulkanShim::SetDevice(device());
        Orvane::VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device().pipeline_cache));
        Lite::SetDeviceGate(&StandIn);
        info.device = static_cast<VkDevice>(device().device);
        info.physical_device = static_cast<VkPhysicalDevice>(device().gpu);
        for (std::uint32_t p = 0; p < Fsr3::Fsr4PassCount; ++p) {
            // The bridge has its own pass type, so the fields are carried over one by one.
            info.passes[p] = {TestPasses[p].code, TestPasses[p].byte_size, "main", 0};
        }
        info.initializer = initializer.data();
        info.initializer_size = initializer.size();
        info.max_render_width = RenderW;
        info.max_render_height = RenderH;
        info.output_width = OutW;
        info.output_height = OutH;
    }
    void TearDown() override {
        // The handle goes before the images its dispatches used. It is still null if a test
        // stopped before creating one.
        Fsr3::DestroyFsr4(handle);
        Lite::SetDeviceGate(nullptr);
        for (Orvane::Image* image : {&colour, &depth, &motion, &output}) {
            // MakeImages can stop halfway, so only what really exists is destroyed.
            if (image->image) {
                memory().DestroyImage(*image);
            }
        }
        if (readback.buffer) {
            memory().Destroy(readback);
        }
        ::Test::GpuTest::TearDown();
    }

    // Contains an ASSERT, which leaves this function but not the test. Callers therefore wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void MakeImages() {
        const auto usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        const auto make = [&](vk::Format format, std::uint32_t w, std::uint32_t h,
                              vk::ImageUsageFlags flags) {
            return memory().CreateImage(format, {w, h}, flags, vk::ImageAspectFlagBits::eColor, 1,
                                        1, {}, {});
        };
        colour = make(vk::Format::eR16G16B16A16Sfloat, RenderW, RenderH, usage);
        depth = make(vk::Format::eR32Sfloat, RenderW, RenderH, usage);
        motion = make(vk::Format::eR16G16Sfloat, RenderW, RenderH, usage);
        output = make(vk::Format::eR16G16B16A16Sfloat, OutW, OutH,
                      vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc |
                          vk::ImageUsageFlagBits::eTransferDst);
        // Eight bytes a pixel, four half floats: 64 x 36 x 8 is 18432 bytes.
        readback = memory().CreateBuffer(8ull * OutW * OutH, vk::BufferUsageFlagBits::eTransferDst,
                                         Orvane::Placement::Readback);
        ASSERT_TRUE(colour.image && depth.image && motion.image && output.image && readback.mapped);
        // Colour is a flat (0.5, 0.25, 0.125, 1); the others are zero. The inputs end up read-only
        // for colour and general for the rest, as the renderer leaves them.
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& dd = device().dispatch;
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            for (Orvane::Image* image : {&colour, &depth, &motion, &output}) {
                // Old contents don't matter, so the images come from undefined, are cleared, and
                // end in the layouts that Dispatch declares for them.
                Orvane::ImageBarrier(device(), cmd, image->image, Orvane::Use::Undefined(),
                                     Orvane::Use::ClearTarget);
                const vk::ClearColorValue value(image == &colour
                                                    ? std::array<float, 4>{0.5f, 0.25f, 0.125f, 1}
                                                    : std::array<float, 4>{0, 0, 0, 0});
                cmd.clearColorImage(image->image, L::eTransferDstOptimal, value, range, dd);
                Orvane::ImageBarrier(
                    device(), cmd, image->image, Orvane::Use::ClearTarget,
                    Orvane::ImageUse{image == &colour ? L::eShaderReadOnlyOptimal : L::eGeneral,
                                     S::eComputeShader, A::eShaderRead});
            }
        });
    }

    // The layouts named here must match those MakeImages and Run leave the images in, because the
    // barriers recorded for the dispatch start from them. The command buffer is filled in by Run.
    Fsr3::Fsr4DispatchInfo Dispatch(std::uint64_t frame) {
        Fsr3::Fsr4DispatchInfo d{};
        d.frame_number = frame;
        const auto ref = [](const Orvane::Image& image, std::uint32_t w, std::uint32_t h,
                            VkImageLayout layout) {
            return Fsr3::Fsr4ImageRef{static_cast<VkImage>(image.image),
                                      static_cast<VkImageView>(image.view), w, h,
                                      static_cast<std::uint32_t>(layout)};
        };
        d.colour = ref(colour, RenderW, RenderH, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        d.depth = ref(depth, RenderW, RenderH, VK_IMAGE_LAYOUT_GENERAL);
        d.motion = ref(motion, RenderW, RenderH, VK_IMAGE_LAYOUT_GENERAL);
        d.output = ref(output, OutW, OutH, VK_IMAGE_LAYOUT_GENERAL);
        // 16 and -9 for a render size of 32 x 18.
        d.motion_scale_x = RenderW * 0.5f;
        d.motion_scale_y = RenderH * -0.5f;
        d.render_width = RenderW;
        d.render_height = RenderH;
        d.output_width = OutW;
        d.output_height = OutH;
        return d;
    }

    // Records one dispatch, runs it, and reads the output back.
    Fsr3::Fsr4Result Run(Fsr3::Fsr4DispatchInfo d, std::vector<std::uint16_t>* pixels = nullptr) {
        Fsr3::Fsr4Result result{};
        RunCommands([&](vk::CommandBuffer cmd) {
            // d is a copy, so the caller's description keeps no command buffer from an earlier
            // run.
            d.command_buffer = static_cast<VkCommandBuffer>(cmd);
            result = Fsr3::DispatchFsr4(handle, &d);
            if (pixels != nullptr) {
                // Uses the fixture's own device table, not the shim's, so this barrier, the copy
                // and the barrier after it don't show up in the recorded list.
                Orvane::ImageBarrier(device(), cmd, output.image,
                                     Orvane::Use::General(S::eComputeShader, A::eShaderWrite),
                                     Orvane::Use::CopySource);
                const vk::BufferImageCopy whole{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {OutW, OutH, 1}};
                cmd.copyImageToBuffer(output.image, L::eTransferSrcOptimal, readback.buffer, whole,
                                      device().dispatch);
                // Back to general, the layout the next Dispatch declares for the output.
                Orvane::ImageBarrier(
                    device(), cmd, output.image, Orvane::Use::CopySource,
                    Orvane::Use::General(S::eComputeShader, A::eShaderRead | A::eShaderWrite));
            }
        });
        // Read only after RunCommands has returned, as the copy is merely recorded inside the
        // callback. 4 x 64 x 36 gives 9216 values.
        if (pixels != nullptr) {
            pixels->assign(reinterpret_cast<const std::uint16_t*>(readback.mapped),
                           reinterpret_cast<const std::uint16_t*>(readback.mapped) +
                               4ull * OutW * OutH);
        }
        return result;
    }

    std::vector<std::uint8_t> initializer = MakeInitializer();
    Fsr3::Fsr4CreateInfo info{};
    Fsr3::Fsr4Handle* handle = nullptr;
    Orvane::Image colour, depth, motion, output;
    Orvane::Buffer readback;
};

// Expands a 16-bit float. For 0x3800 the exponent is 14 and the mantissa 0, so 1024 x 2^(14 - 25)
// = 0.5. With exponent 0 there is no hidden bit and the mantissa counts in steps of 2^-24.
float Half(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return sign != 0 ? -value : value;
}

// Compares the exact order of commands in the first dispatch, then the pixels, then runs a second
// dispatch to see state carried from one frame to the next.
TEST_F(Fsr4BridgeGpu, TenPassesRunEndToEndIntoTheOutput) {
    ASSERT_NO_FATAL_FAILURE(MakeImages());
    ASSERT_EQ(Fsr3::CreateFsr4(&info, &handle).stage, 0u);
    ASSERT_NE(handle, nullptr);
    // Ring, work buffer, weights and the images at least.
    EXPECT_GT(Fsr3::Fsr4MemoryBytes(handle), Lite::RingBytes + 25'027'392ull + InitializerBytes);

    std::vector<std::string> recorded;
    g_recorded = &recorded;
    g_real = &device();
    // A copy of the device with four functions replaced. The original stays as it is, so the
    // recorders can call through g_real without ending up in themselves.
    Orvane::Device recording = device();
    recording.dispatch.vkCmdPipelineBarrier = &RecordBarrier;
    recording.dispatch.vkCmdCopyBuffer = &RecordCopy;
    recording.dispatch.vkCmdClearColorImage = &RecordClear;
    recording.dispatch.vkCmdDispatch = &RecordDispatch;
    // Switched after creation and back right after the first run, so the list holds the commands
    // of one dispatch only.
    Orvane::VulkanShim::SetDevice(recording);
    std::vector<std::uint16_t> pixels;
    const Fsr3::Fsr4Result first = Run(Dispatch(0), &pixels);
    Orvane::VulkanShim::SetDevice(device());
    ASSERT_EQ(first.stage, 0u) << first.backend_code << " " << first.upscaler_code;

    // The weights are uploaded once, in the first dispatch, and the memory barrier makes them
    // readable for the passes.
    std::vector<std::string> want{"copy 27392", "memory"};
    for (int i = 0; i < 5; ++i) {
        want.push_back("image undefined>general"); // the owned images' first use
    }
    want.push_back("memory"); // colour stays read-only
    for (int i = 0; i < 3; ++i) {
        want.push_back("image general>general"); // depth, motion vectors, output
    }
    // Four images are cleared to 0 and one to 1. Each clear needs the transfer layout and goes
    // back to general before the passes use the image.
    for (const char* clear : {"clear 0", "clear 0", "clear 0", "clear 0", "clear 1"}) {
        want.push_back("image general>transfer");
        want.push_back(clear);
        want.push_back("image transfer>general");
    }
    const char* grid[10] = {"4x3x1",  "7x1x1", "1x5x1",  "7x1x1", "4x1x1",
                            "1x10x1", "4x1x1", "1x10x1", "7x1x1", "2x2x1"};
    for (const char* size : grid) {
        // Each pass is followed by a memory barrier, so that the next one sees what it wrote.
        want.push_back(std::string("dispatch ") + size);
        want.push_back("memory");
    }
    want.push_back("memory"); // colour back, without a layout change
    for (int i = 0; i < 3; ++i) {
        want.push_back("image general>general");
    }
    EXPECT_EQ(recorded, want);
    // The recorders use this pointer without a check, so it is cleared only now that the shim has
    // its ordinary table back.
    g_recorded = nullptr;

    // Colour plus one each from passes 1 to 8 plus the first weight; alpha one plus the previous
    // pre-exposure, 0 on the first dispatch.
    const float expected[4] = {0.5f + 8.25f, 0.25f + 8.25f, 0.125f + 8.25f, 1.0f};
    // 37 has no factor in common with the width of 64, so the 63 samples move across the columns
    // instead of staying in a few.
    for (std::uint32_t p = 0; p < OutW * OutH; p += 37) {
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_FLOAT_EQ(Half(pixels[p * 4 + ch]), expected[ch]) << p << " " << ch;
        }
    }
    ASSERT_EQ(Fsr3::ReleaseFsr4Frame(handle, 0), 0);
    ASSERT_EQ(Run(Dispatch(1), &pixels).stage, 0u);
    // Index 3 is the first pixel's alpha: 1 plus the previous pre-exposure. Colour stays at 8.75,
    // so nothing piles up from one frame to the next.
    EXPECT_FLOAT_EQ(Half(pixels[3]), 2.0f); // previous pre-exposure 1.0 through the bridge
    EXPECT_FLOAT_EQ(Half(pixels[0]), 8.75f);
}

// Fails without calling the driver and leaves a mark in the list, so the test can count the
// attempts.
VKAPI_ATTR VkResult VKAPI_CALL RefuseSets(VkDevice, const VkDescriptorSetAllocateInfo*,
                                          VkDescriptorSet*) {
    g_recorded->push_back("no set");
    return VK_ERROR_OUT_OF_POOL_MEMORY;
}

// Makes the dispatch fail after the caller's images have been moved, and checks that they are
// moved back all the same.
TEST_F(Fsr4BridgeGpu, AFailedRecordingReturnsTheCallersImages) {
    ASSERT_NO_FATAL_FAILURE(MakeImages());
    ASSERT_EQ(Fsr3::CreateFsr4(&info, &handle).stage, 0u);
    std::vector<std::string> recorded;
    g_recorded = &recorded;
    g_real = &device();
    Orvane::Device recording = device();
    recording.dispatch.vkCmdPipelineBarrier = &RecordBarrier;
    recording.dispatch.vkCmdDispatch = &RecordDispatch;
    recording.dispatch.vkAllocateDescriptorSets = &RefuseSets;
    Orvane::VulkanShim::SetDevice(recording);
    // No pixels are asked for, because no pass writes the output.
    const Fsr3::Fsr4Result r = Run(Dispatch(0));
    Orvane::VulkanShim::SetDevice(device());
    g_recorded = nullptr;
    EXPECT_EQ(r.stage, 6u);
    EXPECT_EQ(r.upscaler_code, 1);
    // No pass ran; the inputs and the output went back to the layouts they came in.
    ASSERT_GE(recorded.size(), 5u);
    // One attempt and no more: the recording gives up at the first refused set.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "no set"), 1);
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [](const std::string& s) { return s.rfind("dispatch", 0) == 0; }),
              0);
    // The same four entries that end a successful dispatch: colour without a layout change, then
    // depth, motion vectors and output.
    const std::vector<std::string> tail(recorded.end() - 4, recorded.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"memory", "image general>general",
                                              "image general>general", "image general>general"}));
    // The frame was closed by the recording; once released, the next dispatch runs the passes.
    ASSERT_EQ(Fsr3::ReleaseFsr4Frame(handle, 0), 0);
    std::vector<std::uint16_t> pixels;
    ASSERT_EQ(Run(Dispatch(1), &pixels).stage, 0u);
    EXPECT_FLOAT_EQ(Half(pixels[0]), 8.75f);
}

// The stage tells how far a call got. At creation 2 is the back end and 3 the upscaler; at
// dispatch 4 is opening the frame, 5 registering the images and 6 the upscaler's own work.
TEST_F(Fsr4BridgeGpu, StagedFailuresOfCreationAndDispatch) {
    ASSERT_NO_FATAL_FAILURE(MakeImages());
    // Creation: the back end refuses a pass, the upscaler has no initializer or sizes.
    Fsr3::Fsr4CreateInfo bad = info;
    bad.passes[3].byte_size = 6;
    Fsr3::Fsr4Result r = Fsr3::CreateFsr4(&bad, &handle);
    EXPECT_EQ(r.stage, 2u);
    EXPECT_EQ(r.backend_code, Lite::BadModule);
    EXPECT_EQ(handle, nullptr);
    bad = info;
    // Pointer and size are both cleared, which the back end accepts, so the refusal comes one
    // stage later. A pointer with size 0 would have stopped in the back end.
    bad.initializer = nullptr;
    bad.initializer_size = 0;
    r = Fsr3::CreateFsr4(&bad, &handle);
    EXPECT_EQ(r.stage, 3u);
    EXPECT_EQ(r.upscaler_code, 1);
    bad = info;
    bad.output_width = 7681;
    r = Fsr3::CreateFsr4(&bad, &handle);
    EXPECT_EQ(r.stage, 3u);
    EXPECT_EQ(r.upscaler_code, 6);
    EXPECT_EQ(handle, nullptr);

    ASSERT_EQ(Fsr3::CreateFsr4(&info, &handle).stage, 0u);
    // A render size past the maximum: stage 6. The renderer counts no rejected frame as in flight
    // and tries the same number again, releasing only frames before it: that works.
    Fsr3::Fsr4DispatchInfo d = Dispatch(1);
    d.render_width = RenderW + 1;
    // One try more than there are slots. If a rejected frame kept its slot, the fourth would fail
    // at stage 4 instead of 6.
    for (int again = 0; again < 4; ++again) {
        r = Run(d);
        EXPECT_EQ(r.stage, 6u);
        EXPECT_EQ(r.upscaler_code, 6);
    }
    EXPECT_EQ(Fsr3::ReleaseFsr4Frame(handle, 0), 0);
    // A malformed image: stage 5, and the same again.
    d = Dispatch(1);
    // The bridge passes on the back end's code for an image without a view, the same one
    // RegisterImage gives.
    d.output.view = VK_NULL_HANDLE;
    r = Run(d);
    EXPECT_EQ(r.stage, 5u);
    EXPECT_EQ(r.backend_code, Lite::FrameProtocol);
    EXPECT_EQ(Fsr3::ReleaseFsr4Frame(handle, 0), 0);
    std::vector<std::uint16_t> pixels;
    // Frame number 1 has been refused five times by now and still works, with the pixels of a
    // first dispatch.
    ASSERT_EQ(Run(Dispatch(1), &pixels).stage, 0u);
    EXPECT_FLOAT_EQ(Half(pixels[0]), 8.75f);
    EXPECT_EQ(Fsr3::ReleaseFsr4Frame(handle, 1), 0);

    // Three frames in flight; the fourth is refused and records nothing.
    for (std::uint64_t frame = 2; frame < 5; ++frame) {
        ASSERT_EQ(Run(Dispatch(frame)).stage, 0u) << frame;
    }
    r = Run(Dispatch(5));
    EXPECT_EQ(r.stage, 4u);
    EXPECT_EQ(r.backend_code, 1);
    // Frees the oldest slot, and the refused number 5 can then be used again.
    EXPECT_EQ(Fsr3::ReleaseFsr4Frame(handle, 2), 0);
    // An upscale size of 0 runs at the maximum output size.
    d = Dispatch(5);
    d.output_width = d.output_height = 0;
    EXPECT_EQ(Run(d).stage, 0u);
    // A null handle is refused at the stage of opening a frame, and a release with one gives an
    // error code instead of 0.
    EXPECT_EQ(Fsr3::DispatchFsr4(nullptr, &d).stage, 4u);
    EXPECT_NE(Fsr3::ReleaseFsr4Frame(nullptr, 1), 0);
}

} // namespace
