/*
 * Turns raw values of the game's frame graph and renderer into constant blocks at fixed offsets of
 * a slot, and fills related header fields. WriteConstants builds two matrices that several writers
 * share and runs the writers in turn; the point light count and the light-shadow result of earlier
 * ones feed the lighting block. BlockWriter does the raw reads and writes. g_state carries
 * environment maps, wind offsets, fog values and change counters from one call to the next, so
 * WriteConstants must run once per captured frame and on one thread. WriteDeformerView is a
 * separate entry point that needs no renderer.
 */
#include "graphics/orvane/capture/capture_constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::Capture {

namespace {

constexpr float Degree = 0.017453292f;

// A matrix from four 16-byte rows of the frame graph.
Matrix Rows(std::uint64_t frame_graph, std::uint64_t r0, std::uint64_t r1, std::uint64_t r2,
            std::uint64_t r3) {
    // The four rows need not be adjacent in the frame graph. Row i lands in elements 4i to 4i + 3,
    // so the last row fills elements 12 to 15.
    Matrix m;
    const std::uint64_t rows[4] = {r0, r1, r2, r3};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(&m[4 * i], reinterpret_cast<const void*>(frame_graph + rows[i]), 16);
    }
    return m;
}

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Fog density of a layer.
float Density(float x) {
    // Turns an opacity into a density: 0 gives 0 and 0.5 gives 0.025 * 0.693 = 0.0173. From 1
    // upwards the logarithm has no finite value, so 1 is used.
    return x < 1.0f ? -0.025f * std::log(1.0f - x) : 1.0f;
}

// Index 0 stands for no image, both for a null texture here and in the checks the callers make on
// the result.
std::uint32_t ImageOf(std::uint64_t texture) {
    return texture == 0 ? 0 : Textures::ImageIndex(texture);
}

std::uint32_t CubeOf(std::uint64_t texture) {
    return texture == 0 ? 0 : Textures::CubeIndex(texture);
}

struct FloatSize {
    float width;
    float height;
};

// Rounds to whole pixels before asking the upscaler, so a float size just under an integer does
// not lose a pixel.
FloatSize RenderSizeOf(float width, float height) {
    const vk::Extent2D size = Upscaler::RenderSize(
        vk::Extent2D{static_cast<std::uint32_t>(std::lround(width)),
                     static_cast<std::uint32_t>(std::lround(height))});
    return {static_cast<float>(size.width), static_cast<float>(size.height)};
}

// Pairs one slot with the frame graph and renderer it is filled from. It owns none of them and
// checks no bounds: an offset called at is relative to the slot or to the source, depending on the
// method. Values go through memcpy, so slot offsets need no alignment.
class BlockWriter {
public:
    BlockWriter(std::uint8_t* slot, std::uint64_t frame_graph, std::uint64_t renderer)
        : slot(slot), fg(frame_graph), renderer(renderer) {}

    float F(std::uint64_t at) const {
        return Load<float>(fg + at);
    }
    // Without the game's renderer its values read as 0.
    float R(std::uint64_t at) const {
        return renderer == 0 ? 0.0f : Load<float>(renderer + at);
    }
    std::uint64_t RendererPointer(std::uint64_t at) const {
        return renderer == 0 ? 0 : Load<std::uint64_t>(renderer + at);
    }
    void CopyRenderer(std::size_t at, std::uint64_t from, std::size_t bytes) {
        // Zeroes the range instead of skipping it, so bytes already in the slot do not pass for
        // renderer values.
        if (renderer == 0) {
            Zero(at, bytes);
        } else {
            Copy(at, renderer + from, bytes);
        }
    }
    void Float(std::size_t at, float v) {
        std::memcpy(slot + at, &v, 4);
    }
    // Writes consecutive 4-byte values: ten floats at offset 240 fill 240 to 279, and the next
    // free offset is 280.
    void Floats(std::size_t at, std::initializer_list<float> values) {
        for (const float v : values) {
            Float(at, v);
            at += 4;
        }
    }
    void Word(std::size_t at, std::uint32_t v) {
        std::memcpy(slot + at, &v, 4);
    }
    void Zero(std::size_t at, std::size_t bytes) {
        std::memset(slot + at, 0, bytes);
    }
    void Put(std::size_t at, const Matrix& m) {
        std::memcpy(slot + at, m.data(), sizeof(m));
    }
    // Frame graph bytes [from, to].
    void Game(std::size_t at, std::uint64_t from, std::uint64_t to) {
        // The upper bound is inclusive, hence the + 1: from 96 to 159 copies 64 bytes, one matrix.
        std::memcpy(slot + at, reinterpret_cast<const void*>(fg + from), to - from + 1);
    }
    void Copy(std::size_t at, std::uint64_t address, std::size_t bytes) {
        std::memcpy(slot + at, reinterpret_cast<const void*>(address), bytes);
    }

    std::uint8_t* const slot;
    const std::uint64_t fg;
    const std::uint64_t renderer;
};

// One entry of a weighted list, held as a copy so the fade memory can bring it back.
constexpr std::size_t EnvironmentEntryBytes = 112;
// The whole entry is copied because the memory in ConstantsState outlives the frame whose list it
// came from.
struct WeightedEntry {
    bool present = false;
    float weight = 0.0f;
    std::array<std::uint8_t, EnvironmentEntryBytes> bytes{};

