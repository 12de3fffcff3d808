/*
 * Forms the outer layer of the console's audio synthesis library: it checks the game's pointers,
 * turns handles into objects and leaves the real work to the implementation functions such as
 * SystemSetup, RackSetup and SystemRender. A game creates a system, then racks in it, asks a rack
 * for voice handles, sends parameters to the voices and renders the system. Creation works either
 * on a buffer the game sized with a query call or through the game's own allocator, where
 * CreateWithAllocator runs query, allocation and setup in a row. A new system or rack handle
 * reaches the game only after its setup succeeded. The remaining exports log their call, some
 * after testing for a zero handle, and change nothing.
 */
#include "core/libraries/ngs2/ngs2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "core/memory.h"

namespace Libraries::Ngs2 {

namespace {

constexpr const char* LibraryName = "libSceNgs2";
// The longest path the log shows of sceNgs2ParseWaveformFile's argument.
constexpr std::size_t MaxLoggedPath = 1024;

// Set by the first render that passes too many buffers and never cleared, so a game that does so
// on every render gets one warning per process instead of a flood.
std::atomic_flag g_warned_buffer_count;

using Core::GuestMayRead;
using Core::GuestMayWrite;

// Creation through the game's allocator: the size query, the allocation, the setup, and the
// allocation handed back when the setup fails.
template <typename Query, typename Setup>
s32 CreateWithAllocator(const Ngs2BufferAllocator& allocator, Query query, Setup setup) {
    // One descriptor travels through all the steps: the query fills it, the allocator receives its
    // address, the setup works from it, and the free handler gets the same one back if the setup
    // fails.
    Ngs2BufferInfo info{};
    // Nothing has been allocated at this point, so an error can be returned without any cleanup.
    if (const s32 error = query(info); error != 0) {
        return error;
    }
    // Written after the query, which is free to fill the descriptor. The handlers are given
    // nothing but this descriptor, so it is the way for the game's allocator to find its own
    // state.
    info.userData = allocator.userData;
    // Only a negative answer counts as failure here, unlike the tests against 0 around it: a
    // handler that returns 1 still leads on to the setup. The negative value goes back to the game
    // unchanged.
    if (const s32 allocated = CallBufferCallback(allocator.allocHandler, &info); allocated < 0) {
        return allocated;
    }
    // The free handler is passed on to the setup as well; the creation calls without an allocator
    // pass 0 in its place.
    const s32 result = setup(info, allocator.freeHandler);
    // The free handler is optional, and without one a failed setup leaves the memory with the
    // game. The handler's own result is dropped so that the game sees why the setup failed. After
    // a success the buffer stays in use and is not handed back here.
    if (result != 0 && allocator.freeHandler != 0) {
        CallBufferCallback(allocator.freeHandler, &info);
    }
    return result;
}

} // namespace

// Clears the whole option first and then fills in the defaults; in the other order the clearing
// would wipe them out.
s32 sceNgs2SystemResetOption(Ngs2SystemOption* option) {
    if (!GuestMayWrite(option)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system option address {}", fmt::ptr(option));
        return ORBIS_NGS2_ERROR_INVALID_OPTION_ADDRESS;
    }
    *option = {};
    option->size = sizeof(Ngs2SystemOption);
    option->maxGrainSamples = 512;
    // At the default rate, 256 samples last 256 / 48000 s, about 5.3 ms. The maximum of 512 set
    // above leaves room for twice that.
    option->numGrainSamples = 256;
    option->sampleRate = 48000;
    LOG_INFO(Lib_Ngs2, "called");
    return 0;
}

s32 sceNgs2SystemQueryBufferSize(const Ngs2SystemOption* option, Ngs2BufferInfo* bufferInfo) {
    if (!GuestMayWrite(bufferInfo)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system buffer info {}", fmt::ptr(bufferInfo));
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    // The query goes through the same function as the creation, with a null handle pointer because
    // no system is wanted. Size and later use therefore come from one place and cannot drift
    // apart. The option is not checked here but passed on as given.
    const s32 result = SystemSetup(option, bufferInfo, 0, nullptr);
    LOG_INFO(Lib_Ngs2, "called");
    return result;
}

s32 sceNgs2SystemCreate(const Ngs2SystemOption* option, const Ngs2BufferInfo* bufferInfo,
                        Ngs2HandleAddress* outHandle) {
    s32 result = 0;
    // The buffer info is tested before the handle address, so a call with both wrong gets the
    // buffer info error.
    if (!GuestMayRead(bufferInfo)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system buffer info {}", fmt::ptr(bufferInfo));
        result = ORBIS_NGS2_ERROR_INVALID_BUFFER_INFO;
    } else if (!GuestMayWrite(outHandle)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system handle address {}", fmt::ptr(outHandle));
        result = ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    } else {
        // SystemSetup takes a descriptor it may change, while the game's is const, so it is given
        // a copy and the game's stays as it was.
        Ngs2BufferInfo copy = *bufferInfo;
        Ngs2HandleAddress handle = 0;
        // The 0 means no free handler: the game supplied this buffer itself. The new handle lands
        // in a local variable first, so a failed creation leaves the game's variable untouched.
        result = SystemSetup(option, &copy, 0, &handle);
        if (result == 0) {
            *outHandle = handle;
        }
    }
    LOG_INFO(Lib_Ngs2, "called");
    return result;
}

s32 sceNgs2SystemCreateWithAllocator(const Ngs2SystemOption* option,
                                     const Ngs2BufferAllocator* allocator,
                                     Ngs2HandleAddress* outHandle) {
    s32 result = 0;
    // The allocator is read only once its memory has been found readable. Only the allocation
    // handler is required; a zero free handler is accepted and dealt with in CreateWithAllocator.
    if (!GuestMayRead(allocator) || allocator->allocHandler == 0) {
        LOG_ERROR(Lib_Ngs2, "Invalid system buffer allocator {}", fmt::ptr(allocator));
        result = ORBIS_NGS2_ERROR_INVALID_BUFFER_ALLOCATOR;
    } else if (!GuestMayWrite(outHandle)) {
        LOG_ERROR(Lib_Ngs2, "Invalid system handle address {}", fmt::ptr(outHandle));
        result = ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    } else {
        Ngs2HandleAddress handle = 0;
        // Both steps use the same option, so the size asked of the allocator matches what the
        // setup will need. The second step also delivers the handle, through the captured
        // variable.
        result = CreateWithAllocator(
            *allocator,
            [option](Ngs2BufferInfo& info) { return SystemSetup(option, &info, 0, nullptr); },
            [option, &handle](Ngs2BufferInfo& info, u64 freeHandler) {
                return SystemSetup(option, &info, freeHandler, &handle);
            });
        if (result == 0) {
            *outHandle = handle;
        }
    }
    LOG_INFO(Lib_Ngs2, "called");
    return result;
}

s32 sceNgs2SystemDestroy(Ngs2HandleAddress systemHandle, Ngs2BufferInfo* outBufferInfo) {
    LOG_INFO(Lib_Ngs2, "called");
    // Both arguments are passed on as given, and the answer of SystemRelease is the answer to the
    // game.
    return SystemRelease(systemHandle, outBufferInfo);
}

s32 sceNgs2SystemRender(Ngs2HandleAddress systemHandle, const Ngs2RenderBufferInfo* bufferInfo,
                        u32 numBufferInfo) {
    // The kind is part of the lookup: what is wanted here is a system, not a rack or a voice.
    const std::optional<Ngs2Object> found = FindHandle(systemHandle, KindSystem);
    if (!found) {
        return HandleReportInvalid(systemHandle, 1);
    }
    u32 count = numBufferInfo;
    // Capped before the list is checked or copied, because the local array has room for
    // MaxRenderBuffers descriptors and no more.
    if (count > MaxRenderBuffers) {
        if (!g_warned_buffer_count.test_and_set()) {
            LOG_WARNING(Lib_Ngs2, "A render was given {} buffers; the first {} are written", count,
                        MaxRenderBuffers);
        }
        count = MaxRenderBuffers;
    }
    // A count of 0 skips the check, so a null list is fine when no buffers are given. An
    // unreadable list does not fail the call: the count drops to 0 and the system is still
    // rendered, just without a buffer to write to.
    if (count > 0 && !GuestMayRead(bufferInfo, u64{count} * sizeof(Ngs2RenderBufferInfo))) {
        LOG_ERROR(Lib_Ngs2, "Render buffer list {} is not in mapped memory; no buffer is written",
                  fmt::ptr(bufferInfo));
        count = 0;
    }
    // The descriptors are read once, before the render: the game's array may change meanwhile.
    std::array<Ngs2RenderBufferInfo, MaxRenderBuffers> copy;
    // With a count of 0 nothing is read from the pointer. Elements past the count stay
    // uninitialised, which is why SystemRender gets a view of exactly count descriptors: 3 buffers
    // given, 3 seen.
    std::copy_n(bufferInfo, count, copy.begin());
    return SystemRender(*found->system, {copy.data(), count});
}

s32 sceNgs2RackQueryBufferSize(u32 rackId, const void* option, Ngs2BufferInfo* bufferInfo) {
    LOG_DEBUG(Lib_Ngs2, "rackId = {:#x}", rackId);
    // Null passes this test on purpose of the condition and is left to RackBufferSize to answer;
    // only a non-null address that cannot be written is refused here.
    if (bufferInfo != nullptr && !GuestMayWrite(bufferInfo)) {
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ADDRESS;
    }
    // The rack id is logged but plays no part in the size, which is worked out from the option.
    return RackBufferSize(option, bufferInfo);
}

s32 sceNgs2RackCreate(Ngs2HandleAddress systemHandle, u32 rackId, const void* option,
                      const Ngs2BufferInfo* bufferInfo, Ngs2HandleAddress* outHandle) {
    LOG_INFO(Lib_Ngs2, "rackId = {:#x}", rackId);
    if (!GuestMayRead(bufferInfo)) {
        LOG_ERROR(Lib_Ngs2, "Invalid rack buffer info {}", fmt::ptr(bufferInfo));
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_INFO;
    }
    if (!GuestMayWrite(outHandle)) {
        LOG_ERROR(Lib_Ngs2, "Invalid rack handle address {}", fmt::ptr(outHandle));
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    // The descriptor is read once, so the setup sees one consistent set of values even if the game
    // changes its own meanwhile.
    const Ngs2BufferInfo copy = *bufferInfo;
    Ngs2HandleAddress handle = 0;
    // The system handle has not been looked at so far; it goes to RackSetup together with the rack
    // id and the option. As with systems, 0 stands for no free handler.
    const s32 result = RackSetup(systemHandle, rackId, option, &copy, 0, &handle);
    if (result == 0) {
        *outHandle = handle;
    }
    return result;
}

s32 sceNgs2RackCreateWithAllocator(Ngs2HandleAddress systemHandle, u32 rackId, const void* option,
                                   const Ngs2BufferAllocator* allocator,
                                   Ngs2HandleAddress* outHandle) {
    LOG_INFO(Lib_Ngs2, "rackId = {:#x}", rackId);
    // Same rule as for systems: the allocation handler is a must, the free handler is not.
    if (!GuestMayRead(allocator) || allocator->allocHandler == 0) {
        LOG_ERROR(Lib_Ngs2, "Invalid rack buffer allocator {}", fmt::ptr(allocator));
        return ORBIS_NGS2_ERROR_INVALID_BUFFER_ALLOCATOR;
    }
    if (!GuestMayWrite(outHandle)) {
        LOG_ERROR(Lib_Ngs2, "Invalid rack handle address {}", fmt::ptr(outHandle));
        return ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS;
    }
    Ngs2HandleAddress handle = 0;
    // The size query knows neither the system handle nor the rack id. If RackSetup refuses one of
    // them, the game's allocator has already run, and CreateWithAllocator returns the memory
    // through the free handler if there is one.
    const s32 result = CreateWithAllocator(
        *allocator, [option](Ngs2BufferInfo& info) { return RackBufferSize(option, &info); },
        [&](Ngs2BufferInfo& info, u64 freeHandler) {
            return RackSetup(systemHandle, rackId, option, &info, freeHandler, &handle);
        });
    if (result == 0) {
        *outHandle = handle;
    }
    return result;
}

s32 sceNgs2RackDestroy(Ngs2HandleAddress rackHandle, Ngs2BufferInfo* outBufferInfo) {
    LOG_INFO(Lib_Ngs2, "called");
    // The rack counterpart of sceNgs2SystemDestroy, with nothing checked or altered on the way.
    return RackRelease(rackHandle, outBufferInfo);
}

s32 sceNgs2RackGetVoiceHandle(Ngs2HandleAddress rackHandle, u32 voiceIndex,
                              Ngs2HandleAddress* outHandle) {
    // The voice index and the handle address are not tested here; RackVoiceHandle receives them as
    // they came and its result is returned.
    return RackVoiceHandle(rackHandle, voiceIndex, outHandle);
}

s32 sceNgs2VoiceControl(Ngs2HandleAddress voiceHandle, u64 paramList) {
    // The object found gives both the voice and the system it belongs to; the parameters below
    // need the two together.
    const std::optional<Ngs2Object> found = FindHandle(voiceHandle, KindVoice);
    if (!found) {
        return HandleReportInvalid(voiceHandle, 4);
    }
    const Ngs2System& system = *found->system;
    // The parameter list can name other objects by handle. The function passed along resolves such
    // a handle against this voice's own system, so VoiceApplyParams needs no knowledge of systems.
    const s32 result = VoiceApplyParams(found->voice, paramList, [&system](u64 handle) {
        return ResolveDestination(system, handle);
    });
    // A handle can pass the lookup and still be refused while the parameters are applied. That
    // case goes through the same report as a failed lookup, so the game gets one kind of answer
    // for both; other results pass through unchanged.
    return result == ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE ? HandleReportInvalid(voiceHandle, 4)
                                                           : result;
}

s32 sceNgs2VoiceGetState(Ngs2HandleAddress voiceHandle, void* state, u64 stateSize) {
    const std::optional<Ngs2Object> found = FindHandle(voiceHandle, KindVoice);
    if (!found) {
        return HandleReportInvalid(voiceHandle, 4);
    }
    // The game's address and size go on unchecked by this function. An invalid voice reported at
    // this stage is handled as in sceNgs2VoiceControl.
    const s32 result = VoiceReadState(found->voice, state, stateSize);
    return result == ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE ? HandleReportInvalid(voiceHandle, 4)
                                                           : result;
}

// Accepts any non-zero handler but does not keep it, so nothing registered here is ever called.
s32 sceNgs2ReportRegisterHandler(u32 reportType, u64 handler, u64 userData) {
    LOG_INFO(Lib_Ngs2, "reportType = {}, userData = {}", reportType, userData);
    if (handler == 0) {
        LOG_ERROR(Lib_Ngs2, "handler is nullptr");
        return ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE;
    }
    return 0;
}

// With no registrations kept there is nothing to compare the handle with: 0 is refused and every
// other value succeeds.
s32 sceNgs2ReportUnregisterHandler(u64 reportHandle) {
    if (reportHandle == 0) {
        LOG_ERROR(Lib_Ngs2, "reportHandle is nullptr");
        return ORBIS_NGS2_ERROR_INVALID_REPORT_HANDLE;
    }
    LOG_INFO(Lib_Ngs2, "called");
    return 0;
}

namespace {

// Exports that only check that a system handle is given (logged under the export's name).
#define NGS2_REQUIRE_SYSTEM(handle)                                                                \
    if ((handle) == 0) {                                                                           \
        LOG_ERROR(Lib_Ngs2, "systemHandle is nullptr");                                            \
        return ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE;                                             \
    }

// The macro holds a return statement, so a zero handle ends the function inside it. This export
// and the next three log their argument before the test, so a refused call leaves two lines in the
// log. Nothing is written through the unnamed second argument.
s32 sceNgs2SystemEnumRackHandles(u64 systemHandle, u64, u32 maxHandles) {
    LOG_ERROR(Lib_Ngs2, "maxHandles = {}", maxHandles);
    NGS2_REQUIRE_SYSTEM(systemHandle);
    return 0;
}

// The new grain length is only logged; no system is looked up or changed.
s32 sceNgs2SystemSetGrainSamples(u64 systemHandle, u32 numSamples) {
    LOG_ERROR(Lib_Ngs2, "numSamples = {}", numSamples);
    NGS2_REQUIRE_SYSTEM(systemHandle);
    return 0;
}

// Like the grain length, the rate goes no further than the log.
s32 sceNgs2SystemSetSampleRate(u64 systemHandle, u32 sampleRate) {
    LOG_ERROR(Lib_Ngs2, "sampleRate = {}", sampleRate);
    NGS2_REQUIRE_SYSTEM(systemHandle);
    return 0;
}

s32 sceNgs2SystemSetUserData(u64 systemHandle, u64 userData) {
    LOG_ERROR(Lib_Ngs2, "userData = {}", userData);
    NGS2_REQUIRE_SYSTEM(systemHandle);
    return 0;
}

// From here on the test comes before the log line, so a refused call shows only the message about
// the missing handle.
s32 sceNgs2SystemGetUserData(u64 systemHandle) {
    NGS2_REQUIRE_SYSTEM(systemHandle);
    LOG_ERROR(Lib_Ngs2, "called");
    return 0;
}

// No lock is taken, so a thread never waits here, and a missing or repeated sceNgs2SystemUnlock
// has no effect.
s32 sceNgs2SystemLock(u64 systemHandle) {
    NGS2_REQUIRE_SYSTEM(systemHandle);
    LOG_ERROR(Lib_Ngs2, "called");
    return 0;
}

s32 sceNgs2SystemUnlock(u64 systemHandle) {
    NGS2_REQUIRE_SYSTEM(systemHandle);
    LOG_ERROR(Lib_Ngs2, "called");
    return 0;
}
#undef NGS2_REQUIRE_SYSTEM

// Exports that log their call and answer 0.
LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2CalcWaveformBlock, (u64, u32 samplePos, u32 numSamples),
                "samplePos = {}, numSamples = {}", samplePos, numSamples)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2CustomRackGetModuleInfo, (u64, u32 moduleIndex, u64, u64 infoSize),
                "moduleIndex = {}, infoSize = {}", moduleIndex, infoSize)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2GeomApply, (u64, u64, u64, u32 flags), "flags = {}", flags)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2GeomCalcListener, (u64, u64, u32 flags), "flags = {}", flags)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2GeomResetListenerParam, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2GeomResetSourceParam, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2GetWaveformFrameInfo, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2PanGetVolumeMatrix, (u64, u64, u32 numParams, u32 matrixFormat),
                "numParams = {}, matrixFormat = {}", numParams, matrixFormat)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2PanInit, (u64, u64, float unitAngle, u32 numSpeakers),
                "unitAngle = {}, numSpeakers = {}", unitAngle, numSpeakers)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2ParseWaveformData, (u64, u64 dataSize), "dataSize = {}", dataSize)

