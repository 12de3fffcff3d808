/*
 * Gives the launcher its look by painting check indicators and group boxes itself and adjusting a
 * few metrics and hints, while Fusion handles everything else through QProxyStyle. Each override
 * answers its own cases first and passes the others on unchanged. Three free helpers supply the
 * font, translated text and a release lookup that runs on its own thread.
 */
#include "launcher/qt/style.h"

#include <thread>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

#include "core/language/language.h"

namespace Orvane::Launcher {
namespace {

const QColor IndicatorNormal{0x33, 0x33, 0x33};
const QColor IndicatorHover{0x00, 0x78, 0xd7};
const QColor IndicatorDisabled{0xcc, 0xcc, 0xcc};
const QColor IndicatorPressed{0xcc, 0xe4, 0xf7};
const QColor GroupLine{0xdc, 0xdc, 0xdc};
constexpr int TabSpace = 14;

// Disabled wins over hover, and hover over normal; the same colour serves the border and the tick.
void DrawIndicator(const QStyleOption& option, QPainter& painter) {
    const bool enabled = option.state & QStyle::State_Enabled;
    const QColor colour = !enabled                                   ? IndicatorDisabled
                          : (option.state & QStyle::State_MouseOver) ? IndicatorHover
                                                                     : IndicatorNormal;
    const bool pressed = enabled && (option.state & QStyle::State_Sunken);
    const QRect rect = option.rect;
    painter.save();
    painter.fillRect(rect, colour);
    // The border is what this inset fill leaves uncovered: a 13 by 13 box keeps a one-pixel frame
    // around 11 by 11.
    painter.fillRect(rect.adjusted(1, 1, -1, -1), pressed ? IndicatorPressed : QColor(Qt::white));
    // A partly checked box gets the same tick as a checked one.
    if (option.state & (QStyle::State_On | QStyle::State_NoChange)) {
        const double x = rect.x();
        const double y = rect.y();
        const double w = rect.width();
        const double h = rect.height();
        QPainterPath tick;
        // Fractions of the box, so the tick scales with it: at 13 pixels it runs from about (2.9,
        // 6.8) down to (5.5, 9.4) and up to (10.3, 3.6).
        tick.moveTo(x + 0.22 * w, y + 0.52 * h);
        tick.lineTo(x + 0.42 * w, y + 0.72 * h);
        tick.lineTo(x + 0.79 * w, y + 0.28 * h);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    painter.restore();
}

void DrawGroupBox(const QStyleOptionGroupBox& option, QPainter& painter) {
    const QRect rect = option.rect;
    const int h = option.fontMetrics.height();
    // The top line runs through the middle of the title's height: with a font 14 high it lies 7
    // pixels below the top.
    const int mid = rect.top() + h / 2;
    painter.save();
    // QRect's right and bottom are inclusive, as the lines' corners are.
    painter.fillRect(Corners(rect.left(), mid, rect.right(), mid), GroupLine);
    painter.fillRect(Corners(rect.left(), rect.bottom(), rect.right(), rect.bottom()), GroupLine);
    painter.fillRect(Corners(rect.left(), mid, rect.left(), rect.bottom()), GroupLine);
    painter.fillRect(Corners(rect.right(), mid, rect.right(), rect.bottom()), GroupLine);
    if (!option.text.isEmpty()) {
        const int advance = option.fontMetrics.horizontalAdvance(option.text);
        // Painted after the lines so that the window colour cuts a gap in the top one. Both
        // corners are inclusive, which makes the box `advance` + 4 wide; taking 2 off each side
        // below leaves exactly `advance` for the text.
        const QRect title(QPoint(rect.left() + 7, rect.top()),
                          QPoint(rect.left() + 10 + advance, rect.top() + h - 1));
        painter.fillRect(title, option.palette.brush(QPalette::Window));
        const bool enabled = option.state & QStyle::State_Enabled;
        painter.setPen(option.palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                            QPalette::WindowText));
        painter.drawText(title.adjusted(2, 0, -2, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, option.text);
    }
    painter.restore();
}

} // namespace

// The proxy takes ownership of the Fusion style handed to it.
Style::Style() : QProxyStyle(QStyleFactory::create("Fusion")) {}

Style::~Style() = default;

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    // Item views ask for their own element, so both are caught to make checkable list rows match
    // the check boxes.
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) &&
        option != nullptr && painter != nullptr) {
        DrawIndicator(*option, *painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                               QPainter* painter, const QWidget* widget) const {
    if (control == CC_GroupBox && painter != nullptr) {
        // The cast gives null for a missing option or one of another type, and Fusion then draws
        // the box.
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            box != nullptr && box->version >= 1) {
            DrawGroupBox(*box, *painter);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int Style::pixelMetric(PixelMetric metric, const QStyleOption* option,
                       const QWidget* widget) const {
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 13;
    case PM_TabBarTabHSpace:
        if (widget == nullptr) {
            return TabSpace;
        }
        // FitTabs narrows tabs through this property. Unset, it converts to 0 and the full 14
        // remains; a value of 4 leaves 10.
        return TabSpace - widget->property("tabSpaceTaken").toInt();
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int Style::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                     QStyleHintReturn* returned) const {
    // Zero makes combo boxes open as a plain drop-down list instead of a menu laid over the
    // current item.
    if (hint == SH_ComboBox_Popup) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

QFont MakeFont() {
    QFont font;
    font.setFamilies({"Tahoma", "Noto Sans"});
    // A size in pixels, not points, keeps the text from growing with the screen's DPI setting,
    // which the dialog's fixed coordinates rely on.
    font.setPixelSize(11);
    return font;
}

// Translates at the moment of the call; a string already on screen has to be looked up again after
// a language change.
QString LookUpText(const std::string& key, const std::vector<std::string>& arguments) {
    return QString::fromStdString(Language::Translate(key, arguments));
}

// The future must be taken before the task is moved into the thread. An exception from FindRelease
// is kept and rethrown by get(). Unlike one from std::async, this future does not block when
// destroyed, so the caller may drop it while the lookup is still running.
std::future<std::optional<Updater::Release>> StartReleaseLookup() {
    std::packaged_task<std::optional<Updater::Release>()> task{&Updater::FindRelease};
    auto future = task.get_future();
    std::thread{std::move(task)}.detach();
    return future;
}

} // namespace Orvane::Launcher
