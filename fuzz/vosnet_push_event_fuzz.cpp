// Arbitrary bytes as the raw body of a web API push event.
#include <cstddef>
#include <cstdint>

#include "vosnet/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = VosNet::ReadPushEvent({data, size});
    (void)event;
    return 0;
}
