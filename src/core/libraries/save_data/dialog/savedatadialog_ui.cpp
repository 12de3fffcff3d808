/*
 * Turns the game's dialog record into a state of its own and draws that state as an ImGui layer
 * until the user or the game ends it. The state's constructor copies texts, reads the save folders
 * and settles which buttons a message gets, so drawing never goes back to the game's record. Each
 * frame Draw picks the body for the mode, and a pressed button calls Finish, which writes the
 * result and then the status through pointers that Open bound. Open, Finish, Unbind and Draw share
 * one lock, which must be recursive because Draw holds it while a button calls Finish.
 */
#include "core/libraries/save_data/dialog/savedatadialog_ui.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/language/language.h"
#include "core/libraries/save_data/save_instance.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/window.h"
#include "sdl_window/imgui_platform.h"

namespace Libraries::SaveData::Dialog {

using CommonDialog::Result;
using CommonDialog::Status;

namespace {

namespace fs = std::filesystem;

// Compared with the game's code after a cast to unsigned, since these values are negative as
// 32-bit signed numbers.
constexpr std::uint32_t kErrorCorrupted = 0x809F000F;
constexpr std::uint32_t kErrorNoData = 0x809F0008;
// The key used where a message type has no wording for the purpose at hand.
constexpr const char* kUnknown = "##UNKNOWN##";
constexpr float kButtonWidth = 100.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kButtonsFromBottom = 40.0f;
// Buttons start 40 above the bottom edge, so a reserve of 45 leaves a gap of 5 between them and
// the message.
constexpr float kMessageReserve = 45.0f;
// The row's rectangle is 89 high, which leaves 2 between neighbouring rows.
constexpr float kRowHeight = 91.0f;
constexpr float kIconWidth = 152.0f;
constexpr float kIconHeight = 85.0f;
// The icon's width of 152 plus a gap of 5.
constexpr float kTextOffset = 157.0f;
const ImVec2 kButtonSize{kButtonWidth, kButtonHeight};

// Copies game text that may lack a terminator: reading stops at `limit`, and null becomes an empty
// string.
std::string GuestString(const char* text, std::size_t limit = kMaxGuestText) {
    return text == nullptr ? std::string{} : std::string(text, ::strnlen(text, limit));
}

// Games built for older firmware expect other answers: several buttons then report USER_CANCELED
// with button 0 in place of their own number.
bool BuiltBefore450() {
    return Common::ElfInfo::Instance().FirmwareVer() < kFirmware450;
}

// The text of `key` with its "{}" filled by the size of `blocks` save blocks.
std::string WithSize(std::string_view key, std::uint64_t blocks) {
    std::string text = LocalizedText(key);
    const std::size_t at = text.find("{}");
    if (at != std::string::npos) {
        // Blocks of 32 KiB: the count is capped where the byte size would wrap.
        const std::uint64_t bytes = std::min(blocks, UINT64_MAX / BlockSize) * BlockSize;
        // The 2 is the length of "{}". For 64 blocks the size is 2097152 bytes, and the text
        // receives "2.00 MB".
        text.replace(at, 2, FormatSize(bytes));
    }
    return text;
}

// One text by purpose: save, load, delete; other purposes have none.
std::string ByPurpose(DialogType type, const char* save, const char* load, const char* remove) {
    switch (type) {
    case DialogType::SAVE:
        return LocalizedText(save);
    case DialogType::LOAD:
        return LocalizedText(load);
    case DialogType::DELETE:
        return LocalizedText(remove);
    }
    // Reached because the value comes from the game and need not be one of the three listed.
    return {};
}

// Chooses the text and the button flags for a standard message. With no flag set, the dialog gets
// a single OK button that reports 1.
SaveDataDialogState::SystemState MakeSystemState(const OrbisSaveDataDialogSystemMessageParam& p,
                                                 DialogType type,
                                                 const std::optional<bool>& enable_back) {
    SaveDataDialogState::SystemState s;
    // True when the game gave no option or permitted going back; an explicit refusal alone makes
    // it false.
    const bool cancel_unless_withheld = !(enable_back.has_value() && !*enable_back);
    switch (p.sysMsgType) {
    case 1:
        s.msg = LocalizedText("There is no saved data");
        // For older games, this OK reports a cancelled dialog.
        s.legacy_ok = true;
        break;
    case 2:
        s.msg = ByPurpose(type, "Do you want to save?", "Do you want to load this saved data?",
                          "Do you want to delete this saved data?");
        s.yes_no = true;
        break;
    case 3:
        s.msg = ByPurpose(type, "Do you want to overwrite the existing saved data?", kUnknown,
                          kUnknown);
        s.yes_no = true;
        break;
    case 4:
        // Only saving has wording with a size; `value` is the number of blocks needed.
        s.msg = type == DialogType::SAVE
                    ? WithSize("There is not enough space to save the data. To continue {} "
                               "free space is required.",
                               p.value)
                    : ByPurpose(type, "", kUnknown, kUnknown);
        s.legacy_ok = true;
        break;
    case 5:
        s.msg = ByPurpose(type, "Saving...", "Loading...", "Deleting...");
        // A message for work in progress: there is no OK, and Cancel appears only if the game
        // explicitly permitted going back. Without it the dialog has no buttons and stays until
        // the game closes it.
        s.without_ok = true;
        s.with_cancel = enable_back.value_or(false);
        break;
    case 6:
        s.msg = LocalizedText("The saved data is corrupted.");
        s.legacy_ok = true;
        break;
    case 7:
        s.msg = ByPurpose(type, "Saved successfully.", "Loading complete.", "Deletion complete.");
        s.legacy_ok = true;
        break;
    case 8:
        s.msg = type == DialogType::SAVE
                    ? WithSize("There is not enough space to save the data. {} free space is "
                               "required.",
                               p.value)
                    : ByPurpose(type, "", kUnknown, kUnknown);
        s.legacy_ok = true;
        break;
    // These three differ in wording alone. Cancel is present here unless the game withheld it, the
    // reverse of the default for type 5.
    case 10:
    case 11:
    case 13: {
        const char* text =
            p.sysMsgType == 10 ? "The saved data is corrupted and will be deleted."
            : p.sysMsgType == 11
                ? "The saved data is corrupted. This saved data will be deleted and a new one "
                  "will be created."
                : "The saved data is corrupted. The data that was backed up by the system will "
                  "be restored.";
        // Saving and loading share the text; deleting has none.
        s.msg = ByPurpose(type, text, text, kUnknown);
        s.with_cancel = cancel_unless_withheld;
        break;
    }
    case 14:
        s.msg = ByPurpose(type, "Cannot create more saved data", kUnknown, kUnknown);
        break;
    default:
        s.msg = "Unknown message type: ";
        break;
    }
    return s;
}

std::string ErrorText(std::int32_t code) {
    const auto unsigned_code = static_cast<std::uint32_t>(code);
    if (unsigned_code == kErrorCorrupted) {
        return LocalizedText("The data is corrupted.");
    }
    if (unsigned_code == kErrorNoData) {
        return LocalizedText("There is not saved data.");
    }
    std::string text = LocalizedText("An error has occurred. ({:X})");
    const std::size_t at = text.find("{:X}");
    if (at != std::string::npos) {
        // The 4 is the length of "{:X}". Formatting the unsigned value avoids a minus sign: a code
        // of -1 reads FFFFFFFF.
        text.replace(at, 4, fmt::format("{:X}", unsigned_code));
    }
    return text;
}

// One row for a save folder that has its param.sfo.
SaveDataDialogState::Item ReadSave(const fs::path& folder, std::string dir_name) {
    SaveDataDialogState::Item item;
    item.dir_name = std::move(dir_name);
    const fs::path sfo_path = ParamSfoPath(folder);
    std::error_code ec;
    // An empty file is no parameter set; the row stays, titled "Unknown".
    if (fs::file_size(sfo_path, ec) > 0 && !ec) {
        item.param_sfo.OpenFromFile(sfo_path);
    }
    const auto last_write = item.param_sfo.GetLastWrite();
    // Kept in nanoseconds, the unit in which the list compares rows to find the newest or the
    // oldest.
    item.last_write =
        std::chrono::duration_cast<std::chrono::nanoseconds>(last_write.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(item.last_write / 1'000'000'000);
    std::tm local{};
    // If the conversion fails the date stays empty, and the row shows its size in the date's
    // place.
    if (::localtime_r(&seconds, &local) != nullptr) {
        item.date = fmt::format("{:%d %b, %Y %R}", local);
    }
    // Measuring the folder can throw, for instance when a file cannot be read. The row is then
    // kept with an empty size, where an escaping exception would lose the whole dialog.
    try {
        item.size = FormatSize(Common::FS::GetDirectorySize(folder));
    } catch (const fs::filesystem_error& error) {
        LOG_WARNING(Lib_SaveDataDialog, "Size of {} unknown: {}", item.dir_name, error.what());
    }
    const fs::path icon = folder / "sce_sys" / "icon0.png";
    if (fs::exists(icon, ec)) {
        item.icon = ImGui::RefCountedTexture::DecodePngFile(icon);
    }
    // The marker's presence is what counts; its content is not read.
    item.is_corrupted = fs::exists(folder / "sce_sys" / "corrupted", ec);
    item.title = std::string(item.param_sfo.GetString("MAINTITLE").value_or("Unknown"));
    item.subtitle = std::string(item.param_sfo.GetString("SUBTITLE").value_or(""));
    item.details = std::string(item.param_sfo.GetString("DETAIL").value_or(""));
    return item;
}

// The row for a save that does not exist yet. Its folder name stays empty, so picking it returns
// an empty name to the game.
SaveDataDialogState::Item NewSaveRow(const OrbisSaveDataDialogNewItem& game) {
    SaveDataDialogState::Item item;
    item.title = game.title != nullptr ? GuestString(game.title) : LocalizedText("New Save");
    // The size is checked before anything is copied from the game's memory. A missing, empty or
    // oversized icon falls through to the game's own picture.
    if (game.iconBuf != nullptr && game.iconSize != 0 && game.iconSize <= kMaxNewItemIcon) {
        const auto* bytes = static_cast<const std::uint8_t*>(game.iconBuf);
        item.icon = ImGui::RefCountedTexture::DecodePngBytes(
            std::vector<std::uint8_t>(bytes, bytes + game.iconSize));
    } else if (auto file = Core::FileSys::MntPoints::GetInstance()->ReadWholeFile(
                   "/app0/sce_sys/save_data.png")) {
        item.icon = ImGui::RefCountedTexture::DecodePngBytes(std::move(*file));
    }
    return item;
}

// Guards the cache of localized texts below.
std::mutex g_text_mutex;

} // namespace

std::string LocalizedText(std::string_view key) {
    return LocalizedText(Orvane::MenuText::GameLanguage(), key);
}

std::string LocalizedText(std::int32_t language, std::string_view key) {
    if (language < 0) {
        // A negative language means no translation: the key, which is the English text, is
        // returned.
        return std::string(key);
    }
    // Lives for the whole process, so texts can still be looked up while other static objects are
    // being destroyed.
    static auto* const cache =
        new std::map<std::pair<std::int32_t, std::string>, std::string, std::less<>>;
    std::scoped_lock lk{g_text_mutex};
    const auto wanted = std::make_pair(language, std::string(key));
    if (const auto found = cache->find(wanted); found != cache->end()) {
        return found->second;
    }
    // Looked up once for each language and key, with the lock held; drawing asks for the same
    // texts every frame.
    std::string text = Orvane::Language::Lookup(language, key);
    cache->emplace(wanted, text);
    return text;
}

// The limits are exclusive, so a size exactly on one stays in the smaller unit: 1024 gives "1024
// B" and 1048576 gives "1024.00 KB".
std::string FormatSize(std::uint64_t bytes) {
    if (bytes > 1'073'741'824) {
        // The shift reduces the size to whole MB before the division: 1610612736 bytes become
        // 1536, shown as "1.50 GB".
        return fmt::format("{:.2f} GB", static_cast<double>(bytes >> 20) / 1024.0);
    }
    if (bytes > 1'048'576) {
        return fmt::format("{:.2f} MB", static_cast<double>(bytes >> 10) / 1024.0);
    }
    if (bytes > 1024) {
        return fmt::format("{:.2f} KB", static_cast<double>(bytes) / 1024.0);
    }
    return fmt::format("{} B", bytes);
}

// Expects a record that Open has accepted: the items and the record of the chosen mode are
// dereferenced without a further test.
SaveDataDialogState::SaveDataDialogState(const OrbisSaveDataDialogParam& param)
    : mode(param.mode), disp_type(param.dispType), user_data(param.userData) {
    // Without the option record enable_back stays unset, which is not the same as false: each
    // dialog applies its own default.
    if (param.optionParam != nullptr) {
        enable_back = param.optionParam->back == 0;
    }
    const OrbisSaveDataDialogItems& items = *param.items;
    user_id = items.userId;
    if (items.titleId != nullptr) {
        // The title comes from the game's request first, then from the running game's save
        // directory entry, and last from its serial.
        title_id = GuestString(items.titleId, MaxNameLength);
    } else if (const auto own = PSF::Instance().GetString("INSTALL_DIR_SAVEDATA")) {
        title_id = std::string(*own);
    } else {
        title_id = std::string(Common::ElfInfo::Instance().GameSerial());
    }
    // The title becomes part of a path, so a value that is not one plain folder name lists no
    // saves at all.
    if (items.dirName != nullptr && IsPlainComponent(title_id)) {
        // Bounds the work, since the count comes from the game.
        const std::uint32_t count = std::min(items.dirNameNum, kMaxListedSaves);
        for (std::uint32_t i = 0; i < count; ++i) {
            const SaveDataDirName& slot = items.dirName[i];
            // A name that fills its whole slot has no terminator, hence the bounded length.
            std::string name(slot.data, ::strnlen(slot.data, sizeof(slot.data)));
            // Names that would leave the title's folder are no saves of it.
            if (name.empty() || !IsPlainComponent(name)) {
                continue;
            }
            const fs::path folder = SaveFolder(user_id, title_id, name);
            std::error_code ec;
            // A requested name without a parameter file is left out silently, so the list can be
            // shorter than the request.
            if (!fs::exists(ParamSfoPath(folder), ec)) {
                continue;
            }
            save_list.push_back(ReadSave(folder, std::move(name)));
        }
    }
    // The row for a new save makes sense only when saving; it is ignored for loading and deleting.
    if (disp_type == DialogType::SAVE && items.newItem != nullptr) {
        new_item = NewSaveRow(*items.newItem);
    }
    if (items.focusPos != 6) {
        focus_pos = items.focusPos;
    } else if (items.focusPosDirName != nullptr) {
        const SaveDataDirName& name = *items.focusPosDirName;
        // Storing text in place of a number tells DrawList to search by folder name.
        focus_pos = std::string(name.data, ::strnlen(name.data, sizeof(name.data)));
    }
    item_style = items.itemStyle;

    // Fills the alternative of sub_state that Draw later fetches for the same mode; the two
    // switches have to stay in step.
    switch (mode) {
    case SaveDataDialogMode::USER_MSG:
        sub_state = UserMessage{param.userMsgParam->buttonType, param.userMsgParam->msgType,
                                GuestString(param.userMsgParam->msg)};
        break;
    case SaveDataDialogMode::SYSTEM_MSG:
        sub_state = MakeSystemState(*param.sysMsgParam, disp_type, enable_back);
        break;
    case SaveDataDialogMode::ERROR_CODE:
        sub_state = ErrorMessage{ErrorText(param.errorCodeParam->errorCode)};
        break;
    case SaveDataDialogMode::PROGRESS_BAR: {
        // Held through a pointer because the progress value is atomic and cannot be moved along
        // with the state.
        auto bar = std::make_unique<ProgressBar>();
        const auto& game = *param.progBarParam;
        // The game's own text wins over the standard message types.
        if (game.msg != nullptr) {
            bar->msg = GuestString(game.msg);
        } else if (game.sysMsgType == 2) {
            bar->msg = LocalizedText("Restoring saved data...");
        } else if (game.sysMsgType == 1) {
            bar->msg = ByPurpose(disp_type, "Saving...", "Loading...", "Deleting...");
        }
        sub_state = std::move(bar);
        break;
    }
    default:
        break;
    }
}

// Null for every dialog that is not a progress bar.
SaveDataDialogState::ProgressBar* SaveDataDialogState::GetProgressBar() {
    auto* bar = std::get_if<std::unique_ptr<ProgressBar>>(&sub_state);
    return bar != nullptr ? bar->get() : nullptr;
}

// Ends a dialog that is still bound and takes the window off the layer list, which would otherwise
// keep a pointer to a destroyed object.
SaveDialogUi::~SaveDialogUi() {
    Finish(0);
}

// Takes over the built state and starts drawing. The old result is cleared and the new state
// stored before the status turns RUNNING, so a thread that sees RUNNING also sees the new state.
void SaveDialogUi::Open(std::unique_ptr<SaveDataDialogState>* slot,
                        std::unique_ptr<SaveDataDialogState> built, std::atomic<Status>* new_status,
                        SaveDialogResult* new_result) {
    std::scoped_lock guard{draw_lock};
    *new_result = SaveDialogResult{};
    *slot = std::move(built);
    new_status->store(Status::RUNNING, std::memory_order_release);
    state = slot;
    status = new_status;
    result = new_result;
    first_render = true;
    ImGui::Layer::AddLayer(this);
}

// Ends the dialog from a button, from the game's Close or from the destructor. The bindings stay
// in place, because Draw still uses them after a button has called this.
void SaveDialogUi::Finish(std::int32_t button_id, Result answer) {
    std::scoped_lock guard{draw_lock};
    if (result != nullptr && state != nullptr && *state != nullptr) {
        const SaveDataDialogState& shown = **state;
        result->mode = shown.mode;
        result->result = answer;
        result->button_id = button_id;
        result->user_data = shown.user_data;
        // In the list the chosen row has already stored its name. Other dialogs concern the first
        // save they were given, so its name is reported.
        if (shown.mode != SaveDataDialogMode::LIST && !shown.save_list.empty()) {
            result->dir_name = shown.save_list.front().dir_name;
        }
    }
    if (status != nullptr) {
        // Gives the cursor back once: a second call finds FINISHED and leaves it alone.
        if (status->load() == Status::RUNNING) {
            Orvane::Window::FreeCursor(false);
        }
        // Comes after the result fields, with release order, so a caller that reads FINISHED finds
        // the result complete.
        status->store(Status::FINISHED, std::memory_order_release);
    }
    ImGui::Layer::RemoveLayer(this);
}

// Drops the pointers without touching what they point at; Draw returns early from then on.
void SaveDialogUi::Unbind() {
    std::scoped_lock guard{draw_lock};
    state = nullptr;
    status = nullptr;
    result = nullptr;
}

// Which face button means back depends on a setting of the game.
bool SaveDialogUi::BackPressed() const {
    using Frontend::ImGuiPlatform::Key;
    return Frontend::ImGuiPlatform::IsKeyPressed(
        Orvane::MenuText::GameFlag() ? Key::GamepadFaceDown : Key::GamepadFaceRight);
}

void SaveDialogUi::Draw() {
    std::scoped_lock guard{draw_lock};
    // The layer can still be listed after the dialog has ended or been unbound, so each frame
    // checks again under the lock.
    if (status == nullptr || status->load() != Status::RUNNING || state == nullptr ||
        *state == nullptr) {
        return;
    }
    const SaveDataDialogState& shown = **state;
    const ImGuiIO& io = ImGui::GetIO();
    // On a 1280x720 display the list gets 1080x620; on 1920x1080 it reaches its limit of 1100x700.
    // The other dialogs stay within 600x300.
    ImVec2 size =
        shown.mode == SaveDataDialogMode::LIST
            ? ImVec2(std::min(io.DisplaySize.x - 200.0f, 1100.0f),
                     std::min(io.DisplaySize.y - 100.0f, 700.0f))
            : ImVec2(std::min(io.DisplaySize.x, 600.0f), std::min(io.DisplaySize.y, 300.0f));
    if (CommonDialog::BeginDialogWindow("Save Data Dialog##SaveDataDialog", size, first_render)) {
        // Swings between 0 and 1, taking about 9.4 seconds for a full cycle.
        const float x = (std::cos(static_cast<float>(ImGui::GetTime()) / 1.5f) + 1.0f) / 2.0f;
        // Stretches x to about -0.794..0.794, whose cube is -0.5..0.5, so k covers 0 to 1 and
        // lingers around the middle.
        const float base = x * 1.587401f - 0.7937f;
        const float k = base * base * base + 0.5f;
        const auto grey = [](float level) {
            const int value = static_cast<int>(level);
            return IM_COL32(value, value, value, 255);
        };
        const ImVec2 padding = ImGui::GetStyle().WindowPadding;
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // The corners pulse between dark greys, at most 39 of 255. The padding is added back so
        // that the gradient reaches the window's edges.
        ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
            ImVec2(cursor.x - padding.x, cursor.y - padding.y),
            ImVec2(cursor.x + avail.x + padding.x, cursor.y + avail.y + padding.y),
            grey(19.0f - 14.0f * k), grey(7.0f * k), grey(3.0f + 36.0f * k), grey(5.0f - 5.0f * k));

        ImGui::Separator();
        ImGui::SetWindowFontScale(1.7f);
        const std::string heading = ByPurpose(shown.disp_type, "Save", "Load", "Delete");
        if (!heading.empty()) {
            ImGui::TextUnformatted(heading.c_str());
        }
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();

        ImGui::BeginGroup();
        const auto& sub = shown.sub_state;
        // std::get throws if sub_state holds another alternative, so each case relies on the
        // constructor having filled it for this mode.
        switch (shown.mode) {
        case SaveDataDialogMode::LIST:
            DrawList();
            break;
        case SaveDataDialogMode::USER_MSG:
            DrawUser(std::get<SaveDataDialogState::UserMessage>(sub));
            break;
        case SaveDataDialogMode::SYSTEM_MSG:
            DrawSystem(std::get<SaveDataDialogState::SystemState>(sub));
            break;
        case SaveDataDialogMode::ERROR_CODE:
            DrawError(std::get<SaveDataDialogState::ErrorMessage>(sub));
            break;
        case SaveDataDialogMode::PROGRESS_BAR:
            DrawProgress(*std::get<std::unique_ptr<SaveDataDialogState::ProgressBar>>(sub));
            break;
        default:
            ImGui::TextColored(ImVec4(1.0f, 0.0f, 0.0f, 1.0f), "!!!Unknown dialog mode!!!");
            break;
        }
        ImGui::EndGroup();
    }
    // Stands outside the test because ImGui requires End for each Begin, even when the window is
    // collapsed.
    ImGui::End();
    first_render = false;
    // A button ended the dialog during this frame. The state is dropped only now, since the
    // drawing methods were still holding references into it.
    if (status != nullptr && status->load() == Status::FINISHED) {
        *state = std::make_unique<SaveDataDialogState>();
        Unbind();
    }
}

void SaveDialogUi::DrawList() {
    const SaveDataDialogState& shown = **state;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves 31 below the rows for the separator and the Back button, which is 23 high.
    ImGui::BeginChild("##ScrollingRegion", ImVec2(avail.x, avail.y - 31.0f), false,
                      ImGuiWindowFlags_NavFlattened);
    int row = 0;
    std::vector<ImGuiID> ids;
    if (shown.new_item) {
        // Computed in the same child window and from the same number as in DrawItem, so that the
        // focus code can address the row.
        ids.push_back(ImGui::GetCurrentWindow()->GetID(row));
        DrawItem(row++, *shown.new_item, true);
        // The row was picked and Finish has run, so the rest is skipped; EndChild must still
        // balance BeginChild.
        if (status->load() != Status::RUNNING) {
            ImGui::EndChild();
            return;
        }
    }
    // 1 when the row for a new save comes first, otherwise 0; it converts an index in save_list to
    // a row number.
    const int first_save = row;
    for (const auto& item : shown.save_list) {
        ids.push_back(ImGui::GetCurrentWindow()->GetID(row));
        DrawItem(row++, item, true);
        if (status->load() != Status::RUNNING) {
            ImGui::EndChild();
            return;
        }
    }
    // Focus is placed on the first frame alone; later it belongs to the user.
    if (first_render && !ids.empty()) {
        std::optional<int> focus;
        const int rows = static_cast<int>(ids.size());
        if (const auto* value = std::get_if<std::int32_t>(&shown.focus_pos)) {
            switch (*value) {
            // 0 and 2 take the first row, 1 and 3 the last.
            case 0:
            case 2:
                focus = 0;
                break;
            case 1:
            case 3:
                focus = rows < 2 ? 0 : rows - 1;
                break;
            // The oldest save. With equal times the later row wins: after a new-save row, times
            // 30, 10, 10 give row 3.
            case 5: {
                focus = 0;
                std::int64_t oldest = INT64_MAX;
                for (std::size_t i = 0; i < shown.save_list.size(); ++i) {
                    if (shown.save_list[i].last_write <= oldest) {
                        oldest = shown.save_list[i].last_write;
                        focus = first_save + static_cast<int>(i);
                    }
                }
                break;
            }
            // The newest save. The strict comparison keeps the earlier of two equal times, and the
            // first row stays chosen if no time is above zero.
            default: {
                focus = 0;
                std::int64_t newest = 0;
                for (std::size_t i = 0; i < shown.save_list.size(); ++i) {
                    if (shown.save_list[i].last_write > newest) {
                        newest = shown.save_list[i].last_write;
                        focus = first_save + static_cast<int>(i);
                    }
                }
                break;
            }
            }
        } else if (const auto* name = std::get_if<std::string>(&shown.focus_pos)) {
            // An empty name selects the first row; a name that matches no save leaves the focus
            // unset.
            if (name->empty()) {
                focus = 0;
            }
            for (std::size_t i = 0; i < shown.save_list.size() && !name->empty(); ++i) {
                if (shown.save_list[i].dir_name == *name) {
                    focus = first_save + static_cast<int>(i);
                    break;
                }
            }
        }
        if (focus) {
            CommonDialog::FocusDialogItem(ids[static_cast<std::size_t>(*focus)]);
        }
    }
    ImGui::EndChild();
    ImGui::Separator();
    // Back is offered unless the game explicitly withheld it.
    if (shown.enable_back.value_or(true)) {
        const std::string back = LocalizedText("Back");
        const float width = std::max(100.0f, ImGui::CalcTextSize(back.c_str()).x) + 14.0f;
        ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x - width);
        if (ImGui::Button(back.c_str(), ImVec2(width, 23.0f))) {
            // Finish does not touch the name in list mode, so it is cleared here to keep a
            // cancelled list from reporting a save.
            result->dir_name.clear();
            Finish(0, Result::USER_CANCELED);
            return;
        }
        // The back key moves the focus to the Back button instead of closing the list, so leaving
        // takes a confirming press.
        if (BackPressed()) {
            CommonDialog::FocusLastDialogItem();
        }
    }
}

// Draws one row with ImGui's internal calls, as a single item that holds picture and texts.
// `clickable` separates the list from the dialogs that merely show the save they concern.
void SaveDialogUi::DrawItem(int id, const SaveDataDialogState::Item& item, bool clickable) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImGuiID row_id = window->GetID(id);
    const ImRect rect(c, ImVec2(c.x + w, c.y + 89.0f));
    // Reserves the row's place first, so the layout moves on even if the row turns out to be
    // invisible.
    ImGui::ItemSize(ImVec2(w - 8.0f, kRowHeight));
    // False when the row is scrolled out of view; nothing of it is drawn then.
    if (!ImGui::ItemAdd(rect, row_id)) {
        return;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(c.x + 8.0f, c.y + 2.0f), ImVec2(c.x + w - 8.0f, c.y + 87.0f),
                        ImGui::GetColorU32(ImVec4(0.3f, 0.3f, 0.3f, 0.3f)));
    if (clickable) {
        bool hovered = false;
        bool held = false;
        if (ImGui::ButtonBehavior(rect, row_id, &hovered, &held)) {
            // Name and parameters go into the result before Finish, because GetResult may read
            // them as soon as the status is FINISHED.
            result->dir_name = item.dir_name;
            result->param = item.param_sfo;
            Finish(0, Result::OK);
        }
        ImGui::RenderNavHighlight(rect, row_id);
    }
    const ImVec2 p(c.x + 8.0f, c.y + 2.0f);
    if (item.icon) {
        const ImGui::TextureImage image = item.icon.GetTexture();
        draw->AddImage(image.texture_id, p, ImVec2(p.x + kIconWidth, p.y + kIconHeight));
    } else {
        draw->AddRectFilled(p, ImVec2(p.x + kIconWidth, p.y + kIconHeight),
                            ImGui::GetColorU32(ImVec4(0.7f, 0.7f, 0.7f, 0.7f)));
    }
    const float x = p.x + kTextOffset;
    float y = 2.0f;
    if (!item.title.empty()) {
        ImGui::SetWindowFontScale(1.5f);
        ImGui::RenderText(ImVec2(x, p.y + y), item.title.c_str());
        // Continues from the height of the title's larger font; a row without a title starts its
        // texts at the top.
        y = 0.95f * ImGui::GetFontSize() + 2.0f;
    }
    ImGui::SetWindowFontScale(1.1f);
    if (item.is_corrupted) {
        y -= 0.285f * ImGui::GetFontSize();
        // Pulses between 0 and 38, so the red part runs from 216 to 254 and stays within a byte.
        const auto v = static_cast<int>(
            std::abs(std::sin(static_cast<float>(ImGui::GetTime())) * 0.15f * 255.0f));
        const std::string corrupted = LocalizedText("Corrupted");
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(216 + v, v, v, 255));
        ImGui::RenderText(ImVec2(x, p.y + y), corrupted.c_str());
        ImGui::PopStyleColor();
        y += 0.76f * ImGui::GetFontSize();
    }
    // Date and size share a line with a gap of 15; without a date the size moves to the left edge.
    const auto date_line = [&](float at) {
        float offset = 0.0f;
        if (!item.date.empty()) {
            ImGui::RenderText(ImVec2(x, p.y + at), item.date.c_str());
            offset = ImGui::CalcTextSize(item.date.c_str()).x + 15.0f;
        }
        ImGui::RenderText(ImVec2(x + offset, p.y + at), item.size.c_str());
    };
    const std::int32_t style = (*state)->item_style;
    // Style 1 puts the subtitle above the date line, and the line keeps its place even if the
    // subtitle is empty. Style 0 puts the subtitle below; other styles omit it.
    if (style == 1) {
        if (!item.subtitle.empty()) {
            ImGui::RenderText(ImVec2(x, p.y + y), item.subtitle.c_str());
        }
        y += 0.95f * ImGui::GetFontSize();
        date_line(y);
    } else {
        date_line(y);
        if (style == 0 && !item.subtitle.empty()) {
            ImGui::RenderText(ImVec2(x, p.y + y + 0.95f * ImGui::GetFontSize()),
                              item.subtitle.c_str());
        }
    }
    // The scale belongs to the window and would carry over to whatever is drawn next.
    ImGui::SetWindowFontScale(1.0f);
    if (clickable && ImGui::IsItemHovered()) {
        draw->AddRect(rect.Min, rect.Max, ImGui::GetColorU32(ImGuiCol_Border), 0.0f, 0, 2.0f);
    }
}

