// The launcher's read-only trophy window: every trophy of the user's trophy lists with its icon,
// name, description, unlock time and grade, the share earned, and three filters.
#pragma once

#include <array>
#include <vector>

#include <QtGui/QPixmap>

#include "core/game_check/trophy_list.h"

class QCheckBox;
class QDialog;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace Orvane::Launcher {

struct TrophyViewer {
    QDialog* window = nullptr;
    QLabel* progress = nullptr;
    // Show Earned, Show Not Earned, Show Hidden.
    std::array<QCheckBox*, 3> filters{};
    QTableWidget* table = nullptr;
    // All titles' entries in the order the lists give them; row i shows entry i.
    std::vector<TrophyList::Entry> entries;
};

// Reads the lists in the interface language and builds the window's widgets into `window`.
void BuildTrophyViewer(QDialog& window, TrophyViewer& viewer);
// Builds the window over `parent` and runs it modally.
void ShowTrophies(QWidget* parent);
// A read-only item that shows `pixmap` as its decoration.
QTableWidgetItem* PixmapItem(const QPixmap& pixmap);
// Shows or hides each row by the three check boxes.
void FilterTrophyRows(TrophyViewer& viewer);

} // namespace Orvane::Launcher
