/*
 * Feeds FFmpeg a movie's bytes through custom I/O contexts, either from the game's file callbacks
 * or from a guest file object. Init opens or checks the file, records its size and creates the
 * context; from then on FFmpeg drives everything by calling the static ReadPacket and Seek with
 * the streamer as opaque. Both kinds of streamer keep their own position, which a seek merely sets
 * and a read advances, so no seek touches the file itself. The context holds a raw pointer to the
 * streamer, which must therefore outlive FFmpeg's use of it and stay at one address.
 */
#include "core/libraries/avplayer/avplayer_streamer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/file_sys/file.h"

namespace Libraries::AvPlayer {

namespace {

constexpr int BufferSize = 4096;

// Returns null when either allocation fails and leaves nothing allocated then. On success the
// caller owns the context and its buffer and gives both back through FreeContext.
AVIOContext* MakeContext(const Ffmpeg::Media& ffm, void* opaque,
                         int (*read)(void*, std::uint8_t*, int),
                         std::int64_t (*seek)(void*, std::int64_t, int)) {
    auto* const buffer = static_cast<std::uint8_t*>(ffm.codecs->av_malloc(BufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    // The 0 marks the context as read-only, which is why the write callback is null.
    AVIOContext* const context =
        ffm.avio_alloc_context(buffer, BufferSize, 0, opaque, read, nullptr, seek);
    if (context == nullptr) {
        // The context takes over the buffer only when it is created, so after a failure the buffer
        // must be freed here.
        ffm.codecs->av_free(buffer);
    }
    return context;
}

void FreeContext(const Ffmpeg::Media& ffm, AVIOContext*& context) {
    if (context != nullptr) {
        // FFmpeg may have replaced the buffer since allocation, so the one the context holds now
        // is freed, not the pointer first passed in. It goes first because the pointer to it lives
        // inside the context.
        ffm.codecs->av_freep(&context->buffer);
        ffm.avio_context_free(&context);
    }
}

// The new position of a seek, clamped to the file; nothing for an unknown `whence`.
std::optional<std::uint64_t> SeekTarget(std::int64_t offset, int whence, std::uint64_t position,
                                        std::uint64_t size) {
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = position;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return std::nullopt;
    }
    if (offset < 0) {
        // Adding 1 before negating keeps the lowest 64-bit value from overflowing. With position
        // 100 and offset -30, back is 29 + 1 = 30 and the target is 70; with offset -130 the
        // target is 0.
        const auto back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        return back >= base ? 0 : base - back;
    }
    const auto forward = static_cast<std::uint64_t>(offset);
    // Compares with the room left instead of adding first, so the sum can't wrap. With size 1000
    // and position 900 the room is 100: offset 50 gives 950, offset 200 gives 1000. The min keeps
    // the subtraction from going below zero.
    return forward >= size - std::min(base, size) ? size : base + forward;
}

} // namespace

AvioStreamer::~AvioStreamer() {
    CloseContext();
}

void AvioStreamer::Reset() {
    // Through the I/O context, so that its buffer and our position stay in step.
    if (avio_context != nullptr) {
        ffm.avio_seek(avio_context, 0, SEEK_SET);
    }
}

bool AvioStreamer::OpenContext(void* opaque, int (*read)(void*, std::uint8_t*, int),
                               std::int64_t (*seek)(void*, std::int64_t, int)) {
    avio_context = MakeContext(ffm, opaque, read, seek);
    return avio_context != nullptr;
}

void AvioStreamer::CloseContext() {
    // Freeing also nulls avio_context, so the base destructor's second call after a derived one
    // does nothing.
    FreeContext(ffm, avio_context);
}

std::int64_t AvioStreamer::SeekTo(std::int64_t offset, int whence) {
    // FFmpeg asks for the length through this flag; the position must not move for it.
    if ((whence & AVSEEK_SIZE) != 0) {
        return static_cast<std::int64_t>(size);
    }
    const std::optional<std::uint64_t> target = SeekTarget(offset, whence, position, size);
    if (!target) {
        return -1;
    }
    position = *target;
    return static_cast<std::int64_t>(position);
}

AvPlayerFileStreamer::AvPlayerFileStreamer(const Ffmpeg::Media& ffm_,
                                           const OrbisAvPlayerFileReplacement& file_replacement_)
    : AvioStreamer(ffm_), file_replacement(file_replacement_) {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    // The context goes before the file it reads.
    CloseContext();
    // A negative fd means that open failed or never ran, so there is nothing to close. A null
    // close callback is skipped.
    if (file_replacement.close != nullptr && fd >= 0) {
        file_replacement.close(file_replacement.object_ptr);
    }
}

bool AvPlayerFileStreamer::Init(std::string_view path) {
    // The open callback takes a C string, and a string_view by itself promises no terminator.
    const std::string name{path};
    fd = file_replacement.open(file_replacement.object_ptr, name.c_str());
    if (fd < 0) {
        return false;
    }
    size = file_replacement.size(file_replacement.object_ptr);
    return OpenContext(this, &ReadPacket, &Seek);
}

int AvPlayerFileStreamer::ReadPacket(void* opaque, std::uint8_t* buffer, int room) {
    auto* const self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (self->position >= self->size) {
        return AVERROR_EOF;
    }
    // Asks for no more than is left. At position 8192 of a 10000-byte file, a room of 4096 becomes
    // 1808. A negative room counts as 0.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(room, 0)), self->size - self->position));
    const std::int32_t read = self->file_replacement.read_offset(self->file_replacement.object_ptr,
                                                                 buffer, self->position, wanted);
    // FFmpeg wants the end of the stream reported as AVERROR_EOF, not as a read of 0 bytes.
    if (read == 0 && wanted > 0) {
        return AVERROR_EOF;
    }
    if (read < 0) {
        return read;
    }
    // Caps the callback's count at what was asked for, so position can't pass size.
    const auto taken = std::min(static_cast<std::uint32_t>(read), wanted);
    self->position += taken;
    return static_cast<int>(taken);
}

std::int64_t AvPlayerFileStreamer::Seek(void* opaque, std::int64_t offset, int whence) {
    return static_cast<AvPlayerFileStreamer*>(opaque)->SeekTo(offset, whence);
}

AvPlayerHandleStreamer::AvPlayerHandleStreamer(const Ffmpeg::Media& ffm_,
                                               std::unique_ptr<Core::FileSys::IFile> file_)
    : AvioStreamer(ffm_), file(std::move(file_)) {}

// Defined here because the header only forward-declares IFile, and unique_ptr needs the full type
// to delete it.
AvPlayerHandleStreamer::~AvPlayerHandleStreamer() = default;

// The path is ignored: the file object arrives through the constructor and must already be open.
bool AvPlayerHandleStreamer::Init(std::string_view) {
    if (!file || !file->IsOpen()) {
        return false;
    }
    size = file->GetSize();
    return OpenContext(this, &ReadPacket, &Seek);
}

int AvPlayerHandleStreamer::ReadPacket(void* opaque, std::uint8_t* buffer, int wanted) {
    auto* const self = static_cast<AvPlayerHandleStreamer*>(opaque);
    if (self->position >= self->size) {
        return AVERROR_EOF;
    }
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(wanted, 0)),
                                               self->size - self->position);
    // The file is positioned before each read because Seek changes only our own position. A
    // position beyond the signed range can't be passed on and ends the stream.
    if (self->position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !self->file->Seek(static_cast<std::int64_t>(self->position), SEEK_SET)) {
        return AVERROR_EOF;
    }
    const std::int64_t read = self->file->Read(buffer, count);
    // Failure and end of file both end the stream here, whereas the callback streamer passes a
    // negative result through.
    if (read <= 0) {
        return AVERROR_EOF;
    }
    self->position += static_cast<std::uint64_t>(read);
    return static_cast<int>(read);
}

std::int64_t AvPlayerHandleStreamer::Seek(void* opaque, std::int64_t offset, int whence) {
    // A forced seek is an ordinary one here.
    return static_cast<AvPlayerHandleStreamer*>(opaque)->SeekTo(offset, whence & ~AVSEEK_FORCE);
}

} // namespace Libraries::AvPlayer
