// What the save-data dialog shows and how the player answers it: the state built from the
// game's parameters (the saves read from disk, the new-save row, the first focus, the mode's
// texts) and the overlay window that draws it every frame and turns a choice into the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_format/psf.h"
#include "core/libraries/save_data/dialog/savedatadialog.h"
#include "core/libraries/system/commondialog.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/texture_manager.h"

namespace Libraries::SaveData::Dialog {

// Longest text taken from the game; its strings end in a NUL somewhere before this.
constexpr std::size_t kMaxGuestText = 64 * 1024;
// Most folder names a list dialog reads from the game.
constexpr std::uint32_t kMaxListedSaves = 32768;
// Largest new-save icon copied from the game.
constexpr std::uint64_t kMaxNewItemIcon = 16 * 1024 * 1024;
// A game built for system software before this answers some buttons as cancelled.
constexpr std::uint32_t kFirmware450 = 0x04500000;

// The library's own result record, filled by the window.
struct SaveDialogResult {
    SaveDataDialogMode mode = SaveDataDialogMode::INVALID;
    CommonDialog::Result result = CommonDialog::Result::OK;
    std::int32_t button_id = 0;
    std::string dir_name;
    PSF param;
    void* user_data = nullptr;
};

class SaveDataDialogState {
public:
    struct Item {
        std::string dir_name; // empty for the new-save row
        ImGui::RefCountedTexture icon;
        std::string title;
        std::string subtitle;
        std::string details;
        std::string date;
        std::string size;
        std::int64_t last_write = 0; // nanoseconds
        PSF param_sfo;
        bool is_corrupted = false;
    };
    struct UserMessage {
        std::int32_t button_type = 0;
        std::int32_t msg_type = 0;
        std::string msg;
    };
    struct SystemState {
        std::string msg;
        bool without_ok = false;
        bool yes_no = false;
        bool with_cancel = false;
        bool legacy_ok = false;
    };
    struct ErrorMessage {
        std::string msg;
    };
    struct ProgressBar {
        std::string msg;
        std::atomic<std::uint32_t> progress{0}; // percent; the game's threads change it
    };
    // A folder name, or a focusPos value.
    using Focus = std::variant<std::monostate, std::int32_t, std::string>;
    using SubState = std::variant<std::monostate, UserMessage, SystemState, ErrorMessage,
                                  std::unique_ptr<ProgressBar>>;

    SaveDataDialogState() = default;
    // The record, its items and the sub-record of its mode must have been checked.
    explicit SaveDataDialogState(const OrbisSaveDataDialogParam& param);

    SaveDataDialogMode mode = SaveDataDialogMode::INVALID;
    DialogType disp_type = DialogType::SAVE;
    void* user_data = nullptr;
    std::optional<bool> enable_back;
    std::int32_t user_id = 0;
    std::string title_id;
    std::vector<Item> save_list;
    Focus focus_pos;
    std::int32_t item_style = 0;
    std::optional<Item> new_item;
    SubState sub_state;

    ProgressBar* GetProgressBar();
};

// The text of `key` in the game's language; the key itself when the game's language is not
// known. Answers are cached per language and key.
std::string LocalizedText(std::string_view key);
// The same in a given language (negative: the key).
std::string LocalizedText(std::int32_t language, std::string_view key);
// "1024 B", "1.00 KB", "1.00 MB", "3.00 GB".
std::string FormatSize(std::uint64_t bytes);

// The window; the library owns one, living as long as the process.
class SaveDialogUi final : public ImGui::Layer {
public:
    SaveDialogUi() = default;
    // Finishes a dialog still shown and leaves the overlay.
    ~SaveDialogUi() override;

    // Under the window's lock, so the last frame of an earlier dialog cannot empty the new
    // state: clears the result, puts `built` in `slot`, stores RUNNING and shows the dialog.
    void Open(std::unique_ptr<SaveDataDialogState>* slot,
              std::unique_ptr<SaveDataDialogState> built, std::atomic<CommonDialog::Status>* status,
              SaveDialogResult* result);
    // Writes the result, then FINISHED, gives the cursor back and leaves the overlay.
    void Finish(std::int32_t button_id, CommonDialog::Result answer = CommonDialog::Result::OK);
    // Forgets the dialog without touching it.
    void Unbind();
    // Runs `change` on the bound state under the window's lock; false when unbound.
    template <typename Change>
    bool WithState(Change&& change) {
        std::scoped_lock guard{draw_lock};
        if (state == nullptr || *state == nullptr) {
            return false;
        }
        change(**state);
        return true;
    }

    void Draw() override;

private:
    void DrawList();
    void DrawItem(int id, const SaveDataDialogState::Item& item, bool clickable);
    void DrawFirstRow();
    void DrawMessage(const std::string& msg, bool red, float reserve);
    void DrawUser(const SaveDataDialogState::UserMessage& user);
    void DrawSystem(const SaveDataDialogState::SystemState& system);
    void DrawError(const SaveDataDialogState::ErrorMessage& error);
    void DrawProgress(const SaveDataDialogState::ProgressBar& bar);
    bool BackPressed() const;

    // Recursive: a button pressed inside Draw finishes the dialog.
    std::recursive_mutex draw_lock;
    bool first_render = false;
    std::unique_ptr<SaveDataDialogState>* state = nullptr;
    std::atomic<CommonDialog::Status>* status = nullptr;
    SaveDialogResult* result = nullptr;
};

} // namespace Libraries::SaveData::Dialog
