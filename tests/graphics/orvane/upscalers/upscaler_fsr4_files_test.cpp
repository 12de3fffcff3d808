/*
 * Checks how CheckFsr4Files accepts or refuses a folder of eleven files, ten SPIR-V passes and one
 * initializer, for a model, an output size and a device record. Most tests write a good set into a
 * temporary folder, spoil one thing and compare the exact refusal text. The tests pin an order:
 * presence and length of all files come before the content of any pass, and passes are then judged
 * one by one by number. The fixture swaps the runtime's layout check for one that records its
 * calls. That swap outlives a test unless it is undone, so TearDown restores it.
 */
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "graphics/orvane/upscalers/fsr4_test_files.h"
#include "graphics/orvane/upscalers/upscaler_fsr4.h"
#include "support/test_support.h"

namespace {

using namespace Orvane;
using ::Test::Fsr4::Spirv;
using ::Test::Fsr4::Write;

// Everything enabled, compute subgroups with every operation, room for the largest class.
Upscaler::Fsr4DeviceRecord FullDevice() {
    Upscaler::Fsr4DeviceRecord device;
    device.features.fill(1);
    // One bit for each subgroup operation; clearing 0x20, for example, takes away relative
    // shuffles.
    device.subgroup_operations = 0xFF;
    // 4294967296 bytes, far above the 398707392 needed for 7680x4320. The ull suffix matters, as
    // shifting a 32-bit value by 32 is undefined.
    device.storage_buffer_range = 1ull << 32;
    device.allocation_size = 1ull << 32;
    return device;
}

// Tests change device or layout_result first and then call Check, which reads both at that moment.
class Fsr4Files : public ::testing::Test {
protected:
    void SetUp() override {
        UpscalerDetail::Fsr4Runtime runtime;
        // Stands in for the runtime's layout check, noting the pass number and answering with
        // layout_result. It captures this, so it must not stay installed once the fixture is gone.
        runtime.check_layout = [this](std::span<const std::uint32_t>, std::uint32_t pass) {
            layout_checks.push_back(pass);
            return layout_result;
        };
        UpscalerDetail::UseFsr4Runtime(runtime);
    }
    // Runs even when a test stops at a failed ASSERT, so neither the runtime nor the file hook
    // leaks into the next test.
    void TearDown() override {
        UpscalerDetail::UseFsr4Runtime(std::nullopt);
        UpscalerDetail::UseFsr4FileMeasured(std::nullopt);
    }

    // The defaults select the main model files of the 1080 class, the same ones Pass names.
    Upscaler::Fsr4Check Check(std::uint32_t model = 0, std::uint32_t width = 1920,
                              std::uint32_t height = 1080) {
        return Upscaler::CheckFsr4Files(folder(), model, width, height, device);
    }
    std::filesystem::path folder() const {
        return tmp / "fsr4_lite";
    }
    // Fits only tests that keep the default model and size, as the name is fixed to main and 1080.
    std::filesystem::path Pass(std::uint32_t pass) const {
        return folder() / ::Test::Fsr4::PassName("main", "1080", pass);
    }
    // A refused check carries nothing.
    static void ExpectRefused(const Upscaler::Fsr4Check& check, const std::string& error) {
        EXPECT_EQ(check.error, error);
        EXPECT_FALSE(check.files.has_value());
        EXPECT_TRUE(check.description.empty());
    }

