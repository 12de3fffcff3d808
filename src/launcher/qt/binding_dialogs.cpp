/*
 * Edits key and controller bindings in one modal dialog that serves both modes, working on a
 * BindingModel filled from copies of the caller's data. ShowBindingsDialog builds the widgets,
 * lends the model pointers to them while it runs, and routes clicks to the edit, clear and restore
 * functions. An edit runs a Capture, checks the result against the other bindings, changes the
 * model, then calls FillBindingTable and writes a status line. Table rows are the game actions in
 * order, followed in key mode by the hotkeys, so a row number doubles as an index. The caller gets
 * results only after OK.
 */
#include "launcher/qt/binding_dialogs.h"

#include <algorithm>

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>

#include "input/game_functions.h"
#include "input/pad_remap.h"
#include "launcher/qt/binding_text.h"
#include "launcher/qt/capture.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {

// Indexed by control type 0 to 4. The strings are text keys, so show them through ControlTypeText,
// which looks them up and clamps the index.
const char* const ControlTypeNames[ControlTypeCount] = {"Type A", "Type B", "Type C", "Type D",
                                                        "Type E"};

namespace {

// RunKeyBindings brings the hotkey list to this length, and each entry becomes a table row. Those
// rows also index Input::HotkeyDefaults(), which therefore needs at least this many entries.
constexpr std::size_t HotkeyRowCount = 8;

// Arguments are turned into UTF-8 because LookUpText takes std::string; they fill {0}, {1} and so
// on in the order given.
QString BindingTr(const char* key, const std::vector<QString>& arguments = {}) {
    std::vector<std::string> utf8;
    for (const QString& argument : arguments) {
        utf8.push_back(argument.toStdString());
    }
    return LookUpText(key, utf8);
}

// For labels held as string_view: a view need not end in a zero, so it is copied into a string
// instead of being passed on as a char pointer.
QString BindingTr(std::string_view key) {
    return LookUpText(std::string{key});
}

std::size_t GameActionCount() {
    return Input::GameActions().size();
}

// Changes only cells that already hold an item. ShowBindingsDialog creates one for each cell
// before the first fill; a cell without one is skipped.
void SetBindingCell(QTableWidget* table, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = table->item(row, column); item != nullptr) {
        item->setText(text);
    }
}

// Gives the topmost selected row, or -1 with no selection. Callers must test for -1 before using
// it as an index.
int SelectedBindingRow(const BindingModel& model) {
    const QModelIndexList rows = model.table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    int row = rows.front().row();
    for (const QModelIndex& index : rows) {
        row = std::min(row, index.row());
    }
    return row;
}

QString ControlTypeText(int type) {
    return BindingTr(ControlTypeNames[std::clamp(type, 0, ControlTypeCount - 1)]);
}

// Does nothing while the model has no status label, which is the case before ShowBindingsDialog
// has made it and after the dialog has closed.
void SetBindingStatus(BindingModel& model, const QString& text) {
    if (model.status != nullptr) {
        model.status->setText(text);
    }
}

// What the player pressed for `label`; empty, with the status saying so, for nothing.
std::string CaptureKeysFor(BindingModel& model, const QString& label, bool combination) {
    Capture capture(model.dialog, label, CaptureKeys, combination, false);
    capture.exec();
    if (capture.Result().empty()) {
        SetBindingStatus(model, BindingTr("No key was pressed; {0} keeps its key.", {label}));
    }
    return capture.Result();
}

