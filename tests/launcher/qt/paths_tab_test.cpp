/*
 * Checks the paths page: the folders and data mode it shows, the game folder chooser, the
 * verification of archives and the import of saves. The fixture redirects XDG_DATA_HOME into the
 * test's folder and supplies its own language tables, so paths and texts are predictable. A
 * verification needs StoreCheckedDump, Archive and ReadWith before Build and the click; the read
 * then runs by itself while `verifyTimer` carries its state to the labels and the button. That is
 * why those tests alternate between waiting and processing events, and the order of the two
 * decides what they see.
 */
#include "launcher/qt/paths_tab.h"

#include <atomic>
#include <cstdlib>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/game_check/game_check.h"
#include "core/game_check/psarc_writer.h"
#include "launcher/qt/read_only_folder.h"
#include "launcher/qt/setup_fixture.h"
#include "launcher/qt/window.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher;
using Orvane::GameCheck::FileEntry;
using Orvane::GameCheck::FileState;
namespace Psarc = Test::Psarc;

constexpr const char* Title = "CUSA00001";

// Language 2 has a word of its own for a good archive; language 3 is like English.
std::optional<std::string_view> Tables(const std::string& path) {
    // Static because the returned view points into the string, which has to outlive the call.
    static const std::string german =
        R"({"name": "Deutsch", "strings": {"{0}: good": "{0}: gut"}})";
    // An empty table leaves each text as its key, which is the English wording the tests compare
    // with.
    static const std::string plain = R"({"name": "Plain", "strings": {}})";
    if (path == "src/resources/languages/2.json") {
        return german;
    }
    if (path == "src/resources/languages/3.json") {
        return plain;
    }
    return std::nullopt;
}

// Makes `folder` a title's folder by its param.sfo. The id is passed apart from the folder's name,
// as an update's folder carries a suffix the id does not have.
void PutTitle(const fs::path& folder, const std::string& title) {
    PSF param;
    param.AddString("TITLE_ID", title);
    param.AddString("APP_VER", "01.00");
    const auto bytes = param.Encode();
    fs::create_directories(folder / "sce_sys");
    ASSERT_TRUE(::Test::WriteFile(folder / "sce_sys" / "param.sfo",
                                  std::string{bytes.begin(), bytes.end()}));
}

class PathsTabTest : public LauncherTest::SetupTest {
protected:
    void SetUp() override {
        // The base comes first, since `tmp` is used below.
        LauncherTest::SetupTest::SetUp();
        Orvane::Language::SetTableSource(&Tables);
        Orvane::Language::Set(3);
        const char* xdg = std::getenv("XDG_DATA_HOME");
        // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can
        // unset it again instead of leaving it empty.
        old_xdg = xdg != nullptr ? std::optional<std::string>{xdg} : std::nullopt;
        ::setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
    }
    void TearDown() override {
        // The starter captures this fixture, so it is taken out before the fixture goes; left in
        // place, a click in a later test would call into a dead object.
        SetWholeReadStarter(nullptr);
        window.reset();
        // Dropped while the fixture's members still exist, since a read the dialog holds may still
        // be asking for `reads_open`.
        dialog.reset();
        // The checked dump outlives a dialog and would otherwise decide what the next test's page
        // offers.
        Orvane::GameCheck::StoreCheckedDump("", false, {}, {});
        if (old_xdg) {
            ::setenv("XDG_DATA_HOME", old_xdg->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        Orvane::Language::SetTableSource(nullptr);
        LauncherTest::SetupTest::TearDown();
    }

    // Finds a button by its current text, null if there is none. The verify button changes its
    // text while a read runs, so it is found as "Verify Game Files" before and as "Cancel" during
    // one.
    QPushButton* PageButton(const char* text) const {
        for (QPushButton* button : dialog->pages[8]->findChildren<QPushButton*>()) {
            if (button->text() == QString::fromUtf8(text)) {
                return button;
            }
        }
        return nullptr;
    }
    // The texts of the archive lines in order, empty where there is nothing to tell.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (QLabel* line : dialog->verifyLines) {
            lines.push_back(line->text().toStdString());
        }
        return lines;
    }
    // A read of the archives written into "game" against `list`, started by the button.
    void ReadWith(std::string list) {
        // The text is kept in the fixture beside the parsed list, so anything the list refers to
        // in it lives as long as the list.
        reference_text = std::move(list);
        reference = Orvane::DumpReference::ParseList(reference_text);
        // The read is made when the button is clicked, not here, so ReadWith can come before
        // Build. The opener runs inside the read and holds it up there while `reads_open` is
        // false.
        SetWholeReadStarter([this] {
            return std::make_unique<Orvane::GameCheck::WholeRead>(
                Title, std::vector<fs::path>{tmp / "game"}, reference,
                [this](const fs::path& path) {
                    ::Test::WaitUntil([this] { return reads_open.load(); });
                    return Core::FileSys::OpenZarBackend(path);
                });
        });
    }
    // A real archive of one member; its reference lines give it `titles` with its own whole
    // digest, or another digest when `good` is false.
    std::string Archive(const std::string& name, const std::string& titles, bool good) {
        const Psarc::Bytes bytes = Psarc::Make({{"data/file.bin", 1000, std::nullopt}});
        fs::create_directories(tmp / "game");
        EXPECT_TRUE(Psarc::Write(tmp / "game" / (name + ".psarc"), bytes));
        // 64 letters have the shape of a SHA-256 digest in hex without being this archive's. The
        // form line stays true in both cases, so the whole digest alone makes the difference.
        const std::string whole = good ? Psarc::Sha256Hex(bytes) : std::string(64, 'a');
        // Each call gives one complete entry ending in a newline, so entries can simply be joined
        // into a list.
        return fmt::format("archive {}\nform {} {}\nwhole {}\ntitles {}\n", name, bytes.size(),
                           Psarc::TocSha256(bytes), whole, titles);
    }

