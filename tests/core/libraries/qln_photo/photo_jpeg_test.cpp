/*
 * Checks a JPEG decoder and encoder that are called through C-style functions taking raw parameter
 * blocks. The decode tests make streams with stb_image_write, ImageMagick or by hand, describe
 * them in a Stream or DecodeParam, and compare the returned code, the header fields and the pixels
 * with what is expected. The encode tests share a fixture that creates a handle, clears the
 * renderer's photo and installs a stepping clock before a request is built. A large enough 1024 x
 * 1024 result also travels on into the gallery, where the tests fetch its pending name and look at
 * the file. Buffers cut to an exact length show where reading and writing must stop.
 */
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "core/address_space.h"
#include "core/libraries/qln_photo/photo_fixture.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "graphics/orvane/photo/photo.h"

namespace {

using namespace Libraries::QlnPhoto;
using PhotoTest::EncodeParam;
using PhotoTest::Guarded;

// The words are reinterpreted in place, not copied, so the caller's array has to live until the
// call that receives the pointer returns.
const Libraries::JpegEnc::OrbisJpegEncCreateParam* AsCreateParam(const std::uint32_t* words) {
    return reinterpret_cast<const Libraries::JpegEnc::OrbisJpegEncCreateParam*>(words);
}

// The argument of sceJpegDecParseHeader: the pointer at offset 0 and the 32-bit size at offset 8.
// A size of 0 asks for the length to be found by scanning.
struct Stream {
    const std::uint8_t* data;
    std::uint32_t size;
};

// The argument of sceJpegDecDecode. Its defaults leave alpha and pitch at 0, which the decoder
// takes as opaque pixels and tightly packed rows, so a simple test sets just data, size and
// output. It has no field for the output's size.
struct alignas(8) DecodeParam {
    const std::uint8_t* data = nullptr;
    std::uint8_t* output = nullptr;
    std::uint64_t unused = 0;
    std::uint32_t size = 0;
    // Fourteen bytes after the size, which ends at offset 28, bring alpha to offset 42.
    std::uint8_t unread[14]{};
    std::uint16_t alpha = 0;
    std::uint32_t pitch = 0;
};
// The struct is handed over by address, so a member that moved would be read as another one
// without any compile error; these checks turn that into one.
static_assert(offsetof(DecodeParam, size) == 24 && offsetof(DecodeParam, alpha) == 42 &&
              offsetof(DecodeParam, pitch) == 44);

// What the decoder writes about a stream. Without padding the members add up to 4 + 4 + 2 + 2 + 4
// + 12 + 4 + 4 = 36 bytes.
struct Info {
    std::uint32_t width, height;
    std::uint16_t kind, kind2;
    std::uint32_t components;
    std::uint8_t zero[12];
    std::uint32_t out_width, out_height;
};
static_assert(sizeof(Info) == 36);

// Supplies an address that is not null. Decoding succeeds with it although sceJpegDecCreate never
// made it, so the decode tests need no real handle.
int g_handle_byte = 0;
void* Handle() {
    return &g_handle_byte;
}

class JpegDec : public Test::LoggedTest {};

TEST_F(JpegDec, HeadersOfColourAndGreyStreams) {
    const auto colour = PhotoTest::StbJpeg(640, 480, 3);
    Info info{};
    // Filled with a non-zero pattern so that the zero bytes checked below must have been written
    // by the call; a zeroed struct would pass even if they were left alone.
    std::memset(&info, 0xAA, sizeof(info));
    Stream s{colour.data(), static_cast<std::uint32_t>(colour.size())};
    ASSERT_EQ(sceJpegDecParseHeader(&s, &info), 0);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 480u);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.kind2, 2);
    EXPECT_EQ(info.components, 3u);
    for (const std::uint8_t b : info.zero) {
        EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(info.out_width, 640u);
    EXPECT_EQ(info.out_height, 480u);
    // stb_image_write writes three components even for grey pixels; ImageMagick writes one.
    const auto grey = PhotoTest::MagickJpeg(17, 9, "-colorspace Gray");
    // Skipping leaves the test at this point, but the colour checks above have already run, so a
    // machine without ImageMagick still covers them.
    if (grey.empty()) {
        GTEST_SKIP() << "no convert";
    }
    s = {grey.data(), static_cast<std::uint32_t>(grey.size())};
    ASSERT_EQ(sceJpegDecParseHeader(&s, &info), 0);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.kind2, 0);
    EXPECT_EQ(info.components, 1u);
    // ImageMagick's progressive and CMYK files.
    for (const char* options : {"-interlace Plane", "-colorspace CMYK"}) {
        const auto file = PhotoTest::MagickJpeg(33, 21, options);
        if (file.empty()) {
            GTEST_SKIP() << "no convert";
        }
        s = {file.data(), static_cast<std::uint32_t>(file.size())};
        ASSERT_EQ(sceJpegDecParseHeader(&s, &info), 0) << options;
        EXPECT_EQ(info.width, 33u);
        // A CMYK file holds four components, yet the header answers three, as for any colour
        // picture here.
        EXPECT_EQ(info.components, 3u);
    }
}

