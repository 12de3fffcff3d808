/*
 * Shows the pop-up for an earned trophy and plays its sound. ShowTrophyPopup builds a TrophyUI
 * under the mutex of PopupState; the constructor registers it as an overlay layer, and from then
 * on Draw takes the same mutex, moves the window, counts its time down and ends it. An ended
 * pop-up is parked and not destroyed at once, because the frame in progress may still call it. The
 * side, the time left and the slide clock are shared state that belongs to the current pop-up
 * alone. The mutex is not recursive, so the constructor, End and DrawWindow run with it held and
 * must not lock it.
 */
#include "core/libraries/np/np_trophy/trophy_ui.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <imgui.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "resources/embedded_fs.h"

namespace Libraries::Np::NpTrophy {

namespace {

// Sizes in DrawWindow are given for a screen of 1920 by 1080 and scaled: on one 3840 wide, 350
// becomes 700.
constexpr float ReferenceWidth = 1920.0f;
constexpr float ReferenceHeight = 1080.0f;
constexpr float SlideSeconds = 0.5f;
constexpr double DefaultDuration = 6.0;
// Longer waits are as good as for ever; the cap keeps the sleep's arithmetic in range.
constexpr double LongestDelaySeconds = 1.0e9;

// The mutex guards every other field here.
struct PopupState {
    std::mutex mutex;
    // Null while no pop-up is on screen.
    std::unique_ptr<TrophyUI> current;
    // Ended pop-ups the frame running may still draw; freed by the next pop-up's first Draw,
    // whose frame began after their removal.
    std::vector<std::unique_ptr<TrophyUI>> ended;
    std::string side = "right";
    // Seconds left to the current pop-up: set by its constructor, lowered in each drawn frame and,
    // in the last second, used as its opacity.
    double remaining = 0.0;
    // Seconds since the pop-up was first drawn; ShowTrophyPopup zeroes it for each new one.
    float slide_clock = 0.0f;
    // Empty unless SetSleep filled it; the delayed pop-up then uses the thread's own sleep.
    std::function<void(std::chrono::milliseconds)> sleep;
};

PopupState& State() {
    // Never destroyed: the overlay may hold a pop-up until the process ends.
    static PopupState* state = new PopupState();
    return *state;
}

std::shared_ptr<EmulatorSettingsImpl> Settings() {
    return EmulatorSettingsImpl::GetInstance();
}

bool PopupsDisabled() {
    const auto settings = Settings();
    return settings->general.trophy_popup_disabled.Get(settings->config_mode);
}

std::string PopupSide() {
    const auto settings = Settings();
    std::string side = settings->general.trophy_notification_side.Get(settings->config_mode);
    // Any other text in the setting falls back to "right", which DrawWindow handles in its last
    // branch.
    if (side != "left" && side != "right" && side != "top" && side != "bottom") {
        return "right";
    }
    return side;
}

// Null for anything but the four letters; the pop-up then keeps an empty grade_art and shows a
// grey square.
const char* GradeArt(std::string_view grade) {
    if (grade.size() != 1) {
        return nullptr;
    }
    switch (grade[0]) {
    case 'P':
        return "src/resources/platinum.png";
    case 'G':
        return "src/resources/gold.png";
    case 'S':
        return "src/resources/silver.png";
    case 'B':
        return "src/resources/bronze.png";
    default:
        return nullptr;
    }
}

// Stands in for a picture that is missing or not decoded yet.
void GreySquare(float side) {
    // Paints straight into the draw list and submits no item, so the layout cursor does not move.
    // The caller has to make room for the square itself.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side),
                                              ImGui::GetColorU32(ImVec4(0.7f, 0.7f, 0.7f, 0.7f)));
}

constexpr const char* DefaultDevice = "Default Device";
// The OpenAL setting names a device without the first 15 characters of its SDL name.
constexpr std::size_t OpenAlPrefix = 15;

} // namespace

std::optional<std::string> TrophySoundDevice(unsigned int backend, const std::string& sdl_device,
                                             const std::string& openal_device,
                                             const std::vector<std::string>& names) {
    std::optional<std::string> chosen;
    if (backend == 0 && sdl_device != DefaultDevice) {
        // No early exit: with duplicate names the last one listed wins.
        for (const std::string& name : names) {
            if (!name.empty() && name == sdl_device) {
                chosen = name;
            }
        }
    } else if (backend == 1 && openal_device != DefaultDevice) {
        for (const std::string& name : names) {
            // The minimum keeps substr from throwing on a short name. A name of 20 characters
            // leaves its last 5 to compare; one of 10 leaves nothing.
            const std::string_view rest =
                std::string_view(name).substr(std::min(name.size(), OpenAlPrefix));
            if (!name.empty() && rest == openal_device) {
                chosen = name;
            }
        }
    }
    return chosen;
}

