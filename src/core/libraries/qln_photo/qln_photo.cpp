#include "core/libraries/qln_photo/qln_photo.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_photo/photo_gallery.h"

namespace Libraries::QlnPhoto {

namespace {
std::int32_t ReturnZero() {
    return 0;
}
} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    if (!QlnOnline::IsGameTitle()) {
        return;
    }
    LOG_INFO(Lib_Jpeg, "Quillon: photo mode runs on HLE");
    Gallery::Setup();
    const auto add = [sym](const char* nid, const char* library, auto function) {
        LIB_FUNCTION(sym, nid, library, 1, library, function);
    };
    constexpr const char* Enc = "libSceJpegEnc";
    constexpr const char* Dec = "libSceJpegDec";
    constexpr const char* Export = "libSceContentExport";
    constexpr const char* Search = "libSceContentSearch";
    constexpr const char* Delete = "libSceContentDelete";
    add("K+rocojkr-I", Enc, sceJpegEncCreate);
    add("j1LyMdaM+C0", Enc, sceJpegEncDelete);
    add("QbrU0cUghEM", Enc, sceJpegEncEncode);
    add("o6ZgXfFdWXQ", Enc, sceJpegEncQueryMemorySize);
    add("uNAUmANZMEw", Dec, sceJpegDecQueryMemorySize);
    add("JPh3Zgg0Zwc", Dec, sceJpegDecCreate);
    add("Hwh11+m5KoI", Dec, sceJpegDecDelete);
    add("LSinoSQH790", Dec, sceJpegDecParseHeader);
    add("1kzQRoWEgSA", Dec, sceJpegDecDecode);
    add("FzEWeYnAFlI", Export, ReturnZero);
    add("FCygF4Ec4so", Export, ReturnZero);
    add("AOWqIYsgVHs", Export, sceContentExportFromData);
    add("uZTQHI50WpY", Export, sceContentExportFromDataWithThumbnail);
    add("tb3cZTCl8Ps", Export, ReturnZero);
    add("+KDWny9Y-6k", Export, ReturnZero);
    add("dPj4ZtRcIWk", Search, ReturnZero);
    add("1xSZodB2geA", Search, ReturnZero);
    add("FRT4EYtZU1Y", Search, sceContentSearchGetMyApplicationIndex);
    add("o-RBPV0qr8c", Search, sceContentSearchGetNumOfContent);
    add("TEW3IKxYfXc", Search, sceContentSearchSearchContent);
    add("bjAlYWwRTJA", Search, sceContentSearchOpenMetadataByContentId);
    add("ruNe-FgCzO8", Search, sceContentSearchGetMetadataValue);
    add("-YbpaF0XS-I", Search, ReturnZero);
    add("zoxb0wEChEM", Delete, ReturnZero);
    add("pXJh3aVk8Ks", Delete, sceContentDeleteById);
    add("5XLSih32qHA", Delete, ReturnZero);
}

} // namespace Libraries::QlnPhoto
