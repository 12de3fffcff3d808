/*
 * Checks which shader modules and weights the upscaler picks for FSR 4, and how it then drives the
 * FSR 4 runtime from frame to frame. The plan tests use no device: they feed made-up files,
 * digests and GPU traits to the planner and compare its result with tables and with conversions
 * computed here independently. The device tests share a fixture that swaps the runtime for a fake,
 * which notes its calls and answers as told; the last test puts the real runtime back. Files and
 * overrides have to be in place before Start, inputs have to be bound before a frame is recorded,
 * and TearDown undoes the overrides because they live outside the fixture.
 */
#include "graphics/orvane/upscalers/upscaler_fsr4.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/fsr4_test_files.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace UpscalerFsr4File {

namespace {

using namespace Orvane;
using Upscaler::Fsr4Rewrite;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;

// EVP_Digest returns 1 on success. The check is an EXPECT because gtest's ASSERT macros work only
// in functions that return void, so a failure is recorded but the caller still gets a digest back
// and goes on.
Upscaler::Fsr4Digest Sha256(const void* data, std::size_t size) {
    Upscaler::Fsr4Digest digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

// Ten distinct passes and the test initializer.
Upscaler::Fsr4Files Files() {
    Upscaler::Fsr4Files files;
    // Each module is built around its own entry name, which is what makes the ten word streams,
    // and so their digests, differ. The plan test relies on that to tell the passes apart.
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        ::Test::Fsr4::Spirv module = ::Test::Fsr4::Spirv::Compute("pass" + std::to_string(pass));
        files.passes[pass] = module.words;
        files.entry_names[pass] = "pass" + std::to_string(pass);
    }
    files.initializer = ::Test::Fsr4::Initializer();
    return files;
}

// The digests of the initializer (when `initializer`) and of the passes in `passes`.
Upscaler::Fsr4Digests Known(const Upscaler::Fsr4Files& files, bool initializer,
                            std::vector<std::uint32_t> passes) {
    // Digests that are not filled in below stay as Fsr4Digests creates them; the plan tests use
    // that state for files the planner does not recognise.
    Upscaler::Fsr4Digests digests;
    if (initializer) {
        digests.initializer = Sha256(files.initializer.data(), files.initializer.size());
    }
    for (const std::uint32_t pass : passes) {
        // SPIR-V is held as 32-bit words, while the digest covers bytes, hence the factor of 4. It
        // must equal the digest of the file as it lies on disk.
        digests.passes[pass] = Sha256(files.passes[pass].data(), files.passes[pass].size() * 4);
    }
    return digests;
}

// The int8 tables as the modules read them: output byte n of a table of `groups` groups of
// `stride` bytes comes from group n / 16 % groups, 16-byte column n / 16 / groups.
std::vector<std::uint8_t> ReferenceReorder(const std::vector<std::uint8_t>& init) {
    std::vector<std::uint8_t> out;
    // Each entry is offset, groups and stride. Three tables of 9 * 256 = 2304 bytes and one of 4 *
    // 512 = 2048 bytes go out back to back in this order, 8960 bytes in all.
    for (const auto [offset, groups, stride] : {std::array<std::size_t, 3>{1152, 9, 256},
                                                {4864, 4, 512},
                                                {7040, 9, 256},
                                                {13952, 9, 256}}) {
        for (std::size_t n = 0; n < groups * stride; ++n) {
            // The 16-byte blocks are interleaved across the groups: block 0 of every group comes
            // out first, then block 1 of every group. For the table at 1152 with 9 groups, n = 164
            // is block 10, so column 1 and group 1, and the byte is read at 1152 + 256 + 16 + 4 =
            // 1428.
            const std::size_t column = n / 16 / groups;
            const std::size_t group = n / 16 % groups;
            out.push_back(init[offset + group * stride + column * 16 + n % 16]);
        }
    }
    return out;
}

// The float weights, value by value from the formulas.
std::vector<float> ReferenceFloats(const std::vector<std::uint8_t>& init) {
    // The cast to int8 matters: byte 0xFF has to count as -1, not 255.
    const auto w = [&](std::size_t at) { return static_cast<double>(std::int8_t(init[at])); };
    const auto b = [&](std::size_t at) {
        std::int32_t v;
        // Bias values are 32-bit integers inside a byte array; memcpy reads them without needing
        // the address to be aligned.
        std::memcpy(&v, &init[at], 4);
        return static_cast<double>(v);
    };
    std::vector<float> out;
    const auto put = [&](double v) { out.push_back(static_cast<float>(v)); };
    // Emits 9 * 16 * 16 = 2304 weights scaled by 1 / s, then 16 biases, one per index `i`. Weights
    // are grouped by `t` first, so the values that belong to one `i` lie 256 bytes apart.
    const auto conv = [&](std::size_t wt, std::size_t bs, double s) {
        for (std::size_t t = 0; t < 9; ++t) {
            for (std::size_t i = 0; i < 16; ++i) {
                for (std::size_t c = 0; c < 16; ++c) {
                    put(w(wt + 256 * t + 16 * i + c) / s);
                }
            }
        }
        for (std::size_t i = 0; i < 16; ++i) {
            double sum = 0;
            for (std::size_t t = 0; t < 9; ++t) {
                for (std::size_t c = 0; c < 16; ++c) {
                    sum += w(wt + 256 * t + 16 * i + c);
                }
            }
            // Folds an input offset of -128 into the bias by way of the sum of all 144 weights of
            // this output. With a sum of 10, a stored bias of 1536 and s = 256 the result is
            // (-1280 + 1536) / 256 = 1.
            put((-128 * sum + b(bs + 4 * i)) / s);
        }
    };
    // Emits rows * cols weights and then one bias per row. Rows 0 to 15 use d0 and o0, later rows
    // d1 and o1. Only columns from `first` on enter the -128 correction, so `first` equal to
    // `cols` gives an empty sum and leaves the bias uncorrected.
    const auto dense = [&](std::size_t wt, std::size_t rows, std::size_t cols, std::size_t bs,
                           std::size_t first, double d0, double d1, double o0, double o1) {
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                put(w(wt + r * cols + c) / (r < 16 ? d0 : d1));
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            double sum = 0;
            for (std::size_t c = first; c < cols; ++c) {
                sum += w(wt + r * cols + c);
            }
            // The offset is subtracted after the division, in the scaled unit. For the table at
            // 11776, row 20 with a stored bias of 12800 gives 12800 / 128 - 64 = 36, since `first`
            // is 64 and the sum is 0.
            put((-128 * sum + b(bs + 4 * r)) / (r < 16 ? d0 : d1) - (r < 16 ? o0 : o1));
        }
    };
    conv(7040, 9344, 256);
    dense(9472, 64, 32, 11520, 16, 256, 256, 0, 0);
    dense(11776, 32, 64, 13824, 64, 64, 128, 64, 64);
    conv(13952, 16256, 256);
    dense(16384, 64, 32, 18432, 16, 128, 128, 0, 0);
    dense(18688, 32, 64, 20736, 64, 64, 64, 128, 256);
    // A plain run of 2048 weights with one scale, followed by 16 biases that are shifted by -128
    // after scaling and take no weight sum.
    for (std::size_t i = 0; i < 2048; ++i) {
        put(w(20864 + i) / 256);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        put(b(22912 + 4 * i) / 256 - 128);
    }
    conv(1152, 3456, 128);
    dense(3584, 32, 16, 4096, 16, 512, 512, 0, 0);
    dense(4224, 16, 32, 4736, 32, 64, 64, 64, 64);
    // Gathers four groups of 512 bytes into rows of 64 values, the same walk ReferenceReorder
    // makes over the table at 4864. For q = 1 and k = 17 the byte is at 4864 + 512 + 16 + 1 =
    // 5393, and as q is below 16 it is divided by 64.
    for (std::size_t q = 0; q < 32; ++q) {
        for (std::size_t k = 0; k < 64; ++k) {
            put(w(4864 + 512 * (k / 16) + 16 * q + k % 16) / (q < 16 ? 64 : 128));
        }
    }
    // These biases are only scaled, with the same split at 16 as the rows above; neither a weight
    // sum nor an offset enters.
    for (std::size_t i = 0; i < 32; ++i) {
        put(b(6912 + 4 * i) / (i < 16 ? 64 : 128));
    }
    conv(23040, 25344, 256);
    dense(25472, 32, 16, 25984, 16, 256, 256, 0, 0);
    dense(26112, 16, 32, 26624, 32, 64, 64, 64, 64);
    for (std::size_t i = 0; i < 512; ++i) {
        put(w(26752 + i) / 1024);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        put(b(27264 + 4 * i) / 1024);
    }
    return out;
}

