#include "core/libraries/audio/audioin.h"

#include <exception>
#include <new>
#include <optional>
#include <shared_mutex>

#include "common/logging/log.h"
#include "core/libraries/audio/sdl_audio_in.h"
#include "core/libraries/libs.h"

namespace Libraries::AudioIn {

namespace {

constexpr std::uint32_t HandleTag = 0x30000000;
constexpr std::uint32_t HandleTagMask = 0x7F000000;

struct State {
    std::array<std::shared_ptr<PortIn>, MaxPorts> ports;
    std::shared_mutex table_lock;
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

std::shared_ptr<PortIn> PortAt(std::size_t index) {
    State& state = GetState();
    std::shared_lock lock{state.table_lock};
    return state.ports[index];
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
    std::optional<std::size_t> slot;
    for (std::size_t i = 0; i < MaxPorts && !slot; ++i) {
        std::shared_lock table{state.table_lock};
        if (state.ports[i] == nullptr) {
            slot = i;
        }
    }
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
            LOG_ERROR(Lib_AudioIn, "Failed to open audio input port: {}",
                      "Failed to create audio backend");
            return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
        }
    } catch (const std::bad_alloc&) {
        LOG_ERROR(Lib_AudioIn, "Failed to allocate memory for audio port");
        return ORBIS_AUDIO_IN_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        LOG_ERROR(Lib_AudioIn, "Failed to open audio input port: {}", e.what());
        return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
    }
    {
        std::unique_lock table{state.table_lock};
        state.ports[*slot] = port;
    }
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
    std::shared_ptr<PortIn> port;
    {
        std::unique_lock table{state.table_lock};
        port = std::move(state.ports[*index]);
        state.ports[*index] = nullptr;
    }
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
    const std::shared_ptr<PortIn> port = PortAt(*index);
    if (port != nullptr) {
        std::scoped_lock lock{port->mutex};
        if (port->backend != nullptr) {
            return port->backend->Read(dest);
        }
    }
    LOG_ERROR(Lib_AudioIn, "Audio input port {} is not open", handle);
    return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
}

std::int32_t sceAudioInGetSilentState(std::uint32_t handle) {
    const std::optional<std::size_t> index = GetPortId(handle);
    if (!index) {
        LOG_ERROR(Lib_AudioIn, "Invalid port id");
        return ORBIS_AUDIO_IN_ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<PortIn> port = PortAt(*index);
    if (port != nullptr) {
        std::scoped_lock lock{port->mutex};
        if (port->backend != nullptr) {
            return port->backend->IsEnabled() ? 0 : 1;
        }
    }
    LOG_ERROR(Lib_AudioIn, "Audio input port {} is not open", handle);
    return ORBIS_AUDIO_IN_ERROR_NOT_OPENED;
}

// Registered and answered with success; nothing here serves them.
#define AUDIO_IN_STUB(name)                                                                        \
    std::int32_t name() {                                                                          \
        LOG_ERROR(Lib_AudioIn, "(STUBBED) called");                                                \
        return ORBIS_OK;                                                                           \
    }

AUDIO_IN_STUB(sceAudioInChangeAppModuleState)
AUDIO_IN_STUB(sceAudioInCountPorts)
AUDIO_IN_STUB(sceAudioInDeviceHqOpen)
AUDIO_IN_STUB(sceAudioInDeviceIdHqOpen)
AUDIO_IN_STUB(sceAudioInDeviceIdOpen)
AUDIO_IN_STUB(sceAudioInDeviceOpen)
AUDIO_IN_STUB(sceAudioInDeviceOpenEx)
AUDIO_IN_STUB(sceAudioInExtClose)
AUDIO_IN_STUB(sceAudioInExtCtrl)
AUDIO_IN_STUB(sceAudioInExtInput)
AUDIO_IN_STUB(sceAudioInExtOpen)
AUDIO_IN_STUB(sceAudioInExtSetAecMode)
AUDIO_IN_STUB(sceAudioInGetGain)
AUDIO_IN_STUB(sceAudioInGetHandleStatusInfo)
AUDIO_IN_STUB(sceAudioInGetRerouteCount)
AUDIO_IN_STUB(sceAudioInHqOpenEx)
AUDIO_IN_STUB(sceAudioInInit)
AUDIO_IN_STUB(sceAudioInInputs)
AUDIO_IN_STUB(sceAudioInIsSharedDevice)
AUDIO_IN_STUB(sceAudioInOpenEx)
AUDIO_IN_STUB(sceAudioInSetAllMute)
AUDIO_IN_STUB(sceAudioInSetCompressorPreGain)
AUDIO_IN_STUB(sceAudioInSetConnections)
AUDIO_IN_STUB(sceAudioInSetConnectionsForUser)
AUDIO_IN_STUB(sceAudioInSetDevConnection)
AUDIO_IN_STUB(sceAudioInSetFocusForUser)
AUDIO_IN_STUB(sceAudioInSetMode)
AUDIO_IN_STUB(sceAudioInSetMode2)
AUDIO_IN_STUB(sceAudioInSetPortConnections)
AUDIO_IN_STUB(sceAudioInSetPortStatuses)
AUDIO_IN_STUB(sceAudioInSetSparkParam)
AUDIO_IN_STUB(sceAudioInSetSparkSideTone)
AUDIO_IN_STUB(sceAudioInSetUsbGain)
AUDIO_IN_STUB(sceAudioInSetUserMute)
AUDIO_IN_STUB(sceAudioInVmicCreate)
AUDIO_IN_STUB(sceAudioInVmicDestroy)
AUDIO_IN_STUB(sceAudioInVmicWrite)

#undef AUDIO_IN_STUB

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    constexpr const char* lib = "libSceAudioIn";
    LIB_FUNCTION(sym, "IQtWgnrw6v8", lib, 1, lib, sceAudioInChangeAppModuleState);
    LIB_FUNCTION(sym, "Jh6WbHhnI68", lib, 1, lib, sceAudioInClose);
    LIB_FUNCTION(sym, "8mtcsG-Qp5E", lib, 1, lib, sceAudioInCountPorts);
    LIB_FUNCTION(sym, "5qRVfxOmbno", lib, 1, lib, sceAudioInDeviceHqOpen);
    LIB_FUNCTION(sym, "gUNabrUkZNg", lib, 1, lib, sceAudioInDeviceIdHqOpen);
    LIB_FUNCTION(sym, "X-AQLtdxQOo", lib, 1, lib, sceAudioInDeviceIdOpen);
    LIB_FUNCTION(sym, "VoX9InuwwTg", lib, 1, lib, sceAudioInDeviceOpen);
    LIB_FUNCTION(sym, "48-miagyJ2I", lib, 1, lib, sceAudioInDeviceOpenEx);
    LIB_FUNCTION(sym, "kFKJ3MVcDuo", lib, 1, lib, sceAudioInExtClose);
    LIB_FUNCTION(sym, "mhAfefP9m2g", lib, 1, lib, sceAudioInExtCtrl);
    LIB_FUNCTION(sym, "KpBKoHKVKEc", lib, 1, lib, sceAudioInExtInput);
    LIB_FUNCTION(sym, "YZ+3seW7CyY", lib, 1, lib, sceAudioInExtOpen);
    LIB_FUNCTION(sym, "FVGWf8JaHOE", lib, 1, lib, sceAudioInExtSetAecMode);
    LIB_FUNCTION(sym, "S-rDUfQk9sg", lib, 1, lib, sceAudioInGetGain);
    LIB_FUNCTION(sym, "NJam1-F7lNY", lib, 1, lib, sceAudioInGetHandleStatusInfo);
    LIB_FUNCTION(sym, "3shKmTrTw6c", lib, 1, lib, sceAudioInGetRerouteCount);
    LIB_FUNCTION(sym, "BohEAQ7DlUE", lib, 1, lib, sceAudioInGetSilentState);
    LIB_FUNCTION(sym, "nya-R5gDYhM", lib, 1, lib, sceAudioInHqOpen);
    LIB_FUNCTION(sym, "CTh72m+IYbU", lib, 1, lib, sceAudioInHqOpenEx);
    LIB_FUNCTION(sym, "SxQprgjttKE", lib, 1, lib, sceAudioInInit);
    LIB_FUNCTION(sym, "LozEOU8+anM", lib, 1, lib, sceAudioInInput);
    LIB_FUNCTION(sym, "rmgXsZ-2Tyk", lib, 1, lib, sceAudioInInputs);
    LIB_FUNCTION(sym, "6QP1MzdFWhs", lib, 1, lib, sceAudioInIsSharedDevice);
    LIB_FUNCTION(sym, "5NE8Sjc7VC8", lib, 1, lib, sceAudioInOpen);
    LIB_FUNCTION(sym, "+DY07NwJb0s", lib, 1, lib, sceAudioInOpenEx);
    LIB_FUNCTION(sym, "vYFsze1SqU8", lib, 1, lib, sceAudioInSetAllMute);
    LIB_FUNCTION(sym, "vyh-T6sMqnw", lib, 1, lib, sceAudioInSetCompressorPreGain);
    LIB_FUNCTION(sym, "YeBSNVAELe4", lib, 1, lib, sceAudioInSetConnections);
    LIB_FUNCTION(sym, "thLNHvkWSeg", lib, 1, lib, sceAudioInSetConnectionsForUser);
    LIB_FUNCTION(sym, "rcgv2ciDrtc", lib, 1, lib, sceAudioInSetDevConnection);
    LIB_FUNCTION(sym, "iN3KqF-8R-w", lib, 1, lib, sceAudioInSetFocusForUser);
    LIB_FUNCTION(sym, "VAzfxqDwbQ0", lib, 1, lib, sceAudioInSetMode);
    LIB_FUNCTION(sym, "CwBFvAlOv7k", lib, 1, lib, sceAudioInSetMode2);
    LIB_FUNCTION(sym, "tQpOPpYwv7o", lib, 1, lib, sceAudioInSetPortConnections);
    LIB_FUNCTION(sym, "NUWqWguYcNQ", lib, 1, lib, sceAudioInSetPortStatuses);
    LIB_FUNCTION(sym, "U0ivfdKFZbA", lib, 1, lib, sceAudioInSetSparkParam);
    LIB_FUNCTION(sym, "hWMCAPpqzDo", lib, 1, lib, sceAudioInSetSparkSideTone);
    LIB_FUNCTION(sym, "nqXpw3MaN50", lib, 1, lib, sceAudioInSetUsbGain);
    LIB_FUNCTION(sym, "arJp991xk5k", lib, 1, lib, sceAudioInSetUserMute);
    LIB_FUNCTION(sym, "DVTn+iMSpBM", lib, 1, lib, sceAudioInVmicCreate);
    LIB_FUNCTION(sym, "3ULZGIl+Acc", lib, 1, lib, sceAudioInVmicDestroy);
    LIB_FUNCTION(sym, "4kHw99LUG3A", lib, 1, lib, sceAudioInVmicWrite);
}

} // namespace Libraries::AudioIn