// Shows the save a message is about: the first listed one, which is also the one Finish reports,
// or else the new save. With neither, nothing is drawn.
void SaveDialogUi::DrawFirstRow() {
    const SaveDataDialogState& shown = **state;
    if (!shown.save_list.empty()) {
        DrawItem(0, shown.save_list.front(), false);
    } else if (shown.new_item) {
        DrawItem(0, *shown.new_item, false);
    }
}

void SaveDialogUi::DrawMessage(const std::string& msg, bool red, float reserve) {
    if (msg.empty()) {
        return;
    }
    const ImVec4 red_text{1.0f, 0.0f, 0.0f, 1.0f};
    CommonDialog::DrawDialogText(msg, reserve, red ? &red_text : nullptr);
}

// Draws the game's own message with its choice of buttons. Type 2 has none, so the message gets
// the full height and the dialog waits for the game to close it.
void SaveDialogUi::DrawUser(const SaveDataDialogState::UserMessage& user) {
    DrawFirstRow();
    const bool buttons = user.button_type != 2;
    DrawMessage(user.msg, user.msg_type == 1, buttons ? kMessageReserve : 0.0f);
    if (!buttons) {
        return;
    }
    const ImVec2 window = ImGui::GetWindowSize();
    const bool two = user.button_type == 1 || user.button_type == 3;
    // Half the width of the button row: 100 for two buttons of 100, 50 for one.
    ImGui::SetCursorPos(
        ImVec2(window.x / 2.0f - (two ? 100.0f : 50.0f), window.y - kButtonsFromBottom));
    const bool old_game = BuiltBefore450();
    ImGui::BeginGroup();
    if (user.button_type == 1) {
        if (ImGui::Button(LocalizedText("Yes").c_str(), kButtonSize)) {
            Finish(1);
        }
        ImGui::SameLine();
        if (ImGui::Button(LocalizedText("No").c_str(), kButtonSize)) {
            // Older games learn of No as a cancelled dialog, newer ones as button 2.
            if (old_game) {
                Finish(0, Result::USER_CANCELED);
            } else {
                Finish(2);
            }
        }
        // No is the last item drawn, so it holds the focus at first and regains it on the back
        // key.
        if (first_render || BackPressed()) {
            CommonDialog::FocusLastDialogItem();
        }
    } else {
        if (ImGui::Button(LocalizedText("OK").c_str(), kButtonSize)) {
            // The older answer applies to a lone OK; next to Cancel, OK must report 1 or the two
            // could not be told apart.
            if (user.button_type == 0 && old_game) {
                Finish(0, Result::USER_CANCELED);
            } else {
                Finish(1);
            }
        }
        // Placed before Cancel is drawn, so that the initial focus lands on OK.
        if (first_render) {
            CommonDialog::FocusLastDialogItem();
        }
        if (user.button_type == 3) {
            ImGui::SameLine();
            if (ImGui::Button(LocalizedText("Cancel").c_str(), kButtonSize)) {
                Finish(0, Result::USER_CANCELED);
            }
            if (BackPressed()) {
                CommonDialog::FocusLastDialogItem();
            }
        }
    }
    ImGui::EndGroup();
}

