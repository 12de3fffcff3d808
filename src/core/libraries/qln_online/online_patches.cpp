/*
 * Patches the loaded game executable in memory once its bytes match the known version. Apply
 * refreshes two name buffers on each call; the first time it has an image, it also writes the byte
 * patches and routes three sites through stubs that load a buffer's address. It then puts
 * FreeGuard into the slot of the game's free routine, trying again on later calls until the game
 * has filled it. One mutex covers Apply and the test setters, while FreeGuard, called by the game,
 * relies on atomics alone.
 */
#include "core/libraries/qln_online/online_patches.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/linker.h"
#include "core/module.h"

namespace Libraries::QlnOnline::Patches {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes that must stand at a linked address for the version to be accepted. Both places are also
// reroute sites, so the check has to run before RerouteAll overwrites them.
struct Signature {
    std::uint64_t address;
    Bytes bytes;
};

const std::array<Signature, 2> Signatures{{
    {0x138CA9C, {0x48, 0x8D, 0x0D, 0x55, 0x1E, 0xB6, 0x00, 0x48, 0x0F, 0x45, 0xD8, 0x31, 0xD2}},
    {0x138D797, {0x48, 0x8D, 0x0D, 0x5A, 0x11, 0xB6, 0x00, 0x31, 0xD2, 0x48, 0x89, 0xDF}},
}};

// All of expected is compared before anything is written. A shorter replacement leaves the bytes
// after it as they were: the render gate compares 20 and writes 6.
struct BytePatch {
    const char* name;
    std::uint64_t address;
    Bytes expected;
    Bytes replacement;
};

const std::array<BytePatch, 4> BytePatches{{
    {"render gate",
     0x117ABB0,
     {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56, 0x53, 0x48, 0x83, 0xEC, 0x18, 0x4C, 0x8B,
      0x3D, 0x14, 0x7A, 0x98, 0x00},
     {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}},
    {"challenger ghost name free",
     0x129A727,
     {0xE8, 0x84, 0xAF, 0x55, 0x00},
     {0x90, 0x90, 0x90, 0x90, 0x90}},
    {"notice envelope free",
     0x12E3FB5,
     {0xE8, 0xF6, 0x16, 0x51, 0x00},
     {0x90, 0x90, 0x90, 0x90, 0x90}},
    {"overworld challenge puppet", 0x1191B69, {0x49, 0x89, 0xC7}, {0x90, 0x90, 0x90}},
}};

// The values are the processor's register numbers, which RerouteAll adds to an opcode.
enum class Register : std::uint8_t { Rcx = 1, Rsi = 6 };

// A site overwritten with a jump to a stub. The stub runs the moved instructions, loads the
// address of a name buffer into reg and jumps to continue_at. expected must be 12 or 13 bytes
// long, because the jump takes 12 and RerouteAll pads by one at most.
struct Reroute {
    const char* name;
    std::uint64_t site;
    Bytes expected;
    Bytes moved;
    Register reg;
    bool buffer_b;
    std::uint64_t continue_at;
};

// Both dialog sites continue right behind the replaced bytes: 0x138CA9C + 13 = 0x138CAA9 and
// 0x138D797 + 12 = 0x138D7A3. The race list goes on elsewhere.
const std::array<Reroute, 3> Reroutes{{
    {"own name in the race list",
     0x11CB0B2,
     {0x5B, 0x41, 0x5E, 0x5D, 0xE9, 0x75, 0xA6, 0x62, 0x00, 0x0F, 0x1F, 0x44},
     {0x5B, 0x41, 0x5E, 0x5D},
     Register::Rsi,
     false,
     0x17F5730},
    {"own name on the treasure send dialog, site 0",
     0x138CA9C,
     {0x48, 0x8D, 0x0D, 0x55, 0x1E, 0xB6, 0x00, 0x48, 0x0F, 0x45, 0xD8, 0x31, 0xD2},
     {0x48, 0x0F, 0x45, 0xD8, 0x31, 0xD2},
     Register::Rcx,
     true,
     0x138CAA9},
    {"own name on the treasure send dialog, site 1",
     0x138D797,
     {0x48, 0x8D, 0x0D, 0x5A, 0x11, 0xB6, 0x00, 0x31, 0xD2, 0x48, 0x89, 0xDF},
     {0x31, 0xD2, 0x48, 0x89, 0xDF},
     Register::Rcx,
     true,
     0x138D7A3},
}};

// The longest stub has 6 moved bytes, two loads of 10 and a jump of 2, 28 in all. One above 32
// would run into the next stub.
constexpr std::size_t StubSize = 32;
using FreeRoutine = void (*)(void*, void*);

// applied ends the work on the code and guard_done the watch on the free slot. With both set,
// Apply only refreshes the names.
struct State {
    std::mutex mutex;
    bool applied = false;
    bool guard_done = false;
    std::optional<Image> image_for_test;
    Protector protector;
    // A page of its own, sealed read-execute before any site jumps into it; never unmapped.
    std::uint8_t* stub_page = nullptr;
    bool stub_page_sealed = false;
};

State& TheState() {
    static State* state = new State;
    return *state;
}

// The rerouted game code holds their addresses.
alignas(32) char g_buffer_a[17] = {};
// Holds up to 19 bytes of the name and a closing zero; the buffer above holds up to 16.
alignas(32) char g_buffer_b[20] = {};
std::atomic<FreeRoutine> g_saved_free{nullptr};
std::atomic<std::uint64_t> g_skipped{0};

std::uint64_t PageSize() {
    static const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Callers hold the state's mutex.
bool Protect(State& state, std::uint64_t address, std::uint64_t size, int prot) {
    // Protection changes by whole pages, so the range is widened at both ends: with 4096-byte
    // pages, 5 bytes at 0x1FFE become 0x1000 to 0x3000.
    const std::uint64_t page = PageSize();
    const std::uint64_t start = address & ~(page - 1);
    const std::uint64_t end = (address + size + page - 1) & ~(page - 1);
    if (state.protector) {
        return state.protector(start, end - start, prot);
    }
    return ::mprotect(reinterpret_cast<void*>(start), end - start, prot) == 0;
}

// An image set by a test wins over the loaded executable. With neither, Apply leaves its flags
// alone and a later call tries again. The returned check holds a plain pointer to the module, so
// it must not outlive it.
std::optional<Image> CurrentImage(State& state) {
    if (state.image_for_test) {
        return state.image_for_test;
    }
    Core::Module* module = Core::Linker::Instance().GetExecutable();
    if (module == nullptr) {
        return std::nullopt;
    }
    return Image{module->base_virtual_addr, [module](std::uint64_t address, std::uint64_t size) {
                     return module->HoldsRange(address, size);
                 }};
}

// The tables hold addresses as linked; this moves one to where the executable was loaded.
std::uint64_t Running(const Image& image, std::uint64_t game_address) {
    return image.base + (game_address - LinkBase);
}

// Reads the memory directly, so the caller must know that the range is mapped.
bool BytesAre(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    return std::memcmp(reinterpret_cast<const void*>(address), bytes.data(), bytes.size()) == 0;
}

// Every place this file reads or writes must be in the executable's mapped part: another
// executable of the title may be shorter.
bool AllSitesMapped(const Image& image) {
    const auto holds = [&](std::uint64_t game_address, std::uint64_t size) {
        return image.holds(Running(image, game_address), size);
    };
    bool mapped = holds(FreeSlot, sizeof(std::uint64_t));
    for (const Signature& signature : Signatures) {
        mapped = mapped && holds(signature.address, signature.bytes.size());
    }
    for (const BytePatch& patch : BytePatches) {
        mapped = mapped && holds(patch.address, patch.expected.size());
    }
    for (const Reroute& reroute : Reroutes) {
        mapped = mapped && holds(reroute.site, reroute.expected.size());
    }
    return mapped;
}

// The range check comes first, because comparing bytes at an unmapped address would fault.
bool IsVersion111(const Image& image) {
    if (!AllSitesMapped(image)) {
        return false;
    }
    for (const Signature& signature : Signatures) {
        if (!BytesAre(Running(image, signature.address), signature.bytes)) {
            return false;
        }
    }
    return true;
}

// Low byte first, as the processor reads an immediate: 0x1122 becomes 22 11 and six zeros.
void PutU64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Writes only over the expected bytes and reads the result back for the log. The caller is not
// told of a failure and goes on with the next site.
void WriteChecked(State& state, std::string_view name, std::uint64_t address,
                  std::span<const std::uint8_t> expected,
                  std::span<const std::uint8_t> replacement) {
    if (!BytesAre(address, expected)) {
        LOG_ERROR(Lib_Http, "Quillon: {} at {:#x}: MISMATCH, left alone", name, address);
        return;
    }
    // Writing into a page the host would not open could only fault; the site stays as it is.
    if (!Protect(state, address, replacement.size(), PROT_READ | PROT_WRITE | PROT_EXEC)) {
        LOG_ERROR(Lib_Http,
                  "Quillon: {} at {:#x}: FAILED, the bytes did not stay (the host refused the "
                  "protection change)",
                  name, address);
        return;
    }
    std::memcpy(reinterpret_cast<void*>(address), replacement.data(), replacement.size());
    if (BytesAre(address, replacement)) {
        LOG_INFO(Lib_Http, "Quillon: {} at {:#x}: PATCHED", name, address);
    } else {
        LOG_ERROR(Lib_Http, "Quillon: {} at {:#x}: FAILED, the bytes did not stay", name, address);
    }
}

// Works in three passes: find the sites that match, build and seal their stubs, then write the
// jumps. A site is thus changed only when its stub is complete and executable.
void RerouteAll(State& state, const Image& image) {
    std::array<bool, Reroutes.size()> built{};
    bool any = false;
    for (std::size_t i = 0; i < Reroutes.size(); ++i) {
        built[i] = BytesAre(Running(image, Reroutes[i].site), Reroutes[i].expected);
        any = any || built[i];
    }
    bool page_ok = false;
    if (any) {
        // A sealed page is not reopened, since sites may already jump into it; another run gets a
        // new page. One that could not be sealed is used again.
        if (state.stub_page == nullptr || state.stub_page_sealed) {
            void* page = ::mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            state.stub_page = page == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(page);
            state.stub_page_sealed = false;
        }
        if (state.stub_page != nullptr) {
            for (std::size_t i = 0; i < Reroutes.size(); ++i) {
                if (!built[i]) {
                    continue;
                }
                const Reroute& reroute = Reroutes[i];
                Bytes stub = reroute.moved;
                stub.push_back(0x48);
                // The register number is part of the opcode: 0xB8 + 1 = 0xB9 for rcx, 0xB8 + 6 =
                // 0xBE for rsi.
                stub.push_back(static_cast<std::uint8_t>(0xB8 + static_cast<int>(reroute.reg)));
                PutU64(stub, reinterpret_cast<std::uint64_t>(reroute.buffer_b ? g_buffer_b
                                                                              : g_buffer_a));
                // The way back goes through rax and so overwrites it; the code at continue_at must
                // not need its old value.
                stub.push_back(0x48);
                stub.push_back(0xB8);
                PutU64(stub, Running(image, reroute.continue_at));
                stub.push_back(0xFF);
                stub.push_back(0xE0);
                std::memcpy(state.stub_page + i * StubSize, stub.data(), stub.size());
            }
            // Sealed once, before any site can jump there.
            page_ok = Protect(state, reinterpret_cast<std::uint64_t>(state.stub_page), PageSize(),
                              PROT_READ | PROT_EXEC);
            state.stub_page_sealed = page_ok;
        }
    }
    for (std::size_t i = 0; i < Reroutes.size(); ++i) {
        const Reroute& reroute = Reroutes[i];
        const std::uint64_t site = Running(image, reroute.site);
        if (built[i] && !page_ok) {
            LOG_ERROR(Lib_Http, "Quillon: {} at {:#x}: FAILED, its stub may not be executed",
                      reroute.name, site);
            continue;
        }
        // The site jumps through rcx where the stub loads rcx anyway, else through rax.
        const bool through_rcx = reroute.reg == Register::Rcx;
        Bytes code;
        code.push_back(0x48);
        code.push_back(through_rcx ? 0xB9 : 0xB8);
        // The null target is not meant to be written: a site without a stub did not match, and
        // WriteChecked compares again, logs the mismatch and leaves it.
        PutU64(code, reinterpret_cast<std::uint64_t>(built[i] ? state.stub_page + i * StubSize
                                                              : nullptr));
        code.push_back(0xFF);
        code.push_back(through_rcx ? 0xE1 : 0xE0);
        // Ten bytes of load and two of jump make 12, so a 13-byte site needs one more to be
        // covered whole.
        if (reroute.expected.size() == 13) {
            code.push_back(0x90);
        }
        WriteChecked(state, reroute.name, site, reroute.expected, code);
    }
}

// Swaps the pointer in the slot and keeps the old one for FreeGuard to call. A slot that already
// holds the guard must not be saved, or FreeGuard would call itself without end.
void InstallFreeGuard(State& state, const Image& image) {
    const std::uint64_t slot = Running(image, FreeSlot);
    auto* const cell = reinterpret_cast<std::uint64_t*>(slot);
    const std::uint64_t guard = reinterpret_cast<std::uint64_t>(&FreeGuard);
    const std::uint64_t value = *cell;
    if (value == guard) {
        state.guard_done = true;
        return;
    }
    // Zero, other values below 0x10000 and those from 2^47 up, beyond the user half of the address
    // space, are not taken for a routine.
    if (value < 0x10000 || value >= 0x800000000000ull) {
        // The game fills the slot later; the next Apply looks again.
        return;
    }
    // Set before the protection change, so a refusal is logged once and not tried again.
    state.guard_done = true;
    if (!Protect(state, slot, sizeof(std::uint64_t), PROT_READ | PROT_WRITE)) {
        LOG_ERROR(Lib_Http, "Quillon: free guard at {:#x}: FAILED, the slot is read-only", slot);
        return;
    }
    // Must come before the slot is changed, because FreeGuard drops a call while no routine is
    // saved.
    g_saved_free.exchange(reinterpret_cast<FreeRoutine>(value));
    *cell = guard;
    if (*cell == guard) {
        LOG_INFO(Lib_Http, "Quillon: free guard at {:#x}: PATCHED", slot);
    } else {
        LOG_ERROR(Lib_Http, "Quillon: free guard at {:#x}: FAILED, the slot did not stay", slot);
    }
}

// Leaves the buffer alone when it already holds the name, as the game may be reading it. A 25-byte
// name is cut to 16 bytes in the 17-byte buffer, and the zeroed tail keeps nothing of a longer
// earlier name.
void CopyName(char* buffer, std::size_t size, const std::string& name) {
    const std::size_t length = std::min(name.size(), size - 1);
    if (std::memcmp(buffer, name.data(), length) == 0 && buffer[length] == '\0') {
        return;
    }
    std::memcpy(buffer, name.data(), length);
    std::memset(buffer + length, 0, size - length);
}

} // namespace

// Can be called again and again. The names come first, so the buffers are filled before a site
// points at them and a later change of name needs no new patch.
void Apply() {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    const std::string name = PlayerName();
    CopyName(g_buffer_a, sizeof(g_buffer_a), name);
    CopyName(g_buffer_b, sizeof(g_buffer_b), name);
    if (state.applied && state.guard_done) {
        return;
    }
    const std::optional<Image> image = CurrentImage(state);
    if (!image) {
        return;
    }
    if (!state.applied) {
        if (!IsVersion111(*image)) {
            LOG_ERROR(Lib_Http, "Quillon: not version 01.11, the executable is left alone");
            // Setting both flags makes the refusal final: later calls neither compare nor log
            // again.
            state.applied = true;
            state.guard_done = true;
            return;
        }
        for (const BytePatch& patch : BytePatches) {
            WriteChecked(state, patch.name, Running(*image, patch.address), patch.expected,
                         patch.replacement);
        }
        RerouteAll(state, *image);
        // Set even if single sites failed, so those are not tried again.
        state.applied = true;
    }
    if (!state.guard_done) {
        InstallFreeGuard(state, *image);
    }
}

// Takes the arguments of the game's free routine and passes them on, unless the 8 bytes starting
// 16 before the chunk, or its first 8, equal FreedFill; then the chunk counts as already freed and
// the call is dropped. A null chunk is passed on unread. For others the 16 bytes before the chunk
// must be readable.
void FreeGuard(void* context, void* chunk) {
    const FreeRoutine saved = g_saved_free.load();
    if (saved == nullptr) {
        return;
    }
    if (chunk != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(chunk);
        std::uint64_t before;
        std::uint64_t first;
        std::memcpy(&before, bytes - 16, sizeof(before));
        std::memcpy(&first, bytes, sizeof(first));
        if (before == FreedFill || first == FreedFill) {
            // fetch_add returns the old count, so the sum is this call's own number; the log gets
            // numbers 1, 256, 512 and so on.
            const std::uint64_t count = g_skipped.fetch_add(1) + 1;
            if (count == 1 || count % 256 == 0) {
                LOG_WARNING(Lib_Http, "Quillon: skipped the free of a freed chunk, {} so far",
                            count);
            }
            return;
        }
    }
    saved(context, chunk);
}

std::uint64_t SkippedFrees() {
    return g_skipped.load();
}

const char* NameBufferA() {
    return g_buffer_a;
}

const char* NameBufferB() {
    return g_buffer_b;
}

// Passing nullopt goes back to the loaded executable.
void SetImageForTest(std::optional<Image> image) {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    state.image_for_test = std::move(image);
}

// An empty protector goes back to mprotect.
void SetProtectorForTest(Protector protector) {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    state.protector = std::move(protector);
}

// Keeps the stub page, the test image and the protector, and undoes no patched byte.
void ResetForTest() {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    state.applied = false;
    state.guard_done = false;
    g_saved_free.store(nullptr);
    g_skipped.store(0);
}

} // namespace Libraries::QlnOnline::Patches

namespace Libraries::QlnOnline {

void FlushPatchSites(std::uint64_t module_base) {
    using Patches::LinkBase;
    // Addresses and lengths repeat those of the last three byte patches and the three reroutes, so
    // a change there has to be made here too.
    static constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 6> Sites{{
        {0x129A727, 5},
        {0x12E3FB5, 5},
        {0x1191B69, 3},
        {0x11CB0B2, 12},
        {0x138CA9C, 13},
        {0x138D797, 12},
    }};
    for (const auto& [address, size] : Sites) {
        Core::InvalidateGuestCode(module_base + (address - LinkBase), size);
    }
}

} // namespace Libraries::QlnOnline
