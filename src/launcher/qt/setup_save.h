// The end of the Setup dialog: Ok stores every page into the stores that own its settings and
// the input files, in one fixed order; Set To Default loads the defaults into the pages without
// storing anything; Cancel only takes back the language tried out in the dialog.
#pragma once

#include <array>

namespace Orvane::Launcher {

struct Dialog;

// What Set To Default puts on the dead-zone sliders, in the record's order.
inline constexpr std::array<int, 8> DefaultDeadzones{25, 127, 15, 127, 1, 127, 1, 127};

// Connects Ok, Set To Default and the dialog's rejection to their handlers.
void ConnectSetupButtons(Dialog& dialog);

} // namespace Orvane::Launcher
