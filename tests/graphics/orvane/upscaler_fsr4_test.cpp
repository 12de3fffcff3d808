/*
 * Checks how PlanFsr4 chooses shader modules, weights and subgroup sizes from a set of files,
 * their digests and the GPU's abilities. Files builds the input, Known hashes chosen parts of it
 * so that the plan recognizes them, and ReferenceReorder and ReferenceFloats work out the two
 * converted weight layouts separately from the code under test. The first test compares plans with
 * a table of cases; the second walks the words of the replacement modules and checks their
 * interfaces.
 */
#include "graphics/orvane/upscaler_fsr4.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "graphics/orvane/fsr4_test_files.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscaler.h"

namespace {

using namespace Orvane;
using Upscaler::Fsr4Rewrite;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;

Upscaler::Fsr4Digest Sha256(const void* data, std::size_t size) {
    Upscaler::Fsr4Digest digest{};
    unsigned int length = 0;
    // EVP_Digest writes 32 bytes for SHA-256, so the digest type must hold that many. A failure is
    // recorded without ending the test, since the fatal ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

// Ten distinct passes and the test initializer.
Upscaler::Fsr4Files Files() {
    Upscaler::Fsr4Files files;
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        ::Test::Fsr4::Spirv module = ::Test::Fsr4::Spirv::Compute("pass" + std::to_string(pass));
        files.passes[pass] = module.words;
        // The name differs per pass, so a plan that mixes up the entry names of two passes is
        // caught.
        files.entry_names[pass] = "pass" + std::to_string(pass);
    }
    files.initializer = ::Test::Fsr4::Initializer();
    return files;
}

// The digests of the initializer (when `initializer`) and of the passes in `passes`.
Upscaler::Fsr4Digests Known(const Upscaler::Fsr4Files& files, bool initializer,
                            std::vector<std::uint32_t> passes) {
    // Whatever is not asked for keeps its default digest, which is how a case makes a file unknown
    // to the plan.
    Upscaler::Fsr4Digests digests;
    if (initializer) {
        digests.initializer = Sha256(files.initializer.data(), files.initializer.size());
    }
    for (const std::uint32_t pass : passes) {
        // The digest covers the module's bytes, and a SPIR-V word has 4 of them.
        digests.passes[pass] = Sha256(files.passes[pass].data(), files.passes[pass].size() * 4);
    }
    return digests;
}

// The int8 tables as the modules read them: output byte n of a table of `groups` groups of
// `stride` bytes comes from group n / 16 % groups, 16-byte column n / 16 / groups.
std::vector<std::uint8_t> ReferenceReorder(const std::vector<std::uint8_t>& init) {
    std::vector<std::uint8_t> out;
    for (const auto [offset, groups, stride] : {std::array<std::size_t, 3>{1152, 9, 256},
                                                {4864, 4, 512},
                                                {7040, 9, 256},
                                                {13952, 9, 256}}) {
        // Each run of 16 output bytes comes from the next group, and the column advances once all
        // groups have been visited. In the first table, n = 16 reads byte 1152 + 256 = 1408, and n
        // = 144 returns to group 0 at column 1, byte 1168.
        for (std::size_t n = 0; n < groups * stride; ++n) {
            const std::size_t column = n / 16 / groups;
            const std::size_t group = n / 16 % groups;
            out.push_back(init[offset + group * stride + column * 16 + n % 16]);
        }
    }
    return out;
}

// The float weights, value by value from the formulas.
std::vector<float> ReferenceFloats(const std::vector<std::uint8_t>& init) {
    // Weights are signed: byte 0xFF is -1. Working in double keeps the integer sums exact, and the
    // divisors are powers of two, so rounding happens only once, in put. The byte comparison with
    // the converted weights relies on that.
    const auto w = [&](std::size_t at) { return static_cast<double>(std::int8_t(init[at])); };
    const auto b = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, &init[at], 4);
        return static_cast<double>(v);
    };
    std::vector<float> out;
    const auto put = [&](double v) { out.push_back(static_cast<float>(v)); };
    // Writes 9 * 16 * 16 weights and then 16 biases, one for each i. Each bias takes in -128 times
    // the sum of its own weights, which folds a constant input offset into it. With s = 256, a
    // weight sum of 2 and a stored bias of 512, the result is (-256 + 512) / 256 = 1.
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
            put((-128 * sum + b(bs + 4 * i)) / s);
        }
    };
    // Rows below 16 use d0 and o0, the others d1 and o1. The sum starts at column `first`: when
    // that equals cols it is empty and the -128 term vanishes, and 16 of 32 columns means that
    // only the upper half counts. In the second call below, row 20 with a stored bias of 12800
    // gives 12800 / 128 - 64 = 36.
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
            put((-128 * sum + b(bs + 4 * r)) / (r < 16 ? d0 : d1) - (r < 16 ? o0 : o1));
        }
    };
    // The order of these steps is the order of the output, not of the offsets in the initializer,
    // so moving one shifts the values after it. In each conv and dense call the biases start right
    // where the weights end, as in 7040 + 2304 = 9344.
    conv(7040, 9344, 256);
    dense(9472, 64, 32, 11520, 16, 256, 256, 0, 0);
    dense(11776, 32, 64, 13824, 64, 64, 128, 64, 64);
    conv(13952, 16256, 256);
    dense(16384, 64, 32, 18432, 16, 128, 128, 0, 0);
    dense(18688, 32, 64, 20736, 64, 64, 64, 128, 256);
    for (std::size_t i = 0; i < 2048; ++i) {
        put(w(20864 + i) / 256);
    }
    // These biases have no weight sum, just a fixed 128 taken off after scaling.
    for (std::size_t i = 0; i < 16; ++i) {
        put(b(22912 + 4 * i) / 256 - 128);
    }
    conv(1152, 3456, 128);
    dense(3584, 32, 16, 4096, 16, 512, 512, 0, 0);
    dense(4224, 16, 32, 4736, 32, 64, 64, 64, 64);
    // The 64 columns of a row are stored in four groups of 512 bytes with 16 columns each, and are
    // joined into whole rows here. Row 1, column 20 is read from 4864 + 512 + 16 + 4 = 5396.
    for (std::size_t q = 0; q < 32; ++q) {
        for (std::size_t k = 0; k < 64; ++k) {
            put(w(4864 + 512 * (k / 16) + 16 * q + k % 16) / (q < 16 ? 64 : 128));
        }
    }
    // Rows scale as their weights above do, 64 for the first 16 and 128 for the rest, with no
    // offset.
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

