/*
 * Fills one page of the setup window and answers its buttons: picking a game folder, importing
 * saves and reading the archives in full. BuildPaths creates the widgets, keeps the ones needed
 * later in the Dialog and connects the signals to Dialog methods. The archive read is polled:
 * VerifyClicked starts it together with a timer, and ShowVerify copies its results into the lines
 * until it is done or cancelled. The code also holds the command line's game for the whole
 * process, which comes before the stored folder when the page is built.
 */
#include "launcher/qt/paths_tab.h"

#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_check.h"
#include "launcher/qt/launcher.h"
#include "launcher/qt/save_import.h"
#include "launcher/qt/style.h"
#include "launcher/qt/window.h"

namespace Orvane::Launcher {
namespace {

std::function<std::unique_ptr<GameCheck::WholeRead>()> whole_read_starter;
std::filesystem::path command_line_game;
// True only when DropCommandLineGame ran while a command-line game was set; SetCommandLineGame
// clears it again.
bool command_line_game_dropped = false;

std::filesystem::path FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::filesystem::path{
        std::string{utf8.constData(), static_cast<std::size_t>(utf8.size())}};
}

// A radio button and, under it, its folder shortened in the middle with the whole path as tip.
QRadioButton* MakePathChoice(Dialog& dialog, QWidget* page, Text text, int y,
                             const std::filesystem::path& path) {
    auto* radio = new QRadioButton(page);
    // The rectangle is in dialog coordinates, so the page must already be at its place when this
    // runs.
    radio->setGeometry(Corners(30, y, 564, y + 16).translated(-page->pos()));
    SetText(dialog, radio, std::move(text));
    QLabel* label =
        MakeLabel(dialog, page, {}, Qt::AlignLeft | Qt::AlignTop, Corners(48, y + 18, 564, y + 32));
    const QString whole = PathToQString(path);
    // Shortened to the width MakeLabel has just given the label. The path bypasses SetText, so a
    // language change leaves it alone.
    label->setText(QFontMetrics(label->font()).elidedText(whole, Qt::ElideMiddle, label->width()));
    label->setToolTip(whole);
    return radio;
}

// The folder this run's game comes from: the command line's, else the stored one.
std::filesystem::path ShownGameFolder() {
    if (!command_line_game.empty()) {
        return command_line_game;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.game_directory.Get(settings->config_mode);
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const Text& text) {
    QMessageBox box(icon, LookUpText("Import Save"), LookUpText(text.key, text.args),
                    QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

Text VerifyText(const GameCheck::FileEntry& entry) {
    using GameCheck::FileState;
    switch (entry.state) {
    case FileState::Reading: {
        // done * 100 / total, kept from overflowing for any size.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(entry.done) * 100;
        // A total of zero shows 0 instead of dividing by it. The division rounds down: 50 of 200
        // gives 5000 / 200 = 25 and 199 of 200 gives 99, so 100 appears only once done has reached
        // the total.
        const std::uint64_t shown =
            entry.total == 0 ? 0 : static_cast<std::uint64_t>(scaled / entry.total);
        return {"{0}: {1}%", {entry.name, std::to_string(shown)}};
    }
    case FileState::Good:
        return {"{0}: good", {entry.name}};
    case FileState::Bad:
        return {"{0}: differs from a good dump", {entry.name}};
    case FileState::NoReference:
        return {"{0}: no reference for this title", {entry.name}};
    case FileState::Unreadable:
        return {"{0}: could not be read", {entry.name}};
    case FileState::Waiting:
        break;
    }
    return {};
}

void BuildPaths(Dialog& dialog, QWidget* page) {
    MakeGroupBox(dialog, page, {"Game Folder", {}}, QRect(18, 88, 559, 58));
    dialog.gameFolder = new QLineEdit(page);
    // Read-only, so a folder typed by hand cannot bypass the check in BrowseGameFolder.
    dialog.gameFolder->setReadOnly(true);
    dialog.gameFolder->setGeometry(QRect(30, 111, 439, 22).translated(-page->pos()));
    QPushButton* browse = MakeButton(dialog, page, {"Browse...", {}}, QRect(477, 110, 88, 23));

    MakeGroupBox(dialog, page, {"User Data Folder", {}}, QRect(18, 156, 559, 102));
    // The index is the mode ShowPaths takes: 0 is portable, 1 is global. Both radio buttons have
    // the page as parent, so Qt unchecks one when the other is checked.
    dialog.dataModes[0] = MakePathChoice(dialog, page, {"Portable", {}}, 177,
                                         Common::FS::GetExecutableDir() / "userdata");
    dialog.dataModes[1] =
        MakePathChoice(dialog, page, {"Global", {}}, 219, Common::FS::GetGlobalDataDir());
    QLabel* restart =
        MakeLabel(dialog, page, {"The launcher restarts when Ok saves a change on this tab.", {}},
                  Qt::AlignLeft | Qt::AlignTop, QRect(18, 262, 547, 15));
    restart->setWordWrap(true);
    QPushButton* import = MakeButton(dialog, page, {"Import Save from Vostek or Tessaly", {}},
                                     QRect(18, 281, 270, 23));

    MakeGroupBox(dialog, page, {"Game Files", {}}, QRect(18, 310, 559, 114));
    dialog.verifyButton =
        MakeButton(dialog, page, {"Verify Game Files", {}}, QRect(30, 329, 180, 23));
    const bool extracted = GameCheck::ArchivesExtracted();
    dialog.verifyButton->setEnabled(!extracted);
    QLabel* note = MakeLabel(
        dialog, page,
        {extracted ? "A dump of loose files is not compared."
                   : "Reads the game's four archives in full and compares them with a good dump. "
                     "This takes a few minutes.",
         {}},
        Qt::AlignLeft | Qt::AlignTop, QRect(218, 327, 347, 30));
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("verifyNote"));
    for (std::size_t i = 0; i < dialog.verifyLines.size(); ++i) {
        // Rows are 15 pixels apart: the first line sits at 360, the second at 375.
        const int y = 360 + static_cast<int>(i) * 15;
        dialog.verifyLines[i] =
            MakeLabel(dialog, page, {}, Qt::AlignLeft | Qt::AlignVCenter, QRect(30, y, 535, 15));
    }
    // Owned by the window and idle until VerifyClicked starts it.
    dialog.verifyTimer = new QTimer(dialog.window);

    dialog.ShowPaths(ShownGameFolder(), Common::FS::IsGlobalUserFolder() ? 1 : 0);
    // Taken after ShowPaths, so it holds the text as first displayed, including the executable's
    // folder when no game folder is known.
    dialog.gameFolderShown = dialog.gameFolder->text();

    // The handlers keep this pointer, so the Dialog must stay at its address while the window
    // handles events.
    Dialog* d = &dialog;
    QObject::connect(browse, &QPushButton::clicked, dialog.window, [d] { d->BrowseGameFolder(); });
    QObject::connect(import, &QPushButton::clicked, dialog.window, [d] { d->ImportSave(); });
    QObject::connect(dialog.verifyButton, &QPushButton::clicked, dialog.window,
                     [d] { d->VerifyClicked(); });
    QObject::connect(dialog.verifyTimer, &QTimer::timeout, dialog.window,
                     [d] { d->ShowVerify(false); });
}

// An empty folder is shown as the executable's folder, and a mode other than 1 selects the
// portable choice.
void Dialog::ShowPaths(const std::filesystem::path& game_folder, unsigned mode) {
    gameFolder->setText(
        PathToQString(game_folder.empty() ? Common::FS::GetExecutableDir() : game_folder));
    dataModes[mode == 1 ? 1 : 0]->setChecked(true);
}

void Dialog::BrowseGameFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(
        window, LookUpText("Choose the folder that holds your game and its update"),
        gameFolder->text(), QFileDialog::ShowDirsOnly);
    // An empty result means the player cancelled; the field keeps its folder.
    if (chosen.isEmpty()) {
        return;
    }
    if (GameCheck::HoldsSupportedGame(FromQString(chosen))) {
        // Only the field changes here; nothing is written to the settings.
        gameFolder->setText(chosen);
        return;
    }
    QMessageBox::warning(
        window, LookUpText("Game Folder"),
        LookUpText("No game or update was found in\n{0}", {chosen.toUtf8().toStdString()}),
        QMessageBox::Ok);
}

void Dialog::ImportSave() {
    const QString chosen = QFileDialog::getExistingDirectory(
        window, LookUpText("Choose your Vostek or Tessaly folder"), QString(),
        QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        return;
    }
    const std::vector<std::string> ids = GamePatches::SupportedTitleIds();
    // The same title ids drive the search and the import, so a folder found here holds something
    // under at least one id that ImportSaves looks for.
    const std::filesystem::path found =
        FindSaveFolder(FromQString(chosen), EmulatorDataFolder(), ids);
    if (found.empty()) {
        ShowBox(window, QMessageBox::Warning, {"No savedata found.", {}});
        return;
    }
    const QString question =
        LookUpText("Import save?\n{0}\n\nYour current save folder will be backed up.",
                   {Common::FS::PathToUtf8String(found)});
    // Closing the box without an answer also counts as no.
    if (QMessageBox::question(window, LookUpText("Import Save"), question,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    const auto backup =
        ImportSaves(found, Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir), ids);
    // Three outcomes: no value means nothing was imported, a path names the backup, and an empty
    // path means there were no earlier saves to keep.
    if (!backup) {
        ShowBox(window, QMessageBox::Warning,
                {"The save could not be imported. Your saves are unchanged.", {}});
    } else if (!backup->empty()) {
        ShowBox(window, QMessageBox::Information,
                {"The save was imported. Your earlier saves are in\n{0}",
                 {Common::FS::PathToUtf8String(*backup)}});
    } else {
        ShowBox(window, QMessageBox::Information, {"The save was imported.", {}});
    }
}

void Dialog::VerifyClicked() {
    // A running read is what makes this button a cancel button; `verify` is the only record of
    // that.
    if (verify) {
        ShowVerify(true);
        return;
    }
    verify = whole_read_starter ? whole_read_starter() : GameCheck::StartWholeRead();
    // Without a reader the button keeps its caption and the timer stays off.
    if (!verify) {
        return;
    }
    SetText(*this, verifyButton, {"Cancel", {}});
    verifyTimer->start(200);
    // Fills the lines at once instead of leaving them stale for the first 200 ms.
    ShowVerify(false);
}

void Dialog::ShowVerify(bool stop) {
    if (!verify) {
        return;
    }
    // Done is asked before the results are taken. In the other order, a read finishing in between
    // would stop the timer with outdated entries on show.
    const bool done = verify->Done();
    std::vector<GameCheck::FileEntry> entries = verify->Results();
    if (stop || done) {
        verifyTimer->stop();
        // The entries are a copy, so they outlive the reader. With `verify` null the next click
        // starts a new read.
        verify.reset();
        SetText(*this, verifyButton, {"Verify Game Files", {}});
        for (GameCheck::FileEntry& entry : entries) {
            // A cancelled read would otherwise leave a percentage standing that no longer moves;
            // VerifyText gives a waiting entry no such text.
            if (entry.state == GameCheck::FileState::Reading) {
                entry.state = GameCheck::FileState::Waiting;
            }
        }
    }
    // Bounded by both sizes, since the number of entries need not match the number of lines.
    for (std::size_t i = 0; i < entries.size() && i < verifyLines.size(); ++i) {
        SetText(*this, verifyLines[i], VerifyText(entries[i]));
    }
}

void SetCommandLineGame(std::filesystem::path game) {
    command_line_game = std::move(game);
    command_line_game_dropped = false;
}

const std::filesystem::path& CommandLineGame() {
    return command_line_game;
}

void DropCommandLineGame() {
    // Without a command-line game there is nothing to drop and the flag stays false. The path
    // itself is kept, so CommandLineGame still returns it.
    command_line_game_dropped = !command_line_game.empty();
}

bool CommandLineGameDropped() {
    return command_line_game_dropped;
}

void SetWholeReadStarter(std::function<std::unique_ptr<GameCheck::WholeRead>()> starter) {
    whole_read_starter = std::move(starter);
}

} // namespace Orvane::Launcher
