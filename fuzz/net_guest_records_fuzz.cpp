// Guest records through the network library's checks: socket addresses for bind, connect and
// send, message vectors whose entries point into the input, option values of any level,
// option and length, and Ethernet and address texts. The records sit at the end of a guarded
// window, so a read past what the game handed over faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/libraries/net/net.h"
#include "fuzz_support.h"

namespace {

using namespace Libraries::Net;

constexpr std::size_t Window = 4096;

// The input's bytes at the end of the window; the record's address.
std::uint8_t* Place(const std::uint8_t* bytes, std::size_t size) {
    static std::uint8_t* const window = Fuzz::GuardedWindow(Window);
    size = std::min(size, Window);
    std::uint8_t* const at = window + Window - size;
    std::memcpy(at, bytes, size);
    return at;
}

std::uint32_t Read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::uint32_t a = Read32(data + 1);
    const std::uint32_t b = Read32(data + 5);
    const std::uint8_t* rest = data + 9;
    const std::size_t rest_size = size - 9;
    std::uint8_t* const record = Place(rest, rest_size);
    const auto length = static_cast<std::uint32_t>(std::min(rest_size, Window));

    switch (selector % 6) {
    case 0: { // An address for bind, connect and sendto on a fresh socket of either kind.
        const OrbisNetId s = sceNetSocket(nullptr, 2, (a & 1) != 0 ? 1 : 2, 0);
        if (s < 0) {
            return 0;
        }
        const std::int32_t nonblocking = 1;
        sceNetSetsockopt(s, 0xFFFF, 0x1200, &nonblocking, 4);
        const auto* address = reinterpret_cast<const OrbisNetSockaddr*>(record);
        const std::uint32_t claimed = std::min(b & 0xFF, length);
        sceNetBind(s, address, claimed);
        sceNetSendto(s, "x", 1, 0x80, address, claimed);
        sceNetConnect(s, address, claimed);
        sceNetSocketClose(s);
        break;
    }
    case 1: { // A message whose entries point into the input.
        const OrbisNetId s = sceNetSocket(nullptr, 2, 2, 0);
        if (s < 0) {
            return 0;
        }
        std::vector<OrbisNetIovec> entries(std::min<std::size_t>(a % 8, 8));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t start = std::min<std::size_t>((b >> (i * 4)) & 0xF, length);
            entries[i].base = (b >> 31) != 0 && i == 0 ? nullptr : record + start;
            entries[i].length = std::min<std::size_t>(length - start, (a >> (8 + i)) & 0x3F);
        }
        OrbisNetMsghdr message{};
        message.iov = entries.empty() ? nullptr : entries.data();
        message.iov_count = static_cast<std::int32_t>(entries.size());
        message.name = length >= 16 ? record : nullptr;
        message.name_length = std::min<std::uint32_t>(length, 16);
        sceNetSendmsg(s, &message, 0x80);
        sceNetRecvmsg(s, &message, 0x80 | (a & 0x400002));
        sceNetSocketClose(s);
        break;
    }
    case 2: { // An option value of any level, option and length, set and read back.
        const OrbisNetId s = sceNetSocket(nullptr, 2, (a & 3) == 0 ? 1 : 2, 0);
        if (s < 0) {
            return 0;
        }
        const std::int32_t level = (b & 3) == 0 ? 0xFFFF : (b & 3) == 1 ? 0 : (b & 3) == 2 ? 6 : 17;
        const auto option = static_cast<std::int32_t>(b >> 2);
        const std::uint32_t claimed = std::min(a >> 8 & 0xFF, length);
        sceNetSetsockopt(s, level, option, claimed == 0 ? nullptr : record, claimed);
        std::uint32_t read_length = claimed;
        sceNetGetsockopt(s, level, option, record, &read_length);
        sceNetSocketClose(s);
        break;
    }
    case 3: { // Ethernet text.
        std::vector<char> text(rest, rest + rest_size);
        text.push_back('\0');
        OrbisNetEtherAddr out{};
        sceNetEtherStrton(reinterpret_cast<const char*>(
                              Place(reinterpret_cast<std::uint8_t*>(text.data()), text.size())),
                          &out);
        char back[18];
        sceNetEtherNtostr(&out, back, sizeof(back));
        break;
    }
    case 4: { // Address text, not always ended inside the window.
        std::uint8_t out[16];
        sceNetInetPton((a & 1) != 0 ? 2 : 28, reinterpret_cast<const char*>(record), out);
        char text[64];
        sceNetInetNtop((a & 1) != 0 ? 2 : 28, out, text, b % sizeof(text));
        break;
    }
    default: { // Epoll records.
        const OrbisNetId eid = sceNetEpollCreate(nullptr, 0);
        const OrbisNetId s = sceNetSocket(nullptr, 2, 2, 0);
        if (length >= sizeof(OrbisNetEpollEvent)) {
            sceNetEpollControl(eid, static_cast<std::int32_t>(a % 5), s,
                               reinterpret_cast<OrbisNetEpollEvent*>(record));
        }
        OrbisNetEpollEvent events[4];
        sceNetEpollWait(eid, events, static_cast<std::int32_t>(b % 6), 0);
        sceNetSocketClose(s);
        sceNetEpollDestroy(eid);
        break;
    }
    }
    return 0;
}
