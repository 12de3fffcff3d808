// What the program's start-up asks of subsystems that come later (the launcher, the GPU crash
// catcher, the start report, the port settings, the prompt packs, CUDA, LAN discovery, USB
// storage and the save-data backup). Each call here is the hook point those subsystems take
// over; until they do, it does nothing or gives the answer of a machine without them. The
// single-instance lock and the game-folder question are real.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Orvane {

namespace Catcher {
// The body of "--catcher-outside": nothing to watch from outside on this platform.
int RunOutside(std::uint32_t pid);
void InstallCrashHandlers(const std::filesystem::path& log_folder);
void StartOutsideWatcher(const std::filesystem::path& log_folder);
// Switched on by main from the port setting gpu_crash_catcher.
extern bool enabled;
} // namespace Catcher

namespace CatcherMarks {
extern bool max_mode;
} // namespace CatcherMarks

namespace DeviceLost {
// True when the file records a lost device ("Orvane: the device is lost").
bool LastRunLostDevice(const std::filesystem::path& log_file);
void TurnOnTrace(std::string_view reason);
bool TraceOn();
} // namespace DeviceLost

namespace StartReport {
void NoteParent(int argc, char** argv);
void LogLaunch();
void LogGpus();
void LogStart();
} // namespace StartReport

namespace DumpReference {
void Write();
} // namespace DumpReference

namespace StartError {
// Runs `step`; an exception from it is reported with the step's description and ends the
// program with status 1.
void Guard(std::string_view step_description, const std::function<void()>& step);
} // namespace StartError

namespace GameCheck {
// Takes a non-blocking exclusive lock on the user folder for the process's life. False when
// another copy holds it (logged and told on standard error); true when held or not tryable.
bool HoldUserFolder();
// The game folder: the General setting game_directory; empty (told on standard error) when
// none is known.
std::filesystem::path AskFolder();
} // namespace GameCheck

namespace Settings {
// The port settings record; only the members the start-up reads so far.
struct Values {
    bool fullscreen = false;
    std::int32_t gpu_crash_catcher = 0;
};
Values Get();
// Applies `change` to a copy of the current values and keeps the result; true when kept.
bool Change(const std::function<void(Values&)>& change);
} // namespace Settings

namespace Launcher {
// True when the player chose to play.
bool Run();
} // namespace Launcher

// Adds the developers' files to the log folder; written once by main before logging starts.
extern bool DebugFiles;

} // namespace Orvane

namespace PromptPacks {
void InstallBundled();
} // namespace PromptPacks

// Prepares CUDA before the guest address space is reserved.
void StartCudaForDlss();

namespace Libraries::UsbStorage {
// Host folder of USB storage device `index`: "usb{index}" in the user data folder.
std::filesystem::path GetStoragePath(int index);
} // namespace Libraries::UsbStorage

namespace Libraries::SaveData::Backup {
void StopThread();
} // namespace Libraries::SaveData::Backup

namespace Libraries::Net {
void StartDiscoveryResponder();
} // namespace Libraries::Net

namespace Orvane::Pads {
// Switches the light-bar effects off and gives each pad slot its user's colour back.
void RestoreLightBars();
} // namespace Orvane::Pads
