/*
 * Turns blocks of interleaved samples, 16-bit or float in one, two or eight channels, into the
 * type and channel layout the output takes. The converters share one shape, untyped input and
 * output plus a count of frames, and leave the input as it was; the LFE folds instead edit a block
 * in place. Callers provide an output block large enough for the frames, apart from the input. The
 * downmixes to float run vector loops that pass leftover frames down to the scalar form. The only
 * state kept is the one-time choice of the AVX2 or SSE2 loop.
 */
#include "core/libraries/audio/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace Libraries::AudioOut::Convert {

namespace {

// Maps -32768 to exactly -1.0 and 32767 to just under 1.0. Being a power of two, it adds no
// rounding error of its own.
constexpr float S16Scale = 1.0f / 32768.0f;
// One weight serves the centre and surround channels in the downmixes and the LFE in the folds.
constexpr float k = DownmixFactor;

// Loops over plain arrays with restrict pointers so the compiler can vectorise them.
void S16ToFloat(const std::int16_t* __restrict in, float* __restrict out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(in[i]) * S16Scale;
    }
}

// The clamp comes before the cast because converting an out-of-range float to an integer is
// undefined. 0.5 gives 16384, -1.0 gives -32768, and 1.0 scales to 32768 and is held at 32767.
// nearbyint follows the current rounding mode, by default to the nearest with ties to even.
std::int16_t ToS16Rounded(float sample) {
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::nearbyint(scaled));
}

// Takes a value already in 16-bit units, so nothing is scaled. The cast drops the fraction towards
// zero: 100.9 gives 100 and -100.9 gives -100.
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

// Swaps channel pairs 4, 5 and 6, 7 and keeps 0 to 3 in place, so applying it twice restores the
// first order. The blocks must not overlap, or channels would be overwritten before they are read.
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
    // Counts here are in samples, not frames: 256 stereo frames are 512 samples.
    S16ToFloat(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames * 2);
}

void S16_8ToFloat(const void* in, void* out, std::size_t frames) {
    S16ToFloat(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames * 8);
}

namespace {

// Scalar forms: the definition the vector forms match bit for bit, and their tails.
void DownmixFloat8ToFloatStereoScalar(const float* __restrict in, float* __restrict out,
                                      std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        const float* c = in + f * 8;
        // The brackets fix the order of the additions. Float addition is not associative, so
        // regrouping here alone would break the bit-for-bit match with the vector form. Channel 3
        // enters neither side, and the sum is not clamped.
        out[f * 2] = (c[0] + k * c[2]) + k * (c[4] + c[6]);
        out[f * 2 + 1] = (c[1] + k * c[2]) + k * (c[5] + c[7]);
    }
}

void DownmixS16_8ToFloatStereoScalar(const std::int16_t* __restrict in, float* __restrict out,
                                     std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* c = in + f * 8;
        const float centre = k * static_cast<float>(c[2]);
        const float left =
            (static_cast<float>(c[0]) + centre) + k * static_cast<float>(c[4] + c[6]);
        const float right =
            (static_cast<float>(c[1]) + centre) + k * static_cast<float>(c[5] + c[7]);
        out[f * 2] = left * S16Scale;
        out[f * 2 + 1] = right * S16Scale;
    }
}

// Two frames per step: P holds both frames' c0 and c1, C their centres twice, Q their surround
// sums, so ((P + k*C) + k*Q) is already the interleaved output of the two frames, computed in the
// scalar form's order.
void DownmixFloat8ToFloatStereoSse2(const float* in, float* out, std::size_t frames) {
    const __m128 kv = _mm_set1_ps(k);
    std::size_t f = 0;
    // Written as f + 2 <= frames because frames - 2 would wrap round to a huge unsigned value for
    // 0 or 1 frames.
    for (; f + 2 <= frames; f += 2) {
        const __m128 lo0 = _mm_loadu_ps(in + f * 8);
        const __m128 hi0 = _mm_loadu_ps(in + f * 8 + 4);
        const __m128 lo1 = _mm_loadu_ps(in + f * 8 + 8);
        const __m128 hi1 = _mm_loadu_ps(in + f * 8 + 12);
        const __m128 p = _mm_movelh_ps(lo0, lo1);
        const __m128 c = _mm_shuffle_ps(lo0, lo1, _MM_SHUFFLE(2, 2, 2, 2));
        // movehl takes its low half from the second argument, hence hi1 before hi0. The first term
        // is c4 c5 c4' c5' and the second c6 c7 c6' c7', so each lane adds the surrounds of one
        // output sample.
        const __m128 q = _mm_add_ps(_mm_movelh_ps(hi0, hi1), _mm_movehl_ps(hi1, hi0));
        const __m128 mixed = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(kv, c)), _mm_mul_ps(kv, q));
        _mm_storeu_ps(out + f * 2, mixed);
    }
    // Handles the odd frame at the end; with none left the scalar loop makes no pass.
    DownmixFloat8ToFloatStereoScalar(in + f * 8, out + f * 2, frames - f);
}

