/*
 * Serves a rewritten args.txt from memory in place of the one the game opens. The installed hook
 * sends files through WrapArgs, which reads the matching one whole, has RewriteArgs build the new
 * text and returns an ArgsFile holding that text and the original file; others go back untouched.
 * The patch's state is asked at the open, so a later change does not alter a file already wrapped.
 */
#include "core/game_check/episode_select.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "core/file_sys/fs.h"
#include "core/game_check/game_patches.h"

namespace Orvane::EpisodeSelect {

ArgsFile::ArgsFile(std::unique_ptr<Core::FileSys::IFile> wrapped_file, std::string new_text)
    : StandInFile{std::move(wrapped_file)}, text{std::move(new_text)} {}

std::int64_t ArgsFile::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length) {
    // Tested before the subtraction below, which would wrap past the end. With 50 bytes of text, a
    // read of 10 at 45 gives 5 and one at 50 gives 0.
    if (position >= text.size()) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(length, text.size() - position);
    std::memcpy(buffer, text.data() + position, count);
    return static_cast<std::int64_t>(count);
}

std::uint64_t ArgsFile::GetSize() {
    return text.size();
}

bool ArgsFile::IsOpen() const {
    return true;
}

Core::FileSys::FileKind ArgsFile::GetKind() const {
    return Core::FileSys::FileKind::Generated;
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
    // Null is ruled out before IsOpen is called, and the patch is asked last, only for the one
    // path it concerns.
    if (guest_path != "/app0/args.txt" || file == nullptr || !file->IsOpen() || !patch_on()) {
        return file;
    }
    const std::uint64_t size = file->GetSize();
    std::vector<std::uint8_t> bytes;
    std::uint64_t done = 0;
    if (size <= EpisodeSelect::MaxArgsBytes) {
        bytes.resize(static_cast<std::size_t>(size));
        // One read may give fewer bytes than asked, so the loop goes on from done; an error or an
        // early end leaves done short of size.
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
        // The reads above may have moved the file's position.
        file->Seek(0, 0);
        return file;
    }
    std::string text = RewriteArgs(bytes);
    // RewriteArgs ends its text with CR LF, so the two characters cut here exist even for an empty
    // file.
    LOG_INFO(Loader, "Orvane: {}: the game reads args.txt as \"{}\"", PatchName,
             std::string_view{text}.substr(0, text.size() - 2));
    return std::make_unique<EpisodeSelect::ArgsFile>(std::move(file), std::move(text));
}

} // namespace Orvane::EpisodeSelectDetail
