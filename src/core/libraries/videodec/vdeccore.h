// The console's low-level video decoder library (libSceVdecCore): each decoder decodes the
// access units the game queues on a worker thread of its own, and hands out one NV12 picture per
// call into the frame-buffer slots of memory the game mapped, with a picture-info block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/videodec/video_utils.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VdecCore {

#include "core/libraries/videodec/vdeccore_errors.inc"

// Fields are placed so that nothing needs padding: two 4-byte members, one 8-byte member at offset
// 8, then four 4-byte members, giving 4 + 4 + 8 + 16 = 32. The assertion below fails the build if
// a field is added or resized, which would shift the offsets the game uses.
struct OrbisVdecCoreDecoderConfig {
    std::uint32_t decoderType;
    std::uint32_t codecType;
    std::uint64_t unused8;
    std::int32_t dpbSize;
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t horizontalAlignment;
};
static_assert(sizeof(OrbisVdecCoreDecoderConfig) == 32);

struct OrbisVdecCoreFrameBufferInfo {
    std::uint32_t frameBufferSize;
    std::uint32_t alignment;
    std::uint32_t minimumCount;
    std::uint32_t horizontalAlignment;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(OrbisVdecCoreFrameBufferInfo) == 24);

// Five 8-byte members, 40 bytes. The game's pointers travel as 64-bit integers, so they have to be
// cast before use.
struct OrbisVdecCoreInput {
    std::uint64_t address;
    std::uint64_t size;
    std::int64_t pts;
    std::int64_t dts;
    std::uint64_t attachedData;
};
static_assert(sizeof(OrbisVdecCoreInput) == 40);

struct OrbisVdecCoreMemoryBlock {
    std::uint64_t address;
    std::uint64_t size;
    std::uint64_t unused16;
};
static_assert(sizeof(OrbisVdecCoreMemoryBlock) == 24);

struct OrbisVdecCoreFrameBuffer {
    std::uint64_t address;
    std::uint64_t size;
};
static_assert(sizeof(OrbisVdecCoreFrameBuffer) == 16);

// The output record is written by offset; this is how far it reaches.
constexpr std::size_t DecodeOutputSize = 208;
constexpr std::size_t PictureInfoSize = 1024;

struct OrbisVdecCoreComputeResourceInfo {
    std::uint64_t values[3];
};

// The object can be neither copied nor moved, since it holds a mutex and condition variables. That
// suits the worker, which keeps a plain pointer to it for its whole run.
class VdecCoreDecoder {
public:
    enum class Kind { Decode, Reset, Flush };
    // Copying or dropping a command does nothing to its packet, because the pointer is raw.
    // Whoever takes a command off the queue must free the packet. Commands without one leave it
    // null.
    struct Command {
        Kind kind = Kind::Decode;
        AVPacket* packet = nullptr;
        Videodec::AccessUnitStamps stamps{-1, -1, 0};
        // Shared so that the flag outlives the command: a caller holding its own copy can still
        // read it after the worker has popped and destroyed the entry. It is null unless somebody
        // sets it.
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::unique_ptr<Videodec::StampedDecoder> codec;
    std::uint32_t codec_type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t dpb_size = 16;
    std::uint32_t frame_buffer_size = 0;

    std::mutex mutex;
    // The _any variant has waits that accept a stop_token, so a stop request can wake a sleeping
    // worker without a separate notify.
    std::condition_variable_any work;
    std::condition_variable_any done;
    std::deque<Command> commands;
    // Raw FFmpeg frames; clearing the deque releases only the pointers, so each remaining frame
    // needs av_frame_free first.
    std::deque<AVFrame*> pictures;
    std::vector<OrbisVdecCoreMemoryBlock> blocks;
    std::vector<std::uint64_t> slots;
    std::uint32_t slot_counter = 0;
    std::vector<std::uint8_t> fallback;
    Videodec::AccessUnitStamps recent{-1, -1, 0};
    bool busy = false;
    // Keep this member last. Members are destroyed in reverse order, so the jthread requests a
    // stop and joins while the mutex, queues and codec still exist.
    std::jthread worker;

    // The body runs before the members are destroyed, so the worker may still be running when it
    // starts. Anything it frees from the queues requires the worker to have stopped.
    ~VdecCoreDecoder();
};

// std::jthread supplies its own stop token as the first argument when the callable accepts one,
// hence the parameter order.
void DecoderWorkerLoop(std::stop_token stop, VdecCoreDecoder* decoder);
void DrainDecodedFrames(VdecCoreDecoder* decoder);

std::int32_t sceVdecCoreQueryInstanceSize(const OrbisVdecCoreDecoderConfig* config,
                                          std::uint64_t* out1, std::uint64_t* out2,
                                          std::uint64_t* out3);
std::int32_t sceVdecCoreQueryFrameBufferInfo(const OrbisVdecCoreDecoderConfig* config,
                                             OrbisVdecCoreFrameBufferInfo* info);
std::int32_t sceVdecCoreCreateDecoder(const OrbisVdecCoreDecoderConfig* config, const void*,
                                      const void*, VdecCoreDecoder** decoder);
std::int32_t sceVdecCoreDeleteDecoder(VdecCoreDecoder* decoder);
std::int32_t sceVdecCoreResetDecoder(VdecCoreDecoder* decoder);
std::int32_t sceVdecCoreSetDecodeInput(VdecCoreDecoder* decoder, const OrbisVdecCoreInput* input,
                                       const void*, std::uint32_t* out);
std::int32_t sceVdecCoreSyncDecode(VdecCoreDecoder* decoder, std::uint32_t* count);
std::int32_t sceVdecCoreTrySyncDecode(VdecCoreDecoder* decoder, std::uint32_t* count);
std::int32_t sceVdecCoreGetDecodeOutput(VdecCoreDecoder* decoder,
                                        const OrbisVdecCoreFrameBuffer* frame, const void*,
                                        void* output);
std::int32_t sceVdecCoreFlushDecodeOutput(VdecCoreDecoder* decoder, std::uint32_t* count);
std::int32_t sceVdecCoreMapMemoryBlock(VdecCoreDecoder* decoder,
                                       const OrbisVdecCoreMemoryBlock* blocks, std::uint32_t count);
std::int32_t sceVdecCoreQueryComputeResourceInfo(OrbisVdecCoreComputeResourceInfo* info);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::VdecCore
