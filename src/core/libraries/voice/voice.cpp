/*
 * Answers the voice calls from one mutex-guarded VoiceState: an initialised flag and a table of
 * port records. Control passes from an export to one of a few shared helpers, which take the lock,
 * make the checks in a fixed order and then run the export's lambda on the state or on one port's
 * record. WhenInitialized serves calls without a single port, WithPort the plain per-port calls,
 * GetField the field getters and WithCheckedPort those with checks of their own. An init call has
 * to come first, and sceVoiceEnd frees every port again. RegisterLib ties the exports to the
 * identifiers games import them by.
 */
#include "core/libraries/voice/voice.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::Voice {

namespace {

// A default-constructed record is a free port. Creation, deletion and ResetAll all rely on that by
// assigning VoicePort{}, so a new field needs a default that suits a port just created.
struct VoicePort {
    bool allocated = false;
    // 0 to 5, set at creation and kept by sceVoiceResetPort. Types 1 and 2 accept writes, 3 and 4
    // accept reads, and 5 is a device output that cannot be read.
    std::uint32_t type = 0;
    bool muted = false;
    // Holds finite numbers only; sceVoiceSetVolume replaces anything else by 0.
    float volume = 1.0f;
    std::uint32_t bitrate = 48000;
};

struct VoiceState {
    // Guards both the flag and the table. It is not recursive, so code that runs under it must not
    // call an export or a helper that locks again.
    std::mutex mutex;
    bool initialized = false;
    // A port id is simply the index into this array, which is why ids are range-checked before
    // use.
    std::array<VoicePort, MaxPorts> ports{};

