#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "common/error.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/memory_patcher.h"
#include "common/shared_mutex.h"

namespace MemoryPatcher {

std::uintptr_t g_image_base = 0;
std::uint64_t g_image_size = 0;
std::string g_executable_name;
std::string g_serial;
std::string g_patch_file;
bool g_patches_applied = false;
std::vector<PatchRecord> g_pending;

namespace PatcherDetail {

// The executable's own layout places its image here.
constexpr std::int64_t LinkedImageBase = 0x400000;
constexpr std::int32_t MinJumpSize = 5;
constexpr std::int32_t MaxJumpSize = 256;
constexpr std::uint8_t JumpOpcode = 0xE9;
constexpr std::uint8_t NopOpcode = 0x90;
// Patch lists run to a few hundred KiB; anything near this is no patch list.
constexpr std::uint64_t MaxPatchFileBytes = 32ull << 20;

std::mutex g_pending_mutex;
std::mutex g_hooks_mutex;
Hooks g_hooks;
// One write (and its page-protection change) at a time.
std::mutex g_write_mutex;

Hooks CurrentHooks() {
    std::scoped_lock lock{g_hooks_mutex};
    return g_hooks;
}

// ---- Numbers ----------------------------------------------------------------------------------

// Hexadecimal, with or without "0x", the whole text, within the signed 32-bit range.
std::optional<std::int32_t> ParseHex32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude > limit) {
        return std::nullopt;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Decimal, the whole text, within the signed 32-bit range.
std::optional<std::int32_t> ParseDec32(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::uint64_t ReadInteger(std::string_view value) {
    std::string_view digits = value;
    int base = 10;
    if (digits.size() >= 3 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() >= 2 && (digits[0] == '#' || digits[0] == '$')) {
        base = 16;
        digits.remove_prefix(1);
    }
    while (!digits.empty() && digits.front() == ' ') {
        digits.remove_prefix(1);
    }
    std::uint64_t number = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
    if (ec == std::errc::result_out_of_range) {
        throw ConversionError(fmt::format("integer conversion: \"{}\" is beyond 64 bits", value));
    }
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        throw ConversionError(
            fmt::format("integer conversion: \"{}\" is not a whole number", value));
    }
    return number;
}

template <typename Float>
Float ReadFloat(std::string_view value) {
    std::string_view text = value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    Float number{};
    const bool signed_again = !text.empty() && (text.front() == '+' || text.front() == '-');
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, format);
    if (text.empty() || signed_again || ec != std::errc{} || end != text.data() + text.size()) {
        throw ConversionError(
            fmt::format("floating-point conversion: \"{}\" is not a number in range", value));
    }
    return negative ? -number : number;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        fmt::format_to(std::back_inserter(text), "{:02x}", byte);
    }
    return text;
}

// UTF-8 to UTF-16 code units; the text is cut at the first byte sequence that is not UTF-8.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::uint32_t code_point = 0;
        std::size_t length = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            code_point = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code_point = lead & 0x1F;
            length = 2;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            code_point = lead & 0x0F;
            length = 3;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            code_point = lead & 0x07;
            length = 4;
            smallest = 0x10000;
        } else {
            break;
        }
        if (text.size() - i < length) {
            break;
        }
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        if (!valid || code_point < smallest || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            break;
        }
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code_point));
        }
        i += length;
    }
    if (i < text.size()) {
        LOG_WARNING(Loader, "utf16 patch text is cut at byte {}: the rest is not UTF-8", i);
    }
    return units;
}

// Pairs of hexadecimal digits from the left; each pair must be exactly two digits. On failure
// the offending pair is stored in `bad_pair`.
std::optional<std::vector<std::uint8_t>> DecodeHexPairs(std::string_view value,
                                                        std::string& bad_pair) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size() / 2);
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const std::string_view pair = value.substr(i, 2);
        std::uint8_t byte = 0;
        const auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), byte, 16);
        if (pair.size() != 2 || ec != std::errc{} || end != pair.data() + pair.size()) {
            bad_pair = pair;
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

bool IsKnownType(std::string_view type) {
    static constexpr std::string_view Types[] = {
        "byte", "bytes16", "bytes32", "bytes64", "float32",     "float64",
        "utf8", "utf16",   "bytes",   "mask",    "mask_jump32",
    };
    return std::find(std::begin(Types), std::end(Types), type) != std::end(Types);
}

void LogUnknownType(std::string_view type) {
    LOG_INFO(Loader, "Error applying Patch, unknown type: {}", type);
}

// ---- The image and its pages ------------------------------------------------------------------

struct Mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    int prot;
};

