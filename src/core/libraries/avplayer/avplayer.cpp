#include "core/libraries/avplayer/avplayer.h"

#include <cstring>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/libs.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* LibraryName = "libSceAvPlayer";
constexpr int LibraryVersion = 1;
// No path the player can open is longer; the length comes from the game.
constexpr std::uint32_t MaxUriLength = 4096;

std::int32_t Result(bool success) {
    return success ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

bool HasAllocators(const OrbisAvPlayerMemAllocator& memory) {
    if (memory.allocate == nullptr || memory.deallocate == nullptr ||
        memory.allocate_texture == nullptr || memory.deallocate_texture == nullptr) {
        LOG_ERROR(Lib_AvPlayer, "All allocators are required for AvPlayer Initialisation.");
        return false;
    }
    return true;
}

} // namespace

std::int32_t sceAvPlayerAddSource(SceAvPlayerHandle handle, const char* file_name) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr || file_name == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Read no further than the longest name there is: the game's string may have no end.
    const std::size_t length = strnlen(file_name, MaxUriLength + 1);
    if (length > MaxUriLength) {
        LOG_ERROR(Lib_AvPlayer, "File name of more than {} bytes", MaxUriLength);
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->AddSource(std::string_view{file_name, length});
}

std::int32_t sceAvPlayerAddSourceEx(SceAvPlayerHandle handle, std::uint32_t uri_type,
                                    OrbisAvPlayerSourceDetails* details) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr || details == nullptr || uri_type != 0 ||
        (details->uri == nullptr && details->uri_length != 0)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    if (details->uri_length > MaxUriLength) {
        LOG_ERROR(Lib_AvPlayer, "URI of {} bytes", details->uri_length);
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->AddSourceEx(static_cast<AvPlayerSourceType>(details->source_type),
                               std::string_view{details->uri, details->uri_length});
}

std::int32_t sceAvPlayerChangeStream() {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return ORBIS_OK;
}

std::int32_t sceAvPlayerClose(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    delete handle;
    return ORBIS_OK;
}

std::uint64_t sceAvPlayerCurrentTime(SceAvPlayerHandle handle) {
    if (handle == nullptr) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    }
    return handle->CurrentTime();
}

std::int32_t sceAvPlayerDisableStream(SceAvPlayerHandle handle, std::uint32_t stream_id) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    (void)stream_id;
    return handle == nullptr ? ORBIS_AVPLAYER_ERROR_INVALID_PARAMS : ORBIS_OK;
}

std::int32_t sceAvPlayerEnableStream(SceAvPlayerHandle handle, std::uint32_t stream_index) {
    LOG_TRACE(Lib_AvPlayer, "called stream_index = {}", stream_index);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->EnableStream(stream_index));
}

bool sceAvPlayerGetAudioData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info) {
    if (handle == nullptr || info == nullptr) {
        return false;
    }
    return handle->GetAudioData(*info);
}

std::int32_t sceAvPlayerGetStreamInfo(SceAvPlayerHandle handle, std::uint32_t stream_index,
                                      OrbisAvPlayerStreamInfo* info) {
    LOG_TRACE(Lib_AvPlayer, "called stream_index = {}", stream_index);
    if (handle == nullptr || info == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->GetStreamInfo(stream_index, *info));
}

bool sceAvPlayerGetVideoData(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfo* info) {
    if (handle == nullptr || info == nullptr) {
        return false;
    }
    return handle->GetVideoData(*info);
}

bool sceAvPlayerGetVideoDataEx(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info) {
    if (handle == nullptr || info == nullptr) {
        return false;
    }
    return handle->GetVideoData(*info);
}

SceAvPlayerHandle sceAvPlayerInit(OrbisAvPlayerInitData* data) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (data == nullptr || !HasAllocators(data->memory_replacement)) {
        return nullptr;
    }
    return new AvPlayer(*data);
}

std::int32_t sceAvPlayerInitEx(const OrbisAvPlayerInitDataEx* data, SceAvPlayerHandle* handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (data == nullptr || handle == nullptr || !HasAllocators(data->memory_replacement)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    OrbisAvPlayerInitData converted{};
    converted.memory_replacement = data->memory_replacement;
    converted.file_replacement = data->file_replacement;
    converted.event_replacement = data->event_replacement;
    converted.default_language = data->default_language;
    converted.num_output_video_framebuffers = data->num_output_video_framebuffers;
    converted.auto_start = data->auto_start;
    *handle = new AvPlayer(converted);
    return ORBIS_OK;
}

bool sceAvPlayerIsActive(SceAvPlayerHandle handle) {
    return handle != nullptr && handle->IsActive();
}

std::int32_t sceAvPlayerJumpToTime(SceAvPlayerHandle handle, std::uint64_t time) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called, time (msec) = {}", time);
    return handle == nullptr ? ORBIS_AVPLAYER_ERROR_INVALID_PARAMS : ORBIS_OK;
}