TEST_F(JpegDec, TheStreamLengthRuleAndItsScan) {
    const auto jpeg = PhotoTest::StbJpeg(16, 16, 3);
    Info info{};
    // Size 0 or above 16 MiB: up to the first end marker.
    for (const std::uint32_t size : {0u, 0x1000001u}) {
        // 0x1000001 is 16 MiB plus one byte. Neither size is the stream's real length, so success
        // means that the length came from the scan.
        Stream s{jpeg.data(), size};
        EXPECT_EQ(sceJpegDecParseHeader(&s, &info), 0) << size;
    }
    // A whole stream just below an unmapped host page that shares its guest page is found.
    {
        constexpr std::size_t host_page = 4096;
        // The stream must fit into the one host page that stays mapped in front of the hole.
        ASSERT_LT(jpeg.size(), host_page);
        // Aligning the start gives up as much as one guest page, so three are mapped to keep two
        // whole ones after it.
        const std::size_t span = 3 * Core::GuestPageSize;
        auto* area = static_cast<std::uint8_t*>(
            mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(area, MAP_FAILED);
        const auto at = reinterpret_cast<std::uintptr_t>(area);
        // Moves up to the next guest page boundary. If the area is already aligned, the remainder
        // is 0 and this skips a full page, which still lies inside the three.
        auto* base = area + (Core::GuestPageSize - at % Core::GuestPageSize);
        // Unmaps the second host page of the guest page, leaving readable and unreadable memory
        // within the same guest page.
        ASSERT_EQ(munmap(base + host_page, host_page), 0);
        // The last byte of the stream lies directly before the hole, so a scan that read one byte
        // past the end marker would fault.
        std::memcpy(base + host_page - jpeg.size(), jpeg.data(), jpeg.size());
        Stream s{base + host_page - jpeg.size(), 0};
        EXPECT_EQ(sceJpegDecParseHeader(&s, &info), 0);
        // The area is released as two pieces around the hole. Unmapping it in one go would also
        // cover the hole, whose addresses may have been given to another mapping since.
        munmap(area, static_cast<std::size_t>(base + host_page - area));
        munmap(base + 2 * host_page, static_cast<std::size_t>(area + span - base - 2 * host_page));
    }
    // Without an end marker, the scan stops at the end of readable memory.
    Guarded cut(jpeg.size() - 2);
    // The two bytes left out are the end marker FF D9, so the scan finds none before the readable
    // memory ends.
    std::memcpy(cut.data(), jpeg.data(), cut.size());
    Stream s{cut.data(), 0};
    EXPECT_EQ(sceJpegDecParseHeader(&s, &info), DecInvalid);
    EXPECT_TRUE(LoggedContains("Not a JPEG stream, size = 0")) << Logged();
    // An explicit size past readable memory is refused, not read.
    s = {cut.data(), static_cast<std::uint32_t>(cut.size() + 100)};
    EXPECT_EQ(sceJpegDecParseHeader(&s, &info), DecInvalid);
    // Not beginning with FF D8.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0xFF, 0xD9};
    // These bytes do end in FF D9, so a scan can find an end; the refusal has to come from how
    // they begin. The same bytes are then tried with their true size.
    s = {png, 0};
    EXPECT_EQ(sceJpegDecParseHeader(&s, &info), DecInvalid);
    s = {png, sizeof(png)};
    EXPECT_EQ(sceJpegDecParseHeader(&s, &info), DecInvalid);
    // Null pointers: no log line.
    const std::size_t lines = LoggedCount("Not a JPEG stream");
    // The size is not 0 here, so the null pointer alone is the reason for the refusal.
    Stream null_data{nullptr, 10};
    EXPECT_EQ(sceJpegDecParseHeader(nullptr, &info), DecInvalid);
    EXPECT_EQ(sceJpegDecParseHeader(&s, nullptr), DecInvalid);
    EXPECT_EQ(sceJpegDecParseHeader(&null_data, &info), DecInvalid);
    EXPECT_EQ(LoggedCount("Not a JPEG stream"), lines) << "null pointers log nothing";
}

// Decodes the whole stream into `width` x `height` RGBA rows at the default pitch.
std::vector<std::uint8_t> DecodeWhole(const std::vector<std::uint8_t>& jpeg, int width,
                                      int height) {
    std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
    DecodeParam p;
    p.data = jpeg.data();
    p.size = static_cast<std::uint32_t>(jpeg.size());
    p.output = out.data();
    // An ASSERT cannot be used in a function that returns a value, so a failed decode is recorded
    // and the buffer is returned as it stands. Callers then compare pixels that may still be zero.
    EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), 0);
    return out;
}

