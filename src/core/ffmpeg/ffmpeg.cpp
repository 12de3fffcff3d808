/*
 * Opens the FFmpeg shared libraries at run time and fills the Codecs and Media tables with their
 * function addresses. LoadCodecs and LoadMedia each try their own libraries at most once per
 * process, and that result, good or bad, is final. LoadMedia goes through LoadCodecs first, so a
 * usable media table has a usable codec table behind it. File names are read when a load runs, so
 * a later UseNames doesn't affect it. Once the codecs are loaded, FFmpeg's messages pass through
 * LogFromFfmpeg.
 */
#include "core/ffmpeg/ffmpeg.h"

#include <cstdarg>
#include <mutex>
#include <string_view>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

#include <fmt/format.h>

namespace Ffmpeg {

// The build's pkg-config and the headers compiled against must name the same libraries.
static_assert(ORVANE_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR);
static_assert(ORVANE_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR);
static_assert(ORVANE_SWRESAMPLE_MAJOR == LIBSWRESAMPLE_VERSION_MAJOR);
static_assert(ORVANE_AVFORMAT_MAJOR == LIBAVFORMAT_VERSION_MAJOR);
static_assert(ORVANE_SWSCALE_MAJOR == LIBSWSCALE_VERSION_MAJOR);

namespace {

// Needs the second macro around it: used directly, # would quote the macro's name instead of its
// number. With a major of 59, "avutil" becomes libavutil.so.59.
#define ORVANE_FFMPEG_TEXT(x) #x
#define ORVANE_FFMPEG_SONAME(library, major) "lib" library ".so." ORVANE_FFMPEG_TEXT(major)

std::mutex names_lock;
Detail::Names names = Detail::BuiltNames();

Detail::Names CurrentNames() {
    std::scoped_lock guard{names_lock};
    return names;
}

// Handles stay open for the process's life: the tables point into the libraries.
void* Open(const char* name, std::string& failure) {
    // RTLD_NOW makes an unresolvable symbol fail here, where it can be reported, rather than in
    // the middle of decoding. RTLD_LOCAL keeps the symbols out of later lookups by other
    // libraries.
    void* const handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text names the file and says what is wrong with it.
        const char* const why = dlerror();
        failure = why != nullptr ? why : fmt::format("{}: not found", name);
    }
    return handle;
}

// Function is deduced from the table's field, so the address gets the type declared in FFmpeg's
// own header. On failure the field keeps its old value.
template <typename Function>
bool Resolve(void* handle, const char* library, const char* name, Function& out,
             std::string& failure) {
    void* const address = dlsym(handle, name);
    if (address == nullptr) {
        failure = fmt::format("{} has no {}", library, name);
        return false;
    }
    out = reinterpret_cast<Function>(address);
    return true;
}

// Expects handle, library, table and failure in the surrounding scope, and returns from the
// enclosing function at the first missing symbol. One name serves as both field and symbol.
#define ORVANE_FFMPEG_RESOLVE(name)                                                                \
    if (!Resolve(handle, library, #name, table.name, failure)) {                                   \
        return false;                                                                              \
    }

// Opens the library named in `chosen.field` and fills the table's entries of `LIST` from it.
#define ORVANE_FFMPEG_LOAD(field, LIST)                                                            \
    {                                                                                              \
        const char* const library = chosen.field;                                                  \
        void* const handle = Open(library, failure);                                               \
        if (handle == nullptr) {                                                                   \
            return false;                                                                          \
        }                                                                                          \
        LIST(ORVANE_FFMPEG_RESOLVE)                                                                \
    }

// A failure leaves the table partly filled, so callers go by the result, not by whether a pointer
// is set.
bool OpenCodecs(const Detail::Names& chosen, Codecs& table, std::string& failure) {
    ORVANE_FFMPEG_LOAD(avutil, ORVANE_FFMPEG_AVUTIL)
    ORVANE_FFMPEG_LOAD(avcodec, ORVANE_FFMPEG_AVCODEC)
    ORVANE_FFMPEG_LOAD(swresample, ORVANE_FFMPEG_SWRESAMPLE)
    return true;
}

bool OpenMedia(const Detail::Names& chosen, Media& table, std::string& failure) {
    ORVANE_FFMPEG_LOAD(avformat, ORVANE_FFMPEG_AVFORMAT)
    ORVANE_FFMPEG_LOAD(swscale, ORVANE_FFMPEG_SWSCALE)
    return true;
}

#undef ORVANE_FFMPEG_LOAD
#undef ORVANE_FFMPEG_RESOLVE

struct CodecsLoad {
    std::once_flag once;
    Codecs table;
    bool ok = false;
};

struct MediaLoad {
    std::once_flag once;
    Media table;
    bool ok = false;
};

// A local static is built on first use even with several threads racing, and its address never
// changes, so the table pointers handed out stay good.
CodecsLoad& TheCodecs() {
    static CodecsLoad load;
    return load;
}

MediaLoad& TheMedia() {
    static MediaLoad load;
    return load;
}

// FFmpeg's messages would go to standard error, which the control channel owns.
void LogFromFfmpeg(void* avcl, int level, const char* format, va_list args) {
    // Takes the table directly: a message arriving while LoadCodecs is still inside its call_once
    // would otherwise enter the same call again.
    const Codecs& ff = TheCodecs().table;
    // Lower levels are more severe. An error (16) is logged as Warning and a warning (24) as
    // Debug, while info (32) is dropped.
    if (level > AV_LOG_WARNING || level > ff.av_log_get_level()) {
        return;
    }
    const auto log_level =
        level <= AV_LOG_ERROR ? Common::Log::Level::Warning : Common::Log::Level::Debug;
    if (!Common::Log::IsEnabled(Common::Log::Class::Lib_Videodec, log_level)) {
        return;
    }
    char line[1024];
    // Set afresh for each call, so every message asks for its context prefix, even one that
    // continues a line. Text beyond the buffer is cut off.
    int print_prefix = 1;
    ff.av_log_format_line2(avcl, level, format, args, line, sizeof(line), &print_prefix);
    std::string_view text{line};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return;
    }
    // The text goes in as an argument because braces in it would be read as format fields.
    Common::Log::FmtLogMessage(Common::Log::Class::Lib_Videodec, log_level, __FILE__, __LINE__,
                               "FFmpeg", "{}", text);
}

void TellMissing(Common::Log::Class log_class, const std::string& failure) {
    Common::Log::FmtLogMessage(
        log_class, Common::Log::Level::Error, __FILE__, __LINE__, "LoadFfmpeg",
        "FFmpeg cannot be loaded: {}; nothing that needs it is decoded", failure);
}

} // namespace

