// Shared by the config.json and users.json targets: the input becomes the file in the user root,
// and what a load leaves behind is cleared before the next input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Fuzz {

// The user root's `name`, with the input as its bytes; "<name>.invalid" and "<name>.new" from
// the last input are gone.
std::filesystem::path PrepareUserFile(std::string_view name, const std::uint8_t* data,
                                      std::size_t size);

// The whole file, or nothing when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace Fuzz
