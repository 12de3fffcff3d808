#include "core/cpu_patches.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xbyak/xbyak.h>
#include <xbyak/xbyak_util.h>

#include "common/decoder.h"
#include "common/logging/log.h"
#include "common/signal_context.h"
#include "core/emulator_settings.h"
#include "core/signals.h"

namespace Core {

namespace CpuPatchesDetail {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Where the replaced instruction sits; RIP-relative operands are rebuilt from it.
struct PatchSite {
    const u8* address;
    std::size_t length;
};

using PatchFilter = bool (*)(const ZydisDecodedOperand* operands);
using PatchGenerator = bool (*)(const ZydisDecodedOperand* operands, const PatchSite& site,
                                Xbyak::CodeGenerator& c);

struct PatchRow {
    ZydisMnemonic mnemonic;
    PatchFilter filter;
    PatchGenerator generator;
    // The code goes out of line and the instruction becomes a jump to it; otherwise the
    // replacement is written over the instruction itself.
    bool trampoline;
};

// Out-of-line code of one patch: emulation, displaced instructions and the jump back.
constexpr std::size_t MaxTrampolineSize = 256;
// A block must lie this far inside rel32 reach of a site so both jumps reach.
constexpr std::int64_t JumpReach = 0x7FFFFFFF - static_cast<std::int64_t>(PatchAreaSize) - 0x1000;
constexpr std::size_t JumpLength = 5;
constexpr std::size_t MaxInstructionLength = 15;
// Bytes the guest's leaf functions may use below the stack pointer.
constexpr int RedZone = 128;

struct PatchArea {
    u8* base;
    std::size_t size;
    std::size_t used;
};

std::mutex g_patch_mutex;
std::vector<PatchArea> g_patch_areas;
const Common::Decoder g_patch_decoder;

bool HostHasSSE4a() {
    std::uint32_t data[4] = {};
    Xbyak::util::Cpu::getCpuid(0x80000000, data);
    if (data[0] < 0x80000001) {
        return false;
    }
    Xbyak::util::Cpu::getCpuid(0x80000001, data);
    return (data[2] & (1u << 6)) != 0;
}

Xbyak::Xmm XmmOf(const ZydisDecodedOperand& operand) {
    return Xbyak::Xmm(ZydisRegisterGetId(operand.reg.value));
}

// EXTRQ and INSERTQ take 6-bit length and index fields; a length of 0 means 64.
unsigned FieldLength(u64 value) {
    const unsigned length = static_cast<unsigned>(value & 0x3F);
    return length == 0 ? 64 : length;
}

unsigned FieldIndex(u64 value) {
    return static_cast<unsigned>(value & 0x3F);
}

u64 LowMask(unsigned length) {
    return length >= 64 ? ~u64{0} : (u64{1} << length) - 1;
}

// What the generated code computes, for the fault handler's own use.
u64 ExtractField(u64 value, u64 length_field, u64 index_field) {
    return (value >> FieldIndex(index_field)) & LowMask(FieldLength(length_field));
}

u64 InsertField(u64 dst, u64 src, u64 length_field, u64 index_field) {
    const unsigned index = FieldIndex(index_field);
    const u64 mask = LowMask(FieldLength(length_field)) << index;
    return (dst & ~mask) | ((src << index) & mask);
}

// Saves what the emulation clobbers, below the guest's red zone.
void EnterEmulation(Xbyak::CodeGenerator& c, std::initializer_list<Xbyak::Reg64> regs) {
    c.lea(c.rsp, c.ptr[c.rsp - RedZone]);
    for (const auto& reg : regs) {
        c.push(reg);
    }
    c.pushfq();
}

void LeaveEmulation(Xbyak::CodeGenerator& c, std::initializer_list<Xbyak::Reg64> regs) {
    c.popfq();
    for (auto it = std::rbegin(regs); it != std::rend(regs); ++it) {
        c.pop(*it);
    }
    c.lea(c.rsp, c.ptr[c.rsp + RedZone]);
}

// The field is taken from bit `index` upwards; bits past 63 read as zero. The upper quadword
// of the destination is cleared, as AMD's processors do.
bool GenerateEXTRQ(const ZydisDecodedOperand* operands, const PatchSite&, Xbyak::CodeGenerator& c) {
    const Xbyak::Xmm dst = XmmOf(operands[0]);
    if (operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const unsigned length = FieldLength(operands[1].imm.value.u);
        const unsigned index = FieldIndex(operands[2].imm.value.u);
        EnterEmulation(c, {c.rax});
        c.movq(c.rax, dst);
        if (index != 0) {
            c.shr(c.rax, index);
        }
        if (length < 64) {
            c.shl(c.rax, 64 - length);
            c.shr(c.rax, 64 - length);
        }
        c.movq(dst, c.rax);
        LeaveEmulation(c, {c.rax});
        return true;
    }
    const Xbyak::Xmm control = XmmOf(operands[1]);
    EnterEmulation(c, {c.rax, c.rcx, c.rdx});
    c.movq(c.rdx, control);
    c.movq(c.rax, dst);
    c.mov(c.rcx, c.rdx);
    c.shr(c.rcx, 8); // cl: index in its low six bits, all a 64-bit shift looks at
    c.shr(c.rax, c.cl);
    c.mov(c.ecx, c.edx);
    c.neg(c.ecx); // (64 - length) mod 64, so a length of 0 keeps all 64 bits
    c.shl(c.rax, c.cl);
    c.shr(c.rax, c.cl);
    c.movq(dst, c.rax);
    LeaveEmulation(c, {c.rax, c.rcx, c.rdx});
    return true;
}

// Field bits that would land past bit 63 are dropped.
bool GenerateINSERTQ(const ZydisDecodedOperand* operands, const PatchSite&,
                     Xbyak::CodeGenerator& c) {
    const Xbyak::Xmm dst = XmmOf(operands[0]);
    const Xbyak::Xmm src = XmmOf(operands[1]);
    if (operands[2].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        const unsigned length = FieldLength(operands[2].imm.value.u);
        const unsigned index = FieldIndex(operands[3].imm.value.u);
        const u64 mask = LowMask(length) << index;
        EnterEmulation(c, {c.rax, c.rcx, c.rdx});
        c.movq(c.rax, dst);
        c.movq(c.rcx, src);
        if (index != 0) {
            c.shl(c.rcx, index);
        }
        c.mov(c.rdx, mask);
        c.and_(c.rcx, c.rdx);
        c.not_(c.rdx);
        c.and_(c.rax, c.rdx);
        c.or_(c.rax, c.rcx);
        c.movq(dst, c.rax);
        LeaveEmulation(c, {c.rax, c.rcx, c.rdx});
        return true;
    }
    // Length and index sit in bits 69:64 and 77:72 of the source.
    EnterEmulation(c, {c.rax, c.rcx, c.rdx, c.r8});
    c.lea(c.rsp, c.ptr[c.rsp - 16]);
    c.movdqu(c.ptr[c.rsp], src);
    c.mov(c.r8, c.qword[c.rsp]);
    c.movq(c.rax, dst);
    c.mov(c.ecx, c.dword[c.rsp + 8]);
    c.neg(c.ecx);
    c.mov(c.rdx, -1);
    c.shr(c.rdx, c.cl); // mask of the field's length; a length of 0 leaves all 64 bits
    c.and_(c.r8, c.rdx);
    c.mov(c.ecx, c.dword[c.rsp + 8]);
    c.shr(c.ecx, 8);
    c.shl(c.r8, c.cl);
    c.shl(c.rdx, c.cl);
    c.not_(c.rdx);
    c.and_(c.rax, c.rdx);
    c.or_(c.rax, c.r8);
    c.movq(dst, c.rax);
    c.lea(c.rsp, c.ptr[c.rsp + 16]);
    LeaveEmulation(c, {c.rax, c.rcx, c.rdx, c.r8});
    return true;
}

// The memory operand as Xbyak sees it, or nothing for forms the rewrite does not keep
// (FS/GS bases, 32-bit addressing).
std::optional<Xbyak::Address> MemoryOperand(const ZydisDecodedOperand& operand,
                                            const PatchSite& site, const Xbyak::AddressFrame& frame,
                                            const Xbyak::CodeGenerator& c) {
    const auto& mem = operand.mem;
    if (mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS) {
        return std::nullopt;
    }
    if (mem.base == ZYDIS_REGISTER_RIP) {
        const u8* target = site.address + site.length + mem.disp.value;
        return frame[c.rip + static_cast<const void*>(target)];
    }
    const auto is_gpr64 = [](ZydisRegister reg) {
        return ZydisRegisterGetClass(reg) == ZYDIS_REGCLASS_GPR64;
    };
    if ((mem.base != ZYDIS_REGISTER_NONE && !is_gpr64(mem.base)) ||
        (mem.index != ZYDIS_REGISTER_NONE && !is_gpr64(mem.index))) {
        return std::nullopt;
    }
    Xbyak::RegExp exp(static_cast<std::size_t>(mem.disp.value));
    if (mem.base != ZYDIS_REGISTER_NONE) {
        exp = exp + Xbyak::Reg64(ZydisRegisterGetId(mem.base));
    }
    if (mem.index != ZYDIS_REGISTER_NONE) {
        exp = exp + Xbyak::Reg64(ZydisRegisterGetId(mem.index)) * mem.scale;
    }
    return frame[exp];
}

// A non-temporal scalar store is an ordinary scalar store with a weaker ordering hint.
template <bool Double>
bool GenerateMOVNTScalar(const ZydisDecodedOperand* operands, const PatchSite& site,
                         Xbyak::CodeGenerator& c) {
    const auto dst = MemoryOperand(operands[0], site, Double ? c.qword : c.dword, c);
    if (!dst) {
        return false;
    }
    if constexpr (Double) {
        c.movsd(*dst, XmmOf(operands[1]));
    } else {
        c.movss(*dst, XmmOf(operands[1]));
    }
    return true;
}

constexpr std::array<PatchRow, 4> PatchTable{{
    {ZYDIS_MNEMONIC_EXTRQ, ShouldPatchSSE4a, GenerateEXTRQ, true},
    {ZYDIS_MNEMONIC_INSERTQ, ShouldPatchSSE4a, GenerateINSERTQ, true},
    {ZYDIS_MNEMONIC_MOVNTSS, ShouldPatchSSE4a, GenerateMOVNTScalar<false>, false},
    {ZYDIS_MNEMONIC_MOVNTSD, ShouldPatchSSE4a, GenerateMOVNTScalar<true>, false},
}};

bool HasPatchRow(ZydisMnemonic mnemonic) {
    return std::any_of(PatchTable.begin(), PatchTable.end(),
                       [mnemonic](const PatchRow& row) { return row.mnemonic == mnemonic; });
}

const PatchRow* SelectRow(const ZydisDecodedInstruction& instruction,
                          const ZydisDecodedOperand* operands) {
    for (const PatchRow& row : PatchTable) {
        if (row.mnemonic == instruction.mnemonic && row.filter(operands)) {
            return &row;
        }
    }
    return nullptr;
}

bool WithinReach(const u8* from, const u8* to) {
    const std::int64_t distance =
        reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
    return distance > -JumpReach && distance < JumpReach;
}

// Maps a block of our own near `site`, walking outwards from it one block at a time.
PatchArea* MapAreaNear(const u8* site) {
    const std::uintptr_t step = PatchAreaSize;
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(site) & ~(step - 1);
    for (std::uintptr_t distance = step; distance < static_cast<std::uintptr_t>(JumpReach);
         distance += step) {
        for (const std::uintptr_t hint : {origin + distance, origin - distance}) {
            if (hint < 0x10000 || hint > origin + distance) {
                continue; // below the low guard or wrapped around
            }
            void* mapped = mmap(reinterpret_cast<void*>(hint), PatchAreaSize,
                                PROT_READ | PROT_WRITE | PROT_EXEC,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (mapped == MAP_FAILED) {
                continue;
            }
            if (mapped != reinterpret_cast<void*>(hint)) {
                // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
                munmap(mapped, PatchAreaSize);
                continue;
            }
            g_patch_areas.push_back({static_cast<u8*>(mapped), PatchAreaSize, 0});
            return &g_patch_areas.back();
        }
    }
    return nullptr;
}

u8* AllocateTrampoline(const u8* site) {
    auto fits = [site](const PatchArea& area) {
        return area.size - area.used >= MaxTrampolineSize && WithinReach(site, area.base) &&
               WithinReach(site, area.base + area.size);
    };
    // Newest first: a loader registers a module's area just before patching that module.
    auto it = std::find_if(g_patch_areas.rbegin(), g_patch_areas.rend(), fits);
    PatchArea* area = it != g_patch_areas.rend() ? &*it : MapAreaNear(site);
    if (area == nullptr) {
        LOG_ERROR(Core, "No room for patch code within reach of {}", fmt::ptr(site));
        return nullptr;
    }
    return area->base + area->used;
}

void CommitTrampoline(const u8* start, std::size_t size) {
    for (PatchArea& area : g_patch_areas) {
        if (start >= area.base && start < area.base + area.size) {
            area.used = std::min(area.size, ((start - area.base) + size + 15) & ~std::size_t{15});
            return;
        }
    }
}

// Code pages may be mapped read and execute only.
bool MakeWritable(u8* code, std::size_t size) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(code) & ~(page - 1);
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(code) + size + page - 1) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE | PROT_EXEC) !=
        0) {
        LOG_ERROR(Core, "Cannot write the patch at {}: errno {}", fmt::ptr(code), errno);
        return false;
    }
    return true;
}

