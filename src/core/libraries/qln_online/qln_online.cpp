#include "core/libraries/qln_online/qln_online.h"

#include <algorithm>
#include <mutex>

#include "common/elf_info.h"

namespace Libraries::QlnOnline {

namespace {

const std::vector<std::string> BuiltInTitleIds{"CUSA00001", "CUSA00002", "CUSA00003",
                                               "CUSA00004", "CUSA00005", "CUSA00006",
                                               "CUSA00007"};

struct Table {
    std::mutex mutex;
    std::vector<std::string> ids = BuiltInTitleIds;
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

} // namespace

bool IsGameTitle() {
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    if (!info.initialized) {
        return false;
    }
    const std::string_view serial = info.GameSerial();
    Table& table = TheTable();
    std::scoped_lock lock{table.mutex};
    return !serial.empty() &&
           std::find(table.ids.begin(), table.ids.end(), serial) != table.ids.end();
}

void SetGameTitleIdsForTest(std::vector<std::string> ids) {
    Table& table = TheTable();
    std::scoped_lock lock{table.mutex};
    table.ids = ids.empty() ? BuiltInTitleIds : std::move(ids);
}

} // namespace Libraries::QlnOnline