    std::optional<std::string> old_xdg;
    // Closed, the read waits before its first archive: a read of a few small files can end
    // before the click that started it has returned.
    std::atomic<bool> reads_open{true};
    std::string reference_text;
    std::vector<Orvane::DumpReference::Archive> reference;
};

TEST_F(PathsTabTest, ShowsTheGameFolderTheModeAndTheFolderPaths) {
    // A global data path far too long for its label.
    const fs::path long_path = tmp / "xdg" / std::string(200, 'd') / "end";
    ::setenv("XDG_DATA_HOME", long_path.parent_path().c_str(), 1);
    // With no folder set the page shows the executable's own.
    settings->general.game_directory.value = fs::path{};
    Build();
    EXPECT_EQ(dialog->gameFolder->text(), PathToQString(Common::FS::GetExecutableDir()));
    EXPECT_TRUE(dialog->gameFolder->isReadOnly());
    // Index 0 is the portable mode and 1 the global one. The expectation is taken from the running
    // program's mode, so the test holds in either.
    EXPECT_EQ(dialog->dataModes[1]->isChecked(), Common::FS::IsGlobalUserFolder());
    EXPECT_EQ(dialog->dataModes[0]->isChecked(), !Common::FS::IsGlobalUserFolder());
    const QString global = PathToQString(Common::FS::GetGlobalDataDir());
    const QString portable = PathToQString(Common::FS::GetExecutableDir() / "userdata");
    int seen = 0;
    // The labels are found by their tooltips, which carry the full path even when the text is
    // shortened.
    for (QLabel* label : dialog->pages[8]->findChildren<QLabel*>()) {
        if (label->toolTip() == global) {
            ++seen;
            // The ellipsis (U+2026) stands inside the path and not at its end, so the last folder
            // remains readable.
            EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
            EXPECT_TRUE(label->text().endsWith(QStringLiteral("Orvane")));
            // The text may be exactly as wide as the label, but no wider.
            EXPECT_LT(label->fontMetrics().horizontalAdvance(label->text()), label->width() + 1);
        } else if (label->toolTip() == portable) {
            ++seen;
        }
    }
    // Both labels must have been met; without this count the loop would pass on a page that has
    // neither.
    EXPECT_EQ(seen, 2);

    settings->general.game_directory.value = tmp / "games";
    Build();
    EXPECT_EQ(dialog->gameFolder->text(), PathToQString(tmp / "games"));
    // An empty path falls back to the executable's folder here as well, and the second argument is
    // the index of the mode to check.
    dialog->ShowPaths({}, 1);
    EXPECT_EQ(dialog->gameFolder->text(), PathToQString(Common::FS::GetExecutableDir()));
    EXPECT_TRUE(dialog->dataModes[1]->isChecked());
    dialog->ShowPaths(tmp / "x", 0);
    EXPECT_TRUE(dialog->dataModes[0]->isChecked());
}

