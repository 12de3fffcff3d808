// The Setup dialog's frame (banner, nine tabs, the framed pages, the bottom buttons), the record
// every tab fills, the registry of its translated texts and the row makers the tabs use.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QtCore/QRect>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include "core/game_check/dump_reference.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/settings.h"
#include "launcher/qt/art.h"
#include "launcher/qt/display_tab.h"
#include "launcher/qt/game_rows.h"
#include "launcher/qt/gamepad_list.h"
#include "launcher/qt/graphics_tab.h"
#include "launcher/qt/input_edits.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabBar;
class QTimer;
class UserManager;
struct User;

namespace Orvane::Launcher {

// A language-table key with the values of its "{0}", "{1}"...
struct Text {
    std::string key;
    std::vector<std::string> args;
};

inline constexpr std::array<std::string_view, 9> TabKeys{
    "Display",  "Graphics",         "Controller", "Mouse && Keyboard", "DLC", "Online",
    "Trophies", "Cheats && Extras", "Paths"};
inline constexpr int SetupWidth = 602;
inline constexpr int SetupHeight = 461;

struct Dialog {
    const Art* art = nullptr;
    QDialog* window = nullptr;
    Settings::Values settings;
    QTabBar* tabs = nullptr;
    std::array<QWidget*, 9> pages{};
    std::unordered_map<QObject*, Text> texts;
    std::unordered_map<QComboBox*, std::vector<Text>> items;
    QPushButton* defaults = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    bool restart = false;
    // The Display and Graphics tabs' rows and lists, and the game group's rows.
    DisplayRows display;
    GraphicsRows graphics;
    GameRows game;
    GamepadRows pads;

    // DLC and Cheats && Extras (extras_tab.h): the built-in patches, item i for patch i.
    std::vector<GamePatches::PatchEntry> patches;
    QCheckBox* halloweenItems = nullptr;
    QCheckBox* noScreenshotPopup = nullptr;
    QListWidget* patchList = nullptr;

    // Online (online_tab.h): the user who plays as player 1, or another, or none.
    User* user = nullptr;
    std::vector<QWidget*> onlineWidgets;
    QLineEdit* onlineId = nullptr;
    QLineEdit* password = nullptr;
    QLabel* picture = nullptr;
    // The picture chosen in this dialog; null while none was.
    QImage avatar;
    void ChoosePicture();

    // Controller (controller_tab.h): the six motion switches in table order, Gyro Deadzone,
    // the dead zones (left stick min, max, right stick min, max, L2 min, max, R2 min, max),
    // the four sensitivities (motion, camera, special attack, panther) and Button Bindings...
    std::array<QCheckBox*, 6> motion{};
    QSlider* gyroDeadzone = nullptr;
    std::array<QSlider*, 8> deadzones{};
    std::array<QSlider*, 4> sensitivities{};
    QPushButton* buttonBindingsButton = nullptr;
    // The Button Prompts rows of the Controller and Mouse && Keyboard pages, always in step.
    std::array<QComboBox*, 2> prompts{};

    // Mouse && Keyboard (mouse_tab.h): On Foot horizontal, vertical, Vell Shift horizontal,
    // vertical; Mouse DPI; the swipe box; Key Bindings...
    std::array<QSlider*, 4> mouseSpeeds{};
    QSlider* mouseDpi = nullptr;
    QCheckBox* swipe = nullptr;
    QPushButton* keyBindingsButton = nullptr;

    // Trophies (trophies_tab.h). Slot 0 is the keyboard key, slot 1 the controller button, in
    // the binding form of the input files; empty for none.
    QCheckBox* trophyPopups = nullptr;
    std::array<QLabel*, 2> trophyKeyBoxes{};
    std::array<std::string, 2> trophyKeys;
    std::array<std::string, 2> trophyKeysRead;
    void CaptureTrophyKey(int slot);
    void ClearTrophyKey(int slot);
    void ShowTrophyKeys();
    void ViewTrophies();

    // The input files: the game's (dead zones, swipe, key and button bindings) and the global
    // one (hotkeys, trophy list keys), with what was read from them when the dialog opened.
    InputEdits input;

    // Paths (paths_tab.h).
    QLineEdit* gameFolder = nullptr;
    // What the line showed when the dialog opened: a change of it is the player's.
    QString gameFolderShown;
    std::array<QRadioButton*, 2> dataModes{};
    QPushButton* verifyButton = nullptr;
    std::array<QLabel*, 4> verifyLines{};
    QTimer* verifyTimer = nullptr;
    std::unique_ptr<GameCheck::WholeRead> verify;
    void ShowPaths(const std::filesystem::path& game_folder, unsigned mode);
    void BrowseGameFolder();
    void ImportSave();
    void VerifyClicked();
    void ShowVerify(bool stop);

    void AddEntry(QComboBox* combo, Text text);
    void ClearEntries(QComboBox* combo);
    // Switches the interface language to `id` and shows every recorded text in it again; ids
    // the launcher does not offer change nothing.
    void ApplyLanguage(int id);
    void ShowGame(const Settings::GameValues& values);
    // Monitor Resolution from the chosen monitor's modes: the size given, else the desktop's.
    void ListModes(int width, int height);
    // Refresh Rate for the chosen size: the rate given, else the desktop's, else the highest.
    void ListRates(int rate);
    void ShowQuality(const Settings::GraphicsValues& values);
    void ShowViewAndUpscaler(const Settings::GraphicsValues& values);
    void ShowPreset();

    // Ok, Set To Default and Cancel (setup_save.h).
    // The working copy's display group with every row that has a valid choice written over it.
    Settings::Values ReadDisplay() const;
    void OkClicked();
    void SetToDefaultClicked();
    void UndoLanguagePreview();
};

// Builds the whole dialog into `dialog.window`.
void BuildDialog(Dialog& dialog);
void SetText(Dialog& dialog, QObject* widget, Text text);
// Narrows the tabs ("tabSpaceTaken") until all of them fit the bar.
void FitTabs(QTabBar& bar);
// Makes page `index` a scroll area whose page reaches down to dialog y `bottom`.
void ScrollPage(Dialog& dialog, int index, int bottom);
// The banner: the key art's right part, a shade and the logo on the right.
QPixmap ComposeBanner(const Art& art, int width, int height, double ratio);

// A label that runs its handler on a left-button release inside it.
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    ~ClickLabel() override;
    std::function<void()> on_click;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Rectangles in dialog coordinates (left, top, right, bottom), right and bottom inclusive,
// shifted by the page's position.
QLabel* MakeLabel(Dialog& dialog, QWidget* page, Text text, Qt::Alignment alignment, QRect rect);
// `box` with exclusive right and bottom edges.
QPushButton* MakeButton(Dialog& dialog, QWidget* page, Text text, QRect box);
QCheckBox* MakeCheckBox(Dialog& dialog, QWidget* page, Text text, QRect rect);
QGroupBox* MakeGroupBox(Dialog& dialog, QWidget* page, Text text, QRect box);
QComboBox* MakeComboRow(Dialog& dialog, QWidget* page, Text text, int y, QLabel** label = nullptr);
QSlider* MakeSliderRow(Dialog& dialog, QWidget* page, Text text, int left, int right, int y,
                       int min, int max, QString suffix, int factor);
// Keeps `lower` strictly below `upper`.
void OrderSliders(QSlider* lower, QSlider* upper);
void ShowWarning(QWidget* parent, const std::string& title, const std::string& text);

// Test seam: the stored interface language Cancel goes back to (null: the setting).
void SetStoredLanguageSource(int (*source)());

} // namespace Orvane::Launcher
