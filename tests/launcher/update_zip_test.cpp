// The update's zip archive from memory and where its entries go: the places by name, and the
// names that make the whole archive refused.

#include <sstream>

#include <gtest/gtest.h>

#include "launcher/test_zip.h"
#include "launcher/update_zip.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher::UpdateZip;

// Checks two halves of the update's unpacking: reading an archive held in memory, and deciding
// where each entry goes. The first two tests pack archives with MakeZip in a temporary folder and
// reopen the bytes through Bytes, which hands out a view, so the string has to outlive it. The
// last two give Plan bare entry lists from Files, so no archive is read and nothing is written.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// In this order: the folder most entries go to, the path a top-level AppImage is written to, and
// the folder that stands for "userdata/".
const Places TestPlaces{"/opt/orvane", "/opt/orvane/Orvane.AppImage.new", "/home/u/Orvane"};

std::vector<Entry> Files(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    for (const std::string& name : names) {
        // The folder flag follows the trailing slash, and the empty check keeps back() off an
        // empty name, which the refusal test passes in. The size is 0 throughout, so Plan's
        // results here cannot depend on it.
        entries.push_back({name, !name.empty() && name.back() == '/', 0});
    }
    return entries;
}

TEST(UpdateZip, ReadsEntriesInOrderAndExtractsThemFromMemory) {
    ::Test::TempDir tmp;
    const std::string zip = ::Test::MakeZip(
        {{"Orvane.AppImage", "program"}, {"lib/", ""}, {"lib/a.so", std::string(100000, 'a')}},
        tmp / "a.zip");
    ASSERT_FALSE(zip.empty());
    const auto archive = Archive::Open(Bytes(zip));
    ASSERT_TRUE(archive);
    const auto& entries = archive->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Orvane.AppImage");
    EXPECT_FALSE(entries[0].folder);
    EXPECT_TRUE(entries[1].folder);
    EXPECT_EQ(entries[2].size, 100000u);
    // Out of order, to show each entry is found again.
    std::ostringstream last;
    std::ostringstream first;
    EXPECT_TRUE(archive->Extract(2, last));
    EXPECT_TRUE(archive->Extract(0, first));
    EXPECT_EQ(last.str(), std::string(100000, 'a'));
    EXPECT_EQ(first.str(), "program");
    std::ostringstream none;
    // Three entries have the indexes 0 to 2, so 3 is the first index out of range.
    EXPECT_FALSE(archive->Extract(3, none));
}

TEST(UpdateZip, BrokenArchivesAreNotOpenedOrNotExtracted) {
    ::Test::TempDir tmp;
    for (const std::string& bytes :
         {std::string{}, std::string("PK\x03\x04 not a zip"), std::string(1000, '\0')}) {
        // The length names the failing case, since the bytes themselves hold control characters
        // and zeros.
        EXPECT_FALSE(Archive::Open(Bytes(bytes))) << bytes.size();
    }
    std::string zip = ::Test::MakeZip({{"a.txt", std::string(5000, 'x')}}, tmp / "a.zip");
    // Damages the compressed data (after the 30-byte local header and the 5-byte name): the
    // directory still reads, the entry does not.
    ASSERT_GT(zip.size(), 40u);
    // The data begins at 30 + 5 = 35, so these are its second and third bytes. An XOR with a
    // nonzero value changes a byte whatever it held.
    zip[36] = static_cast<char>(zip[36] ^ 0x55);
    zip[37] = static_cast<char>(zip[37] ^ 0x55);
    const auto archive = Archive::Open(Bytes(zip));
    ASSERT_TRUE(archive);
    std::ostringstream out;
    EXPECT_FALSE(archive->Extract(0, out));
}

TEST(UpdateZip, PlanPlacesTheProgramUserFilesAndTheRest) {
    const auto plan =
        Plan(Files({"Orvane.AppImage", "x/Other.AppImage", "lib/", "lib/a.so", "userdata/",
                    "userdata/config/a.json", "AppImage", ".AppImage", "userdata"}),
             TestPlaces);
    ASSERT_TRUE(plan);
    struct Want {
        std::size_t index;
        fs::path path;
        bool app_image;
    };
    // Indexes 2 and 4 are missing because folder entries get no place of their own.
    // "x/Other.AppImage" is nested and "AppImage" lacks the dot, so neither is the program, while
    // ".AppImage" is enough to count as one. Entry 8, "userdata" without a slash, is an ordinary
    // file.
    const std::vector<Want> want{
        {0, "/opt/orvane/Orvane.AppImage.new", true}, {1, "/opt/orvane/x/Other.AppImage", false},
        {3, "/opt/orvane/lib/a.so", false},           {5, "/home/u/Orvane/config/a.json", false},
        {6, "/opt/orvane/AppImage", false},           {7, "/opt/orvane/Orvane.AppImage.new", true},
        {8, "/opt/orvane/userdata", false},
    };
    ASSERT_EQ(plan->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*plan)[i].index, want[i].index) << i;
        EXPECT_EQ((*plan)[i].path, want[i].path) << i;
        EXPECT_EQ((*plan)[i].app_image, want[i].app_image) << i;
    }
}

TEST(UpdateZip, PlanRefusesTheWholeArchiveForOneBadName) {
    // The explicit length 3 keeps the zero byte inside the last name; built from the bare literal
    // it would end at "a". "a/./../b" would stay inside the folder and is refused all the same.
    for (const std::string& bad : std::vector<std::string>{
             "../evil", "/etc/evil", "lib/../../evil", "userdata/../evil", "userdata/x/../../../e",
             "..", "../", "/", "", "userdata/.", "a/./../b", std::string("a\0b", 3)}) {
        // The bad name comes last, after two good ones, so a plan that merely skipped it or
        // stopped there would still hold entries and fail the test.
        const auto plan = Plan(Files({"Orvane.AppImage", "lib/a.so", bad}), TestPlaces);
        EXPECT_FALSE(plan) << bad;
    }
    // A name that merely holds dots is fine.
    EXPECT_TRUE(Plan(Files({"a..b/c", "..a", "userdata/...", "lib/./a.so"}), TestPlaces));
}

} // namespace
