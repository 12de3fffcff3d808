/*
 * Keeps a table of guest mount points and turns guest paths into files, folders and host paths. A
 * path is normalised and matched to the longest mount point, and the rest of it is tried on that
 * mount's layers from the highest down. Game mounts get overlay layers above the mounted base,
 * which comes last in the list and receives the changes. Opened files and stat records then pass
 * through registered hooks. One lock guards the mount table and the hook lists; it is not held
 * while layers are searched or hooks run, and shared ownership keeps a mount alive for work
 * already under way.
 */
#include "core/file_sys/fs.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/game_file.h"
#include "core/file_sys/host_backend.h"
#include "core/file_sys/zar_backend.h"

namespace Core::FileSys {

// Read when a game point is mounted; a mount that already exists keeps the layers it was given.
std::atomic<bool> ignore_game_patch{false};
// When set, this one folder takes the place of the "-UPDATE" and "-patch" siblings. It has to be
// set before the game is mounted to have an effect.
std::filesystem::path UpdateFolder;

// A second name for the flag above, not a copy, so a change through either is seen by both. The
// namespace is spelled out because the bare name would find the member itself here.
std::atomic<bool>& MntPoints::ignore_game_patch = Core::FileSys::ignore_game_patch;

namespace {

constexpr std::size_t MntMaxGuestPathBytes = 255;

// "/app0/" becomes "/app0", and "/" becomes empty, which FindMountLocked skips. Mounting and
// unmounting both cut this way, so either spelling reaches the same entry. The result points into
// the caller's text.
std::string_view MntCutTrailingSlashes(std::string_view point) {
    while (!point.empty() && point.back() == '/') {
        point.remove_suffix(1);
    }
    return point;
}

bool MntIsGamePoint(std::string_view point) {
    return point == "/app0" || point == "/hostapp";
}

// The layers above the game's base, highest first. A layer that is there but refused (a
// damaged archive) leaves its reason in `error`.
std::vector<std::shared_ptr<IBackend>> MntGameOverlayLayers(const std::filesystem::path& game,
                                                            bool read_only, std::string& error) {
    // A trailing slash leaves no file name after normalising, so "/games/X/" is stepped back to
    // "/games/X" before the name is taken.
    std::filesystem::path base = game.lexically_normal();
    if (!base.has_filename()) {
        base = base.parent_path();
    }
    std::string name = Common::FS::PathToUtf8String(base.filename());
    // Only a ".zar" ending is dropped; a folder called "Game 1.5" keeps its full name.
    if (base.extension() == ".zar") {
        name = Common::FS::PathToUtf8String(base.stem());
    }
    const std::filesystem::path parent = base.parent_path();

    // For "/games/X.zar" the candidates are "/games/X-mods", then "X-UPDATE" and "X-patch" beside
    // it. Their order is their priority, and the mods layer is looked for even when patches are
    // ignored.
    std::vector<std::filesystem::path> candidates{parent / (name + "-mods")};
    if (!ignore_game_patch) {
        if (!UpdateFolder.empty()) {
            candidates.push_back(UpdateFolder);
        } else {
            candidates.push_back(parent / (name + "-UPDATE"));
            candidates.push_back(parent / (name + "-patch"));
        }
    }
    std::vector<std::shared_ptr<IBackend>> layers;
    for (const auto& candidate : candidates) {
        // OpenBackend leaves `error` untouched when nothing is there, so an absent candidate is
        // skipped while a refused one ends the search. This relies on `error` being empty on
        // entry.
        if (auto layer = MntPoints::OpenBackend(candidate, read_only, &error)) {
            LOG_DEBUG(Core, "Layering {} over {}", Common::FS::PathToUtf8String(layer->GetRoot()),
                      Common::FS::PathToUtf8String(game));
            layers.push_back(std::move(layer));
        } else if (!error.empty()) {
            return {};
        }
    }
    return layers;
}

} // namespace

// Works on the text alone, without looking at links. "/app0/./x/../y" gives "/app0/y", "/.." gives
// "/" and "a/.." gives ".". Empty or over-long input gives nothing.
std::optional<std::string> NormalizeGuestPath(std::string_view path) {
    if (path.empty() || path.size() > MntMaxGuestPathBytes) {
        return std::nullopt;
    }
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    ForEachPathPart(path, [&](std::string_view part) {
        if (part != "..") {
            // A ".." cancels a real name but not an earlier kept "..", so the relative path
            // "../.." stays two climbs.
            parts.push_back(part);
        } else if (!parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!absolute) {
            parts.push_back(part); // a relative path keeps the climb; "/.." is "/"
        }
        return true;
    });
    if (parts.empty()) {
        return std::string{absolute ? "/" : "."};
    }
    std::string result;
    if (absolute) {
        result.push_back('/');
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            result += '/';
        }
        result += parts[i];
    }
    if (result.size() > MntMaxGuestPathBytes) {
        return std::nullopt;
    }
    return result;
}