s32 sceNgs2ParseWaveformFile(const char* path, u64 offset) {
    // The path is the game's text: only as much as its mapped memory holds is shown.
    const std::optional<std::size_t> length =
        path != nullptr ? Core::GuestStringLength(path, MaxLoggedPath) : std::nullopt;
    // A null path and one whose length could not be found both show as unreadable. The view is
    // built with the known length, so it is not searched for an ending zero that may lie beyond
    // the limit.
    const std::string_view text = length ? std::string_view{path, *length} : "(unreadable)";
    LOG_ERROR(Lib_Ngs2, "path = {}, offset = {}", text, offset);
    return 0;
}

// In these one-line exports the parameters without a name are those the log leaves out; the named
// ones match the placeholders in the text one for one.
LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2ParseWaveformUser, (u64, u64 userData), "userData = {}", userData)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2RackGetInfo, (u64, u64, u64 infoSize), "infoSize = {}", infoSize)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2RackGetUserData, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2RackLock, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2RackSetUserData, (u64, u64 userData), "userData = {}", userData)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2RackUnlock, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2SystemEnumHandles, (u64, u32 maxHandles), "maxHandles = {}",
                maxHandles)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2SystemGetInfo, (u64, u64, u64 infoSize), "infoSize = {}", infoSize)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2VoiceGetMatrixInfo, (u64, u32 matrixId, u64, u64 outInfoSize),
                "matrixId = {}, outInfoSize = {}", matrixId, outInfoSize)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2VoiceGetOwner, (), "called")

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2VoiceGetPortInfo, (u64, u32 port, u64, u64 outInfoSize),
                "port = {}, outInfoSize = {}", port, outInfoSize)

