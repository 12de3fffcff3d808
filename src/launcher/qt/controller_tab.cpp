/*
 * Builds the Controller page's widgets at fixed dialog coordinates, fills them from the settings
 * store and the dialog's own copies, and wires their signals. BuildController has to run first,
 * since it creates the widgets that LoadController and ConnectController work on. The switch, dead
 * zone and sensitivity tables are walked by index, so a row's position in its table is also its
 * slot in the matching dialog array. SelectPrompt keeps the prompt rows on one index, and the name
 * shown for Automatic comes from the connected pad's layout.
 */
#include "launcher/qt/controller_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "core/emulator_settings.h"
#include "core/prompt_packs/prompt_packs.h"
#include "launcher/qt/gamepad_list.h"
#include "launcher/qt/input_edits.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

// Checked on each ConnectedLayout call, so a change takes effect with the next lookup.
std::string (*pad_layout_source)() = nullptr;

std::string ConnectedLayout() {
    return pad_layout_source != nullptr ? pad_layout_source() : PromptPacks::ConnectedPadLayoutName();
}

// The member pointer is a template argument, so each instantiation is a plain function whose
// address fits the get pointer of MotionSwitch.
template <Setting<bool> InputSettings::*Member>
bool GetSwitch(const EmulatorSettingsImpl& store) {
    return (store.input.*Member).Get(store.config_mode);
}

template <Setting<bool> InputSettings::*Member>
void SetSwitch(EmulatorSettingsImpl& store, bool value, bool game_specific) {
    // Just one of the two fields is written: storing a game's own value leaves the user's value as
    // it was, and the reverse.
    if (game_specific) {
        (store.input.*Member).game_specific_value = value;
    } else {
        (store.input.*Member).value = value;
    }
}

template <Setting<bool> InputSettings::*Member>
constexpr MotionSwitch Switch(const char* key, bool fallback) {
    return {key, &GetSwitch<Member>, &SetSwitch<Member>, fallback};
}

QWidget* Place(QWidget* widget, QWidget* page, QRect rect) {
    // Rectangles are given in the coordinates of the page's parent, while a child is placed
    // relative to the page. With the page at (10, 80), a rectangle at (312, 108) lands at (302,
    // 28). The offset is taken once, so the page must already stand where it will stay.
    widget->setGeometry(rect.translated(-page->pos()));
    return widget;
}

// One box with two slider rows: the minimum at first_y and the maximum 42 pixels below it, in the
// same coordinates as place.
struct DeadzoneGroup {
    const char* key;
    QRect place;
    const char* min_key;
    int min_low, min_high;
    const char* max_key;
    int max_low, max_high;
    int first_y;
};

// Group g fills slots 2g and 2g + 1 of dialog.deadzones, so the order here must not change alone.
// A trigger's minimum ends at 126 and its maximum starts at 2, which leaves a larger maximum
// available for each minimum.
constexpr std::array<DeadzoneGroup, 4> DeadzoneGroups{{
    {"Left Stick Deadzone", {18, 288, 272, 108}, "Min Deadzone (def:25 max:127)", 1, 127,
     "Max Deadzone (def:127 max:127)", 1, 127, 306},
    {"Right Stick Deadzone", {300, 288, 277, 108}, "Min Deadzone (def:15 max:127)", 1, 127,
     "Max Deadzone (def:127 max:127)", 1, 127, 306},
    {"Left Trigger Deadzone", {18, 402, 272, 108}, "Min Deadzone (def:1 max:126)", 1, 126,
     "Max Deadzone (def:127 max:127)", 2, 127, 420},
    {"Right Trigger Deadzone", {300, 402, 277, 108}, "Min Deadzone (def:1 max:126)", 1, 126,
     "Max Deadzone (def:127 max:127)", 2, 127, 420},
}};

constexpr std::array<const char*, 4> SensitivityKeys{
    "Motion Sensitivity", "Camera Sensitivity", "Special Attack Camera Sensitivity",
    "Panther Mode Camera Sensitivity"};

} // namespace

const std::array<MotionSwitch, 6>& MotionSwitches() {
    // Static, so the returned reference and the pointers in it stay valid for the whole run.
    static constexpr std::array<MotionSwitch, 6> table{{
        Switch<&InputSettings::motion_controls_enabled>("Enable Motion Controls", true),
        Switch<&InputSettings::gyro_swap_yaw_roll>("Swap Gyro Yaw/Roll (Handheld)", false),
        Switch<&InputSettings::gyro_invert_yaw>("Invert Gyro Yaw", false),
        Switch<&InputSettings::gyro_invert_x>("Invert Gyro Pitch", false),
        Switch<&InputSettings::gyro_invert_roll>("Invert Gyro Roll", false),
        Switch<&InputSettings::vibration_enabled>("Enable Vibration", true),
    }};
    return table;
}