float TrophySoundGain(int volume) {
    // A volume of 50 gives 0.6; a negative volume gives 0.
    return std::max(0.0f, static_cast<float>(volume * 0.01 * 1.2));
}

double PopupDuration() {
    const auto settings = Settings();
    const double duration =
        settings->general.trophy_notification_duration.Get(settings->config_mode);
    // Finite values pass unchanged, zero and negative ones too: such a pop-up ends in its first
    // Draw.
    return std::isfinite(duration) ? duration : DefaultDuration;
}

// Needs the pop-up mutex held, since it overwrites the shared side and time left. A picture or
// sound that cannot be loaded does not stop the pop-up.
TrophyUI::TrophyUI(const std::filesystem::path& icon_file, const std::string& name,
                   std::string_view grade)
    : name{name} {
    PopupState& s = State();
    s.side = PopupSide();
    s.remaining = PopupDuration();
    std::error_code error;
    if (std::filesystem::exists(icon_file, error)) {
        icon = ImGui::RefCountedTexture::DecodePngFile(icon_file);
    } else {
        LOG_ERROR(Lib_NpTrophy, "Couldnt load trophy icon at {}", icon_file.string());
    }
    if (const char* art = GradeArt(grade)) {
        const Resources::FileView bytes = Resources::IconsFilesystem().Open(art);
        grade_art = ImGui::RefCountedTexture::DecodePngBytes({bytes.begin, bytes.end});
    }
    // From here the overlay may call Draw on another thread. That call waits for the mutex until
    // ShowTrophyPopup has stored the pop-up in `current`, which Draw relies on when it moves it
    // out.
    AddLayer(this);
    StartSound();
}

void TrophyUI::StartSound() {
    if (!SdlAudio::AcquireAudioSubsystem()) {
        LOG_ERROR(Lib_NpTrophy, "Unable to init SDL Audio for trophy sound: {}",
                  SdlAudio::LastError());
        return;
    }
    // Remembers that the subsystem was acquired, so ReleaseSound gives it back once, also when the
    // sound then fails to play.
    holds_audio = true;
    const Resources::FileView wav = Resources::IconsFilesystem().Open("src/resources/trophy.wav");
    PlayWav({wav.begin, wav.end});
}

void TrophyUI::PlayWav(const std::vector<std::uint8_t>& wav) {
    // SDL2 opens a device for one input format, so the file is read before its device is chosen
    // and opened; only the device that plays is ever open.
    const std::optional<SdlAudio::Wave> wave = SdlAudio::LoadWave(wav);
    if (!wave) {
        LOG_ERROR(Lib_NpTrophy, "Unable to load trophy wave file data: {}", SdlAudio::LastError());
        return;
    }
    const auto settings = Settings();
    const auto& audio = settings->audio;
    // If the devices cannot be listed, the empty list matches nothing and the null name below
    // opens the default device.
    const std::optional<std::string> device =
        TrophySoundDevice(audio.audio_backend.Get(settings->config_mode),
                          audio.sdl_main_output_device.Get(settings->config_mode),
                          audio.openal_main_output_device.Get(settings->config_mode),
                          SdlAudio::DeviceNames(false).value_or(std::vector<std::string>{}));
    audio_stream =
        SdlAudio::OpenPlayback(device ? device->c_str() : nullptr, wave->channels, wave->frequency);
    if (!audio_stream) {
        LOG_ERROR(Lib_NpTrophy, "Unable to open audio device for trophy sound playback: {}",
                  SdlAudio::LastError());
        return;
    }
    SdlAudio::SetGain(*audio_stream,
                      TrophySoundGain(settings->general.volume_slider.Get(settings->config_mode)));
    // The length is in bytes: 1000 float samples are 4000. Gain and samples are in place before
    // Resume, so playback starts with both.
    if (!SdlAudio::Put(*audio_stream, wave->samples.data(), wave->samples.size() * sizeof(float)) ||
        !SdlAudio::Resume(*audio_stream)) {
        LOG_ERROR(Lib_NpTrophy, "Unable to play the trophy sound: {}", SdlAudio::LastError());
    }
}

