// One grain of a system: voice events, the sampler pass, the graph of submixers and effects in
// dependency order, and the mastering voices that write the game's buffers; with the small
// processing blocks every voice runs through (filters, envelope, fades, dynamics, the game's
// user effect) and the ports that carry each voice's grain on.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/logging/log.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "core/memory.h"

namespace Libraries::Ngs2 {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Each flag lets its warning through once per process: test_and_set returns the earlier value, so
// a game that repeats the same call every grain does not fill the log.
std::atomic_flag g_warned_unwritable_buffer;
std::atomic_flag g_warned_small_buffer;
std::atomic_flag g_warned_user_effect;

// Sample buffers are planar: a channel's samples lie together and the next channel follows
// numGrainSamples floats later. With 256 samples per grain, channel 3 starts at float 768. The
// product is widened to size_t before multiplying.
float* Channel(std::vector<float>& buffer, u32 numGrainSamples, u32 channel) {
    return buffer.data() + std::size_t{channel} * numGrainSamples;
}

// The history a filter would have after this grain, when it leaves the samples alone.
void TrackHistory(const float* x, u32 n, std::array<float, 4>& h) {
    // Same order as BiquadRun keeps: last two inputs, then last two outputs. Output equals input
    // here, so the pair is repeated. Reading x[n - 2] requires a grain of at least two samples.
    h = {x[n - 1], x[n - 2], x[n - 1], x[n - 2]};
}

// Sampler racks run before the graph and mastering racks after it, so neither takes part in the
// pendingInputs ordering of SystemRender.
bool IsGraphRack(const Ngs2Rack& rack) {
    return rack.rackId != RackSampler && rack.rackId != RackMastering;
}

// The envelope is rendered once per voice into the shared envelopeBuffer and then applied to all
// its channels, so they stay in step. RenderEnvelope has to run just before this, or the gains of
// another voice are applied.
void MultiplyByEnvelope(Ngs2System& system, u32 numChannels) {
    const u32 n = system.numGrainSamples;
    for (u32 c = 0; c < numChannels; ++c) {
        float* const x = Channel(system.mixBuffer, n, c);
        for (u32 i = 0; i < n; ++i) {
            x[i] *= system.envelopeBuffer[i];
        }
    }
}

// Works in place on mixBuffer, which all voices share as scratch; MixPorts has to copy the result
// into the destinations before the next voice runs. Filters at position 0 come before the envelope
// and those at position 1 after it.
void RunSamplerChain(Ngs2System& system, Ngs2Voice& voice) {
    float* const mix = system.mixBuffer.data();
    const bool exhausted = RenderSamplerSource(system, voice);
    ApplyFilters(system, voice, 0, mix);
    bool alive = true;
    if (voice.envelopeEnabled) {
        alive = RenderEnvelope(system.numGrainSamples, system.envelopeBuffer.data(), voice);
        MultiplyByEnvelope(system, voice.numChannels);
    }
    ApplyFilters(system, voice, 1, mix);
    ApplyFade(system.numGrainSamples, mix, voice.numChannels, voice.fadeKind);
    MixPorts(system, voice);
    Ngs2SamplerState& state = *voice.samplerState;
    state.publishedLevel = voice.envelopeEnabled ? voice.envelopeLevel : 1.0f;
    // The kill is added after the ports are mixed, so the last samples of this grain are still
    // heard; EndVoice then frees the voice. A source that has run out keeps its voice when
    // waitForBlocks is set, unless the envelope has finished too.
    if ((exhausted && !state.waitForBlocks) || !alive) {
        voice.takenEvents |= EventKill;
    }
}

void RunSubmixer(Ngs2System& system, Ngs2Voice& voice) {
    const u32 n = system.numGrainSamples;
    float* const mix = system.mixBuffer.data();
    // By the time this runs, the samplers and all graph voices that feed this one have added their
    // share to inputBuffer, because SystemRender holds the voice back until pendingInputs is zero.
    std::copy_n(voice.inputBuffer.begin(), std::size_t{voice.numChannels} * n, mix);
    ApplyFilters(system, voice, 0, mix);
    bool alive = true;
    if (voice.envelopeEnabled) {
        alive = RenderEnvelope(n, system.envelopeBuffer.data(), voice);
        MultiplyByEnvelope(system, voice.numChannels);
    }
    // Dynamics act on the signal after the envelope, so a release also lowers the level they
    // measure. The user effect then receives the compressed samples.
    ApplyDynamics(system, voice, voice.numChannels);
    if (voice.userEffect != 0) {
        CallUserEffect(system, voice);
    }
    ApplyFilters(system, voice, 1, mix);
    ApplyFade(n, mix, voice.numChannels, voice.fadeKind);
    MixPorts(system, voice);
    if (voice.envelopeEnabled && !alive) {
        voice.takenEvents |= EventKill;
    }
}

// The state a voice owns decides its path before the rack id does: reverb first, then delay, then
// the submixer chain. Reverb and delay voices get the fade and the ports here but not the filter
// slots, envelope or dynamics.
void ProcessGraphVoice(Ngs2System& system, Ngs2Voice& voice) {
    float* const mix = system.mixBuffer.data();
    if (voice.reverbState) {
        RenderReverb(system, voice);
        ApplyFade(system.numGrainSamples, mix, voice.numChannels, voice.fadeKind);
        MixPorts(system, voice);
    } else if (voice.delayState) {
        RenderDelay(system, voice);
        ApplyFade(system.numGrainSamples, mix, voice.numChannels, voice.fadeKind);
        MixPorts(system, voice);
    } else if (voice.rack->rackId == RackSubmixer) {
        RunSubmixer(system, voice);
    } else {
        // The scratch buffer still holds the previous voice's samples, so it is cleared to keep
        // them out of the destinations. MixPorts is still called with silence because it also
        // moves the port volumes and matrix history forward.
        std::fill(system.mixBuffer.begin(), system.mixBuffer.end(), 0.0f);
        MixPorts(system, voice);
    }
}

// Events taken at the start of the grain.
void StartVoice(Ngs2Voice& voice) {
    // MixPorts adds to this buffer, so it must start each grain at zero. SystemRender therefore
    // starts all voices before any of them mixes.
    std::fill(voice.inputBuffer.begin(), voice.inputBuffer.end(), 0.0f);
    voice.pendingInputs = 0;
    voice.processed = false;
    voice.active = false;
    voice.fadeKind = FadeNone;
    // Pending events move to takenEvents, which holds for the whole grain: the render steps read
    // it, may add EventKill to it, and EndVoice carries it out.
    voice.takenEvents = voice.eventFlags;
    voice.eventFlags = 0;
    // A voice that is not in use loses its events. It still runs while notSampler is set, a flag
    // that EndVoice clears when the voice is stopped.
    if ((voice.stateFlags & StateInUse) == 0) {
        voice.takenEvents = 0;
        voice.active = voice.notSampler;
        return;
    }
    u32& taken = voice.takenEvents;
    if ((taken & EventPlay) != 0) {
        voice.justPlayed = true;
    }
    // Three cases. A voice already paused ignores the event. Play and pause in the same grain
    // pause it at once, with no sound. Otherwise the voice plays this grain with a fade at its
    // end, and EndVoice sets the paused state afterwards.
    if ((taken & EventPause) != 0) {
        if ((voice.stateFlags & StatePaused) != 0) {
            taken &= ~EventPause;
        } else if ((taken & EventPlay) != 0) {
            taken &= ~EventPause;
            voice.stateFlags = (voice.stateFlags & ~StatePlaying) | StatePaused;
        } else {
            voice.fadeKind = FadeOutAtEnd;
        }
    }
    // Tested after pause, so the order matters when both arrive. A playing voice is not yet marked
    // paused, so the resume is dropped and it ends the grain paused; a voice that was already
    // paused drops the pause and resumes.
    if ((taken & EventResume) != 0) {
        if ((voice.stateFlags & StatePaused) != 0) {
            voice.stateFlags &= ~StatePaused;
            voice.fadeKind = FadeIn;
        } else {
            taken &= ~EventResume;
        }
    }
    // With an envelope running, the stop is turned into a release: the event is dropped,
    // StateReleased stays set, and RenderEnvelope moves to the release points until it reports the
    // end. Without an envelope, or when paused, the voice fades out now and EndVoice frees it.
    if ((taken & EventStop) != 0) {
        if (voice.envelopeEnabled && (voice.stateFlags & StatePaused) == 0) {
            taken &= ~EventStop;
        } else {
            voice.fadeKind = FadeOutThenSilence;
        }
        voice.stateFlags |= StateReleased;
    }
    // Comes last among the fades so that it replaces one chosen by pause or resume.
    if ((taken & (EventStopImmediate | EventKill)) != 0) {
        voice.fadeKind = FadeOutThenSilence;
    }
    // A paused voice stays inactive and renders nothing, yet its taken events remain, so a stop
    // sent to it still takes effect in EndVoice.
    if ((voice.stateFlags & StatePaused) == 0) {
        voice.stateFlags |= StatePlaying;
        voice.active = true;
    }
}

// Runs once all racks have rendered, because MixPorts and CallUserEffect read takenEvents during
// the grain.
void EndVoice(Ngs2Voice& voice) {
    const u32 taken = voice.takenEvents;
    if (taken == 0) {
        return;
    }
    voice.takenEvents = 0;
    if ((taken & EventPause) != 0) {
        // Pause is applied before the stop events, so when both were taken the stop wins and the
        // state ends at zero.
        voice.stateFlags = (voice.stateFlags & ~(StatePlaying | StatePaused)) | StatePaused;
    }
    if ((taken & (EventStop | EventStopImmediate | EventKill)) != 0) {
        // Clearing the state marks the voice as not in use. Events queued since StartVoice are
        // thrown away with it, so they cannot act on a later use of the voice.
        voice.stateFlags = 0;
        voice.eventFlags = 0;
        if (voice.samplerState) {
            ResetSampler(*voice.samplerState);
        }
        voice.notSampler = false;
    }
}

std::int16_t ToS16(float x) {
    // NaN fails both comparisons below and would reach the integer conversion, whose result is
    // then undefined, so it becomes silence first.
    if (std::isnan(x)) {
        return 0;
    }
    const float clipped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    // The cast truncates towards zero: 0.5 gives 16383. Full scale is symmetric, so -1.0 gives
    // -32767 and -32768 is not produced.
    return static_cast<std::int16_t>(32767.0f * clipped);
}

} // namespace