std::uintptr_t PageSize() {
    static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::uintptr_t PageDown(std::uintptr_t address) {
    return address & ~(PageSize() - 1);
}

std::uintptr_t PageUp(std::uintptr_t address) {
    return PageDown(address + PageSize() - 1);
}

// The host's mappings that overlap [low, high), in address order.
std::vector<Mapping> ReadMappings(std::uintptr_t low, std::uintptr_t high) {
    std::vector<Mapping> mappings;
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    while (std::getline(maps, line)) {
        const char* first = line.data();
        const char* last = line.data() + line.size();
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        auto result = std::from_chars(first, last, start, 16);
        if (result.ec != std::errc{} || result.ptr == last || *result.ptr != '-') {
            continue;
        }
        result = std::from_chars(result.ptr + 1, last, end, 16);
        if (result.ec != std::errc{} || last - result.ptr < 4) {
            continue;
        }
        if (end <= low || start >= high) {
            continue;
        }
        const char* perms = result.ptr + 1;
        int prot = PROT_NONE;
        prot |= perms[0] == 'r' ? PROT_READ : 0;
        prot |= perms[1] == 'w' ? PROT_WRITE : 0;
        prot |= perms[2] == 'x' ? PROT_EXEC : 0;
        mappings.push_back({start, end, prot});
    }
    return mappings;
}

// Holds the guest memory manager's lock exclusively while patches look at and change page
// protections, so that the game's own protection changes wait and are never undone. A thread
// takes it once however deeply its batches and writes nest.
thread_local int t_guest_lock_depth = 0;
thread_local Common::SharedMutex* t_guest_lock = nullptr;

class GuestMemoryGuard {
public:
    GuestMemoryGuard() {
        if (t_guest_lock_depth++ == 0) {
            const Hooks hooks = CurrentHooks();
            t_guest_lock = hooks.guest_memory_lock != nullptr ? hooks.guest_memory_lock() : nullptr;
            if (t_guest_lock != nullptr) {
                t_guest_lock->lock();
            }
        }
    }
    ~GuestMemoryGuard() {
        if (--t_guest_lock_depth == 0 && t_guest_lock != nullptr) {
            t_guest_lock->unlock();
            t_guest_lock = nullptr;
        }
    }
    GuestMemoryGuard(const GuestMemoryGuard&) = delete;
    GuestMemoryGuard& operator=(const GuestMemoryGuard&) = delete;
};

// A batch of writes reads the host's mappings of the image once. Every write restores the
// protection it changed, so the snapshot stays true for the whole batch.
thread_local const std::vector<Mapping>* t_image_mappings = nullptr;

class MappingSnapshot {
public:
    MappingSnapshot() {
        if (t_image_mappings == nullptr && g_image_base != 0 && g_image_size != 0) {
            mappings = ReadMappings(PageDown(g_image_base), PageUp(g_image_base + g_image_size));
            t_image_mappings = &mappings;
            owner = true;
        }
    }
    ~MappingSnapshot() {
        if (owner) {
            t_image_mappings = nullptr;
        }
    }
    MappingSnapshot(const MappingSnapshot&) = delete;
    MappingSnapshot& operator=(const MappingSnapshot&) = delete;

private:
    // Taken before the mappings are read: they stay true only while the game waits.
    GuestMemoryGuard guard;
    std::vector<Mapping> mappings;
    bool owner = false;
};

std::vector<Mapping> MappingsOf(std::uintptr_t low, std::uintptr_t high) {
    if (t_image_mappings == nullptr) {
        return ReadMappings(low, high);
    }
    std::vector<Mapping> found;
    for (const Mapping& mapping : *t_image_mappings) {
        if (mapping.end > low && mapping.start < high) {
            found.push_back(mapping);
        }
    }
    return found;
}

bool InsideImage(std::uintptr_t place, std::uint64_t length) {
    if (g_image_base == 0 || place < g_image_base) {
        return false;
    }
    const std::uint64_t offset = place - g_image_base;
    return offset <= g_image_size && length <= g_image_size - offset;
}

// The readable stretches of the image, clipped to it and merged where they touch.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ReadableRuns() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs;
    const std::uintptr_t image_end = g_image_base + g_image_size;
    for (const Mapping& mapping : MappingsOf(PageDown(g_image_base), PageUp(image_end))) {
        if ((mapping.prot & PROT_READ) == 0) {
            continue;
        }
        const std::uintptr_t start = std::max(mapping.start, g_image_base);
        const std::uintptr_t end = std::min(mapping.end, image_end);
        if (start >= end) {
            continue;
        }
        if (!runs.empty() && runs.back().second == start) {
            runs.back().second = end;
        } else {
            runs.emplace_back(start, end);
        }
    }
    return runs;
}

