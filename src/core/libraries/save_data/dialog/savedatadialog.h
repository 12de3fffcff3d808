// The save-data dialog library "libSceSaveDataDialog": the game opens one dialog at a time (a
// list of saves, its own message, a standard save-data message, an error code or a progress
// bar), follows its status and collects the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/save_data/savedata.h"
#include "core/libraries/system/commondialog.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::SaveData::Dialog {

// Read straight from the game's record, so a variable of this type can hold a value that is not
// listed.
enum class SaveDataDialogMode : std::int32_t {
    INVALID = 0,
    LIST = 1,
    USER_MSG = 2,
    SYSTEM_MSG = 3,
    ERROR_CODE = 4,
    PROGRESS_BAR = 5,
};

// Picks between the save, load and delete wording; another value leaves the heading and such
// messages empty.
enum class DialogType : std::int32_t {
    SAVE = 1,
    LOAD = 2,
    DELETE = 3,
};

struct OrbisSaveDataDialogNewItem {
    // Null gives the row the localized "New Save".
    const char* title;
    // Used when it is not null and its size is within the limit; otherwise the game's own save
    // picture is tried.
    const void* iconBuf;
    std::uint64_t iconSize;
};

struct OrbisSaveDataDialogItems {
    std::int32_t userId;
    std::int32_t pad0;
    // Null selects the running game's own saves.
    const char* titleId;
    const SaveDataDirName* dirName;
    std::uint32_t dirNameNum;
    std::int32_t pad1;
    const OrbisSaveDataDialogNewItem* newItem;
    // The value 6 means the row named by focusPosDirName; other values choose by position or by
    // time of writing.
    std::int32_t focusPos;
    std::int32_t pad2;
    const SaveDataDirName* focusPosDirName;
    std::int32_t itemStyle;
};
// Offsets follow the game's layout: two 4-byte fields, two pointers and two more 4-byte fields put
// newItem at 32.
static_assert(offsetof(OrbisSaveDataDialogItems, newItem) == 32 &&
              offsetof(OrbisSaveDataDialogItems, itemStyle) == 56);

struct OrbisSaveDataDialogUserMessageParam {
    // 0 is OK, 1 is Yes and No, 2 is no button, 3 is OK and Cancel.
    std::int32_t buttonType;
    std::int32_t msgType;
    const char* msg;
};

struct OrbisSaveDataDialogSystemMessageParam {
    std::uint32_t sysMsgType;
    std::uint32_t pad;
    // The number of save blocks for the messages that state the space required.
    std::uint64_t value;
};

struct OrbisSaveDataDialogErrorCodeParam {
    std::int32_t errorCode;
};

struct OrbisSaveDataDialogProgressBarParam {
    std::int32_t barType;
    std::int32_t pad;
    const char* msg;
    // Consulted when msg is null.
    std::int32_t sysMsgType;
};
static_assert(offsetof(OrbisSaveDataDialogProgressBarParam, sysMsgType) == 16);

struct OrbisSaveDataDialogOptionParam {
    // Zero permits going back; another value withholds it.
    std::int32_t back;
};

struct OrbisSaveDataDialogParam {
    CommonDialog::BaseParam baseParam;
    std::uint32_t size;
    SaveDataDialogMode mode;
    DialogType dispType;
    std::int32_t pad;
    const void* animParam;
    const OrbisSaveDataDialogItems* items;
    const OrbisSaveDataDialogUserMessageParam* userMsgParam;
    const OrbisSaveDataDialogSystemMessageParam* sysMsgParam;
    const OrbisSaveDataDialogErrorCodeParam* errorCodeParam;
    const OrbisSaveDataDialogProgressBarParam* progBarParam;
    void* userData;
    const OrbisSaveDataDialogOptionParam* optionParam;
    std::uint8_t reserved[24];
};
// The items offset of 72 leaves 48 bytes for baseParam, 16 for the four fields after it and 8 for
// animParam.
static_assert(sizeof(OrbisSaveDataDialogParam) == 152 &&
              offsetof(OrbisSaveDataDialogParam, items) == 72 &&
              offsetof(OrbisSaveDataDialogParam, optionParam) == 120);

struct OrbisSaveDataDialogResult {
    SaveDataDialogMode mode;
    std::int32_t result;
    // 1 for Yes or OK and 2 for No; 0 for a cancelled dialog, a row picked from the list, or a
    // close by the game.
    std::int32_t buttonId;
    std::int32_t pad;
    // Set by the game before the call, like param: they point at buffers to fill, and null skips
    // them.
    SaveDataDirName* dirName;
    SaveDataParam* param;
    void* userData;
};
static_assert(sizeof(OrbisSaveDataDialogResult) == 40);

std::int32_t sceSaveDataDialogClose();
std::int32_t sceSaveDataDialogGetResult(OrbisSaveDataDialogResult* result);
CommonDialog::Status sceSaveDataDialogGetStatus();
std::int32_t sceSaveDataDialogInitialize();
std::int32_t sceSaveDataDialogIsReadyToDisplay();
std::int32_t sceSaveDataDialogOpen(const OrbisSaveDataDialogParam* param);
std::int32_t sceSaveDataDialogProgressBarInc(std::int32_t target, std::uint32_t delta);
std::int32_t sceSaveDataDialogProgressBarSetValue(std::int32_t target, std::uint32_t rate);
std::int32_t sceSaveDataDialogTerminate();
CommonDialog::Status sceSaveDataDialogUpdateStatus();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::SaveData::Dialog
