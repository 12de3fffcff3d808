// Arbitrary bytes as the update's zip archive: its entries are read, their destinations planned
// for places inside a scratch folder, and every planned file is written there. A destination
// outside the scratch folder, or a file found outside it afterwards, ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "fuzz_support.h"
#include "launcher/update_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher::UpdateZip;

// Keeps the files a run writes small; the entries' sizes are what the archive says.
constexpr std::uint64_t MostBytesWritten = 1 << 20;

bool Inside(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

std::size_t CountBesideRoot(const fs::path& scratch) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path scratch = Fuzz::ScratchDir();
    const fs::path root = scratch / "update";
    const Places places{root / "program", root / "program" / "Orvane.AppImage.new", root / "user"};
    static const std::size_t before = CountBesideRoot(scratch);

    const auto archive = Archive::Open(std::span{data, size});
    if (!archive) {
        return 0;
    }
    const auto destinations = Plan(archive->Entries(), places);
    if (!destinations) {
        return 0;
    }
    std::uint64_t written = 0;
    for (const Destination& destination : *destinations) {
        if (!Inside(destination.path, root)) {
            std::abort();
        }
        const std::uint64_t entry_size = archive->Entries()[destination.index].size;
        if (entry_size > MostBytesWritten - written) {
            continue;
        }
        written += entry_size;
        std::error_code ec;
        fs::create_directories(destination.path.parent_path(), ec);
        std::ofstream out(destination.path, std::ios::binary | std::ios::trunc);
        if (out) {
            archive->Extract(destination.index, out);
        }
    }
    // Everything went below the root; nothing appeared beside it.
    if (CountBesideRoot(scratch) > before + 1) {
        std::abort();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