struct WritePiece {
    std::uintptr_t place;
    std::span<const std::uint8_t> bytes;
};

// Copies the pieces in order. Pages without write access are made writable for the copy only
// and get their protection back afterwards.
bool WriteIntoImage(std::string_view name, std::span<const WritePiece> pieces) {
    for (const WritePiece& piece : pieces) {
        if (!InsideImage(piece.place, piece.bytes.size())) {
            LOG_ERROR(Loader,
                      "Patch {} would write {} bytes at {:#x}, outside the executable image; "
                      "nothing written",
                      name, piece.bytes.size(), piece.place);
            return false;
        }
    }

    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (const WritePiece& piece : pieces) {
        if (!piece.bytes.empty()) {
            ranges.emplace_back(PageDown(piece.place), PageUp(piece.place + piece.bytes.size()));
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }

    const GuestMemoryGuard guard;
    std::scoped_lock lock{g_write_mutex};
    struct Changed {
        std::uintptr_t start;
        std::uintptr_t end;
        int prot;
    };
    std::vector<Changed> changed;
    const auto restore = [&] {
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            if (mprotect(reinterpret_cast<void*>(it->start), it->end - it->start, it->prot) != 0) {
                LOG_ERROR(Loader, "Patch {}: cannot restore the protection of {:#x}: {}", name,
                          it->start, Common::LastErrorText());
            }
        }
    };

    for (const auto& [low, high] : merged) {
        std::uintptr_t covered = low;
        for (const Mapping& mapping : MappingsOf(low, high)) {
            if (mapping.start > covered || (mapping.prot & PROT_READ) == 0) {
                break;
            }
            const std::uintptr_t start = std::max(mapping.start, low);
            const std::uintptr_t end = std::min(mapping.end, high);
            if ((mapping.prot & PROT_WRITE) == 0) {
                if (mprotect(reinterpret_cast<void*>(start), end - start,
                             mapping.prot | PROT_WRITE) != 0) {
                    LOG_ERROR(Loader, "Patch {}: cannot make {:#x} writable: {}", name, start,
                              Common::LastErrorText());
                    restore();
                    return false;
                }
                changed.push_back({start, end, mapping.prot});
            }
            covered = end;
            if (covered >= high) {
                break;
            }
        }
        if (covered < high) {
            LOG_ERROR(Loader, "Patch {}: the image is not readable at {:#x}; nothing written", name,
                      covered);
            restore();
            return false;
        }
    }

    for (const WritePiece& piece : pieces) {
        // An empty Value has no bytes, and maybe no buffer to copy from.
        if (!piece.bytes.empty()) {
            std::memcpy(reinterpret_cast<void*>(piece.place), piece.bytes.data(),
                        piece.bytes.size());
        }
    }
    restore();
    return true;
}

std::array<std::uint8_t, 5> Jump(std::uintptr_t from, std::uintptr_t to) {
    const auto displacement = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from)));
    return {JumpOpcode, static_cast<std::uint8_t>(displacement),
            static_cast<std::uint8_t>(displacement >> 8),
            static_cast<std::uint8_t>(displacement >> 16),
            static_cast<std::uint8_t>(displacement >> 24)};
}

