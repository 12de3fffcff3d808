/*
 * Builds the trophy page of the settings dialog, fills it from the settings store and answers its
 * buttons. BuildTrophies has to run before LoadTrophies, because loading writes into the check box
 * and key boxes whose pointers building left in the dialog. The two keys live in the dialog's
 * trophyKeys, slot 0 for the keyboard and slot 1 for the controller. Capturing and clearing change
 * that array in memory and then redraw both boxes through ShowTrophyKeys.
 */
#include "launcher/qt/trophies_tab.h"

#include <array>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "core/emulator_settings.h"
#include "core/game_check/trophy_list.h"
#include "launcher/qt/binding_text.h"
#include "launcher/qt/capture.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/input_edits.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"
#include "launcher/qt/trophy_viewer.h"

namespace Orvane::Launcher {
namespace {

// y is the top edge shared by the row's label, key box and two buttons.
struct HotkeyRow {
    const char* label;
    const char* change;
    const char* clear;
    int y;
};

// The index here is the slot number used for trophyKeys, trophyKeyBoxes and CaptureTrophyKey, so
// the keyboard row must stay first.
constexpr std::array<HotkeyRow, 2> HotkeyRows{{
    {"Keyboard", "Change Key...", "Clear Key", 214},
    {"Controller", "Change Button...", "Clear Button", 244},
}};

// The length is passed explicitly, so a zero character inside the text does not cut it short.
std::string TextUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

// Read afresh on each call, in the store's current config_mode, the mode LoadTrophies also uses.
std::string TrophyPageAddress() {
    const auto store = EmulatorSettingsImpl::GetInstance();
    return store->network.vosnet_trophies_page.Get(store->config_mode);
}

// All positions are fixed: when the sign-in line is left out its space stays blank and nothing
// moves up.
void BuildTrophies(Dialog& dialog, QWidget* page) {
    const std::string address = TrophyPageAddress();
    // No address is built in: without one there is nothing to link to.
    if (!address.empty()) {
        QLabel* sign_in = MakeLabel(
            dialog, page,
            {"Sign in to <a href=\"{0}\">vosNet Trophies</a> to view your trophies.", {address}},
            Qt::AlignLeft | Qt::AlignVCenter, QRect(18, 88, 559, 17));
        sign_in->setTextFormat(Qt::RichText);
        sign_in->setOpenExternalLinks(true);
        sign_in->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // Must follow the interaction flags: giving a label keyboard-reachable links also sets its
        // focus policy to StrongFocus, which this narrows to Tab alone.
        sign_in->setFocusPolicy(Qt::TabFocus);
    }
    dialog.trophyPopups =
        MakeCheckBox(dialog, page, {"Show Trophy Pop-ups", {}}, QRect(18, 118, 220, 17));
    QPushButton* view =
        MakeButton(dialog, page, {"View Trophies...", {}}, QRect(18, 146, 160, 23));
    MakeLabel(dialog, page, {"Trophy List in Game", {}}, Qt::AlignLeft | Qt::AlignVCenter,
              QRect(18, 192, 559, 17));

    // The click handlers keep this pointer after the function has returned, so the Dialog must
    // stay at its address while its window lives. The connections end with dialog.window, their
    // context object.
    Dialog* d = &dialog;
    for (std::size_t slot = 0; slot < HotkeyRows.size(); ++slot) {
        const HotkeyRow& row = HotkeyRows[slot];
        MakeLabel(dialog, page, {row.label, {}}, Qt::AlignLeft | Qt::AlignVCenter,
                  QRect(18, row.y, 170, 22));
        QLabel* box =
            MakeLabel(dialog, page, {}, Qt::AlignCenter, QRect(198, row.y, 150, 22));
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        dialog.trophyKeyBoxes[slot] = box;
        QPushButton* change = MakeButton(dialog, page, {row.change, {}}, QRect(356, row.y, 110, 22));
        QPushButton* clear = MakeButton(dialog, page, {row.clear, {}}, QRect(472, row.y, 90, 22));
        const int index = static_cast<int>(slot);
        QObject::connect(change, &QPushButton::clicked, dialog.window,
                         [d, index] { d->CaptureTrophyKey(index); });
        QObject::connect(clear, &QPushButton::clicked, dialog.window,
                         [d, index] { d->ClearTrophyKey(index); });
    }
    QObject::connect(view, &QPushButton::clicked, dialog.window, [d] { d->ViewTrophies(); });
}

void LoadTrophies(Dialog& dialog) {
    const auto store = EmulatorSettingsImpl::GetInstance();
    // The setting says "disabled" while the box says "show", so a stored false gives a checked
    // box.
    dialog.trophyPopups->setChecked(!store->general.trophy_popup_disabled.Get(store->config_mode));
    dialog.ShowTrophyKeys();
}

// Slot 0 listens to the keyboard, slot 1 to the controller; other values return before they can
// index the arrays.
void Dialog::CaptureTrophyKey(int slot) {
    if (slot < 0 || slot > 1) {
        return;
    }
    const std::string captured = CaptureCombination(window, LookUpText("Trophy List in Game"),
                                                    slot == 0 ? CaptureKeys : CapturePad);
    // Only the keyboard key is checked for another user; a controller combination is taken as
    // captured.
    if (slot == 0) {
        const std::string owner =
            FindBindingUser(captured, KeyBindingsInUse(*this), input.hotkeys, trophyKeys[0],
                            TrophyListName);
        if (!owner.empty()) {
            // The owner comes back as a text key, so it is looked up before it goes into the
            // message. The return leaves the old key in place.
            QMessageBox::warning(window, LookUpText("Trophies"),
                                 LookUpText("{0} is already used by {1}; {2} keeps its key.",
                                            {TextUtf8(BindingText(captured, false, {})),
                                             TextUtf8(LookUpText(owner)),
                                             TextUtf8(LookUpText("Trophy List in Game"))}),
                                 QMessageBox::Ok);
            return;
        }
    }
    // An empty capture changes nothing; removing a key is left to ClearTrophyKey.
    if (captured.empty()) {
        return;
    }
    trophyKeys[static_cast<std::size_t>(slot)] = captured;
    ShowTrophyKeys();
}

void Dialog::ClearTrophyKey(int slot) {
    if (slot < 0 || slot > 1) {
        return;
    }
    trophyKeys[static_cast<std::size_t>(slot)].clear();
    ShowTrophyKeys();
}

// Does nothing until both boxes exist, so a call before BuildTrophies is harmless.
void Dialog::ShowTrophyKeys() {
    if (trophyKeyBoxes[0] == nullptr || trophyKeyBoxes[1] == nullptr) {
        return;
    }
    trophyKeyBoxes[0]->setText(BindingText(trophyKeys[0], false, {}));
    // The layout name is read at this moment, so a change of prompts[0] shows up only after
    // another call.
    trophyKeyBoxes[1]->setText(BindingText(trophyKeys[1], true, PromptLayoutName(prompts[0])));
}

void Dialog::ViewTrophies() {
    // Extract comes first because the viewer reads the lists once, while it is being built.
    TrophyList::Extract();
    ShowTrophies(window);
}

} // namespace Orvane::Launcher
