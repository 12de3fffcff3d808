#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/file_sys/fs.h"
#include "core/libraries/qln_photo/photo_fixture.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::QlnPhoto;
using PhotoTest::GalleryTest;
namespace fs = std::filesystem;

// 15 March 2024 18:45:02 local time.
std::int64_t Noon() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 18;
    t.tm_min = 45;
    t.tm_sec = 2;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::vector<std::string> Names(const std::vector<Gallery::Entry>& page) {
    std::vector<std::string> out;
    for (const auto& e : page) {
        out.push_back(e.name);
    }
    return out;
}

TEST_F(GalleryTest, SetupMountsTheFolderReadOnlyAndListsItsJpegFiles) {
    fs::create_directories(Folder() / "dir.jpg");
    Touch(Folder() / "20240315_184502_001.jpg");
    Touch(Folder() / "b.JPG");
    Touch(Folder() / "noext");
    Touch(Folder() / "holiday.jpg");
    Touch(Folder() / "locked.jpg");
    fs::permissions(Folder() / "locked.jpg", fs::perms::none);
    Touch(Folder() / std::string("\xff\xfe.jpg"));
    ::Test::TempDir outside;
    Touch(outside / "elsewhere.jpg");
    fs::create_symlink(outside / "elsewhere.jpg", Folder() / "link.jpg");
    fs::create_symlink(outside / "missing.jpg", Folder() / "dead.jpg");
    fs::create_symlink(outside.path(), Folder() / "folder.jpg");
    Gallery::Setup();
    ASSERT_TRUE(GalleryDetail::Ready());
    const auto mount = Core::FileSys::MntPoints::GetInstance()->FindMount("/screenshot/x.jpg");
    ASSERT_NE(mount, nullptr);
    EXPECT_TRUE(mount->read_only);
    EXPECT_EQ(mount->host_path, Folder());
    EXPECT_EQ(
        Names(Gallery::List(0, 100)),
        (std::vector<std::string>{"20240315_184502_001", "holiday", "link", "locked", "\xff\xfe"}));
    EXPECT_TRUE(LoggedContains("5 photos in ")) << Logged();
    EXPECT_TRUE(fs::exists(outside / "elsewhere.jpg")) << "nothing outside touched";
}

TEST_F(GalleryTest, AFolderThatCannotBeMadeLeavesTheGalleryNotReady) {
    fs::create_directories(Folder().parent_path());
    Touch(Folder());
    Gallery::Setup();
    EXPECT_FALSE(GalleryDetail::Ready());
    EXPECT_TRUE(LoggedContains("Cannot create the photo folder ")) << Logged();
    EXPECT_EQ(Core::FileSys::MntPoints::GetInstance()->FindMount("/screenshot/a.jpg"), nullptr);
    EXPECT_FALSE(Gallery::Save("x", 1));
    EXPECT_EQ(Gallery::TakePending(), "");
    fs::remove(Folder());
}

