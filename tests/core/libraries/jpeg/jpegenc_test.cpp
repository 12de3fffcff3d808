// The JPEG encoder library's handles and its checks of encode requests, case by case.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/jpeg/jpegenc.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::JpegEnc;

// These tests drive the JPEG encoder library through its guest-facing calls: memory query, create,
// encode and delete. The fixture creates one encoder in its own buffer before each test. The first
// test checks where the handle lands, what it holds and how it ends. The second starts each case
// from one acceptable request, changes it and compares the returned code. Accepted requests report
// a size and a height, yet the output buffer must keep its fill bytes.
class JpegEnc : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The same pair {8, 0} passes the size query below, while a first value of 9 or a second
        // value of 1 is refused there.
        const OrbisJpegEncCreateParam param{8, 0};
        void* made = nullptr;
        // The address is off alignment on purpose: memory is aligned to 32, so memory + 1 forces
        // the library to round up, and the handle must come out at memory + 32. A fatal failure
        // here keeps the test body from running with a null handle.
        ASSERT_EQ(sceJpegEncCreate(&param, memory + 1, 2048, &made), 0);
        handle = made;
    }

    // Builds a request that passes each check, so a case that changes one field fails because of
    // that field. The numbers fit exactly: 64 pixels of 4 bytes make a pitch of 256, and 256 * 36
    // rows = 9216 bytes, which is image_size.
    static OrbisJpegEncEncodeParam Good(const void* image, void* jpeg) {
        OrbisJpegEncEncodeParam p{};
        p.image = image;
        p.jpeg = jpeg;
        p.image_size = 64 * 36 * 4;
        p.jpeg_size = 4096;
        p.image_width = 64;
        p.image_height = 36;
        p.image_pitch = 256;
        p.pixel_format = R8G8B8A8;
        p.encode_mode = 0;
        p.color_space = 1;
        p.sampling_type = 2;
        p.compression_ratio = 50;
        p.restart_interval = 0;
        return p;
    }

    // The 64 spare bytes leave room for the shifted start and the rounding up to the next 32-byte
    // boundary.
    alignas(32) std::uint8_t memory[2048 + 64]{};
    void* handle = nullptr;
    // The 8 spare bytes keep image + 1 with the full image_size inside the array, which the
    // odd-address cases need.
    alignas(16) std::uint8_t image[64 * 36 * 4 + 8]{};
    // Must be declared before the GuestGiven members, which are built from memory and jpeg:
    // members are initialised in declaration order. The 0xCD fill makes a stray write visible.
    std::vector<std::uint8_t> jpeg = std::vector<std::uint8_t>(4096, 0xCD);
    // The game's encoder memory and output, kept in the fixture.
    ::Test::GuestGiven given_memory{memory, sizeof(memory)};
    ::Test::GuestGiven given_jpeg{jpeg};
};

TEST_F(JpegEnc, CreationAlignsTheHandleAndDeletingTwiceFails) {
    EXPECT_EQ(handle, static_cast<void*>(memory + 32));
    // The handle begins with its own address in 8 bytes, followed by a 32-bit value at offset 8,
    // which is why the second read starts at memory + 40.
    std::uint64_t self;
    std::memcpy(&self, memory + 32, 8);
    EXPECT_EQ(self, reinterpret_cast<std::uint64_t>(memory + 32));
    std::uint32_t marker;
    std::memcpy(&marker, memory + 40, 4);
    EXPECT_EQ(marker, 8u);

    const OrbisJpegEncCreateParam good{8, 0};
    const OrbisJpegEncCreateParam size{9, 0};
    const OrbisJpegEncCreateParam attribute{8, 1};
    EXPECT_EQ(sceJpegEncQueryMemorySize(&good), 2048);
    EXPECT_EQ(sceJpegEncQueryMemorySize(nullptr), JpegEncError::InvalidAddress);
    EXPECT_EQ(sceJpegEncQueryMemorySize(&size), JpegEncError::InvalidSize);
    EXPECT_EQ(sceJpegEncQueryMemorySize(&attribute), JpegEncError::InvalidParam);
    void* other = nullptr;
    // One byte less than the 2048 the query reports is already too small.
    EXPECT_EQ(sceJpegEncCreate(&good, memory, 2047, &other), JpegEncError::InvalidSize);
    EXPECT_EQ(sceJpegEncCreate(&good, nullptr, 2048, &other), JpegEncError::InvalidAddress);
    EXPECT_EQ(sceJpegEncCreate(&good, memory, 2048, nullptr), JpegEncError::InvalidAddress);
    // None of the refused creations may store a handle.
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(sceJpegEncDelete(handle), 0);
    EXPECT_EQ(sceJpegEncDelete(handle), JpegEncError::InvalidHandle);
    // The request itself is acceptable, so only the deleted handle can explain the refusal of the
    // encode.
    const OrbisJpegEncEncodeParam p = Good(image, jpeg.data());
    EXPECT_EQ(sceJpegEncEncode(handle, &p, nullptr), JpegEncError::InvalidHandle);
    // One byte past the old handle, an address that is not aligned to 32.
    EXPECT_EQ(sceJpegEncDelete(memory + 33), JpegEncError::InvalidHandle);
    EXPECT_EQ(sceJpegEncDelete(nullptr), JpegEncError::InvalidHandle);
    EXPECT_TRUE(LoggedContains("Invalid handle"));
}

