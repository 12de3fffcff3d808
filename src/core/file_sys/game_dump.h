// Recognising a game dump (an extracted folder or a ".zar" archive) and finding one by name.
// These sit with the guest file system rather than with the user folders because an archive is
// only recognised by reading inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Common::FS {

// For a folder holding "sce_sys/param.sfo" and "eboot.bin": the path of that "eboot.bin".
// For a ".zar" archive holding "sce_sys/param.sfo": the archive's own path. Otherwise nothing.
std::optional<std::filesystem::path> IsGameFolder(const std::filesystem::path& path);

// A dump called `name` at `dir` itself, directly inside it (also as `name`.zar), or in the
// folders below it down to `depth` levels. A dump at `dir` with another name ends the search.
std::optional<std::filesystem::path> FindGameFolder(const std::filesystem::path& dir,
                                                    const std::string& name, int depth);

} // namespace Common::FS
