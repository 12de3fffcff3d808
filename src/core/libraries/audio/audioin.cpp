#include "core/libraries/audio/audioin.h"

#include <exception>
#include <new>
#include <optional>

#include "common/logging/log.h"
#include "core/libraries/audio/port_table.h"
#include "core/libraries/audio/sdl_audio_in.h"
#include "core/libraries/libs.h"

namespace Libraries::AudioIn {

namespace {

constexpr std::uint32_t HandleTag = 0x30000000;
constexpr std::uint32_t HandleTagMask = 0x7F000000;

struct State {
    Audio::PortTable<PortIn, MaxPorts> table;
    std::mutex open_mutex;
    std::once_flag backend_once;
    std::unique_ptr<AudioInBackend> backend;
};

State& GetState() {
    // Never destroyed: a read may still be running while the program's statics go away.
    static State* const state = new State;
    return *state;
}

std::optional<std::size_t> GetPortId(std::uint32_t handle) {
    const std::size_t index = handle & 0xFF;
    if (index >= MaxPorts) {
        LOG_ERROR(Lib_AudioIn, "Invalid port");
        return std::nullopt;
    }
    if ((handle & HandleTagMask) != HandleTag) {
        LOG_ERROR(Lib_AudioIn, "Invalid handle format");
        return std::nullopt;
    }
    return index;
}

// A call on an open port's input, under the port's lock: ORBIS_AUDIO_IN_ERROR_NOT_OPENED where
// the port holds none.
template <typename Act>
std::int32_t OnOpenPort(std::uint32_t handle, std::size_t index, Act act) {
    const std::shared_ptr<PortIn> port = GetState().table.At(index);
    if (port != nullptr) {
        std::scoped_lock lock{port->mutex};
        if (port->backend != nullptr) {
            return act(*port->backend);
        }
    }
    LOG_ERROR(Lib_AudioIn, "Audio input port {} is not open", handle);
    return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
}

} // namespace

std::int32_t sceAudioInOpen(std::uint32_t user_id, std::uint32_t type, std::uint32_t index,
                            std::uint32_t length, std::uint32_t rate, std::uint32_t param) {
    LOG_INFO(Lib_AudioIn, "called, userId={}, type={}, index={}, len={}, freq={}, param={}",
             user_id, type, index, length, rate, param);
    State& state = GetState();
    std::call_once(state.backend_once, [&state] { state.backend = std::make_unique<SDLAudioIn>(); });
    if (length == 0 || length > 2048) {
        LOG_ERROR(Lib_AudioIn, "Invalid size");
        return ORBIS_AUDIO_IN_ERROR_INVALID_SIZE;
    }
    if (param != 0 && param != 2) {
        LOG_ERROR(Lib_AudioIn, "Invalid format");
        return ORBIS_AUDIO_IN_ERROR_INVALID_PARAM;
    }
    if (rate != 16000 && rate != 48000) {
        LOG_ERROR(Lib_AudioIn, "Invalid sample rate");
        return ORBIS_AUDIO_IN_ERROR_INVALID_FREQ;
    }

    std::scoped_lock open{state.open_mutex};
    const std::optional<std::size_t> slot = state.table.FreeSlot();
    if (!slot) {
        LOG_ERROR(Lib_AudioIn, "No free audio input ports available");
        return ORBIS_AUDIO_IN_ERROR_PORT_FULL;
    }

    std::shared_ptr<PortIn> port;
    try {
        port = std::make_shared<PortIn>();
        port->type = type;
        port->format = param;
        port->length = length;
        port->rate = rate;
        port->channels = param == 2 ? 2 : 1;
        port->bytes_per_sample = 2;
        port->backend = state.backend->Open(*port);
        if (port->backend == nullptr) {
            LOG_ERROR(Lib_AudioIn,
                      "Failed to open audio input port: Failed to create audio backend");
            return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
        }
    } catch (const std::bad_alloc&) {
        LOG_ERROR(Lib_AudioIn, "Failed to allocate memory for audio port");
        return ORBIS_AUDIO_IN_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        LOG_ERROR(Lib_AudioIn, "Failed to open audio input port: {}", e.what());
        return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
    }
    state.table.Put(*slot, port);
    // Only the type's low byte goes into the handle: wider values would reach the tag bits and
    // give the game a handle that no call accepts, not even the close that frees the slot.
    const std::uint32_t handle = static_cast<std::uint32_t>(*slot) | ((type & 0xFF) << 16) |
                                 HandleTag;
    LOG_INFO(Lib_AudioIn, "Opened audio input port {}: type={}, samples={}, freq={}, format={}",
             handle, type, length, rate, param);
    return static_cast<std::int32_t>(handle);
}

std::int32_t sceAudioInHqOpen(std::uint32_t user_id, std::uint32_t type, std::uint32_t index,
                              std::uint32_t length, std::uint32_t rate, std::uint32_t param) {
    LOG_INFO(Lib_AudioIn, "called, userId={}, type={}, index={}, len={}, freq={}, param={}",
             user_id, type, index, length, rate, param);
    const std::int32_t result = sceAudioInOpen(user_id, type, index, length, rate, param);
    if (result < 0) {
        LOG_ERROR(Lib_AudioIn, "Error returned  {:#x}", static_cast<std::uint32_t>(result));
    }
    return result;
}

std::int32_t sceAudioInClose(std::uint32_t handle) {
    LOG_INFO(Lib_AudioIn, "called, handle={:#x}", handle);
    const std::optional<std::size_t> index = GetPortId(handle);
    if (!index) {
        LOG_ERROR(Lib_AudioIn, "Invalid port id");
        return ORBIS_AUDIO_IN_ERROR_INVALID_HANDLE;
    }
    State& state = GetState();
    std::scoped_lock open{state.open_mutex};
    const std::shared_ptr<PortIn> port = state.table.Take(*index);
    if (port == nullptr) {
        LOG_ERROR(Lib_AudioIn, "Port wasn't open {}", *index);
        return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
    }
    std::scoped_lock lock{port->mutex};
    port->backend.reset();
    LOG_INFO(Lib_AudioIn, "Closed audio input port {}", handle);
    return ORBIS_OK;
}

std::int32_t sceAudioInInput(std::uint32_t handle, void* dest) {
    const std::optional<std::size_t> index = GetPortId(handle);
    if (!index) {
        LOG_ERROR(Lib_AudioIn, "Invalid port id");
        return ORBIS_AUDIO_IN_ERROR_INVALID_HANDLE;
    }
    if (dest == nullptr) {
        LOG_ERROR(Lib_AudioIn, "Invalid output buffer pointer");
        return ORBIS_AUDIO_IN_ERROR_INVALID_POINTER;
    }
    return OnOpenPort(handle, *index, [dest](PortInBackend& input) { return input.Read(dest); });
}

std::int32_t sceAudioInGetSilentState(std::uint32_t handle) {
    const std::optional<std::size_t> index = GetPortId(handle);
    if (!index) {
        LOG_ERROR(Lib_AudioIn, "Invalid port id");
        return ORBIS_AUDIO_IN_ERROR_INVALID_HANDLE;
    }
    return OnOpenPort(handle, *index,
                      [](PortInBackend& input) { return input.IsEnabled() ? 0 : 1; });
}

// Registered and answered with success; nothing here serves them.

LIB_STUB(Lib_AudioIn, sceAudioInChangeAppModuleState)
LIB_STUB(Lib_AudioIn, sceAudioInCountPorts)
LIB_STUB(Lib_AudioIn, sceAudioInDeviceHqOpen)
LIB_STUB(Lib_AudioIn, sceAudioInDeviceIdHqOpen)
LIB_STUB(Lib_AudioIn, sceAudioInDeviceIdOpen)
LIB_STUB(Lib_AudioIn, sceAudioInDeviceOpen)
LIB_STUB(Lib_AudioIn, sceAudioInDeviceOpenEx)
LIB_STUB(Lib_AudioIn, sceAudioInExtClose)
LIB_STUB(Lib_AudioIn, sceAudioInExtCtrl)
LIB_STUB(Lib_AudioIn, sceAudioInExtInput)
LIB_STUB(Lib_AudioIn, sceAudioInExtOpen)
LIB_STUB(Lib_AudioIn, sceAudioInExtSetAecMode)
LIB_STUB(Lib_AudioIn, sceAudioInGetGain)
LIB_STUB(Lib_AudioIn, sceAudioInGetHandleStatusInfo)
LIB_STUB(Lib_AudioIn, sceAudioInGetRerouteCount)
LIB_STUB(Lib_AudioIn, sceAudioInHqOpenEx)
LIB_STUB(Lib_AudioIn, sceAudioInInit)
LIB_STUB(Lib_AudioIn, sceAudioInInputs)
LIB_STUB(Lib_AudioIn, sceAudioInIsSharedDevice)
LIB_STUB(Lib_AudioIn, sceAudioInOpenEx)
LIB_STUB(Lib_AudioIn, sceAudioInSetAllMute)
LIB_STUB(Lib_AudioIn, sceAudioInSetCompressorPreGain)
LIB_STUB(Lib_AudioIn, sceAudioInSetConnections)
LIB_STUB(Lib_AudioIn, sceAudioInSetConnectionsForUser)
LIB_STUB(Lib_AudioIn, sceAudioInSetDevConnection)
LIB_STUB(Lib_AudioIn, sceAudioInSetFocusForUser)
LIB_STUB(Lib_AudioIn, sceAudioInSetMode)
LIB_STUB(Lib_AudioIn, sceAudioInSetMode2)
LIB_STUB(Lib_AudioIn, sceAudioInSetPortConnections)
LIB_STUB(Lib_AudioIn, sceAudioInSetPortStatuses)
LIB_STUB(Lib_AudioIn, sceAudioInSetSparkParam)
LIB_STUB(Lib_AudioIn, sceAudioInSetSparkSideTone)
LIB_STUB(Lib_AudioIn, sceAudioInSetUsbGain)
LIB_STUB(Lib_AudioIn, sceAudioInSetUserMute)
LIB_STUB(Lib_AudioIn, sceAudioInVmicCreate)
LIB_STUB(Lib_AudioIn, sceAudioInVmicDestroy)
LIB_STUB(Lib_AudioIn, sceAudioInVmicWrite)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceAudioIn"};
    add("IQtWgnrw6v8", sceAudioInChangeAppModuleState);
    add("Jh6WbHhnI68", sceAudioInClose);
    add("8mtcsG-Qp5E", sceAudioInCountPorts);
    add("5qRVfxOmbno", sceAudioInDeviceHqOpen);
    add("gUNabrUkZNg", sceAudioInDeviceIdHqOpen);
    add("X-AQLtdxQOo", sceAudioInDeviceIdOpen);
    add("VoX9InuwwTg", sceAudioInDeviceOpen);
    add("48-miagyJ2I", sceAudioInDeviceOpenEx);
    add("kFKJ3MVcDuo", sceAudioInExtClose);
    add("mhAfefP9m2g", sceAudioInExtCtrl);
    add("KpBKoHKVKEc", sceAudioInExtInput);
    add("YZ+3seW7CyY", sceAudioInExtOpen);
    add("FVGWf8JaHOE", sceAudioInExtSetAecMode);
    add("S-rDUfQk9sg", sceAudioInGetGain);
    add("NJam1-F7lNY", sceAudioInGetHandleStatusInfo);
    add("3shKmTrTw6c", sceAudioInGetRerouteCount);
    add("BohEAQ7DlUE", sceAudioInGetSilentState);
    add("nya-R5gDYhM", sceAudioInHqOpen);
    add("CTh72m+IYbU", sceAudioInHqOpenEx);
    add("SxQprgjttKE", sceAudioInInit);
    add("LozEOU8+anM", sceAudioInInput);
    add("rmgXsZ-2Tyk", sceAudioInInputs);
    add("6QP1MzdFWhs", sceAudioInIsSharedDevice);
    add("5NE8Sjc7VC8", sceAudioInOpen);
    add("+DY07NwJb0s", sceAudioInOpenEx);
    add("vYFsze1SqU8", sceAudioInSetAllMute);
    add("vyh-T6sMqnw", sceAudioInSetCompressorPreGain);
    add("YeBSNVAELe4", sceAudioInSetConnections);
    add("thLNHvkWSeg", sceAudioInSetConnectionsForUser);
    add("rcgv2ciDrtc", sceAudioInSetDevConnection);
    add("iN3KqF-8R-w", sceAudioInSetFocusForUser);
    add("VAzfxqDwbQ0", sceAudioInSetMode);
    add("CwBFvAlOv7k", sceAudioInSetMode2);
    add("tQpOPpYwv7o", sceAudioInSetPortConnections);
    add("NUWqWguYcNQ", sceAudioInSetPortStatuses);
    add("U0ivfdKFZbA", sceAudioInSetSparkParam);
    add("hWMCAPpqzDo", sceAudioInSetSparkSideTone);
    add("nqXpw3MaN50", sceAudioInSetUsbGain);
    add("arJp991xk5k", sceAudioInSetUserMute);
    add("DVTn+iMSpBM", sceAudioInVmicCreate);
    add("3ULZGIl+Acc", sceAudioInVmicDestroy);
    add("4kHw99LUG3A", sceAudioInVmicWrite);
}

} // namespace Libraries::AudioIn
