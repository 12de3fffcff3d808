/*
 * Keeps the photos as .jpg files and an index of them in one process-wide state behind a mutex.
 * Setup comes first: it fixes the folder, mounts it and lists the photos already there, and until
 * it succeeds Save refuses. Save writes a file and marks it pending; TakePending and Insert then
 * move it into the sorted list. List gives a photo its id when it is first shown, and Find, Title
 * and Delete work from those ids. Ids and titles live in memory only and start afresh with each
 * run.
 */
#include "core/libraries/qln_photo/photo_gallery.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"

namespace Libraries::QlnPhoto::Gallery {

namespace {

constexpr std::string_view GuestFolder = "/screenshot";
// Keeps the counter at three digits, so names with the same stamp sort in the order they were
// tried.
constexpr int MaxCounter = 999;

struct State {
    std::mutex mutex;
    std::filesystem::path folder;
    bool ready = false;
    // Sorted and without duplicates; Listed and Insert search it by halves, and List pages by
    // position.
    std::vector<std::string> names;
    // This map and name_of_id mirror each other: List adds to both and Delete removes from both.
    std::unordered_map<std::string, std::uint64_t> id_of_name;
    std::unordered_map<std::uint64_t, std::string> name_of_id;
    // Only rises between resets, so the id of a deleted photo is not given to another one.
    std::uint64_t next_id = FirstId;
    // Name without folder or extension; empty when no photo waits for export.
    std::string pending;
    std::unordered_map<std::string, std::string> title_of_name;
    std::string last_title;
    std::int64_t fixed_time = 0;
};

// The state is never destroyed, so a call that arrives while the program exits still finds a live
// mutex.
State& The() {
    static State* state = new State;
    return *state;
}

std::string Utf8(const std::filesystem::path& path) {
    return Common::FS::PathToUtf8String(path);
}

// The caller holds the mutex, as for the other helpers that take the state.
bool Listed(const State& s, const std::string& name) {
    return std::binary_search(s.names.begin(), s.names.end(), name);
}

// Gives 15 characters, such as eight digits, an underscore and six digits, which fit the buffer
// with their NUL.
std::string Stamp(const State& s) {
    const std::time_t now = s.fixed_time != 0 ? s.fixed_time : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
    return text;
}

std::filesystem::path PathIn(const State& s, const std::string& name) {
    // Going through char8_t makes the path read the name as UTF-8, matching how Setup stores
    // stems. The extension is appended as text, so a dot within a name survives.
    return s.folder / std::filesystem::path(std::u8string(name.begin(), name.end()) + u8".jpg");
}

// Where a photo is written before it takes its name: a photo torn by a kill is never listed.
constexpr std::string_view Unfinished = ".jpg.new";

} // namespace

void Setup() {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    s.folder =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "Capture Gallery" / "Quillon";
    std::error_code ec;
    std::filesystem::create_directories(s.folder, ec);
    // This test decides, not the error of the creation.
    if (!std::filesystem::is_directory(s.folder, ec)) {
        LOG_ERROR(Lib_ContentExport, "Cannot create the photo folder {}", Utf8(s.folder));
        return;
    }
    std::string error;
    if (!Core::FileSys::MntPoints::GetInstance()->TryMount(s.folder, GuestFolder, true, error)) {
        LOG_ERROR(Lib_ContentExport, "Cannot create the photo folder {}: {}", Utf8(s.folder),
                  error);
        return;
    }
    // Set only once both folder and mount work; after an earlier return Save keeps refusing.
    s.ready = true;
    s.names.clear();
    std::filesystem::directory_iterator it(s.folder, ec);
    // An error opening or advancing the iterator ends the loop, and the names found so far stay
    // listed.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code kind;
        const std::string file_name = entry.path().filename().string();
        // Leftovers of a write that never finished are removed here; links are left alone.
        if (file_name.ends_with(Unfinished) && entry.is_regular_file(kind) &&
            !entry.is_symlink(kind)) {
            std::filesystem::remove(entry.path(), kind);
            continue;
        }
        // A link counts by its target.
        if (!entry.is_regular_file(kind) || entry.path().extension() != ".jpg") {
            continue;
        }
        const std::u8string stem = entry.path().stem().u8string();
        s.names.emplace_back(stem.begin(), stem.end());
    }
    // Directory order is unspecified, while the index needs sorted names.
    std::sort(s.names.begin(), s.names.end());
    s.names.erase(std::unique(s.names.begin(), s.names.end()), s.names.end());
    LOG_INFO(Lib_ContentExport, "{} photos in {}", s.names.size(), Utf8(s.folder));
}