TEST_F(PathsTabTest, BrowseTakesOnlyAFolderHoldingTheGame) {
    // "games" holds the game and its update, "other" just a different title.
    PutTitle(tmp / "games" / Title, Title);
    PutTitle(tmp / "games" / (std::string{Title} + "-patch"), Title);
    PutTitle(tmp / "other" / "CUSA99999", "CUSA99999");
    settings->general.game_directory.value = tmp / "start";
    Build();
    struct Case {
        fs::path chosen;
        bool taken;
    };
    // The title's own folder is refused, as the choice has to be the folder that holds it. The
    // empty path is a cancelled chooser. The good folder comes last, so the refused ones are all
    // checked against the folder shown at the start.
    const Case cases[] = {
        {tmp / "games" / Title, false},
        {tmp / "other", false},
        {{}, false},
        {tmp / "games", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const QString before = dialog->gameFolder->text();
        LauncherTest::ModalSteps steps;
        steps.Choose(c.chosen);
        std::string title;
        std::string text;
        // A cancelled chooser brings no message, so no answer is queued for one; an unused answer
        // would make Done false.
        if (!c.taken && !c.chosen.empty()) {
            steps.Answer(QMessageBox::Ok, &title, &text);
        }
        PageButton("Browse...")->click();
        EXPECT_TRUE(steps.Done());
        if (c.taken) {
            EXPECT_EQ(fs::path(dialog->gameFolder->text().toStdString()), c.chosen);
        } else {
            EXPECT_EQ(dialog->gameFolder->text(), before);
        }
        if (!c.taken && !c.chosen.empty()) {
            EXPECT_EQ(title, "Game Folder");
            // Just the first 29 characters are fixed here; the chosen path may stand anywhere in
            // the text.
            EXPECT_EQ(text.substr(0, 29), "No game or update was found i");
            EXPECT_NE(text.find(c.chosen.string()), std::string::npos) << text;
        }
    }
}

TEST_F(PathsTabTest, VerifyTextsForEveryState) {
    struct Case {
        FileEntry entry;
        const char* shown;
    };
    // The numbers are the size and the bytes read. 333 of 1000 gives 33%, and a size of 0 gives 0%
    // without dividing by it. With the largest 64 bit size, multiplying the bytes read by 100
    // first would overflow; just under a half is rounded down to 49%.
    const Case cases[] = {
        {{"A.psarc", 1000, 333, FileState::Reading}, "A.psarc: 33%"},
        {{"A.psarc", 0, 0, FileState::Reading}, "A.psarc: 0%"},
        // No overflow on the way to the percentage.
        {{"A.psarc", ~0ull, ~0ull / 2, FileState::Reading}, "A.psarc: 49%"},
        {{"A.psarc", 10, 0, FileState::Waiting}, ""},
        {{"A.psarc", 10, 10, FileState::Good}, "A.psarc: good"},
        {{"A.psarc", 10, 10, FileState::Bad}, "A.psarc: differs from a good dump"},
        {{"A.psarc", 10, 10, FileState::NoReference}, "A.psarc: no reference for this title"},
        {{"A.psarc", 10, 3, FileState::Unreadable}, "A.psarc: could not be read"},
    };
    for (const Case& c : cases) {
        // VerifyText gives a key and its arguments, not finished words, so the same verdict can be
        // looked up again in another language.
        const Text text = VerifyText(c.entry);
        EXPECT_EQ(LookUpText(text.key, text.args).toStdString(), c.shown);
    }
}

TEST_F(PathsTabTest, AnExtractedDumpIsNotVerified) {
    Orvane::GameCheck::StoreCheckedDump(Title, true, {tmp / "game"}, {});
    Build();
    // A disabled button ignores click(), which is why VerifyClicked is called directly below to
    // reach the code behind it.
    EXPECT_FALSE(dialog->verifyButton->isEnabled());
    EXPECT_EQ(dialog->pages[8]->findChild<QLabel*>("verifyNote")->text(),
              QStringLiteral("A dump of loose files is not compared."));
    // The read gives nothing for such a dump: the button keeps its text.
    dialog->VerifyClicked();
    EXPECT_EQ(dialog->verifyButton->text(), QStringLiteral("Verify Game Files"));
    EXPECT_EQ(dialog->verify, nullptr);

    // The same title and folder with the flag off: the page must now offer the read, after a new
    // Build.
    Orvane::GameCheck::StoreCheckedDump(Title, false, {tmp / "game"}, {});
    Build();
    EXPECT_TRUE(dialog->verifyButton->isEnabled());
    EXPECT_TRUE(dialog->pages[8]
                    ->findChild<QLabel*>("verifyNote")
                    ->text()
                    .startsWith(QStringLiteral("Reads the game's four archives in full")));
}

TEST_F(PathsTabTest, AFinishedReadShowsItsVerdictsAndTheButtonComesBack) {
    Orvane::GameCheck::StoreCheckedDump(Title, false, {tmp / "game"}, {});
    // One archive for each verdict: a matching digest, a wrong digest, an entry for another title,
    // and an entry with no file on disk. The third has a wrong digest too, but must be told as
    // having no reference, not as differing.
    std::string list = Archive("Quillarc_Chunk0", Title, true);
    list += Archive("Quillarc_Chunk1", Title, false);
    list += Archive("Quillarc_Chunk2", "CUSA00009", false);
    list += "archive Quillarc_Chunk3\n";
    ReadWith(list);
    Build();
    // Closed before the click, so the read is certainly still running when the button's text is
    // checked.
    reads_open = false;
    PageButton("Verify Game Files")->click();
    EXPECT_EQ(dialog->verifyButton->text(), QStringLiteral("Cancel"));
    ASSERT_NE(dialog->verify, nullptr);
    reads_open = true;
    // This wait runs no event loop, so the timer cannot tick and the button still says Cancel
    // although the read is done.
    ASSERT_TRUE(::Test::WaitUntil([&] { return dialog->verify->Done(); }));
    // Done, but the button changes at the next tick.
    EXPECT_EQ(dialog->verifyButton->text(), QStringLiteral("Cancel"));
    // Now events are processed: a tick finds the read done, drops it and puts the button back.
    ASSERT_TRUE(::Test::WaitUntil([&] {
        QApplication::processEvents();
        return dialog->verify == nullptr;
    }));
    EXPECT_EQ(dialog->verifyButton->text(), QStringLiteral("Verify Game Files"));
    EXPECT_FALSE(dialog->verifyTimer->isActive());
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Quillarc_Chunk0.psarc: good",
                                        "Quillarc_Chunk1.psarc: differs from a good dump",
                                        "Quillarc_Chunk2.psarc: no reference for this title",
                                        "Quillarc_Chunk3.psarc: could not be read"}));
    // A language switch translates the verdicts shown.
    dialog->ApplyLanguage(2);
    // The read is gone by now, so the verdicts must have been kept in a form that can be
    // translated. The table has a German word for "good" alone, hence the first line is the one
    // compared.
    EXPECT_EQ(Lines()[0], "Quillarc_Chunk0.psarc: gut");
}

