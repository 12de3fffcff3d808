// The launcher's main window (the game's art with Play, Options and Quit), the Qt application
// every launcher window runs in, and the update prompt the window hosts.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "common/path_util.h"
#include "launcher/qt/art.h"
#include "launcher/updater.h"

namespace Orvane::Launcher {

enum Outcome : int { Quit = 0, Play = 1, Relaunch = 2 };
enum MenuAction : int { PlayAction = 0, OptionsAction = 1, QuitAction = 2 };

struct MenuItem {
    int action;
    std::string_view text;
    int top;
};
inline constexpr std::array<MenuItem, 3> MenuItems{{
    {PlayAction, "Play", 65},
    {OptionsAction, "Options", 88},
    {QuitAction, "Quit", 124},
}};
// The items end here, right-aligned.
inline constexpr double ItemsRight = 751;
inline constexpr int WindowWidth = 790;
inline constexpr int WindowHeight = 445;

class Window;

// What the launcher's windows call out to. Each call left empty is the real one; tests hand
// their own.
struct Services {
    // Called in the launcher application right after it came up.
    std::function<void()> application_up;
    // Called with the window once it is shown, before the user-folder notice and the event loop.
    std::function<void(Window&)> shown;
    // The user-folder move result the notice reads (the start-up's).
    std::function<Common::FS::UserFolderMoveResult()> move_result;
    // The release lookup the window starts (StartReleaseLookup).
    std::function<std::future<std::optional<Updater::Release>>()> release_lookup;
    // The install the prompt starts (Updater::Install).
    std::function<std::future<bool>(Updater::Release, std::shared_ptr<Updater::Download>)> install;
    // The relaunch of an installed update or a Setup change (the program started again).
    std::function<bool()> relaunch;
};

// Brings up the Qt application of one launcher window (named after the game, C numbers, the
// launcher's style and palette, the pad navigation) and takes it all down again in reverse.
class LauncherApplication {
public:
    explicit LauncherApplication(const Services& services = {});
    ~LauncherApplication();
    LauncherApplication(const LauncherApplication&) = delete;
    LauncherApplication& operator=(const LauncherApplication&) = delete;

private:
    std::string locale;
    int argc = 1;
    char name[8] = "Quillon";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::unique_ptr<QTimer> navigation;
};

class Window : public QWidget {
public:
    explicit Window(const Art* art, Services services = {});
    ~Window() override;

    void LayOutItems();
    int ItemAt(const QPointF& point) const;
    void RunAction(int index);

    const Art* art;
    // With every call filled in.
    Services services;
    Outcome outcome = Quit;
    std::future<std::optional<Updater::Release>> release_lookup;
    QString version_text;
    QFont menu_font;
    QFont version_font;
    QPixmap background;
    std::array<QRectF, 3> item_rects{};
    int highlighted = -1;
    int pressed = -1;
    // Presses outside the items that asked the window system to move the window.
    int system_moves = 0;
    QTimer* update_timer = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

QPalette MakePalette();
QPixmap ComposeBackground(const Art& art, double ratio);
QString PathToQString(const std::filesystem::path& path);
// "Orvane", with " build " and the commit's first 8 characters when there is one.
QString VersionText(std::string_view commit);
// The Setup dialog over `parent`; true when what it saved needs a fresh start.
bool RunSetupDialog(QWidget* parent, const Art* art);
// One tick of the update offer (every 100 ms while the window is open).
void UpdateCheck(Window& window, QTimer& timer);

// Run and AskGameFolderDialog with the calls of `services`.
bool Run(const Services& services);
std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message,
                                                         const Services& services);

} // namespace Orvane::Launcher
