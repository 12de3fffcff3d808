// Applies arbitrary parameter chains to voices of every rack kind, as sceNgs2VoiceControl does,
// then renders a few grains. The chain lies in a window of memory with unmapped pages on both
// sides, so a read past what the engine checked faults; the addresses the blocks carry are first
// moved into a second such window holding the rest of the input (or left null, or aimed at the
// unmapped pages, or at the voices and racks themselves). The user effect is this program's.
//
// Input: [voice][voice][maxDelay selector][chain length, 2 bytes][chain][data].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/libraries/ngs2/ngs2.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "fuzz_support.h"

namespace {

using namespace Libraries::Ngs2;

constexpr std::size_t Window = 64 * 1024;

u8* ChainWindow() {
    static u8* const window = Fuzz::GuardedWindow(Window);
    return window;
}

u8* DataWindow() {
    static u8* const window = Fuzz::GuardedWindow(Window);
    return window;
}

// An ATRAC9 decoder whose configuration and frames come from the bytes it is given.
class FakeAtrac9 final : public Ngs2Atrac9Decoder {
public:
    int Init(const std::array<u8, 4>& config) override {
        if (config[0] != 0xFE) {
            return -1;
        }
        info.channels = (config[1] & 7u) + 1;
        info.frameSamples = 32u << (config[2] & 7u);
        info.framesPerSuperframe = 1u << (config[3] & 3u);
        info.superframeBytes = (config[3] >> 2) * info.framesPerSuperframe;
        return 0;
    }
    Info GetInfo() const override {
        return info;
    }
    int Decode(const u8* input, u32 length, float* output, u32* used) override {
        if (length == 0 || info.channels * info.frameSamples > 2048) {
            return -1;
        }
        const float value = static_cast<float>(input[0]) / 255.0f;
        for (u32 i = 0; i < info.channels * info.frameSamples; ++i) {
            output[i] = value;
        }
        *used = std::min<u32>(length, input[length - 1]);
        return 0;
    }
    void Restart() override {}

private:
    Info info;
};

void UserEffect(Ngs2UserEffectInfo* info) {
    if (info->numChannels > 8) {
        std::abort();
    }
    const auto* const channels = reinterpret_cast<float* const*>(info->channels);
    for (u32 c = 0; c < info->numChannels; ++c) {
        channels[c][0] *= 0.5f;
        channels[c][info->numGrainSamples - 1] += 0.25f;
    }
}

template <typename T>
T Get(const u8* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void Set(u8* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

struct World {
    u64 system = 0;
    std::vector<u64> voices;
    std::vector<u64> racks;
    std::vector<std::vector<u8>> memory;
};

bool Inside(const u8* window, const u8* at, std::size_t size) {
    return at >= window && static_cast<std::size_t>(at - window) + size <= Window;
}

enum class Kind { Data, Handle, Callback };

// Where a block's address field is sent: nowhere, into the data window, into unmapped pages, or
// (by kind) at a voice or rack, or at this program's effect.
u64 Aim(u64 value, Kind kind, const World& world) {
    const u64 offset = (value >> 8) % Window;
    switch (value & 3) {
    case 0:
        return 0;
    case 1:
        return kind == Kind::Callback ? reinterpret_cast<u64>(&UserEffect)
                                      : reinterpret_cast<u64>(DataWindow() + offset);
    case 2:
        return reinterpret_cast<u64>(DataWindow() + Window + offset);
    default:
        if (kind == Kind::Handle) {
            const std::size_t count = world.voices.size() + world.racks.size();
            const std::size_t pick = (value >> 8) % count;
            return pick < world.voices.size() ? world.voices[pick]
                                              : world.racks[pick - world.voices.size()];
        }
        return kind == Kind::Callback ? 0 : reinterpret_cast<u64>(DataWindow() + offset);
    }
}

void AimField(u8* block, std::size_t offset, Kind kind, const World& world) {
    Set<u64>(block + offset, Aim(Get<u64>(block + offset), kind, world));
}

// Waveform block records in the data window keep their data within a window of their base.
void TameRecords(u64 records, u32 count) {
    u8* at = reinterpret_cast<u8*>(records);
    for (u32 i = 0; i < count && Inside(DataWindow(), at, 32); ++i, at += 32) {
        Set<u32>(at, Get<u32>(at) % Window);
        Set<u32>(at + 4, Get<u32>(at + 4) % Window);
    }
}

// Walks the chain as the engine will and aims every address field it carries.
void AimChain(u8* first, const World& world) {
    u8* at = first;
    for (int blocks = 0; blocks < 4096 && Inside(ChainWindow(), at, 8); ++blocks) {
        const u32 id = Get<u32>(at + 4);
        const std::int16_t next = Get<std::int16_t>(at + 2);
        const auto fits = [&](std::size_t size) { return Inside(ChainWindow(), at, size); };
        switch (id) {
        case 1:
        case 0x10000006:
        case 0x20000001:
            if (fits(24)) {
                AimField(at, 16, Kind::Data, world);
            }
            break;
        case 5:
            if (fits(24)) {
                AimField(at, 16, Kind::Handle, world);
            }
            break;
        case 0x10000001:
            if (fits(32)) {
                AimField(at, 8, Kind::Data, world);
                AimField(at, 24, Kind::Data, world);
                TameRecords(Get<u64>(at + 24), Get<u32>(at + 20));
            }
            break;
        case 0x20000004:
            if (fits(40)) {
                AimField(at, 8, Kind::Callback, world);
            }
            break;
        default:
            break;
        }
        if (next == 0) {
            break;
        }
        at += next;
    }
}

u64 MakeRack(World& world, u32 rackId, u32 voices, const void* moduleConfig) {
    std::vector<u8> option(144 + 40, 0);
    Set<u64>(option.data(), option.size());
    Set<u32>(option.data() + 32, voices);
    Set<u32>(option.data() + 40, 2);
    Set<u32>(option.data() + 44, 2);
    if (moduleConfig != nullptr) {
        Set<u32>(option.data() + 136, 1);
        Set<u64>(option.data() + 144, reinterpret_cast<u64>(moduleConfig));
        Set<u32>(option.data() + 152, 0x1d);
    }
    std::vector<u8>& memory = world.memory.emplace_back(104 + 24 * voices, 0);
    Ngs2BufferInfo info{};
    info.hostBuffer = reinterpret_cast<u64>(memory.data());
    info.hostBufferSize = memory.size();
    u64 rack = 0;
    if (sceNgs2RackCreate(world.system, rackId, option.data(), &info, &rack) != 0) {
        std::abort();
    }
    world.racks.push_back(rack);
    for (u32 i = 0; i < voices; ++i) {
        u64 voice = 0;
        sceNgs2RackGetVoiceHandle(rack, i, &voice);
        world.voices.push_back(voice);
    }
    return rack;
}

const bool initialized = [] {
    SetAtrac9Factory([] { return std::make_unique<FakeAtrac9>(); });
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::size_t chainLength = std::min<std::size_t>(Get<std::uint16_t>(data + 3), size - 5);
    const u8* const chain = data + 5;
    const u8* const rest = chain + chainLength;
    const std::size_t restLength = std::min(size - 5 - chainLength, Window);
    // The chain lies at the end of its window, where a block running on meets unmapped pages.
    u8* const chainStart = ChainWindow() + Window - ((chainLength + 7) & ~std::size_t{7});
    std::memset(ChainWindow(), 0, Window);
    std::memcpy(chainStart, chain, chainLength);
    std::memset(DataWindow(), 0, Window);
    std::memcpy(DataWindow(), rest, restLength);

    World world;
    std::vector<u8>& systemMemory = world.memory.emplace_back(104, 0);
    Ngs2SystemOption option{};
    sceNgs2SystemResetOption(&option);
    option.numGrainSamples = (data[2] & 0x80) != 0 ? 256 : 64;
    Ngs2BufferInfo info{};
    info.hostBuffer = reinterpret_cast<u64>(systemMemory.data());
    info.hostBufferSize = systemMemory.size();
    if (sceNgs2SystemCreate(&option, &info, &world.system) != 0) {
        std::abort();
    }
    // The delay's longest delay: small, or whatever the input says (bounded by the engine).
    struct {
        u32 pad0, pad1, maxChannels;
        float maxDelay;
    } config{0, 0, data[2] & 15u, 50.0f};
    if ((data[2] & 0x60) == 0x60 && restLength >= 4) {
        std::memcpy(&config.maxDelay, rest, 4);
    }
    MakeRack(world, RackSampler, 2, nullptr);
    MakeRack(world, RackSubmixer, 2, nullptr);
    MakeRack(world, RackReverb, 1, nullptr);
    MakeRack(world, RackCustom, 1, &config);
    MakeRack(world, 0x5000, 1, nullptr);
    MakeRack(world, RackMastering, 2, nullptr);

    AimChain(chainStart, world);
    const u64 paramList = chainLength == 0 ? 0 : reinterpret_cast<u64>(chainStart);
    for (const u8 pick : {data[0], data[1]}) {
        sceNgs2VoiceControl(world.voices[pick % world.voices.size()], paramList);
    }

    const u32 n = option.numGrainSamples;
    std::vector<std::int16_t> stereo(std::size_t{n} * 2);
    std::vector<float> six(std::size_t{n} * 6);
    std::vector<std::int16_t> ten(std::size_t{n} * 10);
    const Ngs2RenderBufferInfo outputs[3]{
        {reinterpret_cast<u64>(stereo.data()), stereo.size() * 2, 18, 2},
        {reinterpret_cast<u64>(six.data()), six.size() * 4, 24, 6},
        {reinterpret_cast<u64>(ten.data()), ten.size() * 2, 18, 10},
    };
    for (int grain = 0; grain < 3; ++grain) {
        sceNgs2SystemRender(world.system, outputs, 3);
        for (std::size_t i = 0; i < ten.size(); ++i) {
            if (i % 10 >= 8 && ten[i] != 0) {
                std::abort();
            }
        }
    }
    Ngs2VoiceState state;
    for (const u64 voice : world.voices) {
        sceNgs2VoiceGetState(voice, &state, sizeof(state));
    }
    sceNgs2SystemDestroy(world.system, nullptr);
    return 0;
}
