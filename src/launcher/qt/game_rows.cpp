#include "launcher/qt/game_rows.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>

#include "graphics/orvane/named_tables.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

using GamePatches::kAspects;
using GamePatches::kFrameRates;
using GamePatches::kRenderSizes;
using GraphicsMenu::FindNamed;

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
        int entry = 0;
        for (std::size_t i = 1; i < kFrameRates.size(); ++i) {
            if (kFrameRates[i].frame_rate == values.frame_rate) {
                entry = static_cast<int>(i);
            }
        }
        game.frame_rate->setCurrentIndex(entry);
    }
    if (game.aspect != nullptr) {
        game.aspect->setCurrentIndex(std::max(0, FindNamed(kAspects, values.aspect)));
    }
    if (game.render_size != nullptr) {
        const int found = FindNamed(kRenderSizes, values.render_size);
        game.render_size->setCurrentIndex(found >= 0 ? found : FindNamed(kRenderSizes, "1080p"));
    }
    if (game.halloween != nullptr) {
        game.halloween->setChecked(values.qlnHalloweenItems);
    }
    if (game.no_screenshot_popup != nullptr) {
        game.no_screenshot_popup->setChecked(!values.screenshot_popup);
    }
    if (game.patch_list != nullptr) {
        const int count = std::min<int>(game.patch_list->count(), game.patches.size());
        for (int i = 0; i < count; ++i) {
            const PatchChoice& patch = game.patches[static_cast<std::size_t>(i)];
            const auto stored = values.extras.find(patch.name);
            const bool on = stored != values.extras.end() ? stored->second : patch.on_by_default;
            game.patch_list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
}

Settings::GameValues ReadGame(const Dialog& dialog) {
    const GameRows& rows = dialog.game;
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
    if (rows.halloween != nullptr) {
        values.qlnHalloweenItems = rows.halloween->isChecked();
    }
    if (rows.no_screenshot_popup != nullptr) {
        values.screenshot_popup = !rows.no_screenshot_popup->isChecked();
    }
    if (rows.patch_list != nullptr) {
        values.extras.clear();
        const int count = std::min<int>(rows.patch_list->count(), rows.patches.size());
        for (int i = 0; i < count; ++i) {
            const PatchChoice& patch = rows.patches[static_cast<std::size_t>(i)];
            const bool on = rows.patch_list->item(i)->checkState() == Qt::Checked;
            if (on != patch.on_by_default) {
                values.extras[patch.name] = on;
            }
        }
    }
    return values;
}

} // namespace Orvane::Launcher