// Copies any memory into a byte vector, so that floats can be compared by bit pattern and SPIR-V
// words written to a file.
std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return {p, p + size};
}

// Runs one table of situations through the planner and checks the whole plan for each: rewrites,
// flags, log lines, weight bytes and pass records. After the loop the two weight conversions are
// also called directly, so an error there can be told from an error in the choice.
TEST(Fsr4Plan, EveryChoiceFollowsTheDigestsAndTheGpu) {
    constexpr std::uint32_t Radv = 3;
    constexpr std::uint32_t Lavapipe = 10;
    // The five passes that some rewrite can replace, the same set as the values in `Replaces`
    // below. The other passes appear in no row as known.
    const std::vector<std::uint32_t> all{0, 2, 5, 7, 9};
    // What is expected behind the user's initializer: nothing, the reordered int8 tables, or the
    // float weights. The two tails are never expected together.
    enum Weights { Plain, Int8, Float };
    struct Case {
        const char* what;
        // Filled by position in the rows: driver ID, fast signed dot products, fast mixed dot
        // products, cooperative vectors.
        Upscaler::Fsr4Gpu gpu;
        bool initializer;
        // The passes whose digests are handed to the planner as known; `initializer` does the same
        // for the weight file. A pass outside this list must keep the user's module.
        std::vector<std::uint32_t> known;
        bool sharpening;
        std::vector<Fsr4Rewrite> rewrites;
        // Three separate facts: the scene images are read without copies, pass 9 can work without
        // the user's own output step, and the picture itself is written. Turning sharpening on
        // clears only the last one, as the two RADV rows for it show.
        bool direct_inputs, direct_output, writes_target;
        Weights weights;
        std::string passes_line, subgroups_line;
    };
    // The rows differ in few inputs so that each rule stands out. Where the initializer is not
    // recognised, only Int8Pass7 and DirectInput0 still appear; the other rewrites also need known
    // weights. Where cooperative vectors are present they take passes 2, 5 and 7 even though dot
    // products are slow. Rows are filled by position, so a new field in Case has to be added to
    // every row.
    const Case cases[]{
        {"other weights on cooperative vectors",
         {Lavapipe, false, false, true},
         false,
         all,
         false,
         {Fsr4Rewrite::Int8Pass7},
         false,
         false,
         false,
         Int8,
         "Orvane upscaler: FSR 4 passes 7 run on cooperative vectors",
         ""},
        {"known files on cooperative vectors",
         {Lavapipe, false, false, true},
         true,
         all,
         false,
         {Fsr4Rewrite::Int8Pass2, Fsr4Rewrite::Int8Pass5, Fsr4Rewrite::Int8Pass7},
         false,
         false,
         false,
         Int8,
         "Orvane upscaler: FSR 4 passes 2 5 7 run on cooperative vectors",
         ""},
        {"known files, slow dot products",
         {Lavapipe, false, false, false},
         true,
         all,
         false,
         {Fsr4Rewrite::Float2, Fsr4Rewrite::Float5, Fsr4Rewrite::Float7, Fsr4Rewrite::Float9},
         false,
         false,
         false,
         Float,
         "Orvane upscaler: FSR 4 passes 2 5 7 9 run on float multiply-adds",
         ""},
        {"other weights, slow dot products",
         {Lavapipe, false, false, false},
         false,
         all,
         false,
         {},
         false,
         false,
         false,
         Plain,
         "",
         ""},
        {"fast dot products off RADV",
         {Lavapipe, true, true, false},
         true,
         all,
         false,
         {},
         false,
         false,
         false,
         Plain,
         "",
         ""},
        {"RADV, sharpening off",
         {Radv, true, false, false},
         true,
         all,
         false,
         {Fsr4Rewrite::DirectInput0, Fsr4Rewrite::DirectOutput9},
         true,
         true,
         true,
         Plain,
         "Orvane upscaler: FSR 4 passes 0 9 run on Orvane's modules",
         ""},
        {"RADV, sharpening on",
         {Radv, true, false, false},
         true,
         all,
         true,
         {Fsr4Rewrite::DirectInput0, Fsr4Rewrite::Packed9},
         true,
         true,
         false,
         Plain,
         "Orvane upscaler: FSR 4 passes 0 9 run on Orvane's modules",
         ""},
        {"RADV with mixed dot products, sharpening on",
         {Radv, true, true, false},
         true,
         all,
         true,
         {Fsr4Rewrite::DirectInput0},
         true,
         true,
         false,
         Plain,
         "Orvane upscaler: FSR 4 passes 0 run on Orvane's modules",
         "Orvane upscaler: FSR 4 passes 0 2 5 7 9 run in 64-wide subgroups"},
        {"RADV, other weights",
         {Radv, true, false, false},
         false,
         all,
         false,
         {Fsr4Rewrite::DirectInput0},
         true,
         false,
         false,
         Plain,
         "Orvane upscaler: FSR 4 passes 0 run on Orvane's modules",
         ""},
        {"RADV on cooperative vectors",
         {Radv, true, false, true},
         true,
         all,
         false,
         {Fsr4Rewrite::DirectInput0, Fsr4Rewrite::Int8Pass2, Fsr4Rewrite::Int8Pass5,
          Fsr4Rewrite::Int8Pass7, Fsr4Rewrite::DirectOutput9},
         true,
         true,
         true,
         Int8,
         "Orvane upscaler: FSR 4 passes 0 2 5 7 9 run on cooperative vectors",
         ""},
        {"RADV, slow signed but fast mixed, passes 2 and 9 known",
         {Radv, false, true, false},
         true,
         {2, 9},
         false,
         {Fsr4Rewrite::Float2, Fsr4Rewrite::Float9},
         false,
         false,
         false,
         Float,
         "Orvane upscaler: FSR 4 passes 2 9 run on float multiply-adds",
         "Orvane upscaler: FSR 4 passes 2 9 run in 64-wide subgroups"},
        {"nothing known",
         {Radv, true, true, true},
         false,
         {},
         false,
         {},
         false,
         false,
         false,
         Plain,
         "",
         ""},
    };
    const Upscaler::Fsr4Files files = Files();
    const std::vector<std::uint8_t> reordered = ReferenceReorder(files.initializer);
    const std::vector<float> floats = ReferenceFloats(files.initializer);
    // Indexed by the numeric value of Fsr4Rewrite and giving the pass it replaces: value 4,
    // Float2, maps to pass 2, and value 9, Packed9, to pass 9. It has to follow the order of the
    // enumerators; a new one needs an entry here.
    constexpr std::array<std::uint32_t, 10> Replaces{0, 2, 5, 7, 2, 5, 7, 9, 9, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Upscaler::Fsr4Plan plan =
            Upscaler::PlanFsr4(files, c.gpu, Known(files, c.initializer, c.known), c.sharpening);
        // The order of the rewrites counts too, not just which ones are there.
        EXPECT_EQ(plan.rewrites, c.rewrites);
        EXPECT_EQ(plan.direct_inputs, c.direct_inputs);
        EXPECT_EQ(plan.direct_output, c.direct_output);
        EXPECT_EQ(plan.writes_target, c.writes_target);
        EXPECT_EQ(plan.passes_line, c.passes_line);
        EXPECT_EQ(plan.subgroups_line, c.subgroups_line);

        // The tail is appended to the untouched initializer, so the offsets the user's own modules
        // read stay valid whichever rewrites are chosen.
        std::vector<std::uint8_t> weights = files.initializer;
        if (c.weights == Int8) {
            weights.insert(weights.end(), reordered.begin(), reordered.end());
        } else if (c.weights == Float) {
            const std::vector<std::uint8_t> tail = Bytes(floats.data(), floats.size() * 4);
            weights.insert(weights.end(), tail.begin(), tail.end());
        }
        EXPECT_EQ(plan.weights, weights) << "byte for byte";
        // The info points into the plan's own weight vector, not at the user's file. It can be
        // used only as long as that vector lives and is not reallocated.
        EXPECT_EQ(plan.info.initializer, plan.weights.data());
        EXPECT_EQ(plan.info.initializer_size, weights.size());

        // Each pass record holds the user's module or the rewrite that took it, always under
        // the user's entry name; 64-wide subgroups only on RADV with mixed dot products.
        for (std::uint32_t pass = 0; pass < 10; ++pass) {
            SCOPED_TRACE(pass);
            const PortableFsr3::Fsr4PassEntry& entry = plan.info.passes[pass];
            // Starts from the user's module and is replaced when a rewrite in this row covers the
            // pass.
            std::span<const std::uint32_t> want = files.passes[pass];
            for (const Fsr4Rewrite r : c.rewrites) {
                if (Replaces[static_cast<std::uint32_t>(r)] == pass) {
                    want = Upscaler::Fsr4RewriteModule(r);
                }
            }
            // Compares addresses, not contents: the record has to refer to the existing words and
            // not to a copy. The files must therefore outlive the plan.
            EXPECT_EQ(entry.code, want.data());
            EXPECT_EQ(entry.byte_size, want.size_bytes());
            EXPECT_STREQ(entry.entry_name, files.entry_names[pass].c_str());
            // Being known is a condition as well: on RADV with mixed dot products and only passes
            // 2 and 9 known, passes 0, 5 and 7 keep a required size of 0.
            const bool wide = c.gpu.driver_id == Radv && c.gpu.mixed_dot &&
                              std::find(c.known.begin(), c.known.end(), pass) != c.known.end();
            EXPECT_EQ(entry.required_subgroup_size, wide ? 64u : 0u);
        }
    }
    EXPECT_EQ(reordered.size(), 3u * 2304u + 2048u);
    EXPECT_EQ(Upscaler::ReorderedInt8Weights(files.initializer), reordered);
    const std::vector<float> converted = Upscaler::FloatWeights(files.initializer);
    // Compared as bytes because float equality is looser: it takes 0.0 and -0.0 as the same value.
    EXPECT_EQ(Bytes(converted.data(), converted.size() * 4),
              Bytes(floats.data(), floats.size() * 4));
}

