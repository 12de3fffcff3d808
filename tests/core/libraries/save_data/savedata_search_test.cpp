// Listing a title's saves with patterns, sort keys and orders, and deleting saves.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;

// Lists and deletes saves in a title folder that the tests fill themselves. Save writes a save's
// folder and "param.sfo" directly, without a mount, so user parameter, block count and age can be
// chosen freely. Find then runs one search and gathers its status, counts, names, parameters and
// infos in a Found, which the tests compare with the expected lists. Save must run before Find, as
// the search reads what is on disk.
class Search : public SaveDataFixture {
protected:
    void SetUp() override {
        SaveDataFixture::SetUp();
        Init();
    }

    // Writes a save's "param.sfo" directly, as an earlier run would have left it.
    void Save(const std::string& dir, std::optional<std::int32_t> user_param,
              std::uint64_t blocks, int age_hours, const std::string& title = Title) {
        PSF psf;
        psf.AddString("MAINTITLE", "title of " + dir);
        psf.AddString("SAVEDATA_DIRECTORY", dir);
        // With no value the key is left out of the file altogether, which is how a test gets a
        // save without a user parameter.
        if (user_param) {
            psf.AddInteger("SAVEDATA_LIST_PARAM", static_cast<std::uint32_t>(*user_param));
        }
        psf.AddString("TITLE_ID", title);
        psf.AddBinary("SAVEDATA_BLOCKS", blocks);
        const auto folder = Folder(dir, title);
        std::filesystem::create_directories(folder / "sce_sys");
        WriteParamSfo(psf, ParamSfoPath(folder));
        // Comes after the file is written, since writing would set the time to now again. A larger
        // age gives an older save.
        std::filesystem::last_write_time(ParamSfoPath(folder),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(age_hours));
    }

    struct Found {
        std::int32_t status = 0;
        std::uint32_t hits = 0;
        std::uint32_t set = 0;
        std::vector<std::string> names;
        std::vector<SaveDataParam> params;
        std::vector<SaveDataSearchInfo> infos;
    };

    Found Find(const char* pattern, std::uint32_t key, std::uint32_t order, std::uint32_t slots = 10,
               const char* title = nullptr) {
        SaveDataDirNameSearchCond cond{};
        cond.user_id = 1;
        cond.title_id = title;
        cond.dir_name = pattern;
        cond.sort_key = key;
        cond.sort_order = order;
        std::vector<SaveDataDirName> names(slots);
        // No terminator is left in the slots, so reading the names back below relies on the search
        // ending each one itself.
        for (auto& name : names) {
            std::fill(std::begin(name.data), std::end(name.data), '#');
        }
        Found found;
        // Sized before their addresses go into the result; a later resize could move the storage
        // and leave the search writing to freed memory.
        found.params.resize(slots);
        found.infos.resize(slots);
        SaveDataDirNameSearchResult result{};
        // Marker values that show whether the search wrote a count at all. A field still at 0xFFFF
        // was left alone.
        result.hit_num = 0xFFFF;
        result.set_num = 0xFFFF;
        result.dir_names = names.data();
        result.dir_names_num = slots;
        result.params = found.params.data();
        result.infos = found.infos.data();
        found.status = sceSaveDataDirNameSearch(&cond, &result);
        found.hits = result.hit_num;
        found.set = result.set_num;
        // Bounded by the slots, because an unwritten count of 0xFFFF would run far past the end of
        // the names.
        for (std::uint32_t i = 0; i < std::min(found.set, slots); ++i) {
            found.names.emplace_back(names[i].data);
        }
        return found;
    }
};

TEST_F(Search, PatternMatchingIsCaseInsensitiveWithWildcards) {
    // The names differ by more than case, so they remain separate folders on a host whose file
    // system ignores case.
    for (const char* dir : {"save10", "SAVE", "Save_old", "SAVE1", "SAVE12", "other"}) {
        Save(dir, 0, 1000, 1);
    }
    struct Case {
        const char* pattern;
        std::vector<std::string> names; // sorted by name
    };
    // '%' matches any run of characters, even none, and '_' exactly one: "SAVE_" finds SAVE1 but
    // neither SAVE nor SAVE12. Matching ignores case but sorting does not, so capitals come first
    // and "save10" ends up last. The long row of '%' can match nothing here, and a matcher that
    // tried every split would take very long over it.
    const std::vector<Case> cases{
        {"SAVE%", {"SAVE", "SAVE1", "SAVE12", "Save_old", "save10"}},
        {"SAVE_", {"SAVE1"}},
        {"%", {"SAVE", "SAVE1", "SAVE12", "Save_old", "other", "save10"}},
        {"", {"SAVE", "SAVE1", "SAVE12", "Save_old", "other", "save10"}},
        {"%1%", {"SAVE1", "SAVE12", "save10"}},
        {"%_old", {"Save_old"}},
        {"s%%e", {"SAVE"}},
        {"nothing%", {}},
        {"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%x", {}},
    };
    for (const Case& c : cases) {
        const Found found = Find(c.pattern, 0, 0);
        EXPECT_EQ(found.status, 0);
        EXPECT_EQ(found.names, c.names) << c.pattern;
        EXPECT_EQ(found.hits, c.names.size());
    }
}