void SaveDialogUi::DrawSystem(const SaveDataDialogState::SystemState& system) {
    DrawFirstRow();
    DrawMessage(system.msg, false, kMessageReserve);
    // One for OK or Yes and one for No or Cancel. Type 5 without Cancel gives 0 and stops here.
    const int count = (system.without_ok ? 0 : 1) + (system.yes_no || system.with_cancel ? 1 : 0);
    if (count == 0) {
        return;
    }
    const ImVec2 window = ImGui::GetWindowSize();
    ImGui::SetCursorPos(
        ImVec2(window.x / 2.0f - 50.0f * static_cast<float>(count), window.y - kButtonsFromBottom));
    ImGui::BeginGroup();
    if (!system.without_ok) {
        if (ImGui::Button(LocalizedText(system.yes_no ? "Yes" : "OK").c_str(), kButtonSize)) {
            // Only types flagged legacy_ok change their answer for older games; Yes reports 1 for
            // all games.
            if (system.legacy_ok && BuiltBefore450()) {
                Finish(0, Result::USER_CANCELED);
            } else {
                Finish(1);
            }
        }
        ImGui::SameLine();
    }
    if (system.yes_no) {
        if (ImGui::Button(LocalizedText("No").c_str(), kButtonSize)) {
            if (BuiltBefore450()) {
                Finish(0, Result::USER_CANCELED);
            } else {
                Finish(2);
            }
        }
    } else if (system.with_cancel) {
        if (ImGui::Button(LocalizedText("Cancel").c_str(), kButtonSize)) {
            Finish(0, Result::USER_CANCELED);
        }
    }
    // The last button drawn takes the focus: No or Cancel where present, otherwise OK.
    if (first_render || BackPressed()) {
        CommonDialog::FocusLastDialogItem();
    }
    ImGui::EndGroup();
}