TEST_F(JpegDec, DecodesRowsAtThePitchWithTheAlphaAsked) {
    const int w = 12, h = 5;
    const auto jpeg = PhotoTest::StbJpeg(w, h, 3);
    // The rows at the plain pitch; the colours themselves are the next test's.
    const std::vector<std::uint8_t> reference = DecodeWhole(jpeg, w, h);
    // One pitch and alpha request with its outcome: `used` is the distance between rows that the
    // decoder should really apply, and `a` the alpha byte each pixel should get.
    struct Case {
        std::uint32_t pitch;
        std::uint16_t alpha;
        std::uint32_t used;
        std::uint8_t a;
    };
    // A row takes 12 x 4 = 48 bytes. Pitches 64 and 48 + 65536 are applied, while 0, 50,
    // 0x0FFFFFFF, 48 + 65540 and 44 fall back to 48 without an error. An alpha of 0 gives 255, and
    // one above a byte gives its high byte: 0x4000 becomes 0x40.
    for (const Case c : {Case{0, 0, 48, 255}, Case{64, 0x80, 64, 0x80}, Case{50, 0x4000, 48, 0x40},
                         Case{0x0FFFFFFF, 255, 48, 255}, Case{48 + 65536, 1, 48 + 65536, 1},
                         Case{48 + 65540, 0, 48, 255}, Case{44, 0, 48, 255}}) {
        // Sized by the pitch that should be applied, not the one requested, and filled with a
        // marker that shows which bytes the decoder left alone.
        std::vector<std::uint8_t> out(std::size_t(c.used) * h, 0xEE);
        DecodeParam p;
        p.data = jpeg.data();
        p.size = static_cast<std::uint32_t>(jpeg.size());
        p.output = out.data();
        p.alpha = c.alpha;
        p.pitch = c.pitch;
        Info info{};
        ASSERT_EQ(sceJpegDecDecode(Handle(), &p, &info), 0) << c.pitch;
        EXPECT_EQ(info.width, 12u);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w * 4; ++x) {
                // Every fourth byte is the alpha asked for; the other three must match the decode
                // at the plain pitch, so the pitch may move rows but not change colours.
                const std::uint8_t want = x % 4 == 3 ? c.a : reference[y * w * 4 + x];
                ASSERT_EQ(out[y * c.used + x], want) << c.pitch << " " << x << "," << y;
            }
            // For pitch 64 this looks at bytes 48 to 63 of each row but the last: the gap belongs
            // to the caller and must keep its marker.
            for (std::uint32_t x = w * 4; x < c.used && y < h - 1; ++x) {
                ASSERT_EQ(out[y * c.used + x], 0xEE) << "between rows";
            }
        }
    }
}

// CMYK and grey streams come out as RGB(A), progressive ones as sequential ones do.
TEST_F(JpegDec, EveryColourKindDecodesToItsColours) {
    struct Case {
        const char* options;
        bool grey;
    };
    for (const Case c : {Case{"", false}, Case{"-colorspace Gray", true},
                         Case{"-colorspace CMYK", false}, Case{"-interlace Plane", false}}) {
        SCOPED_TRACE(c.options);
        const auto jpeg = PhotoTest::MagickJpeg(16, 32, c.options);
        if (jpeg.empty()) {
            GTEST_SKIP() << "no convert";
        }
        const std::vector<std::uint8_t> out = DecodeWhole(jpeg, 16, 32);
        // Red at the top, blue at the bottom (grey: their luma).
        const std::uint8_t* top = &out[0];
        // Row 31 and column 8 of a picture 16 pixels wide: (31 x 16 + 8) x 4 = byte 2016, in the
        // middle of the last row.
        const std::uint8_t* bottom = &out[(31 * 16 + 8) * 4];
        if (c.grey) {
            EXPECT_EQ(top[0], top[1]);
            EXPECT_EQ(top[1], top[2]);
            // Pure red has a luma of 0.299 x 255, about 76, and pure blue 0.114 x 255, about 29.
            // The tolerance of 24 leaves room for JPEG loss yet keeps the two apart.
            EXPECT_NEAR(top[0], 76, 24);
            EXPECT_NEAR(bottom[0], 29, 24);
        } else {
            // Red and blue are tested at both ends, so a decoder that exchanged the two channels
            // or turned the picture upside down would fail. The limits allow for lossy colours.
            EXPECT_GT(top[0], 200);
            EXPECT_LT(top[2], 56);
            EXPECT_LT(bottom[0], 56);
            EXPECT_GT(bottom[2], 200);
        }
        EXPECT_EQ(top[3], 255);
    }
}

// Streams that broke an earlier decoder, as the fuzz target found them: a u16 alpha request and
// a u32 pitch, then the stream. Each answers a code that does not depend on what the heap held
// before (those decoders read tables the stream never defined), and nothing is written past the
// picture.
TEST_F(JpegDec, DamagedStreamsTheFuzzTargetFoundAnswerTheSameWhateverTheHeapHeld) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_FUZZ_SEEDS)) {
        if (entry.path().filename().string().starts_with("jpeg_found_")) {
            found.push_back(entry.path());
        }
    }
    // Without this, a seed folder with no matching file would let the loop below run zero times
    // and the test pass.
    ASSERT_FALSE(found.empty());
    for (const std::filesystem::path& file : found) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // The first six bytes are the request, two for alpha and four for pitch, so at least one
        // byte must be left for the stream.
        ASSERT_GT(bytes.size(), 6u);
        Guarded stream(bytes.size() - 6);
        std::memcpy(stream.data(), bytes.data() + 6, stream.size());
        std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> results;
        // Fresh allocations filled with one byte, then with another.
        for (const int fill : {0x100, 0x5A}) {
            // glibc fills new allocations with the complement of the value's low byte: 0x100 gives
            // 0xFF and 0x5A gives 0xA5. A plain 0 would switch the filling off, hence 0x100 for a
            // low byte of zero.
            mallopt(M_PERTURB, fill);
            // Both runs start from the same 0xEE bytes, so whatever the decoder does not write
            // compares equal, and a difference can come only from what it wrote.
            Guarded out(1 << 20, 0xEE);
            DecodeParam p;
            p.data = stream.data();
            p.size = static_cast<std::uint32_t>(stream.size());
            p.output = out.data();
            // Copied bytewise because the values sit in the file without regard to alignment.
            std::memcpy(&p.alpha, bytes.data(), 2);
            std::memcpy(&p.pitch, bytes.data() + 2, 4);
            const std::int32_t result = sceJpegDecDecode(Handle(), &p, nullptr);
            // The setting holds for the whole process, so it is switched off again at once, before
            // the results are copied and other tests run.
            mallopt(M_PERTURB, 0);
            // Damage need not make a stream undecodable, so either code is accepted here; what
            // matters is that both runs agree.
            EXPECT_TRUE(result == 0 || result == DecInvalid) << result;
            results.emplace_back(result,
                                 std::vector<std::uint8_t>(out.data(), out.data() + out.size()));
        }
        EXPECT_EQ(results[0].first, results[1].first);
        EXPECT_TRUE(results[0].second == results[1].second) << "the pixels came from the heap";
    }
}