// A folder wins over an archive, and the path as given wins over the same path with ".zar" added.
// Null with `error` unchanged means nothing was there; null with a reason means an archive was
// found but refused. Callers depend on that difference.
std::unique_ptr<IBackend> OpenZarBackend(const std::filesystem::path& host_path, bool read_only,
                                         std::string* error) {
    std::error_code ec;
    // The error code form makes a failed look count as "not a folder" instead of throwing.
    if (std::filesystem::is_directory(host_path, ec)) {
        return std::make_unique<HostFsBackend>(host_path, read_only);
    }
    std::string refused;
    if (IsZarFile(host_path)) {
        if (auto archive = ZArchiveBackend::Open(host_path, &refused)) {
            return archive;
        }
    }
    std::filesystem::path with_extension = host_path;
    // Appended rather than replaced, so "X.v2" becomes "X.v2.zar" and not "X.zar".
    with_extension += ".zar";
    if (IsZarFile(with_extension)) {
        std::string why;
        if (auto archive = ZArchiveBackend::Open(with_extension, &why)) {
            return archive;
        }
        // If both archives are refused, the reason for the path as given is the one reported.
        if (refused.empty()) {
            refused = std::move(why);
        }
    }
    if (!refused.empty()) {
        if (error != nullptr) {
            *error = std::move(refused);
        } else {
            LOG_ERROR(Core, "{}", refused);
        }
    }
    return nullptr;
}

DirListing::DirListing(std::vector<DirEntry> entries_) : entries{std::move(entries_)} {}

// Hands out the list taken when the folder was opened, one entry per call. At the end it returns
// false and leaves `entry` as it was.
bool DirListing::Next(DirEntry& entry) {
    if (next >= entries.size()) {
        return false;
    }
    entry = entries[next++];
    return true;
}

MntPoints* MntPoints::GetInstance() {
    // Created on first use and never destroyed, so code that still runs during program exit can
    // use it.
    static auto* instance = new MntPoints();
    return instance;
}

std::shared_ptr<IBackend> MntPoints::OpenBackend(const std::filesystem::path& host_path,
                                                 bool read_only, std::string* error) {
    return OpenZarBackend(host_path, read_only, error);
}

void MntPoints::Mount(const std::filesystem::path& host_path, std::string_view guest_point,
                      bool read_only) {
    std::string error;
    const bool mounted = TryMount(host_path, guest_point, read_only, error);
    // For mounts that must succeed: a refusal becomes an assertion carrying the reason. TryMount
    // is the form that lets the caller handle it.
    ASSERT_MSG(mounted, "{}", error);
}