LIB_STUB_LOGGED(Lib_Ngs2, sceNgs2VoiceGetStateFlags, (), "called")

LIB_STUB(Lib_Ngs2, sceNgs2FftInit)
LIB_STUB(Lib_Ngs2, sceNgs2FftProcess)
LIB_STUB(Lib_Ngs2, sceNgs2FftQuerySize)
LIB_STUB(Lib_Ngs2, sceNgs2JobSchedulerResetOption)
LIB_STUB(Lib_Ngs2, sceNgs2ModuleArrayEnumItems)
LIB_STUB(Lib_Ngs2, sceNgs2ModuleEnumConfigs)
LIB_STUB(Lib_Ngs2, sceNgs2ModuleQueueEnumItems)
LIB_STUB(Lib_Ngs2, sceNgs2RackQueryInfo)
LIB_STUB(Lib_Ngs2, sceNgs2RackRunCommands)
LIB_STUB(Lib_Ngs2, sceNgs2StreamCreate)
LIB_STUB(Lib_Ngs2, sceNgs2StreamCreateWithAllocator)
LIB_STUB(Lib_Ngs2, sceNgs2StreamDestroy)
LIB_STUB(Lib_Ngs2, sceNgs2StreamQueryBufferSize)
LIB_STUB(Lib_Ngs2, sceNgs2StreamQueryInfo)
LIB_STUB(Lib_Ngs2, sceNgs2StreamResetOption)
LIB_STUB(Lib_Ngs2, sceNgs2StreamRunCommands)
LIB_STUB(Lib_Ngs2, sceNgs2SystemQueryInfo)
LIB_STUB(Lib_Ngs2, sceNgs2SystemRunCommands)
LIB_STUB(Lib_Ngs2, sceNgs2SystemSetLoudThreshold)
LIB_STUB(Lib_Ngs2, sceNgs2VoiceQueryInfo)
LIB_STUB(Lib_Ngs2, sceNgs2VoiceRunCommands)

} // namespace

