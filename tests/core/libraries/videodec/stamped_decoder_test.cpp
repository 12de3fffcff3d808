// The decoders' FFmpeg wrapper: the stamps of each access unit reach the pictures decoded from
// it through B-frame reordering, also with frame threads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ffmpeg/ffmpeg.h"
#include "core/libraries/videodec/video_utils.h"
#include "video_streams.h"

namespace {

using namespace Test::Video;
using Libraries::Videodec::AccessUnitStamps;
using Libraries::Videodec::StampedDecoder;

// Adds nothing to StreamSuite; it gives these tests a suite name of their own.
class Stamps : public StreamSuite {};

TEST_F(Stamps, FollowEachPictureThroughReorderingAndFrameThreads) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        const auto stream = MakeStream(Dir(), codec, 64, 64, 8, Kind::BFrames);
        ASSERT_TRUE(stream);
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(codec == Codec::H264 ? "H.264" : "HEVC") + ", threads " +
                         std::to_string(threads));
            int opened = -1;
            auto decoder = StampedDecoder::Create(Common::Log::Class::Lib_Videodec,
                                                  codec == Codec::Hevc, 64, 64, opened, threads);
            ASSERT_NE(decoder, nullptr);
            ASSERT_GE(opened, 0);
            const Ffmpeg::Codecs& ff = *decoder->Ff().codecs;
            AVFrame* frame = ff.av_frame_alloc();
            std::vector<AccessUnitStamps> got;
            // Takes the pictures that are ready and stops at the first negative result, such as
            // when more input is needed. Unreferencing lets the one frame be filled again.
            const auto drain = [&] {
                while (decoder->Receive(frame) >= 0) {
                    got.push_back({frame->pts, frame->pkt_dts,
                                   reinterpret_cast<std::uintptr_t>(frame->opaque)});
                    ff.av_frame_unref(frame);
                }
            };
            for (std::size_t i = 0; i < stream->units.size(); ++i) {
                AVPacket* packet = decoder->MakePacket(
                    stream->units[i].data(), static_cast<std::uint32_t>(stream->units[i].size()));
                ASSERT_NE(packet, nullptr);
                const auto unit = static_cast<std::int64_t>(i);
                // Unit 3 is sent with 300, -3 and 0xFEED03: no two units share a value in any
                // field, so a stamp on the wrong picture shows.
                ASSERT_GE(decoder->Send(packet, {unit * 100, -unit, 0xFEED00u + i}), 0);
                ff.av_packet_free(&packet);
                drain();
            }
            // Reordering and frame threads hold pictures back; the end of the stream lets the last
            // of them out for the final drain.
            decoder->SendEnd();
            drain();
            ff.av_frame_free(&frame);
            ASSERT_EQ(got.size(), 8u);
            for (int f = 0; f < 8; ++f) {
                // Pictures arrive in display order while the units were sent in decoding order, so
                // unit_of gives the unit that picture f was coded in and whose stamps it must
                // carry.
                const int unit = stream->unit_of[f];
                EXPECT_EQ(got[f].pts, unit * 100) << f;
                EXPECT_EQ(got[f].dts, -unit) << f;
                EXPECT_EQ(got[f].attached, 0xFEED00u + unit) << f;
            }
        }
    }
}

} // namespace
