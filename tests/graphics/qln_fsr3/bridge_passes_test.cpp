/*
 * Checks, without a GPU, how shader modules are read and how compute passes are built from them.
 * The first tests walk SPIR-V words for the entry name and the bindings, using good modules and
 * copies with single words changed. The creation test replaces the device's Vulkan functions with
 * fakes that count objects in one global record, which has to be reset before each count. The last
 * test looks up the upscaler's modules by pass number and feeds what it gets to the same two
 * readers.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/bindings_spvasm.h"
#include "shaders/many_bindings_spvasm.h"
#include "shaders/no_bindings_spvasm.h"
#include "shaders/set_one_spvasm.h"
#include "shaders/two_compute_spvasm.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;

// Copies a module's array into a vector, so a test can change words without touching the shared
// original.
template <std::size_t N>
std::vector<std::uint32_t> Words(const std::uint32_t (&module)[N]) {
    return {module, module + N};
}

std::string EntryOf(const std::vector<std::uint32_t>& words, std::int32_t& result) {
    char name[64];
    // Filled with a letter instead of zeros, so the name compares equal only if the reader wrote
    // the terminator itself.
    std::memset(name, 'x', sizeof(name));
    result = Fsr3::ReadEntryName(words.data(), words.size(), name);
    return result == 0 ? std::string(name) : std::string();
}

// Where the first instruction with `opcode` starts.
std::size_t Find(const std::vector<std::uint32_t>& words, std::uint32_t opcode) {
    // A SPIR-V header is five words, and each instruction's first word has its length in words in
    // the high half and its opcode in the low half. The words have to be well formed: a length of
    // zero would keep this loop in place.
    for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
        if ((words[at] & 0xFFFF) == opcode) {
            return at;
        }
    }
    ADD_FAILURE() << "no opcode " << opcode;
    return 0;
}

TEST(BridgePasses, EntryNames) {
    std::int32_t result = 0;
    EXPECT_EQ(EntryOf(Words(Shaders::bindings_spvasm), result), "CS");
    // The vertex entry point beside it does not count.
    EXPECT_EQ(EntryOf(Words(Shaders::no_bindings_spvasm), result), "main");
    // Two compute entry points leave no single name to choose, which is reported as -6, not as the
    // -4 of a malformed module.
    EntryOf(Words(Shaders::two_compute_spvasm), result);
    EXPECT_EQ(result, -6);

    std::vector<std::uint32_t> words = Words(Shaders::bindings_spvasm);
    // The SPIR-V magic number with its bytes in reverse order. A module of the other byte order is
    // refused, not converted.
    words[0] = 0x03022307;
    EntryOf(words, result);
    EXPECT_EQ(result, -4);
    EntryOf(std::vector<std::uint32_t>(words.begin(), words.begin() + 5), result);
    EXPECT_EQ(result, -4);
    char name[64];
    EXPECT_EQ(Fsr3::ReadEntryName(nullptr, 10, name), -1);
}

TEST(BridgePasses, EntryNamesThatRunPastTheirInstruction) {
    const std::vector<std::uint32_t> good = Words(Shaders::bindings_spvasm);
    // Opcode 15 is the entry point. Its name starts at the fourth word, after the opcode, the
    // execution model and the function id, and "CS" with its terminator fits in that one word.
    const std::size_t entry = Find(good, 15);
    std::int32_t result = 0;
    // The name's terminator cut off: the string would run into the next instruction.
    std::vector<std::uint32_t> words = good;
    words[entry + 3] = 0x41414141;
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(entry) + 4, 0x42424242);
    // Three fixed words and two name words make a length of 5, and neither name word has a zero
    // byte.
    words[entry] = (5u << 16) | 15;
    EntryOf(words, result);
    EXPECT_EQ(result, -4);
    // A name of 64 characters.
    words = good;
    // Sixteen words of four letters are 64 characters, with a zero word after them. The caller's
    // array has 64 bytes, so the terminator would not fit.
    std::vector<std::uint32_t> long_name(17, 0x41414141);
    long_name.back() = 0;
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(entry) + 3,
                words.begin() + static_cast<std::ptrdiff_t>(entry) + 4);
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(entry) + 3, long_name.begin(),
                 long_name.end());
    // One name word went out and 17 came in, so the instruction is 16 words longer. Its length
    // must say so, or the walk would lose its place and fail for another reason.
    words[entry] = ((static_cast<std::uint32_t>(good[entry] >> 16) + 16) << 16) | 15;
    EntryOf(words, result);
    EXPECT_EQ(result, -4);
    // An instruction longer than the module ends the walk before the entry point.
    words = good;
    words[5] = (0xFFFFu << 16) | (words[5] & 0xFFFF);
    EntryOf(words, result);
    EXPECT_EQ(result, -4);
}

TEST(BridgePasses, BindingsOfEveryKindSortedByNumber) {
    const std::vector<std::uint32_t> words = Words(Shaders::bindings_spvasm);
    std::uint32_t count = 0;
    // Without an output array the call only counts, so a caller can size the array first.
    ASSERT_EQ(Fsr3::ReflectBindings(words.data(), words.size(), nullptr, &count), 0);
    ASSERT_EQ(count, 7u);
    std::vector<Fsr3::PassBinding> out(8);
    // The count goes in as the room in the array and comes out as the number found, so it has to
    // be set again before each call.
    count = 8;
    ASSERT_EQ(Fsr3::ReflectBindings(words.data(), words.size(), out.data(), &count), 0);
    ASSERT_EQ(count, 7u);
    struct Expected {
        std::uint32_t binding;
        std::uint32_t kind;
        const char* name;
    };
    const std::vector<Expected> expected{
        {0, Fsr3::KindSampledImage, "r_input"},        {1, Fsr3::KindStorageImage, "rw_output"},
        {2, Fsr3::KindUniformBuffer, "cbFSR3"},        {3, Fsr3::KindReadBuffer, "r_histogram"},
        {4, Fsr3::KindSampler, "s_PointClamp"},        {5, Fsr3::KindSampler, "s_LinearClamp"},
        {6, Fsr3::KindReadWriteBuffer, "rw_counters"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(out[i].binding, expected[i].binding);
        EXPECT_EQ(out[i].kind, expected[i].kind);
        EXPECT_STREQ(out[i].name, expected[i].name);
    }
    // Too small an array: the count needed comes back.
    count = 6;
    EXPECT_EQ(Fsr3::ReflectBindings(words.data(), words.size(), out.data(), &count), -4);
    EXPECT_EQ(count, 7u);
}

TEST(BridgePasses, ModulesThePassesDoNotHandle) {
    std::uint32_t count = 0;
    const std::vector<std::uint32_t> set_one = Words(Shaders::set_one_spvasm);
    // A binding in a descriptor set other than 0 gives -6: the module is valid, but the passes do
    // not support it.
    EXPECT_EQ(Fsr3::ReflectBindings(set_one.data(), set_one.size(), nullptr, &count), -6);

    const std::vector<std::uint32_t> many = Words(Shaders::many_bindings_spvasm);
    std::vector<Fsr3::PassBinding> out(32);
    count = 32;
    // The module has one binding more than the 32 there is room for, and the number needed still
    // comes back.
    EXPECT_EQ(Fsr3::ReflectBindings(many.data(), many.size(), out.data(), &count), -4);
    EXPECT_EQ(count, 33u);

    const std::vector<std::uint32_t> none = Words(Shaders::no_bindings_spvasm);
    // Starts at 5 so that the 0 below must have been written by the call. A module without
    // bindings is a success here, while CreateComputePass refuses it.
    count = 5;
    EXPECT_EQ(Fsr3::ReflectBindings(none.data(), none.size(), out.data(), &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(BridgePasses, MalformedModulesEndTheWalk) {
    const std::vector<std::uint32_t> good = Words(Shaders::bindings_spvasm);
    // A change is applied to a fresh copy of the good module, and the result is what
    // ReflectBindings has to return for it.
    struct Row {
        const char* name;
        void (*change)(std::vector<std::uint32_t>&);
        std::int32_t result;
    };
    // Word 3 of the header is the bound, and every id has to be below it. An id equal to the bound
    // is therefore already out of range, which the rows for names, pointers and variables use.
    const std::vector<Row> rows{
        {"bound 0", [](std::vector<std::uint32_t>& w) { w[3] = 0; }, -4},
        {"bound above 1,048,576", [](std::vector<std::uint32_t>& w) { w[3] = (1u << 20) + 1; }, -4},
        {"bound 1,048,576", [](std::vector<std::uint32_t>& w) { w[3] = 1u << 20; }, 0},
        {"wrong magic", [](std::vector<std::uint32_t>& w) { w[0] = 0; }, -4},
        {"zero-length instruction", [](std::vector<std::uint32_t>& w) { w[5] &= 0xFFFF; }, -4},
        {"instruction past the end",
         [](std::vector<std::uint32_t>& w) { w[w.size() - 1] = (2u << 16) | 56; }, -4},
        // A name id at the bound.
        {"name of an id at the bound",
         [](std::vector<std::uint32_t>& w) { w[Find(w, 5) + 1] = w[3]; }, -4},
        // A name whose terminator is cut off by shortening its instruction to two words.
        {"name past its instruction",
         [](std::vector<std::uint32_t>& w) {
             // Opcode 5 names an id: its two fixed words are followed by the text. With a length
             // of two words no text is left.
             const std::size_t at = Find(w, 5);
             const std::uint32_t length = w[at] >> 16;
             w[at] = (2u << 16) | 5;
             // The words the name had become no-ops of one word each.
             for (std::uint32_t i = 2; i < length; ++i) {
                 // Opcode 0 does nothing. Filling the gap this way keeps every later instruction
                 // where it was, so the walk can only fail on the shortened name.
                 w[at + i] = (1u << 16) | 0;
             }
         },
         -4},
        {"decoration of an id at the bound",
         [](std::vector<std::uint32_t>& w) { w[Find(w, 71) + 1] = 0xFFFFFFFF; }, -4},
        {"binding decoration without its number",
         [](std::vector<std::uint32_t>& w) {
             // A decoration with a number takes four words. The length drops to three and the
             // fourth word becomes a no-op, so the next instruction still starts in its place.
             const std::size_t at = Find(w, 71);
             w[at] = (3u << 16) | 71;
             w[at + 3] = (1u << 16) | 0;
         },
         -4},
        {"pointer to a type at the bound",
         [](std::vector<std::uint32_t>& w) { w[Find(w, 32) + 3] = w[3] + 7; }, -4},
        {"variable of a type at the bound",
         [](std::vector<std::uint32_t>& w) { w[Find(w, 59) + 1] = w[3]; }, -4},
        {"binding 1024",
         [](std::vector<std::uint32_t>& w) {
             const std::size_t at = Find(w, 71);
             // The first decoration is the first variable's descriptor set; the next its binding.
             w[at + 4 + 3] = 1024;
         },
         -6},
        {"binding used twice",
         [](std::vector<std::uint32_t>& w) {
             // The first variable takes number 1, which another variable of the module already
             // has.
             const std::size_t at = Find(w, 71);
             w[at + 4 + 3] = 1;
         },
         -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint32_t> words = good;
        row.change(words);
        std::uint32_t count = 0;
        // The call only counts here, so the checks have to run even when no array is given.
        EXPECT_EQ(Fsr3::ReflectBindings(words.data(), words.size(), nullptr, &count), row.result);
    }
    std::uint32_t count = 0;
    EXPECT_EQ(Fsr3::ReflectBindings(nullptr, 10, nullptr, &count), -1);
    EXPECT_EQ(Fsr3::ReflectBindings(good.data(), good.size(), nullptr, nullptr), -1);
}

// A device that makes every object as a counted fake handle; creation number `fail_at` fails.
struct FakeObjects {
    // Objects made and not yet destroyed. After a failure or a destroy it has to be back at 0.
    std::int64_t live = 0;
    // Counts attempts, the failed one included, so it also numbers the creations from 0.
    std::int64_t made = 0;
    // Attempts count up from 0, so -1 matches none and every creation succeeds.
    std::int64_t fail_at = -1;
    std::vector<VkSamplerCreateInfo> samplers;
    std::vector<std::string> entry_names;
    // Starts as a handle other than null, so finding null later proves that the pipeline creation
    // was given it.
    VkPipelineCache cache = reinterpret_cast<VkPipelineCache>(std::uintptr_t{1});
};
// Global because the fakes are plain function pointers and cannot carry any state of their own.
FakeObjects g_fake;

template <typename Handle>
VkResult Make(Handle* out) {
    // Compares the number before counting it up: with fail_at at 0 the very first creation fails.
    // A failed attempt does not add to the live objects.
    if (g_fake.made++ == g_fake.fail_at) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The handle below is made from the attempt count, so handles differ from each other and are
    // not null; the first is 0x1001.
    ++g_fake.live;
    *out = reinterpret_cast<Handle>(static_cast<std::uintptr_t>(0x1000 + g_fake.made));
    return VK_SUCCESS;
}
template <typename Handle>
void VKAPI_PTR Drop(VkDevice, Handle, const VkAllocationCallbacks*) {
    // Takes one off for any handle, null included. An object destroyed twice, or a destroy call
    // for one never made, shows as a wrong count.
    --g_fake.live;
}

void Install(Orvane::Device& device) {
    auto& d = device.dispatch;
    d.vkCreateSampler = [](VkDevice, const VkSamplerCreateInfo* info, const VkAllocationCallbacks*,
                           VkSampler* out) {
        // The create info belongs to the caller and may be gone after the call, so it is copied.
        // The entry name further down is copied into a string for the same reason.
        g_fake.samplers.push_back(*info);
        return Make(out);
    };
    d.vkCreateShaderModule = [](VkDevice, const VkShaderModuleCreateInfo*,
                                const VkAllocationCallbacks*,
                                VkShaderModule* out) { return Make(out); };
    d.vkCreateDescriptorSetLayout = [](VkDevice, const VkDescriptorSetLayoutCreateInfo*,
                                       const VkAllocationCallbacks*,
                                       VkDescriptorSetLayout* out) { return Make(out); };
    d.vkCreatePipelineLayout = [](VkDevice, const VkPipelineLayoutCreateInfo*,
                                  const VkAllocationCallbacks*,
                                  VkPipelineLayout* out) { return Make(out); };
    d.vkCreateComputePipelines = [](VkDevice, VkPipelineCache cache, std::uint32_t,
                                    const VkComputePipelineCreateInfo* info,
                                    const VkAllocationCallbacks*, VkPipeline* out) {
        g_fake.cache = cache;
        g_fake.entry_names.emplace_back(info->stage.pName);
        return Make(out);
    };
    d.vkDestroySampler = &Drop<VkSampler>;
    d.vkDestroyShaderModule = &Drop<VkShaderModule>;
    d.vkDestroyDescriptorSetLayout = &Drop<VkDescriptorSetLayout>;
    d.vkDestroyPipelineLayout = &Drop<VkPipelineLayout>;
    d.vkDestroyPipeline = &Drop<VkPipeline>;
}

TEST(BridgePasses, SamplersByNameAndNothingLeftWhenACreationFails) {
    Orvane::Device device;
    // The fakes are put in before the shim is given the device, so no creation can reach a real
    // driver.
    Install(device);
    Orvane::VulkanShim::SetDevice(device);
    Orvane::VulkanShim::SetPipelineCache(VK_NULL_HANDLE);
    const std::vector<std::uint32_t> words = Words(Shaders::bindings_spvasm);
    Fsr3::ComputePassDesc desc{};
    desc.size = sizeof(desc);
    // Any handle other than null will do, since the fakes ignore it and only a null device is
    // refused.
    desc.device = reinterpret_cast<VkDevice>(std::uintptr_t{0xD0});
    desc.words = words.data();
    desc.wordCount = words.size();

    // Clears the counts and the recorded samplers and names, so the checks below see this one
    // creation.
    g_fake = {};
    Fsr3::ComputePass pass{};
    ASSERT_EQ(Fsr3::CreateComputePass(&desc, &pass), 0);
    // Two samplers, a module, a set layout, a pipeline layout and the pipeline.
    EXPECT_EQ(g_fake.live, 6);
    EXPECT_EQ(pass.bindingCount, 7u);
    EXPECT_EQ(g_fake.entry_names, std::vector<std::string>{"CS"});
    EXPECT_EQ(g_fake.cache, VK_NULL_HANDLE);
    // Stops here if the number is wrong, because the checks below index both samplers.
    ASSERT_EQ(g_fake.samplers.size(), 2u);
    // Binding 4 is "s_PointClamp", binding 5 "s_LinearClamp".
    EXPECT_EQ(g_fake.samplers[0].magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(g_fake.samplers[0].minFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(g_fake.samplers[0].mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(g_fake.samplers[1].magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(g_fake.samplers[1].mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    for (const VkSamplerCreateInfo& info : g_fake.samplers) {
        EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
        EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
        EXPECT_EQ(info.maxLod, 1000.0f);
    }
    Fsr3::DestroyComputePass(&pass);
    EXPECT_EQ(g_fake.live, 0);
    EXPECT_EQ(pass.pipeline, VK_NULL_HANDLE);

    // Each of the six creations failing in turn: -3 and nothing left alive.
    for (std::int64_t fail = 0; fail < 6; ++fail) {
        SCOPED_TRACE(fail);
        g_fake = {};
        // With fail at 2, for example, two objects have been made when the third creation fails,
        // and both have to be destroyed before -3 is returned.
        g_fake.fail_at = fail;
        EXPECT_EQ(Fsr3::CreateComputePass(&desc, &pass), -3);
        EXPECT_EQ(g_fake.live, 0);
        // The pass must come back cleared, so that nobody uses or destroys handles that are
        // already gone.
        EXPECT_EQ(pass.device, VK_NULL_HANDLE);
    }

    g_fake = {};
    const std::vector<std::uint32_t> many = Words(Shaders::many_bindings_spvasm);
    const std::vector<std::uint32_t> none = Words(Shaders::no_bindings_spvasm);
    struct Row {
        const char* name;
        Fsr3::ComputePassDesc desc;
        std::int32_t result;
    };
    // The first number is the size the caller states for the record: 40 gets past the size check
    // and 39 does not. Missing words give -1, but a missing device gives -4.
    const std::vector<Row> rows{
        {"33 bindings", {40, 0, desc.device, nullptr, many.data(), many.size()}, -4},
        {"no bindings", {40, 0, desc.device, nullptr, none.data(), none.size()}, -6},
        {"short record", {39, 0, desc.device, nullptr, words.data(), words.size()}, -2},
        {"no words", {40, 0, desc.device, nullptr, nullptr, 0}, -1},
        {"no device", {40, 0, VK_NULL_HANDLE, nullptr, words.data(), words.size()}, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Fsr3::CreateComputePass(&row.desc, &pass), row.result);
        // Holds whether a module is refused before the first creation or after some, as long as
        // those are undone.
        EXPECT_EQ(g_fake.live, 0);
    }
    EXPECT_EQ(Fsr3::CreateComputePass(nullptr, &pass), -1);
}

} // namespace

namespace {

TEST(BridgePasses, UpscalerModuleNames) {
    // The position in this list is the pass number that the lookup takes.
    const std::vector<const char*> names{
        "fsr3_3_1_5_prepare_inputs.spv",
        "fsr3_3_1_5_luma_pyramid.spv",
        "fsr3_3_1_5_shading_change_pyramid.spv",
        "fsr3_3_1_5_shading_change.spv",
        "fsr3_3_1_5_prepare_reactivity.spv",
        "fsr3_3_1_5_luma_instability.spv",
        "fsr3_3_1_5_accumulate.spv",
        "fsr3_3_1_5_accumulate_sharpen.spv",
        "fsr3_3_1_5_rcas.spv",
        "fsr3_3_1_5_debug_view.spv",
        "fsr3_3_1_5_autogen_reactive.spv",
    };
    for (std::uint32_t pass = 0; pass < names.size(); ++pass) {
        SCOPED_TRACE(pass);
        Fsr3::ShaderName name{};
        // Pass 7 is asked for with permutation 39 and the others with 7. The refusals below show
        // that the two cannot be swapped between passes 6 and 7.
        ASSERT_EQ(Fsr3::UpscalerShaderName(pass, pass == 7 ? 39 : 7, &name), 0);
        EXPECT_STREQ(name.name, names[pass]);
        EXPECT_EQ(name.permutation, pass == 7 ? 39u : 7u);
    }
    Fsr3::ShaderName name{};
    EXPECT_EQ(Fsr3::UpscalerShaderName(7, 7, &name), -6);
    EXPECT_EQ(Fsr3::UpscalerShaderName(6, 39, &name), -6);
    // The names end at pass 10, so 11 is the first number out of range.
    EXPECT_EQ(Fsr3::UpscalerShaderName(11, 7, &name), -6);
    EXPECT_EQ(Fsr3::UpscalerShaderName(0, 7, nullptr), -1);
    const std::uint32_t* words = nullptr;
    std::uint64_t count = 0;
    // The module lookup refuses a wrong pair of pass and permutation with the same -6 as the name
    // lookup. A valid pair without a module gives -7 instead.
    EXPECT_EQ(Fsr3::UpscalerShader(7, 7, &words, &count), -6);
    // Only the bridge's own upscale has modules: its prepare, accumulate and sharpen passes,
    // entry "CS", with the bindings its dispatch hands over by name.
    for (const std::uint32_t pass : {1u, 2u, 3u, 4u, 5u, 9u, 10u}) {
        EXPECT_EQ(Fsr3::UpscalerShader(pass, 7, &words, &count), -7) << pass;
    }
    for (const std::uint32_t pass : {0u, 8u}) {
        ASSERT_EQ(Fsr3::UpscalerShader(pass, 7, &words, &count), 0) << pass;
        char entry[64]{};
        ASSERT_EQ(Fsr3::ReadEntryName(words, count, entry), 0);
        EXPECT_STREQ(entry, "CS");
    }
    ASSERT_EQ(Fsr3::UpscalerShader(6, 7, &words, &count), 0);
    char entry[64]{};
    ASSERT_EQ(Fsr3::ReadEntryName(words, count, entry), 0);
    EXPECT_STREQ(entry, "CS");
    std::array<Fsr3::PassBinding, 16> bindings{};
    // Goes in as the room for 16 bindings and comes out as the number found.
    std::uint32_t found = bindings.size();
    ASSERT_EQ(Fsr3::ReflectBindings(words, count, bindings.data(), &found), 0);
    // Sorted by binding number, not numbered without gaps: 4, 7, 8 and 11 are absent, and the
    // sampler at 1001 comes last.
    const std::array<std::tuple<std::uint32_t, const char*, std::uint32_t>, 10> expected{{
        {0, "r_input_color_jittered", Fsr3::KindSampledImage},
        {1, "r_input_exposure", Fsr3::KindSampledImage},
        {2, "r_input_depth", Fsr3::KindSampledImage},
        {3, "r_input_motion_vectors", Fsr3::KindSampledImage},
        {5, "r_history", Fsr3::KindSampledImage},
        {6, "r_scene_change", Fsr3::KindSampledImage},
        {9, "rw_internal_upscaled_color", Fsr3::KindStorageImage},
        {10, "rw_upscaled_output", Fsr3::KindStorageImage},
        {12, "cbFSR3Upscaler", Fsr3::KindUniformBuffer},
        {1001, "s_LinearClamp", Fsr3::KindSampler},
    }};
    // The loop below runs to the number found and indexes the expected list with it, so a longer
    // result has to stop the test here.
    ASSERT_EQ(found, expected.size());
    for (std::uint32_t i = 0; i < found; ++i) {
        EXPECT_EQ(bindings[i].binding, std::get<0>(expected[i]));
        EXPECT_STREQ(bindings[i].name, std::get<1>(expected[i]));
        EXPECT_EQ(bindings[i].kind, std::get<2>(expected[i]));
    }
}

} // namespace
