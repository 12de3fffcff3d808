// A converted executable using the codec, zlib and clock libraries as a game does: the system
// modules load on its request, its own threads queue zlib streams, and a PNG made here goes
// through the decoder and back through the encoder, all by NID.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/jpeg/jpegenc.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/libpng/pngdec.h"
#include "core/libraries/rtc/rtc.h"
#include "core/libraries/zlib/zlib.h"
#include "core/libraries/zlib/zlib_streams.h"
#include "png_files.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace {

using namespace Test::Png;

struct Stream {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint8_t* out;
};

struct Arg {
    Stream streams[3];
    const std::uint8_t* png;
    std::uint32_t png_size;
    std::uint8_t* pixels;
    std::uint8_t* encoded;
    std::uint32_t encoded_size;
    std::uint64_t tick;
    char* text;
};

std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

class CodecsGuest : public Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        const std::string path = std::string(ORVANE_GUEST_DIR) + "/codecs_exe.elf";
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        handle = KernelTest::LoadGuestModule(path);
    }

    static inline std::int32_t handle = -1;
};

TEST_F(CodecsGuest, AGameLoadsTheModulesAndCallsEveryLibraryByNid) {
    ASSERT_GE(handle, 0);
    Common::Log::UpdateLogLevels("Loader:Info Lib.Png:Error");
    // Streams compressed here: one that fits, one that does not, one raw deflate body.
    std::vector<std::uint8_t> plain(30000);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>((i * 7) % 251 + i / 1000);
    }
    std::vector<std::uint8_t> big(100 * 1024, 'a');
    const auto compress_with = ::Test::ZlibStreams::Compress;
    const auto z1 = compress_with(plain, 15);
    const auto z2 = compress_with(big, 15);
    const auto z3 = compress_with(plain, -15);
    std::vector<std::vector<std::uint8_t>> outs(3, std::vector<std::uint8_t>(0x10000));

    const Picture picture = Pattern(64, 36, 7);
    const Bytes png = Encode(picture, 6, 8);
    std::vector<std::uint8_t> pixels(64 * 36 * 4);
    std::vector<std::uint8_t> encoded(64 * 1024);
    char text[64] = {};
    const std::uint64_t tick = 63845219289123456; // 2024-03-05 07:08:09.123456
    Arg arg{{{z1.data(), static_cast<std::uint32_t>(z1.size()), outs[0].data()},
             {z2.data(), static_cast<std::uint32_t>(z2.size()), outs[1].data()},
             {z3.data(), static_cast<std::uint32_t>(z3.size()), outs[2].data()}},
            png.data(),
            static_cast<std::uint32_t>(png.size()),
            pixels.data(),
            encoded.data(),
            static_cast<std::uint32_t>(encoded.size()),
            tick,
            text};
    // The game's output buffers; the test keeps them to compare.
    const ::Test::GuestGiven given_outs[] = {::Test::GuestGiven{outs[0]},
                                             ::Test::GuestGiven{outs[1]},
                                             ::Test::GuestGiven{outs[2]}};
    const ::Test::GuestGiven given_pixels{pixels};
    const ::Test::GuestGiven given_encoded{encoded};
    const ::Test::GuestGiven given_text{text, sizeof(text)};
    const std::vector<std::uint64_t> r = KernelTest::RunOnGuestThread(handle, "run_codecs", &arg);
    ASSERT_EQ(r.size(), 56u);
    const std::vector<std::uint64_t> loads(r.begin(), r.begin() + 5);
    EXPECT_EQ(loads, std::vector<std::uint64_t>(5, 0));
    EXPECT_EQ(r[5], 0u) << "zlib initialises";
    EXPECT_EQ(std::vector<std::uint64_t>(r.begin() + 6, r.begin() + 12),
              std::vector<std::uint64_t>(6, 0))
        << "three threads created, each request done";
    // The results by id: the ids went out in submission order, the statuses say which stream.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> results;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[12 + i * 3], 0u);
        results.emplace_back(r[13 + i * 3], r[14 + i * 3]);
    }
    std::sort(results.begin(), results.end());
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected_results{
        {30000, 0},
        {0x10000, Code(Libraries::Zlib::ZlibError::NoSpace)},
        {0x10000, Code(Libraries::Zlib::ZlibError::Fatal)}};
    EXPECT_EQ(results, expected_results);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), outs[0].begin()));
    EXPECT_EQ(r[21], Code(Libraries::Zlib::ZlibError::Fault));
    EXPECT_EQ(r[22], 0u) << "zlib finalises";

    EXPECT_EQ(r[23], 16u);
    EXPECT_EQ(r[24], 0u);
    EXPECT_EQ(r[25], 0u);
    EXPECT_EQ(r[26], 64u);
    EXPECT_EQ(r[27], 36u);
    EXPECT_EQ(r[28], (64u << 16) | 36u);
    EXPECT_EQ(r[29], Code(Libraries::PngDec::PngDecError::InvalidAddress));
    EXPECT_EQ(r[30], 0u);
    EXPECT_EQ(r[31], 0u);
    std::vector<std::uint8_t> expected;
    for (const Rgba& c : picture.pixels) {
        expected.insert(expected.end(), {c.r, c.g, c.b, c.a});
    }
    EXPECT_EQ(pixels, expected);

    EXPECT_EQ(r[32], 16u);
    EXPECT_EQ(r[33], 0u);
    EXPECT_EQ(r[34], 0u) << "the size returned and stored agree";
    EXPECT_EQ(r[35], 36u);
    EXPECT_EQ(r[36], 0u);
    // The encoded file decodes to the same pixels.
    {
        alignas(16) std::uint8_t memory[16];
        void* dec = nullptr;
        const Libraries::PngDec::OrbisPngDecCreateParam param{0, 0, 64};
        ASSERT_EQ(Libraries::PngDec::scePngDecCreate(&param, memory, 16, &dec), 0);
        std::vector<std::uint8_t> again(pixels.size());
        const ::Test::GuestGiven given_again{again};
        const Libraries::PngDec::OrbisPngDecDecodeParam decode{
            encoded.data(),
            again.data(),
            arg.encoded_size,
            static_cast<std::uint32_t>(again.size()),
            0,
            0,
            0};
        EXPECT_EQ(Libraries::PngDec::scePngDecDecode(dec, &decode, nullptr), (64 << 16) | 36);
        EXPECT_EQ(again, expected);
        Libraries::PngDec::scePngDecDelete(dec);
    }

    EXPECT_EQ(r[37], 2048u);
    EXPECT_EQ(r[38], 0u);
    EXPECT_EQ(r[39], 0u) << "the handle is aligned to 32";
    EXPECT_EQ(r[40], 0u);
    EXPECT_EQ(r[41], 64u);
    EXPECT_EQ(r[42], 0u);
    EXPECT_EQ(r[43], Code(Libraries::JpegEnc::JpegEncError::InvalidHandle));

    EXPECT_EQ(r[44], 0u);
    EXPECT_EQ(r[45], 1u) << "the current tick is after 2022";
    EXPECT_EQ(std::string(text), "2024-03-05T16:08:09.12+09:00");
    const std::vector<std::uint64_t> clock(r.begin() + 46, r.end());
    const std::vector<std::uint64_t> expected_clock{
        0, 0, 1, 0, 2, Code(Libraries::Rtc::RtcError::InvalidPointer), 0, 0, 0, 1};
    EXPECT_EQ(clock, expected_clock)
        << "format, parse back, set, weekday (a Tuesday), a record pointer into nothing, Rudp, "
           "share play clearing its record";
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libScePngDec.sprx"));
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceRtc.sprx"));
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceRudp.sprx"));
    EXPECT_TRUE(LoggedContains("sceRudpInit: (STUBBED) called"));
    EXPECT_TRUE(LoggedContains("(STUBBED) image_size = 9216 , jpeg_size = 64"));
}

// A decoder made in the 16 bytes its size query answers and deleted twice, and zlib initialised
// with a wild buffer and a size of 2^30, twice, then finalised twice. The creation reads neither
// argument of the initialisation, and a deletion of a decoder that is gone has nothing to do:
// both answer 0.
TEST_F(CodecsGuest, RepeatedAndWildCallsAnswerWhatTheirLibrariesAnswer) {
    ASSERT_GE(handle, 0);
    const std::vector<std::uint64_t> r = KernelTest::RunOnGuestThread(handle, "run_repeated",
                                                                      nullptr);
    const std::vector<std::uint64_t> expected{
        0, 1, // the decoder, at its memory
        0, 0, // deleted twice
        0, Code(Libraries::Zlib::ZlibError::AlreadyInitialized),
        0, Code(Libraries::Zlib::ZlibError::NotInitialized),
    };
    EXPECT_EQ(r, expected);
}

} // namespace
