#include <fmt/format.h>

#include "core/libraries/font/font.h"
#include "core/libraries/font/fontft_internal.h"
#include "core/libraries/libs.h"

namespace Libraries::FontFt {

namespace {

constexpr const char* LibraryName = "libSceFontFt";
constexpr int LibraryVersion = 1;

#define FT_STUB(name)                                                                              \
    std::int32_t name() {                                                                          \
        LOG_ERROR(Lib_FontFt, "(STUBBED) called");                                                 \
        return 0;                                                                                  \
    }
FT_STUB(sceFontFtInitAliases)
FT_STUB(sceFontFtSetAliasFont)
FT_STUB(sceFontFtSetAliasPath)
FT_STUB(sceFontFtSupportBdf)
FT_STUB(sceFontFtSupportCid)
FT_STUB(sceFontFtSupportFontFormats)
FT_STUB(sceFontFtSupportOpenType)
FT_STUB(sceFontFtSupportOpenTypeOtf)
FT_STUB(sceFontFtSupportOpenTypeTtf)
FT_STUB(sceFontFtSupportPcf)
FT_STUB(sceFontFtSupportPfr)
FT_STUB(sceFontFtSupportSystemFonts)
FT_STUB(sceFontFtSupportTrueType)
FT_STUB(sceFontFtSupportTrueTypeGx)
FT_STUB(sceFontFtSupportType1)
FT_STUB(sceFontFtSupportType42)
FT_STUB(sceFontFtSupportWinFonts)
FT_STUB(sceFontFtTermAliases)
FT_STUB(sceFontSelectGlyphsFt)
#undef FT_STUB

} // namespace

const void* sceFontSelectLibraryFt(std::uint32_t value) {
    LOG_INFO(Lib_FontFt, "called");
    LOG_DEBUG(Lib_FontFt, "params:\nvalue: {}\n", value);
    return value == 0 ? Font::Internal::LibrarySelection() : nullptr;
}

const void* sceFontSelectRendererFt(std::uint32_t value) {
    LOG_INFO(Lib_FontFt, "called");
    LOG_DEBUG(Lib_FontFt, "params:\nvalue: {}\n", value);
    return value == 0 ? Font::Internal::RendererSelection() : nullptr;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, auto function) {
        LIB_FUNCTION(sym, nid, LibraryName, LibraryVersion, LibraryName, function);
    };
    add("e60aorDdpB8", sceFontFtInitAliases);
    add("BxcmiMc3UaA", sceFontFtSetAliasFont);
    add("MEWjebIzDEI", sceFontFtSetAliasPath);
    add("ZcQL0iSjvFw", sceFontFtSupportBdf);
    add("LADHEyFTxRQ", sceFontFtSupportCid);
    add("+jqQjsancTs", sceFontFtSupportFontFormats);
    add("oakL15-mBtc", sceFontFtSupportOpenType);
    add("dcQeaDr8UJc", sceFontFtSupportOpenTypeOtf);
    add("2KXS-HkZT3c", sceFontFtSupportOpenTypeTtf);
    add("H0mJnhKwV-s", sceFontFtSupportPcf);
    add("S2mw3sYplAI", sceFontFtSupportPfr);
    add("+ehNXJPUyhk", sceFontFtSupportSystemFonts);
    add("4BAhDLdrzUI", sceFontFtSupportTrueType);
    add("Utlzbdf+g9o", sceFontFtSupportTrueTypeGx);
    add("nAfQ6qaL1fU", sceFontFtSupportType1);
    add("X9+pzrGtBus", sceFontFtSupportType42);
    add("w0hI3xsK-hc", sceFontFtSupportWinFonts);
    add("w5sfH9r8ZJ4", sceFontFtTermAliases);
    add("ojW+VKl4Ehs", sceFontSelectGlyphsFt);
    add("oM+XCzVG3oM", sceFontSelectLibraryFt);
    add("Xx974EW-QFY", sceFontSelectRendererFt);
}

} // namespace Libraries::FontFt

namespace Libraries::Font {

std::vector<ExportName> FtExportNames() {
    return {
        {"e60aorDdpB8", "sceFontFtInitAliases"},
        {"BxcmiMc3UaA", "sceFontFtSetAliasFont"},
        {"MEWjebIzDEI", "sceFontFtSetAliasPath"},
        {"ZcQL0iSjvFw", "sceFontFtSupportBdf"},
        {"LADHEyFTxRQ", "sceFontFtSupportCid"},
        {"+jqQjsancTs", "sceFontFtSupportFontFormats"},
        {"oakL15-mBtc", "sceFontFtSupportOpenType"},
        {"dcQeaDr8UJc", "sceFontFtSupportOpenTypeOtf"},
        {"2KXS-HkZT3c", "sceFontFtSupportOpenTypeTtf"},
        {"H0mJnhKwV-s", "sceFontFtSupportPcf"},
        {"S2mw3sYplAI", "sceFontFtSupportPfr"},
        {"+ehNXJPUyhk", "sceFontFtSupportSystemFonts"},
        {"4BAhDLdrzUI", "sceFontFtSupportTrueType"},
        {"Utlzbdf+g9o", "sceFontFtSupportTrueTypeGx"},
        {"nAfQ6qaL1fU", "sceFontFtSupportType1"},
        {"X9+pzrGtBus", "sceFontFtSupportType42"},
        {"w0hI3xsK-hc", "sceFontFtSupportWinFonts"},
        {"w5sfH9r8ZJ4", "sceFontFtTermAliases"},
        {"ojW+VKl4Ehs", "sceFontSelectGlyphsFt"},
        {"oM+XCzVG3oM", "sceFontSelectLibraryFt"},
        {"Xx974EW-QFY", "sceFontSelectRendererFt"},
    };
}

} // namespace Libraries::Font
