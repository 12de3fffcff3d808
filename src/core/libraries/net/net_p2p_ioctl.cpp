/*
 * Carries out the P2P key requests on the keyring it is given and keeps no state of its own.
 * Requests that need no record are answered first, then a null record is refused, and the rest are
 * chosen by the low byte of the request. Small helpers read and write the record at fixed offsets:
 * the peer's address in the first bytes, the key at 16, the port at 32, the flags at 34 and the id
 * at 35.
 */
#include "core/libraries/net/net_p2p_ioctl.h"

#include <cstring>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/logging/log.h"
#include "core/libraries/net/net_log.h"

namespace Libraries::Net {

namespace {

using Core::Net::P2P::Endpoint;
using Core::Net::P2P::Key;
using Core::Net::P2P::PeerKey;

constexpr std::uint32_t IoctlENOENT = 2;
constexpr std::uint32_t IoctlEFAULT = 14;
constexpr std::uint32_t IoctlEINVAL = 22;

Key KeyOf(const std::uint8_t* argument) {
    Key key;
    std::memcpy(key.data(), argument + 16, 16);
    return key;
}

// Reads up to offset 35, the last byte of the record. The port is copied as raw bytes, so it stays
// in network byte order and needs no alignment.
PeerKey PeerKeyOf(const std::uint8_t* argument) {
    PeerKey entry;
    entry.key = KeyOf(argument);
    std::memcpy(&entry.port, argument + 32, 2);
    entry.flags = argument[34];
    entry.id = argument[35];
    return entry;
}

// Built field by field because the record keeps its family in byte 1 alone, which the callers
// compare with 2, while the host's structure needs its own family field.
Endpoint PeerOf(const std::uint8_t* argument) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_port, argument + 2, 2);
    std::memcpy(&in.sin_addr, argument + 4, 4);
    return Endpoint::FromRaw(&in, sizeof(in));
}

// With no key set the field is cleared, so the game does not read back its own old bytes as a key.
void WriteKey(std::uint8_t* argument, const std::optional<Key>& key) {
    if (key) {
        std::memcpy(argument + 16, key->data(), 16);
    } else {
        std::memset(argument + 16, 0, 16);
    }
}

} // namespace

std::uint32_t P2PKeyIoctl(Core::Net::P2P::Keyring& keyring, std::uint16_t transport_port,
                          std::uint32_t request, std::uint8_t* argument) {
    // Bits 8 to 15 carry the request group: 0x200050C8 gives 0x50 and passes.
    if (((request >> 8) & 0xFF) != 0x50) {
        return IoctlEINVAL;
    }
    const std::uint8_t command = request & 0xFF;
    // Compared whole, because the removal request below shares the low byte 0xC8.
    if (request == 0x200050C8) {
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: enable (no-op)", request);
        return 0;
    }
    if (command == 0xD9) {
        keyring.SetCommunicationValue(0, false);
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: communication ID cleared", request);
        return 0;
    }
    if (argument == nullptr) {
        return IoctlEFAULT;
    }
    // The mask leaves out bit 20, so 0x802450C8 and 0x803450C8 both match. Other requests ending
    // in 0xC8 fall through to the unknown command.
    if ((request & 0xFFEF50FF) == 0x802450C8) {
        keyring.RemoveKeysWithId(argument[35]);
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: keys with id {} removed", request, argument[35]);
        return 0;
    }
    switch (command) {
    case 0xC9: {
        const PeerKey entry = PeerKeyOf(argument);
        keyring.SetDefaultKey(entry.key);
        keyring.AddPeerKey(*Endpoint::FromIPv4("127.0.0.1", 3658), entry);
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: default key set (id {})", request, entry.id);
        return 0;
    }
    case 0xCA:
        WriteKey(argument, keyring.GetDefaultKey());
        return 0;
    case 0xCB: {
        if (argument[1] != 2) {
            return IoctlEINVAL;
        }
        PeerKey entry = PeerKeyOf(argument);
        // Port 0 in the record stands for the transport's own port. Both are in network byte
        // order, so no conversion is needed.
        if (entry.port == 0) {
            entry.port = transport_port;
        }
        keyring.AddPeerKey(PeerOf(argument), entry);
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: key for peer {} added (id {}, flags {:#x})", request,
                  FormatSockaddr(argument, 16), entry.id, entry.flags);
        return 0;
    }
    case 0xCC: {
        if (argument[1] != 2) {
            return IoctlEINVAL;
        }
        // Peer, key and id are all passed on, and a removal that finds nothing is reported to the
        // game as ENOENT.
        const bool released =
            keyring.RemovePeerKey(PeerOf(argument), KeyOf(argument), argument[35]);
        if (released) {
            LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: key for peer {} (id {}) released", request,
                      FormatSockaddr(argument, 16), argument[35]);
        } else {
            LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: key for peer {} (id {}) not installed", request,
                      FormatSockaddr(argument, 16), argument[35]);
        }
        return released ? 0 : IoctlENOENT;
    }
    case 0xCD:
        keyring.SetWildcardKey(KeyOf(argument));
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: wildcard key set", request);
        return 0;
    case 0xCE:
        WriteKey(argument, keyring.GetWildcardKey());
        return 0;
    case 0xCF:
    case 0xD0:
        // Writes only the first two bytes, already in network byte order; the rest of the record
        // stays as it was.
        std::memcpy(argument, &transport_port, 2);
        return 0;
    case 0xD8: {
        std::uint8_t digest[20];
        unsigned int size = 0;
        // HMAC-SHA1 over an empty message, keyed with the record's first 16 bytes. The digest is
        // 20 bytes long, which the buffer must hold.
        if (HMAC(EVP_sha1(), argument, 16, nullptr, 0, digest, &size) == nullptr) {
            return IoctlEINVAL;
        }
        // Joined by shifts, lowest byte first, so the value is the same on any host: a digest
        // starting 01 02 03 04 gives 0x04030201.
        const std::uint32_t value = static_cast<std::uint32_t>(digest[0]) |
                                    static_cast<std::uint32_t>(digest[1]) << 8 |
                                    static_cast<std::uint32_t>(digest[2]) << 16 |
                                    static_cast<std::uint32_t>(digest[3]) << 24;
        keyring.SetCommunicationValue(value, true);
        LOG_DEBUG(Lib_Net, "P2P ioctl {:#x}: communication ID set", request);
        return 0;
    }
    default:
        LOG_WARNING(Lib_Net, "P2P ioctl {:#x}: unknown command", request);
        return IoctlEINVAL;
    }
}

} // namespace Libraries::Net
