/*
 * Builds the photo item box, the screenshot box and a checkable list of game patches, and moves
 * their state to and from the game settings. List item i stands for patch i of the dialog, so the
 * patches must not be reordered or resized after BuildExtras. Showing and reading use widgets of
 * both pages, so both have to be built first.
 */
#include "launcher/qt/extras_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QListWidget>

#include "core/game_check/game_patches.h"

namespace Orvane::Launcher {

void BuildDlc(Dialog& dialog, QWidget* page) {
    dialog.halloweenItems =
        MakeCheckBox(dialog, page, {"Halloween Photo Items", {}}, QRect(198, 111, 220, 17));
}

void BuildExtras(Dialog& dialog, QWidget* page) {
    MakeGroupBox(dialog, page, {"Screenshots", {}}, QRect(18, 88, 559, 48));
    dialog.noScreenshotPopup =
        MakeCheckBox(dialog, page, {"Disable F12 Screenshot Popup", {}}, QRect(30, 109, 535, 17));
    dialog.patchList = new QListWidget(page);
    // The rectangle is given in the coordinates of the page's parent, so the page's own offset is
    // taken off: on a page at (10, 40) the list lands at (8, 104).
    dialog.patchList->setGeometry(QRect(18, 144, 559, 280).translated(-page->pos()));
    dialog.patchList->setSelectionMode(QAbstractItemView::SingleSelection);
    if (dialog.patches.empty()) {
        dialog.patches = GamePatches::ListPatches();
    }
    for (const GamePatches::PatchEntry& patch : dialog.patches) {
        // Patch names are shown as they are, not looked up.
        auto* item = new QListWidgetItem(QString::fromStdString(patch.name), dialog.patchList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void ShowExtras(Dialog& dialog, const Settings::GameValues& game) {
    dialog.halloweenItems->setChecked(game.qlnHalloweenItems);
    dialog.noScreenshotPopup->setChecked(!game.screenshot_popup);
    for (std::size_t i = 0; i < dialog.patches.size(); ++i) {
        const GamePatches::PatchEntry& patch = dialog.patches[i];
        const auto chosen = game.extras.find(patch.name);
        const bool on = chosen != game.extras.end() ? chosen->second : patch.enabled;
        dialog.patchList->item(static_cast<int>(i))
            ->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void ReadExtras(const Dialog& dialog, Settings::GameValues& game) {
    game.qlnHalloweenItems = dialog.halloweenItems->isChecked();
    // The box says "Disable" while the setting says whether the pop-up is shown, hence the
    // negation here and in ShowExtras.
    game.screenshot_popup = !dialog.noScreenshotPopup->isChecked();
    game.extras.clear();
    for (std::size_t i = 0; i < dialog.patches.size(); ++i) {
        const GamePatches::PatchEntry& patch = dialog.patches[i];
        const bool on = dialog.patchList->item(static_cast<int>(i))->checkState() == Qt::Checked;
        // A patch that is on by default and left ticked is not recorded, so it goes on following
        // its default; once unticked it is stored as false.
        if (on != patch.enabled) {
            game.extras[patch.name] = on;
        }
    }
}

} // namespace Orvane::Launcher