    std::uint64_t Word(std::size_t at) const {
        return Common::Load<std::uint64_t>(bytes.data() + at);
    }
};

// Best and second by weight in list order; ties keep the earlier entry.
struct WeightedChoice {
    WeightedEntry best;
    WeightedEntry second;

    // Weights 0.2, 0.7, 0.5 in this order end with 0.7 as best and 0.5 as second: 0.7 pushes 0.2
    // down to second, then 0.5 replaces it. The old best must be moved to second before it is
    // overwritten.
    void Offer(const WeightedEntry& e) {
        if (!best.present) {
            best = e;
        } else if (e.weight > best.weight) {
            second = best;
            best = e;
        } else if (!second.present || e.weight > second.weight) {
            second = e;
        }
    }
};

struct FogSet {
    float values[6] = {};
    std::uint32_t image = 0;
};

// What must survive from frame to frame. There is no lock around it, and ResetConstantsForTests
// returns it to these initial values.
struct ConstantsState {
    WeightedEntry remembered[2];
    float wind[2] = {0.0f, 0.0f};
    FogSet first;
    FogSet second;
    float fog_vector[3] = {};
    std::uint32_t counters[4] = {};
    bool logged_lights = false;
};
ConstantsState g_state;

bool Differs(const float* kept, const float* now, int n) {
    for (int i = 0; i < n; ++i) {
        // Written as a negated equality so that a NaN counts as a difference; it then does so on
        // every call, since NaN never equals itself.
        if (!(kept[i] == now[i])) {
            return true;
        }
    }
    return false;
}

// Frame graph offsets of the lists and fields read here.
constexpr std::uint64_t EnvironmentList = 3200;
constexpr std::uint64_t EnvironmentCount = 3208;
constexpr std::uint64_t ProbeList = 3168;
constexpr std::uint64_t ProbeCount = 3176;
constexpr std::size_t ProbeEntryBytes = 208;
constexpr std::uint64_t ProbeTable = 3136;
constexpr std::uint64_t ProbeTableCount = 3144;
constexpr std::uint64_t LightList = 3088;
constexpr std::uint64_t LightCount = 3096;
constexpr std::uint64_t ShadowedLights = 3100;
constexpr std::uint64_t SphereList = 3120;
constexpr std::uint64_t SphereCount = 3128;
constexpr std::uint64_t TargetObject = 4272;
// Renderer offsets.
constexpr std::uint64_t LightTarget = 8088;
constexpr std::uint64_t FogTextures = 12312;
// Offsets inside a render target object.
constexpr std::uint64_t TargetSize = 37584;
constexpr std::uint64_t TargetPixels = 35820;

std::uint32_t Clamped(std::int32_t count, std::uint32_t cap) {
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(cap)));
}

// Frames whose list pointer is null hold none.
std::uint32_t ListCount(std::uint64_t frame_graph, std::uint64_t list, std::uint64_t count,
                        std::uint32_t cap) {
    // Both the pointer and the count are tested, so a count left beside a null list is ignored,
    // and a negative count becomes 0.
    if (Load<std::uint64_t>(frame_graph + list) == 0) {
        return 0;
    }
    return Clamped(Load<std::int32_t>(frame_graph + count), cap);
}

std::uint32_t WriteCamera(BlockWriter& w, Scene::Header& header) {
    w.Game(Scene::CameraMatrix, 96, 159);
    std::uint32_t enabled = 0;
    for (std::uint64_t k = 0; k < 3; ++k) {
        // The cascade's own matrix is the fallback for each of its three pointers. For cascade 2
        // and block 1 the pointer is read at 1864 + 24 + 16 = 1904 and the block goes to offset
        // 384 + 64 = 448.
        const std::uint64_t own = w.fg + 1168 + 272 * k;
        for (std::uint64_t m = 0; m < 3; ++m) {
            const auto pointer = Load<std::uint64_t>(w.fg + 1864 + 24 * m + 8 * k);
            w.Copy(Scene::CascadeBlocks + 192 * k + 64 * m, pointer != 0 ? pointer : own, 64);
        }
        if (Load<std::int32_t>(w.fg + 1024 + 272 * k) != 0) {
            // One bit per cascade: with the first and third enabled the mask is 5. The blocks
            // above are written for disabled cascades too, so the mask is what tells them apart.
            enabled |= 1u << k;
        }
    }
    SetField(header, HeaderAt::EnabledCascades, enabled);

    // The light's depth axis of the nearest cascade, in view space, pointing at the sun.
    const Matrix cascade = ReadMatrix(w.fg + 1168);
    const float axis[3] = {cascade[2], cascade[6], cascade[10]};
    float sun[3];
    for (int j = 0; j < 3; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) {
            // Multiplies the axis as a row vector by the upper 3x3 part of the matrix at offset
            // 32; the sum is negated to turn the direction around.
            sum += axis[k] * w.F(32 + 16 * k + 4 * j);
        }
        sun[j] = -sum;
    }
    const float length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    // A zero axis stays zero; dividing by its length would put NaN into the block.
    if (length > 0.0f) {
        for (float& s : sun) {
            s /= length;
        }
    }
    w.Floats(Scene::SunBlock, {sun[0], sun[1], sun[2], 0.0f});
    w.Game(Scene::SunBlock + 16, 1968, 1999);
    return enabled;
}

