// Extracts arbitrary bytes as a trophy package, with a key so enciphered entries are tried too.
// Nothing may be written outside the destination's parent folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_format/trp.h"
#include "fuzz_support.h"

namespace {

const std::filesystem::path& Root() {
    static const std::filesystem::path root = [] {
        const auto dir = Fuzz::ScratchDir() / "trp";
        std::filesystem::create_directories(dir / "out");
        return dir;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto package = Root() / "in.trp";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    TrophyKey key;
    key.key.fill(0x11);
    key.iv.fill(0x22);
    const auto dest = Root() / "out" / "NPWR00001_00";
    TRP trp;
    (void)trp.Extract(package, "NPWR00001_00", dest, key);
    // Only the destination may have appeared beside the package and its parent.
    for (const auto& entry : std::filesystem::directory_iterator(Root())) {
        if (entry.path() != package && entry.path() != Root() / "out") {
            std::abort();
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(Root() / "out")) {
        if (entry.path() != dest) {
            std::abort();
        }
    }
    std::filesystem::remove_all(dest);
    (void)TRP::ReadIndex({data, size}, size);
    return 0;
}
