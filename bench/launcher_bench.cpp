// The launcher window's background at device pixel ratio 2 against the same layers drawn by the
// painter's smooth transform alone, and a navigation tick with nothing queued against a bare
// SDL_GameControllerUpdate with the same virtual pads attached. Run with QT_QPA_PLATFORM=offscreen.
// Qt scales and fills on its own worker threads, so the background is timed by the clock: the
// calling thread's CPU time leaves most of the work out.
#include <memory>
#include <vector>

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include "launcher/qt/art.h"
#include "launcher/qt/window.h"
#include "sdl_window/launcher_pad.h"

namespace {

int argc = 1;
char name[] = "Quillon";
char* argv[] = {name, nullptr};

QApplication& Application() {
    static QApplication application(argc, argv);
    return application;
}

void BM_ComposeBackground(benchmark::State& state) {
    Application();
    Orvane::Launcher::Art art;
    Orvane::Launcher::LoadArt(art);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Orvane::Launcher::ComposeBackground(art, 2.0));
    }
}
BENCHMARK(BM_ComposeBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same layers at the same device pixels, each image drawn by the painter's own smooth
// transform instead of being scaled first.
void BM_DrawBackgroundSmoothly(benchmark::State& state) {
    using namespace Orvane::Launcher;
    Application();
    Art art;
    LoadArt(art);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RenderPixmap(
            WindowWidth, WindowHeight,
            [&art](QPainter& painter) {
                const double height = SplashHeight(art);
                const double width = height * 788 / 443;
                painter.drawImage(QRectF(1, 1, 788, 443), art.splash,
                                  QRectF((SplashWidth(art) - width) / 2, 0, width, height));
                FadeStrip(painter, QRectF(1 + 0.58 * 788, 1, 0.42 * 788, 443), 170);
                const double aspect = LogoAspect(art);
                painter.drawImage(QRectF(16, 433 - 290 / aspect, 290, 290 / aspect), art.logo);
                for (const QRectF& line : {QRectF(0, 0, 790, 1), QRectF(0, 444, 790, 1),
                                           QRectF(0, 0, 1, 445), QRectF(789, 0, 1, 445)}) {
                    painter.fillRect(line, QColor(100, 100, 100));
                }
            },
            2.0));
    }
}
BENCHMARK(BM_DrawBackgroundSmoothly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four pads attached, as many as a busy desk has.
struct Pads {
    Pads() {
        for (int i = 0; i < 4; ++i) {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
            desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
            desc.name = "Bench pad";
            SDL_JoystickAttachVirtualEx(&desc);
        }
    }
};

void BM_NavigationTickIdle(benchmark::State& state) {
    Orvane::Launcher::StartPadInput();
    Pads pads;
    Orvane::Launcher::NextPadCommand(); // opens the pads
    for (auto _ : state) {
        benchmark::DoNotOptimize(Orvane::Launcher::NextPadCommand());
    }
    Orvane::Launcher::StopPadInput();
}
BENCHMARK(BM_NavigationTickIdle);

void BM_BareControllerUpdate(benchmark::State& state) {
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    Pads pads;
    std::vector<SDL_GameController*> open;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        open.push_back(SDL_GameControllerOpen(i));
    }
    for (auto _ : state) {
        SDL_GameControllerUpdate();
    }
    for (SDL_GameController* pad : open) {
        SDL_GameControllerClose(pad);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
BENCHMARK(BM_BareControllerUpdate);

} // namespace
