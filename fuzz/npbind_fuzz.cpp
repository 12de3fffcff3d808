// Parses arbitrary bytes as an npbind.dat.
#include <cstddef>
#include <cstdint>

#include "core/file_format/npbind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NpBindFile file;
    if (file.Load(data, size)) {
        (void)file.GetNpCommIds();
    }
    return 0;
}
