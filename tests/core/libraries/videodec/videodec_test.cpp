// The older Videodec library over FFmpeg's H.264 decoder, and the video core's resource
// registry, called as the game calls them.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/libraries/videodec/vdecsw.h"
#include "core/libraries/videodec/vdecsw_impl.h"
#include "core/libraries/videodec/videocore_server.h"
#include "core/libraries/videodec/videodec.h"
#include "core/libraries/videodec/videodec2.h"
#include "core/libraries/videodec/videodec2_impl.h"
#include "core/libraries/videodec/videodec_impl.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "video_streams.h"

namespace {

using namespace Libraries::Videodec;
using namespace Libraries::VideoCore;
using namespace Test::Video;

// The size field must be right: the library answers a wrong one with
// ORBIS_VIDEODEC_ERROR_STRUCT_SIZE. All other fields stay zero, the reference count among them.
OrbisVideodecConfigInfo Config(int width, int height) {
    OrbisVideodecConfigInfo config{};
    config.thisSize = sizeof(config);
    config.maxWidth = width;
    config.maxHeight = height;
    return config;
}

// Creating a decoder needs no earlier query; the tests pass this with only its size filled in.
OrbisVideodecResourceInfo Resource() {
    OrbisVideodecResourceInfo resource{};
    resource.thisSize = sizeof(resource);
    return resource;
}

class Videodec : public StreamSuite {
protected:
};

// For each kind of stream: six units go in, the rest is drained by flushing, and the same decoder
// repeats the run after a reset. Pictures are matched by output order, since with B-frames a call
// may return no picture or one from an earlier unit.
TEST_F(Videodec, OnePicturePerCallInSourceOrderWithItsInfoAndTheGamesOtherBytesKept) {
    for (const Kind kind : {Kind::Lossless, Kind::BFrames}) {
        const auto stream = MakeStream(Dir(), Codec::H264, 720, 480, 6, kind);
        ASSERT_TRUE(stream);
        const auto config = Config(720, 480);
        const auto resource = Resource();
        OrbisVideodecCtrl ctrl{};
        ASSERT_EQ(sceVideodecCreateDecoder(&config, &resource, &ctrl), 0);
        EXPECT_EQ(ctrl.thisSize, 24u);
        EXPECT_EQ(ctrl.version, 1u);
        // Rows are stored 768 bytes apart for a width of 720, so 4:2:0 needs 768 * 480 * 3 / 2 =
        // 552,960 bytes. With 720 in place of 768 the buffer would be too small.
        std::vector<std::uint8_t> buffer(768 * 480 * 3 / 2, Guard);
        OrbisVideodecFrameBuffer frame{sizeof(frame), buffer.data(), buffer.size()};
        int shown = 0;
        // One library call and its checks: a decode for a unit index, a flush for -1. Returns
        // whether a picture came out, and counts it in shown.
        const auto take = [&](int unit) {
            OrbisVideodecPictureInfo picture;
            // The record is filled with a known byte first, so that bytes the library leaves alone
            // can be told from those it writes. Its first 8 bytes must then hold the record's
            // size.
            std::memset(picture.bytes, 0x77, sizeof(picture.bytes));
            const std::uint64_t size = VideodecPictureInfoSize;
            std::memcpy(picture.bytes, &size, 8);
            std::int32_t result;
            if (unit >= 0) {
                const Bytes& au = stream->units[unit];
                // The time stamp and the attached value both carry the unit's index, so unit 2
                // goes in with 3002 and 0xDEC0002. A picture must bring back the pair of the unit
                // it was coded in.
                OrbisVideodecInputData input{48,          au.data(), au.size(),
                                             3000 + unit, 0,         0xDEC0000u + unit};
                result = sceVideodecDecode(&ctrl, &input, &frame, &picture);
            } else {
                result = sceVideodecFlush(&ctrl, &frame, &picture);
            }
            EXPECT_EQ(result, 0);
            // A call without a picture is still a success: the result is 0 and the count at offset
            // 8 is 0.
            if (Get<std::uint32_t>(picture.bytes, 8) == 0) {
                return false;
            }
            SCOPED_TRACE("picture " + std::to_string(shown));
            const std::uint8_t* const p = picture.bytes;
            // Output order to input order. The two differ once B-frames are reordered, so
            // comparing with the unit just submitted would be wrong.
            const int source = stream->unit_of[shown];
            EXPECT_EQ(Get<std::uint32_t>(p, 12), 0u);
            EXPECT_EQ(Get<std::uint32_t>(p, 16), 720u);
            EXPECT_EQ(Get<std::uint32_t>(p, 20), 768u);
            EXPECT_EQ(Get<std::uint32_t>(p, 24), 480u);
            EXPECT_EQ(Get<std::int64_t>(p, 32), 3000 + source);
            EXPECT_EQ(Get<std::uint64_t>(p, 40), 0xDEC0000u + source);
            EXPECT_EQ(Get<std::uint32_t>(p, 72), 48u);
            EXPECT_EQ(Get<std::uint32_t>(p, 80), 0u);
            // Bytes the library does not write keep the game's.
            EXPECT_EQ(p[48], 0x77);
            EXPECT_EQ(p[63], 0x77);
            EXPECT_EQ(p[100], 0x77);
            EXPECT_EQ(CheckPicture(buffer.data(), *stream, shown), "");
            ++shown;
            return true;
        };
        // The return value is ignored here, as a unit may be taken in without giving a picture
        // yet.
        for (int unit = 0; unit < 6; ++unit) {
            take(unit);
        }
        // Each flush hands out at most one picture, so it is repeated until one comes back empty.
        while (take(-1)) {
        }
        EXPECT_EQ(shown, 6);
        EXPECT_FALSE(take(-1)) << "nothing left";
        // Drained, then reset: the stream decodes from its start again.
        ASSERT_EQ(sceVideodecReset(&ctrl), 0);
        // The lambda looks up the expected source unit through shown, so the second run must count
        // from 0 again.
        shown = 0;
        for (int unit = 0; unit < 6; ++unit) {
            take(unit);
        }
        while (take(-1)) {
        }
        EXPECT_EQ(shown, 6);
        ASSERT_EQ(sceVideodecDeleteDecoder(&ctrl), 0);
        // The control block still holds the old handle value, but the library no longer accepts
        // it.
        EXPECT_EQ(sceVideodecDeleteDecoder(&ctrl), ORBIS_VIDEODEC_ERROR_HANDLE) << "gone";
    }
}

// The buffer is declared one byte too small for a 64x64 picture: 64 * 64 * 3 / 2 = 6144 bytes are
// needed and 6143 are offered. The call must fail before the first byte is copied, not after a
// partial copy.
TEST_F(Videodec, APictureLargerThanTheFrameBufferIsNotWritten) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 3, Kind::Lossless);
    ASSERT_TRUE(stream);
    const auto config = Config(64, 64);
    const auto resource = Resource();
    OrbisVideodecCtrl ctrl{};
    ASSERT_EQ(sceVideodecCreateDecoder(&config, &resource, &ctrl), 0);
    // The real allocation is 16 bytes larger than a whole picture, so a copy that ignored the
    // declared size would land in memory the test owns and show up as changed guard bytes.
    std::vector<std::uint8_t> buffer(64 * 64 * 3 / 2 + 16, Guard);
    OrbisVideodecFrameBuffer frame{sizeof(frame), buffer.data(), 64 * 64 * 3 / 2 - 1};
    OrbisVideodecPictureInfo picture{};
    const Bytes& au = stream->units[0];
    OrbisVideodecInputData input{48, au.data(), au.size(), 0, 0, 0};
    EXPECT_EQ(sceVideodecDecode(&ctrl, &input, &frame, &picture), ORBIS_VIDEODEC_ERROR_API_FAIL);
    EXPECT_EQ(Get<std::uint32_t>(picture.bytes, 8), 0u);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == Guard; }));
    EXPECT_TRUE(LoggedContains("does not fit a frame buffer of 6143 bytes"));
    ASSERT_EQ(sceVideodecDeleteDecoder(&ctrl), 0);
}

