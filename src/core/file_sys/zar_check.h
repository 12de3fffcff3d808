// What a ".zar" archive must pass before its reader may trust it: an index whose every section,
// folder, name and data block lies inside the file, and bytes that match the SHA-256 the footer
// carries. The hash check reads the whole archive, so a passed check is remembered per path,
// size, modification time and footer hash (in the user's cache folder) and skipped until the
// archive changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Core::FileSys {

inline constexpr std::uint64_t ZarFooterSize = 144;

// Why the index of the archive open at `fd` (`size` bytes) cannot be trusted; nothing when it
// can. Reads with pread only, so the descriptor's position is untouched.
std::optional<std::string> CheckZarIndex(int fd, std::uint64_t size);

// Why the bytes of the archive open at `fd` do not match its footer's hash; nothing when they
// do or when this archive (`archive`, as it is now: `size` bytes, modified at
// `mtime_ns`) passed before. Call after CheckZarIndex passed.
std::optional<std::string> CheckZarIntegrity(int fd, const std::filesystem::path& archive,
                                             std::uint64_t size, std::int64_t mtime_ns);

// The folder whose "zar_checks.txt" remembers passed hash checks across runs. Unset, it is the
// user's cache folder; an empty path remembers them for this process only. Setting it forgets
// what this process remembered.
void SetZarCheckFolder(std::filesystem::path folder);

} // namespace Core::FileSys
