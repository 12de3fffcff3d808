/*
 * Answers the guest's questions about the network connection from the emulator settings and the
 * host facts that NetUtil gathers. The query functions check the guest pointer before writing
 * through it, then fill in a fixed value or a host value. Whether the guest counts as connected is
 * decided by a setting, not by probing the host. Callback registrations go through one helper into
 * two tables that share a lock, and the slot index becomes the id given to the guest. RegisterLib
 * finally binds the functions to their export names, including a long list of stubs.
 */
#include "core/libraries/network/netctl/netctl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/net/net_util.h"
#include "core/memory.h"

namespace Libraries::NetCtl {

namespace {

// Process-wide tables behind both registration calls; Register is the way in, and it keeps null
// functions out.
NetCtlCallbacks g_callbacks;

Net::NetUtil& Util() {
    return Net::NetUtil::Instance();
}

// A host text is cut to 15 characters so its NUL always fits; the rest of the 16 bytes is NUL.
void CopyPaddedText(OrbisNetCtlInfo* info, std::string_view text) {
    char padded[InfoWriteLimit]{};
    std::memcpy(padded, text.data(), std::min(text.size(), InfoWriteLimit - 1));
    // Copies the whole array rather than the text length, so leftovers of a longer earlier text in
    // the guest buffer are overwritten.
    std::memcpy(info->text, padded, sizeof(padded));
}

void CopyText(OrbisNetCtlInfo* info, std::string_view text) {
    const std::size_t length = std::min(text.size(), InfoWriteLimit - 1);
    std::memcpy(info->text, text.data(), length);
    info->text[length] = '\0';
}

// How many bytes the answer to `code` writes; 0 for an unsupported code.
std::size_t AnswerSize(std::int32_t code) {
    // These sizes must stay in step with the switch in sceNetCtlGetInfo, which relies on them to
    // check the guest memory before it writes. A code added there needs its size here, or its
    // write would go unchecked.
    switch (code) {
    case InfoCode::EtherAddr:
        return 6;
    case InfoCode::Device:
    case InfoCode::Mtu:
    case InfoCode::Link:
    case InfoCode::IpConfig:
    case InfoCode::HttpProxyConfig:
        return sizeof(std::uint32_t);
    case InfoCode::DhcpHostname:
    case InfoCode::HttpProxyServer:
        // The answer to these codes is an empty string, so a single NUL is all that gets written.
        return 1;
    case InfoCode::HttpProxyPort:
        return sizeof(std::uint16_t);
    case InfoCode::IpAddress:
    case InfoCode::Netmask:
    case InfoCode::DefaultRoute:
    case InfoCode::PrimaryDns:
    case InfoCode::SecondaryDns:
        // The upper bound for a text answer. CopyPaddedText fills it entirely, while CopyText may
        // stop earlier.
        return InfoWriteLimit;
    default:
        return 0;
    }
}

// The member pointer picks the table, so both kinds of callback share the same checks and the same
// way of returning the id.
std::int32_t Register(std::int32_t (NetCtlCallbacks::*add)(OrbisNetCtlCallback, void*),
                      OrbisNetCtlCallback func, void* arg, std::int32_t* cid) {
    // Checked before anything is added, so a bad id pointer cannot use up a slot whose id the
    // guest would never learn. Refusing a null function also matters to Add, where null marks a
    // free slot.
    if (func == nullptr || cid == nullptr || !Core::GuestCanWrite(cid, sizeof(*cid))) {
        return NetCtlError::InvalidAddr;
    }
    // One return value carries two meanings: 0 and up is the slot index, below 0 is an error code
    // to pass on. On an error the guest's id is left as it was.
    const std::int32_t slot = (g_callbacks.*add)(func, arg);
    if (slot < 0) {
        return slot;
    }
    *cid = slot;
    return 0;
}

} // namespace

// Takes the first free slot, so with slots 0 and 1 in use the new callback gets id 2. Nothing
// looks for duplicates: the same function added twice holds two slots with two ids. The search and
// the store happen under one lock, otherwise two threads could claim the same slot.
std::int32_t NetCtlCallbacks::Add(Table& table, OrbisNetCtlCallback func, void* arg) {
    std::scoped_lock lock{mutex};
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].func == nullptr) {
            table[i] = Slot{func, arg};
            return static_cast<std::int32_t>(i);
        }
    }
    // Reached only when no slot is free. Register tells this from an index by its sign, so the
    // code has to be negative.
    return NetCtlError::CallbackMax;
}

