// FFmpeg opened on first use: every entry point resolved from the libraries the program was
// built against, loaded once, nothing of it mapped before, and its messages in our log.
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/ffmpeg/ffmpeg.h"
#include "support/logged_test.h"

namespace {

std::string Maps() {
    std::ifstream in("/proc/self/maps");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Taken before any test runs: nothing of this program links FFmpeg.
const bool mapped_at_start = Maps().find("libavcodec") != std::string::npos;

class FfmpegTest : public Test::LoggedTest {};

TEST_F(FfmpegTest, NothingIsMappedUntilTheFirstUseThenEveryEntryPointIsThere) {
    EXPECT_FALSE(mapped_at_start);

    const Ffmpeg::Codecs* const codecs = Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ajm);
    ASSERT_NE(codecs, nullptr);
    EXPECT_EQ(Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ajm), codecs) << "loaded once";
    const std::string after_codecs = Maps();
    EXPECT_NE(after_codecs.find("libavcodec.so"), std::string::npos);
    EXPECT_EQ(after_codecs.find("libavformat"), std::string::npos)
        << "the codecs alone do not bring the media libraries";
#define ORVANE_EXPECT_ENTRY(name) EXPECT_NE(codecs->name, nullptr) << #name;
    ORVANE_FFMPEG_AVUTIL(ORVANE_EXPECT_ENTRY)
    ORVANE_FFMPEG_AVCODEC(ORVANE_EXPECT_ENTRY)
    ORVANE_FFMPEG_SWRESAMPLE(ORVANE_EXPECT_ENTRY)

    const Ffmpeg::Media* const media = Ffmpeg::LoadMedia(Common::Log::Class::Lib_AvPlayer);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->codecs, codecs);
#undef ORVANE_EXPECT_ENTRY
#define ORVANE_EXPECT_ENTRY(name) EXPECT_NE(media->name, nullptr) << #name;
    ORVANE_FFMPEG_AVFORMAT(ORVANE_EXPECT_ENTRY)
    ORVANE_FFMPEG_SWSCALE(ORVANE_EXPECT_ENTRY)
#undef ORVANE_EXPECT_ENTRY
    EXPECT_NE(Maps().find("libavformat.so"), std::string::npos);

    // The tables call into the real libraries.
    EXPECT_NE(codecs->avcodec_find_decoder(AV_CODEC_ID_MP3), nullptr);
    EXPECT_NE(codecs->avcodec_find_decoder(AV_CODEC_ID_AAC), nullptr);
    EXPECT_EQ(codecs->ErrorText(AVERROR(EAGAIN)), "Resource temporarily unavailable");
    EXPECT_FALSE(codecs->ErrorText(AVERROR_INVALIDDATA).empty());
}

TEST_F(FfmpegTest, FfmpegsOwnWarningsReachOurLog) {
    const Ffmpeg::Codecs* const codecs = Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ajm);
    ASSERT_NE(codecs, nullptr);
    // An AAC decoder told of an impossible sample-rate index complains through av_log.
    const AVCodec* const codec = codecs->avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = codecs->avcodec_alloc_context3(codec);
    ASSERT_NE(context, nullptr);
    static const std::uint8_t bad_config[2] = {0x17, 0x90};
    context->extradata = static_cast<std::uint8_t*>(
        codecs->av_mallocz(sizeof(bad_config) + AV_INPUT_BUFFER_PADDING_SIZE));
    ASSERT_NE(context->extradata, nullptr);
    std::memcpy(context->extradata, bad_config, sizeof(bad_config));
    context->extradata_size = sizeof(bad_config);
    const int opened = codecs->avcodec_open2(context, codec, nullptr);
    codecs->avcodec_free_context(&context);
    EXPECT_LT(opened, 0);
    EXPECT_TRUE(LoggedContains("FFmpeg:")) << Logged();
}

} // namespace
