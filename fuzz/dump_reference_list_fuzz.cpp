// Reads arbitrary text as a dump reference list, then checks a small archive against it for a
// title of its forms: every view stays inside the text, and each file line is taken apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/game_check/dump_reference.h"
#include "core/game_check/psarc_writer.h"
#include "dump_reference_fuzz.h"

namespace {

bool Inside(std::string_view view, std::string_view text) {
    return view.empty() || (view.data() >= text.data() &&
                            view.data() + view.size() <= text.data() + text.size());
}

const Test::Psarc::Bytes& SmallArchive() {
    static const Test::Psarc::Bytes bytes = Test::Psarc::Make(
        {{"data/a.bin", 10, std::nullopt}, {"data/b.bin", 20, std::nullopt}});
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Orvane::DumpReference;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<Archive> reference = ParseList(text);
    std::string_view title;
    for (const auto& archive : reference) {
        if (!Inside(archive.name, text) || !Inside(archive.files, text)) {
            std::abort();
        }
        for (const auto& form : archive.forms) {
            if (!Inside(form.toc, text) || !Inside(form.whole, text)) {
                std::abort();
            }
            for (const auto name : form.titles) {
                if (!Inside(name, text)) {
                    std::abort();
                }
                title = name;
            }
        }
    }
    const auto& bytes = SmallArchive();
    Fuzz::ArchiveBackend game(bytes.data(), bytes.size());
    CheckArchives(reference, title, game, nullptr, true);
    Write();
    return 0;
}