// `row` must be the index of a game action. A key held by a hotkey or the trophy list is refused,
// while a key held by another game action moves here and leaves that action without one.
void EditKeyBinding(BindingModel& model, int row) {
    const auto actions = Input::GameActions();
    const QString label = BindingTr(actions[static_cast<std::size_t>(row)].label);
    const std::string key = CaptureKeysFor(model, label, false);
    if (key.empty()) {
        return;
    }
    // Only the hotkeys and the trophy list can block a game function's key; another function
    // simply loses it.
    const std::string user = FindBindingUser(key, {}, model.hotkey_bindings, model.trophy_list_key,
                                             actions[static_cast<std::size_t>(row)].key);
    // Returning here leaves the model as it was, so the table needs no refill.
    if (!user.empty()) {
        SetBindingStatus(model, BindingTr("{0} is already used by {1}; {2} keeps its key.",
                            {KeyText(key), BindingTr(user), label}));
        return;
    }
    QString text = BindingTr("{0} now does {1}.", {KeyText(key), label});
    // Keeps each key on at most one game action. If rows 3 and 5 are involved and row 3 holds "f",
    // giving "f" to row 5 empties row 3 and adds a sentence about it to the status. The edited row
    // itself is skipped, so pressing its present key again changes nothing.
    for (std::size_t other = 0; other < model.key_bindings.size(); ++other) {
        if (static_cast<int>(other) != row && model.key_bindings[other] == key) {
            model.key_bindings[other].clear();
            text += " " + BindingTr("{0} has no key now.", {BindingTr(actions[other].label)});
        }
    }
    // The index is in range because ShowBindingsDialog resized key_bindings to one entry per
    // action.
    model.key_bindings[static_cast<std::size_t>(row)] = key;
    FillBindingTable(model);
    SetBindingStatus(model, text);
}

// `hotkey` counts from the first hotkey, not from the top of the table. Unlike EditKeyBinding,
// this passes the game keys to the search too and refuses on a match, so a hotkey does not take a
// key away from a game action.
void EditHotkeyBinding(BindingModel& model, int hotkey) {
    const Input::HotkeyDefault& row = Input::HotkeyDefaults()[static_cast<std::size_t>(hotkey)];
    const QString label = BindingTr(row.label);
    const std::string keys = CaptureKeysFor(model, label, true);
    if (keys.empty()) {
        return;
    }
    // A hotkey may hold several names; "lctrl, f" reads as "Left Ctrl + F" before translation.
    const QString shown = BindingText(keys, false, {});
    const std::string user = FindBindingUser(keys, model.key_bindings, model.hotkey_bindings,
                                             model.trophy_list_key, row.name);
    if (!user.empty()) {
        SetBindingStatus(model,
                  BindingTr("{0} is already used by {1}; {2} keeps its key.", {shown, BindingTr(user), label}));
        return;
    }
    model.hotkey_bindings[static_cast<std::size_t>(hotkey)] = keys;
    FillBindingTable(model);
    SetBindingStatus(model, BindingTr("{0} now does {1}.", {shown, label}));
}

// Binds a photo action, whose value may be a two-button combination or a single button. It keeps
// two rules: no two photo actions share the same stored text, and a paddle used here stops acting
// as an extra for a console button.
void EditPhotoCombo(BindingModel& model, const QString& label, const std::string& pad_key) {
    Capture capture(model.dialog, label, CapturePad, true, true);
    capture.exec();
    std::string combo = capture.Result();
    // Capture joins names with a comma and a space. Without the space, "l1, r1" becomes "l1,r1",
    // the form compared with the other values below.
    std::erase_if(combo, [](unsigned char c) { return std::isspace(c) != 0; });
    if (combo.empty()) {
        SetBindingStatus(model, BindingTr("No button was pressed; {0} keeps its button.", {label}));
        return;
    }
    // The capture accepts one button or two for every photo action, so whether that number suits
    // this one is decided only here. The message then depends on whether the action is one of the
    // rotate camera pads.
    if (!Input::IsValidPhotoBinding(pad_key, combo)) {
        SetBindingStatus(model, Input::IsRotateCameraPad(pad_key)
                             ? BindingTr("{0} takes one button.", {label})
                             : BindingTr("{0} takes two buttons held together or a back paddle.", {label}));
        return;
    }
    QString text = BindingTr("{0} now does {1}.", {BindingText(combo, true, model.layout), label});
    // Another photo action with the same value is emptied, not erased, so its entry stays in the
    // map and its row shows a dash.
    for (auto& [key, value] : model.combos) {
        if (key != pad_key && value == combo) {
            value.clear();
            text += " " + BindingTr("{0} has no button now.", {PhotoComboLabel(key)});
        }
    }
    // The map is keyed by single paddle names, so a value with a comma in it, such as "l1,r1",
    // finds nothing. The message is built before the erase because it reads the console button
    // through the iterator.
    if (const auto paddle = model.paddles.find(combo); paddle != model.paddles.end()) {
        text += " " + BindingTr("{0} no longer does {1}.",
                         {PadButtonText(model.layout, combo),
                          FunctionsOnButton(model.shown_type, paddle->second)});
        model.paddles.erase(paddle);
    }
    model.combos[pad_key] = combo;
    FillBindingTable(model);
    SetBindingStatus(model, text);
}

} // namespace

