// Parses arbitrary bytes as a codec manager batch, as a batch submission does. The addresses the
// chunks carry are first moved into a stand-in for the game's memory, so they name bytes the
// parser may read and write. A malformed batch stops the program on its fatal path by design:
// here that path is turned into an exception and the input counts as refused. Anything else
// the parser does must stay inside the batch and the stand-in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "common/crash_hooks.h"
#include "core/libraries/ajm/ajm_batch.h"

namespace {

using Libraries::Ajm::AjmBatch;
using Libraries::Ajm::AjmMaxJobInput;

// Addresses land in the first window of the memory; the rest leaves room for the largest input
// a job may copy from there.
constexpr std::size_t Window = 64 * 1024;
constexpr std::size_t MemorySize = Window + AjmMaxJobInput;

struct Refused {};

void Refuse() {
    throw Refused{};
}

std::uint8_t* Memory() {
    static std::uint8_t* const memory = [] {
        void* const at = ::mmap(nullptr, MemorySize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) {
            std::abort();
        }
        Common::SetEmergencyShutdownHook(&Refuse);
        return static_cast<std::uint8_t*>(at);
    }();
    return memory;
}

bool InMemory(const std::uint8_t* at, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(Memory());
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return address >= begin && address - begin <= MemorySize && size <= MemorySize - (address - begin);
}

std::uint32_t Word(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Every chunk of kinds 1, 2, 6, 17 and 18 inside a job gets an address in the memory (null
// stays null). Stops where the chunks stop making sense; the parser judges the rest.
void MoveAddresses(std::vector<std::uint8_t>& batch) {
    std::size_t at = 0;
    while (batch.size() - at >= 8) {
        const std::uint32_t kind = Word(&batch[at]) & 0x3F;
        const std::size_t end = at + 8 + std::min<std::size_t>(Word(&batch[at + 4]), batch.size() - at - 8);
        if (kind == 0) {
            for (std::size_t c = at + 8; end - c >= 8;) {
                const std::uint32_t inner = Word(&batch[c]) & 0x3F;
                if (inner == 3 || inner == 4) {
                    c += 8;
                    continue;
                }
                if (end - c < 16) {
                    break;
                }
                std::uint64_t address;
                std::memcpy(&address, &batch[c + 8], 8);
                if (address != 0) {
                    address = reinterpret_cast<std::uintptr_t>(Memory()) + address % Window;
                    std::memcpy(&batch[c + 8], &address, 8);
                }
                c += 16;
            }
        }
        at = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)Memory(); // installs the hook before any parse
    // A length that is not a multiple of 8 is refused before the parser.
    std::vector<std::uint8_t> batch(data, data + size / 8 * 8);
    MoveAddresses(batch);
    try {
        const auto parsed = AjmBatch::FromBatchBuffer(batch);
        for (const auto& job : parsed->jobs) {
            if (job.input.size() > AjmMaxJobInput) {
                std::abort();
            }
            const auto& records = job.records;
            for (const std::uint8_t* record :
                 {records.result, records.stream, records.format, records.statistics_engine,
                  records.statistics_memory, records.statistics_engine_per_codec,
                  records.gapless, records.frames}) {
                if (record != nullptr && !InMemory(record, 8)) {
                    std::abort();
                }
            }
        }
    } catch (const Refused&) {
    }
    return 0;
}