bool FitsJump(std::uintptr_t from, std::uintptr_t to) {
    const std::int64_t distance = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
    return distance >= std::numeric_limits<std::int32_t>::min() &&
           distance <= std::numeric_limits<std::int32_t>::max();
}

void PatchMaskJump32(const PatchRecord& record) {
    const auto jump_size = ParseDec32(record.jump_size);
    if (!jump_size) {
        LOG_ERROR(Loader, "Patch {}: the jump size \"{}\" is not a whole number", record.name,
                  record.jump_size);
        return;
    }
    if (*jump_size < MinJumpSize) {
        LOG_ERROR(Loader, "Jump size must be at least 5 bytes");
        return;
    }
    if (*jump_size > MaxJumpSize) {
        LOG_ERROR(Loader, "Jump size must be no more than {} bytes.", MaxJumpSize);
        return;
    }
    std::uint8_t* const found = PatternScan(record.address);
    if (found == nullptr) {
        LOG_ERROR(Loader, "PatternScan failed for mask_jump32 with pattern: {}", record.address);
        return;
    }
    const std::uintptr_t place = reinterpret_cast<std::uintptr_t>(found) +
                                 static_cast<std::uintptr_t>(std::intptr_t{record.pattern_offset});
    std::uint8_t* const cave_ptr = PatternScan(record.target);
    if (cave_ptr == nullptr) {
        LOG_ERROR(Loader, "PatternScan failed to Target with pattern: {}", record.target);
        return;
    }
    const auto cave = reinterpret_cast<std::uintptr_t>(cave_ptr);
    std::string bad_pair;
    const auto code = DecodeHexPairs(record.value, bad_pair);
    if (!code) {
        LOG_ERROR(Loader, "Invalid byte in Value: {}", bad_pair);
        return;
    }
    const auto size = static_cast<std::uintptr_t>(*jump_size);
    const std::uintptr_t cave_end = cave + code->size();
    // Place and cave may not overlap, or one write would undo the other.
    if (place < cave_end + 5 && cave < place + size) {
        LOG_ERROR(Loader, "Patch {}: the code cave at {:#x} overlaps the patched place {:#x}",
                  record.name, cave, place);
        return;
    }
    if (!FitsJump(place + 5, cave) || !FitsJump(cave_end + 5, place + size)) {
        LOG_ERROR(Loader, "Patch {}: the code cave at {:#x} is out of jump range of {:#x}",
                  record.name, cave, place);
        return;
    }

    const std::vector<std::uint8_t> nops(size, NopOpcode);
    const auto jump_there = Jump(place + 5, cave);
    const auto jump_back = Jump(cave_end + 5, place + size);
    const WritePiece pieces[] = {
        {place, nops},
        {cave, *code},
        {place, jump_there},
        {cave_end, jump_back},
    };
    if (!WriteIntoImage(record.name, pieces)) {
        return;
    }
    LOG_INFO(Loader,
             "Applied Patch mask_jump32: {}, PatchAddress: {:#x}, JumpTarget: {:#x}, "
             "CodeCaveEnd: {:#x}, JumpSize: {}",
             record.name, place, cave, cave_end, *jump_size);
}

