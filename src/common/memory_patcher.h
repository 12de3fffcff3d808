// Writes byte patches into the game's executable once the loader has placed it in memory:
// patch lists (XML) and single patch records, at fixed addresses, at places found by a byte
// pattern, and through code-cave jumps. Every write stays inside the executable's image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Common {
class SharedMutex;
}

namespace MemoryPatcher {

enum class PatternKind : std::uint8_t {
    None = 0,       // `address` is a number
    Mask = 1,       // `address` is a byte pattern
    MaskJump32 = 2, // code cave: `address` finds the place, `target` the cave
};

// One patch line ready to be written.
struct PatchRecord {
    std::string serial; // the game it is meant for; "*" means any
    std::string name;
    std::string address;
    std::string value;     // hexadecimal digit pairs in writing order (before any reversal)
    std::string target;    // MaskJump32: pattern of the cave
    std::string jump_size; // MaskJump32: decimal count of bytes overwritten at the place
    bool is_offset = false;
    bool little_endian = false;
    PatternKind pattern_kind = PatternKind::None;
    std::int32_t pattern_offset = 0;
};

// Set by the loader before it calls OnExecutableLoaded, read-only afterwards.
extern std::uintptr_t g_image_base;
extern std::uint64_t g_image_size;
extern std::string g_executable_name;
// Set by the application shell: the running game's serial and the `-p,--patch` file.
extern std::string g_serial;
extern std::string g_patch_file;
// Guarded by the pending-patch lock inside the patcher.
extern bool g_patches_applied;
extern std::vector<PatchRecord> g_pending;

// What the patcher asks of the layers above it; they install these at start-up. A missing hook
// reads as: no known game version, auto-patching on, no built-in list, and every patch wanted
// exactly when its own isEnabled says so.
struct Hooks {
    // The running game's "APP_VER", or nothing.
    std::optional<std::string> (*game_version)() = nullptr;
    // Whether the built-in list may be applied.
    bool (*auto_patch_enabled)() = nullptr;
    // The built-in patch list's text; it must stay valid for the whole run.
    std::string_view (*built_in_patch_xml)() = nullptr;
    bool (*is_patch_wanted)(std::string_view name, std::string_view category,
                            bool enabled) = nullptr;
    // The guest memory manager's lock. Writes take it exclusively, so the game cannot change a
    // page's protection while a write has it made writable. Without it writes go unguarded.
    Common::SharedMutex* (*guest_memory_lock)() = nullptr;
};
void SetHooks(const Hooks& hooks);

// A Value that cannot be read as a number of its line's type.
class ConversionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// A number too wide for its line's type ("byte" above 0xff, and so on).
class ValueTooWide : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// The loader's entry, once per run: the `-p,--patch` file or else the built-in list, then the
// records that waited for the executable.
void OnExecutableLoaded();

// Writes every wanted line of a patch list at once. `xml` is the document when it is not empty;
// otherwise the file at `path` is read.
void ApplyPatchesFromXML(const std::filesystem::path& path, std::string_view xml);

// The Value of a line of that Type as hexadecimal digit pairs; empty for an unknown type.
// Throws ConversionError or ValueTooWide.
std::string convertValueToHex(std::string_view type, std::string_view value);

// Lower-case hexadecimal, zero-filled on the left to at least 2 * width digits.
std::string formatHex(std::uint64_t number, std::size_t width);

// Writes one record into the image and logs the outcome.
void PatchMemory(const PatchRecord& record);

// The first place in the image where the byte pattern matches, or null.
std::uint8_t* PatternScan(std::string_view pattern);

// Writes the record at once when the queue was drained already, else keeps a copy for the drain.
void AddPatchToQueue(const PatchRecord& record);

// Writes the waiting records meant for any game or for this one, in order of arrival.
void ApplyPendingPatches();

} // namespace MemoryPatcher
