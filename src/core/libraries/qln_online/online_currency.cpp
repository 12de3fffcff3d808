/*
 * Two independent parsers that share no state: one finds the currency entry in a save file's
 * bytes, the other reads an amount from a server's reply. Both return nullopt for input they do
 * not accept.
 */
#include <cctype>
#include <cstring>
#include <limits>

#include "common/unaligned.h"
#include "core/libraries/qln_online/online_session.h"

namespace Libraries::QlnOnline {

namespace {

constexpr std::uint8_t SaveMagic[4] = {0x67, 0x67, 0x64, 0x4C};

} // namespace

// Records of 16 bytes start at offset 16, with the value at +8 and the key at +12. Record 2 thus
// spans 48 to 63, and its returned offset is 56. The first match wins.
std::optional<CurrencyRecord> FindCurrencyRecord(std::span<const std::uint8_t> file) {
    if (file.size() < 16 || std::memcmp(file.data(), SaveMagic, sizeof(SaveMagic)) != 0) {
        return std::nullopt;
    }
    const std::uint32_t count = Common::Load<std::uint32_t>(file.data() + 12);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t end = 32 + 16 * i;
        // The count comes from the file, so the real size ends the scan.
        if (end > file.size()) {
            break;
        }
        const std::uint8_t* record = file.data() + 16 + 16 * i;
        if (Common::Load<std::uint32_t>(record + 12) == CurrencyKey) {
            return CurrencyRecord{static_cast<std::uint32_t>(i), 24 + 16 * i,
                                  Common::Load<float>(record + 8)};
        }
    }
    return std::nullopt;
}

// Text after the digits is ignored: "12abc" gives 12.
std::optional<std::int64_t> ParseServerAmount(const std::string& body) {
    std::size_t i = 0;
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
        negative = body[i] == '-';
        ++i;
    }
    if (i >= body.size() || body[i] < '0' || body[i] > '9') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        const int digit = body[i] - '0';
        // Tested before multiplying, since signed overflow is undefined.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // "-0" passes as 0; "-5" does not.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace Libraries::QlnOnline
