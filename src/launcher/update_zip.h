// The update's zip archive, read from memory, and where each of its files goes. An archive whose
// names could reach outside the places they are meant for is refused whole, before anything of
// it is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace Orvane::Launcher::UpdateZip {

struct Entry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

// A zip archive over bytes that the caller keeps alive and unchanged while it is open.
class Archive {
public:
    // Nothing when the bytes are not a readable zip archive, or one of over a million entries.
    static std::unique_ptr<Archive> Open(std::span<const std::uint8_t> bytes);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The entries whose information could be read, in the archive's order.
    const std::vector<Entry>& Entries() const {
        return entries;
    }
    // Writes entry `index` of Entries() into `out`; false when it cannot be read whole (a bad
    // checksum among the reasons) or `out` refuses it.
    bool Extract(std::size_t index, std::ostream& out);

private:
    struct Memory;
    Archive() = default;

    std::unique_ptr<Memory> memory;
    void* zip = nullptr;
    std::vector<Entry> entries;
    // Where each entry starts in the central directory, to go back to it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;
};

// The three places an update writes to.
struct Places {
    std::filesystem::path program_folder; // holds the executable
    std::filesystem::path staged;         // the executable's path with ".new" appended
    std::filesystem::path user_root;
};

struct Destination {
    std::size_t index = 0; // into Archive::Entries()
    std::filesystem::path path;
    bool app_image = false; // the new program file, staged
};

// The destination of every file entry (folders are skipped), in the archive's order: a
// top-level ".AppImage" goes to the staged path, "userdata/<rest>" below the user root, every
// other name below the program folder. Nothing when any entry (folders included) is absolute,
// climbs with "..", or would not land strictly inside its place; the reason is logged.
std::optional<std::vector<Destination>> Plan(const std::vector<Entry>& entries,
                                             const Places& places);

} // namespace Orvane::Launcher::UpdateZip
