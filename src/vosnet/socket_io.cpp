/*
 * Fills a buffer from a socket by alternating a bounded poll with one recv, measuring the time
 * left against a fixed point on the steady clock in each round.
 */
#include "vosnet/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace VosNet {

std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ReceiveBefore(int fd, std::uint8_t* buffer, std::size_t length, std::int64_t deadline_ms,
                   const std::atomic<bool>* stop) {
    std::size_t got = 0;
    while (got < length) {
        if (stop != nullptr && stop->load()) {
            return false;
        }
        const std::int64_t left = deadline_ms - SteadyNowMs();
        if (left <= 0) {
            return false;
        }
        pollfd pfd{fd, POLLIN, 0};
        const std::int64_t slice = stop != nullptr ? std::min<std::int64_t>(left, 100) : left;
        const int n = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(slice, 0x7fffffff)));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        // The slice ran out or a signal came; going round again checks stop and the deadline
        // before the next wait.
        if (n <= 0) {
            continue;
        }
        const ssize_t r = ::recv(fd, buffer + got, length - got, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed early. Bytes already received stay in the buffer, but the
        // caller must not use them as complete.
        if (r <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace VosNet
