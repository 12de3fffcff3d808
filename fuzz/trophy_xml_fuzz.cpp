// Unlock-state documents through the trophy library's readers and writers: the listing of the
// local unlocks, the merge of a server answer, the marking of one trophy with its platinum, and
// the start-up platinum check. The first twelve bytes make the server's rows and the trophy
// marked; the rest is the document. A merge may only add unlocks: every local unlock and its time
// stamp must survive it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/emulator_settings.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "fuzz_support.h"

namespace {

using namespace Libraries::Np::NpTrophy;
using Libraries::Np::TrophySyncEntry;

constexpr std::size_t Header = 12;

const std::filesystem::path& StateFile() {
    static const std::filesystem::path file = [] {
        // The pop-up's overlay and sound are not part of this.
        EmulatorSettingsImpl::GetInstance()->general.trophy_popup_disabled.value = true;
        return Fuzz::ScratchDir() / "NPWR00000_00.xml";
    }();
    return file;
}

bool Contains(const std::vector<TrophySyncEntry>& rows, const TrophySyncEntry& row) {
    return std::any_of(rows.begin(), rows.end(), [&row](const TrophySyncEntry& r) {
        return r.trophy_id == row.trophy_id && r.timestamp == row.timestamp;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < Header) {
        return 0;
    }
    const std::filesystem::path& file = StateFile();
    {
        std::ofstream out{file, std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(data + Header),
                  static_cast<std::streamsize>(size - Header));
    }
    std::vector<TrophySyncEntry> rows;
    for (std::size_t at = 0; at + 4 <= Header; at += 4) {
        const auto id = static_cast<std::int8_t>(data[at]);
        std::uint64_t stamp = 0;
        std::memcpy(&stamp, data + at + 1, 3);
        rows.push_back({id, stamp});
    }

    const std::vector<TrophySyncEntry> before = CollectLocalUnlocks(file);
    ApplyServerTrophies(file, rows);
    const std::vector<TrophySyncEntry> after = CollectLocalUnlocks(file);
    for (const TrophySyncEntry& row : before) {
        if (!Contains(after, row)) {
            std::abort();
        }
    }

    const auto trophy = static_cast<std::int32_t>(data[0]);
    ApplyUnlockToXmlFile(file, trophy, 7, data[1] % 2 == 0, static_cast<std::int8_t>(data[2]), 7);

    TrophyContext record;
    record.user_id = 1;
    record.registered = true;
    record.unlock_state_file = file;
    record.trophy_text_file = file;
    record.icons_folder = Fuzz::ScratchDir();
    CheckAndUnlockPlatinum(record);

    std::error_code error;
    std::filesystem::remove(file, error);
    return 0;
}