TEST_F(PathsTabTest, CancelKeepsTheFirstVerdictAndBlanksTheSecond) {
    Orvane::GameCheck::StoreCheckedDump(Title, false, {tmp / "game"}, {});
    std::string list = Archive("Quillarc_Chunk0", Title, true);
    // Long enough to be still reading when the test cancels.
    ASSERT_TRUE(::Test::MakeSparseFile(tmp / "game" / "Quillarc_Chunk1.psarc", 64ull << 30));
    // The form and digest are made up, which does not matter: the test waits for a percentage on
    // this archive and cancels long before its end.
    list += "archive Quillarc_Chunk1\nform 1 00\nwhole " + std::string(64, 'b') + "\ntitles " +
            Title + "\n";
    list += Archive("Quillarc_Chunk2", Title, true);
    ReadWith(list);
    Build();
    PageButton("Verify Game Files")->click();
    // A percentage on the second line means the read is past the first archive, whose verdict must
    // therefore be there already.
    ASSERT_TRUE(::Test::WaitUntil([&] {
        QApplication::processEvents();
        const auto lines = Lines();
        return lines[1].find('%') != std::string::npos;
    }));
    EXPECT_EQ(Lines()[0], "Quillarc_Chunk0.psarc: good");
    EXPECT_EQ(Lines()[1].substr(0, 23), "Quillarc_Chunk1.psarc: ");
    PageButton("Cancel")->click();
    // No events are processed after the click, so the click itself must end the read and stop the
    // timer, not a later tick.
    EXPECT_EQ(dialog->verify, nullptr);
    EXPECT_FALSE(dialog->verifyTimer->isActive());
    EXPECT_EQ(dialog->verifyButton->text(), QStringLiteral("Verify Game Files"));
    // The unfinished line is blanked and not left at its last percentage. Four lines are there
    // although the list names three archives.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Quillarc_Chunk0.psarc: good", "", "", ""}));
}

