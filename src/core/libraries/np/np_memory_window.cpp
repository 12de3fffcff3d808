/*
 * Logs guest memory around an address as hex and text. LogMemoryWindow first clips the requested
 * window to the address's page, then checks the clipped window as a whole, and reads rows only if
 * that check passed, so a window is dumped entirely or not at all.
 */
#include "core/libraries/np/np_memory_window.h"

#include <algorithm>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/memory.h"

namespace Libraries::Np::NpSignaling {

void LogMemoryWindow(std::string_view name, std::uint64_t focus, std::uint64_t focus_size,
                     std::uint64_t before, std::uint64_t after) {
    if (focus == 0) {
        LOG_INFO(Lib_NpSignaling, "Invalid activation dump {}: unavailable (null focus)", name);
        return;
    }
    constexpr std::uint64_t PageSize = 4096;
    constexpr std::uint64_t RowBytes = 32;
    // Works because PageSize is a power of two: 0x12345 gives 0x12000.
    const std::uint64_t page = focus & ~(PageSize - 1);
    // A before larger than focus would wrap below zero, so it becomes 0 and the page start takes
    // over.
    const std::uint64_t start = std::max(before > focus ? 0 : focus - before, page);
    // Saturating: the sizes are the caller's, the page end bounds the window anyway.
    const std::uint64_t page_end = page + PageSize;
    const std::uint64_t room = page_end - focus;
    // The first test keeps room - focus_size from wrapping, and the second keeps focus_size +
    // after from overflowing. For focus 0x1FF0, room is 0x10; with focus_size 8 and after 0x20,
    // reach is cut to 0x10 and end is 0x2000.
    const std::uint64_t reach =
        focus_size >= room || after >= room - focus_size ? room : focus_size + after;
    const std::uint64_t end = focus + reach;
    const std::uint64_t size = end > start ? end - start : 0;
    const Core::MemoryManager* manager = Core::MemoryManager::Current();
    // Only committed readable guest memory is read: reserved and protected areas are gaps, and
    // a diagnostic must never fault.
    if (size == 0 || manager == nullptr || start < manager->GetLowestAddress() ||
        start >= manager->GetHighestAddress() || end > manager->GetHighestAddress() ||
        !Core::GuestCanRead(reinterpret_cast<const void*>(start), size)) {
        LOG_INFO(Lib_NpSignaling,
                 "Invalid activation dump {}: unavailable start={:#x} size={:#x} focus={:#x}", name,
                 start, size, focus);
        return;
    }
    LOG_INFO(Lib_NpSignaling,
             "Invalid activation dump {}: start={:#x} size={:#x} focus={:#x} focus_offset={:#x} "
             "focus_size={:#x}",
             name, start, size, focus, focus - start, focus_size);
    for (std::uint64_t offset = 0; offset < size; offset += RowBytes) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(start + offset);
        // The last row may be shorter than 32 bytes.
        const std::uint64_t count = std::min(RowBytes, size - offset);
        const std::string hex = NpMatching2::FormatHexPreview(row, count, count);
        std::string text;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Bytes outside printable ASCII show as dots.
            text.push_back(row[i] >= 0x20 && row[i] < 0x7F ? static_cast<char>(row[i]) : '.');
        }
        LOG_INFO(Lib_NpSignaling, "Invalid activation dump {} {:#x} +{:#05x}: {} |{}|", name,
                 start + offset, offset, hex, text);
    }
}

} // namespace Libraries::Np::NpSignaling
