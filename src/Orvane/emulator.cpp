#include "Orvane/emulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "Orvane/emulator_restart.h"
#include "Orvane/game_paths.h"
#include "Orvane/ipc/ipc.h"
#include "Orvane/play_time.h"
#include "Orvane/start_services.h"
#include "common/build_info.h"
#include "common/crash_hooks.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/memory_patcher.h"
#include "common/native_clock.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "core/devtools/debugger.h"
#include "core/emulator_settings.h"
#include "core/entry.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/game_check/arrival_hang.h"
#include "core/game_check/dump_reference.h"
#include "core/game_check/episode_select.h"
#include "core/game_check/game_check.h"
#include "core/game_check/game_patches.h"
#include "core/game_check/start_report.h"
#include "core/language/language.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/keyboard/keyboard.h"
#include "core/libraries/libs.h"
#include "core/libraries/mouse/mouse.h"
#include "core/libraries/net/net_discovery.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/save_data/save_backup.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/module.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/photo/photo.h"
#include "graphics/orvane/photo/photo_tilt.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/start_error.h"
#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/window.h"
#include "host_info/host_info.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/trophy_list.h"
#include "input/controller.h"
#include "input/neighbours.h"
#include "input/window_input.h"
#include "sdl_window/sdl_window.h"

namespace Core {

namespace fs = std::filesystem;

namespace EmulatorDetail {

constexpr std::size_t MaxLoggedGameArgs = 32;
// The console's title picture is 1920x1080 and its icon 512x512: even stored without
// compression they stay far below these. A larger file is no picture of the game's.
constexpr std::uint64_t MaxSplashBytes = 32ull << 20;
constexpr std::uint64_t MaxIconBytes = 8ull << 20;

void QuickExitShutdown() {
    Emulator::GetInstance().EmergencyShutdown();
}

// A start that cannot go on because of what the player gave us: one line in the log and on
// standard error, the same in a box where a display answers, then the normal way out with a
// failure status.
template <typename... Args>
[[noreturn]] void EndStart(fmt::format_string<Args...> format, Args&&... args) {
    const std::string reason = fmt::format(format, std::forward<Args>(args)...);
    LOG_TELL_USER(Loader, Critical, "{}", reason);
    Orvane::GameCheck::ShowError(reason);
    std::quick_exit(1);
}

// Sleeps the whole time even when signals interrupt the sleep.
void SleepFully(long nanoseconds) {
    timespec left{0, nanoseconds};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool FolderHasEntries(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return false;
    }
    return fs::directory_iterator{folder, ec} != fs::directory_iterator{};
}

} // namespace EmulatorDetail

namespace EmulatorDetail {
// The frame an AV player shows, in the form the movie hooks read.
bool MovieFrame(std::uint64_t player, Orvane::Movies::FrameInfo& out) {
    Libraries::AvPlayer::OrbisAvPlayerFrameInfoEx info{};
    if (player == 0 ||
        !Libraries::AvPlayer::LastVideoFrame(
            reinterpret_cast<Libraries::AvPlayer::SceAvPlayerHandle>(player), &info)) {
        return false;
    }
    const auto& video = info.details.video;
    out = {static_cast<const std::uint8_t*>(info.data),
           video.height,
           video.crop_left_offset,
           video.crop_right_offset,
           video.crop_top_offset,
           video.crop_bottom_offset,
           video.pitch};
    return true;
}
} // namespace EmulatorDetail

using namespace EmulatorDetail;

Emulator& Emulator::GetInstance() {
    // Never destroyed: the quick-exit hook and the fatal path reach it until the very end.
    static Emulator* instance = new Emulator();
    return *instance;
}

Emulator::Emulator() {
    std::at_quick_exit(&QuickExitShutdown);
    Common::SetEmergencyShutdownHook(&QuickExitShutdown);
}

Emulator::~Emulator() {
    Common::SetEmergencyShutdownHook(nullptr);
    play_time_thread.request_stop();
    if (play_time_thread.joinable()) {
        play_time_thread.join();
    }
    window.reset();
}

void Emulator::Run(fs::path file, std::vector<std::string> args,
                   std::optional<fs::path> override_root,
                   std::vector<std::pair<fs::path, std::string>> mounts,
                   const std::vector<std::string>& env, bool log_append) {
    Common::SetCurrentThreadName("Orvane:Main");
    // The kernel's clock takes this measurement when the libraries are registered; its 100 ms
    // of sleep pass meanwhile.
    Common::BeginTscCalibration();
    // A restart of the game passes these on to the new process.
    SetRestartCarryOver({mounts, env});
    if (wait_for_debugger) {
        Devtools::WaitForDebugger();
    }

    const GamePaths paths = ResolveGamePaths(std::move(file), override_root);
    const fs::path& game_folder = paths.game_folder;
    if (paths.relative.empty()) {
        LOG_ERROR(Common_Filesystem, "Failed to derive executable path {} relative to {}",
                  Common::FS::PathToUtf8String(paths.file),
                  Common::FS::PathToUtf8String(game_folder));
        return;
    }

    auto* const mnt = FileSys::MntPoints::GetInstance();
    // The player's dump: a damaged archive (or one of its update layers) ends the start here.
    for (const char* point : {"/app0", "/hostapp"}) {
        std::string error;
        if (!mnt->TryMount(game_folder, point, true, error)) {
            EndStart("{}", error);
        }
    }

    const std::string guest_path = "/app0/" + paths.relative.generic_string();

    // A folder without param.sfo is not a dump the game can run from; a broken one is refused
    // the same way, before anything is started.
    auto param_file = mnt->OpenFile("/app0/sce_sys/param.sfo", Common::FS::FileAccessMode::Read);
    if (!param_file) {
        if (!mnt->Exists(guest_path)) {
            EndStart("{} is not a game dump: it holds neither sce_sys/param.sfo nor {}",
                     Common::FS::PathToUtf8String(game_folder), paths.relative.generic_string());
        }
        EndStart("{} holds no sce_sys/param.sfo", Common::FS::PathToUtf8String(game_folder));
    }
    PSF& psf = PSF::Instance();
    {
        // The reader logs what is wrong with the file; the player sees it beside the folder.
        Common::Log::ErrorCapture reasons;
        if (!psf.OpenFromIFile(std::move(param_file))) {
            EndStart("Failed to open param.sfo: {} holds no valid sce_sys/param.sfo: {}",
                     Common::FS::PathToUtf8String(game_folder),
                     reasons.Joined("it cannot be read"));
        }
    }
    const GameParams params = ReadGameParams(psf);
    const std::string& serial = params.serial;

    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->Load(serial);
    Orvane::GamePatches::ConnectMemoryPatcher();
    Common::Log::Configure("log.txt", log_append);

    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = serial;
    info.title = params.title;
    info.app_version = params.app_version;
    info.SetFirmwareVersion(params.firmware_version);
    info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(guest_path);
    info.psf_attributes = params.attributes;
    // Only the game's releases start the renderer: other titles need neither its Vulkan
    // drivers nor the overlay's images, which only it draws.
    const bool release = Libraries::QlnOnline::IsGameTitle();
    Orvane::ImguiRelay::SetDrawn(release);
    if (release) {
        // Its patches go to the game's own addresses, which in another title's executable hold
        // other code; they wait in the patcher's queue until the executable is mapped.
        Orvane::GamePatches::ApplySettings();
        // The window is made for the renderer; its drivers load while the start goes on.
        Orvane::Window::LoadVulkanAhead();
    }

    if (auto splash = mnt->ReadWholeFile("/app0/sce_sys/pic1.png", MaxSplashBytes)) {
        info.splash_image = std::move(*splash);
    } else {
        LOG_INFO(Loader, "No splash image found at /app0/sce_sys/pic1.png");
    }
    info.game_folder = game_folder;

    if (!mnt->Exists(guest_path)) {
        EndStart("Guest app's main executable {} does not exist", guest_path);
    }

    const std::string_view commit = Common::BuildInfo::CommitId;
    LOG_INFO(Config, "Orvane build {} of {}", commit.substr(0, 7), __DATE__ " " __TIME__);
    const HostInfo::MemoryInfo memory_info = HostInfo::GetMemoryInfo();
    const HostInfo::OsInfo os_info = HostInfo::GetOsInfo();
    const std::vector<HostInfo::CpuInfo> cpus = HostInfo::GetCpuPackages();
    for (const HostInfo::CpuInfo& cpu : cpus) {
        LOG_INFO(Config, "CPU Model: {}", cpu.model_name);
        LOG_INFO(Config, "CPU Physical Cores: {}, Logical Cores: {}", cpu.physical_cores,
                 cpu.logical_cores);
    }
    LOG_INFO(Config, "Total RAM: {} GB", HostInfo::ToGigabytes(memory_info.total));
    std::string os_text = os_info.name;
    if (!os_info.version.empty()) {
        os_text += " " + os_info.version;
    }
    if (!os_info.kernel.empty()) {
        os_text += " (" + os_info.kernel + ")";
    }
    LOG_INFO(Config, "Operating System: {}", os_text);

    LOG_INFO(Loader, "Game id: {} Title: {}", serial, params.title);
    LOG_INFO(Loader, "Fw: {:#x} App Version: {}", params.firmware_version, params.app_version);
    LOG_INFO(Loader, "param.sfo SDK version: {:#x}", params.psf_sdk_version);
    LOG_INFO(Loader, "eboot SDK version: {:#x}", info.compiled_sdk_version);
    LOG_INFO(Loader, "PSVR Supported: {}", (params.attributes & (1u << 14)) != 0);
    LOG_INFO(Loader, "PSVR Required: {}", (params.attributes & (1u << 26)) != 0);

    Orvane::DumpReference::Write();
    Orvane::StartReport::LogStart();

    if (args.empty()) {
        args.push_back(guest_path);
    } else {
        for (std::size_t i = 0; i < std::min(args.size(), MaxLoggedGameArgs); ++i) {
            LOG_INFO(Loader, "Game argument {}: {}", i, args[i]);
        }
        if (args.size() > MaxLoggedGameArgs) {
            LOG_ERROR(Loader, "Too many game arguments, only passing the first 32");
        }
    }

    {
        fs::path mods_name = game_folder.filename();
        if (mods_name.extension() == ".zar") {
            mods_name = mods_name.stem();
        }
        mods_name += "-mods";
        if (FolderHasEntries(game_folder.parent_path() / mods_name)) {
            LOG_INFO(Loader, "Files found in game mods folder");
        }
    }

    FileSys::HandleTable::GetInstance()->CreateStdHandles();

    // CUDA needs the host address space below 512 GiB, which the memory manager reserves.
    StartCudaForDlss();
    memory = &MemoryManager::Instance();
    // Listing the GPUs loads the Vulkan drivers, which only the game's releases draw with.
    if (release) {
        static const char* const step = Orvane::Language::Key("listing the GPUs");
        Orvane::StartError::Guard(
            [] {
                Orvane::StartReport::LogGpus();
                return true;
            },
            &step);
    }
    controllers = Input::GameControllers::GetInstance();
    linker = &Linker::Instance();
    if (!serial.empty()) {
        MemoryPatcher::g_serial = serial;
    }

    info.trophy_np_comm_ids = ExtractTrophies("/app0/sce_sys/npbind.dat", "/app0/sce_sys/trophy");

    {
        // The game window is the renderer's; the main loop hands it its requests.
        Frontend::WindowHooks hooks;
        hooks.open_window = [release] { return Orvane::Window::Open(release); };
        hooks.toggle_fullscreen = [] { Orvane::Window::ToggleFullscreen(); };
        hooks.focus_gained = [] { Orvane::Window::WaitEventHook(); };
        hooks.guest_mouse = &Libraries::Mouse::PushSDLEvent;
        hooks.guest_keyboard = &Libraries::Keyboard::ClaimsSDLEvent;
        Input::FillWindowHooks(
            hooks, [] { return std::string{Common::ElfInfo::Instance().GameSerial()}; });
        hooks.mouse_speed = [] {
            return static_cast<float>(Orvane::Settings::Get().mouse_dpi) / 100.0f;
        };
        hooks.overlay = [](const SDL_Event& event) { return ImGui::Core::ProcessEvent(event); };
        hooks.show_frame_info = [] { Devtools::Layer::CycleVideoInfo(); };
        hooks.toggle_quit_confirmation = [] { Devtools::Layer::ToggleQuitNotification(); };
        hooks.observe_event = &PromptPacks::ShowLayout;
        Orvane::ArrivalHang::FillWindowHooks(hooks);
        Frontend::SetWindowHooks(std::move(hooks));

        // The overlay's answers to the pad and the input hotkeys.
        Input::Neighbours::Update([](Input::Neighbours::Hooks& neighbours) {
            neighbours.gamepad_input_captured = &ImGui::Core::HasGamepadInputCapture;
            neighbours.toggle_trophy_list = &Orvane::TrophyList::Toggle;
            neighbours.show_volume_window = &Devtools::Layer::ShowVolume;
        });
    }
    window = std::make_unique<Frontend::WindowSDL>(controllers);
    Frontend::SetWindow(window.get());
    if (const auto icon = mnt->ReadWholeFile("/app0/sce_sys/icon0.png", MaxIconBytes)) {
        window->SetIcon(icon->data(), icon->size());
    } else {
        window->SetIcon(nullptr, 0);
    }

    mnt->Mount(Common::FS::GetUserPath(Common::FS::PathType::DataDir), "/data", false);
    {
        const fs::path usb0 = Libraries::UsbStorage::GetStoragePath(0);
        std::error_code ec;
        fs::create_directories(usb0, ec);
        mnt->Mount(usb0, "/mnt/usb0", false);
    }
    for (const auto& [host, guest] : mounts) {
        LOG_INFO(Loader, "Mounting {} to {}", Common::FS::PathToUtf8String(host), guest);
        mnt->Mount(host, guest, false);
    }

    {
        // Pointers to the caller's strings (not copied): the caller keeps them alive for the
        // process's life.
        const auto guest_environ = Libraries::Kernel::GuestEnvironment();
        const std::size_t count = std::min(env.size(), guest_environ.size() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            guest_environ[i] = env[i].c_str();
            LOG_INFO(Loader, "Env {:02}: {}", i, env[i]);
        }
        guest_environ[count] = nullptr;
    }

    // The game's start-up arguments are rewritten before the prompt packs see any file; the
    // prompt packs serve rebuilt archives, patch the executable once it is mapped and hand the
    // input code the active pack's input file.
    Orvane::EpisodeSelect::InstallFileSystemHook(*mnt);
    PromptPacks::InstallFileSystemHooks();
    Core::SetPostMapHooks({.apply_code_patches = &PromptPacks::ApplyCodePatches});
    Input::Neighbours::Update([](Input::Neighbours::Hooks& neighbours) {
        neighbours.active_input_ini = &PromptPacks::ActiveInputIni;
        neighbours.active_takes_motion_text = &PromptPacks::ActiveTakesMotionText;
        // The low-latency modes may hold the game back just before it reads its input.
        neighbours.on_pad_read = &Orvane::LowLatency::OnPadRead;
        // The screenshot hotkey, the game's pop-up on the pad read and the photo tilt's stick.
        neighbours.request_screenshot = &Orvane::Screenshot::Request;
        neighbours.show_screenshot_popup = &Orvane::Screenshot::ShowPopup;
        neighbours.set_photo_stick = &Orvane::PhotoTilt::SetStick;
    });
    Orvane::Photo::SetDebugFiles(Orvane::DebugFiles);

    IPC::SetApplyVolumeHook(&Libraries::AudioOut::AdjustVolume);
    IPC::SetReloadInputsHook(&Input::ReloadInputsOnMainThread);
    // The graphics driver's flip pool runs the overlay on video out's present thread.
    Orvane::SetOverlayDebugFiles(Orvane::DebugFiles);
    // A relaunch ends the online sessions first; a plain exit leaves that to the quick exit.
    Core::SetNpShutdownHook([] { Libraries::Np::NpHandler::Instance().Shutdown(); });
    Libraries::InitHLELibs(&linker->GetHLESymbols());
    // The game's hooks go in as its executable is mapped; its movies read the AV player.
    Core::SetPostMapHooks({.apply_code_patches = &PromptPacks::ApplyCodePatches,
                           .install_hooks = &Orvane::Install,
                           .flush_patch_sites = &Libraries::QlnOnline::FlushPatchSites});
    Orvane::Movies::SetFrameSource(&MovieFrame);

    {
        // The loader logs why it refused the file; the player sees it with the file's own path.
        Common::Log::ErrorCapture reasons;
        if (linker->LoadModule(guest_path) < 0) {
            EndStart("Failed to load game's eboot.bin: {}: {}",
                     Common::FS::PathToUtf8String(paths.file),
                     reasons.Joined("the loader gave no reason"));
        }
    }

    if (settings->ConnectedToNetwork() &&
        settings->network.enable_device_discovery.Get(settings->config_mode)) {
        Libraries::Net::DiscoveryResponder::Instance().Start();
    }

    if (!serial.empty()) {
        play_time_start = std::chrono::steady_clock::now();
        play_time_thread = std::jthread(&PlayTimeThreadBody, serial);
    }

    // The front end of the control channel releases the game's code with "START".
    SetBeforeEntryHook([] {
        IPC::Instance().WaitForStart();
        Orvane::WaitForPipelines();
    });
    if (!linker->Execute(args)) {
        EndStart("The game could not be started: {} could not be linked or run", guest_path);
    }

    window->InitTimers();
    while (window->IsOpen()) {
        window->WaitEvent();
    }
    std::quick_exit(0);
}

void Emulator::EmergencyShutdown() {
    Common::RunEmergencyShutdown([this] {
        Libraries::SaveData::Backup::StopThread();
        play_time_thread.request_stop();
        // A thread never joins itself: the play-time thread may be the one that crashed.
        if (play_time_thread.joinable() &&
            play_time_thread.get_id() != std::this_thread::get_id()) {
            play_time_thread.join();
        }
        auto& info = Common::ElfInfo::Instance();
        if (info.initialized) {
            UpdatePlayTime(info.GameSerial());
        }
        if (controllers != nullptr) {
            Orvane::Pads::RestoreLightBars();
            SleepFully(10'000'000);
        }
    });
}

} // namespace Core