TEST_F(JpegDec, RefusesOutputItCannotHoldAndPicturesTooLarge) {
    const int w = 8, h = 4;
    const auto jpeg = PhotoTest::StbJpeg(w, h, 3);
    {
        // One byte short of (h - 1) x pitch + w x 4.
        Guarded out((h - 1) * 40 + w * 4 - 1, 0x5A);
        DecodeParam p;
        p.data = jpeg.data();
        p.size = static_cast<std::uint32_t>(jpeg.size());
        p.output = out.data();
        p.pitch = 40;
        // The request does not say how large the output is, so the refusal must come from finding
        // that the memory behind the pointer ends too early, and it must come before the first
        // pixel is written.
        EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), DecInvalid);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out.data()[i], 0x5A) << "nothing written";
        }
        // 3 x 40 + 32 = 152 bytes are enough: the last row needs its pixels but not the rest of
        // its pitch, which would make 160.
        Guarded exact((h - 1) * 40 + w * 4);
        p.output = exact.data();
        EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), 0);
    }
    // A 21-byte stream that declares 16384 x 16384 pixels: its header reads, it does not decode.
    const std::uint8_t huge[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x40, 0x00, 0x40, 0x00,
                                 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
    Stream s{huge, sizeof(huge)};
    Info info{};
    ASSERT_EQ(sceJpegDecParseHeader(&s, &info), 0);
    EXPECT_EQ(info.width, 16384u);
    // The declared picture would need 16384 x 16384 x 4 bytes, or 1 GiB, against these 64, so the
    // decoder has to refuse before it writes.
    std::uint8_t small[64];
    DecodeParam p;
    p.data = huge;
    p.size = sizeof(huge);
    p.output = small;
    EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), DecInvalid);
    EXPECT_TRUE(LoggedContains("Decode failed, size = 21")) << Logged();
    // Damaged, truncated and empty streams: the codes, nothing beyond the buffer.
    std::vector<std::uint8_t> damaged = jpeg;
    // The braced list in the loop below needs pointers of one type; `&damaged` on its own would be
    // a pointer to a non-const vector and would not match `&truncated`.
    const std::vector<std::uint8_t>* damaged_view = &damaged;
    // Starting at byte 20 keeps the opening FF D8 intact, so the stream gets past the first check
    // and the damage meets the decoder itself.
    for (std::size_t i = 20; i < damaged.size(); i += 7) {
        damaged[i] ^= 0x5A;
    }
    const std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    for (const std::vector<std::uint8_t>* stream : {damaged_view, &truncated}) {
        Guarded out(w * 4 * h, 0x5A);
        p.data = stream->data();
        p.size = static_cast<std::uint32_t>(stream->size());
        p.output = out.data();
        // The damaged stream may still decode or may be refused; only the truncated one has a
        // fixed answer, checked below.
        const std::int32_t result = sceJpegDecDecode(Handle(), &p, nullptr);
        EXPECT_TRUE(result == 0 || result == DecInvalid);
        if (stream == &truncated) {
            // A torn photo is refused, not shown half grey.
            EXPECT_EQ(result, DecInvalid);
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out.data()[i], 0x5A) << "nothing written";
            }
        }
    }
    // Size 0 selects the scan for an end marker, and the two zero bytes hold neither a start nor
    // an end.
    p.size = 0;
    const std::uint8_t nothing[2] = {0, 0};
    p.data = nothing;
    EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), DecInvalid);
    const std::size_t lines = LoggedCount("Decode");
    EXPECT_EQ(sceJpegDecDecode(nullptr, &p, nullptr), DecInvalid);
    p.output = nullptr;
    EXPECT_EQ(sceJpegDecDecode(Handle(), &p, nullptr), DecInvalid);
    EXPECT_EQ(LoggedCount("Decode"), lines) << "null pointers log nothing";
}

