/*
 * Decodes an NpId text from base64, splits it at the first at sign and lays the parts into the
 * game's fixed record. ParseNpIdInto checks the game's pointers and leaves the decoding to
 * ParseNpIdText, passing it an empty fallback so that its own callback is asked only when needed.
 */
#include "core/libraries/qln_online/online_npid_text.h"

#include <algorithm>
#include <cstring>

#include "core/libraries/np/guest_record.h"
#include "core/memory.h"

namespace Libraries::QlnOnline::NpWebApi {

namespace {

constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The character's value in the standard alphabet, or -1.
int Base64Value(char c) {
    const std::size_t at = Base64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

} // namespace

ParsedNpId ParseNpIdText(std::string_view text, const std::string& fallback) {
    std::string decoded;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const int value = Base64Value(c);
        if (value < 0) {
            continue;
        }
        // At most 12 bits are pending; older ones shift out of the top. In "YUBi", Y and U (24 and
        // 20) give 'a' and leave 4 bits; the whole text gives "a@b".
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            decoded += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    ParsedNpId parsed;
    // Without an at sign the whole text becomes the handle.
    const std::size_t at = decoded.find('@');
    parsed.handle = decoded.substr(0, at);
    if (at != std::string::npos) {
        for (const char c : std::string_view{decoded}.substr(at + 1)) {
            if (c != '.' && c != '/') {
                parsed.option += c;
            }
        }
    }
    if (parsed.handle.empty()) {
        parsed.handle = fallback;
        parsed.option.clear();
    }
    return parsed;
}

std::int32_t ParseNpIdInto(const char* text, Libraries::Np::OrbisNpId* np_id,
                           const std::function<std::string()>& fallback) {
    // A null or unwritable record does not fail the call; the text is still judged.
    const bool record = np_id != nullptr && Core::GuestCanWrite(np_id, sizeof(*np_id));
    if (record) {
        std::memset(np_id, 0, sizeof(*np_id));
    }
    const auto input = Libraries::Np::GuestText(text);
    if (!input) {
        return ErrorInvalidArgument;
    }
    ParsedNpId parsed = ParseNpIdText(*input, std::string{});
    if (parsed.handle.empty()) {
        parsed.handle = fallback();
        parsed.option.clear();
    }
    if (parsed.handle.empty()) {
        return ErrorInvalidArgument;
    }
    if (record) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(np_id);
        // Longer parts are cut to 16 and 8 bytes; bytes 16 to 19 stay zero.
        std::memcpy(bytes, parsed.handle.data(), std::min<std::size_t>(parsed.handle.size(), 16));
        std::memcpy(bytes + 20, parsed.option.data(),
                    std::min<std::size_t>(parsed.option.size(), 8));
        bytes[28] = 1;
    }
    return 0;
}

} // namespace Libraries::QlnOnline::NpWebApi
