// Sample conversions of the audio-out back ends: 16-bit and float samples, the stereo downmix of
// 8-channel frames (the LFE, channel 3, left out), the reorder of the _Std 8-channel layout and
// the fold of the LFE into the front channels. Each routine works on whole interleaved frames.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Libraries::AudioOut::Convert {

// The fold-down factor of the centre and the surround pairs: exactly this float, not 1/sqrt(2).
inline constexpr float DownmixFactor = 0.7071f;
static_assert(std::bit_cast<std::uint32_t>(DownmixFactor) == 0x3F350481u);

// A routine that turns `frames` frames of guest samples into the back end's buffer.
using Converter = void (*)(const void* in, void* out, std::size_t frames);

// Float frames of `channels` channels copied as they are.
void CopyFloatMono(const void* in, void* out, std::size_t frames);
void CopyFloatStereo(const void* in, void* out, std::size_t frames);
void CopyFloat8(const void* in, void* out, std::size_t frames);
// 16-bit samples to float: each sample times 2^-15.
void S16MonoToFloat(const void* in, void* out, std::size_t frames);
void S16StereoToFloat(const void* in, void* out, std::size_t frames);
void S16_8ToFloat(const void* in, void* out, std::size_t frames);

// 8-channel frames to float stereo:
//   left  = (c0 + k * c2) + k * (c4 + c6)
//   right = (c1 + k * c2) + k * (c5 + c7)
// For 16-bit input c4 + c6 and c5 + c7 are summed as integers and the result is scaled by 2^-15.
void DownmixFloat8ToFloatStereo(const void* in, void* out, std::size_t frames);
void DownmixS16_8ToFloatStereo(const void* in, void* out, std::size_t frames);
// The same formula into 16-bit stereo: float input is converted as FloatToS16 does; 16-bit
// input is mixed on its integer values, clamped and truncated toward zero.
void DownmixFloat8ToS16Stereo(const void* in, void* out, std::size_t frames);
void DownmixS16_8ToS16Stereo(const void* in, void* out, std::size_t frames);

// Float to 16-bit: times 32768, clamped to [-32768, 32767], rounded to the nearest integer.
void FloatMonoToS16(const void* in, void* out, std::size_t frames);
void FloatStereoToS16(const void* in, void* out, std::size_t frames);
void Float8ToS16(const void* in, void* out, std::size_t frames);
void CopyS16Mono(const void* in, void* out, std::size_t frames);
void CopyS16Stereo(const void* in, void* out, std::size_t frames);
void CopyS16_8(const void* in, void* out, std::size_t frames);
// The _Std layout reordered to the plain one (outputs 4-7 take inputs 6, 7, 4, 5) on the way.
void CopyFloat8Std(const void* in, void* out, std::size_t frames);
void Float8StdToS16(const void* in, void* out, std::size_t frames);
void CopyS16_8Std(const void* in, void* out, std::size_t frames);

// Adds k times channel 3 to channels 0 and 1 of every frame and silences channel 3. 16-bit sums
// are clamped and truncated toward zero.
void FoldLfeFloat(float* samples, std::size_t frames, std::size_t channels);
void FoldLfeS16(std::int16_t* samples, std::size_t frames, std::size_t channels);

} // namespace Libraries::AudioOut::Convert
