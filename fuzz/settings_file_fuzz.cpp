/*
 * Writes a fuzz input to disk as a settings file and reads files back whole.
 */
#include "settings_file_fuzz.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/path_util.h"

namespace Fuzz {

std::filesystem::path PrepareUserFile(std::string_view name, const std::uint8_t* data,
                                      std::size_t size) {
    const auto root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    const auto path = root / name;
    std::error_code ec;
    // The error_code overload does not throw, so a leftover that was never made is no failure.
    for (const char* suffix : {".invalid", ".new"}) {
        std::filesystem::remove(root / (std::string{name} + suffix), ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::abort();
    }
    return path;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open compares equal to the end iterator at once, which gives an
    // empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace Fuzz
