// A game's use of the video decoder libraries: it walks a stream of length-prefixed access
// units, drives each library through its imports, bound by NID, and copies every picture it is
// given (frame buffer or slot, NV12 with what follows it) into the host test's memory, one
// picture per `room` bytes, pre-filling every buffer with a guard first.
typedef unsigned char u8;
typedef unsigned int u32;
typedef int s32;
// The records below store pointers in u64 fields, so this code needs an unsigned long as wide as a
// pointer.
typedef unsigned long u64;

// Any byte a decoder leaves unwritten still holds this value in the copied picture, so the reader
// of `out` can tell it from zeroed output.
#define GUARD 0xC3

extern s32 sceVideodec2CreateDecoder(const void* config, const void* memory, void** decoder);
extern s32 sceVideodec2QueryDecoderMemoryInfo(const void* config, void* memory);
extern s32 sceVideodec2Decode(void* decoder, const void* input, void* frame, void* output);
extern s32 sceVideodec2Flush(void* decoder, void* frame, void* output);
extern s32 sceVideodec2GetPictureInfo(const void* output, void* first, void* second);
extern s32 sceVideodec2DeleteDecoder(void* decoder);

extern s32 sceVdecCoreQueryFrameBufferInfo(const void* config, void* info);
extern s32 sceVdecCoreCreateDecoder(const void* config, const void*, const void*, void** decoder);
extern s32 sceVdecCoreMapMemoryBlock(void* decoder, const void* blocks, u32 count);
extern s32 sceVdecCoreSetDecodeInput(void* decoder, const void* input, const void*, u32* out);
extern s32 sceVdecCoreSyncDecode(void* decoder, u32* count);
extern s32 sceVdecCoreGetDecodeOutput(void* decoder, const void* frame, const void*, void* out);
extern s32 sceVdecCoreFlushDecodeOutput(void* decoder, u32* count);
extern s32 sceVdecCoreDeleteDecoder(void* decoder);

extern s32 sceVdecswCreateDecoder(const void* config, const void* memory, void** decoder);
extern s32 sceVdecswSetDecodeInput(void* decoder, const void* input);
extern s32 sceVdecswSyncDecodeInput(void* decoder, void* result);
extern s32 sceVdecswSetDecodeOutput(void* decoder, const void* frame);
extern s32 sceVdecswSyncDecodeOutput(void* decoder, void* output);
extern s32 sceVdecswFinalizeDecodeSequence(void* decoder);
extern s32 sceVdecswDeleteDecoder(void* decoder);

extern s32 sceVideodecCreateDecoder(const void* config, const void* resource, void* ctrl);
extern s32 sceVideodecDecode(void* ctrl, const void* input, void* frame, void* picture);
extern s32 sceVideodecFlush(void* ctrl, void* frame, void* picture);
extern s32 sceVideodecDeleteDecoder(void* ctrl);

extern s32 sceVideoCoreAcquireDecoderResource(const void* info, u64 address, u32* id);
extern s32 sceVideoCoreReleaseDecoderResource(u32 id);
extern s32 sceVideoCoreAcquireDecoderResourceForBeWrapper(const void* info, u64 address, u32* id);
extern s32 sceVideoCoreReleaseDecoderResourceForBeWrapper(u32 id);

// Works byte by byte, so neither side needs alignment; NextUnit and VdecCoreRun rely on this to
// read integers out of byte arrays.
static void Copy(u8* to, const u8* from, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        to[i] = from[i];
    }
}
static void Fill(u8* to, u8 value, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        to[i] = value;
    }
}
static void Zero(void* to, u64 count) {
    Fill((u8*)to, 0, count);
}

// One access unit of the stream: a 32-bit length, then its bytes.
typedef struct {
    // `at` is the next unread byte and `end` is one past the last; `at` never passes `end`.
    const u8* at;
    const u8* end;
} Walk;
// Returns 0 when no complete unit is left, leaving the walk, `data` and `size` unchanged. Later
// calls then keep returning 0, which the loops that flush repeatedly depend on.
static int NextUnit(Walk* walk, const u8** data, u64* size) {
    if (walk->end - walk->at < 4) {
        return 0;
    }
    u32 length = 0;
    Copy((u8*)&length, walk->at, 4);
    // The check above guarantees four bytes, so the subtraction cannot go negative. With 10 bytes
    // left, a length of 6 fits exactly and 7 is refused, which ends the walk as if the stream had
    // run out.
    if ((u64)(walk->end - walk->at - 4) < length) {
        return 0;
    }
    *data = walk->at + 4;
    *size = length;
    walk->at += 4 + length;
    return 1;
}

