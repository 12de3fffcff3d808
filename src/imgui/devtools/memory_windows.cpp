/*
 * Draws the three developer windows straight from live state, with InWindow giving each its size,
 * close button and matching End. The memory map walks the memory manager's areas with the
 * manager's mutex held for the whole table. The GPU window instead copies the published report
 * under report_lock and draws from the copy, so a producer on another thread waits for no drawing.
 * Rows are filled through Cell, which steps to the next column, so the order of calls in a row
 * must match the order of the column headers.
 */
#include <mutex>
#include <numeric>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "core/linker.h"
#include "core/memory.h"
#include "imgui/devtools/memory_windows.h"

namespace Core::Devtools {

namespace MemoryWindowDetail {

// Guards report between producers and the drawing code. It is held just for the move in or the
// copy out.
std::mutex report_lock;
GpuMemoryReport report;

// A double, so that dividing byte counts by it keeps the fraction the windows print.
constexpr double MiB = 1024.0 * 1024.0;

// The enumerator's numeric value is the index, so the table must keep the enumeration's order:
// value 2 gives "Direct".
std::string_view AreaTypeName(VirtualAreaType type) {
    static constexpr std::string_view names[] = {"Free",   "Reserved",     "Direct", "Flexible",
                                                 "Pooled", "PoolReserved", "Stack",  "Code",
                                                 "File",   "System"};
    // The unsigned cast turns a negative value into a huge index, so the single comparison below
    // rejects both ends of the range.
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(names) ? names[index] : std::string_view{};
}

std::string_view ProtectionName(MemoryProt prot) {
    using enum MemoryProt;
    switch (prot) {
        ORVANE_MEMORY_PROTS(ORVANE_ENUM_NAME_CASE)
    default:
        // Protections are bit sets but the switch matches whole values: a combination without a
        // case of its own gets an empty name.
        return {};
    }
}

std::string_view MemoryTypeName(std::int32_t type) {
    switch (type) {
    case 0:
        return "ORBIS_KERNEL_WB_ONION";
    case 3:
        return "ORBIS_KERNEL_WC_GARLIC";
    case 10:
        return "ORBIS_KERNEL_WB_GARLIC";
    default:
        // A type other than 0, 3 or 10 gets no name, but its row is still listed.
        return {};
    }
}

void Cell(std::string_view text) {
    ImGui::TableNextColumn();
    // Passing the end as well as the start means the view needs no terminator, and a percent sign
    // in a name is drawn as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// The caller must hold the manager's mutex until this returns, because the loop walks the live
// container.
void VirtualRows(const MemoryManager& manager) {
    for (const auto& [base, area] : manager.GetVirtualAreas()) {
        if (area.IsFree()) {
            continue;
        }
        const VirtualMemoryArea row = area;
        ImGui::TableNextRow();
        // Hexadecimal without a prefix: a base of 65536 reads "10000".
        Cell(fmt::format("{:X}", row.base));
        Cell(fmt::format("{:X}", row.size));
        Cell(AreaTypeName(row.type));
        Cell(ProtectionName(row.prot));
        // Tests the single execute bit, so it is marked whatever other access the area has, even
        // when the protection has no name.
        Cell(True(row.prot & MemoryProt::CpuExec) ? "X" : "");
        Cell(row.name);
    }
}

void DirectRows(const MemoryManager& manager) {
    for (const auto& [base, area] : manager.GetDirectAreas()) {
        if (area.state == DirectAreaState::Free) {
            continue;
        }
        // Committed areas count as pooled too; the remaining states that are not free show "0".
        const bool pooled =
            area.state == DirectAreaState::Pooled || area.state == DirectAreaState::Committed;
        ImGui::TableNextRow();
        Cell(fmt::format("{:X}", area.base));
        Cell(fmt::format("{:X}", area.size));
        Cell(MemoryTypeName(area.memory_type));
        Cell(pooled ? "1" : "0");
    }
}

// The flag comes by value, so the push and the pop of the colour agree and ImGui's style stack
// stays balanced.
bool ViewButton(const char* label, bool selected) {
    if (selected) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.7f, 0.7f, 1.0f));
    }
    const bool clicked = ImGui::Button(label);
    if (selected) {
        ImGui::PopStyleColor();
    }
    return clicked;
}

// ImGui wants End whether or not Begin shows the window.
template <class Body>
void InWindow(const char* title, bool& open, ImVec2 first_size, Body&& body) {
    // Applies just when ImGui has no saved size for this window, so a size the user chose is kept.
    ImGui::SetNextWindowSize(first_size, ImGuiCond_FirstUseEver);
    // Begin clears the flag when the close button is pressed, and returns false for a collapsed
    // window, whose body is then skipped.
    if (ImGui::Begin(title, &open)) {
        body();
    }
    ImGui::End();
}

} // namespace MemoryWindowDetail

using namespace MemoryWindowDetail;

void PublishGpuMemoryReport(GpuMemoryReport replacement) {
    std::scoped_lock guard{report_lock};
    // Replaces the whole report and merges nothing: a category missing from the new one disappears
    // from the window.
    report = std::move(replacement);
}

