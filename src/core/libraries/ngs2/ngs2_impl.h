// The NGS2 engine behind the exports: systems, racks and voices, the handles the game holds in
// its own memory, voice control, and the render that mixes one grain into the game's buffers.
// Everything here runs on the game's threads under one mutex per system.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/libraries/error_codes.h"

namespace Libraries::Ngs2 {

using s32 = std::int32_t;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Status codes of the library.
#include "core/libraries/ngs2/ngs2_errors.inc"

// Handle kinds, as stored in a handle.
constexpr u32 KindSystem = 1;
constexpr u32 KindRack = 2;
constexpr u32 KindVoice = 3;

// Rack ids with a role of their own.
constexpr u32 RackSampler = 0x1000;
constexpr u32 RackSubmixer = 0x2000;
constexpr u32 RackReverb = 0x2001;
constexpr u32 RackMastering = 0x3000;
constexpr u32 RackCustom = 0x4002;
constexpr u32 DelayModuleId = 0x1d;

// Sizes of the handles in the game's memory, and what a buffer must hold beyond them.
constexpr u64 HandleHeadSize = 96;
constexpr u64 VoiceHandleSize = 24;
constexpr u64 HandleAlignSlack = 8;

// Bounds on what the game asks for. Larger voice counts than any game uses, and a rack's build
// (voices, matrices, buffers, reverb rings, delay rings) is held to a size a real mix never
// needs: beyond these the rack is refused before anything is allocated.
constexpr u32 MaxRackVoices = 4096;
constexpr u32 MaxVoiceMatrices = 64;
constexpr u64 MaxRackBytes = u64{256} << 20;
// A delay longer than this many milliseconds (or not a number) is taken as this long.
constexpr float MaxDelayMilliseconds = 10000.0f;
// Parameter blocks followed in one voice control call.
constexpr u32 MaxChainBlocks = 4096;
// Waveform blocks a sampler voice keeps queued.
constexpr std::size_t MaxQueuedBlocks = 4096;
// Output buffers one render call writes.
constexpr u32 MaxRenderBuffers = 64;

// The records the game passes.
struct Ngs2BufferInfo {
    u64 hostBuffer;
    u64 hostBufferSize;
    u64 reserved[5];
    u64 userData;
};
static_assert(sizeof(Ngs2BufferInfo) == 64);

struct Ngs2BufferAllocator {
    u64 allocHandler;
    u64 freeHandler;
    u64 userData;
};
static_assert(sizeof(Ngs2BufferAllocator) == 24);

struct Ngs2SystemOption {
    u64 size;
    u8 unused0[16];
    u32 unused1;
    u32 maxGrainSamples;
    u32 numGrainSamples;
    u32 sampleRate;
    u8 unused2[24];
};
static_assert(sizeof(Ngs2SystemOption) == 64);

struct Ngs2RenderBufferInfo {
    u64 buffer;
    u64 bufferSize;
    u32 waveformType;
    u32 numChannels;
};
static_assert(sizeof(Ngs2RenderBufferInfo) == 24);

// The 24-byte head of every handle.
struct Ngs2Handle {
    u64 self;
    u64 object;
    u32 kind;
    u32 index; // voice handles: the voice's index; unused otherwise
};
static_assert(sizeof(Ngs2Handle) == 24);

// The head of a system or rack handle as it lies in the game's memory.
struct Ngs2HandleRecord {
    Ngs2Handle head;
    Ngs2BufferInfo bufferInfo;
    u64 freeCallback;
};
static_assert(sizeof(Ngs2HandleRecord) == HandleHeadSize);

// The voice state record sceNgs2VoiceGetState writes.
struct Ngs2VoiceState {
    u32 stateFlags;
    float publishedLevel;
    u64 zero;
    u64 samplesDecoded;
    u64 bytesConsumed;
    u64 blockUserData;
    u64 dataAddress;
};
static_assert(sizeof(Ngs2VoiceState) == 48);

// What the game's user effect receives.
struct Ngs2UserEffectInfo {
    u64 channels;
    u8 passThrough[16];
    u64 userArgument;
    u32 flags;
    u32 numChannels;
    u32 numGrainSamples;
    u32 sampleRate;
};
static_assert(sizeof(Ngs2UserEffectInfo) == 48);

// Voice state bits and event bits.
constexpr u32 StateInUse = 1;
constexpr u32 StatePlaying = 2;
constexpr u32 StatePaused = 4;
constexpr u32 StateReleased = 8;
constexpr u32 EventPlay = 1;
constexpr u32 EventStop = 2;
constexpr u32 EventStopImmediate = 4;
constexpr u32 EventKill = 8;
constexpr u32 EventPause = 16;
constexpr u32 EventResume = 32;

// Fade kinds.
constexpr s32 FadeNone = 0;
constexpr s32 FadeOutAtEnd = 1;
constexpr s32 FadeIn = 2;
constexpr s32 FadeSilence = 3;
constexpr s32 FadeOutThenSilence = 4;

struct Ngs2Voice;
struct Ngs2Rack;
struct Ngs2System;

struct Ngs2Port {
    Ngs2Voice* destination = nullptr;
    u32 destinationInput = 0;
    float volume = 1.0f;
    s32 matrixId = 0;
    float lastVolume = 1.0f;
    bool dirty = true;
};

struct Ngs2Matrix {
    u32 numLevels = 0;
    std::array<float, 128> levels{};
};

struct Ngs2EnvelopePoint {
    s32 curve;
    u32 duration;
    float level;
};
static_assert(sizeof(Ngs2EnvelopePoint) == 12);

struct Ngs2FilterSlot {
    u32 position = 0;
    u32 type = 0;
    u32 channelMask = 0;
    std::array<float, 5> params{};
    bool enabled = false;
    bool dirty = false;
    bool resetHistory = false;
    std::array<float, 5> coefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<std::array<float, 4>, 8> history{};
};

struct Ngs2Dynamics {
    u32 mode = 0;
    float threshold = 0, slope = 0, knee = 0, attackTime = 0, releaseTime = 0, makeupGain = 0;
    bool enabled = false;
    bool timesDirty = false;
    bool reset = false;
    float attackCoefficient = 0, releaseCoefficient = 0;
    std::array<float, 8> gain{};
};

struct Ngs2WaveformBlock {
    u32 dataOffset;
    u32 dataSize;
    s32 numRepeats;
    u32 numSkipSamples;
    u32 numSamples;
    u64 userData;
    u64 base;
};

// The sampler's ATRAC9 decoder: one frame per decode call, floats planar with a channel stride
// of the frame length, where 32767 maps to 1.0.
class Ngs2Atrac9Decoder {
public:
    struct Info {
        u32 channels = 0;
        u32 superframeBytes = 0;
        u32 framesPerSuperframe = 0;
        u32 frameSamples = 0;
    };
    virtual ~Ngs2Atrac9Decoder() = default;
    // The four configuration bytes as the decoder takes them; 0 or a negative error.
    virtual int Init(const std::array<u8, 4>& config) = 0;
    virtual Info GetInfo() const = 0;
    // 0 or a negative error; `used` is the count of input bytes the frame took.
    virtual int Decode(const u8* input, u32 length, float* output, u32* used) = 0;
    // Decoding starts again at a superframe boundary.
    virtual void Restart() = 0;
};
using Ngs2Atrac9Factory = std::function<std::unique_ptr<Ngs2Atrac9Decoder>()>;
// The decoder the sampler takes; the default decodes with FFmpeg. For tests.
void SetAtrac9Factory(Ngs2Atrac9Factory factory);

constexpr u32 FifoChannelFrames = 8192;

struct Ngs2SamplerState {
    s32 waveformType = 0;
    u32 formatChannels = 0;
    u32 waveformSampleRate = 0;
    u32 configData = 0;
    u32 formatExtra[2]{};
    float pitch = 1.0f;
    std::deque<Ngs2WaveformBlock> blocks;
    bool waitForBlocks = false;
    u32 blockPosition = 0;
    u32 repeatsDone = 0;
    u32 skipRemaining = 0;
    u32 samplesTaken = 0;
    // Samples the current block delivered since it last (re)started.
    bool deliveredThisPass = false;
    std::unique_ptr<Ngs2Atrac9Decoder> atrac9Decoder;
    u32 atrac9Channels = 0, superframeBytes = 0, framesPerSuperframe = 0, frameSamples = 0;
    u32 frameInSuperframe = 0;
    std::array<std::array<float, 4>, 8> hevagHistory{};
    u32 fifoChannels = 0;
    std::vector<float> fifo;
    u32 fifoStart = 0;
    u32 fifoFill = 0;
    u32 phase = 0;
    float publishedLevel = 0;
    u64 samplesDecoded = 0;
    u64 bytesConsumed = 0;
    u64 blockUserData = 0;
    u64 dataAddress = 0;
};

struct Ngs2Comb {
    u32 start = 0, length = 0, index = 0;
    float gain = 0;
    float d0 = 0, d1 = 0, m0 = 0, m1 = 0, e0 = 0, e1 = 0;
    float dampState = 0;
    float previousInput = 0;
};

struct Ngs2AllPass {
    u32 start = 0, length = 0, index = 0;
    float coefficient = 0;
};

struct Ngs2ReverbState {
    float wetGain = 0, dryGain = 0, room = 0, roomHF = 0;
    u32 earlyPattern = 0;
    float decayTime = 0, decayHFRatio = 0, reflections = 0, reflectionsDelay = 0, reverb = 0,
          reverbDelay = 0, diffusion = 0, density = 0, hfReference = 0;
    bool changed = false;
    bool reset = false;
    std::vector<float> earlyRing;
    u32 earlyWrite = 0;
    bool earlyTapsOn = false;
    std::array<u32, 5> tapDelay{};
    std::array<float, 5> tapGain{};
    float earlyLevel = 1.0f, lateLevel = 1.0f;
    float lastDensity = 0;
    std::array<Ngs2Comb, 16> combs{};
    std::vector<float> combRing;
    std::array<std::array<Ngs2AllPass, 4>, 8> allPass{};
    std::array<std::vector<float>, 8> allPassRing;
    u32 hfFilterOn = 0;
    u32 hfBypassMask = 8;
    bool hfReset = false;
    std::array<float, 5> hfCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<std::array<float, 4>, 8> hfHistory{};
    std::array<float, 8> lastWet{}, lastDry{};
    std::vector<float> scratch;
};

struct Ngs2DelayState {
    u32 maxChannels = 8;
    float maxDelay = MaxDelayMilliseconds;
    bool delayEnabled = false;
    float dryGain = 0, wetGain = 0, outputGain = 0, feedback = 0, dampingCutoff = 0;
    u32 numTaps = 0;
    std::array<float, 8> tapGains{}, tapTimes{}, inputGains{};
    u32 bypassMask = 0;
    bool dampingOn = false, tapsDirty = false, sizeDirty = false;
    u32 ringLength = 0;
    std::vector<float> ring;
    std::array<u32, 8> writeIndex{};
    std::array<u32, 8> tapDelays{};
    float feedbackScale = 0;
    float dampingCoefficient = 0;
    std::array<float, 8> dampingState{};
    std::vector<float> tapSum;
};

struct Ngs2Voice {
    Ngs2Rack* rack = nullptr;
    u32 index = 0;
    u32 stateFlags = 0;
    u32 eventFlags = 0;
    u32 numChannels = 2;
    std::array<Ngs2Port, 16> ports{};
    std::vector<Ngs2Matrix> matrices;
    std::array<Ngs2EnvelopePoint, 8> envelopePoints{};
    u32 numAttackPoints = 0;
    u32 numReleasePoints = 0;
    bool envelopeEnabled = false;
    u32 pointIndex = 0;
    u32 segmentPosition = 0;
    float segmentStart = 0;
    float envelopeLevel = 1.0f;
    bool releasing = false;
    std::array<Ngs2FilterSlot, 16> filters{};
    Ngs2Dynamics dynamics;
    std::vector<float> inputBuffer;
    u32 pendingInputs = 0;
    bool processed = false;
    bool active = false;
    s32 fadeKind = 0;
    u32 takenEvents = 0;
    u64 userEffect = 0;
    std::array<u8, 16> userBytes{};
    u64 userArgument = 0;
    bool justPlayed = false;
    bool notSampler = false;
    u32 outputIndex = 0;
    bool lfeFilterOn = false;
    u32 lfeCutoff = 120;
    bool lfeDirty = false;
    std::array<std::array<float, 5>, 2> lfeCoefficients{};
    std::array<std::array<float, 4>, 2> lfeHistory{};
    std::array<float, 8> outputGains{};
    std::array<float, 8> lastOutputGains{};
    bool masteringReset = false;
    std::unique_ptr<Ngs2SamplerState> samplerState;
    std::unique_ptr<Ngs2ReverbState> reverbState;
    std::unique_ptr<Ngs2DelayState> delayState;
};

struct Ngs2Rack {
    Ngs2System* system = nullptr;
    u32 rackId = 0;
    u32 maxPorts = 1;
    std::vector<Ngs2Voice> voices;
    // Cleared when the rack is torn down, under the system's mutex.
    bool alive = true;
};

struct Ngs2System {
    std::mutex mutex;
    // Cleared when the system is released, under its mutex.
    bool alive = true;
    u32 sampleRate = 48000;
    u32 numGrainSamples = 256;
    std::vector<std::shared_ptr<Ngs2Rack>> racks;
    std::vector<float> mixBuffer;
    std::vector<float> envelopeBuffer;
    std::vector<float> decodeBuffer;
};

// A live engine object named by a handle, kept alive while it is held.
struct Ngs2Object {
    std::shared_ptr<Ngs2System> system;
    std::shared_ptr<Ngs2Rack> rack; // racks and voices
    Ngs2Voice* voice = nullptr;     // voices
};

// The object a handle of `kind` names, when the handle is one the engine wrote and its object
// still lives. The handle memory is read only after it is checked against the guest's map, and
// its object word is only ever a key.
std::optional<Ngs2Object> FindHandle(u64 handle, u32 kind);

// Handle reports: logs and returns the code of the report kind (1 system, 2 rack, 4 voice,
// 8 report handle).
s32 HandleReportInvalid(u64 handle, u32 kind);

// Calls the game's allocation or free function with the record, on this thread; a function
// whose address is not mapped is not called (and answers an error).
s32 CallBufferCallback(u64 function, Ngs2BufferInfo* info);

// Systems and racks.
s32 SystemSetupCore(const Ngs2SystemOption* option);
s32 SystemSetup(const Ngs2SystemOption* option, Ngs2BufferInfo* bufferInfo, u64 freeCallback,
                u64* outHandle);
s32 SystemRelease(u64 systemHandle, Ngs2BufferInfo* outBufferInfo);
s32 RackBufferSize(const void* option, Ngs2BufferInfo* bufferInfo);
s32 RackSetup(u64 systemHandle, u32 rackId, const void* option, const Ngs2BufferInfo* bufferInfo,
              u64 freeCallback, u64* outHandle);
s32 RackRelease(u64 rackHandle, Ngs2BufferInfo* outBufferInfo);

// Voices.
s32 RackVoiceHandle(u64 rackHandle, u32 voiceIndex, u64* outHandle);
using Ngs2Resolver = std::function<Ngs2Voice*(u64 handle)>;
s32 VoiceApplyParams(Ngs2Voice* voice, u64 paramList, const Ngs2Resolver& resolver);
s32 VoiceReadState(Ngs2Voice* voice, void* state, u64 stateSize);
// What a patch block's handle connects to: a voice of the same system, the first voice of a
// rack of the same system, or nothing.
Ngs2Voice* ResolveDestination(const Ngs2System& system, u64 handle);

// The render of one grain, under the system's mutex.
s32 SystemRender(Ngs2System& system, std::span<const Ngs2RenderBufferInfo> bufferInfos);

// The stages of the render (Ngs2System's mutex held).
bool RenderSamplerSource(Ngs2System& system, Ngs2Voice& voice);
void ResetSampler(Ngs2SamplerState& state);
void ApplyFilters(Ngs2System& system, Ngs2Voice& voice, u32 position, float* buffer);
bool RenderEnvelope(u32 grainSamples, float* output, Ngs2Voice& voice);
void ApplyFade(u32 grainSamples, float* buffer, u32 numChannels, s32 kind);
void ApplyDynamics(Ngs2System& system, Ngs2Voice& voice, u32 numChannels);
void CallUserEffect(Ngs2System& system, Ngs2Voice& voice);
void MixPorts(Ngs2System& system, Ngs2Voice& voice);
float DefaultLevel(u32 srcChannels, u32 dstChannels, u32 k, u32 j);
void RenderReverb(Ngs2System& system, Ngs2Voice& voice);
void RenderDelay(Ngs2System& system, Ngs2Voice& voice);
void RenderMastering(Ngs2System& system, Ngs2Voice& voice,
                     std::span<const Ngs2RenderBufferInfo> bufferInfos);

// Shared pieces of the stages.
// y = c0·x + c1·x1 + c2·x2 + c3·y1 + c4·y2 over n samples in place; the history is x1, x2, y1, y2.
void BiquadRun(float* x, u32 n, const std::array<float, 5>& c, std::array<float, 4>& h);
// A block starts (again) from its beginning: position, skip, length, decoder history.
void RestartBlock(Ngs2SamplerState& state);
void ComputeFilterCoefficients(Ngs2FilterSlot& slot, u32 sampleRate);
void ComputeLfeCoefficients(Ngs2Voice& voice, u32 sampleRate);
std::unique_ptr<Ngs2ReverbState> MakeReverbState(u32 sampleRate, u32 earlyRingLength);
// The interpolation table of the sampler: 512 rows of four taps.
const std::array<std::array<float, 4>, 512>& InterpolationTable();
// Envelope curve tables 1 to 6, 257 entries each (index 0 unused).
const std::array<std::array<float, 257>, 7>& CurveTables();
// The HEVAG predictor row of a 7-bit index, when it is known.
const std::array<s32, 4>* HevagPredictor(u32 index);
// The size in bytes of a rack's build, or nullopt when beyond MaxRackBytes.
std::optional<u64> RackBuildBytes(u32 sampleRate, u32 numGrainSamples, u32 rackId, u32 voices,
                                  u32 matrices, u32 earlyRingLength, bool hasDelay, float maxDelay);
// A delay length as the engine keeps it: not below 0, not above MaxDelayMilliseconds, and the
// bound when it is not a number.
float BoundedDelay(float milliseconds);
// The decoder a new ATRAC9 sampler setup takes (from the factory set for tests, else FFmpeg's).
std::unique_ptr<Ngs2Atrac9Decoder> MakeAtrac9Decoder();

// Float helpers that never leave a value undefined: a clamp that takes a non-number as its low
// bound, and a conversion to an unsigned count that saturates.
float ClampFloat(float value, float low, float high);
u32 TruncToCount(double value);

} // namespace Libraries::Ngs2