// Stamps the game gives access unit `index`; the host test expects them back.
#define PTS(index) (5000 + (index)*10)
// Unit 3 gets 5030, 4003 and 0xA000000003. The three ranges do not overlap for the first thousand
// units, so a swapped stamp is recognisable there.
#define DTS(index) (4000 + (index))
#define ATTACHED(index) (0xA000000000ul + (index))

// Videodec2: decode, then flush until nothing comes. Each picture: its frame buffer, and the
// picture info read back through the export at the end of its room.
long Videodec2Run(const u8* stream, u64 size, u32 codec, s32 width, s32 height, u8* frame,
                  u64 frame_size, u8* out, u64 room) {
    u64 config[9];
    Zero(config, sizeof(config));
    // The first word holds the record's own size, 9 * 8 = 72 bytes. The casts below address the
    // same record in 32-bit steps, so index 3 is byte 12 and index 6 is byte 24.
    config[0] = 72;
    ((u32*)config)[3] = codec;
    ((s32*)config)[6] = width;
    ((s32*)config)[7] = height;
    ((u32*)config)[9] = 1;           // pipeline depth
    ((u32*)config)[14] = 0xFFFFFFFF; // thread priority
    u64 memory[9];
    Zero(memory, sizeof(memory));
    memory[0] = 72;
    // The query must come before creation, because the record it fills is the one creation
    // receives. The run stops here if memory[7] is below the caller's frame_size.
    if (sceVideodec2QueryDecoderMemoryInfo(config, memory) != 0 || memory[7] < frame_size) {
        return -1;
    }
    void* decoder = 0;
    if (sceVideodec2CreateDecoder(config, memory, &decoder) != 0) {
        return -2;
    }
    Walk walk = {stream, stream + size};
    long pictures = 0;
    long index = 0;
    for (;;) {
        const u8* data = 0;
        u64 length = 0;
        // Once this turns 0 it stays 0, so each remaining turn flushes instead of decoding.
        const int more = NextUnit(&walk, &data, &length);
        u64 buffer[4] = {32, (u64)frame, frame_size, 0};
        u64 output[7];
        Zero(output, sizeof(output));
        output[0] = 56;
        // One frame buffer serves every call, so it is refilled each turn; otherwise bytes of the
        // previous picture would pass for newly written ones.
        Fill(frame, GUARD, frame_size);
        s32 result;
        if (more) {
            u64 input[6] = {48, (u64)data, length, PTS(index), DTS(index), ATTACHED(index)};
            result = sceVideodec2Decode(decoder, input, buffer, output);
            // Counts units, not pictures, so the stamps stay tied to the stream when a decode
            // yields no picture.
            ++index;
        } else {
            result = sceVideodec2Flush(decoder, buffer, output);
        }
        if (result != 0) {
            return -3;
        }
        // Byte 8 of the output record tells whether a picture came. Zero after a decode means go
        // on with the next unit; zero after a flush means the decoder is drained.
        if (((u8*)output)[8] == 0) {
            if (!more) {
                break;
            }
            continue;
        }
        // Each room holds the frame at its start, the 56-byte output record from room - 240, and
        // the info in the last 184 bytes. `room` must therefore be at least frame_size + 240, and
        // `out` needs one room per picture.
        u8* const picture = out + pictures * room;
        Copy(picture, frame, frame_size);
        // The info as the export gives it, behind the frame buffer's copy.
        u64* const info = (u64*)(picture + room - 184);
        Zero(info, 184);
        // The size given depends on the codec, but all 184 bytes are zeroed first, so after the
        // shorter 120-byte form the last 64 bytes stay zero unless the call writes them.
        info[0] = codec == 1 ? 120 : 184;
        if (sceVideodec2GetPictureInfo(output, info, 0) != 0) {
            return -4;
        }
        Copy(picture + room - 240, (const u8*)output, 56);
        ++pictures;
    }
    // The picture count is returned only if deletion succeeds too; each negative value marks the
    // step that failed.
    return sceVideodec2DeleteDecoder(decoder) == 0 ? pictures : -5;
}