// Reads the embedded modules as raw SPIR-V and checks that each declares the descriptor bindings
// and the workgroup size listed for it. The runtime is given these modules in place of the user's,
// so a change in a shader's interface shows up here without a device.
TEST(Fsr4Plan, TheProgramsOwnModulesKeepThePassesInterfaces) {
    struct Case {
        Fsr4Rewrite rewrite;
        std::uint32_t x, y;
        // Bindings that must be present. Further ones in the module do not fail the test.
        std::vector<std::uint32_t> bindings;
    };
    const Case cases[]{
        {Fsr4Rewrite::DirectInput0, 256, 1, {0, 1, 2, 3, 131, 257}},
        {Fsr4Rewrite::Int8Pass2, 64, 2, {21, 141}},
        {Fsr4Rewrite::Int8Pass5, 64, 1, {21, 141, 256}},
        {Fsr4Rewrite::Int8Pass7, 64, 1, {21, 141}},
        {Fsr4Rewrite::Float2, 64, 2, {21, 141}},
        {Fsr4Rewrite::Float5, 64, 1, {21, 141, 256}},
        {Fsr4Rewrite::Float7, 64, 1, {21, 141}},
        {Fsr4Rewrite::Float9, 256, 1, {3, 6, 21, 130, 137}},
        {Fsr4Rewrite::DirectOutput9, 256, 1, {3, 6, 130}},
        {Fsr4Rewrite::Packed9, 256, 1, {3, 6, 21, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rewrite));
        const std::span<const std::uint32_t> words = Upscaler::Fsr4RewriteModule(c.rewrite);
        const std::optional<Upscaler::Fsr4Module> module = Upscaler::WalkFsr4Module(words);
        ASSERT_TRUE(module.has_value());
        EXPECT_EQ(module->entry_name, "main");
        std::vector<std::uint32_t> bindings;
        std::array<std::uint32_t, 3> local{};
        // Instructions start after the five header words. The first word of each holds its length
        // in words in the upper half and the opcode in the lower: 0x00040047 is four words long
        // with opcode 71.
        for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
            const std::uint32_t op = words[at] & 0xFFFF;
            // Opcode 71 is OpDecorate and decoration 33 is Binding: word 1 names the variable,
            // word 2 the decoration and word 3 the binding number.
            if (op == 71 && words[at + 2] == 33) {
                bindings.push_back(words[at + 3]);
            }
            if (op == 16 && words[at + 2] == 17) { // OpExecutionMode LocalSize
                local = {words[at + 3], words[at + 4], words[at + 5]};
            }
        }
        for (const std::uint32_t binding : c.bindings) {
            EXPECT_NE(std::find(bindings.begin(), bindings.end(), binding), bindings.end())
                << binding;
        }
        EXPECT_EQ(local, (std::array<std::uint32_t, 3>{c.x, c.y, 1}));
    }
}

