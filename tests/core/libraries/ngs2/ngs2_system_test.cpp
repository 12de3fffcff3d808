// Systems and racks through the exports: option checks, size queries, handles in the test's
// memory and how they are validated, creation through an allocator, destruction, the state
// built with reverb and delay racks, and what tearing down leaves reachable.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "core/libraries/ngs2/ngs2_fixture.h"
#include "core/loader/symbols_resolver.h"

namespace Ngs2Test {
namespace {

// Calls go through the exports with integer handles and raw memory, and the results are then
// checked in three places: the return code, the logged text, and the engine's own objects, reached
// from a handle by FindHandle or Engine::Voice. The fixture adds nothing to its base. Its name
// hides the engine's type of the same name, which therefore has to be written out in full as
// Libraries::Ngs2::Ngs2System.
class Ngs2System : public Ngs2LoggedTest {};

// The check is an EXPECT because a fatal ASSERT can only be used in a function that returns void.
Ngs2SystemOption DefaultOption() {
    Ngs2SystemOption option{};
    EXPECT_EQ(sceNgs2SystemResetOption(&option), 0);
    return option;
}

TEST_F(Ngs2System, ResetOptionAndSizeQueryFillTheRecords) {
    Ngs2SystemOption option;
    // The option starts as garbage, so a field the reset forgot to write would show up as
    // 0xCDCDCDCD instead of passing as a lucky zero.
    std::memset(&option, 0xCD, sizeof(option));
    ASSERT_EQ(sceNgs2SystemResetOption(&option), 0);
    EXPECT_EQ(option.size, 64u);
    EXPECT_EQ(option.maxGrainSamples, 512u);
    EXPECT_EQ(option.numGrainSamples, 256u);
    EXPECT_EQ(option.sampleRate, 48000u);
    EXPECT_EQ(option.unused1, 0u);
    EXPECT_EQ(sceNgs2SystemResetOption(nullptr), ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS);
    EXPECT_TRUE(LoggedContains("Invalid system option address"));

    Ngs2BufferInfo info;
    // The same trick with one exception: userData is set to 77 after the fill, because the query
    // must overwrite the address, the size and the reserved words but leave the caller's userData
    // as it was.
    std::memset(&info, 0xEE, sizeof(info));
    info.userData = 77;
    ASSERT_EQ(sceNgs2SystemQueryBufferSize(&option, &info), 0);
    EXPECT_EQ(info.hostBuffer, 0u);
    EXPECT_EQ(info.hostBufferSize, 104u);
    for (const u64 word : info.reserved) {
        EXPECT_EQ(word, 0u);
    }
    EXPECT_EQ(info.userData, 77u);
    // A null buffer info: the query and the creation answer differently with one message.
    EXPECT_EQ(sceNgs2SystemQueryBufferSize(&option, nullptr), ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS);
    u64 handle = 0;
    EXPECT_EQ(sceNgs2SystemCreate(&option, nullptr, &handle), ORBIS_NGS2_ERROR_INVALID_BUFFER_INFO);
    EXPECT_TRUE(LoggedContains("Invalid system buffer info"));
}

TEST_F(Ngs2System, OptionValuesAreCheckedInOrder) {
    struct Case {
        u64 size;
        u32 maxGrain, numGrain, rate;
        s32 result;
        const char* message;
    };
    // Each failing row spoils one value. 1088 is 17 * 64, so it fails on the upper limit of 1024
    // and not on the multiple of 64 that the message mentions; 0 is refused although it divides
    // evenly; 96 is 64 + 32 and no multiple. For the rate, 11025 is 44100 / 4 and passes, while
    // 32000 belongs to neither series. A null message means that no log text is looked for.
    const std::vector<Case> cases{
        {64, 1024, 256, 48000, 0, nullptr},
        {64, 1088, 256, 48000, ORBIS_NGS2_ERROR_INVALID_MAX_GRAIN_SAMPLES,
         "Invalid system option (maxGrainSamples=1088,x64)"},
        {64, 0, 256, 48000, ORBIS_NGS2_ERROR_INVALID_MAX_GRAIN_SAMPLES,
         "Invalid system option (maxGrainSamples=0,x64)"},
        {64, 512, 96, 48000, ORBIS_NGS2_ERROR_INVALID_NUM_GRAIN_SAMPLES,
         "Invalid system option (numGrainSamples=96,x64)"},
        // The two grain values are not compared with each other.
        {64, 64, 1024, 48000, 0, nullptr},
        {64, 512, 256, 32000, ORBIS_NGS2_ERROR_INVALID_SAMPLE_RATE,
         "Invalid system option(sampleRate=32000:44.1/48kHz series)"},
        {64, 512, 256, 11025, 0, nullptr},
        {72, 512, 256, 48000, ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE,
         "Invalid system option size (72)"},
    };
    for (const Case& c : cases) {
        // Starting over from the defaults for every row keeps a bad value from leaking into the
        // next one.
        Ngs2SystemOption option = DefaultOption();
        option.size = c.size;
        option.maxGrainSamples = c.maxGrain;
        option.numGrainSamples = c.numGrain;
        option.sampleRate = c.rate;
        Ngs2BufferInfo info{};
        EXPECT_EQ(sceNgs2SystemQueryBufferSize(&option, &info), c.result) << c.maxGrain;
        if (c.message != nullptr) {
            EXPECT_TRUE(LoggedContains(c.message)) << c.message;
        }
    }
}

TEST_F(Ngs2System, SystemBuffersAreCheckedAndTheHandleLiesAtTheNextMultipleOfEight) {
    // The alignment makes the two offsets tried below predictable: offset 0 is already a multiple
    // of eight, offset 3 is not.
    alignas(8) std::array<u8, 256> memory{};
    Ngs2BufferInfo info{};
    u64 handle = 0;
    // The size is enough here and the address is still zero, so only the address can be the reason
    // for the refusal.
    info.hostBufferSize = 104;
    EXPECT_EQ(sceNgs2SystemCreate(nullptr, &info, &handle),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS);
    EXPECT_TRUE(LoggedContains("Invalid system buffer address"));
    info.hostBuffer = reinterpret_cast<u64>(memory.data());
    // One byte less than the 104 that the size query reports: 96 bytes for the record plus 8 that
    // leave room for moving it up to an aligned address.
    info.hostBufferSize = 103;
    EXPECT_EQ(sceNgs2SystemCreate(nullptr, &info, &handle), ORBIS_NGS2_ERROR_INVALID_BUFFER_SIZE);
    EXPECT_TRUE(LoggedContains("Invalid system buffer size (103<104[byte])"));
    // The size is still 103, so this answer also shows that a null handle address is noticed
    // before a short buffer.
    EXPECT_EQ(sceNgs2SystemCreate(nullptr, &info, nullptr), ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS);
    EXPECT_TRUE(LoggedContains("Invalid system handle address"));

    // With offset 3 the handle lands at memory + 8, since 3 + 7 = 10 rounds down to 8. The record
    // then ends at memory + 104, inside the buffer, which runs to memory + 107.
    for (const u64 offset : {u64{0}, u64{3}}) {
        info.hostBuffer = reinterpret_cast<u64>(memory.data()) + offset;
        info.hostBufferSize = 104;
        info.userData = 9;
        ASSERT_EQ(sceNgs2SystemCreate(nullptr, &info, &handle), 0);
        EXPECT_EQ(handle, (info.hostBuffer + 7) & ~u64{7});
        Ngs2HandleRecord record;
        std::memcpy(&record, reinterpret_cast<const void*>(handle), sizeof(record));
        EXPECT_EQ(record.head.self, handle);
        EXPECT_NE(record.head.object, 0u);
        EXPECT_EQ(record.head.kind, KindSystem);
        // The record keeps the address exactly as the caller gave it, not the rounded one.
        // Destruction has to hand this value back, and at offset 3 it differs from the handle.
        EXPECT_EQ(record.bufferInfo.hostBuffer, info.hostBuffer);
        EXPECT_EQ(record.bufferInfo.userData, 9u);
        // A system made in a caller's buffer has no free function to call when it is destroyed.
        EXPECT_EQ(record.freeCallback, 0u);
        // This reference is good only until the destruction a few lines down, so all looks into
        // the system come before it. The sizes follow the default grain of 256 samples: 256 * 8 =
        // 2048 floats in the mix buffer and one envelope value of 1.0 for each sample.
        const Libraries::Ngs2::Ngs2System& system = *FindHandle(handle, KindSystem)->system;
        EXPECT_EQ(system.sampleRate, 48000u);
        EXPECT_EQ(system.numGrainSamples, 256u);
        EXPECT_EQ(system.mixBuffer.size(), 256u * 8);
        EXPECT_EQ(system.envelopeBuffer, std::vector<float>(256, 1.0f));
        EXPECT_EQ(system.decodeBuffer.size(), 2048u);
        Ngs2BufferInfo out{};
        ASSERT_EQ(sceNgs2SystemDestroy(handle, &out), 0);
        EXPECT_EQ(out.hostBuffer, info.hostBuffer);
        // The whole 96 byte record must be cleared, from the handle onwards and not from the start
        // of the buffer. With its self word gone, the old handle can no longer pass for a live
        // one.
        std::array<u8, 96> zero{};
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(handle), zero.data(), 96), 0);
        // Destroyed twice: its memory is zero now.
        EXPECT_EQ(sceNgs2SystemDestroy(handle, nullptr), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    }
}

TEST_F(Ngs2System, HandlesAreRejectedWhenCopiedDestroyedOfTheWrongKindOrMadeUp) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackSubmixer, {.maxVoices = 2});
    alignas(8) std::array<u8, 96> copy{};
    // The copy is faithful, but its self word still holds the original's address. A handle is
    // valid only where the engine wrote it, so the copy must fail.
    std::memcpy(copy.data(), reinterpret_cast<const void*>(engine.system), 96);
    const u64 copied = reinterpret_cast<u64>(copy.data());
    std::vector<u8> state(48);
    Chain chain;
    chain.Event(0);

    EXPECT_EQ(sceNgs2SystemRender(copied, nullptr, 0), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    EXPECT_TRUE(LoggedContains("Invalid system handle " + std::to_string(copied)));
    // A handle whose words match but that the engine never made.
    Ngs2Handle forged{copied, 0x1234, KindSystem, 0};
    // Now the self word matches the address and the kind is right, leaving only the object word
    // 0x1234 wrong. Following that word would crash, so the engine has to recognise its own
    // handles by something other than the words in memory.
    std::memcpy(copy.data(), &forged, sizeof(forged));
    EXPECT_EQ(sceNgs2SystemRender(copied, nullptr, 0), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    EXPECT_EQ(sceNgs2SystemRender(0, nullptr, 0), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    // An address this low is not mapped on the host, so the check must turn it down without
    // reading the words behind it.
    EXPECT_EQ(sceNgs2SystemRender(0x10, nullptr, 0), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    // Rack and voice handles in the wrong places.
    EXPECT_EQ(sceNgs2VoiceControl(rack.handle, chain.Address()),
              ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
    EXPECT_TRUE(LoggedContains("Invalid voice handle " + std::to_string(rack.handle)));
    // Both handles are alive and belong to the same engine; the kind alone makes them wrong here.
    // The checks below do the same for a system passed as a voice and a voice passed as a rack.
    EXPECT_EQ(sceNgs2SystemRender(rack.voices[1], nullptr, 0),
              ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    EXPECT_EQ(sceNgs2VoiceGetState(engine.system, state.data(), 48),
              ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
    u64 voice = 0;
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(rack.voices[0], 0, &voice),
              ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE);
    EXPECT_TRUE(LoggedContains("Invalid rack handle"));

    // Voices have no destruction of their own: tearing down the rack must end their handles as
    // well, including ones the game stored earlier.
    const u64 voiceHandle = rack.voices[1];
    ASSERT_EQ(sceNgs2RackDestroy(rack.handle, nullptr), 0);
    EXPECT_EQ(sceNgs2VoiceControl(voiceHandle, chain.Address()),
              ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
    EXPECT_EQ(sceNgs2RackDestroy(rack.handle, nullptr), ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE);

    // The second argument picks the answer: 8 gives the report error, while 16 falls through to
    // the general one. Both log the handle's value.
    EXPECT_EQ(HandleReportInvalid(5, 8), ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE);
    EXPECT_EQ(HandleReportInvalid(5, 16), ORBIS_NGS2_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(LoggedContains("Invalid report handle 5"));
    EXPECT_TRUE(LoggedContains("Invalid handle 5"));
}

// What a game's allocator and free functions saw.
struct AllocatorLog {
    // Entry i here and entry i of infos describe the same callback, so the tests can check the
    // order of calls and their arguments together.
    std::vector<std::string> calls;
    // Copies taken on entry, before GameAllocate fills in the address. That is why an allocation
    // shows a hostBuffer of 0 here.
    std::vector<Ngs2BufferInfo> infos;
    // One block for each granted allocation, kept until the log itself goes away. Growing the
    // outer vector moves the inner ones without moving their bytes, so addresses already given to
    // the engine stay good.
    std::vector<std::vector<u8>> memory;
    // A negative value makes GameAllocate refuse and return it unchanged.
    s32 answer = 0;
};
// The callbacks are plain functions that receive only a buffer info, so they find the log through
// this pointer. It must be set before any call that may allocate or free.
AllocatorLog* g_allocator = nullptr;

s32 GameAllocate(Ngs2BufferInfo* info) {
    g_allocator->calls.push_back("alloc");
    g_allocator->infos.push_back(*info);
    if (g_allocator->answer < 0) {
        return g_allocator->answer;
    }
    // The block has exactly the size asked for and no promised alignment, so tests must work out
    // the expected handle by rounding up.
    std::vector<u8>& memory = g_allocator->memory.emplace_back(info->hostBufferSize, 0);
    info->hostBuffer = reinterpret_cast<u64>(memory.data());
    return 0;
}

// Nothing is released here. The block stays readable in the log, which lets a test look at what
// the engine left in it.
s32 GameFree(Ngs2BufferInfo* info) {
    g_allocator->calls.push_back("free");
    g_allocator->infos.push_back(*info);
    return 0;
}

TEST_F(Ngs2System, AllocatorCreationQueriesAllocatesSetsUpAndFreesWithTheCreationRecord) {
    AllocatorLog log;
    g_allocator = &log;
    // The functions travel as integer addresses. The third value is the allocator's user data, and
    // it must arrive in the info of both callbacks.
    const Ngs2BufferAllocator allocator{reinterpret_cast<u64>(&GameAllocate),
                                        reinterpret_cast<u64>(&GameFree), 0xABCD};
    u64 system = 0;
    ASSERT_EQ(sceNgs2SystemCreateWithAllocator(nullptr, &allocator, &system), 0);
    ASSERT_EQ(log.calls, std::vector<std::string>{"alloc"});
    EXPECT_EQ(log.infos[0].hostBuffer, 0u);
    EXPECT_EQ(log.infos[0].hostBufferSize, 104u);
    EXPECT_EQ(log.infos[0].userData, 0xABCDu);
    const u64 memory = reinterpret_cast<u64>(log.memory[0].data());
    EXPECT_EQ(system, (memory + 7) & ~u64{7});

    RackOptions options{.maxVoices = 3};
    const std::vector<u8> option = RackOptionBytes(options);
    u64 rack = 0;
    ASSERT_EQ(
        sceNgs2RackCreateWithAllocator(system, RackSubmixer, option.data(), &allocator, &rack), 0);
    // The rack's record needs the same 104 bytes as a system's, and each voice handle adds 24: 104
    // + 72 = 176 for three voices.
    EXPECT_EQ(log.infos[1].hostBufferSize, 104u + 24 * 3);
    EXPECT_TRUE(LoggedContains("rackId = 0x2000"));

    Ngs2BufferInfo out{};
    ASSERT_EQ(sceNgs2RackDestroy(rack, &out), 0);
    ASSERT_EQ(log.calls, (std::vector<std::string>{"alloc", "alloc", "free"}));
    // The free function gets the address the allocator returned, not the rounded rack handle,
    // together with the user data from creation. The caller's out record names the same block.
    EXPECT_EQ(log.infos[2].hostBuffer, reinterpret_cast<u64>(log.memory[1].data()));
    EXPECT_EQ(log.infos[2].userData, 0xABCDu);
    EXPECT_EQ(out.hostBuffer, log.infos[2].hostBuffer);
    // The engine no longer uses the memory when the game gets it back: it is zero.
    EXPECT_EQ(log.memory[1], std::vector<u8>(log.memory[1].size(), 0));

    // An invalid system handle is found only after the allocation, which is then handed back.
    ASSERT_EQ(
        sceNgs2RackCreateWithAllocator(0x1000, RackSubmixer, option.data(), &allocator, &rack),
        ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    ASSERT_EQ(log.calls, (std::vector<std::string>{"alloc", "alloc", "free", "alloc", "free"}));
    // Blocks are counted by granted allocations, so the failed creation's block is number 2 while
    // its free is entry 4 of the log.
    EXPECT_EQ(log.infos[4].hostBuffer, reinterpret_cast<u64>(log.memory[2].data()));

    // A refusing allocator's answer is the result; nothing is freed.
    log.answer = static_cast<s32>(0x80001234);
    ASSERT_EQ(
        sceNgs2RackCreateWithAllocator(system, RackSubmixer, option.data(), &allocator, &rack),
        log.answer);
    // The last entry being an allocation shows that no free followed the refusal.
    EXPECT_EQ(log.calls.back(), "alloc");
    log.answer = 0;

    // Option errors end the call before anything is allocated.
    const std::size_t calls = log.calls.size();
    // An option of 120 bytes is too small for a rack. The call count taken above must not move,
    // since there is nothing to hand back yet.
    std::vector<u8> small = RackOptionBytes({.size = 120});
    EXPECT_EQ(sceNgs2RackCreateWithAllocator(system, RackSubmixer, small.data(), &allocator, &rack),
              ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE);
    EXPECT_EQ(log.calls.size(), calls);
    const Ngs2BufferAllocator noAlloc{0, 0, 0};
    // The output argument is the variable holding the live system. The destruction at the end of
    // this test can only succeed if a refused creation leaves that handle untouched.
    EXPECT_EQ(sceNgs2SystemCreateWithAllocator(nullptr, &noAlloc, &system),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_ALLOCATOR);
    EXPECT_TRUE(LoggedContains("Invalid system buffer allocator"));
    EXPECT_EQ(sceNgs2RackCreateWithAllocator(system, RackSubmixer, nullptr, nullptr, &rack),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_ALLOCATOR);

    // A null out record does not stop the free callback: the engine works from the record it
    // stored at creation.
    ASSERT_EQ(sceNgs2SystemDestroy(system, nullptr), 0);
    EXPECT_EQ(log.calls.back(), "free");
    EXPECT_EQ(log.infos.back().hostBuffer, memory);
    g_allocator = nullptr;
}

TEST_F(Ngs2System, RackOptionsSizeTheRackAndItsVoices) {
    Engine engine;
    Ngs2BufferInfo info{};
    std::vector<u8> option = RackOptionBytes({.size = 120});
    EXPECT_EQ(sceNgs2RackQueryBufferSize(0x2000, option.data(), &info),
              ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE);
    // Without voices the size is the bare 104 bytes. A null option, tried next, gives 128 = 104 +
    // 24, which means one voice by default.
    option = RackOptionBytes({.size = 200, .maxVoices = 0});
    ASSERT_EQ(sceNgs2RackQueryBufferSize(0x2000, option.data(), &info), 0);
    EXPECT_EQ(info.hostBufferSize, 104u);
    ASSERT_EQ(sceNgs2RackQueryBufferSize(0x2000, nullptr, &info), 0);
    EXPECT_EQ(info.hostBufferSize, 128u);
    // A rack query answers a null info with the buffer address error, where the system query gives
    // the out address error. Callers see the difference, so the two must not be merged.
    EXPECT_EQ(sceNgs2RackQueryBufferSize(0x2000, nullptr, nullptr),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS);

    // A rack without voices still takes part.
    const Engine::Rack empty = engine.AddRack(RackSubmixer, {.size = 200, .maxVoices = 0});
    EXPECT_EQ(engine.System().racks.size(), 1u);
    EXPECT_TRUE(engine.System().racks[0]->voices.empty());
    u64 voice = 0;
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(empty.handle, 0, &voice),
              ORBIS_NGS2_ERROR_INVALID_VOICE_INDEX);

    const Engine::Rack four =
        engine.AddRack(RackSampler, {.maxVoices = 4, .maxMatrices = 3, .maxPorts = 40});
    // Voice handles follow the 96 byte rack record directly, 24 bytes apart: 96 + 3 * 24 = 168.
    EXPECT_EQ(four.voices[3], four.handle + 168);
    // With four voices the valid indices are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(four.handle, 4, &voice),
              ORBIS_NGS2_ERROR_INVALID_VOICE_INDEX);
    EXPECT_TRUE(LoggedContains("Invalid voice index (4)"));
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(four.handle, 0, nullptr),
              ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS);
    EXPECT_TRUE(LoggedContains("Invalid voice handle address"));
    Ngs2Handle head;
    std::memcpy(&head, reinterpret_cast<const void*>(four.voices[3]), sizeof(head));
    EXPECT_EQ(head.self, four.voices[3]);
    EXPECT_EQ(head.kind, KindVoice);
    EXPECT_EQ(head.index, 3u);
    // A sampler voice begins with two channels and no input buffer, unlike the submixer voice
    // below, which gets 256 * 8 floats. The 40 ports asked for are cut to 16 without an error.
    const Ngs2Voice& sampler = Engine::Voice(four.voices[3]);
    EXPECT_EQ(sampler.index, 3u);
    EXPECT_EQ(sampler.numChannels, 2u);
    EXPECT_TRUE(sampler.inputBuffer.empty());
    EXPECT_EQ(sampler.matrices.size(), 3u);
    EXPECT_EQ(sampler.rack->maxPorts, 16u);

    const Engine::Rack plain = engine.AddRackWithoutOption(0x2000);
    const Ngs2Voice& submixer = Engine::Voice(plain.voices[0]);
    EXPECT_EQ(submixer.numChannels, 8u);
    EXPECT_EQ(submixer.inputBuffer.size(), 256u * 8);
    EXPECT_EQ(submixer.matrices.size(), 1u);
    EXPECT_EQ(submixer.rack->maxPorts, 1u);

    // Small buffers, null buffers, and counts beyond what is ever built.
    std::vector<u8> memory(104 + 24 * 2 - 1);
    option = RackOptionBytes({.maxVoices = 2});
    // The buffer holds 104 + 48 - 1 = 151 bytes, one short of what two voices need.
    info = {reinterpret_cast<u64>(memory.data()), memory.size()};
    u64 rack = 0;
    EXPECT_EQ(sceNgs2RackCreate(engine.system, 0x2000, option.data(), &info, &rack),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_SIZE);
    EXPECT_TRUE(LoggedContains("Invalid rack buffer size (151<152[byte])"));
    // The size is still too short, so this answer shows that the address is checked first. The
    // last call of this group has all three problems and reports the null out address, which is
    // checked earlier still.
    info.hostBuffer = 0;
    EXPECT_EQ(sceNgs2RackCreate(engine.system, 0x2000, option.data(), &info, &rack),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS);
    EXPECT_TRUE(LoggedContains("Invalid rack buffer address"));
    EXPECT_EQ(sceNgs2RackCreate(engine.system, 0x2000, option.data(), nullptr, &rack),
              ORBIS_NGS2_ERROR_INVALID_BUFFER_INFO);
    EXPECT_EQ(sceNgs2RackCreate(engine.system, 0x2000, option.data(), &info, nullptr),
              ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS);
    // The voice limit is enforced by the size query already, so a game learns of it before it
    // allocates.
    option = RackOptionBytes({.maxVoices = MaxRackVoices + 1});
    EXPECT_EQ(sceNgs2RackQueryBufferSize(0x2000, option.data(), &info),
              ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE);
    option = RackOptionBytes({.maxVoices = 1, .maxMatrices = MaxVoiceMatrices + 1});
    // Large enough for the one voice, which leaves the matrix count as the only reason to refuse.
    std::vector<u8> big(104 + 24);
    info = {reinterpret_cast<u64>(big.data()), big.size()};
    EXPECT_EQ(sceNgs2RackCreate(engine.system, 0x2000, option.data(), &info, &rack),
              ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE);
    // 4096 reverb voices would take gigabytes.
    option = RackOptionBytes({.maxVoices = MaxRackVoices});
    std::vector<u8> huge(104 + 24 * MaxRackVoices);
    // The voice count is exactly at its limit and the buffer fits it, so the refusal comes from
    // the memory that the reverb state itself would need.
    info = {reinterpret_cast<u64>(huge.data()), huge.size()};
    EXPECT_EQ(sceNgs2RackCreate(engine.system, RackReverb, option.data(), &info, &rack),
              ORBIS_NGS2_ERROR_INVALID_OPTION_SIZE);
    EXPECT_TRUE(LoggedContains("would take more than"));
    // The racks named empty, four and plain. None of the refused creations may leave a rack behind
    // in the system.
    EXPECT_EQ(engine.System().racks.size(), 3u);
}

TEST_F(Ngs2System, ReverbRacksBuildTheirRingsAndCustomRacksFindTheDelayModule) {
    Engine engine;
    // A reverbBufferSize of 0 gives the short early ring of 4800 floats. The value 1 and a missing
    // option both give 14400, three times as long.
    const Engine::Rack reverb = engine.AddRack(RackReverb, {.maxVoices = 2, .reverbBufferSize = 0});
    const Ngs2ReverbState& state = *Engine::Voice(reverb.voices[1]).reverbState;
    EXPECT_EQ(state.combRing.size(), 25192u);
    for (const std::vector<float>& ring : state.allPassRing) {
        // The length is the sum of four delay lengths, 1563 floats in all.
        EXPECT_EQ(ring.size(), 556u + 441 + 341 + 225);
    }
    EXPECT_EQ(state.earlyRing.size(), 4800u);
    EXPECT_EQ(state.wetGain, 0.0f);
    EXPECT_EQ(state.decayTime, 0.0f);
    EXPECT_EQ(state.earlyLevel, 1.0f);
    EXPECT_EQ(state.hfBypassMask, 8u);
    EXPECT_EQ(state.hfCoefficients, (std::array<float, 5>{1, 0, 0, 0, 0}));
    EXPECT_EQ(Engine::Voice(engine.AddRack(RackReverb, {.reverbBufferSize = 1}).voices[0])
                  .reverbState->earlyRing.size(),
              14400u);
    EXPECT_EQ(Engine::Voice(engine.AddRackWithoutOption(RackReverb).voices[0])
                  .reverbState->earlyRing.size(),
              14400u);

    // The layout in which the delay module's settings lie in game memory: two words that play no
    // part here, the channel count at byte 8 and the delay in milliseconds at byte 12.
    struct Config {
        u32 pad0, pad1, maxChannels;
        float maxDelay;
    };
    const Config config{0, 0, 4, 2500.0f};
    // Each descriptor pairs the address of its settings with a module id. The delay module, 0x1d,
    // comes second on purpose: the search must go past other modules. A null settings address,
    // used further down, selects the defaults of 8 channels and 10000 ms.
    const Engine::Rack delay =
        engine.AddRack(RackCustom, {.modules = {{0, 7}, {reinterpret_cast<u64>(&config), 0x1d}}});
    const Ngs2DelayState& d = *Engine::Voice(delay.voices[0]).delayState;
    EXPECT_EQ(d.maxChannels, 4u);
    EXPECT_EQ(d.maxDelay, 2500.0f);
    EXPECT_FALSE(d.delayEnabled);
    const Engine::Rack defaults = engine.AddRack(RackCustom, {.modules = {{0, 0x1d}}});
    EXPECT_EQ(Engine::Voice(defaults.voices[0]).delayState->maxChannels, 8u);
    EXPECT_EQ(Engine::Voice(defaults.voices[0]).delayState->maxDelay, 10000.0f);
    // Only the first 24 descriptors are looked at.
    std::vector<std::pair<u64, u32>> modules(24, {0, 3});
    // The fillers take places 0 to 23, so this descriptor sits at place 24, just beyond the last
    // one searched.
    modules.push_back({0, 0x1d});
    EXPECT_FALSE(
        Engine::Voice(engine.AddRack(RackCustom, {.modules = modules}).voices[0]).delayState);
    // The same module on another rack kind builds nothing.
    EXPECT_FALSE(
        Engine::Voice(engine.AddRack(RackSubmixer, {.modules = {{0, 0x1d}}}).voices[0]).delayState);
    // A huge or non-number delay length is held to the bound.
    const Config long_delay{0, 0, 8, 1.0e9f};
    EXPECT_EQ(
        Engine::Voice(
            engine.AddRack(RackCustom, {.modules = {{reinterpret_cast<u64>(&long_delay), 0x1d}}})
                .voices[0])
            .delayState->maxDelay,
        MaxDelayMilliseconds);
    // Every ordered comparison with a NaN is false, so a plain test for "greater than the limit"
    // would let it through and a ring length would be computed from it.
    const Config nan_delay{0, 0, 8, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(
        Engine::Voice(
            engine.AddRack(RackCustom, {.modules = {{reinterpret_cast<u64>(&nan_delay), 0x1d}}})
                .voices[0])
            .delayState->maxDelay,
        MaxDelayMilliseconds);
}

TEST_F(Ngs2System, TearingDownARackDisconnectsThePortsLeadingIntoIt) {
    Engine engine;
    const Engine::Rack sources = engine.AddRack(RackSubmixer, {.maxVoices = 2, .maxPorts = 2});
    const Engine::Rack target = engine.AddRack(RackSubmixer, {.maxVoices = 2});
    const Engine::Rack other = engine.AddRack(RackSubmixer);
    Chain chain;
    // One source voice feeds two racks, so the test can tell the port that must be cut from the
    // one that must survive.
    chain.Patch(0, target.voices[1]).Patch(1, other.voices[0]);
    ASSERT_EQ(engine.Control(sources.voices[0], chain), 0);
    Ngs2Voice& source = Engine::Voice(sources.voices[0]);
    // Ports hold bare pointers to the destination voice. This has to be fatal: without the
    // connection in place, the null check after the destruction would prove nothing.
    ASSERT_EQ(source.ports[0].destination, &Engine::Voice(target.voices[1]));
    ASSERT_EQ(sceNgs2RackDestroy(target.handle, nullptr), 0);
    EXPECT_EQ(source.ports[0].destination, nullptr);
    EXPECT_EQ(source.ports[1].destination, &Engine::Voice(other.voices[0]));
    EXPECT_EQ(engine.System().racks.size(), 2u);
    // Rendering follows the ports that remain. A pointer left over to the destroyed rack would be
    // used here.
    engine.RenderFloats();
}

TEST_F(Ngs2System, DestroyingASystemLeavesNoneOfItsRackOrVoiceHandlesUsable) {
    auto engine = std::make_unique<Engine>();
    const Engine::Rack rack = engine->AddRack(RackSampler, {.maxVoices = 2});
    // The rack handles still hold their words after the system went: they must lead nowhere.
    const u64 system = engine->system;
    ASSERT_EQ(sceNgs2SystemDestroy(system, nullptr), 0);
    // The test destroyed the system itself, so the helper must not keep the dead handle.
    engine->system = 0;
    Ngs2Handle head;
    std::memcpy(&head, reinterpret_cast<const void*>(rack.handle), sizeof(head));
    // Only the system's own record is cleared; the rack's memory still looks valid, self word
    // included. The refusals below therefore have to come from the engine's own bookkeeping.
    EXPECT_EQ(head.self, rack.handle);
    Chain chain;
    // A chain with proper contents leaves the dead handle as the only thing to refuse.
    chain.SamplerSetup(18, 2).Event(0);
    std::vector<u8> state(48);
    EXPECT_EQ(sceNgs2VoiceControl(rack.voices[1], chain.Address()),
              ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
    EXPECT_EQ(sceNgs2VoiceGetState(rack.voices[0], state.data(), 48),
              ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
    EXPECT_EQ(sceNgs2RackDestroy(rack.handle, nullptr), ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE);
    u64 voice = 0;
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(rack.handle, 0, &voice),
              ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE);
}

TEST_F(Ngs2System, ADestructionRacingWithRendersAndControlNeverReachesAFreedObject) {
    // Where the destruction falls among the other thread's calls differs from run to run, so the
    // race is repeated to hit more of the possible orders.
    for (int round = 0; round < 20; ++round) {
        auto engine = std::make_unique<Engine>(64);
        const Graph graph = MakeGraph(*engine, 4);
        const std::vector<std::int16_t> tone(64 * 2 * 8, 1000);
        for (const u64 voice : graph.sampler.voices) {
            PlayPcm16(*engine, voice, graph.submixer.voices[0], tone, 2, -1);
        }
        // The thread uses this copy because engine->system is set to 0 while it runs, and reading
        // that member there would be a data race of the test's own.
        const u64 system = engine->system;
        std::atomic<bool> go{false};
        // The thread spins until go is set, so the time it takes to start does not eat up the
        // overlap with the destruction.
        std::thread user([&] {
            while (!go) {
            }
            Chain chain;
            chain.PortVolume(0, 0.5f);
            for (int i = 0; i < 200; ++i) {
                const s32 control =
                    sceNgs2VoiceControl(graph.sampler.voices[i % 4], chain.Address());
                // Either answer is right, depending on who came first. What matters is that a call
                // which got past the handle check finishes on objects that are still alive.
                EXPECT_TRUE(control == 0 || control == ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE);
                std::vector<float> out(64 * 2);
                // The size is in bytes: 64 samples * 2 channels * 4 = 512.
                const Ngs2RenderBufferInfo info{reinterpret_cast<u64>(out.data()), out.size() * 4,
                                                24, 2};
                const s32 render = sceNgs2SystemRender(system, &info, 1);
                EXPECT_TRUE(render == 0 || render == ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
            }
        });
        go = true;
        std::this_thread::yield();
        // These checks must stay non-fatal. A fatal one would leave the function before the join,
        // and destroying a thread that was not joined ends the whole process. Removing the rack
        // first gives two stages: voice handles die while the system still renders, then the
        // system goes too.
        EXPECT_EQ(sceNgs2RackDestroy(graph.sampler.handle, nullptr), 0);
        EXPECT_EQ(sceNgs2SystemDestroy(system, nullptr), 0);
        engine->system = 0;
        // The thread refers to the graph and the flag in this scope, so it must be done before the
        // round ends.
        user.join();
    }
}

TEST_F(Ngs2System, ExportsThatOnlyLogTouchNothingAndAnswerZero) {
    // Every pointer argument leads into memory the test watches; none of it may change.
    std::vector<u8> watched(4096, 0xA5);
    // One address stands in for handles, inputs and outputs alike, so a write through any of them
    // would disturb the 0xA5 pattern.
    const u64 p = reinterpret_cast<u64>(watched.data());
    using namespace Libraries::Ngs2;
    const char path[] = "sound/bank.at9";
    // A row's logged text carries the numbers passed in its call, which shows that the arguments
    // arrive in the right order and width.
    struct Row {
        const char* name;
        std::function<s32()> call;
        const char* logged;
    };
    // Reached through the registration, as the game reaches them.
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // The full number of registered exports: adding or removing one means changing this count.
    ASSERT_EQ(sym.Size(), 66u);
    const auto function = [&sym](const char* nid) {
        const Core::Loader::SymbolRecord* record = sym.FindSymbol(nid, "libSceNgs2", "libSceNgs2");
        EXPECT_NE(record, nullptr) << nid;
        return record != nullptr ? record->virtual_address : 0;
    };
    // The second argument is always a null pointer. It only carries the function type, from which
    // F is deduced for the cast.
    const auto as = [&function]<typename F>(const char* nid, F*) {
        return reinterpret_cast<F*>(function(nid));
    };
    const std::vector<Row> rows{
        {"CalcWaveformBlock",
         [&] {
             return as("3pCNbVM11UA", static_cast<s32 (*)(u64, u32, u32, u64)>(nullptr))(p, 5, 6,
                                                                                         p);
         },
         "samplePos = 5, numSamples = 6"},
        {"CustomRackGetModuleInfo",
         [&] {
             return as("6qN1zaEZuN0", static_cast<s32 (*)(u64, u32, u64, u64)>(nullptr))(p, 2, p,
                                                                                         64);
         },
         "moduleIndex = 2, infoSize = 64"},
        {"GeomApply",
         [&] {
             return as("eF8yRCC6W64", static_cast<s32 (*)(u64, u64, u64, u32)>(nullptr))(p, p, p,
                                                                                         3);
         },
         "flags = 3"},
        {"GeomCalcListener",
         [&] { return as("1WsleK-MTkE", static_cast<s32 (*)(u64, u64, u32)>(nullptr))(p, p, 4); },
         "flags = 4"},
        {"PanGetVolumeMatrix",
         [&] {
             return as("gbMKV+8Enuo",
                       static_cast<s32 (*)(u64, u64, u32, u32, u64)>(nullptr))(p, p, 7, 1, p);
         },
         "numParams = 7, matrixFormat = 1"},
        {"PanInit",
         [&] {
             return as("xa8oL9dmXkM", static_cast<s32 (*)(u64, u64, float, u32)>(nullptr))(p, p,
                                                                                           1.5f, 6);
         },
         "unitAngle = 1.5, numSpeakers = 6"},
        {"ParseWaveformData",
         [&] { return as("hyVLT2VlOYk", static_cast<s32 (*)(u64, u64, u64)>(nullptr))(p, 512, p); },
         "dataSize = 512"},
        {"ParseWaveformFile",
         [&] {
             return as("iprCTXPVWMI", static_cast<s32 (*)(const char*, u64, u64)>(nullptr))(path,
                                                                                            12, p);
         },
         "path = sound/bank.at9, offset = 12"},
        {"ParseWaveformUser",
         [&] { return as("t9T0QM17Kvo", static_cast<s32 (*)(u64, u64, u64)>(nullptr))(p, 99, p); },
         "userData = 99"},
        {"RackGetInfo",
         [&] { return as("M4LYATRhRUE", static_cast<s32 (*)(u64, u64, u64)>(nullptr))(p, p, 40); },
         "infoSize = 40"},
        {"SystemEnumHandles",
         [&] { return as("vubFP0T6MP0", static_cast<s32 (*)(u64, u32)>(nullptr))(p, 8); },
         "maxHandles = 8"},
        {"VoiceGetPortInfo",
         [&] {
             return as("WCayTgob7-o", static_cast<s32 (*)(u64, u32, u64, u64)>(nullptr))(p, 3, p,
                                                                                         16);
         },
         "port = 3, outInfoSize = 16"},
        {"VoiceGetMatrixInfo",
         [&] {
             return as("jjBVvPN9964", static_cast<s32 (*)(u64, u32, u64, u64)>(nullptr))(p, 1, p,
                                                                                         24);
         },
         "matrixId = 1, outInfoSize = 24"},
        {"FftInit",
         [&] { return as("Kg1MA5j7KFk", static_cast<s32 (*)(u64, u64)>(nullptr))(p, p); },
         "(STUBBED) called"},
        {"SystemSetSampleRate",
         [&] { return as("-tbc2SxQD60", static_cast<s32 (*)(u64, u32)>(nullptr))(p, 44100); },
         "sampleRate = 44100"},
    };
    // The rows capture the helpers and the watched address by reference, so they have to be called
    // within this test.
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), 0) << row.name;
        EXPECT_TRUE(LoggedContains(row.logged)) << row.name;
    }
    EXPECT_EQ(watched, std::vector<u8>(4096, 0xA5));
    const auto setRate = as("-tbc2SxQD60", static_cast<s32 (*)(u64, u32)>(nullptr));
    // This export does check its handle: the rows above pass a nonzero address and get 0, while a
    // zero handle is refused.
    EXPECT_EQ(setRate(0, 44100), ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE);
    EXPECT_TRUE(LoggedContains("sceNgs2SystemSetSampleRate: systemHandle is nullptr"));
    // The arguments are logged even when the null handler is refused, hence the two messages from
    // one call.
    EXPECT_EQ(sceNgs2ReportRegisterHandler(1, 0, 5), ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE);
    EXPECT_TRUE(LoggedContains("handler is nullptr"));
    EXPECT_TRUE(LoggedContains("reportType = 1, userData = 5"));
    // The handler address points at plain data, so registering it must not call it.
    EXPECT_EQ(sceNgs2ReportRegisterHandler(1, p, 5), 0);
    EXPECT_EQ(sceNgs2ReportUnregisterHandler(0), ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE);
    EXPECT_EQ(sceNgs2ReportUnregisterHandler(p), 0);
}

} // namespace
} // namespace Ngs2Test