// Qt makes push buttons in a dialog auto-default, so Enter would press whichever one has the
// focus. Turning that off leaves Enter to the button that is explicitly set as default.
QPushButton* MakeButton(QWidget* parent, const char* text_key, const QRect& rect) {
    auto* button = new QPushButton(BindingTr(text_key), parent);
    button->setGeometry(rect);
    button->setAutoDefault(false);
    return button;
}

// Rewrites the text of existing cells from the model; it adds no rows and does not touch the
// selection. Column 1 tells what the controller does in the shown type, column 2 holds the binding
// being edited. Call it after every change to the model or to shown_type.
void FillBindingTable(BindingModel& model) {
    QTableWidget* table = model.table;
    if (table == nullptr) {
        return;
    }
    const auto actions = Input::GameActions();
    // Kept in range because it indexes pad_hint below.
    const int shown = std::clamp(model.shown_type, 0, ControlTypeCount - 1);
    for (std::size_t r = 0; r < actions.size(); ++r) {
        const Input::GameAction& action = actions[r];
        const int row = static_cast<int>(r);
        const std::string pad_key = PhotoComboKey(action.key);
        // A photo action with an entry in combos shows that value in PlayStation words, even when
        // it is empty and so reads as a dash. The fixed hint appears only when there is no entry
        // at all.
        if (!pad_key.empty() && model.combos.contains(pad_key)) {
            SetBindingCell(table, row, 1, ComboText(model.combos, pad_key, "playstation"));
        } else {
            SetBindingCell(table, row, 1, BindingTr(action.pad_hint[static_cast<std::size_t>(shown)]));
        }
        if (model.mode == 0) {
            // A row beyond the end of key_bindings is treated as having no key, which KeyText
            // shows as "None".
            SetBindingCell(table, row, 2,
                    KeyText(r < model.key_bindings.size() ? model.key_bindings[r] : ""));
        } else if (!pad_key.empty()) {
            SetBindingCell(table, row, 2, ComboText(model.combos, pad_key, model.layout));
        } else if (const auto button = DefaultPadButton(action, shown); !button) {
            // Blank means that the action has no single console button in this type and cannot be
            // edited here; a dash further down means that it has one, but nothing presses it.
            SetBindingCell(table, row, 2, {});
        } else {
            QStringList names;
            // The two maps run in opposite directions: buttons goes from console button to pad
            // button, paddles from paddle to console button. With buttons cross=circle and paddles
            // lpaddle_high=cross, a "cross" row in the xbox layout reads "B, P3".
            if (const auto source = model.buttons.find(*button);
                source != model.buttons.end() && !source->second.empty()) {
                names.push_back(PadButtonText(model.layout, source->second));
            }
            // Several paddles may press the same console button, so the search does not stop at
            // the first match.
            for (const std::string_view paddle : Input::BackPaddleNames()) {
                if (const auto found = model.paddles.find(std::string{paddle});
                    found != model.paddles.end() && found->second == *button) {
                    names.push_back(PadButtonText(model.layout, paddle));
                }
            }
            SetBindingCell(table, row, 2,
                    names.isEmpty() ? QString::fromUtf8("\u2014") : names.join(", "));
        }
    }
    if (model.mode == 0) {
        for (std::size_t h = 0; h < model.hotkey_bindings.size(); ++h) {
            // Hotkey rows start right after the actions: with 30 actions, hotkey 2 is in row 32.
            // Button mode has no such rows.
            SetBindingCell(table, static_cast<int>(actions.size() + h), 2,
                    BindingText(model.hotkey_bindings[h], false, {}));
        }
    }
    if (QTableWidgetItem* header = table->horizontalHeaderItem(1); header != nullptr) {
        header->setText(BindingTr("Controller ({0})", {ControlTypeText(shown)}));
    }
}

