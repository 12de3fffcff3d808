// The updates of one window's contents as the X server makes them, counted from outside the
// program: the DAMAGE extension reports every drawing request that changes the window, and a
// picture presented to it is one such request. libXdamage is installed without its development
// files, so the few calls used are looked up at run time and declared here as the extension's
// library documents them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/extensions/damagewire.h>
#include <dlfcn.h>
#include <poll.h>

namespace SystemRun {

class WindowUpdates {
public:
    // Watches the window of that id ("0x..." as xwininfo names it) on that display.
    WindowUpdates(const std::string& display, const std::string& window_id) {
        std::unique_lock lock{mutex};
        reader = std::thread([this, display, window_id] { Read(display, window_id); });
        started.wait(lock, [this] { return ready; });
    }
    ~WindowUpdates() {
        stop = true;
        if (reader.joinable()) {
            reader.join();
        }
    }
    WindowUpdates(const WindowUpdates&) = delete;
    WindowUpdates& operator=(const WindowUpdates&) = delete;

    // Empty while the window is watched; else why it is not.
    std::string Failure() const {
        std::lock_guard lock{mutex};
        return failure;
    }
    // The X server's times (ms) of the updates reported so far.
    std::vector<std::uint32_t> Times() const {
        std::lock_guard lock{mutex};
        return times;
    }

private:
    // Xlib's and libXdamage's calls, on an opaque display.
    struct Calls {
        void* (*open)(const char*);
        int (*close)(void*);
        int (*connection)(void*);
        int (*pending)(void*);
        int (*next_event)(void*, void*);
        int (*sync)(void*, int);
        void* (*set_error_handler)(int (*)(void*, void*));
        int (*query_extension)(void*, int*, int*);
        int (*query_version)(void*, int*, int*);
        unsigned long (*create)(void*, unsigned long, int);
        void (*destroy)(void*, unsigned long);
    };
    // The layout of the extension's notify event in Xlib's event union of 24 longs.
    struct NotifyEvent {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long drawable;
        unsigned long damage;
        int level;
        int more; // further rectangles of the same request follow
        unsigned long timestamp;
        short area[4];
        short geometry[4];
    };
    union Event {
        int type;
        NotifyEvent notify;
        long pad[24];
    };

    template <typename F>
    static bool Find(void* library, const char* name, F& into) {
        into = reinterpret_cast<F>(::dlsym(library, name));
        return into != nullptr;
    }

    void Started(std::string why) {
        std::lock_guard lock{mutex};
        failure = std::move(why);
        ready = true;
        started.notify_all();
    }

    void Read(const std::string& display_name, const std::string& window_id) {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* damage_library = ::dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
        Calls x{};
        if (x11 == nullptr || damage_library == nullptr || !Find(x11, "XOpenDisplay", x.open) ||
            !Find(x11, "XCloseDisplay", x.close) || !Find(x11, "XConnectionNumber", x.connection) ||
            !Find(x11, "XPending", x.pending) || !Find(x11, "XNextEvent", x.next_event) ||
            !Find(x11, "XSync", x.sync) || !Find(x11, "XSetErrorHandler", x.set_error_handler) ||
            !Find(damage_library, "XDamageQueryExtension", x.query_extension) ||
            !Find(damage_library, "XDamageQueryVersion", x.query_version) ||
            !Find(damage_library, "XDamageCreate", x.create) ||
            !Find(damage_library, "XDamageDestroy", x.destroy)) {
            const char* why = ::dlerror();
            Started(std::string{"libX11 or libXdamage is missing: "} + (why ? why : "?"));
            Close(x11, damage_library);
            return;
        }
        // Xlib's own handler ends the process on an error, such as a window already gone.
        x.set_error_handler(&IgnoreError);
        void* display = x.open(display_name.c_str());
        int event_base = 0;
        int error_base = 0;
        int major = DAMAGE_MAJOR;
        int minor = DAMAGE_MINOR;
        if (display == nullptr) {
            Started("the display " + display_name + " does not open");
            Close(x11, damage_library);
            return;
        }
        if (!x.query_extension(display, &event_base, &error_base) ||
            !x.query_version(display, &major, &minor)) {
            Started("the X server has no DAMAGE extension");
            x.close(display);
            Close(x11, damage_library);
            return;
        }
        const unsigned long window = std::strtoul(window_id.c_str(), nullptr, 16);
        const unsigned long damage = x.create(display, window, XDamageReportRawRectangles);
        x.sync(display, 0);
        Started(damage == 0 ? "no damage object for window " + window_id : "");
        pollfd connection{x.connection(display), POLLIN, 0};
        while (damage != 0 && !stop) {
            while (x.pending(display) > 0) {
                Event event{};
                x.next_event(display, &event);
                if (event.type == event_base + XDamageNotify && !event.notify.more) {
                    std::lock_guard lock{mutex};
                    if (times.size() < MostTimes) {
                        times.push_back(static_cast<std::uint32_t>(event.notify.timestamp));
                    }
                }
            }
            ::poll(&connection, 1, 20);
        }
        if (damage != 0) {
            x.destroy(display, damage);
        }
        x.close(display);
        Close(x11, damage_library);
    }

