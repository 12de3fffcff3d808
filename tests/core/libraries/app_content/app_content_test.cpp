// The application-content exports against add-ons kept as temporary folders and .zar archives:
// the scan and its refusals, services linked by the game's param.sfo, the event, list, info,
// mount and a read through the mount, unmount, parameters and the temporary-data answers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/libraries/app_content/app_content.h"
#include "core/libraries/system/systemservice.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::AppContent;
using Libraries::ORBIS_OK;
namespace fs = std::filesystem;

// Serves both as the game's TITLE_ID and as the name of its folder under the add-on root; the scan
// joins the two.
constexpr const char* kTitle = "CUSA00001";
// The title part sits at offset 7 and the label begins at offset 20, so prefix plus "ALPHA" is a
// 25-character content id with the label ALPHA.
constexpr const char* kContentPrefix = "UP0001-CUSA00001_00-"; // 20 characters

// A null category or an empty content id leaves that key out of the file altogether, which is how
// the tests make incomplete add-ons. The ASSERT ends only this helper; the calling test goes on.
void WriteParamSfo(const fs::path& folder, const char* category, const std::string& content_id) {
    fs::create_directories(folder / "sce_sys");
    PSF sfo;
    if (category != nullptr) {
        sfo.AddString("CATEGORY", category);
    }
    if (!content_id.empty()) {
        sfo.AddString("CONTENT_ID", content_id);
    }
    ASSERT_TRUE(sfo.Encode(folder / "sce_sys" / "param.sfo"));
}

// An extracted add-on whose label is `label`, with one data file.
void MakeAddon(const fs::path& folder, const std::string& label, const char* category = "ac") {
    WriteParamSfo(folder, category, kContentPrefix + label);
    ::Test::WriteFile(folder / "data.txt", "addon " + label);
}

// The shell's command -v exits with 0 only when the tool is on the path, so tests that need
// archives can skip instead of failing.
bool HaveZarchive() {
    return std::system("command -v zarchive >/dev/null 2>&1") == 0;
}

// Packs the contents of a folder into one archive. The single quotes keep a path with spaces in
// one piece for the shell.
void MakeZar(const fs::path& folder, const fs::path& archive) {
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The zeroed struct and the copy of one byte less than the field keep the label terminated; longer
// text is cut without notice.
OrbisAppContentAddcontLabel Label(const std::string& text) {
    OrbisAppContentAddcontLabel label{};
    std::strncpy(label.data, text.c_str(), sizeof(label.data) - 1);
    return label;
}

// The exports work on process-wide state: the library's own table, the game's param.sfo, the SDK
// version, the add-on folder setting, the mount points and the system event queue. SetUp puts each
// in a known state or empties it, and a test then changes what it needs before calling
// sceAppContentInitialize, which does the scan.
class AppContent : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // A second initialisation is refused at the default SDK version, so without this only the
        // first test in the process could initialise.
        ResetForTests();
        // Events the earlier tests' scans queued.
        auto event = std::make_unique<Libraries::SystemService::OrbisSystemServiceEvent>();
        while (Libraries::SystemService::sceSystemServiceReceiveEvent(event.get()) == 0) {
        }
        Common::ElfInfo::Instance().initialized = true;
        // The default lies above 0x01500000, so a second initialisation is refused unless a test
        // lowers the version.
        Common::ElfInfo::Instance().compiled_sdk_version = sdk_version;
        PSF& game = PSF::Instance();
        // Replacing the whole object drops keys left by earlier tests, such as
        // SERVICE_ID_ADDCONT_ADD_1, which would otherwise link a service here too.
        game = PSF{};
        game.AddString("TITLE_ID", kTitle);
        // The title part of this id leads to the folder of service 0; a test that removes the key
        // gets no scan for that service.
        game.AddString("CONTENT_ID", std::string(kContentPrefix) + "GAME-MAIN");
        game.AddInteger("USER_DEFINED_PARAM_1", 11);
        // Parameters 2 and 3 stay unset, which lets a test see what a missing one answers.
        game.AddInteger("USER_DEFINED_PARAM_4", 44);
        root = tmp / "addons";
        fs::create_directories(root / kTitle);
        EmulatorSettingsImpl::GetInstance()->SetAddonInstallDir(root);
    }
    void TearDown() override {
        // The add-ons mounted here live in this test's folder.
        Core::FileSys::MntPoints::GetInstance()->UnmountAll();
        EmulatorSettingsImpl::GetInstance()->SetAddonInstallDir({});
        LoggedTest::TearDown();
    }
    // The resolver is gone when this returns. That is fine here, since the tests call the exports
    // directly as C++ functions and never look them up.
    void Register() {
        Core::Loader::SymbolsResolver sym;
        RegisterLib(&sym);
    }
    // Asks twice, as a game would: first without a list for the count, then with one. Labels come
    // back in table order, which follows the host's directory order, so tests with several add-ons
    // in a service sort them.
    std::vector<std::string> ListLabels(std::uint32_t service_label) {
        std::uint32_t hits = 0;
        EXPECT_EQ(sceAppContentGetAddcontInfoList(service_label, nullptr, 0, &hits), ORBIS_OK);
        // The extra entry keeps data() from being null when there are no hits, which would turn
        // the second call into another count. It also leaves room for an entry too many to show
        // up.
        std::vector<OrbisAppContentAddcontInfo> infos(hits + 1);
        std::uint32_t written = 0;
        EXPECT_EQ(sceAppContentGetAddcontInfoList(service_label, infos.data(),
                                                  static_cast<std::uint32_t>(infos.size()),
                                                  &written),
                  ORBIS_OK);
        std::vector<std::string> labels;
        for (std::uint32_t i = 0; i < written; ++i) {
            EXPECT_EQ(infos[i].status, kStatusInstalled);
            labels.emplace_back(infos[i].label);
        }
        return labels;
    }
    // Counting empties the queue, so a second call in the same test counts only events queued
    // since the first.
    int PendingEvents() {
        int events = 0;
        auto event = std::make_unique<Libraries::SystemService::OrbisSystemServiceEvent>();
        while (Libraries::SystemService::sceSystemServiceReceiveEvent(event.get()) == 0) {
            EXPECT_EQ(event->event_type, kEventAddcontInstalled);
            ++events;
        }
        return events;
    }

    // Read once by SetUp. Changing it in a test body has no effect, so tests write to ElfInfo
    // instead.
    std::uint32_t sdk_version = 0x04508101;
    fs::path root;
};

