/*
 * Implements the exported calls of the software video decoder library as a layer of checks in
 * front of VdecDecoder and the shared Videodec helpers. Creation puts a decoder into one registry
 * for the whole file, and later calls that take a decoder either look the pointer up there or pass
 * the registry to a helper. A game queries the memory it needs, creates a decoder, sets input and
 * output, then collects the result of each through a waiting or a non-waiting call. Refusals are
 * built from one shared set of error codes, and the final function binds the calls to the
 * identifiers that games import.
 */
#include "core/libraries/videodec/vdecsw.h"

#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/videodec/vdecsw_impl.h"
#include "core/memory.h"

namespace Libraries::Vdecsw {

namespace {

constexpr const char* LibraryName = "libSceVdecsw";

// Owns the live decoders. The handle a game holds is the decoder's own address, so it must be
// found here before it is dereferenced.
Videodec::HandleRegistry<VdecDecoder> decoders;

// Tells the shared helpers which log class and error codes to use for this library. The
// initialisers are positional, so the codes must keep the order pointer, structure size, decoder
// instance.
constexpr Videodec::FrontEnd Front{Common::Log::Class::Lib_Vdecsw,
                                   ORBIS_VDECSW_ERROR_ARGUMENT_POINTER,
                                   ORBIS_VDECSW_ERROR_STRUCT_SIZE,
                                   ORBIS_VDECSW_ERROR_DECODER_INSTANCE, "Invalid decoder instance"};

bool Readable(const void* record, std::uint64_t size) {
    return Videodec::GuestRangeReadable(record, size);
}
bool Writable(void* record, std::uint64_t size) {
    return Videodec::GuestRangeWritable(record, size);
}
// The configuration (72 or 80 bytes) and the memory record (72) of the query and of creation.
std::int32_t CheckDecoderRecords(const OrbisVdecswDecoderConfigInfo* config,
                                 const OrbisVdecswDecoderMemoryInfo* memory) {
    // Only the first 8 bytes are probed here, because the full length is not known until thisSize
    // has been read.
    if (!Readable(config, 8) || !Readable(memory, 8)) {
        return Videodec::RefuseArguments(Front);
    }
    // Read once into a local, so the size that is accepted is also the size that is probed below.
    const std::uint64_t size = config->thisSize;
    if ((size != 72 && size != 80) || memory->thisSize != sizeof(OrbisVdecswDecoderMemoryInfo)) {
        return Videodec::RefuseStructSize(Front);
    }
    // Second probe, now at full length. An 80-byte configuration with only its first 72 bytes
    // readable passes the first probe and the size test, but is refused here as a bad pointer.
    if (!Readable(config, size) || !Readable(memory, sizeof(*memory))) {
        return Videodec::RefuseArguments(Front);
    }
    return 0;
}

// A record the game hands one of its decoders: all of it readable, and of its own size.
template <typename Record>
std::int32_t CheckGiven(VdecDecoder* decoder, const Record* record) {
    // The handle is tested first, so a call with both a bad decoder and a bad record reports the
    // decoder error.
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    if (!Readable(record, sizeof(Record))) {
        return Videodec::RefuseArguments(Front);
    }
    if (record->thisSize != sizeof(Record)) {
        return Videodec::RefuseStructSize(Front);
    }
    return 0;
}

} // namespace

std::int32_t sceVdecswAllocateComputeQueue(const OrbisVdecswComputeConfigInfo* config,
                                           const OrbisVdecswComputeMemoryInfo* memory,
                                           void** queue) {
    LOG_WARNING(Lib_Vdecsw, "called");
    // The braces join the common codes with four that only compute queues need, in the order
    // configuration, pipe, queue, memory pointer.
    return Videodec::AllocateComputeQueue(
        config, memory, queue,
        {Front, ORBIS_VDECSW_ERROR_COMPUTE_CONFIG, ORBIS_VDECSW_ERROR_COMPUTE_PIPE_ID,
         ORBIS_VDECSW_ERROR_COMPUTE_QUEUE_ID, ORBIS_VDECSW_ERROR_MEMORY_POINTER});
}

std::int32_t sceVdecswQueryComputeMemoryInfo(OrbisVdecswComputeMemoryInfo* memory) {
    LOG_INFO(Lib_Vdecsw, "called");
    return Videodec::QueryComputeMemoryInfo(memory, Front);
}

// The queue pointer is ignored, so any value, null included, returns 0.
std::int32_t sceVdecswReleaseComputeQueue(void*) {
    LOG_INFO(Lib_Vdecsw, "called");
    return 0;
}

std::int32_t sceVdecswQueryDecoderMemoryInfo(const OrbisVdecswDecoderConfigInfo* config,
                                             OrbisVdecswDecoderMemoryInfo* memory) {
    LOG_INFO(Lib_Vdecsw, "called");
    // The memory record is input as well as output: the game must fill in its thisSize before the
    // query, or the call is refused.
    if (const std::int32_t refused = CheckDecoderRecords(config, memory); refused != 0) {
        return refused;
    }
    // Being readable is not enough for a record about to be filled. One in read-only memory passes
    // the checks above and stops here, before anything is written.
    if (!Writable(memory, sizeof(*memory))) {
        return Videodec::RefuseArguments(Front);
    }
    // The pointer to member shows the shared helper where this library's record keeps its
    // frame-buffer size.
    Videodec::SetDecoderMemory(*memory, &OrbisVdecswDecoderMemoryInfo::frameBufferSize, *config);
    return 0;
}

std::int32_t sceVdecswCreateDecoder(const OrbisVdecswDecoderConfigInfo* config,
                                    const OrbisVdecswDecoderMemoryInfo* memory,
                                    VdecDecoder** decoder) {
    LOG_INFO(Lib_Vdecsw, "called");
    // Tested before anything is built, so a decoder is never created without a place to store its
    // handle.
    if (!Writable(decoder, sizeof(*decoder))) {
        return Videodec::RefuseArguments(Front);
    }
    if (const std::int32_t refused = CheckDecoderRecords(config, memory); refused != 0) {
        return refused;
    }
    // The unique_ptr owns the decoder until Adopt takes it over. A null result ends in the
    // assertion instead of an error code, and the game's pointer is written only after that.
    std::unique_ptr<VdecDecoder> made = VdecDecoder::Create(*config);
    ASSERT_MSG(made != nullptr, "FFmpeg gives no decoder for codec type {}", config->codecType);
    *decoder = decoders.Adopt(std::move(made));
    return 0;
}

std::int32_t sceVdecswDeleteDecoder(VdecDecoder* decoder) {
    LOG_INFO(Lib_Vdecsw, "called");
    return Videodec::DeleteDecoder(decoders, decoder, Front);
}

std::int32_t sceVdecswFinalizeDecodeSequence(VdecDecoder* decoder) {
    LOG_INFO(Lib_Vdecsw, "called");
    // Must come before the member call, which would otherwise go through a null or already deleted
    // pointer. For a known decoder the result is always 0.
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    decoder->FinalizeDecodeSequence();
    return 0;
}

std::int32_t sceVdecswResetDecoder(VdecDecoder* decoder) {
    LOG_INFO(Lib_Vdecsw, "called");
    return Videodec::ResetDecoder(decoders, decoder, Front);
}

std::int32_t sceVdecswSetDecodeInput(VdecDecoder* decoder, const OrbisVdecswDecodeInput* input) {
    if (const std::int32_t refused = CheckGiven(decoder, input); refused != 0) {
        return refused;
    }
    // Passing the checks does not settle the outcome: the decoder's own code is what the game
    // receives. The same holds for the output call below.
    return decoder->SetDecodeInput(*input);
}

std::int32_t sceVdecswSetDecodeOutput(VdecDecoder* decoder, const OrbisVdecswFrameBuffer* frame) {
    if (const std::int32_t refused = CheckGiven(decoder, frame); refused != 0) {
        return refused;
    }
    return decoder->SetDecodeOutput(*frame);
}

namespace {

// Common body of the waiting and the Try call, which differ only in the flag they pass: true for
// Sync, false for TrySync.
std::int32_t SyncInput(VdecDecoder* decoder, OrbisVdecswInputResult* result, bool wait) {
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    if (!Writable(result, sizeof(*result))) {
        return Videodec::RefuseArguments(Front);
    }
    return decoder->SyncDecodeInput(*result, wait);
}

std::int32_t SyncOutput(VdecDecoder* decoder, OrbisVdecswOutputInfo* output, bool wait) {
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    // Unlike the input result, this record is judged by a shared helper and not by a plain sizeof
    // test, so the rule for what passes lives in Videodec.
    if (!Videodec::OutputInfoWritable(output)) {
        return Videodec::RefuseArguments(Front);
    }
    return decoder->SyncDecodeOutput(*output, wait);
}

} // namespace

std::int32_t sceVdecswSyncDecodeInput(VdecDecoder* decoder, OrbisVdecswInputResult* result) {
    return SyncInput(decoder, result, true);
}

std::int32_t sceVdecswTrySyncDecodeInput(VdecDecoder* decoder, OrbisVdecswInputResult* result) {
    return SyncInput(decoder, result, false);
}

std::int32_t sceVdecswSyncDecodeOutput(VdecDecoder* decoder, OrbisVdecswOutputInfo* output) {
    return SyncOutput(decoder, output, true);
}

std::int32_t sceVdecswTrySyncDecodeOutput(VdecDecoder* decoder, OrbisVdecswOutputInfo* output) {
    return SyncOutput(decoder, output, false);
}

// Takes no decoder, so the registry is not consulted; the picture information is found from the
// output record alone.
std::int32_t sceVdecswGetPictureInfo(const OrbisVdecswOutputInfo* output, void* picture) {
    // Any codec but AVC counts as HEVC.
    return Videodec::GetPictureInfo(output, HevcPictureInfoSize, picture, false, Front);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    // The strings are the keys by which imports are matched, so they must stay exact to the
    // character; one altered key leaves that import without its function.
    add("hIgrg5h4V6s", sceVdecswAllocateComputeQueue);
    add("+L5ArV1tPGA", sceVdecswCreateDecoder);
    add("ecUtPX+dBYk", sceVdecswDeleteDecoder);
    add("5Y6nZqIZvBg", sceVdecswFinalizeDecodeSequence);
    // Three identifiers lead to the same function, so a game gets identical behaviour whichever of
    // them it imports.
    add("ihNT-uuEAr4", sceVdecswGetPictureInfo);
    add("PzF+L5zXoyg", sceVdecswGetPictureInfo);
    add("FzECy3Wxxas", sceVdecswGetPictureInfo);
    add("0moTubWCsTM", sceVdecswQueryComputeMemoryInfo);
    add("A+2M7EivuOU", sceVdecswQueryDecoderMemoryInfo);
    add("fX-zOOefbbs", sceVdecswReleaseComputeQueue);
    add("veb-YBrOqo0", sceVdecswResetDecoder);
    add("aqMiF0AgUYI", sceVdecswSetDecodeInput);
    add("rgtMCOpyBSc", sceVdecswSetDecodeOutput);
    add("AAMM-Q1X0g0", sceVdecswSyncDecodeInput);
    add("tWiSgXov8GM", sceVdecswSyncDecodeOutput);
    add("l4sQYy5wPkc", sceVdecswTrySyncDecodeInput);
    add("kMBw37oH8nI", sceVdecswTrySyncDecodeOutput);
}

} // namespace Libraries::Vdecsw
