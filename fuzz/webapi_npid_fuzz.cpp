// Arbitrary texts into sceNpWebApiUtilityParseNpId: it answers 0, writes only its 36 bytes, and
// leaves the terminator and padding bytes zero and the first reserved byte 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/libraries/np/np_web_api/np_web_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    struct Guarded {
        std::uint8_t before[8];
        Libraries::Np::OrbisNpId id;
        std::uint8_t after[8];
    } out;
    std::memset(&out, 0xA5, sizeof(out));
    if (Libraries::Np::NpWebApi::sceNpWebApiUtilityParseNpId(text.c_str(), &out.id) != 0) {
        std::abort();
    }
    const auto* id = reinterpret_cast<const std::uint8_t*>(&out.id);
    bool good = id[16] == 0 && id[17] == 0 && id[18] == 0 && id[19] == 0 && id[28] == 1;
    for (int i = 29; i < 36; ++i) {
        good = good && id[i] == 0;
    }
    for (int i = 0; i < 8; ++i) {
        good = good && out.before[i] == 0xA5 && out.after[i] == 0xA5;
    }
    if (!good) {
        std::abort();
    }
    return 0;
}