// Second-order filter in place. c holds three input weights and then two output weights whose sign
// is already turned, so all five terms are added. h carries the last two inputs and outputs from
// one grain to the next, without which there would be a click at each grain boundary.
void BiquadRun(float* x, u32 n, const std::array<float, 5>& c, std::array<float, 4>& h) {
    float x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3];
    for (u32 i = 0; i < n; ++i) {
        // The input is saved because x[i] is overwritten below and the unfiltered value is needed
        // as x1 for the next sample.
        const float in = x[i];
        const float y = c[0] * in + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
    h = {x1, x2, y1, y2};
}

// Envelope shapes from 0 to 1, built on first use. Entry 0 stays all zero because RenderEnvelope
// computes straight segments itself. There are 257 points so that interpolation in the last of the
// 256 steps still has a right neighbour. Table 2 undoes table 1: halfway, table 1 gives about
// 0.24, and table 2 maps 0.24 back to 0.5.
const std::array<std::array<float, 257>, 7>& CurveTables() {
    static const std::array<std::array<float, 257>, 7> tables = [] {
        std::array<std::array<float, 257>, 7> t{};
        constexpr double pi = std::numbers::pi;
        for (int i = 0; i <= 256; ++i) {
            const double x = i / 256.0;
            t[1][i] = static_cast<float>((std::pow(10.0, x) - 1.0) / 9.0);
            t[2][i] = static_cast<float>(std::log10(9.0 * x + 1.0));
            t[3][i] = static_cast<float>((1.0 - std::cos(pi * x)) / 2.0);
            t[4][i] = static_cast<float>(std::acos(1.0 - 2.0 * x) / pi);
            t[5][i] = static_cast<float>(std::sin(pi * x / 2.0));
            t[6][i] = static_cast<float>(1.0 - std::cos(pi * x / 2.0));
        }
        return t;
    }();
    return tables;
}