void WriteEnvironment(BlockWriter& w, Scene::Header& header, const Matrix& m96, const Matrix& l) {
    WeightedChoice choice;
    const auto list = Load<std::uint64_t>(w.fg + EnvironmentList);
    const auto count = list == 0 ? 0 : Load<std::int32_t>(w.fg + EnvironmentCount);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t at = list + EnvironmentEntryBytes * static_cast<std::uint64_t>(i);
        // An entry without a cube texture at offset 64 is passed over, so it can neither win nor
        // be remembered.
        if (Load<std::uint64_t>(at + 64) == 0) {
            continue;
        }
        WeightedEntry e;
        e.present = true;
        std::memcpy(e.bytes.data(), reinterpret_cast<const void*>(at), EnvironmentEntryBytes);
        std::memcpy(&e.weight, e.bytes.data() + 88, 4);
        choice.Offer(e);
    }

    // A map leaving the view fades out rather than vanishing in one frame.
    ConstantsState& s = g_state;
    WeightedEntry& best = choice.best;
    WeightedEntry& second = choice.second;
    // Applies when the list has several entries but only one is usable, and that one has less than
    // full weight. The remembered map gets the remaining weight: 0.7 leaves 0.3, so it becomes
    // second. With 0.4 the remembered map gets 0.6 and becomes best, because best must hold the
    // larger weight.
    if (best.present && !second.present && count > 1 && s.remembered[0].present &&
        1.0f - best.weight > 0.0f) {
        for (const WeightedEntry& kept : s.remembered) {
            // A map is not blended with itself, so a remembered entry with the same cube texture
            // is skipped and the other one is tried.
            if (!kept.present || kept.Word(64) == best.Word(64)) {
                continue;
            }
            WeightedEntry fade = kept;
            fade.weight = 1.0f - best.weight;
            if (fade.weight > best.weight) {
                second = best;
                best = fade;
            } else {
                second = fade;
            }
            break;
        }
    }
    // The pair is stored after the fade was applied, so a faded map can be used again next frame.
    // When there is no usable entry, both places are cleared and nothing old returns later.
    s.remembered[0] = best;
    s.remembered[1] = best.present ? second : WeightedEntry{};

    const std::uint32_t cube = best.present ? CubeOf(best.Word(64)) : 0;
    SetField(header, HeaderAt::EnvironmentImage, cube);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + HeaderAt::EnvironmentValue0,
                reinterpret_cast<const void*>(w.fg + 8), 8);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + HeaderAt::EnvironmentValue1,
                reinterpret_cast<const void*>(w.fg + 16), 4);
    // Without a cube the block in the slot stays unwritten; the header's image index of 0 is
    // already set and tells so.
    if (cube == 0) {
        return;
    }

    const std::size_t at = Scene::EnvironmentCube;
    Matrix camera = m96;
    // Clears the translation so that the camera's position does not move the environment. Element
    // 15 keeps its value, since offset 156 is 96 + 4 * 15.
    camera[12] = 0.0f;
    camera[13] = 0.0f;
    camera[14] = 0.0f;
    camera[15] = w.F(156);
    w.Put(at, Multiply(ReadMatrix(w.fg + 224), Multiply(camera, l)));
    std::memcpy(w.slot + at + 64, best.bytes.data(), 64);
    const std::uint32_t second_cube = second.present ? CubeOf(second.Word(64)) : 0;
    // The second map's share of the total. As best has the larger weight, positive weights give at
    // most 0.5; weights 0.7 and 0.3 give 0.3.
    const float blend = second.present ? second.weight / (second.weight + best.weight) : 0.0f;
    if (second_cube != 0) {
        std::memcpy(w.slot + at + 128, second.bytes.data(), 64);
    } else {
        w.Zero(at + 128, 64);
    }
    w.Game(at + 192, 2776, 2783);
    w.Float(at + 200, w.F(2784));
    w.Word(at + 204, 0);
    const float x = w.F(2000), y = w.F(2004), z = w.F(2008);
    for (int j = 0; j < 3; ++j) {
        // The vector goes through the upper 3x3 part of l and is negated.
        w.Float(at + 208 + 4 * j, -(x * l[j] + y * l[4 + j] + z * l[8 + j]));
    }
    w.Floats(at + 220, {0.0f, 1.0f, 1.0f, 1.0f});
    const std::uint32_t second_image = ImageOf(best.Word(80));
    float strength = w.F(2808);
    if (second.present) {
        // Falls from full strength at blend 0 to none at 0.5; at 0.3 the factor is 0.4. The two
        // maps trade places at equal weights, so the second image changes over while its strength
        // is 0.
        strength = 2.0f * std::abs(blend - 0.5f) * w.F(2808);
    }
    // The entry names an image that has no index yet or at all, so its strength is cut to 0
    // instead of applying image 0.
    if (best.Word(80) != 0 && second_image == 0) {
        strength = 0.0f;
    }
    w.Float(at + 236, strength);
    w.Floats(at + 240, {w.F(2788), w.R(12216), w.R(12220), w.F(2800) / w.F(2796),
                        w.F(2788) + w.F(2792), 0.5f * w.F(2796) + w.R(12216), w.R(12220),
                        w.F(2800) / w.F(2796), 0.5f * w.F(2796), 1.0f / w.F(2796)});
    const float angle = w.F(2768);
    // Half of the angle in radians: 90 degrees gives 0.785. An angle of exactly 0 is written as
    // -10 instead.
    w.Float(at + 280, angle == 0.0f ? -10.0f : angle * Degree * 0.5f);
    // The lower bound keeps an angle of 0 from dividing by zero and limits the result to a
    // million.
    w.Float(at + 284, 1.0f / std::max(0.000001f, Degree * w.F(2772)));
    // Uses the second cube's index rather than its presence: a second map whose cube has no index
    // gets blend 0, so the zeroed matrix at 128 carries no weight.
    w.Float(at + 288, second_cube != 0 ? blend : 0.0f);
    w.Word(at + 292, cube);
    w.Word(at + 296, second_cube);
    w.Word(at + 300, second_image);
}