TEST_F(JpegDec, HandlesAreMadeInTheGamesMemory) {
    EXPECT_EQ(sceJpegDecQueryMemorySize(nullptr), 2048);
    alignas(16) std::uint8_t memory[64]{};
    const std::uint32_t param[3] = {0, 0, 0x1234};
    void* handle = nullptr;
    // The memory begins one byte past a 16-byte boundary, so the handle is placed at the next
    // boundary, memory + 16, not at the address passed in.
    ASSERT_EQ(sceJpegDecCreate(param, memory + 1, 63, &handle), 0);
    ASSERT_EQ(handle, memory + 16);
    // The handle is a record inside the caller's memory: first its own address, then three words,
    // of which the second repeats the third word of the creation parameter.
    std::uint64_t self;
    std::uint32_t fields[3];
    std::memcpy(&self, memory + 16, 8);
    std::memcpy(fields, memory + 24, 12);
    EXPECT_EQ(self, reinterpret_cast<std::uint64_t>(memory + 16));
    EXPECT_EQ(fields[0], 24u);
    EXPECT_EQ(fields[1], 0x1234u);
    EXPECT_EQ(fields[2], 0u);
    // Aligning memory + 1 to memory + 16 uses up 15 of the 38 bytes and leaves 23, one fewer than
    // the 24 recorded in the handle.
    EXPECT_EQ(sceJpegDecCreate(param, memory + 1, 38, &handle), DecInvalid) << "no room";
    EXPECT_EQ(sceJpegDecCreate(nullptr, memory, 64, &handle), DecInvalid);
    EXPECT_EQ(sceJpegDecCreate(param, memory, 64, nullptr), DecInvalid);
    // Still the handle of the first, successful creation: the refused calls above were given the
    // same variable and did not clear it, or this would answer DecInvalid.
    EXPECT_EQ(sceJpegDecDelete(handle), 0);
    EXPECT_EQ(sceJpegDecDelete(nullptr), DecInvalid);
}

// Fixture of the encoder tests. On top of the gallery's own setup it holds a live encoder handle,
// an output buffer and the renderer's photo state, which is shared by the process and therefore
// reset both before and after each test.
class JpegEnc : public PhotoTest::GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        const std::uint32_t create[2] = {8, 0};
        // Deliberately begins off alignment: the handle then lies at memory + 32, the next
        // multiple of 32. The array's 2100 bytes have room for the offset of 5 plus 2048.
        ASSERT_EQ(sceJpegEncCreate(AsCreateParam(create), memory + 5, 2048, &handle), 0);
        Orvane::PhotoDetail::Reset(nullptr);
        // With this clock a wait for a photo that never arrives runs out after a few readings
        // instead of in real time.
        Orvane::PhotoDetail::SetClock(&Tick);
    }
    void TearDown() override {
        // Undone before the base class is torn down, in the reverse order of SetUp, so that no
        // later test inherits the stepping clock.
        Orvane::PhotoDetail::SetClock(nullptr);
        Orvane::PhotoDetail::Reset(nullptr);
        GalleryTest::TearDown();
    }
    static std::int64_t Tick() {
        // Kept across tests, so the time never goes backwards; each reading is a thousand million
        // units after the one before.
        static std::int64_t now = 0;
        return now += 1'000'000'000;
    }
    // A request over `pixels` (RGBA rows of `width` x 4 bytes).
    EncodeParam Request(std::vector<std::uint8_t>& pixels, std::uint32_t width,
                        std::uint32_t height) {
        // Points into the caller's vector and the fixture's `out`, so neither may be resized or
        // destroyed while the request is in use. Fields not set here, such as format and quality,
        // keep the defaults of EncodeParam.
        EncodeParam p;
        p.source = pixels.data();
        p.source_size = static_cast<std::uint32_t>(pixels.size());
        p.output = out.data();
        p.output_size = static_cast<std::uint32_t>(out.size());
        p.width = width;
        p.height = height;
        p.pitch = width * 4;
        return p;
    }
    alignas(32) std::uint8_t memory[2100]{};
    void* handle = nullptr;
    // 4 MiB, as many bytes as a 1024 x 1024 RGBA picture has uncompressed. Each encode overwrites
    // it from the start, so a result needed later must be copied out.
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(4 << 20);
};

TEST_F(JpegEnc, CreateDeleteAndQuery) {
    EXPECT_EQ(handle, memory + 32);
    const std::uint32_t good[2] = {8, 0}, wrong_size[2] = {7, 0}, wrong_attribute[2] = {8, 1};
    EXPECT_EQ(sceJpegEncQueryMemorySize(AsCreateParam(good)), 2048);
    EXPECT_EQ(sceJpegEncQueryMemorySize(nullptr), EncInvalidPointer);
    EXPECT_EQ(sceJpegEncQueryMemorySize(AsCreateParam(wrong_size)), EncInvalidSize);
    EXPECT_EQ(sceJpegEncQueryMemorySize(AsCreateParam(wrong_attribute)), EncInvalidParam);
    void* other = nullptr;
    alignas(32) std::uint8_t more[4096];
    EXPECT_EQ(sceJpegEncCreate(AsCreateParam(good), nullptr, 4096, &other), EncInvalidPointer);
    // One byte below the 2048 that sceJpegEncQueryMemorySize reports.
    EXPECT_EQ(sceJpegEncCreate(AsCreateParam(good), more, 2047, &other), EncInvalidSize);
    EXPECT_EQ(sceJpegEncCreate(AsCreateParam(good), more, 4096, nullptr), EncInvalidPointer);
    EXPECT_TRUE(LoggedContains("Invalid handle output"));
    ASSERT_EQ(sceJpegEncCreate(AsCreateParam(good), more, 4096, &other), 0);
    EXPECT_EQ(sceJpegEncDelete(other), 0);
    EXPECT_EQ(sceJpegEncDelete(other), EncInvalidHandle) << "its first word is cleared";
    EXPECT_EQ(sceJpegEncDelete(more + 32), EncInvalidHandle);
}

