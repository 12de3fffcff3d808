// Arbitrary text for the clock library's date parsers, NUL-terminated as the game passes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/libraries/rtc/rtc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::Rtc;
    // A copy of exactly the input and its NUL, so a read past the end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    OrbisRtcTick tick{0};
    sceRtcParseDateTime(&tick, text.c_str());
    sceRtcParseRFC3339(&tick, text.c_str());
    return 0;
}
