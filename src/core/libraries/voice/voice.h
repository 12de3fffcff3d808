// The console's voice-chat library as a bookkeeping model: whether it is initialised and a table
// of 64 voice ports with their type, mute flag, volume and bit rate. Every call is checked and
// answered from the table; no sound moves (writes are taken and dropped, reads yield nothing).
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Voice {

#include "core/libraries/voice/voice_errors.inc"

constexpr std::uint32_t MaxPorts = 64;

// The start parameter: only its memory pointer is looked at.
struct OrbisVoiceStartParam {
    void* memory;
};

std::int32_t sceVoiceInit(const void* param, std::uint32_t container);
std::int32_t sceVoiceInitHQ(const void* param, std::uint32_t container);
std::int32_t sceVoiceEnd();
std::int32_t sceVoiceStart(const OrbisVoiceStartParam* param);
std::int32_t sceVoiceStop();
std::int32_t sceVoiceCreatePort(std::uint32_t* port_id, const void* param);
std::int32_t sceVoiceDeletePort(std::uint32_t port_id);
std::int32_t sceVoiceUpdatePort(std::uint32_t port_id, const void* param);
std::int32_t sceVoiceResetPort(std::uint32_t port_id);
std::int32_t sceVoicePausePort(std::uint32_t port_id);
std::int32_t sceVoiceResumePort(std::uint32_t port_id);
std::int32_t sceVoicePausePortAll();
std::int32_t sceVoiceResumePortAll();
std::int32_t sceVoiceConnectIPortToOPort(std::uint32_t in_port_id, std::uint32_t out_port_id);
std::int32_t sceVoiceDisconnectIPortFromOPort(std::uint32_t in_port_id,
                                              std::uint32_t out_port_id);
std::int32_t sceVoiceGetBitRate(std::uint32_t port_id, std::uint32_t* bitrate);
std::int32_t sceVoiceSetBitRate(std::uint32_t port_id, std::uint32_t bitrate);
std::int32_t sceVoiceGetMuteFlag(std::uint32_t port_id, bool* mute);
std::int32_t sceVoiceSetMuteFlag(std::uint32_t port_id, bool mute);
std::int32_t sceVoiceSetMuteFlagAll(bool mute);
std::int32_t sceVoiceGetVolume(std::uint32_t port_id, float* volume);
std::int32_t sceVoiceSetVolume(std::uint32_t port_id, float volume);
std::int32_t sceVoiceGetPortAttr(std::uint32_t port_id, std::int32_t attr_id, void* value,
                                 std::uint32_t size);
std::int32_t sceVoiceGetPortInfo(std::uint32_t port_id, void* info);
std::int32_t sceVoiceGetResourceInfo(void* info);
std::int32_t sceVoiceReadFromOPort(std::uint32_t port_id, void* data, std::uint32_t* size);
std::int32_t sceVoiceWriteToIPort(std::uint32_t port_id, const void* data, std::uint32_t* size);
std::int32_t sceVoiceSetThreadsParams();
std::int32_t sceVoiceVADAdjustment(float param1, float param2);
std::int32_t sceVoiceVADSetVersion(std::uint32_t version);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Voice
