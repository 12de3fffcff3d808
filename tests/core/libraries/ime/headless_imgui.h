// An ImGui context without a renderer for the keyboard and panel tests: a display, no settings
// file and the font atlas built, while the object lives.
#pragma once

#include <imgui.h>

namespace ImeTest {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display = ImVec2(1280.0f, 720.0f))
        : context{ImGui::CreateContext()} {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
    ~HeadlessImGui() {
        ImGui::DestroyContext(context);
    }

private:
    ImGuiContext* context;
};

} // namespace ImeTest
