// The console's message-dialog library "libSceMsgDialog": one dialog at a time, a text with up
// to two buttons, a progress bar the game drives, or a fixed system message, drawn on the
// overlay and answered by the player.
#pragma once

#include <cstdint>

#include "core/libraries/system/commondialog.h"
#include "core/libraries/system/msgdialog_ui.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::MsgDialog {

constexpr std::uint64_t MsgDialogParamSize = 136;

struct ButtonsParam {
    const char* msg1;
    const char* msg2;
};

struct UserMessageParam {
    std::uint32_t buttonType;
    std::int32_t reserved;
    const char* msg;
    const ButtonsParam* buttonsParam;
};

struct ProgressBarParam {
    std::uint32_t barType;
    std::int32_t reserved;
    const char* msg;
};

struct SystemMessageParam {
    std::uint32_t sysMsgType;
};

struct MsgDialogParam {
    CommonDialog::BaseParam baseParam;
    std::uint64_t size;
    MsgDialogMode mode;
    std::int32_t reserved;
    const UserMessageParam* userMsgParam;
    const ProgressBarParam* progBarParam;
    const SystemMessageParam* sysMsgParam;
    std::uint8_t reserved2[48];
};
static_assert(sizeof(MsgDialogParam) == MsgDialogParamSize);

// Whether a record can be shown: OK, or the code Open answers without changing anything.
CommonDialog::Error Validate(const MsgDialogParam& param);

std::int32_t sceMsgDialogInitialize();
std::int32_t sceMsgDialogOpen(const MsgDialogParam* param);
std::int32_t sceMsgDialogClose();
std::int32_t sceMsgDialogGetResult(MsgDialogResult* result);
CommonDialog::Status sceMsgDialogGetStatus();
CommonDialog::Status sceMsgDialogUpdateStatus();
std::int32_t sceMsgDialogProgressBarInc(std::uint32_t target, std::uint32_t delta);
std::int32_t sceMsgDialogProgressBarSetValue(std::uint32_t target, std::uint32_t rate);
std::int32_t sceMsgDialogProgressBarSetMsg(std::uint32_t target, const char* msg);
std::int32_t sceMsgDialogTerminate();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::MsgDialog
