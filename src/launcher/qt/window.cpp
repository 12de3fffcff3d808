/*
 * Shows the launcher window and turns what the user does there into an Outcome. Run sets up SDL
 * and Qt through LauncherApplication, loads the art, shows the Window and stays in the event loop
 * until the window closes. Menu, keyboard and update code report back the same way: they set
 * window.outcome and then call close(). Run acts on the outcome only after window, art and
 * application are destroyed, and returns true for Play alone. The release lookup starts in the
 * Window constructor and is polled by a timer, so the window stays usable meanwhile.
 */
#include "launcher/qt/window.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <QtCore/QStringList>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include <SDL.h>

#include "common/build_info.h"
#include "common/logging/log.h"
#include "core/json_file.h"
#include "launcher/qt/display_probe.h"
#include "launcher/qt/launcher.h"
#include "launcher/qt/pad_navigation.h"
#include "launcher/qt/paths_tab.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

// Paces both the timer that polls the release lookup and the install loop, where it bounds each
// wait between two rounds of event handling.
constexpr int UpdateTickMs = 100;
const QColor BorderColour{100, 100, 100};

// A background job's answer; an exception in it counts as `failed` (the release lookup's: no
// release, the install's: not installed).
template <typename Answer>
Answer TakeAnswer(std::future<Answer>& job, Answer failed, std::string_view what) {
    try {
        // get() rethrows what the job threw and leaves the future invalid, so an answer can be
        // taken only once.
        return job.get();
    } catch (const std::exception& error) {
        LOG_ERROR(Frontend, "The {} failed: {}", what, error.what());
    } catch (...) {
        LOG_ERROR(Frontend, "The {} failed", what);
    }
    return failed;
}

// The real calls where `services` leaves them empty.
Services Filled(Services services) {
    if (!services.move_result) {
        services.move_result = &Common::FS::GetUserFolderMoveResult;
    }
    if (!services.release_lookup) {
        services.release_lookup = &StartReleaseLookup;
    }
    if (!services.install) {
        services.install = &Updater::Install;
    }
    if (!services.relaunch) {
        // A game folder chosen on the Paths tab must not be undone by the command line's game.
        services.relaunch = [] {
            return Common::FS::RelaunchSelf(CommandLineGameDropped() ? "--game" : "");
        };
    }
    // application_up and shown have no default and may stay empty; their callers test them.
    // Filling twice, in Run and again in the Window constructor, changes nothing because calls
    // already set are kept.
    return services;
}

void ShowUserFolderNotice(Window& window) {
    const auto result = window.services.move_result();
    if (result == Common::FS::UserFolderMoveResult::None) {
        return;
    }
    const std::string global = Common::FS::PathToUtf8String(Common::FS::GetGlobalDataDir());
    const std::string portable =
        Common::FS::PathToUtf8String(Common::FS::GetExecutableDir() / "userdata");
    const bool is_global = Common::FS::IsGlobalUserFolder();
    // The direction of the move follows from the folder in use now. With the global folder in use,
    // the portable one is "other": after TargetExisted it is the folder left behind, after a
    // failed move it is the target that was not reached. That is why the two messages take the
    // paths in opposite order.
    const std::string& in_use = is_global ? global : portable;
    const std::string& other = is_global ? portable : global;
    const QString text =
        result == Common::FS::UserFolderMoveResult::TargetExisted
            ? LookUpText("A folder was already at\n{0}\nThe game uses it now. The folder at\n{1}\n"
                         "stays where it is.",
                         {in_use, other})
            : LookUpText("The folder could not be moved to\n{0}\nThe game still uses\n{1}",
                         {other, in_use});
    QMessageBox::warning(&window, LookUpText("User Data Folder"), text, QMessageBox::Ok);
}