std::int32_t NetCtlCallbacks::AddCallback(OrbisNetCtlCallback func, void* arg) {
    return Add(regular, func, arg);
}

// Kept apart from the regular table, so ids are unique only within one kind: the first callback of
// each gets id 0.
std::int32_t NetCtlCallbacks::AddNpToolkitCallback(OrbisNetCtlCallback func, void* arg) {
    return Add(np_toolkit, func, arg);
}

// Both DNS queries report this constant, the same host NetUtil's address probe is named for, so
// the host's own resolver settings have no influence on the answer.
std::string_view FixedDnsAddress() {
    return Net::LocalAddressProbeHost;
}

// Returns whether GetLocalAddressText can be used afterwards. Callers must test the result before
// they read the text.
bool RefreshLocalAddress() {
    auto& util = Util();
    // While the setting says offline no new lookup is made, and an address found earlier still
    // counts. This branch serves sceNetCtlGetNatInfo in particular, since sceNetCtlGetInfo turns
    // offline callers away before it gets here.
    if (!EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork()) {
        return !util.GetLocalAddressText().empty();
    }
    return util.RetrieveLocalAddress();
}

// The order of the checks decides which error wins: a bad pointer gives InvalidAddr even when
// offline, and an unsupported code gives NotConnected when offline. When online, an unsupported
// code is logged and answered with 0, with nothing written.
std::int32_t sceNetCtlGetInfo(std::int32_t code, OrbisNetCtlInfo* info) {
    LOG_DEBUG(Lib_NetCtl, "code = {}", static_cast<std::uint32_t>(code));
    const std::size_t size = AnswerSize(code);
    // Only the bytes this code will write are tested, for example 4 for the MTU and 16 for an
    // address text, so a guest buffer shorter than the full structure passes if the answer fits.
    // An unsupported code has size 0 and needs only a non-null pointer. The test starts at info
    // itself, so it relies on the answer fields lying at the start of the structure.
    if (info == nullptr || (size != 0 && !Core::GuestCanWrite(info, size))) {
        return NetCtlError::InvalidAddr;
    }
    if (!EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork()) {
        return NetCtlError::NotConnected;
    }
    auto& util = Util();
    switch (code) {
    case InfoCode::Device:
        info->number = 0;
        break;
    case InfoCode::EtherAddr: {
        // Has to run before the getter, which hands out the address kept in NetUtil.
        util.RetrieveEthernetAddress();
        const auto address = util.GetEthernetAddress();
        // The length comes from the address object, while the guest memory was checked for 6
        // bytes, so the two have to agree.
        std::memcpy(info->ether_addr, address.data(), address.size());
        break;
    }
    case InfoCode::Mtu:
        // A fixed value; the host adapter is not asked.
        info->number = 1500;
        break;
    case InfoCode::Link:
        // An offline setting has already led to NotConnected above, so 0 comes out only if the
        // setting changes between the two reads.
        info->number = EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork() ? 1 : 0;
        break;
    case InfoCode::IpConfig:
        info->number = 1;
        LOG_DEBUG(Lib_NetCtl, "ip config: {}", info->number);
        break;
    case InfoCode::DhcpHostname:
        info->text[0] = '\0';
        LOG_DEBUG(Lib_NetCtl, "dhcp hostname: none");
        break;
    case InfoCode::IpAddress:
        // The loopback address goes in first, so the guest has a valid text even when the lookup
        // below fails. On success the padded copy replaces all 16 bytes, leaving no trace of it.
        CopyText(info, "127.0.0.1");
        if (RefreshLocalAddress()) {
            CopyPaddedText(info, util.GetLocalAddressText());
        } else {
            LOG_WARNING(Lib_NetCtl, "local ip: failed to retrieve");
        }
        break;
    case InfoCode::Netmask:
        // Unlike the local address, this query has no fallback text: if the lookup fails, the
        // buffer stays as the guest passed it and the call still returns 0. The default route
        // works the same way.
        if (util.RetrieveNetmask()) {
            // Held in a local so that the guest copy and the log line show the same text.
            const std::string text = util.GetNetmaskText();
            CopyPaddedText(info, text);
            LOG_DEBUG(Lib_NetCtl, "netmask: {}", text);
        } else {
            LOG_WARNING(Lib_NetCtl, "netmask: failed to retrieve");
        }
        break;
    case InfoCode::DefaultRoute:
        if (util.RetrieveDefaultGateway()) {
            const std::string text = util.GetDefaultGatewayText();
            CopyPaddedText(info, text);
            LOG_DEBUG(Lib_NetCtl, "default gateway: {}", text);
        } else {
            LOG_WARNING(Lib_NetCtl, "default gateway: failed to retrieve");
        }
        break;
    case InfoCode::PrimaryDns:
        // Uses the short copy, so bytes behind the terminator keep their former content, unlike in
        // the address and netmask answers.
        CopyText(info, FixedDnsAddress());
        LOG_DEBUG(Lib_NetCtl, "http primary dns: {}", FixedDnsAddress());
        break;
    case InfoCode::SecondaryDns:
        CopyText(info, FixedDnsAddress());
        LOG_DEBUG(Lib_NetCtl, "http secondary dns: {}", FixedDnsAddress());
        break;
    case InfoCode::HttpProxyConfig:
        info->number = 0;
        LOG_DEBUG(Lib_NetCtl, "http proxy config: {}", 0);
        break;
    case InfoCode::HttpProxyServer:
        info->text[0] = '\0';
        LOG_DEBUG(Lib_NetCtl, "http proxy server: none");
        break;
    case InfoCode::HttpProxyPort:
        // A 16-bit field, so only two bytes change, which is the size AnswerSize gives for this
        // code.
        info->port = 0;
        LOG_DEBUG(Lib_NetCtl, "http proxy config: {}", 0);
        break;
    default:
        LOG_ERROR(Lib_NetCtl, "{} unsupported code", static_cast<std::uint32_t>(code));
        break;
    }
    return 0;
}

