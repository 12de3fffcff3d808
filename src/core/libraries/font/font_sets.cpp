/*
 * Turns a numeric font set type into FreeType faces, read from the configured font directory or
 * else from bundled Noto fonts. sceFontOpenFontSet builds a whole handle under the library lock:
 * it loads the primary font, adds fallback faces to the FontState, registers them in the library's
 * font table and stores the handle's magic last. AttachSystemFont is the shorter route, which
 * gives an existing FontState its faces without using that table. Both share the file tables, the
 * path search and the fallback plan. A state recognises fonts it already holds by lower-case file
 * name, whatever their folder.
 */
#include "core/libraries/font/font_sets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <freetype/tttables.h>

#include "common/io_file.h"
#include "common/string_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font.h"
#include "core/libraries/font/font_open.h"
#include "core/libraries/font/fontft_internal.h"
#include "imgui/notifications.h"

namespace Libraries::Font {

namespace {

// Pairs a full 32-bit font set type with its primary font file. The type is matched as a whole,
// while the language and weight helpers below pick out its individual bytes.
struct SetTypeRow {
    u32 type;
    const char* file;
};

// Links two names under which the same font may be stored. FindFontFileByAlias reads the pair in
// both directions, comparing case exactly.
struct AliasRow {
    const char* upper;
    const char* file;
};

// SystemFontSetFile scans from the top, so the order of rows has no effect as long as no type is
// repeated; of two equal types the first would win. The array size is written out, so a new row
// needs a higher count.
constexpr std::array<SetTypeRow, 88> SystemFontSetTable{{
    {0x18070043, "SST-Light.otf"},
    {0x18070044, "SST-Roman.otf"},
    {0x18070045, "SST-Medium.otf"},
    {0x18070047, "SST-Bold.otf"},
    {0x18070053, "SSTVietnamese-Light.otf"},
    {0x18070054, "SSTVietnamese-Roman.otf"},
    {0x18070055, "SSTVietnamese-Medium.otf"},
    {0x18070057, "SSTVietnamese-Bold.otf"},
    {0x180700C3, "SST-Light.otf"},
    {0x180700C4, "SST-Roman.otf"},
    {0x180700C5, "SST-Medium.otf"},
    {0x180700C7, "SST-Bold.otf"},
    {0x18070444, "SSTJpPro-Regular.otf"},
    {0x18070447, "SSTJpPro-Bold.otf"},
    {0x18070454, "SSTJpPro-Regular.otf"},
    {0x18070457, "SSTJpPro-Bold.otf"},
    {0x180704C4, "SSTJpPro-Regular.otf"},
    {0x180704C7, "SSTJpPro-Bold.otf"},
    {0x18071053, "SSTVietnamese-Light.otf"},
    {0x18071054, "SSTVietnamese-Roman.otf"},
    {0x18071055, "SSTVietnamese-Medium.otf"},
    {0x18071057, "SSTVietnamese-Bold.otf"},
    {0x18071454, "SSTJpPro-Regular.otf"},
    {0x18071457, "SSTJpPro-Bold.otf"},
    {0x18072444, "SSTJpPro-Regular.otf"},
    {0x18072447, "SSTJpPro-Bold.otf"},
    {0x180724C4, "SSTJpPro-Regular.otf"},
    {0x180724C7, "SSTJpPro-Bold.otf"},
    {0x18073454, "SSTJpPro-Regular.otf"},
    {0x18073457, "SSTJpPro-Bold.otf"},
    {0x180734D4, "SSTJpPro-Regular.otf"},
    {0x180734D7, "SSTJpPro-Bold.otf"},
    {0x18078044, "DFHEI5-SONY.ttf"},
    {0x180780C4, "DFHEI5-SONY.ttf"},
    {0x18079054, "DFHEI5-SONY.ttf"},
    {0x1807A044, "DFHEI5-SONY.ttf"},
    {0x1807A0C4, "DFHEI5-SONY.ttf"},
    {0x1807A444, "SSTJpPro-Regular.otf"},
    {0x1807A4C4, "SSTJpPro-Regular.otf"},
    {0x1807AC44, "SCEPS4Yoongd-Medium.otf"},
    {0x1807ACC4, "DFHEI5-SONY.ttf"},
    {0x1807B054, "DFHEI5-SONY.ttf"},
    {0x1807B0D4, "DFHEI5-SONY.ttf"},
    {0x1807B454, "SSTJpPro-Regular.otf"},
    {0x1807B4D4, "SSTJpPro-Regular.otf"},
    {0x1807BC54, "DFHEI5-SONY.ttf"},
    {0x1807BCD4, "DFHEI5-SONY.ttf"},
    {0x18080444, "SSTJpPro-Regular.otf"},
    {0x18080447, "SSTJpPro-Bold.otf"},
    {0x18080454, "SSTJpPro-Regular.otf"},
    {0x18080457, "SSTJpPro-Bold.otf"},
    {0x180804C4, "SSTJpPro-Regular.otf"},
    {0x180804C7, "SSTJpPro-Bold.otf"},
    {0x18081454, "SSTJpPro-Regular.otf"},
    {0x18081457, "SSTJpPro-Bold.otf"},
    {0x18082444, "SSTJpPro-Regular.otf"},
    {0x18082447, "SSTJpPro-Bold.otf"},
    {0x180824C4, "SSTJpPro-Regular.otf"},
    {0x180824C7, "SSTJpPro-Bold.otf"},
    {0x18083454, "SSTJpPro-Regular.otf"},
    {0x18083457, "SSTJpPro-Bold.otf"},
    {0x180834D4, "SSTJpPro-Regular.otf"},
    {0x180834D7, "SSTJpPro-Bold.otf"},
    {0x1808A444, "SSTJpPro-Regular.otf"},
    {0x1808A4C4, "SSTJpPro-Regular.otf"},
    {0x1808B454, "SSTJpPro-Regular.otf"},
    {0x1808B4D4, "SSTJpPro-Regular.otf"},
    {0x180C8044, "DFHEI5-SONY.ttf"},
    {0x180C80C4, "DFHEI5-SONY.ttf"},
    {0x180C9054, "DFHEI5-SONY.ttf"},
    {0x180CA044, "DFHEI5-SONY.ttf"},
    {0x180CA0C4, "DFHEI5-SONY.ttf"},
    {0x180CAC44, "DFHEI5-SONY.ttf"},
    {0x180CACC4, "DFHEI5-SONY.ttf"},
    {0x180CB054, "DFHEI5-SONY.ttf"},
    {0x180CB0D4, "DFHEI5-SONY.ttf"},
    {0x180CBC54, "DFHEI5-SONY.ttf"},
    {0x180CBCD4, "DFHEI5-SONY.ttf"},
    {0x18170043, "SST-LightItalic.otf"},
    {0x18170044, "SST-Italic.otf"},
    {0x18170045, "SST-MediumItalic.otf"},
    {0x18170047, "SST-BoldItalic.otf"},
    {0x18170444, "SSTJpPro-Regular.otf"},
    {0x18170447, "SSTJpPro-Bold.otf"},
    {0x18370044, "SSTTypewriter-Roman.otf"},
    {0x18370047, "SSTTypewriter-Bd.otf"},
    {0x18370444, "SSTJpPro-Regular.otf"},
    {0x18370447, "SSTJpPro-Bold.otf"},
}};
constexpr std::array<AliasRow, 41> FontFileAliasTable{{
    {"SST-EU-ROMAN-L.OTF", "SST-Light.otf"},
    {"SST-EU-ROMAN.OTF", "SST-Roman.otf"},
    {"SST-EU-ROMAN-M.OTF", "SST-Medium.otf"},
    {"SST-EU-ROMAN-R.OTF", "SST-Roman.otf"},
    {"SST-EU-ROMAN-I.OTF", "SST-Italic.otf"},
    {"SST-EU-ROMAN-B.OTF", "SST-Bold.otf"},
    {"SST-EU-ROMAN-BI.OTF", "SST-BoldItalic.otf"},
    {"SST-ITALIC-L.OTF", "SST-LightItalic.otf"},
    {"SST-ITALIC-R.OTF", "SST-Italic.otf"},
    {"SST-ITALIC-M.OTF", "SST-MediumItalic.otf"},
    {"SST-ITALIC-B.OTF", "SST-BoldItalic.otf"},
    {"SST-TYPEWRITER-R.OTF", "SSTTypewriter-Roman.otf"},
    {"SST-TYPEWRITER-B.OTF", "SSTTypewriter-Bd.otf"},
    {"SST-JPPRO-R.OTF", "SSTJpPro-Regular.otf"},
    {"SST-JPPRO-B.OTF", "SSTJpPro-Bold.otf"},
    {"SST-CNGB-HEI-R.TTF", "DFHEI5-SONY.ttf"},
    {"SST-ARIB-STD-B24-R.TTF", "SSTAribStdB24-Regular.ttf"},
    {"SST-ARABIC-R.OTF", "SSTArabic-Roman.otf"},
    {"SST-ARABIC-L.OTF", "SSTArabic-Light.otf"},
    {"SST-ARABIC-M.OTF", "SSTArabic-Medium.otf"},
    {"SST-ARABIC-B.OTF", "SSTArabic-Bold.otf"},
    {"SCE-EXT-HANGUL-L.OTF", "SCEPS4Yoongd-Light.otf"},
    {"SCE-EXT-HANGUL-R.OTF", "SCEPS4Yoongd-Medium.otf"},
    {"SCE-EXT-HANGUL-B.OTF", "SCEPS4Yoongd-Bold.otf"},
    {"SSTCC-SERIF-MONO.OTF", "e046323ms.ttf"},
    {"SSTCC-SERIF.OTF", "e046323ts.ttf"},
    {"SSTCC-SANSSERIF-MONO.OTF", "n023055ms.ttf"},
    {"SSTCC-SANSSERIF.OTF", "n023055ts.ttf"},
    {"SSTCC-CUSUAL.OTF", "d013013ds.ttf"},
    {"SSTCC-CURSIVE.OTF", "k006004ds.ttf"},
    {"SSTCC-SMALLCAPITAL.OTF", "c041056ts.ttf"},
    {"SCE-JP-CATTLEYA-L.OTF", "SCE-RDC-R-JPN.otf"},
    {"SCE-JP-CATTLEYA-B.OTF", "SCE-RDC-B-JPN.otf"},
    {"SST-THAI-L.OTF", "SSTThai-Light.otf"},
    {"SST-THAI-R.OTF", "SSTThai-Roman.otf"},
    {"SST-THAI-M.OTF", "SSTThai-Medium.otf"},
    {"SST-THAI-B.OTF", "SSTThai-Bold.otf"},
    {"SST-VIETNAMESE-L.OTF", "SSTVietnamese-Light.otf"},
    {"SST-VIETNAMESE-R.OTF", "SSTVietnamese-Roman.otf"},
    {"SST-VIETNAMESE-M.OTF", "SSTVietnamese-Medium.otf"},
    {"SST-VIETNAMESE-B.OTF", "SSTVietnamese-Bold.otf"},
}};

// Id meaning that a member has no slot in the library's font table. The selector lookups skip
// members that carry it, and FirstMemberId returns it when nothing matches.
constexpr u32 Unset = 0xFFFFFFFFu;

// Guards g_notice_sink only; the shown flag is atomic and is tested without the lock.
std::mutex g_notice_mutex;
NoticeSink g_notice_sink;
std::atomic<bool> g_notice_shown{false};


// Uses the error_code overload so that an unreadable path does not throw. An entry whose type
// cannot be determined still counts as existing, and so does a directory; callers that need a real
// file use IsRegular.
bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

bool IsRegular(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool IsDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string FontDirSetting() {
    return EmulatorSettingsImpl::GetInstance()->GetFontDir().string();
}

// The same file beside `path`: from "font" to "font2" and back, else under either.
std::vector<std::filesystem::path> SiblingCandidates(const std::filesystem::path& path,
                                                     bool font2_first) {
    // For example, "fonts/font/a.otf" gives just "fonts/font2/a.otf", while "fonts/a.otf" gives
    // two candidates, one in each subfolder.
    const auto folder = path.parent_path();
    const auto name = path.filename();
    const auto last = folder.filename();
    if (last == "font") {
        return {folder.parent_path() / "font2" / name};
    }
    if (last == "font2") {
        return {folder.parent_path() / "font" / name};
    }
    // Both subfolders are offered either way. The flag matters when both hold the file, because
    // callers take the first candidate that works.
    if (font2_first) {
        return {folder / "font2" / name, folder / "font" / name};
    }
    return {folder / "font" / name, folder / "font2" / name};
}

// The language byte is bits 8 to 15 of the type: 0x18078044 gives 0x80, which is in the simplified
// Chinese list but not in the Japanese one. The lists overlap on purpose of the lookup: 0xBC is in
// all four, so one set can ask for several scripts.
bool LanguageIn(u32 type, std::initializer_list<u32> set) {
    const u32 language = (type >> 8) & 0xFF;
    return std::find(set.begin(), set.end(), language) != set.end();
}

bool IsJapanese(u32 type) {
    return LanguageIn(type, {0x04, 0x24, 0x34, 0x84, 0xA4, 0xAC, 0xB4, 0xBC});
}
bool IsKorean(u32 type) {
    return LanguageIn(type, {0x24, 0x34, 0xA0, 0xA4, 0xAC, 0xB0, 0xB4, 0xBC});
}
bool IsSimplifiedChinese(u32 type) {
    return LanguageIn(type, {0x80, 0x84, 0x90, 0xA0, 0xA4, 0xAC, 0xB0, 0xB4, 0xBC});
}
bool IsThaiLanguage(u32 type) {
    return LanguageIn(type, {0x10, 0x14, 0x34, 0x90, 0x94, 0xB0, 0xB4, 0xBC});
}
// The mask drops bits 4 and 7, so 0x47, 0x57, 0xC7 and 0xD7 all reduce to 0x47 and count as bold.
bool IsBold(u32 type) {
    return (type & 0x6F) == 0x47;
}
// Clearing bit 4 folds the 0xD3 to 0xD7 weights onto 0xC3 to 0xC7, so 0xD4 is tested as 0xC4.
// Weights without the top bit, such as 0x44, never match.
bool HasArabic(u32 type) {
    const u32 w = type & 0xEF;
    return w == 0xC3 || w == 0xC4 || w == 0xC5 || w == 0xC7;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return Common::ToLower(text).starts_with(Common::ToLower(prefix));
}

} // namespace

// This is the identity used to detect duplicates and to find members later. Folders are dropped,
// so two different files with the same name count as the same font.
std::string LowerFileName(const std::filesystem::path& path) {
    return Common::ToLower(path.filename().string());
}

// Returns null for a type that is not in the table. Both the path search and the fallback plan
// treat that as an unsupported set, so such a type gets no bundled font either.
const char* SystemFontSetFile(u32 set_type) {
    for (const SetTypeRow& row : SystemFontSetTable) {
        if (row.type == set_type) {
            return row.file;
        }
    }
    return nullptr;
}

// Looks at the direct entries only, without descending, which is why the caller asks about "font"
// and "font2" separately. Any read error counts as finding no fonts.
bool DirectoryHasFontFiles(const std::filesystem::path& dir) {
    if (!IsDirectory(dir)) {
        return false;
    }
    std::error_code error;
    std::filesystem::directory_iterator it{dir, error};
    if (error) {
        return false;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return false;
        }
        std::error_code status_error;
        // The entry's own type is read first and links are followed only when needed, so a link to
        // a font file is accepted while a link to a directory is not.
        auto type = it->symlink_status(status_error).type();
        if (type == std::filesystem::file_type::symlink ||
            type == std::filesystem::file_type::unknown) {
            type = it->status(status_error).type();
        }
        if (type != std::filesystem::file_type::regular) {
            continue;
        }
        const std::string ext = Common::ToLower(it->path().extension().string());
        if (ext == ".otf" || ext == ".ttf" || ext == ".ttc" || ext == ".otc") {
            return true;
        }
    }
    return false;
}

// Returns the folder that font file names are appended to, or an empty path when the setting is
// unusable. A setting that names a file yields that file's parent folder.
std::filesystem::path GetSysFontBaseDirImpl() {
    const std::filesystem::path dir = EmulatorSettingsImpl::GetInstance()->GetFontDir();
    if (dir.empty()) {
        LOG_ERROR(Lib_Font, "SystemFonts: FontsPath not set");
        return {};
    }
    if (IsDirectory(dir)) {
        // The configured folder itself is returned even when the fonts lie only in "font" or
        // "font2"; the search functions add those subfolders themselves.
        if (DirectoryHasFontFiles(dir) || DirectoryHasFontFiles(dir / "font") ||
            DirectoryHasFontFiles(dir / "font2")) {
            return dir;
        }
        LOG_ERROR(Lib_Font,
                  "SystemFonts: FontsPath '{}' contains no font files; expected files directly in "
                  "this directory or under 'font'/'font2'",
                  dir.string());
        return {};
    }
    if (IsRegular(dir)) {
        return dir.parent_path();
    }
    LOG_ERROR(Lib_Font, "SystemFonts: FontsPath '{}' is not a valid directory or file",
              dir.string());
    return {};
}

// An empty result means an unknown type or no usable base folder. A non-empty result does not
// prove that the file exists, so callers must still handle a failed load.
std::filesystem::path ResolveSystemFontPath(u32 set_type) {
    const char* file = SystemFontSetFile(set_type);
    if (file == nullptr) {
        LOG_ERROR(Lib_Font, "SystemFonts: unknown font set type=0x{:08X}", set_type);
        return {};
    }
    const std::filesystem::path base = GetSysFontBaseDirImpl();
    if (base.empty()) {
        return {};
    }
    const std::filesystem::path candidate = base / file;
    if (IsRegular(candidate)) {
        return candidate;
    }
    // If the base is itself "font" or "font2", its counterpart is a sibling folder; otherwise both
    // are subfolders of the base.
    std::vector<std::filesystem::path> others;
    if (base.filename() == "font") {
        others = {base.parent_path() / "font2" / file};
    } else if (base.filename() == "font2") {
        others = {base.parent_path() / "font" / file};
    } else {
        others = {base / "font" / file, base / "font2" / file};
    }
    for (const auto& other : others) {
        if (IsRegular(other)) {
            return other;
        }
    }
    // When no location has the file, the direct path is returned, so that the caller's load fails
    // on a meaningful name which can then be logged.
    return candidate;
}

// The base folder wins over "font", and "font" wins over "font2", when several hold the same name.
std::optional<std::filesystem::path> FindFontFileInDir(const std::filesystem::path& base,
                                                       const std::string& name) {
    for (const auto& candidate : {base / name, base / "font" / name, base / "font2" / name}) {
        if (Exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FindFontFileByAlias(const std::filesystem::path& base,
                                                         const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    // A match on the upper-case name settles the search, found or not. A match on the file name
    // keeps going after a miss, because a later row may offer another alias: SST-BoldItalic.otf
    // tries SST-EU-ROMAN-BI.OTF and then SST-ITALIC-B.OTF.
    for (const AliasRow& row : FontFileAliasTable) {
        if (name == row.upper) {
            return FindFontFileInDir(base, row.file);
        }
        if (name == row.file) {
            if (auto found = FindFontFileInDir(base, row.upper)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// The buffer is emptied first, so after a failure it never holds the bytes of an earlier file. An
// empty file still returns true here; LoadFontBytes is what rejects it.
bool ReadHostFileBytes(const std::filesystem::path& path, FontBytes& bytes) {
    bytes.clear();
    // Not blocking on anything but a regular file, and bounded before it is read.
    const Common::FS::FileContents contents = Common::FS::ReadRegularFile(path, MaxFontFileBytes);
    if (!contents) {
        return false;
    }
    bytes.assign(contents.bytes.begin(), contents.bytes.end());
    return true;
}

// Tries the bundled fonts, then the path itself, then the same name in the neighbouring "font" or
// "font2" folder. On failure the buffer is left empty. The face index is an output as well as an
// input, so callers must use its value after the call.
bool LoadFontBytes(const std::filesystem::path& path, FontBytes& bytes, u32& face_index) {
    bytes.clear();
    if (path.empty()) {
        return false;
    }
    // The generic form uses forward slashes on every platform, which is how the "@builtin/" names
    // are written. The lookup receives a pointer to the index so that it can select a face inside
    // a collection file.
    if (auto builtin = GetBuiltinFontBytes(path.generic_string(), &face_index)) {
        bytes.assign(builtin->begin(), builtin->end());
        return !bytes.empty();
    }
    // Files from the host are opened at face 0, whatever index the caller passed in.
    face_index = 0;
    if (ReadHostFileBytes(path, bytes) && !bytes.empty()) {
        return true;
    }
    for (const auto& candidate : SiblingCandidates(path, false)) {
        if (IsRegular(candidate) && ReadHostFileBytes(candidate, bytes) && !bytes.empty()) {
            return true;
        }
    }
    bytes.clear();
    return false;
}

// Chooses the bundled primary font from the name of the console font it replaces, then lists
// fallbacks for the other scripts the type asks for. For 0x1807BCD4 the file is DFHEI5-SONY.ttf,
// so the primary is the Sc font, followed by Latin, Arabic, Thai, Jp, Kr and Symbols. An unknown
// type leaves the primary empty, which callers must test.
BuiltinFallbackPlan MakeBuiltinFallbackPlan(u32 set_type) {
    BuiltinFallbackPlan plan;
    const char* main_file = SystemFontSetFile(set_type);
    if (main_file == nullptr) {
        return plan;
    }
    const u32 weight = set_type & 0xFF;
    const bool japanese = IsJapanese(set_type);
    const bool korean = IsKorean(set_type);
    const bool chinese = IsSimplifiedChinese(set_type);
    // The language byte alone is not enough: the weight byte must also be one of the 0x5x or 0xDx
    // values. AddConsoleMembers applies the same pair of conditions to the console's Thai fonts.
    const bool thai = IsThaiLanguage(set_type) &&
                      (weight == 0x53 || weight == 0x54 || weight == 0x55 || weight == 0x57 ||
                       weight == 0xD3 || weight == 0xD4 || weight == 0xD5 || weight == 0xD7);
    constexpr const char* Latin = "@builtin/NotoSans-Regular.ttf";
    constexpr const char* Arabic = "@builtin/NotoSansArabic-Regular.ttf";
    constexpr const char* Thai = "@builtin/NotoSansThai-Regular.ttf";
    constexpr const char* Jp = "@builtin/NotoSansCJK-Regular.jp.ttc";
    constexpr const char* Kr = "@builtin/NotoSansCJK-Regular.kr.ttc";
    constexpr const char* Sc = "@builtin/NotoSansCJK-Regular.sc.ttc";
    constexpr const char* Symbols = "@builtin/NotoSansSymbols2-Regular.ttf";
    const std::string file = main_file;
    if (Common::ToLower(file) == Common::ToLower("DFHEI5-SONY.ttf")) {
        plan.primary = Sc;
    } else if (StartsWithNoCase(file, "SCEPS4Yoongd-")) {
        plan.primary = Kr;
    } else if (StartsWithNoCase(file, "SSTJpPro-") || StartsWithNoCase(file, "SCE-RDC-")) {
        // Thai may also replace a font of another name when it is the sole script of these four:
        // 0x18071054 names SSTVietnamese-Roman.otf, but its language byte 0x10 is only in the Thai
        // list. Type 0x18070054 names the same file with language byte 0 and gets Latin.
        plan.primary = Jp;
    } else if (StartsWithNoCase(file, "SSTThai-") || (thai && !japanese && !korean && !chinese)) {
        plan.primary = Thai;
    } else {
        plan.primary = Latin;
    }
    // Set even when Latin is the primary font. In that case it is not among the fallbacks, so a
    // later search of the members by this key finds nothing.
    plan.latin_key = LowerFileName(Latin);
    // Skips a font whose lower-case file name is already listed. The order of the calls below
    // becomes the order of the members in the font state.
    const auto add = [&plan](const char* name) {
        const std::string key = LowerFileName(name);
        for (const auto& present : plan.fallbacks) {
            if (LowerFileName(present) == key) {
                return;
            }
        }
        plan.fallbacks.emplace_back(name);
    };
    if (plan.primary != Latin) {
        add(Latin);
    }
    if (HasArabic(set_type)) {
        add(Arabic);
    }
    if (thai && plan.primary != Thai) {
        add(Thai);
    }
    if (japanese && plan.primary != Jp) {
        add(Jp);
    }
    if (korean && plan.primary != Kr) {
        add(Kr);
    }
    if (chinese && plan.primary != Sc) {
        add(Sc);
    }
    add(Symbols);
    return plan;
}

// Applies a correction only to fonts whose OS/2 table has exactly these typographic ascender and
// descender values; everything else, including a null face or a font without that table, keeps
// 1.0.
float TypoScaleFactor(FT_Face face) {
    if (face == nullptr) {
        return 1.0f;
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->sTypoAscender == 770 && os2->sTypoDescender == -230) {
        // The factor is given by its bit pattern so that it is exact, and memcpy reinterprets it
        // without breaking the aliasing rules.
        u32 bits = 0x3F89AE41;
        float factor = 0;
        std::memcpy(&factor, &bits, sizeof(factor));
        return factor;
    }
    return 1.0f;
}

// Returns a vertical shift for fonts with exactly these OS/2 metrics that also carry a vertical
// header table, and 0 for all others.
s32 TypoShiftValue(FT_Face face) {
    if (face == nullptr) {
        return 0;
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 == nullptr || os2->sTypoAscender != 880 || os2->sTypoDescender != -120 ||
        os2->sTypoLineGap != 1 || FT_Get_Sfnt_Table(face, FT_SFNT_VHEA) == nullptr) {
        return 0;
    }
    // With 1000 units per em, g is 1001 and the shift is 23. The range check limits the result to
    // 1 through 127; a font with 1024 units gives g = 1025 and so no shift.
    const s32 g = face->units_per_EM + 1;
    return g >= 897 && g <= 1023 ? 1024 - g : 0;
}

// Loads one font and appends it to the members. It returns false, leaving the state unchanged,
// when the path is empty, the font is already present, or it cannot be loaded or opened.
// state.path must already name the primary font, or that font could be added again as its own
// fallback.
bool AddFallbackFace(FontState& state, const std::filesystem::path& path, u32 face_index) {
    if (path.empty()) {
        return false;
    }
    const std::string key = LowerFileName(path);
    if (!key.empty()) {
        if (key == LowerFileName(state.path)) {
            return false;
        }
        for (const FontSetMember& member : state.members) {
            if (key == LowerFileName(member.path)) {
                return false;
            }
        }
    }
    FontBytes bytes;
    if (!LoadFontBytes(path, bytes, face_index)) {
        return false;
    }
    FontSetMember member;
    member.path = path;
    // A FreeType face opened from memory keeps reading that memory. Holding the bytes through a
    // shared pointer keeps their address fixed when the member is moved into the vector or the
    // vector grows.
    member.bytes = std::make_shared<FontBytes>(std::move(bytes));
    member.face =
        CreateFreeTypeFaceFromBytes(member.bytes->data(), member.bytes->size(), face_index);
    member.face_valid = member.face != nullptr;
    if (member.face == nullptr) {
        return false;
    }
    member.scale_factor = TypoScaleFactor(member.face);
    member.shift_y = TypoShiftValue(member.face);
    state.members.push_back(std::move(member));
    return true;
}

// Adds the planned fonts in order and ignores those that fail, since the primary face can work
// without them. The index is passed by value, so the face chosen for one file does not carry over
// to the next.
void AddBuiltinFallbacks(FontState& state, u32 set_type, u32 face_index, std::string* latin_key) {
    const BuiltinFallbackPlan plan = MakeBuiltinFallbackPlan(set_type);
    if (latin_key != nullptr) {
        *latin_key = plan.latin_key;
    }
    for (const auto& path : plan.fallbacks) {
        AddFallbackFace(state, path, face_index);
    }
}

void ShowSystemFontWarningOnce() {
    // The atomic exchange lets exactly one of several simultaneous callers through.
    if (g_notice_shown.exchange(true)) {
        return;
    }
    const std::string text = "WARNING! PS4 system fonts not found.\nUsing bundled fallback fonts "
                             "instead.\nText rendering may be inaccurate.";
    // The sink is copied under the lock but called after its release, so a sink that calls
    // SetSystemFontNoticeSinkForTests does not deadlock.
    NoticeSink sink;
    {
        std::scoped_lock lock{g_notice_mutex};
        sink = g_notice_sink;
    }
    if (sink) {
        sink(text, 3, 0, 30.0f);
    } else {
        vosNotifications::ShowNotification(text, 3, 0, 30.0f);
    }
}

// Also rearms the warning, so that each newly set sink can receive it once. Passing an empty sink
// restores the on-screen notification.
void SetSystemFontNoticeSinkForTests(NoticeSink sink) {
    std::scoped_lock lock{g_notice_mutex};
    g_notice_sink = std::move(sink);
    g_notice_shown = false;
}

// Does nothing when a face is ready. Otherwise the old fallback faces are released before any
// check is made, so a failed call leaves the state without members. Returns true only once a
// primary face is open.
bool AttachSystemFont(FontState& state, const OrbisFontHandle* handle) {
    if (state.face_ready) {
        return true;
    }
    for (FontSetMember& member : state.members) {
        DoneFreeTypeFace(member.face);
    }
    state.members.clear();
    state.main_face_id = 0;
    state.main_face_scale = 1.0f;
    state.main_face_shift = 0;
    u32 face_index = handle != nullptr ? handle->subfont_index : 0;
    // The library pointer may come from guest memory, so it is checked for readability before its
    // magic is read. Without a font set type there is nothing to look up.
    if (state.library == nullptr || !GuestMayRead(state.library, sizeof(OrbisFontLibrary)) ||
        state.library->magic != MagicLibrary || state.font_set_type == 0) {
        return false;
    }
    std::filesystem::path path = ResolveSystemFontPath(state.font_set_type);
    bool builtin = false;
    FontBytes bytes;
    // An unresolved path and a file that does not load are handled alike: the bundled primary for
    // the same type is tried next. The flag records that choice for the fallbacks and the warning
    // further down.
    if (path.empty() || !LoadFontBytes(path, bytes, face_index)) {
        path = MakeBuiltinFallbackPlan(state.font_set_type).primary;
        builtin = true;
        if (path.empty() || !LoadFontBytes(path, bytes, face_index)) {
            return false;
        }
    }
    // The order matters: the old face is closed while its buffer still exists, then the new bytes
    // move to their final place, and only then is the new face opened on them.
    DoneFreeTypeFace(state.face);
    state.face = nullptr;
    state.font_bytes = std::move(bytes);
    state.face =
        CreateFreeTypeFaceFromBytes(state.font_bytes.data(), state.font_bytes.size(), face_index);
    if (state.face == nullptr) {
        state.font_bytes.clear();
        return false;
    }
    state.unit_scale = 0.0f;
    state.scaled_ascender_valid = false;
    state.ApplyLineMetrics(ReadFaceLineMetrics(state.face));
    state.face_ready = true;
    // Must be set before the fallbacks are added, because AddFallbackFace compares against it to
    // leave out the primary font.
    state.path = path;
    state.from_font_set = true;
    state.main_face_scale = TypoScaleFactor(state.face);
    state.main_face_shift = TypoShiftValue(state.face);
    // A face from a console font file gets no fallbacks on this route; they are added only for a
    // bundled primary.
    if (builtin || IsBuiltinFontPath(path)) {
        AddBuiltinFallbacks(state, state.font_set_type, face_index, nullptr);
    }
    if (builtin) {
        LOG_WARNING(Lib_Font, "SystemFonts: using bundled Noto fallback for set type=0x{:08X}",
                    state.font_set_type);
        ShowSystemFontWarningOnce();
    }
    LOG_INFO(Lib_Font, "system font attached");
    LOG_DEBUG(Lib_Font,
              "system font attach params:\n handle={}\n font_set_type=0x{:08X}\n path={}\n",
              fmt::ptr(handle), state.font_set_type, path.string());
    return true;
}

// Returns an error text for the first failure and an empty string otherwise. An empty result is
// therefore no proof of success; callers that need to know must pass `attached`.
std::string FontState::SystemFace(const OrbisFontHandle* handle, bool* attached) {
    const bool ok = AttachSystemFont(*this, handle);
    if (attached != nullptr) {
        *attached = ok;
    }
    if (ok) {
        from_font_set = true;
        return {};
    }
    // The flag doubles as a record that the failure was reported: it is set here even though no
    // face was attached, so repeated calls do not build the message again.
    if (!from_font_set) {
        from_font_set = true;
        return fmt::format("SystemFace: handle={} requested internal font but fontsPath ('{}') "
                           "could not be loaded",
                           fmt::ptr(handle), FontDirSetting());
    }
    return {};
}

namespace {

// What one sceFontOpenFontSet call carries between its steps.
struct SetRequest {
    // The library stays locked while the steps run; saved_lock is the value that must be handed
    // back to UnlockLibrary on each way out.
    OrbisFontLibrary* library = nullptr;
    u32 saved_lock = 0;
    OrbisFontHandle** out = nullptr;
    OrbisFontHandle* handle = nullptr;
    u32 type = 0;
    u32 open_mode = 0;
    std::filesystem::path base;
    // Both keys are lower-case file names. The primary one prevents its font being added as a
    // fallback, and the Latin one finds the member that serves as the Latin font.
    std::string primary_key;
    std::string latin_key;
    FontState* state = nullptr;
    // Table indices in order of registration: the primary first, then the fallbacks that opened.
    // This order is copied into the selector and the font set record.
    std::vector<u32> slots;
};

void LogStage(const char* stage) {
    FONT_LOG(Info, "sceFontOpenFontSet", "OpenFontSet: stage={}", stage);
}

// A 32-bit FNV-1a hash of the lower-cased text, so spellings that differ only in case share a
// table entry. Clearing the top bit and turning 0 into 1 keeps the key between 1 and 0x7FFFFFFF;
// empty text gives 0x011C9DC5.
u32 PathKey(const std::string& text) {
    u32 hash = 0x811C9DC5u;
    for (const char c : Common::ToLower(text)) {
        hash ^= static_cast<u8>(c);
        hash *= 16777619u;
    }
    hash &= 0x7FFFFFFFu;
    return hash == 0 ? 1 : hash;
}

// Tries the exact path, then the same name in the base folder and its subfolders, then the alias
// names. The result may have another file name than the one requested, so callers take the key
// from the returned path.
std::optional<std::filesystem::path> LocateSetMemberFile(const std::filesystem::path& base,
                                                         const std::filesystem::path& candidate) {
    if (candidate.empty()) {
        return std::nullopt;
    }
    if (Exists(candidate)) {
        return candidate;
    }
    const std::string name = candidate.filename().string();
    if (name.empty()) {
        return std::nullopt;
    }
    if (auto found = FindFontFileInDir(base, name)) {
        return found;
    }
    return FindFontFileByAlias(base, name);
}

// An empty key is reported as already present, so a path without a file name is never added.
bool IsPrimaryOrMember(const std::string& primary_key, const FontState& state,
                       const std::string& key) {
    if (key.empty() || key == primary_key) {
        return true;
    }
    return std::any_of(state.members.begin(), state.members.end(),
                       [&key](const FontSetMember& m) { return LowerFileName(m.path) == key; });
}

// A font that is not installed is passed over silently; fallbacks are optional for opening the
// set.
void AddSetMemberByName(SetRequest& request, const std::string& file) {
    if (file.empty()) {
        return;
    }
    if (auto found = LocateSetMemberFile(request.base, request.base / file)) {
        if (!IsPrimaryOrMember(request.primary_key, *request.state, LowerFileName(*found))) {
            AddFallbackFace(*request.state, *found, 0);
        }
    }
}

// Enters one font in the library's table and returns its index, or nothing on failure. It must run
// under the library lock, because it changes the shared table.
std::optional<u32> RegisterSetMemberFont(SetRequest& request, const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::filesystem::path used = path;
    // LoadFontBytes may have read the font from a neighbouring folder, so the same neighbours are
    // searched here for a path that can be opened. If none is a regular file, as with a
    // "@builtin/" name, the path is passed on as it is.
    if (!IsRegular(path)) {
        for (const auto& candidate : SiblingCandidates(path, true)) {
            if (IsRegular(candidate)) {
                used = candidate;
                break;
            }
        }
    }
    std::error_code error;
    const auto file_size = std::filesystem::file_size(used, error);
    // A size that cannot be read or does not fit in 32 bits is passed on as 0 rather than cut
    // short.
    const u32 size = error || file_size > 0xFFFFFFFFull ? 0 : static_cast<u32>(file_size);
    LogStage("sysfonts_entry_begin");
    const std::string text = path.string();
    // The key comes from the path as requested, not from the neighbour that was found, so the same
    // request always leads to the same key.
    const u32 key = PathKey(text);
    OrbisFontLibrary* library = request.library;
    const s32 index = TakeTableEntry(library->system_fonts, key, nullptr, false, false);
    if (index < 0) {
        return std::nullopt;
    }
    LogStage("sysfonts_entry_lock_begin");
    LogStage("sysfonts_entry_lock_ok");
    const std::string used_text = used.string();
    FtFontRecord* object = nullptr;
    LogStage("sysfonts_driver_open_call");
    // The mode was checked to be 1 to 3 before this point, so the two values passed on are 1 to 3
    // and 5 to 7.
    const u32 kind = request.open_mode;
    if (OpenKindObject(library, library->system_fonts, static_cast<u32>(index), kind, kind + 4,
                       used_text.c_str(), size, 0, static_cast<u32>(index), &object) != 0) {
        return std::nullopt;
    }
    LogStage("sysfonts_driver_open_ok");
    LogStage("sysfonts_entry_done");
    return static_cast<u32>(index);
}

// Searches the fallback members only, not the primary font. When nothing matches, latin_id is left
// untouched and `found` is false, which lets the caller try a second name.
void SelectLatinMember(const FontState& state, FontSetSelector& selector, const std::string& key,
                       bool* found) {
    *found = false;
    if (key.empty()) {
        return;
    }
    for (const FontSetMember& member : state.members) {
        if (LowerFileName(member.path) == key && member.id != Unset) {
            selector.latin_id = member.id;
            *found = true;
            return;
        }
    }
}

// Member order decides, not prefix order: the first member matching any prefix wins. Console fonts
// are added before bundled ones, so they are preferred. Prefixes must be lower case, as the names
// are lowered before the comparison.
u32 FirstMemberId(const FontState& state, std::initializer_list<const char*> prefixes) {
    for (const FontSetMember& member : state.members) {
        const std::string name = LowerFileName(member.path);
        for (const char* prefix : prefixes) {
            if (name.starts_with(prefix) && member.id != Unset) {
                return member.id;
            }
        }
    }
    return Unset;
}

// The way out for failures after a handle has been chosen. The handle is released while the
// library is still locked, and the caller's pointer is cleared so that it cannot be used
// afterwards.
s32 ReleaseFailedSetHandle(SetRequest& request, s32 code) {
    if (request.handle != nullptr) {
        ReleaseHalfMadeHandle(request.library, request.handle);
    }
    UnlockLibrary(request.library, request.saved_lock);
    *request.out = nullptr;
    return code;
}

// Picks the Latin font that matches the weight and style. 0x181700C4 would reduce its weight to
// 0x44 and has family 1, giving SST-Italic.otf. Family 3 has only a roman and a bold file, so its
// other weights return null, as do the 0x5x and 0xDx weights.
const char* LatinFile(u32 type) {
    u32 weight = type & 0xFF;
    if (weight == 0xC3 || weight == 0xC4 || weight == 0xC5 || weight == 0xC7) {
        weight -= 0x80;
    }
    const u32 family = (type >> 20) & 0xF;
    switch (weight) {
    case 0x43:
        return family == 1 ? "SST-LightItalic.otf" : family == 3 ? nullptr : "SST-Light.otf";
    case 0x44:
        return family == 1   ? "SST-Italic.otf"
               : family == 3 ? "SSTTypewriter-Roman.otf"
                             : "SST-Roman.otf";
    case 0x45:
        return family == 1 ? "SST-MediumItalic.otf" : family == 3 ? nullptr : "SST-Medium.otf";
    case 0x47:
        return family == 1   ? "SST-BoldItalic.otf"
               : family == 3 ? "SSTTypewriter-Bd.otf"
                             : "SST-Bold.otf";
    default:
        return nullptr;
    }
}

// Adds the console fonts that the type needs beside its primary one. For 0x1807BCD4 these are
// SSTArabic-Roman, SSTVietnamese-Roman, SSTThai-Roman, SSTJpPro-Regular and SCEPS4Yoongd-Medium,
// in that order. The primary key must be set beforehand.
void AddConsoleMembers(SetRequest& request) {
    const u32 type = request.type;
    const u32 weight = type & 0xFF;
    // The mask is the language byte without bit 12. 0x18070444 leaves 0x0400 and gets a Latin
    // companion; 0x18070044 and 0x18071054 leave 0 and do not.
    if ((type & 0xEF00) != 0) {
        if (const char* file = LatinFile(type)) {
            if (auto found = LocateSetMemberFile(request.base, request.base / file)) {
                // The key is recorded even if the font is already present, since the selector
                // later looks up the Latin member by it.
                request.latin_key = LowerFileName(*found);
                if (!IsPrimaryOrMember(request.primary_key, *request.state, request.latin_key)) {
                    AddFallbackFace(*request.state, *found, 0);
                }
            }
        }
    }
    switch (weight) {
    case 0xC3:
    case 0xD3:
        AddSetMemberByName(request, "SSTArabic-Light.otf");
        break;
    case 0xC4:
    case 0xD4:
        AddSetMemberByName(request, "SSTArabic-Roman.otf");
        break;
    case 0xC5:
    case 0xD5:
        AddSetMemberByName(request, "SSTArabic-Medium.otf");
        break;
    case 0xC7:
    case 0xD7:
        AddSetMemberByName(request, "SSTArabic-Bold.otf");
        break;
    default:
        break;
    }
    // Folds the 0xDx weights onto 0x5x, so 0xD5 becomes 0x55 and selects index 2, the medium
    // files.
    const u32 vt = weight >= 0xD3 && weight <= 0xD7 ? weight - 0x80 : weight;
    if (vt == 0x53 || vt == 0x54 || vt == 0x55 || vt == 0x57) {
        static constexpr std::array<const char*, 4> Vietnamese{
            "SSTVietnamese-Light.otf", "SSTVietnamese-Roman.otf", "SSTVietnamese-Medium.otf",
            "SSTVietnamese-Bold.otf"};
        static constexpr std::array<const char*, 4> Thai{"SSTThai-Light.otf", "SSTThai-Roman.otf",
                                                         "SSTThai-Medium.otf", "SSTThai-Bold.otf"};
        const std::size_t at = vt == 0x53 ? 0 : vt == 0x54 ? 1 : vt == 0x55 ? 2 : 3;
        if (!request.primary_key.starts_with("sstvietnamese-")) {
            AddSetMemberByName(request, Vietnamese[at]);
        }
        if (IsThaiLanguage(type)) {
            AddSetMemberByName(request, Thai[at]);
        }
    }
    if (IsJapanese(type) && !request.primary_key.starts_with("sstjppro-")) {
        AddSetMemberByName(request, IsBold(type) ? "SSTJpPro-Bold.otf" : "SSTJpPro-Regular.otf");
    }
    if (IsSimplifiedChinese(type) && request.primary_key != "dfhei5-sony.ttf") {
        AddSetMemberByName(request, "DFHEI5-SONY.ttf");
    }
    if (IsKorean(type) && !request.primary_key.starts_with("sceps4yoongd-")) {
        AddSetMemberByName(request,
                           IsBold(type) ? "SCEPS4Yoongd-Bold.otf" : "SCEPS4Yoongd-Medium.otf");
    }
}

} // namespace

// Opens a font set into a handle that the caller supplies through *pFontHandle, or into a new one
// if that value is null. Once pFontHandle is known to be writable, each failure sets it to null.
// Steps before the handle is chosen fail through `refuse`, later ones through
// ReleaseFailedSetHandle.
s32 sceFontOpenFontSet(OrbisFontLibrary* library, u32 fontSetType, u32 openMode,
                       const void* open_params, OrbisFontHandle** pFontHandle) {
    constexpr const char* Fn = "sceFontOpenFontSet";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"library", fmt::format("{}", fmt::ptr(library))},
                           {"fontSetType", std::to_string(fontSetType)},
                           {"openMode", std::to_string(openMode)},
                           {"open_params", fmt::format("{}", fmt::ptr(open_params))},
                           {"pFontHandle", fmt::format("{}", fmt::ptr(pFontHandle))}}));
    // An unwritable output pointer is treated as null so that no error path writes through it. The
    // library is checked first, so a call with both arguments bad reports the library.
    if (pFontHandle != nullptr && !GuestMayWrite(pFontHandle, sizeof(*pFontHandle))) {
        pFontHandle = nullptr;
    }
    if (library == nullptr || !GuestMayWrite(library, sizeof(*library)) ||
        library->magic != MagicLibrary) {
        if (pFontHandle != nullptr) {
            *pFontHandle = nullptr;
        }
        FONT_LOG(Error, Fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    if (pFontHandle == nullptr) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    SetRequest request;
    request.library = library;
    request.out = pFontHandle;
    request.type = fontSetType;
    request.open_mode = openMode;
    if (!LockLibrary(library, &request.saved_lock)) {
        *pFontHandle = nullptr;
        FONT_LOG(Error, Fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // Used only while no handle has been taken over: it unlocks and reports but releases nothing.
    const auto refuse = [&](s32 code, const char* message) {
        UnlockLibrary(library, request.saved_lock);
        *pFontHandle = nullptr;
        FONT_LOG(Error, Fn, "{}", message);
        return code;
    };
    if (openMode < 1 || openMode > 3) {
        return refuse(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    if (library->backend_context == nullptr || library->create_params == nullptr ||
        !GuestMayRead(library->create_params, sizeof(OrbisFontLibrarySelection))) {
        return refuse(ORBIS_FONT_ERROR_INVALID_LIBRARY, "INVALID_LIBRARY");
    }
    if (library->iface == nullptr || !GuestMayRead(library->iface, 0x10) ||
        library->iface->alloc == nullptr || library->iface->free == nullptr) {
        return refuse(ORBIS_FONT_ERROR_INVALID_MEMORY, "INVALID_MEMORY");
    }
    if (library->system_fonts == nullptr) {
        return refuse(ORBIS_FONT_ERROR_NO_SUPPORT_FUNCTION, "NO_SUPPORT_FUNCTION");
    }
    // The plan is made up front because its primary font serves twice: when no path can be
    // resolved, and when the resolved file does not load.
    const BuiltinFallbackPlan plan = MakeBuiltinFallbackPlan(fontSetType);
    std::filesystem::path path = ResolveSystemFontPath(fontSetType);
    bool from_plan = false;
    if (path.empty()) {
        path = plan.primary;
        from_plan = true;
        if (path.empty()) {
            return refuse(ORBIS_FONT_ERROR_NO_SUPPORT_FONTSET, "NO_SUPPORT_FONTSET");
        }
    }
    LogStage("resolved_primary_path");
    u32 face_index = 0;
    FontBytes bytes;
    bool builtin = false;
    if (LoadFontBytes(path, bytes, face_index)) {
        builtin = from_plan;
    } else {
        // If the path that failed was already the bundled font, it is not loaded a second time.
        if (path == plan.primary || plan.primary.empty() ||
            !LoadFontBytes(plan.primary, bytes, face_index)) {
            UnlockLibrary(library, request.saved_lock);
            *pFontHandle = nullptr;
            FONT_LOG(Error, Fn, "FONT_OPEN_FAILED path='{}' fontsPath='{}'", path.string(),
                     FontDirSetting());
            return ORBIS_FONT_ERROR_FONT_SET_FAILED;
        }
        path = plan.primary;
        builtin = true;
    }
    if (builtin) {
        FONT_LOG(Warning, Fn, "SystemFonts: using bundled Noto fallback for set type=0x{:08X}",
                 fontSetType);
        ShowSystemFontWarningOnce();
    }
    LogStage("loaded_primary_bytes");
    // The incoming value must be read before anything is written to the output, because it decides
    // who owns the handle's memory.
    OrbisFontHandle* given = *pFontHandle;
    if (given != nullptr) {
        if (!GuestMayWrite(given, sizeof(*given))) {
            return refuse(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
        }
        request.handle = given;
        // With its flags cleared, supplied storage is not marked as library-owned, so it will not
        // be linked into the library at the end. The state of an earlier use is erased before the
        // handle is filled again.
        given->flags = 0;
        EraseFontState(given);
    } else {
        request.handle = static_cast<OrbisFontHandle*>(
            CallMemoryAlloc(library->iface->alloc, library->mspace_obj, sizeof(OrbisFontHandle)));
        if (request.handle == nullptr) {
            return refuse(ORBIS_FONT_ERROR_ALLOCATION_FAILED, "ALLOCATION_FAILED");
        }
        std::memset(request.handle, 0, sizeof(OrbisFontHandle));
        request.handle->flags = HandleFlagLibraryOwned;
    }
    LogStage("handle_ready");
    OrbisFontHandle* handle = request.handle;
    auto* raw = reinterpret_cast<u8*>(handle);
    // Zero magic keeps the handle unrecognised while it is being filled. The clears cover offsets
    // 0x08 to 0x27, 0x30 to 0x3F, 0x58 to 0xC7 and 0xCC to 0xFF; the bytes between them are left
    // alone, so a reused handle keeps what it had there.
    handle->magic = 0;
    handle->flags &= HandleFlagLibraryOwned;
    std::memset(raw + 0x08, 0, 0x20);
    std::memset(raw + 0x30, 0, 0x10);
    std::memset(raw + 0x58, 0, 0xC8 - 0x58);
    std::memset(raw + 0xCC, 0, 0x100 - 0xCC);
    handle->library = library;
    handle->style.dpi_x = 72;
    handle->style.dpi_y = 72;
    handle->style.scale_unit = 0;

    FontState* state = GetFontState(handle);
    request.state = state;
    state->Reset(library);
    state->font_set_type = fontSetType;
    // Set before any fallback is added, since AddFallbackFace uses it to recognise the primary
    // font.
    state->path = path;
    state->from_font_set = true;
    // The bytes are moved into the state before the face is opened, because the face goes on
    // reading from that buffer.
    state->font_bytes = std::move(bytes);
    state->face =
        CreateFreeTypeFaceFromBytes(state->font_bytes.data(), state->font_bytes.size(), face_index);
    if (state->face == nullptr) {
        FONT_LOG(Error, Fn, "FONT_OPEN_FAILED");
        return ReleaseFailedSetHandle(request, ORBIS_FONT_ERROR_FONT_SET_FAILED);
    }
    LogStage("created_primary_face");
    state->ApplyLineMetrics(ReadFaceLineMetrics(state->face));
    state->face_ready = true;
    const u16 em = state->face->units_per_EM;
    handle->units_per_em = em;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(state->face, FT_SFNT_OS2));
    // Fonts without an OS/2 table use the full em height instead.
    handle->typo_ascender = os2 != nullptr ? static_cast<u16>(os2->sTypoAscender) : em;
    const OrbisFontLibrarySelection* selection = library->create_params;
    u32 resolution = 0;
    if (CanCall(selection->pixel_resolution)) {
        resolution = selection->pixel_resolution();
    }
    // Units per em divided by the resolution: 1000 units at a resolution of 64 give 15.625. A
    // resolution of zero, also used when the callback cannot be called, gives 0 instead of a
    // division by zero.
    const float scale = resolution == 0 ? 0.0f : static_cast<float>(em) / resolution;
    handle->style.scale_w = scale;
    handle->style.scale_h = scale;
    state->main_face_scale = TypoScaleFactor(state->face);
    state->main_face_shift = TypoShiftValue(state->face);
    FONT_LOG(Debug, Fn, "SystemFonts: primary='{}' unitsPerEm={} scaleFactor={} shiftValue={}",
             path.filename().string(), em, state->main_face_scale, state->main_face_shift);

    request.base = GetSysFontBaseDirImpl();
    request.primary_key = LowerFileName(path);
    // Console fonts go in ahead of the bundled ones, so they come first in member order. The base
    // folder can be usable even when the primary font had to be replaced, and the fonts it does
    // contain are still added.
    if (!request.base.empty()) {
        AddConsoleMembers(request);
    }
    if (builtin || IsBuiltinFontPath(path)) {
        // Replaces any Latin key set by AddConsoleMembers with that of the bundled Latin font.
        AddBuiltinFallbacks(*state, fontSetType, 0, &request.latin_key);
    }
    if (!CanCall(selection->open_font)) {
        return ReleaseFailedSetHandle(request, ORBIS_FONT_ERROR_INVALID_LIBRARY);
    }
    LogStage("open_sysfonts_begin");
    // Without a table entry for the primary font the whole call fails, whereas a fallback that
    // cannot be registered is merely left out below.
    const auto main_slot = RegisterSetMemberFont(request, path);
    if (!main_slot) {
        return ReleaseFailedSetHandle(request, ORBIS_FONT_ERROR_FONT_SET_FAILED);
    }
    state->main_face_id = *main_slot;
    request.slots.push_back(*main_slot);
    LogStage("sysfonts_primary_opened");
    for (FontSetMember& member : state->members) {
        if (!member.face_valid) {
            continue;
        }
        if (const auto slot = RegisterSetMemberFont(request, member.path)) {
            // Ids must be assigned before the selector is filled, because its lookups pass over
            // members without one.
            member.id = *slot;
            request.slots.push_back(*slot);
            LogStage("sysfonts_fallback_opened");
        }
    }
    LogStage("sysfonts_fallbacks_opened");
    LogStage("before_make_shared_selector");
    // The record built below stores the plain address of this object, so the state holds a shared
    // pointer to it for as long as that address may be read.
    auto selector = std::make_shared<FontSetSelector>();
    selector->type = fontSetType;
    selector->library = library;
    selector->open_mode = openMode;
    selector->primary_id = state->main_face_id;
    state->font_set_selector = selector;
    LogStage("after_make_shared_selector");
    bool found = false;
    SelectLatinMember(*state, *selector, request.latin_key, &found);
    // Second attempt for when the preferred Latin font is not a registered member, for instance
    // because it is itself the primary font.
    if (!found) {
        SelectLatinMember(*state, *selector, "sst-roman.otf", &found);
    }
    selector->arabic_id = FirstMemberId(*state, {"sstarabic-", "notosansarabic-"});
    selector->thai_id = FirstMemberId(*state, {"sstthai-", "notosansthai-"});
    selector->symbols_id = FirstMemberId(*state, {"notosanssymbols2-", "symbols2-"});
    selector->member_ids = request.slots;
    LogStage("before_make_shared_record");
    const u32 n = static_cast<u32>(request.slots.size());
    // The ids start at 0x24 and take 4 bytes each; the pointer after them is rounded up to 8
    // bytes. One id puts it at 0x28, two or three at 0x30. The record then ends 8 bytes later.
    const std::size_t selector_at = (0x24 + 4u * n + 7u) & ~std::size_t{7};
    auto record = std::make_shared<std::vector<u8>>(selector_at + 8, 0);
    state->font_set_record = record;
    LogStage("after_make_shared_record");
    u8* r = record->data();
    std::memcpy(r, &fontSetType, 4);
    const u32 tag = FontSetTag;
    std::memcpy(r + 0x1C, &tag, 4);
    std::memcpy(r + 0x20, &n, 4);
    std::memcpy(r + 0x24, request.slots.data(), 4u * n);
    const FontSetSelector* selector_address = selector.get();
    std::memcpy(r + selector_at, &selector_address, sizeof(selector_address));
    // Points straight into the vector held by font_set_record, which must therefore not be resized
    // or replaced while the handle uses it.
    handle->font_set = r;
    handle->flags = static_cast<u16>(handle->flags | openMode);
    // Stored last and with release order: a thread that reads this magic with acquire order also
    // sees the fields written before it.
    std::atomic_ref<u16>{handle->magic}.store(MagicHandle, std::memory_order_release);
    // A supplied handle is already what *pFontHandle holds, so only a newly allocated one is
    // written back.
    if ((handle->flags & HandleFlagLibraryOwned) != 0) {
        *pFontHandle = handle;
    }
    LogStage("published_handle");
    if ((handle->flags & HandleFlagLibraryOwned) != 0) {
        // Done while the library is still locked, and only for handles allocated here; storage
        // supplied by the caller is not entered in the library's list.
        LinkHandle(library, handle);
    }
    UnlockLibrary(library, request.saved_lock);
    LogStage("done");
    return 0;
}

} // namespace Libraries::Font
