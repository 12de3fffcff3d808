/*
 * Turns network errors, addresses, options and event bits into readable text and keeps the log
 * from being flooded. LogFailure counts each pair of function name and error and thins out
 * repeats. CountTraffic and NoteP2PPeer collect per-descriptor statistics that LogSocketClosed
 * reports and removes, so it has to run when a socket closes, or a reused descriptor would inherit
 * old totals. Failures and statistics have separate mutexes, and neither is held while a line is
 * logged.
 */
#include "core/libraries/net/net_log.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"

namespace Libraries::Net {

namespace {

struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
};

struct SocketStats {
    Totals sent;
    Totals received;
    // Holds a direction mark plus the address, so a peer that is both sent to and received from
    // takes two places.
    std::set<std::string> peers;
};

// Bounds the memory and the log lines that one socket can cause when it talks to many peers.
constexpr std::size_t MaxNotedPeers = 16;

std::mutex g_failures_mutex;
std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> g_failures;
std::mutex g_stats_mutex;
std::map<std::int32_t, SocketStats> g_stats;

// Indexed by error number minus one, so the order matters and no entry may be left out: EPERM is
// 1, EBADF is 9, ECANCELED is 85.
constexpr const char* LowNames[] = {
    "EPERM",         "ENOENT",       "ESRCH",           "EINTR",
    "EIO",           "ENXIO",        "E2BIG",           "ENOEXEC",
    "EBADF",         "ECHILD",       "EDEADLK",         "ENOMEM",
    "EACCES",        "EFAULT",       "ENOTBLK",         "EBUSY",
    "EEXIST",        "EXDEV",        "ENODEV",          "ENOTDIR",
    "EISDIR",        "EINVAL",       "ENFILE",          "EMFILE",
    "ENOTTY",        "ETXTBSY",      "EFBIG",           "ENOSPC",
    "ESPIPE",        "EROFS",        "EMLINK",          "EPIPE",
    "EDOM",          "ERANGE",       "EWOULDBLOCK",     "EINPROGRESS",
    "EALREADY",      "ENOTSOCK",     "EDESTADDRREQ",    "EMSGSIZE",
    "EPROTOTYPE",    "ENOPROTOOPT",  "EPROTONOSUPPORT", "ESOCKTNOSUPPORT",
    "EOPNOTSUPP",    "EPFNOSUPPORT", "EAFNOSUPPORT",    "EADDRINUSE",
    "EADDRNOTAVAIL", "ENETDOWN",     "ENETUNREACH",     "ENETRESET",
    "ECONNABORTED",  "ECONNRESET",   "ENOBUFS",         "EISCONN",
    "ENOTCONN",      "ESHUTDOWN",    "ETOOMANYREFS",    "ETIMEDOUT",
    "ECONNREFUSED",  "ELOOP",        "ENAMETOOLONG",    "EHOSTDOWN",
    "EHOSTUNREACH",  "ENOTEMPTY",    "EPROCLIM",        "EUSERS",
    "EDQUOT",        "ESTALE",       "EREMOTE",         "EBADRPC",
    "ERPCMISMATCH",  "EPROGUNAVAIL", "EPROGMISMATCH",   "EPROCUNAVAIL",
    "ENOLCK",        "ENOSYS",       "EFTYPE",          "EAUTH",
    "ENEEDAUTH",     "EIDRM",        "ENOMS",           "EOVERFLOW",
    "ECANCELED",
};
// Catches a lost or added entry, which would shift each name after it.
static_assert(std::size(LowNames) == 85);

// Sparse numbers that don't fit the indexed table; ErrnoName searches them one by one.
constexpr std::pair<std::uint32_t, const char*> HighNames[] = {
    {92, "EPROTO"},
    {160, "EADHOC"},
    {161, "ERESERVED161"},
    {162, "ERESERVED162"},
    {163, "EINACTIVEDISABLED"},
    {164, "ENODATA"},
    {165, "EDESC"},
    {166, "EDESCTIMEDOUT"},
    {167, "ENETINTR"},
    {200, "ENOTINIT"},
    {201, "ENOLIBMEM"},
    {202, "ERESERVED202"},
    {203, "ECALLBACK"},
    {204, "EINTERNAL"},
    {205, "ERETURN"},
    {206, "ENOALLOCMEM"},
    {220, "RESOLVER_EINTERNAL"},
    {221, "RESOLVER_EBUSY"},
    {222, "RESOLVER_ENOSPACE"},
    {223, "RESOLVER_EPACKET"},
    {224, "RESOLVER_ERESERVED224"},
    {225, "RESOLVER_ENODNS"},
    {226, "RESOLVER_ETIMEDOUT"},
    {227, "RESOLVER_ENOSUPPORT"},
    {228, "RESOLVER_EFORMAT"},
    {229, "RESOLVER_ESERVERFAILURE"},
    {230, "RESOLVER_ENOHOST"},
    {231, "RESOLVER_ENOTIMPLEMENTED"},
    {232, "RESOLVER_ESERVERREFUSED"},
    {233, "RESOLVER_ENORECORD"},
    {234, "RESOLVER_EALIGNMENT"},
    {235, "RESOLVER_ENOTFOUND"},
    {236, "RESOLVER_ENOTINIT"},
};
static_assert(std::size(LowNames) + std::size(HighNames) == 118);

bool NeverLogged(std::uint32_t e) {
    // By the table above: EINTR, ENOTBLK, EWOULDBLOCK, EINPROGRESS, EALREADY and EISCONN.
    // Non-blocking code meets several of these in normal operation, so they are neither logged nor
    // counted.
    return e == 4 || e == 15 || e == 35 || e == 36 || e == 37 || e == 56;
}

bool Expected(std::uint32_t e) {
    // Errors that can come from the network or the remote side, such as EPIPE, ECONNRESET or
    // ETIMEDOUT, along with EACCES and the resolver's range 220 to 236. LogFailure reports them at
    // debug level and the rest as warnings.
    return e == 13 || e == 32 || (e >= 48 && e <= 55) || e == 57 || e == 58 || e == 60 || e == 61 ||
           e == 64 || e == 65 || (e >= 220 && e <= 236);
}

std::string_view BaseName(std::string_view path) {
    // Both separators are accepted, so Windows and Unix source paths are shortened alike.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ShortFunctionName(std::string_view function) {
    // The parameter list is cut off first, because it may hold spaces and colons that would
    // mislead the search below. "int Net::sceNetBindImpl(int, const Addr*)" becomes "int
    // Net::sceNetBindImpl", then "sceNetBindImpl" and finally "sceNetBind".
    function = function.substr(0, function.find('('));
    const auto cut = function.find_last_of(" :");
    if (cut != std::string_view::npos) {
        function = function.substr(cut + 1);
    }
    if (function.size() >= 4 && function.ends_with("Impl")) {
        function.remove_suffix(4);
    }
    return std::string(function);
}

void LogFailure(std::uint32_t error, const CallSite* location) {
    if (NeverLogged(error)) {
        return;
    }
    std::string name = location != nullptr ? ShortFunctionName(location->function_name()) : "";
    std::uint64_t n;
    {
        std::scoped_lock lock{g_failures_mutex};
        // The count starts at 1 for a new pair. The lock covers only this step, so formatting and
        // logging don't hold up other threads.
        n = ++g_failures[{name, error}];
    }
    // The first 16 failures of a pair are logged, then only each thousandth: 16 is written, 17 to
    // 999 are dropped, 1000 is written with the running total.
    if (n > 16 && n % 1000 != 0) {
        return;
    }
    const std::string suffix = n <= 16 ? "" : fmt::format(", {} times so far", n);
    const std::string_view file = location != nullptr ? BaseName(location->file_name()) : "";
    const unsigned line = location != nullptr ? location->line() : 0;
    if (Expected(error)) {
        LOG_DEBUG(Lib_Net, "{} failed: {} ({}:{}{})", name, ErrnoName(error), file, line, suffix);
    } else {
        LOG_WARNING(Lib_Net, "{} failed: {} ({}:{}{})", name, ErrnoName(error), file, line, suffix);
    }
}

void CountTraffic(std::int32_t descriptor, bool sent, std::uint64_t bytes) {
    std::scoped_lock lock{g_stats_mutex};
    // The first use of a descriptor creates its entry with zero counters.
    Totals& totals = sent ? g_stats[descriptor].sent : g_stats[descriptor].received;
    totals.bytes += bytes;
    ++totals.calls;
}

void NoteP2PPeer(std::int32_t descriptor, bool outgoing, const std::uint8_t* address,
                 std::uint32_t length) {
    // Only a full 16-byte address of family 2 with a nonzero virtual port counts as a P2P peer;
    // bytes 8 and 9 hold that port. The length is tested before those bytes are read.
    if (address == nullptr || length < 16 || address[1] != 2 ||
        (address[8] == 0 && address[9] == 0)) {
        return;
    }
    const std::string text = FormatSockaddr(address, length);
    bool inserted = false;
    {
        std::scoped_lock lock{g_stats_mutex};
        SocketStats& stats = g_stats[descriptor];
        // At 16 entries the set is full, and new peers are neither stored nor logged.
        if (stats.peers.size() >= MaxNotedPeers) {
            return;
        }
        // The insert reports whether the text was new, so each peer is announced once per
        // direction while its socket's statistics exist.
        inserted = stats.peers.insert((outgoing ? "> " : "< ") + text).second;
    }
    if (inserted) {
        if (outgoing) {
            LOG_INFO(Lib_Net, "socket {}: first P2P packet to {}", descriptor, text);
        } else {
            LOG_INFO(Lib_Net, "socket {}: first P2P packet from {}", descriptor, text);
        }
    }
}

void LogSocketClosed(std::int32_t descriptor) {
    SocketStats stats;
    {
        std::scoped_lock lock{g_stats_mutex};
        // Moved out and erased under the lock, then logged without it. A socket that carried no
        // traffic has no entry and is reported with zeros.
        if (const auto it = g_stats.find(descriptor); it != g_stats.end()) {
            stats = std::move(it->second);
            g_stats.erase(it);
        }
    }
    LOG_DEBUG(Lib_Net, "socket {} closed: sent {} bytes in {} calls, received {} bytes in {} calls",
              descriptor, stats.sent.bytes, stats.sent.calls, stats.received.bytes,
              stats.received.calls);
}

std::string ErrnoName(std::uint32_t error) {
    // The lower bound keeps 0 from wrapping around in the subtraction. Numbers in neither table
    // fall through to a generic form, so 0 gives "E0" and 86 gives "E86".
    if (error >= 1 && error <= std::size(LowNames)) {
        return LowNames[error - 1];
    }
    for (const auto& [value, name] : HighNames) {
        if (value == error) {
            return name;
        }
    }
    return fmt::format("E{}", error);
}

std::string ResultText(std::uint32_t code) {
    // Library status codes carry the errno in their low byte: 0x80410109 gives 9, which is
    // "EBADF". Values outside the range are printed in hex.
    if (code >= 0x80410100 && code <= 0x804101FF) {
        return ErrnoName(code & 0xFF);
    }
    return fmt::format("{:#x}", code);
}

std::string FormatSockaddr(const std::uint8_t* address, std::uint32_t length) {
    if (address == nullptr) {
        return "null";
    }
    // The family is the second byte, so at least two bytes are needed before it can be read.
    if (length < 2) {
        return fmt::format("(length {})", length);
    }
    const std::uint8_t family = address[1];
    // The port is stored high byte first: bytes 0x0E and 0x4A give 3658. A family 2 address
    // shorter than 16 bytes drops to the generic text at the end.
    if (family == 2 && length >= 16) {
        std::string text = fmt::format("{}.{}.{}.{}:{}", address[4], address[5], address[6],
                                       address[7], address[2] << 8 | address[3]);
        const unsigned vport = address[8] << 8 | address[9];
        if (vport != 0) {
            text += fmt::format(" vport {}", vport);
        }
        return text;
    }
    if (family == 1) {
        const char* const path = reinterpret_cast<const char*>(address + 2);
        std::size_t size = 0;
        // The path may lack a terminating zero, so the length bounds it as well. Subtracting 2
        // can't wrap, as shorter lengths have already returned.
        while (size < length - 2 && path[size] != 0) {
            ++size;
        }
        return fmt::format("unix:{}", std::string_view(path, size));
    }
    return fmt::format("family {} (length {})", family, length);
}

std::string SocketTypeName(std::uint32_t type) {
    switch (type) {
    case 1:
        return "STREAM";
    case 2:
        return "DGRAM";
    case 3:
        return "RAW";
    case 6:
        return "DGRAM_P2P";
    case 10:
        return "STREAM_P2P";
    default:
        return "unknown";
    }
}

std::string DescribeSocketOption(std::uint32_t level, std::uint32_t option) {
    struct Named {
        std::uint32_t value;
        const char* name;
    };
    static constexpr Named ip[] = {{2, "IP_HDRINCL"},
                                   {3, "IP_TOS"},
                                   {4, "IP_TTL"},
                                   {9, "IP_MULTICAST_IF"},
                                   {10, "IP_MULTICAST_TTL"},
                                   {11, "IP_MULTICAST_LOOP"},
                                   {12, "IP_ADD_MEMBERSHIP"},
                                   {13, "IP_DROP_MEMBERSHIP"},
                                   {30, "IP_TTLCHK"},
                                   {31, "IP_MAXTTL"},
                                   {67, "IP_DONTFRAG"}};
    static constexpr Named tcp[] = {{1, "TCP_NODELAY"},
                                    {2, "TCP_MAXSEG"},
                                    {3, "TCP_MSS_TO_ADVERTISE"},
                                    {128, "TCP_KEEPLISTEN"}};
    static constexpr Named udp[] = {{128, "UDP_SND_ON_SUSPEND"}};
    static constexpr Named socket[] = {
        {0x4, "SO_REUSEADDR"},         {0x8, "SO_KEEPALIVE"},         {0x20, "SO_BROADCAST"},
        {0x80, "SO_LINGER"},           {0x200, "SO_REUSEPORT"},       {0x1001, "SO_SNDBUF"},
        {0x1002, "SO_RCVBUF"},         {0x1003, "SO_SNDLOWAT"},       {0x1004, "SO_RCVLOWAT"},
        {0x1005, "SO_SNDTIMEO (BSD)"}, {0x1006, "SO_RCVTIMEO (BSD)"}, {0x1007, "SO_ERROR"},
        {0x1008, "SO_TYPE"},           {0x1105, "SO_SNDTIMEO"},       {0x1106, "SO_RCVTIMEO"},
        {0x1107, "SO_ERROR_EX"},       {0x1108, "SO_ACCEPTTIMEO"},    {0x1109, "SO_CONNECTTIMEO"},
        {0x1200, "SO_NBIO"},           {0x1201, "SO_POLICY"},         {0x1202, "SO_NAME"},
        {0x1203, "SO_PRIORITY"},       {0x10000, "SO_ONESBCAST"},     {0x20000, "SO_USECRYPTO"},
        {0x40000, "SO_USESIGNATURE"}};
    // The same number means different options at different levels: 128 is TCP_KEEPLISTEN under
    // level 6 and UDP_SND_ON_SUSPEND under level 17. The level therefore picks the table, and an
    // option missing from it is shown in hex next to the level's name.
    const auto describe = [&](const char* level_name, const auto& options) {
        for (const Named& named : options) {
            if (named.value == option) {
                return fmt::format("{}/{}", level_name, named.name);
            }
        }
        return fmt::format("{}/option {:#x}", level_name, option);
    };
    switch (level) {
    case 0:
        return describe("IPPROTO_IP", ip);
    case 6:
        return describe("IPPROTO_TCP", tcp);
    case 17:
        return describe("IPPROTO_UDP", udp);
    case 0xFFFF:
        return describe("SOL_SOCKET", socket);
    default:
        return fmt::format("level {:#x}/option {:#x}", level, option);
    }
}

std::string DescribeEpollEvents(std::uint32_t bits) {
    static constexpr std::pair<std::uint32_t, const char*> names[] = {
        {0x1, "IN"}, {0x2, "OUT"}, {0x8, "ERR"}, {0x10, "HUP"}, {0x10000, "DESCID"}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if ((bits & bit) != 0) {
            text += text.empty() ? "" : "|";
            text += name;
            // Named bits are removed as they are printed, which leaves just the unknown ones for
            // the hex part below. For example, 0x5 gives "IN|0x4".
            bits &= ~bit;
        }
    }
    if (bits != 0) {
        text += fmt::format("{}{:#x}", text.empty() ? "" : "|", bits);
    }
    // With no bits set the text would be empty, so "0" is returned to keep the log line readable.
    return text.empty() ? "0" : text;
}

} // namespace Libraries::Net