// Service label 9 and the null pointers would be parameter errors after initialisation. Getting
// NOT_INITIALIZED for them shows that this state is checked before the arguments.
TEST_F(AppContent, CallsBeforeInitializationAreRefusedWhateverTheirArguments) {
    Register();
    OrbisAppContentMountPoint point{};
    EXPECT_EQ(sceAppContentGetAddcontInfoList(9, nullptr, 0, nullptr),
              ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceAppContentGetAddcontInfo(9, nullptr, nullptr),
              ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceAppContentAddcontMount(9, nullptr, nullptr),
              ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceAppContentAddcontUnmount(nullptr), ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceAppContentTemporaryDataMount(&point), ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceAppContentTemporaryDataUnmount(&point), ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED);
    // The missing log line shows that the temporary-data mount was turned away before reaching its
    // usual answer.
    EXPECT_FALSE(LoggedContains("no temporary data folder"));
    // Parameters need no initialisation.
    std::int32_t value = -1;
    EXPECT_EQ(sceAppContentAppParamGetInt(4, &value), ORBIS_OK);
    EXPECT_EQ(value, 44);
}

TEST_F(AppContent, ScansFoldersAndArchivesOfEveryLinkedServiceInTheHostsOrder) {
    if (!HaveZarchive()) {
        GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
    }
    // The number at the end of the key is the service label, so the add-ons in folder CUSA00002
    // are listed under label 1.
    PSF::Instance().AddString("SERVICE_ID_ADDCONT_ADD_1", "UP0001-CUSA00002_00");
    PSF::Instance().AddString("SERVICE_ID_ADDCONT_ADD_3", "SHORT"); // too short: no folder
    PSF::Instance().AddString("SERVICE_ID_ADDCONT_ADD_2", "");      // empty: not linked
    MakeAddon(root / kTitle / "dlc-a", "ALPHA");
    MakeAddon(tmp / "staging" / "dlc-c", "CHARLIE");
    MakeZar(tmp / "staging" / "dlc-c", root / kTitle / "dlc-c.zar");
    MakeAddon(tmp / "staging" / "dlc-dup", "ALPHA"); // the same add-on again as an archive
    MakeZar(tmp / "staging" / "dlc-dup", root / kTitle / "dlc-dup.zar");
    MakeAddon(root / "CUSA00002" / "dlc-b", "BRAVO");
    // Passed over: a text file, an archive named in capitals, a game patch, broken ones.
    ::Test::WriteFile(root / kTitle / "readme.txt", "not an add-on");
    // This is a copy of a working archive, so the case of its extension is the only reason to pass
    // it over.
    fs::copy_file(root / kTitle / "dlc-c.zar", root / kTitle / "upper.ZAR");
    MakeAddon(root / kTitle / "patch", "PATCH", "gp");
    fs::create_directories(root / kTitle / "empty");
    WriteParamSfo(root / kTitle / "no-id", "ac", "");
    // The id is exactly the 20-character prefix, leaving no room for a label; 21 characters is the
    // shortest that is accepted.
    WriteParamSfo(root / kTitle / "short-id", "ac", std::string(kContentPrefix).substr(0, 20));
    fs::create_directories(root / kTitle / "broken" / "sce_sys");
    ::Test::WriteFile(root / kTitle / "broken" / "sce_sys" / "param.sfo", "garbage");
    Register();

    // The scan runs inside this call, so each folder, archive and param.sfo key has to be in place
    // before it.
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    std::vector<std::string> own = ListLabels(0);
    std::sort(own.begin(), own.end()); // the host's order is its own
    EXPECT_EQ(own, (std::vector<std::string>{"ALPHA", "CHARLIE"}));
    EXPECT_EQ(ListLabels(1), std::vector<std::string>{"BRAVO"});
    EXPECT_TRUE(ListLabels(3).empty());
    // One event announces the whole scan, although it recorded three add-ons in two services.
    EXPECT_EQ(PendingEvents(), 1);
    EXPECT_TRUE(LoggedContains("Linked additional content service UP0001-CUSA00002_00 at slot 1"));
    EXPECT_TRUE(LoggedContains("Additional content empty has no param.sfo"));
    EXPECT_TRUE(LoggedContains("Additional content broken has an invalid param.sfo"));
    EXPECT_TRUE(LoggedContains("Additonal content patch is not additional content"));
    EXPECT_TRUE(LoggedContains("Additonal content no-id param.sfo is missing CONTENT_ID"));
    EXPECT_TRUE(LoggedContains("Additonal content short-id param.sfo has malformed CONTENT_ID"));
    // Files that are no candidates by name are skipped silently, unlike the folders above, each of
    // which logs its reason.
    EXPECT_FALSE(LoggedContains("readme"));
    EXPECT_FALSE(LoggedContains("upper"));

    // Mounted by number in the table: service 1's add-on comes after service 0's two.
    OrbisAppContentMountPoint point{};
    const OrbisAppContentAddcontLabel bravo = Label("BRAVO");
    ASSERT_EQ(sceAppContentAddcontMount(1, &bravo, &point), ORBIS_OK);
    EXPECT_STREQ(point.data, "/addcont2");
    const auto read = Core::FileSys::MntPoints::GetInstance()->ReadWholeFile("/addcont2/data.txt");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->begin(), read->end()), "addon BRAVO");
    // The archive mounts as well, and a second mount leaves the first in place.
    const OrbisAppContentAddcontLabel charlie = Label("CHARLIE");
    OrbisAppContentMountPoint archive_point{};
    ASSERT_EQ(sceAppContentAddcontMount(0, &charlie, &archive_point), ORBIS_OK);
    ASSERT_EQ(sceAppContentAddcontMount(0, &charlie, &archive_point), ORBIS_OK);
    const std::string archive_file = std::string(archive_point.data) + "/data.txt";
    EXPECT_TRUE(Core::FileSys::MntPoints::GetInstance()->Exists(archive_file));
    // The same label under another service is not that service's.
    EXPECT_EQ(sceAppContentAddcontMount(1, &charlie, &point), ORBIS_APP_CONTENT_ERROR_NOT_FOUND);

    OrbisAppContentAddcontInfo info{};
    // The fill pattern shows which bytes the call writes: the label is ended by a zero at index
    // 16, while the padding after it keeps 0x5a.
    std::memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(sceAppContentGetAddcontInfo(1, &bravo, &info), ORBIS_OK);
    EXPECT_STREQ(info.label, "BRAVO");
    EXPECT_EQ(info.label[16], 0);
    EXPECT_EQ(info.padding[0], 0x5a);
    EXPECT_EQ(info.status, kStatusInstalled);
    // The same wrong pairing of label and service gives NO_ENTITLEMENT here but NOT_FOUND from the
    // mount call. A label of 8 is refused as a parameter, whereas 3, in range but without a
    // folder, simply lists nothing.
    EXPECT_EQ(sceAppContentGetAddcontInfo(0, &bravo, &info),
              ORBIS_APP_CONTENT_ERROR_DRM_NO_ENTITLEMENT);
    EXPECT_EQ(sceAppContentGetAddcontInfo(8, &bravo, &info), ORBIS_APP_CONTENT_ERROR_PARAMETER);

    // A mount point built by hand works, so unmounting goes by the path text and not by anything
    // kept from the mount call. Repeating it after the add-on is gone still answers OK.
    OrbisAppContentMountPoint mounted{};
    std::strcpy(mounted.data, "/addcont2");
    EXPECT_EQ(sceAppContentAddcontUnmount(&mounted), ORBIS_OK);
    EXPECT_FALSE(Core::FileSys::MntPoints::GetInstance()->Exists("/addcont2/data.txt"));
    EXPECT_EQ(sceAppContentAddcontUnmount(&mounted), ORBIS_OK);
    EXPECT_EQ(sceAppContentAddcontUnmount(nullptr), ORBIS_APP_CONTENT_ERROR_PARAMETER);
}

