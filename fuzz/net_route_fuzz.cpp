// Any text as the host's routing table (/proc/net/route): the default-gateway reader must end,
// never read outside the text, and find a gateway only on a line whose destination is zero.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/libraries/net/net_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto gateway = Libraries::Net::ParseDefaultGateway(text);
    if (gateway && text.find("00000000") == std::string_view::npos) {
        __builtin_trap();
    }
    return 0;
}
