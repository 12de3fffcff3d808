// The data paths between FFmpeg and a movie's bytes that FFmpeg cannot open by itself: the
// game's file callbacks and files of the guest file system (such as members of a game archive).
// Each puts a custom I/O context with a 4096-byte buffer in front of FFmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"

struct AVIOContext;

namespace Core::FileSys {
class IFile;
}

namespace Ffmpeg {
struct Media;
}

namespace Libraries::AvPlayer {

class IDataStreamer {
public:
    virtual ~IDataStreamer() = default;
    virtual bool Init(std::string_view path) = 0;
    // Rewinds to the start of the file.
    virtual void Reset() = 0;
    virtual AVIOContext* GetContext() = 0;
};

// What both data paths share: the I/O context in front of their reads, and the position in a
// file whose size is known once it is open.
class AvioStreamer : public IDataStreamer {
public:
    ~AvioStreamer() override;
    void Reset() override;
    AVIOContext* GetContext() override {
        return avio_context;
    }

protected:
    explicit AvioStreamer(const Ffmpeg::Media& ffm) : ffm(ffm) {}
    // `read` and `seek` get `opaque`, the derived streamer. False when FFmpeg had no memory.
    bool OpenContext(void* opaque, int (*read)(void*, std::uint8_t*, int),
                     std::int64_t (*seek)(void*, std::int64_t, int));
    void CloseContext();
    // FFmpeg's seek on the file: its size when asked for, or the new position; -1 for a
    // `whence` it does not know.
    std::int64_t SeekTo(std::int64_t offset, int whence);

    const Ffmpeg::Media& ffm;
    std::uint64_t position = 0;
    std::uint64_t size = 0;

private:
    AVIOContext* avio_context = nullptr;
};

// Reads through the game's file replacement (the player's trampolines, which serialise the
// game's callbacks).
class AvPlayerFileStreamer final : public AvioStreamer {
public:
    AvPlayerFileStreamer(const Ffmpeg::Media& ffm,
                         const OrbisAvPlayerFileReplacement& file_replacement);
    ~AvPlayerFileStreamer() override;

    // `path` must end in the NUL the game gave.
    bool Init(std::string_view path) override;

private:
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int room);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    OrbisAvPlayerFileReplacement file_replacement;
    std::int32_t fd = -1;
};

// Reads a file object of the guest file system.
class AvPlayerHandleStreamer final : public AvioStreamer {
public:
    AvPlayerHandleStreamer(const Ffmpeg::Media& ffm, std::unique_ptr<Core::FileSys::IFile> file);
    ~AvPlayerHandleStreamer() override;

    bool Init(std::string_view path) override;

private:
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int room);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    std::unique_ptr<Core::FileSys::IFile> file;
};

} // namespace Libraries::AvPlayer
