// The reverb of reverb racks: early reflections from a delay line, sixteen damped combs,
// per-channel all-pass diffusers, a room high-frequency filter and the wet and dry mix.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/libraries/ngs2/ngs2_impl.h"

namespace Libraries::Ngs2 {

namespace {

// Turns a voice's input grain into reverberated sound in the mix buffer. The channels are folded
// to mono, which runs through a delay line with five taps: four make the early reflections and the
// fifth feeds the combs. Every channel but 3 sums its own half of the combs, diffuses the sum and
// adds the early part; a gain ramp then blends in the dry input. Delay lines, filter histories and
// last gains persist in the voice's reverb state between grains. Two flags there drive
// RenderReverb: one clears that state, the other rederives delays and coefficients from the
// parameters.
struct EarlyPattern {
    std::array<float, 4> times;
    // gains[k - 1] belongs to times[k], in milliseconds; the tap at time zero gets a fixed gain in
    // ConfigureTaps.
    std::array<float, 3> gains;
};
constexpr std::array<EarlyPattern, 8> EarlyPatterns{{
    {{0.0f, 11.0f, 23.0f, 35.0f}, {0.4f, 0.134f, 0.1f}},
    {{0.0f, 14.75f, 26.55f, 38.03f}, {0.4f, 0.3f, 0.1f}},
    {{0.0f, 6.0f, 17.0f, 29.0f}, {0.45f, -0.6f, 0.2f}},
    {{0.0f, 8.0f, 20.0f, 53.0f}, {0.55f, -0.6f, 0.2f}},
    {{0.0f, 11.0f, 17.0f, 30.0f}, {-0.45f, 0.6f, 0.3f}},
    {{0.0f, 16.0f, 30.0f, 55.0f}, {0.7f, 0.7f, 0.4f}},
    {{0.0f, 20.0f, 29.0f, 40.0f}, {0.7f, -0.4f, 0.3f}},
    {{0.0f, 37.0f, 47.0f, 62.0f}, {0.7f, -0.4f, 0.4f}},
}};

constexpr std::array<float, 16> CombDelays{22.01f, 23.25f, 24.75f, 26.6f,  28.25f, 29.63f,
                                           31.06f, 32.44f, 33.69f, 34.95f, 36.29f, 37.65f,
                                           38.99f, 40.35f, 41.67f, 43.05f};
// Bit j set means the channel sums comb j. Each mask picks eight of the sixteen, and channels 0
// and 1 share none, so their tails differ.
constexpr std::array<u32, 8> CombSelection{0xAAAA, 0x5555, 0xCCCC, 0x3333,
                                           0x0FF0, 0x9AB2, 0x3C3C, 0x399C};
constexpr std::array<float, 4> AllPassBase{11.58f, 9.19f, 7.1f, 4.69f};
// In samples, whatever the rate. None is positive, so a stage can't outgrow the slot its base
// length reserves.
constexpr std::array<std::array<s32, 4>, 8> AllPassOffsets{{
    {0, -32, -6, -11},
    {-10, -5, 0, -34},
    {-8, -3, -33, -5},
    {-7, -9, -5, -8},
    {-33, -8, -8, 0},
    {-11, -21, -10, -7},
    {-9, -10, -27, -3},
    {-6, -11, -9, -24},
}};

u32 Round(float x) {
    return TruncToCount(static_cast<double>(x + 0.5f));
}

// Zero means no fold-down: the caller then keeps channel 0 alone as the mono signal.
float MonoWeight(u32 channels) {
    switch (channels) {
    case 2:
        return 0.707f;
    case 6:
        return 0.316f;
    case 8:
        return 0.267f;
    default:
        return 0.0f;
    }
}

void RenderEarlyTaps(Ngs2ReverbState& state, float* earlyOut, float* lateOut, const float* input,
                     u32 n, bool writeInput) {
    std::fill(earlyOut, earlyOut + n, 0.0f);
    std::fill(lateOut, lateOut + n, 0.0f);
    const u32 len = static_cast<u32>(state.earlyRing.size());
    if (len == 0) {
        return;
    }
    if (state.earlyTapsOn) {
        for (u32 t = 0; t < 5; ++t) {
            // Clamping to the ring length keeps the unsigned index below from wrapping under zero.
            const u32 d = std::min(state.tapDelay[t], len);
            const float g = state.tapGain[t];
            float* const out = t < 4 ? earlyOut : lateOut;
            const u32 fromRing = std::min(d, n);
            for (u32 i = 0; i < fromRing; ++i) {
                out[i] += g * state.earlyRing[(len + state.earlyWrite - d + i) % len];
            }
            // A delay shorter than the grain reaches into this grain, which isn't in the ring yet.
            // With d = 100 and n = 256, the first 100 samples come from the ring and 156 from the
            // input.
            for (u32 i = d; i < n; ++i) {
                out[i] += g * input[i - d];
            }
        }
    }
    if (writeInput) {
        // When the grain is longer than the ring, only its newest samples are stored.
        const u32 count = std::min(n, len);
        for (u32 k = 0; k < count; ++k) {
            state.earlyRing[(state.earlyWrite + k) % len] = input[n - count + k];
        }
        state.earlyWrite = (state.earlyWrite + count) % len;
    }
}

void ConfigureTaps(Ngs2ReverbState& r, float fs) {
    const u32 total = Round(fs * (r.reflectionsDelay + r.reverbDelay));
    const u32 len = static_cast<u32>(r.earlyRing.size());
    const u32 span = r.earlyPattern < 8 && len >= total ? total : len;
    const u32 first = std::min(len, Round(fs * r.reflectionsDelay));
    const EarlyPattern& pattern = EarlyPatterns[r.earlyPattern % 8];
    const float l3 = fs * pattern.times[3] / 1000.0f + 0.5f;
    const u32 last = TruncToCount(l3);
    float scale = 1.0f;
    // If the last reflection would fall past the span, the pattern is squeezed to end there. At
    // 48000 Hz with delays of 10 and 20 ms, first is 480 and span 1440 if the ring holds it;
    // pattern 0 ends at offset 1680, so scale is 960 / 1680 and the last tap lands on 1440.
    if (u64{span} < u64{first} + last && last != 0) {
        scale = span > first ? static_cast<float>(span - first) / static_cast<float>(last) : 0.0f;
    }
    r.tapDelay[0] = first;
    r.tapGain[0] = 0.7f;
    u32 previous = 0;
    for (u32 k = 1; k < 4; ++k) {
        const u32 offset = TruncToCount(0.5f + scale * pattern.times[k] * fs / 1000.0f);
        r.tapDelay[k] = static_cast<u32>(std::min<u64>(u64{first} + offset, len));
        // A tap squeezed onto the same sample as the one before is muted, so that coinciding taps
        // don't add up to one loud reflection.
        r.tapGain[k] = offset == previous ? 0.0f : pattern.gains[k - 1];
        previous = offset;
    }
    r.tapDelay[4] = static_cast<u32>(std::min<u64>(u64{first} + Round(fs * r.reverbDelay), len));
    r.tapGain[4] = 1.0f;
    r.earlyTapsOn = true;
    r.earlyLevel = r.room * r.reflections;
    r.lateLevel = r.room * r.reverb;
}

void ConfigureCombs(Ngs2ReverbState& r, float fs) {
    // Density 100 gives ratio 1 and the full delays; density 0 gives ratio 4 and quarter-length
    // combs.
    const float ratio = 4.0f - 0.03f * r.density;
    const float previousDensity = r.lastDensity;
    r.lastDensity = r.density;
    // A voice played before its first parameter block holds zeros here, below what the block
    // allows; the design would divide by them and fill the combs with non-numbers.
    const float decayTime = std::max(r.decayTime, 0.1f);
    const float hfRatio = std::max(r.decayHFRatio, 0.01f);
    const u32 ring = static_cast<u32>(r.combRing.size());
    u32 start = 0;
    for (u32 j = 0; j < 16; ++j) {
        Ngs2Comb& comb = r.combs[j];
        // The low bit makes the length odd, so no two combs share a factor of two. At 48000 Hz and
        // ratio 1, 22.01 ms comes to 1056 and becomes 1057.
        u32 length = TruncToCount(0.5f + fs * CombDelays[j] / ratio / 1000.0f) | 1u;
        // Combs lie back to back in one ring. One that starts past its end gets length 0, which
        // the renderer plays as silence.
        length = start >= ring ? 0 : std::min(length, ring - start);
        comb.start = start;
        comb.length = length;
        // A new density moves the comb boundaries, so old contents would be replayed by the wrong
        // comb.
        if (r.density != previousDensity) {
            std::fill_n(r.combRing.begin() + start, length, 0.0f);
        }
        if (comb.index >= length) {
            comb.index = 0;
        }
        // The loop gain that loses 60 dB in decayTime seconds. With length 1057, 48000 Hz and one
        // second it is about 0.859, or 1.32 dB for each of some 45 passes.
        const float g =
            static_cast<float>(std::pow(10.0, -3.0 * static_cast<double>(length) / fs / decayTime));
        comb.gain = g;
        const float logG = std::log10(g);
        if (hfRatio > 1.0f) {
            comb.d0 = 0.050620973f;
            comb.d1 = 0.949379027f;
            comb.m0 = 1.0f;
            comb.m1 = 1.0f - std::pow(10.0f, logG * (hfRatio - 1.0f));
        } else {
            const float q = hfRatio < 1.0f ? 1.0f - (6.0f / 7.0f) * (1.0f - hfRatio) : hfRatio;
            const float k = 1.0f - 1.0f / (q * q);
            // Both logG and k are zero or negative here, so t isn't negative; the cap keeps the
            // pole below 1. A ratio of 1 gives t = 0, no damping. A ratio of 0.5 with gain 0.859
            // gives q = 0.571, k = -2.06 and t of about 0.078.
            const float t = std::min(0.99977994f, logG * 2.30258512f * 0.25f * k);
            comb.d0 = 1.0f - t;
            comb.d1 = t;
            comb.m0 = 0.0f;
            comb.m1 = 1.0f;
        }
        // Input tone correction for the comb: e0 + e1 is 1, leaving low frequencies alone, while
        // the very top is scaled by 1 / s. A ratio of 0.25 gives s = 0.5, e0 = 1.5 and e1 = -0.5,
        // doubling the top.
        const float s = std::sqrt(hfRatio);
        const float u = (1.0f - s) / (1.0f + s);
        comb.e0 = 1.0f + u / (1.0f - u);
        comb.e1 = -u / (1.0f - u);
        start += length;
    }
    r.hfFilterOn = 0;
    // At exactly 1 the filter would do nothing, and the division by 1 - g below would fail.
    if (r.roomHF < 1.0f) {
        const float w = std::cos(2.0f * std::numbers::pi_v<float> * r.hfReference / fs);
        const float g = r.roomHF;
        const float d = std::max(0.0f, 2.0f * g * (1.0f - w) - (1.0f - w * w) * g * g);
        // The pole of a low-pass run twice, solved so that both passes together have gain roomHF
        // at hfReference and unity at zero frequency.
        const float a = (1.0f - g * w - std::sqrt(d)) / (1.0f - g);
        r.hfFilterOn = 1;
        r.hfCoefficients = {(1.0f - a) * (1.0f - a), 0.0f, 0.0f, 2.0f * a, -a * a};
    }
}

void ConfigureAllPasses(Ngs2ReverbState& r, u32 channel, float fs) {
    const std::vector<float>& ring = r.allPassRing[channel];
    std::array<u32, 4> base{};
    for (u32 k = 0; k < 4; ++k) {
        base[k] = Round(fs * AllPassBase[k] * 0.001f);
    }
    u32 start = 0;
    for (u32 k = 0; k < 4; ++k) {
        Ngs2AllPass& stage = r.allPass[channel][k];
        const s32 length = static_cast<s32>(base[k]) + AllPassOffsets[channel][k];
        const u32 room = start >= ring.size() ? 0 : static_cast<u32>(ring.size()) - start;
        stage.start = start;
        // At low rates the offset can eat up the whole base length; a stage of length 0 is skipped
        // in rendering.
        stage.length = std::min<u32>(static_cast<u32>(std::max(length, 0)), room);
        if (stage.index >= stage.length) {
            stage.index = 0;
        }
        stage.coefficient = r.diffusion * 0.005f;
        start += base[k];
    }
}

} // namespace

void RenderReverb(Ngs2System& system, Ngs2Voice& voice) {
    Ngs2ReverbState& r = *voice.reverbState;
    const u32 n = system.numGrainSamples;
    const float fs = static_cast<float>(system.sampleRate);
    const u32 channels = voice.numChannels;
    // Grain-sized lanes: 0 mono, 1 and 2 the early and late feeds, 3 and 4 the same under the old
    // taps, 5 the comb sum, 6 to 21 the combs.
    r.scratch.resize(std::size_t{22} * n, 0.0f);
    const auto scratch = [&r, n](u32 k) { return r.scratch.data() + std::size_t{k} * n; };
    const auto input = [&voice, n](u32 c) { return voice.inputBuffer.data() + std::size_t{c} * n; };
    float* const mix = system.mixBuffer.data();
    const auto output = [mix, n](u32 c) { return mix + std::size_t{c} * n; };

    float* const mono = scratch(0);
    std::copy_n(input(0), n, mono);
    if (const float weight = MonoWeight(channels); weight != 0.0f) {
        for (u32 i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (u32 c = 0; c < channels; ++c) {
                if (c != 3) {
                    sum += input(c)[i];
                }
            }
            mono[i] = weight * sum;
        }
    }
    const bool reset = r.reset;
    if (reset) {
        std::fill(r.earlyRing.begin(), r.earlyRing.end(), 0.0f);
        r.earlyWrite = 0;
        r.earlyTapsOn = false;
        r.earlyLevel = r.lateLevel = 1.0f;
        r.combs = {};
        std::fill(r.combRing.begin(), r.combRing.end(), 0.0f);
        r.allPass = {};
        for (std::vector<float>& ring : r.allPassRing) {
            std::fill(ring.begin(), ring.end(), 0.0f);
        }
        r.hfReset = true;
    }

    if (!r.changed) {
        RenderEarlyTaps(r, scratch(1), scratch(2), mono, n, true);
    } else {
        // The old taps must run before ConfigureTaps overwrites them, and without storing the
        // input, so that both passes read the same history.
        RenderEarlyTaps(r, scratch(3), scratch(4), mono, n, false);
        ConfigureTaps(r, fs);
        RenderEarlyTaps(r, scratch(1), scratch(2), mono, n, true);
        const float fn = static_cast<float>(n);
        for (u32 i = 0; i < n; ++i) {
            // Linear crossfade from old taps to new, so moved delays don't click: a quarter into
            // the grain, the mix is 0.25 new and 0.75 old.
            const float t = static_cast<float>(i) / fn;
            scratch(1)[i] = scratch(1)[i] * t + scratch(3)[i] * (1.0f - t);
            scratch(2)[i] = scratch(2)[i] * t + scratch(4)[i] * (1.0f - t);
        }
        ConfigureCombs(r, fs);
    }

    const float* const late = scratch(2);
    for (u32 j = 0; j < 16; ++j) {
        Ngs2Comb& comb = r.combs[j];
        float* const out = scratch(6 + j);
        if (comb.length == 0) {
            std::fill(out, out + n, 0.0f);
            continue;
        }
        float* const ring = r.combRing.data() + comb.start;
        for (u32 i = 0; i < n; ++i) {
            const float x = late[i];
            const float v = ring[comb.index];
            const float damp = comb.d1 * comb.dampState + comb.d0 * v;
            comb.dampState = damp;
            const float y = (comb.m1 * damp + comb.m0 * v) * comb.gain;
            // Only the delayed value y goes out; the new input is first heard one comb length
            // later.
            ring[comb.index] = comb.e1 * comb.previousInput + comb.e0 * x + y;
            comb.previousInput = x;
            out[i] = y;
            comb.index = comb.index + 1 == comb.length ? 0 : comb.index + 1;
        }
    }

    float* const lateSum = scratch(5);
    for (u32 c = 0; c < channels; ++c) {
        if (c == 3) {
            std::copy_n(input(3), n, output(3));
            continue;
        }
        if (r.changed) {
            ConfigureAllPasses(r, c, fs);
        }
        std::fill(lateSum, lateSum + n, 0.0f);
        u32 m = 0;
        for (u32 j = 0; j < 16; ++j) {
            if ((CombSelection[c] >> j & 1) == 0) {
                continue;
            }
            // Every other chosen comb is weighted by density. At 100 all weights are 1; at 0 the
            // even ones run -1.5, -0.67, -0.25 and 0.
            const float weight =
                m % 2 == 0 ? 1.0f + (r.density - 100.0f) / static_cast<float>(10 * m + 40) : 1.0f;
            const float* const comb = scratch(6 + j);
            for (u32 i = 0; i < n; ++i) {
                lateSum[i] += weight * comb[i];
            }
            ++m;
        }
        std::vector<float>& ring = r.allPassRing[c];
        for (u32 i = 0; i < n; ++i) {
            float x = lateSum[i];
            for (Ngs2AllPass& stage : r.allPass[c]) {
                if (stage.length == 0) {
                    continue;
                }
                float& cell = ring[stage.start + stage.index];
                const float v = cell;
                // Schroeder all-pass: the old cell value must be read before y replaces it, since
                // output and feedback both need it.
                const float y = v * stage.coefficient + x;
                cell = y;
                x = v - y * stage.coefficient;
                stage.index = stage.index + 1 == stage.length ? 0 : stage.index + 1;
            }
            output(c)[i] = r.earlyLevel * scratch(1)[i] + r.lateLevel * x;
        }
    }

    const bool hfReset = r.hfReset;
    r.hfReset = false;
    for (u32 c = 0; c < channels; ++c) {
        std::array<float, 4>& h = r.hfHistory[c];
        float* const x = output(c);
        if ((r.hfBypassMask >> c & 1) != 0) {
            h = {};
            continue;
        }
        if (r.hfFilterOn == 0) {
            // With the filter off, input equals output, so the last two samples serve as both
            // histories and a later switch-on continues smoothly. This needs a grain of at least
            // two samples.
            h = {x[n - 1], x[n - 2], x[n - 1], x[n - 2]};
            continue;
        }
        if (hfReset) {
            h = {};
        }
        BiquadRun(x, n, r.hfCoefficients, h);
    }

    const float fn = static_cast<float>(n);
    for (u32 c = 0; c < channels; ++c) {
        // Zero wet gain wipes the copy made for channel 3, leaving only its dry signal.
        const float wetTarget = c == 3 ? 0.0f : r.wetGain;
        // Gains glide from where the last grain ended. After a reset there is no such grain, so
        // they start at their targets.
        const float wetStart = reset ? wetTarget : r.lastWet[c];
        const float dryStart = reset ? r.dryGain : r.lastDry[c];
        float* const x = output(c);
        const float* const in = input(c);
        for (u32 i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) / fn;
            x[i] *= wetStart + (wetTarget - wetStart) * t;
            x[i] += (dryStart + (r.dryGain - dryStart) * t) * in[i];
        }
        r.lastWet[c] = wetTarget;
        r.lastDry[c] = r.dryGain;
    }
    // Cleared last, because the all-pass loop still reads it for each channel.
    r.changed = false;
    r.reset = false;
}

} // namespace Libraries::Ngs2
