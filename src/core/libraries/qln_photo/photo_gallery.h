// The photos of the game's photo mode: JPEG files in "Capture Gallery/Quillon" under the user
// folder, shown to the game read-only as "/screenshot", with the index the content functions
// show the game: the sorted names, the content ids handed out, the export titles and the photo
// saved last that no export has taken yet. One mutex guards all of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Libraries::QlnPhoto::Gallery {

struct Entry {
    std::uint64_t id = 0;
    std::string name;
};

constexpr std::uint64_t FirstId = 0x514C4E4400000001ull;

// Once, at registration: finds or makes the folder, mounts it, lists its photos.
void Setup();
// Stores one JPEG as a new photo (a name no file has yet) and makes it the pending photo.
bool Save(const void* data, std::uint64_t size);
std::filesystem::path PhotoPath(const std::string& name);
void ClearPending();
std::string TakePending();
void Insert(const std::string& name);
std::uint32_t Count();
std::vector<Entry> List(std::uint32_t start, std::uint32_t max);
// {0, ""} when no listing handed the id out.
Entry Find(std::uint64_t id);
void SetTitle(const std::string& name, const std::string& title);
// The photo's title, else the last title of this run.
std::string Title(std::uint64_t id);
bool Delete(std::uint64_t id);

} // namespace Libraries::QlnPhoto::Gallery

namespace Libraries::QlnPhoto::GalleryDetail {
// For tests: an empty, not-ready state as at program start; the folder (Setup's, or one made
// by Reset's caller); the local time Save names by, in seconds (0: the real one).
void Reset();
std::filesystem::path Folder();
bool Ready();
void SetTime(std::int64_t seconds);
} // namespace Libraries::QlnPhoto::GalleryDetail
