// FFmpeg that cannot be loaded: the first use fails with the caller's code and one log line
// naming the library; every later use fails the same way without another line. Each case runs
// in a process of its own: the load happens once per process.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/ffmpeg/ffmpeg.h"
#include "core/libraries/ajm/ajm.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

struct MissingCase {
    const char* name;
    // Changes the built names so that one library cannot be used.
    void (*spoil)(Ffmpeg::Detail::Names& names);
    // What the log line names.
    const char* named;
    // The codec manager decodes (only the media libraries are gone).
    bool codecs_usable;
    // The class of the line: the first use's library.
    const char* logged_in;
};

constexpr const char* MissingCodec = "libavcodec.so.0-not-installed";
constexpr const char* MissingFormat = "libavformat.so.0-not-installed";

const MissingCase Cases[] = {
    {"CodecLibraryAbsent", [](Ffmpeg::Detail::Names& names) { names.avcodec = MissingCodec; },
     MissingCodec, false, "[Lib.Ajm] <Error>"},
    {"FormatLibraryAbsent", [](Ffmpeg::Detail::Names& names) { names.avformat = MissingFormat; },
     MissingFormat, true, "[Lib.AvPlayer] <Error>"},
    // A library that is there but is not the one expected: an entry point is missing.
    {"ScalerWithoutItsEntryPoints",
     [](Ffmpeg::Detail::Names& names) { names.swscale = names.avutil; }, "has no sws_freeContext",
     true, "[Lib.AvPlayer] <Error>"},
};

// Game allocators for a player that never gets to allocate.
void* NoAllocation(void*, std::uint32_t, std::uint32_t) {
    return nullptr;
}
void NoRelease(void*, void*) {}

void PrintTo(const MissingCase& param, std::ostream* out) {
    *out << param.name;
}

class FfmpegMissingTest : public Test::LoggedTest,
                          public ::testing::WithParamInterface<MissingCase> {};

TEST_P(FfmpegMissingTest, FirstUseFailsWithTheConsolesCodeAndOneLine) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const MissingCase& param = GetParam();
    Ffmpeg::Detail::Names names = Ffmpeg::Detail::BuiltNames();
    param.spoil(names);
    Ffmpeg::Detail::UseNames(names);

    using namespace Libraries::Ajm;
    std::uint32_t context = 0;
    ASSERT_EQ(sceAjmInitialize(0, &context), 0);
    ASSERT_EQ(sceAjmModuleRegister(context, AjmCodecType::Mp3Dec, 0), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint32_t instance = 0xFFFFFFFF;
        // Flags: one channel, 16-bit samples (any with the low three bits set).
        const std::int32_t created =
            sceAjmInstanceCreate(context, AjmCodecType::Mp3Dec, 1, &instance);
        if (param.codecs_usable) {
            EXPECT_EQ(created, 0);
            EXPECT_EQ(sceAjmInstanceDestroy(context, instance), 0);
        } else {
            EXPECT_EQ(created, ORBIS_AJM_ERROR_CODEC_NOT_REGISTERED);
            EXPECT_EQ(instance, 0xFFFFFFFFu);
        }
    }
    EXPECT_EQ(sceAjmFinalize(), 0);

    using namespace Libraries::AvPlayer;
    OrbisAvPlayerInitData init{};
    init.memory_replacement = {nullptr, &NoAllocation, &NoRelease, &NoAllocation, &NoRelease};
    for (int attempt = 0; attempt < 2; ++attempt) {
        AvPlayer player{init};
        EXPECT_EQ(player.AddSource("/app0/movie.mp4"), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
    }
    EXPECT_EQ(Ffmpeg::LoadMedia(Common::Log::Class::Lib_AvPlayer), nullptr);
    EXPECT_EQ(Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ajm) != nullptr, param.codecs_usable);

    const std::string line = LoggedLine(param.named);
    EXPECT_NE(line.find(param.logged_in), std::string::npos) << line;
    EXPECT_NE(line.find("FFmpeg cannot be loaded: "), std::string::npos) << line;
    EXPECT_EQ(CountOf(Logged(), "FFmpeg cannot be loaded"), 1u) << Logged();
}

INSTANTIATE_TEST_SUITE_P(Libraries, FfmpegMissingTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
