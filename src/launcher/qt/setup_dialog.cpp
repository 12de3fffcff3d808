/*
 * Builds the tabbed setup window, runs it and supplies the widget helpers its pages are made with.
 * RunSetupDialog creates the window and its Dialog state, BuildDialog lays out the tabs and pages,
 * loads the values and connects the handlers last, and the result tells whether a restart is
 * wanted. Texts set through SetText and AddEntry are displayed at once and also remembered with
 * their keys, which lets ApplyLanguage rewrite the open window. The helpers take rectangles in
 * dialog coordinates and subtract the page's position, so a page must be placed before it is
 * filled.
 */
#include "launcher/qt/setup_dialog.h"

#include <algorithm>

#include <SDL.h>

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>

#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/extras_tab.h"
#include "launcher/qt/mouse_tab.h"
#include "launcher/qt/online_tab.h"
#include "launcher/qt/paths_tab.h"
#include "launcher/qt/setup_save.h"
#include "launcher/qt/trophies_tab.h"
#include "launcher/qt/style.h"
#include "launcher/qt/window.h"

namespace Orvane::Launcher {
namespace {

int (*stored_language_source)() = nullptr;

// A source set by SetStoredLanguageSource replaces the settings; null goes back to them.
int StoredLanguage() {
    if (stored_language_source != nullptr) {
        return stored_language_source();
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.console_language.Get(settings->config_mode);
}

QString Translated(const Text& text) {
    return LookUpText(text.key, text.args);
}

// The order matters: labels, buttons and group boxes are widgets too, so the general case with the
// window title has to come last.
void Apply(QObject* widget, const QString& shown) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(shown);
    } else if (auto* other = qobject_cast<QWidget*>(widget)) {
        other->setWindowTitle(shown);
    }
}

// From (left, top, right, bottom) inclusive in dialog coordinates to the page's coordinates.
QRect OnPage(QWidget* page, QRect rect) {
    // With the page at (10, 80), a control given at (30, 111) lands at (20, 31) within it.
    return rect.translated(-page->pos());
}

// A slider, combo box, spin box or list under the pointer takes the wheel only once it has the
// focus; until then the wheel goes on to the page, which scrolls, and the value stays.
class WheelWithFocusOnly : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        // A list's wheel arrives at its viewport.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
            area != nullptr && area->viewport() == widget) {
            widget = area;
        }
        if (widget->hasFocus()) {
            return false;
        }
        // Both lines are needed: returning true keeps the control from seeing the event, and
        // ignoring it makes Qt offer it to the parent, which can then scroll.
        event->ignore();
        return true;
    }
};

// Reaches only widgets that exist at the time of the call, so it has to run after the pages are
// built. The window owns the filter.
void TakeWheelWithFocusOnly(QDialog& window) {
    auto* filter = new WheelWithFocusOnly(&window);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // A scroll bar is how its page or list scrolls: the wheel a page hands on must reach it.
        if (qobject_cast<QScrollBar*>(widget) != nullptr) {
            continue;
        }
        const bool list = qobject_cast<QAbstractItemView*>(widget) != nullptr;
        if (!list && qobject_cast<QAbstractSlider*>(widget) == nullptr &&
            qobject_cast<QComboBox*>(widget) == nullptr &&
            qobject_cast<QAbstractSpinBox*>(widget) == nullptr) {
            continue;
        }
        // The wheel alone gives no focus.
        constexpr int WheelBit = Qt::WheelFocus & ~Qt::StrongFocus;
        // Otherwise the first wheel step would focus the control and the next would change its
        // value. WheelFocus is 15 and StrongFocus 11, so the bit is 4: a control with 15 keeps 11
        // and still takes focus by Tab or click.
        widget->setFocusPolicy(static_cast<Qt::FocusPolicy>(widget->focusPolicy() & ~WheelBit));
        widget->installEventFilter(filter);
        if (list) {
            static_cast<QAbstractItemView*>(widget)->viewport()->installEventFilter(filter);
        }
    }
}

void SetTabTexts(QTabBar& bar) {
    for (std::size_t i = 0; i < TabKeys.size(); ++i) {
        bar.setTabText(static_cast<int>(i), LookUpText(std::string{TabKeys[i]}));
    }
}

} // namespace

void SetText(Dialog& dialog, QObject* widget, Text text) {
    Apply(widget, Translated(text));
    // A later call for the same widget replaces its entry. The key is a bare pointer that
    // ApplyLanguage follows, so a registered widget must live as long as the dialog's texts are in
    // use.
    dialog.texts[widget] = std::move(text);
}

