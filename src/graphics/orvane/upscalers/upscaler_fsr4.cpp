/*
 * Runs FSR 4 from model files in the user folder: it plans which shader passes to replace for the
 * GPU, makes the context, records each frame and releases finished ones. CreateFsr4 queries the
 * GPU, checks the files, lets PlanFsr4 choose the passes and lay out the weights, and keeps the
 * new context in one static state. RecordFsr4 reads that state and queues each accepted dispatch
 * until its frame has left the frames in flight. A pass is replaced only if the SHA-256 digest of
 * the file's module is the expected one, since a replacement fits just the module it was written
 * for. Tests can put their own digests, GPU answers and runtime calls in place of the real ones.
 */
#include "graphics/orvane/upscalers/upscaler_fsr4.h"

#include <cstring>
#include <deque>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/unaligned.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/fsr4_direct_input_pass0_comp.h"
#include "shaders/fsr4_direct_output_pass9_comp.h"
#include "shaders/fsr4_float_pass2_comp.h"
#include "shaders/fsr4_float_pass5_comp.h"
#include "shaders/fsr4_float_pass7_comp.h"
#include "shaders/fsr4_float_pass9_comp.h"
#include "shaders/fsr4_int8_pass2_comp.h"
#include "shaders/fsr4_int8_pass5_comp.h"
#include "shaders/fsr4_int8_pass7_comp.h"
#include "shaders/fsr4_packed_pass9_comp.h"

namespace Orvane::Upscaler {

namespace {

// RADV's value in Vulkan's VkDriverId.
constexpr std::uint32_t DriverRadv = 3;

struct Fsr4State {
    PortableFsr3::Fsr4Handle* context = nullptr;
    bool direct_inputs = false;
    // Decided when the context is made, and both the output image and the result of RecordFsr4
    // follow it.
    bool writes_target = false;
    // {dispatch counter, frame number}
    std::deque<std::array<std::uint64_t, 2>> queue;
    // Counts accepted dispatches and numbers the next one. ReleaseFsr4 leaves it alone, so a new
    // context carries on from the old numbers.
    std::uint64_t dispatches = 0;
};

Fsr4State& TheFsr4() {
    static Fsr4State state;
    return state;
}

std::optional<Fsr4Digests>& TestDigests() {
    static std::optional<Fsr4Digests> digests;
    return digests;
}

std::optional<Fsr4Gpu>& TestGpu() {
    static std::optional<Fsr4Gpu> gpu;
    return gpu;
}

// Each call has its own fallback: a function that is not set here goes to the PortableFsr3 one.
UpscalerDetail::Fsr4Runtime& Runtime() {
    static UpscalerDetail::Fsr4Runtime runtime;
    return runtime;
}

std::optional<std::function<void(const std::filesystem::path&)>>& MeasuredHook() {
    static std::optional<std::function<void(const std::filesystem::path&)>> hook;
    return hook;
}

// nullopt when the digest cannot be computed, which matches nothing.
std::optional<Fsr4Digest> Sha256(const void* data, std::size_t size) {
    Fsr4Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

// Weights are signed bytes: a stored 200 reads as -56.
std::int8_t Weight(std::span<const std::uint8_t> init, std::size_t at) {
    return static_cast<std::int8_t>(init[at]);
}

// Biases are 32-bit and are loaded without assuming that the address is aligned.
std::int32_t Bias(std::span<const std::uint8_t> init, std::size_t at) {
    return Common::Load<std::int32_t>(init.data() + at);
}

// Turns the quantised weights and biases into floats. Values are only ever appended, so the order
// of the calls is the layout of the finished table.
struct FloatWriter {
    std::span<const std::uint8_t> init;
    std::vector<float> out;

    void Put(double value) {
        out.push_back(static_cast<float>(value));
    }
    // Writes nine taps of 16x16 weights (2304 floats), then 16 biases. The sum of w * (x - 128) +
    // b equals the sum of w * x plus (b - 128 * sum of w), so the input offset of 128 moves into
    // the bias. With a weight sum of 10, a bias of 2000 and s = 256 the result is (-1280 + 2000) /
    // 256 = 2.8125.
    void Conv(std::size_t w, std::size_t b, double s) {
        for (std::size_t i = 0; i < 9 * 256; ++i) {
            Put(Weight(init, w + i) / s);
        }
        for (std::size_t row = 0; row < 16; ++row) {
            double sum = 0.0;
            for (std::size_t tap = 0; tap < 9; ++tap) {
                for (std::size_t c = 0; c < 16; ++c) {
                    sum += Weight(init, w + 256 * tap + 16 * row + c);
                }
            }
            Put((-128.0 * sum + Bias(init, b + 4 * row)) / s);
        }
    }
    // Writes rows x cols weights, then one bias per row. Only columns from `first` on take part in
    // the 128 offset, so first == cols means no correction at all. `d` is the divisor and `o` is
    // subtracted after dividing. With first == cols, d = {64, 128} and o = {64, 64}, a stored bias
    // of 6400 becomes 100 - 64 = 36 in row 0 and 50 - 64 = -14 in row 16.
    void Dense(std::size_t w, std::size_t rows, std::size_t cols, std::size_t b, std::size_t first,
               std::array<double, 2> d, std::array<double, 2> o) {
        // The first value serves rows 0 to 15 and the second serves the rest, so in a 64-row layer
        // it covers 48 rows.
        const auto pick = [](const std::array<double, 2>& pair, std::size_t row) {
            return row < 16 ? pair[0] : pair[1];
        };
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                Put(Weight(init, w + r * cols + c) / pick(d, r));
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            double sum = 0.0;
            for (std::size_t c = first; c < cols; ++c) {
                sum += Weight(init, w + r * cols + c);
            }
            Put((-128.0 * sum + Bias(init, b + 4 * r)) / pick(d, r) - pick(o, r));
        }
    }
    void Weights(std::size_t w, std::size_t count, double s) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(Weight(init, w + i) / s);
        }
    }
    // `minus` is taken off after dividing: a stored 33024 with s = 256 and minus = 128 gives 129 -
    // 128 = 1.
    void Biases(std::size_t b, std::size_t count, double s, double minus) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(Bias(init, b + 4 * i) / s - minus);
        }
    }
};