void WriteSky(BlockWriter& w) {
    const std::size_t at = Scene::SkyAmbient;
    w.Game(at, 2208, 2215);
    const float fade = w.F(2216);
    w.Float(at + 8, fade > 1.0f ? 1.0f : 1.0f - std::exp(-fade / 30.0f));
    w.Float(at + 12, w.F(2220));
    // A set has seven values. Value i gets a shared offset from 2644 + 4i and loses i/6, then is
    // clamped to 0 to 1. For value 3, a stored 0.6 with a shared 0.1 gives 0.6 + 0.1 - 0.5 = 0.2.
    // The last one, with the full 1 subtracted, is written on its own below.
    const float c4[4] = {w.F(2644), -1.0f / 6.0f, -1.0f / 3.0f, -0.5f};
    const float c2[2] = {-2.0f / 3.0f, -5.0f / 6.0f};
    // Three colour sets of the same shape.
    const std::uint64_t four[3] = {2560, 2588, 2616};
    const std::uint64_t two[3] = {2576, 2604, 2632};
    const std::uint64_t single[3] = {2584, 2612, 2640};
    for (int s = 0; s < 3; ++s) {
        // A set takes 28 bytes in the frame graph but 32 in the slot, where a zero word fills the
        // last four.
        const std::size_t o = at + 16 + 32 * s;
        const std::uint64_t f = four[s];
        w.Floats(o, {Clamp01(w.F(f) + c4[0]), Clamp01(w.F(f + 4) + w.F(2648) + c4[1]),
                     Clamp01(w.F(f + 8) + w.F(2652) + c4[2]),
                     Clamp01(w.F(f + 12) + w.F(2656) + c4[3])});
        w.Floats(o + 16, {Clamp01(w.F(two[s]) + w.F(2660) + c2[0]),
                          Clamp01(w.F(two[s] + 4) + w.F(2664) + c2[1])});
        w.Float(o + 24, Clamp01(w.F(single[s]) + w.F(2668) - 1.0f));
        w.Word(o + 28, 0);
    }
    const float rain = w.F(524);
    if (rain > 0.0f) {
        w.Floats(at + 112, {1.3f * rain, 1.428148f});
    } else {
        w.Floats(at + 112, {1.0f, 1.0f});
    }
    w.Float(at + 120, rain > 0.0f ? 1.0f : 6.0f * rain);
    w.Word(at + 124, 0);
    // The remainder is taken in double before narrowing, so the value stays fine-grained however
    // large the time at 4216 grows.
    w.Float(at + 128, static_cast<float>(std::fmod(1.5 * Load<double>(w.fg + 4216), 6.28)));
    w.Float(at + 132, std::max(0.0f, 2.0f * w.F(2224)));
    w.Float(at + 136, w.F(2672));
    w.Word(at + 140, rain > 0.0f || w.F(2224) > 0.0f ? 1 : 0);
    w.Game(at + 144, 2676, 2691);
    for (int i = 0; i < 4; ++i) {
        const float low = w.F(2676 + 4 * i);
        const float high = w.F(2692 + 4 * i);
        // Equal ends would make an empty range.
        w.Float(at + 160 + 4 * i, high == low ? high + 1.0f / 255.0f : high);
    }
    w.Float(at + 176, 1.0f / w.F(2708));
    w.Game(at + 180, 2712, 2719);
    w.Game(at + 188, 2720, 2723);
    w.Game(at + 192, 2724, 2739);
    const float lit = w.F(2764);
    w.Floats(at + 208, {lit * w.F(2752), lit * w.F(2756), lit * w.F(2760),
                        lit == 0.0f ? 0.0f : 1.0f, w.F(2740)});
    const float near = w.F(2740);
    const float far = w.F(2744);
    // Nudged apart when equal, so the distance between the two ends is not zero.
    w.Floats(at + 228, {far == near ? far + 0.0001f : far, w.F(2748)});
    w.Word(at + 236, 0);
}

void WriteCascadeViews(BlockWriter& w, const Matrix& m96) {
    for (std::uint64_t k = 0; k < 3; ++k) {
        // Done for all three cascades, enabled or not. The inverses follow the three products: for
        // cascade 1 the product is at 64 and its inverse at 192 + 64 = 256.
        const Matrix vp = Multiply(m96, ReadMatrix(w.fg + 1232 + 272 * k));
        w.Put(Scene::CascadeViewProjection + 64 * k, vp);
        Matrix inverse;
        Invert(inverse.data(), vp.data());
        w.Put(Scene::CascadeViewProjection + 192 + 64 * k, inverse);
    }
}