// The stored list must mirror the combo box entry for entry, because ApplyLanguage refills the box
// from it alone.
void Dialog::AddEntry(QComboBox* combo, Text text) {
    combo->addItem(Translated(text));
    items[combo].push_back(std::move(text));
}

void Dialog::ClearEntries(QComboBox* combo) {
    combo->clear();
    items.erase(combo);
}

void Dialog::ApplyLanguage(int id) {
    const auto ids = LanguageIds();
    const auto offered = std::find(ids.begin(), ids.end(), id);
    // An id that is not offered changes nothing, neither the combo box nor the language.
    if (offered == ids.end()) {
        return;
    }
    if (display.language != nullptr) {
        // The combo box lists the languages in the order of LanguageIds, so the third id has index
        // 2.
        display.language->setCurrentIndex(static_cast<int>(offered - ids.begin()));
    }
    if (id == Language::Current()) {
        return;
    }
    // Set before the loops, which look each text up again.
    Language::Set(id);
    for (const auto& [widget, text] : texts) {
        Apply(widget, Translated(text));
    }
    for (const auto& [combo, entries] : items) {
        // Clearing loses the selection, so it is saved and restored around the refill. Meanwhile
        // the box can report passing index changes to connected handlers.
        const int index = combo->currentIndex();
        combo->clear();
        for (const Text& text : entries) {
            combo->addItem(Translated(text));
        }
        combo->setCurrentIndex(index);
    }
    if (tabs != nullptr) {
        // Tab captions come from TabKeys, not from `texts`, and new words have new widths, so the
        // bar is fitted again.
        SetTabTexts(*tabs);
        FitTabs(*tabs);
    }
    ShowTrophyKeys();
}

void Dialog::UndoLanguagePreview() {
    // Only the language is set back; widgets already on screen keep their present texts.
    Language::Set(StoredLanguage());
}

// Measures the bar with nothing taken from the tabs, then spreads any excess over them. The events
// are sent synchronously, so the size hint read next already reflects the property.
void FitTabs(QTabBar& bar) {
    QEvent change{QEvent::StyleChange};
    bar.setProperty("tabSpaceTaken", 0);
    QCoreApplication::sendEvent(&bar, &change);
    const int hint = bar.sizeHint().width();
    const int width = bar.width();
    if (width < hint) {
        const int n = std::max(1, bar.count());
        // Rounded up so that the shares cover the excess: a hint of 645 in a width of 586 is 59
        // too wide, and nine tabs give (59 + 8) / 9 = 7 each, 63 in all.
        bar.setProperty("tabSpaceTaken", (hint - width + n - 1) / n);
        QCoreApplication::sendEvent(&bar, &change);
    }
}

// Wraps a finished page in a scroll area that takes its slot in `pages`, so tab switching shows
// and hides the area. Call it after the page is filled: setWidget reparents the page and moves it,
// and the builders rely on its old position.
void ScrollPage(Dialog& dialog, int index, int bottom) {
    QWidget* page = dialog.pages[static_cast<std::size_t>(index)];
    auto* area = new QScrollArea(dialog.window);
    area->setGeometry(page->geometry());
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    // `bottom` is in dialog coordinates: 806 with the page at 80 gives a height of 726. The area
    // resizes the page, but not below this minimum, and that makes it scroll.
    page->setMinimumHeight(bottom - page->y());
    area->setWidget(page);
    // The pages after the first were created hidden and would stay invisible inside their area.
    page->setVisible(true);
    area->setVisible(index == 0);
    dialog.pages[static_cast<std::size_t>(index)] = area;
}

QPixmap ComposeBanner(const Art& art, int width, int height, double ratio) {
    return RenderPixmap(
        width, height,
        [&art, width, height](QPainter& painter) {
            if (!art.splash.isNull()) {
                const double art_width = art.splash.width();
                // Cuts the splash from x = 860 to its right edge, in the banner's proportions and
                // centred on y = 243. A splash 1460 wide on a 600 by 50 banner gives a span of 600
                // and a height of 50, from 218 to 268. The splash must be wider than 860.
                const double span = art_width - 860;
                const double span_height = span * height / width;
                DrawSplash(art, painter, QRectF(0, 0, width, height),
                           QRectF(860, 243 - span_height / 2, span, span_height));
            }
            // Painted before the logo so that the logo lies on top of the strip.
            FadeStrip(painter, QRectF(0.62 * width, 0, width - 0.62 * width, height), 150);
            const double aspect = LogoAspect(art);
            DrawLogo(art, painter,
                     QRectF(width - 10 - 42 * aspect, (height - 42) / 2.0 + 1, 42 * aspect, 42));
        },
        ratio);
}

