// Metrics of one character at a handle's scale or render scale, and the glyph objects a game
// keeps: their metrics, horizontal records and outlines.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

s32 GlyphMetricsExport(const char* fn, const char* code_name, const char* metrics_name,
                       OrbisFontHandle* fontHandle, u32 code, OrbisFontGlyphMetrics* metrics,
                       bool render) {
    FONT_LOG(Debug, fn, "{}",
             FormatParams({{"fontHandle", PointerText(fontHandle)},
                           {code_name, std::to_string(code)},
                           {metrics_name, PointerText(metrics)}}));
    const s32 status = Internal::ComputeCharGlyphMetrics(fontHandle, code, metrics, render);
    if (status == ORBIS_FONT_ERROR_INVALID_PARAMETER || status == ORBIS_FONT_ERROR_INVALID_HANDLE) {
        FONT_LOG(Error, fn, "{}", ErrorName(status));
    }
    return status;
}

} // namespace

s32 sceFontGetCharGlyphMetrics(OrbisFontHandle* fontHandle, u32 code,
                               OrbisFontGlyphMetrics* metrics) {
    return GlyphMetricsExport("sceFontGetCharGlyphMetrics", "code", "metrics", fontHandle, code,
                              metrics, false);
}

s32 sceFontGetRenderCharGlyphMetrics(OrbisFontHandle* fontHandle, u32 codepoint,
                                     OrbisFontGlyphMetrics* out_metrics) {
    return GlyphMetricsExport("sceFontGetRenderCharGlyphMetrics", "codepoint", "out_metrics",
                              fontHandle, codepoint, out_metrics, true);
}

} // namespace Libraries::Font
