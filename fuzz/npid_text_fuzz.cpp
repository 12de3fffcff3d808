// Arbitrary NpId texts into the web API's NpId parser: the text ends right at its NUL, the
// record is watched by canaries on both sides, and whatever decodes must fit the record's
// fields. The fallback player stands in for the last profile request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/libraries/qln_online/online_npid_text.h"

using namespace Libraries::QlnOnline::NpWebApi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer texts than the game's bound count as unreadable, which the decoder alone cannot see.
    if (size >= 60000) {
        return 0;
    }
    const bool with_fallback = size > 0 && (data[0] & 1) != 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    constexpr std::size_t Guard = 16;
    std::vector<std::uint8_t> window(sizeof(Libraries::Np::OrbisNpId) + 2 * Guard, 0xA5);
    auto* record = reinterpret_cast<Libraries::Np::OrbisNpId*>(window.data() + Guard);
    const std::int32_t status = ParseNpIdInto(text.data(), record, [with_fallback] {
        return with_fallback ? std::string("fallback-player") : std::string{};
    });
    for (std::size_t i = 0; i < Guard; ++i) {
        if (window[i] != 0xA5 || window[window.size() - 1 - i] != 0xA5) {
            std::abort();
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    if (status == 0) {
        // Set as the parser promises: a handle, the terminator byte, the mark at 28.
        if (bytes[16] != 0 || bytes[28] != 1) {
            std::abort();
        }
    } else {
        for (std::size_t i = 0; i < sizeof(Libraries::Np::OrbisNpId); ++i) {
            if (bytes[i] != 0) {
                std::abort();
            }
        }
    }
    // The pure decoder agrees with the record it filled.
    const ParsedNpId parsed = ParseNpIdText({text.data()}, with_fallback ? "fallback-player" : "");
    if ((status == 0) != !parsed.handle.empty()) {
        std::abort();
    }
    return 0;
}