// Render is half of Output on both axes, with the odd height rounded up: 27 / 2 = 13.5 becomes 14.
// The sizes expected of the runtime calls and the motion scale below follow from these two.
constexpr vk::Extent2D Output{48, 27};
constexpr vk::Extent2D Render{24, 14}; // "performance"

// The runtime's calls, answered and noted by the test.
struct FakeRuntime {
    // The entry names are copied into strings while `create` runs, because the info holds them
    // only as C string pointers and the tests look at them later.
    struct Made {
        PortableFsr3::Fsr4CreateInfo info;
        std::array<std::string, 10> entries;
    };
    std::vector<Made> creates;
    // Stage 0 means success and makes `create` hand out the handle; any other stage makes it hand
    // out null. A test sets this before it calls Start.
    PortableFsr3::Fsr4Result create_result{};
    std::vector<PortableFsr3::Fsr4DispatchInfo> dispatches;
    PortableFsr3::Fsr4Result dispatch_result{};
    std::vector<std::uint64_t> releases;
    std::int32_t release_result = 0;
    std::vector<PortableFsr3::Fsr4Handle*> destroyed;
    int handle = 0;

    PortableFsr3::Fsr4Handle* Handle() {
        return reinterpret_cast<PortableFsr3::Fsr4Handle*>(&handle);
    }
    // The callbacks capture `this`, so the fake must neither move nor go away while they are
    // installed. TearDown takes them out before the fixture and its `fake` are destroyed.
    UpscalerDetail::Fsr4Runtime Calls() {
        UpscalerDetail::Fsr4Runtime runtime;
        runtime.check_layout = [](std::span<const std::uint32_t>, std::uint32_t) {
            return VK_SUCCESS;
        };
        runtime.create = [this](const PortableFsr3::Fsr4CreateInfo& info,
                                PortableFsr3::Fsr4Handle** out) {
            Made made{info, {}};
            for (std::size_t i = 0; i < 10; ++i) {
                made.entries[i] = info.passes[i].entry_name;
            }
            // Noted before the result is returned, so a refused creation counts in `creates` as
            // well.
            creates.push_back(made);
            *out = create_result.stage == 0 ? Handle() : nullptr;
            return create_result;
        };
        runtime.dispatch = [this](PortableFsr3::Fsr4Handle* h,
                                  const PortableFsr3::Fsr4DispatchInfo& info) {
            EXPECT_EQ(h, Handle());
            // Rejected dispatches are noted too, which lets a test compare the frame number of a
            // rejected one with that of the next.
            dispatches.push_back(info);
            return dispatch_result;
        };
        runtime.release = [this](PortableFsr3::Fsr4Handle* h, std::uint64_t frame) {
            EXPECT_EQ(h, Handle());
            // A release that is answered with an error is also kept in the list.
            releases.push_back(frame);
            return release_result;
        };
        runtime.destroy = [this](PortableFsr3::Fsr4Handle* h) { destroyed.push_back(h); };
        return runtime;
    }
};