TEST_F(AppContent, ListsAsManyAsAskedAndCountsWithoutAList) {
    for (const char* label : {"A1", "A2", "A3", "A4", "A5"}) {
        MakeAddon(root / kTitle / label, label);
    }
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    std::uint32_t hits = 0;
    ASSERT_EQ(sceAppContentGetAddcontInfoList(0, nullptr, 0, &hits), ORBIS_OK);
    EXPECT_EQ(hits, 5u);
    OrbisAppContentAddcontInfo infos[3]{};
    // With room for two, the third entry has to keep its 0x77 bytes; a write past the requested
    // number would change its status.
    std::memset(&infos[2], 0x77, sizeof(infos[2]));
    ASSERT_EQ(sceAppContentGetAddcontInfoList(0, infos, 2, &hits), ORBIS_OK);
    // With a list the count is the number of entries written, 2, and not the 5 that exist.
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(infos[2].status, 0x77777777u);
    EXPECT_EQ(sceAppContentGetAddcontInfoList(0, nullptr, 0, nullptr),
              ORBIS_APP_CONTENT_ERROR_PARAMETER);
    EXPECT_EQ(sceAppContentGetAddcontInfoList(8, nullptr, 0, &hits),
              ORBIS_APP_CONTENT_ERROR_PARAMETER);
}

