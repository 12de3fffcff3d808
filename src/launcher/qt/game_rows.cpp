/*
 * Fills the frame rate, aspect and render size combos from the game patch tables and converts
 * between their indexes and the stored values. The entries follow the table order, so an index
 * serves both. ShowGame and ReadGame skip rows whose widgets are still null, so they work while
 * other tabs are not built, and they pass the extras on to ShowExtras and ReadExtras.
 */
#include "launcher/qt/game_rows.h"

#include <QtWidgets/QComboBox>

#include "graphics/orvane/named_tables.h"
#include "launcher/qt/extras_tab.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

using GamePatches::kAspects;
using GamePatches::kFrameRates;
using GamePatches::kRenderSizes;
using GraphicsMenu::FindNamed;

// Gives -1 for no selection or an index past the table, which ReadGame takes as "leave the value
// alone".
template <typename Table>
int IndexIn(const QComboBox* combo, const Table& table) {
    const int index = combo->currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < table.size() ? index : -1;
}

} // namespace

void FillGameRows(Dialog& dialog) {
    GameRows& rows = dialog.game;
    for (const auto& row : kFrameRates) {
        dialog.AddEntry(rows.frame_rate, {std::to_string(row.frame_rate) + " FPS", {}});
    }
    for (const auto& row : kAspects) {
        dialog.AddEntry(rows.aspect, {std::string{row.name}, {}});
    }
    for (const auto& row : kRenderSizes) {
        dialog.AddEntry(rows.render_size, {std::string{row.name}, {}});
    }
}

void Dialog::ShowGame(const Settings::GameValues& values) {
    if (game.frame_rate != nullptr) {
        // Row 0 is the fallback for a rate the table lacks, which is why the search starts at 1.
        int entry = 0;
        for (std::size_t i = 1; i < kFrameRates.size(); ++i) {
            if (kFrameRates[i].frame_rate == values.frame_rate) {
                entry = static_cast<int>(i);
            }
        }
        game.frame_rate->setCurrentIndex(entry);
    }
    if (game.aspect != nullptr) {
        // FindNamed gives a negative number for an unknown name; the aspect then falls back to the
        // first row, while the render size below falls back to "1080p".
        game.aspect->setCurrentIndex(std::max(0, FindNamed(kAspects, values.aspect)));
    }
    if (game.render_size != nullptr) {
        const int found = FindNamed(kRenderSizes, values.render_size);
        game.render_size->setCurrentIndex(found >= 0 ? found : FindNamed(kRenderSizes, "1080p"));
    }
    // The DLC and Cheats && Extras rows, once those tabs are built.
    if (halloweenItems != nullptr && noScreenshotPopup != nullptr && patchList != nullptr) {
        ShowExtras(*this, values);
    }
}

Settings::GameValues ReadGame(const Dialog& dialog) {
    const GameRows& rows = dialog.game;
    // Starts from a copy of the stored settings, so values with no row or no valid selection pass
    // through unchanged.
    Settings::GameValues values = dialog.settings;
    if (rows.frame_rate != nullptr) {
        if (const int i = IndexIn(rows.frame_rate, kFrameRates); i >= 0) {
            values.frame_rate = kFrameRates[static_cast<std::size_t>(i)].frame_rate;
        }
    }
    if (rows.aspect != nullptr) {
        if (const int i = IndexIn(rows.aspect, kAspects); i >= 0) {
            values.aspect = kAspects[static_cast<std::size_t>(i)].name;
        }
    }
    if (rows.render_size != nullptr) {
        if (const int i = IndexIn(rows.render_size, kRenderSizes); i >= 0) {
            values.render_size = kRenderSizes[static_cast<std::size_t>(i)].name;
        }
    }
    // All three widgets are required because ReadExtras uses them without checking; until then the
    // stored extras stay as they are.
    if (dialog.halloweenItems != nullptr && dialog.noScreenshotPopup != nullptr &&
        dialog.patchList != nullptr) {
        ReadExtras(dialog, values);
    }
    return values;
}

} // namespace Orvane::Launcher