// First the sizes the query works out, then one wrong argument at a time with the error code it
// gets.
TEST_F(Videodec, TheResourceQueryAndTheArgumentChecks) {
    auto config = Config(0, 0);
    auto resource = Resource();
    ASSERT_EQ(sceVideodecQueryResourceInfo(&config, &resource), 0);
    // A width and height of 0 still give a usable frame size instead of 0.
    EXPECT_EQ(resource.maxFrameBufferSize, 3'358'720u);
    // Ten frames plus a fixed part: 10 * 3,358,720 + 0x800000 = 41,975,808. That is the answer for
    // a reference count of 0; the count of 4 below brings it down to six frames.
    EXPECT_EQ(resource.memorySize2, 41'975'808u);
    EXPECT_EQ(resource.memorySize1, 0x1000000u);
    EXPECT_EQ(resource.frameBufferAlignment, 256u);
    config.maxReferenceCount = 4;
    ASSERT_EQ(sceVideodecQueryResourceInfo(&config, &resource), 0);
    EXPECT_EQ(resource.memorySize2, 6u * 3'358'720 + 0x800000);
    config.thisSize = 41;
    EXPECT_EQ(sceVideodecQueryResourceInfo(&config, &resource), ORBIS_VIDEODEC_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVideodecQueryResourceInfo(nullptr, &resource),
              ORBIS_VIDEODEC_ERROR_ARGUMENT_POINTER);

    // Starts from a fresh config, because the size field was spoilt above and creation needs a
    // valid one.
    config = Config(64, 64);
    OrbisVideodecCtrl ctrl{};
    ASSERT_EQ(sceVideodecCreateDecoder(&config, &resource, &ctrl), 0);
    std::vector<std::uint8_t> buffer(64 * 64 * 3 / 2);
    OrbisVideodecFrameBuffer frame{sizeof(frame), buffer.data(), buffer.size()};
    OrbisVideodecPictureInfo picture{};
    const std::uint8_t unit[4] = {0, 0, 1, 9};
    OrbisVideodecInputData input{48, unit, 0, 0, 0, 0};
    EXPECT_EQ(sceVideodecDecode(&ctrl, &input, &frame, &picture), ORBIS_VIDEODEC_ERROR_AU_SIZE);
    // The size is made valid in the same step, so that the null pointer is the only thing wrong
    // with the unit.
    input.auData = nullptr;
    input.auSize = 4;
    EXPECT_EQ(sceVideodecDecode(&ctrl, &input, &frame, &picture), ORBIS_VIDEODEC_ERROR_AU_POINTER);
    EXPECT_EQ(sceVideodecFlush(&ctrl, &frame, &picture), ORBIS_VIDEODEC_ERROR_STRUCT_SIZE)
        << "a picture info of size 0";
    // Size and version are those of a real control block, but the handle is the address of a local
    // vector. Decode must refuse it without reading through it.
    OrbisVideodecCtrl stranger{24, reinterpret_cast<std::uint64_t>(&buffer), 1};
    input.auData = unit;
    EXPECT_EQ(sceVideodecDecode(&stranger, &input, &frame, &picture), ORBIS_VIDEODEC_ERROR_HANDLE)
        << "a handle that is not a decoder is never used as one";
    // Reset is more lenient than decode and delete: an unknown handle or a null control block
    // gives 0.
    EXPECT_EQ(sceVideodecReset(&stranger), 0);
    EXPECT_EQ(sceVideodecReset(nullptr), 0);
    frame.thisSize = 23;
    EXPECT_EQ(sceVideodecDecode(&ctrl, &input, &frame, &picture), ORBIS_VIDEODEC_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVideodecDeleteDecoder(nullptr), ORBIS_VIDEODEC_ERROR_HANDLE);
    ASSERT_EQ(sceVideodecDeleteDecoder(&ctrl), 0);
}

