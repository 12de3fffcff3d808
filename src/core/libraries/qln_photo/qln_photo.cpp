/*
 * Wires the photo functions into the symbol resolver for the supported game and does nothing for
 * any other title. The gallery is set up first, then each export's identifier is mapped to its
 * handler, with one shared function answering 0 for the exports that do no work.
 */
#include "core/libraries/qln_photo/qln_photo.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_photo/photo_gallery.h"

namespace Libraries::QlnPhoto {

namespace {
// Takes no arguments, so an export bound to it reports 0 and leaves the caller's output buffers as
// they were.
std::int32_t ReturnZero() {
    return 0;
}
} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Tested first, so for other titles neither the gallery is set up nor a symbol added.
    if (!QlnOnline::IsGameTitle()) {
        return;
    }
    LOG_INFO(Lib_Jpeg, "Quillon: photo mode runs on HLE");
    Gallery::Setup();
    // Each of these objects carries one library name, so a function has to be added through the
    // object of the library the game imports it from.
    const LibExports jpeg_enc{sym, "libSceJpegEnc"};
    const LibExports jpeg_dec{sym, "libSceJpegDec"};
    const LibExports content_export{sym, "libSceContentExport"};
    const LibExports content_search{sym, "libSceContentSearch"};
    const LibExports content_delete{sym, "libSceContentDelete"};
    jpeg_enc("K+rocojkr-I", sceJpegEncCreate);
    jpeg_enc("j1LyMdaM+C0", sceJpegEncDelete);
    jpeg_enc("QbrU0cUghEM", sceJpegEncEncode);
    jpeg_enc("o6ZgXfFdWXQ", sceJpegEncQueryMemorySize);
    jpeg_dec("uNAUmANZMEw", sceJpegDecQueryMemorySize);
    jpeg_dec("JPh3Zgg0Zwc", sceJpegDecCreate);
    jpeg_dec("Hwh11+m5KoI", sceJpegDecDelete);
    jpeg_dec("LSinoSQH790", sceJpegDecParseHeader);
    jpeg_dec("1kzQRoWEgSA", sceJpegDecDecode);
    content_export("FzEWeYnAFlI", ReturnZero);
    content_export("FCygF4Ec4so", ReturnZero);
    content_export("AOWqIYsgVHs", sceContentExportFromData);
    content_export("uZTQHI50WpY", sceContentExportFromDataWithThumbnail);
    content_export("tb3cZTCl8Ps", ReturnZero);
    content_export("+KDWny9Y-6k", ReturnZero);
    content_search("dPj4ZtRcIWk", ReturnZero);
    content_search("1xSZodB2geA", ReturnZero);
    content_search("FRT4EYtZU1Y", sceContentSearchGetMyApplicationIndex);
    content_search("o-RBPV0qr8c", sceContentSearchGetNumOfContent);
    content_search("TEW3IKxYfXc", sceContentSearchSearchContent);
    content_search("bjAlYWwRTJA", sceContentSearchOpenMetadataByContentId);
    content_search("ruNe-FgCzO8", sceContentSearchGetMetadataValue);
    content_search("-YbpaF0XS-I", ReturnZero);
    content_delete("zoxb0wEChEM", ReturnZero);
    content_delete("pXJh3aVk8Ks", sceContentDeleteById);
    content_delete("5XLSih32qHA", ReturnZero);
}

} // namespace Libraries::QlnPhoto
