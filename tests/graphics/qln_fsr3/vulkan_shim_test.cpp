/*
 * Checks that the shim's global Vulkan functions forward to the dispatch table of the device
 * handed to SetDevice. A table entry under test is replaced by a Fake built for its function
 * pointer type, which records name and arguments in g_received and returns Answer, so a test can
 * compare what went in with what came out. Handles and pointers are invented bit patterns that the
 * fakes only record. One test walks Rows for plain forwarding; the other two cover the renderer's
 * pipeline cache and the device lookup, where the shim does more than pass a call on.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace {

// What the last faked dispatch-table entry received, each argument as its 64 bits.
struct Received {
    std::string name;
    std::vector<std::uint64_t> arguments;
};
// Global because a table entry is a plain function pointer: Fake::Call has no object or user data
// through which to hand its record back.
Received g_received;

// Pointers need their own branch because static_cast does not turn a pointer into an integer; if
// constexpr discards the branch that would not compile for T.
template <typename T>
std::uint64_t Bits(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

template <typename T>
T Make(std::uint64_t bits) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(bits));
    } else {
        // Narrower types keep only their low bits: 0x5100000010 becomes 0x10 as a 32-bit integer.
        return static_cast<T>(bits);
    }
}

// A result no real call gives back by chance.
constexpr VkResult Answer = static_cast<VkResult>(-77);

// Left undefined, so a command whose type is not a function pointer stops the build.
template <typename Pointer>
struct Fake;

template <typename Result, typename... Args>
struct Fake<Result (*)(Args...)> {
    // One per signature, not per command: commands with the same function pointer type share this
    // Fake, so the name has to be set again just before each call.
    static inline const char* name = nullptr;
    static Result VKAPI_PTR Call(Args... args) {
        g_received.name = name;
        g_received.arguments = {Bits(args)...};
        if constexpr (!std::is_void_v<Result>) {
            return Answer;
        }
    }
    // Calls the forwarder with arguments that differ from each other and from any default; the
    // arguments sent.
    static std::vector<std::uint64_t> Drive(Result (*forwarder)(Args...), bool& answered) {
        return Send(forwarder, answered, std::index_sequence_for<Args...>{});
    }
    // The first argument starts as 0x5100000010, the second as 0x5100000020. Passing them through
    // Make and Bits leaves in the list what the parameter type can hold, which is what the fake
    // should see.
    template <std::size_t... I>
    static std::vector<std::uint64_t> Send(Result (*forwarder)(Args...), bool& answered,
                                           std::index_sequence<I...>) {
        // High bits too where the type has them, so that a narrowed argument shows.
        const std::vector<std::uint64_t> sent{
            Bits(Make<Args>(0x5100000000ull + 0x10 * (I + 1)))...};
        // A void command has no result to compare, so only the recorded name and arguments show
        // that it arrived.
        if constexpr (std::is_void_v<Result>) {
            forwarder(Make<Args>(sent[I])...);
            answered = true;
        } else {
            answered = forwarder(Make<Args>(sent[I])...) == Answer;
        }
        return sent;
    }
};

struct Row {
    const char* name;
    // Puts the fake into the table, then calls the shim's command; the arguments sent.
    std::vector<std::uint64_t> (*run)(Orvane::Device& device, bool& answered);
};

// The lambda captures nothing and so converts to Row's function pointer. The command name serves
// three times: as the table member, as text, and with :: as the shim's global function.
#define SHIM_ROW(command, arity)                                                                   \
    Row{#command, [](Orvane::Device& device, bool& answered) {                                     \
            using F = Fake<PFN_##command>;                                                         \
            F::name = #command;                                                                    \
            device.dispatch.command = &F::Call;                                                    \
            return F::Drive(&::command, answered);                                                 \
        }},
const std::vector<Row> Rows{ORVANE_VULKAN_SHIM_COMMANDS(SHIM_ROW)};
#undef SHIM_ROW

class VulkanShim : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests fill device.dispatch after this call, so they rely on the shim reading the
        // table through this device and not from a copy taken here. The fixture is new for each
        // test, so the device has to be set again each time.
        Orvane::VulkanShim::SetDevice(device);
        Orvane::VulkanShim::SetPipelineCache(RendererCache());
        g_received = {};
    }
    static VkPipelineCache RendererCache() {
        return Make<VkPipelineCache>(0xCAC4E);
    }
    Orvane::Device device;
};

TEST_F(VulkanShim, EveryForwarderPassesItsArgumentsAndResultUnchanged) {
    // Without the count, a command dropped from the list would simply go untested and the loop
    // would still pass.
    ASSERT_EQ(Rows.size(), 47u);
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so a forwarder that never reaches its fake cannot pass on the previous
        // row's record.
        g_received = {};
        bool answered = false;
        const std::vector<std::uint64_t> sent = row.run(device, answered);
        EXPECT_EQ(g_received.name, row.name);
        // Only a null cache would be replaced, and the sent one is not null.
        EXPECT_EQ(g_received.arguments, sent);
        EXPECT_TRUE(answered);
    }
}

TEST_F(VulkanShim, ComputePipelinesWithoutACacheGoIntoTheRenderersCache) {
    using F = Fake<PFN_vkCreateComputePipelines>;
    F::name = "vkCreateComputePipelines";
    device.dispatch.vkCreateComputePipelines = &F::Call;
    const auto gpu = Make<VkDevice>(0xD0);
    const auto info = Make<const VkComputePipelineCreateInfo*>(0x1F0);
    const auto made = Make<VkPipeline*>(0x2F0);
    struct Case {
        VkPipelineCache given;
        VkPipelineCache used;
    };
    // With a null cache the fake must receive 0xCAC4E, the one given in SetUp; with 0x0C it must
    // receive 0x0C, so a caller's own cache is kept.
    for (const Case c : {Case{VK_NULL_HANDLE, RendererCache()},
                         Case{Make<VkPipelineCache>(0x0C), Make<VkPipelineCache>(0x0C)}}) {
        EXPECT_EQ(::vkCreateComputePipelines(gpu, c.given, 3, info, nullptr, made), Answer);
        EXPECT_EQ(g_received.arguments, (std::vector<std::uint64_t>{Bits(gpu), Bits(c.used), 3,
                                                                    Bits(info), 0, Bits(made)}));
    }
}

// The table's lookup: the driver's own entry for a known name, null for one it lacks.
PFN_vkVoidFunction VKAPI_PTR TableLookup(VkDevice, const char* name) {
    // The compute name is known here too, on purpose for the lookup test: if the shim asked the
    // table for it, the answer would be this function's address and not the shim's own command.
    if (std::strcmp(name, "vkCreateGraphicsPipelines") == 0 ||
        std::strcmp(name, "vkCreateComputePipelines") == 0) {
        // Its own address is just a recognizable non-null value; the tests compare it and do not
        // call it as a pipeline command.
        return reinterpret_cast<PFN_vkVoidFunction>(&TableLookup);
    }
    return nullptr;
}

TEST_F(VulkanShim, DeviceLookupAnswersComputePipelinesItselfAndAsksTheTableForTheRest) {
    device.dispatch.vkGetDeviceProcAddr = &TableLookup;
    const PFN_vkGetDeviceProcAddr lookup = Orvane::VulkanShim::DeviceProcAddr();
    ASSERT_EQ(lookup, &Orvane::VulkanShim::GetDeviceProcAddr);
    const auto gpu = Make<VkDevice>(0xD0);
    EXPECT_EQ(lookup(gpu, "vkCreateComputePipelines"),
              reinterpret_cast<PFN_vkVoidFunction>(&::vkCreateComputePipelines));
    EXPECT_EQ(lookup(gpu, "vkCreateGraphicsPipelines"),
              reinterpret_cast<PFN_vkVoidFunction>(&TableLookup));
    EXPECT_EQ(lookup(gpu, "vkNotACommand"), nullptr);
    // The whole name, not a prefix.
    EXPECT_EQ(lookup(gpu, "vkCreateComputePipelinesX"), nullptr);
}

} // namespace
