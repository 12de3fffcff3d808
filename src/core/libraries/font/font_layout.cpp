// Line metrics of a handle's fonts at its style: the horizontal line and the vertical column.
#include <atomic>
#include <cstring>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

// Trace lines left for the whole process, not for each handle. Atomic, since a handle's lock does
// not keep out calls on other handles.
std::atomic<int> HorizontalLayoutTraceBudget{120};

// Leaves at once unless debug logging is on, so the probes of guest memory below cost nothing in
// normal runs.
void LogLayoutFailure(const OrbisFontHandle* handle, s32 status) {
    constexpr const char* Fn = "sceFontGetHorizontalLayout";
    if (!Common::Log::IsEnabled(Common::Log::Class::Lib_Font, Common::Log::Level::Debug)) {
        return;
    }
    const auto* set = static_cast<const u8*>(handle->font_set);
    if (set == nullptr) {
        FONT_LOG(Debug, Fn,
                 "GetHorizontalLayout: fail detail rc={} fontset_record=null ctx_entry_index={} "
                 "sub_font_index={}",
                 status, handle->font_slot, handle->subfont_index);
        return;
    }
    // Both stay 0 when the set's header cannot be read, and the line is still logged with those
    // zeros.
    u32 tag = 0;
    u32 count = 0;
    if (GuestMayRead(set, 0x24)) {
        std::memcpy(&tag, set + 0x1C, 4);
        std::memcpy(&count, set + 0x20, 4);
    }
    FONT_LOG(Debug, Fn,
             "GetHorizontalLayout: fail detail rc={} fontset_record={} magic=0x{:08X} "
             "entry_count={} ctx_entry_index={} sub_font_index={}",
             status, PointerText(set), tag, count, handle->font_slot, handle->subfont_index);
    // The count comes from guest memory, so entries are listed only when it is within the system
    // font limit and all of them can be read. A count of 3 needs 0x30 readable bytes; otherwise
    // nothing is listed.
    const u32 listed =
        count <= SystemFontCount && GuestMayRead(set, 0x24 + 4ull * count) ? count : 0;
    for (u32 i = 0; i < listed; ++i) {
        u32 member = 0;
        std::memcpy(&member, set + 0x24 + 4 * i, 4);
        FONT_LOG(Debug, Fn, "GetHorizontalLayout: fail detail fontset_entry[{}]={}", i, member);
    }
}

template <typename T>
T* Writable(T* out) {
    return out != nullptr && GuestMayWrite(out, sizeof(T)) ? out : nullptr;
}

// The frame of both layout queries: `compute` fills the caller's record with the handle's lock
// held, and `out` is the game's layout when it can be written. The layout is zeroed on every
// refusal and failure that can reach it; `failed` runs once the lock is let go when `compute`
// failed. Refusals are logged under `fn` where one is given.
template <typename Layout, typename Compute, typename Failed>
s32 LockedLayout(const char* fn, OrbisFontHandle* fontHandle, Layout* layout, Layout*& out,
                 Compute compute, Failed failed) {
    // Worked out before the handle is looked at, so that a bad handle can still zero the layout.
    // The handle's error goes first all the same: with both arguments bad, the caller gets
    // INVALID_HANDLE.
    out = Writable(layout);
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    u32 word = 0;
    if (handle == nullptr || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &word)) {
        if (out != nullptr) {
            *out = {};
        }
        if (fn != nullptr) {
            FONT_LOG(Error, fn, "INVALID_HANDLE");
        }
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (out == nullptr) {
        Internal::ReleaseHandleLock(handle, word);
        if (fn != nullptr) {
            FONT_LOG(Error, fn, "NULL_POINTER");
        }
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // `compute` fills a local record of the caller and not the game's layout, which is written
    // only after success.
    const s32 status = compute(*handle);
    Internal::ReleaseHandleLock(handle, word);
    if (status != 0) {
        *out = {};
        failed(*handle, status);
    }
    return status;
}

} // namespace

s32 sceFontGetHorizontalLayout(OrbisFontHandle* fontHandle, OrbisFontHorizontalLayout* layout) {
    constexpr const char* Fn = "sceFontGetHorizontalLayout";
    FONT_LOG(Info, Fn, "called");
    float record[9] = {};
    OrbisFontStyle style{};
    u16 flags = 0;
    const OrbisFontHandle* traced = nullptr;
    OrbisFontHorizontalLayout* out = nullptr;
    const s32 status = LockedLayout(
        Fn, fontHandle, layout, out,
        [&](OrbisFontHandle& handle) {
            FONT_LOG(Debug, Fn, "{}",
                     FormatParams({{"fontHandle", PointerText(fontHandle)},
                                   {"layout", PointerText(layout)}}));
            const s32 computed = Internal::ComputeHorizontalLayout(&handle, &handle.style, record);
            // Copied while the lock is held, so the trace prints the style the metrics were
            // computed from even if another thread changes it right after.
            style = handle.style;
            flags = handle.flags;
            traced = &handle;
            return computed;
        },
        [Fn](const OrbisFontHandle& handle, s32 failure) {
            LogLayoutFailure(&handle, failure);
            FONT_LOG(Error, Fn, "FAILED");
        });
    if (status != 0) {
        return status;
    }
    // `out` cannot be null here: LockedLayout answers 0 only after it has found the layout
    // writable.
    out->baseLineY = record[1];
    out->lineHeight = record[0];
    out->effectHeight = record[6];
    // fetch_sub returns the value before the subtraction, hence the extra - 1. The first call sees
    // 119 and the 120th sees 0, which is still logged; the next sees -1 and stays silent.
    if (HorizontalLayoutTraceBudget.fetch_sub(1, std::memory_order_relaxed) - 1 >= 0) {
        FONT_LOG(Info, Fn,
                 "GetHorizontalLayoutTrace: handle={} flags=0x{:02X} unit={} dpi=({}, {}) "
                 "scalePx=({}, {}) weight=({}, {}) slant={} out baseline={} lineAdvance={} "
                 "decoration={}",
                 PointerText(traced), flags, style.scale_unit, style.dpi_x, style.dpi_y,
                 style.scale_w, style.scale_h, style.weight_x_delta, style.weight_y_delta,
                 style.slant_ratio, out->baseLineY, out->lineHeight, out->effectHeight);
    }
    FONT_LOG(Debug, Fn, "GetHorizontalLayout: out baseLineY={} lineHeight={} effectHeight={}",
             out->baseLineY, out->lineHeight, out->effectHeight);
    return 0;
}

// Uses the same frame as the horizontal query, but with no name and an empty failure step, so
// refusals and failures are returned without being logged here.
s32 sceFontGetVerticalLayout(OrbisFontHandle* fontHandle, OrbisFontVerticalLayout* layout) {
    float record[8] = {};
    OrbisFontVerticalLayout* out = nullptr;
    const s32 status = LockedLayout(
        nullptr, fontHandle, layout, out,
        [&record](OrbisFontHandle& handle) {
            return Internal::ComputeVerticalLayout(&handle, &handle.style, record);
        },
        [](const OrbisFontHandle&, s32) {});
    if (status != 0) {
        return status;
    }
    // The slots are not those of the horizontal record: the effect's size is in slot 5 here and in
    // slot 6 there.
    out->baseLineX = record[1];
    out->columnWidth = record[0];
    out->effectWidth = record[5];
    return 0;
}

} // namespace Libraries::Font
