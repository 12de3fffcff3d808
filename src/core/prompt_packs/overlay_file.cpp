/*
 * Gives the game a patched view of its archives. OpenOverlay swaps a read-only archive's handle
 * for an OverlayFile when the packs involve that archive, and StatOverlay reports the matching
 * size. The first such open builds the overlays of all archives at once, under a lock, and later
 * opens share them. ReadAt joins the patched table, the original file, the appended members and
 * the live ones into one run of bytes.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/string_util.h"
#include "core/file_sys/fs.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"

namespace PromptPacks {

namespace {

struct Registry {
    std::mutex mutex;
    bool built = false;
    OverlayMap overlays;
};

Registry& TheRegistry() {
    // Is never deleted, so the mutex stays usable while statics are destroyed at exit.
    static Registry* registry = new Registry;
    return *registry;
}

std::shared_ptr<Overlay> FindOverlay(std::string_view guest_path, const std::string& name,
                                     Core::FileSys::IFile& file, const PackSet& set) {
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    if (!registry.built) {
        // Set before the build, so a build that throws or yields nothing is not tried again. The
        // lock is held throughout, and a second opener waits for the finished overlays.
        registry.built = true;
        registry.overlays = BuildOverlays(guest_path, name, &file, set);
    }
    const auto found = registry.overlays.find(name);
    // Names carry no folder, so another file can share this one. A different size shows that the
    // table was built for other contents, and its offsets would be wrong.
    if (found == registry.overlays.end() || found->second->original_size != file.GetSize()) {
        return nullptr;
    }
    return found->second;
}

} // namespace

void ResetOverlaysForTest() {
    Registry& registry = TheRegistry();
    {
        std::scoped_lock lock{registry.mutex};
        registry.built = false;
        registry.overlays.clear();
    }
    ResetLiveForTest();
}

OverlayFile::OverlayFile(std::unique_ptr<Core::FileSys::IFile> base_file,
                         std::shared_ptr<Overlay> image)
    : StandInFile{std::move(base_file)}, overlay{std::move(image)} {}

std::int64_t OverlayFile::ReadAt(std::uint64_t p, void* buffer, std::uint64_t n) {
    const std::uint64_t image_size = overlay->ImageSize();
    if (n == 0 || p >= image_size) {
        return 0;
    }
    n = std::min(n, image_size - p);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t table_length = overlay->table.size();
    const std::uint64_t original = overlay->original_size;
    const std::uint64_t appended_end = original + overlay->appended.size();
    std::uint64_t done = 0;
    // Each pass serves one piece up to the next border. With a table of 100 bytes, 30 bytes from
    // 90 are 10 from the patched table and 20 from the file.
    while (done < n) {
        const std::uint64_t at = p + done;
        std::uint64_t piece = 0;
        if (at < table_length) {
            piece = std::min(n - done, table_length - at);
            std::memcpy(out + done, overlay->table.data() + at, piece);
        } else if (at < original) {
            if (!wrapped->Seek(static_cast<std::int64_t>(at), 0)) {
                break;
            }
            const std::int64_t got = wrapped->Read(out + done, std::min(n - done, original - at));
            if (got <= 0) {
                break;
            }
            piece = static_cast<std::uint64_t>(got);
        } else if (at < appended_end) {
            piece = std::min(n - done, appended_end - at);
            std::memcpy(out + done, overlay->appended.data() + (at - original), piece);
        } else {
            const auto& regions = overlay->live_regions;
            auto region = std::upper_bound(
                regions.begin(), regions.end(), at,
                [](std::uint64_t value, const auto& item) { return value < item.first; });
            if (region == regions.begin() || overlay->live == nullptr) {
                break;
            }
            // upper_bound stops at the first region beyond the byte, so the one before holds it:
            // with regions at 1200 and 1250, byte 1249 belongs to the first and 1250 to the
            // second.
            --region;
            const Live& live = *overlay->live;
            const std::uint32_t member = region->second;
            const std::uint64_t offset = at - region->first;
            if (offset >= live.members[member].length) {
                break;
            }
            // The layout is fixed when a member's first byte is read and used for the rest, so a
            // switch halfway does not mix two layouts in one member.
            if (offset == 0) {
                live.latched[member].store(CurrentLayout());
            }
            piece = live.Read(member, live.latched[member].load(), offset, out + done, n - done);
            if (piece == 0) {
                break;
            }
        }
        done += piece;
    }
    // Bytes read before a failure are returned as a short read; -1 means that none were. A read at
    // the end of the image gave 0 above.
    return done > 0 ? static_cast<std::int64_t>(done) : -1;
}

std::uint64_t OverlayFile::GetSize() {
    return overlay->ImageSize();
}

bool OverlayFile::IsOpen() const {
    return wrapped->IsOpen();
}

Core::FileSys::FileKind OverlayFile::GetKind() const {
    return Core::FileSys::FileKind::Archive;
}

std::optional<std::string> ArchiveName(std::string_view guest_path) {
    if (guest_path.size() < 6 || !guest_path.starts_with("/app0/")) {
        return std::nullopt;
    }
    // The prefix guarantees a slash to find. "/app0/Data/Gcd.PSARC" gives "gcd.psarc", the
    // lower-case form that serves as the key of the overlays.
    std::string name = Common::ToLower(guest_path.substr(guest_path.rfind('/') + 1));
    if (name.size() < 6 || !name.ends_with(".psarc")) {
        return std::nullopt;
    }
    return name;
}

std::unique_ptr<Core::FileSys::IFile> OpenOverlay(std::string_view guest_path,
                                                  std::unique_ptr<Core::FileSys::IFile> file) {
    // While t_building is set, a file passes through before the registry is reached: its mutex is
    // not recursive and is held during the build.
    if (t_building || file == nullptr || !file->IsOpen() || !file->IsReadOnly()) {
        return file;
    }
    const auto name = ArchiveName(guest_path);
    if (!name) {
        return file;
    }
    const PackSet& set = LoadPacks();
    if (!set.HasArchive(*name)) {
        return file;
    }
    auto overlay = FindOverlay(guest_path, *name, *file, set);
    if (!overlay) {
        return file;
    }
    return std::make_unique<OverlayFile>(std::move(file), std::move(overlay));
}

void StatOverlay(std::string_view guest_path, Core::FileSys::StatRecord& record) {
    const auto name = ArchiveName(guest_path);
    if (!name || !LoadPacks().HasArchive(*name)) {
        return;
    }
    // The file is opened through the mount points on which OpenOverlay is installed, so the size
    // is that of the patched image. A stat can therefore start the build.
    const auto file = Core::FileSys::MntPoints::GetInstance()->OpenFile(
        guest_path, Common::FS::FileAccessMode::Read);
    if (file) {
        record.size = file->GetSize();
    }
}

void InstallFileSystemHooks() {
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->AddOpenOverlayHook(&OpenOverlay);
    mounts->AddStatOverlayHook(&StatOverlay);
}

} // namespace PromptPacks
