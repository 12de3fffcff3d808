#include "launcher/qt/extras_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QListWidget>

#include <optional>

#include "graphics/orvane/named_tables.h"

namespace Orvane::Launcher {

void BuildDlc(Dialog& dialog, QWidget* page) {
    dialog.halloweenItems =
        MakeCheckBox(dialog, page, {"Halloween Photo Items", {}}, QRect(198, 111, 220, 17));
}

void BuildExtras(Dialog& dialog, QWidget* page) {
    MakeGroupBox(dialog, page, {"Screenshots", {}}, QRect(18, 88, 559, 48));
    dialog.noScreenshotPopup =
        MakeCheckBox(dialog, page, {"Disable F12 Screenshot Popup", {}}, QRect(30, 109, 535, 17));
    dialog.patchList = new QListWidget(page);
    dialog.patchList->setGeometry(QRect(18, 144, 559, 280).translated(-page->pos()));
    dialog.patchList->setSelectionMode(QAbstractItemView::SingleSelection);
    if (dialog.patches.empty()) {
        dialog.patches = GamePatches::ListPatches();
    }
    for (const GamePatches::PatchEntry& patch : dialog.patches) {
        // Patch names are shown as they are, not looked up.
        auto* item = new QListWidgetItem(QString::fromStdString(patch.name), dialog.patchList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void ShowExtras(Dialog& dialog, const Settings::GameValues& game) {
    dialog.halloweenItems->setChecked(game.qlnHalloweenItems);
    dialog.noScreenshotPopup->setChecked(!game.screenshot_popup);
    for (std::size_t i = 0; i < dialog.patches.size(); ++i) {
        const GamePatches::PatchEntry& patch = dialog.patches[i];
        const auto chosen = game.extras.find(patch.name);
        const bool on = chosen != game.extras.end() ? chosen->second : patch.enabled;
        dialog.patchList->item(static_cast<int>(i))
            ->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void ReadExtras(const Dialog& dialog, Settings::GameValues& game) {
    game.qlnHalloweenItems = dialog.halloweenItems->isChecked();
    game.screenshot_popup = !dialog.noScreenshotPopup->isChecked();
    game.extras.clear();
    for (std::size_t i = 0; i < dialog.patches.size(); ++i) {
        const GamePatches::PatchEntry& patch = dialog.patches[i];
        const bool on = dialog.patchList->item(static_cast<int>(i))->checkState() == Qt::Checked;
        if (on != patch.enabled) {
            game.extras[patch.name] = on;
        }
    }
}

void FillGameRows(Dialog& dialog, const GameRows& rows) {
    for (const auto& row : GamePatches::kFrameRates) {
        dialog.AddEntry(rows.fps, {std::to_string(row.frame_rate), {}});
    }
    for (const auto& row : GamePatches::kAspects) {
        dialog.AddEntry(rows.aspect, {std::string{row.name}, {}});
    }
    for (const auto& row : GamePatches::kRenderSizes) {
        dialog.AddEntry(rows.render_size, {std::string{row.name}, {}});
    }
}

void ShowGameRows(const GameRows& rows, const Settings::GameValues& game) {
    int fps = 0;
    for (std::size_t i = 1; i < GamePatches::kFrameRates.size(); ++i) {
        if (GamePatches::kFrameRates[i].frame_rate == game.frame_rate) {
            fps = static_cast<int>(i);
        }
    }
    rows.fps->setCurrentIndex(fps);
    int aspect = 0;
    for (std::size_t i = 0; i < GamePatches::kAspects.size(); ++i) {
        if (GamePatches::kAspects[i].name == game.aspect) {
            aspect = static_cast<int>(i);
        }
    }
    rows.aspect->setCurrentIndex(aspect);
    int size = 3;
    for (std::size_t i = 0; i < GamePatches::kRenderSizes.size(); ++i) {
        if (GamePatches::kRenderSizes[i].name == game.render_size) {
            size = static_cast<int>(i);
        }
    }
    rows.render_size->setCurrentIndex(size);
}

void ReadGameRows(const GameRows& rows, Settings::GameValues& game) {
    const auto pick = [](const QComboBox* combo, std::size_t count) -> std::optional<std::size_t> {
        const int index = combo->currentIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= count) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(index);
    };
    if (const auto i = pick(rows.fps, GamePatches::kFrameRates.size())) {
        game.frame_rate = GamePatches::kFrameRates[*i].frame_rate;
    }
    if (const auto i = pick(rows.aspect, GamePatches::kAspects.size())) {
        game.aspect = std::string{GamePatches::kAspects[*i].name};
    }
    if (const auto i = pick(rows.render_size, GamePatches::kRenderSizes.size())) {
        game.render_size = std::string{GamePatches::kRenderSizes[*i].name};
    }
}

} // namespace Orvane::Launcher
