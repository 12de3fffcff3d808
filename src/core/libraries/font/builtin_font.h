// The fonts built into the program, by their "@builtin/" names. Until the font library comes,
// "@builtin/NotoSans-Regular.ttf" is served from the system's Noto fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The font file's bytes, shared and cached, and its face index; null for any other path or
// when the file cannot be read.
std::shared_ptr<const std::vector<std::uint8_t>> LoadBuiltinFont(std::string_view path,
                                                                 std::uint32_t* face_index);