std::size_t PatchInPlace(const PatchRow& row, u8* code, const ZydisDecodedInstruction& instruction,
                         const ZydisDecodedOperand* operands) {
    const PatchSite site{code, instruction.length};
    std::array<u8, MaxInstructionLength> original{};
    std::memcpy(original.data(), code, instruction.length);
    if (!MakeWritable(code, instruction.length)) {
        return 0;
    }
    std::size_t written = 0;
    try {
        Xbyak::CodeGenerator c(instruction.length, code);
        if (row.generator(operands, site, c)) {
            written = c.getSize();
        }
    } catch (const Xbyak::Error& error) {
        LOG_ERROR(Core, "Patch code for {} at {} failed: {}",
                  ZydisMnemonicGetString(instruction.mnemonic), fmt::ptr(code), error.what());
    }
    if (written == 0) {
        std::memcpy(code, original.data(), instruction.length);
        return 0;
    }
    std::memset(code + written, 0x90, instruction.length - written);
    return instruction.length;
}

// The instructions after a short one that its jump overwrites; they run at the end of the
// out-of-line code. Only position-independent ones can move.
std::size_t DisplacedLength(const u8* code, std::size_t available, std::size_t first) {
    std::size_t covered = first;
    while (covered < JumpLength) {
        ZydisDecodedInstruction next;
        ZydisDecodedOperand next_operands[ZYDIS_MAX_OPERAND_COUNT];
        const std::size_t left = available - covered;
        if (left == 0 ||
            !ZYAN_SUCCESS(g_patch_decoder.DecodeInstruction(
                next, next_operands, code + covered, std::min(left, MaxInstructionLength))) ||
            (next.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0 || HasPatchRow(next.mnemonic)) {
            return 0;
        }
        covered += next.length;
    }
    return covered;
}

std::size_t PatchOutOfLine(const PatchRow& row, u8* code, std::size_t available,
                           const ZydisDecodedInstruction& instruction,
                           const ZydisDecodedOperand* operands) {
    const std::size_t covered = DisplacedLength(code, available, instruction.length);
    if (covered == 0) {
        LOG_WARNING(Core,
                    "{} at {} is too short to jump from and what follows cannot move; "
                    "the fault handler runs it",
                    ZydisMnemonicGetString(instruction.mnemonic), fmt::ptr(code));
        return 0;
    }
    u8* trampoline = AllocateTrampoline(code);
    if (trampoline == nullptr) {
        return 0;
    }
    const PatchSite site{code, instruction.length};
    std::size_t size = 0;
    try {
        Xbyak::CodeGenerator c(MaxTrampolineSize, trampoline);
        if (row.generator(operands, site, c)) {
            for (std::size_t i = instruction.length; i < covered; ++i) {
                c.db(code[i]);
            }
            c.jmp(static_cast<const void*>(code + covered), Xbyak::CodeGenerator::T_NEAR);
            size = c.getSize();
        }
    } catch (const Xbyak::Error& error) {
        LOG_ERROR(Core, "Patch code for {} at {} failed: {}",
                  ZydisMnemonicGetString(instruction.mnemonic), fmt::ptr(code), error.what());
    }
    if (size == 0 || !MakeWritable(code, covered)) {
        return 0;
    }
    CommitTrampoline(trampoline, size);

    std::array<u8, MaxInstructionLength + JumpLength> jump{};
    const auto rel = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(trampoline) -
                                               reinterpret_cast<std::intptr_t>(code + JumpLength));
    jump[0] = 0xE9;
    std::memcpy(&jump[1], &rel, sizeof(rel));
    std::memset(jump.data() + JumpLength, 0x90, covered - JumpLength);
    std::memcpy(code, jump.data(), covered);
    return covered;
}

