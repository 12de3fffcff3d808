// The IME's two speed goals, each against the same work done plainly in the same run:
// sceImeUpdate draining 64 queued caret events into the game's handler against 64 direct calls
// of that handler, and a headless frame drawing the letters grid against one drawing as many
// plain ImGui buttons.
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "core/libraries/ime/headless_imgui.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_kb_grid.h"
#include "core/libraries/ime/ime_ui.h"

namespace {

using namespace Libraries::Ime;

std::uint64_t g_seen = 0;

// Stands in for the game's handler: reads the event as a game would.
[[gnu::noinline]] void Handler(void* arg, const OrbisImeEvent* event) {
    g_seen += event->param.caret_move + reinterpret_cast<std::uintptr_t>(arg);
    benchmark::ClobberMemory();
}

constexpr int Events = 64;

void BM_UpdateDrains64CaretEvents(benchmark::State& state) {
    std::vector<char16_t> text(64);
    std::vector<char16_t> work(ImeWorkSize / 2);
    OrbisImeParam param{};
    sceImeParamInit(&param);
    param.user_id = 1;
    param.maxTextLength = 16;
    param.inputTextBuffer = text.data();
    param.work = work.data();
    param.handler = Handler;
    if (sceImeOpen(&param, nullptr) != 0) {
        state.SkipWithError("sceImeOpen refused");
        return;
    }
    sceImeUpdate(Handler);
    const std::shared_ptr<ImeState> ime = CurrentStateForTests();
    OrbisImeEvent caret{};
    caret.id = OrbisImeEventId::UpdateCaret;
    caret.param.caret_move = CaretTowardsEnd;
    // Only the drain is timed: the queueing is the panel's, on another thread.
    for (auto _ : state) {
        for (int i = 0; i < Events; ++i) {
            ime->QueueEvent(caret);
        }
        const auto start = std::chrono::steady_clock::now();
        sceImeUpdate(Handler);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sceImeClose();
    ResetForTests();
}
BENCHMARK(BM_UpdateDrains64CaretEvents)->UseManualTime();

void BM_Direct64HandlerCalls(benchmark::State& state) {
    OrbisImeEvent caret{};
    caret.id = OrbisImeEventId::UpdateCaret;
    caret.param.caret_move = CaretTowardsEnd;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < Events; ++i) {
            Handler(nullptr, &caret);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_Direct64HandlerCalls)->UseManualTime();

class Frames {
public:
    template <typename Draw>
    void Frame(Draw&& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 400));
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImeTest::HeadlessImGui imgui;
};

void BM_LettersGridFrame(benchmark::State& state) {
    Frames frames;
    const ImeKbGridGeometry geometry{20.0f, 20.0f, 700.0f, 300.0f, 6.0f, 6.0f,
                                     40.0f, 40.0f, 2,      10,     6,    4.0f};
    ImeKbGridOptions options;
    ImePanelColors colors;
    InitImePanelColors(colors, nullptr);
    ApplyImeKbColors(colors, options);
    options.show_focus = true;
    ImeKbGridResult result;
    for (auto _ : state) {
        frames.Frame([&] { DrawImeKbGrid(geometry, options, result); });
    }
}
BENCHMARK(BM_LettersGridFrame);

void BM_PlainButtonsFrame(benchmark::State& state) {
    Frames frames;
    // The grid's keys are rounded and bordered: the buttons are too.
    ImGui::GetStyle().FrameRounding = 4.0f;
    ImGui::GetStyle().FrameBorderSize = 1.0f;
    const ImeKbLayout& letters = ImeKbBuiltInLayout(0);
    const float width = (700.0f - 6.0f * 9) / 10;
    for (auto _ : state) {
        frames.Frame([&] {
            for (const ImeKbKey& key : letters.Keys()) {
                ImGui::SetCursorScreenPos(
                    ImVec2(20.0f + key.column * (width + 6.0f), 20.0f + key.row * 46.0f));
                ImGui::PushID(key.row * 10 + key.column);
                ImGui::Button(key.label != nullptr ? key.label : "",
                              ImVec2(width * key.column_span, 40.0f));
                ImGui::PopID();
            }
        });
    }
}
BENCHMARK(BM_PlainButtonsFrame);

} // namespace