void PatchPlace(const PatchRecord& record) {
    std::uintptr_t place = 0;
    if (record.pattern_kind == PatternKind::None) {
        const auto number = ParseHex32(record.address);
        if (!number) {
            LOG_ERROR(Loader, "Patch {}: the address \"{}\" is not a hexadecimal 32-bit number",
                      record.name, record.address);
            return;
        }
        const std::int64_t offset = record.is_offset ? *number : *number - LinkedImageBase;
        if (g_image_base != 0) {
            place = g_image_base + static_cast<std::uintptr_t>(offset);
        }
    } else {
        std::uint8_t* const found = PatternScan(record.address);
        if (found == nullptr) {
            LOG_ERROR(Loader, "PatternScan failed for patch {} with pattern: {}", record.name,
                      record.address);
            return;
        }
        place = reinterpret_cast<std::uintptr_t>(found) +
                static_cast<std::uintptr_t>(std::intptr_t{record.pattern_offset});
    }
    if (place == 0) {
        LOG_ERROR(Loader, "Failed to get address for patch {}", record.name);
        return;
    }
    std::string bad_pair;
    auto bytes = DecodeHexPairs(record.value, bad_pair);
    if (!bytes) {
        LOG_ERROR(Loader, "Invalid byte in Value: {}", bad_pair);
        return;
    }
    if (record.little_endian) {
        std::reverse(bytes->begin(), bytes->end());
    }
    const WritePiece piece[] = {{place, *bytes}};
    if (!WriteIntoImage(record.name, piece)) {
        return;
    }
    LOG_INFO(Loader, "Applied patch: {}, Offset: {:#x}, Value: {}", record.name, place,
             record.value);
}

// A Value that cannot be read at all stops the program: the list is the player's input and a
// half-applied list would leave the game in a state nobody tested.
[[noreturn]] void StopOnBadValue(std::string_view value, std::string_view address,
                                 std::string_view name, std::string_view error) {
    LOG_CRITICAL(Debug,
                 "Failed to parse patch value \"{}\" for \"{}\" in patch \"{}\", error: \"{}\"\n"
                 "If the patch was working on earlier versions, then it was using a format that "
                 "Orvane handled incorrectly, and the patch should instead be fixed.",
                 value, address, name, error);
    Common::Log::Flush();
    std::quick_exit(EXIT_FAILURE);
}

void ApplyLine(const pugi::xml_node& line, std::string_view name, bool version_matches,
               bool& told_version) {
    const std::string_view type = line.attribute("Type").value();
    const bool pattern = type == "mask" || type == "mask_jump32";
    if (!version_matches && !pattern) {
        told_version = true;
        return;
    }
    if (!IsKnownType(type)) {
        LogUnknownType(type);
        return;
    }
    const std::string_view address = line.attribute("Address").value();
    const std::string_view value = line.attribute("Value").value();
    const std::string_view offset = line.attribute("Offset").value();

    PatchRecord record;
    record.serial = "*";
    record.name = name;
    record.address = address;
    if (type == "mask_jump32") {
        record.value = value;
        record.target = line.attribute("Target").value();
        record.jump_size = line.attribute("Size").value();
    } else {
        try {
            record.value = convertValueToHex(type, value);
        } catch (const ValueTooWide& e) {
            LOG_ERROR(Loader, "Patch {}: the {} value {} at {} is refused: {}", name, type, value,
                      address, e.what());
            return;
        } catch (const ConversionError& e) {
            StopOnBadValue(value, address, name, e.what());
        }
    }
    record.is_offset = false;
    record.little_endian = type == "bytes16" || type == "bytes32" || type == "bytes64";
    record.pattern_kind = type == "mask"          ? PatternKind::Mask
                          : type == "mask_jump32" ? PatternKind::MaskJump32
                                                  : PatternKind::None;
    if (pattern && !offset.empty()) {
        const auto parsed = ParseDec32(offset);
        if (!parsed) {
            LOG_ERROR(Loader, "Patch {}: the Offset \"{}\" is not a decimal 32-bit number", name,
                      offset);
            return;
        }
        record.pattern_offset = *parsed;
    }
    PatchMemory(record);
}