void BuildDialog(Dialog& dialog) {
    QDialog& window = *dialog.window;
    window.setFixedSize(SetupWidth, SetupHeight);
    window.setFont(MakeFont());
    SetText(dialog, &window, {"Quillon - Setup", {}});

    auto* banner = new QLabel(&window);
    banner->setGeometry(0, 0, SetupWidth, 50);
    banner->setPixmap(ComposeBanner(*dialog.art, SetupWidth, 50, window.devicePixelRatioF()));
    banner->setObjectName(QStringLiteral("banner"));

    auto* bar = new QTabBar(&window);
    bar->setExpanding(false);
    bar->setUsesScrollButtons(true);
    for (const std::string_view key : TabKeys) {
        bar->addTab(LookUpText(std::string{key}));
    }
    const int h = bar->sizeHint().height();
    bar->setGeometry(9, 59, 586, h);
    dialog.tabs = bar;
    // Needs the width given just above, as it compares the size hint with it.
    FitTabs(*bar);

    auto* panel = new QFrame(&window);
    panel->setFrameShape(QFrame::StyledPanel);
    // Starts one pixel above the bar's lower edge, and the bar is raised over that overlap. The
    // tab height h cancels out at the bottom, so the panel ends at 434 whatever the font.
    panel->setGeometry(9, 58 + h, 586, 376 - h);
    bar->raise();

    for (std::size_t i = 0; i < dialog.pages.size(); ++i) {
        auto* page = new QWidget(&window);
        page->setGeometry(10, 59 + h, 584, 374 - h);
        page->setVisible(i == 0);
        dialog.pages[i] = page;
    }
    BuildDisplay(dialog, dialog.pages[0]);
    BuildGraphics(dialog, dialog.pages[1]);
    BuildController(dialog, dialog.pages[2]);
    BuildMouse(dialog, dialog.pages[3]);
    // The long pages scroll; their rows are the tabs' own.
    ScrollPage(dialog, 0, 806);
    ScrollPage(dialog, 1, 514);
    ScrollPage(dialog, 2, 742);
    ScrollPage(dialog, 3, 475);
    BuildDlc(dialog, dialog.pages[4]);
    BuildOnline(dialog, dialog.pages[5]);
    BuildTrophies(dialog, dialog.pages[6]);
    BuildExtras(dialog, dialog.pages[7]);
    BuildPaths(dialog, dialog.pages[8]);

    // Here the window itself serves as the page. It has not been shown or moved yet, so its
    // position is (0, 0) and the rectangles stay as given.
    dialog.defaults = MakeButton(dialog, &window, {"Set To Default", {}}, QRect(10, 437, 133, 22));
    dialog.ok = MakeButton(dialog, &window, {"Ok", {}}, QRect(433, 437, 73, 22));
    dialog.cancel = MakeButton(dialog, &window, {"Cancel", {}}, QRect(514, 437, 73, 22));

    // Loading comes before the Connect calls, so the handlers those add do not take loaded values
    // for changes by the player.
    FillDisplay(dialog);
    LoadDisplay(dialog);
    LoadGraphics(dialog);
    LoadDefaultGamepad(dialog);
    LoadInputFiles(dialog);
    LoadController(dialog);
    LoadMouse(dialog);
    LoadTrophies(dialog);

    QObject::connect(bar, &QTabBar::currentChanged, &window, [&dialog](int index) {
        if (index == 2) {
            ListGamepads(dialog);
        }
        if (index == 2 || index == 3) {
            ShowAutomaticPrompt(dialog);
        }
        for (std::size_t i = 0; i < dialog.pages.size(); ++i) {
            // For the first four tabs the slot holds the scroll area, not the page inside it.
            dialog.pages[i]->setVisible(static_cast<int>(i) == index);
        }
    });
    ConnectDisplay(dialog);
    ConnectGraphics(dialog);
    ConnectController(dialog);
    ConnectMouse(dialog);
    ConnectSetupButtons(dialog);
    // After the last page, since controls created later would not get the filter.
    TakeWheelWithFocusOnly(window);
    dialog.ok->setDefault(true);
    dialog.ok->setFocus();
}

bool RunSetupDialog(QWidget* parent, const Art* art) {
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    bool relaunch = false;
    {
        // Declared before the Dialog and so destroyed after it: the Dialog's widget pointers stay
        // valid for its whole life.
        QDialog window(parent);
        Dialog dialog;
        dialog.art = art;
        dialog.window = &window;
        dialog.settings = Settings::Get();
        BuildDialog(dialog);
        window.exec();
        relaunch = dialog.restart;
        // Runs before SDL's video subsystem is released below, which happens only if the start
        // above succeeded.
        StopGamepads(dialog);
    }
    if (video) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return relaunch;
}

