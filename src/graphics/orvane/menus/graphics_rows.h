// The Graphics Settings rows: one constant entry per row, which is all the page knows of the
// settings it shows. Labels are English keys; the page translates them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/orvane/settings.h"

namespace Orvane::GraphicsMenu {

// Effect levels: 1 no effect, 2 minor, 3 moderate, 4 major; a GPU level of 0 means no effect
// block at all.
struct Row {
    const char* name;
    // The value labels in display order.
    std::vector<std::string> (*labels)(const Settings::Values& values);
    // The index of the label showing the current value; out of range shows an empty value.
    std::int32_t (*reader)(const Settings::Values& values);
    // Stores the value of a label index; an index it has no value for changes nothing.
    void (*writer)(Settings::Values& values, std::int32_t index);
    const char* tip;
    // GPU, VRAM, CPU.
    std::array<std::uint8_t, 3> effects;
    // Trailing labels that are shown but cannot be chosen.
    std::uint8_t fixed;
};

extern const std::array<Row, 37> kRows;

// Row numbers outside the table give "", no labels, index -1 and no change.
int RowCount();
const char* RowName(int row);
const char* RowTip(int row);
std::vector<std::string> RowLabels(int row, const Settings::Values& values);
std::int32_t RowIndex(int row, const Settings::Values& values);
// The labels that can be chosen: all but the row's fixed ones.
std::int32_t RowChoiceCount(int row, const Settings::Values& values);
void SetRowIndex(int row, Settings::Values& values, std::int32_t index);

} // namespace Orvane::GraphicsMenu