// All layers are opened before the lock is taken, so slow host work does not hold up lookups and a
// failure leaves the table unchanged.
bool MntPoints::TryMount(const std::filesystem::path& host_path, std::string_view guest_point,
                         bool read_only, std::string& error) {
    const std::string point{MntCutTrailingSlashes(guest_point)};
    const std::string host_text = Common::FS::PathToUtf8String(host_path);
    error.clear();
    std::shared_ptr<IBackend> base = OpenBackend(host_path, read_only, &error);
    if (base == nullptr) {
        // An empty reason here means that nothing usable was found, as a refused archive brings
        // its own text.
        if (error.empty()) {
            error = fmt::format("Cannot mount {} at {}: neither a folder nor a .zar archive",
                                host_text, point);
        }
        return false;
    }

    auto entry = std::make_shared<MntPair>();
    entry->host_path = host_path;
    entry->mount = point;
    entry->read_only = read_only;
    // The comparison needs the trailing slashes already cut, or "/app0/" would get no overlays.
    if (MntIsGamePoint(point)) {
        entry->layers = MntGameOverlayLayers(host_path, read_only, error);
        if (!error.empty()) {
            return false;
        }
    }
    // The base must go in last: creation, changes and the fallback host path all use
    // layers.back().
    entry->layers.push_back(std::move(base));

    std::scoped_lock guard{lock};
    const auto it = std::find_if(mounts.begin(), mounts.end(),
                                 [&](const auto& m) { return m->mount == point; });
    if (it == mounts.end()) {
        mounts.push_back(std::move(entry));
        LOG_INFO(Core, "Mounted '{}' -> '{}'", host_text, point);
        return true;
    }
    // The same host path and access keep the old entry; the layers just opened are dropped.
    if ((*it)->host_path == host_path && (*it)->read_only == read_only) {
        LOG_DEBUG(Core, "Mount point {} already mounted to {}, skipping", point, host_text);
        return true;
    }
    // The whole entry is swapped instead of edited, so work that holds the old one finishes on the
    // old layers.
    LOG_INFO(Core, "Replacing mount point {} (old: {}, new: {})", point,
             Common::FS::PathToUtf8String((*it)->host_path), host_text);
    *it = std::move(entry);
    return true;
}

void MntPoints::Unmount(std::string_view guest_point) {
    const std::string_view point = MntCutTrailingSlashes(guest_point);
    std::scoped_lock guard{lock};
    // This drops just the table's share of the entry; a lookup result that still holds it stays
    // usable.
    std::erase_if(mounts, [&](const auto& m) { return m->mount == point; });
}

void MntPoints::UnmountAll() {
    std::scoped_lock guard{lock};
    // Registered hooks are kept and apply to later mounts too.
    mounts.clear();
}

// The caller must hold `lock` and pass a normalised absolute path, since points are compared as
// plain text. Of several matches the longest wins: with "/a" and "/a/b" mounted, "/a/b/c" belongs
// to "/a/b".
std::shared_ptr<const MntPair> MntPoints::FindMountLocked(std::string_view path) const {
    std::shared_ptr<const MntPair> best;
    for (const auto& m : mounts) {
        const std::string_view point = m->mount;
        if (point.empty() || !path.starts_with(point)) {
            continue;
        }
        // The match must end at a part boundary, so "/app0" covers "/app0/x" but not "/app01".
        // Comparing the sizes first keeps the index inside the path.
        if (path.size() != point.size() && path[point.size()] != '/') {
            continue;
        }
        if (!best || point.size() > best->mount.size()) {
            best = m;
        }
    }
    return best;
}

// Unlike Resolve, this does not normalise the path. The returned pointer keeps the mount alive
// after the lock is released.
std::shared_ptr<const MntPair> MntPoints::FindMount(std::string_view guest_path) const {
    std::scoped_lock guard{lock};
    return FindMountLocked(guest_path);
}

std::optional<MntPoints::Resolved> MntPoints::Resolve(std::string_view guest_path) const {
    const auto normalized = NormalizeGuestPath(guest_path);
    if (!normalized) {
        return std::nullopt;
    }
    return ResolveNormal(*normalized);
}

