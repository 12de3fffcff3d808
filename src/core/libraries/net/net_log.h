// The network library's log: failed calls logged with repeat counting, per-socket traffic
// totals reported at close, the first packet with each P2P peer, and readable text for the
// library's numbers (errnos, result codes, addresses, socket types, options, event bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/libraries/net/net_errno.h"

namespace Libraries::Net {

// The short name of a failing call from the compiler's function text:
// "s32 Libraries::Net::sceNetSendtoImpl(...)" gives "sceNetSendto".
std::string ShortFunctionName(std::string_view function);
void LogFailure(std::uint32_t error, const CallSite* location);

void CountTraffic(std::int32_t descriptor, bool sent, std::uint64_t bytes);
void NoteP2PPeer(std::int32_t descriptor, bool outgoing, const std::uint8_t* address,
                 std::uint32_t length);
void LogSocketClosed(std::int32_t descriptor);

std::string ErrnoName(std::uint32_t error);
std::string ResultText(std::uint32_t code);
std::string FormatSockaddr(const std::uint8_t* address, std::uint32_t length);
std::string SocketTypeName(std::uint32_t type);
std::string DescribeSocketOption(std::uint32_t level, std::uint32_t option);
std::string DescribeEpollEvents(std::uint32_t bits);

} // namespace Libraries::Net