// Does not demand a connection: offline callers get an answer too, built from what NetUtil already
// holds. The guest must set the size field before the call; it is compared but not changed.
std::int32_t sceNetCtlGetNatInfo(OrbisNetCtlNatInfo* natInfo) {
    // Must come before the size test, since that test already reads through the guest pointer.
    if (natInfo == nullptr || !Core::GuestCanWrite(natInfo, sizeof(*natInfo))) {
        return NetCtlError::InvalidAddr;
    }
    if (natInfo->size != sizeof(*natInfo)) {
        return NetCtlError::InvalidSize;
    }
    auto& util = Util();
    natInfo->nat_type = util.GetNatType();
    const std::uint32_t mapped = util.GetMappedAddress();
    // A mapped address of 0 means none is known, and the status follows from that: 1 with the
    // mapped address, 0 with a local substitute.
    if (mapped != 0) {
        natInfo->stun_status = 1;
        natInfo->mapped_addr = mapped;
    } else {
        natInfo->stun_status = 0;
        natInfo->mapped_addr = htonl(INADDR_LOOPBACK);
        in_addr local{};
        // The && keeps the text from being parsed unless the refresh reported one. inet_pton
        // returns 1 only for a well-formed address, so an unreadable text leaves the loopback
        // value in place.
        if (RefreshLocalAddress() &&
            inet_pton(AF_INET, util.GetLocalAddressText().c_str(), &local) == 1) {
            natInfo->mapped_addr = local.s_addr;
        }
    }
    LOG_DEBUG(Lib_NetCtl, "stun_status={} nat_type={} mapped_addr={:#x}",
              static_cast<std::int32_t>(natInfo->stun_status),
              static_cast<std::int32_t>(natInfo->nat_type), natInfo->mapped_addr);
    return 0;
}