// VdecCore: one block of three and a half frame buffers makes three slots; every picture is
// copied out of its slot whole, its output record after it.
long VdecCoreRun(const u8* stream, u64 size, u32 codec, u32 width, u32 height, u8* block,
                 u64 block_size, u8* out, u64 room) {
    u32 config[8];
    Zero(config, sizeof(config));
    config[1] = codec;
    config[5] = width;
    config[6] = height;
    u32 info[6];
    // info[0] is the size of one slot. The block must hold three and a half of them, and a room
    // must hold one slot plus 256 bytes, which covers the 208-byte record stored after it. A slot
    // of 3,000,000 bytes needs a block of 10,500,000; the cast makes that product 64-bit.
    if (sceVdecCoreQueryFrameBufferInfo(config, info) != 0 || (u64)info[0] * 7 / 2 > block_size ||
        info[0] + 256 > room) {
        return -1;
    }
    const u64 slot = info[0];
    // The whole block is guarded once here, before the decoder is given it; after that, each slot
    // is guarded again once its picture has been copied out.
    Fill(block, GUARD, block_size);
    void* decoder = 0;
    if (sceVdecCoreCreateDecoder(config, 0, 0, &decoder) != 0) {
        return -2;
    }
    u64 blocks[3] = {(u64)block, slot * 7 / 2, 0};
    if (sceVdecCoreMapMemoryBlock(decoder, blocks, 1) != 0) {
        return -3;
    }
    Walk walk = {stream, stream + size};
    long pictures = 0;
    long index = 0;
    int more = 1;
    // The body runs once more after the last unit, with `more` at 0, to flush. An empty stream
    // therefore still gets one flush.
    while (more) {
        const u8* data = 0;
        u64 length = 0;
        more = NextUnit(&walk, &data, &length);
        u32 count = 0;
        if (more) {
            u64 input[5] = {(u64)data, length, PTS(index), DTS(index), ATTACHED(index)};
            ++index;
            // Input is set first and synchronised second; the sync call supplies how many pictures
            // to collect before the next unit goes in.
            if (sceVdecCoreSetDecodeInput(decoder, input, 0, 0) != 0 ||
                sceVdecCoreSyncDecode(decoder, &count) != 0) {
                return -4;
            }
        } else if (sceVdecCoreFlushDecodeOutput(decoder, &count) != 0) {
            return -5;
        }
        for (; count > 0; --count) {
            u8 output[208];
            if (sceVdecCoreGetDecodeOutput(decoder, 0, 0, output) != 0) {
                return -6;
            }
            // Bytes 16 to 23 of the record hold the address of the slot with the picture. They are
            // copied out because a u8 array need not be aligned for a u64.
            u64 luma = 0;
            Copy((u8*)&luma, output + 16, 8);
            u8* const picture = out + pictures * room;
            Copy(picture, (const u8*)luma, slot);
            Copy(picture + slot, output, 208);
            // Must follow the copy above, as it overwrites the slot. It lets a later picture in
            // the same slot show which bytes were left unwritten.
            Fill((u8*)luma, GUARD, slot);
            ++pictures;
        }
    }
    u8 output[208];
    // With every counted picture taken, one further request has to fail with exactly this code;
    // success or another error ends the run with -7.
    if (sceVdecCoreGetDecodeOutput(decoder, 0, 0, output) != (s32)0x80C00010) {
        return -7;
    }
    return sceVdecCoreDeleteDecoder(decoder) == 0 ? pictures : -8;
}

// Vdecsw: every unit set and synchronised, one output buffer per picture, then the end of the
// sequence and the pictures still queued.
long VdecswRun(const u8* stream, u64 size, u32 codec, s32 width, s32 height, u8* frame,
               u64 frame_size, u8* out, u64 room) {
    u64 config[9];
    Zero(config, sizeof(config));
    config[0] = 72;
    ((u32*)config)[3] = codec;
    ((s32*)config)[6] = width;
    ((s32*)config)[7] = height;
    // Just the size is set here, and no query fills the record before creation, unlike in
    // Videodec2Run.
    u64 memory[9];
    Zero(memory, sizeof(memory));
    memory[0] = 72;
    void* decoder = 0;
    if (sceVdecswCreateDecoder(config, memory, &decoder) != 0) {
        return -1;
    }
    Walk walk = {stream, stream + size};
    long pictures = 0;
    long index = 0;
    int more = 1;
    while (more) {
        const u8* data = 0;
        u64 length = 0;
        more = NextUnit(&walk, &data, &length);
        u32 count = 0;
        if (more) {
            u64 input[6] = {48, (u64)data, length, PTS(index), DTS(index), ATTACHED(index)};
            ++index;
            u64 result[3] = {24, 0, 0};
            // The sync result must name the address of the unit just set, which ties the answer to
            // this input; result[2] is then the number of pictures to collect.
            if (sceVdecswSetDecodeInput(decoder, input) != 0 ||
                sceVdecswSyncDecodeInput(decoder, result) != 0 || result[1] != (u64)data) {
                return -2;
            }
            count = (u32)result[2];
        } else {
            if (sceVdecswFinalizeDecodeSequence(decoder) != 0) {
                return -3;
            }
            // Finalizing hands back no count, so this is merely an upper bound; the loop normally
            // ends at the first output without a picture.
            count = 1000;
        }
        for (; count > 0; --count) {
            Fill(frame, GUARD, frame_size);
            u64 buffer[3] = {24, (u64)frame, frame_size};
            u64 output[7];
            Zero(output, sizeof(output));
            output[0] = 56;
            if (sceVdecswSetDecodeOutput(decoder, buffer) != 0 ||
                sceVdecswSyncDecodeOutput(decoder, output) != 0) {
                return -4;
            }
            if (((u8*)output)[8] == 0) {
                // Leaves just the inner loop. While units remain the outer loop goes on to the
                // next one, and after finalizing it stops because `more` is 0.
                break; // the sequence ended
            }
            u8* const picture = out + pictures * room;
            Copy(picture, frame, frame_size);
            // The record fills the last 56 bytes of the room, so `room` must be at least
            // frame_size + 56.
            Copy(picture + room - 56, (const u8*)output, 56);
            ++pictures;
        }
    }
    return sceVdecswDeleteDecoder(decoder) == 0 ? pictures : -5;
}

