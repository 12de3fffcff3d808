/*
 * Asks a display source for the monitors and their fullscreen modes, and turns the answers into a
 * monitor list in the source's order and a sorted mode list without duplicates. ListDisplays and
 * ListDisplayModes look the source up on each call, so one set through SetDisplaySource applies
 * from the next call. WithMode works on a finished mode list and keeps its order, which its
 * searches depend on.
 */
#include "launcher/qt/display_lists.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "sdl_window/launcher_sources.h"

namespace Orvane::Launcher {
namespace {

namespace Glue = Frontend::LauncherSources;

// Borrowed, not copied: the object must outlive its use here, until another source or null is set.
const DisplaySource* display_source = nullptr;

DisplaySource::Mode FromGlue(const Glue::Mode& mode) {
    return {mode.width, mode.height, mode.refresh_rate};
}

const DisplaySource& DisplaySourceInUse() {
    static const DisplaySource platform{
        [] { return Glue::Displays(); },
        [] { return Glue::PrimaryDisplay(); },
        [](std::uint32_t id) -> std::optional<DisplaySource::Bounds> {
            const auto bounds = Glue::DisplayBounds(id);
            if (!bounds) {
                return std::nullopt;
            }
            return DisplaySource::Bounds{bounds->x, bounds->y, bounds->width, bounds->height};
        },
        [](std::uint32_t id) { return Glue::DisplayName(id); },
        [](std::uint32_t id) {
            std::vector<DisplaySource::Mode> modes;
            for (const Glue::Mode& mode : Glue::FullscreenModes(id)) {
                modes.push_back(FromGlue(mode));
            }
            return modes;
        },
        [](std::uint32_t id) -> std::optional<DisplaySource::Mode> {
            const auto mode = Glue::CurrentMode(id);
            if (!mode) {
                return std::nullopt;
            }
            return FromGlue(*mode);
        },
    };
    return display_source != nullptr ? *display_source : platform;
}

// A display that does not know its rate reports 0.
constexpr std::int32_t UnknownRate = 0;
// Below this (and for NaN or absurd rates) a rate is nonsense.
constexpr std::int32_t LowestRate = 2;

// Rounds to the nearest hertz, so 59.94 becomes 60; -1 marks a rate that cannot be used.
std::int32_t WholeHertz(float rate) {
    if (rate == 0.0f) {
        return UnknownRate;
    }
    // Written as a negated comparison because NaN fails every comparison and so ends up here too.
    // The upper limit keeps the rounded value within 32 bits.
    if (!(rate >= 0.0f) || rate > 1.0e6f) {
        return -1;
    }
    return static_cast<std::int32_t>(std::lround(rate));
}

} // namespace

std::vector<DisplayEntry> ListDisplays() {
    const DisplaySource& source = DisplaySourceInUse();
    std::vector<DisplayEntry> list;
    const auto ids = source.displays();
    // No answer from the source gives an empty list, just as no displays would.
    if (!ids) {
        return list;
    }
    const std::uint32_t primary = source.primary();
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const std::uint32_t id = (*ids)[i];
        const auto bounds = source.bounds(id);
        // Skipped displays still count in the numbering, which uses i: if the second of three has
        // no bounds, the labels start with 1 and 3.
        if (!bounds) {
            continue;
        }
        list.push_back({id, std::to_string(i + 1) + " (" + source.name(id) + ")", bounds->x,
                        bounds->y, bounds->width, bounds->height, id == primary});
    }
    return list;
}

DisplayModes ListDisplayModes(std::uint32_t id) {
    const DisplaySource& source = DisplaySourceInUse();
    DisplayModes result;
    // Orders by width, height, then rate, and merges modes that become equal after rounding, such
    // as 59.94 and 60 Hz at one size.
    std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> set;
    // A display that reports 0 Hz (Xvfb, virtual outputs) still has its modes: they are listed
    // with the rate unknown.
    const auto take = [&set](std::int32_t width, std::int32_t height, std::int32_t rate) {
        if (width >= 800 && height >= 600 && (rate >= LowestRate || rate == UnknownRate)) {
            set.emplace(width, height, rate);
        }
    };
    for (const DisplaySource::Mode& mode : source.modes(id)) {
        take(mode.width, mode.height, WholeHertz(mode.rate));
    }
    if (const auto current = source.current(id)) {
        const std::int32_t rate = WholeHertz(current->rate);
        // An unusable rate is reported as 0 here, while take receives the raw -1 and leaves the
        // mode out. The current mode may therefore be absent from the resolutions.
        result.current = {current->width, current->height, std::max(rate, 0)};
        take(current->width, current->height, rate);
    }
    for (const auto& [width, height, rate] : set) {
        // The set keeps equal sizes together, so comparing with the last entry is enough: 1920 x
        // 1080 at 60 and 144 becomes one entry with two rates.
        if (result.resolutions.empty() || result.resolutions.back().width != width ||
            result.resolutions.back().height != height) {
            result.resolutions.push_back({width, height, {}});
        }
        result.resolutions.back().rates.push_back(rate);
    }
    return result;
}

DisplayModes WithMode(DisplayModes modes, const ModeSize& kept) {
    if (kept.width <= 0 || kept.height <= 0) {
        return modes;
    }
    auto& list = modes.resolutions;
    // Finds either the size itself or the place to insert it: 1600 x 900 goes between 1280 x 720
    // and 1920 x 1080.
    const auto at = std::find_if(list.begin(), list.end(), [&kept](const Resolution& r) {
        return std::tie(r.width, r.height) >= std::tie(kept.width, kept.height);
    });
    if (at == list.end() || at->width != kept.width || at->height != kept.height) {
        Resolution added{kept.width, kept.height, {}};
        if (kept.rate >= 0) {
            added.rates.push_back(kept.rate);
        }
        list.insert(at, std::move(added));
        // Inserting can invalidate the iterator, and the new entry already has its rate, so the
        // rate search below is not for this case.
        return modes;
    }
    auto& rates = at->rates;
    const auto rate = std::lower_bound(rates.begin(), rates.end(), kept.rate);
    // A rate already listed is not added twice, and a new one goes in order: 75 lands between 60
    // and 144.
    if (kept.rate >= 0 && (rate == rates.end() || *rate != kept.rate)) {
        rates.insert(rate, kept.rate);
    }
    return modes;
}

void SetDisplaySource(const DisplaySource* source) {
    display_source = source;
}

} // namespace Orvane::Launcher