void ApplyDocument(const std::filesystem::path& path, std::string_view xml) {
    pugi::xml_document document;
    std::optional<std::string> file_text;
    if (xml.empty()) {
        // A pipe or a device named as the patch file would block the start.
        Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxPatchFileBytes);
        if (!read) {
            LOG_ERROR(Loader, "Could not parse patch XML: {}: {}", path.string(),
                      read.error.Text());
            return;
        }
        file_text = std::move(read.bytes);
    }
    const std::string_view text = file_text ? std::string_view{*file_text} : xml;
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
    const Hooks hooks = CurrentHooks();
    const std::optional<std::string> game_version =
        hooks.game_version != nullptr ? hooks.game_version() : std::nullopt;
    if (!result) {
        LOG_ERROR(Loader, "Could not parse patch XML: {}", result.description());
        return;
    }
    const pugi::xml_node root = document.child("Patch");
    if (!root) {
        LOG_ERROR(Loader, "The patch XML has no Patch element; nothing applied");
        return;
    }

    const MappingSnapshot snapshot;
    for (const pugi::xml_node& entry : root.children()) {
        if (std::string_view{entry.name()} != "Metadata") {
            continue;
        }
        const std::string_view name = entry.attribute("Name").value();
        const std::string_view category = entry.attribute("Category").value();
        const bool enabled = std::string_view{entry.attribute("isEnabled").value()} == "true";
        const bool wanted = hooks.is_patch_wanted != nullptr
                                ? hooks.is_patch_wanted(name, category, enabled)
                                : enabled;
        if (!wanted) {
            continue;
        }
        const std::string_view app_ver = entry.attribute("AppVer").value();
        const std::string_view app_elf = entry.attribute("AppElf").value();
        if (name.empty()) {
            LOG_WARNING(Loader, "A patch in the patch XML has no Name");
        }
        if (app_elf.empty()) {
            LOG_WARNING(Loader, "Patch {} names no executable (AppElf); skipped", name);
            continue;
        }
        if (app_elf != g_executable_name) {
            LOG_DEBUG(Loader, "Patch {} is for {}, not {}; skipped", name, app_elf,
                      g_executable_name);
            continue;
        }
        const pugi::xml_node lines = entry.first_child();
        if (!lines) {
            LOG_WARNING(Loader, "Patch {} holds no patch list", name);
            continue;
        }
        const bool version_matches = game_version.has_value() && *game_version == app_ver;
        bool told_version = false;
        for (const pugi::xml_node& line : lines.children()) {
            if (line.type() == pugi::node_element) {
                ApplyLine(line, name, version_matches, told_version);
            }
        }
        if (told_version) {
            LOG_INFO(Loader,
                     "Patch {} was made for game version {} and the game's version is {}: "
                     "only its pattern lines were applied",
                     name, app_ver, game_version ? *game_version : std::string{"unknown"});
        }
    }
}

} // namespace PatcherDetail

using namespace PatcherDetail;

void SetHooks(const Hooks& hooks) {
    std::scoped_lock lock{g_hooks_mutex};
    g_hooks = hooks;
}

void OnExecutableLoaded() {
    try {
        if (!g_patch_file.empty()) {
            ApplyPatchesFromXML(g_patch_file, {});
        } else {
            const Hooks hooks = CurrentHooks();
            const bool auto_patch =
                hooks.auto_patch_enabled == nullptr || hooks.auto_patch_enabled();
            if (auto_patch) {
                const std::string_view xml = hooks.built_in_patch_xml != nullptr
                                                 ? hooks.built_in_patch_xml()
                                                 : std::string_view{};
                if (xml.empty()) {
                    LOG_WARNING(Loader, "No built-in patch list is available");
                } else {
                    ApplyPatchesFromXML({}, xml);
                }
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "The patch list could not be applied: {}", e.what());
    }
    ApplyPendingPatches();
}

void ApplyPatchesFromXML(const std::filesystem::path& path, std::string_view xml) {
    try {
        ApplyDocument(path, xml);
    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "The patch list could not be applied: {}", e.what());
    }
}

std::string convertValueToHex(std::string_view type, std::string_view value) {
    if (type == "byte" || type == "bytes16" || type == "bytes32" || type == "bytes64") {
        const std::size_t width = type == "byte"      ? 1
                                  : type == "bytes16" ? 2
                                  : type == "bytes32" ? 4
                                                      : 8;
        const std::uint64_t number = ReadInteger(value);
        if (width < 8 && number >> (width * 8) != 0) {
            throw ValueTooWide(fmt::format("{} does not fit in {} bytes", value, width));
        }
        return formatHex(number, width);
    }
    if (type == "float32") {
        const auto bits = std::bit_cast<std::uint32_t>(ReadFloat<float>(value));
        return formatHex(__builtin_bswap32(bits), 4);
    }
    if (type == "float64") {
        const auto bits = std::bit_cast<std::uint64_t>(ReadFloat<double>(value));
        return formatHex(__builtin_bswap64(bits), 8);
    }
    if (type == "utf8") {
        std::vector<std::uint8_t> bytes(value.begin(), value.end());
        bytes.push_back(0);
        return HexBytes(bytes);
    }
    if (type == "utf16") {
        std::vector<std::uint8_t> bytes;
        for (const char16_t unit : Utf8ToUtf16(value)) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return HexBytes(bytes);
    }
    if (type == "bytes" || type == "mask" || type == "mask_jump32") {
        return std::string{value};
    }
    LogUnknownType(type);
    return {};
}