void TrophyUI::ReleaseSound() {
    // The device is closed before the subsystem it belongs to is released.
    audio_stream.reset();
    if (holds_audio) {
        holds_audio = false;
        SdlAudio::ReleaseAudioSubsystem();
    }
}

TrophyUI::~TrophyUI() {
    // End does not guard against a second call, so a pop-up already ended must skip it here.
    if (!ended) {
        End();
    }
}

void TrophyUI::End() {
    // Set while the mutex is held, so a Draw waiting for the mutex sees it and returns.
    ended = true;
    ReleaseSound();
    RemoveLayer(this);
    icon = {};
    grade_art = {};
}

void TrophyUI::Draw() {
    PopupState& s = State();
    // Held to the end, so no other thread replaces the pop-up or its shared state mid-frame.
    std::scoped_lock lock{s.mutex};
    // Tested after locking, because another thread may have ended this pop-up during the wait. The
    // shared state then belongs to its successor and must not be touched.
    if (ended) {
        return;
    }
    s.ended.clear();
    DrawWindow();
    if (s.remaining <= 0.0) {
        // Moving the pointer afterwards changes only the owner; this object stays alive while its
        // own Draw returns.
        End();
        // Kept until the next pop-up draws: the overlay calls nothing of it after this frame.
        s.ended.push_back(std::move(s.current));
    }
}

void TrophyUI::DrawWindow() {
    PopupState& s = State();
    const ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x;
    const float H = io.DisplaySize.y;
    const float sx = W / ReferenceWidth;
    const float sy = H / ReferenceHeight;
    const float dt = clock.Tick();

    // Capped at the display, so the window never exceeds it.
    const float w = std::min(350.0f * sx, W);
    const float h = std::min(70.0f * sy, H);
    s.slide_clock += dt;
    // Reaches 0.5 after a quarter of a second and stays at 1 from half a second on.
    const float progress = std::min(1.0f, s.slide_clock / SlideSeconds);

    // The window slides from just outside its edge to 20 units inside it. On the right at 1920
    // wide, x runs from 1920 to 1920 - 350 - 20 = 1550, so halfway it is 1735.
    ImVec2 start;
    ImVec2 end;
    if (s.side == "left") {
        start = {-w, 50.0f * sy};
        end = {20.0f * sx, 50.0f * sy};
    } else if (s.side == "top") {
        start = {(W - w) / 2.0f, -h};
        end = {(W - w) / 2.0f, 20.0f * sy};
    } else if (s.side == "bottom") {
        start = {(W - w) / 2.0f, H};
        end = {(W - w) / 2.0f, H - h - 20.0f * sy};
    } else {
        start = {W, 50.0f * sy};
        end = {W - w - 20.0f * sx, 50.0f * sy};
    }
    const ImVec2 pos(start.x + (end.x - start.x) * progress,
                     start.y + (end.y - start.y) * progress);

    s.remaining -= dt;
    // Fades in along with the slide and out over the last second: 0.4 s left gives 0.4. The
    // fade-out takes precedence when a short duration makes the two overlap.
    const float alpha =
        std::clamp(s.remaining <= 1.0 ? static_cast<float>(s.remaining) : progress, 0.0f, 1.0f);

    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::SetNextWindowCollapsed(false);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("Trophy Window", nullptr, flags)) {
        const ImVec2 picture(50.0f * sx, 50.0f * sy);
        // Keeps Indent and Unindent paired.
        const bool indented = !grade_art;
        if (grade_art) {
            // Centres a picture 50 high: in a window of 70 its top is at 35 - 25 = 10.
            ImGui::SetCursorPosY(h / 2.0f - 25.0f * sy);
            ImGui::Image(grade_art.GetTexture().texture_id, picture);
            ImGui::SameLine();
        } else {
            GreySquare(50.0f * sy);
            ImGui::Indent(60.0f);
        }

        // Leaves 60 units at the right for the trophy's icon, so text in a window of 350 wraps at
        // 290.
        const float wrap_x = w - 60.0f * sx;
        // The floor of 1 keeps a very narrow window from giving a zero or negative width.
        const float wrap_width = std::max(1.0f, wrap_x - ImGui::GetCursorPosX());
        // Set before measuring, since CalcTextSize uses the current font scale.
        ImGui::SetWindowFontScale(1.2f * sy);
        const float name_width = ImGui::CalcTextSize(name.c_str()).x;
        // With 200 to wrap in, a name 180 wide keeps the scale of 1.2 and is centred vertically;
        // one of 250 starts near the top at 1.1, and one of 450 at 0.95.
        if (name_width > wrap_width) {
            ImGui::SetCursorPosY(5.0f * sy);
            ImGui::SetWindowFontScale(name_width > 2.0f * wrap_width ? 0.95f * sy : 1.1f * sy);
        } else {
            const std::string block = "Trophy earned!\n" + name;
            ImGui::SetCursorPosY((h - ImGui::CalcTextSize(block.c_str()).y) / 2.0f);
        }
        // Measures the name again because the scale may just have changed; a wide name starts 10
        // units from the left edge.
        if (s.side == "top" || s.side == "bottom") {
            ImGui::SetCursorPosX(
                std::max(10.0f * sx, (w - ImGui::CalcTextSize(name.c_str()).x) / 2.0f));
        }
        ImGui::PushTextWrapPos(wrap_x);
        ImGui::TextWrapped("Trophy earned!\n%s", name.c_str());
        ImGui::PopTextWrapPos();

        ImGui::SameLine(wrap_x);
        if (icon) {
            ImGui::SetCursorPosY(h / 2.0f - 25.0f * sy);
            ImGui::Image(icon.GetTexture().texture_id, picture);
        } else {
            GreySquare(50.0f * sy);
        }
        if (indented) {
            ImGui::Unindent(60.0f);
        }
    }
    // Dear ImGui requires End even when Begin returned false, so it stands outside the branch.
    ImGui::End();
    ImGui::PopStyleVar();
}

