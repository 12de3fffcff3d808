// A byte stream from the server into the client's reader: framing, size checks and the
// dispatch of every packet type, notifications and login replies included (nobody asked for
// these here, so they must change nothing).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "vosnet/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    // Kept below the socket's buffer, so the write never waits for the reader.
    const std::size_t length = std::min<std::size_t>(size, 64 * 1024);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fds[1], data + written, length - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        VosNet::VosNetClient client;
        client.on_reply = [](std::uint16_t, std::uint64_t, std::uint8_t, const VosNet::Bytes&) {};
        client.on_web_api_push_event = [](const VosNet::WebApiPushEventInfo&) {};
        client.on_room_event = [](const VosNet::RoomEventInfo&) {};
        client.RunReaderLoop(fds[0]);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