// `data` must not point into `bytes`, because the insert may move the vector's storage while it
// reads.
void Append(std::vector<std::uint8_t>& bytes, const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), from, from + size);
}

// One query fills both the returned GPU answers and the limits in `record`. It leaves
// cooperative_vectors to the caller, as none of these structures tells it.
Fsr4Gpu QueryGpu(const Device& device, Fsr4DeviceRecord& record) {
    vk::PhysicalDeviceProperties2 properties;
    vk::PhysicalDeviceDriverProperties driver;
    vk::PhysicalDeviceShaderIntegerDotProductProperties dot;
    vk::PhysicalDeviceVulkan11Properties v11;
    properties.pNext = &driver;
    driver.pNext = &dot;
    dot.pNext = &v11;
    device.gpu.getProperties2(&properties, device.dispatch);
    // Subgroup operations count only if compute shaders may use them; otherwise the record says 0.
    record.subgroup_operations = (v11.subgroupSupportedStages & vk::ShaderStageFlagBits::eCompute)
                                     ? static_cast<std::uint32_t>(v11.subgroupSupportedOperations)
                                     : 0;
    record.storage_buffer_range = properties.properties.limits.maxStorageBufferRange;
    record.allocation_size = v11.maxMemoryAllocationSize;
    Fsr4Gpu gpu;
    gpu.driver_id = static_cast<std::uint32_t>(driver.driverID);
    // These properties say that the packed dot product is accelerated, which is more than being
    // supported: a device can offer the feature and emulate it.
    gpu.signed_dot = dot.integerDotProduct4x8BitPackedSignedAccelerated != VK_FALSE;
    gpu.mixed_dot = dot.integerDotProduct4x8BitPackedMixedSignednessAccelerated != VK_FALSE;
    return gpu;
}