// Entry point for both the double-click and the change button. It turns the selected row into an
// action index or a hotkey index and passes it to the editor for the mode.
void EditBinding(BindingModel& model) {
    const int row = SelectedBindingRow(model);
    const int actions = static_cast<int>(GameActionCount());
    if (row < 0 || (model.mode == 1 && row >= actions)) {
        SetBindingStatus(model, BindingTr("Pick a game function first."));
        return;
    }
    if (model.mode == 1) {
        EditButtonBinding(model, row);
    } else if (row < actions) {
        EditKeyBinding(model, row);
    } else if (row - actions < static_cast<int>(model.hotkey_bindings.size())) {
        EditHotkeyBinding(model, row - actions);
    }
}

// Binds a pad button to the console button behind the action, not to the action itself. The change
// therefore shows in each row that uses that console button, and under the other control types as
// well. Photo actions go to EditPhotoCombo instead.
void EditButtonBinding(BindingModel& model, int row) {
    const auto actions = Input::GameActions();
    if (row < 0 || static_cast<std::size_t>(row) >= actions.size()) {
        return;
    }
    const Input::GameAction& action = actions[static_cast<std::size_t>(row)];
    const QString label = BindingTr(action.label);
    if (const std::string pad_key = PhotoComboKey(action.key); !pad_key.empty()) {
        EditPhotoCombo(model, label, pad_key);
        return;
    }
    // Depends on the tab being shown: an action can have a button in one type and none in another.
    const auto console = DefaultPadButton(action, model.shown_type);
    if (!console) {
        SetBindingStatus(model, BindingTr("{0} is not on one button in {1}.", {label, ControlTypeText(model.shown_type)}));
        return;
    }
    Capture capture(model.dialog, label, CapturePad, false, false);
    capture.exec();
    const std::string pressed = capture.Result();
    if (pressed.empty()) {
        SetBindingStatus(model, BindingTr("No button was pressed; {0} keeps its button.", {label}));
        return;
    }
    QString text;
    // A paddle is added beside the normal button, which keeps working; any other button replaces
    // it.
    if (Input::IsBackPaddle(pressed)) {
        model.paddles[pressed] = *console;
        text = BindingTr("{0} now also does {1}.", {PadButtonText(model.layout, pressed), label});
        // The counterpart of the paddle step in EditPhotoCombo: a paddle that now presses a
        // console button is taken from the photo action that held it alone.
        for (auto& [key, value] : model.combos) {
            if (value == pressed) {
                value.clear();
                text += " " + BindingTr("{0} has no button now.", {PhotoComboLabel(key)});
            }
        }
    } else {
        text = BindingTr("{0} now does {1}.", {PadButtonText(model.layout, pressed), label});
        // One pad button may serve only one console button. If circle=circle and the player
        // presses circle for cross, the circle entry is emptied and the functions that lose their
        // button are named in the status.
        for (auto& [key, value] : model.buttons) {
            if (key != *console && value == pressed) {
                value.clear();
                text += " " + BindingTr("{0} has no button now.",
                                 {FunctionsOnButton(model.shown_type, key)});
            }
        }
        model.buttons[*console] = pressed;
    }
    FillBindingTable(model);
    SetBindingStatus(model, text);
}

// Empties the selected binding without asking. With no selection it returns quietly, and it leaves
// the status text as it is.
void ClearBinding(BindingModel& model) {
    const int row = SelectedBindingRow(model);
    const auto actions = Input::GameActions();
    const int action_count = static_cast<int>(actions.size());
    if (row < 0) {
        return;
    }
    if (model.mode == 0) {
        if (row < action_count && static_cast<std::size_t>(row) < model.key_bindings.size()) {
            model.key_bindings[static_cast<std::size_t>(row)].clear();
        } else if (row >= action_count &&
                   static_cast<std::size_t>(row - action_count) < model.hotkey_bindings.size()) {
            model.hotkey_bindings[static_cast<std::size_t>(row - action_count)].clear();
        }
    } else if (row < action_count) {
        const Input::GameAction& action = actions[static_cast<std::size_t>(row)];
        if (const std::string pad_key = PhotoComboKey(action.key); !pad_key.empty()) {
            // The entry stays in the map with an empty value, and is created if it was missing.
            // FillBindingTable then shows a dash in the controller column and not the default
            // hint.
            model.combos[pad_key].clear();
        } else if (const auto console = DefaultPadButton(action, model.shown_type)) {
            model.buttons[*console].clear();
            // Paddles that press the same console button must go too, or the cleared row would
            // still list them.
            std::erase_if(model.paddles, [&](const auto& entry) { return entry.second == *console; });
        }
    }
    FillBindingTable(model);
}

