// The console's AV player library (libSceAvPlayer): a game plays its movies through a player
// handle, fetching NV12 pictures and 16-bit PCM that FFmpeg decodes into memory the game gives.
// It is registered when the game loads its system module, not at start-up.
#pragma once

#include <cstdint>

#include "core/libraries/avplayer/avplayer_common.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AvPlayer {

class AvPlayer;
using SceAvPlayerHandle = AvPlayer*;

std::int32_t sceAvPlayerAddSource(SceAvPlayerHandle handle, const char* file_name);
std::int32_t sceAvPlayerAddSourceEx(SceAvPlayerHandle handle, std::uint32_t uri_type,
                                    OrbisAvPlayerSourceDetails* details);
std::int32_t sceAvPlayerChangeStream();
std::int32_t sceAvPlayerClose(SceAvPlayerHandle handle);
std::uint64_t sceAvPlayerCurrentTime(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerDisableStream(SceAvPlayerHandle handle, std::uint32_t stream_id);
std::int32_t sceAvPlayerEnableStream(SceAvPlayerHandle handle, std::uint32_t stream_index);
bool sceAvPlayerGetAudioData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info);
std::int32_t sceAvPlayerGetStreamInfo(SceAvPlayerHandle handle, std::uint32_t stream_index,
                                      OrbisAvPlayerStreamInfo* info);
bool sceAvPlayerGetVideoData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info);
bool sceAvPlayerGetVideoDataEx(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info);
SceAvPlayerHandle sceAvPlayerInit(OrbisAvPlayerInitData* data);
std::int32_t sceAvPlayerInitEx(const OrbisAvPlayerInitDataEx* data, SceAvPlayerHandle* handle);
bool sceAvPlayerIsActive(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerJumpToTime(SceAvPlayerHandle handle, std::uint64_t time);
std::int32_t sceAvPlayerPause(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerPostInit(SceAvPlayerHandle handle, OrbisAvPlayerPostInitData* data);
std::int32_t sceAvPlayerResume(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerSetAvSyncMode(SceAvPlayerHandle handle, std::uint32_t sync_mode);
std::int32_t sceAvPlayerSetLogCallback();
std::int32_t sceAvPlayerSetLooping(SceAvPlayerHandle handle, bool loop_flag);
std::int32_t sceAvPlayerSetTrickSpeed(SceAvPlayerHandle handle, std::int32_t trick_speed);
std::int32_t sceAvPlayerStart(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerStop(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerStreamCount(SceAvPlayerHandle handle);
std::int32_t sceAvPlayerVprintf();

// For the renderer's movie hook: the last record sceAvPlayerGetVideoDataEx handed out, read
// whole; false before the first.
bool LastVideoFrame(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::AvPlayer
