// NpId texts as the game's web API answers carry them: base64 of the handle, an at sign and an
// option. Apart from the request table so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_types.h"

namespace Libraries::QlnOnline::NpWebApi {

#include "core/libraries/qln_online/online_npid_text_errors.inc"

struct ParsedNpId {
    std::string handle;
    std::string option;
};
// The handle and option an NpId text decodes to (base64, up to the first '='; other characters
// outside the alphabet skipped; the option without '.' and '/'); an empty handle takes
// `fallback` and no option.
ParsedNpId ParseNpIdText(std::string_view text, const std::string& fallback);

// The body of sceNpWebApiUtilityParseNpId: zeroes the game's record, then fills it from the
// text (the handle at 0, the option at 20, 1 at 28). `fallback` is asked only for an empty
// handle. 0, or 0x80550003 for a null or unreadable text or an empty handle.
std::int32_t ParseNpIdInto(const char* text, Libraries::Np::OrbisNpId* np_id,
                           const std::function<std::string()>& fallback);

} // namespace Libraries::QlnOnline::NpWebApi
