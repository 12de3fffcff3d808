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

    // Paths (paths_tab.h).
    QLineEdit* gameFolder = nullptr;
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
