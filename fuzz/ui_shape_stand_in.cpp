// The interface pass's choice of the screen's shape, for the interface capture's fuzz target,
// which leaves the pass and its device out: a 16:9 screen, whose drawing needs no keeping.
#include "graphics/orvane/interface/ui.h"

namespace Orvane::Ui {

bool ScreenKeepsShape() {
    return false;
}

} // namespace Orvane::Ui
