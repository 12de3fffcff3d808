/*
 * Translates socket values between the guest's numbering and the Linux host's, and collects facts
 * about the host's network. The free functions are stateless: they convert families, types,
 * address records, message flags, options and events, and report failures as guest error numbers.
 * NetUtil keeps the collected facts behind one mutex. Its Retrieve methods query the host and
 * store a result only on success, while the getters return a copy of the last stored value without
 * querying again.
 */
#include "core/libraries/net/net_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Libraries::Net {

namespace {
// Two header bytes for length and family, then 104 for the path with its terminating null.
constexpr std::uint32_t GuestLocalLength = 106;
constexpr Error ErrEFAULT = 14;
// Guest numbers, not the host's: Linux uses 91 and 97 for these two names, so the errno macros
// cannot stand in for them.
constexpr Error ErrEPROTOTYPE = 41;
constexpr Error ErrEAFNOSUPPORT = 47;
} // namespace

std::optional<int> ToHostFamily(std::uint32_t guest_family) {
    switch (guest_family) {
    case GuestFamily::Local:
        return AF_UNIX;
    case GuestFamily::IPv4:
        return AF_INET;
    case GuestFamily::IPv6:
        return AF_INET6;
    default:
        return std::nullopt;
    }
}

// Checks family, type and protocol together and gives the host type. An IPv4 stream takes protocol
// 0 or TCP, so a stream with UDP yields ErrEPROTOTYPE, while an unknown type yields
// ErrEPROTONOSUPPORT. The protocol is kept as passed, so -1 on a P2P socket is stored as
// 0xFFFFFFFF.
OrError<SocketKind> ClassifySocket(std::uint32_t family, std::uint32_t type,
                                   std::int32_t protocol) {
    SocketKind kind{family, 0, static_cast<std::uint32_t>(protocol), false};
    if (family == GuestFamily::IPv4) {
        std::int32_t expected = 0;
        switch (type) {
        case GuestType::Stream:
            kind.type = SOCK_STREAM;
            expected = IPPROTO_TCP;
            break;
        case GuestType::Datagram:
            kind.type = SOCK_DGRAM;
            expected = IPPROTO_UDP;
            break;
        case GuestType::DatagramP2P:
            kind.type = SOCK_DGRAM;
            kind.p2p = true;
            break;
        case GuestType::StreamP2P:
            kind.type = SOCK_STREAM;
            kind.p2p = true;
            break;
        case GuestType::Raw:
            kind.type = SOCK_RAW;
            // Raw sockets return before the protocol check, so any protocol number is accepted and
            // passed on.
            return kind;
        default:
            return Core::Net::Host::ErrEPROTONOSUPPORT;
        }
        const bool fits =
            kind.p2p ? (protocol == 0 || protocol == -1) : (protocol == 0 || protocol == expected);
        if (!fits) {
            return ErrEPROTOTYPE;
        }
        return kind;
    }
    if (family == GuestFamily::Local &&
        (type == GuestType::Stream || type == GuestType::Datagram)) {
        kind.type = type == GuestType::Stream ? SOCK_STREAM : SOCK_DGRAM;
        // Local sockets ignore the requested protocol instead of refusing it.
        kind.protocol = 0;
        return kind;
    }
    return Core::Net::Host::ErrEPROTONOSUPPORT;
}

std::uint32_t GuestSocketType(int host_type, bool p2p) {
    if (host_type == SOCK_DGRAM) {
        return p2p ? GuestType::DatagramP2P : GuestType::Datagram;
    }
    if (host_type == SOCK_STREAM) {
        return p2p ? GuestType::StreamP2P : GuestType::Stream;
    }
    // Whatever is neither datagram nor stream counts as raw, and p2p has no effect on it.
    return GuestType::Raw;
}

