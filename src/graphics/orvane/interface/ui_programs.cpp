// The interface programs' SPIR-V as the build compiled and checked it.
#include <array>
#include <span>

#include "graphics/orvane/interface/ui_state.h"
#include "graphics/orvane/settings.h"
#include "shaders/ui_p0_frag.h"
#include "shaders/ui_p0_subgroup_frag.h"
#include "shaders/ui_p10_frag.h"
#include "shaders/ui_p10_subgroup_frag.h"
#include "shaders/ui_p11_frag.h"
#include "shaders/ui_p11_subgroup_frag.h"
#include "shaders/ui_p12_frag.h"
#include "shaders/ui_p12_subgroup_frag.h"
#include "shaders/ui_p13_frag.h"
#include "shaders/ui_p13_subgroup_frag.h"
#include "shaders/ui_p14_frag.h"
#include "shaders/ui_p14_subgroup_frag.h"
#include "shaders/ui_p15_frag.h"
#include "shaders/ui_p15_subgroup_frag.h"
#include "shaders/ui_p1_frag.h"
#include "shaders/ui_p1_subgroup_frag.h"
#include "shaders/ui_p2_frag.h"
#include "shaders/ui_p2_subgroup_frag.h"
#include "shaders/ui_p3_frag.h"
#include "shaders/ui_p3_subgroup_frag.h"
#include "shaders/ui_p4_frag.h"
#include "shaders/ui_p4_subgroup_frag.h"
#include "shaders/ui_p5_frag.h"
#include "shaders/ui_p5_subgroup_frag.h"
#include "shaders/ui_p6_frag.h"
#include "shaders/ui_p6_subgroup_frag.h"
#include "shaders/ui_p7_frag.h"
#include "shaders/ui_p7_subgroup_frag.h"
#include "shaders/ui_p8_frag.h"
#include "shaders/ui_p8_subgroup_frag.h"
#include "shaders/ui_p9_frag.h"
#include "shaders/ui_p9_subgroup_frag.h"
#include "shaders/ui_v0_vert.h"
#include "shaders/ui_v0_wide_vert.h"
#include "shaders/ui_v1_vert.h"
#include "shaders/ui_v1_wide_vert.h"
#include "shaders/ui_v2_vert.h"
#include "shaders/ui_v2_wide_vert.h"
#include "shaders/ui_v3_vert.h"
#include "shaders/ui_v3_wide_vert.h"
#include "shaders/ui_v4_vert.h"
#include "shaders/ui_v4_wide_vert.h"
#include "shaders/ui_v5_vert.h"
#include "shaders/ui_v5_wide_vert.h"
#include "shaders/ui_v6_vert.h"
#include "shaders/ui_v6_wide_vert.h"
#include "shaders/ui_v7_vert.h"
#include "shaders/ui_v7_wide_vert.h"
#include "shaders/ui_v8_vert.h"

namespace Orvane {

namespace {
using Words = std::span<const std::uint32_t>;
// Indexed by vertex program number, so the order of the entries is the numbering: entry 3 must
// stay ui_v3. Each span only refers to its shader array and copies no words. The size of this
// table is also the limit that VertexProgram checks numbers against.
const std::array<Words, 9> PlainVertex{
    Words{Shaders::ui_v0_vert}, Words{Shaders::ui_v1_vert}, Words{Shaders::ui_v2_vert},
    Words{Shaders::ui_v3_vert}, Words{Shaders::ui_v4_vert}, Words{Shaders::ui_v5_vert},
    Words{Shaders::ui_v6_vert}, Words{Shaders::ui_v7_vert}, Words{Shaders::ui_v8_vert},
};
// One entry shorter than PlainVertex, because program 8 has no wide form here. The entries must
// match PlainVertex number for number, since one index serves both tables.
const std::array<Words, 8> WideVertex{
    Words{Shaders::ui_v0_wide_vert}, Words{Shaders::ui_v1_wide_vert},
    Words{Shaders::ui_v2_wide_vert}, Words{Shaders::ui_v3_wide_vert},
    Words{Shaders::ui_v4_wide_vert}, Words{Shaders::ui_v5_wide_vert},
    Words{Shaders::ui_v6_wide_vert}, Words{Shaders::ui_v7_wide_vert},
};
// The size of this table bounds the program number for both pixel tables, so a program added here
// needs its subgroup form at the same index in SubgroupPixel.
const std::array<Words, 16> PlainPixel{
    Words{Shaders::ui_p0_frag},  Words{Shaders::ui_p1_frag},  Words{Shaders::ui_p2_frag},
    Words{Shaders::ui_p3_frag},  Words{Shaders::ui_p4_frag},  Words{Shaders::ui_p5_frag},
    Words{Shaders::ui_p6_frag},  Words{Shaders::ui_p7_frag},  Words{Shaders::ui_p8_frag},
    Words{Shaders::ui_p9_frag},  Words{Shaders::ui_p10_frag}, Words{Shaders::ui_p11_frag},
    Words{Shaders::ui_p12_frag}, Words{Shaders::ui_p13_frag}, Words{Shaders::ui_p14_frag},
    Words{Shaders::ui_p15_frag},
};
// Must keep the length and order of PlainPixel: the look-ups test the number against that table
// alone, and a shorter table here would be read past its end.
const std::array<Words, 16> SubgroupPixel{
    Words{Shaders::ui_p0_subgroup_frag},  Words{Shaders::ui_p1_subgroup_frag},
    Words{Shaders::ui_p2_subgroup_frag},  Words{Shaders::ui_p3_subgroup_frag},
    Words{Shaders::ui_p4_subgroup_frag},  Words{Shaders::ui_p5_subgroup_frag},
    Words{Shaders::ui_p6_subgroup_frag},  Words{Shaders::ui_p7_subgroup_frag},
    Words{Shaders::ui_p8_subgroup_frag},  Words{Shaders::ui_p9_subgroup_frag},
    Words{Shaders::ui_p10_subgroup_frag}, Words{Shaders::ui_p11_subgroup_frag},
    Words{Shaders::ui_p12_subgroup_frag}, Words{Shaders::ui_p13_subgroup_frag},
    Words{Shaders::ui_p14_subgroup_frag}, Words{Shaders::ui_p15_subgroup_frag},
};
} // namespace

// Chooses the variant from the shared state's subgroup_programs flag, which is read on each call
// with a valid number and not remembered.
std::span<const std::uint32_t> Ui::PixelProgram(std::uint32_t program) {
    // The index operator of std::array checks no bounds, so numbers from 16 up leave here with an
    // empty span, which callers must be ready for.
    if (program >= PlainPixel.size()) {
        return {};
    }
    return State::The().subgroup_programs ? SubgroupPixel[program] : PlainPixel[program];
}

// Same look-up as PixelProgram, but the caller names the variant, so either form can be had
// whatever the state's flag says.
std::span<const std::uint32_t> UiDetail::PixelProgramVariant(std::uint32_t program, bool subgroup) {
    if (program >= PlainPixel.size()) {
        return {};
    }
    return subgroup ? SubgroupPixel[program] : PlainPixel[program];
}

// The wide form is a preference and not a guarantee: a program without one yields its plain code,
// and the result does not tell which was given.
std::span<const std::uint32_t> UiDetail::VertexProgram(std::uint32_t program, bool wide) {
    if (program >= PlainVertex.size()) {
        return {};
    }
    // The second size test is needed because the wide table is shorter. With wide set, program 7
    // gives WideVertex[7], while program 8 fails 8 < 8 and gives PlainVertex[8].
    return wide && program < WideVertex.size() ? WideVertex[program] : PlainVertex[program];
}

} // namespace Orvane
