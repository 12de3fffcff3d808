// The keyboard and pad focus of the system dialogs' windows on their first frame.
#pragma once

#include <imgui.h>

namespace ImGui {

// In the current window: the navigation focus onto the item (the last item drawn for -1),
// any navigation move in progress cancelled and the navigation cursor shown.
void NavFocusLastItem(ImGuiID id = static_cast<ImGuiID>(-1));

} // namespace ImGui