// Guest records start with a length byte, which is not read here, and a family byte; the length
// argument alone decides how much may be read. Fields are copied bytewise because the guest
// pointer may be unaligned, and ports and addresses stay in network order throughout.
OrError<HostSockaddr> ToHostSockaddr(const std::uint8_t* address, std::uint32_t length) {
    if (address == nullptr) {
        return ErrEFAULT;
    }
    if (length < 2) {
        return Core::Net::Host::ErrEINVAL;
    }
    HostSockaddr out;
    switch (address[1]) {
    case GuestFamily::IPv4: {
        if (length < 16) {
            return Core::Net::Host::ErrEINVAL;
        }
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_port, address + 2, 2);
        std::memcpy(&in.sin_addr, address + 4, 4);
        std::memcpy(&out.address, &in, sizeof(in));
        out.length = sizeof(in);
        return out;
    }
    case GuestFamily::IPv6: {
        if (length < 28) {
            return Core::Net::Host::ErrEINVAL;
        }
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_port, address + 2, 2);
        std::memcpy(&in6.sin6_flowinfo, address + 4, 4);
        std::memcpy(&in6.sin6_addr, address + 8, 16);
        std::memcpy(&in6.sin6_scope_id, address + 24, 4);
        std::memcpy(&out.address, &in6, sizeof(in6));
        out.length = sizeof(in6);
        return out;
    }
    case GuestFamily::Local: {
        // The check above guarantees at least 2, so the subtraction cannot wrap; a length of
        // exactly 2 gives an empty path. The path ends at its first null or at the limit, so it
        // need not be terminated.
        const std::size_t limit = std::min<std::uint32_t>(length, GuestLocalLength) - 2;
        const auto* const path = address + 2;
        const std::size_t size = static_cast<std::size_t>(std::find(path, path + limit, 0) - path);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::memcpy(un.sun_path, path, size);
        std::memcpy(&out.address, &un, sizeof(un));
        // Family (2 bytes), path and terminating null: "/tmp/a" has 6 characters and gives 9. The
        // null comes from the zeroed un, whose 108-byte path is longer than the 104 bytes that can
        // be copied.
        out.length = static_cast<std::uint32_t>(size + 3);
        return out;
    }
    default:
        return ErrEAFNOSUPPORT;
    }
}

namespace {
// On entry *length is the room at destination, on return the full record size, even when the copy
// was cut short. With room for 8 bytes, a 16-byte record writes 8 and reports 16, so the caller
// can see the truncation. A null destination only receives the size.
void Hand(const std::uint8_t* record, std::uint32_t full, std::uint8_t* destination,
          std::uint32_t* length) {
    if (destination != nullptr) {
        std::memcpy(destination, record, std::min(*length, full));
    }
    *length = full;
}
} // namespace

// The reverse of ToHostSockaddr, which also fills in the guest's length byte. A null address, an
// unknown family or an IP address shorter than its host structure sets *length to 0 and leaves the
// destination untouched.
void ToGuestSockaddr(const sockaddr* host, std::uint32_t host_length, std::uint8_t* destination,
                     std::uint32_t* length) {
    std::uint8_t record[GuestLocalLength] = {};
    const sa_family_t family = host != nullptr && host_length >= sizeof(sa_family_t)
                                   ? host->sa_family
                                   : static_cast<sa_family_t>(AF_UNSPEC);
    if (family == AF_INET && host_length >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, host, sizeof(in));
        record[0] = 16;
        record[1] = GuestFamily::IPv4;
        std::memcpy(record + 2, &in.sin_port, 2);
        std::memcpy(record + 4, &in.sin_addr, 4);
        Hand(record, 16, destination, length);
        return;
    }
    if (family == AF_INET6 && host_length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6;
        std::memcpy(&in6, host, sizeof(in6));
        record[0] = 28;
        record[1] = GuestFamily::IPv6;
        std::memcpy(record + 2, &in6.sin6_port, 2);
        std::memcpy(record + 4, &in6.sin6_flowinfo, 4);
        std::memcpy(record + 8, &in6.sin6_addr, 16);
        std::memcpy(record + 24, &in6.sin6_scope_id, 4);
        Hand(record, 28, destination, length);
        return;
    }
    if (family == AF_UNIX) {
        record[0] = static_cast<std::uint8_t>(GuestLocalLength);
        record[1] = GuestFamily::Local;
        // An unnamed socket reports only its family, 2 bytes, and keeps the zeroed path.
        if (host_length >= 3) {
            // At most 103 characters are taken, so the 104-byte guest path keeps a terminating
            // null. A Linux abstract name starts with a null and therefore comes out as an empty
            // path.
            const std::size_t limit = std::min<std::size_t>(
                std::min<std::size_t>(host_length, sizeof(sockaddr_un)) - 2, 103);
            const auto* const path = reinterpret_cast<const std::uint8_t*>(host) + 2;
            const std::size_t size =
                static_cast<std::size_t>(std::find(path, path + limit, 0) - path);
            std::memcpy(record + 2, path, size);
        }
        Hand(record, GuestLocalLength, destination, length);
        return;
    }
    *length = 0;
}