    // The caller holds the mutex. The initialised flag is left alone, so callers set it
    // themselves.
    void ResetAll() {
        ports.fill(VoicePort{});
    }
};

VoiceState& State() {
    // Built on first use, and the language makes that first construction thread-safe.
    static VoiceState state;
    return state;
}

// The check every export taking one port id makes first, with the state's mutex held.
std::int32_t CheckPort(const VoiceState& state, std::uint32_t port_id) {
    std::int32_t error = ORBIS_OK;
    // The flag is tested before the id, so a bad id on an uninitialised library is reported as not
    // initialised.
    if (!state.initialized) {
        error = ORBIS_VOICE_ERROR_NOT_INITIALIZED;
    } else if (port_id >= MaxPorts) {
        // Ids 0 to 63 pass and 64 is the first one refused; callers index the table on the
        // strength of this test.
        error = ORBIS_VOICE_ERROR_INVALID_PORT;
    }
    if (error != ORBIS_OK) {
        LOG_ERROR(Lib_Voice, "Port check failed: port_id = {}, error = {:#x}", port_id,
                  static_cast<std::uint32_t>(error));
    }
    return error;
}

// The error is a parameter because the exports differ: sceVoiceGetPortInfo and the read and write
// calls answer PORT_NOT_ALLOCATED, the other single-port calls INVALID_PORT.
std::int32_t NotAllocated(std::uint32_t port_id, std::int32_t error) {
    LOG_ERROR(Lib_Voice, "Port {} is not allocated", port_id);
    return error;
}

std::int32_t NotInitialized() {
    LOG_ERROR(Lib_Voice, "Voice is not initialized");
    return ORBIS_VOICE_ERROR_NOT_INITIALIZED;
}

// The port check, then the test for a missing argument, with the state's mutex held; then
// `body` on the port's record, allocated or not.
template <typename Body>
std::int32_t WithCheckedPort(std::uint32_t port_id, bool argument_missing,
                             const char* missing_message, Body body) {
    VoiceState& state = State();
    // The lock stays held until `body` returns, so the checks and the work on the record form one
    // step for other threads.
    std::scoped_lock lock{state.mutex};
    if (const std::int32_t error = CheckPort(state, port_id); error != ORBIS_OK) {
        return error;
    }
    // Comes after the port check, so a call with both a bad id and a null pointer gets the port's
    // error.
    if (argument_missing) {
        LOG_ERROR(Lib_Voice, "{}", missing_message);
        return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
    }
    return body(state.ports[port_id]);
}

// Runs `body` on the allocated port `port_id` after the port check; a port that is not
// allocated gives `not_allocated`.
template <typename Body>
std::int32_t WithPort(std::uint32_t port_id, std::int32_t not_allocated, Body body) {
    // These calls have no pointer argument to test, hence the constant false.
    return WithCheckedPort(port_id, false, "", [&](VoicePort& port) {
        return port.allocated ? body(port) : NotAllocated(port_id, not_allocated);
    });
}

// A getter: the port check, the null test, the allocation, then the field.
template <typename T, typename Read>
std::int32_t GetField(std::uint32_t port_id, T* out, const char* null_message, Read read) {
    // A null `out` is reported even for a free port. On failure nothing is written to `out`.
    return WithCheckedPort(port_id, out == nullptr, null_message, [&](const VoicePort& port) {
        if (!port.allocated) {
            return NotAllocated(port_id, ORBIS_VOICE_ERROR_INVALID_PORT);
        }
        *out = read(port);
        return ORBIS_OK;
    });
}

// One readable attribute: the id asked for, the exact byte size the caller must pass, the port
// type that has it and the constant it yields.
struct PortAttribute {
    std::int32_t id;
    std::uint32_t size;
    std::uint32_t type;
    std::uint32_t value;
};

// Attribute 1002, for example, needs a port of type 0 and a size of 4 and yields 1, while 1003
// needs type 5 and a size of 2 and yields 0. Sizes must not exceed the four bytes of `value`,
// since that many are copied out of it.
constexpr std::array<PortAttribute, 7> PortAttributes{{
    {1000, 1, 0, 0},
    {1001, 1, 0, 0},
    {1002, 4, 0, 1},
    {1003, 2, 5, 0},
    {2000, 1, 0, 0},
    {2001, 4, 0, 0},
    {2002, 1, 0, 0},
}};

// Both init exports end here. `param` is tested for null but not read, and `container` is only
// logged.
std::int32_t Initialize(const void* param, std::uint32_t container) {
    LOG_INFO(Lib_Voice, "called, container = {}", container);
    VoiceState& state = State();
    std::scoped_lock lock{state.mutex};
    // Tested before `param`, so a second initialisation reports ALREADY_INITIALIZED even with a
    // null argument, and the existing ports survive it.
    if (state.initialized) {
        LOG_ERROR(Lib_Voice, "Voice is already initialized");
        return ORBIS_VOICE_ERROR_ALREADY_INITIALIZED;
    }
    if (param == nullptr) {
        LOG_ERROR(Lib_Voice, "Invalid argument: param is null");
        return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
    }
    // The reset and the flag change under one lock, so no other call sees the library initialised
    // with an old table.
    state.ResetAll();
    state.initialized = true;
    return ORBIS_OK;
}

// Runs `body` when the library is initialised.
template <typename Body>
std::int32_t WhenInitialized(Body body) {
    VoiceState& state = State();
    // As in WithCheckedPort, the lock covers the whole body. Argument checks live in the bodies,
    // so a missing initialisation outranks a bad argument.
    std::scoped_lock lock{state.mutex};
    if (!state.initialized) {
        return NotInitialized();
    }
    return body(state);
}

// Only validates the two ids; no link is stored. Connecting and disconnecting therefore get the
// same answers, and disconnecting two ports that were never connected succeeds.
std::int32_t CheckConnection(std::uint32_t in_port_id, std::uint32_t out_port_id) {
    LOG_INFO(Lib_Voice, "in_port_id = {}, out_port_id = {}", in_port_id, out_port_id);
    return WhenInitialized([&](VoiceState& state) {
        // Both ids must be in range before either is used as an index below.
        if (in_port_id >= MaxPorts || out_port_id >= MaxPorts) {
            LOG_ERROR(Lib_Voice, "Invalid port: in_port_id = {}, out_port_id = {}", in_port_id,
                      out_port_id);
            return ORBIS_VOICE_ERROR_INVALID_PORT;
        }
        if (!state.ports[in_port_id].allocated || !state.ports[out_port_id].allocated) {
            LOG_ERROR(Lib_Voice, "Port not allocated: in_port_id = {}, out_port_id = {}",
                      in_port_id, out_port_id);
            return ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED;
        }
        return ORBIS_OK;
    });
}

} // namespace