// An error leaves nothing to choose, so there is one OK button, reported as cancelled to older
// games and as button 1 to newer ones.
void SaveDialogUi::DrawError(const SaveDataDialogState::ErrorMessage& error) {
    DrawFirstRow();
    DrawMessage(error.msg, false, kMessageReserve);
    const ImVec2 window = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2(window.x / 2.0f - 50.0f, window.y - kButtonsFromBottom));
    if (ImGui::Button(LocalizedText("OK").c_str(), kButtonSize)) {
        if (BuiltBefore450()) {
            Finish(0, Result::USER_CANCELED);
        } else {
            Finish(1);
        }
    }
    if (first_render) {
        CommonDialog::FocusLastDialogItem();
    }
}

// Has no buttons: the user cannot end it, and it stays until the game closes it.
void SaveDialogUi::DrawProgress(const SaveDataDialogState::ProgressBar& bar) {
    DrawFirstRow();
    DrawMessage(bar.msg, false, kMessageReserve);
    const ImVec2 window = ImGui::GetWindowSize();
    // A margin of a tenth on the left and a width of eight tenths centre the bar.
    ImGui::SetCursorPos(ImVec2(window.x * 0.099999994f, window.y - kButtonsFromBottom));
    // The game changes the value from its own calls while this draws, hence the atomic read; 65
    // becomes 0.65.
    const float fraction = static_cast<float>(bar.progress.load()) / 100.0f;
    ImGui::ProgressBar(fraction, ImVec2(window.x * 0.8f, kButtonHeight));
}

} // namespace Libraries::SaveData::Dialog
