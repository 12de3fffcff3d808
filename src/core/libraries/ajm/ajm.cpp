/*
 * Receives the game's libSceAjm calls and passes them to the context they name. Each call on a
 * context goes through OnContext, which turns the id into an AjmContext or answers with an error,
 * so the work on modules, instances and batches happens in that class. A game first gets a context
 * id from sceAjmInitialize, then creates instances in it and starts batches, which it waits for or
 * cancels by id. RegisterLib ties the functions to the identifiers under which the game imports
 * them.
 */
#include "core/libraries/ajm/ajm.h"

#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/ajm/ajm_context.h"
#include "core/libraries/libs.h"

namespace Libraries::Ajm {

namespace {

constexpr const char* LibraryName = "libSceAjm";

// Serves the log lines only. A type without a name gives an empty text and is still passed on, so
// refusing it is left to the context.
std::string_view CodecTypeName(AjmCodecType type) {
    switch (type) {
    case AjmCodecType::Mp3Dec:
        return "Mp3Dec";
    case AjmCodecType::At9Dec:
        return "At9Dec";
    case AjmCodecType::M4aacDec:
        return "M4aacDec";
    default:
        return "";
    }
}

// The one answer shared by the entry points below that do no work of their own.
LIB_STUB(Lib_Ajm, Stub)

// The calls on a context: ORBIS_AJM_ERROR_INVALID_CONTEXT for an id that names none, else what
// `act` answers for it.
template <typename Act>
std::int32_t OnContext(std::uint32_t context, Act act) {
    AjmContext* const ctx = FindContext(context);
    if (ctx == nullptr) {
        return ORBIS_AJM_ERROR_INVALID_CONTEXT;
    }
    return act(*ctx);
}

} // namespace

std::int32_t sceAjmInitialize(std::int64_t reserved, std::uint32_t* out_context) {
    LOG_INFO(Lib_Ajm, "called reserved = {}", reserved);
    // Tested before CreateContext, so that a refused call leaves no context behind whose id the
    // game never learns.
    if (reserved != 0 || out_context == nullptr) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    *out_context = CreateContext();
    return ORBIS_OK;
}

std::int32_t sceAjmFinalize() {
    return Stub();
}

std::int32_t sceAjmModuleRegister(std::uint32_t context, AjmCodecType codec_type,
                                  std::int64_t reserved) {
    LOG_INFO(Lib_Ajm, "called context = {}, codec_type = {}", context, CodecTypeName(codec_type));
    // Comes before the context lookup: a call with both a nonzero reserved and an unknown context
    // gets the parameter error.
    if (reserved != 0) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    return OnContext(context, [&](AjmContext& ctx) { return ctx.ModuleRegister(codec_type); });
}

std::int32_t sceAjmModuleUnregister() {
    return Stub();
}

std::int32_t sceAjmInstanceCreate(std::uint32_t context, AjmCodecType codec_type,
                                  std::uint64_t flags, std::uint32_t* out_instance) {
    LOG_INFO(Lib_Ajm, "called context = {}, codec_type = {}, flags = {:#x}", context,
             CodecTypeName(codec_type), flags);
    const std::int32_t result = OnContext(context, [&](AjmContext& ctx) {
        return ctx.InstanceCreate(codec_type, flags, out_instance);
    });
    // The id is read back only on success; after a failure out_instance may be null or unwritten.
    if (result == ORBIS_OK) {
        LOG_INFO(Lib_Ajm, "instance = {}", *out_instance);
    }
    return result;
}

std::int32_t sceAjmInstanceDestroy(std::uint32_t context, std::uint32_t instance) {
    LOG_INFO(Lib_Ajm, "called context = {}, instance = {}", context, instance);
    return OnContext(context, [&](AjmContext& ctx) { return ctx.InstanceDestroy(instance); });
}

// An instance id carries its codec type in bits 14 to 18, so no context is needed: 0x8003 >> 14 is
// 2, M4aacDec. AJM_INSTANCE_STATISTICS, 0x80000, shifts to 32 and the mask turns that into 0, the
// value of Mp3Dec.
std::uint32_t sceAjmInstanceCodecType(std::uint32_t instance) {
    return (instance >> 14) & 0x1F;
}

// The priority is logged and has no other effect, and nothing is written to batch_error. The game
// gets the batch's id through out_batch.
std::int32_t sceAjmBatchStartBuffer(std::uint32_t context, const std::uint8_t* batch,
                                    std::uint32_t batch_size, std::int32_t priority,
                                    void* batch_error, std::uint32_t* out_batch) {
    LOG_TRACE(Lib_Ajm, "called context = {}, batch_size = {:#x}, priority = {}", context,
              batch_size, priority);
    (void)batch_error;
    return OnContext(context, [&](AjmContext& ctx) {
        return ctx.BatchStartBuffer(batch, batch_size, out_batch);
    });
}

// The timeout is handed on unchanged, and batch_error is left untouched here too, so the status is
// the only sign of failure.
std::int32_t sceAjmBatchWait(std::uint32_t context, std::uint32_t batch, std::uint32_t timeout,
                             void* batch_error) {
    LOG_TRACE(Lib_Ajm, "called context = {}, batch = {}, timeout = {}", context, batch, timeout);
    (void)batch_error;
    return OnContext(context, [&](AjmContext& ctx) { return ctx.BatchWait(batch, timeout); });
}

std::int32_t sceAjmBatchCancel(std::uint32_t context, std::uint32_t batch) {
    LOG_INFO(Lib_Ajm, "called context_id = {} batch_id = {}", context, batch);
    return OnContext(context, [&](AjmContext& ctx) { return ctx.BatchCancel(batch); });
}

namespace {

// From here on the functions are reached only through the table in RegisterLib, which is why they
// are local to this file.
std::int32_t sceAjmBatchErrorDump() {
    return Stub();
}
std::int32_t sceAjmDecAt9ParseConfigData() {
    return Stub();
}
std::int32_t sceAjmInstanceExtend() {
    return Stub();
}
std::int32_t sceAjmInstanceSwitch() {
    return Stub();
}
// Reports success without recording the memory, so a game that registers its buffers first can go
// on; sceAjmMemoryUnregister matches it and has nothing to undo.
std::int32_t sceAjmMemoryRegister() {
    return ORBIS_OK;
}
std::int32_t sceAjmMemoryUnregister() {
    return ORBIS_OK;
}
std::int32_t sceAjmStrError() {
    return Stub();
}

} // namespace

// The identifier strings are what the game's imports are matched by, so they must stay exactly as
// written. The game calls with the console's argument lists, so a changed signature breaks the
// call even though this table still compiles.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("NVDXiUesSbA", sceAjmBatchCancel);
    add("WfAiBW8Wcek", sceAjmBatchErrorDump);
    add("dmDybN--Fn8", sceAjmBatchJobControlBufferRa);
    add("stlghnic3Jc", sceAjmBatchJobInlineBuffer);
    add("ElslOCpOIns", sceAjmBatchJobRunBufferRa);
    add("7jdAXK+2fMo", sceAjmBatchJobRunSplitBufferRa);
    add("fFFkk0xfGWs", sceAjmBatchStartBuffer);
    add("-qLsfDAywIY", sceAjmBatchWait);
    add("1t3ixYNXyuc", sceAjmDecAt9ParseConfigData);
    add("eDFeTyi+G3Y", sceAjmDecMp3ParseFrame);
    add("MHur6qCsUus", sceAjmFinalize);
    add("dl+4eHSzUu4", sceAjmInitialize);
    add("diXjQNiMu-s", sceAjmInstanceCodecType);
    add("AxoDrINp4J8", sceAjmInstanceCreate);
    add("RbLbuKv8zho", sceAjmInstanceDestroy);
    add("YDFR0dDVGAg", sceAjmInstanceExtend);
    add("rgLjmfdXocI", sceAjmInstanceSwitch);
    add("bkRHEYG6lEM", sceAjmMemoryRegister);
    add("pIpGiaYkHkM", sceAjmMemoryUnregister);
    add("Q3dyFuwGn64", sceAjmModuleRegister);
    add("Wi7DtlLV+KI", sceAjmModuleUnregister);
    add("AxhcqVv5AYU", sceAjmStrError);
}

} // namespace Libraries::Ajm
