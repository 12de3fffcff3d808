/*
 * Returns fixed answers, minus one and false, without reading anything.
 */
#include "graphics/orvane/menu_text.h"

namespace Orvane::MenuText {

std::int32_t GameLanguage() {
    return -1;
}

bool GameFlag() {
    return false;
}

} // namespace Orvane::MenuText
