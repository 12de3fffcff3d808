/*
 * Passes the input code's questions and notices on to replaceable hooks. Each wrapper takes a
 * snapshot of the hook table under the lock and calls the hook after releasing it, so a hook may
 * itself replace the table. Where a hook is empty, a question gets its default answer and a notice
 * does nothing.
 */
#include "input/neighbours.h"

#include <memory>
#include <mutex>
#include <utility>

namespace Input::Neighbours {

namespace {

struct Store {
    std::mutex lock;
    // Starts as a table of empty hooks, never null, so Ask and Tell can dereference it before
    // anything is installed.
    std::shared_ptr<const Hooks> hooks = std::make_shared<const Hooks>();
};

Store& TheStore() {
    static Store store;
    return store;
}

// A snapshot: a caller still running while the hooks are replaced keeps its own.
std::shared_ptr<const Hooks> Current() {
    Store& store = TheStore();
    std::scoped_lock guard{store.lock};
    return store.hooks;
}

template <typename Result, typename Member, typename... Args>
Result Ask(Member member, Result otherwise, Args&&... args) {
    const auto hooks = Current();
    const auto& hook = (*hooks).*member;
    return hook ? hook(std::forward<Args>(args)...) : otherwise;
}

template <typename Member, typename... Args>
void Tell(Member member, Args&&... args) {
    const auto hooks = Current();
    const auto& hook = (*hooks).*member;
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}

} // namespace

// The swap leaves the old table in `replacement`, which is destroyed after the guard, so
// destructors of the old hooks do not run under the lock.
void Set(Hooks hooks) {
    auto replacement = std::make_shared<const Hooks>(std::move(hooks));
    Store& store = TheStore();
    std::scoped_lock guard{store.lock};
    store.hooks.swap(replacement);
}

// Edits a copy, so snapshots in use stay unchanged and a throwing `change` leaves the old table in
// force. `change` runs under the lock and must not call back into this namespace, which would
// deadlock.
void Update(const std::function<void(Hooks&)>& change) {
    Store& store = TheStore();
    std::scoped_lock guard{store.lock};
    auto replacement = std::make_shared<Hooks>(*store.hooks);
    change(*replacement);
    store.hooks = std::move(replacement);
}

std::filesystem::path ActiveInputIni() {
    return Ask(&Hooks::active_input_ini, std::filesystem::path{});
}

// Answers true without a hook, unlike the other yes-or-no questions here.
bool ActiveTakesMotionText() {
    return Ask(&Hooks::active_takes_motion_text, true);
}

bool IsGamepadInputCaptured() {
    return Ask(&Hooks::gamepad_input_captured, false);
}

void ToggleTrophyList() {
    Tell(&Hooks::toggle_trophy_list);
}

void ShowVolumeWindow() {
    Tell(&Hooks::show_volume_window);
}

bool InPhotoMode() {
    return Ask(&Hooks::in_photo_mode, false);
}

void TogglePhotoUiHidden() {
    Tell(&Hooks::toggle_photo_ui_hidden);
}

void ResetPhotoUiHidden() {
    Tell(&Hooks::reset_photo_ui_hidden);
}

void SetPhotoMouseHeld(bool held) {
    Tell(&Hooks::set_photo_mouse_held, held);
}

void SetPhotoStick(float x, float y) {
    Tell(&Hooks::set_photo_stick, x, y);
}

void RequestScreenshot() {
    Tell(&Hooks::request_screenshot);
}

void ShowScreenshotPopup() {
    Tell(&Hooks::show_screenshot_popup);
}

void OnPadRead() {
    Tell(&Hooks::on_pad_read);
}

bool CatcherOn() {
    return Ask(&Hooks::catcher_on, false);
}

void NotePadButtons(int record, std::uint32_t buttons) {
    Tell(&Hooks::note_pad_buttons, record, buttons);
}

} // namespace Input::Neighbours
