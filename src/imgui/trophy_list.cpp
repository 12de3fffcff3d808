/*
 * Builds the list once per opening and draws it as an overlay layer every frame. Toggle constructs
 * the layer in the one static slot, takes the gamepad and registers the layer; a second Toggle
 * only leaves a request, which the next Draw picks up. Draw also ends the layer's life: it
 * unregisters it, destroys it and then marks the slot closed. Rows, icon handles and counts are
 * set up in the constructor and stay fixed, so a trophy earned while the list is open appears at
 * the next opening.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

#include "core/game_check/trophy_list.h"
#include "core/language/language.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/texture_manager.h"
#include "imgui/trophy_list.h"
#include "resources/embedded_fs.h"
#include "sdl_window/imgui_platform.h"

namespace Orvane::TrophyList {

namespace ListDetail {

namespace Platform = Frontend::ImGuiPlatform;
using Language::Translate;

// The position of a letter is the index into GradeIcons, grade_icons and tallies, so all four must
// keep the same order and length.
constexpr char Grades[] = {'B', 'S', 'G', 'P'};
constexpr const char* GradeIcons[] = {"src/resources/bronze.png", "src/resources/silver.png",
                                      "src/resources/gold.png", "src/resources/platinum.png"};
// RowIcon is also the least height of a row; DateWidth is the room kept at the right edge for the
// date.
constexpr float RowIcon = 56.0f;
constexpr float GradeIcon = 24.0f;
constexpr float DateWidth = 150.0f;
constexpr float TitleSize = 48.0f;

// 'G' gives 2; a letter not in Grades gives -1, which callers must test before they index with it.
int GradeIndex(char grade) {
    const auto* found = std::find(std::begin(Grades), std::end(Grades), grade);
    return found != std::end(Grades) ? static_cast<int>(found - std::begin(Grades)) : -1;
}

struct Tally {
    std::size_t earned = 0;
    std::size_t total = 0;
};

// The date a trophy was earned, in local time; empty when local time cannot show it.
std::string UnlockDate(std::uint64_t seconds) {
    // Checked before the cast: a larger value would not survive the conversion to time_t.
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) {
        return {};
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Fails when the year does not fit into std::tm.
    if (localtime_r(&when, &local) == nullptr) {
        return {};
    }
    // A time that fmt refuses costs the row its date, not the whole frame.
    try {
        return fmt::format("{:%Y-%m-%d %H:%M}", local);
    } catch (const fmt::format_error&) {
        return {};
    }
}

// Reserves the same square while the image is not ready, so the layout does not jump when it
// arrives. The handle is asked again on each call, so a late image needs no other notice.
void ImageOrSpace(const ImGui::RefCountedTexture& texture, float side) {
    if (texture) {
        ImGui::Image(texture.GetTexture().texture_id, ImVec2(side, side), ImVec2(0, 0),
                     ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(side, side));
    }
}

class ListLayer final : public ImGui::Layer {
public:
    ListLayer();
    void Draw() override;

private:
    void DrawHeader();
    void DrawRows();

    std::vector<Entry> rows;
    // Parallel to rows: row_icons[i] belongs to rows[i].
    std::vector<ImGui::RefCountedTexture> row_icons;
    std::array<ImGui::RefCountedTexture, 4> grade_icons;
    std::array<Tally, 4> tallies{};
    // Counts all unlocked rows, also those of an unknown grade, so it can exceed the sum of the
    // tallies.
    std::size_t earned = 0;
    bool show_earned = true;
    bool show_not_earned = true;
    bool show_hidden = false;
    // Once set it stays set until the layer is destroyed.
    bool closing = false;
    bool first_frame = true;
};

// The list lives in this one slot, built and destroyed in place, so the layer's address stays
// the same for the layer stack.
struct Slot {
    alignas(ListLayer) unsigned char storage[sizeof(ListLayer)];
    // True while storage holds a live ListLayer; Get may be used only then.
    bool engaged = false;
    // Stored with release after the slot has been changed and loaded with acquire, so whoever sees
    // the new value also sees the slot's matching state.
    std::atomic<bool> open{false};
    std::atomic<bool> close_request{false};

    ListLayer* Get() {
        // The object was made by placement new in raw bytes, so the pointer needs std::launder
        // before use.
        return std::launder(reinterpret_cast<ListLayer*>(storage));
    }
};

Slot& TheSlot() {
    // Never destroyed: the layer stack may hold the slot's address until the process ends.
    static Slot* slot = new Slot();
    return *slot;
}

// Flattens the entries of all titles into one list in load order, then requests the icons and
// counts the grades. Decoding runs elsewhere, so the first frames may draw empty squares.
ListLayer::ListLayer() {
    for (Title& title : Load(Language::Current())) {
        for (Entry& entry : title.entries) {
            rows.push_back(std::move(entry));
        }
    }
    row_icons.reserve(rows.size());
    for (const Entry& row : rows) {
        row_icons.push_back(ImGui::RefCountedTexture::DecodePngFile(row.icon));
        earned += row.unlocked ? 1 : 0;
        // A row of unknown grade still counts in the overall progress but in no tally.
        if (const int grade = GradeIndex(row.grade); grade >= 0) {
            tallies[grade].earned += row.unlocked ? 1 : 0;
            ++tallies[grade].total;
        }
    }
    for (std::size_t grade = 0; grade < grade_icons.size(); ++grade) {
        const Resources::FileView png = Resources::IconsFilesystem().Open(GradeIcons[grade]);
        grade_icons[grade] = ImGui::RefCountedTexture::DecodePngBytes({png.begin, png.end});
    }
}

// Needs at least one row, since it divides by the count; Draw calls it only then.
void ListLayer::DrawHeader() {
    const std::size_t count = rows.size();
    // Integer division rounds down: 199 of 200 gives 99, so 100 appears only when every trophy is
    // earned.
    const std::size_t percent = earned * 100 / count;
    const std::string progress =
        Translate("Progress: {0}% ({1}/{2})",
                  {std::to_string(percent), std::to_string(earned), std::to_string(count)});
    ImGui::TextUnformatted(progress.c_str());
    // A width of -FLT_MIN stretches the bar to the right edge.
    ImGui::ProgressBar(static_cast<float>(earned) / static_cast<float>(count),
                       ImVec2(-FLT_MIN, 0.0f), "");

    for (std::size_t grade = 0; grade < tallies.size(); ++grade) {
        if (grade > 0) {
            ImGui::SameLine(0.0f, 24.0f);
        }
        ImageOrSpace(grade_icons[grade], GradeIcon);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("%zu/%zu", tallies[grade].earned, tallies[grade].total);
    }

    // ImGui derives each checkbox's ID from its label, so the three translations must differ.
    const std::string earned_label = Translate("Show Earned Trophies");
    const std::string not_earned_label = Translate("Show Not Earned Trophies");
    const std::string hidden_label = Translate("Show Hidden Trophies");
    ImGui::Checkbox(earned_label.c_str(), &show_earned);
    ImGui::SameLine(0.0f, 24.0f);
    ImGui::Checkbox(not_earned_label.c_str(), &show_not_earned);
    ImGui::SameLine(0.0f, 24.0f);
    ImGui::Checkbox(hidden_label.c_str(), &show_hidden);
    ImGui::Separator();
}

// Each row is a full-width Selectable that takes the navigation focus, with icon, texts, grade and
// date drawn over it after the cursor has been moved back to the row's start.
void ListLayer::DrawRows() {
    ImGui::BeginChild("##Trophies", ImVec2(0, 0), false, ImGuiWindowFlags_NavFlattened);
    const ImGuiStyle& style = ImGui::GetStyle();
    bool first_shown = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Entry& row = rows[i];
        if (!(row.unlocked ? show_earned : show_not_earned)) {
            continue;
        }
        // Hides only locked trophies: a hidden one that has been earned is shown whatever the
        // filter says.
        if (row.hidden && !row.unlocked && !show_hidden) {
            continue;
        }
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Width left for the text after both icons, the date and three gaps: 860 available with a
        // spacing of 8 leaves 860 - 56 - 24 - 150 - 24 = 606.
        const float wrap = avail.x - RowIcon - GradeIcon - DateWidth - 3.0f * style.ItemSpacing.x;
        // The wrapped detail has to be measured first, because the Selectable needs its height
        // before the text is drawn.
        const float height =
            std::max(RowIcon, ImGui::GetTextLineHeightWithSpacing() +
                                  ImGui::CalcTextSize(row.detail.c_str(), nullptr, false, wrap).y);

        // All rows share the label "##row", so the index keeps their IDs apart.
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::Selectable("##row", false, ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0.0f, height));
        // The first row that passes the filters, which need not be row 0, gets the focus, and only
        // in the opening frame.
        if (first_shown && first_frame) {
            ImGui::SetItemDefaultFocus();
        }
        first_shown = false;
        const ImVec2 after = ImGui::GetCursorPos();

        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, row.unlocked ? 1.0f : 0.45f);
        ImGui::SetCursorPos(start);
        ImageOrSpace(row_icons[i], RowIcon);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::TextUnformatted(row.name.c_str());
        // The wrap position is a window coordinate, not a width, hence the cursor's own x.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
        ImGui::TextDisabled("%s", row.detail.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        // Counted from the right edge, so grades and dates line up however long the texts are.
        ImGui::SameLine(start.x + avail.x - GradeIcon - DateWidth - style.ItemSpacing.x);
        const int grade = GradeIndex(row.grade);
        if (grade >= 0) {
            ImageOrSpace(grade_icons[grade], GradeIcon);
        } else {
            ImGui::Dummy(ImVec2(GradeIcon, GradeIcon));
        }
        if (row.unlocked && row.timestamp != 0) {
            const std::string date = UnlockDate(row.timestamp);
            if (!date.empty()) {
                ImGui::SameLine();
                ImGui::TextUnformatted(date.c_str());
            }
        }
        ImGui::PopStyleVar();
        ImGui::SetCursorPos(after);
        // An item has to follow the cursor move for ImGui to take the new position into account.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void ListLayer::Draw() {
    Slot& slot = TheSlot();
    using Platform::Key;
    // The exchange stands first, so a pending request is consumed even when a key closes the list
    // in the same frame.
    if (slot.close_request.exchange(false) || Platform::IsKeyPressed(Key::Escape) ||
        Platform::IsKeyPressed(Key::GamepadFaceRight)) {
        closing = true;
    }
    if (closing) {
        // The key that closed the list must not reach the game once it has the pad back.
        if (Platform::IsAnyKeyOrButtonDown()) {
            // The list vanishes at once but keeps the gamepad until everything is let go. A Toggle
            // during this wait only sets another close request and does not reopen the list.
            return;
        }
        ImGui::Core::ReleaseGamepadInputCapture();
        // Must come before the destructor, or the layer stack would keep a pointer to a dead
        // object.
        RemoveLayer(this);
        // Destroys this object: nothing of it may be touched afterwards.
        slot.Get()->~ListLayer();
        slot.engaged = false;
        // Last, because a Toggle that sees false may build a new list in the same storage.
        slot.open.store(false, std::memory_order_release);
        return;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::SetNextWindowBgAlpha(0.85f);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##TrophyList", nullptr, flags)) {
        if (first_frame) {
            ImGui::SetWindowFocus();
        }
        // A viewport 1280 wide gives a panel of 880 starting at x = 200; one 800 wide gives 736
        // starting at 32.
        const float panel = std::min(viewport->Size.x - 64.0f, 880.0f);
        ImGui::SetCursorPos(ImVec2((viewport->Size.x - panel) / 2.0f, 32.0f));
        ImGui::BeginChild("##Panel", ImVec2(panel, viewport->Size.y - 64.0f), false,
                          ImGuiWindowFlags_NavFlattened);
        // This ImGui sizes text by scale: the title at 48 pixels, then the normal size again.
        ImGui::SetWindowFontScale(TitleSize / ImGui::GetFontSize());
        const std::string title = Translate("Trophies");
        ImGui::TextUnformatted(title.c_str());
        ImGui::SetWindowFontScale(1.0f);
        if (rows.empty()) {
            const std::string none = Translate("No trophies found.");
            ImGui::TextUnformatted(none.c_str());
        } else {
            DrawHeader();
            DrawRows();
        }
        ImGui::EndChild();
    }
    // ImGui wants End whatever Begin returned, so it stands outside the branch.
    ImGui::End();
    first_frame = false;
}

} // namespace ListDetail

using namespace ListDetail;

void Toggle() {
    Slot& slot = TheSlot();
    if (slot.open.load(std::memory_order_acquire)) {
        slot.close_request = true;
        return;
    }
    // A request made while the last list was closing may still be set and would close the new one
    // in its first frame.
    slot.close_request = false;
    // Building over a live object would skip its destructor and leave its texture handles counted.
    if (slot.engaged) {
        slot.Get()->~ListLayer();
        slot.engaged = false;
    }
    ListLayer* list = new (slot.storage) ListLayer();
    ImGui::Core::AcquireGamepadInputCapture();
    ImGui::Layer::AddLayer(list);
    slot.engaged = true;
    slot.open.store(true, std::memory_order_release);
}

bool IsOpen() {
    return TheSlot().open.load(std::memory_order_acquire);
}

// Neither unregisters the layer nor gives the gamepad back, so the overlay must already have
// dropped both.
void ResetForTests() {
    Slot& slot = TheSlot();
    if (slot.engaged) {
        slot.Get()->~ListLayer();
        slot.engaged = false;
    }
    slot.open = false;
    slot.close_request = false;
}

} // namespace Orvane::TrophyList
