// Parses arbitrary bytes as a parameter file; what parses must encode and parse again to the
// same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/file_format/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PSF psf;
    if (!psf.Open({data, size})) {
        return 0;
    }
    for (const auto& entry : psf.GetEntries()) {
        (void)psf.GetString(entry.key);
        (void)psf.GetInteger(entry.key);
        (void)psf.GetBinary(entry.key);
    }
    const auto bytes = psf.Encode();
    PSF again;
    if (!again.Open(bytes) || again.GetEntries().size() != psf.GetEntries().size()) {
        std::abort();
    }
    for (const auto& entry : psf.GetEntries()) {
        if (again.GetString(entry.key) != psf.GetString(entry.key) ||
            again.GetInteger(entry.key) != psf.GetInteger(entry.key)) {
            std::abort();
        }
    }
    return 0;
}