// Reads the guest's 16-byte P2P record, which carries two ports. For datagrams, bytes 2-3 are the
// UDP port and bytes 8-9 the virtual port; for streams the two trade places. Unlike
// ToHostSockaddr, a length above 16 is refused too.
OrError<P2PAddress> ToP2PEndpoint(const std::uint8_t* address, std::uint32_t length, bool stream) {
    if (address == nullptr) {
        return ErrEFAULT;
    }
    if (length != 16) {
        return Core::Net::Host::ErrEINVAL;
    }
    if (address[1] != GuestFamily::IPv4) {
        return ErrEAFNOSUPPORT;
    }
    // Both fields are big-endian: bytes 0x1F 0x90 make 0x1F90, which is 8080.
    const std::uint16_t port_field = static_cast<std::uint16_t>(address[2] << 8 | address[3]);
    const std::uint16_t vport_field = static_cast<std::uint16_t>(address[8] << 8 | address[9]);
    std::uint16_t udp_port = port_field;
    std::uint16_t virtual_port = vport_field;
    if (stream) {
        virtual_port = port_field;
        // A stream record with 0 in bytes 8-9 names no UDP port and gets the default one.
        // Datagrams have no such fallback; their 0 is passed on.
        udp_port = vport_field != 0 ? vport_field : DefaultP2PPort;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(udp_port);
    std::memcpy(&in.sin_addr, address + 4, 4);
    return P2PAddress{Core::Net::P2P::Endpoint::FromRaw(&in, sizeof(in)), virtual_port};
}

// Writes the record that ToP2PEndpoint reads, with the same swap for streams. An endpoint that is
// not IPv4 leaves address and UDP port at zero, but the virtual port is still reported.
void ToGuestP2PSockaddr(const Core::Net::P2P::Endpoint& endpoint, std::uint16_t virtual_port,
                        bool stream, std::uint8_t* destination, std::uint32_t* length) {
    std::uint8_t record[16] = {16, GuestFamily::IPv4};
    std::uint16_t endpoint_port = 0;
    if (endpoint.Family() == AF_INET) {
        endpoint_port = endpoint.Port();
        std::memcpy(record + 4, endpoint.Address().data(), 4);
    }
    const std::uint16_t port_field = stream ? virtual_port : endpoint_port;
    const std::uint16_t vport_field = stream ? endpoint_port : virtual_port;
    record[2] = static_cast<std::uint8_t>(port_field >> 8);
    record[3] = static_cast<std::uint8_t>(port_field);
    record[8] = static_cast<std::uint8_t>(vport_field >> 8);
    record[9] = static_cast<std::uint8_t>(vport_field);
    Hand(record, 16, destination, length);
}

MessageFlags ConvertMessageFlags(std::uint32_t f) {
    MessageFlags out;
    // Bits listed here are never reported as ignored, even 0x20000, which sets nothing in the
    // result.
    std::uint32_t handled = 0x2 | 0x40 | 0x80 | 0x20000 | 0x100000 | 0x200000;
    // This bit has a meaning only together with peek: 0x400002 sets peek_length and ignores
    // nothing, while 0x400000 alone ends up in ignored.
    if ((f & 0x400000) != 0 && (f & 0x2) != 0) {
        out.peek_length = true;
        handled |= 0x400000;
    }
    if (f & 0x2) {
        out.host_flags |= MSG_PEEK;
    }
    if (f & 0x40) {
        out.host_flags |= MSG_WAITALL;
    }
    // Not added to host_flags; the caller has to act on this field itself.
    out.dont_wait = (f & 0x80) != 0;
    out.peek = (f & 0x2) != 0;
    out.wait_all = (f & 0x40) != 0;
    out.protection.encrypt = (f & 0x100000) != 0;
    out.protection.authenticate = (f & 0x200000) != 0;
    out.ignored = f & ~handled;
    return out;
}

// Looks up level and option as a pair. The numbers cannot be passed through unchanged: at level 0
// the guest's 2 is the host's 3, and its 3 is the host's 1. The final true marks a match, and an
// unlisted pair returns a default HostOption.
HostOption ConvertSocketOption(std::uint32_t level, std::uint32_t option) {
    struct Row {
        std::uint32_t level, option, host_level, host_option, kind;
    };
    static constexpr Row rows[] = {
        {0, 2, 0, 3, 0},
        {0, 3, 0, 1, 0},
        {0, 4, 0, 2, 0},
        {0, 9, 0, 32, 2},
        {0, 10, 0, 33, 0},
        {0, 11, 0, 34, 0},
        {0, 12, 0, 35, 2},
        {0, 13, 0, 36, 2},
        {6, 1, 6, 1, 0},
        {6, 2, 6, 2, 0},
        {0xFFFF, 0x8, 1, 9, 0},
        {0xFFFF, 0x20, 1, 6, 0},
        {0xFFFF, 0x80, 1, 13, 1},
        {0xFFFF, 0x1001, 1, 7, 0},
        {0xFFFF, 0x1002, 1, 8, 0},
        {0xFFFF, 0x1003, 1, 19, 0},
        {0xFFFF, 0x1004, 1, 18, 0},
    };
    for (const Row& row : rows) {
        if (row.level == level && row.option == option) {
            return {row.host_level, row.host_option, row.kind, true};
        }
    }
    return {};
}

// Bounds are inclusive: 1023 is reserved and 1024 is not. Port 0 and values above 65535 are not
// reserved.
bool IsReservedPort(std::uint32_t p) {
    return (p >= 1 && p <= 1023) || p == 5353 || (p >= 8540 && p <= 8579) ||
           (p >= 9293 && p <= 9310) || (p >= 40000 && p <= 65535);
}

bool IsReservedP2PPort(std::uint32_t v) {
    return v == 5353 || (v >= 32768 && v <= 65535);
}

// Anything but a stream gets the datagram size, raw sockets included; the receive size below
// follows the same rule.
std::uint32_t DefaultSendBufferSize(int host_type) {
    return host_type == SOCK_STREAM ? 32768 : 9216;
}

std::uint32_t DefaultReceiveBufferSize(int host_type) {
    return host_type == SOCK_STREAM ? 65536 : 40960;
}

// The two low bits keep their place and two others move down: 0x19 becomes 0x1 | 0x4 | 0x8 = 0xD.
// Other guest bits are dropped.
std::uint32_t ToInternalEvents(std::uint32_t g) {
    return (g & 0x3) | ((g & 0x8) ? 0x4 : 0) | ((g & 0x10) ? 0x8 : 0);
}

// Undoes ToInternalEvents and adds internal 0x10, reported as 0x10000. That bit goes one way only,
// since the other function drops 0x10000. For example, 0x1C becomes 0x10018.
std::uint32_t ToGuestEvents(std::uint32_t i) {
    return (i & 0x3) | ((i & 0x4) ? 0x8 : 0) | ((i & 0x8) ? 0x10 : 0) | ((i & 0x10) ? 0x10000 : 0);
}

// The one error that changes is ENOTSOCK: a descriptor that is no socket is reported as a bad
// descriptor.
Error MapNetError(Error error) {
    return error == Core::Net::Host::ErrENOTSOCK ? Core::Net::Host::ErrEBADF : error;
}

namespace {

// /proc files tell no size; a routing table of this size is already absurd.
constexpr std::size_t MaxRouteTableBytes = 1 << 20;

std::optional<std::string> ReadRouteTable(const std::string& path) {
    // The path can be replaced, so it may name something other than a regular file. O_NONBLOCK
    // keeps the open from hanging on a FIFO until the check below rejects it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // Checked after each chunk, so a file that never ends is given up after one chunk past the
        // limit at most.
        if (text.size() > MaxRouteTableBytes) {
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return text;
}

// Takes bare hexadecimal digits in either case, without sign or prefix: "1F" gives 1 * 16 + 15 =
// 31. An empty word or any other character gives no value.
std::optional<std::uint64_t> ParseHex(std::string_view word) {
    if (word.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : word) {
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint64_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

// Expects four address bytes in network order; an empty string means that the conversion failed.
std::string Ipv4Text(const void* address) {
    char text[INET_ADDRSTRLEN]{};
    if (inet_ntop(AF_INET, address, text, sizeof(text)) == nullptr) {
        return {};
    }
    return text;
}

} // namespace

// Finds the first route whose destination is all zeros and returns its gateway. The kernel prints
// the network-order address as a host integer, so the parsed value already has the right bytes in
// memory: on a little-endian host, "04030201" is stored as 01 02 03 04. No byte swap may be added.
std::optional<std::uint32_t> ParseDefaultGateway(std::string_view route_table) {
    // Starting at the first line break skips the column titles; text without a line break has no
    // routes.
    std::size_t at = route_table.find('\n');
    while (at != std::string_view::npos && at < route_table.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = std::min(route_table.find('\n', start), route_table.size());
        const std::string_view line = route_table.substr(start, end - start);
        // Set before any continue, so that a skipped line still advances the loop. It points at
        // the break ending this line, or at the end of the text, which stops the loop.
        at = end;
        std::string_view words[4];
        std::size_t count = 0;
        std::size_t pos = 0;
        while (count < 4) {
            while (pos < line.size() &&
                   (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
                ++pos;
            }
            if (pos >= line.size()) {
                break;
            }
            std::size_t stop = pos;
            while (stop < line.size() && line[stop] != ' ' && line[stop] != '\t' &&
                   line[stop] != '\r') {
                ++stop;
            }
            words[count++] = line.substr(pos, stop - pos);
            pos = stop;
        }
        // The words are interface, destination, gateway and flags. The flags only have to be valid
        // hexadecimal; their bits are not examined.
        if (count < 4 || !ParseHex(words[3]) || words[1] != "00000000") {
            continue;
        }
        if (const auto gateway = ParseHex(words[2])) {
            return static_cast<std::uint32_t>(*gateway);
        }
    }
    return std::nullopt;
}

NetUtil& NetUtil::Instance() {
    static NetUtil instance;
    return instance;
}

bool NetUtil::RetrieveEthernetAddress() {
    std::scoped_lock lock{mutex};
    // No traffic is sent; the socket only gives the interface ioctls a descriptor to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    alignas(ifreq) char buffer[1024];
    ifconf list{};
    list.ifc_len = sizeof(buffer);
    list.ifc_buf = buffer;
    if (ioctl(fd, SIOCGIFCONF, &list) != 0) {
        close(fd);
        return false;
    }
    // The kernel returns the number of bytes it filled in; it is clamped to the buffer before
    // being divided into entries.
    const std::size_t entries =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(list.ifc_len, 0)), sizeof(buffer)) /
        sizeof(ifreq);
    bool found = false;
    for (std::size_t i = 0; i < entries && !found; ++i) {
        ifreq request{};
        std::memcpy(request.ifr_name, list.ifc_req[i].ifr_name, IFNAMSIZ);
        request.ifr_name[IFNAMSIZ - 1] = 0;
        // The flags have to be tested before the next ioctl, because they share a union with the
        // hardware address that it writes. The name lies outside that union and survives both
        // calls.
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
            continue;
        }
        // The first interface that is not loopback and answers wins. If none does, the address
        // stored earlier stays.
        std::memcpy(ethernet_address.data(), request.ifr_hwaddr.sa_data, ethernet_address.size());
        found = true;
    }
    close(fd);
    return found;
}

std::array<std::uint8_t, 6> NetUtil::GetEthernetAddress() const {
    std::scoped_lock lock{mutex};
    return ethernet_address;
}

bool NetUtil::RetrieveDefaultGateway() {
    std::scoped_lock lock{mutex};
    const auto text = ReadRouteTable(route_table);
    if (!text) {
        return false;
    }
    const auto gateway = ParseDefaultGateway(*text);
    if (!gateway) {
        return false;
    }
    gateway_text = Ipv4Text(&*gateway);
    return true;
}

std::string NetUtil::GetDefaultGatewayText() const {
    std::scoped_lock lock{mutex};
    return gateway_text;
}

bool NetUtil::RetrieveNetmask() {
    std::scoped_lock lock{mutex};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) {
        return false;
    }
    std::optional<std::string> last;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr) {
            continue;
        }
        sockaddr_in mask{};
        std::memcpy(&mask, entry->ifa_netmask, sizeof(mask));
        // Later entries overwrite earlier ones, so the last IPv4 interface listed decides: with
        // loopback first and an Ethernet port after it, the port's mask is kept.
        last = Ipv4Text(&mask.sin_addr);
    }
    freeifaddrs(list);
    if (!last) {
        return false;
    }
    netmask_text = *last;
    return true;
}