// Must follow all the definitions above. The functions in the unnamed namespace cannot be reached
// from other source files by name, so their line here is what makes them available to the game.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("AQkj7C0f3PY", sceNgs2SystemResetOption);
    add("pgFAiLR5qT4", sceNgs2SystemQueryBufferSize);
    add("koBbCMvOKWw", sceNgs2SystemCreate);
    add("mPYgU4oYpuY", sceNgs2SystemCreateWithAllocator);
    add("u-WrYDaJA3k", sceNgs2SystemDestroy);
    add("i0VnXM-C9fc", sceNgs2SystemRender);
    add("0eFLVCfWVds", sceNgs2RackQueryBufferSize);
    add("cLV4aiT9JpA", sceNgs2RackCreate);
    add("U546k6orxQo", sceNgs2RackCreateWithAllocator);
    add("lCqD7oycmIM", sceNgs2RackDestroy);
    add("MwmHz8pAdAo", sceNgs2RackGetVoiceHandle);
    add("uu94irFOGpA", sceNgs2VoiceControl);
    add("-TOuuAQ-buE", sceNgs2VoiceGetState);
    add("uBIN24Tv2MI", sceNgs2ReportRegisterHandler);
    add("nPzb7Ly-VjE", sceNgs2ReportUnregisterHandler);

    // The groups follow the order of the definitions: first the exports with real work or checks
    // of their own, then these with the handle test, then the ones that log their arguments, and
    // last the plain stubs.
    add("U-+7HsswcIs", sceNgs2SystemEnumRackHandles);
    add("l4Q2dWEH6UM", sceNgs2SystemSetGrainSamples);
    add("-tbc2SxQD60", sceNgs2SystemSetSampleRate);
    add("GZB2v0XnG0k", sceNgs2SystemSetUserData);
    add("4lFaRxd-aLs", sceNgs2SystemGetUserData);
    add("gThZqM5PYlQ", sceNgs2SystemLock);
    add("JXRC5n0RQls", sceNgs2SystemUnlock);

    add("3pCNbVM11UA", sceNgs2CalcWaveformBlock);
    add("6qN1zaEZuN0", sceNgs2CustomRackGetModuleInfo);
    add("eF8yRCC6W64", sceNgs2GeomApply);
    add("1WsleK-MTkE", sceNgs2GeomCalcListener);
    add("7Lcfo8SmpsU", sceNgs2GeomResetListenerParam);
    add("0lbbayqDNoE", sceNgs2GeomResetSourceParam);
    add("ekGJmmoc8j4", sceNgs2GetWaveformFrameInfo);
    add("gbMKV+8Enuo", sceNgs2PanGetVolumeMatrix);
    add("xa8oL9dmXkM", sceNgs2PanInit);
    add("hyVLT2VlOYk", sceNgs2ParseWaveformData);
    add("iprCTXPVWMI", sceNgs2ParseWaveformFile);
    add("t9T0QM17Kvo", sceNgs2ParseWaveformUser);
    add("M4LYATRhRUE", sceNgs2RackGetInfo);
    add("Mn4XNDg03XY", sceNgs2RackGetUserData);
    add("MzTa7VLjogY", sceNgs2RackLock);
    add("JNTMIaBIbV4", sceNgs2RackSetUserData);
    add("++YZ7P9e87U", sceNgs2RackUnlock);
    add("vubFP0T6MP0", sceNgs2SystemEnumHandles);
    add("vU7TQ62pItw", sceNgs2SystemGetInfo);
    add("jjBVvPN9964", sceNgs2VoiceGetMatrixInfo);
    add("W-Z8wWMBnhk", sceNgs2VoiceGetOwner);
    add("WCayTgob7-o", sceNgs2VoiceGetPortInfo);
    add("rEh728kXk3w", sceNgs2VoiceGetStateFlags);

    add("Kg1MA5j7KFk", sceNgs2FftInit);
    add("D8eCqBxSojA", sceNgs2FftProcess);
    add("-YNfTO6KOMY", sceNgs2FftQuerySize);
    add("BcoPfWfpvVI", sceNgs2JobSchedulerResetOption);
    add("EEemGEQCjO8", sceNgs2ModuleArrayEnumItems);
    add("TaoNtmMKkXQ", sceNgs2ModuleEnumConfigs);
    add("ve6bZi+1sYQ", sceNgs2ModuleQueueEnumItems);
    add("TZqb8E-j3dY", sceNgs2RackQueryInfo);
    add("MI2VmBx2RbM", sceNgs2RackRunCommands);
    add("sU2St3agdjg", sceNgs2StreamCreate);
    add("I+RLwaauggA", sceNgs2StreamCreateWithAllocator);
    add("bfoMXnTRtwE", sceNgs2StreamDestroy);
    add("dxulc33msHM", sceNgs2StreamQueryBufferSize);
    add("rfw6ufRsmow", sceNgs2StreamQueryInfo);
    add("q+2W8YdK0F8", sceNgs2StreamResetOption);
    add("qQHCi9pjDps", sceNgs2StreamRunCommands);
    add("3oIK7y7O4k0", sceNgs2SystemQueryInfo);
    add("gXiormHoZZ4", sceNgs2SystemRunCommands);
    add("Wdlx0ZFTV9s", sceNgs2SystemSetLoudThreshold);
    add("9eic4AmjGVI", sceNgs2VoiceQueryInfo);
    add("AbYvTOZ8Pts", sceNgs2VoiceRunCommands);
}

} // namespace Libraries::Ngs2