TEST_F(JpegEnc, EveryRefusal) {
    // Exactly 64 x 16 pixels of four bytes, 4096 in all, so taking a single byte off source_size
    // already leaves the last row incomplete.
    std::vector<std::uint8_t> pixels(64 * 16 * 4, 0x80);
    struct Case {
        const char* what;
        std::function<void(EncodeParam&)> change;
        std::int32_t code;
    };
    const std::vector<Case> cases = {
        {"null source", [](EncodeParam& p) { p.source = nullptr; }, EncInvalidPointer},
        {"misaligned source",
         [&](EncodeParam& p) {
             p.source = pixels.data() + 1;
             // 252 is also below the 256 bytes of a row, which alone gives EncInvalidParam. The
             // pointer code expected here means that the address is checked before the pitch.
             p.pitch = 252;
         },
         EncInvalidPointer},
        {"null output", [](EncodeParam& p) { p.output = nullptr; }, EncInvalidPointer},
        {"source size 0", [](EncodeParam& p) { p.source_size = 0; }, EncInvalidSize},
        {"output size 0", [](EncodeParam& p) { p.output_size = 0; }, EncInvalidSize},
        {"width", [](EncodeParam& p) { p.width = 65536; }, EncInvalidParam},
        {"height", [](EncodeParam& p) { p.height = 65536; }, EncInvalidParam},
        {"pitch 0", [](EncodeParam& p) { p.pitch = 0; }, EncInvalidParam},
        {"pitch too large", [](EncodeParam& p) { p.pitch = 0x10000000; }, EncInvalidParam},
        {"pitch not of 4", [](EncodeParam& p) { p.pitch = 258; }, EncInvalidParam},
        {"pitch below width", [](EncodeParam& p) { p.pitch = 252; }, EncInvalidParam},
        {"rows past the source", [](EncodeParam& p) { p.source_size -= 1; }, EncInvalidParam},
        {"pitch x height of 2^31",
         [](EncodeParam& p) {
             // 0x0FFFFFFC is a multiple of 4 just below the refused 0x10000000. Times 9 it gives
             // 2,415,919,068, above 2^31, while times 8 it would stay below. The huge source_size
             // keeps the check of the rows against the source from being the cause.
             p.pitch = 0x0FFFFFFC;
             p.height = 9;
             p.source_size = 0xFFFFFFFF;
         },
         EncInvalidParam},
        {"word 38", [](EncodeParam& p) { p.word38 = 2; }, EncInvalidParam},
        {"colour kind", [](EncodeParam& p) { p.colour = 3; }, EncInvalidParam},
        {"grey kind for colour", [](EncodeParam& p) { p.colour = 2; }, EncInvalidParam},
        {"byte 42", [](EncodeParam& p) { p.byte42 = 3; }, EncInvalidParam},
        {"byte 42 zero for colour", [](EncodeParam& p) { p.byte42 = 0; }, EncInvalidParam},
        {"word 44", [](EncodeParam& p) { p.word44 = 65536; }, EncInvalidParam},
        {"format", [](EncodeParam& p) { p.format = 2; }, EncInvalidParam},
        {"grey with byte 42",
         [](EncodeParam& p) {
             // Format and colour kind are both set to grey, but byte 42 keeps the default meant
             // for colour. A grey request that succeeds sets it to 0.
             p.format = 11;
             p.colour = 2;
         },
         EncInvalidParam},
    };
    for (const Case& c : cases) {
        // A new request for each case, so that one change cannot carry over and hide behind the
        // next.
        EncodeParam p = Request(pixels, 64, 16);
        c.change(p);
        EXPECT_EQ(sceJpegEncEncode(handle, &p, nullptr), c.code) << c.what;
    }
    EXPECT_TRUE(LoggedContains("Invalid encode param"));
    EncodeParam p = Request(pixels, 64, 16);
    EXPECT_EQ(sceJpegEncEncode(nullptr, &p, nullptr), EncInvalidHandle);
    // One byte past the real handle: an address inside its memory is not accepted in its place.
    EXPECT_EQ(sceJpegEncEncode(memory + 33, &p, nullptr), EncInvalidHandle);
    EXPECT_EQ(sceJpegEncEncode(handle, nullptr, nullptr), EncInvalidPointer);
    EXPECT_TRUE(LoggedContains("Invalid handle"));
}