std::string NetUtil::GetNetmaskText() const {
    std::scoped_lock lock{mutex};
    return netmask_text;
}

// The probe runs without the mutex: every other caller would otherwise queue behind a connect
// that can take the probe limit.
bool NetUtil::RetrieveLocalAddress() {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    {
        std::scoped_lock lock{mutex};
        if (inet_pton(AF_INET, probe_host.c_str(), &target.sin_addr) != 1) {
            return false;
        }
        target.sin_port = htons(probe_port);
    }
    // The connection exists only to make the kernel choose a route and with it a local address,
    // which getsockname then reads. Non-blocking mode lets poll bound the time instead of the
    // system's own connect timeout.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + LocalAddressProbeLimit;
        for (;;) {
            // Worked out anew on every turn, so interrupting signals cannot stretch the limit.
            // Rounding up turns a remaining 0.4 ms into a wait of 1 ms rather than a poll that
            // returns at once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            const int ready = poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 1) {
                // A failed connect makes the socket ready as well; SO_ERROR tells the two apart,
                // so a refused probe counts as not connected.
                int error = 0;
                socklen_t length = sizeof(error);
                connected =
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    sockaddr_in own{};
    socklen_t own_length = sizeof(own);
    const bool named =
        connected && getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) == 0;
    close(fd);
    if (!named) {
        return false;
    }
    const std::string text = Ipv4Text(&own.sin_addr);
    if (text.empty()) {
        return false;
    }
    // Taken again just to store the result. When two probes overlap, the one that finishes last
    // sets the text.
    std::scoped_lock lock{mutex};
    local_address_text = text;
    return true;
}

