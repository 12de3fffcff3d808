#include "core/libraries/audio/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Libraries::AudioOut::Convert {

namespace {

constexpr float S16Scale = 1.0f / 32768.0f;
constexpr float k = DownmixFactor;

// Loops over plain arrays with restrict pointers so the compiler can vectorise them.
void S16ToFloat(const std::int16_t* __restrict in, float* __restrict out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(in[i]) * S16Scale;
    }
}

std::int16_t ToS16Rounded(float sample) {
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::nearbyint(scaled));
}

std::int16_t ToS16Truncated(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

void FloatToS16(const float* __restrict in, std::int16_t* __restrict out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = ToS16Rounded(in[i]);
    }
}

// Output position i takes input channel StdOrder[i].
constexpr std::size_t StdOrder[8] = {0, 1, 2, 3, 6, 7, 4, 5};

template <typename T>
void ReorderStd(const T* __restrict in, T* __restrict out, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 8; ++c) {
            out[f * 8 + c] = in[f * 8 + StdOrder[c]];
        }
    }
}

} // namespace

void CopyFloatMono(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * sizeof(float));
}

void CopyFloatStereo(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * 2 * sizeof(float));
}

void CopyFloat8(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * 8 * sizeof(float));
}

void S16MonoToFloat(const void* in, void* out, std::size_t frames) {
    S16ToFloat(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames);
}

void S16StereoToFloat(const void* in, void* out, std::size_t frames) {
    S16ToFloat(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames * 2);
}

void S16_8ToFloat(const void* in, void* out, std::size_t frames) {
    S16ToFloat(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames * 8);
}

void DownmixFloat8ToFloatStereo(const void* in_, void* out_, std::size_t frames) {
    const float* __restrict in = static_cast<const float*>(in_);
    float* __restrict out = static_cast<float*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* c = in + f * 8;
        out[f * 2] = (c[0] + k * c[2]) + k * (c[4] + c[6]);
        out[f * 2 + 1] = (c[1] + k * c[2]) + k * (c[5] + c[7]);
    }
}

void DownmixS16_8ToFloatStereo(const void* in_, void* out_, std::size_t frames) {
    const std::int16_t* __restrict in = static_cast<const std::int16_t*>(in_);
    float* __restrict out = static_cast<float*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* c = in + f * 8;
        const float centre = k * static_cast<float>(c[2]);
        const float left = (static_cast<float>(c[0]) + centre) + k * static_cast<float>(c[4] + c[6]);
        const float right =
            (static_cast<float>(c[1]) + centre) + k * static_cast<float>(c[5] + c[7]);
        out[f * 2] = left * S16Scale;
        out[f * 2 + 1] = right * S16Scale;
    }
}

void DownmixFloat8ToS16Stereo(const void* in_, void* out_, std::size_t frames) {
    const float* __restrict in = static_cast<const float*>(in_);
    std::int16_t* __restrict out = static_cast<std::int16_t*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* c = in + f * 8;
        out[f * 2] = ToS16Rounded((c[0] + k * c[2]) + k * (c[4] + c[6]));
        out[f * 2 + 1] = ToS16Rounded((c[1] + k * c[2]) + k * (c[5] + c[7]));
    }
}

void DownmixS16_8ToS16Stereo(const void* in_, void* out_, std::size_t frames) {
    const std::int16_t* __restrict in = static_cast<const std::int16_t*>(in_);
    std::int16_t* __restrict out = static_cast<std::int16_t*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* c = in + f * 8;
        const float centre = k * static_cast<float>(c[2]);
        out[f * 2] = ToS16Truncated((static_cast<float>(c[0]) + centre) +
                                    k * static_cast<float>(c[4] + c[6]));
        out[f * 2 + 1] = ToS16Truncated((static_cast<float>(c[1]) + centre) +
                                        k * static_cast<float>(c[5] + c[7]));
    }
}

void FloatMonoToS16(const void* in, void* out, std::size_t frames) {
    FloatToS16(static_cast<const float*>(in), static_cast<std::int16_t*>(out), frames);
}

void FloatStereoToS16(const void* in, void* out, std::size_t frames) {
    FloatToS16(static_cast<const float*>(in), static_cast<std::int16_t*>(out), frames * 2);
}

void Float8ToS16(const void* in, void* out, std::size_t frames) {
    FloatToS16(static_cast<const float*>(in), static_cast<std::int16_t*>(out), frames * 8);
}

void CopyS16Mono(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * sizeof(std::int16_t));
}

void CopyS16Stereo(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * 2 * sizeof(std::int16_t));
}

void CopyS16_8(const void* in, void* out, std::size_t frames) {
    std::memcpy(out, in, frames * 8 * sizeof(std::int16_t));
}

void CopyFloat8Std(const void* in, void* out, std::size_t frames) {
    ReorderStd(static_cast<const float*>(in), static_cast<float*>(out), frames);
}

void Float8StdToS16(const void* in_, void* out_, std::size_t frames) {
    const float* __restrict in = static_cast<const float*>(in_);
    std::int16_t* __restrict out = static_cast<std::int16_t*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 8; ++c) {
            out[f * 8 + c] = ToS16Rounded(in[f * 8 + StdOrder[c]]);
        }
    }
}

void CopyS16_8Std(const void* in, void* out, std::size_t frames) {
    ReorderStd(static_cast<const std::int16_t*>(in), static_cast<std::int16_t*>(out), frames);
}

void FoldLfeFloat(float* samples, std::size_t frames, std::size_t channels) {
    for (std::size_t f = 0; f < frames; ++f) {
        float* c = samples + f * channels;
        const float lfe = k * c[3];
        c[0] += lfe;
        c[1] += lfe;
        c[3] = 0.0f;
    }
}

void FoldLfeS16(std::int16_t* samples, std::size_t frames, std::size_t channels) {
    for (std::size_t f = 0; f < frames; ++f) {
        std::int16_t* c = samples + f * channels;
        const float lfe = k * static_cast<float>(c[3]);
        c[0] = ToS16Truncated(static_cast<float>(c[0]) + lfe);
        c[1] = ToS16Truncated(static_cast<float>(c[1]) + lfe);
        c[3] = 0;
    }
}

} // namespace Libraries::AudioOut::Convert
