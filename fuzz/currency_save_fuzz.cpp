// The currency record walk over arbitrary save files: a record it finds lies wholly inside the
// file, carries the currency key, and no earlier whole record does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "core/libraries/qln_online/online_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Qln = Libraries::QlnOnline;
    const std::span<const std::uint8_t> file{data, size};
    const auto record = Qln::FindCurrencyRecord(file);
    const auto key_at = [&](std::uint64_t i) {
        std::uint32_t key;
        std::memcpy(&key, data + 16 + 16 * i + 12, 4);
        return key;
    };
    if (record) {
        if (size < 16 || std::memcmp(data, "ggdL", 4) != 0 || record->offset + 8 > size ||
            record->offset != 24 + 16 * std::uint64_t{record->index} ||
            key_at(record->index) != Qln::CurrencyKey) {
            std::abort();
        }
        for (std::uint32_t i = 0; i < record->index; ++i) {
            if (key_at(i) == Qln::CurrencyKey) {
                std::abort();
            }
        }
    }
    // The server's answer texts go through the amount reader: never a negative amount.
    const std::string body{reinterpret_cast<const char*>(data), size};
    if (const auto amount = Qln::ParseServerAmount(body); amount && *amount < 0) {
        std::abort();
    }
    return 0;
}