std::int32_t sceVoiceInit(const void* param, std::uint32_t container) {
    return Initialize(param, container);
}

// Shares the state with sceVoiceInit, so calling one after the other gives ALREADY_INITIALIZED.
std::int32_t sceVoiceInitHQ(const void* param, std::uint32_t container) {
    return Initialize(param, container);
}

// Frees all ports, so old ids mean nothing after the next initialisation. A second call in a row
// fails with NOT_INITIALIZED.
std::int32_t sceVoiceEnd() {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([](VoiceState& state) {
        state.initialized = false;
        state.ResetAll();
        return ORBIS_OK;
    });
}

// Starting is not recorded, so it can be repeated, and sceVoiceStop succeeds without it.
std::int32_t sceVoiceStart(const OrbisVoiceStartParam* param) {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([param](VoiceState&) {
        // The order matters: `param` must be known to be non-null before its member is read.
        if (param == nullptr || param->memory == nullptr) {
            LOG_ERROR(Lib_Voice, "Invalid argument: param is null or param->memory is null");
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceStop() {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([](VoiceState&) { return ORBIS_OK; });
}

// Hands out the lowest free id. With ports 0, 1 and 2 in use, deleting 1 makes the next call
// return 1 again. `*port_id` is written on success only.
std::int32_t sceVoiceCreatePort(std::uint32_t* port_id, const void* param) {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([&](VoiceState& state) {
        if (port_id == nullptr || param == nullptr) {
            LOG_ERROR(Lib_Voice, "Invalid argument: port_id is null or param is null");
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        std::uint32_t type = 0;
        // The parameter block is untyped here; its first four bytes are the port type. Copying
        // them avoids any demand on the pointer's alignment.
        std::memcpy(&type, param, sizeof(type));
        // The type is unsigned, so one bound is enough: 5 passes and 6 is refused.
        if (type > 5) {
            LOG_ERROR(Lib_Voice, "Invalid port type: {}", type);
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        for (std::uint32_t id = 0; id < MaxPorts; ++id) {
            VoicePort& port = state.ports[id];
            if (!port.allocated) {
                // A free record is not necessarily in its default state, because
                // sceVoiceSetMuteFlagAll also writes to free ones. Without this reset a new port
                // could start out muted.
                port = VoicePort{};
                port.allocated = true;
                port.type = type;
                *port_id = id;
                return ORBIS_OK;
            }
        }
        // Reached when all 64 records are allocated.
        LOG_ERROR(Lib_Voice, "No free port available");
        return ORBIS_VOICE_ERROR_NO_FREE_PORT;
    });
}

// The id can be reused at once; deleting it twice gives INVALID_PORT the second time.
std::int32_t sceVoiceDeletePort(std::uint32_t port_id) {
    LOG_INFO(Lib_Voice, "port_id = {}", port_id);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [](VoicePort& port) {
        port = VoicePort{};
        return ORBIS_OK;
    });
}

// Checks only: the contents of `param` are not read and the record stays as it is. A null `param`
// is reported before an unallocated port.
std::int32_t sceVoiceUpdatePort(std::uint32_t port_id, const void* param) {
    LOG_INFO(Lib_Voice, "port_id = {}", port_id);
    return WithCheckedPort(port_id, param == nullptr, "Invalid argument: param is null",
                           [port_id](const VoicePort& port) {
                               return port.allocated
                                          ? ORBIS_OK
                                          : NotAllocated(port_id, ORBIS_VOICE_ERROR_INVALID_PORT);
                           });
}

std::int32_t sceVoiceResetPort(std::uint32_t port_id) {
    LOG_INFO(Lib_Voice, "port_id = {}", port_id);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [](VoicePort& port) {
        // Copies single fields instead of assigning VoicePort{}, which would also clear
        // `allocated` and `type` and so free the port.
        const VoicePort defaults{};
        port.muted = defaults.muted;
        port.volume = defaults.volume;
        port.bitrate = defaults.bitrate;
        return ORBIS_OK;
    });
}

// Pausing leaves no mark on the record, so this and sceVoiceResumePort only tell whether the port
// exists, in whatever order they are called.
std::int32_t sceVoicePausePort(std::uint32_t port_id) {
    LOG_INFO(Lib_Voice, "port_id = {}", port_id);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [](VoicePort&) { return ORBIS_OK; });
}

std::int32_t sceVoiceResumePort(std::uint32_t port_id) {
    LOG_INFO(Lib_Voice, "port_id = {}", port_id);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [](VoicePort&) { return ORBIS_OK; });
}

// Succeeds even when no port is allocated; the same goes for sceVoiceResumePortAll.
std::int32_t sceVoicePausePortAll() {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([](VoiceState&) { return ORBIS_OK; });
}

std::int32_t sceVoiceResumePortAll() {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([](VoiceState&) { return ORBIS_OK; });
}

std::int32_t sceVoiceConnectIPortToOPort(std::uint32_t in_port_id, std::uint32_t out_port_id) {
    return CheckConnection(in_port_id, out_port_id);
}

std::int32_t sceVoiceDisconnectIPortFromOPort(std::uint32_t in_port_id,
                                              std::uint32_t out_port_id) {
    return CheckConnection(in_port_id, out_port_id);
}

std::int32_t sceVoiceGetBitRate(std::uint32_t port_id, std::uint32_t* bitrate) {
    return GetField(port_id, bitrate, "Invalid argument: bitrate is null",
                    [](const VoicePort& port) { return port.bitrate; });
}

std::int32_t sceVoiceSetBitRate(std::uint32_t port_id, std::uint32_t bitrate) {
    LOG_INFO(Lib_Voice, "port_id = {}, bitrate = {}", port_id, bitrate);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [bitrate](VoicePort& port) {
        // Stored as given, and read back unchanged until a reset or deletion restores 48000.
        port.bitrate = bitrate;
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceGetMuteFlag(std::uint32_t port_id, bool* mute) {
    return GetField(port_id, mute, "Invalid argument: mute is null",
                    [](const VoicePort& port) { return port.muted; });
}

std::int32_t sceVoiceSetMuteFlag(std::uint32_t port_id, bool mute) {
    LOG_INFO(Lib_Voice, "port_id = {}, mute = {}", port_id, mute);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [mute](VoicePort& port) {
        port.muted = mute;
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceSetMuteFlagAll(bool mute) {
    LOG_INFO(Lib_Voice, "mute = {}", mute);
    return WhenInitialized([mute](VoiceState& state) {
        // Walks all 64 records, free ones included. That does not carry over to later ports, since
        // sceVoiceCreatePort resets the record it takes.
        for (VoicePort& port : state.ports) {
            port.muted = mute;
        }
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceGetVolume(std::uint32_t port_id, float* volume) {
    return GetField(port_id, volume, "Invalid argument: volume is null",
                    [](const VoicePort& port) { return port.volume; });
}

std::int32_t sceVoiceSetVolume(std::uint32_t port_id, float volume) {
    LOG_INFO(Lib_Voice, "port_id = {}, volume = {}", port_id, volume);
    return WithPort(port_id, ORBIS_VOICE_ERROR_INVALID_PORT, [volume](VoicePort& port) {
        // NaN and the infinities become 0, so later reads yield an ordinary number. Finite values
        // are not clamped: 2.5 stays 2.5.
        port.volume = std::isfinite(volume) ? volume : 0.0f;
        return ORBIS_OK;
    });
}

// The checks run in the order port id, null pointer, attribute id, size, allocation, type, and the
// first failure decides the answer. The value comes from PortAttributes, not from the port's own
// fields.
std::int32_t sceVoiceGetPortAttr(std::uint32_t port_id, std::int32_t attr_id, void* value,
                                 std::uint32_t size) {
    return WithCheckedPort(port_id, value == nullptr, "Invalid argument: value is null",
                           [&](const VoicePort& port) {
        const PortAttribute* attribute = nullptr;
        // The ids in the table are unique, so running on after a match cannot change the result.
        for (const PortAttribute& row : PortAttributes) {
            if (row.id == attr_id) {
                attribute = &row;
            }
        }
        if (attribute == nullptr) {
            LOG_ERROR(Lib_Voice, "Invalid attr_id: {}", attr_id);
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        // The size must match exactly; a larger buffer is refused too. For attribute 1003, 2 is
        // accepted and 4 is not.
        if (size != attribute->size) {
            LOG_ERROR(Lib_Voice, "Invalid size {} for attr_id {} (expected {})", size, attr_id,
                      attribute->size);
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        if (!port.allocated) {
            return NotAllocated(port_id, ORBIS_VOICE_ERROR_INVALID_PORT);
        }
        if (port.type != attribute->type) {
            LOG_ERROR(Lib_Voice, "Port {} has the wrong type for attr_id {}", port_id, attr_id);
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        // Little-endian: the value's low bytes are the value in the smaller sizes.
        std::memcpy(value, &attribute->value, attribute->size);
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceGetPortInfo(std::uint32_t port_id, void* info) {
    return WithCheckedPort(port_id, info == nullptr, "Invalid argument: info is null",
                           [&](const VoicePort& port) {
        if (!port.allocated) {
            return NotAllocated(port_id, ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED);
        }
        // Bytes 8 to 15 are the game's and stay as they are.
        auto* const bytes = static_cast<std::uint8_t*>(info);
        // These eight bytes go to offsets 0 to 7 and the twelve of `tail` to offsets 16 to 27, so
        // `info` must have room for 28 bytes.
        const std::uint32_t words[] = {port.type, 0};
        const std::uint32_t tail[] = {0, 1, 0};
        std::memcpy(bytes, words, sizeof(words));
        std::memcpy(bytes + 16, tail, sizeof(tail));
        return ORBIS_OK;
    });
}

std::int32_t sceVoiceGetResourceInfo(void* info) {
    LOG_INFO(Lib_Voice, "called");
    return WhenInitialized([info](VoiceState&) {
        if (info == nullptr) {
            LOG_ERROR(Lib_Voice, "Invalid argument: info is null");
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        // The answer is eight zero bytes, so the caller's buffer must hold at least that many.
        std::memset(info, 0, 8);
        return ORBIS_OK;
    });
}

// `data` is never written. `*size` is zeroed as soon as the pointers are known to be usable, so
// every later outcome, error or success, reports no bytes.
std::int32_t sceVoiceReadFromOPort(std::uint32_t port_id, void* data, std::uint32_t* size) {
    return WithCheckedPort(port_id, data == nullptr || size == nullptr,
                           "Invalid argument: data is null or size is null",
                           [&](const VoicePort& port) {
        *size = 0;
        if (!port.allocated) {
            return NotAllocated(port_id, ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED);
        }
        if (port.type == 3 || port.type == 4) {
            return ORBIS_OK;
        }
        if (port.type == 5) {
            LOG_ERROR(Lib_Voice, "Cannot read from a device output port: port_id = {}", port_id);
            return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
        }
        // What is left are types 0, 1 and 2, which get the same code as an unallocated port.
        LOG_ERROR(Lib_Voice, "Port {} is not an output port (type = {})", port_id, port.type);
        return ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED;
    });
}

std::int32_t sceVoiceWriteToIPort(std::uint32_t port_id, const void* data, std::uint32_t* size) {
    return WithCheckedPort(port_id, data == nullptr || size == nullptr,
                           "Invalid argument: data is null or size is null",
                           [&](const VoicePort& port) {
        if (!port.allocated) {
            *size = 0;
            return NotAllocated(port_id, ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED);
        }
        // All the data counts as taken; none of it is looked at.
        if (port.type == 1 || port.type == 2) {
            // `*size` is left as the caller set it, which reports everything as taken: 480 in, 480
            // out. The two refusals in this lambda set it to 0 instead, while a failed port check
            // leaves it alone.
            return ORBIS_OK;
        }
        LOG_ERROR(Lib_Voice, "Port {} is not an input port (type = {})", port_id, port.type);
        *size = 0;
        return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
    });
}

LIB_STUB(Lib_Voice, sceVoiceSetThreadsParams)

std::int32_t sceVoiceVADAdjustment(float param1, float param2) {
    LOG_INFO(Lib_Voice, "param1 = {}, param2 = {}", param1, param2);
    return ORBIS_OK;
}

// Needs no initialisation and takes no lock, like sceVoiceVADAdjustment; the accepted version is
// not stored.
std::int32_t sceVoiceVADSetVersion(std::uint32_t version) {
    LOG_INFO(Lib_Voice, "version = {}", version);
    // Versions 0 and 1 pass.
    if (version > 1) {
        LOG_ERROR(Lib_Voice, "Invalid version: {}", version);
        return ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
    }
    return ORBIS_OK;
}

// The linker looks imports up by these identifier strings, so each must stay paired with its
// function; a swapped pair would send a game's call to code with other parameters.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceVoice"};
    add("oV9GAdJ23Gw", sceVoiceConnectIPortToOPort);
    add("nXpje5yNpaE", sceVoiceCreatePort);
    add("b7kJI+nx2hg", sceVoiceDeletePort);
    add("ajVj3QG2um4", sceVoiceDisconnectIPortFromOPort);
    add("Oo0S5PH7FIQ", sceVoiceEnd);
    add("cJLufzou6bc", sceVoiceGetBitRate);
    add("Pc4z1QjForU", sceVoiceGetMuteFlag);
    add("elcxZTEfHZM", sceVoiceGetPortAttr);
    add("CrLqDwWLoXM", sceVoiceGetPortInfo);
    add("Z6QV6j7igvE", sceVoiceGetResourceInfo);
    add("jjkCjneOYSs", sceVoiceGetVolume);
    add("9TrhuGzberQ", sceVoiceInit);
    add("IPHvnM5+g04", sceVoiceInitHQ);
    add("x0slGBQW+wY", sceVoicePausePort);
    add("Dinob0yMRl8", sceVoicePausePortAll);
    add("cQ6DGsQEjV4", sceVoiceReadFromOPort);
    add("udAxvCePkUs", sceVoiceResetPort);
    add("gAgN+HkiEzY", sceVoiceResumePort);
    add("jbkJFmOZ9U0", sceVoiceResumePortAll);
    add("TexwmOHQsDg", sceVoiceSetBitRate);
    add("gwUynkEgNFY", sceVoiceSetMuteFlag);
    add("oUha0S-Ij9Q", sceVoiceSetMuteFlagAll);
    add("clyKUyi3RYU", sceVoiceSetThreadsParams);
    add("QBFoAIjJoXQ", sceVoiceSetVolume);
    add("54phPH2LZls", sceVoiceStart);
    add("Ao2YNSA7-Qo", sceVoiceStop);
    add("jSZNP7xJrcw", sceVoiceUpdatePort);
    add("hg9T73LlRiU", sceVoiceVADAdjustment);
    add("wFeAxEeEi-8", sceVoiceVADSetVersion);
    add("YeJl6yDlhW0", sceVoiceWriteToIPort);
}

} // namespace Libraries::Voice