TEST_F(GalleryTest, SavesTakeTheNextFreeNameAndNeverOverwrite) {
    Gallery::Setup();
    GalleryDetail::SetTime(Noon());
    ASSERT_TRUE(Gallery::Save("first", 5));
    EXPECT_EQ(Gallery::TakePending(), "20240315_184502_001");
    ASSERT_TRUE(Gallery::Save("second", 6));
    // A file put there by someone else keeps its bytes; the save moves past it.
    Touch(Folder() / "20240315_184502_003.jpg", "theirs");
    ASSERT_TRUE(Gallery::Save("third", 5));
    EXPECT_EQ(Gallery::TakePending(), "20240315_184502_004");
    std::ifstream theirs(Folder() / "20240315_184502_003.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
    EXPECT_EQ(Gallery::Count(), 0u) << "saving does not list";
    EXPECT_TRUE(LoggedContains("Saved ")) << Logged();

    // Every name of the second taken: nothing is written or overwritten.
    for (int i = 5; i <= 999; ++i) {
        Touch(Folder() / fmt::format("20240315_184502_{:03}.jpg", i), "old");
    }
    EXPECT_FALSE(Gallery::Save("lost", 4));
    EXPECT_EQ(Gallery::TakePending(), "");
    EXPECT_TRUE(LoggedContains("all 999 names of 20240315_184502 are taken")) << Logged();
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Folder())) {
        static_cast<void>(entry);
        ++files;
    }
    EXPECT_EQ(files, 999u);
    std::ifstream last(Folder() / "20240315_184502_999.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(last), {}), "old");
}

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A photo is written under a name of its own and named once whole: one torn by a kill or a full
// disk is never listed.
TEST_F(GalleryTest, ATornPhotoIsNeverListed) {
    Gallery::Setup();
    GalleryDetail::SetTime(Noon());
    const std::string photo(64 * 1024, 'j');
    // The file size limit ends the process half-way through the write, as a kill would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Gallery::Save(photo.data(), photo.size());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(FilesIn(Folder()), std::vector<std::string>{"20240315_184502_001.jpg.new"});

    // The next start lists nothing and clears what the kill left.
    GalleryDetail::Reset();
    Gallery::Setup();
    GalleryDetail::SetTime(Noon());
    EXPECT_EQ(Gallery::Count(), 0u);
    EXPECT_TRUE(FilesIn(Folder()).empty());

    // A write that fails leaves nothing under either name.
    const rlimit old_limit = [] {
        rlimit l{};
        ::getrlimit(RLIMIT_FSIZE, &l);
        return l;
    }();
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_FALSE(Gallery::Save(photo.data(), photo.size()));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(LoggedContains("Cannot write ")) << Logged();
    EXPECT_EQ(Gallery::TakePending(), "");
    EXPECT_TRUE(FilesIn(Folder()).empty());

    ASSERT_TRUE(Gallery::Save(photo.data(), photo.size()));
    EXPECT_EQ(Gallery::TakePending(), "20240315_184502_001");
    EXPECT_EQ(fs::file_size(Folder() / "20240315_184502_001.jpg"), photo.size());
    EXPECT_EQ(FilesIn(Folder()), std::vector<std::string>{"20240315_184502_001.jpg"});
}

TEST_F(GalleryTest, IdsTitlesAndDeletes) {
    fs::create_directories(Folder());
    Touch(Folder().parent_path() / "unused");
    for (const char* name : {"20240101_000000_001", "20240101_000000_002", "holiday"}) {
        Touch(Folder() / (std::string(name) + ".jpg"));
    }
    Gallery::Setup();
    const auto page = Gallery::List(0, 10);
    ASSERT_EQ(page.size(), 3u);
    for (std::size_t i = 0; i < page.size(); ++i) {
        EXPECT_EQ(page[i].id, Gallery::FirstId + i);
    }
    const auto again = Gallery::List(1, 10);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].id, Gallery::FirstId + 1) << "ids stay";
    EXPECT_EQ(Gallery::List(2, 1).size(), 1u);
    EXPECT_TRUE(Gallery::List(3, 1).empty());
    EXPECT_TRUE(Gallery::List(0, 0).empty());
    Gallery::Insert("holiday");
    EXPECT_EQ(Gallery::Count(), 3u);
    Gallery::Insert("20240101_000000_0015");
    EXPECT_EQ(Names(Gallery::List(0, 10))[1], "20240101_000000_0015");

    EXPECT_EQ(Gallery::Title(page[0].id), "") << "no title yet";
    Gallery::SetTitle(page[0].name, "Sunset");
    Gallery::SetTitle(page[1].name, "");
    EXPECT_EQ(Gallery::Title(page[0].id), "Sunset");
    Gallery::SetTitle(page[2].name, "Beach");
    EXPECT_EQ(Gallery::Title(page[1].id), "Beach") << "the last title";
    EXPECT_EQ(Gallery::Find(page[2].id).name, "holiday");
    EXPECT_EQ(Gallery::Find(12345).id, 0u);

    // The file removed by hand first: the photo goes all the same.
    fs::remove(Folder() / "holiday.jpg");
    EXPECT_TRUE(Gallery::Delete(page[2].id));
    EXPECT_FALSE(Gallery::Delete(page[2].id));
    EXPECT_EQ(Gallery::Title(page[2].id), "Beach");
    EXPECT_TRUE(Gallery::Delete(page[0].id));
    EXPECT_FALSE(fs::exists(Folder() / "20240101_000000_001.jpg"));
    EXPECT_TRUE(LoggedContains("Deleted photo holiday"));
    EXPECT_EQ(Names(Gallery::List(0, 10)),
              (std::vector<std::string>{"20240101_000000_0015", "20240101_000000_002"}));
    EXPECT_TRUE(fs::exists(Folder().parent_path() / "unused")) << "nothing outside touched";
}

} // namespace
