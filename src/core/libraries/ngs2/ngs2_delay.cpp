// The delay effect of custom racks: per channel, up to eight taps read from one ring, with
// feedback, optional damping in the loop and a dry and wet mix.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/libraries/ngs2/ngs2_impl.h"

namespace Libraries::Ngs2 {

void RenderDelay(Ngs2System& system, Ngs2Voice& voice) {
    Ngs2DelayState& d = *voice.delayState;
    const u32 n = system.numGrainSamples;
    const double fs = system.sampleRate;
    const u32 channels = voice.numChannels;
    float* const mix = system.mixBuffer.data();
    const float* const input = voice.inputBuffer.data();
    if (!d.delayEnabled) {
        std::copy_n(input, std::size_t{channels} * n, mix);
        return;
    }
    // A ring of at least one grain, also when the taps arrived without a play event to size it.
    if (d.sizeDirty || d.ringLength == 0) {
        d.ringLength = std::max(
            n, TruncToCount(0.001 * static_cast<double>(BoundedDelay(d.maxDelay)) * fs + 0.5));
        d.ring.assign(std::size_t{8} * d.ringLength, 0.0f);
        d.writeIndex = {};
        d.dampingState = {};
        d.sizeDirty = false;
    }
    if (d.tapsDirty) {
        float gains = 0.0f;
        for (u32 k = 0; k < d.numTaps; ++k) {
            d.tapDelays[k] =
                std::max(n, TruncToCount(fs * static_cast<double>(d.tapTimes[k]) * 0.001 + 0.5));
            gains += std::fabs(d.tapGains[k]);
        }
        d.feedbackScale = d.feedback / std::max(1.0f, gains);
        if (d.dampingOn) {
            const double b = 2.0 - std::cos(2.0 * std::numbers::pi * d.dampingCutoff / fs);
            d.dampingCoefficient = static_cast<float>(b - std::sqrt(b * b - 1.0));
        }
        d.tapsDirty = false;
    }
    if (d.tapSum.size() < n) {
        d.tapSum.resize(n, 0.0f);
    }
    const u64 length = d.ringLength;
    for (u32 c = 0; c < channels; ++c) {
        const float* const in = input + std::size_t{c} * n;
        float* const out = mix + std::size_t{c} * n;
        if (c == 3 || (d.bypassMask >> c & 1) != 0) {
            std::copy_n(in, n, out);
            continue;
        }
        float* const ring = d.ring.data() + c * length;
        const u64 w = d.writeIndex[c];
        for (u32 i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (u32 k = 0; k < d.numTaps; ++k) {
                // A tap longer than the ring reads an older lap of it.
                const u64 back = d.tapDelays[k] % length;
                sum += d.tapGains[k] * ring[(length + w - back + i) % length];
            }
            d.tapSum[i] = sum;
        }
        if (d.dampingOn) {
            float y = d.dampingState[c];
            const float k = d.dampingCoefficient;
            for (u32 i = 0; i < n; ++i) {
                y = (1.0f - k) * d.tapSum[i] + k * y;
                d.tapSum[i] = y;
            }
            d.dampingState[c] = y;
        }
        for (u32 i = 0; i < n; ++i) {
            ring[(w + i) % length] = d.feedbackScale * d.tapSum[i] + d.inputGains[c] * in[i];
            out[i] = d.outputGain * d.wetGain * d.tapSum[i] + d.outputGain * d.dryGain * in[i];
        }
        d.writeIndex[c] = static_cast<u32>((w + n) % length);
    }
}

} // namespace Libraries::Ngs2
