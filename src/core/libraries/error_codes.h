// The served libraries' status codes. 0 is success for all of them; each library lists its
// failure codes once, in an .inc file beside it, one row a code:
//   ORBIS_ERROR(name, value)             an s32 code
//   ORBIS_ERROR_U32(name, value)         a code the library hands on as u32
//   ORBIS_ERROR_AS(name, logged, value)  an s32 code whose logs call it `logged`
//   ORBIS_ERROR_UNNAMED(name, value)     an s32 code its logs give no name
// Included inside the library's namespace, the rows are its constants. Where a library's logs
// name its codes, the same rows also make its name table:
//   #pragma push_macro("ORBIS_ERROR_ENTRY")
//   #undef ORBIS_ERROR_ENTRY
//   #define ORBIS_ERROR_ENTRY ORBIS_ERROR_NAME_ROW
//   constexpr Libraries::ErrorCodeName Names[] = {
//   #include "core/libraries/<library>/<library>_errors.inc"
//   };
//   #pragma pop_macro("ORBIS_ERROR_ENTRY")
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Libraries {

inline constexpr std::int32_t ORBIS_OK = 0;

struct ErrorCodeName {
    std::uint32_t code;
    std::string_view name;
};

// The name `names` gives `code`; "" when it has none (always a C string).
constexpr std::string_view FindErrorName(std::span<const ErrorCodeName> names, std::int32_t code) {
    for (const ErrorCodeName& row : names) {
        if (row.code == static_cast<std::uint32_t>(code)) {
            return row.name;
        }
    }
    return "";
}

} // namespace Libraries

#define ORBIS_ERROR(name, value) ORBIS_ERROR_ENTRY(std::int32_t, name, #name, value)
#define ORBIS_ERROR_U32(name, value) ORBIS_ERROR_ENTRY(std::uint32_t, name, #name, value)
#define ORBIS_ERROR_AS(name, logged, value) ORBIS_ERROR_ENTRY(std::int32_t, name, #logged, value)
#define ORBIS_ERROR_UNNAMED(name, value) ORBIS_ERROR_ENTRY(std::int32_t, name, "", value)

#define ORBIS_ERROR_ENTRY(type, name, text, value)                                                 \
    inline constexpr type name = static_cast<type>(value);
#define ORBIS_ERROR_NAME_ROW(type, name, text, value)                                              \
    ::Libraries::ErrorCodeName{static_cast<std::uint32_t>(value), text},