// Slots 0 and 2 hold the two cubes of the heaviest probe, 1 and 3 those of the runner-up. An index
// of 0 means none, and blend is the runner-up's share of both weights.
struct ProbeChoice {
    std::uint32_t cubes[4] = {};
    float blend = 0.0f;
};

ProbeChoice ChooseProbes(std::uint64_t frame_graph) {
    const auto list = Load<std::uint64_t>(frame_graph + ProbeList);
    const auto count = list == 0 ? 0 : Load<std::int32_t>(frame_graph + ProbeCount);
    std::int64_t best = -1;
    std::int64_t second = -1;
    float best_weight = 0.0f;
    float second_weight = 0.0f;
    // The same ranking as in WeightedChoice, with the earlier entry winning ties. Indices are
    // enough here because no probe is remembered for the next frame.
    for (std::int32_t i = 0; i < count; ++i) {
        const float weight = Load<float>(list + ProbeEntryBytes * static_cast<std::uint64_t>(i) + 196);
        if (best < 0) {
            best = i;
            best_weight = weight;
        } else if (weight > best_weight) {
            second = best;
            second_weight = best_weight;
            best = i;
            best_weight = weight;
        } else if (second < 0 || weight > second_weight) {
            second = i;
            second_weight = weight;
        }
    }
    ProbeChoice out;
    const auto entry = [&](std::int64_t i) { return list + ProbeEntryBytes * static_cast<std::uint64_t>(i); };
    if (best >= 0) {
        out.cubes[0] = CubeOf(Load<std::uint64_t>(entry(best) + 176));
        out.cubes[2] = CubeOf(Load<std::uint64_t>(entry(best) + 184));
    }
    if (second >= 0) {
        out.cubes[1] = CubeOf(Load<std::uint64_t>(entry(second) + 176));
        out.cubes[3] = CubeOf(Load<std::uint64_t>(entry(second) + 184));
        out.blend = second_weight / (second_weight + best_weight);
    }
    return out;
}

void WriteLighting(BlockWriter& w, const Matrix& m96, std::uint32_t lights, bool light_shadow) {
    const std::size_t at = Scene::Lighting;
    const Matrix l = Rows(w.fg, 3280, 3296, 3312, 3328);
    const Matrix n = Rows(w.fg, 800, 816, 832, 848);
    w.Put(at, Multiply(m96, l));
    w.Put(at + 64, Multiply(m96, n));
    w.Game(at + 128, 2080, 2095);
    w.Game(at + 144, 1840, 1855);
    w.Game(at + 160, 1968, 1983);
    w.Game(at + 176, 1984, 1999);
    w.Floats(at + 192, {-w.F(2032), -w.F(2036), -w.F(2040)});
    for (std::uint64_t r = 0; r < 3; ++r) {
        const std::uint64_t f = 2508 + 12 * r;
        // The leading zero closes the 16-byte row before it. For r = 1 it lands at 220 and the
        // three values at 224 to 235; the zero word at 252 closes the last row.
        w.Floats(at + 204 + 16 * r, {0.0f, w.F(f), w.F(f + 4), w.F(f + 8)});
    }
    w.Word(at + 252, 0);
    w.Game(at + 256, 2048, 2063);
    w.Game(at + 272, 2096, 2103);
    w.Floats(at + 280, {w.F(1852) - 10.0f, w.F(2188)});
    w.Game(at + 288, 2104, 2111);
    const std::uint64_t ranges[3][2] = {{2112, 2116}, {2500, 2504}, {2544, 2548}};
    for (int r = 0; r < 3; ++r) {
        const float start = w.F(ranges[r][0]);
        const float end = w.F(ranges[r][1]);
        // Stored as a start and a reciprocal length, so a range from 10 to 60 becomes 10 and 0.02.
        // An empty or reversed range uses a length of 0.0001, which gives 10000.
        w.Floats(at + 296 + 8 * r, {start, 1.0f / std::max(0.0001f, end - start)});
    }
    w.Game(at + 320, 2552, 2559);
    w.Floats(at + 328, {2.0f * w.F(2124), 1.0f + w.F(2184)});
    const bool wet = Load<std::int32_t>(w.fg + 3148) > 0;
    w.Floats(at + 336, wet ? std::initializer_list<float>{0.3f, 14.0f, 2.2222222f}
                           : std::initializer_list<float>{0.65f, 5.0f, 1.25f});

    const std::uint32_t probes = ListCount(w.fg, ProbeTable, ProbeTableCount, MaxProbes);
    w.Word(at + 348, probes);
    const ProbeChoice choice = ChooseProbes(w.fg);
    for (int i = 0; i < 4; ++i) {
        w.Word(at + 352 + 4 * i, choice.cubes[i]);
    }
    w.Floats(at + 368, {choice.blend, w.F(292), w.F(2196) * 0.0863267f, w.F(2204), w.F(160),
                        w.F(180), w.F(288)});
    w.Word(at + 396, lights);
    w.Float(at + 400, w.F(2192));
    w.Word(at + 404, light_shadow ? 1 : 0);
    w.Zero(at + 408, 24);

    if (probes != 0) {
        w.Copy(Scene::LightProbes, Load<std::uint64_t>(w.fg + ProbeTable), 16 * probes);
    }
    // Clears the rows after the last probe so that old slot contents cannot show through. The
    // renderer's 112 bytes follow the full capacity, so their place does not depend on the count.
    w.Zero(Scene::LightProbes + 16 * probes, 16 * (MaxProbes - probes));
    w.CopyRenderer(Scene::LightProbes + 16 * MaxProbes, 7968, 112);
}

