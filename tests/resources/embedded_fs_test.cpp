/*
 * Checks the resource registries built into the program against the source tree they come from.
 * Each accessor returns an EmbeddedFilesystem, whose tree of Node entries is walked through
 * ListFolder or asked for one path through Open, Find and Exists. The tests compare paths, bytes,
 * error codes and node addresses, then cover building a Folder by hand and giving a file's memory
 * pages back to the system. The expected bytes are read from disk at run time, so the source
 * folder must be present.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "resources/embedded_fs.h"
#include "support/test_support.h"

namespace {

using namespace Resources;
namespace fs = std::filesystem;

const fs::path SourceDir{ORVANE_SOURCE_DIR};

// Built from pointer and length, so zero bytes inside a binary file are kept and do not end the
// string.
std::string ViewText(const FileView& view) {
    return {reinterpret_cast<const char*>(view.begin), view.size()};
}

// Every file path of a registry, found by listing folders from the root.
std::set<std::string> AllFiles(const EmbeddedFilesystem& registry, const std::string& folder = "") {
    std::set<std::string> files;
    for (const FolderItem& item : registry.ListFolder(folder)) {
        // The root is the empty string and adds no slash: "src" comes first, then "src/resources",
        // in the same form as the expected paths.
        const std::string path = folder.empty() ? item.name : folder + "/" + item.name;
        if (item.node->is_file) {
            files.insert(path);
        } else {
            // The paths below one folder share a prefix no other folder has, so merge finds no
            // duplicates to leave behind.
            files.merge(AllFiles(registry, path));
        }
    }
    return files;
}

// Paths are made relative to the source folder and written with forward slashes, so they compare
// equal to registry paths. A missing folder throws out of the iterator.
std::set<std::string> FilesOnDisk(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(SourceDir / folder)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), SourceDir).generic_string());
        }
    }
    return files;
}

// Runs fn and returns the code of the std::system_error it throws, or an empty code if it returns
// normally. Other exceptions pass through. The text in what is written only when such an error is
// caught.
template <typename Fn>
std::error_code ErrorOf(Fn&& fn, std::string* what = nullptr) {
    try {
        fn();
    } catch (const std::system_error& e) {
        if (what != nullptr) {
            *what = e.what();
        }
        return e.code();
    }
    return {};
}

struct Registry {
    const char* name;
    // Kept as a function pointer, so filling the table does not itself call an accessor.
    EmbeddedFilesystem (*accessor)();
    std::set<std::string> files;
};

// Most sets are spelled out here, while the prompt packs are listed from disk on each call: a file
// present in only one of disk and registry fails the comparison.
std::vector<Registry> Registries() {
    return {
        {"icons",
         &IconsFilesystem,
         {"src/resources/icons/controller.png", "src/resources/icons/profiles.png",
          "src/resources/icons/settings.png", "src/resources/bronze.png", "src/resources/gold.png",
          "src/resources/platinum.png", "src/resources/silver.png", "src/resources/orvane.png",
          "src/resources/trophy.wav"}},
        {"launcher art",
         &LauncherArtFilesystem,
         {"src/resources/launcher/logo.png", "src/resources/launcher/splash.jpg",
          "src/dist/quillon.ico"}},
        {"patches", &PatchesFilesystem, {"src/resources/patches/Quillon-Orbis.xml"}},
        {"dumps", &DumpsFilesystem, {"src/resources/dumps/quillon.txt"}},
        {"prompt packs", &PromptModsFilesystem, FilesOnDisk("src/resources/prompt_mods")},
    };
}

TEST(EmbeddedFilesystem, EachRegistryHoldsExactlyItsFilesByteForByte) {
    for (const Registry& registry : Registries()) {
        SCOPED_TRACE(registry.name);
        const EmbeddedFilesystem files = registry.accessor();
        // Comparing whole sets catches extra files as well as missing ones.
        EXPECT_EQ(AllFiles(files), registry.files);
        for (const std::string& path : registry.files) {
            const FileView view = files.Open(path);
            // The leading :: is needed: inside a test body, plain Test names the gtest base class
            // and not the support namespace.
            EXPECT_EQ(ViewText(view), ::Test::ReadFile(SourceDir / path)) << path;
            EXPECT_EQ(*view.end, 0) << path; // the stored zero byte behind each file
        }
    }
}

TEST(EmbeddedFilesystem, PathsAreNormalisedBeforeLookup) {
    const EmbeddedFilesystem icons = IconsFilesystem();
    const FileView view = icons.Open("src/resources/trophy.wav");
    EXPECT_EQ(view.size(), 326654u);
    for (const char* path : {"/src/resources/trophy.wav", "src//resources/trophy.wav",
                             "src/resources/trophy.wav/", "///src///resources//trophy.wav//"}) {
        // Addresses are compared, not contents: each spelling must lead to the very same stored
        // bytes.
        const FileView same = icons.Open(path);
        EXPECT_EQ(same.begin, view.begin) << path;
        EXPECT_EQ(same.end, view.end) << path;
    }

    // Only slashes are touched: leading and trailing ones go and runs shrink to one, so "/a/b/"
    // becomes "a/b". Dots and backslashes are ordinary characters of a name, so "a/../b" stays as
    // it is.
    const std::pair<const char*, const char*> normal[] = {
        {"", ""},         {"///", ""},    {"a//b", "a/b"},  {"a///b", "a/b"},
        {"/a/b/", "a/b"}, {"./a", "./a"}, {"a\\b", "a\\b"}, {"a/../b", "a/../b"},
    };
    for (const auto& [path, expected] : normal) {
        EXPECT_EQ(NormalizePath(path), expected) << path;
    }
}

TEST(EmbeddedFilesystem, MissingPathsAndFoldersDoNotOpen) {
    const EmbeddedFilesystem icons = IconsFilesystem();
    // Each of these still differs from a stored path after normalising: a dot component, other
    // letter case, backslashes, an unknown name and a missing extension.
    for (const char* path : {"src/./resources/trophy.wav", "SRC/resources/trophy.wav",
                             "src\\resources\\trophy.wav", "missing", "src/resources/trophy"}) {
        std::string what;
        EXPECT_EQ(ErrorOf([&] { icons.Open(path); }, &what),
                  std::make_error_code(std::errc::no_such_file_or_directory))
            << path;
        EXPECT_EQ(what, std::string{path} + ": " + std::generic_category().message(ENOENT));
        EXPECT_FALSE(icons.Exists(path)) << path;
        // Find reports a miss with a null pointer where Open throws.
        EXPECT_EQ(icons.Find(path), nullptr);
    }
    // Folders exist but do not open.
    for (const char* path : {"", "/", "//", "src", "src/resources", "src/resources/icons/"}) {
        EXPECT_EQ(ErrorOf([&] { icons.Open(path); }),
                  std::make_error_code(std::errc::no_such_file_or_directory))
            << path;
        EXPECT_TRUE(icons.Exists(path)) << path;
        // Stops the test here on null, as the next check dereferences the result.
        ASSERT_NE(icons.Find(path), nullptr);
        EXPECT_FALSE(icons.Find(path)->is_file);
    }
    // Registries do not share paths.
    EXPECT_FALSE(LauncherArtFilesystem().Exists("src/resources/trophy.wav"));
    // The folder exists in this registry because the icon file is stored below it.
    EXPECT_TRUE(LauncherArtFilesystem().Exists("src/dist"));
    EXPECT_FALSE(IconsFilesystem().Exists("src/dist"));
}

TEST(EmbeddedFilesystem, ListingGoesByNameAndKind) {
    const EmbeddedFilesystem packs = PromptModsFilesystem();
    std::vector<std::string> names;
    for (const FolderItem& item : packs.ListFolder("src/resources/prompt_mods/QLN")) {
        names.push_back(item.name);
        EXPECT_FALSE(item.node->is_file);
    }
    // A vector is compared, so the order by name is checked along with the names.
    EXPECT_EQ(names, (std::vector<std::string>{"halloween", "keyboard", "playstation",
                                               "steamcontroller", "steamdeck", "switch", "xbox"}));

    std::vector<std::pair<std::string, bool>> items;
    // The slashes at both ends are dropped here too, so folder paths are normalised like file
    // paths.
    for (const FolderItem& item : packs.ListFolder("/src/resources/prompt_mods/QLN/xbox/")) {
        items.emplace_back(item.name, item.node->is_file);
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, bool>>{
                         {"deltas", false}, {"input.ini", true}, {"pack.json", true}}));

    names.clear();
    for (const FolderItem& item :
         packs.ListFolder("src/resources/prompt_mods/QLN/playstation/deltas")) {
        names.push_back(item.name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"0000.gpd"});

    const auto root = packs.ListFolder("");
    EXPECT_EQ(std::distance(root.begin(), root.end()), 1);
    EXPECT_EQ((*root.begin()).name, "src");

    std::string what;
    // Listing a file gives a different error from listing a name that does not exist, which is
    // checked last.
    EXPECT_EQ(
        ErrorOf([&] { packs.ListFolder("src/resources/prompt_mods/QLN/xbox/pack.json"); }, &what),
        std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(what, "src/resources/prompt_mods/QLN/xbox/pack.json: " +
                        std::generic_category().message(ENOTDIR));
    EXPECT_EQ(ErrorOf([&] { packs.ListFolder("src/resources/prompt_mods/QLN/nimbus-pad"); }),
              std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(EmbeddedFilesystem, FirstUseFromManyThreadsBuildsOneRegistry) {
    constexpr int Threads = 8;
    // Holds each thread until all eight have arrived, so that their calls overlap as far as
    // possible.
    std::latch start{Threads};
    std::vector<const Node*> roots(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value because the loop goes on changing it; each thread then
        // writes its own element and needs no lock.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            roots[i] = DumpsFilesystem().Find("");
        });
    }
    // The roots are read only after joining, when all writes are done.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const Node* root : roots) {
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root, roots.front());
    }
}

TEST(EmbeddedFilesystem, BuildingKeepsTheFirstEntryOfAName) {
    static const std::uint8_t bytes[] = {1, 2, 3};
    Folder folder;
    // Equal begin and end make an empty file, which is still a valid entry.
    const Node* empty = folder.AddFile("empty", bytes, bytes);
    ASSERT_TRUE(empty->is_file);
    EXPECT_EQ(empty->target.file->begin, empty->target.file->end);
    // A second file of the same name returns the first node and its three bytes are not taken, so
    // the file count stays at 1.
    EXPECT_EQ(folder.AddFile("empty", bytes, bytes + 3), empty);
    EXPECT_EQ(folder.files.size(), 1u);

    const auto [sub, node] = folder.AddSubfolder("sub");
    EXPECT_FALSE(node->is_file);
    EXPECT_EQ(node->target.folder, sub);
    EXPECT_EQ(folder.AddSubfolder("sub").second, node);
    // Asking for a folder under a file's name returns the file's node, so callers must look at
    // is_file before using the folder.
    EXPECT_EQ(folder.AddSubfolder("empty").second, empty); // a file keeps its name
    EXPECT_EQ(folder.subfolders.size(), 1u);
}

} // namespace

namespace {

// Whether the page holding `address` is in this process's memory (the pagemap's present bit).
bool Resident(const std::uint8_t* address) {
    // The pagemap holds one 8-byte entry per virtual page. With 4096-byte pages, address 20480
    // lies in page 5, whose entry starts at offset 40.
    const long page = ::sysconf(_SC_PAGESIZE);
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::uint64_t entry = 0;
    const off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / page * 8);
    // A failed open or a short read counts as not resident.
    const bool read = fd >= 0 && ::pread(fd, &entry, sizeof(entry), at) == sizeof(entry);
    if (fd >= 0) {
        ::close(fd);
    }
    return read && (entry >> 63) != 0;
}

TEST(EmbeddedFilesystem, ReleasedPagesLeaveMemoryAndReadBackTheSame) {
    const EmbeddedFilesystem icons = IconsFilesystem();
    FileView largest;
    for (const std::string& path : AllFiles(icons)) {
        const FileView view = icons.Open(path);
        if (view.size() > largest.size()) {
            largest = view;
        }
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    // With more than four pages, the page holding begin + 2 * page lies wholly inside the file,
    // wherever in a page the file starts.
    ASSERT_GT(largest.size(), static_cast<std::size_t>(4 * page));
    // Copying the text also reads every byte, which brings the pages into memory before the next
    // check.
    const std::string before = ViewText(largest);
    const std::uint8_t* const inside = largest.begin + 2 * page;
    const std::uint8_t* const first_byte = largest.begin;
    const std::uint8_t* const last_byte = largest.end - 1;
    // Has to hold before the release: Resident also returns false when the pagemap cannot be read,
    // and the check after the release would then prove nothing.
    ASSERT_TRUE(Resident(inside));

    ReleasePages(largest);
    EXPECT_FALSE(Resident(inside));
    // A first or last page the file shares with its neighbours stays.
    const auto offset = [page](const std::uint8_t* p) {
        return reinterpret_cast<std::uintptr_t>(p) % static_cast<std::uintptr_t>(page);
    };
    if (offset(first_byte) != 0) {
        EXPECT_TRUE(Resident(first_byte));
    }
    // The end is tested and not the last byte: if the end falls on a page boundary, the last page
    // holds no neighbour's bytes and may go.
    if (offset(largest.end) != 0) {
        EXPECT_TRUE(Resident(last_byte));
    }
    // Reading the text again brings the released pages back, which the last check of this test
    // relies on.
    EXPECT_EQ(ViewText(largest), before);
    EXPECT_EQ(*largest.end, 0);
    // Nothing, and a file within one page, are left alone.
    ReleasePages(FileView{});
    // One byte cannot cover a whole page, so there is nothing to release.
    ReleasePages(FileView{inside + 1, inside + 2});
    EXPECT_TRUE(Resident(inside));
}

} // namespace