TEST_F(JpegEnc, FormatsQualityAndTheOutputSize) {
    const std::uint32_t w = 24, h = 8;
    std::vector<std::uint8_t> rgba(w * h * 4), bgra(w * h * 4);
    const auto rgb = PhotoTest::Pattern(w, h, 3, 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            rgba[4 * i + c] = rgb[3 * i + c];
            // Puts red at index 2 and blue at index 0. The fourth byte stays 0 in both pictures,
            // and the comparison with packed pixels below shows that it has no influence.
            bgra[4 * i + 2 - c] = rgb[3 * i + c];
        }
    }
    std::uint32_t record[2] = {};
    EncodeParam p = Request(rgba, w, h);
    const std::int32_t size = sceJpegEncEncode(handle, &p, record);
    ASSERT_GT(size, 0);
    EXPECT_EQ(record[0], std::uint32_t(size));
    EXPECT_EQ(record[1], h);
    // Copied because the next encode writes into the same `out`.
    const std::vector<std::uint8_t> first(out.begin(), out.begin() + size);
    EncodeParam b = Request(bgra, w, h);
    b.format = 1;
    ASSERT_EQ(sceJpegEncEncode(handle, &b, nullptr), size);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin())) << "B, G, R is read as such";
    // The same JPEG as stb_image_write's of the packed pixels.
    std::vector<std::uint8_t> expected;
    stbi_write_jpg_to_func(
        [](void* c, void* d, int n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(c);
            // The writer hands over the JPEG in several pieces, so each one is appended.
            o->insert(o->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
        },
        &expected, int(w), int(h), 3, rgb.data(), 90);
    // Equal byte for byte at quality 90, so the request's default quality is 90 as well. The
    // 30,000-byte test relies on this to predict sizes.
    EXPECT_EQ(first, expected);
    // Quality 0 counts as 1, 255 as 100.
    for (const std::uint8_t q : {0, 255}) {
        p.quality = q;
        EXPECT_GT(sceJpegEncEncode(handle, &p, nullptr), 0) << int(q);
    }
    // The output one byte short.
    p.quality = 90;
    // Quality is back at 90, so the JPEG has its first size again; one byte less is refused and
    // exactly that many is enough.
    p.output_size = static_cast<std::uint32_t>(size - 1);
    EXPECT_EQ(sceJpegEncEncode(handle, &p, nullptr), EncInvalidSize);
    EXPECT_TRUE(LoggedContains(
        fmt::format("Output buffer too small: need {} bytes, have {}", size, size - 1)));
    p.output_size = static_cast<std::uint32_t>(size);
    EXPECT_EQ(sceJpegEncEncode(handle, &p, nullptr), size);
    // Format 10 with width 5: the pitch counts six pixels, two bytes each.
    std::vector<std::uint8_t> yuv(12 * 2, 128);
    // The odd width 5 is rounded up to 6, so a row takes 6 x 2 = 12 bytes and two rows fill the
    // 24. A pitch of 8 covers just four pixels and is refused.
    EncodeParam y = Request(yuv, 5, 2);
    y.format = 10;
    y.pitch = 12;
    EXPECT_GT(sceJpegEncEncode(handle, &y, nullptr), 0);
    y.pitch = 8;
    EXPECT_EQ(sceJpegEncEncode(handle, &y, nullptr), EncInvalidParam);
    // Grey: one byte a pixel, any pitch from the width on.
    std::vector<std::uint8_t> grey(7 * 3 + 1, 200);
    EncodeParam g = Request(grey, 7, 3);
    g.format = 11;
    g.colour = 2;
    g.byte42 = 0;
    g.pitch = 7;
    // An odd address and a pitch of 7 are both accepted for grey, whereas four-byte pixels need an
    // aligned source and a pitch that is a multiple of 4. The extra byte in the vector makes room
    // for the shift.
    g.source = grey.data() + 1;
    g.source_size = 21;
    EXPECT_GT(sceJpegEncEncode(handle, &g, nullptr), 0);
}