std::uint32_t FogTexture(std::uint64_t record, float number) {
    // The conversion below cuts towards zero, so these bounds give an index from 0 to 3: -0.5
    // becomes 0 and 2.7 becomes 2, read at record + 37360. The negated form also turns a NaN away
    // before the conversion, which would be undefined for it.
    if (record == 0 || !(number > -1.0f && number < 4.0f)) {
        return 0;
    }
    const auto which = static_cast<std::uint64_t>(static_cast<std::int32_t>(number));
    return ImageOf(Load<std::uint64_t>(record + 37344 + 8 * which));
}

// Returns the atmosphere flag.
bool WriteAtmosphere(BlockWriter& w, Scene::Header& header, const Matrix& m96, const Matrix& l) {
    ConstantsState& s = g_state;
    const std::size_t at = Scene::Atmosphere;
    w.Put(at, Multiply(m96, Rows(w.fg, 3344, 3360, 3376, 3392)));
    w.Put(at + 64, m96);
    w.Put(at + 128, Multiply(m96, l));
    const float near = w.F(288);
    const float far = w.F(292);
    const float top = w.F(2252);
    w.Floats(at + 192, {1.0f / w.F(160), 1.0f / w.F(180), near - top, -near});
    for (std::uint64_t k = 0; k < 3; ++k) {
        const float width = w.F(2292 + 4 * k);
        // A layer is stored as its lower edge and the reciprocal of half its width: centre 100 and
        // width 40 give 80 and 0.05.
        w.Floats(at + 208 + 16 * k, {w.F(2280 + 4 * k) - 0.5f * width, 2.0f / width,
                                     Density(w.F(2304 + 4 * k)), 1.0f / w.F(2328 + 4 * k)});
        w.Floats(at + 256 + 16 * k, {w.R(17112 + 4 * k), w.R(17124 + 4 * k), 0.0f, 0.0f});
    }
    w.Floats(at + 304, {w.F(2352), 2.0f / w.F(2356), Density(w.F(2360)), 0.25f / w.F(2356)});
    w.Floats(at + 320, {w.F(2408), 2.0f / w.F(2412), Density(w.F(2416)), 0.25f / w.F(2412)});
    w.Floats(at + 336, {w.F(2396) + w.R(17136), w.F(2400) + w.R(17140), w.F(2360) * w.F(2364)});
    w.Word(at + 348, 0);
    w.Floats(at + 352, {w.F(2452) + w.R(17144), w.F(2456) + w.R(17148), w.F(2416) * w.F(2420)});
    w.Word(at + 364, 0);
    const float thickness = 0.01f * w.F(2228);
    w.Floats(at + 368, {w.F(2488) * thickness, w.F(2492) * thickness, w.F(2496) * thickness});
    const float haze = w.F(2248);
    // Both the logarithm and near - top are negative when haze lies between 0 and 1 and top is
    // above near, so the added term is positive: haze 0.5 over a span of 100 adds 0.0069. From
    // haze 1 upwards the logarithm has no finite value and 1 is added.
    w.Float(at + 380, haze < 1.0f ? 0.1f * w.F(2244) + std::log(1.0f - haze) / (near - top)
                                  : 0.1f * w.F(2244) + 1.0f);
    w.Floats(at + 384, {w.F(1984), w.F(1988), w.F(1992)});
    w.Word(at + 396, 0);
    w.CopyRenderer(at + 400, 17100, 12);
    w.Float(at + 412, 0.2f * w.F(2256));
    const std::uint64_t phases[2] = {2236, 2240};
    for (int p = 0; p < 2; ++p) {
        const float g = w.F(phases[p]);
        // The parts of the Henyey-Greenstein phase function that do not depend on the angle;
        // 0.0796 is 1 / (4 pi). For g = 0.5 they are 0.0597, 1.25 and 1.
        w.Floats(at + 416 + 16 * p, {(1.0f - g * g) * 0.079577468f, 1.0f + g * g, 2.0f * g});
        w.Word(at + 428 + 16 * p, 0);
    }
    const float light = std::exp(w.F(2232));
    w.Floats(at + 448, {w.F(2472) * light, w.F(2476) * light, w.F(2480) * light, 1.0f,
                        0.025f * (top - near), 16.0f * w.F(2340), w.F(2260), w.F(2264),
                        w.F(2344) > 0.0f ? 1.0f : 0.0f, w.F(2348)});

    const bool flag = w.F(2344) > 0.0f || w.F(2348) != 0.0f;
    const float step = w.F(4228);
    for (int i = 0; i < 2; ++i) {
        // The first offset moves on every call, the second only while the flag is set; otherwise
        // it holds its value and resumes from there.
        if (i == 1 && !flag) {
            break;
        }
        const float next = s.wind[i] + step;
        // Past 10 the offset restarts at 0 and the excess is dropped: 9.98 plus a step of 0.05
        // gives 0, not 0.03.
        s.wind[i] = next > 10.0f ? 0.0f : next;
    }
    // The third and fourth values turn a depth d from -1 to 1 into one over the distance, as d * a
    // + b. With near 1 and far 100 they are -0.495 and 0.505, so d = -1 gives 1 and d = 1 gives
    // 0.01.
    w.Floats(at + 488, {s.wind[0], s.wind[1], (near - far) / (2.0f * near * far),
                        (near + far) / (2.0f * near * far), near, 1.0f / (top - near)});
    w.Floats(at + 512, {w.F(2472), w.F(2476), w.F(2480), w.F(2484)});
    w.Game(at + 528, 432, 443);
    w.Floats(at + 540, {1.0f, w.F(2464), 0.1f * w.F(2468), top - near});

    const auto fog = w.RendererPointer(FogTextures);
    w.Word(at + 556, fog == 0 ? 0 : ImageOf(Load<std::uint64_t>(fog + 37344)));
    FogSet first;
    FogSet second;
    for (int i = 0; i < 6; ++i) {
        first.values[i] = w.F(2368 + 4 * i);
        second.values[i] = w.F(2424 + 4 * i);
    }
    first.image = FogTexture(fog, w.F(2392));
    second.image = FogTexture(fog, w.F(2448));
    w.Game(at + 560, 2368, 2391);
    w.Zero(at + 584, 8);
    w.Game(at + 592, 2424, 2447);
    w.Zero(at + 616, 8);
    w.Word(at + 624, first.image);
    w.Word(at + 628, second.image);
    w.Zero(at + 632, 8);
    const float vector[3] = {w.F(2000), w.F(2004), w.F(2008)};
    w.Floats(at + 640, {vector[0], vector[1], vector[2]});
    w.Word(at + 652, 0);

    // The comparison covers the resolved image index as well as the values, so a texture that gets
    // a new index counts as a change. The initial state is all zero, so the first nonzero set
    // counts too.
    const bool first_changed =
        Differs(s.first.values, first.values, 6) || s.first.image != first.image;
    const bool second_changed =
        Differs(s.second.values, second.values, 6) || s.second.image != second.image;
    const bool vector_changed = Differs(s.fog_vector, vector, 3);
    if (first_changed) {
        s.first = first;
    }
    if (second_changed) {
        s.second = second;
    }
    if (vector_changed) {
        std::memcpy(s.fog_vector, vector, sizeof(vector));
    }
    // The first two counters follow one fog set each; the last two also move with the vector, by
    // one per call even if both changed. Comparing a counter with a number seen earlier shows a
    // change without comparing the values.
    s.counters[0] += first_changed;
    s.counters[1] += second_changed;
    s.counters[2] += first_changed || vector_changed;
    s.counters[3] += second_changed || vector_changed;
    SetField(header, HeaderAt::AtmosphereFlag, std::uint32_t{flag});
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + HeaderAt::ChangeCounters, s.counters,
                sizeof(s.counters));
    return flag;
}