// Once per run: the settings files that could not be read were reset, their old content kept.
void ShowSettingsResetNotice(Window& window) {
    const std::vector<Core::JsonFile::KeptFile> kept = Core::JsonFile::TakeKeptFiles();
    if (kept.empty()) {
        return;
    }
    // All kept files share one message box, separated by blank lines.
    QStringList parts;
    for (const Core::JsonFile::KeptFile& file : kept) {
        parts << LookUpText(
            "{0}\ncould not be read, so its settings were reset. The old file "
            "is kept as\n{1}",
            {Common::FS::PathToUtf8String(file.file), Common::FS::PathToUtf8String(file.kept)});
    }
    QMessageBox::warning(&window, LookUpText("Settings"), parts.join(QStringLiteral("\n\n")),
                         QMessageBox::Ok);
}

} // namespace

// The order counts: the locale is recorded before QApplication changes it, the attribute is set
// before the application exists, and style, palette and pad navigation come after it. Widgets may
// exist only while this object does.
LauncherApplication::LauncherApplication(const Services& services) {
    // SDL's own handlers (its gamepads and video serve the launcher) would turn Ctrl+C and
    // SIGTERM into a quit event the launcher never reads: they keep their default action here.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    // A null argument only queries. The text is copied because a later setlocale call may
    // overwrite the returned buffer.
    if (const char* current = std::setlocale(LC_ALL, nullptr)) {
        locale = current;
    }
    // Qt's own file and folder choosers, the same on every desktop.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // QApplication keeps a reference to argc, so argc and argv have to live as long as it does.
    application = std::make_unique<QApplication>(argc, argv);
    // Qt took the whole locale from the environment; numbers stay C for the rest of the program.
    std::setlocale(LC_NUMERIC, "C");
    // The application takes ownership of the style.
    QApplication::setStyle(new Style);
    QApplication::setPalette(MakePalette());
    QApplication::setLayoutDirection(Qt::LeftToRight);
    StartPadNavigation(navigation);
    if (services.application_up) {
        services.application_up();
    }
}

// Pad navigation is stopped while its object and the application still exist, and the object goes
// before the application. The locale is put back last, when Qt is gone; an empty one means it
// could not be read at the start.
LauncherApplication::~LauncherApplication() {
    StopPadNavigation(*navigation);
    navigation.reset();
    application.reset();
    SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    if (!locale.empty()) {
        std::setlocale(LC_ALL, locale.c_str());
    }
}

// The constructor derives the remaining colours from the light grey. The ones set here are equal
// in all three groups, so a selection looks the same when its window loses the focus.
QPalette MakePalette() {
    QPalette palette{QColor(240, 240, 240)};
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Highlight, QColor(0, 120, 215));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QColor(0, 102, 204));
    }
    return palette;
}

// Goes through UTF-8, which fromStdString expects, so names outside ASCII survive.
QString PathToQString(const std::filesystem::path& path) {
    return QString::fromStdString(Common::FS::PathToUtf8String(path));
}

// Commit "0123456789ab" adds " build 01234567"; a shorter one is used whole and an empty one adds
// nothing. The length is passed because a string_view need not end in a zero.
QString VersionText(std::string_view commit) {
    QString text = QStringLiteral("Orvane");
    if (!commit.empty()) {
        text +=
            QStringLiteral(" build ") +
            QString::fromLatin1(commit.substr(0, 8).data(),
                                static_cast<qsizetype>(std::min<std::size_t>(8, commit.size())));
    }
    return text;
}

// Coordinates are logical pixels; ratio is the screen's device pixel ratio. Later steps paint over
// earlier ones, so the border comes last and stays unbroken.
QPixmap ComposeBackground(const Art& art, double ratio) {
    return RenderPixmap(
        WindowWidth, WindowHeight,
        [&art](QPainter& painter) {
            const QRectF area(1, 1, 788, 443);
            const double height = SplashHeight(art);
            // Takes the splash at full height and cuts the width to the shape of the 788 x 443
            // area, centred. A height of 1080 gives a width of about 1921, so a splash 2048 wide
            // is read from about x 63.5.
            const double width = height * 788 / 443;
            DrawSplash(art, painter, area,
                       QRectF((SplashWidth(art) - width) / 2, 0, width, height));
            // Covers the right 42 percent, from about x 458 to 789, which includes the place of
            // the version text.
            FadeStrip(painter, QRectF(1 + 0.58 * 788, 1, 0.42 * 788, 443), 170);
            const double aspect = LogoAspect(art);
            // The logo is 290 wide with its bottom edge fixed at 433: an aspect of 2.9 makes it
            // 100 high with its top at 333.
            DrawLogo(art, painter, QRectF(16, 433 - 290 / aspect, 290, 290 / aspect));
            for (const QRectF& line : {QRectF(0, 0, 790, 1), QRectF(0, 444, 790, 1),
                                       QRectF(0, 0, 1, 445), QRectF(789, 0, 1, 445)}) {
                painter.fillRect(line, BorderColour);
            }
        },
        ratio);
}