TEST_F(AppContent, KeepsAtMost2500AddonsAndCutsLongLabelsToTheirField) {
    // The 2501st add-on is refused with its label logged.
    for (int i = 0; i < 2501; ++i) {
        const std::string label = "L" + std::to_string(i);
        // Only the param.sfo is written, because listing needs nothing else and the loop makes
        // 2501 folders.
        WriteParamSfo(root / kTitle / label, "ac", kContentPrefix + label);
    }
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    std::uint32_t hits = 0;
    ASSERT_EQ(sceAppContentGetAddcontInfoList(0, nullptr, 0, &hits), ORBIS_OK);
    EXPECT_EQ(hits, 2500u);
    // Which add-on comes last depends on the host's directory order, so only the L that starts
    // each label is checked.
    EXPECT_TRUE(LoggedContains("Too many entitlements, ignoring L"));
}

// The label field holds 16 characters and a terminator, so the 22-character label is listed as its
// first 16, A to P. That cut form is all a game ever sees, so mounting has to accept it.
TEST_F(AppContent, ALabelLongerThanItsFieldIsCutAndStillMounts) {
    MakeAddon(root / kTitle / "long", "ABCDEFGHIJKLMNOPQRSTUV"); // 22 characters
    MakeAddon(root / kTitle / "one", "Z");                       // a 21-character content id
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    std::vector<std::string> labels = ListLabels(0);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"ABCDEFGHIJKLMNOP", "Z"}));
    const OrbisAppContentAddcontLabel label = Label("ABCDEFGHIJKLMNOP");
    OrbisAppContentMountPoint point{};
    EXPECT_EQ(sceAppContentAddcontMount(0, &label, &point), ORBIS_OK);
    EXPECT_EQ(point.data[0], '/');
}

