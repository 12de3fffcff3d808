// Receiving with a limit on the whole read, shared by the client's handshake and the probe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace VosNet {

// Milliseconds of the steady clock.
std::int64_t SteadyNowMs();

// Receives exactly `length` bytes before `deadline_ms` (steady clock). The limit covers the whole
// read, not each recv, so a peer sending one byte at a time cannot stretch it. With `stop` the
// wait looks at it every 100 ms and gives up once it is set.
bool ReceiveBefore(int fd, std::uint8_t* buffer, std::size_t length, std::int64_t deadline_ms,
                   const std::atomic<bool>* stop = nullptr);

} // namespace VosNet
