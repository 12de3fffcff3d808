/*
 * Turns the generated lists of built-in files into folder trees that are opened by path or listed.
 * A Registry walks its list once, putting folders and files in the tree and their full paths in an
 * index, and is only read after that. Handles hold just a pointer to the index: a lookup
 * normalises the path and searches it, and a listing goes on from the node found to its folder's
 * children. File views point straight at the listed bytes, with no copy.
 */
#include <cstdint>
#include <span>
#include <system_error>

#include "resources/embedded_fs.h"
#include "resources/embedded_list.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Resources {

void ReleasePages(const FileView& file) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only the pages the file fills alone: its neighbours' bytes may be in use.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(file.begin) + page - 1) & ~(page - 1);
    // With 4096-byte pages, a file from 0x1010 to 0x3020 gives first = 0x2000 and last = 0x3000:
    // one page goes, the two shared ends stay.
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(file.end) & ~(page - 1);
    // A file from 0x1010 to 0x1800 gives first = 0x2000 and last = 0x1000, and the length below
    // would wrap to a huge value.
    if (file.begin == nullptr || last <= first) {
        return;
    }
    // Advice only: pages that stay resident cost memory, not correctness.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

namespace EmbeddedDetail {

// One registry: the folder tree for listing and the flat index for lookups. Member order makes
// the index go first at exit, then the tree.
class Registry {
public:
    explicit Registry(std::span<const Detail::ListedFile> files) {
        root_node.target.folder = &root;
        root_node.is_file = false;
        // NormalizePath turns both "" and "/" into this key, so the top folder is found like any
        // other.
        index.emplace("", &root_node);

        // Writable folders by full prefix, needed only while building: the index holds const
        // nodes.
        std::map<std::string, Folder*, std::less<>> folders{{"", &root}};
        for (const Detail::ListedFile& file : files) {
            const std::string_view path = file.path;
            Folder* parent = &root;
            std::size_t start = 0;
            bool usable = true;
            // For "a/b/c.txt" the prefixes are "a" and "a/b", and start ends at 4, where the file
            // name begins.
            for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
                 start = slash + 1, slash = path.find('/', start)) {
                const std::string prefix{path.substr(0, slash)};
                if (const auto known = folders.find(prefix); known != folders.end()) {
                    parent = known->second;
                    continue;
                }
                if (index.contains(prefix)) {
                    usable = false; // a file already holds this name
                    break;
                }
                const auto [folder, node] =
                    parent->AddSubfolder(std::string{path.substr(start, slash - start)});
                index.emplace(prefix, node);
                folders.emplace(prefix, folder);
                parent = folder;
            }
            if (usable) {
                // The first entry wins: for a repeated path, or one that already names a folder,
                // AddFile returns the existing node and emplace leaves the index alone.
                const Node* node =
                    parent->AddFile(std::string{path.substr(start)}, file.begin, file.end);
                index.emplace(std::string{path}, node);
            }
        }
    }
    // Nodes and index point into this object, so a copy would still refer to the registry it came
    // from.
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const PathIndex* Index() const {
        return &index;
    }

private:
    Folder root;
    Node root_node;
    PathIndex index;
};

[[noreturn]] void ThrowPathError(std::errc code, const std::string& path) {
    throw std::system_error(std::make_error_code(code), path);
}

} // namespace EmbeddedDetail

// The folder pointer is null when the name belongs to a file. List and map elements keep their
// addresses as more are added, which lets nodes and the index hold plain pointers.
std::pair<Folder*, const Node*> Folder::AddSubfolder(const std::string& name) {
    if (const auto existing = children.find(name); existing != children.end()) {
        const Node& node = existing->second;
        return {node.is_file ? nullptr : const_cast<Folder*>(node.target.folder), &node};
    }
    Folder& folder = subfolders.emplace_back();
    Node node;
    node.target.folder = &folder;
    node.is_file = false;
    const auto [it, inserted] = children.emplace(name, node);
    return {&folder, &it->second};
}

const Node* Folder::AddFile(const std::string& name, const std::uint8_t* begin,
                            const std::uint8_t* end) {
    if (const auto existing = children.find(name); existing != children.end()) {
        return &existing->second;
    }
    const StoredFile& file = files.emplace_back(StoredFile{begin, end});
    Node node;
    node.target.file = &file;
    node.is_file = true;
    const auto [it, inserted] = children.emplace(name, node);
    return &it->second;
}

// "//art///a.png/" becomes "art/a.png". "." and ".." are not resolved; they are compared like
// other names.
std::string NormalizePath(std::string path) {
    std::string normal;
    normal.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && (normal.empty() || normal.back() == '/')) {
            continue;
        }
        normal.push_back(c);
    }
    while (!normal.empty() && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

const Node* EmbeddedFilesystem::Find(std::string path) const {
    const auto found = index->find(NormalizePath(std::move(path)));
    return found != index->end() ? found->second : nullptr;
}

FileView EmbeddedFilesystem::Open(const std::string& path) const {
    const Node* node = Find(path);
    if (node == nullptr || !node->is_file) {
        EmbeddedDetail::ThrowPathError(std::errc::no_such_file_or_directory, path);
    }
    return {node->target.file->begin, node->target.file->end};
}

bool EmbeddedFilesystem::Exists(const std::string& path) const {
    return Find(path) != nullptr;
}

// Gives direct children only, under their short names; an empty folder gives two equal iterators.
FolderRange EmbeddedFilesystem::ListFolder(const std::string& path) const {
    const Node* node = Find(path);
    if (node == nullptr) {
        EmbeddedDetail::ThrowPathError(std::errc::no_such_file_or_directory, path);
    }
    if (node->is_file) {
        EmbeddedDetail::ThrowPathError(std::errc::not_a_directory, path);
    }
    const auto& children = node->target.folder->children;
    return {FolderIterator{children.begin(), children.end()},
            FolderIterator{children.end(), children.end()}};
}

// The static registry is destroyed at exit, so handles, nodes and iterators must not be used after
// that. File views do not depend on it.
#define ORVANE_REGISTRY_ACCESSOR(name)                                                             \
    EmbeddedFilesystem name##Filesystem() {                                                        \
        static const EmbeddedDetail::Registry registry{Detail::name##Files()};                     \
        return EmbeddedFilesystem{registry.Index()};                                               \
    }

ORVANE_REGISTRY_ACCESSOR(Icons)
ORVANE_REGISTRY_ACCESSOR(LauncherArt)
ORVANE_REGISTRY_ACCESSOR(Patches)
ORVANE_REGISTRY_ACCESSOR(Dumps)
ORVANE_REGISTRY_ACCESSOR(PromptMods)
ORVANE_REGISTRY_ACCESSOR(Languages)

#undef ORVANE_REGISTRY_ACCESSOR

const PathIndex* Detail::BuildIndex(std::span<const ListedFile> files) {
    // Never freed: the views it hands out are used until the process ends.
    const auto* registry = new EmbeddedDetail::Registry{files};
    return registry->Index();
}

} // namespace Resources