void FillPromptRow(Dialog& dialog, QComboBox* row) {
    // Entries go in unfiltered and in table order; PromptIndex and PromptLayoutName rely on an
    // item's index being its index in PromptChoices.
    for (const PromptChoice& choice : PromptChoices) {
        dialog.AddEntry(row, {std::string{choice.key}, {}});
    }
}

int SensitivityShown(std::uint32_t stored) {
    // Halves the percentage and rounds down: 75 shows as 37, and 200 and 201 both show as 100.
    // Anything from 202 up is held at the slider's end.
    return stored >= 202 ? 100 : static_cast<int>(stored / 2);
}

int PromptIndex(std::string_view prompts) {
    for (std::size_t i = 0; i < PromptChoices.size(); ++i) {
        if (PromptChoices[i].value == prompts) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

std::string PromptLayoutName(QComboBox* combo) {
    // A null combo and one with nothing selected both give -1, which the range check below turns
    // into "auto".
    const int index = combo != nullptr ? combo->currentIndex() : -1;
    std::string layout = index >= 0 && static_cast<std::size_t>(index) < PromptChoices.size()
                             ? std::string{PromptChoices[static_cast<std::size_t>(index)].value}
                             : std::string{"auto"};
    // Automatic is resolved before the keyboard test, so a detected "keyboard" also ends as
    // "playstation". Other detected names pass through unchanged.
    if (layout == "auto") {
        layout = ConnectedLayout();
    }
    // Keyboard and mouse players still see pad buttons named somehow.
    if (layout == "keyboard") {
        layout = "playstation";
    }
    return layout;
}

void BuildController(Dialog& dialog, QWidget* page) {
    MakeGroupBox(dialog, page, {"Controller", {}}, QRect(18, 88, 272, 192));
    const auto& switches = MotionSwitches();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        // Rows stand 21 pixels apart; the sixth lands at y 213, and the gyro slider follows at
        // 234.
        dialog.motion[i] = MakeCheckBox(dialog, page, {switches[i].key, {}},
                                        QRect(30, 108 + 21 * static_cast<int>(i), 248, 17));
    }
    // Second pointers to checkboxes made above, tied to positions 1 and 2 of MotionSwitches().
    // Inserting a switch before them would make these point at the wrong boxes.
    dialog.graphics.swap_gyro = dialog.motion[1];
    dialog.graphics.invert_gyro = dialog.motion[2];
    dialog.gyroDeadzone = MakeSliderRow(dialog, page, {"Gyro Deadzone", {}}, 30, 278, 234, 0, 20,
                                        QString::fromUtf8("\u00b0/s"), 1);

    GamepadRows& pads = dialog.pads;
    MakeGroupBox(dialog, page, {"Active Gamepad", {}}, QRect(300, 88, 277, 66));
    pads.active = new QComboBox(page);
    Place(pads.active, page, QRect(312, 108, 253, 22));
    pads.active->setMaxVisibleItems(14);
    pads.active_id = MakeLabel(dialog, page, {}, Qt::AlignLeft | Qt::AlignVCenter,
                               QRect(312, 134, 253, 15));
    MakeGroupBox(dialog, page, {"Default Gamepad", {}}, QRect(300, 160, 277, 120));
    pads.default_name = MakeLabel(dialog, page, {}, Qt::AlignLeft | Qt::AlignVCenter,
                                  QRect(312, 180, 253, 15));
    pads.default_id = MakeLabel(dialog, page, {}, Qt::AlignLeft | Qt::AlignVCenter,
                                QRect(312, 198, 253, 15));
    pads.set_default = MakeButton(dialog, page, {"Set Active Gamepad as Default", {}},
                                  QRect(312, 220, 253, 23));
    QPushButton* remove =
        MakeButton(dialog, page, {"Remove Default Gamepad", {}}, QRect(312, 249, 253, 23));
    // The handlers copy this pointer, so the Dialog must live as long as the connections do; Qt
    // drops those when dialog.window is destroyed.
    Dialog* d = &dialog;
    QObject::connect(pads.active, &QComboBox::activated, dialog.window,
                     [d] { PickGamepad(*d); });
    QObject::connect(pads.set_default, &QPushButton::clicked, dialog.window,
                     [d] { SetDefaultGamepad(*d); });
    QObject::connect(remove, &QPushButton::clicked, dialog.window,
                     [d] { RemoveDefaultGamepad(*d); });

    for (std::size_t g = 0; g < DeadzoneGroups.size(); ++g) {
        const DeadzoneGroup& group = DeadzoneGroups[g];
        MakeGroupBox(dialog, page, {group.key, {}}, group.place);
        // Rows are inset 12 pixels on both sides: the left stick's box, at x 18 and 272 wide,
        // gives 30 to 278.
        const int left = group.place.x() + 12;
        const int right = group.place.x() + group.place.width() - 12;
        dialog.deadzones[2 * g] =
            MakeSliderRow(dialog, page, {group.min_key, {}}, left, right, group.first_y,
                          group.min_low, group.min_high, QString(), 1);
        dialog.deadzones[2 * g + 1] =
            MakeSliderRow(dialog, page, {group.max_key, {}}, left, right, group.first_y + 42,
                          group.max_low, group.max_high, QString(), 1);
    }

    MakeGroupBox(dialog, page, {"Controller Sensitivity", {}}, QRect(18, 518, 559, 186));
    for (std::size_t i = 0; i < SensitivityKeys.size(); ++i) {
        dialog.sensitivities[i] =
            MakeSliderRow(dialog, page, {SensitivityKeys[i], {}}, 30, 565,
                          536 + 42 * static_cast<int>(i), 0, 100, QString(), 1);
    }

    // Fills slot 0 alone; any other row in dialog.prompts has to be in place before
    // ConnectController walks the array.
    dialog.prompts[0] = MakeComboRow(dialog, page, {"Button Prompts", {}}, 712);
    FillPromptRow(dialog, dialog.prompts[0]);
    dialog.buttonBindingsButton =
        MakeButton(dialog, page, {"Button Bindings...", {}}, QRect(433, 712, 144, 22));
}

void LoadController(Dialog& dialog) {
    const auto store = EmulatorSettingsImpl::GetInstance();
    const auto& switches = MotionSwitches();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        dialog.motion[i]->setChecked(switches[i].get(*store));
    }
    dialog.gyroDeadzone->setValue(store->input.gyro_deadzone.Get(store->config_mode));
    ShowDeadzones(dialog, dialog.input.deadzones);
    // The sliders hold the file's values to their ranges; Ok compares with what they showed,
    // so a pair the sliders cannot show is not rewritten unless the player moves it.
    dialog.input.deadzones = ShownDeadzones(dialog);
    const Settings::Values& values = dialog.settings;
    // Same order as SensitivityKeys; reordering one without the other would show a value beside
    // the wrong label.
    const std::array<std::uint32_t, 4> stored{values.motion_sensitivity, values.camera_sensitivity,
                                              values.special_attack_camera_sensitivity,
                                              values.panther_camera_sensitivity};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        dialog.sensitivities[i]->setValue(SensitivityShown(stored[i]));
    }
    // An unknown stored name selects Automatic, and going through SelectPrompt brings the trophy
    // keys into line as well.
    SelectPrompt(dialog, PromptIndex(values.prompts));
}

