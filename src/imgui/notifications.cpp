/*
 * Shows notifications one at a time as an overlay layer. A request is turned into a record, its
 * icon decoded, and then either built into the single slot or queued behind the one on screen.
 * Each Draw takes the frame's time off the notification, slides and fades it, and at the end of
 * its time hands over to Advance, which destroys it and builds the next in the same storage. The
 * slot's lock covers the queue and the engaged flag, which requesting threads share with the
 * drawing thread.
 */
#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/assert.h"
#include "common/string_util.h"
#include "imgui/notifications.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/texture_manager.h"
#include "resources/embedded_fs.h"

namespace vosNotifications {

namespace NotificationDetail {

// The position is the icon kind callers pass, so the order must stay as it is.
constexpr const char* IconPaths[] = {"src/resources/orvane.png",
                                     "src/resources/icons/settings.png",
                                     "src/resources/icons/profiles.png",
                                     "src/resources/icons/controller.png"};

// What a waiting message needs; building the layer copies it, and its time starts to run only
// then.
struct Notification {
    std::string text;
    float duration = 0.0f;
    int corner = 0;
    ImGui::RefCountedTexture icon;
    bool icon_background = false;
};

class NotificationsUI final : public ImGui::Layer {
public:
    // Registers in the body, after the members are set. AddLayer just queues the change, so the
    // first Draw comes in a later frame.
    explicit NotificationsUI(const Notification& record)
        : text{record.text}, remaining{record.duration}, corner{record.corner},
          icon{record.icon}, icon_background{record.icon_background} {
        AddLayer(this);
    }
    // Removal is queued as well, so the layer stack is not altered while it is being walked in
    // Draw. When the next notification is built at the same address, the changes apply in order,
    // removal then addition, and the address ends up in the stack once.
    ~NotificationsUI() override {
        RemoveLayer(this);
    }

    void Draw() override;

private:
    std::string text;
    float remaining;
    int corner;
    ImGui::RefCountedTexture icon;
    bool icon_background;
    // Seconds the slide into place takes.
    float slide_time = 0.5f;
    float alpha = 0.0f;
    float elapsed = 0.0f;
    // Yields zero until a frame with this notification has been shown, so neither the duration nor
    // the slide is used up unseen.
    ImGui::ShownClock clock;
};

// The notification on screen lives in this one slot, built and destroyed in place, so the
// layer's address stays the same for the layer stack.
struct Slot {
    std::mutex lock;
    std::deque<Notification> queue;
    // Raw bytes that hold a live object exactly while engaged is true; Get may be used only then.
    alignas(NotificationsUI) unsigned char storage[sizeof(NotificationsUI)];
    bool engaged = false;

