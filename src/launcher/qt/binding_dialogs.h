// The two binding editors of the Setup dialog, "Key Bindings" and "Button Bindings": one modal
// dialog over an editing record. They write no file; the caller keeps what comes back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QDialog>

#include "launcher/qt/input_files.h"

class QLabel;
class QPushButton;
class QRect;
class QTableWidget;

namespace Orvane::Launcher {

inline constexpr int ControlTypeCount = 5;
extern const char* const ControlTypeNames[ControlTypeCount];

struct BindingModel {
    std::vector<std::string> key_bindings;
    std::vector<std::string> hotkey_bindings;
    std::string trophy_list_key;
    // 1 button mode (controller), 0 key mode.
    int mode = 0;
    std::map<std::string, std::string> buttons;
    std::map<std::string, std::string> paddles;
    std::map<std::string, std::string> combos;
    std::string layout;
    int shown_type = 0;
    int type_in_use = 0;
    QDialog* dialog = nullptr;
    QTableWidget* table = nullptr;
    QLabel* status = nullptr;
};

// Key mode. The edited key list on OK, with the edited hotkeys written back into `hotkeys`;
// nothing on Cancel, `hotkeys` untouched.
std::optional<std::vector<std::string>> RunKeyBindings(QWidget* parent,
                                                       const std::vector<std::string>& keys,
                                                       int type_in_use, const PadMaps& pad_maps,
                                                       std::vector<std::string>& hotkeys,
                                                       const std::string& trophy_list_key);
// Button mode. The edited maps on OK, nothing on Cancel.
std::optional<PadMaps> RunButtonBindings(QWidget* parent, const PadMaps& pad_maps,
                                         int type_in_use, const std::string& layout);

bool ShowBindingsDialog(QWidget* parent, BindingModel& model, int type_in_use);
void FillBindingTable(BindingModel& model);
void EditBinding(BindingModel& model);
void EditButtonBinding(BindingModel& model, int row);
void ClearBinding(BindingModel& model);
void RestoreDefaultBindings(BindingModel& model);
QPushButton* MakeButton(QWidget* parent, const char* text_key, const QRect& rect);

} // namespace Orvane::Launcher