// Runs the upscaler on a real device with four images of the scene's kind, while the FSR 4 runtime
// calls go to `fake`. Tests write their own file set and, where needed, their own digests and GPU
// traits before Start.
class Fsr4Gpu : public ::Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Fixes the settings the expectations depend on: Performance quality gives the Render
        // size, and sharpening is off until a test turns it on. As a fatal check in SetUp, a
        // failure here skips the test body but still runs TearDown.
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
            v.upscaler = Upscaler::Kind::Fsr4;
            v.upscale_quality = Settings::UpscaleQuality::Performance;
            v.upscale_sharpening = 0;
            v.frame_generation = false;
        }));
        RecordFeatures();
        UpscalerDetail::UseFsr4Runtime(fake.Calls());
        // Colour and motion are left in different layouts on purpose for the checks: the direct
        // path must report to the runtime the layout each image is really in.
        for (auto [image, format, usage, layout] :
             {std::tuple{&color, vk::Format::eR16G16B16A16Sfloat, vk::ImageUsageFlags(U::eSampled),
                         L::eShaderReadOnlyOptimal},
              std::tuple{&motion, vk::Format::eR16G16Sfloat, vk::ImageUsageFlags(U::eSampled),
                         L::eGeneral}}) {
            *image = memory().CreateImage(format, Render, usage, vk::ImageAspectFlagBits::eColor, 1,
                                          1, {}, {});
            Transition(*image, layout, vk::ImageAspectFlagBits::eColor);
        }
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Render,
                                     U::eSampled | U::eDepthStencilAttachment,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        Transition(depth, L::eDepthStencilReadOnlyOptimal, vk::ImageAspectFlagBits::eDepth);
        target = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Output, U::eStorage,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Transition(target, L::eGeneral, vk::ImageAspectFlagBits::eColor);
    }
    // The order matters. The device is idle before anything is destroyed, and TurnOff comes while
    // the fake is still installed, so that its handle goes back to the fake and not to the real
    // runtime. Only then are the overrides cleared, the images freed and the folder removed, with
    // the base fixture last.
    void TearDown() override {
        static_cast<void>(device().device.waitIdle(device().dispatch));
        Upscaler::TurnOff("the test ends");
        UpscalerDetail::UseFsr4Runtime(std::nullopt);
        UpscalerDetail::UseFsr4Gpu(std::nullopt);
        UpscalerDetail::UseFsr4Digests(std::nullopt);
        UpscalerDetail::Forget();
        for (Image* image : {&color, &motion, &depth, &target}) {
            memory().DestroyImage(*image);
        }
        std::filesystem::remove_all(folder);
        GpuTest::TearDown();
    }

    // What the device set-up records of FSR 4's features on this GPU.
    void RecordFeatures() {
        // Both this copy and the create info are dropped on return; what stays is what
        // ExtendDevice records for itself.
        Device copy = device();
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        VkPhysicalDeviceVulkan12Features v12{};
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        v12.pNext = &v13;
        VkPhysicalDeviceVulkan11Features v11{};
        v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        v11.pNext = &v12;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v11;
        // Passes on what the device was really created with, so the recorded features match this
        // GPU and not a wish list.
        features.features.shaderStorageImageExtendedFormats =
            device().storage_image_extended_formats;
        VkDeviceCreateInfo info{};
        Upscaler::ExtendDevice(device().instance, device().gpu, copy, info, features, v11, v12,
                               v13);
    }

    void Transition(const Image& image, L layout, vk::ImageAspectFlags aspect) {
        RunCommands([&](vk::CommandBuffer cmd) {
            // Coming from an undefined layout lets the driver discard the contents. That is enough
            // here, since the tests look at calls and handles and never at pixels.
            ImageBarrier(device(), cmd, image.image, Use::Undefined(S::eAllCommands),
                         ImageUse{layout, S::eAllCommands, A::eMemoryWrite | A::eMemoryRead},
                         aspect);
        });
    }

    // Hands the inputs to the upscaler. The tests call it after Start, and again when Resize has
    // made the context anew.
    void Bind() {
        Upscaler::BindInputs(depth.image, depth.view, motion.image, motion.view);
        Upscaler::BindColor(color.image, color.view, 97);
    }

    // Records one frame with two frames in flight and passes on what Record returned: true when
    // the picture itself was written, false when the result went to the upscaler's output image or
    // the dispatch was rejected.
    bool RecordFrame(std::uint64_t frame) {
        Upscaler::SetFrame(frame, 2);
        bool wrote = false;
        RunCommands([&](vk::CommandBuffer cmd) {
            wrote = Upscaler::Record(cmd, target.image, target.view);
        });
        return wrote;
    }

    // The digest of a file of the set as it lies in the folder.
    Upscaler::Fsr4Digest DigestOf(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        // Reads the whole file in binary mode, so no byte is translated. The extra parentheses
        // around the first argument keep the line from being parsed as a function declaration.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        return Sha256(bytes.data(), bytes.size());
    }

    // Emptied and removed by TearDown, so each test has to write the set it needs.
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "fsr4_lite";
    FakeRuntime fake;
    Image color, motion, depth, target;
};