// Resets only the maps of the current mode. In key mode the trophy list key stays as it is.
void RestoreDefaultBindings(BindingModel& model) {
    if (model.mode == 1) {
        const PadMaps defaults = DefaultPadMaps();
        model.buttons = defaults.buttons;
        model.combos = defaults.combos;
        // The default state has no paddle assignments.
        model.paddles.clear();
        SetBindingStatus(model, BindingTr("Every function has its default button again."));
    } else {
        model.key_bindings = DefaultKeyBindings();
        model.hotkey_bindings = DefaultHotkeyBindings();
        SetBindingStatus(model, BindingTr("Every function has its default key again."));
    }
    FillBindingTable(model);
}

// Runs the dialog until it is closed and returns true for OK. The edits are made in `model`
// directly and are not undone on Cancel, so callers pass a model of their own and drop it when
// this returns false.
bool ShowBindingsDialog(QWidget* parent, BindingModel& model, int type_in_use) {
    QDialog dialog(parent);
    const bool buttons = model.mode == 1;
    dialog.setWindowTitle(BindingTr(buttons ? "Button Bindings" : "Key Bindings"));
    dialog.setFixedSize(560, 430);
    dialog.setFont(MakeFont());
    // Captures opened by the edit functions use this as their parent.
    model.dialog = &dialog;

    const auto actions = Input::GameActions();
    // Gives each action exactly one key slot: a short list is filled up with empty keys, a long
    // one is cut.
    model.key_bindings.resize(actions.size());
    const int in_use = std::clamp(type_in_use, 0, ControlTypeCount - 1);
    model.shown_type = in_use;
    model.type_in_use = in_use;

    auto* tabs = new QTabBar(&dialog);
    tabs->setExpanding(false);
    for (int type = 0; type < ControlTypeCount; ++type) {
        tabs->addTab(type == in_use ? BindingTr("{0} (in use)", {ControlTypeText(type)}) : ControlTypeText(type));
    }
    // Done before currentChanged is connected, so it triggers no refill while the table does not
    // exist yet.
    tabs->setCurrentIndex(in_use);
    const int tab_height = tabs->sizeHint().height();
    tabs->setGeometry(10, 10, 540, tab_height);

    const int hotkey_rows = buttons ? 0 : static_cast<int>(model.hotkey_bindings.size());
    auto* table = new QTableWidget(static_cast<int>(actions.size()) + hotkey_rows, 3, &dialog);
    // A QRect made from two points includes both corners: x from 10 to 549 is 540 pixels, the
    // width of the tab bar. The tabs begin at y 10, so a top edge of tab_height + 10 puts the
    // table directly below them.
    table->setGeometry(QRect(QPoint(10, tab_height + 10), QPoint(549, 329)));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(19);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setHorizontalHeaderLabels(
        {BindingTr("Game Function"), BindingTr("Controller"), BindingTr(buttons ? "Button" : "Key")});
    // The three widths add up to 505 of the 540 pixels, which leaves room for a vertical scroll
    // bar; the horizontal one is switched off.
    table->setColumnWidth(0, 180);
    table->setColumnWidth(1, 185);
    table->setColumnWidth(2, 140);
    // Each cell needs an item now, since SetBindingCell skips cells without one. The table takes
    // ownership of the items.
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString label =
            row < static_cast<int>(actions.size())
                ? BindingTr(actions[static_cast<std::size_t>(row)].label)
                : BindingTr(Input::HotkeyDefaults()[static_cast<std::size_t>(row) - actions.size()].label);
        table->setItem(row, 0, new QTableWidgetItem(label));
        table->setItem(row, 1, new QTableWidgetItem());
        table->setItem(row, 2, new QTableWidgetItem());
    }
    // Must be set before the fill, which returns at once while the table pointer is null.
    model.table = table;
    FillBindingTable(model);

    auto* hint = new QLabel(&dialog);
    hint->setGeometry(10, 338, 540, 15);
    // Names the type in use, so it stays the same when another tab is picked; only the header of
    // column 1 follows the tabs.
    hint->setText(BindingTr(buttons ? "The game used {0} last (Options > Controls). A button presses the "
                               "same PlayStation button in every type."
                             : "The game used {0} last (Options > Controls). Each key does its "
                               "function in every type.",
                     {ControlTypeText(in_use)}));
    auto* status = new QLabel(&dialog);
    status->setObjectName("bindingStatus");
    status->setGeometry(10, 358, 540, 15);
    status->setText(BindingTr(buttons ? "Double-click a function, then press its button on the controller."
                               : "Double-click a function, then press its key. Mouse buttons and "
                                 "the wheel count."));
    model.status = status;

    QPushButton* change = MakeButton(&dialog, buttons ? "Change Button..." : "Change Key...",
                                     QRect(10, 398, 100, 22));
    QPushButton* clear =
        MakeButton(&dialog, buttons ? "Clear Button" : "Clear Key", QRect(116, 398, 90, 22));
    QPushButton* defaults = MakeButton(&dialog, "Defaults", QRect(212, 398, 90, 22));
    QPushButton* ok = MakeButton(&dialog, "OK", QRect(394, 398, 73, 22));
    QPushButton* cancel = MakeButton(&dialog, "Cancel", QRect(475, 398, 73, 22));
    ok->setDefault(true);

    // Tabs change what is shown, not what is stored: shown_type moves and type_in_use stays. The
    // lambdas hold a reference to the model, which must outlive the dialog.
    QObject::connect(tabs, &QTabBar::currentChanged, &dialog, [&model](int index) {
        model.shown_type = index;
        FillBindingTable(model);
    });
    QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog,
                     [&model](int, int) { EditBinding(model); });
    QObject::connect(change, &QPushButton::clicked, &dialog, [&model] { EditBinding(model); });
    QObject::connect(clear, &QPushButton::clicked, &dialog, [&model] { ClearBinding(model); });
    QObject::connect(defaults, &QPushButton::clicked, &dialog,
                     [&model] { RestoreDefaultBindings(model); });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    table->setFocus();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The dialog and its child widgets are destroyed on return, so the model must not keep
    // pointers to them.
    model.dialog = nullptr;
    model.table = nullptr;
    model.status = nullptr;
    return accepted;
}