void WriteViewParameters(BlockWriter& w) {
    const std::size_t at = Scene::ViewParameters;
    const Matrix view = Transposed(ReadMatrix(w.fg + 32));
    const Matrix projection = Transposed(ReadMatrix(w.fg + 160));
    w.Put(at, view);
    w.Put(at + 64, projection);
    w.Put(at + 128, view);
    w.Put(at + 192, projection);
    // Used when the frame graph has no target object, so the block still gets a usable size and
    // aspect ratio.
    float width = 1920.0f;
    float height = 1080.0f;
    const auto target = Load<std::uint64_t>(w.fg + TargetObject);
    if (target != 0) {
        width = Load<float>(target + TargetSize);
        height = Load<float>(target + TargetSize + 4);
    }
    const FloatSize render = RenderSizeOf(width, height);
    // The quarter size comes from the upscaler's render size, the aspect ratio from the size
    // before it. A 1920 by 1080 target rendered at 1280 by 720 gives 320, 180 and 1.778.
    w.Floats(at + 256, {render.width * 0.25f, render.height * 0.25f,
                        height == 0.0f ? 0.0f : width / height});
    w.Word(at + 268, 0);
}

std::uint32_t WritePointLights(BlockWriter& w) {
    const std::uint32_t count = ListCount(w.fg, LightList, LightCount, Scene::PointLightCapacity);
    // With no lights the block in the slot is left as it is, so a reader must go by the count,
    // which WriteConstants puts into the header.
    if (count == 0) {
        return 0;
    }
    const auto list = Load<std::uint64_t>(w.fg + LightList);
    w.Copy(Scene::PointLights, list, 48 * std::size_t{count});
    ConstantsState& s = g_state;
    if (!s.logged_lights) {
        s.logged_lights = true;
        float l[10];
        std::memcpy(l, reinterpret_cast<const void*>(list), sizeof(l));
        LOG_INFO(Render_Vulkan,
                 "Orvane point lights: {} in the view, the first at ({:.2f} {:.2f} {:.2f}) with "
                 "range {:.2f}, colour ({:.2f} {:.2f} {:.2f}), falloff from {:.2f} by power "
                 "{:.2f}, shadow {:.2f}; shadow influence {:.2f}",
                 count, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], w.F(2192));
    }
    return count;
}

