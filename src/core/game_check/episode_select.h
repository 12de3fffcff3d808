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
class ArgsFile final : public Core::FileSys::StandInFile {
public:
    ArgsFile(std::unique_ptr<Core::FileSys::IFile> wrapped, std::string text);

    std::int64_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length) override;

    std::uint64_t GetSize() override;
    bool IsOpen() const override;
    Core::FileSys::FileKind GetKind() const override;

private:
    std::string text;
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
