// Internal: the per-registry file lists that the build generates from the resource folders.
#pragma once

#include <cstdint>
#include <span>

#include "resources/embedded_fs.h"

namespace Resources::Detail {

struct ListedFile {
    const char* path; // full path inside the registry, '/'-separated
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

std::span<const ListedFile> IconsFiles();
std::span<const ListedFile> LauncherArtFiles();
std::span<const ListedFile> PatchesFiles();
std::span<const ListedFile> DumpsFiles();
std::span<const ListedFile> PromptModsFiles();
std::span<const ListedFile> FontsFiles();
std::span<const ListedFile> LanguagesFiles();

// The index of a registry made from `files`; kept for the whole run.
const PathIndex* BuildIndex(std::span<const ListedFile> files);

} // namespace Resources::Detail
