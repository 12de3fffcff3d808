#include <atomic>

#include "Orvane/trophy_list.h"

namespace Orvane::TrophyList {

namespace TrophyListDetail {
// Set while the list is shown; read from game threads.
std::atomic<bool> g_open{false};
} // namespace TrophyListDetail

bool IsOpen() {
    return TrophyListDetail::g_open.load(std::memory_order_acquire);
}

} // namespace Orvane::TrophyList