void ConnectController(Dialog& dialog) {
    // Only the triggers need room between their two ends.
    OrderSliders(dialog.deadzones[4], dialog.deadzones[5]);
    // Slots 6 and 7 belong to group 3, the right trigger; the pair above is group 2, the left one.
    OrderSliders(dialog.deadzones[6], dialog.deadzones[7]);
    Dialog* d = &dialog;
    for (QComboBox* row : dialog.prompts) {
        // Qt emits activated for the user's own choice and not for setCurrentIndex, so
        // SelectPrompt moving the rows does not call this handler again.
        QObject::connect(row, &QComboBox::activated, dialog.window,
                         [d](int index) { SelectPrompt(*d, index); });
    }
    QObject::connect(dialog.buttonBindingsButton, &QPushButton::clicked, dialog.window,
                     [d] { EditButtonBindings(*d); });
}

void ShowAutomaticPrompt(Dialog& dialog) {
    std::string layout = ConnectedLayout();
    if (layout == "off") {
        layout = "playstation";
    }
    // Starting value for a layout name that the table does not hold.
    std::string_view shown = "PlayStation";
    for (const PromptChoice& choice : PromptChoices) {
        // Skipping "auto" keeps the text from becoming "Automatic (Automatic)".
        if (choice.value == layout && choice.value != "auto") {
            shown = choice.key;
        }
    }
    Text automatic{"Automatic ({0})", {std::string{shown}}};
    for (QComboBox* row : dialog.prompts) {
        // A row not yet built or filled has no item 0 to rename.
        if (row == nullptr || row->count() == 0) {
            continue;
        }
        // The recorded entry changes along with the visible one, so that both hold the same key
        // and argument. Indexing creates an empty record for a row without one, hence the check
        // before front().
        auto& recorded = dialog.items[row];
        if (!recorded.empty()) {
            recorded.front() = automatic;
        }
        // With an Xbox pad connected, the key and argument stand for "Automatic (Xbox)".
        row->setItemText(0, LookUpText(automatic.key, automatic.args));
    }
}

void SelectPrompt(Dialog& dialog, int index) {
    for (QComboBox* row : dialog.prompts) {
        if (row != nullptr) {
            row->setCurrentIndex(index);
        }
    }
    // Runs after the rows have moved, because the key names follow the newly selected layout.
    dialog.ShowTrophyKeys();
}

void SetPadLayoutSource(std::string (*source)()) {
    // Stores the pointer and refreshes nothing: rows keep their automatic name until
    // ShowAutomaticPrompt runs again.
    pad_layout_source = source;
}

} // namespace Orvane::Launcher
