/*
 * Lays out the mouse page, fills its controls from the loaded values and connects its one button.
 * BuildMouse creates the widgets and leaves their pointers in the Dialog; LoadMouse and
 * ConnectMouse use those pointers unchecked, so they must come after it. The camera sliders are
 * driven by a table whose indices tie each slider to one of the four speeds.
 */
#include "launcher/qt/mouse_tab.h"

#include <algorithm>
#include <array>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "launcher/qt/controller_tab.h"
#include "launcher/qt/input_edits.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

struct CameraRow {
    const char* key;
    int y;
    // Into the dialog's four mouse speeds.
    std::size_t index;
};

struct CameraGroup {
    const char* key;
    QRect place;
    std::array<CameraRow, 2> rows;
};

// The indices must follow the order of the array in LoadMouse: foot horizontal, foot vertical,
// shift horizontal, shift vertical. A swapped pair would show one speed on the other's slider.
constexpr std::array<CameraGroup, 2> CameraGroups{{
    {"On Foot Camera",
     {18, 88, 272, 124},
     {{{"Horizontal Sensitivity", 106, 0}, {"Vertical Sensitivity", 154, 1}}}},
    {"Vell Shift Camera",
     {300, 88, 277, 124},
     {{{"Horizontal Sensitivity", 106, 2}, {"Vertical Sensitivity", 154, 3}}}},
}};

} // namespace

// Clamps while still unsigned, so a huge stored value becomes the maximum instead of turning
// negative: with 10 and 300, 4000000000 gives 300 and 5 gives 10. Needs 0 <= low <= high.
int HeldTo(std::uint32_t stored, int low, int high) {
    return static_cast<int>(std::clamp<std::uint32_t>(stored, static_cast<std::uint32_t>(low),
                                                      static_cast<std::uint32_t>(high)));
}

void BuildMouse(Dialog& dialog, QWidget* page) {
    for (const CameraGroup& group : CameraGroups) {
        MakeGroupBox(dialog, page, {group.key, {}}, group.place);
        const int left = group.place.x() + 12;
        const int right = group.place.x() + group.place.width() - 12;
        for (const CameraRow& row : group.rows) {
            QSlider* slider = MakeSliderRow(dialog, page, {row.key, {}}, left, right, row.y, 10,
                                            300, QStringLiteral("%"), 1);
            slider->setPageStep(10);
            dialog.mouseSpeeds[row.index] = slider;
        }
    }
    // Spans both camera groups: 30 is the first group's left inset (18 + 12), 565 the second's
    // right one (300 + 277 - 12).
    dialog.mouseDpi = MakeSliderRow(dialog, page, {"Mouse DPI", {}}, 30, 565, 226, 25, 400,
                                    QStringLiteral("%"), 1);
    dialog.mouseDpi->setPageStep(25);
    dialog.prompts[1] = MakeComboRow(dialog, page, {"Button Prompts", {}}, 274);
    FillPromptRow(dialog, dialog.prompts[1]);
    QLabel* note = MakeLabel(dialog, page,
                             {"The mouse turns the camera. The game's Camera Sensitivity option "
                              "scales both. Automatic follows the controller of player 1, or the "
                              "keyboard when none is connected.",
                              {}},
                             Qt::AlignLeft | Qt::AlignTop, QRect(18, 328, 559, 45));
    note->setWordWrap(true);
    dialog.swipe = MakeCheckBox(dialog, page, {"Touchscreen to Touch Pad Swipes", {}},
                                QRect(18, 384, 559, 17));
    QLabel* swipe_note = MakeLabel(dialog, page,
                                   {"Turns off mouse camera control. Touches and left-button "
                                    "drags become touch pad swipes, and the cursor stays free.",
                                    {}},
                                   Qt::AlignLeft | Qt::AlignTop, QRect(18, 404, 559, 30));
    swipe_note->setWordWrap(true);
    dialog.keyBindingsButton =
        MakeButton(dialog, page, {"Key Bindings...", {}}, QRect(18, 444, 160, 23));
}

void LoadMouse(Dialog& dialog) {
    const Settings::Values& values = dialog.settings;
    const std::array<std::uint32_t, 4> speeds{values.mouse_foot_horizontal,
                                              values.mouse_foot_vertical,
                                              values.mouse_shift_horizontal,
                                              values.mouse_shift_vertical};
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        // The limits repeat those given to the sliders in BuildMouse, here and for the DPI below;
        // change them together.
        dialog.mouseSpeeds[i]->setValue(HeldTo(speeds[i], 10, 300));
    }
    dialog.mouseDpi->setValue(HeldTo(values.mouse_dpi, 25, 400));
    dialog.swipe->setChecked(dialog.input.swipe);
}

void ConnectMouse(Dialog& dialog) {
    Dialog* d = &dialog;
    // The window as context ends the connection when it is destroyed. The lambda keeps a bare
    // pointer, so the Dialog must stay at its address until then.
    QObject::connect(dialog.keyBindingsButton, &QPushButton::clicked, dialog.window,
                     [d] { EditKeyBindings(*d); });
}

} // namespace Orvane::Launcher