TEST_F(Search, OnlySaveFoldersAreListed) {
    Save("GOOD", 0, 1000, 1);
    Save("SCE_X", 0, 1000, 1);
    Save("sce_sdmemory", 0, 1000, 1);
    std::filesystem::create_directories(Folder("NOPARAM") / "sce_sys");
    ::Test::WriteFile(root / Title / "plain.file", "x");
    Save("DAMAGED", 0, 1000, 1);
    ::Test::WriteFile(Folder("DAMAGED") / "sce_sys" / "corrupted", "");
    Save("BROKEN", 0, 1000, 1);
    ::Test::WriteFile(Folder("BROKEN") / "sce_sys" / "param.sfo", "garbage");
    const Found found = Find(nullptr, 0, 0);
    // A save marked as corrupted is still listed, but one whose "param.sfo" is missing or
    // unreadable is not. The memory save is hidden too, while SCE_X shows that a capital SCE_ does
    // not hide a folder.
    EXPECT_EQ(found.names, (std::vector<std::string>{"DAMAGED", "GOOD", "SCE_X"}));
    EXPECT_FALSE(LoggedLine("Failed to read SFO").empty());
}

TEST_F(Search, EveryKeySortsStablyAndDescendingIsTheExactReverse) {
    // name, user parameter (none = 0), blocks, hours old
    Save("b", 5, 500, 3);
    // Stored as unsigned 0xFFFFFFFC, so "a" comes first by user parameter only if the search
    // compares signed values.
    Save("a", -4, 2000, 1);
    Save("c", std::nullopt, 700, 2);
    Save("d", 5, 96, 4);
    ::Test::WriteFile(Folder("a") / "big.bin", std::string(BlockSize * 10, 'x'));
    struct Case {
        std::uint32_t key;
        std::vector<std::string> ascending;
    };
    // Keys 0, 1, 2, 3 and 5 sort by name, user parameter, blocks, time and free blocks. For key 1
    // the values are a = -4, c = 0 and b = d = 5; for key 5, "a" has 1990 blocks left after its
    // ten-block file and still comes last.
    const std::vector<Case> cases{
        {0, {"a", "b", "c", "d"}},
        {1, {"a", "c", "b", "d"}}, // b and d tie at 5: listing order decides
        {2, {"d", "b", "c", "a"}},
        {3, {"d", "b", "c", "a"}},
        {5, {"d", "b", "c", "a"}}, // a: 2000 - 10
    };
    for (const Case& c : cases) {
        Found ascending = Find(nullptr, c.key, 0);
        Found descending = Find(nullptr, c.key, 1);
        if (c.key == 1) {
            // Equal keys follow the host's listing, whichever way it lists them.
            const auto b = std::find(ascending.names.begin(), ascending.names.end(), "b");
            const auto d = std::find(ascending.names.begin(), ascending.names.end(), "d");
            EXPECT_EQ(std::abs(b - d), 1);
            EXPECT_EQ(std::vector<std::string>(ascending.names.begin(), ascending.names.begin() + 2),
                      (std::vector<std::string>{"a", "c"}));
        } else {
            EXPECT_EQ(ascending.names, c.ascending) << c.key;
        }
        // Ties must turn round as well. If ascending gives a, c, b, d, descending has to give d,
        // b, c, a; a stable sort with the comparison flipped would give b, d, c, a and fail here.
        std::reverse(descending.names.begin(), descending.names.end());
        EXPECT_EQ(descending.names, ascending.names) << c.key;
    }
    // Key 4 promises no particular order, so only the reversal and the count are checked.
    const Found unsorted = Find(nullptr, 4, 0);
    Found reversed = Find(nullptr, 4, 1);
    std::reverse(reversed.names.begin(), reversed.names.end());
    EXPECT_EQ(reversed.names, unsorted.names);
    EXPECT_EQ(unsorted.names.size(), 4u);
}