std::size_t TryPatchLocked(u8* code, std::size_t available) {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(g_patch_decoder.DecodeInstruction(
            instruction, operands, code, std::min(available, MaxInstructionLength)))) {
        return 0;
    }
    const PatchRow* row = SelectRow(instruction, operands);
    if (row == nullptr) {
        return 0;
    }
    return row->trampoline ? PatchOutOfLine(*row, code, available, instruction, operands)
                           : PatchInPlace(*row, code, instruction, operands);
}

// A jump into one of the patch areas: another thread patched this place first.
bool IsPatchJump(const u8* code) {
    if (code[0] != 0xE9) {
        return false;
    }
    std::int32_t rel;
    std::memcpy(&rel, code + 1, sizeof(rel));
    const u8* target = code + JumpLength + rel;
    return std::any_of(g_patch_areas.begin(), g_patch_areas.end(), [target](const PatchArea& a) {
        return target >= a.base && target < a.base + a.size;
    });
}

// Runs an EXTRQ or INSERTQ that could not be patched on the saved registers of the fault and
// steps over it.
bool EmulateInContext(void* context, const ZydisDecodedInstruction& instruction,
                      const ZydisDecodedOperand* operands) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc->uc_mcontext.fpregs == nullptr) {
        return false;
    }
    auto* xmm = uc->uc_mcontext.fpregs->_xmm;
    const auto read = [xmm](const ZydisDecodedOperand& operand, int half) {
        u64 value;
        std::memcpy(&value, &xmm[ZydisRegisterGetId(operand.reg.value)].element[half * 2],
                    sizeof(value));
        return value;
    };
    const u64 dst = read(operands[0], 0);
    u64 result;
    if (instruction.mnemonic == ZYDIS_MNEMONIC_EXTRQ) {
        const bool immediate = operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        const u64 control = immediate ? 0 : read(operands[1], 0);
        result = immediate ? ExtractField(dst, operands[1].imm.value.u, operands[2].imm.value.u)
                           : ExtractField(dst, control, control >> 8);
    } else if (instruction.mnemonic == ZYDIS_MNEMONIC_INSERTQ) {
        const u64 src = read(operands[1], 0);
        const bool immediate = operands[2].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        const u64 control = immediate ? 0 : read(operands[1], 1);
        result = immediate ? InsertField(dst, src, operands[2].imm.value.u, operands[3].imm.value.u)
                           : InsertField(dst, src, control, control >> 8);
    } else {
        return false;
    }
    const u64 halves[2] = {result, 0};
    std::memcpy(xmm[ZydisRegisterGetId(operands[0].reg.value)].element, halves, sizeof(halves));
    uc->uc_mcontext.gregs[REG_RIP] += instruction.length;
    return true;
}

