// A text-input dialog test with the overlay up: a game built with SDK 4.50, a 16-unit buffer
// holding `initial`, and, at the end, no dialog, no window and no gamepad capture left.
// The buffer lies in guest memory, as a game's does: once the process has its memory manager
// (a converted game made it), the dialog writes nowhere else, so every test has one.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/ime/sdk_version.h"
#include "core/memory.h"
#include "imgui/overlay_fixture.h"
#include "input/controller.h"

namespace Test {

class ImeDialogOverlayTest : public OverlayTest {
protected:
    explicit ImeDialogOverlayTest(const char16_t* initial) : initial(initial) {}

    void SetUp() override {
        OverlayTest::SetUp();
        Core::VAddr page = 0;
        ASSERT_EQ(Memory().MapMemory(&page, {.size = Core::GuestPageSize,
                                             .prot = Core::MemoryProt::CpuReadWrite,
                                             .type = Core::VirtualAreaType::Flexible}),
                  Core::VmmStatus::Ok);
        buffer = reinterpret_cast<char16_t*>(page);
        Start();
        Sdk(0x04500000);
        std::memset(buffer, 0, BufferUnits * sizeof(char16_t));
        std::u16string(initial).copy(buffer, 16);
        param = {};
        param.user_id = 1;
        param.max_text_length = 16;
        param.input_text_buffer = buffer;
    }
    void TearDown() override {
        Libraries::ImeDialog::sceImeDialogForceClose();
        Pad0()->Disconnect();
        Frame();
        Frame();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
        EXPECT_EQ(FrameText(), "");
        sdk.reset();
        if (buffer != nullptr) {
            EXPECT_EQ(Memory().UnmapMemory(reinterpret_cast<Core::VAddr>(buffer),
                                           Core::GuestPageSize),
                      Core::VmmStatus::Ok);
        }
        OverlayTest::TearDown();
    }
    void Sdk(std::uint32_t version) {
        sdk.reset();
        sdk.emplace(version);
    }
    // Clicks the key (or cell) showing `label`.
    void Press(std::string_view label) {
        const auto at = ::Test::FindDrawnText(label);
        ASSERT_TRUE(at.has_value()) << label << " in " << ::Test::DrawnText();
        Click(ImVec2(at->x + 2.0f, at->y + 4.0f));
        Frame();
        Frame();
    }
    // The panels' pad: slot 0 of the process's controllers.
    static Input::GameController* Pad0() {
        return (*Input::GameControllers::GetInstance())[0];
    }
    // Slot 0's pad, connected, with exactly these buttons down.
    void SetButtons(std::uint32_t buttons) {
        Input::GameController* pad = Pad0();
        if (!pad->GetLastState().connected) {
            pad->SetGamepad(nullptr);
        }
        pad->Button(~buttons, false);
        pad->Button(buttons, true);
    }
    void Tap(std::uint32_t button) {
        SetButtons(button);
        Frame();
        SetButtons(0);
        Frame();
    }
    std::u16string Text() const {
        return std::u16string(buffer);
    }

    static constexpr std::size_t BufferUnits = 17;
    char16_t* buffer = nullptr;
    Libraries::ImeDialog::OrbisImeDialogParam param{};

private:
    static Core::MemoryManager& Memory() {
        return Core::MemoryManager::Instance();
    }

    const char16_t* initial;
    std::optional<ImeTest::SdkVersion> sdk;
};

} // namespace Test
