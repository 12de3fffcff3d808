/*
 * Answers the game's export, search, metadata and delete calls from the gallery index. An export
 * takes the photo saved last, puts it in the index with its title and returns its name. A search
 * turns a page of the index, or one photo asked for by id, into fixed-size records. Opening
 * metadata only remembers the id in a global, so it must come before the value read that looks up
 * the title.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/photo_guest.h"
#include "core/libraries/qln_photo/qln_photo.h"

namespace Libraries::QlnPhoto {

namespace {

// The title field covers bytes 257 to 512 of the export parameters.
constexpr std::uint64_t TitleOffset = 257;
constexpr std::size_t TitleBytes = 256;
// The last field PutText fills ends at 1323 + 1024 = 2347, inside the record.
constexpr std::size_t RecordBytes = 2400;

// One slot for the whole process: the latest open wins, whatever handle the later read passes.
std::atomic<std::uint64_t> g_opened{0};

// A guest text of at most `bound` bytes, up to its NUL; bytes the guest cannot read end it.
std::string GuestText(const char* at, std::size_t bound) {
    // Readability is checked byte by byte because a short text may end just before memory the
    // guest cannot read.
    std::string text;
    for (std::size_t i = 0; i < bound && Guest::GuestMayRead(at + i, 1) && at[i] != '\0'; ++i) {
        text.push_back(at[i]);
    }
    return text;
}

// Writes no NUL. The record must be zeroed beforehand, and the gaps between fields keep even the
// longest text terminated: a path at 24 ends by 1048 and the next field starts at 1060.
void PutText(std::uint8_t* record, std::size_t offset, const std::string& text,
             std::size_t longest) {
    std::memcpy(record + offset, text.data(), std::min(text.size(), longest));
}

// The content id a one-photo query names; 0 for any other query.
std::uint64_t WantedId(const void* query, std::int32_t kind) {
    // The order of the tests matters: each pointer is read and checked before it is followed. The
    // query holds a condition pointer at 0 and a count at 8; the condition holds 1, 0 and a value
    // pointer at 8; the value holds type 8 and, at 8, the id.
    const std::uint8_t* condition = nullptr;
    std::int32_t count = 0, first = 0, second = 0, type = 0;
    const std::uint8_t* value = nullptr;
    std::uint64_t id = 0;
    if (kind != 1 || query == nullptr || !Guest::Read(query, 0, condition) ||
        !Guest::Read(query, 8, count) || count != 1 || condition == nullptr ||
        !Guest::Read(condition, 0, first) || !Guest::Read(condition, 4, second) || first != 1 ||
        second != 0 || !Guest::Read(condition, 8, value) || value == nullptr ||
        !Guest::Read(value, 0, type) || type != 8 || !Guest::Read(value, 8, id)) {
        return 0;
    }
    return id;
}

} // namespace

std::int32_t ExportPending(const void* params, char* out, std::uint64_t out_size) {
    // Taking the name also clears it, so a second export without a new save returns
    // NoPhotoToExport.
    const std::string name = Gallery::TakePending();
    if (name.empty()) {
        LOG_WARNING(Lib_ContentExport, "No photo to export");
        return NoPhotoToExport;
    }
    // Save does not list the photo; from here on the count and the searches include it.
    Gallery::Insert(name);
    if (params != nullptr) {
        Gallery::SetTitle(name,
                          GuestText(static_cast<const char*>(params) + TitleOffset, TitleBytes));
    }
    if (out != nullptr && out_size != 0) {
        // Cut to fit with its NUL: a 19-character name and out_size 8 give 7 characters and the
        // NUL. An unwritable buffer is skipped and the export still succeeds.
        const std::size_t n = std::min<std::uint64_t>(name.size(), out_size - 1);
        if (Guest::GuestMayWrite(out, n + 1)) {
            std::memcpy(out, name.data(), n);
            out[n] = '\0';
        }
    }
    LOG_INFO(Lib_ContentExport, "Exported photo {}", name);
    return 0;
}

std::int32_t sceContentExportFromData(void*, const void* params, void*, void*, void*, char* out,
                                      std::uint64_t out_size) {
    return ExportPending(params, out, out_size);
}

std::int32_t sceContentExportFromDataWithThumbnail(void*, const void* params, void*, void*, void*,
                                                   char* out, std::uint64_t out_size) {
    return ExportPending(params, out, out_size);
}

std::int32_t sceContentSearchGetMyApplicationIndex(std::uint32_t* index) {
    if (index != nullptr) {
        Guest::Write(index, 0, std::uint32_t{0});
    }
    return 0;
}

std::int32_t sceContentSearchGetNumOfContent(void*, void*, std::uint32_t* count,
                                             std::uint64_t* second) {
    if (count != nullptr) {
        Guest::Write(count, 0, Gallery::Count());
    }
    if (second != nullptr) {
        Guest::Write(second, 0, std::uint64_t{0});
    }
    return 0;
}

std::int32_t sceContentSearchSearchContent(const void* query, std::int32_t kind, void*, void*,
                                           std::uint32_t start, std::uint32_t max,
                                           std::uint64_t* found, void* records,
                                           std::uint64_t* extra) {
    if (found == nullptr || records == nullptr) {
        return SearchFailed;
    }
    // Listing also hands out the ids that later calls use, so it runs before the lookup by id.
    std::vector<Gallery::Entry> page = Gallery::List(start, max);
    if (const Gallery::Entry one = Gallery::Find(WantedId(query, kind)); one.id != 0) {
        page.clear();
        // A single photo is a result list of length one, so a start past 0 leaves the page empty
        // and the search fails.
        if (start == 0 && max != 0) {
            page.push_back(one);
        }
    }
    // Every output is checked before the first is written, so a failed search changes nothing in
    // the game's memory.
    if (page.empty() || !Guest::GuestMayWrite(records, page.size() * RecordBytes) ||
        !Guest::GuestMayWrite(found, sizeof(*found)) ||
        (extra != nullptr && !Guest::GuestMayWrite(extra, sizeof(*extra)))) {
        return SearchFailed;
    }
    auto* bytes = static_cast<std::uint8_t*>(records);
    // Supplies the NULs PutText leaves out and zeroes the fields not set below.
    std::memset(bytes, 0, page.size() * RecordBytes);
    for (std::size_t i = 0; i < page.size(); ++i) {
        std::uint8_t* record = bytes + i * RecordBytes;
        const std::string path = fmt::format("{}/{}.jpg", "/screenshot", page[i].name);
        const std::uint32_t one = 1;
        std::memcpy(record, &page[i].id, 8);
        std::memcpy(record + 12, &one, 4);
        PutText(record, 24, path, 1024);
        PutText(record, 1060, page[i].name, 256);
        PutText(record, 1323, path, 1024);
    }
    *found = page.size();
    if (extra != nullptr) {
        *extra = 0;
    }
    return 0;
}

std::int32_t sceContentSearchOpenMetadataByContentId(std::uint64_t content_id,
                                                     std::uint32_t* handle) {
    // The id is not looked up here; an unknown one shows only when Title falls back to the last
    // title.
    g_opened.store(content_id, std::memory_order_relaxed);
    if (handle != nullptr) {
        Guest::Write(handle, 0, std::uint32_t{1});
    }
    return 0;
}

std::int32_t sceContentSearchGetMetadataValue(std::uint64_t, const char* key, void* value) {
    std::uint32_t size = 0;
    char* buffer = nullptr;
    if (value == nullptr || !Guest::Read(value, 0, size) || !Guest::Read(value, 8, buffer) ||
        buffer == nullptr || size == 0) {
        return SearchFailed;
    }
    // At most 256 title bytes and a NUL. As size is not 0, n is at least 1 and n - 1 below cannot
    // wrap.
    const std::size_t n = std::min<std::uint32_t>(size, 257);
    if (!Guest::GuestMayWrite(buffer, n)) {
        return SearchFailed;
    }
    std::memset(buffer, 0, n);
    // Reading up to 8 bytes makes "comments" differ from "comment". GuestText also stops at
    // unreadable memory, so the NUL itself is checked too. Other keys succeed with an empty text.
    if (key != nullptr && GuestText(key, 8) == "comment" && Guest::GuestMayRead(key + 7, 1) &&
        key[7] == '\0') {
        const std::string title = Gallery::Title(g_opened.load(std::memory_order_relaxed));
        std::memcpy(buffer, title.data(), std::min(title.size(), n - 1));
    }
    return 0;
}

// An unknown id is only logged; the game gets 0 either way.
std::int32_t sceContentDeleteById(std::uint64_t content_id) {
    if (!Gallery::Delete(content_id)) {
        LOG_WARNING(Lib_ContentExport, "Unknown content id {:#x}", content_id);
    }
    return 0;
}

} // namespace Libraries::QlnPhoto
