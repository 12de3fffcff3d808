// The object behind a player handle: the game's init data with the player's trampolines in
// place of its memory and file functions, the state it drives, and the last picture handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_state.h"

namespace Libraries::AvPlayer {

class AvPlayer {
public:
    explicit AvPlayer(const OrbisAvPlayerInitData& data);
    ~AvPlayer();
    AvPlayer(const AvPlayer&) = delete;
    AvPlayer& operator=(const AvPlayer&) = delete;

    // What the player does beyond its state: the source type worked out, the last picture kept.
    // Everything else the handle's calls ask of the state itself.
    AvPlayerState& State() {
        return *state;
    }
    std::int32_t AddSource(std::string_view path);
    std::int32_t AddSourceEx(AvPlayerSourceType source_type, std::string_view path);
    bool GetVideoData(OrbisAvPlayerFrameInfoEx& info);
    // The last record GetVideoData(Ex) handed out, read whole; false before the first.
    bool LastVideoFrame(OrbisAvPlayerFrameInfoEx& info);

private:
    static void* Allocate(void* handle, std::uint32_t alignment, std::uint32_t size);
    static void Deallocate(void* handle, void* memory);
    static void* AllocateTexture(void* handle, std::uint32_t alignment, std::uint32_t size);
    static void DeallocateTexture(void* handle, void* memory);
    static std::int32_t OpenFile(void* handle, const char* file_name);
    static std::int32_t CloseFile(void* handle);
    static std::int32_t ReadOffsetFile(void* handle, std::uint8_t* buffer, std::uint64_t position,
                                       std::uint32_t length);
    static std::uint64_t SizeFile(void* handle);

    OrbisAvPlayerInitData init_data{};
    OrbisAvPlayerInitData game_init_data{};
    std::mutex file_io_mutex;
    std::mutex last_frame_mutex;
    OrbisAvPlayerFrameInfoEx last_video_frame{};
    bool last_video_frame_valid = false;
    std::unique_ptr<AvPlayerState> state;
};

} // namespace Libraries::AvPlayer