ClickLabel::~ClickLabel() = default;

// Acts on release, and only inside the label, so a press can be called off by sliding away. The
// event position is relative to the label, like the rectangle.
void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && on_click &&
        QRect(0, 0, width(), height()).contains(at)) {
        on_click();
    }
}

QLabel* MakeLabel(Dialog& dialog, QWidget* page, Text text, Qt::Alignment alignment, QRect rect) {
    auto* label = new QLabel(page);
    label->setAlignment(alignment);
    label->setGeometry(OnPage(page, rect));
    // A label without a key is not registered; its caller sets the text, and a language change
    // does not touch it.
    if (!text.key.empty()) {
        SetText(dialog, label, std::move(text));
    }
    return label;
}

QPushButton* MakeButton(Dialog& dialog, QWidget* page, Text text, QRect box) {
    auto* button = new QPushButton(page);
    // Qt makes push buttons in a dialog auto-default, so a focused one would take Enter; this
    // leaves Enter to the default button, Ok.
    button->setAutoDefault(false);
    button->setGeometry(OnPage(page, box));
    SetText(dialog, button, std::move(text));
    return button;
}

QCheckBox* MakeCheckBox(Dialog& dialog, QWidget* page, Text text, QRect rect) {
    auto* box = new QCheckBox(page);
    box->setGeometry(OnPage(page, rect));
    SetText(dialog, box, std::move(text));
    return box;
}

QGroupBox* MakeGroupBox(Dialog& dialog, QWidget* page, Text text, QRect box) {
    auto* group = new QGroupBox(page);
    group->setGeometry(OnPage(page, box));
    SetText(dialog, group, std::move(text));
    return group;
}

QComboBox* MakeComboRow(Dialog& dialog, QWidget* page, Text text, int y, QLabel** label) {
    QLabel* caption = MakeLabel(dialog, page, std::move(text), Qt::AlignLeft | Qt::AlignVCenter,
                                Corners(18, y, 187, y + 21));
    auto* combo = new QComboBox(page);
    combo->setGeometry(OnPage(page, Corners(198, y, 422, y + 21)));
    combo->setMaxVisibleItems(14);
    // The caption is handed out only when asked for; null is allowed.
    if (label != nullptr) {
        *label = caption;
    }
    return combo;
}

// The slider holds the unscaled value and only the display is multiplied: 5 with a factor of 10
// and the suffix "%" reads "50%".
QSlider* MakeSliderRow(Dialog& dialog, QWidget* page, Text text, int left, int right, int y,
                       int min, int max, QString suffix, int factor) {
    MakeLabel(dialog, page, std::move(text), Qt::AlignLeft | Qt::AlignTop,
              Corners(left, y, right - 37, y + 14));
    QLabel* value = MakeLabel(dialog, page, {}, Qt::AlignRight | Qt::AlignTop,
                              Corners(right - 36, y, right - 1, y + 14));
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setGeometry(OnPage(page, Corners(left - 6, y + 16, right + 5, y + 41)));
    slider->setRange(min, max);
    const auto show = [value, suffix, factor](int v) {
        value->setText(QString::number(v * factor) + suffix);
    };
    // Shown once by hand, as the signal comes only with a change. The range is already set, so a
    // minimum above zero is displayed correctly.
    show(slider->value());
    QObject::connect(slider, &QSlider::valueChanged, value, show);
    return slider;
}

// Keeps the lower value below the upper by pushing the other slider. With the upper at 30, moving
// the lower to 40 sets the upper to 41; its signal finds 40 below 41 and the exchange ends.
// setValue clamps to the range, so the upper slider's maximum must exceed the lower's, and
// likewise its minimum.
void OrderSliders(QSlider* lower, QSlider* upper) {
    QObject::connect(lower, &QSlider::valueChanged, upper, [upper](int v) {
        if (v >= upper->value()) {
            upper->setValue(v + 1);
        }
    });
    QObject::connect(upper, &QSlider::valueChanged, lower, [lower](int v) {
        if (lower->value() >= v) {
            lower->setValue(v - 1);
        }
    });
}

void ShowWarning(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::warning(parent, LookUpText(title), LookUpText(text), QMessageBox::Ok);
}

void SetStoredLanguageSource(int (*source)()) {
    stored_language_source = source;
}

} // namespace Orvane::Launcher
