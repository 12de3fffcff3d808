/*
 * Adjusts the game's save list after two of its functions have run. OnSearch adds the names of
 * slots 20 and 21 to a search's result when they are missing, and OnTitle lowers the number at the
 * end of later slots' titles by two, so slot 22 reads as 20. Install stores the image base that
 * OnSearch later needs to read the name prefix. Both callbacks leave the game's data as it was
 * when one of their checks fails.
 */
#include "graphics/orvane/menus/save_slots.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/memory.h"
#include "core/recompiled.h"

namespace Orvane::SaveSlots {

namespace {

constexpr Hooks::Place SearchPlace = Hooks::Prologue(0x86A750);
constexpr Hooks::Place TitlePlace = Hooks::Prologue(0x95D150);
constexpr std::uint64_t SearchFallback = 0x86979F;
constexpr std::uint8_t SearchFallbackByte = 0x13;
constexpr std::uint64_t NamePrefix = 0x1C80890;
constexpr std::size_t PrefixBytes = 8;
constexpr std::size_t NameBytes = 32;
constexpr std::uint32_t Capacity = 102;
// Titles are a line of the save list; the bound only keeps a bad pointer's scan short.
constexpr std::size_t MaxTitleBytes = 4096;

std::atomic<std::uint64_t> g_base{0};

// The running place of [address, address + size) when all of it lies in the game's image.
std::uint8_t* InImage(std::uint64_t base, std::uint64_t address, std::uint64_t size) {
    return base == 0 ? nullptr
                     : reinterpret_cast<std::uint8_t*>(Hooks::InImage(base, address, size));
}

// The save-name prefix, up to its first zero byte.
std::string Prefix() {
    const std::uint8_t* text =
        InImage(g_base.load(std::memory_order_acquire), NamePrefix, PrefixBytes);
    if (text == nullptr || !Core::GuestCanRead(text, PrefixBytes)) {
        return {};
    }
    // A prefix that fills all 8 bytes has no zero to find, so the full length is taken.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(text, 0, PrefixBytes));
    return std::string(reinterpret_cast<const char*>(text),
                       end != nullptr ? static_cast<std::size_t>(end - text) : PrefixBytes);
}

} // namespace

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    // Stored before the wraps go in, because OnSearch needs the base as soon as it can run. The
    // release pairs with the acquire in Prefix.
    g_base.store(base, std::memory_order_release);
    const int search = Hooks::Wrap(base, SearchPlace, generator, capacity, &OnSearch, 0);
    if (search >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the save list's search is not the expected code");
        // Only the build whose search this is gets the byte: elsewhere it would break code.
        std::uint8_t* fallback = InImage(base, SearchFallback, 1);
        if (search == Hooks::NoRoom && fallback != nullptr &&
            Hooks::IsExpected(base, SearchPlace)) {
            Core::Recompiled::BeginCodeWrite(fallback, 1);
            *fallback = SearchFallbackByte;
            Core::Recompiled::EndCodeWrite(fallback, 1);
        }
    }
    if (Hooks::Wrap(base, TitlePlace, generator, capacity, &OnTitle, 0) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the maker of a save's title is not the expected code");
    }
}

void OnSearch(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t result) {
    if (static_cast<std::uint32_t>(result) != 0 ||
        static_cast<std::uint32_t>(arguments->rsi) != Capacity) {
        return;
    }
    auto* fields = reinterpret_cast<std::uint8_t*>(arguments->rdi);
    auto* count_place = reinterpret_cast<std::uint32_t*>(arguments->rdx);
    // The whole array of 102 fields, 3264 bytes, must be writable, as inserted names push later
    // ones toward its end.
    if (!Core::GuestCanWrite(count_place, sizeof(std::uint32_t)) ||
        !Core::GuestCanWrite(fields, std::uint64_t{Capacity} * NameBytes)) {
        return;
    }
    std::uint32_t count;
    std::memcpy(&count, count_place, sizeof(count));
    // Keeps the reads below inside the array even if the stored count is larger.
    count = std::min(count, Capacity);

    std::vector<std::string> names;
    names.reserve(count + 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* field = reinterpret_cast<const char*>(fields + std::size_t{i} * NameBytes);
        const auto* end = static_cast<const char*>(std::memchr(field, 0, NameBytes));
        names.emplace_back(field,
                           end != nullptr ? static_cast<std::size_t>(end - field) : NameBytes);
    }
    const std::string prefix = Prefix();
    // Slot 20 is the prefix followed by 0020. lower_bound relies on the names being in ascending
    // order; inserting at its result keeps that order, and a name already present is not added
    // twice.
    for (const int slot : {20, 21}) {
        std::string name = fmt::format("{}{:04}", prefix, slot);
        const auto at = std::lower_bound(names.begin(), names.end(), name);
        if (at == names.end() || *at != name) {
            names.insert(at, std::move(name));
        }
    }
    // With 101 names and both slots missing the total is 103, so nothing is written; 100 names
    // just fit.
    if (names.size() > Capacity) {
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint8_t* field = fields + i * NameBytes;
        // Clearing first removes the tail of a longer name that stood in this field and supplies
        // the ending zero for names under 32 bytes.
        std::memset(field, 0, NameBytes);
        std::memcpy(field, names[i].data(), names[i].size());
    }
    const auto written = static_cast<std::uint32_t>(names.size());
    std::memcpy(count_place, &written, sizeof(written));
}

void OnTitle(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    const auto slot = static_cast<std::uint32_t>(arguments->rsi);
    if (slot < 22) {
        return;
    }
    auto* title = reinterpret_cast<char*>(arguments->rdi);
    const auto length = Core::GuestStringLength(title, MaxTitleBytes);
    if (!length) {
        return;
    }
    const std::string number = std::to_string(slot);
    const std::string_view text(title, *length);
    if (!text.ends_with(number)) {
        return;
    }
    // The lowered number is never longer than the old one, so it fits in the same place. For slot
    // 100 the digits become 98, and the zero copied with them cuts off the leftover digit.
    char* digits = title + (*length - number.size());
    const std::string shown = std::to_string(slot - 2);
    if (!Core::GuestCanWrite(digits, shown.size() + 1)) {
        return;
    }
    std::memcpy(digits, shown.c_str(), shown.size() + 1);
}

} // namespace Orvane::SaveSlots
