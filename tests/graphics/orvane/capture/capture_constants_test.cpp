/*
 * Builds frame and renderer memory as plain byte vectors, lets the capture code turn them into a
 * slot and a header, and compares the results at fixed byte offsets with values worked out by
 * hand. A test writes its inputs, calls Run, and reads back from the slot or the header. The
 * capture code keeps state from one call to the next, so several tests call Run repeatedly and
 * treat each call as a frame; the fixture resets that state before each test. Two tests check the
 * matrix helpers alone, and the last one sends a frame through the scene ring and reads the
 * published packet.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/capture_constants.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using Capture::Matrix;

using WorldTest::Address;
using WorldTest::At;
using WorldTest::PutAt;

// Element 4 * r + c is row r, column c, and a translation sits in elements 12 to 14.
constexpr Matrix Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compares 16 consecutive floats with an absolute tolerance of 1e-5, so small rounding in products
// and inverses passes. A failure names the element, from which the row is i / 4 and the column i %
// 4.
void ExpectMatrix(const void* base, std::size_t offset, const Matrix& expected) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(At<float>(base, offset + 4 * i), expected[i], 1e-5f) << "element " << i;
    }
}

TEST(CaptureMath, ProductTakesRowsAsVectors) {
    // Scale by 2, then move by (1, 2, 3): a point (1, 1, 1, 1) ends at (3, 4, 5, 1).
    Matrix scale = Identity;
    scale[0] = scale[5] = scale[10] = 2.0f;
    Matrix move = Identity;
    move[12] = 1.0f;
    move[13] = 2.0f;
    move[14] = 3.0f;
    const Matrix both = Capture::Multiply(scale, move);
    for (int j = 0; j < 3; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            // The point is all ones, so its product with the matrix is the sum of each column.
            // Order matters here: scaling first gives x = 1 * 2 + 1 = 3, while moving first would
            // give (1 + 1) * 2 = 4.
            sum += both[4 * k + j];
        }
        EXPECT_FLOAT_EQ(sum, 3.0f + j);
    }
}

// Checks the general property first, that a matrix times its inverse is the identity, and then one
// inverse element by element. The projection and the dense matrix rule out a shortcut that only
// handles scale and move.
TEST(CaptureMath, InverseUndoesTheMatrix) {
    const Matrix cases[] = {
        Identity,
        {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1},
        // A perspective projection: the fourth column is not (0, 0, 0, 1).
        {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, 1.001f, 1, 0, 0, -0.1f, 0},
        {0.3f, -1.2f, 0.7f, 0.1f, 2.0f, 0.5f, -0.4f, 0.0f, -0.6f, 0.9f, 1.1f, 0.2f, 4, -3, 2, 1},
    };
    for (const Matrix& m : cases) {
        Matrix inverse;
        Capture::Invert(inverse.data(), m.data());
        const Matrix product = Capture::Multiply(m, inverse);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(product[i], Identity[i], 1e-5f);
        }
    }
    // Exact values of a scale-and-move matrix.
    Matrix inverse;
    Capture::Invert(inverse.data(), cases[1].data());
    // The move is undone after being divided by the scale: -1 / 2 = -0.5, -2 / 4 = -0.5 and -3 / 8
    // = -0.375.
    const Matrix expected = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f,
                             -0.375f, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(inverse[i], expected[i]);
    }
}

// Owns the input buffers, the output slot and header, and the texture objects the inputs point to.
// Tests store raw addresses in the buffers, so whatever they point at has to live until the last
// Run that reads it.
class ConstantsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Wind positions, the remembered environment map, the change counters and the logged-once
        // mark outlive a call, so without this a test would depend on the ones run before it.
        Capture::ResetConstantsForTests();
        fg.assign(4400, 0);
        renderer.assign(40960, 0); // past the environment texture at 37304
        // The fill is a pattern instead of zero so that Untouched can tell a range that was
        // skipped from one that was written with zeros.
        slot.assign(Scene::FixedBytes, 0xAB);
        header = Scene::Header{};
        // Safe divisors, so untouched fields stay finite.
        for (const std::size_t at : {160, 180, 288, 2292, 2296, 2300, 2328, 2332, 2336, 2356,
                                     2412, 2708, 2796}) {
            F(at, 1.0f);
        }
        F(292, 100.0f);
        F(2252, 500.0f);
        // The texture slots are shared by the whole process, so they are reset both before and
        // after a test.
        TexturesDetail::ResetSlots();
    }
    void TearDown() override {
        TexturesDetail::ResetSlots();
        LoggedTest::TearDown();
    }
    // A texture object named by `name`, whose index is the name's low 16 bits (0: no image).
    std::uint64_t Image(std::uint64_t name) {
        return Texture(name, false);
    }
    std::uint64_t Cube(std::uint64_t name) {
        return Texture(name, true);
    }
    // Creates the object on first use and returns the same address for the same name afterwards.
    // The bits above the low 16 only keep names apart: 0x10001 has index 1, while 0x20000 is a
    // different object with index 0. The `cube` flag counts only on the first call for a name.
    std::uint64_t Texture(std::uint64_t name, bool cube) {
        auto& object = textures[name];
        if (!object) {
            object = std::make_unique<TextureTest::Object>();
            TextureTest::Place(object->Address(), name & 0xFFFF, cube);
        }
        return object->Address();
    }
    std::map<std::uint64_t, std::unique_ptr<TextureTest::Object>> textures;

    void F(std::size_t at, float v) {
        PutAt(fg, at, v);
    }
    void R(std::size_t at, float v) {
        PutAt(renderer, at, v);
    }
    // Copies the 64 bytes as they are, without transposing. Inside the fixture and its tests this
    // method hides the type of the same name, which is why the type is written Capture::Matrix
    // there.
    void Matrix(std::size_t at, const Capture::Matrix& m) {
        std::memcpy(fg.data() + at, m.data(), 64);
    }
    // Neither the slot nor the header is cleared between calls. After a second Run, a range that
    // it skipped still shows what the first one wrote.
    void Run() {
        Capture::WriteConstants(slot.data(), header, Address(renderer.data()), Address(fg.data()));
    }
    float S(std::size_t at) const {
        return At<float>(slot.data(), at);
    }
    std::uint32_t U(std::size_t at) const {
        return At<std::uint32_t>(slot.data(), at);
    }
    std::uint32_t H(std::size_t at) const {
        return At<std::uint32_t>(&header, at);
    }
    // Compares with the fill from SetUp, which is not renewed, so it is only meaningful for ranges
    // that no earlier Run in the same test has written.
    bool Untouched(std::size_t at, std::size_t bytes) const {
        for (std::size_t i = 0; i < bytes; ++i) {
            if (slot[at + i] != 0xAB) {
                return false;
            }
        }
        return true;
    }

    std::vector<std::uint8_t> fg;
    std::vector<std::uint8_t> renderer;
    std::vector<std::uint8_t> slot;
    Scene::Header header{};
};

TEST_F(ConstantsTest, CameraCascadesAndSun) {
    Capture::Matrix camera = Identity;
    camera[12] = 5.0f;
    Matrix(96, camera);
    for (int k = 0; k < 3; ++k) {
        Capture::Matrix own = Identity;
        own[0] = 10.0f + k;
        // Cascade records are 272 bytes apart: 1168, 1440 and 1712. The first elements 10, 11 and
        // 12 show which cascade an output came from.
        Matrix(1168 + 272 * k, own);
    }
    // Cascade 1's A matrix through its pointer; every other pointer is null.
    Capture::Matrix pointed = Identity;
    pointed[1] = 7.0f;
    PutAt(fg, 1864 + 8, Address(pointed.data()));
    PutAt<std::int32_t>(fg, 1024, 1);
    // The enable flags have the same stride of 272. Cascade 0 holds 1, cascade 1 holds 0 and
    // cascade 2 holds -3, and since any nonzero value counts, the expected mask is 0b101.
    PutAt<std::int32_t>(fg, 1024 + 544, -3);
    // Cascade 0's depth axis (3, 0, 4); the view swaps x and y.
    Capture::Matrix light = Identity;
    light[0] = 10.0f;
    light[2] = 3.0f;
    light[10] = 4.0f;
    // Replaces cascade 0's matrix from the loop above, so it has to come after it. Its element 0
    // stays 10.
    Matrix(1168, light);
    const float view[12] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    std::memcpy(fg.data() + 32, view, sizeof(view));
    for (int i = 0; i < 8; ++i) {
        F(1968 + 4 * i, 0.5f * i);
    }
    Run();

    ExpectMatrix(slot.data(), 2048, camera);
    ExpectMatrix(slot.data(), 2112, light);              // cascade 0, A from its own matrix
    ExpectMatrix(slot.data(), 2112 + 192, pointed);      // cascade 1, A through the pointer
    EXPECT_FLOAT_EQ(S(2112 + 192 + 64), 11.0f);          // cascade 1, B from its own matrix
    EXPECT_FLOAT_EQ(S(2112 + 384 + 128), 12.0f);         // cascade 2, C from its own matrix
    EXPECT_EQ(H(468), 0b101u);
    EXPECT_FLOAT_EQ(S(2688), 0.0f);
    // The axis (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). The view swaps x and y, and the
    // sign is turned, which gives (0, -0.6, -0.8).
    EXPECT_FLOAT_EQ(S(2692), -0.6f);
    EXPECT_FLOAT_EQ(S(2696), -0.8f);
    EXPECT_FLOAT_EQ(S(2700), 0.0f);
    EXPECT_FLOAT_EQ(S(2704 + 28), 3.5f);
}

TEST_F(ConstantsTest, SunWithoutLengthIsKeptUnchanged) {
    Run();
    // The cascade matrix is all zero here, so the axis has length 0. Dividing by that would give
    // NaN; the zero vector has to come through as it is.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(S(2688 + 4 * i), 0.0f);
    }
}

TEST_F(ConstantsTest, SkyAndAmbient) {
    F(2216, 0.6f);
    F(2560, 0.5f);
    F(2644, 0.25f);  // the first colour's offset
    F(2564, 2.0f);   // clamped to 1
    F(2584, 0.4f);
    F(2668, 0.3f);   // 0.4 + 0.3 - 1 clamps to 0
    F(2612, 0.9f);   // 0.9 + 0.3 - 1
    F(524, 0.5f);
    PutAt<double>(fg, 4216, 10.0);
    F(2676, 0.2f);
    F(2692, 0.2f);   // equals its pair: raised by 1/255
    F(2696, 0.7f);
    F(2708, 4.0f);
    F(2764, 2.0f);
    F(2752, 3.0f);
    F(2740, 6.0f);
    F(2744, 6.0f);   // equals 2740: raised by 0.0001
    Run();
    EXPECT_FLOAT_EQ(S(11672), 1.0f - std::exp(-0.02f));
    EXPECT_FLOAT_EQ(S(11680), 0.75f);
    EXPECT_FLOAT_EQ(S(11684), 1.0f);
    EXPECT_FLOAT_EQ(S(11704), 0.0f);
    EXPECT_NEAR(S(11736), 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(S(11776), 0.65f);
    EXPECT_FLOAT_EQ(S(11780), 1.428148f);
    EXPECT_FLOAT_EQ(S(11784), 1.0f);
    // 15 is wrapped at 6.28, not at a full-precision 2 pi: 15 - 2 * 6.28 = 2.44.
    EXPECT_FLOAT_EQ(S(11792), static_cast<float>(std::fmod(15.0, 6.28)));
    EXPECT_EQ(U(11804), 1u);
    // Two equal values would make an empty range, so one is moved up by 1/255. The pair at 2696
    // already differs and keeps its 0.7.
    EXPECT_FLOAT_EQ(S(11824), 0.2f + 1.0f / 255.0f);
    EXPECT_FLOAT_EQ(S(11828), 0.7f);
    EXPECT_FLOAT_EQ(S(11832), 1.0f / 255.0f); // 0 equals 0
    EXPECT_FLOAT_EQ(S(11840), 0.25f);
    EXPECT_FLOAT_EQ(S(11872), 6.0f);
    EXPECT_FLOAT_EQ(S(11884), 1.0f);
    EXPECT_FLOAT_EQ(S(11892), 6.0001f);

    // Only these three inputs change; the others keep their values from the first Run.
    F(2216, 1.5f);
    F(524, -2.0f);
    F(2764, 0.0f);
    Run();
    EXPECT_FLOAT_EQ(S(11672), 1.0f);
    EXPECT_FLOAT_EQ(S(11776), 1.0f);
    EXPECT_FLOAT_EQ(S(11784), -12.0f);
    EXPECT_EQ(U(11804), 0u);
    EXPECT_FLOAT_EQ(S(11884), 0.0f);
}

TEST_F(ConstantsTest, CascadeViewsAndTheirInverses) {
    Capture::Matrix camera = Identity;
    camera[12] = 1.0f;
    Matrix(96, camera);
    for (int k = 0; k < 3; ++k) {
        Capture::Matrix c = Identity;
        c[0] = c[5] = c[10] = 1.0f + k;
        Matrix(1232 + 272 * k, c);
    }
    Run();
    for (int k = 0; k < 3; ++k) {
        const float s = 1.0f + k;
        // The camera's move by 1 is applied before the cascade's scale s, so the move comes out as
        // s. For k = 1 the last row is (2, 0, 0, 1); multiplied the other way round it would stay
        // 1.
        ExpectMatrix(slot.data(), 11904 + 64 * k, {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, s, 0, 0, 1});
        // Undoing the same matrix divides by s, and the move becomes -s / s = -1 for each cascade.
        ExpectMatrix(slot.data(), 12096 + 64 * k,
                     {1 / s, 0, 0, 0, 0, 1 / s, 0, 0, 0, 0, 1 / s, 0, -1, 0, 0, 1});
    }
}

TEST_F(ConstantsTest, LightingProbesAndPointLights) {
    F(2112, 2.0f);
    // A range is stored as its start and the reciprocal of its length: 2 and 1 / (6 - 2) = 0.25.
    F(2116, 6.0f);   // 1 / 4
    F(2500, 3.0f);
    F(2504, 3.0f);   // an empty range takes 1 / 0.0001
    PutAt<std::int32_t>(fg, 3148, 2);
    F(1852, 12.0f);
    F(2196, 2.0f);
    // Six more probes than the table of 64 holds. The table ends at 12720 + 64 * 16 = 13744,
    // exactly where the renderer's 112 bytes begin, so copying all 70 would run into them.
    std::vector<std::uint8_t> probes(70 * 16);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        probes[i] = static_cast<std::uint8_t>(i);
    }
    PutAt(fg, 3136, Address(probes.data()));
    PutAt<std::int32_t>(fg, 3144, 70);
    for (std::size_t i = 0; i < 112; ++i) {
        renderer[7968 + i] = static_cast<std::uint8_t>(200 - i);
    }
    // Probe candidates by weight: 0.5, 0.9, 0.4; the best is 0.9, the second 0.5.
    std::vector<std::uint8_t> list(3 * 208);
    const float weights[3] = {0.5f, 0.9f, 0.4f};
    for (std::size_t i = 0; i < 3; ++i) {
        PutAt(list, 208 * i + 196, weights[i]);
        // The low 16 bits give images 10, 11, 12 for the first texture and 20, 21, 22 for the
        // second, so an expected image number also names the candidate it came from.
        PutAt<std::uint64_t>(list, 208 * i + 176, Cube(0x10000 + 10 + i));
        PutAt<std::uint64_t>(list, 208 * i + 184, Cube(0x10000 + 20 + i));
    }
    PutAt(fg, 3168, Address(list.data()));
    PutAt<std::int32_t>(fg, 3176, 3);
    std::vector<float> lights(1025 * 12, 1.5f);
    PutAt(fg, 3088, Address(lights.data()));
    PutAt<std::int32_t>(fg, 3096, 1025);
    Run();

    EXPECT_FLOAT_EQ(S(12584), 2.0f);
    EXPECT_FLOAT_EQ(S(12588), 0.25f);
    EXPECT_FLOAT_EQ(S(12596), 10000.0f);
    EXPECT_FLOAT_EQ(S(12568), 2.0f);
    EXPECT_FLOAT_EQ(S(12624), 0.3f);
    EXPECT_FLOAT_EQ(S(12628), 14.0f);
    EXPECT_FLOAT_EQ(S(12632), 2.2222222f);
    EXPECT_FLOAT_EQ(S(12664), 2.0f * 0.0863267f);
    EXPECT_EQ(U(12636), 64u);
    EXPECT_EQ(0, std::memcmp(slot.data() + 12720, probes.data(), 64 * 16));
    EXPECT_EQ(0, std::memcmp(slot.data() + 13744, renderer.data() + 7968, 112));
    EXPECT_EQ(U(12640), 11u);
    EXPECT_EQ(U(12644), 10u);
    EXPECT_EQ(U(12648), 21u);
    EXPECT_EQ(U(12652), 20u);
    // The second candidate's share of the two weights that are kept: 0.5 / (0.9 + 0.5), about
    // 0.357. The third weight, 0.4, has no part in the sum.
    EXPECT_FLOAT_EQ(S(12656), 0.5f / 1.4f);
    // 1,025 lights: 1,024 are copied and counted.
    EXPECT_EQ(H(716), 1024u);
    EXPECT_EQ(U(12684), 1024u);
    EXPECT_EQ(0, std::memcmp(slot.data() + 1425248, lights.data(), 1024 * 48));
    // The 16 bytes after the last of the 1,024 lights still hold the fill, so the extra light was
    // not copied.
    EXPECT_TRUE(Untouched(1425248 + 1024 * 48, 16));

    // Fewer probes than before: the rest of the table is cleared.
    PutAt<std::int32_t>(fg, 3144, 2);
    // Zero instead of 2 here switches 12624 from 0.3 to 0.65 and 12632 from about 2.22 to 1.25.
    PutAt<std::int32_t>(fg, 3148, 0);
    Run();
    EXPECT_EQ(U(12636), 2u);
    EXPECT_EQ(U(12720 + 2 * 16), 0u);
    // The last word of the last entry. The first Run left probe bytes there, so zero shows that
    // the clearing reaches the end of the table.
    EXPECT_EQ(U(12720 + 63 * 16 + 12), 0u);
    EXPECT_FLOAT_EQ(S(12624), 0.65f);
    EXPECT_FLOAT_EQ(S(12632), 1.25f);
}

// The lighting block's first vector is the camera's view tangents and depth terms, which the
// upscaler takes its camera from; the key light that the report names comes after the split
// depths.
TEST_F(ConstantsTest, TheUpscalerAndTheReportReadTheCameraAndTheKeyLightOfACapturedFrame) {
    // Tangents of half the view angles 0.75 and 0.5; near 0.5 and far 1000.
    const float a = (0.001f - 2.0f) / 2.0f;
    // These terms are half the difference and half the sum of 1 / far = 0.001 and 1 / near = 2.
    // Subtracting them gives b - a = 2, so near is 0.5; adding them gives a + b = 0.001, so far is
    // 1000.
    const float b = (0.001f + 2.0f) / 2.0f;
    const float terms[4] = {0.75f, 0.5f, a, b};
    const float splits[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    const float colour[4] = {1.0f, 0.9f, 0.8f, 2.0f};
    const float direction[4] = {0.0f, -1.0f, 0.0f, 0.25f};
    for (int i = 0; i < 4; ++i) {
        F(2080 + 4 * i, terms[i]);
        F(1840 + 4 * i, splits[i]);
        F(1968 + 4 * i, colour[i]);
        F(1984 + 4 * i, direction[i]);
    }
    Run();

    Upscaler::BeginFrame(slot.data());
    const Upscaler::CameraValues camera = Upscaler::CameraInfo();
    EXPECT_NEAR(camera.near_plane, 0.5f, 1e-4f);
    // The far plane comes from the sum of two numbers close to -1 and 1, where most digits cancel,
    // so its tolerance is far wider than the near plane's.
    EXPECT_NEAR(camera.far_plane, 1000.0f, 0.5f);
    EXPECT_NEAR(camera.vertical_angle, 2.0f * std::atan(0.5f), 1e-6f);

    const std::string line = Renderer::LightLine(Address(slot.data()));
    // The split depths are 10 to 40, unlike any component of the light, so a line built from the
    // wrong vector would not match this text.
    EXPECT_NE(line.find("key light colour (1.000 0.900 0.800 2.000) direction of travel "
                        "(0.000 -1.000 0.000 0.250);"),
              std::string::npos)
        << line;
}

TEST_F(ConstantsTest, PointLightLineIsLoggedOncePerRun) {
    std::vector<float> lights(12);
    for (int i = 0; i < 10; ++i) {
        // Each of the ten values differs, from 0.5 to 9.5, so two swapped fields would change the
        // logged line.
        lights[i] = 0.5f + i;
    }
    F(2192, 0.25f);
    // A frame without lights must not log, and must not use up the single line either: the next
    // Run still has to write it.
    Run();
    EXPECT_FALSE(LoggedContains("Orvane point lights"));
    PutAt(fg, 3088, Address(lights.data()));
    PutAt<std::int32_t>(fg, 3096, 1);
    Run();
    Run();
    const std::string logged = Logged();
    const std::string line =
        "Orvane point lights: 1 in the view, the first at (0.50 1.50 2.50) with range 3.50, "
        "colour (4.50 5.50 6.50), falloff from 7.50 by power 8.50, shadow 9.50; shadow "
        "influence 0.25";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    // The first and the last occurrence are at the same position, so the line appears exactly once
    // after two Runs with a light.
    EXPECT_EQ(logged.find(line), logged.rfind(line));
}

TEST_F(ConstantsTest, TargetBlocksNeedTheLightTarget) {
    Run();
    // Two neighbouring blocks of 112 bytes: the one for shadowed lights at 1474912 and the
    // render-size block at 1475024. Without a light target neither is written.
    EXPECT_TRUE(Untouched(1474912, 112 + 112));
    EXPECT_EQ(U(12692), 0u);

    std::vector<std::uint8_t> target(37600);
    PutAt(target, 37584, 1280.4f);
    PutAt(target, 37588, 720.0f);
    PutAt<std::uint16_t>(target, 35820, 640);
    PutAt<std::uint16_t>(target, 35822, 360);
    PutAt(renderer, 8088, Address(target.data()));
    F(4224, 0.01f);  // below 1/60
    F(520, 2.0f);
    PutAt<std::uint32_t>(fg, 2080, 77);
    // Without shadowed lights only the render-size block is written.
    Run();
    EXPECT_TRUE(Untouched(1474912, 112));
    EXPECT_EQ(U(12692), 0u);
    // The frame time of 0.01 is raised to 1/60 before the division, so the scale is 0.5 * 60 * 2 =
    // 60. With the raw time it would be 100.
    const float scale = 0.5f / (1.0f / 60.0f) * 2.0f;
    for (const std::size_t at : {1475024, 1475056, 1475104}) {
        EXPECT_FLOAT_EQ(S(at), 1280.0f);
        EXPECT_FLOAT_EQ(S(at + 4), 720.0f);
        EXPECT_FLOAT_EQ(S(at + 8), 1.0f / 1280.0f);
        EXPECT_FLOAT_EQ(S(at + 12), 1.0f / 720.0f);
    }
    for (const std::size_t at : {1475048, 1475072, 1475120, 1475276}) {
        EXPECT_FLOAT_EQ(S(at), scale);
    }
    EXPECT_EQ(U(1475076), 10u);
    EXPECT_EQ(U(1475080), 6u);
    EXPECT_EQ(U(1475084), 0u);
    EXPECT_EQ(U(1475088), 77u);

    // One shadowed light is enough to have the first block written as well and the flag at 12692
    // set.
    PutAt<std::int32_t>(fg, 3100, 1);
    Run();
    EXPECT_EQ(U(12692), 1u);
    EXPECT_FLOAT_EQ(S(1474992), 1280.0f);
    EXPECT_EQ(U(1475008), 0u);
    EXPECT_FLOAT_EQ(S(1475012), 0.4f);
    EXPECT_FLOAT_EQ(S(1475016), 1.6f);
    EXPECT_FLOAT_EQ(S(1475020), 0.9f);
}

TEST_F(ConstantsTest, WithoutTheRendererItsValuesAreZero) {
    R(12216, 3.0f);
    // The buffer gets nonzero bytes although address 0 is passed, so the zeros expected below
    // cannot have come from an empty renderer.
    std::memset(renderer.data() + 7968, 0x11, 112);
    Capture::WriteConstants(slot.data(), header, 0, Address(fg.data()));
    EXPECT_EQ(U(13744), 0u);
    EXPECT_EQ(U(14256), 0u);
    EXPECT_EQ(U(12692), 0u);
    // The light target is found through the renderer, so without one the two target blocks are
    // skipped, not zeroed.
    EXPECT_TRUE(Untouched(1474912, 224));
}

TEST_F(ConstantsTest, ViewParametersAndPreviousView) {
    Capture::Matrix view = Identity;
    view[1] = 2.0f;   // row 0, column 1
    Matrix(32, view);
    Capture::Matrix projection = Identity;
    projection[14] = 3.0f;
    Matrix(160, projection);
    // No target object: 1,920 x 1,080.
    Run();
    EXPECT_FLOAT_EQ(S(326752 + 4 * 4), 2.0f);  // stored at column 1 x 4 + row 0
    EXPECT_FLOAT_EQ(S(326752 + 4), 0.0f);
    // The view and projection are stored transposed: element 14 is row 3, column 2, and lands at 2
    // * 4 + 3 = 11.
    EXPECT_FLOAT_EQ(S(326816 + 4 * 11), 3.0f);
    // On the first frame after a reset there is no earlier view, and the second pair of matrices
    // equals the current one.
    EXPECT_EQ(0, std::memcmp(slot.data() + 326752, slot.data() + 326880, 128));
    // A quarter of the width and of the height: 1920 / 4 = 480 and 1080 / 4 = 270.
    EXPECT_FLOAT_EQ(S(327008), 480.0f);
    EXPECT_FLOAT_EQ(S(327012), 270.0f);
    EXPECT_FLOAT_EQ(S(327016), 1920.0f / 1080.0f);
    // This product keeps its row order, unlike the two transposed matrices above.
    ExpectMatrix(slot.data(), 1475136, Capture::Multiply(view, projection));

    std::vector<std::uint8_t> target(37600);
    PutAt(target, 37584, 800.0f);
    PutAt(target, 37588, 0.0f);
    PutAt(fg, 4272, Address(target.data()));
    Run();
    EXPECT_FLOAT_EQ(S(327008), 200.0f);
    // With a height of 0 the aspect ratio becomes 0 instead of a division by zero.
    EXPECT_FLOAT_EQ(S(327016), 0.0f);
}

// Environment entries: 112 bytes, cube texture at 64, second texture at 80, weight at 88.
struct EnvironmentEntry {
    std::uint8_t bytes[112] = {};
    // `fill` marks the first 64 bytes, so one byte in the slot shows which entry was copied. The
    // second texture at 80 stays null unless a test writes it.
    EnvironmentEntry(std::uint64_t cube, float weight, std::uint8_t fill = 0) {
        std::memset(bytes, fill, 64);
        std::memcpy(bytes + 64, &cube, 8);
        std::memcpy(bytes + 88, &weight, 4);
    }
};

class EnvironmentTest : public ConstantsTest {
protected:
    // Stores the vector's address, not a copy. The vector must outlive the next Run and must not
    // grow after this call, but bytes changed in place are seen by the following Run.
    void List(std::vector<EnvironmentEntry>& entries) {
        PutAt(fg, 3200, Address(entries.data()));
        PutAt<std::int32_t>(fg, 3208, static_cast<std::int32_t>(entries.size()));
    }
};

TEST_F(EnvironmentTest, BestAndSecondByWeight) {
    F(2808, 2.0f);
    PutAt<std::uint64_t>(fg, 8, 0x1122334455667788);
    PutAt<std::uint32_t>(fg, 16, 0x99);
    Capture::Matrix camera = Identity;
    camera[12] = 5.0f;
    Matrix(96, camera);
    Matrix(224, Identity);
    // Offset 156 is element 15 of the camera matrix at 96 (96 + 15 * 4). It has to be set after
    // that matrix, which would put it back to 1.
    F(156, 2.0f);
    for (int r = 0; r < 4; ++r) {
        F(3280 + 16 * r + 4 * r, 1.0f);
    }
    F(2000, 1.0f);
    F(2004, 2.0f);
    F(2008, 3.0f);
    F(2768, 0.0f);
    // The third entry has no cube texture; the fourth ties with the best and becomes second.
    std::vector<EnvironmentEntry> entries = {{Cube(0x10001), 0.2f, 1}, {Cube(0x10002), 0.6f, 2},
                                             {0, 5.0f, 3}, {Cube(0x10004), 0.6f, 4}};
    List(entries);
    Run();
    EXPECT_EQ(H(496), 2u);
    EXPECT_EQ(At<std::uint64_t>(&header, 500), 0x1122334455667788u);
    EXPECT_EQ(H(508), 0x99u);
    ExpectMatrix(slot.data(), 11360, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});
    EXPECT_EQ(slot[11424], 2);
    EXPECT_EQ(slot[11488], 4);
    EXPECT_FLOAT_EQ(S(11568), -1.0f);
    EXPECT_FLOAT_EQ(S(11576), -3.0f);
    EXPECT_FLOAT_EQ(S(11584), 1.0f);
    // The two weights of 0.6 give the second map a share of 0.6 / 1.2 = 0.5; the entry with 0.2 is
    // left out of the sum.
    EXPECT_FLOAT_EQ(S(11648), 0.5f);
    EXPECT_FLOAT_EQ(S(11596), 0.0f); // 2 x |0.5 - 0.5| x 2
    EXPECT_FLOAT_EQ(S(11640), -10.0f);
    EXPECT_EQ(U(11652), 2u);
    EXPECT_EQ(U(11656), 4u);
    EXPECT_EQ(U(11660), 0u);
}

TEST_F(EnvironmentTest, SecondWithoutCubeImage) {
    F(2808, 2.0f);
    // The second's cube object has no image yet (index 0).
    std::vector<EnvironmentEntry> entries = {{Cube(0x10001), 0.75f, 1}, {Cube(0x20000), 0.25f, 2}};
    List(entries);
    Run();
    EXPECT_EQ(U(11652), 1u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(U(11488 + 4 * i), 0u);
    }
    EXPECT_FLOAT_EQ(S(11648), 0.0f);
    // The second map's block and stored share are zeroed, yet this factor still uses its share of
    // 0.25: |0.25 - 0.5| = 0.25, which gives 1. With a share of 0 it would be 2.
    EXPECT_FLOAT_EQ(S(11596), 2.0f * 0.25f * 2.0f);
    EXPECT_EQ(U(11656), 0u);
}

TEST_F(EnvironmentTest, SecondTextureWithoutImageSilencesTheMap) {
    F(2808, 2.0f);
    std::vector<EnvironmentEntry> entries = {{Cube(0x10001), 1.0f, 1}};
    const std::uint64_t second = Image(0x30000); // set, but no image
    std::memcpy(entries[0].bytes + 80, &second, 8);
    List(entries);
    Run();
    // A second texture that is set but has no image turns the factor to 0, unlike a null one,
    // which leaves it alone. Once the image exists the factor is 2 * |0 - 0.5| * 2 = 2.
    EXPECT_FLOAT_EQ(S(11596), 0.0f);
    const std::uint64_t converted = Image(0x30005);
    std::memcpy(entries[0].bytes + 80, &converted, 8);
    Run();
    EXPECT_FLOAT_EQ(S(11596), 2.0f);
    EXPECT_EQ(U(11660), 5u);
}

TEST_F(EnvironmentTest, NoCubeTextureLeavesTheBlock) {
    std::vector<EnvironmentEntry> entries = {{0, 1.0f}, {0, 2.0f}};
    List(entries);
    PutAt<std::uint32_t>(fg, 16, 0x42);
    Run();
    EXPECT_EQ(H(496), 0u);
    EXPECT_EQ(H(508), 0x42u);
    // The 304 bytes of the environment block are skipped when no entry has a cube texture, while
    // the header fields above are still written.
    EXPECT_TRUE(Untouched(11360, 304));
}

TEST_F(EnvironmentTest, FadeMemoryBringsBackTheLastMap) {
    std::vector<EnvironmentEntry> first = {{Cube(0x10001), 0.9f, 1}, {Cube(0x10002), 0.1f, 2}};
    List(first);
    Run();
    // Next frame the first map is gone: the remembered one fades with weight 1 - 0.3.
    std::vector<EnvironmentEntry> second = {{Cube(0x10002), 0.3f, 2}, {0, 1.0f}};
    List(second);
    Run();
    // The remembered map weighs 0.7 against 0.3, so it becomes the best and the map in the list
    // the second, with a share of 0.3 / 1.0. The entry without a cube texture is no candidate but
    // makes the list two long.
    EXPECT_EQ(U(11652), 1u);
    EXPECT_EQ(U(11656), 2u);
    EXPECT_NEAR(S(11648), 0.3f, 1e-6f);

    // A list of one entry never brings one back.
    Capture::ResetConstantsForTests();
    // The reset has emptied the memory, so this frame fills it again; otherwise the single-entry
    // list would prove nothing.
    List(first);
    Run();
    std::vector<EnvironmentEntry> alone = {{Cube(0x10002), 0.3f, 2}};
    List(alone);
    Run();
    EXPECT_EQ(U(11652), 2u);
    EXPECT_EQ(U(11656), 0u);
}

TEST_F(ConstantsTest, FogTexturesByNumber) {
    std::vector<std::uint8_t> record(37376);
    for (std::uint64_t i = 0; i < 4; ++i) {
        PutAt<std::uint64_t>(record, 37344 + 8 * i, Image(0x40000 + 1 + i));
    }
    PutAt(renderer, 12312, Address(record.data()));
    const struct {
        // The number is cut towards zero, and image i + 1 belongs to index i: 3.9 gives index 3
        // and image 4, and -0.5 gives index 0 and image 1. 4, -1 and NaN select no texture. NaN
        // needs a check before the conversion, since turning it into an integer is undefined in
        // C++.
        float number;
        std::uint32_t image;
    } cases[] = {{3.9f, 4}, {-0.5f, 1}, {0.0f, 1}, {2.0f, 3}, {4.0f, 0}, {-1.0f, 0}, {NAN, 0}};
    for (const auto& c : cases) {
        F(2392, c.number);
        F(2448, c.number);
        Run();
        EXPECT_EQ(U(14480), c.image) << c.number;
        EXPECT_EQ(U(14484), c.image) << c.number;
        // The flag follows the record, not the chosen number: it is 1 even in the cases where no
        // texture is selected.
        EXPECT_EQ(U(14412), 1u);
    }
    PutAt<std::uint64_t>(renderer, 12312, 0);
    F(2392, 1.0f);
    Run();
    EXPECT_EQ(U(14480), 0u);
    EXPECT_EQ(U(14412), 0u);
}

TEST_F(ConstantsTest, WindAccumulators) {
    F(4228, 2.5f);
    for (int i = 0; i < 4; ++i) {
        Run();
    }
    // 10 exactly stays; the atmosphere flag is off, so the second never moves.
    EXPECT_FLOAT_EQ(S(14344), 10.0f);
    EXPECT_FLOAT_EQ(S(14348), 0.0f);
    EXPECT_EQ(H(516), 0u);
    F(2348, -1.0f);
    Run();
    // The fifth step would reach 12.5, which is past 10, so the accumulator starts again at 0 and
    // does not keep the 2.5 left over.
    EXPECT_FLOAT_EQ(S(14344), 0.0f);
    EXPECT_FLOAT_EQ(S(14348), 2.5f);
    // A negative value turns the flag on too, and the second accumulator takes its first step in
    // the same frame.
    EXPECT_EQ(H(516), 1u);
    EXPECT_FLOAT_EQ(S(14336), 0.0f);
}

TEST_F(ConstantsTest, AtmosphereValues) {
    F(2280, 10.0f);
    F(2292, 4.0f);
    F(2304, 0.5f);
    F(2308, 1.0f);   // density of 1 or more is exactly 1
    F(2312, 7.0f);
    F(2328, 8.0f);
    F(2236, 0.5f);
    F(2248, 2.0f);
    F(2244, 3.0f);
    F(288, 1.0f);
    F(292, 3.0f);
    Run();
    EXPECT_FLOAT_EQ(S(14064), 8.0f);
    EXPECT_FLOAT_EQ(S(14068), 0.5f);
    EXPECT_FLOAT_EQ(S(14072), -0.025f * std::log(0.5f));
    EXPECT_FLOAT_EQ(S(14076), 0.125f);
    EXPECT_FLOAT_EQ(S(14088), 1.0f);
    EXPECT_FLOAT_EQ(S(14104), 1.0f);
    // An input of 0.5 gives the three terms 1 - 0.5 * 0.5 = 0.75, 1 + 0.5 * 0.5 = 1.25 and 2 * 0.5
    // = 1; the first is also multiplied by a constant.
    EXPECT_FLOAT_EQ(S(14272), 0.75f * 0.079577468f);
    EXPECT_FLOAT_EQ(S(14276), 1.25f);
    EXPECT_FLOAT_EQ(S(14280), 1.0f);
    EXPECT_FLOAT_EQ(S(14236), 0.3f + 1.0f);
    EXPECT_FLOAT_EQ(S(14352), -2.0f / 6.0f);
    EXPECT_FLOAT_EQ(S(14356), 4.0f / 6.0f);
    EXPECT_FLOAT_EQ(S(14364), 1.0f / 499.0f);
    EXPECT_FLOAT_EQ(S(14316), 1.0f);
}

TEST_F(ConstantsTest, ChangeCounters) {
    const auto counters = [&] {
        return std::array<std::uint32_t, 4>{H(520), H(524), H(528), H(532)};
    };
    Run();
    // The first frame only sets the values that later ones are compared with, so it counts no
    // change.
    EXPECT_EQ(counters(), (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
    F(2368, 1.0f);
    Run();
    Run();
    // Two Runs follow the one change, but only the first of them differs from what was kept, so
    // the counters rise by 1, not by 2.
    EXPECT_EQ(counters(), (std::array<std::uint32_t, 4>{1, 0, 1, 0}));
    F(2004, 2.0f);
    Run();
    EXPECT_EQ(counters(), (std::array<std::uint32_t, 4>{1, 0, 2, 1}));
    // A NaN never equals what was kept.
    F(2444, NAN);
    Run();
    Run();
    // Both Runs count the NaN, which raises the second and the fourth counter by 2 each.
    EXPECT_EQ(counters(), (std::array<std::uint32_t, 4>{1, 2, 2, 3}));
}

TEST_F(ConstantsTest, DeformerViewAndSpheres) {
    F(288, 4.0f);
    F(160, 0.5f);
    std::vector<std::uint8_t> spheres(300 * 32);
    for (std::size_t i = 0; i < spheres.size(); ++i) {
        spheres[i] = static_cast<std::uint8_t>(i * 7);
    }
    PutAt<std::int32_t>(fg, 3128, 300);
    Capture::WriteDeformerView(slot.data(), header, Address(fg.data()));
    // Without a list the slot's count is 0, so nothing would be read from it, while the header
    // still reports the 300 that were asked for.
    EXPECT_EQ(U(3148), 0u); // no list
    EXPECT_EQ(H(288), 300u);
    PutAt(fg, 3120, Address(spheres.data()));
    Capture::WriteDeformerView(slot.data(), header, Address(fg.data()));
    EXPECT_FLOAT_EQ(S(3136), 36.0f);
    EXPECT_FLOAT_EQ(S(3140), 4.0f);
    EXPECT_FLOAT_EQ(S(3144), 3.6f);
    // The slot has room for 256 spheres of 32 bytes, so the count is capped along with the copy
    // and the 16 bytes after them stay as they were.
    EXPECT_EQ(U(3148), 256u);
    EXPECT_FLOAT_EQ(S(3152), 0.5f);
    EXPECT_EQ(0, std::memcmp(slot.data() + 3168, spheres.data(), 256 * 32));
    EXPECT_TRUE(Untouched(3168 + 256 * 32, 16));
}

// The phases run inside the frame-graph hook and reach the published slot.
TEST_F(ConstantsTest, AFramesTablesReachThePublishedSlot) {
    Settings::Change([](Settings::Values& v) { v.frame_rate = 60; });
    SceneRing::ResetForTests();
    const Scene::Room room = Scene::StartRoom();
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        slots[i].assign(SceneRing::RoomBytes(room), 0xAB);
        SceneRing::SetRoom(i, {Address(slots[i].data()), 0x100000u * (i + 1), room});
    }
    // Resizing can move the storage, so it comes before the address of the buffer is handed to the
    // capture.
    fg.resize(8192);
    Capture::Matrix camera = Identity;
    camera[13] = 4.0f;
    Matrix(96, camera);
    // Only cascade 1 is enabled, one stride of 272 after cascade 0, which gives the mask 0b010.
    PutAt<std::int32_t>(fg, 1024 + 272, 1);
    std::vector<float> lights(3 * 12, 2.0f);
    PutAt(fg, 3088, Address(lights.data()));
    PutAt<std::int32_t>(fg, 3096, 3);
    // A deferred entry makes the deformers write their view block.
    std::vector<std::uint8_t> entries(64), list(4);
    PutAt(fg, 3000, Address(entries.data()));
    PutAt(fg, 3024, Address(list.data()));
    PutAt<std::uint16_t>(fg, 4028, 1);
    PutAt(fg, 288, 4.0f);

    Capture::CaptureFrame(Address(renderer.data()), Address(fg.data()));
    // The packet is taken only after the capture has been finished, and its slot is released once
    // the checks are done.
    SceneRing::FinishCapture();
    SceneRing::Packet packet;
    // An assertion that stops the test, because the packet's host address is read right below.
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    const auto* published = reinterpret_cast<const std::uint8_t*>(packet.host);
    ExpectMatrix(published, 2048, camera);
    ExpectMatrix(published, 13920, camera);
    // The header lies at the start of the published slot, so the offsets used with H elsewhere
    // apply to the packet directly.
    EXPECT_EQ(At<std::uint32_t>(published, 468), 0b010u);
    EXPECT_EQ(At<std::uint32_t>(published, 716), 3u);
    EXPECT_EQ(At<std::uint32_t>(published, 12684), 3u);
    EXPECT_EQ(0, std::memcmp(published + 1425248, lights.data(), 3 * 48));
    EXPECT_FLOAT_EQ(At<float>(published, 3136), 36.0f);
    SceneRing::Release(packet.slot);
}

} // namespace
