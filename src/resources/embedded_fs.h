// Files compiled into the program, grouped into read-only registries. Each registry is a small
// file system keyed by the file's source path ("src/resources/trophy.wav"): files open to views
// of bytes that stay valid for the whole run, and folders can be listed in name order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace Resources {

struct Folder;

struct StoredFile {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
};

// What a name refers to: a file or a folder.
struct Node {
    union {
        const StoredFile* file;
        const Folder* folder;
    } target{};
    bool is_file = false;
};

struct Folder {
    std::list<StoredFile> files;
    std::list<Folder> subfolders;
    std::map<std::string, Node> children;

    // Insertion never replaces: when the name is taken, the existing entry is returned.
    std::pair<Folder*, const Node*> AddSubfolder(const std::string& name);
    const Node* AddFile(const std::string& name, const std::uint8_t* begin,
                        const std::uint8_t* end);
};

// Full normalised path -> node; the root is "".
using PathIndex = std::map<std::string, const Node*>;

struct FileView {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;

    std::size_t size() const {
        return static_cast<std::size_t>(end - begin);
    }
};

struct FolderItem {
    std::string name;
    const Node* node = nullptr;
};

class FolderIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FolderItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FolderItem;

    FolderIterator() = default;
    FolderIterator(std::map<std::string, Node>::const_iterator current,
                   std::map<std::string, Node>::const_iterator end)
        : current{current}, last{end} {}

    FolderItem operator*() const {
        return {current->first, &current->second};
    }
    FolderIterator& operator++() {
        ++current;
        return *this;
    }
    FolderIterator operator++(int) {
        FolderIterator old = *this;
        ++current;
        return old;
    }
    bool operator==(const FolderIterator& other) const {
        return current == other.current;
    }

private:
    std::map<std::string, Node>::const_iterator current{};
    std::map<std::string, Node>::const_iterator last{};
};

// The children of one folder, in ascending byte order of their names.
struct FolderRange {
    FolderIterator first;
    FolderIterator last;

    FolderIterator begin() const {
        return first;
    }
    FolderIterator end() const {
        return last;
    }
};

// Gives back the resident memory of a file's whole pages once it has been read: they are the
// program file's, so a later read brings the same bytes back from it.
void ReleasePages(const FileView& file);

// Leading and trailing '/' removed, runs of '/' made single; nothing else changes.
std::string NormalizePath(std::string path);

// A handle to one registry; one word, owns nothing.
class EmbeddedFilesystem {
public:
    explicit EmbeddedFilesystem(const PathIndex* index) : index{index} {}

    // Throws std::system_error (no_such_file_or_directory, with the path as given) when the
    // path names nothing or a folder.
    FileView Open(const std::string& path) const;
    bool Exists(const std::string& path) const;
    // Throws std::system_error: no_such_file_or_directory for nothing, not_a_directory for a
    // file.
    FolderRange ListFolder(const std::string& path) const;
    const Node* Find(std::string path) const;

private:
    const PathIndex* index;
};

// Each registry is built at its first use, once, whichever thread asks first.
EmbeddedFilesystem IconsFilesystem();
EmbeddedFilesystem LauncherArtFilesystem();
EmbeddedFilesystem PatchesFilesystem();
EmbeddedFilesystem DumpsFilesystem();
EmbeddedFilesystem PromptModsFilesystem();
EmbeddedFilesystem LanguagesFilesystem();
// The overlay's fonts, each in ImGui's compressed font form ("fonts/NotoSans-Regular.ttf").
// Linked only into programs that ask for it.
EmbeddedFilesystem FontsFilesystem();

} // namespace Resources
