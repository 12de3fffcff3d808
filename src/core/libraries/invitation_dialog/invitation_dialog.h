// The console library "libSceInvitationDialog": the game opens the session-invitation dialog in
// send or receive mode, polls its status and reads which players were invited. The window the
// player sees is InvitationDialogUi.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/system/commondialog.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::InvitationDialog {

inline constexpr std::int32_t ModeSend = 1;
inline constexpr std::int32_t ModeReceive = 2;
inline constexpr std::int32_t AddressFixed = 1;
inline constexpr std::int32_t AddressUserSelect = 2;
inline constexpr std::size_t MaxRecipients = 16;
// The game's message and session id are read no further than this.
inline constexpr std::size_t MaxGuestTextLength = 8 * 1024;

using OnlineIdRecord = std::array<char, 20>; // 16 characters, a terminator, 3 more bytes

// The dialog being shown, shared by the library and its window.
struct InvitationDialogState {
    std::int32_t mode = 0;
    CommonDialog::Result result = CommonDialog::Result::OK;
    bool userSelect = false;
    std::vector<std::string> selectedOnlineIds;
    char friendFilter[64] = {};
    std::vector<Np::SessionInvitation> invitations;
    std::int32_t selectedInvitation = -1;
    std::string userMessage;
    std::int32_t userId = -1;
    std::string sessionId;
    std::uint64_t callbackArg = 0;
    std::uint32_t errorCode = 0;
    std::vector<OnlineIdRecord> onlineIds;
    std::vector<std::uint64_t> accountIds;
    std::vector<std::string> sentOnlineIds;
    std::vector<std::uint64_t> sentAccountIds;
};

struct OrbisInvitationDialogParam {
    CommonDialog::BaseParam base;
    std::uint32_t size;
    std::int32_t mode;
    std::int32_t userId;
    std::uint32_t pad;
    std::uint64_t callbackArg;
    const void* dataParam;
};
static_assert(offsetof(OrbisInvitationDialogParam, size) == 0x30);
static_assert(offsetof(OrbisInvitationDialogParam, callbackArg) == 0x40);
static_assert(offsetof(OrbisInvitationDialogParam, dataParam) == 0x48);

// The send information of Open (online ids) and OpenA (account ids); the word at 0x18 is the
// array with fixed recipients and the most the player may pick when the player picks.
struct OrbisInvitationDialogDataParam {
    const char* userMessage;
    const char* sessionId;
    std::int32_t addressType;
    std::uint32_t pad;
    union {
        const void* ids;
        std::uint32_t maxCount;
    };
    std::uint32_t idsCount;
    std::uint32_t pad2;
};
static_assert(offsetof(OrbisInvitationDialogDataParam, addressType) == 0x10);
static_assert(offsetof(OrbisInvitationDialogDataParam, ids) == 0x18);
static_assert(offsetof(OrbisInvitationDialogDataParam, idsCount) == 0x20);

struct OrbisInvitationDialogResult {
    std::uint64_t callbackArg;
    std::int32_t errorCode;
    std::int32_t status;
    void* sentOnlineIds;
};
static_assert(sizeof(OrbisInvitationDialogResult) == 0x18);

// The blocks the two result records point at: a count and up to 16 entries.
inline constexpr std::size_t SentEntriesAt = 0x04;
inline constexpr std::size_t SentEntrySize = 20;
inline constexpr std::size_t SentEntriesAtA = 0x08;
inline constexpr std::size_t SentEntrySizeA = 32;
inline constexpr std::size_t SentAccountIdAtA = 0x18;

std::int32_t sceInvitationDialogInitialize();
std::int32_t sceInvitationDialogOpen(const OrbisInvitationDialogParam* param);
std::int32_t sceInvitationDialogOpenA(const OrbisInvitationDialogParam* param);
std::uint32_t sceInvitationDialogUpdateStatus();
std::uint32_t sceInvitationDialogGetStatus();
std::int32_t sceInvitationDialogGetResult(OrbisInvitationDialogResult* result);
std::int32_t sceInvitationDialogGetResultA(OrbisInvitationDialogResult* result);
std::int32_t sceInvitationDialogClose();
std::int32_t sceInvitationDialogTerminate();

// The dialog the library shows now (tests read it).
const InvitationDialogState& CurrentState();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::InvitationDialog