std::int32_t sceAvPlayerPause(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->Pause());
}

std::int32_t sceAvPlayerPostInit(SceAvPlayerHandle handle, OrbisAvPlayerPostInitData* data) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr || data == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    handle->PostInit(*data);
    return ORBIS_OK;
}

std::int32_t sceAvPlayerResume(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->Resume());
}

std::int32_t sceAvPlayerSetAvSyncMode(SceAvPlayerHandle handle, std::uint32_t sync_mode) {
    LOG_TRACE(Lib_AvPlayer, "called sync_mode = {}", sync_mode);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    handle->SetAvSyncMode(sync_mode);
    return ORBIS_OK;
}

std::int32_t sceAvPlayerSetLogCallback() {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return ORBIS_OK;
}

std::int32_t sceAvPlayerSetLooping(SceAvPlayerHandle handle, bool loop_flag) {
    LOG_TRACE(Lib_AvPlayer, "called loop_flag = {}", loop_flag);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->SetLooping(loop_flag));
}

std::int32_t sceAvPlayerSetTrickSpeed(SceAvPlayerHandle handle, std::int32_t trick_speed) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called speed = {}", trick_speed);
    return handle == nullptr ? ORBIS_AVPLAYER_ERROR_INVALID_PARAMS : ORBIS_OK;
}

std::int32_t sceAvPlayerStart(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->Start());
}

std::int32_t sceAvPlayerStop(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return Result(handle->Stop());
}

std::int32_t sceAvPlayerStreamCount(SceAvPlayerHandle handle) {
    LOG_TRACE(Lib_AvPlayer, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    const std::int32_t count = handle->GetStreamCount();
    return count < 0 ? ORBIS_AVPLAYER_ERROR_OPERATION_FAILED : count;
}

std::int32_t sceAvPlayerVprintf() {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return ORBIS_OK;
}

bool LastVideoFrame(SceAvPlayerHandle handle, OrbisAvPlayerFrameInfoEx* info) {
    return handle->LastVideoFrame(*info);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, auto function) {
        LIB_FUNCTION(sym, nid, LibraryName, LibraryVersion, LibraryName, function);
    };
    add("KMcEa+rHsIo", sceAvPlayerAddSource);
    add("x8uvuFOPZhU", sceAvPlayerAddSourceEx);
    add("buMCiJftcfw", sceAvPlayerChangeStream);
    add("NkJwDzKmIlw", sceAvPlayerClose);
    add("wwM99gjFf1Y", sceAvPlayerCurrentTime);
    add("BOVKAzRmuTQ", sceAvPlayerDisableStream);
    add("ODJK2sn9w4A", sceAvPlayerEnableStream);
    add("Wnp1OVcrZgk", sceAvPlayerGetAudioData);
    add("d8FcbzfAdQw", sceAvPlayerGetStreamInfo);
    add("o3+RWnHViSg", sceAvPlayerGetVideoData);
    add("JdksQu8pNdQ", sceAvPlayerGetVideoDataEx);
    add("aS66RI0gGgo", sceAvPlayerInit);
    add("o9eWRkSL+M4", sceAvPlayerInitEx);
    add("UbQoYawOsfY", sceAvPlayerIsActive);
    add("XC9wM+xULz8", sceAvPlayerJumpToTime);
    add("9y5v+fGN4Wk", sceAvPlayerPause);
    add("HD1YKVU26-M", sceAvPlayerPostInit);
    add("w5moABNwnRY", sceAvPlayerResume);
    add("k-q+xOxdc3E", sceAvPlayerSetAvSyncMode);
    add("eBTreZ84JFY", sceAvPlayerSetLogCallback);
    add("OVths0xGfho", sceAvPlayerSetLooping);
    add("av8Z++94rs0", sceAvPlayerSetTrickSpeed);
    add("ET4Gr-Uu07s", sceAvPlayerStart);
    add("ZC17w3vB5Lo", sceAvPlayerStop);
    add("hdTyRzCXQeQ", sceAvPlayerStreamCount);
    add("yN7Jhuv8g24", sceAvPlayerVprintf);
}

} // namespace Libraries::AvPlayer
