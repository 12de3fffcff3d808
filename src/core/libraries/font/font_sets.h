// The console's system font sets: where the player's copy of the system fonts lies, which file
// each set type stands for, how member files are found and read, and the built-in fonts that
// stand in for missing ones.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/libraries/font/font_internal.h"

namespace Libraries::Font {

struct BuiltinFallbackPlan {
    std::filesystem::path primary;
    std::string latin_key;
    std::vector<std::filesystem::path> fallbacks;
};

std::filesystem::path GetSysFontBaseDirImpl();
bool DirectoryHasFontFiles(const std::filesystem::path& dir);
std::filesystem::path ResolveSystemFontPath(u32 set_type);
// The main file of a known set type, else null.
const char* SystemFontSetFile(u32 set_type);
std::optional<std::filesystem::path> FindFontFileInDir(const std::filesystem::path& base,
                                                       const std::string& name);
std::optional<std::filesystem::path> FindFontFileByAlias(const std::filesystem::path& base,
                                                         const std::string& name);
bool ReadHostFileBytes(const std::filesystem::path& path, FontBytes& bytes);
bool LoadFontBytes(const std::filesystem::path& path, FontBytes& bytes, u32& face_index);
BuiltinFallbackPlan MakeBuiltinFallbackPlan(u32 set_type);
float TypoScaleFactor(FT_Face face);
s32 TypoShiftValue(FT_Face face);
bool AddFallbackFace(FontState& state, const std::filesystem::path& path, u32 face_index);
void AddBuiltinFallbacks(FontState& state, u32 set_type, u32 face_index, std::string* latin_key);
bool AttachSystemFont(FontState& state, const OrbisFontHandle* handle);
void ShowSystemFontWarningOnce();
std::string LowerFileName(const std::filesystem::path& path);

// For tests: where the one-time notice goes instead of the overlay (null: the overlay again);
// the notice may then be shown once more.
using NoticeSink = std::function<void(const std::string& text, int corner, int icon, float secs)>;
void SetSystemFontNoticeSinkForTests(NoticeSink sink);

} // namespace Libraries::Font