// In both situations Start still returns true: running without FSR 4 is a normal outcome, and only
// IsOn and the log tell the difference.
TEST_F(Fsr4Gpu, MissingFilesOrARefusedContextTurnFsr4Off) {
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_FALSE(Upscaler::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 4 has no usable files in " + folder.string() +
                               ": FSR 4 asset folder " + folder.string() +
                               " does not exist; the game's antialiasing runs"));
    EXPECT_TRUE(fake.creates.empty());

    ::Test::Fsr4::WriteSet(folder, "main", "1080");
    // A stage other than 0 is what marks the failure; the other two numbers only have to turn up
    // again in the log line. -4 is VK_ERROR_DEVICE_LOST.
    fake.create_result = {.stage = 3, .backend_code = -4, .upscaler_code = 1};
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_FALSE(Upscaler::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane upscaler: the FSR 4 context was not made (stage 3, "
                               "Vulkan -4, provider 1); the game's antialiasing runs"));
    EXPECT_EQ(fake.creates.size(), 1u);
    EXPECT_TRUE(fake.destroyed.empty()) << "nothing was made";
    EXPECT_FALSE(LoggedContains("FSR 4 files:"));
}

// With no digest recognised, the user's modules run unchanged, the inputs are copied first and the
// result goes to the output image. The numbers in this test build on each other: frames 0 to 3, 3
// again, then 5 to 8, so inserting a frame changes the later expectations.
TEST_F(Fsr4Gpu, ACopyingContextDispatchesAndReleasesByFramesInFlight) {
    ::Test::Fsr4::WriteSet(folder, "main", "1080");
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 4 files: entry points main pass_main, "
                               "capabilities Shader, extensions none, pre-pass binds depth no"));
    EXPECT_FALSE(LoggedContains("FSR 4 passes")) << "no digest is known";
    ASSERT_EQ(fake.creates.size(), 1u);
    const FakeRuntime::Made& made = fake.creates[0];
    EXPECT_EQ(made.info.device, static_cast<VkDevice>(device().device));
    EXPECT_EQ(made.info.physical_device, static_cast<VkPhysicalDevice>(device().gpu));
    EXPECT_EQ(made.info.max_render_width, Render.width);
    EXPECT_EQ(made.info.max_render_height, Render.height);
    EXPECT_EQ(made.info.output_width, Output.width);
    EXPECT_EQ(made.info.output_height, Output.height);
    // Exactly the length of the user's file: no converted weights were appended, since no rewrite
    // is in use.
    EXPECT_EQ(made.info.initializer_size, 27'392u);
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(made.entries[pass], pass % 2 == 0 ? "main" : "pass_main");
        EXPECT_EQ(
            made.info.passes[pass].byte_size,
            std::filesystem::file_size(folder / ::Test::Fsr4::PassName("main", "1080", pass)));
        EXPECT_EQ(made.info.passes[pass].required_subgroup_size, 0u);
    }
    // In the order colour, motion, depth, as the checks on the first dispatch show.
    const std::array<vk::Image, 3> copies = UpscalerDetail::CopyImages();
    ASSERT_TRUE(copies[0] && copies[1] && copies[2]);
    Bind();

    for (std::uint64_t frame = 0; frame < 4; ++frame) {
        EXPECT_FALSE(RecordFrame(frame)) << "the output image is written, not the picture";
    }
    ASSERT_EQ(fake.dispatches.size(), 4u);
    const PortableFsr3::Fsr4DispatchInfo& first = fake.dispatches[0];
    EXPECT_EQ(first.frame_number, 0u);
    EXPECT_EQ(first.colour.image, static_cast<VkImage>(copies[0]));
    EXPECT_EQ(first.motion.image, static_cast<VkImage>(copies[1]));
    EXPECT_EQ(first.depth.image, static_cast<VkImage>(copies[2]));
    for (const PortableFsr3::Fsr4ImageRef& input : {first.colour, first.motion, first.depth}) {
        EXPECT_EQ(input.layout, static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_GENERAL));
        EXPECT_EQ(input.width, Render.width);
        EXPECT_EQ(input.height, Render.height);
    }
    EXPECT_EQ(first.output.view, static_cast<VkImageView>(Upscaler::OutputView()));
    EXPECT_EQ(first.output.width, Output.width);
    // Half the render width, 24 / 2 = 12, and minus half the render height, -14 / 2 = -7, so the
    // vertical axis is flipped.
    EXPECT_EQ(first.motion_scale_x, 12.0f);
    EXPECT_EQ(first.motion_scale_y, -7.0f);
    EXPECT_EQ(first.render_width, Render.width);
    EXPECT_EQ(first.output_height, Output.height);
    // Only the first dispatch after the context is made asks for a reset; the next one carries the
    // history on.
    EXPECT_EQ(first.reset, 1u);
    EXPECT_EQ(fake.dispatches[1].reset, 0u);
    EXPECT_EQ(fake.dispatches[3].frame_number, 3u);
    // A dispatch goes once its frame is two frames old: frame 2 releases dispatch 0, frame 3
    // dispatch 1.
    EXPECT_EQ(fake.releases, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(UpscalerDetail::Fsr4Queue(),
              (std::vector<std::array<std::uint64_t, 2>>{{2, 2}, {3, 3}}));

    // Recording the same frame again releases nothing more.
    RecordFrame(3);
    EXPECT_EQ(fake.releases.size(), 2u);

    // By now frame 3 has been recorded twice, as dispatches 3 and 4, so frame and dispatch numbers
    // no longer agree. Frame 5 finds dispatches 2, 3 and 4 old enough. Frame 6 finds no further
    // one, as frame 4 was never recorded, hence a single message.
    fake.release_result = 7;
    RecordFrame(5);
    RecordFrame(6);
    EXPECT_EQ(LoggedCount("Orvane upscaler: FSR 4 cannot release frame"), 1u);
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 4 cannot release frame 4 (7)"))
        << "frame 5 releases dispatches 2 to 4 at once, naming the last";

    // A rejected dispatch is not queued and takes no number.
    ASSERT_TRUE(Upscaler::Resize(Render, Output));
    EXPECT_EQ(fake.creates.size(), 1u) << "the same sizes keep the context";
    fake.release_result = 0;
    fake.dispatch_result = {.stage = 4, .backend_code = 1, .upscaler_code = 0};
    // Holds the dispatches of frames 5 and 6. Frame 7 lets go of that of frame 5 and, being
    // rejected, adds none.
    const std::size_t queued = UpscalerDetail::Fsr4Queue().size();
    RecordFrame(7);
    EXPECT_TRUE(LoggedContains(
        "Orvane upscaler: FSR 4 rejected the dispatch (stage 4, Vulkan 1, provider 0)"));
    EXPECT_EQ(UpscalerDetail::Fsr4Queue().size(), queued - 1) << "one released, none added";
    fake.dispatch_result = {};
    RecordFrame(8);
    // The last two entries are the rejected dispatch and the accepted one after it; both carry the
    // same number because the rejected one did not use it up.
    EXPECT_EQ(fake.dispatches.back().frame_number,
              fake.dispatches[fake.dispatches.size() - 2].frame_number);

    EXPECT_FALSE(Upscaler::SetSharpening(true)) << "no picture-writing pass to change";
    Upscaler::TurnOff("done");
    EXPECT_EQ(fake.destroyed, (std::vector<PortableFsr3::Fsr4Handle*>{fake.Handle()}));
    EXPECT_TRUE(UpscalerDetail::Fsr4Queue().empty());
}

