/*
 * Connects the font library's FreeType exports to the guest's symbol resolver and hands out the
 * two tables through which the back end is reached. RegisterLib binds export identifiers to
 * functions, and FtExportNames returns the same identifiers paired with names as plain data, so a
 * change to one list has to be made in the other too. The selection functions do no font work
 * themselves: they return pointers to tables built in the back end, whose entries are called
 * later.
 */
#include <fmt/format.h>

#include "core/libraries/font/font.h"
#include "core/libraries/font/fontft_internal.h"
#include "core/libraries/libs.h"

namespace Libraries::FontFt {

namespace {

constexpr const char* LibraryName = "libSceFontFt";

// These functions have internal linkage and are reachable only through the addresses RegisterLib
// takes. The two selection functions stand outside this namespace, so other code can link to them.
LIB_STUB(Lib_FontFt, sceFontFtInitAliases)
LIB_STUB(Lib_FontFt, sceFontFtSetAliasFont)
LIB_STUB(Lib_FontFt, sceFontFtSetAliasPath)
LIB_STUB(Lib_FontFt, sceFontFtSupportBdf)
LIB_STUB(Lib_FontFt, sceFontFtSupportCid)
LIB_STUB(Lib_FontFt, sceFontFtSupportFontFormats)
LIB_STUB(Lib_FontFt, sceFontFtSupportOpenType)
LIB_STUB(Lib_FontFt, sceFontFtSupportOpenTypeOtf)
LIB_STUB(Lib_FontFt, sceFontFtSupportOpenTypeTtf)
LIB_STUB(Lib_FontFt, sceFontFtSupportPcf)
LIB_STUB(Lib_FontFt, sceFontFtSupportPfr)
LIB_STUB(Lib_FontFt, sceFontFtSupportSystemFonts)
LIB_STUB(Lib_FontFt, sceFontFtSupportTrueType)
LIB_STUB(Lib_FontFt, sceFontFtSupportTrueTypeGx)
LIB_STUB(Lib_FontFt, sceFontFtSupportType1)
LIB_STUB(Lib_FontFt, sceFontFtSupportType42)
LIB_STUB(Lib_FontFt, sceFontFtSupportWinFonts)
LIB_STUB(Lib_FontFt, sceFontFtTermAliases)
LIB_STUB(Lib_FontFt, sceFontSelectGlyphsFt)

} // namespace

// Zero is the one value accepted; 1, for instance, yields null. The table is shared by the whole
// process and must not be freed, and its address matters, because the renderer compares it to
// recognise the back end's own table.
const void* sceFontSelectLibraryFt(std::uint32_t value) {
    LOG_INFO(Lib_FontFt, "called");
    LOG_DEBUG(Lib_FontFt, "params:\nvalue: {}\n", value);
    return value == 0 ? Font::Internal::LibrarySelection() : nullptr;
}

// Works like the library selection: zero returns the shared renderer table, which is filled on the
// first request, and other values return null.
const void* sceFontSelectRendererFt(std::uint32_t value) {
    LOG_INFO(Lib_FontFt, "called");
    LOG_DEBUG(Lib_FontFt, "params:\nvalue: {}\n", value);
    return value == 0 ? Font::Internal::RendererSelection() : nullptr;
}

// Each identifier has to stay paired with its function, since the resolver is given the identifier
// and not the C++ name.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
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

// Builds a new vector on each call, so the caller owns the result and may sort or change it.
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