// Inside the struct av_strerror names the table's pointer, not the library function, so the table
// must have been loaded.
std::string Codecs::ErrorText(int error) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Fills in a generic text of its own when it knows no better one.
    av_strerror(error, text, sizeof(text));
    return text;
}

const Codecs* LoadCodecs(Common::Log::Class log_class) {
    CodecsLoad& load = TheCodecs();
    // Threads arriving during the first load wait for it to end. A failure is logged only in the
    // class of the caller that ran it.
    std::call_once(load.once, [&load, log_class] {
        std::string failure;
        load.ok = OpenCodecs(CurrentNames(), load.table, failure);
        if (!load.ok) {
            TellMissing(log_class, failure);
            return;
        }
        // Comes last because the callback itself calls through the filled table.
        load.table.av_log_set_callback(&LogFromFfmpeg);
    });
    return load.ok ? &load.table : nullptr;
}

const Media* LoadMedia(Common::Log::Class log_class) {
    // Checked outside the media call_once, so a codec failure isn't logged a second time for the
    // media libraries.
    const Codecs* const codecs = LoadCodecs(log_class);
    if (codecs == nullptr) {
        return nullptr;
    }
    MediaLoad& load = TheMedia();
    std::call_once(load.once, [&load, codecs, log_class] {
        std::string failure;
        load.table.codecs = codecs;
        load.ok = OpenMedia(CurrentNames(), load.table, failure);
        if (!load.ok) {
            TellMissing(log_class, failure);
        }
    });
    return load.ok ? &load.table : nullptr;
}

namespace Detail {

Names BuiltNames() {
    return {ORVANE_FFMPEG_SONAME("avutil", ORVANE_AVUTIL_MAJOR),
            ORVANE_FFMPEG_SONAME("avcodec", ORVANE_AVCODEC_MAJOR),
            ORVANE_FFMPEG_SONAME("swresample", ORVANE_SWRESAMPLE_MAJOR),
            ORVANE_FFMPEG_SONAME("avformat", ORVANE_AVFORMAT_MAJOR),
            ORVANE_FFMPEG_SONAME("swscale", ORVANE_SWSCALE_MAJOR)};
}

// Copies only the pointers, so the strings must live until the loads have read them.
void UseNames(const Names& chosen) {
    std::scoped_lock guard{names_lock};
    names = chosen;
}

} // namespace Detail

} // namespace Ffmpeg