namespace Windows {

void DrawMemoryMap(bool& open, bool& direct_view) {
    InWindow("Memory map", open, ImVec2(600, 500), [&] {
        MemoryManager& manager = MemoryManager::Instance();
        // Guest memory calls wait while the table is drawn, so it shows one consistent map.
        std::scoped_lock guard{manager.GetMutex()};
        // The buttons come before the table so that a click changes columns and rows together in
        // the same frame. The highlight follows a frame later: after a click on "DMem", "VMem" is
        // still coloured above the direct table once.
        if (ViewButton("VMem", !direct_view)) {
            direct_view = false;
        }
        ImGui::SameLine();
        if (ViewButton("DMem", direct_view)) {
            direct_view = true;
        }
        constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                          ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable;
        // Each view keeps its own column widths: this ImGui would keep the other view's widths for
        // the columns both have.
        ImGui::PushID(direct_view ? "direct" : "virtual");
        // The counts must match the columns set up below: three shared ones plus "Pooled" make 4,
        // three shared plus three virtual ones make 6.
        if (ImGui::BeginTable("memory_view_table", direct_view ? 4 : 6, flags)) {
            ImGui::TableSetupColumn("Address");
            ImGui::TableSetupColumn("Size");
            ImGui::TableSetupColumn("Type");
            if (direct_view) {
                ImGui::TableSetupColumn("Pooled");
            } else {
                ImGui::TableSetupColumn("Prot");
                ImGui::TableSetupColumn("Is Exec");
                ImGui::TableSetupColumn("Name");
            }
            ImGui::TableHeadersRow();
            if (direct_view) {
                DirectRows(manager);
            } else {
                VirtualRows(manager);
            }
            ImGui::EndTable();
        }
        // Outside the table's condition, since the ID was pushed whether or not the table is
        // drawn.
        ImGui::PopID();
    });
}

void DrawModuleList(bool& open) {
    InWindow("Module List", open, ImVec2(550, 600), [] {
        constexpr ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg |
                                          ImGuiTableFlags_Sortable | ImGuiTableFlags_Resizable;
        if (ImGui::BeginTable("ModuleTable", 3, flags)) {
            ImGui::TableSetupColumn("Modulname", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Kind");
            ImGui::TableSetupColumn("Mode");
            ImGui::TableHeadersRow();
            for (const ModuleRecord& record : GetModuleRecords()) {
                ImGui::TableNextRow();
                Cell(record.name);
                // The coloured texts bypass Cell, so this column and the next are entered by hand.
                ImGui::TableNextColumn();
                if (record.system_module) {
                    ImGui::TextColored(ImVec4(0.2f, 0.6f, 0.8f, 1.0f), "System Module");
                } else {
                    ImGui::TextColored(ImVec4(0.8f, 0.4f, 0.2f, 1.0f), "Game Module");
                }
                ImGui::TableNextColumn();
                if (record.lle) {
                    ImGui::TextColored(ImVec4(0.4f, 0.7f, 0.4f, 1.0f), "LLE");
                } else {
                    ImGui::TextColored(ImVec4(0.7f, 0.4f, 0.5f, 1.0f), "HLE");
                }
            }
            ImGui::EndTable();
        }
    });
}

void DrawGpuMemory(bool& open) {
    InWindow("GPU Memory Usage", open, ImVec2(360, 300), [] {
        GpuMemoryReport shown;
        {
            std::scoped_lock guard{report_lock};
            shown = report;
        }
        if (shown.empty()) {
            ImGui::TextUnformatted("Nothing published yet");
            // Leaves just the lambda; InWindow still calls End.
            return;
        }
        const auto sum = [](const std::vector<GpuMemoryEntry>& entries) {
            // The start value sets the type accumulate sums in; a plain 0 would narrow each
            // partial sum to int.
            return std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                                   [](std::uint64_t total, const GpuMemoryEntry& entry) {
                                       return total + entry.bytes;
                                   });
        };
        // Bytes are summed before the one division, so small entries still count: thirty rows of
        // 0.04 MiB each read "0.0", yet the total reads "1.2".
        std::uint64_t total = 0;
        for (const auto& [category, entries] : shown) {
            total += sum(entries);
        }
        ImGui::Text("Total: %.1f MiB", static_cast<double>(total) / MiB);
        for (const auto& [category, entries] : shown) {
            // A titled separator: this ImGui draws the title above a plain one.
            std::string title =
                fmt::format("{}  {:.1f} MiB", category, static_cast<double>(sum(entries)) / MiB);
            if (title.size() > 159) {
                title.resize(159);
            }
            ImGui::TextUnformatted(title.c_str());
            ImGui::Separator();
            // Every category's table is called "rows"; the pushed ID keeps them apart. It uses the
            // uncut name, so titles that look alike after the cut still have separate tables.
            ImGui::PushID(category.c_str());
            constexpr ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg;
            if (ImGui::BeginTable("rows", 2, flags)) {
                ImGui::TableSetupColumn("Memory type", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("MiB", ImGuiTableColumnFlags_WidthFixed);
                ImGui::TableHeadersRow();
                for (const GpuMemoryEntry& entry : entries) {
                    ImGui::TableNextRow();
                    Cell(entry.memory_type);
                    Cell(fmt::format("{:.1f}", static_cast<double>(entry.bytes) / MiB));
                }
                ImGui::EndTable();
            }
            ImGui::PopID();
        }
    });
}

} // namespace Windows

} // namespace Core::Devtools