PortableFsr3::Fsr4Result RuntimeCreate(const PortableFsr3::Fsr4CreateInfo& info,
                                       PortableFsr3::Fsr4Handle** out) {
    if (Runtime().create) {
        return Runtime().create(info, out);
    }
    return PortableFsr3::CreateFsr4(&info, out);
}

} // namespace

// The list must keep the order of the Fsr4Rewrite values, as must the Replaces table in PlanFsr4.
// A value past the end gives an empty span.
std::span<const std::uint32_t> Fsr4RewriteModule(Fsr4Rewrite rewrite) {
    // In the rewrites' order.
    static const std::array<std::span<const std::uint32_t>, Fsr4Rewrites> modules{{
        Shaders::fsr4_direct_input_pass0_comp,
        Shaders::fsr4_int8_pass2_comp,
        Shaders::fsr4_int8_pass5_comp,
        Shaders::fsr4_int8_pass7_comp,
        Shaders::fsr4_float_pass2_comp,
        Shaders::fsr4_float_pass5_comp,
        Shaders::fsr4_float_pass7_comp,
        Shaders::fsr4_float_pass9_comp,
        Shaders::fsr4_direct_output_pass9_comp,
        Shaders::fsr4_packed_pass9_comp,
    }};
    const auto n = static_cast<std::uint32_t>(rewrite);
    return n < modules.size() ? modules[n] : std::span<const std::uint32_t>{};
}

// Copies four weight tables with their 16-byte blocks regrouped, so that blocks at the same place
// in each group lie side by side. An initializer that is too short gives an empty result before
// anything is read from it.
std::vector<std::uint8_t> ReorderedInt8Weights(std::span<const std::uint8_t> init) {
    std::vector<std::uint8_t> out;
    if (init.size() < Fsr4InitializerBytes) {
        return out;
    }
    // Room to spare: the tables take 2304, 2048, 2304 and 2304 bytes, 8960 in all.
    out.reserve(4 * 2304);
    // For table(1152, 9, 256) the first 16 bytes come from 1152, the next from 1408, and so on
    // through the nine groups; output byte 144 then starts again at 1168.
    const auto table = [&](std::size_t offset, std::size_t groups, std::size_t stride) {
        for (std::size_t j = 0; j < stride / 16; ++j) {
            for (std::size_t k = 0; k < groups; ++k) {
                Append(out, init.data() + offset + k * stride + j * 16, 16);
            }
        }
    };
    table(1152, 9, 256);
    table(4864, 4, 512);
    table(7040, 9, 256);
    table(13952, 9, 256);
    return out;
}