// Sign-extends the low (high) four 16-bit lanes to 32 bits.
inline __m128i WidenLow(__m128i v) {
    // Unpacking v with itself puts each value in both halves of a 32-bit lane, and the arithmetic
    // shift keeps the upper copy with its sign: -2 is FFFE, becomes FFFEFFFE, then FFFFFFFE, again
    // -2.
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
inline __m128i WidenHigh(__m128i v) {
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

void DownmixS16_8ToFloatStereoSse2(const std::int16_t* in, float* out, std::size_t frames) {
    const __m128 kv = _mm_set1_ps(k);
    const __m128 scale = _mm_set1_ps(S16Scale);
    std::size_t f = 0;
    for (; f + 2 <= frames; f += 2) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 8));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 8 + 8));
        const __m128i front = _mm_unpacklo_epi32(v0, v1); // c0 c1 c0' c1' c2 c3 c2' c3'
        const __m128i back = _mm_unpackhi_epi32(v0, v1);  // c4 c5 c4' c5' c6 c7 c6' c7'
        // Turns the upper half c2 c3 c2' c3' into c2 c2 c2' c2': each centre is doubled for left
        // and right, and channel 3 drops out.
        const __m128i centres = _mm_shufflehi_epi16(front, _MM_SHUFFLE(2, 2, 0, 0));
        // The surround sums are exact in 32 bits, as the scalar form's integer sums are.
        const __m128i sums = _mm_add_epi32(WidenLow(back), WidenHigh(back));
        const __m128 p = _mm_cvtepi32_ps(WidenLow(front));
        const __m128 c = _mm_cvtepi32_ps(WidenHigh(centres));
        const __m128 q = _mm_cvtepi32_ps(sums);
        const __m128 mixed = _mm_add_ps(_mm_add_ps(p, _mm_mul_ps(kv, c)), _mm_mul_ps(kv, q));
        // Scaling comes last, as in the scalar form; scaling the inputs first would be a different
        // sequence of operations.
        _mm_storeu_ps(out + f * 2, _mm_mul_ps(mixed, scale));
    }
    DownmixS16_8ToFloatStereoScalar(in + f * 8, out + f * 2, frames - f);
}

