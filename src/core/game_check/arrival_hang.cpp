#include "core/game_check/arrival_hang.h"

namespace Orvane::ArrivalHang {

void OnAddSource(const void*, const char*, std::size_t) {}

void OnPlayerGone(const void*) {}

} // namespace Orvane::ArrivalHang