// Appends the layers in the order of the calls below, which is not the order of their offsets in
// the initializer. Moving a call moves the floats of the calls after it. A short initializer gives
// an empty table.
std::vector<float> FloatWeights(std::span<const std::uint8_t> init) {
    FloatWriter f{init, {}};
    if (init.size() < Fsr4InitializerBytes) {
        return {};
    }
    f.Conv(7040, 9344, 256);
    f.Dense(9472, 64, 32, 11520, 16, {256, 256}, {0, 0});
    f.Dense(11776, 32, 64, 13824, 64, {64, 128}, {64, 64});
    f.Conv(13952, 16256, 256);
    f.Dense(16384, 64, 32, 18432, 16, {128, 128}, {0, 0});
    f.Dense(18688, 32, 64, 20736, 64, {64, 64}, {128, 256});
    f.Weights(20864, 2048, 256);
    f.Biases(22912, 16, 256, 128);
    f.Conv(1152, 3456, 128);
    f.Dense(3584, 32, 16, 4096, 16, {512, 512}, {0, 0});
    f.Dense(4224, 16, 32, 4736, 32, {64, 64}, {64, 64});
    // Gathers 32 rows of 64 weights from four groups of 512 bytes: k / 16 picks the group and k %
    // 16 the byte within a block. For q = 1, k = 17 the offset is 4864 + 512 + 16 + 1 = 5393. Rows
    // 0 to 15 divide by 64 and the others by 128, as do the two sets of biases that follow.
    for (std::size_t q = 0; q < 32; ++q) {
        for (std::size_t k = 0; k < 64; ++k) {
            f.Put(Weight(init, 4864 + 512 * (k / 16) + 16 * q + (k % 16)) /
                  (q < 16 ? 64.0 : 128.0));
        }
    }
    f.Biases(6912, 16, 64, 0);
    f.Biases(6912 + 64, 16, 128, 0);
    f.Conv(23040, 25344, 256);
    f.Dense(25472, 32, 16, 25984, 16, {256, 256}, {0, 0});
    f.Dense(26112, 16, 32, 26624, 32, {64, 64}, {64, 64});
    f.Weights(26752, 512, 1024);
    f.Biases(27264, 8, 1024, 0);
    // A member is not moved by a plain return, so without std::move the whole table would be
    // copied.
    return std::move(f.out);
}

