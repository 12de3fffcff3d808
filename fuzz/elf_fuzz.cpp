// Arbitrary bytes as a module file (plain ELF or container): read as the reader reads it, then
// loaded as the loader loads a module: mapped into the guest address space, its exception
// frames read, its code found and rewritten, and relocated against no served library. Anything
// may be refused; nothing may read or write outside what the module owns. Built with
// ORVANE_FUZZ_READ_ONLY it only reads, which lets the reader run under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/file_sys/file.h"
#include "core/loader/elf.h"
#include "support/memory_file.h"
#ifndef ORVANE_FUZZ_READ_ONLY
#include "core/linker.h"
#include "core/module.h"
#endif

namespace {

void ReadTables(const std::uint8_t* data, std::size_t size) {
    Core::Loader::Elf elf;
    if (!elf.Open(std::make_unique<Test::MemoryFile>(data, size))) {
        return;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadTables(data, size);
#ifndef ORVANE_FUZZ_READ_ONLY
    // A linker of its own: the process-wide one brings the program's signal handlers, which
    // would take the fuzzer's crash reports. Not an executable's name: nothing is recorded.
    static Core::Linker linker;
    if (auto module =
            Core::Module::LoadFile(std::make_unique<Test::MemoryFile>(data, size), "fuzz.sprx")) {
        (void)linker.Relocate(module.get());
    } // dropped: its memory goes back
#endif
    return 0;
}
