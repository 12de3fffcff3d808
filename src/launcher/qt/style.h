// What every launcher window shares: the flat check-box and group-box style, the launcher font,
// the lookup of visible texts and the background release lookup.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtGui/QFont>
#include <QtWidgets/QProxyStyle>

#include "launcher/updater.h"

namespace Orvane::Launcher {

// Fusion with flat indicators and group boxes; the Setup dialog's tab bar narrows its tabs
// through its "tabSpaceTaken" property.
class Style : public QProxyStyle {
public:
    Style();
    ~Style() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returned = nullptr) const override;
};

// The rectangle from its corners, right and bottom inclusive as QRect's are (the layouts give
// widgets by their corners).
inline QRect Corners(int left, int top, int right, int bottom) {
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The dialogs' font: Tahoma, else Noto Sans, 11 px.
QFont MakeFont();

// The key's text in the interface language with "{0}", "{1}"... filled in.
QString LookUpText(const std::string& key, const std::vector<std::string>& arguments = {});

// FindRelease on a detached thread of its own; the future is ready when it has answered (an
// exception of the lookup arrives through it).
std::future<std::optional<Updater::Release>> StartReleaseLookup();

} // namespace Orvane::Launcher