// Chooses the replacement passes, builds the weight buffer and fills the create info, leaving the
// device and sizes to CreateFsr4. The create info points into `files` (code and entry names) and
// into the plan's own weights, so both must live until the context has been made.
Fsr4Plan PlanFsr4(const Fsr4Files& files, const Fsr4Gpu& gpu, const Fsr4Digests& digests,
                  bool sharpening) {
    Fsr4Plan plan;
    // An expected digest that is not given matches nothing, and so does one that cannot be
    // computed; the file's own pass then stays.
    const auto matches = [](const std::optional<Fsr4Digest>& expected, const void* data,
                            std::size_t size) {
        if (!expected) {
            return false;
        }
        const std::optional<Fsr4Digest> got = Sha256(data, size);
        return got && *got == *expected;
    };
    std::array<bool, Fsr4Passes> known{};
    // Only these passes have replacements; the other entries of `known` stay false.
    for (const std::uint32_t pass : {0u, 2u, 5u, 7u, 9u}) {
        known[pass] =
            matches(digests.passes[pass], files.passes[pass].data(), files.passes[pass].size() * 4);
    }
    const bool init_known =
        matches(digests.initializer, files.initializer.data(), files.initializer.size());
    const bool radv = gpu.driver_id == DriverRadv;

    std::vector<Fsr4Rewrite> chosen;
    bool int8 = false;
    bool floats = false;
    if (radv && gpu.signed_dot && known[0]) {
        plan.direct_inputs = true;
        chosen.push_back(Fsr4Rewrite::DirectInput0);
    }
    // Passes 2 and 5 need the known initializer as well as their own digest, while pass 7 needs
    // only its digest.
    if (gpu.cooperative_vectors) {
        if (init_known && known[2]) {
            chosen.push_back(Fsr4Rewrite::Int8Pass2);
        }
        if (init_known && known[5]) {
            chosen.push_back(Fsr4Rewrite::Int8Pass5);
        }
        if (known[7]) {
            chosen.push_back(Fsr4Rewrite::Int8Pass7);
        }
        // Leaves DirectInput0 out of the count, since it alone does not call for the reordered
        // weights.
        int8 = chosen.size() > (plan.direct_inputs ? 1u : 0u);
    } else if (init_known && !gpu.signed_dot) {
        // Reached without cooperative vectors and without an accelerated signed dot product, and
        // only with the known initializer, whose fixed offsets the conversion relies on.
        const std::size_t before = chosen.size();
        constexpr std::array<std::pair<std::uint32_t, Fsr4Rewrite>, 4> Float{{
            {2, Fsr4Rewrite::Float2},
            {5, Fsr4Rewrite::Float5},
            {7, Fsr4Rewrite::Float7},
            {9, Fsr4Rewrite::Float9},
        }};
        for (const auto& [pass, rewrite] : Float) {
            if (known[pass]) {
                chosen.push_back(rewrite);
            }
        }
        floats = chosen.size() > before;
    }
    // Needs signed_dot, whereas Float9 needs its absence, so pass 9 is never replaced twice.
    plan.direct_output = init_known && radv && gpu.signed_dot && known[9];
    if (plan.direct_output) {
        // With sharpening on the picture is not written directly; pass 9 then becomes the packed
        // module, or stays the file's own if the mixed dot product is accelerated.
        plan.writes_target = !sharpening;
        if (!sharpening) {
            chosen.push_back(Fsr4Rewrite::DirectOutput9);
        } else if (!gpu.mixed_dot) {
            chosen.push_back(Fsr4Rewrite::Packed9);
        }
    }

    plan.weights = files.initializer;
    // `int8` and `floats` come from opposite branches, so at most one table is appended, and it
    // starts right after the file's initializer.
    if (int8) {
        const std::vector<std::uint8_t> reordered = ReorderedInt8Weights(files.initializer);
        Append(plan.weights, reordered.data(), reordered.size());
    }
    if (floats) {
        const std::vector<float> converted = FloatWeights(files.initializer);
        Append(plan.weights, converted.data(), converted.size() * sizeof(float));
    }

    PortableFsr3::Fsr4CreateInfo& info = plan.info;
    for (std::uint32_t pass = 0; pass < Fsr4Passes; ++pass) {
        info.passes[pass] = {files.passes[pass].data(), files.passes[pass].size() * 4,
                             files.entry_names[pass].c_str(), 0};
    }
    // Taken after the last Append, because growing the vector may move its storage.
    info.initializer = plan.weights.data();
    info.initializer_size = plan.weights.size();
    // The pass each rewrite replaces, indexed by the Fsr4Rewrite value; a new rewrite needs an
    // entry here and in Fsr4RewriteModule.
    constexpr std::array<std::uint32_t, Fsr4Rewrites> Replaces{0, 2, 5, 7, 2, 5, 7, 9, 9, 9};
    std::string replaced;
    for (const Fsr4Rewrite rewrite : chosen) {
        const std::uint32_t pass = Replaces[static_cast<std::uint32_t>(rewrite)];
        const std::span<const std::uint32_t> module = Fsr4RewriteModule(rewrite);
        // Only the code and its size change. The entry name still comes from the file, so a
        // replacement must use the same one.
        info.passes[pass].code = module.data();
        info.passes[pass].byte_size = module.size_bytes();
        replaced += fmt::format(" {}", pass);
    }
    if (!replaced.empty()) {
        const char* path = gpu.cooperative_vectors         ? "cooperative vectors"
                           : !init_known || gpu.signed_dot ? "Orvane's modules"
                                                           : "float multiply-adds";
        plan.passes_line = fmt::format("Orvane upscaler: FSR 4 passes{} run on {}", replaced, path);
    }
    // Applies to the known passes whether they were replaced or not; a pass with an unknown module
    // gets no required size.
    if (radv && gpu.mixed_dot) {
        std::string wide;
        for (const std::uint32_t pass : {0u, 2u, 5u, 7u, 9u}) {
            if (known[pass]) {
                info.passes[pass].required_subgroup_size = 64;
                wide += fmt::format(" {}", pass);
            }
        }
        if (!wide.empty()) {
            plan.subgroups_line =
                fmt::format("Orvane upscaler: FSR 4 passes{} run in 64-wide subgroups", wide);
        }
    }
    plan.rewrites = std::move(chosen);
    return plan;
}

