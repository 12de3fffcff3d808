// The game's start-up arguments, served rewritten while the built-in patch "Episode Select (All
// Complete)" is on: the game starts at its episode select with every episode open, and the
// player's dump stays untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/file_sys/file.h"

namespace Core::FileSys {
class MntPoints;
}

namespace Orvane::EpisodeSelect {

inline constexpr std::string_view PatchName = "Episode Select (All Complete)";
// A larger args.txt is not the game's: it is handed over as it is rather than held in memory.
inline constexpr std::uint64_t MaxArgsBytes = 1ull << 20;

// The rewritten arguments, read-only, with the dump's file kept for what only it can tell.
class ArgsFile final : public Core::FileSys::IFile {
public:
    ArgsFile(std::unique_ptr<Core::FileSys::IFile> wrapped, std::string text);

    std::int64_t Read(void* buffer, std::uint64_t length) override;
    std::int64_t Write(const void* buffer, std::uint64_t length) override;
    bool Seek(std::int64_t offset, int whence) override;
    std::int64_t Tell() override;
    std::uint64_t GetSize() override;
    bool Commit() override;
    bool IsOpen() const override;
    std::optional<std::filesystem::path> GetHostPath() const override;
    std::optional<std::filesystem::path> GetBackingPath() const override;
    bool Stat(Core::FileSys::StatRecord& record) override;
    Common::FS::IOFile* GetIOFile() override;
    Core::FileSys::FileKind GetKind() const override;
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const Core::FileSys::MapHooks& hooks) override;
    bool IsReadOnly() const override;
    bool IsWritable() const override;
    bool IsWriteOnly() const override;

private:
    std::unique_ptr<Core::FileSys::IFile> wrapped;
    std::string text;
    std::uint64_t position = 0;
};

// `file` as the game opened it at `guest_path`, or, for "/app0/args.txt" while the patch is on,
// an ArgsFile that owns it. Decided at every open.
std::unique_ptr<Core::FileSys::IFile> WrapArgs(std::string_view guest_path,
                                               std::unique_ptr<Core::FileSys::IFile> file);

// Puts WrapArgs among the game-file hooks of `mounts`, which run before the open overlays.
void InstallFileSystemHook(Core::FileSys::MntPoints& mounts);

} // namespace Orvane::EpisodeSelect

namespace Orvane::EpisodeSelectDetail {

// The arguments that replace the game's own; then CR LF.
std::string RewriteArgs(std::span<const std::uint8_t> bytes);

// WrapArgs with the patch's state asked of `patch_on` (only for the file it concerns).
std::unique_ptr<Core::FileSys::IFile> WrapArgs(std::string_view guest_path,
                                               std::unique_ptr<Core::FileSys::IFile> file,
                                               bool (*patch_on)());

} // namespace Orvane::EpisodeSelectDetail