// Splits an already normalised path into its mount and the part below it, in the form the back
// ends expect. With "/app0" mounted, "/app0/a/b" leaves "a/b" and "/app0" leaves "", the root.
// Relative paths have no mount and give nothing.
std::optional<MntPoints::Resolved> MntPoints::ResolveNormal(const std::string& normalized) const {
    if (normalized.empty() || normalized.front() != '/') {
        return std::nullopt;
    }
    std::shared_ptr<const MntPair> mount;
    {
        // The lock covers the table search alone; afterwards the shared pointer keeps the mount
        // and its layers valid.
        std::scoped_lock guard{lock};
        mount = FindMountLocked(normalized);
    }
    if (!mount || mount->layers.empty()) {
        return std::nullopt;
    }
    std::string relative = normalized.substr(mount->mount.size());
    if (!relative.empty()) {
        relative.erase(0, 1); // the '/' after the point
    }
    return Resolved{std::move(mount), std::move(relative)};
}

bool MntPoints::Exists(std::string_view guest_path) const {
    return AskHolder(guest_path, [](IBackend&, const std::string&) { return true; });
}

bool MntPoints::IsDirectory(std::string_view guest_path) const {
    return AskHolder(guest_path, [](IBackend& layer, const std::string& relative) {
        return layer.IsDirectory(relative);
    });
}

// The highest layer that has the path answers for it, so a file in an overlay hides a folder of
// the same name in the base. `ask` is a plain function pointer, which means that lambdas passed
// here cannot capture anything.
bool MntPoints::AskHolder(std::string_view guest_path,
                          bool (*ask)(IBackend& layer, const std::string& relative)) const {
    const auto normalized = NormalizeGuestPath(guest_path);
    // The guest root exists as a folder without any mount, and no mount point can match it. A path
    // that failed to normalise compares unequal and ends up as false below.
    if (normalized == "/") {
        return true;
    }
    const auto resolved = normalized ? ResolveNormal(*normalized) : std::nullopt;
    if (!resolved) {
        return false;
    }
    for (const auto& layer : resolved->mount->layers) {
        if (layer->Exists(resolved->relative)) {
            return ask(*layer, resolved->relative);
        }
    }
    return false;
}

std::unique_ptr<IFile> MntPoints::OpenFile(std::string_view guest_path,
                                           Common::FS::FileAccessMode mode) const {
    std::unique_ptr<IFile> file;
    bool from_game = false;
    if (const auto resolved = Resolve(guest_path)) {
        const auto& layers = resolved->mount->layers;
        bool anywhere = false;
        // A folder does not end the search: if an overlay has a folder "data" and the base a file
        // "data", the base's file is opened. `anywhere` remembers such folders, so that a path
        // found just as a folder is not taken for a missing one and created.
        const auto holder = std::find_if(layers.begin(), layers.end(), [&](const auto& layer) {
            StatRecord record;
            const bool here = layer->Stat(resolved->relative, record);
            anywhere |= here;
            return here && !record.is_directory;
        });
        if (holder != layers.end()) {
            file = (*holder)->OpenFile(resolved->relative, mode);
        } else if (!anywhere) {
            // Not there yet: only a creating mode can make it, in the mounted path itself.
            file = layers.back()->OpenFile(resolved->relative, mode);
        }
        // Taken from the mount and not from the layer, so files from overlay layers count as game
        // files too.
        from_game = file && MntIsGamePoint(resolved->mount->mount);
    }
    // Called even without a file, as an overlay hook may supply one for a path that no layer has.
    return HookOpened(guest_path, std::move(file), from_game);
}

// Opens what an earlier Lookup found, without searching the layers again. `found` holds the mount,
// so its layers are still there if the point was unmounted or replaced in between.
std::unique_ptr<IFile> MntPoints::OpenFile(std::string_view guest_path,
                                           Common::FS::FileAccessMode mode,
                                           const PathInfo& found) const {
    std::unique_ptr<IFile> file;
    bool from_game = false;
    // Lookup leaves `mount` null for "/" and for paths outside every mount; such a path goes to
    // the hooks without a file.
    if (found.mount != nullptr && !found.mount->layers.empty()) {
        const auto& layers = found.mount->layers;
        // Not there at all: only a creating mode can make it, in the mounted path itself.
        const auto& layer = found.layer < layers.size() ? layers[found.layer] : layers.back();
        file = layer->OpenFile(found.relative, mode);
        from_game = file && MntIsGamePoint(found.mount->mount);
    }
    return HookOpened(guest_path, std::move(file), from_game);
}

