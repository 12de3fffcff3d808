// Line metrics of a handle's fonts at its style: the horizontal line and the vertical column.
#include <atomic>
#include <cstring>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

std::atomic<int> HorizontalLayoutTraceBudget{120};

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

} // namespace

s32 sceFontGetHorizontalLayout(OrbisFontHandle* fontHandle, OrbisFontHorizontalLayout* layout) {
    constexpr const char* Fn = "sceFontGetHorizontalLayout";
    FONT_LOG(Info, Fn, "called");
    OrbisFontHorizontalLayout* out = Writable(layout);
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    u32 word = 0;
    if (handle == nullptr || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &word)) {
        if (out != nullptr) {
            *out = {};
        }
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (out == nullptr) {
        Internal::ReleaseHandleLock(handle, word);
        FONT_LOG(Error, Fn, "NULL_POINTER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    FONT_LOG(
        Debug, Fn, "{}",
        FormatParams({{"fontHandle", PointerText(fontHandle)}, {"layout", PointerText(layout)}}));
    float record[9] = {};
    const s32 status = Internal::ComputeHorizontalLayout(handle, &handle->style, record);
    const OrbisFontStyle style = handle->style;
    const u16 flags = handle->flags;
    Internal::ReleaseHandleLock(handle, word);
    if (status != 0) {
        *out = {};
        LogLayoutFailure(handle, status);
        FONT_LOG(Error, Fn, "FAILED");
        return status;
    }
    out->baseLineY = record[1];
    out->lineHeight = record[0];
    out->effectHeight = record[6];
    if (HorizontalLayoutTraceBudget.fetch_sub(1, std::memory_order_relaxed) - 1 >= 0) {
        FONT_LOG(Info, Fn,
                 "GetHorizontalLayoutTrace: handle={} flags=0x{:02X} unit={} dpi=({}, {}) "
                 "scalePx=({}, {}) weight=({}, {}) slant={} out baseline={} lineAdvance={} "
                 "decoration={}",
                 PointerText(handle), flags, style.scale_unit, style.dpi_x, style.dpi_y,
                 style.scale_w, style.scale_h, style.weight_x_delta, style.weight_y_delta,
                 style.slant_ratio, out->baseLineY, out->lineHeight, out->effectHeight);
    }
    FONT_LOG(Debug, Fn, "GetHorizontalLayout: out baseLineY={} lineHeight={} effectHeight={}",
             out->baseLineY, out->lineHeight, out->effectHeight);
    return 0;
}

s32 sceFontGetVerticalLayout(OrbisFontHandle* fontHandle, OrbisFontVerticalLayout* layout) {
    OrbisFontVerticalLayout* out = Writable(layout);
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    u32 word = 0;
    if (handle == nullptr || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &word)) {
        if (out != nullptr) {
            *out = {};
        }
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (out == nullptr) {
        Internal::ReleaseHandleLock(handle, word);
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    float record[8] = {};
    const s32 status = Internal::ComputeVerticalLayout(handle, &handle->style, record);
    Internal::ReleaseHandleLock(handle, word);
    if (status != 0) {
        *out = {};
        return status;
    }
    out->baseLineX = record[1];
    out->columnWidth = record[0];
    out->effectWidth = record[5];
    return 0;
}

} // namespace Libraries::Font