std::string formatHex(std::uint64_t number, std::size_t width) {
    return fmt::format("{:0{}x}", number, width * 2);
}

void PatchMemory(const PatchRecord& record) {
    try {
        if (record.pattern_kind == PatternKind::MaskJump32) {
            PatchMaskJump32(record);
        } else {
            PatchPlace(record);
        }
    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "Patch {} could not be written: {}", record.name, e.what());
    }
}

std::uint8_t* PatternScan(std::string_view pattern) {
    struct Token {
        bool wildcard;
        std::uint8_t value;
    };
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(pattern.find(' ', pos), pattern.size());
        const std::string_view token = pattern.substr(pos, end - pos);
        pos = end;
        if (token.front() == '?') {
            tokens.push_back({true, 0});
            continue;
        }
        std::uint8_t value = 0;
        const auto [last, ec] =
            std::from_chars(token.data(), token.data() + token.size(), value, 16);
        if (token.size() > 2 || ec != std::errc{} || last != token.data() + token.size()) {
            LOG_ERROR(Loader, "The byte pattern \"{}\" holds the token \"{}\", which is no byte",
                      pattern, token);
            return nullptr;
        }
        tokens.push_back({false, value});
    }
    if (tokens.empty()) {
        // It would match at the image's first byte and send the write there.
        LOG_ERROR(Loader, "An empty byte pattern matches nothing");
        return nullptr;
    }
    if (g_image_base == 0 || g_image_size < tokens.size()) {
        return nullptr;
    }

    const auto first_fixed = std::find_if(tokens.begin(), tokens.end(),
                                          [](const Token& token) { return !token.wildcard; });
    const std::size_t anchor = static_cast<std::size_t>(first_fixed - tokens.begin());
    const auto matches = [&](const std::uint8_t* at) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (!tokens[i].wildcard && at[i] != tokens[i].value) {
                return false;
            }
        }
        return true;
    };
    for (const auto& [start, end] : ReadableRuns()) {
        if (end - start < tokens.size()) {
            continue;
        }
        auto* at = reinterpret_cast<std::uint8_t*>(start);
        auto* const last = reinterpret_cast<std::uint8_t*>(end - tokens.size());
        while (at <= last) {
            if (first_fixed != tokens.end()) {
                // Jump to the next place where the first fixed byte fits.
                const void* hit = std::memchr(at + anchor, first_fixed->value,
                                              static_cast<std::size_t>(last - at) + 1);
                if (hit == nullptr) {
                    break;
                }
                at = static_cast<std::uint8_t*>(const_cast<void*>(hit)) - anchor;
            }
            if (matches(at)) {
                return at;
            }
            ++at;
        }
    }
    return nullptr;
}

void AddPatchToQueue(const PatchRecord& record) {
    try {
        std::scoped_lock lock{g_pending_mutex};
        if (g_patches_applied) {
            PatchMemory(record);
        } else {
            g_pending.push_back(record);
        }
    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "Patch {} could not be queued: {}", record.name, e.what());
    }
}

void ApplyPendingPatches() {
    std::scoped_lock lock{g_pending_mutex};
    g_patches_applied = true;
    try {
        const MappingSnapshot snapshot;
        for (const PatchRecord& record : g_pending) {
            if (record.serial == "*" || record.serial == g_serial) {
                PatchMemory(record);
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "The waiting patches could not be applied: {}", e.what());
    }
    g_pending.clear();
}

} // namespace MemoryPatcher