// Passes a file through the hooks in the order they were added, each receiving what the one before
// returned. Game hooks come first and are skipped once there is no file; overlay hooks run in any
// case and must accept null.
std::unique_ptr<IFile> MntPoints::HookOpened(std::string_view guest_path,
                                             std::unique_ptr<IFile> file, bool from_game) const {
    std::vector<GameFileHook> game_hooks;
    std::vector<OpenOverlayHook> overlay_hooks;
    {
        // The lists are copied so that the hooks run without the lock, and a hook may itself look
        // up or open guest paths.
        std::scoped_lock guard{lock};
        if (from_game && !game_file_hooks.empty()) {
            game_hooks = game_file_hooks;
        }
        if (!open_overlay_hooks.empty()) {
            overlay_hooks = open_overlay_hooks;
        }
    }
    for (const auto& hook : game_hooks) {
        if (file) {
            file = hook(guest_path, std::move(file));
        }
    }
    for (const auto& hook : overlay_hooks) {
        file = hook(guest_path, std::move(file));
    }
    return file;
}

// With `resolution` 0 the highest layer holding the path gives the host path; any other value goes
// straight to the mounted base. An empty result means there is no host path, for instance because
// the holder is an archive. `is_read_only` may be null.
std::filesystem::path MntPoints::GetHostPath(std::string_view guest_path, bool* is_read_only,
                                             int resolution) const {
    if (is_read_only) {
        *is_read_only = false;
    }
    if (NormalizeGuestPath(guest_path) == "/") {
        if (is_read_only) {
            *is_read_only = true;
        }
        return {};
    }
    const auto resolved = Resolve(guest_path);
    if (!resolved) {
        return {};
    }
    if (is_read_only) {
        *is_read_only = resolved->mount->read_only;
    }
    const auto& layers = resolved->mount->layers;
    if (resolution == 0) {
        for (const auto& layer : layers) {
            if (layer->Exists(resolved->relative)) {
                // The first holder settles it: if it has no host path, the lower layers are not
                // asked, since their file would not be the one in view.
                return layer->GetHostPath(resolved->relative).value_or(std::filesystem::path{});
            }
        }
    }
    return layers.back()->GetHostPath(resolved->relative).value_or(std::filesystem::path{});
}

// Finds the path once and keeps the mount, layer and relative path for a later OpenFile. When
// `open_as` is a mode that creates nothing, the file is opened in the same look. A missing path
// under a mount still gets its mount, relative path and a host path in the base.
PathInfo MntPoints::Lookup(std::string_view guest_path,
                           std::optional<Common::FS::FileAccessMode> open_as) const {
    using Common::FS::FileAccessMode;
    // Only modes that create nothing open in the look.
    const FileAccessMode mode = open_as.value_or(FileAccessMode::Create);
    const bool opening = mode == FileAccessMode::Read || mode == FileAccessMode::Write ||
                         mode == FileAccessMode::ReadWrite;
    PathInfo info;
    const auto normalized = NormalizeGuestPath(guest_path);
    if (normalized == "/") {
        info.exists = true;
        info.is_directory = true;
        info.read_only = true;
        return info;
    }
    const auto resolved = normalized ? ResolveNormal(*normalized) : std::nullopt;
    if (!resolved) {
        return info;
    }
    info.read_only = resolved->mount->read_only;
    info.mount = resolved->mount;
    info.relative = resolved->relative;
    const auto& layers = resolved->mount->layers;
    // The counter is also the result: with three layers and nothing found it ends at 3, which
    // OpenFile takes as "use the base".
    for (info.layer = 0; info.layer < layers.size(); ++info.layer) {
        StatRecord record;
        const auto& layer = layers[info.layer];
        std::unique_ptr<IFile> file;
        if (opening) {
            file = layer->OpenIfFile(resolved->relative, mode, record);
        } else {
            layer->Stat(resolved->relative, record);
        }
        // The record decides, not the file: a folder, or a file that could not be opened, still
        // ends the search but leaves `info.file` null.
        if (record.valid) {
            info.exists = true;
            info.is_directory = record.is_directory;
            info.host_path =
                layer->LexicalHostPath(resolved->relative).value_or(std::filesystem::path{});
            // A file placed in `info.file` has already been through the hooks.
            if (file != nullptr) {
                info.file =
                    HookOpened(guest_path, std::move(file), MntIsGamePoint(resolved->mount->mount));
            }
            return info;
        }
    }
    info.host_path =
        layers.back()->LexicalHostPath(resolved->relative).value_or(std::filesystem::path{});
    return info;
}