std::string NetUtil::GetLocalAddressText() const {
    std::scoped_lock lock{mutex};
    return local_address_text;
}

void NetUtil::SetMappedAddress(std::uint32_t address) {
    std::scoped_lock lock{mutex};
    mapped_address = address;
}

std::uint32_t NetUtil::GetMappedAddress() const {
    std::scoped_lock lock{mutex};
    return mapped_address;
}

std::uint32_t NetUtil::GetNatType() const {
    std::scoped_lock lock{mutex};
    return nat_type;
}

void NetUtil::SetProbeForTests(std::string host, std::uint16_t port) {
    // Worked out before host is moved from, because the port line needs the answer too. An empty
    // host restores both built-in values and ignores the port argument.
    const bool fixed = host.empty();
    std::scoped_lock lock{mutex};
    probe_host = fixed ? std::string{LocalAddressProbeHost} : std::move(host);
    probe_port = fixed ? LocalAddressProbePort : port;
}

void NetUtil::SetRouteTableForTests(std::string path) {
    std::scoped_lock lock{mutex};
    // An empty path goes back to the kernel's table. The gateway text already stored stays until
    // the next successful retrieval.
    route_table = path.empty() ? std::string{"/proc/net/route"} : std::move(path);
}

} // namespace Libraries::Net