// Releases the old context first, so a failure further down leaves FSR 4 without a context and
// RecordFsr4 returns false. The state is filled only once the new context exists.
Fsr4Made CreateFsr4(const Device& device, vk::Extent2D render, vk::Extent2D output,
                    std::uint32_t quality, bool sharpening,
                    const std::array<std::uint8_t, 18>& features, bool cooperative_vectors) {
    ReleaseFsr4();
    Fsr4DeviceRecord record;
    record.features = features;
    Fsr4Gpu gpu = QueryGpu(device, record);
    gpu.cooperative_vectors = cooperative_vectors;
    // A test's GPU replaces the whole answer, cooperative_vectors included, while `record` keeps
    // what the real device said.
    if (TestGpu()) {
        gpu = *TestGpu();
    }
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "fsr4_lite";
    // Settings 0 to 4 pick their own model; a higher one, such as 7, falls back to 1.
    const std::uint32_t model = quality < 5 ? quality : 1;
    Fsr4Check check = CheckFsr4Files(folder, model, output.width, output.height, record);
    if (!check.files) {
        return {fmt::format("FSR 4 has no usable files in {}: {}", folder.string(), check.error)};
    }
    Fsr4Plan plan = PlanFsr4(*check.files, gpu, TestDigests().value_or(Fsr4Digests{}), sharpening);
    if (!plan.passes_line.empty()) {
        LOG_INFO(Render_Vulkan, "{}", plan.passes_line);
    }
    if (!plan.subgroups_line.empty()) {
        LOG_INFO(Render_Vulkan, "{}", plan.subgroups_line);
    }
    plan.info.device = static_cast<VkDevice>(device.device);
    plan.info.physical_device = static_cast<VkPhysicalDevice>(device.gpu);
    plan.info.max_render_width = render.width;
    plan.info.max_render_height = render.height;
    plan.info.output_width = output.width;
    plan.info.output_height = output.height;
    PortableFsr3::Fsr4Handle* handle = nullptr;
    const PortableFsr3::Fsr4Result result = RuntimeCreate(plan.info, &handle);
    if (result.stage != 0 || handle == nullptr) {
        return {fmt::format("the FSR 4 context was not made (stage {}, Vulkan {}, provider {})",
                            result.stage, result.backend_code, result.upscaler_code)};
    }
    LOG_INFO(Render_Vulkan, "Orvane upscaler: FSR 4 files: {}", check.description);
    Fsr4State& s = TheFsr4();
    s.context = handle;
    s.direct_inputs = plan.direct_inputs;
    s.writes_target = plan.writes_target;
    return {{}, plan.direct_inputs, plan.direct_output};
}

