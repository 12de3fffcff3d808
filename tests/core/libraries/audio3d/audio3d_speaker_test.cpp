// Speaker arrays of the OpenAL variant through the guest: sizes, handles and the coefficients.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/audio3d/audio3d_fixture.h"
#include "core/libraries/audio3d/audio3d_openal.h"

namespace Audio3dTest {

namespace Audio3dSpeakerFile {
namespace {

// Both codes pass through Code so that they have the 64-bit type of the results Run returns and
// can stand in the same vector as sizes and zeros.
constexpr std::uint64_t InvalidParameter = Code(ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER);
constexpr std::uint64_t NotReady = Code(ORBIS_AUDIO3D_ERROR_NOT_READY);

using Speakers = Audio3dGuest;

// Builds the call without running it, so several can go into one Run. Make takes the handle,
// pointer and count. The floats are set separately in f[0] to f[3], in the order x, y, z, spread,
// and a swapped index would pan to another direction without any error.
Call Coefficients(std::uint64_t handle, float* out, std::uint32_t count,
                  OrbisAudio3dPosition position, float spread) {
    Call call = Make(GetSpeakerArrayMixCoefficients, handle, out, count);
    call.f[0] = position.x;
    call.f[1] = position.y;
    call.f[2] = position.z;
    call.f[3] = spread;
    return call;
}

// Two batches run over the same parameter blocks, the first before Initialize and the second after
// it. Results come back in call order, so each expected vector reads in parallel with its batch.
TEST_F(Speakers, ArraysAreSizedAndHandedOutOnceEach) {
    std::array<OrbisAudio3dPosition, 17> positions{};
    // The storage holds 17 positions, so `many` points at real entries and `none` has a valid
    // pointer too: each of the bad blocks differs from `four` in its count or its pointer.
    OrbisAudio3dSpeakerArrayParameters four{positions.data(), 4, false};
    OrbisAudio3dSpeakerArrayParameters none{positions.data(), 0, false};
    OrbisAudio3dSpeakerArrayParameters many{positions.data(), 17, true};
    OrbisAudio3dSpeakerArrayParameters missing{nullptr, 4, false};
    std::array<std::uint64_t, 4> handles{};
    const auto before =
        Run({Make(GetSpeakerArrayMemorySize, 8, 0), Make(CreateSpeakerArray, &handles[0], &four),
             Make(DeleteSpeakerArray, 1)});
    // The size query answers 288 even before Initialize, while creating and deleting need the
    // library to be ready.
    EXPECT_EQ(before, (std::vector<std::uint64_t>{288, NotReady, NotReady}));
    const auto r = Run({
        Make(Initialize, 0),
        Make(GetSpeakerArrayMemorySize, 8, 1),
        Make(CreateSpeakerArray, &handles[0], &four),
        Make(CreateSpeakerArray, &handles[1], &four),
        Make(DeleteSpeakerArray, 1),
        Make(DeleteSpeakerArray, 1),
        Make(CreateSpeakerArray, &handles[2], &four),
        Make(CreateSpeakerArray, &handles[3], &none),
        Make(CreateSpeakerArray, &handles[3], &many),
        Make(CreateSpeakerArray, &handles[3], &missing),
        Make(CreateSpeakerArray, nullptr, &four),
        Make(CreateSpeakerArray, &handles[3], nullptr),
    });
    // The second delete of handle 1 is refused although the first succeeded, so a handle is good
    // for one delete only. The last five creates each break one rule: no speakers, 17 speakers, no
    // positions, no place for the handle, no parameters.
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0, 544, 0, 0, 0, InvalidParameter, 0, InvalidParameter,
                                             InvalidParameter, InvalidParameter, InvalidParameter,
                                             InvalidParameter}));
    // The third create follows the deletion of 1 and still gets 3, so a freed number is not handed
    // out again here. The last entry stays 0 because a refused create writes no handle.
    EXPECT_EQ(handles, (std::array<std::uint64_t, 4>{1, 2, 3, 0}));
    EXPECT_TRUE(LoggedContains("invalid speaker array parameters"));
    EXPECT_TRUE(LoggedContains("invalid speaker array handle"));
}