bool PatchOnIllegalInstruction(void* context) {
    auto* code = static_cast<u8*>(Common::SignalContextCodeAddress(context));
    std::lock_guard lock{g_patch_mutex};
    if (IsPatchJump(code)) {
        return true;
    }
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(
            g_patch_decoder.DecodeInstruction(instruction, operands, code, MaxInstructionLength)) ||
        SelectRow(instruction, operands) == nullptr) {
        return false;
    }
    // Nothing here says whether a branch lands on the instructions that follow: none of them
    // moves, a short instruction runs in this handler instead.
    if (TryPatchLocked(code, instruction.length) != 0) {
        LOG_DEBUG(Core, "Patched an illegal instruction at {}", fmt::ptr(code));
        return true;
    }
    // Too short to jump from: it runs here, every time.
    return EmulateInContext(context, instruction, operands);
}

} // namespace CpuPatchesDetail

void RegisterPatchArea(void* base, std::size_t size) {
    if (base == nullptr || size == 0) {
        return;
    }
    std::lock_guard lock{CpuPatchesDetail::g_patch_mutex};
    CpuPatchesDetail::g_patch_areas.push_back({static_cast<std::uint8_t*>(base), size, 0});
}

void UnregisterPatchArea(void* base) {
    std::lock_guard lock{CpuPatchesDetail::g_patch_mutex};
    auto& areas = CpuPatchesDetail::g_patch_areas;
    std::erase_if(areas, [base](const auto& area) { return area.base == base; });
}

bool IsPatchTableMnemonic(int mnemonic) {
    return CpuPatchesDetail::HasPatchRow(static_cast<ZydisMnemonic>(mnemonic));
}

std::size_t TryPatch(void* code, std::size_t available) {
    std::lock_guard lock{CpuPatchesDetail::g_patch_mutex};
    return CpuPatchesDetail::TryPatchLocked(static_cast<std::uint8_t*>(code), available);
}

void RegisterIllegalInstructionPatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        SignalDispatch::GetInstance().AddIllegalInstructionHandler(
            CpuPatchesDetail::PatchOnIllegalInstruction);
    });
}

bool ShouldPatchSSE4a(const ZydisDecodedOperand_*) {
    return !CpuPatchesDetail::HostHasSSE4a() || LegacyCpuPatchesEnabled();
}

bool LegacyCpuPatchesEnabled() {
    static const bool enabled = [] {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        return settings->general.legacy_cpu_patches.Get(settings->config_mode);
    }();
    return enabled;
}

} // namespace Core
