// SHA-1 of a byte string, for the names' ids the loader computes while the libraries register:
// short inputs, thousands of them at every start, before anything else would need a crypto
// library.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Common {

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> bytes);

} // namespace Common