// Being offline is a normal answer here and not an error as in sceNetCtlGetInfo: the guest reads 3
// when the setting says connected and 0 otherwise, with a return value of 0 in both cases.
std::int32_t sceNetCtlGetState(std::int32_t* state) {
    const bool connected = EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork();
    LOG_DEBUG(Lib_NetCtl, "connected = {}", connected);
    if (state == nullptr || !Core::GuestCanWrite(state, sizeof(*state))) {
        return NetCtlError::InvalidAddr;
    }
    *state = connected ? 3 : 0;
    return 0;
}

// The event type goes only into the log; with a valid pointer the guest reads error code 0
// whatever type it asks about.
std::int32_t sceNetCtlGetResult(std::int32_t eventType, std::int32_t* errorCode) {
    if (errorCode == nullptr || !Core::GuestCanWrite(errorCode, sizeof(*errorCode))) {
        return NetCtlError::InvalidAddr;
    }
    LOG_DEBUG(Lib_NetCtl, "(STUBBED) called eventType = {} ", eventType);
    *errorCode = 0;
    return 0;
}

// The id written to cid is the slot index in the regular table, so the first registration yields
// 0. That is a valid id, and success has to be read from the return value instead.
std::int32_t sceNetCtlRegisterCallback(OrbisNetCtlCallback func, void* arg, std::int32_t* cid) {
    return Register(&NetCtlCallbacks::AddCallback, func, arg, cid);
}

// Same contract as sceNetCtlRegisterCallback, but it fills the separate toolkit table, so filling
// one table leaves the other's slots free.
std::int32_t sceNetCtlRegisterCallbackForNpToolkit(OrbisNetCtlCallback func, void* arg,
                                                   std::int32_t* cid) {
    return Register(&NetCtlCallbacks::AddNpToolkitCallback, func, arg, cid);
}

std::int32_t sceNetCtlCheckCallback() {
    LOG_DEBUG(Lib_NetCtl, "(STUBBED) called");
    return 0;
}

std::int32_t sceNetCtlCheckCallbackForNpToolkit() {
    LOG_DEBUG(Lib_NetCtl, "(STUBBED) called");
    return 0;
}

// RegisterLib below refers to these names, so each one has to be declared before it. A function
// that gets a real body in this file must leave this list, or it would be defined twice.
LIB_STUB(Lib_NetCtl, Func_D8DCB6973537A3DC)
LIB_STUB(Lib_NetCtl, sceNetBweCheckCallbackIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweClearEventIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweFinishInternetConnectionTestIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweGetInfoIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweRegisterCallbackIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweSetInternetConnectionTestResultIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweStartInternetConnectionTestBandwidthTestIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweStartInternetConnectionTestIpcInt)
LIB_STUB(Lib_NetCtl, sceNetBweUnregisterCallbackIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlApAppInitWpaKey)
LIB_STUB(Lib_NetCtl, sceNetCtlApAppInitWpaKeyForQa)
LIB_STUB(Lib_NetCtl, sceNetCtlApAppStartWithRetry)
LIB_STUB(Lib_NetCtl, sceNetCtlApAppStartWithRetryPid)
LIB_STUB(Lib_NetCtl, sceNetCtlApCheckCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlApClearEvent)
LIB_STUB(Lib_NetCtl, sceNetCtlApGetConnectInfo)
LIB_STUB(Lib_NetCtl, sceNetCtlApGetInfo)
LIB_STUB(Lib_NetCtl, sceNetCtlApGetResult)
LIB_STUB(Lib_NetCtl, sceNetCtlApGetState)
LIB_STUB(Lib_NetCtl, sceNetCtlApInit)
LIB_STUB(Lib_NetCtl, sceNetCtlApRegisterCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlApRestart)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpCheckCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpClearEvent)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpGetInfo)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpGetResult)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpGetState)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpRegisterCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpStart)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpStartConf)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpStartWithRetry)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpStop)
LIB_STUB(Lib_NetCtl, sceNetCtlApRpUnregisterCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlApStop)
LIB_STUB(Lib_NetCtl, sceNetCtlApTerm)
LIB_STUB(Lib_NetCtl, sceNetCtlApUnregisterCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlCheckCallbackForLibIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlClearEventForLibIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlClearEventForNpToolkit)
LIB_STUB(Lib_NetCtl, sceNetCtlClearEventIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlConnectConfIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlConnectIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlConnectWithRetryIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlDisableBandwidthManagementIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlDisconnectIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlEnableBandwidthManagementIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetBandwidthInfoIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetEtherLinkMode)
LIB_STUB(Lib_NetCtl, sceNetCtlGetIfStat)
LIB_STUB(Lib_NetCtl, sceNetCtlGetInfoIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetInfoV6)
LIB_STUB(Lib_NetCtl, sceNetCtlGetInfoV6IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetNatInfoIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetNetEvConfigInfoIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetResultIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetResultV6)
LIB_STUB(Lib_NetCtl, sceNetCtlGetResultV6IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetScanInfoBssidForSsidListScanIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetScanInfoBssidIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetScanInfoByBssidIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetScanInfoForSsidListScanIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetScanInfoForSsidScanIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetState2IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetStateIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetStateV6)
LIB_STUB(Lib_NetCtl, sceNetCtlGetStateV6IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlGetWifiType)
LIB_STUB(Lib_NetCtl, sceNetCtlInit)
LIB_STUB(Lib_NetCtl, sceNetCtlIsBandwidthManagementEnabledIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlRegisterCallbackForLibIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlRegisterCallbackIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlRegisterCallbackV6)
LIB_STUB(Lib_NetCtl, sceNetCtlRegisterCallbackV6IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlScanIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlSetErrorNotificationEnabledIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlSetStunWithPaddingFlagIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlTerm)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallback)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallbackForLibIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallbackForNpToolkit)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallbackIpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallbackV6)
LIB_STUB(Lib_NetCtl, sceNetCtlUnregisterCallbackV6IpcInt)
LIB_STUB(Lib_NetCtl, sceNetCtlUnsetStunWithPaddingFlagIpcInt)