void ComputeFilterCoefficients(Ngs2FilterSlot& slot, u32 sampleRate) {
    // For type 32 the parameters are the coefficients themselves, in the order and sign BiquadRun
    // expects, and no clamping is done.
    if (slot.type == 32) {
        slot.coefficients = slot.params;
        return;
    }
    // An unknown type gets coefficients that return the input unchanged.
    if (slot.type < 1 || slot.type > 10) {
        slot.coefficients = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    // Frequency as a fraction of the sample rate, held between 0.001 and 0.499. At 48000 Hz a
    // request for 10 Hz becomes 48 Hz, and nothing goes above 23952 Hz, which keeps w0 below pi.
    const float r = slot.params[0] / static_cast<float>(sampleRate);
    const float w0 = r < 0.001f ? 0.00628318591f : 2.0f * Pi * std::min(r, 0.499f);
    // The lower bound keeps the divisions by q below finite.
    const float q = slot.params[1] < 0.0001f ? 0.0001f : std::min(slot.params[1], 32.0f);
    const float s = std::sin(w0);
    const float c = std::cos(w0);
    const float alpha = s / (2.0f * q);
    // params[2] is a linear gain, used by types 6, 7 and 8. Its square root goes into the formulas
    // because it takes effect twice: for type 8, 4.0 gives a = 2 and a gain of a * a = 4 at the
    // centre frequency.
    const float a = std::sqrt(std::max(slot.params[2], 0.0001f));
    const float sqrtA = std::sqrt(a);
    const float twoSqrtAAlpha = s * sqrtA / q;
    float b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    // Types 1 and 2 are low-pass and high-pass, 3 and 4 band-pass with a peak gain of q and of 1,
    // 5 a notch, 6 and 7 low and high shelf, 8 a peak. Types 9 and 10 are first-order low-pass and
    // high-pass, which ignore q and gain and leave the second-order terms at zero.
    switch (slot.type) {
    case 1:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 2:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 3:
        b0 = s / 2, b1 = 0, b2 = -s / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 4:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 5:
        b0 = 1, b1 = -2 * c, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 6:
        b0 = a * ((a + 1) - (a - 1) * c + twoSqrtAAlpha);
        b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - twoSqrtAAlpha);
        a0 = (a + 1) + (a - 1) * c + twoSqrtAAlpha;
        a1 = -2 * ((a - 1) + (a + 1) * c);
        a2 = (a + 1) + (a - 1) * c - twoSqrtAAlpha;
        break;
    case 7:
        b0 = a * ((a + 1) + (a - 1) * c + twoSqrtAAlpha);
        b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - twoSqrtAAlpha);
        a0 = (a + 1) - (a - 1) * c + twoSqrtAAlpha;
        a1 = 2 * ((a - 1) - (a + 1) * c);
        a2 = (a + 1) - (a - 1) * c - twoSqrtAAlpha;
        break;
    case 8:
        b0 = 1 + alpha * a, b1 = -2 * c, b2 = 1 - alpha * a;
        a0 = 1 + alpha / a, a1 = -2 * c, a2 = 1 - alpha / a;
        break;
    case 9:
        b0 = s, b1 = s, b2 = 0;
        a0 = 1 + s + c, a1 = s - c - 1, a2 = 0;
        break;
    case 10:
        b0 = 1 + c, b1 = -(1 + c), b2 = 0;
        a0 = 1 + s + c, a1 = s - c - 1, a2 = 0;
        break;
    default:
        break;
    }
    // Dividing by a0 saves a multiply per sample, and the feedback terms are negated because
    // BiquadRun adds them.
    slot.coefficients = {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

// Called twice per voice, with position 0 before the envelope and 1 after it. Slots run in array
// order, each on the output of the one before. The buffer must be planar, as Channel lays it out.
void ApplyFilters(Ngs2System& system, Ngs2Voice& voice, u32 position, float* buffer) {
    const u32 n = system.numGrainSamples;
    for (Ngs2FilterSlot& slot : voice.filters) {
        if (!slot.enabled) {
            continue;
        }
        if (slot.dirty) {
            ComputeFilterCoefficients(slot, system.sampleRate);
            slot.dirty = false;
        }
        if (slot.position != position) {
            continue;
        }
        const bool reset = slot.resetHistory;
        // The request is consumed only in the pass that matches the slot's position, so the other
        // pass cannot lose it.
        slot.resetHistory = false;
        for (u32 c = 0; c < voice.numChannels; ++c) {
            std::array<float, 4>& history = slot.history[c];
            float* const x = buffer + std::size_t{c} * n;
            // A set bit excludes that channel: mask 2 leaves channel 1 unfiltered. Its history is
            // cleared so that filtering starts from silence once the bit is removed.
            if ((slot.channelMask >> c & 1) != 0) {
                history = {};
                continue;
            }
            if (reset) {
                history = {};
            }
            // Type 0 leaves the samples alone but keeps the history current, so a later change to
            // a real filter continues from the actual signal instead of from old values.
            if (slot.type == 0) {
                TrackHistory(x, n, history);
            } else {
                BiquadRun(x, n, slot.coefficients, history);
            }
        }
    }
}

// Writes one gain per sample and keeps its place in the voice, so a segment may span many grains.
// Returns false once the points have run out with the level at zero or during release; the callers
// then kill the voice.
bool RenderEnvelope(u32 grainSamples, float* output, Ngs2Voice& voice) {
    // Release begins once, from whatever level was reached. A voice let go at 0.6 halfway through
    // its attack skips the remaining attack points and runs from 0.6 to the first release point.
    if ((voice.stateFlags & StateReleased) != 0 && !voice.releasing) {
        voice.releasing = true;
        voice.pointIndex = voice.numAttackPoints;
        voice.segmentPosition = 0;
        voice.segmentStart = voice.envelopeLevel;
    }
    // Until release the attack points are the whole list, so the last attack level is held. The
    // sum is limited to 8 points.
    const u32 end =
        std::min<u32>(voice.numAttackPoints + (voice.releasing ? voice.numReleasePoints : 0), 8);
    const auto& tables = CurveTables();
    float cur = voice.envelopeLevel;
    u32 filled = 0;
    while (filled < grainSamples) {
        // No points are left: hold the level before release, or give silence after it. Release
        // points that end exactly on the grain boundary are noticed here in the next grain, so the
        // voice lives one grain longer.
        if (voice.pointIndex >= end) {
            const float value = voice.releasing ? 0.0f : cur;
            std::fill(output + filled, output + grainSamples, value);
            voice.envelopeLevel = value;
            return cur != 0.0f && !voice.releasing;
        }
        const Ngs2EnvelopePoint& point = voice.envelopePoints[voice.pointIndex];
        const u32 left = grainSamples - filled;
        // A point with no duration writes no samples, which also avoids dividing by zero; the code
        // at the end of the loop then jumps straight to its level.
        const u32 count = voice.segmentPosition >= point.duration
                              ? 0
                              : std::min(point.duration - voice.segmentPosition, left);
        const float delta = point.level - voice.segmentStart;
        if (count > 0) {
            float* const out = output + filled;
            const float duration = static_cast<float>(point.duration);
            // Straight line. From 0 to 1 over 512 samples with a grain of 256, step is 1/512, the
            // first grain ends with cur at 0.5 and the second goes on from there.
            if (point.curve == 0) {
                const float step = delta / duration;
                for (u32 k = 0; k < count; ++k) {
                    out[k] = cur + step * static_cast<float>(k);
                }
                cur += step * static_cast<float>(count);
            } else if (delta != 0.0f) {
                // Curve 5 falls with table 6, its mirror image. A rise then follows a sine and a
                // fall a cosine, so the squares of the two add up to 1 in a crossfade. Numbers
                // above 5 use table 5.
                const u32 t = point.curve == 5 && delta < 0.0f
                                  ? 6
                                  : std::min<u32>(static_cast<u32>(point.curve), 5);
                const std::array<float, 257>& table = tables[t];
                // Position in table steps, taken from segmentPosition so that a later grain picks
                // up in mid-curve.
                float u = 256.0f * static_cast<float>(voice.segmentPosition) / duration;
                const float du = 256.0f / duration;
                for (u32 k = 0; k < count; ++k) {
                    // Limited to 255 so that table[i + 1] stays inside the table when rounding
                    // brings u to 256.
                    const u32 i = std::min<u32>(static_cast<u32>(u), 255);
                    out[k] =
                        voice.segmentStart + delta * (table[i] + (table[i + 1] - table[i]) *
                                                                     (u - static_cast<float>(i)));
                    u += du;
                }
                cur = out[count - 1];
            } else {
                std::fill(out, out + count, cur);
            }
        }
        voice.segmentPosition += count;
        filled += count;
        if (voice.segmentPosition >= point.duration) {
            // Landing on the exact level removes the rounding error gathered along the segment
            // before the next one starts from it.
            voice.segmentStart = cur = point.level;
            voice.segmentPosition = 0;
            ++voice.pointIndex;
        }
    }
    voice.envelopeLevel = cur;
    return true;
}

void ApplyFade(u32 grainSamples, float* buffer, u32 numChannels, s32 kind) {
    const u32 n = grainSamples;
    // Fades last 64 samples, or the whole grain if it is shorter.
    const u32 m = std::min<u32>(n, 64);
    const float fm = static_cast<float>(m);
    for (u32 c = 0; c < numChannels; ++c) {
        float* const x = buffer + std::size_t{c} * n;
        switch (kind) {
        case FadeOutAtEnd:
            for (u32 k = 0; k < m; ++k) {
                // The last factor is 1/64, not zero; the true silence comes with the next grain,
                // when the paused voice is no longer active.
                x[n - m + k] *= 1.0f - static_cast<float>(k) / fm;
            }
            break;
        case FadeIn:
            for (u32 k = 0; k < m; ++k) {
                x[k] *= static_cast<float>(k) / fm;
            }
            break;
        case FadeSilence:
            std::fill(x, x + n, 0.0f);
            break;
        case FadeOutThenSilence:
            for (u32 k = 0; k < m; ++k) {
                x[k] *= 1.0f - static_cast<float>(k) / fm;
            }
            // For a stop: the sound fades at the start of the grain and the rest must be empty,
            // since the voice is freed after this grain.
            std::fill(x + m, x + n, 0.0f);
            break;
        default:
            // No fade applies to this kind, so the remaining channels need no visit either.
            return;
        }
    }
}

// Lowers the gain where the level passes a threshold. The level is the loudest channel's, so all
// channels aim at the same gain and the stereo image does not shift, while each channel keeps its
// own smoothed gain between grains.
void ApplyDynamics(Ngs2System& system, Ngs2Voice& voice, u32 numChannels) {
    Ngs2Dynamics& d = voice.dynamics;
    if (!d.enabled) {
        return;
    }
    numChannels = std::min<u32>(numChannels, 8);
    if (d.reset) {
        d.gain.fill(1.0f);
        d.reset = false;
    }
    // Times become per-sample decay factors. A release of 0.5 at 48000 Hz is 24000 samples, so the
    // factor is exp(-1/24000), about 0.99996. A count of zero gives factor 0, which jumps to the
    // target at once.
    if (d.timesDirty) {
        const float rate = static_cast<float>(system.sampleRate);
        const u32 attack = TruncToCount(rate * d.attackTime);
        const u32 release = TruncToCount(rate * d.releaseTime);
        d.attackCoefficient = attack == 0 ? 0.0f : std::exp(-1.0f / static_cast<float>(attack));
        d.releaseCoefficient = release == 0 ? 0.0f : std::exp(-1.0f / static_cast<float>(release));
        d.timesDirty = false;
    }
    // Bypass. The gains return to 1 so that dynamics start neutral when switched on again; the
    // makeup gain is not applied either.
    if ((d.mode & 1) != 0) {
        d.gain.fill(1.0f);
        return;
    }
    const u32 n = system.numGrainSamples;
    const float kneeLow = d.threshold * (1.0f - d.knee * 0.5f);
    const float kneeWidth = d.threshold - kneeLow;
    const bool rms = (d.mode & 2) != 0;
    // The target gain is worked out once per block of 32 samples, the last of which may be
    // shorter. Levels of all channels are read before any channel of the block is changed, because
    // the gain is applied in place.
    for (u32 start = 0; start < n; start += 32) {
        const u32 length = std::min<u32>(32, n - start);
        float level = 0.0f;
        for (u32 c = 0; c < numChannels; ++c) {
            const float* const x = Channel(system.mixBuffer, n, c) + start;
            float channelLevel = 0.0f;
            if (rms) {
                float sum = 0.0f;
                for (u32 i = 0; i < length; ++i) {
                    sum += x[i] * x[i];
                }
                channelLevel = std::sqrt(sum / static_cast<float>(length));
            } else {
                for (u32 i = 0; i < length; ++i) {
                    channelLevel = std::max(channelLevel, std::fabs(x[i]));
                }
            }
            level = std::max(level, channelLevel);
        }
        float target = 1.0f;
        const float over = level - kneeLow;
        if (d.knee > 0.0f && over > 0.0f && over < kneeWidth) {
            target = (over * (over / kneeWidth * 0.5f * (d.slope - 1.0f) + 1.0f) + kneeLow) / level;
        } else if (level > d.threshold) {
            // Above the threshold the excess is scaled by the slope. With threshold 0.5, slope 0.5
            // and level 1.0 the output level is 0.75, so target is 0.75. A slope of 1 changes
            // nothing.
            target = ((level - d.threshold) * d.slope + d.threshold) / level;
        }
        for (u32 c = 0; c < numChannels; ++c) {
            float* const x = Channel(system.mixBuffer, n, c) + start;
            float g = d.gain[c];
            // A gain that has to fall uses the attack factor, and one that recovers uses the
            // release factor.
            const float coefficient = target >= g ? d.releaseCoefficient : d.attackCoefficient;
            for (u32 i = 0; i < length; ++i) {
                g = coefficient * (g - target) + target;
                x[i] *= g * d.makeupGain;
            }
            // Close to the target, float rounding can leave g stuck just short of it. When a
            // further step no longer changes g, it is set to the target.
            if (std::fabs(target - g) < 0.01f && coefficient * (g - target) + target == g) {
                g = target;
            }
            d.gain[c] = g;
        }
    }
}

// Hands the game's function the addresses of the mix channels, so what it writes there goes on
// through the second filters, the fade and the ports. The pointer array and the info block live on
// this stack frame and are valid only during the call.
void CallUserEffect(Ngs2System& system, Ngs2Voice& voice) {
    const u32 n = system.numGrainSamples;
    std::array<u64, 8> channels{};
    for (u32 c = 0; c < 8; ++c) {
        channels[c] = reinterpret_cast<u64>(Channel(system.mixBuffer, n, c));
    }
    Ngs2UserEffectInfo info{};
    info.channels = reinterpret_cast<u64>(channels.data());
    // The effect sees a copy of the bytes; changes it makes to passThrough are not carried back to
    // the voice.
    std::memcpy(info.passThrough, voice.userBytes.data(), sizeof(info.passThrough));
    info.userArgument = voice.userArgument;
    // Bits 1 and 2 are set together for the first grain after a play, 4 when paused, 8 when
    // released or stopped at once, and 32 when killed.
    u32 flags = 0;
    if (voice.justPlayed) {
        flags |= 3;
    }
    if ((voice.stateFlags & StatePaused) != 0) {
        flags |= 4;
    }
    if ((voice.stateFlags & StateReleased) != 0 || (voice.takenEvents & EventStopImmediate) != 0) {
        flags |= 8;
    }
    if ((voice.takenEvents & EventKill) != 0) {
        flags |= 32;
    }
    info.flags = flags;
    info.numChannels = voice.numChannels;
    info.numGrainSamples = n;
    info.sampleRate = system.sampleRate;
    // The address comes from the game, so it is tested before the jump. If the test fails the
    // samples go on unchanged.
    if (Core::GuestCanRead(reinterpret_cast<const void*>(voice.userEffect), 1)) {
        reinterpret_cast<void (*)(Ngs2UserEffectInfo*)>(voice.userEffect)(&info);
    } else if (!g_warned_user_effect.test_and_set()) {
        LOG_WARNING(Lib_Ngs2, "User effect {:#x} is not in mapped memory; not called",
                    voice.userEffect);
    }
    // Cleared even if the call was skipped, so the play bits belong to a single grain.
    voice.justPlayed = false;
}

// Gain from source channel k to destination channel j when no matrix applies. Equal channel
// counts, or a count other than 1, 2, 6 or 8, connect channels of the same index and drop the
// rest.
float DefaultLevel(u32 srcChannels, u32 dstChannels, u32 k, u32 j) {
    const auto standard = [](u32 count) {
        return count == 1 || count == 2 || count == 6 || count == 8;
    };
    if (srcChannels == dstChannels || !standard(srcChannels) || !standard(dstChannels)) {
        return k == j ? 1.0f : 0.0f;
    }
    // Mono counts as channel 2 of the wider layouts. Mono to 6 channels therefore goes to channel
    // 2 alone, and mono to stereo, which has no channel 2, falls to the switch and reaches both
    // sides at 0.707.
    const u32 u = srcChannels == 1 ? 2 : k;
    const u32 v = dstChannels == 1 ? 2 : j;
    const bool exists = (dstChannels == 1 && u == 2) || (dstChannels > 1 && u < dstChannels);
    if (exists) {
        return u == v ? 1.0f : 0.0f;
    }
    // Reached when the destination lacks the source channel. Going from 8 to 6, channels 6 and 7
    // fold into 4 and 5 at full level; going to stereo, 4 and 6 go left and 5 and 7 right at half
    // level. Channel 3 takes the default and is dropped.
    switch (u) {
    case 0:
    case 1:
    case 2:
        return 0.70710677f;
    case 4:
    case 5:
        if (dstChannels == 1) {
            return 0.5f;
        }
        return (u == 4 ? j == 0 : j != 0) ? 0.5f : 0.0f;
    case 6:
    case 7:
        if (dstChannels == 6) {
            return j == (u == 6 ? 4u : 5u) ? 1.0f : 0.0f;
        }
        if (dstChannels == 1) {
            return 0.5f;
        }
        return j == (u == 6 ? 0u : 1u) ? 0.5f : 0.0f;
    default:
        return 0.0f;
    }
}

// Adds the voice's finished grain in mixBuffer to the input of each connected voice. Destinations
// must not have run yet, which the order in SystemRender ensures. Gains glide from last grain's
// value to the present one to avoid clicks.
void MixPorts(Ngs2System& system, Ngs2Voice& voice) {
    const u32 n = system.numGrainSamples;
    const float fn = static_cast<float>(n);
    const u32 srcCh = voice.numChannels;
    const u32 ports = std::min<u32>(voice.rack->maxPorts, 16);
    for (u32 p = 0; p < ports; ++p) {
        Ngs2Port& port = voice.ports[p];
        Ngs2Voice* const destination = port.destination;
        if (destination == nullptr) {
            continue;
        }
        const u32 dstCh = destination->numChannels;
        Ngs2Matrix* matrix = nullptr;
        // A matrix with too few levels for this pair of channel counts is passed over, and
        // DefaultLevel is used instead.
        if (port.matrixId >= 0 && static_cast<std::size_t>(port.matrixId) < voice.matrices.size() &&
            voice.matrices[port.matrixId].numLevels >= srcCh * dstCh) {
            matrix = &voice.matrices[port.matrixId];
        }
        if (destination->active && !destination->inputBuffer.empty() && dstCh > 0 && srcCh > 0) {
            // After a play or a change marked dirty, earlier values mean nothing, so the gain
            // starts at its new value without a glide.
            const bool fresh = port.dirty || (voice.takenEvents & EventPlay) != 0;
            const float start = fresh ? port.volume : port.lastVolume;
            for (u32 j = 0; j < dstCh; ++j) {
                float* const input = Channel(destination->inputBuffer, n, j);
                for (u32 k = 0; k < srcCh; ++k) {
                    float current, previous;
                    if (matrix != nullptr) {
                        // Levels are stored one row per destination channel, with last grain's
                        // copy 64 places further on. From stereo, source 1 to destination 2 is
                        // entry 2 * 2 + 1 = 5, and its previous value is entry 69.
                        current = matrix->levels[srcCh * j + k];
                        previous = fresh ? current : matrix->levels[64 + srcCh * j + k];
                    } else {
                        current = previous = DefaultLevel(srcCh, dstCh, k, j);
                    }
                    const float a = start * previous;
                    const float b = current * port.volume;
                    if (a == 0.0f && b == 0.0f) {
                        continue;
                    }
                    const float* const source = Channel(system.mixBuffer, n, k);
                    if (a == b) {
                        for (u32 i = 0; i < n; ++i) {
                            input[i] += b * source[i];
                        }
                    } else {
                        for (u32 i = 0; i < n; ++i) {
                            // The ramp stops one step short of b: from 0 to 1 over 256 samples the
                            // last gain is 255/256, and the next grain begins at exactly 1.
                            input[i] += (a + (b - a) * static_cast<float>(i) / fn) * source[i];
                        }
                    }
                }
            }
        }
        // Done even when the destination is inactive, so that a destination that wakes later does
        // not get a glide from outdated values.
        if (matrix != nullptr) {
            std::copy_n(matrix->levels.begin(), 64, matrix->levels.begin() + 64);
        }
        port.lastVolume = port.volume;
        port.dirty = false;
    }
}

// Designs a fourth-order low-pass as two second-order sections. Each pass places one pole pair on
// an ellipse set by sinh(a) and cosh(a), scales it by the cutoff k and converts it to digital
// form.
void ComputeLfeCoefficients(Ngs2Voice& voice, u32 sampleRate) {
    // Held to the band the filter slots allow: at half the rate and above the design would
    // put its poles outside the unit circle.
    const double ratio =
        std::clamp(static_cast<double>(voice.lfeCutoff) / sampleRate, 0.001, 0.499);
    const double a = std::asinh(6.552203216802774) / 4.0;
    const double k = std::tan(std::numbers::pi * ratio);
    double gain = 0.9885530946569387;
    std::array<double, 2> c3{}, c4{};
    for (int s = 0; s < 2; ++s) {
        const double theta = (s == 0 ? 1.0 : 3.0) * std::numbers::pi / 8.0;
        const double sigma = std::sinh(a) * std::sin(theta);
        const double omega = std::cosh(a) * std::cos(theta);
        const double r = std::hypot(sigma, omega);
        const double w = r * k;
        const double d = 1.0 / (1.0 + 2.0 * w * sigma / r + w * w);
        c3[s] = 2.0 * (1.0 - w * w) * d;
        c4[s] = -(1.0 - 2.0 * w * sigma / r + w * w) * d;
        gain *= w * w * d;
    }
    // The gain of both sections sits in the first one, so the two are correct only when run one
    // after the other, as RenderMastering does.
    voice.lfeCoefficients[0] = {static_cast<float>(gain), static_cast<float>(2.0 * gain),
                                static_cast<float>(gain), static_cast<float>(c3[0]),
                                static_cast<float>(c4[0])};
    voice.lfeCoefficients[1] = {1.0f, 2.0f, 1.0f, static_cast<float>(c3[1]),
                                static_cast<float>(c4[1])};
}

// Turns the mixed input of a mastering voice into the game's interleaved buffer. Samples are
// stored, not added, so if two voices share an outputIndex the later one replaces the earlier
// one's channels.
void RenderMastering(Ngs2System& system, Ngs2Voice& voice,
                     std::span<const Ngs2RenderBufferInfo> bufferInfos) {
    // Leaving here keeps lfeDirty and masteringReset set, so they take effect in the first grain
    // that has a buffer.
    if (!voice.active || voice.outputIndex >= bufferInfos.size() ||
        bufferInfos[voice.outputIndex].buffer == 0) {
        return;
    }
    const Ngs2RenderBufferInfo& info = bufferInfos[voice.outputIndex];
    const u32 n = system.numGrainSamples;
    const u32 bufCh = info.numChannels;
    // At most 8 channels are rendered, but bufCh remains the stride of the buffer. Channels beyond
    // the eighth keep the zeros written by SystemRender.
    const u32 outCh = std::min<u32>(bufCh, 8);
    const u32 vCh = voice.numChannels;
    float* const mix = system.mixBuffer.data();
    if (outCh == vCh) {
        std::copy_n(voice.inputBuffer.begin(), std::size_t{vCh} * n, mix);
    } else {
        std::fill(system.mixBuffer.begin(), system.mixBuffer.end(), 0.0f);
        for (u32 j = 0; j < outCh; ++j) {
            float* const out = Channel(system.mixBuffer, n, j);
            for (u32 k = 0; k < vCh; ++k) {
                const float level = DefaultLevel(vCh, outCh, k, j);
                if (level == 0.0f) {
                    continue;
                }
                const float* const in = Channel(voice.inputBuffer, n, k);
                for (u32 i = 0; i < n; ++i) {
                    out[i] += level * in[i];
                }
            }
        }
    }
    if (voice.lfeDirty) {
        ComputeLfeCoefficients(voice, system.sampleRate);
        voice.lfeDirty = false;
    }
    if (voice.masteringReset) {
        voice.lfeHistory = {};
    }
    if (voice.lfeFilterOn && bufCh >= 4 && vCh >= 5) {
        float* const lfe = Channel(system.mixBuffer, n, 3);
        BiquadRun(lfe, n, voice.lfeCoefficients[0], voice.lfeHistory[0]);
        BiquadRun(lfe, n, voice.lfeCoefficients[1], voice.lfeHistory[1]);
    }
    // While the filter is off its history is kept empty, so switching it on starts from silence
    // and not from old samples.
    if (!voice.lfeFilterOn) {
        voice.lfeHistory = {};
    }
    ApplyDynamics(system, voice, outCh);
    // After a reset the gains begin at their targets; otherwise the ramp below would glide from
    // the gains of an earlier use.
    if (voice.masteringReset) {
        voice.lastOutputGains = voice.outputGains;
        voice.masteringReset = false;
    }
    // With no channels there is nothing to write, but the gains still move on so that no old ramp
    // is left over.
    if (bufCh == 0) {
        voice.lastOutputGains = voice.outputGains;
        return;
    }
    const float fn = static_cast<float>(n);
    for (u32 j = 0; j < outCh; ++j) {
        const float last = voice.lastOutputGains[j];
        const float target = voice.outputGains[j];
        if (last == 1.0f && target == 1.0f) {
            continue;
        }
        float* const x = Channel(system.mixBuffer, n, j);
        for (u32 i = 0; i < n; ++i) {
            x[i] *= last + (target - last) * static_cast<float>(i) / fn;
        }
    }
    voice.lastOutputGains = voice.outputGains;
    ApplyFade(n, mix, outCh, voice.fadeKind);

    const u64 sampleBytes = info.waveformType == 18 ? 2 : (info.waveformType == 24 ? 4 : 0);
    // Types other than these two are not written, and the buffer stays silent as SystemRender
    // cleared it.
    if (sampleBytes == 0) {
        return;
    }
    // Computed in 64 bits so that a large channel count cannot wrap. For example, 256 frames of 8
    // float channels need 8192 bytes.
    const u64 required = u64{n} * bufCh * sampleBytes;
    if (info.bufferSize < required) {
        if (!g_warned_small_buffer.test_and_set()) {
            LOG_WARNING(Lib_Ngs2,
                        "Render buffer {:#x} holds {} bytes, {} are needed for {} "
                        "frames of {} channels; it is not written",
                        info.buffer, info.bufferSize, required, n, bufCh);
        }
        return;
    }
    // Planar to interleaved: channel j of frame i goes to i * bufCh + j, so in stereo the second
    // channel of frame 3 is sample 7.
    for (u32 j = 0; j < outCh; ++j) {
        const float* const x = Channel(system.mixBuffer, n, j);
        if (sampleBytes == 2) {
            auto* const out = reinterpret_cast<std::int16_t*>(info.buffer);
            for (u32 i = 0; i < n; ++i) {
                out[std::size_t{i} * bufCh + j] = ToS16(x[i]);
            }
        } else {
            auto* const out = reinterpret_cast<float*>(info.buffer);
            for (u32 i = 0; i < n; ++i) {
                out[std::size_t{i} * bufCh + j] = x[i];
            }
        }
    }
}

// Renders one grain and returns 0 on every path. The lock is held throughout, user effects
// included, because all voices share the scratch buffers of the system.
s32 SystemRender(Ngs2System& system, std::span<const Ngs2RenderBufferInfo> bufferInfos) {
    std::scoped_lock lock{system.mutex};
    if (!system.alive) {
        return 0;
    }
    // The buffers as this render uses them: one that is not writable game memory is left alone.
    std::array<Ngs2RenderBufferInfo, MaxRenderBuffers> buffers{};
    const std::size_t count = std::min<std::size_t>(bufferInfos.size(), MaxRenderBuffers);
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i] = bufferInfos[i];
        if (buffers[i].buffer == 0) {
            continue;
        }
        if (!Core::GuestCanWrite(reinterpret_cast<void*>(buffers[i].buffer),
                                 buffers[i].bufferSize)) {
            if (!g_warned_unwritable_buffer.test_and_set()) {
                LOG_WARNING(Lib_Ngs2,
                            "Render buffer {:#x} of {} bytes is not writable memory; "
                            "it is left alone",
                            buffers[i].buffer, buffers[i].bufferSize);
            }
            // A zero address makes RenderMastering skip this output, while the others keep their
            // indices.
            buffers[i].buffer = 0;
            continue;
        }
        // Cleared before the check for racks, so an output that no mastering voice writes is
        // silence and not old memory.
        std::memset(reinterpret_cast<void*>(buffers[i].buffer), 0, buffers[i].bufferSize);
    }
    const std::span<const Ngs2RenderBufferInfo> outputs{buffers.data(), count};
    if (system.racks.empty()) {
        return 0;
    }

    // All voices must be started before any renders: MixPorts looks at the destination's active
    // flag and adds to its cleared input.
    for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
        for (Ngs2Voice& voice : rack->voices) {
            StartVoice(voice);
        }
    }
    // Counts, for each voice, the ports of graph voices that lead to it; two ports to the same
    // voice count twice. Inactive voices count as well, since they are also checked off below.
    // Samplers are left out because they finish before the graph begins.
    for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
        if (!IsGraphRack(*rack)) {
            continue;
        }
        const u32 ports = std::min<u32>(rack->maxPorts, 16);
        for (Ngs2Voice& voice : rack->voices) {
            for (u32 p = 0; p < ports; ++p) {
                if (voice.ports[p].destination != nullptr) {
                    ++voice.ports[p].destination->pendingInputs;
                }
            }
        }
    }
    for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
        if (rack->rackId != RackSampler) {
            continue;
        }
        for (Ngs2Voice& voice : rack->voices) {
            if (voice.stateFlags == 0 || !voice.samplerState) {
                continue;
            }
            if (voice.active) {
                RunSamplerChain(system, voice);
            } else if ((voice.stateFlags & StatePaused) != 0) {
                // A paused voice skips its chain, so its published level is set here.
                voice.samplerState->publishedLevel = 1.0f;
            }
        }
    }
    // Runs a voice once nothing it depends on is outstanding, whatever the rack order. With A
    // feeding B feeding C but stored as C, B, A, the passes run A, then B, then C, and a fourth
    // finds nothing and ends. Voices connected in a loop never reach zero and are not run, but the
    // search still ends.
    for (bool progress = true; progress;) {
        progress = false;
        for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
            if (!IsGraphRack(*rack)) {
                continue;
            }
            const u32 ports = std::min<u32>(rack->maxPorts, 16);
            for (Ngs2Voice& voice : rack->voices) {
                if (voice.processed || voice.pendingInputs != 0) {
                    continue;
                }
                voice.processed = true;
                progress = true;
                if (voice.active) {
                    ProcessGraphVoice(system, voice);
                }
                // Done for inactive voices too, or the voices behind them would wait forever.
                for (u32 p = 0; p < ports; ++p) {
                    Ngs2Voice* const destination = voice.ports[p].destination;
                    if (destination != nullptr && destination->pendingInputs > 0) {
                        --destination->pendingInputs;
                    }
                }
            }
        }
    }
    // Mastering voices read inputs that samplers and graph voices have filled, so they come after
    // both.
    for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
        if (rack->rackId != RackMastering) {
            continue;
        }
        for (Ngs2Voice& voice : rack->voices) {
            RenderMastering(system, voice, outputs);
        }
    }
    // Stops and pauses are carried out last, so a voice that ends in this grain has still
    // delivered its faded samples.
    for (const std::shared_ptr<Ngs2Rack>& rack : system.racks) {
        for (Ngs2Voice& voice : rack->voices) {
            EndVoice(voice);
        }
    }
    return 0;
}

} // namespace Libraries::Ngs2