// In each successful case the squares of the expected coefficients add up to 1, for example 4 *
// 0.5^2 for the square, so panning moves the sound without changing its energy.
TEST_F(Speakers, CoefficientsPanByDirectionAndSpreadAtUnitEnergy) {
    ASSERT_EQ(Do(Initialize, 0), 0u);
    const float pi = std::numbers::pi_v<float>;
    const std::array<OrbisAudio3dPosition, 4> square{
        {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};
    const std::array<OrbisAudio3dPosition, 2> pair{{{1, 0, 0}, {-1, 0, 0}}};
    // The speaker at the origin has no direction and stands in the middle of the list, so the test
    // also shows that its zero lands at the right index.
    const std::array<OrbisAudio3dPosition, 3> centred{{{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}}};
    // Value-initialised, so all five speakers sit at the origin and none has a direction to pan
    // by.
    const std::array<OrbisAudio3dPosition, 5> five{};
    std::array<std::uint64_t, 4> handles{};
    OrbisAudio3dSpeakerArrayParameters p0{square.data(), 4, false}, p1{pair.data(), 2, false},
        p2{centred.data(), 3, false}, p3{five.data(), 5, false};
    ASSERT_EQ(
        Run({Make(CreateSpeakerArray, &handles[0], &p0), Make(CreateSpeakerArray, &handles[1], &p1),
             Make(CreateSpeakerArray, &handles[2], &p2),
             Make(CreateSpeakerArray, &handles[3], &p3)}),
        std::vector<std::uint64_t>(4, 0));
    struct Case {
        const char* what;
        std::uint64_t handle;
        OrbisAudio3dPosition position;
        float spread;
        std::vector<float> want;
    };
    // Two equal coefficients at unit energy: r * r + r * r = 1.
    const float r = 1.0f / std::sqrt(2.0f);
    // Three speakers, the sound on the first's side: w = 1 and 0; the speaker at the centre 0.
    const std::vector<Case> cases{
        {"a sound at the listener", handles[0], {0, 0, 0}, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"a point source on one side", handles[1], {5, 0, 0}, 0, {1, 0}},
        {"spread all round", handles[1], {5, 0, 0}, 2 * pi, {r, r}},
        {"a speaker at the centre", handles[2], {3, 0, 0}, 0, {1, 0, 0}},
    };
    // The sources at x = 5 and x = 3 both give a full 1 on their side: the distance does not
    // weaken the coefficient.
    for (const Case& c : cases) {
        ::Test::GuestVector<float> out(c.want.size(), -7.0f);
        // The output starts at -7, which no case expects, so an entry the call left unwritten
        // fails the comparison below.
        ASSERT_EQ(Run({Coefficients(c.handle, out.data(), static_cast<std::uint32_t>(out.size()),
                                    c.position, c.spread)}),
                  (std::vector<std::uint64_t>{0}))
            << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], c.want[i], 1e-6f) << c.what << " " << i;
        }
    }
    // Every speaker at the centre: all fall back to 1/sqrt(n).
    ::Test::GuestVector<float> out(5, -7.0f);
    // With no usable direction the source position {1, 2, 3} has no effect: each of the five gets
    // about 0.447, and 5 * 0.447^2 is 1.
    EXPECT_EQ(Run({Coefficients(handles[3], out.data(), 5, {1, 2, 3}, 0)}),
              (std::vector<std::uint64_t>{0}));
    for (const float v : out) {
        EXPECT_NEAR(v, 1.0f / std::sqrt(5.0f), 1e-6f);
    }
    // A count other than the array's leaves the output alone.
    std::fill(out.begin(), out.end(), -7.0f);
    // Four refusals in one batch: a count of 4 for an array of 5, a null output, a handle that was
    // never given, and all arguments bad at once. The last must be turned down before the output
    // is touched, since writing there would end the test program.
    EXPECT_EQ(Run({Coefficients(handles[3], out.data(), 4, {1, 0, 0}, 0),
                   Coefficients(handles[3], nullptr, 5, {1, 0, 0}, 0),
                   Coefficients(99, out.data(), 5, {1, 0, 0}, 0),
                   // A made-up handle, a wild output and 2^30 coefficients.
                   Coefficients(0xdead0000, reinterpret_cast<float*>(0xdead0000), 1u << 30,
                                {1, 0, 0}, 0)}),
              (std::vector<std::uint64_t>{InvalidParameter, InvalidParameter, InvalidParameter,
                                          InvalidParameter}));
    // The first and third calls were given this buffer; both must fail before writing even one
    // coefficient.
    EXPECT_EQ(out, std::vector<float>(5, -7.0f));
    EXPECT_TRUE(LoggedContains("num_coefficients 4 != speaker count 5"));
}

} // namespace
} // namespace Audio3dSpeakerFile

} // namespace Audio3dTest
