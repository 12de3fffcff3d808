// Reading single files out of a game dump, whether it is an extracted folder or a ".zar"
// archive, without mounting it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace Core::FileSys {

// True when the extension is exactly ".zar" and the path names a regular file (links
// followed); false otherwise, never an error.
bool IsZarFile(const std::filesystem::path& path);

// The whole content of `inner_path` ("sce_sys/param.sfo") inside the dump at `dump`: a folder,
// a ".zar" archive, or a path that names an archive once ".zar" is appended. Nothing when the
// dump cannot be opened, holds no such file, or `inner_path` leaves the dump ("..").
std::optional<std::vector<std::uint8_t>> ReadGameFile(const std::filesystem::path& dump,
                                                      std::string_view inner_path);

} // namespace Core::FileSys