std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return {p, p + size};
}

// Each case states the whole expected plan: the replaced passes, the flags, the weights and the
// log lines. The expected modules and weights are then built from that statement and compared with
// what PlanFsr4 returns.
TEST(Fsr4Plan, EveryChoiceFollowsTheDigestsAndTheGpu) {
    constexpr std::uint32_t Radv = 3;
    constexpr std::uint32_t Lavapipe = 10;
    const std::vector<std::uint32_t> all{0, 2, 5, 7, 9};
    // Says what follows the initializer in the plan's weights: nothing, the reordered int8 tables
    // or the float values.
    enum Weights { Plain, Int8, Float };
    struct Case {
        const char* what;
        // After the driver come three abilities in this order: fast signed dot products, fast
        // mixed dot products and cooperative vectors.
        Upscaler::Fsr4Gpu gpu;
        bool initializer;
        std::vector<std::uint32_t> known;
        bool sharpening;
        std::vector<Fsr4Rewrite> rewrites;
        // In these cases writes_target goes with the DirectOutput9 rewrite. direct_output can also
        // hold without it, when Packed9 or the user's own pass 9 runs with sharpening on.
        bool direct_inputs, direct_output, writes_target;
        Weights weights;
        std::string passes_line, subgroups_line;
    };
    // Neighbouring cases differ in few inputs, to show what each one decides. With cooperative
    // vectors, pass 7 is replaced even when the initializer is unknown, while passes 2 and 5 also
    // need a known initializer. The float rewrites need one as well, so slow dot products with
    // other weights leave the user's modules in place.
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
    // Indexed by the numeric value of Fsr4Rewrite, giving the pass that rewrite takes over: value
    // 3 stands in for pass 7. The table must follow any reordering of that enum.
    constexpr std::array<std::uint32_t, 10> Replaces{0, 2, 5, 7, 2, 5, 7, 9, 9, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Upscaler::Fsr4Plan plan =
            Upscaler::PlanFsr4(files, c.gpu, Known(files, c.initializer, c.known), c.sharpening);
        EXPECT_EQ(plan.rewrites, c.rewrites);
        EXPECT_EQ(plan.direct_inputs, c.direct_inputs);
        EXPECT_EQ(plan.direct_output, c.direct_output);
        EXPECT_EQ(plan.writes_target, c.writes_target);
        EXPECT_EQ(plan.passes_line, c.passes_line);
        EXPECT_EQ(plan.subgroups_line, c.subgroups_line);

        // The user's initializer comes first and unchanged in every case, so offsets into it stay
        // valid when a converted table is appended.
        std::vector<std::uint8_t> weights = files.initializer;
        if (c.weights == Int8) {
            weights.insert(weights.end(), reordered.begin(), reordered.end());
        } else if (c.weights == Float) {
            const std::vector<std::uint8_t> tail = Bytes(floats.data(), floats.size() * 4);
            weights.insert(weights.end(), tail.begin(), tail.end());
        }
        EXPECT_EQ(plan.weights, weights) << "byte for byte";
        // The pointer must lead to the plan's own buffer rather than to the caller's files, and
        // must still do so after the plan has been returned by value.
        EXPECT_EQ(plan.info.initializer, plan.weights.data());
        EXPECT_EQ(plan.info.initializer_size, weights.size());

        // Each pass record holds the user's module or the rewrite that took it, always under
        // the user's entry name; 64-wide subgroups only on RADV with mixed dot products.
        for (std::uint32_t pass = 0; pass < 10; ++pass) {
            SCOPED_TRACE(pass);
            const PortableFsr3::Fsr4PassEntry& entry = plan.info.passes[pass];
            // Starts as the user's module and is swapped if a rewrite of this case covers the
            // pass.
            std::span<const std::uint32_t> want = files.passes[pass];
            for (const Fsr4Rewrite r : c.rewrites) {
                if (Replaces[static_cast<std::uint32_t>(r)] == pass) {
                    want = Upscaler::Fsr4RewriteModule(r);
                }
            }
            // Compares addresses, not contents: the entry has to refer to the user's words or the
            // built-in module directly, so a copy would fail. The files must therefore outlive the
            // plan.
            EXPECT_EQ(entry.code, want.data());
            EXPECT_EQ(entry.byte_size, want.size_bytes());
            EXPECT_STREQ(entry.entry_name, files.entry_names[pass].c_str());
            // The pass must also be known by its digest, and a rewritten pass is not exempt. With
            // passes 2 and 9 known, the other eight keep 0, which requests no particular size.
            const bool wide = c.gpu.driver_id == Radv && c.gpu.mixed_dot &&
                              std::find(c.known.begin(), c.known.end(), pass) != c.known.end();
            EXPECT_EQ(entry.required_subgroup_size, wide ? 64u : 0u);
        }
    }
    // Three tables of 9 * 256 bytes and one of 4 * 512 make 8960 bytes. Checking the reference
    // itself guards against an error in its own loops.
    EXPECT_EQ(reordered.size(), 3u * 2304u + 2048u);
    EXPECT_EQ(Upscaler::ReorderedInt8Weights(files.initializer), reordered);
    const std::vector<float> converted = Upscaler::FloatWeights(files.initializer);
    // Comparing bytes instead of floats also tells 0.0 from -0.0.
    EXPECT_EQ(Bytes(converted.data(), converted.size() * 4),
              Bytes(floats.data(), floats.size() * 4));
}

