// The table of open ports the audio libraries keep: each slot holds its port by shared pointer
// under a shared lock, so that a call in progress keeps the port it looked up while another
// closes it. Opening and closing are serialised by the library itself; the table only guards
// the slots.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace Libraries::Audio {

template <typename Port, std::size_t Size>
struct PortTable {
    std::array<std::shared_ptr<Port>, Size> ports;
    std::shared_mutex lock;

    std::shared_ptr<Port> At(std::size_t index) {
        std::shared_lock table{lock};
        return ports[index];
    }

    // The lowest empty slot among `count` from `first`; none when every one holds a port.
    std::optional<std::size_t> FreeSlot(std::size_t first = 0, std::size_t count = Size) {
        std::shared_lock table{lock};
        for (std::size_t i = first; i < first + count; ++i) {
            if (ports[i] == nullptr) {
                return i;
            }
        }
        return std::nullopt;
    }

    void Put(std::size_t index, std::shared_ptr<Port> port) {
        std::unique_lock table{lock};
        ports[index] = std::move(port);
    }

    // Empties the slot; what it held (null where it was empty).
    std::shared_ptr<Port> Take(std::size_t index) {
        std::unique_lock table{lock};
        return std::exchange(ports[index], nullptr);
    }
};

} // namespace Libraries::Audio
