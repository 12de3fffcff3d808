// The one log call of the program, its classes and levels, and the call-site guard.
// Kept light on purpose: every source file includes it, so only fmt/core.h comes along;
// the sinks live behind log_setup.h.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace Common::Log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warning, Error, Critical, Off };

enum class Class : std::uint8_t {
    Log,
    Common,
    Common_Filesystem,
    Common_Memory,
    KeyManager,
    Core,
    Core_Linker,
    Core_Devices,
    Config,
    Debug,
    Kernel,
    Kernel_Pthread,
    Kernel_Fs,
    Kernel_Vmm,
    Kernel_Event,
    Kernel_Sce,
    Lib,
    Lib_LibcInternal,
    Lib_Kernel,
    Lib_Pad,
    Lib_SystemGesture,
    Lib_GnmDriver,
    Lib_SystemService,
    Lib_UserService,
    Lib_VideoOut,
    Lib_CommonDlg,
    Lib_MsgDlg,
    Lib_AudioOut,
    Lib_AudioIn,
    Lib_Move,
    Lib_Net,
    Lib_NetCtl,
    Lib_SaveData,
    Lib_SaveDataDialog,
    Lib_Ssl,
    Lib_Ssl2,
    Lib_Http,
    Lib_Http2,
    Lib_SysModule,
    Lib_NpCommon,
    Lib_NpCommerce,
    Lib_NpAuth,
    Lib_NpManager,
    Lib_NpMatching2,
    Lib_NpSignaling,
    Lib_NpScore,
    Lib_NpTrophy,
    Lib_NpTus,
    Lib_NpUtility,
    Lib_NpWebApi,
    Lib_NpWebApi2,
    Lib_NpProfileDialog,
    Lib_NpSnsFacebookDialog,
    Lib_Screenshot,
    Lib_AppContent,
    Lib_Rtc,
    Lib_Rudp,
    Lib_DiscMap,
    Lib_Png,
    Lib_Jpeg,
    Lib_PlayGo,
    Lib_PlayGoDialog,
    Lib_Random,
    Lib_Usbd,
    Lib_Ajm,
    Lib_ErrorDialog,
    Lib_ImeDialog,
    Lib_InvitationDialog,
    Lib_AvPlayer,
    Lib_Ngs2,
    Lib_Audio3d,
    Lib_Ime,
    Lib_GameLiveStreaming,
    Lib_Remoteplay,
    Lib_SharePlay,
    Lib_Fiber,
    Lib_Vdec2,
    Lib_Vdecsw,
    Lib_Videodec,
    Lib_VideoRecording,
    Lib_Voice,
    Lib_RazorCpu,
    Lib_Mouse,
    Lib_Keyboard,
    Lib_WebBrowserDialog,
    Lib_NpParty,
    Lib_NpPartner,
    Lib_Zlib,
    Lib_Hmd,
    Lib_HmdSetupDialog,
    Lib_SigninDialog,
    Lib_Camera,
    Lib_CompanionHttpd,
    Lib_CompanionUtil,
    Lib_ContentExport,
    Lib_VrTracker,
    Lib_Font,
    Lib_FontFt,
    Lib_Json2,
    Lib_ShareUtility,
    Frontend,
    NpHandler,
    Render,
    Render_Vulkan,
    Render_Recompiler,
    Render_SkipCache,
    VosNet,
    ImGui,
    Loader,
    Input,
    Tty,
    Count,
};

inline constexpr std::size_t NumClasses = static_cast<std::size_t>(Class::Count);

// Written only by the filter update; read by every call-site guard. Relaxed atomics compile
// to plain byte loads on x86-64, so a disabled statement stays one load and compare.
extern std::array<std::atomic<Level>, NumClasses> class_levels;

[[nodiscard]] inline bool IsEnabled(Class log_class, Level level) {
    return class_levels[static_cast<std::size_t>(log_class)].load(std::memory_order_relaxed) <=
           level;
}

std::string_view GetLogClassName(Class log_class);
std::string_view GetLevelName(Level level);

void LogMessage(Class log_class, Level log_level, const char* filename, unsigned int line_num,
                const char* function, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void FmtLogMessage(Class log_class, Level log_level, const char* filename, unsigned int line_num,
                   const char* function, fmt::format_string<Args...> format, Args&&... args) {
    LogMessage(log_class, log_level, filename, line_num, function, format,
               fmt::make_format_args(args...));
}

} // namespace Common::Log

namespace Common {
// The thread column of a log line, taken on the calling thread.
std::string CurrentThreadLogName();
// Asking the host for a thread's name is a system call, so the answer is kept per thread;
// whatever renames the calling thread calls this.
void ForgetThreadLogName();
} // namespace Common

#define ORVANE_LOG(log_class, log_level, ...)                                                     \
    do {                                                                                          \
        if (::Common::Log::IsEnabled(::Common::Log::Class::log_class,                              \
                                     ::Common::Log::Level::log_level)) {                          \
            ::Common::Log::FmtLogMessage(::Common::Log::Class::log_class,                          \
                                         ::Common::Log::Level::log_level, __FILE__, __LINE__,      \
                                         __func__, __VA_ARGS__);                                  \
        }                                                                                         \
    } while (0)

#define LOG_TRACE(log_class, ...) ORVANE_LOG(log_class, Trace, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) ORVANE_LOG(log_class, Debug, __VA_ARGS__)
#define LOG_INFO(log_class, ...) ORVANE_LOG(log_class, Info, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) ORVANE_LOG(log_class, Warning, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) ORVANE_LOG(log_class, Error, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) ORVANE_LOG(log_class, Critical, __VA_ARGS__)