TEST_F(AppContent, AnAddonRecordedButNotFoundAtMountTimeGetsNoMountPoint) {
    MakeAddon(root / kTitle / "gone", "GONE");
    MakeAddon(root / kTitle / "plain", "PLAIN", nullptr); // no CATEGORY: listed, never mounted
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    // Removed after the scan, so the table still has the entry. The mount has to look at the disk
    // again to notice.
    fs::remove_all(root / kTitle / "gone");
    for (const char* text : {"GONE", "PLAIN"}) {
        const OrbisAppContentAddcontLabel label = Label(text);
        OrbisAppContentMountPoint point{};
        // The x bytes show that a failed mount leaves the caller's mount point untouched.
        std::memset(point.data, 'x', sizeof(point.data));
        EXPECT_EQ(sceAppContentAddcontMount(0, &label, &point), ORBIS_APP_CONTENT_ERROR_NOT_FOUND)
            << text;
        EXPECT_EQ(point.data[0], 'x') << text;
    }
}

TEST_F(AppContent, ATitleIdThatIsNoPlainFolderNameIsNotScanned) {
    // Outside the add-on folder, where the title id would lead.
    MakeAddon(tmp / "outside", "OUT");
    // With this folder present, sub/../../outside is a path the host can really follow, so an
    // empty list comes from the check on the title id.
    fs::create_directories(root / "sub");
    // An old game may initialise again, so each title id gets its own scan.
    Common::ElfInfo::Instance().compiled_sdk_version = 0x01000000;
    // From the add-on root, ".." leads to the test's own folder, where the add-on "outside" would
    // be picked up if the title id were joined to the path unchecked.
    for (const char* title : {"../outside", "..", "sub/../../outside"}) {
        PSF::Instance().AddString("TITLE_ID", title, true);
        Register();
        ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
        EXPECT_TRUE(ListLabels(0).empty()) << title;
    }
    // A linked service's title part is checked the same way.
    PSF::Instance().AddString("SERVICE_ID_ADDCONT_ADD_1", "UP0001-../outside_00");
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    EXPECT_TRUE(ListLabels(1).empty());
    // Scans that record nothing queue no event, however often they run.
    EXPECT_EQ(PendingEvents(), 0);
}

// The folder and the title id still match here; the missing CONTENT_ID alone keeps the add-on from
// being listed.
TEST_F(AppContent, NoContentIdMeansServiceZeroIsNotScanned) {
    MakeAddon(root / kTitle / "dlc", "OWN");
    PSF& game = PSF::Instance();
    game = PSF{};
    game.AddString("TITLE_ID", kTitle);
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    EXPECT_TRUE(ListLabels(0).empty());
    EXPECT_EQ(PendingEvents(), 0);
}

TEST_F(AppContent, AnEmptyAddonFolderSettingRecordsNothing) {
    MakeAddon(root / kTitle / "dlc", "OWN");
    // Undoes the setting made by SetUp, while the add-on itself stays on disk.
    EmulatorSettingsImpl::GetInstance()->SetAddonInstallDir({});
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    EXPECT_TRUE(ListLabels(0).empty());
    const OrbisAppContentAddcontLabel label = Label("OWN");
    OrbisAppContentAddcontInfo info{};
    OrbisAppContentMountPoint point{};
    EXPECT_EQ(sceAppContentGetAddcontInfo(0, &label, &info),
              ORBIS_APP_CONTENT_ERROR_DRM_NO_ENTITLEMENT);
    EXPECT_EQ(sceAppContentAddcontMount(0, &label, &point), ORBIS_APP_CONTENT_ERROR_NOT_FOUND);
    EXPECT_EQ(PendingEvents(), 0);
}