// The opposite path to the copying test: with known digests and RADV traits the runtime is given
// the scene's images and the target directly. Then sharpening is turned on, which forces the
// result back to the output image and a new context.
TEST_F(Fsr4Gpu, OnFastRadvItReadsTheSceneAndWritesThePictureUntilSharpening) {
    ::Test::Fsr4::WriteSet(folder, "main", "1080");
    Upscaler::Fsr4Digests digests;
    digests.initializer = DigestOf(::Test::Fsr4::InitializerName("main"));
    for (const std::uint32_t pass : {0u, 9u}) {
        digests.passes[pass] = DigestOf(::Test::Fsr4::PassName("main", "1080", pass));
    }
    // Both overrides have to be set before Start, which is when the plan is made. The GPU traits
    // are those of the "RADV, sharpening off" row, on whatever driver the test really runs.
    UpscalerDetail::UseFsr4Digests(digests);
    UpscalerDetail::UseFsr4Gpu(Upscaler::Fsr4Gpu{3, true, false, false});
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 4 passes 0 9 run on Orvane's modules"));
    ASSERT_EQ(fake.creates.size(), 1u);
    EXPECT_EQ(fake.creates[0].info.passes[0].code,
              Upscaler::Fsr4RewriteModule(Fsr4Rewrite::DirectInput0).data());
    EXPECT_EQ(fake.creates[0].info.passes[9].code,
              Upscaler::Fsr4RewriteModule(Fsr4Rewrite::DirectOutput9).data());
    EXPECT_EQ(fake.creates[0].entries[9], "pass_main") << "the user's entry name stays";
    const std::array<vk::Image, 3> copies = UpscalerDetail::CopyImages();
    EXPECT_FALSE(copies[0] || copies[1] || copies[2]) << "no copy pass";
    Bind();

    // True here, as pass 9 writes the target itself and no later step has to bring the result to
    // it.
    EXPECT_TRUE(RecordFrame(0));
    ASSERT_EQ(fake.dispatches.size(), 1u);
    const PortableFsr3::Fsr4DispatchInfo& direct = fake.dispatches[0];
    EXPECT_EQ(direct.colour.image, static_cast<VkImage>(color.image));
    EXPECT_EQ(direct.colour.layout,
              static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_EQ(direct.depth.image, static_cast<VkImage>(depth.image));
    // The fixture left depth in the depth-stencil read-only layout, yet the dispatch names the
    // shader read-only one, unlike colour and motion, which keep theirs.
    EXPECT_EQ(direct.depth.layout,
              static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_EQ(direct.depth.width, Render.width);
    EXPECT_EQ(direct.motion.image, static_cast<VkImage>(motion.image));
    EXPECT_EQ(direct.motion.layout, static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_GENERAL));
    EXPECT_EQ(direct.output.image, static_cast<VkImage>(target.image));
    EXPECT_EQ(direct.output.view, static_cast<VkImageView>(target.view));

    // Sharpening needs the output image, so the context is made again with the packed pass 9.
    EXPECT_TRUE(Upscaler::SetSharpening(true));
    ASSERT_TRUE(Upscaler::Resize(Render, Output));
    ASSERT_EQ(fake.creates.size(), 2u);
    EXPECT_EQ(fake.destroyed.size(), 1u);
    EXPECT_EQ(fake.creates[1].info.passes[9].code,
              Upscaler::Fsr4RewriteModule(Fsr4Rewrite::Packed9).data());
    Bind();
    EXPECT_FALSE(RecordFrame(1));
    EXPECT_EQ(fake.dispatches.back().output.view, static_cast<VkImageView>(Upscaler::OutputView()));
    // Frame 0's dispatch is only one frame old at frame 1 and would still be waiting; a count of 1
    // shows that it went with the old context.
    EXPECT_EQ(UpscalerDetail::Fsr4Queue().size(), 1u) << "the remake emptied the queue";
    EXPECT_FALSE(Upscaler::SetSharpening(true)) << "no change";
}

// The Lite runtime itself, made from files that are the program's own modules (compute modules
// in its binding convention), records frames on the software driver without a rejection.
TEST_F(Fsr4Gpu, TheRuntimeMakesAContextFromTheFilesAndRecordsFrames) {
    // Removes the fake that SetUp installed, so the calls reach the real runtime. It has to come
    // before Start, or the context would be made by the fake.
    UpscalerDetail::UseFsr4Runtime(std::nullopt);
    std::filesystem::create_directories(folder);
    // Indexed by pass. Passes 0, 2, 5, 7 and 9 get a module written for them; the others reuse
    // Int8Pass7 as a valid compute module, since only acceptance by the runtime is tested and not
    // the image.
    constexpr std::array<Fsr4Rewrite, 10> Modules{Fsr4Rewrite::DirectInput0, Fsr4Rewrite::Int8Pass7,
                                                  Fsr4Rewrite::Int8Pass2,    Fsr4Rewrite::Int8Pass7,
                                                  Fsr4Rewrite::Int8Pass7,    Fsr4Rewrite::Int8Pass5,
                                                  Fsr4Rewrite::Int8Pass7,    Fsr4Rewrite::Int8Pass7,
                                                  Fsr4Rewrite::Int8Pass7,    Fsr4Rewrite::Packed9};
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        const std::span<const std::uint32_t> words = Upscaler::Fsr4RewriteModule(Modules[pass]);
        ::Test::Fsr4::Write(folder / ::Test::Fsr4::PassName("main", "1080", pass),
                            Bytes(words.data(), words.size_bytes()));
    }
    ::Test::Fsr4::Write(folder / ::Test::Fsr4::InitializerName("main"),
                        ::Test::Fsr4::Initializer());
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn()) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 4 files: entry points main"));
    Bind();
    // Five frames are enough for real releases: with two frames in flight, frames 2, 3 and 4
    // release the dispatches of frames 0, 1 and 2. The result is false each time because pass 9
    // writes the output image.
    for (std::uint64_t frame = 0; frame < 5; ++frame) {
        EXPECT_FALSE(RecordFrame(frame));
    }
    EXPECT_FALSE(LoggedContains("FSR 4 rejected the dispatch"));
    EXPECT_FALSE(LoggedContains("FSR 4 cannot release frame"));
    EXPECT_EQ(UpscalerDetail::Fsr4Queue().size(), 2u) << "frames 3 and 4 wait for the GPU";
    // Here the context owns real GPU objects, so the two dispatches still queued must have
    // finished before TurnOff destroys it.
    static_cast<void>(device().device.waitIdle(device().dispatch));
    Upscaler::TurnOff("done");
    EXPECT_TRUE(UpscalerDetail::Fsr4Queue().empty());
}

} // namespace

} // namespace UpscalerFsr4File
