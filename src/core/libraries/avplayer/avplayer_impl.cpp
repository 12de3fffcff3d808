/*
 * Stands between the game's callbacks and the playback state. The constructor gives the state a
 * copy of the init record whose memory and file callbacks point at static functions here; these
 * recover the player from the handle and forward to the game's own, file calls one at a time.
 * Sources are sorted by type before the state sees them, and the last extended video record is
 * kept for other readers.
 */
#include "core/libraries/avplayer/avplayer_impl.h"

#include "common/logging/log.h"

namespace Libraries::AvPlayer {

namespace {

AvPlayer* Self(void* handle) {
    return static_cast<AvPlayer*>(handle);
}

} // namespace

// `init_data` is rewritten below while `game_init_data` keeps the game's own pointers. The event
// callback is not replaced, so the state gets it as the game gave it.
AvPlayer::AvPlayer(const OrbisAvPlayerInitData& data) : init_data(data), game_init_data(data) {
    // Stores `this` as the context, so the player must stay at one address for as long as the
    // state lives.
    init_data.memory_replacement = {this, &Allocate, &Deallocate, &AllocateTexture,
                                    &DeallocateTexture};
    const OrbisAvPlayerFileReplacement& file = data.file_replacement;
    if (file.open != nullptr && file.close != nullptr && file.read_offset != nullptr &&
        file.size != nullptr) {
        init_data.file_replacement = {this, &OpenFile, &CloseFile, &ReadOffsetFile, &SizeFile};
    } else {
        // With one callback missing none is used: the state sees an empty record, not a partial
        // set.
        init_data.file_replacement = {};
    }
    // Comes last, because the state is given the finished record and may call through it.
    state = std::make_unique<AvPlayerState>(init_data);
}

AvPlayer::~AvPlayer() = default;

void* AvPlayer::Allocate(void* handle, std::uint32_t alignment, std::uint32_t size) {
    // Passes the game's own object_ptr, not `handle`, which is the player.
    const OrbisAvPlayerMemAllocator& game = Self(handle)->game_init_data.memory_replacement;
    return game.allocate(game.object_ptr, alignment, size);
}

void AvPlayer::Deallocate(void* handle, void* memory) {
    const OrbisAvPlayerMemAllocator& game = Self(handle)->game_init_data.memory_replacement;
    game.deallocate(game.object_ptr, memory);
}

void* AvPlayer::AllocateTexture(void* handle, std::uint32_t alignment, std::uint32_t size) {
    const OrbisAvPlayerMemAllocator& game = Self(handle)->game_init_data.memory_replacement;
    return game.allocate_texture(game.object_ptr, alignment, size);
}

void AvPlayer::DeallocateTexture(void* handle, void* memory) {
    const OrbisAvPlayerMemAllocator& game = Self(handle)->game_init_data.memory_replacement;
    game.deallocate_texture(game.object_ptr, memory);
}

std::int32_t AvPlayer::OpenFile(void* handle, const char* file_name) {
    AvPlayer* const self = Self(handle);
    // One mutex covers open, close, read and size, so the game's file code is not entered twice at
    // once for this player, whichever thread asks.
    std::scoped_lock lock{self->file_io_mutex};
    const OrbisAvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return game.open(game.object_ptr, file_name);
}

std::int32_t AvPlayer::CloseFile(void* handle) {
    AvPlayer* const self = Self(handle);
    std::scoped_lock lock{self->file_io_mutex};
    const OrbisAvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return game.close(game.object_ptr);
}

std::int32_t AvPlayer::ReadOffsetFile(void* handle, std::uint8_t* buffer, std::uint64_t position,
                                      std::uint32_t length) {
    AvPlayer* const self = Self(handle);
    std::scoped_lock lock{self->file_io_mutex};
    const OrbisAvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return game.read_offset(game.object_ptr, buffer, position, length);
}

std::uint64_t AvPlayer::SizeFile(void* handle) {
    AvPlayer* const self = Self(handle);
    std::scoped_lock lock{self->file_io_mutex};
    const OrbisAvPlayerFileReplacement& game = self->game_init_data.file_replacement;
    return game.size(game.object_ptr);
}

std::int32_t AvPlayer::AddSource(std::string_view path) {
    return AddSourceEx(AvPlayerSourceType::Unknown, path);
}

std::int32_t AvPlayer::AddSourceEx(AvPlayerSourceType source_type, std::string_view path) {
    // A type the caller names wins over the path; only Unknown is looked up.
    if (source_type == AvPlayerSourceType::Unknown) {
        source_type = GetSourceType(path);
    }
    if (source_type == AvPlayerSourceType::Hls) {
        LOG_ERROR(Lib_AvPlayer, "HTTP Live Streaming is not implemented");
        return ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;
    }
    // The type is not passed on, so a path still Unknown here is tried like an MP4.
    return state->AddSource(path) ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

bool AvPlayer::GetVideoData(OrbisAvPlayerFrameInfoEx& info) {
    // Fetched before the lock is taken, so LastVideoFrame does not wait for it. A failed fetch
    // keeps the previous record.
    if (!state->GetVideoData(info)) {
        return false;
    }
    std::scoped_lock lock{last_frame_mutex};
    last_video_frame = info;
    last_video_frame_valid = true;
    return true;
}

bool AvPlayer::LastVideoFrame(OrbisAvPlayerFrameInfoEx& info) {
    // The whole record is copied under the lock, so a reader cannot see half of one frame and half
    // of the next.
    std::scoped_lock lock{last_frame_mutex};
    if (last_video_frame_valid) {
        info = last_video_frame;
    }
    return last_video_frame_valid;
}

AvPlayerSourceType GetSourceType(std::string_view path) {
    if (path.empty()) {
        return AvPlayerSourceType::Unknown;
    }
    if (path.find("://") != std::string_view::npos) {
        // A URL's query or fragment is not part of its path.
        const std::size_t cut = path.find_first_of("#?");
        if (cut == 0) {
            return AvPlayerSourceType::Unknown;
        }
        if (cut != std::string_view::npos) {
            path = path.substr(0, cut);
        }
    }
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return AvPlayerSourceType::Unknown;
    }
    // Ends the extension at a later slash, when the last dot is in a folder name: "v1.2/movie"
    // gives ".2", which matches nothing.
    const std::size_t slash = path.find('/', dot);
    const std::string_view extension =
        path.substr(dot, slash == std::string_view::npos ? std::string_view::npos : slash - dot);
    const auto equals = [extension](std::string_view expected) {
        if (extension.size() != expected.size()) {
            return false;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const char c = extension[i];
            // Lowers ASCII letters only, so ".MP4" matches and the locale plays no part. The
            // expected names must be in lower case.
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != expected[i]) {
                return false;
            }
        }
        return true;
    };
    for (const std::string_view mp4 : {".mp4", ".m4v", ".m3d", ".m4a", ".mov"}) {
        if (equals(mp4)) {
            return AvPlayerSourceType::FileMp4;
        }
    }
    if (equals(".m3u8")) {
        return AvPlayerSourceType::Hls;
    }
    return AvPlayerSourceType::Unknown;
}

} // namespace Libraries::AvPlayer