TEST_F(PathsTabTest, ImportSaveAsksAndTellsTheOutcome) {
    // The chooser is given the folder at the top of this path, and the question must name the save
    // folder found further down.
    const fs::path saves = tmp / "Vostek" / "user" / "home" / "1000" / "savedata";
    fs::create_directories(saves / Title / "SAVE0");
    ASSERT_TRUE(::Test::WriteFile(saves / Title / "SAVE0" / "data0000.bin", "imported"));
    const fs::path target = Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir);
    // The earlier save has another folder name and content than the imported one, so each can be
    // followed to where it ends up.
    fs::create_directories(target / Title / "MINE");
    ASSERT_TRUE(::Test::WriteFile(target / Title / "MINE" / "data0000.bin", "mine"));
    Build();
    QPushButton* import = PageButton("Import Save from Vostek or Tessaly");
    ASSERT_NE(import, nullptr);

    // Answered No: nothing is written.
    LauncherTest::ModalSteps steps;
    std::string title;
    std::string question;
    steps.Choose(tmp / "Vostek");
    // A click leads through the chooser and then the question, so both answers are queued before
    // it, in that order.
    steps.Answer(QMessageBox::No, &title, &question);
    import->click();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(title, "Import Save");
    EXPECT_EQ(question, "Import save?\n" + saves.string() +
                            "\n\nYour current save folder will be backed up.");
    EXPECT_EQ(::Test::ReadFile(target / Title / "MINE" / "data0000.bin"), "mine");
    // "savedata.importing" must not be left behind, neither after a No nor after a failure.
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));

    // Yes: imported, with the backup named.
    std::string told;
    steps.Choose(tmp / "Vostek");
    steps.Answer(QMessageBox::Yes);
    // After a Yes a third dialog tells the outcome, so this run needs three answers.
    steps.Answer(QMessageBox::Ok, &title, &told);
    import->click();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(told, "The save was imported. Your earlier saves are in\n" +
                        (tmp / "root" / "savedata.old").string());
    EXPECT_EQ(::Test::ReadFile(target / Title / "SAVE0" / "data0000.bin"), "imported");
    // The earlier save must be found whole in the backup the message named.
    EXPECT_EQ(::Test::ReadFile(tmp / "root" / "savedata.old" / Title / "MINE" / "data0000.bin"),
              "mine");

    // A folder nothing can be created in fails the import and keeps the saves.
    {
        LauncherTest::ReadOnlyFolder read_only(tmp / "root");
        // Permissions do not bind every user, root for one. Where the folder can still be written
        // to, the import would succeed, so this part is left out.
        if (read_only.Holds()) {
            steps.Choose(tmp / "Vostek");
            steps.Answer(QMessageBox::Yes);
            steps.Answer(QMessageBox::Ok, &title, &told);
            import->click();
            EXPECT_TRUE(steps.Done());
            EXPECT_EQ(told, "The save could not be imported. Your saves are unchanged.");
        }
    }
    // Holds whether or not the block above ran: the save from the successful import is still in
    // place.
    EXPECT_EQ(::Test::ReadFile(target / Title / "SAVE0" / "data0000.bin"), "imported");
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.old.2"));

    // A folder without saves, and no default data folder either.
    fs::create_directories(tmp / "empty");
    // Two answers suffice, as no question is asked when nothing is found. The redirected
    // XDG_DATA_HOME keeps the saves of whoever runs the test from being found instead.
    steps.Choose(tmp / "empty");
    steps.Answer(QMessageBox::Ok, &title, &told);
    import->click();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(told, "No savedata found.");
}

} // namespace