// The target attribute allows AVX2 in this function alone, so it may run only after the processor
// check in PickS16Downmix. The second frame goes into the upper 128-bit lane.
__attribute__((target("avx2"))) inline __m256i LoadTwoFrames(const std::int16_t* first,
                                                             const std::int16_t* second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// The same on four frames at once, with frames 0 and 2 loaded into one register and 1 and 3
// into the other. A byte shuffle lays each frame out as (c0, c2, c1, c2, c4, c6, c5, c7), so
// that after joining the two registers' front and back halves every 32-bit pair is an output's:
// a multiply-add by (1, 0) sign-extends c0 and c1, a shift the centres, and a multiply-add by
// ones the surround sums. Few shuffles: they, not the arithmetic, bound this loop.
__attribute__((target("avx2"))) void DownmixS16_8ToFloatStereoAvx2(const std::int16_t* in,
                                                                   float* out, std::size_t frames) {
    const __m256 kv = _mm256_set1_ps(k);
    const __m256 scale = _mm256_set1_ps(S16Scale);
    const __m256i firsts = _mm256_set1_epi32(1);
    const __m256i ones = _mm256_set1_epi16(1);
    // Byte pairs select samples: 0, 1 is c0, 4, 5 is c2, and so on. The pattern is written twice
    // because the shuffle works within each 128-bit lane.
    const __m256i order =
        _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 4, 5, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 4,
                         5, 8, 9, 12, 13, 10, 11, 14, 15);
    std::size_t f = 0;
    // Seven frames take one step of four here, then one SSE2 step of two, then one scalar frame.
    for (; f + 4 <= frames; f += 4) {
        const std::int16_t* at = in + f * 8;
        const __m256i v02 = _mm256_shuffle_epi8(LoadTwoFrames(at, at + 16), order);
        const __m256i v13 = _mm256_shuffle_epi8(LoadTwoFrames(at + 8, at + 24), order);
        // The unpack also works per lane, which is why frames 0 and 2 were paired: the low lane
        // joins frames 0 and 1, the high lane 2 and 3. The results are therefore already in output
        // order, with no permute across lanes.
        const __m256i front = _mm256_unpacklo_epi64(v02, v13);
        const __m256i back = _mm256_unpackhi_epi64(v02, v13);
        // Each 32-bit 1 reads as the 16-bit pair (1, 0), so the pair c0, c2 gives c0 * 1 + c2 * 0.
        const __m256 p = _mm256_cvtepi32_ps(_mm256_madd_epi16(front, firsts));
        const __m256 c = _mm256_cvtepi32_ps(_mm256_srai_epi32(front, 16));
        const __m256 q = _mm256_cvtepi32_ps(_mm256_madd_epi16(back, ones));
        // Multiplication and addition stay separate steps. A fused multiply-add would round once
        // instead of twice and could differ from the scalar form in the last bit.
        const __m256 mixed =
            _mm256_add_ps(_mm256_add_ps(p, _mm256_mul_ps(kv, c)), _mm256_mul_ps(kv, q));
        _mm256_storeu_ps(out + f * 2, _mm256_mul_ps(mixed, scale));
    }
    DownmixS16_8ToFloatStereoSse2(in + f * 8, out + f * 2, frames - f);
}

using S16DownmixFn = void (*)(const std::int16_t*, float*, std::size_t);

// SSE2 needs no check, as every x86-64 processor has it.
S16DownmixFn PickS16Downmix() {
    return __builtin_cpu_supports("avx2") ? &DownmixS16_8ToFloatStereoAvx2
                                          : &DownmixS16_8ToFloatStereoSse2;
}

} // namespace

void DownmixFloat8ToFloatStereo(const void* in, void* out, std::size_t frames) {
    DownmixFloat8ToFloatStereoSse2(static_cast<const float*>(in), static_cast<float*>(out), frames);
}

void DownmixS16_8ToFloatStereo(const void* in, void* out, std::size_t frames) {
    // The processor is queried on the first call only; later blocks go straight through the stored
    // pointer.
    static const S16DownmixFn downmix = PickS16Downmix();
    downmix(static_cast<const std::int16_t*>(in), static_cast<float*>(out), frames);
}

void DownmixFloat8ToS16Stereo(const void* in_, void* out_, std::size_t frames) {
    const float* __restrict in = static_cast<const float*>(in_);
    std::int16_t* __restrict out = static_cast<std::int16_t*>(out_);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* c = in + f * 8;
        // The mix is done in float and clamped once at the end, so channels that cancel each other
        // do not clip on the way. A mixed value of 1.5 scales to 49152 and is stored as 32767.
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
        // The samples keep their 16-bit units throughout, so S16Scale is not applied. With the
        // other channels silent, a c[0] of 100 comes out as exactly 100.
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
            // Reorders and converts in one pass, which spares a temporary block: output channel 4
            // is the rounded input channel 6.
            out[f * 8 + c] = ToS16Rounded(in[f * 8 + StdOrder[c]]);
        }
    }
}

void CopyS16_8Std(const void* in, void* out, std::size_t frames) {
    ReorderStd(static_cast<const std::int16_t*>(in), static_cast<std::int16_t*>(out), frames);
}

// Each frame needs at least four channels. StdOrder leaves channels 0, 1 and 3 in place, so the
// fold works on either 8-channel order. Channel 3 is cleared after its share is added, so a second
// call changes nothing. Sums above 1.0 are kept.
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
        // The sum is formed in float and clamped, as it can leave the 16-bit range: 32000 plus a
        // share of 2000 is 34000 and is stored as 32767, where a plain narrowing would turn it
        // negative.
        c[0] = ToS16Truncated(static_cast<float>(c[0]) + lfe);
        c[1] = ToS16Truncated(static_cast<float>(c[1]) + lfe);
        c[3] = 0;
    }
}

} // namespace Libraries::AudioOut::Convert