bool Save(const void* data, std::uint64_t size) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    // Cleared before anything can fail, so an export after a failed save cannot pick up an older
    // photo.
    s.pending.clear();
    if (!s.ready) {
        return false;
    }
    const std::string stamp = Stamp(s);
    const std::string_view bytes(static_cast<const char*>(data), size);
    // Two photos in the same second share a stamp: the first gets _001, the second finds it taken
    // and gets _002.
    for (int counter = 1; counter <= MaxCounter; ++counter) {
        const std::string candidate = fmt::format("{}_{:03}", stamp, counter);
        // A listed name is skipped even if its file has vanished, or the new photo would inherit
        // the old one's id and title.
        if (Listed(s, candidate)) {
            continue;
        }
        const std::filesystem::path path = PathIn(s, candidate);
        // Flushed under a name of its own first, then named without replacing anything.
        const Common::FS::WriteError written = Common::FS::WriteDurably(
            path, bytes,
            {.mode = Common::FS::WriteMode::CreateOnly, .staging = Common::FS::StagingName::New});
        // Only a taken name moves on to the next counter; any other failure ends the save.
        if (written.failure == Common::FS::WriteFailure::Taken) {
            continue;
        }
        if (written.Failed()) {
            LOG_ERROR(Lib_ContentExport, "Cannot write {}", Utf8(path));
            return false;
        }
        LOG_INFO(Lib_ContentExport, "Saved {} ({} bytes)", Utf8(path), size);
        s.pending = candidate;
        return true;
    }
    LOG_ERROR(Lib_ContentExport, "Cannot write a photo: all {} names of {} are taken", MaxCounter,
              stamp);
    return false;
}

std::filesystem::path PhotoPath(const std::string& name) {
    // The folder is written once, by Setup, before any other caller runs.
    return PathIn(The(), name);
}

void ClearPending() {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    s.pending.clear();
}

std::string TakePending() {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    // Reading and clearing under one lock means two exports cannot both get the same photo.
    return std::exchange(s.pending, {});
}

void Insert(const std::string& name) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    // Inserting at the lower bound keeps the order; a name already present is left as it is.
    const auto at = std::lower_bound(s.names.begin(), s.names.end(), name);
    if (at == s.names.end() || *at != name) {
        s.names.insert(at, name);
    }
}

std::uint32_t Count() {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    return static_cast<std::uint32_t>(s.names.size());
}

std::vector<Entry> List(std::uint32_t start, std::uint32_t max) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    std::vector<Entry> page;
    // A start past the end or a max of 0 gives an empty page.
    for (std::size_t i = start; i < s.names.size() && page.size() < max; ++i) {
        const std::string& name = s.names[i];
        // A photo listed before keeps its id. If the first page shows two new photos they get
        // FirstId and FirstId + 1, and the next new one gets FirstId + 2.
        auto [it, added] = s.id_of_name.try_emplace(name, s.next_id);
        if (added) {
            s.name_of_id.emplace(s.next_id, name);
            ++s.next_id;
        }
        page.push_back({it->second, name});
    }
    return page;
}

Entry Find(std::uint64_t id) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    const auto it = s.name_of_id.find(id);
    if (it == s.name_of_id.end()) {
        return {};
    }
    return {id, it->second};
}

void SetTitle(const std::string& name, const std::string& title) {
    // An empty title replaces neither the photo's own title nor the last one.
    if (title.empty()) {
        return;
    }
    State& s = The();
    std::scoped_lock lock{s.mutex};
    s.last_title = title;
    s.title_of_name[name] = title;
}

std::string Title(std::uint64_t id) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    const auto name = s.name_of_id.find(id);
    if (name != s.name_of_id.end()) {
        const auto title = s.title_of_name.find(name->second);
        if (title != s.title_of_name.end()) {
            return title->second;
        }
    }
    // Reached for an unknown id, and for a photo without a title, such as one from an earlier run.
    return s.last_title;
}

bool Delete(std::uint64_t id) {
    State& s = The();
    std::scoped_lock lock{s.mutex};
    const auto it = s.name_of_id.find(id);
    if (it == s.name_of_id.end()) {
        return false;
    }
    // A copy, because erasing the map entry destroys the string it holds, and the name is needed
    // below.
    const std::string name = it->second;
    s.name_of_id.erase(it);
    s.id_of_name.erase(name);
    s.title_of_name.erase(name);
    std::erase(s.names, name);
    std::error_code ec;
    std::filesystem::remove(PathIn(s, name), ec);
    LOG_INFO(Lib_ContentExport, "Deleted photo {}", name);
    return true;
}

} // namespace Libraries::QlnPhoto::Gallery

namespace Libraries::QlnPhoto::GalleryDetail {
// Clears the index only; the photo files on disk stay.
void Reset() {
    Gallery::State& s = Gallery::The();
    std::scoped_lock lock{s.mutex};
    s.folder.clear();
    s.ready = false;
    s.names.clear();
    s.id_of_name.clear();
    s.name_of_id.clear();
    s.next_id = Gallery::FirstId;
    s.pending.clear();
    s.title_of_name.clear();
    s.last_title.clear();
}
std::filesystem::path Folder() {
    std::scoped_lock lock{Gallery::The().mutex};
    return Gallery::The().folder;
}
bool Ready() {
    std::scoped_lock lock{Gallery::The().mutex};
    return Gallery::The().ready;
}
void SetTime(std::int64_t seconds) {
    std::scoped_lock lock{Gallery::The().mutex};
    Gallery::The().fixed_time = seconds;
}
} // namespace Libraries::QlnPhoto::GalleryDetail
