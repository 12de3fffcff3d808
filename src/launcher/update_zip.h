// The update's zip archive, read from memory, and where each of its files goes. An archive whose
// names could reach outside the places they are meant for is refused whole, before anything of
// it is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // Hands entry `index` of Entries() to `sink` piece by piece; false when it cannot be read
    // whole (a bad checksum among the reasons) or `sink` refuses a piece.
    bool Extract(std::size_t index, const std::function<bool(std::span<const char>)>& sink);
    bool Extract(std::size_t index, std::ostream& out);
    // The whole entry `index`, when it holds at most `limit` bytes.
    std::optional<std::string> Read(std::size_t index, std::uint64_t limit);

private:
    struct Memory;
    Archive() = default;

    std::unique_ptr<Memory> memory;
    void* zip = nullptr;
    std::vector<Entry> entries;
    // Where each entry starts in the central directory, to go back to it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;
};

// The entry at the top of an archive that names the build it holds (JSON: "commit", the
// 40-digit commit id, and "commit_time", its time in seconds since 1970). Never unpacked.
inline constexpr std::string_view ReleaseLabel = "release.json";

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
    bool in_user_root = false;
    std::filesystem::path relative; // to the program folder or the user root
};

// The destination of every file entry (folders and the release label are skipped), in the
// archive's order: a top-level ".AppImage" goes to the staged path, "userdata/<rest>" below the
// user root, every other name below the program folder. Nothing when any entry (folders
// included) is absolute, climbs with "..", would not land strictly inside its place, or would
// land on the program file or its staged copy; the reason is logged.
std::optional<std::vector<Destination>> Plan(const std::vector<Entry>& entries,
                                             const Places& places);

// Unpacks the planned entries without touching anything in place until every one is written:
// each goes to a temporary file beside its target, made beneath the place's folder without
// following a link, written and flushed to the disk; only then are they renamed over their
// targets, the new program last (from its staged path). On a failure or a `cancel` the temporary
// files and the folders made for them go, and every old file stays as it was. True when every
// entry is in place; `app_image` then says whether the program was among them.
bool Unpack(Archive& archive, const std::vector<Destination>& destinations, const Places& places,
            const std::atomic<bool>& cancel, bool& app_image);

} // namespace Orvane::Launcher::UpdateZip
