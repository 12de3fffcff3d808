// The P2P key ioctl: the game installs its peer, default and wildcard keys and its
// communication value, and reads back keys and the transport's port.
#pragma once

#include <cstdint>
#include <memory>

#include "core/net/p2p_frame.h"

namespace Libraries::Net {

// `argument` is the game's 36-byte request record, already checked writable by the caller
// (null allowed). `transport_port` in network byte order. Returns a console errno.
std::uint32_t P2PKeyIoctl(Core::Net::P2P::Keyring& keyring, std::uint16_t transport_port,
                          std::uint32_t request, std::uint8_t* argument);

} // namespace Libraries::Net
