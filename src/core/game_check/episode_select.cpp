#include "core/game_check/episode_select.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "core/file_sys/fs.h"
#include "core/game_check/game_patches.h"

namespace Orvane::EpisodeSelect {

ArgsFile::ArgsFile(std::unique_ptr<Core::FileSys::IFile> wrapped_file, std::string new_text)
    : wrapped{std::move(wrapped_file)}, text{std::move(new_text)} {}

std::int64_t ArgsFile::Read(void* buffer, std::uint64_t length) {
    if (position >= text.size()) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(length, text.size() - position);
    std::memcpy(buffer, text.data() + position, count);
    position += count;
    return static_cast<std::int64_t>(count);
}

std::int64_t ArgsFile::Write(const void*, std::uint64_t) {
    return -1;
}

bool ArgsFile::Seek(std::int64_t offset, int whence) {
    // position never exceeds INT64_MAX: it is only ever set from a non-negative target.
    const std::int64_t from = whence == 2   ? static_cast<std::int64_t>(text.size())
                              : whence == 1 ? static_cast<std::int64_t>(position)
                                            : 0;
    std::int64_t target = 0;
    if (__builtin_add_overflow(from, offset, &target) || target < 0) {
        return false;
    }
    position = static_cast<std::uint64_t>(target);
    return true;
}

std::int64_t ArgsFile::Tell() {
    return static_cast<std::int64_t>(position);
}

std::uint64_t ArgsFile::GetSize() {
    return text.size();
}

bool ArgsFile::Commit() {
    return true;
}

bool ArgsFile::IsOpen() const {
    return true;
}

std::optional<std::filesystem::path> ArgsFile::GetHostPath() const {
    return std::nullopt;
}

std::optional<std::filesystem::path> ArgsFile::GetBackingPath() const {
    return wrapped->GetBackingPath();
}

bool ArgsFile::Stat(Core::FileSys::StatRecord& record) {
    const bool filled = wrapped->Stat(record);
    record.size = text.size();
    return filled;
}

Common::FS::IOFile* ArgsFile::GetIOFile() {
    return nullptr;
}

Core::FileSys::FileKind ArgsFile::GetKind() const {
    return Core::FileSys::FileKind::Generated;
}

bool ArgsFile::Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
                   const Core::FileSys::MapHooks& hooks) {
    if (hooks.before && !hooks.before(buffer, length)) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t filled =
        offset < text.size() ? std::min<std::uint64_t>(length, text.size() - offset) : 0;
    std::memcpy(out, text.data() + (filled != 0 ? offset : 0), filled);
    std::memset(out + filled, 0, length - filled);
    return !hooks.after || hooks.after(buffer, length, protection);
}

bool ArgsFile::IsReadOnly() const {
    return true;
}

bool ArgsFile::IsWritable() const {
    return false;
}

bool ArgsFile::IsWriteOnly() const {
    return false;
}

namespace {

bool PatchOn() {
    return GamePatches::IsPatchWanted(PatchName, {}, false);
}

} // namespace

std::unique_ptr<Core::FileSys::IFile> WrapArgs(std::string_view guest_path,
                                               std::unique_ptr<Core::FileSys::IFile> file) {
    return EpisodeSelectDetail::WrapArgs(guest_path, std::move(file), &PatchOn);
}

void InstallFileSystemHook(Core::FileSys::MntPoints& mounts) {
    mounts.AddGameFileHook(
        [](std::string_view guest_path, std::unique_ptr<Core::FileSys::IFile> file) {
            return WrapArgs(guest_path, std::move(file));
        });
}

} // namespace Orvane::EpisodeSelect

namespace Orvane::EpisodeSelectDetail {

std::unique_ptr<Core::FileSys::IFile> WrapArgs(std::string_view guest_path,
                                               std::unique_ptr<Core::FileSys::IFile> file,
                                               bool (*patch_on)()) {
    using EpisodeSelect::PatchName;
    if (guest_path != "/app0/args.txt" || file == nullptr || !file->IsOpen() || !patch_on()) {
        return file;
    }
    const std::uint64_t size = file->GetSize();
    std::vector<std::uint8_t> bytes;
    std::uint64_t done = 0;
    if (size <= EpisodeSelect::MaxArgsBytes) {
        bytes.resize(static_cast<std::size_t>(size));
        while (done < size) {
            const std::int64_t got = file->Read(bytes.data() + done, size - done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::uint64_t>(got);
        }
    }
    if (size > EpisodeSelect::MaxArgsBytes || done != size) {
        LOG_ERROR(Loader, "Orvane: {} could not read the dump's args.txt", PatchName);
        file->Seek(0, 0);
        return file;
    }
    std::string text = RewriteArgs(bytes);
    LOG_INFO(Loader, "Orvane: {}: the game reads args.txt as \"{}\"", PatchName,
             std::string_view{text}.substr(0, text.size() - 2));
    return std::make_unique<EpisodeSelect::ArgsFile>(std::move(file), std::move(text));
}

} // namespace Orvane::EpisodeSelectDetail
