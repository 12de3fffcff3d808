/*
 * Turns format and tile mode values into names, with switch cases generated from the same lists
 * that define the enums, so a new list entry needs no edit here.
 */
#include "graphics/amdgpu/pixel_format.h"

#include "common/assert.h"

namespace AmdGpu {

std::string_view NameOf(DataFormat format) {
    using enum DataFormat;
    switch (format) {
        ORVANE_DATA_FORMATS(ORVANE_ENUM_NAME_CASE)
    }
    UNREACHABLE();
}

std::string_view NameOf(NumberFormat format) {
    using enum NumberFormat;
    switch (format) {
        ORVANE_NUMBER_FORMATS(ORVANE_ENUM_NAME_CASE)
    }
    UNREACHABLE();
}

std::string_view NameOf(TileMode mode) {
    using enum TileMode;
    switch (mode) {
        ORVANE_TILE_MODES(ORVANE_ENUM_NAME_CASE)
    }
    return "";
}

} // namespace AmdGpu
