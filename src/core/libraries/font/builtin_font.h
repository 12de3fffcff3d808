// The fonts built into the program, by their "@builtin/" names: the Noto files the overlay embeds,
// expanded on first use and kept for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Libraries::Font {

// The whole uncompressed file, shared; empty for a name that is not built in (names compare
// exactly) or a copy that does not expand to its recorded length and checksum. The name's face
// index in the file goes to `face_index` when given.
std::shared_ptr<const std::vector<std::uint8_t>> GetBuiltinFontBytes(std::string_view name,
                                                                     std::uint32_t* face_index);
bool IsBuiltinFontPath(const std::filesystem::path& path);

// For tests: the compressed bytes to use instead of the embedded copy of one file ("NotoSans-
// Regular.ttf", ...), empty to go back to it; the cache is emptied either way.
void SetBuiltinFontSourceForTests(std::string_view file, std::vector<std::uint8_t> compressed);

} // namespace Libraries::Font