// The ids come from a counter shared by the whole process. Expecting 1 here means that no earlier
// test in the same process may acquire a resource.
TEST(VideoCoreResources, IdsCountFromOneAndAReleaseOfTheWrongKindIsRefusedAndKept) {
    ::Test::TempDir logs;
    const OrbisVideoCoreResourceInfo info{3, 1920, 1080, 7};
    const std::uint64_t address = 0x1000;
    std::uint32_t first = 0, second = 0;
    ASSERT_EQ(sceVideoCoreAcquireDecoderResource(&info, address, &first), 0);
    // Both kinds draw from the same counter, so this one gets 2 and not a 1 of its own.
    ASSERT_EQ(sceVideoCoreAcquireDecoderResourceForBeWrapper(&info, address, &second), 0);
    EXPECT_EQ(first, 1u) << "the first of the process";
    EXPECT_EQ(second, 2u);
    // Refused calls use up no id: after these two failures the next good acquire still gets 3.
    EXPECT_EQ(sceVideoCoreAcquireDecoderResource(nullptr, address, &first),
              ORBIS_VIDEO_CORE_ERROR_ARGUMENT);
    EXPECT_EQ(sceVideoCoreAcquireDecoderResource(&info, 0, &first),
              ORBIS_VIDEO_CORE_ERROR_ARGUMENT);
    // The wrong kind: refused, and the reservation stays.
    EXPECT_EQ(sceVideoCoreReleaseDecoderResourceForBeWrapper(1),
              ORBIS_VIDEO_CORE_ERROR_BE_WRAPPER_RELEASE);
    EXPECT_EQ(sceVideoCoreReleaseDecoderResource(2), ORBIS_VIDEO_CORE_ERROR_RELEASE);
    // Succeeds only because the refused release of the other kind left the reservation in place.
    EXPECT_EQ(sceVideoCoreReleaseDecoderResource(1), 0);
    EXPECT_EQ(sceVideoCoreReleaseDecoderResourceForBeWrapper(2), 0);
    // Twice, and id 0.
    EXPECT_EQ(sceVideoCoreReleaseDecoderResource(1), ORBIS_VIDEO_CORE_ERROR_RELEASE);
    EXPECT_EQ(sceVideoCoreReleaseDecoderResource(0), ORBIS_VIDEO_CORE_ERROR_RELEASE);
    EXPECT_EQ(sceVideoCoreReleaseDecoderResourceForBeWrapper(0),
              ORBIS_VIDEO_CORE_ERROR_BE_WRAPPER_RELEASE);
    // Ids are never reused.
    std::uint32_t third = 0;
    ASSERT_EQ(sceVideoCoreAcquireDecoderResource(&info, address, &third), 0);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(sceVideoCoreReleaseDecoderResource(3), 0);
}