// The first layer that fills the record wins, and the hooks then adjust it in the order they were
// added. They do not run for a path that no layer has, so they cannot make one appear.
bool MntPoints::StatPath(std::string_view guest_path, StatRecord& record) const {
    const auto resolved = Resolve(guest_path);
    if (!resolved) {
        return false;
    }
    bool found = false;
    for (const auto& layer : resolved->mount->layers) {
        if (layer->Stat(resolved->relative, record)) {
            found = true;
            break;
        }
    }
    if (!found) {
        return false;
    }
    std::vector<StatOverlayHook> hooks;
    {
        // Copied for the same reason as the open hooks: they run without the lock.
        std::scoped_lock guard{lock};
        hooks = stat_overlay_hooks;
    }
    for (const auto& hook : hooks) {
        hook(guest_path, record);
    }
    return true;
}

// The shared first step of every change: picks the mounted base and ignores overlays, even if one
// of them holds the path. `error` is ENOENT outside any mount and EROFS on a read-only one;
// callers must check it before using `layer`.
MntPoints::WritableTarget MntPoints::ResolveWritable(std::string_view guest_path) const {
    WritableTarget target;
    auto resolved = Resolve(guest_path);
    if (!resolved) {
        target.error = ENOENT;
        return target;
    }
    if (resolved->mount->read_only) {
        target.error = EROFS;
        return target;
    }
    // Read before `mount` is moved out on the next line, which would leave the pointer null.
    target.layer = resolved->mount->layers.back();
    target.mount = std::move(resolved->mount);
    target.relative = std::move(resolved->relative);
    return target;
}

int MntPoints::MakeDirectory(std::string_view guest_path) const {
    const auto target = ResolveWritable(guest_path);
    return target.error != 0 ? target.error : target.layer->MakeDirectory(target.relative);
}

int MntPoints::CreateFile(std::string_view guest_path, bool exclusive) const {
    const auto target = ResolveWritable(guest_path);
    return target.error != 0 ? target.error : target.layer->CreateFile(target.relative, exclusive);
}

int MntPoints::RemoveDirectory(std::string_view guest_path) const {
    const auto target = ResolveWritable(guest_path);
    if (target.error != 0) {
        return target.error;
    }
    // An empty relative path is the mount point itself, which is refused before the back end is
    // asked.
    return target.relative.empty() ? EBUSY : target.layer->RemoveDirectory(target.relative);
}

int MntPoints::RemoveFile(std::string_view guest_path) const {
    const auto target = ResolveWritable(guest_path);
    if (target.error != 0) {
        return target.error;
    }
    return target.relative.empty() ? EBUSY : target.layer->RemoveFile(target.relative);
}

int MntPoints::Truncate(std::string_view guest_path, std::uint64_t length) const {
    const auto target = ResolveWritable(guest_path);
    return target.error != 0 ? target.error : target.layer->Truncate(target.relative, length);
}

int MntPoints::ChangeMode(std::string_view guest_path, std::uint32_t mode) const {
    const auto target = ResolveWritable(guest_path);
    return target.error != 0 ? target.error : target.layer->ChangeMode(target.relative, mode);
}

