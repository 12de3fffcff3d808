// Stands in for the capture's own draws (the port's menus' scroll bar and the photo filter)
// until they are written: no scroll bar is drawn, no photo filter image is recognised, and no
// filter draw is added.
#include "graphics/orvane/ui_capture.h"

namespace Orvane::UiCapture {

void StartOwnDraws() {}

void AddScrollBar(Writer&) {}

bool PhotoStrip(std::uint32_t, std::uint32_t, std::uint32_t) {
    return false;
}

void AddPhotoFilterDraw(Writer&, std::uint32_t) {}

} // namespace Orvane::UiCapture
