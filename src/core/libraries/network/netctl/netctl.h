// The console's network control (libSceNetCtl with its V6, NpToolkit, access-point and IPC
// libraries) and bandwidth estimation (libSceNetBwe): whether the console counts as connected
// (the connected_to_network setting), the host's real addresses, fixed MTU, DNS and proxy
// answers, the NAT information the NP libraries also read, and callback tables that keep
// registrations without ever calling them. Every other export is a logging stub.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::NetCtl {

namespace NetCtlError {
#include "core/libraries/network/netctl/netctl_errors.inc"
} // namespace NetCtlError

namespace InfoCode {
inline constexpr std::int32_t Device = 1;
inline constexpr std::int32_t EtherAddr = 2;
inline constexpr std::int32_t Mtu = 3;
inline constexpr std::int32_t Link = 4;
inline constexpr std::int32_t IpConfig = 11;
inline constexpr std::int32_t DhcpHostname = 12;
inline constexpr std::int32_t IpAddress = 14;
inline constexpr std::int32_t Netmask = 15;
inline constexpr std::int32_t DefaultRoute = 16;
inline constexpr std::int32_t PrimaryDns = 17;
inline constexpr std::int32_t SecondaryDns = 18;
inline constexpr std::int32_t HttpProxyConfig = 19;
inline constexpr std::int32_t HttpProxyServer = 20;
inline constexpr std::int32_t HttpProxyPort = 21;
} // namespace InfoCode

// The most bytes sceNetCtlGetInfo writes into the game's answer, whatever the code.
inline constexpr std::size_t InfoWriteLimit = 16;

// The game's answer buffer; only its first bytes are ever written.
union OrbisNetCtlInfo {
    std::uint32_t number;
    std::uint16_t port;
    std::uint8_t ether_addr[6];
    char text[InfoWriteLimit];
};

struct OrbisNetCtlNatInfo {
    std::uint32_t size;
    std::uint32_t stun_status;
    std::uint32_t nat_type;
    std::uint32_t mapped_addr;
};
static_assert(sizeof(OrbisNetCtlNatInfo) == 16);

// A guest function (event, argument); kept, never called.
using OrbisNetCtlCallback = void (*)(int event, void* arg);

// The two tables of 8 slots: a taken slot stays taken for the rest of the process.
class NetCtlCallbacks {
public:
    static constexpr int Slots = 8;
    // The slot index taken, or CallbackMax when all are taken.
    std::int32_t AddCallback(OrbisNetCtlCallback func, void* arg);
    std::int32_t AddNpToolkitCallback(OrbisNetCtlCallback func, void* arg);

private:
    struct Slot {
        OrbisNetCtlCallback func = nullptr;
        void* arg = nullptr;
    };
    using Table = std::array<Slot, Slots>;
    std::int32_t Add(Table& table, OrbisNetCtlCallback func, void* arg);

    Table np_toolkit{};
    Table regular{};
    std::mutex mutex;
};

// The DNS resolver answered for both DNS codes; the local-address probe connects to it too.
std::string_view FixedDnsAddress();

// Whether the host's local address towards the internet is known now. While the console counts
// as connected it is looked up again (a TCP connection towards the probe host); offline no
// connection is made and the address last found, if any, is what is known.
bool RefreshLocalAddress();

std::int32_t sceNetCtlGetInfo(std::int32_t code, OrbisNetCtlInfo* info);
std::int32_t sceNetCtlGetNatInfo(OrbisNetCtlNatInfo* natInfo);
std::int32_t sceNetCtlGetState(std::int32_t* state);
std::int32_t sceNetCtlGetResult(std::int32_t eventType, std::int32_t* errorCode);
std::int32_t sceNetCtlRegisterCallback(OrbisNetCtlCallback func, void* arg, std::int32_t* cid);
std::int32_t sceNetCtlRegisterCallbackForNpToolkit(OrbisNetCtlCallback func, void* arg,
                                                   std::int32_t* cid);
std::int32_t sceNetCtlCheckCallback();
std::int32_t sceNetCtlCheckCallbackForNpToolkit();
std::int32_t sceNetCtlUnregisterCallback();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::NetCtl