// One SDK version with what a second initialisation returns under it and how many install events
// both calls queue together.
struct InitCase {
    const char* name;
    std::uint32_t sdk_version;
    std::int32_t second;
    int events;
};

// Adds the version parameter to the fixture; SetUp still runs first with the default version.
class AppContentInit : public AppContent, public ::testing::WithParamInterface<InitCase> {};

TEST_P(AppContentInit, ASecondInitializationDependsOnTheSdkVersion) {
    MakeAddon(root / kTitle / "dlc", "OWN");
    Common::ElfInfo::Instance().compiled_sdk_version = GetParam().sdk_version;
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    EXPECT_EQ(sceAppContentInitialize(nullptr, nullptr), GetParam().second);
    EXPECT_EQ(PendingEvents(), GetParam().events);
}

// The two versions are neighbours on either side of the limit. At 0x01500000 the second call is
// refused as busy and queues nothing, so one event remains; at 0x014FFFFF it succeeds and scans
// again, which makes two.
INSTANTIATE_TEST_SUITE_P(Versions, AppContentInit,
                         ::testing::Values(InitCase{"Once", 0x01500000,
                                                    ORBIS_APP_CONTENT_ERROR_BUSY, 1},
                                           InitCase{"Again", 0x014FFFFF, ORBIS_OK, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppContent, ParametersTemporaryDataAndSpaceAnswers) {
    Register();
    ASSERT_EQ(sceAppContentInitialize(nullptr, nullptr), ORBIS_OK);
    // Ids 1 to 4 are valid. Id 2 is not in the param.sfo and reads as 0 with OK, while 0 and 5 are
    // refused and leave the caller's -9 in place.
    const struct {
        std::uint32_t id;
        std::int32_t status;
        std::int32_t value;
    } params[] = {{1, ORBIS_OK, 11},
                  {2, ORBIS_OK, 0},
                  {4, ORBIS_OK, 44},
                  {0, ORBIS_APP_CONTENT_ERROR_PARAMETER, -9},
                  {5, ORBIS_APP_CONTENT_ERROR_PARAMETER, -9}};
    for (const auto& p : params) {
        std::int32_t value = -9;
        EXPECT_EQ(sceAppContentAppParamGetInt(p.id, &value), p.status) << p.id;
        EXPECT_EQ(value, p.value) << p.id;
    }
    EXPECT_EQ(sceAppContentAppParamGetInt(1, nullptr), ORBIS_APP_CONTENT_ERROR_PARAMETER);
    EXPECT_TRUE(LoggedContains(" paramId = 5 paramId is not valid"));

    OrbisAppContentMountPoint point{};
    std::memset(point.data, 'x', sizeof(point.data));
    EXPECT_EQ(sceAppContentTemporaryDataMount(&point), ORBIS_APP_CONTENT_ERROR_NOT_FOUND);
    EXPECT_EQ(point.data[0], 'x');
    // The log line names sceAppContentTemporaryDataMount2 with option 1, so the older call goes
    // through the newer one.
    EXPECT_TRUE(LoggedContains("sceAppContentTemporaryDataMount2: option = 1: no temporary data"));
    EXPECT_EQ(sceAppContentTemporaryDataMount2(2, nullptr), ORBIS_APP_CONTENT_ERROR_PARAMETER);
    // Nothing was mounted at /temp0, yet unmounting it answers OK.
    std::strcpy(point.data, "/temp0");
    EXPECT_EQ(sceAppContentTemporaryDataUnmount(&point), ORBIS_OK);

    std::uint64_t space = 0;
    EXPECT_EQ(sceAppContentTemporaryDataGetAvailableSpaceKb(nullptr, &space), ORBIS_OK);
    // 1048576 KB is 1 GiB.
    EXPECT_EQ(space, 1048576u);
    space = 0;
    EXPECT_EQ(sceAppContentDownloadDataGetAvailableSpaceKb(nullptr, &space), ORBIS_OK);
    EXPECT_EQ(space, 1048576u);
    // No place for the answer: nothing is written, and the call still answers.
    EXPECT_EQ(sceAppContentTemporaryDataGetAvailableSpaceKb(nullptr, nullptr), ORBIS_OK);
    EXPECT_EQ(sceAppContentDownloadDataGetAvailableSpaceKb(nullptr, nullptr), ORBIS_OK);
}

} // namespace