// Releases the dispatches whose frames are finished, then records this frame. The result says
// whether the context writes the picture itself.
bool RecordFsr4(const Fsr4Frame& frame) {
    Fsr4State& s = TheFsr4();
    if (s.context == nullptr) {
        return false;
    }
    bool popped = false;
    std::uint64_t last = 0;
    // A dispatch is finished once frames_in_flight newer frames have begun; releasing it sooner
    // could take resources the GPU still uses. With 2 in flight and {5, 10}, {6, 11} queued, frame
    // 13 pops both, and the single release call gets 6, the newest number.
    while (!s.queue.empty() && frame.frame >= s.queue.front()[1] + frame.frames_in_flight) {
        last = s.queue.front()[0];
        s.queue.pop_front();
        popped = true;
    }
    if (popped) {
        const std::int32_t code = Runtime().release
                                      ? Runtime().release(s.context, last)
                                      : PortableFsr3::ReleaseFsr4Frame(s.context, last);
        if (code != 0) {
            LogFailureOnce(fmt::format("FSR 4 cannot release frame {} ({})", last, code));
        }
    }
    const auto ref = [](const Fsr4Image& image) {
        return PortableFsr3::Fsr4ImageRef{
            static_cast<VkImage>(image.image), static_cast<VkImageView>(image.view),
            image.extent.width, image.extent.height, static_cast<std::uint32_t>(image.layout)};
    };
    PortableFsr3::Fsr4DispatchInfo info;
    info.command_buffer = static_cast<VkCommandBuffer>(frame.cmd);
    // The context's own count and not the renderer's frame number, so frames without an accepted
    // dispatch leave no gaps.
    info.frame_number = s.dispatches;
    info.colour = ref(frame.colour);
    info.depth = ref(frame.depth);
    info.motion = ref(frame.motion);
    info.output = ref(s.writes_target ? frame.target : frame.output);
    info.jitter_x = frame.jitter[0];
    info.jitter_y = frame.jitter[1];
    info.motion_scale_x = static_cast<float>(frame.render.width) * 0.5f;
    info.motion_scale_y = static_cast<float>(frame.render.height) * -0.5f;
    info.render_width = frame.render.width;
    info.render_height = frame.render.height;
    info.output_width = frame.output_size.width;
    info.output_height = frame.output_size.height;
    info.reset = frame.reset ? 1 : 0;
    const PortableFsr3::Fsr4Result result = Runtime().dispatch
                                                ? Runtime().dispatch(s.context, info)
                                                : PortableFsr3::DispatchFsr4(s.context, &info);
    if (result.stage != 0) {
        LogFailureOnce(fmt::format("FSR 4 rejected the dispatch (stage {}, Vulkan {}, provider {})",
                                   result.stage, result.backend_code, result.upscaler_code));
    } else {
        // Only an accepted dispatch is queued and counted. After a rejection the next frame uses
        // the same number again, and nothing is released for the failed one.
        s.queue.push_back({s.dispatches, frame.frame});
        ++s.dispatches;
    }
    return s.writes_target;
}

// Does no harm without a context, which CreateFsr4 relies on when it calls this first. The queue
// is dropped without release calls, because its numbers belong to the context that has just gone.
void ReleaseFsr4() {
    Fsr4State& s = TheFsr4();
    if (s.context != nullptr) {
        if (Runtime().destroy) {
            Runtime().destroy(s.context);
        } else {
            PortableFsr3::DestroyFsr4(s.context);
        }
    }
    s.context = nullptr;
    s.direct_inputs = false;
    s.writes_target = false;
    s.queue = {};
}

} // namespace Orvane::Upscaler

namespace Orvane::UpscalerDetail {

// Read when a context is planned, so it has no effect on one already made; nullopt brings back the
// default Fsr4Digests.
void UseFsr4Digests(std::optional<Upscaler::Fsr4Digests> digests) {
    Upscaler::TestDigests() = std::move(digests);
}

void UseFsr4Gpu(std::optional<Upscaler::Fsr4Gpu> gpu) {
    Upscaler::TestGpu() = gpu;
}

// nullopt stores a runtime with no functions set, which sends each call back to PortableFsr3.
void UseFsr4Runtime(std::optional<Fsr4Runtime> runtime) {
    Upscaler::Runtime() = runtime ? std::move(*runtime) : Fsr4Runtime{};
}

void UseFsr4FileMeasured(std::optional<std::function<void(const std::filesystem::path&)>> hook) {
    Upscaler::MeasuredHook() = std::move(hook);
}

// The library takes the size in bytes, not in words: 100 words are passed as 400.
std::int32_t Fsr4CheckLayout(std::span<const std::uint32_t> words, std::uint32_t pass) {
    if (Upscaler::Runtime().check_layout) {
        return Upscaler::Runtime().check_layout(words, pass);
    }
    return PortableFsr3::CheckFsr4Spirv({words.data(), words.size_bytes()}, pass);
}

void Fsr4FileMeasured(const std::filesystem::path& path) {
    if (Upscaler::MeasuredHook()) {
        (*Upscaler::MeasuredHook())(path);
    }
}

// A copy, oldest dispatch first, so later frames do not change what a test holds.
std::vector<std::array<std::uint64_t, 2>> Fsr4Queue() {
    const auto& queue = Upscaler::TheFsr4().queue;
    return {queue.begin(), queue.end()};
}

} // namespace Orvane::UpscalerDetail