TEST(VideoDecoderLibraries, TheFiveRowsRegisterTheirExportsAtStartUp) {
    Core::Loader::SymbolsResolver sym;
    struct Row {
        const char* file;
        const char* library;
        const char* nid;
        std::size_t count;
    };
    for (const Row row : {Row{"libSceVideodec.sprx", "libSceVideodec", "q0W5GJMovMs", 7},
                          Row{"libSceVideoCoreServerInterface.sprx",
                              "libSceVideoCoreServerInterface", "9eP06So7cfY", 4}}) {
        SCOPED_TRACE(row.file);
        // Each library registers into an empty resolver of its own, so the size is the number of
        // its exports alone.
        Core::Loader::SymbolsResolver one;
        bool found = false;
        for (const Libraries::HleLibrary& hle : Libraries::kHleLibraries) {
            if (hle.file_name == row.file) {
                ASSERT_NE(hle.register_lib, nullptr);
                hle.register_lib(&one);
                found = true;
            }
        }
        // Checked apart from the count, so that a missing table row is reported as such.
        EXPECT_TRUE(found);
        EXPECT_EQ(one.Size(), row.count);
        EXPECT_NE(one.FindSymbol(row.nid, row.library, row.library), nullptr);
    }
}

// How many bytes of the block stored behind a picture of `codec` reach a record claiming more.
template <typename OutputInfo, typename GetPictureInfo>
std::ptrdiff_t PictureInfoCopied(std::uint32_t codec, GetPictureInfo get) {
    // The block stands right behind the picture, here of no bytes.
    std::vector<std::uint8_t> block(512, 0x99);
    OutputInfo output{};
    output.thisSize = 48;
    output.pictureCount = 1;
    output.codecType = codec;
    // The frame buffer size stays 0, which puts the block at the very address of the buffer. The
    // cast follows the field's own type, so one template serves both libraries.
    output.frameBuffer = reinterpret_cast<decltype(output.frameBuffer)>(block.data());
    // The record claims 512 bytes, more than either codec's block, so the number copied shows the
    // library's own limit and not the caller's.
    std::vector<std::uint8_t> record(512, 0x11);
    const std::uint64_t claimed = record.size();
    std::memcpy(record.data(), &claimed, 8);
    EXPECT_EQ(get(&output, record.data()), 0);
    // The first 8 bytes hold the size and are left out; the expected values below subtract 8 for
    // the same reason.
    return std::count(record.begin() + 8, record.end(), 0x99);
}

TEST(VideoDecoderLibraries,
     ThePictureInfoIsTheBlockOfThePicturesCodecAndEachCountsAnOtherAsItsOwn) {
    namespace Sw = Libraries::Vdecsw;
    namespace V2 = Libraries::Vdec2;
    const auto sw = [](std::uint32_t codec) {
        return PictureInfoCopied<Sw::OrbisVdecswOutputInfo>(codec, [](auto* output, void* record) {
            return Sw::sceVdecswGetPictureInfo(output, record);
        });
    };
    const auto v2 = [](std::uint32_t codec) {
        return PictureInfoCopied<V2::OrbisVideodec2OutputInfo>(
            codec, [](auto* output, void* record) {
                return V2::sceVideodec2GetPictureInfo(output, record, nullptr);
            });
    };
    constexpr std::ptrdiff_t Avc = AvcPictureInfoSize - 8;
    constexpr std::ptrdiff_t Hevc = HevcPictureInfoSize - 8;
    // A codec type neither library knows: Vdecsw takes it for HEVC, Videodec2 for AVC.
    constexpr std::uint32_t Unknown = 7;
    EXPECT_EQ(sw(CodecTypeAvc), Avc);
    EXPECT_EQ(sw(CodecTypeHevc), Hevc);
    EXPECT_EQ(sw(Unknown), Hevc);
    EXPECT_EQ(v2(CodecTypeAvc), Avc);
    EXPECT_EQ(v2(CodecTypeHevc), Hevc);
    EXPECT_EQ(v2(Unknown), Avc);
}

} // namespace