TEST_F(JpegEnc, EveryRuleOfTheRequestHasItsCode) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*change)(OrbisJpegEncEncodeParam&);
        std::int32_t code;
    };
    const Case cases[] = {
        {"valid", [](OrbisJpegEncEncodeParam&) {}, 0},
        {"null input", [](OrbisJpegEncEncodeParam& p) { p.image = nullptr; },
         JpegEncError::InvalidAddress},
        {"odd input",
         [](OrbisJpegEncEncodeParam& p) {
             p.image = static_cast<const std::uint8_t*>(p.image) + 1;
         },
         JpegEncError::InvalidAddress},
        {"null jpeg", [](OrbisJpegEncEncodeParam& p) { p.jpeg = nullptr; },
         JpegEncError::InvalidAddress},
        {"no input size", [](OrbisJpegEncEncodeParam& p) { p.image_size = 0; },
         JpegEncError::InvalidSize},
        {"no jpeg size", [](OrbisJpegEncEncodeParam& p) { p.jpeg_size = 0; },
         JpegEncError::InvalidSize},
        {"width", [](OrbisJpegEncEncodeParam& p) { p.image_width = 65536; },
         JpegEncError::InvalidParam},
        {"height", [](OrbisJpegEncEncodeParam& p) { p.image_height = 65536; },
         JpegEncError::InvalidParam},
        {"no pitch", [](OrbisJpegEncEncodeParam& p) { p.image_pitch = 0; },
         JpegEncError::InvalidParam},
        {"pitch not of 4", [](OrbisJpegEncEncodeParam& p) { p.image_pitch = 258; },
         JpegEncError::InvalidParam},
        {"pitch too big", [](OrbisJpegEncEncodeParam& p) { p.image_pitch = 0x10000004; },
         JpegEncError::InvalidParam},
        {"rows past the input", [](OrbisJpegEncEncodeParam& p) { p.image_pitch = 260; },
         JpegEncError::InvalidParam},
        {"product that wraps in 32 bits",
         [](OrbisJpegEncEncodeParam& p) {
             // 0x10000000 * 16 is 2^32, which becomes 0 in 32 bits and would seem to fit into 9216
             // bytes. The refusal shows that the product is not judged by its low 32 bits.
             p.image_pitch = 0x10000000;
             p.image_height = 16;
         },
         JpegEncError::InvalidParam},
        {"pixel format", [](OrbisJpegEncEncodeParam& p) { p.pixel_format = 2; },
         JpegEncError::InvalidParam},
        {"encode mode", [](OrbisJpegEncEncodeParam& p) { p.encode_mode = 2; },
         JpegEncError::InvalidParam},
        {"colour space", [](OrbisJpegEncEncodeParam& p) { p.color_space = 3; },
         JpegEncError::InvalidParam},
        {"sampling", [](OrbisJpegEncEncodeParam& p) { p.sampling_type = 3; },
         JpegEncError::InvalidParam},
        {"restart interval", [](OrbisJpegEncEncodeParam& p) { p.restart_interval = 65536; },
         JpegEncError::InvalidParam},
        {"RGBA at full sampling", [](OrbisJpegEncEncodeParam& p) { p.sampling_type = 0; },
         JpegEncError::InvalidParam},
        {"RGBA in grey", [](OrbisJpegEncEncodeParam& p) { p.color_space = 2; },
         JpegEncError::InvalidParam},
        {"RGBA pitch under the width", [](OrbisJpegEncEncodeParam& p) { p.image_width = 65; },
         JpegEncError::InvalidParam},
        {"BGRA 422",
         [](OrbisJpegEncEncodeParam& p) {
             p.pixel_format = B8G8R8A8;
             p.sampling_type = 1;
         },
         0},
        {"Y8 odd address and pitch",
         [](OrbisJpegEncEncodeParam& p) {
             // One byte per pixel lifts the alignment rules on address and pitch. 65 * 36 = 2340
             // bytes stay well within image_size.
             p.image = static_cast<const std::uint8_t*>(p.image) + 1;
             p.pixel_format = Y8;
             p.color_space = 2;
             p.sampling_type = 0;
             p.image_pitch = 65;
         },
         0},
        {"Y8 at 420",
         [](OrbisJpegEncEncodeParam& p) {
             // Sampling type 2 is left over from Good, and that is what gets this request refused.
             p.pixel_format = Y8;
             p.color_space = 2;
             p.image_pitch = 64;
         },
         JpegEncError::InvalidParam},
        {"YUYV 7 wide, pitch 16",
         [](OrbisJpegEncEncodeParam& p) {
             // This format takes 2 bytes per pixel, so 7 pixels need at least 14 bytes: a pitch of
             // 16 holds the row, the 12 of the next case does not.
             p.pixel_format = Y8U8Y8V8;
             p.image_width = 7;
             p.image_pitch = 16;
         },
         0},
        {"YUYV 7 wide, pitch 12",
         [](OrbisJpegEncEncodeParam& p) {
             p.pixel_format = Y8U8Y8V8;
             p.image_width = 7;
             p.image_pitch = 12;
         },
         JpegEncError::InvalidParam},
    };
    for (const Case& c : cases) {
        OrbisJpegEncEncodeParam p = Good(image, jpeg.data());
        c.change(p);
        // The sevens are markers that tell an untouched record from one the call has filled in.
        OrbisJpegEncOutputInfo info{7, 7};
        EXPECT_EQ(sceJpegEncEncode(handle, &p, &info), c.code) << c.what;
        if (c.code == 0) {
            // The reported size is the request's whole jpeg_size, 4096, not the length of any
            // encoded data.
            EXPECT_EQ(info.size, 4096u) << c.what;
            EXPECT_EQ(info.height, p.image_height) << c.what;
        } else {
            EXPECT_EQ(info.size, 7u) << c.what;
        }
    }
    EXPECT_EQ(sceJpegEncEncode(handle, nullptr, nullptr), JpegEncError::InvalidAddress);
    EXPECT_EQ(jpeg, std::vector<std::uint8_t>(4096, 0xCD)) << "no JPEG bytes are written";
    // This text comes from the unchanged "valid" case, with the enumerated fields logged by name.
    EXPECT_TRUE(LoggedContains(
        "(STUBBED) image_size = 9216 , jpeg_size = 4096 , image_width = 64 , image_height = 36 , "
        "image_pitch = 256 , pixel_format = ORBIS_JPEG_ENC_PIXEL_FORMAT_R8G8B8A8 , encode_mode = "
        "ORBIS_JPEG_ENC_ENCODE_MODE_NORMAL , color_space = ORBIS_JPEG_ENC_COLOR_SPACE_YCC , "
        "sampling_type = ORBIS_JPEG_ENC_SAMPLING_TYPE_420 , compression_ratio = 50 , "
        "restart_interval = 0"));
    EXPECT_TRUE(LoggedContains("Invalid encode param"));
}

} // namespace