int MntPoints::SetTimes(std::string_view guest_path, const FileTime* times) const {
    const auto target = ResolveWritable(guest_path);
    return target.error != 0 ? target.error : target.layer->SetTimes(target.relative, times);
}

// Moves between two parent folders held open by descriptor, so the paths are not walked again for
// the move. Both sides are resolved first, and either may fail with its own error before anything
// changes. The result is 0 or a positive error number.
int MntPoints::Rename(std::string_view old_guest_path, std::string_view new_guest_path,
                      bool* copied) const {
    // Reset at the start, so that an early return does not leave the caller's old value.
    if (copied != nullptr) {
        *copied = false;
    }
    const auto from = ResolveWritable(old_guest_path);
    if (from.error != 0) {
        return from.error;
    }
    const auto to = ResolveWritable(new_guest_path);
    if (to.error != 0) {
        return to.error;
    }
    std::string from_leaf;
    std::string to_leaf;
    const int from_dir = from.layer->OpenParent(from.relative, from_leaf);
    if (from_dir < 0) {
        // OpenParent reports failure as a negative error number: -EROFS is returned here as EROFS.
        return -from_dir;
    }
    const int to_dir = to.layer->OpenParent(to.relative, to_leaf);
    // The first folder is already open at this point and would leak without this close.
    if (to_dir < 0) {
        ::close(from_dir);
        return -to_dir;
    }
    const int result = MoveBeneath(from_dir, from_leaf, to_dir, to_leaf, true, copied);
    ::close(from_dir);
    ::close(to_dir);
    return result;
}

std::optional<std::vector<std::uint8_t>> MntPoints::ReadWholeFile(std::string_view guest_path,
                                                                  std::uint64_t max_size) const {
    // Going through OpenFile means the hooks apply, so the size limit is checked against the bytes
    // finally served.
    const auto file = OpenFile(guest_path, Common::FS::FileAccessMode::Read);
    if (!file) {
        return std::nullopt;
    }
    return ReadWhole(*file, max_size, guest_path);
}

// Merges the folder over all layers that have it. Null means that no layer lists it; an empty
// folder gives a listing without entries.
std::unique_ptr<DirListing> MntPoints::OpenDirectory(std::string_view guest_path) const {
    const auto resolved = Resolve(guest_path);
    if (!resolved) {
        return nullptr;
    }
    // Higher layers decide whether a name is a folder.
    std::map<std::string, bool> merged;
    bool any = false;
    for (const auto& layer : resolved->mount->layers) {
        const auto entries = layer->List(resolved->relative);
        if (!entries) {
            continue;
        }
        any = true;
        for (const auto& entry : *entries) {
            // emplace keeps an existing key, so the highest layer's entry stays and each name is
            // listed once. The map also yields the names in sorted order.
            merged.emplace(entry.name, entry.is_folder);
        }
    }
    if (!any) {
        return nullptr;
    }
    std::vector<DirEntry> entries;
    entries.reserve(merged.size());
    for (auto& [name, is_folder] : merged) {
        entries.push_back(DirEntry{name, is_folder});
    }
    return std::make_unique<DirListing>(std::move(entries));
}

// Registers a hook for files opened from the game mount points. It applies to opens that copy the
// list after this call; one already running keeps its own copy.
void MntPoints::AddGameFileHook(GameFileHook hook) {
    std::scoped_lock guard{lock};
    game_file_hooks.push_back(std::move(hook));
}

// Unlike game hooks, these see opens on every path, including those that found no file.
void MntPoints::AddOpenOverlayHook(OpenOverlayHook hook) {
    std::scoped_lock guard{lock};
    open_overlay_hooks.push_back(std::move(hook));
}

void MntPoints::AddStatOverlayHook(StatOverlayHook hook) {
    std::scoped_lock guard{lock};
    stat_overlay_hooks.push_back(std::move(hook));
}

} // namespace Core::FileSys