// Videodec: H.264, one picture per decode call at the most, then flushes.
long VideodecRun(const u8* stream, u64 size, s32 width, s32 height, u8* frame, u64 frame_size,
                 u8* out, u64 room) {
    u64 config[5];
    Zero(config, sizeof(config));
    config[0] = 40;
    ((s32*)config)[5] = width;
    ((s32*)config)[6] = height;
    u64 resource[7];
    Zero(resource, sizeof(resource));
    resource[0] = 56;
    // The control block lives in this function's own storage, and the later calls take its address
    // rather than a handle, so it must stay in place until the decoder is deleted.
    u64 ctrl[3] = {0, 0, 0};
    if (sceVideodecCreateDecoder(config, resource, ctrl) != 0) {
        return -1;
    }
    Walk walk = {stream, stream + size};
    long pictures = 0;
    long index = 0;
    for (;;) {
        const u8* data = 0;
        u64 length = 0;
        const int more = NextUnit(&walk, &data, &length);
        u64 buffer[3] = {24, (u64)frame, frame_size};
        u8 info[112];
        // Everything beyond the size field starts as 0x77, so info[8] reads as 0 only if the call
        // wrote it, and untouched fields show in the copy. The first eight bytes are cleared so
        // that the low byte 112 forms the whole little-endian size.
        Fill(info, 0x77, sizeof(info));
        Zero(info, 8);
        info[0] = 112;
        Fill(frame, GUARD, frame_size);
        s32 result;
        if (more) {
            u64 input[6] = {48, (u64)data, length, PTS(index), DTS(index), ATTACHED(index)};
            ++index;
            result = sceVideodecDecode(ctrl, input, buffer, info);
        } else {
            result = sceVideodecFlush(ctrl, buffer, info);
        }
        if (result != 0) {
            return -2;
        }
        // No picture after a decode moves on to the next unit; no picture after a flush ends the
        // run.
        if (info[8] == 0) {
            if (!more) {
                break;
            }
            continue;
        }
        u8* const picture = out + pictures * room;
        Copy(picture, frame, frame_size);
        // The info record takes the last 112 bytes of the room, so `room` must be at least
        // frame_size + 112.
        Copy(picture + room - 112, info, 112);
        ++pictures;
    }
    return sceVideodecDeleteDecoder(ctrl) == 0 ? pictures : -3;
}

// The video core's reservations: two acquisitions, a release by the wrong kind, the right ones.
// The ids and the answers go to `answers` in call order.
void VideoCoreRun(s32* answers) {
    const u32 info[4] = {1, 1920, 1080, 2};
    // Both ids start at 0, so an acquisition that writes none is reported as 0. `answers` must
    // have space for eight values.
    u32 first = 0;
    u32 second = 0;
    answers[0] = sceVideoCoreAcquireDecoderResource(info, 0x1000, &first);
    answers[1] = sceVideoCoreAcquireDecoderResourceForBeWrapper(info, 0x2000, &second);
    answers[2] = (s32)first;
    answers[3] = (s32)second;
    // `first` came from the plain acquire, so this release is the mismatched one. The next call
    // uses the matching kind, and the one after repeats it with the same id to record the answer
    // to a second release.
    answers[4] = sceVideoCoreReleaseDecoderResourceForBeWrapper(first);
    answers[5] = sceVideoCoreReleaseDecoderResource(first);
    answers[6] = sceVideoCoreReleaseDecoderResource(first);
    answers[7] = sceVideoCoreReleaseDecoderResourceForBeWrapper(second);
}
