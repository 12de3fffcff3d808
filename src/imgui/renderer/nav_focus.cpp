/*
 * Sets ImGui's navigation focus from code instead of from a key press.
 */
#include "imgui/renderer/nav_focus.h"

#include <imgui_internal.h>

namespace ImGui {

void NavFocusLastItem(ImGuiID id) {
    ImGuiContext& context = *GetCurrentContext();
    const ImGuiID target = id == static_cast<ImGuiID>(-1) ? context.LastItemData.ID : id;
    SetFocusID(target, GetCurrentWindow());
    NavMoveRequestCancel();
    // ImGui would apply a waiting init result in its next frame and move the focus off `target`.
    context.NavInitResultId = 0;
    context.NavDisableHighlight = false;
}

} // namespace ImGui
