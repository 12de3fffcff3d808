// The game's photo layer: the console JPEG decoder, the photo-mode JPEG encoder (which stores
// each photo the game takes in the host gallery from the renderer's own read-back) and the
// content export, search and delete functions through which the game's album lists, shows and
// deletes the gallery's photos. Registered ahead of every other library, for the game's
// releases only, so its NIDs win over later registrations of the same NIDs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/jpeg/jpegenc.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnPhoto {

void RegisterLib(Core::Loader::SymbolsResolver* sym);

#include "core/libraries/qln_photo/qln_photo_errors.inc"

// The console functions, as the game calls them.
// The encoder's handle functions are the JPEG encoder library's own, registered again here.
using JpegEnc::sceJpegEncCreate;
using JpegEnc::sceJpegEncDelete;
using JpegEnc::sceJpegEncQueryMemorySize;
std::int32_t sceJpegEncEncode(void* handle, const void* param, void* output);

std::int32_t sceJpegDecQueryMemorySize(const void* param);
std::int32_t sceJpegDecCreate(const void* param, void* memory, std::uint32_t memory_size,
                              void** handle);
std::int32_t sceJpegDecDelete(void* handle);
std::int32_t sceJpegDecParseHeader(const void* stream, void* info);
std::int32_t sceJpegDecDecode(void* handle, const void* param, void* info);

std::int32_t ExportPending(const void* params, char* out, std::uint64_t out_size);
std::int32_t sceContentExportFromData(void* ignored, const void* params, void*, void*, void*,
                                      char* out, std::uint64_t out_size);
std::int32_t sceContentExportFromDataWithThumbnail(void* ignored, const void* params, void*, void*,
                                                   void*, char* out, std::uint64_t out_size);
std::int32_t sceContentSearchGetMyApplicationIndex(std::uint32_t* index);
std::int32_t sceContentSearchGetNumOfContent(void*, void*, std::uint32_t* count,
                                             std::uint64_t* second);
std::int32_t sceContentSearchSearchContent(const void* query, std::int32_t kind, void*, void*,
                                           std::uint32_t start, std::uint32_t max,
                                           std::uint64_t* found, void* records,
                                           std::uint64_t* extra);
std::int32_t sceContentSearchOpenMetadataByContentId(std::uint64_t content_id,
                                                     std::uint32_t* handle);
std::int32_t sceContentSearchGetMetadataValue(std::uint64_t handle, const char* key, void* value);
std::int32_t sceContentDeleteById(std::uint64_t content_id);

} // namespace Libraries::QlnPhoto