void ShowTrophyPopup(const std::filesystem::path& icon_file, const std::string& name,
                     std::string_view grade) {
    PopupState& s = State();
    std::scoped_lock lock{s.mutex};
    // With pop-ups disabled, one already on screen is left to run out.
    if (PopupsDisabled()) {
        return;
    }
    if (s.current) {
        // The old layer and sound go before the new pop-up adds its own; the object itself is
        // parked for the frame that may still call it.
        s.current->End();
        s.ended.push_back(std::move(s.current));
    }
    s.slide_clock = 0.0f;
    s.current = std::make_unique<TrophyUI>(icon_file, name, grade);
}

void StartDelayedPlatinumPopup(std::filesystem::path icon_file, std::string name) {
    std::thread{[icon_file = std::move(icon_file), name = std::move(name)] {
        // A duration of 6.9 s is cut to 6 and waits 6250 ms. One of -2 s skips the wait.
        const double seconds = std::trunc(std::min(PopupDuration(), LongestDelaySeconds));
        if (seconds >= 0.0) {
            const std::chrono::milliseconds delay{static_cast<std::int64_t>(seconds) * 1000 + 250};
            std::function<void(std::chrono::milliseconds)> sleep;
            {
                // The function is copied under the mutex and called without it; sleeping with it
                // held would block every Draw.
                PopupState& s = State();
                std::scoped_lock lock{s.mutex};
                sleep = s.sleep;
            }
            if (sleep) {
                sleep(delay);
            } else {
                std::this_thread::sleep_for(delay);
            }
        }
        // The setting that disables pop-ups is read in this call, so a change made during the wait
        // counts.
        ShowTrophyPopup(icon_file, name, "P");
    }}.detach();
}

namespace TrophyUIDetail {

void SetSleep(std::function<void(std::chrono::milliseconds)> sleep) {
    PopupState& s = State();
    std::scoped_lock lock{s.mutex};
    s.sleep = std::move(sleep);
}

std::optional<std::string> CurrentName() {
    PopupState& s = State();
    std::scoped_lock lock{s.mutex};
    if (!s.current) {
        return std::nullopt;
    }
    return s.current->Name();
}

void ResetForTests() {
    PopupState& s = State();
    std::scoped_lock lock{s.mutex};
    // The destructor runs End, which also removes the layer and stops the sound. A function given
    // to SetSleep is kept.
    s.current.reset();
    s.ended.clear();
    s.side = "right";
    s.remaining = 0.0;
    s.slide_clock = 0.0f;
}

} // namespace TrophyUIDetail

} // namespace Libraries::Np::NpTrophy
