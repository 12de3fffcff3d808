// The IME's two speed goals, each against the same work done plainly in the same run:
// sceImeUpdate, called by the game's code, draining 64 queued caret events into the game's
// handler against 64 direct calls of that same handler, and a headless frame drawing the letters
// grid against one drawing as many plain ImGui buttons.
#include <chrono>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "core/libraries/ime/headless_imgui.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_kb_grid.h"
#include "core/libraries/ime/ime_ui.h"
#include "core/linker.h"
#include "guest_module.h"
#include "on_guest_thread.h"

namespace {

using namespace Libraries::Ime;

// The game's module: its handler, and its calls into the IME.
struct Game {
    std::int32_t module;
    Game() {
        Core::Linker& linker = Core::Linker::Instance();
        // Registered before the module is loaded, so that its calls into the IME have symbols to
        // link to.
        Libraries::Ime::RegisterLib(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_IME_CALLS);
    }
    // Fn is a function type such as int(), and the result is a pointer to it. The cast is
    // unchecked: the type named by the caller must match the module's export.
    template <typename Fn>
    Fn* Guest(const char* name) const {
        return reinterpret_cast<Fn*>(Core::Linker::Instance().DlSym(module, name));
    }
};

// Loaded on first use and deliberately not destroyed, so function pointers taken from the module
// stay usable until the process ends.
const Game& TheGame() {
    static const Game* const game = new Game();
    return *game;
}

constexpr int Events = 64;

OrbisImeEvent CaretEvent() {
    OrbisImeEvent caret{};
    caret.id = OrbisImeEventId::UpdateCaret;
    caret.param.caret_move = CaretTowardsEnd;
    return caret;
}

void BM_UpdateDrains64CaretEvents(benchmark::State& state) {
    const Game& game = TheGame();
    const auto open = game.Guest<int()>("bench_open");
    const auto update = game.Guest<int()>("bench_update");
    const auto close = game.Guest<int()>("bench_close");
    const auto seen = game.Guest<long()>("bench_seen");
    bool failed = false;
    auto body = [&] {
        // On failure the timed loop is not entered, and the flag is turned into an error after the
        // guest thread is done.
        if (open() != 0) {
            failed = true;
            return;
        }
        // The open event.
        update();
        // Taken after the open succeeded, and held for the whole loop so the queue outlives each
        // QueueEvent call.
        const std::shared_ptr<ImeState> ime = CurrentStateForTests();
        const OrbisImeEvent caret = CaretEvent();
        // Sampled after the open event was drained, so that event cannot disturb the count.
        const long before = seen();
        // Only the drain is timed: the queueing is the panel's, on another thread.
        for (auto _ : state) {
            for (int i = 0; i < Events; ++i) {
                ime->QueueEvent(caret);
            }
            const auto start = std::chrono::steady_clock::now();
            update();
            // UseManualTime reports just what is passed here, which leaves the queueing above out.
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // The handler's sum must grow by CaretTowardsEnd for each event: 10 passes make 640
        // events. Events dropped, or still queued after the last update, leave it short.
        failed = seen() - before != state.iterations() * Events * CaretTowardsEnd;
        close();
        // The benchmark library may call this function several times while choosing an iteration
        // count, so each call leaves the IME reset for the next open.
        ResetForTests();
    };
    // The guest thread runs first and the flag is read after it, so the flag already holds the
    // body's verdict.
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("the game's handler missed events");
    }
}
BENCHMARK(BM_UpdateDrains64CaretEvents)->UseManualTime();

void BM_Direct64HandlerCalls(benchmark::State& state) {
    const Game& game = TheGame();
    // Two steps: look up bench_handler, then call it to get the handler's address as a void
    // pointer.
    const auto handler =
        reinterpret_cast<OrbisImeEventHandler>(game.Guest<void*()>("bench_handler")());
    const auto seen = game.Guest<long()>("bench_seen");
    bool failed = false;
    auto body = [&] {
        const OrbisImeEvent caret = CaretEvent();
        const long before = seen();
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < Events; ++i) {
                handler(nullptr, &caret);
            }
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // The same sum as in the drain benchmark, which shows that both sides did equal handler
        // work.
        failed = seen() - before != state.iterations() * Events * CaretTowardsEnd;
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("the game's handler missed calls");
    }
}
BENCHMARK(BM_Direct64HandlerCalls)->UseManualTime();

// Owns the ImGui context for one benchmark. It must be constructed before any ImGui call,
// including the style changes in BM_PlainButtonsFrame.
class Frames {
public:
    // Runs one whole frame, with the drawing placed in a window of fixed position and size so both
    // benchmarks have the same space. Render is included, so building the draw lists is timed too.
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
    // The colours are filled first, because ApplyImeKbColors carries them into the options.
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
    // Ten columns and nine gaps of 6 share 700 pixels: (700 - 54) / 10 = 64.6 each.
    const float width = (700.0f - 6.0f * 9) / 10;
    for (auto _ : state) {
        frames.Frame([&] {
            for (const ImeKbKey& key : letters.Keys()) {
                // A key at column 3, row 1 lands at x = 20 + 3 * 70.6 = 231.8 and y = 20 + 46 =
                // 66.
                ImGui::SetCursorScreenPos(
                    ImVec2(20.0f + key.column * (width + 6.0f), 20.0f + key.row * 46.0f));
                // Labels may be empty or repeat, so the ID comes from the position: row 2, column
                // 3 is 23. This stays unique while columns run from 0 to 9.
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
