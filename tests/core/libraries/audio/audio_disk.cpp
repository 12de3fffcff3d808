/*
 * Makes sine tones and checks audio output read back from disk, either frame by frame against the
 * expected samples or by measuring a tone's frequency. Samples are interleaved floats, with
 * channel c of frame f at f * channels + c, at 48000 frames a second. Both checks put up with
 * stretches of zeros in the output.
 */
#include "core/libraries/audio/audio_disk.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/test_support.h"

namespace AudioTest {

std::vector<float> SineFrames(std::size_t frames, std::size_t channels, double hz,
                              double amplitude) {
    std::vector<float> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double value = amplitude * std::sin(0.3 + 2.0 * std::numbers::pi * hz * f / 48000.0);
        for (std::size_t c = 0; c < channels; ++c) {
            // Odd channels are inverted and half as loud, so swapped or mixed channels do not
            // match.
            samples[f * channels + c] = static_cast<float>(c % 2 == 0 ? value : -value / 2);
        }
    }
    return samples;
}

std::vector<float> ReadFloats(const std::filesystem::path& file) {
    const std::string bytes = ::Test::ReadFile(file);
    // The division drops a partial float at the end of the file.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Returns how many expected frames appear in order, skipping silent frames in between and stopping
// at the first other mismatch.
std::size_t MatchFrames(const std::vector<float>& written, const std::vector<float>& expected,
                        std::size_t channels) {
    const auto silent = [&](std::size_t frame) {
        for (std::size_t c = 0; c < channels; ++c) {
            if (written[frame * channels + c] != 0.0f) {
                return false;
            }
        }
        return true;
    };
    const auto same = [&](std::size_t frame, std::size_t wanted) {
        for (std::size_t c = 0; c < channels; ++c) {
            const float got = written[frame * channels + c];
            const float want = expected[wanted * channels + c];
            // The tolerance is absolute up to a magnitude of 1 and relative above it.
            if (std::fabs(got - want) > 1e-6f * std::max(1.0f, std::fabs(want))) {
                return false;
            }
        }
        return true;
    };
    const std::size_t written_frames = written.size() / channels;
    const std::size_t expected_frames = expected.size() / channels;
    std::size_t frame = 0;
    std::size_t matched = 0;
    while (matched < expected_frames && frame < written_frames) {
        // Tested before silence, so a silent frame that is expected counts as a match.
        if (same(frame, matched)) {
            ++frame;
            ++matched;
        } else if (silent(frame)) {
            ++frame;
        } else {
            break;
        }
    }
    return matched;
}

double Frequency(const std::vector<float>& samples, std::size_t channels, std::size_t channel) {
    const std::size_t frames = samples.size() / channels;
    const auto at = [&](std::size_t f) { return samples[f * channels + channel]; };
    // Runs of silence are left out of the time: a mixer that fell behind on a busy host pads
    // with zeros, which says nothing about the tone's frequency.
    constexpr std::size_t SilentRun = 4;
    std::size_t crossings = 0;
    std::size_t counted = 0;
    std::size_t zeros = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (at(f) == 0.0f) {
            ++zeros;
            continue;
        }
        // Two zeros before a sample count as part of the tone and add 3; four or more are padding,
        // and only the sample adds 1.
        counted += zeros < SilentRun ? zeros + 1 : 1;
        zeros = 0;
        if (f > 0 && at(f - 1) < 0.0f && at(f) >= 0.0f) {
            ++crossings;
        }
    }
    counted += zeros < SilentRun ? zeros : 0;
    // For example, 100 upward crossings in 4800 counted frames give 1000 Hz.
    return counted == 0 ? 0.0 : static_cast<double>(crossings) * 48000.0 / static_cast<double>(counted);
}

} // namespace AudioTest