// Returns whether the light-shadow block was written.
bool WriteTargetBlocks(BlockWriter& w, std::uint32_t lights, float time_scale) {
    const auto target = w.RendererPointer(LightTarget);
    // This target comes from the renderer, not from the frame graph's own target object. Without
    // it none of the blocks here is written, and the false result makes WriteLighting store 0 as
    // its light-shadow word.
    if (target == 0) {
        return false;
    }
    const FloatSize render =
        RenderSizeOf(Load<float>(target + TargetSize), Load<float>(target + TargetSize + 4));
    // Naming the list keeps its backing array alive to the end of the function, where the last of
    // four writes uses it.
    const std::initializer_list<float> size = {render.width, render.height, 1.0f / render.width,
                                               1.0f / render.height};
    bool shadow = false;
    if (Load<std::int32_t>(w.fg + ShadowedLights) >= 1) {
        shadow = true;
        const std::size_t at = Scene::LightShadow;
        w.Game(at, 160, 223);
        w.Game(at + 64, 2080, 2095);
        w.Floats(at + 80, size);
        w.Word(at + 96, lights);
        w.Floats(at + 100, {0.4f, 1.6f, 0.9f});
    }
    const std::size_t at = Scene::RenderSize;
    w.Floats(at, size);
    w.Game(at + 16, 2088, 2095);
    w.Float(at + 24, time_scale);
    w.Word(at + 28, 0);
    w.Floats(at + 32, size);
    w.Float(at + 48, time_scale);
    const auto pixels = RenderSizeOf(Load<std::uint16_t>(target + TargetPixels),
                                     Load<std::uint16_t>(target + TargetPixels + 2));
    // Whole cells, with the remainder dropped: a render size of 1920 by 1080 gives 30 and 18.
    w.Word(at + 52, static_cast<std::uint32_t>(pixels.width) / 64);
    w.Word(at + 56, static_cast<std::uint32_t>(pixels.height) / 60);
    w.Word(at + 60, 0);
    w.Game(at + 64, 2080, 2083);
    w.Game(at + 68, 2084, 2091);
    w.Game(at + 76, 2092, 2095);
    w.Floats(at + 80, size);
    w.Float(at + 96, time_scale);
    w.Zero(at + 100, 12);
    return shadow;
}

// Stores matrices and the time of the frame being captured: the product of those at 32 and 160,
// and the one at 96. The time at 4216 is a double and is copied as 8 bytes.
void WritePreviousView(BlockWriter& w, const Matrix& m96, float time_scale) {
    const std::size_t at = Scene::PreviousView;
    w.Put(at, Multiply(ReadMatrix(w.fg + 32), ReadMatrix(w.fg + 160)));
    w.Put(at + 64, m96);
    w.Game(at + 128, 4216, 4223);
    w.Floats(at + 136, {w.F(4224), time_scale});
}

} // namespace

void WriteConstants(std::uint8_t* slot, Scene::Header& header, std::uint64_t renderer,
                    std::uint64_t frame_graph) {
    BlockWriter w(slot, frame_graph, renderer);
    const Matrix m96 = ReadMatrix(frame_graph + 96);
    const Matrix l = Rows(frame_graph, 3280, 3296, 3312, 3328);
    WriteCamera(w, header);
    WriteEnvironment(w, header, m96, l);
    WriteSky(w);
    WriteViewParameters(w);
    WriteCascadeViews(w, m96);
    // Must come before the target and lighting blocks, which both store the count as it was after
    // the cap.
    const std::uint32_t lights = WritePointLights(w);
    SetField(header, HeaderAt::PointLights, lights);
    // The divisor is at least 1/60, which bounds the scale: a value of 1/30 gives 15 times the
    // factor at 520, while 1/120 is raised to 1/60 and gives 30 times.
    const float time_scale = 0.5f / std::max(w.F(4224), 1.0f / 60.0f) * w.F(520);
    const bool light_shadow = WriteTargetBlocks(w, lights, time_scale);
    WriteLighting(w, m96, lights, light_shadow);
    WritePreviousView(w, m96, time_scale);
    WriteAtmosphere(w, header, m96, l);
}

void WriteDeformerView(std::uint8_t* slot, Scene::Header& header, std::uint64_t frame_graph) {
    BlockWriter w(slot, frame_graph, 0);
    const std::size_t at = Scene::DeformerView;
    w.Game(at, 32, 95);
    const float near = w.F(288);
    w.Floats(at + 64, {40.0f - near, near, (40.0f - near) * 0.1f});
    const auto list = Load<std::uint64_t>(frame_graph + SphereList);
    const auto offered =
        static_cast<std::uint32_t>(std::max(0, Load<std::int32_t>(frame_graph + SphereCount)));
    // The block gets the number of spheres copied, the header the number offered. They differ when
    // the list is longer than MaxSpheres or its pointer is null, so the header shows how many were
    // left out.
    const std::uint32_t copied = list == 0 ? 0 : std::min(offered, MaxSpheres);
    w.Word(at + 76, copied);
    w.Floats(at + 80, {w.F(160), w.F(180)});
    SetField(header, HeaderAt::SpheresOffered, offered);
    if (copied != 0) {
        w.Copy(Scene::EffectorSpheres, list, 32 * std::size_t{copied});
    }
}

void CaptureConstants(Context& context) {
    WriteConstants(context.base, context.header, context.renderer, context.frameGraph);
}

void ResetConstantsForTests() {
    g_state = ConstantsState{};
}

} // namespace Orvane::Capture
