// Reads arbitrary bytes as a content search against a gallery of a few names: the kind, start
// and max, then a query whose condition and value records lie in guest memory. The search
// answers 0 with at most the asked number of records, each within the result window, or
// 0xFFFFFFFF; the metadata read stays inside its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t RecordBytes = 2400;
constexpr std::size_t MaxRecords = 4;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

template <typename T>
T Take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = std::min(size, sizeof(T));
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::QlnPhoto;
    static std::uint8_t* const records = Fuzz::GuardedWindow(RecordBytes * MaxRecords);
    static std::uint8_t* const query_window = Fuzz::GuardedWindow(64);
    static std::uint8_t* const text = Fuzz::GuardedWindow(257);
    static const bool filled = [] {
        for (const char* name :
             {"20240101_000000_001", "20240101_000000_002", "holiday", "20991231_235959_999"}) {
            Gallery::Insert(name);
        }
        return true;
    }();
    static_cast<void>(filled);

    const auto kind = Take<std::int32_t>(data, size);
    const auto start = Take<std::uint32_t>(data, size);
    const auto max = Take<std::uint32_t>(data, size) % (MaxRecords + 2);
    const auto pick = Take<std::uint8_t>(data, size);
    // The query, its condition and its value side by side; the value's id may name a listed
    // photo.
    std::memset(query_window, 0, 64);
    std::memcpy(query_window, data, std::min<std::size_t>(size, 64));
    const auto* condition = query_window + 16;
    const auto* value = query_window + 32;
    std::memcpy(query_window, &condition, 8);
    std::memcpy(query_window + 24, &value, 8);
    if (pick & 1) {
        const std::uint64_t id = Gallery::FirstId + (pick >> 1) % 6;
        std::memcpy(query_window + 40, &id, 8);
    }
    std::uint64_t found = 0xABCD, extra = 0;
    // Records past `max` would run into the guard: the window holds just the records asked.
    const std::size_t room = std::min<std::size_t>(max, MaxRecords);
    std::uint8_t* area = records + RecordBytes * (MaxRecords - room);
    const std::int32_t result = sceContentSearchSearchContent(
        (pick & 2) ? nullptr : query_window, kind, nullptr, nullptr, start,
        static_cast<std::uint32_t>(room), &found, area, &extra);
    Check(result == 0 || result == SearchFailed);
    if (result == 0) {
        Check(found >= 1 && found <= room);
        std::uint64_t id;
        std::memcpy(&id, area, 8);
        Check(Gallery::Find(id).id == id);
        sceContentSearchOpenMetadataByContentId(id, nullptr);
    } else {
        Check(found == 0xABCD);
    }
    struct {
        std::uint32_t size;
        std::uint32_t pad;
        char* buffer;
    } metadata{static_cast<std::uint32_t>(pick) % 258, 0,
               reinterpret_cast<char*>(text + 257 - (pick % 258))};
    const std::int32_t comment = sceContentSearchGetMetadataValue(0, "comment", &metadata);
    Check(comment == 0 || comment == SearchFailed);
    return 0;
}