// The art is not owned and must outlive the window, which draws from it again whenever the
// background is rebuilt.
Window::Window(const Art* art_, Services services_)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), art{art_}, services{Filled(std::move(
                                                                             services_))} {
    release_lookup = services.release_lookup();
    version_text = VersionText(Common::BuildInfo::CommitId);
    menu_font.setFamilies({"Verdana", "DejaVu Sans", "Noto Sans"});
    menu_font.setPixelSize(16);
    version_font.setFamilies({"Segoe UI", "Noto Sans"});
    version_font.setPixelSize(11);
    setWindowTitle(QStringLiteral("Quillon"));
    setWindowIcon(ArtIcon(*art));
    setFixedSize(WindowWidth, WindowHeight);
    // Without tracking, move events arrive only while a button is held, and the highlight could
    // not follow the pointer.
    setAttribute(Qt::WA_MouseTracking);
    // Tells Qt not to clear the window before painting, so paintEvent has to cover it all; the
    // background pixmap does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Measures with menu_font, so the font must be set up before this.
    LayOutItems();
    update_timer = new QTimer(this);
    QObject::connect(update_timer, &QTimer::timeout, this,
                     [this] { UpdateCheck(*this, *update_timer); });
    update_timer->start(UpdateTickMs);
}

Window::~Window() = default;

// Each item ends at ItemsRight: a text 80 wide starts 80 to the left of it. The rectangles serve
// both hit testing and painting, so they have to be computed again when the texts change.
void Window::LayOutItems() {
    const QFontMetricsF metrics{menu_font};
    for (std::size_t i = 0; i < MenuItems.size(); ++i) {
        const QString text = LookUpText(std::string{MenuItems[i].text});
        const double advance = metrics.horizontalAdvance(text);
        item_rects[i] = QRectF(ItemsRight - advance, MenuItems[i].top, advance, metrics.height());
    }
}