// Works on copies, so Cancel leaves the caller's lists alone.
std::optional<std::vector<std::string>> RunKeyBindings(QWidget* parent,
                                                       const std::vector<std::string>& keys,
                                                       int type_in_use, const PadMaps& pad_maps,
                                                       std::vector<std::string>& hotkeys,
                                                       const std::string& trophy_list_key) {
    BindingModel model;
    model.mode = 0;
    model.key_bindings = keys;
    model.hotkey_bindings = hotkeys;
    model.hotkey_bindings.resize(HotkeyRowCount);
    model.trophy_list_key = trophy_list_key;
    // Only for the controller column; key mode has no way to edit these, and they are not
    // returned.
    model.combos = pad_maps.combos;
    if (!ShowBindingsDialog(parent, model, type_in_use)) {
        return std::nullopt;
    }
    hotkeys = model.hotkey_bindings;
    return model.key_bindings;
}

// The key lists stay unset because button mode neither shows nor edits them. The layout decides
// the words used for pad buttons in the last column.
std::optional<PadMaps> RunButtonBindings(QWidget* parent, const PadMaps& pad_maps,
                                         int type_in_use, const std::string& layout) {
    BindingModel model;
    model.mode = 1;
    model.buttons = pad_maps.buttons;
    model.paddles = pad_maps.paddles;
    model.combos = pad_maps.combos;
    model.layout = layout;
    if (!ShowBindingsDialog(parent, model, type_in_use)) {
        return std::nullopt;
    }
    return PadMaps{model.buttons, model.paddles, model.combos};
}

} // namespace Orvane::Launcher
