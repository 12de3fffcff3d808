/*
 * Gives out the address of a small generated function for an import, made on the first request for
 * its NID and reused afterwards. ResolveToStub asks GetStub, which asks the one process-wide
 * StubTable; the table takes the next slot of an executable chunk, records the name and NID, and
 * has StubCode write the function there. When called, that function hands its StubInfo and the
 * caller's return address to StubCalled for logging and then returns 0.
 */
#include "core/loader/symbol_stubs.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/aerolib/aerolib.h"

namespace Libraries::SysModule {
bool g_libc_needed = false;
bool g_fios2_needed = false;
} // namespace Libraries::SysModule

namespace Core::Loader {

namespace {

// One chunk serves 64 * 1024 / 64 = 1024 stubs; the next request maps another chunk, and the full
// one stays mapped because its addresses are already bound.
constexpr std::size_t StubChunkSize = 64 * 1024;
constexpr std::size_t StubSlotSize = 64;

struct StubInfo {
    std::string name;
    std::string nid;
};

void StubCalled(const StubInfo* info, const void* return_address) {
    LOG_ERROR(Core, "Stub: {} (nid: {}) called, returning zero to {}", info->name, info->nid,
              return_address);
}

class StubCode : public Xbyak::CodeGenerator {
public:
    // StubSlotSize is also the generator's limit: Xbyak raises an error rather than emit past it,
    // so a stub cannot run into its neighbour's slot.
    StubCode(void* where, const StubInfo* info) : Xbyak::CodeGenerator(StubSlotSize, where) {
        // Guest code may call with any stack alignment; the host logger may not be so lenient.
        push(rbp);
        mov(rbp, rsp);
        and_(rsp, -16);
        mov(rdi, reinterpret_cast<std::uint64_t>(info));
        // After the push, the saved rbp lies at rbp + 0 and the return address at rbp + 8.
        mov(rsi, qword[rbp + 8]);
        mov(rax, reinterpret_cast<std::uint64_t>(&StubCalled));
        call(rax);
        // Undoes the alignment, whatever number of bytes it took off.
        mov(rsp, rbp);
        pop(rbp);
        xor_(eax, eax);
        ret();
    }
};

class StubTable {
public:
    std::uint64_t Get(std::string_view nid) {
        std::scoped_lock lock{mutex};
        const std::string key(nid);
        if (const auto it = stubs.find(key); it != stubs.end()) {
            return it->second;
        }
        if (chunk == nullptr || used + StubSlotSize > StubChunkSize) {
            void* mem = mmap(nullptr, StubChunkSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_MSG(mem != MAP_FAILED, "Cannot allocate memory for import stubs: {}",
                       std::strerror(errno));
            chunk = static_cast<std::uint8_t*>(mem);
            used = 0;
        }
        // The generated code holds a raw pointer to this record. A deque does not move its
        // elements when it grows at the end, so the pointer stays good.
        const StubInfo& info = infos.emplace_back(StubInfo{AeroLib::ReadableName(nid), key});
        std::uint8_t* slot = chunk + used;
        StubCode code(slot, &info);
        used += StubSlotSize;
        const auto address = reinterpret_cast<std::uint64_t>(slot);
        stubs.emplace(key, address);
        return address;
    }

private:
    std::mutex mutex;
    std::deque<StubInfo> infos;
    std::unordered_map<std::string, std::uint64_t> stubs;
    std::uint8_t* chunk = nullptr;
    std::size_t used = 0;
};

// Never destroyed: guest threads may still call a stub while the process exits.
StubTable& Stubs() {
    static StubTable* const table = new StubTable;
    return *table;
}

} // namespace

std::uint64_t GetStub(std::string_view nid) {
    return Stubs().Get(nid);
}

std::uint64_t ResolveToStub(std::string_view import_name, std::string_view nid,
                            std::string_view library, std::string_view module) {
    static const std::string libc_nid = AeroLib::NidFromName("Need_sceLibc");
    static const std::string fios2_nid = AeroLib::NidFromName("sceFiosInitialize");
    const std::uint64_t address = GetStub(nid);
    if (nid == libc_nid && library == "libc") {
        Libraries::SysModule::g_libc_needed = true;
    } else if (nid == fios2_nid && library == "libSceFios2") {
        Libraries::SysModule::g_fios2_needed = true;
    } else {
        LOG_WARNING(Core_Linker, "Linker: Stub resolved {} as {} (lib: {}, mod: {})", import_name,
                    AeroLib::ReadableName(nid), library, module);
    }
    return address;
}

} // namespace Core::Loader