// The target is larger than the text by 4 pixels at the sides and 1 above and below. Where targets
// overlap the first item wins; -1 means no item.
int Window::ItemAt(const QPointF& point) const {
    for (std::size_t i = 0; i < item_rects.size(); ++i) {
        if (item_rects[i].adjusted(-4, -1, 4, 1).contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The index must be a real item. -1 would become a huge array index, so callers rule it out first.
void Window::RunAction(int index) {
    switch (MenuItems[static_cast<std::size_t>(index)].action) {
    case PlayAction:
        outcome = Play;
        close();
        break;
    case QuitAction:
        outcome = Quit;
        close();
        break;
    case OptionsAction:
        if (RunSetupDialog(this, art)) {
            outcome = Relaunch;
            close();
        } else {
            // The dialog may have changed the language. paintEvent looks the texts up again each
            // time, so the rectangles must be measured anew to fit them.
            LayOutItems();
            update();
        }
        break;
    }
}

void Window::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressed = ItemAt(event->position());
    // The window has no frame, so dragging any spot without an item moves it, with the window
    // system doing the move. The handle is null until a native window exists.
    if (pressed == -1 && windowHandle() != nullptr) {
        ++system_moves;
        windowHandle()->startSystemMove();
    }
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Cleared before the action runs, because RunAction may open a dialog with its own event loop
    // or close the window. Releasing on another item than the pressed one does nothing.
    const int was = std::exchange(pressed, -1);
    const int under = ItemAt(event->position());
    if (under != -1 && under == was) {
        RunAction(under);
    }
}

void Window::mouseMoveEvent(QMouseEvent* event) {
    const int under = ItemAt(event->position());
    setCursor(under != -1 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the highlight changes, not on every movement.
    if (under != highlighted) {
        highlighted = under;
        update();
    }
}

// Drops a highlight set by the arrow keys too, after which Enter means Play again.
void Window::leaveEvent(QEvent*) {
    if (highlighted != -1) {
        highlighted = -1;
        update();
    }
}

void Window::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With nothing highlighted Enter plays at once; otherwise it runs the item that the mouse
        // or the arrow keys chose.
        if (highlighted == -1) {
            outcome = Play;
            close();
        } else {
            RunAction(highlighted);
        }
        break;
    case Qt::Key_Escape:
        outcome = Quit;
        close();
        break;
    case Qt::Key_Up:
        // Wraps upwards: from 0, or from no highlight at -1, to 2. The 2 here and the 3 in the
        // Down case tie the keys to a menu of three items.
        highlighted = highlighted <= 0 ? 2 : highlighted - 1;
        update();
        break;
    case Qt::Key_Down:
        // Wraps downwards: 2 gives 3 % 3 = 0, and no highlight starts at the first item.
        highlighted = highlighted == -1 ? 0 : (highlighted + 1) % 3;
        update();
        break;
    default:
        QWidget::keyPressEvent(event);
        break;
    }
}

void Window::paintEvent(QPaintEvent*) {
    const double ratio = devicePixelRatioF();
    // The background is composed on the first paint and again when the pixel ratio changes, as on
    // a move to another screen; other paints reuse it.
    if (background.isNull() || background.devicePixelRatio() != ratio) {
        background = ComposeBackground(*art, ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, background);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QBrush(Qt::black), 2.5, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    const QFontMetricsF metrics{menu_font};
    for (std::size_t i = 0; i < MenuItems.size(); ++i) {
        QPainterPath path;
        // addText wants the baseline, so the ascent is added to the rectangle's top. Drawing the
        // text as a path is what allows an outline.
        path.addText(item_rects[i].x(), item_rects[i].y() + metrics.ascent(), menu_font,
                     LookUpText(std::string{MenuItems[i].text}));
        // The stroke is 2.5 wide and centred on the glyph's edge. Filling afterwards covers its
        // inner half, which leaves about 1.25 visible outside; the other order would thin the
        // letters.
        painter.strokePath(path, outline);
        painter.fillPath(path, static_cast<int>(i) == highlighted ? Qt::black : Qt::white);
    }
    painter.setFont(version_font);
    painter.setPen(Qt::white);
    const double advance = QFontMetricsF{version_font}.horizontalAdvance(version_text);
    // Right-aligned at x 763: an advance of 100 starts the text at 663.
    painter.drawText(QPointF(763 - advance, 431), version_text);
}

// Runs on each timer tick until the lookup has answered, then offers the release, if there is one,
// and installs it on consent. The early returns before the timer stops just wait for the next
// tick.
void UpdateCheck(Window& window, QTimer& timer) {
    // Modal dialogs run their own event loops, in which the timer goes on firing. The offer waits
    // until they are closed instead of appearing on top of them.
    if (QApplication::activeModalWidget() != nullptr) {
        return;
    }
    // valid() is tested first because waiting on a future without a state is undefined. The zero
    // wait only asks for the state, so the interface never blocks here.
    if (!window.release_lookup.valid() ||
        window.release_lookup.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    // Must come before the offer: its exec() runs an event loop in which further ticks would enter
    // this function again. It also means that a window makes the offer at most once.
    timer.stop();
    const std::optional<Updater::Release> release =
        TakeAnswer(window.release_lookup, std::optional<Updater::Release>{}, "release lookup");
    if (!release) {
        return;
    }

    QDialog offer(&window);
    offer.setWindowTitle(LookUpText("Update Available"));
    offer.setFont(MakeFont());
    offer.resize(480, 360);
    auto* layout = new QVBoxLayout(&offer);
    auto* name = new QLabel(QString::fromStdString(release->name));
    // Plain text keeps Qt from reading markup in the release name; the notes below are meant to be
    // Markdown.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    layout->addWidget(name);
    auto* notes = new QTextBrowser;
    notes->setMarkdown(QString::fromStdString(release->notes));
    notes->setOpenExternalLinks(true);
    layout->addWidget(notes, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(LookUpText("Do you want to update now?")), 1);
    auto* update = new QPushButton(LookUpText("Update"));
    update->setDefault(true);
    auto* not_now = new QPushButton(LookUpText("Not Now"));
    row->addWidget(update);
    row->addWidget(not_now);
    layout->addLayout(row);
    QObject::connect(update, &QPushButton::clicked, &offer, &QDialog::accept);
    QObject::connect(not_now, &QPushButton::clicked, &offer, &QDialog::reject);
    if (offer.exec() != QDialog::Accepted) {
        return;
    }

    // A range of 0 to 0 makes the bar a busy indicator until the total size is known.
    auto progress = std::make_unique<QProgressDialog>(LookUpText("Downloading the update..."),
                                                      LookUpText("Cancel"), 0, 0, &window);
    progress->setWindowTitle(LookUpText("Update Available"));
    progress->setFont(MakeFont());
    progress->setWindowModality(Qt::WindowModal);
    // By default Qt holds a progress dialog back for a few seconds.
    progress->setMinimumDuration(0);
    // Otherwise the dialog would hide or reset itself when the value reaches the maximum, although
    // the install job may still be running. The end of the job decides here, not the bar.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->show();
    // Links this loop with the job: the loop reads the two counters from it and sets its cancel
    // flag.
    auto download = std::make_shared<Updater::Download>();
    std::future<bool> install = window.services.install(*release, download);
    while (install.wait_for(std::chrono::milliseconds(UpdateTickMs)) != std::future_status::ready) {
        // Counted in KiB so that large sizes fit an int: 314,572,800 bytes become 307,200.
        progress->setMaximum(static_cast<int>(download->total.load() >> 10));
        progress->setValue(static_cast<int>(download->received.load() >> 10));
        // This loop holds up the normal event loop, so without the call the dialog would neither
        // repaint nor notice a click on Cancel.
        QCoreApplication::processEvents();
        if (progress->wasCanceled()) {
            download->cancel.exchange(true);
            return;
        }
    }
    progress->close();
    // Gone before the window closes or the failure message opens.
    progress.reset();
    if (TakeAnswer(install, false, "update install")) {
        window.outcome = Relaunch;
        window.close();
        return;
    }
    QMessageBox::warning(&window, LookUpText("Update Available"),
                         LookUpText("The update could not be installed."), QMessageBox::Ok);
}

bool Run() {
    return Run(Services{});
}

bool Run(const Services& given) {
    // Comes before LauncherApplication because Qt ends the program when it cannot connect to a
    // display.
    RequireDisplay();
    const Services services = Filled(given);
    Outcome outcome = Quit;
    {
        LauncherApplication application{services};
        // Declared between application and window, so destruction runs window, art, application:
        // the window points to the art, and pixmaps must not outlive the application.
        auto art = std::make_unique<Art>();
        LoadArt(*art);
        {
            Window window{art.get(), services};
            // The available area leaves out task bars and panels. Without a primary screen a
            // rectangle of the window's own size stands in, which puts the window at the origin.
            const QRect screen = QGuiApplication::primaryScreen()
                                     ? QGuiApplication::primaryScreen()->availableGeometry()
                                     : QRect(0, 0, WindowWidth, WindowHeight);
            window.move(screen.center() - window.rect().center());
            window.show();
            window.activateWindow();
            if (services.shown) {
                // Called before the notices, since each of them blocks until it is answered.
                services.shown(window);
            }
            ShowUserFolderNotice(window);
            ShowSettingsResetNotice(window);
            // Returns when the last window is closed, which is what close() in the handlers brings
            // about.
            QApplication::exec();
            // Copied out because the window is destroyed at the end of this block.
            outcome = window.outcome;
        }
    }
    // Window, art and Qt are gone by now and the locale is restored, so neither the game nor a
    // relaunch overlaps with the launcher.
    if (outcome == Play) {
        return true;
    }
    if (outcome == Relaunch) {
        // Back here only when the new program could not be started.
        if (services.relaunch()) {
            return false;
        }
        LOG_ERROR(Frontend, "The program could not be started again");
        return false;
    }
    return false;
}

} // namespace Orvane::Launcher