// Every library of the module registers under the module name libSceNetCtl; the V6 exports
// stand under both their own library and libSceNetCtl.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Holds the resolver and the module name for the calls below. The form with three arguments
    // names the library as well; the shorter one is for exports of libSceNetCtl itself.
    const LibExports add{sym, "libSceNetCtl"};
    // The first string identifies the export and must stay paired with its function: a mix-up
    // between two functions still compiles if their signatures match, and the guest would then
    // reach the wrong one.
    add("XtClSOC1xcU", "libSceNetBwe", sceNetBweCheckCallbackIpcInt);
    add("YALqoY4aeY0", "libSceNetBwe", sceNetBweClearEventIpcInt);
    add("ouyROWhGUbM", "libSceNetBwe", sceNetBweFinishInternetConnectionTestIpcInt);
    add("G4vltQ0Vs+0", "libSceNetBwe", sceNetBweGetInfoIpcInt);
    add("GqETL5+INhU", "libSceNetBwe", sceNetBweRegisterCallbackIpcInt);
    add("mEUt-phGd5E", "libSceNetBwe", sceNetBweSetInternetConnectionTestResultIpcInt);
    add("pQLJV5SEAqk", "libSceNetBwe", sceNetBweStartInternetConnectionTestBandwidthTestIpcInt);
    add("c+aYh130SV0", "libSceNetBwe", sceNetBweStartInternetConnectionTestIpcInt);
    add("0lViPaTB-R8", "libSceNetBwe", sceNetBweUnregisterCallbackIpcInt);
    // These five functions appear again further down without a library name, under the same
    // identifiers. A change to one registration has to be made in its twin too.
    add("Jy1EO5GdlcM", "libSceNetCtlV6", sceNetCtlGetInfoV6);
    add("H5yARg37U5g", "libSceNetCtlV6", sceNetCtlGetResultV6);
    add("+lxqIKeU9UY", "libSceNetCtlV6", sceNetCtlGetStateV6);
    add("1NE9OWdBIww", "libSceNetCtlV6", sceNetCtlRegisterCallbackV6);
    add("hIUVeUNxAwc", "libSceNetCtlV6", sceNetCtlUnregisterCallbackV6);
    add("iQw3iQPhvUQ", sceNetCtlCheckCallback);
    add("UF6H6+kjyQs", sceNetCtlCheckCallbackForLibIpcInt);
    add("vv6g8zoanL4", sceNetCtlClearEventForLibIpcInt);
    add("8OJ86vFucfo", sceNetCtlClearEventIpcInt);
    add("HCD46HVTyQg", sceNetCtlConnectConfIpcInt);
    add("ID+Gq3Ddzbg", sceNetCtlConnectIpcInt);
    add("aPpic8K75YA", sceNetCtlConnectWithRetryIpcInt);
    add("9y4IcsJdTCc", sceNetCtlDisableBandwidthManagementIpcInt);
    add("qOefcpoSs0k", sceNetCtlDisconnectIpcInt);
    add("x9bSmRSE+hc", sceNetCtlEnableBandwidthManagementIpcInt);
    add("eCUIlA2t5CE", sceNetCtlGetBandwidthInfoIpcInt);
    add("2EfjPXVPk3s", sceNetCtlGetEtherLinkMode);
    add("teuK4QnJTGg", sceNetCtlGetIfStat);
    add("obuxdTiwkF8", sceNetCtlGetInfo);
    add("xstcTqAhTys", sceNetCtlGetInfoIpcInt);
    add("Jy1EO5GdlcM", sceNetCtlGetInfoV6);
    add("arAQRFlwqaA", sceNetCtlGetInfoV6IpcInt);
    add("JO4yuTuMoKI", sceNetCtlGetNatInfo);
    add("x+cnsAxKSHo", sceNetCtlGetNatInfoIpcInt);
    add("hhTsdv99azU", sceNetCtlGetNetEvConfigInfoIpcInt);
    add("0cBgduPRR+M", sceNetCtlGetResult);
    add("NEtnusbZyAs", sceNetCtlGetResultIpcInt);
    add("H5yARg37U5g", sceNetCtlGetResultV6);
    add("vdsTa93atXY", sceNetCtlGetResultV6IpcInt);
    add("wP0Ab2maR1Y", sceNetCtlGetScanInfoBssidForSsidListScanIpcInt);
    add("Wn-+887Lt2s", sceNetCtlGetScanInfoBssidIpcInt);
    add("FEdkOG1VbQo", sceNetCtlGetScanInfoByBssidIpcInt);
    add("irV8voIAHDw", sceNetCtlGetScanInfoForSsidListScanIpcInt);
    add("L97eAHI0xxs", sceNetCtlGetScanInfoForSsidScanIpcInt);
    add("uBPlr0lbuiI", sceNetCtlGetState);
    add("JXlI9EZVjf4", sceNetCtlGetState2IpcInt);
    add("gvnJPMkSoAY", sceNetCtlGetStateIpcInt);
    add("+lxqIKeU9UY", sceNetCtlGetStateV6);
    add("O8Fk4w5MWss", sceNetCtlGetStateV6IpcInt);
    add("BXW9b3R1Nw4", sceNetCtlGetWifiType);
    add("gky0+oaNM4k", sceNetCtlInit);
    add("YtAnCkTR0K4", sceNetCtlIsBandwidthManagementEnabledIpcInt);
    add("UJ+Z7Q+4ck0", sceNetCtlRegisterCallback);
    add("WRvDk2syatE", sceNetCtlRegisterCallbackForLibIpcInt);
    add("rqkh2kXvLSw", sceNetCtlRegisterCallbackIpcInt);
    add("1NE9OWdBIww", sceNetCtlRegisterCallbackV6);
    add("ipqlpcIqRsQ", sceNetCtlRegisterCallbackV6IpcInt);
    add("reIsHryCDx4", sceNetCtlScanIpcInt);
    add("LJYiiIS4HB0", sceNetCtlSetErrorNotificationEnabledIpcInt);
    add("DjuqqqV08Nk", sceNetCtlSetStunWithPaddingFlagIpcInt);
    add("Z4wwCFiBELQ", sceNetCtlTerm);
    add("Rqm2OnZMCz0", sceNetCtlUnregisterCallback);
    add("urWaUWkEGZg", sceNetCtlUnregisterCallbackForLibIpcInt);
    add("by9cbB7JGJE", sceNetCtlUnregisterCallbackIpcInt);
    add("hIUVeUNxAwc", sceNetCtlUnregisterCallbackV6);
    add("Hjxpy28aID8", sceNetCtlUnregisterCallbackV6IpcInt);
    add("1HSvkN9oxO4", sceNetCtlUnsetStunWithPaddingFlagIpcInt);
    add("2Ny2lzU3o9w", Func_D8DCB6973537A3DC);
    // The toolkit exports live in a library of their own. Its register function is the one that
    // fills the second callback table.
    add("u5oqtlIP+Fw", "libSceNetCtlForNpToolkit", sceNetCtlCheckCallbackForNpToolkit);
    add("saYB0b2ZWtI", "libSceNetCtlForNpToolkit", sceNetCtlClearEventForNpToolkit);
    add("wIsKy+TfeLs", "libSceNetCtlForNpToolkit", sceNetCtlRegisterCallbackForNpToolkit);
    add("2oUqKR5odGc", "libSceNetCtlForNpToolkit", sceNetCtlUnregisterCallbackForNpToolkit);
    add("19Ec7WkMFfQ", "libSceNetCtlAp", sceNetCtlApCheckCallback);
    add("meFMaDpdsVI", "libSceNetCtlAp", sceNetCtlApClearEvent);
    add("hfkLVdXmfnU", "libSceNetCtlAp", sceNetCtlApGetConnectInfo);
    add("LXADzTIzM9I", "libSceNetCtlAp", sceNetCtlApGetInfo);
    add("4jkLJc954+Q", "libSceNetCtlAp", sceNetCtlApGetResult);
    add("AKZOzsb9whc", "libSceNetCtlAp", sceNetCtlApGetState);
    add("FdN+edNRtiw", "libSceNetCtlAp", sceNetCtlApInit);
    add("pmjobSVHuY0", "libSceNetCtlAp", sceNetCtlApRegisterCallback);
    add("r-pOyN6AhsM", "libSceNetCtlAp", sceNetCtlApStop);
    add("cv5Y2efOTeg", "libSceNetCtlAp", sceNetCtlApTerm);
    add("NpTcFtaQ-0E", "libSceNetCtlAp", sceNetCtlApUnregisterCallback);
    add("R-4a9Yh4tG8", "libSceNetCtlApIpcInt", sceNetCtlApAppInitWpaKey);
    add("5oLJoOVBbGU", "libSceNetCtlApIpcInt", sceNetCtlApAppInitWpaKeyForQa);
    add("YtTwZ3pa4aQ", "libSceNetCtlApIpcInt", sceNetCtlApAppStartWithRetry);
    add("sgWeDrEt24U", "libSceNetCtlApIpcInt", sceNetCtlApAppStartWithRetryPid);
    add("amqSGH8l--s", "libSceNetCtlApIpcInt", sceNetCtlApRestart);
    add("DufQZgH5ISc", "libSceNetCtlApIpcInt", sceNetCtlApRpCheckCallback);
    add("qhZbOi+2qLY", "libSceNetCtlApIpcInt", sceNetCtlApRpClearEvent);
    add("VQl16Q+qXeY", "libSceNetCtlApIpcInt", sceNetCtlApRpGetInfo);
    add("3pxwYqHzGcw", "libSceNetCtlApIpcInt", sceNetCtlApRpGetResult);
    add("LEn8FGztKWc", "libSceNetCtlApIpcInt", sceNetCtlApRpGetState);
    add("ofGsK+xoAaM", "libSceNetCtlApIpcInt", sceNetCtlApRpRegisterCallback);
    add("mjFgpqNavHg", "libSceNetCtlApIpcInt", sceNetCtlApRpStart);
    add("HMvaHoZWsn8", "libSceNetCtlApIpcInt", sceNetCtlApRpStartConf);
    add("9Dxg7XSlr2s", "libSceNetCtlApIpcInt", sceNetCtlApRpStartWithRetry);
    add("6uvAl4RlEyk", "libSceNetCtlApIpcInt", sceNetCtlApRpStop);
    add("8eyH37Ns8tk", "libSceNetCtlApIpcInt", sceNetCtlApRpUnregisterCallback);
}

} // namespace Libraries::NetCtl