    static int IgnoreError(void*, void*) {
        return 0;
    }

    static void Close(void* x11, void* damage_library) {
        if (damage_library != nullptr) {
            ::dlclose(damage_library);
        }
        if (x11 != nullptr) {
            ::dlclose(x11);
        }
    }

    // Hours of pictures at any rate a test sees.
    static constexpr std::size_t MostTimes = std::size_t{1} << 22;

    mutable std::mutex mutex;
    std::condition_variable started;
    bool ready = false;
    std::string failure;
    std::atomic<bool> stop{false};
    std::vector<std::uint32_t> times;
    std::thread reader;
};

// The value below which `share` of the values lie (the nearest rank); 0 for none.
inline double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// The updates from `first` on (an index into the times) grouped into the frames that made them,
// the frames cut by either end left out. Frame generation presents its two pictures back to
// back, and a frame takes far longer than that: an update closer to the one before than a third
// of the usual time between frames (the 75th percentile of the gaps, which with two pictures a
// frame is still a gap between frames) belongs to that one's frame.
struct Stretch {
    std::size_t frames = 0;
    std::size_t updates = 0;
    std::vector<double> frame_ms; // start to start
    double same_frame_ms = 0.0;   // gaps up to this are inside a frame
    double longest_inside_ms = 0.0;
};
inline Stretch WholeFrames(const std::vector<std::uint32_t>& times, std::size_t first) {
    std::vector<double> gaps;
    for (std::size_t i = first + 1; i < times.size(); ++i) {
        gaps.push_back(static_cast<double>(times[i] - times[i - 1]));
    }
    Stretch stretch;
    stretch.same_frame_ms = Percentile(gaps, 0.75) / 3.0;
    struct Frame {
        std::uint32_t start; // the server's clock wraps; differences of u32 do not mind
        std::size_t updates;
        double inside;
    };
    std::vector<Frame> all;
    for (std::size_t i = first; i < times.size(); ++i) {
        const double gap = i == first ? 0.0 : gaps[i - first - 1];
        if (i == first || gap > stretch.same_frame_ms) {
            all.push_back({times[i], 0, 0.0});
        } else {
            all.back().inside = std::max(all.back().inside, gap);
        }
        ++all.back().updates;
    }
    // The first frame may have begun before `first`; the last may still be presenting.
    for (std::size_t k = 1; k + 1 < all.size(); ++k) {
        ++stretch.frames;
        stretch.updates += all[k].updates;
        stretch.longest_inside_ms = std::max(stretch.longest_inside_ms, all[k].inside);
        if (k > 1) {
            stretch.frame_ms.push_back(static_cast<double>(all[k].start - all[k - 1].start));
        }
    }
    return stretch;
}

} // namespace SystemRun