    ::Test::TempDir tmp;
    Upscaler::Fsr4DeviceRecord device = FullDevice();
    // Grows with every Check, so tests that check repeatedly and compare it clear it first.
    std::vector<std::uint32_t> layout_checks;
    std::int32_t layout_result = VK_SUCCESS;
};

TEST_F(Fsr4Files, NamesFollowTheModelAndTheSmallestSizeClassThatFits) {
    // The folder exists but is empty, so all eleven files are missing and the first name reported
    // shows which model and size class were chosen.
    std::filesystem::create_directories(folder());
    struct Case {
        std::uint32_t model, width, height;
        std::string first; // the first missing name, or the refusal when it starts with "FSR"
    };
    // Both sides must fit the class: 1920x1200 is too tall for 1080 and moves to 2160, and
    // 3840x2161 moves to 4320 by a single row. Of the models tried, 4 uses the ultraperf files and
    // 0, 1, 3 and 5 the main ones. Model 6 is refused with the size message even though 1920x1080
    // itself would fit.
    const Case cases[]{
        {0, 1920, 1080, "fsr4_lite_main_1080_pass0.spv"},
        {0, 1920, 1200, "fsr4_lite_main_2160_pass0.spv"},
        {3, 1921, 1080, "fsr4_lite_main_2160_pass0.spv"},
        {5, 3840, 2160, "fsr4_lite_main_2160_pass0.spv"},
        {4, 3840, 2161, "fsr4_lite_ultraperf_4320_pass0.spv"},
        {1, 7680, 4320, "fsr4_lite_main_4320_pass0.spv"},
        {1, 7681, 4320, "FSR 4 supports outputs up to 7680x4320, not 7681x4320"},
        {1, 7680, 4321, "FSR 4 supports outputs up to 7680x4320, not 7680x4321"},
        {1, 0, 1080, "FSR 4 supports outputs up to 7680x4320, not 0x1080"},
        {6, 1920, 1080, "FSR 4 supports outputs up to 7680x4320, not 1920x1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const Upscaler::Fsr4Check check = Check(c.model, c.width, c.height);
        if (c.first.starts_with("FSR")) {
            ExpectRefused(check, c.first);
        } else {
            ExpectRefused(check, "FSR 4: 11 of 11 files are missing in " + folder().string() +
                                     ", first " + c.first);
        }
    }
}

TEST_F(Fsr4Files, StorageAndTheFolderAreCheckedBeforeAnyFile) {
    struct Case {
        std::uint64_t range, allocation;
        std::uint32_t width, height;
        std::string error;
    };
    // Each row leaves one limit a single byte short. The message quotes the smaller of the two
    // limits: in the second row the range allows 4294967296 bytes but an allocation only 99820991,
    // so 99820991 is reported.
    const Case cases[]{
        {25'027'391, 1ull << 32, 1920, 1080,
         "FSR 4 needs storage buffers of 25027392 bytes for 1920x1080, the device allows "
         "25027391"},
        {1ull << 32, 99'820'991, 2560, 1440,
         "FSR 4 needs storage buffers of 99820992 bytes for 2560x1440, the device allows "
         "99820991"},
        {398'707'391, 398'707'392, 7680, 4320,
         "FSR 4 needs storage buffers of 398707392 bytes for 7680x4320, the device allows "
         "398707391"},
    };
    ::Test::Fsr4::WriteSet(folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        device.storage_buffer_range = c.range;
        device.allocation_size = c.allocation;
        ExpectRefused(Check(0, c.width, c.height), c.error);
    }
    device = FullDevice();
    // With both limits equal to the need the check passes, so the comparison is inclusive.
    device.storage_buffer_range = 25'027'392;
    device.allocation_size = 25'027'392;
    EXPECT_TRUE(Check().files.has_value()) << "exactly enough";

    const std::filesystem::path gone = tmp / "absent";
    ExpectRefused(Upscaler::CheckFsr4Files(gone, 0, 1920, 1080, device),
                  "FSR 4 asset folder " + gone.string() + " does not exist");
    // A regular file where the folder should be gets the same message as a path with nothing
    // there.
    Write(tmp / "a_file", {1, 2, 3, 4});
    ExpectRefused(Upscaler::CheckFsr4Files(tmp / "a_file", 0, 1920, 1080, device),
                  "FSR 4 asset folder " + (tmp / "a_file").string() + " does not exist");
}

TEST_F(Fsr4Files, AGoodSetLoadsWholeWithItsDescription) {
    ::Test::Fsr4::WriteSet(folder(), "main", "1080", 3);
    // Pass 0 declares what the device has, pass 4 binds number 2 (only pass 0's counts).
    Spirv zero = Spirv::Compute();
    // Declared as 22 then 9, but described as Float16 then Int16, because the description lists
    // capabilities by number. Shader, number 1, is listed once however many passes declare it.
    zero.Capability(22).Capability(9).Capability(1).Extension("SPV_KHR_16bit_storage");
    Write(Pass(0), zero.Bytes());
    Spirv four = Spirv::Compute();
    // The second argument is the binding number, so this is binding 2 in pass 4. The description
    // still says no, since only pass 0 decides that answer.
    four.Binding(7, 2).Extension("SPV_KHR_8bit_storage").Extension("SPV_KHR_16bit_storage");
    Write(Pass(4), four.Bytes());
    const Upscaler::Fsr4Check check = Check();
    ASSERT_TRUE(check.files.has_value()) << check.error;
    EXPECT_TRUE(check.error.empty());
    EXPECT_EQ(check.description,
              "entry points main pass_main, capabilities Shader Float16 Int16, extensions "
              "SPV_KHR_16bit_storage SPV_KHR_8bit_storage, pre-pass binds depth no");
    // The loaded words must equal the written ones exactly; loading does not rewrite a module.
    EXPECT_EQ(check.files->passes[0], zero.words);
    EXPECT_EQ(check.files->passes[4], four.words);
    EXPECT_EQ(check.files->entry_names[1], "pass_main");
    EXPECT_EQ(check.files->entry_names[2], "main");
    EXPECT_EQ(check.files->initializer, ::Test::Fsr4::Initializer());
    // Each pass goes through the layout check once, in number order.
    EXPECT_EQ(layout_checks, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // No extensions anywhere gives "none"; pass 0's own binding 2 gives "yes".
    ::Test::Fsr4::WriteSet(folder());
    Spirv depth = Spirv::Compute();
    // The same binding number as in pass 4 above, now in pass 0, turns the answer to yes.
    depth.Binding(3, 2);
    Write(Pass(0), depth.Bytes());
    const Upscaler::Fsr4Check plain = Check();
    ASSERT_TRUE(plain.files.has_value()) << plain.error;
    EXPECT_EQ(plain.description, "entry points main pass_main, capabilities Shader, extensions "
                                 "none, pre-pass binds depth yes");
}

TEST_F(Fsr4Files, MissingTooLargeAndWrongSizedFilesAreRefused) {
    ::Test::Fsr4::WriteSet(folder());
    const std::filesystem::path initializer = folder() / ::Test::Fsr4::InitializerName("main");
    std::filesystem::remove(initializer);
    ExpectRefused(Check(), "FSR 4: 1 of 11 files are missing in " + folder().string() +
                               ", first fsr4_lite_main_initializer.bin");

    // A folder or a pipe in a file's place counts as missing, and the pipe is not waited for.
    std::filesystem::remove(Pass(2));
    std::filesystem::remove(Pass(6));
    std::filesystem::create_directory(Pass(2));
    // mkfifo needs a free path, hence the removal before it. Opening a pipe that has no writer
    // normally blocks, so a loader that simply opened it would hang here.
    ASSERT_EQ(::mkfifo(Pass(6).c_str(), 0600), 0);
    // The initializer is still gone, which with passes 2 and 6 makes three. Passes are counted
    // before the initializer, so pass 2 is the first one named.
    ExpectRefused(Check(), "FSR 4: 3 of 11 files are missing in " + folder().string() +
                               ", first fsr4_lite_main_1080_pass2.spv");
    std::filesystem::remove(Pass(2));
    std::filesystem::remove(Pass(6));

    // One byte over the limit refuses at once, even with files missing before it.
    std::filesystem::remove(Pass(0));
    { std::ofstream grow(Pass(5), std::ios::binary | std::ios::trunc); }
    // Sets the length without writing 64 MiB of data. The limit is 67108864 bytes, 64 times 1024
    // times 1024, and this is one more.
    std::filesystem::resize_file(Pass(5), 67'108'865);
    ExpectRefused(Check(),
                  "FSR 4: fsr4_lite_main_1080_pass5.spv holds 67108865 bytes, more than 67108864");
    ::Test::Fsr4::WriteSet(folder());

    // Empty, one byte short and one byte over: the initializer must have exactly 27392 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{27'391}, std::size_t{27'393}}) {
        std::vector<std::uint8_t> bytes = ::Test::Fsr4::Initializer();
        // Cuts the good content or pads it with zeros, so nothing but the length is wrong.
        bytes.resize(size);
        Write(initializer, bytes);
        ExpectRefused(Check(), "FSR 4: fsr4_lite_main_initializer.bin holds " +
                                   std::to_string(size) + " bytes, expected 27392");
    }
    // Holds for the whole test, as layout_checks was never cleared: missing files and wrong
    // lengths are settled before any pass reaches the layout check.
    EXPECT_TRUE(layout_checks.empty()) << "no pass was looked at";
}

// The size taken and the bytes read are one file: one that grows or shrinks after it was
// measured is not read past the size checked, and counts as missing.
TEST_F(Fsr4Files, AFileWhoseLengthChangesWhileItIsReadIsRefused) {
    // The changes are growth past the size limit, one word more and one word less. All are
    // multiples of four, so the refusal cannot come from a file that is not whole words.
    for (const std::int64_t change :
         {std::int64_t{67'108'864}, std::int64_t{4}, std::int64_t{-4}}) {
        SCOPED_TRACE(change);
        ::Test::Fsr4::WriteSet(folder());
        const std::vector<std::uint8_t> original = Spirv::Compute("pass_main").Bytes();
        std::uint64_t taken = 0;
        // Called with the path of a file once its size has been taken, which lets the test change
        // the file before it is read.
        UpscalerDetail::UseFsr4FileMeasured([&](const std::filesystem::path& path) {
            if (path != Pass(3)) {
                return;
            }
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
            std::filesystem::resize_file(path, static_cast<std::uint64_t>(size + change));
            // Kept so the test can tell that the hook really ran on the fresh file; had it not
            // run, taken would still be 0.
            taken = static_cast<std::uint64_t>(size);
        });
        ExpectRefused(Check(), "FSR 4: 1 of 11 files are missing in " + folder().string() +
                                   ", first fsr4_lite_main_1080_pass3.spv");
        EXPECT_EQ(taken, original.size());
        // The hook refers to taken, which ends with this round of the loop, so it has to be
        // removed here and not left to TearDown.
        UpscalerDetail::UseFsr4FileMeasured(std::nullopt);
    }
}

TEST_F(Fsr4Files, PassesThatAreNotOneComputeModuleAreRefused) {
    const auto padded_name = [](std::size_t length) {
        return Spirv::Compute(std::string(length, 'n'));
    };
    Spirv two_entries = Spirv::Compute();
    two_entries.Entry("other");
    Spirv vertex;
    // Execution model 0 is Vertex in SPIR-V; a compute entry point has 5.
    vertex.Capability(1).Entry("main", 0);
    Spirv no_entry;
    no_entry.Capability(1);
    Spirv wrong_magic = Spirv::Compute();
    // The SPIR-V magic number 0x07230203 with its bytes reversed. A module of the other byte order
    // is refused, not converted.
    wrong_magic.words[0] = 0x03022307;
    Spirv zero_count = Spirv::Compute();
    // An instruction's first word holds its word count in the upper half and its opcode in the
    // lower. Here the count is 0, so a walk that advanced by it would never move on.
    zero_count.words.push_back(0x00000011);
    Spirv past_end = Spirv::Compute();
    // Claims five words for the instruction while only two are left in the module.
    past_end.words.push_back(0x00050011);
    past_end.words.push_back(1);
    Spirv unterminated_extension = Spirv::Compute();
    // Opcode 10 is OpExtension. The eight characters fill both words, leaving no room for the
    // terminator, so a reader must stop at the instruction's end.
    unterminated_extension.Op(10, {0x5F565053, 0x5F52484B}); // "SPV_KHR_" and no NUL
    Spirv unterminated_name;
    // Opcode 15 is OpEntryPoint, with execution model 5 and ID 1 ahead of the name.
    unterminated_name.Capability(1).Op(15, {5, 1, 0x6E69616D}); // "main" and no NUL
    Spirv header_only;
    std::vector<std::uint8_t> random(4096);
    // The fixed seed gives the same bytes on every run. The first one is 61, while a little-endian
    // module starts with 3, so the magic number already fails.
    std::uint32_t x = 7;
    for (std::uint8_t& b : random) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    std::vector<std::uint8_t> truncated = Spirv::Compute().Bytes();
    // Drops one whole word, so the length is still a multiple of four and the module has to be
    // refused by its content.
    truncated.resize(truncated.size() - 4);
    std::vector<std::uint8_t> odd = Spirv::Compute().Bytes();
    odd.push_back(0);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The four-word case starts with the right magic number but is shorter than SPIR-V's five-word
    // header. The names of 0 and 128 characters lie just outside the accepted lengths.
    const Case cases[]{
        {"empty", {}},
        {"not whole words", odd},
        {"the header only", header_only.Bytes()},
        {"four words", {3, 2, 0x23, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a wrong magic number", wrong_magic.Bytes()},
        {"two entry points", two_entries.Bytes()},
        {"a vertex entry point", vertex.Bytes()},
        {"no entry point", no_entry.Bytes()},
        {"an instruction of no words", zero_count.Bytes()},
        {"an instruction past the end", past_end.Bytes()},
        {"truncated inside the entry point", truncated},
        {"an unterminated extension", unterminated_extension.Bytes()},
        {"an unterminated entry name", unterminated_name.Bytes()},
        {"an empty entry name", padded_name(0).Bytes()},
        {"a 128-character entry name", padded_name(128).Bytes()},
        {"random bytes", random},
    };
    ::Test::Fsr4::WriteSet(folder());
    const std::string first_refusal = "FSR 4: fsr4_lite_main_1080_pass7.spv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(Pass(7), c.bytes);
        layout_checks.clear();
        ExpectRefused(Check(), first_refusal + " is not a compute SPIR-V module");
        // Passes 0 to 6 have gone through the layout check before pass 7 is judged, and pass 7
        // never gets there. Passes 8 and 9 are not looked at, since the first bad pass ends the
        // check.
        EXPECT_EQ(layout_checks, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    }
    Write(Pass(7), padded_name(127).Bytes());
    EXPECT_TRUE(Check().files.has_value()) << "127 characters are allowed";
}

TEST_F(Fsr4Files, WhatAPassDeclaresMustBeEnabledOnTheDevice) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> capabilities;
        std::vector<std::string> extensions;
        int field;               // the feature byte turned off, or -1
        std::uint32_t subgroups; // the device's compute subgroup operations
        std::string need;        // empty: accepted
    };
    // Capability 4437 is refused even by a device with everything on, as it has no row in the
    // table. 0xDF is 0xFF without 0x20, the relative shuffle bit, so 61 still passes and 66 is the
    // one named. With 9 and 10 declared and only field 1 off, 9 is met and the message names
    // Float64.
    const Case cases[]{
        {"a capability outside the table", {1, 4437}, {}, -1, 0xFF, "SPIR-V capability 4437"},
        {"16-bit floats off", {1, 9}, {}, 0, 0xFF, "SPIR-V capability Float16"},
        {"integer dot products off", {6019}, {}, 5, 0xFF, "SPIR-V capability DotProduct"},
        {"linear derivatives off",
         {5350},
         {},
         16,
         0xFF,
         "SPIR-V capability ComputeDerivativeGroupLinear"},
        {"quad derivatives off",
         {5288},
         {},
         17,
         0xFF,
         "SPIR-V capability ComputeDerivativeGroupQuads"},
        {"no relative shuffles",
         {61, 66},
         {},
         -1,
         0xDF,
         "SPIR-V capability GroupNonUniformShuffleRelative"},
        {"no compute subgroups", {61}, {}, -1, 0, "SPIR-V capability GroupNonUniform"},
        {"the first unmet need is named", {9, 10}, {}, 1, 0xFF, "SPIR-V capability Float64"},
        {"an extension outside the list",
         {1},
         {"SPV_KHR_ray_query"},
         -1,
         0xFF,
         "SPIR-V extension SPV_KHR_ray_query"},
        {"derivatives without the extension enabled",
         {1},
         {"SPV_KHR_16bit_storage", "SPV_KHR_compute_shader_derivatives"},
         15,
         0xFF,
         "SPIR-V extension SPV_KHR_compute_shader_derivatives"},
        {"derivatives with it", {1}, {"SPV_KHR_compute_shader_derivatives"}, -1, 0xFF, ""},
        {"every subgroup operation", {61, 62, 63, 64, 65, 66, 67, 68}, {}, -1, 0xFF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spirv module = Spirv::Compute();
        for (const std::uint32_t capability : c.capabilities) {
            module.Capability(capability);
        }
        for (const std::string& extension : c.extensions) {
            module.Extension(extension);
        }
        Upscaler::Fsr4DeviceRecord support = FullDevice();
        if (c.field >= 0) {
            support.features[static_cast<std::size_t>(c.field)] = 0;
        }
        support.subgroup_operations = c.subgroups;
        // Each case is tried twice, first on the module alone and then through the whole folder
        // check, so the wording of the need has to agree in both.
        const std::optional<Upscaler::Fsr4Module> walked = Upscaler::WalkFsr4Module(module.words);
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(Upscaler::Fsr4Needs(*walked, support), c.need);

        ::Test::Fsr4::WriteSet(folder());
        Write(Pass(8), module.Bytes());
        // Check reads the fixture's device, so the record under test must be put there first.
        device = support;
        const Upscaler::Fsr4Check check = Check();
        if (c.need.empty()) {
            EXPECT_TRUE(check.files.has_value()) << check.error;
        } else {
            ExpectRefused(check, "FSR 4: fsr4_lite_main_1080_pass8.spv needs " + c.need +
                                     ", which the device does not enable");
        }
    }
    // Field 15 counts by its bit 0 for the extension.
    Spirv module = Spirv::Compute();
    module.Extension("SPV_KHR_compute_shader_derivatives");
    Upscaler::Fsr4DeviceRecord odd = FullDevice();
    // 3 has bit 0 set, so the extension counts as enabled although the byte is not 1.
    odd.features[15] = 3;
    EXPECT_EQ(Upscaler::Fsr4Needs(*Upscaler::WalkFsr4Module(module.words), odd), "");
    // 2 has bit 0 clear, so a test for a nonzero byte would wrongly accept it.
    odd.features[15] = 2;
    EXPECT_EQ(Upscaler::Fsr4Needs(*Upscaler::WalkFsr4Module(module.words), odd),
              "SPIR-V extension SPV_KHR_compute_shader_derivatives");
}

TEST_F(Fsr4Files, ALayoutMismatchIsNamedAsVulkanHppNamesTheResult) {
    ::Test::Fsr4::WriteSet(folder());
    struct Case {
        std::int32_t result;
        std::string name;
    };
    // Results with a name lose the VK prefix and the underscores, and others are printed in
    // hexadecimal, so 12345 becomes 3039. The third value is -1000011999 as a signed number, one
    // above VK_ERROR_INVALID_SHADER_NV, and has no name.
    const Case cases[]{
        {VK_ERROR_INVALID_SHADER_NV, "ErrorInvalidShaderNV"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "ErrorOutOfHostMemory"},
        {static_cast<std::int32_t>(0xC4650721), "invalid ( c4650721 )"},
        {12345, "invalid ( 3039 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layout_result = c.result;
        layout_checks.clear();
        ExpectRefused(Check(), "FSR 4: fsr4_lite_main_1080_pass0.spv does not match the Lite "
                               "descriptor layout (" +
                                   c.name + ")");
        // The recording check gives the same answer for every pass, so a single entry shows that
        // the first mismatch stops the work.
        EXPECT_EQ(layout_checks, (std::vector<std::uint32_t>{0}));
    }
}

// With the Lite runtime's own layout check: modules without resources keep to its convention,
// a variable of the wrong kind, a binding outside the convention or an ID bound above 0x100000
// does not, and the refusal names the runtime's result.
TEST_F(Fsr4Files, TheRuntimesLayoutCheckRefusesModulesOffItsConvention) {
    // Removes the recording check that SetUp installed. From here layout_result has no effect and
    // the runtime decides by itself.
    UpscalerDetail::UseFsr4Runtime(std::nullopt);
    ::Test::Fsr4::WriteSet(folder());
    ASSERT_TRUE(Check().files.has_value()) << Check().error;

    // %2 float, %3 a sampled 2D image of it, %4 a pointer to that, %5 the variable.
    const auto image_at = [](std::uint32_t binding, std::uint32_t sampled) {
        Spirv module = Spirv::Compute();
        // Decoration 34 is DescriptorSet, so the variable is placed in set 0. SPIR-V wants
        // decorations ahead of the types and variables, which is why ID 5 is decorated before it
        // is declared.
        module.Op(71, {5, 34, 0}).Binding(5, binding);
        // The sampled operand of the image type is 1 for an image read through a sampler and 2 for
        // a storage image; the cases below vary it against the binding.
        module.Op(22, {2, 32}).Op(25, {3, 2, 1, 0, 0, 0, sampled, 0}).Op(32, {4, 0, 3});
        module.Op(59, {4, 5, 0});
        return module;
    };
    Spirv big_bound = Spirv::Compute();
    // Word 3 of the SPIR-V header is the ID bound. This is one above the highest value accepted.
    big_bound.words[3] = 0x100001;
    struct Case {
        const char* what;
        Spirv module;
        bool fits;
    };
    // The image kind and the binding must agree: kind 2 fits at 130 but not at 2, and kind 1 fits
    // at 3 but not at 128. Binding 30 is refused for the kind tried there.
    const Case cases[]{
        {"a sampled image at a sampled-image binding", image_at(3, 1), true},
        {"a storage image at a storage-image binding", image_at(130, 2), true},
        {"a sampled image at a storage-image binding", image_at(128, 1), false},
        {"a storage image at a sampled-image binding", image_at(2, 2), false},
        {"a binding outside the convention", image_at(30, 1), false},
        {"an ID bound above 0x100000", big_bound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(Pass(4), c.module.Bytes());
        const Upscaler::Fsr4Check check = Check();
        if (c.fits) {
            EXPECT_TRUE(check.files.has_value()) << check.error;
        } else {
            ExpectRefused(check, "FSR 4: fsr4_lite_main_1080_pass4.spv does not match the Lite "
                                 "descriptor layout (ErrorInvalidShaderNV)");
        }
    }
}

TEST(Fsr4Capabilities, TheTableHoldsItsRowsAndNothingElse) {
    const auto row = Upscaler::SpirvCapabilityInfo(66);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, "GroupNonUniformShuffleRelative");
    // -1 means that no feature byte governs the capability; the subgroup operation bits decide
    // instead.
    EXPECT_EQ(row->device_field, -1);
    EXPECT_EQ(row->subgroup_operations, 0x20u);
    EXPECT_EQ(Upscaler::SpirvCapabilityInfo(4449)->device_field, 8);
    EXPECT_EQ(Upscaler::SpirvCapabilityInfo(0)->name, "Matrix");
    std::uint32_t rows = 0;
    // Counts the table by trying each number below 7000, so adding or removing a row in that range
    // means changing the 35 as well. A row numbered 7000 or higher would not be counted.
    for (std::uint32_t number = 0; number < 7000; ++number) {
        rows += Upscaler::SpirvCapabilityInfo(number).has_value() ? 1 : 0;
    }
    EXPECT_EQ(rows, 35u);
    EXPECT_FALSE(Upscaler::SpirvCapabilityInfo(4437).has_value());
}

} // namespace
