// The in-game trophy list overlay, as far as others ask about it. The overlay itself is not
// drawn yet, so it is never open.
#pragma once

namespace Orvane::TrophyList {

// True while the list is shown.
bool IsOpen();

} // namespace Orvane::TrophyList
