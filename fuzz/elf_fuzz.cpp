// Reads arbitrary bytes as a module file (plain ELF or container): headers, every segment's
// bytes and the dynamic-linking tables. Anything may be refused; nothing may read outside.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file_sys/file.h"
#include "core/loader/elf.h"
#include "support/memory_file.h"

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Core::Loader::Elf elf;
    if (!elf.Open(std::make_unique<Test::MemoryFile>(data, size))) {
        return 0;
    }
    (void)elf.IsElfFile();
    for (const auto& header : elf.GetProgramHeaders()) {
        (void)elf.ReadProgramData(header);
    }
    if (const auto info = elf.ReadDynamicInfo()) {
        for (const auto& symbol : info->symbols) {
            (void)Core::Loader::DecodeSymbolName(symbol.name);
        }
        // The tables are read in place: every entry must lie inside the bytes kept.
        std::uint64_t sum = 0;
        for (const auto* table : {&info->relocations, &info->plt_relocations}) {
            for (const auto rel : *table) {
                sum += rel.offset + rel.type + rel.symbol;
            }
        }
        volatile std::uint64_t sink = sum;
        (void)sink;
    }
    return 0;
}