TEST_F(JpegEnc, APhotoIsTheRenderersReadBackAndGoesIntoTheGallery) {
    // Done before the first encode, since the encoder itself stores the finished photo in the
    // gallery.
    Gallery::Setup();
    std::vector<std::uint8_t> game(1024 * 1024 * 4, 0);
    // The renderer's photo: noise, so that the JPEG is well above the empty-photo bound.
    std::vector<std::uint8_t> photo(1024 * 1024 * 4);
    std::uint32_t x = 12345;
    for (auto& b : photo) {
        x = x * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after a short
        // cycle. The fixed seed gives the same picture on every run.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    Orvane::PhotoDetail::Put(photo, {1024, 1024}, 7);
    EncodeParam p = Request(game, 1024, 1024);
    p.format = 1;
    const std::int32_t size = sceJpegEncEncode(handle, &p, nullptr);
    ASSERT_GT(size, 30000);
    // Copied in with red and blue exchanged, as the read-back hands it out.
    EXPECT_EQ(game[0], photo[2]);
    EXPECT_EQ(game[2], photo[0]);
    // Third byte from the end, the green of the last pixel, which the exchange of red and blue
    // leaves in place. It shows that the copy reached the end of the picture.
    EXPECT_EQ(game[game.size() - 3], photo[photo.size() - 3]);
    const std::string name = Gallery::TakePending();
    ASSERT_FALSE(name.empty()) << Logged();
    EXPECT_EQ(std::filesystem::file_size(Gallery::PhotoPath(name)), std::uint64_t(size));

    // No newer photo: the wait ends on the test clock, the game's pixels are encoded, and a
    // flat picture is too small to keep.
    std::fill(game.begin(), game.end(), 0x40);
    ASSERT_GT(sceJpegEncEncode(handle, &p, nullptr), 0);
    EXPECT_TRUE(LoggedContains("No photo target to read, encoding the guest buffer as it is"));
    EXPECT_EQ(game[0], 0x40);
    EXPECT_TRUE(LoggedContains("looks empty and is not saved")) << Logged();
    EXPECT_EQ(Gallery::TakePending(), "");

    // Rows of another size are not copied.
    Orvane::PhotoDetail::Put(std::vector<std::uint8_t>(512 * 4 * 4, 9), {512, 4}, 8);
    // Rows of 512 x 4 = 2048 bytes do not fit the 4096 expected, so the photo is ignored and the
    // game's own pixels are encoded, still with success.
    ASSERT_GT(sceJpegEncEncode(handle, &p, nullptr), 0);
    EXPECT_TRUE(LoggedContains("Photo target rows are 2048 bytes, the encoder expects 4096"));
    EXPECT_EQ(game[0], 0x40);
}

// The smallest photo kept: a 1024 x 1024 JPEG of 29,999 bytes is handed to the game and clears
// the pending photo; one of 30,000 bytes is stored. The pictures are found with the same writer
// at the same quality: flat grey with a run of noise, the pixel after the run tuned.
TEST_F(JpegEnc, ThePhotoOf30000BytesIsKeptAndOneByteLessIsNot) {
    constexpr std::uint32_t Side = 1024;
    std::vector<std::uint8_t> noise(std::size_t{Side} * Side * 3);
    std::uint32_t x = 1;
    for (auto& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    // Builds a picture whose first `run` pixels are noise and the rest grey 128. A `tuned` of 0 or
    // more replaces the first component of the pixel after the run, which must then exist; -1
    // leaves it grey.
    const auto rgb = [&](std::size_t run, int tuned) {
        std::vector<std::uint8_t> p(noise.size(), 128);
        std::copy(noise.begin(), noise.begin() + 3 * run, p.begin());
        if (tuned >= 0) {
            p[3 * run] = static_cast<std::uint8_t>(tuned);
        }
        return p;
    };
    const auto size_of = [](const std::vector<std::uint8_t>& pixels) {
        std::size_t n = 0;
        // Only adds up the lengths of the pieces, since the search needs the size and not the
        // data.
        stbi_write_jpg_to_func(
            [](void* c, void*, int bytes) { *static_cast<std::size_t*>(c) += bytes; }, &n, Side,
            Side, 3, pixels.data(), 90);
        return n;
    };
    // RGBA pixels whose JPEG has exactly `target` bytes.
    const auto picture = [&](std::size_t target) {
        // Binary search for the shortest run whose JPEG reaches the target, relying on the size
        // growing with the noise.
        std::size_t low = 0, high = std::size_t{Side} * Side;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (size_of(rgb(middle, -1)) >= target) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        std::vector<std::uint8_t> rgba;
        for (int tuned = 0; tuned < 256 && rgba.empty(); ++tuned) {
            // One pixel less of noise falls just short of the target, and the 256 values of the
            // tuned component are tried to make up the difference. This needs `low` to be at least
            // 1, which holds when flat grey alone stays below the target.
            const auto p = rgb(low - 1, tuned);
            if (size_of(p) == target) {
                rgba.assign(std::size_t{Side} * Side * 4, 255);
                for (std::size_t i = 0; i < std::size_t{Side} * Side; ++i) {
                    std::copy_n(&p[3 * i], 3, &rgba[4 * i]);
                }
            }
        }
        // Empty if no value hits the size exactly, so callers check for that before they encode.
        return rgba;
    };
    Gallery::Setup();
    // Saved directly so that a photo is already pending; otherwise the empty name after the
    // refused photo would prove nothing. Save accepts the bytes although they are no JPEG.
    const std::string earlier(40000, 'j');
    ASSERT_TRUE(Gallery::Save(earlier.data(), earlier.size()));
    const auto files = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder())) {
            ++n;
        }
        return n;
    };
    ASSERT_EQ(files(), 1u);

    std::vector<std::uint8_t> short_one = picture(29999);
    ASSERT_FALSE(short_one.empty()) << "no picture of 29999 bytes";
    // No photo has been put since the reset in SetUp, so the encoder uses these pixels and arrives
    // at the size found above.
    EncodeParam p = Request(short_one, Side, Side);
    std::uint32_t record[2] = {};
    ASSERT_EQ(sceJpegEncEncode(handle, &p, record), 29999) << Logged();
    EXPECT_EQ(record[0], 29999u) << "handed to the game";
    EXPECT_TRUE(LoggedContains("Photo of 29999 bytes looks empty and is not saved")) << Logged();
    EXPECT_EQ(Gallery::TakePending(), "") << "the earlier photo is no longer pending";
    // The earlier photo loses its pending state but keeps its file, and the refused one adds none.
    EXPECT_EQ(files(), 1u);

    std::vector<std::uint8_t> kept = picture(30000);
    ASSERT_FALSE(kept.empty()) << "no picture of 30000 bytes";
    p = Request(kept, Side, Side);
    ASSERT_EQ(sceJpegEncEncode(handle, &p, nullptr), 30000);
    EXPECT_FALSE(LoggedContains("Photo of 30000 bytes"));
    const std::string name = Gallery::TakePending();
    ASSERT_FALSE(name.empty()) << Logged();
    EXPECT_EQ(std::filesystem::file_size(Gallery::PhotoPath(name)), 30000u);
    std::ifstream stored(Gallery::PhotoPath(name), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stored)),
                                          std::istreambuf_iterator<char>());
    // `out` still holds the last encode, so the stored file is compared with the bytes the game
    // received. The size is tested first because `out` is much longer than the photo.
    EXPECT_TRUE(bytes.size() == 30000 && std::equal(bytes.begin(), bytes.end(), out.begin()));
    // The earlier file and the new one.
    EXPECT_EQ(files(), 2u);
}

} // namespace