    NotificationsUI* Get() {
        return std::launder(reinterpret_cast<NotificationsUI*>(storage));
    }
    // The slot must be free and its lock held. The flag is set last, so a constructor that throws
    // leaves the slot marked free.
    void Build(const Notification& record) {
        new (storage) NotificationsUI(record);
        engaged = true;
    }
    void Destroy() {
        Get()->~NotificationsUI();
        engaged = false;
    }
};

Slot& TheSlot() {
    // Never destroyed: the layer stack may hold the slot's address until the process ends.
    static Slot* slot = new Slot();
    return *slot;
}

void Show(Notification record) {
    Slot& slot = TheSlot();
    std::scoped_lock guard{slot.lock};
    if (slot.engaged) {
        // Queued at the back, so messages appear in the order they were requested.
        slot.queue.push_back(std::move(record));
        return;
    }
    slot.Build(record);
}

// Called from Draw when the notification on screen has run out; ends its Draw.
void Advance() {
    // Draw runs without this lock, which is not recursive, so it can be taken here.
    Slot& slot = TheSlot();
    std::scoped_lock guard{slot.lock};
    slot.Destroy();
    if (slot.queue.empty()) {
        return;
    }
    // Moved out first, because pop_front destroys the element.
    const Notification next = std::move(slot.queue.front());
    slot.queue.pop_front();
    slot.Build(next);
}

void NotificationsUI::Draw() {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float delta = clock.Tick();
    remaining -= delta;

    const ImVec2 display = io.DisplaySize;
    // Sizes are written for 1920 by 1080 and scaled to the display: at 1280 by 720 the factor is
    // 2/3, so the box is 233.3 wide and the icon 33.3.
    const ImVec2 scale(display.x / 1920.0f, display.y / 1080.0f);
    const float width = 350.0f * scale.x;
    const float side = 50.0f * scale.x;
    // The text takes what the icon leaves of the box, broken where a path or file name parts
    // (never inside a word, where a name would read wrongly).
    const float room =
        width - 2.0f * style.WindowPadding.x - (icon ? side + style.ItemSpacing.x : 0.0f);
    const std::vector<std::string> lines =
        Common::BreakLines(text, " _/-.", room, [](std::string_view piece) {
            return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
        });
    std::string broken;
    for (const std::string& line : lines) {
        broken += broken.empty() ? line : "\n" + line;
    }
    // Measured after the breaks are in, so the box grows with the number of lines.
    const ImVec2 text_size = ImGui::CalcTextSize(broken.c_str());
    const float content = std::max(text_size.y, icon ? side : 0.0f);
    const float height = std::max(content + 2.0f * style.WindowPadding.y, 70.0f * scale.y);

    elapsed += delta;
    const float progress = std::min(1.0f, elapsed / slide_time);
    const float margin_x = 20.0f * scale.x;
    const float margin_y = 20.0f * scale.y;
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner == 2 || corner == 3;
    const float target_x = right ? display.x - width - margin_x : margin_x;
    const float target_y = bottom ? display.y - height - margin_y : margin_y;
    const float start_x = right ? display.x : -width;
    // Linear from just outside the screen. For a right corner at 1280 wide, the start is 1280 and
    // the target 1280 - 233.3 - 13.3 = 1033.3; after 0.25 s progress is 0.5 and x is 1156.7.
    const float x = start_x + (target_x - start_x) * progress;
    // Opaque until the last second, then equal to the time left: 0.4 s gives 0.4. A duration below
    // one second therefore starts partly transparent.
    alpha = std::clamp(remaining, 0.0f, 1.0f);

    // Set in every frame, as the slide moves the window by its position.
    ImGui::SetNextWindowPos(ImVec2(x, target_y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::SetNextWindowCollapsed(false);
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
    // Takes no mouse or navigation input. PublishInputWishes also looks at the two navigation
    // flags, so a focused notification does not claim the mouse.
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
        ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("Notification Window", nullptr, flags)) {
        if (icon) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // Drawn before the image, so that it lies behind it.
            if (icon_background) {
                ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side),
                                                          0xFFD3D3D3);
            }
            ImGui::Image(icon.GetTexture().texture_id, ImVec2(side, side), ImVec2(0, 0),
                         ImVec2(1, 1));
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(broken.c_str());
    }
    ImGui::End();
    // Together with End, closes what this Draw opened before Advance may destroy the object.
    ImGui::PopStyleVar();

    if (remaining <= 0.0f) {
        // Destroys this object: nothing of it may be touched afterwards.
        Advance();
    }
}

} // namespace NotificationDetail

using namespace NotificationDetail;

void ShowNotification(std::string text, int corner, int icon_kind, float duration_seconds) {
    // Must precede the lookup, as the kind indexes the table directly.
    ASSERT_MSG(icon_kind >= 0 && icon_kind < static_cast<int>(std::size(IconPaths)),
               "Unknown notification icon kind {}", icon_kind);
    const Resources::FileView icon = Resources::IconsFilesystem().Open(IconPaths[icon_kind]);
    // The bytes are copied into a vector the callee can own. Kind 0 is the one icon drawn without
    // the square.
    ShowImageNotification(std::move(text), corner, {icon.begin, icon.end}, icon_kind != 0,
                          duration_seconds);
}

void ShowImageNotification(std::string text, int corner, std::vector<std::uint8_t> png,
                           bool icon_background, float duration_seconds) {
    Notification record;
    record.text = std::move(text);
    record.duration = duration_seconds;
    record.corner = corner;
    // Without a picture the icon stays unset, and Draw gives the text the full width.
    if (!png.empty()) {
        // Decoding is requested before Show takes the slot's lock, also for a message that will
        // have to wait.
        record.icon = ImGui::RefCountedTexture::DecodePngBytes(std::move(png));
    }
    record.icon_background = icon_background;
    Show(std::move(record));
}

void ResetForTests() {
    Slot& slot = TheSlot();
    std::scoped_lock guard{slot.lock};
    // The storage holds an object to destroy only while engaged; its destructor still queues the
    // layer's removal.
    if (slot.engaged) {
        slot.Destroy();
    }
    slot.queue.clear();
}

} // namespace vosNotifications