TEST_F(Search, CountsParamsAndInfosByFirmware) {
    for (const char* dir : {"S1", "S2", "S3", "S4", "S5"}) {
        Save(dir, 0, 1000, 1);
    }
    const std::string long_name(40, 'L');
    Save(long_name, 0, 1000, 1);
    std::filesystem::create_directories(Folder("S1") / "sce_backup");
    ASSERT_TRUE(
        ::Test::WriteFile(Folder("S1") / "sce_backup" / "old.bin", std::string(BlockSize * 2, 'b')));

    Found found = Find(nullptr, 0, 0, 2);
    EXPECT_EQ(found.hits, 6u);
    EXPECT_EQ(found.set, 2u);
    // Names are cut to 31 characters plus a terminator. 'L' sorts before 'S', which puts the long
    // name in slot 0 and S1 in slot 1.
    EXPECT_EQ(found.names, (std::vector<std::string>{long_name.substr(0, 31), "S1"}));
    EXPECT_STREQ(found.params[1].title, "title of S1");
    EXPECT_EQ(found.infos[1].blocks, 1000u);
    // The backup folder counts as used space: 1000 blocks less the two of "old.bin".
    EXPECT_EQ(found.infos[1].free_blocks, 998u);

    struct Case {
        std::uint32_t firmware;
        std::uint32_t hits;
        bool set_written;
        bool params;
        bool infos;
    };
    // The first firmware reports hits only up to the slots, 2 of 6, and leaves the other fields
    // alone. The second gives the full count and fills set count and parameters, and the third
    // fills the infos too.
    const std::vector<Case> cases{{0x1600000, 2, false, false, false},
                                  {0x1700000, 6, true, true, false},
                                  {0x2500000, 6, true, true, true}};
    for (const Case& c : cases) {
        Init(c.firmware);
        found = Find(nullptr, 0, 0, 2);
        EXPECT_EQ(found.hits, c.hits) << std::hex << c.firmware;
        EXPECT_EQ(found.set != 0xFFFF, c.set_written);
        EXPECT_EQ(found.params[0].title[0] != '\0', c.params);
        EXPECT_EQ(found.infos[0].blocks != 0, c.infos);
    }
}

TEST_F(Search, MissingTitleFolderAndBadConditions) {
    Found found = Find(nullptr, 0, 0);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.hits, 0u);
    // A title without saves is a success with zero hits, and both counts are written over their
    // markers.
    EXPECT_EQ(found.set, 0u);
    found = Find(nullptr, 0, 0, 10, "CUSA77777");
    EXPECT_EQ(found.hits, 0u);
    EXPECT_EQ(Find(nullptr, 6, 0).status, ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(Find(nullptr, 0, 2).status, ORBIS_SAVE_DATA_ERROR_PARAMETER);
    // The title becomes one folder name under the root, so a value that would climb out or go
    // deeper is refused.
    EXPECT_EQ(Find(nullptr, 0, 0, 10, "..").status, ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(Find(nullptr, 0, 0, 10, "a/b").status, ORBIS_SAVE_DATA_ERROR_PARAMETER);
    SaveDataDirNameSearchResult result{};
    EXPECT_EQ(sceSaveDataDirNameSearch(nullptr, &result), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    // A title folder that cannot be listed.
    ::Test::WriteFile(root / "CUSA55555", "not a folder");
    EXPECT_EQ(Find(nullptr, 0, 0, 10, "CUSA55555").status, ORBIS_SAVE_DATA_ERROR_INTERNAL);
}

TEST_F(Search, DeleteRemovesTheWholeSaveUnlessMounted) {
    MakeSave("GONE");
    std::filesystem::create_directories(Folder("GONE") / "sce_backup" / "sce_sys");
    MakeSave("KEPT");
    ASSERT_EQ(Mount("KEPT", ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY), 0);

    SaveDataDelete del{};
    del.user_id = 1;
    del.dir_name = "GONE";
    EXPECT_EQ(sceSaveDataDelete(&del), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder("GONE")));
    // Deleting a save that is already gone succeeds as well.
    EXPECT_EQ(sceSaveDataDelete(&del), 0);
    del.dir_name = "KEPT";
    del.user_id = 2; // any user's mount counts
    EXPECT_EQ(sceSaveDataDelete(&del), ORBIS_SAVE_DATA_ERROR_BUSY);
    EXPECT_TRUE(std::filesystem::exists(Folder("KEPT") / "sce_sys" / "param.sfo"));
    // As paths these would reach the title folder, its parent or the inside of a save instead of
    // one save, so they are refused before anything is removed. The checks at the end confirm that
    // the mounted save and the title folder are still there.
    for (const char* bad : {"", "..", ".", "../KEPT", "KEPT/sce_sys"}) {
        del.dir_name = bad;
        EXPECT_EQ(sceSaveDataDelete(&del), ORBIS_SAVE_DATA_ERROR_PARAMETER) << bad;
    }
    del.dir_name = nullptr;
    EXPECT_EQ(sceSaveDataDelete(&del), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataDelete(nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_TRUE(std::filesystem::exists(Folder("KEPT") / "sce_sys" / "param.sfo"));
    EXPECT_TRUE(std::filesystem::exists(root / Title));
}

} // namespace
} // namespace SaveDataTest