// Each replacement must offer the bindings and the workgroup size listed for it, since the
// pipeline around the pass stays the same.
TEST(Fsr4Plan, TheProgramsOwnModulesKeepThePassesInterfaces) {
    struct Case {
        Fsr4Rewrite rewrite;
        std::uint32_t x, y;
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
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(module.has_value());
        EXPECT_EQ(module->entry_name, "main");
        std::vector<std::uint32_t> bindings;
        // Stays at zero if the module declares no LocalSize, and the comparison at the end then
        // fails.
        std::array<std::uint32_t, 3> local{};
        // A SPIR-V module starts with a five-word header. After it, the upper half of an
        // instruction's first word is its length in words and the lower half its opcode, so a
        // length of 0 would keep this loop from ending.
        for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
            const std::uint32_t op = words[at] & 0xFFFF;
            // An OpDecorate that sets Binding: the word after the target is the decoration, and
            // the next one is the binding number.
            if (op == 71 && words[at + 2] == 33) {
                bindings.push_back(words[at + 3]);
            }
            if (op == 16 && words[at + 2] == 17) { // OpExecutionMode LocalSize
                local = {words[at + 3], words[at + 4], words[at + 5]};
            }
        }
        // Only the listed bindings are required; a module with further ones still passes.
        for (const std::uint32_t binding : c.bindings) {
            EXPECT_NE(std::find(bindings.begin(), bindings.end(), binding), bindings.end())
                << binding;
        }
        EXPECT_EQ(local, (std::array<std::uint32_t, 3>{c.x, c.y, 1}));
    }
}

} // namespace
