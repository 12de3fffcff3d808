/*
 * Copies the executable pages of an ELF file into a synthetic game's image and runs code there
 * with the registers under full control. The harness writes a data block, an entry routine and
 * eight exit stubs into the image; Exit patches a jump to a stub over game code, and Run fills the
 * block, enters the code and reads back what the stub stored. Exits must be in place before Run,
 * since the code is entered by a jump and has no return address. The block serves one run at a
 * time.
 */
#include "graphics/orvane/game_code.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <elf.h>
#include <xbyak/xbyak.h>

namespace OrvaneTest {

namespace {
// Read at the first call and kept; when the file cannot be opened, the exception leaves the static
// unset and the next call tries again.
const std::vector<char>& GameFile() {
    static const std::vector<char> bytes = [] {
        std::ifstream in(std::string{ORVANE_GUEST_DIR} + "/game_exe.elf", std::ios::binary);
        if (!in) {
            throw std::runtime_error("no game_exe.elf");
        }
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// Input record, output record, the host's rsp and the target. A Machine takes 672 bytes, so these
// start at 0, 672, 1344 and 1352.
constexpr std::size_t DataBytes = sizeof(Machine) * 2 + 32;
} // namespace

void CopyGameCode(SyntheticGame& game) {
    const auto& file = GameFile();
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof(header));
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, file.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) {
            continue;
        }
        // Only the pages that hold code: the rest of the image stays untouched (and unmapped).
        constexpr std::uint64_t page = 4096;
        for (std::uint64_t at = 0; at < segment.p_filesz; at += page) {
            const std::uint64_t n = std::min(page, segment.p_filesz - at);
            const char* from = file.data() + segment.p_offset + at;
            bool empty = true;
            for (std::uint64_t j = 0; j < n && empty; ++j) {
                empty = from[j] == 0;
            }
            if (!empty) {
                std::memcpy(game.Bytes(Orvane::Hooks::LinkBase + segment.p_vaddr + at), from, n);
            }
        }
    }
}

Machine Patterned(std::uint64_t seed, std::uint64_t stack, std::uint64_t flags) {
    Machine m{};
    // The + 1 gives seed 0 a state other than zero, which the xorshift below could never leave.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (auto& reg : m.ymm) {
        for (int lane = 0; lane < 8; ++lane) {
            // Finite floats of moderate size, so that arithmetic on them stays comparable.
            const float v =
                static_cast<float>(static_cast<std::int64_t>(next() % 20001) - 10000) / 97.0f;
            std::memcpy(reg + 4 * lane, &v, 4);
        }
    }
    for (auto& reg : m.gpr) {
        reg = next();
    }
    m.gpr[Rsp] = stack;
    m.flags = flags & ArithmeticFlags;
    return m;
}

Harness::Harness(SyntheticGame& g) : game(g) {
    using namespace Xbyak::util;
    code = game.Bytes(HarnessCode);
    Xbyak::CodeGenerator c(0x2000, code);
    // Data first: in, out, the host's rsp, the target.
    auto* data = code;
    c.setSize(DataBytes);
    // Addressed relative to rip, so no register is needed as a base while all of them are being
    // loaded or stored.
    const auto in = [&](std::size_t offset) { return ptr[rip + (data + offset)]; };
    const auto out = [&](std::size_t offset) {
        return ptr[rip + (data + sizeof(Machine) + offset)];
    };
    const auto host_rsp = ptr[rip + (data + 2 * sizeof(Machine))];
    const auto target = ptr[rip + (data + 2 * sizeof(Machine) + 8)];
    const Xbyak::Reg64 regs[16] = {rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi,
                                   r8,  r9,  r10, r11, r12, r13, r14, r15};
    c.align(16);
    auto* entry = c.getCurr();
    for (const auto& r : {rbx, rbp, r12, r13, r14, r15}) {
        c.push(r);
    }
    c.mov(host_rsp, rsp);
    // Flags go first, while the host's stack can still take the push; the moves that follow do not
    // change them.
    c.mov(rax, in(offsetof(Machine, flags)));
    c.or_(rax, 2);
    c.push(rax);
    c.popfq();
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(Xbyak::Ymm(i), in(offsetof(Machine, ymm) + 32 * i));
    }
    for (int i = 0; i < 16; ++i) {
        if (i != Rsp) {
            c.mov(regs[i], in(offsetof(Machine, gpr) + 8 * i));
        }
    }
    // Last of the registers, because from here on the host's stack is out of reach until the exit
    // restores it.
    c.mov(rsp, in(offsetof(Machine, gpr) + 8 * Rsp));
    c.jmp(target);

    Xbyak::Label common;
    for (std::uint32_t k = 0; k < 8; ++k) {
        // A stub notes its number with a plain store, which leaves the registers and flags of the
        // game code intact.
        exits[k] = reinterpret_cast<std::uint64_t>(c.getCurr());
        c.mov(dword[rip + (data + sizeof(Machine) + offsetof(Machine, exit))], k);
        c.jmp(common, Xbyak::CodeGenerator::T_NEAR);
    }
    c.L(common);
    // Stored before lahf and seto, which overwrite rax; the stores keep the flags for them.
    for (int i = 0; i < 16; ++i) {
        c.mov(out(offsetof(Machine, gpr) + 8 * i), regs[i]);
    }
    c.lahf();
    c.seto(al);
    c.mov(word[rip + (data + sizeof(Machine) + offsetof(Machine, flags))], ax);
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(out(offsetof(Machine, ymm) + 32 * i), Xbyak::Ymm(i));
    }
    c.mov(rsp, host_rsp);
    for (const auto& r : {r15, r14, r13, r12, rbp, rbx}) {
        c.pop(r);
    }
    c.vzeroupper();
    c.ret();
    entry_ = reinterpret_cast<void (*)()>(entry);
}

// Overwrites five bytes at the address with a near jump, so no other code that runs may start
// within them. The id must be below 8.
void Harness::Exit(std::uint64_t address, std::uint32_t id) {
    std::uint8_t* at = game.Bytes(address);
    const auto end = reinterpret_cast<std::uint64_t>(at) + 5;
    at[0] = 0xE9;
    // The displacement counts from the end of the jump; stub and game code share one image, so 32
    // bits hold it.
    const auto rel = static_cast<std::uint32_t>(exits[id] - end);
    std::memcpy(at + 1, &rel, 4);
}

std::uint64_t Harness::StackTop() const {
    return game.Running(HarnessStack);
}

Machine Harness::Run(std::uint64_t address, const Machine& in) {
    auto* data = code;
    std::memcpy(data, &in, sizeof(Machine));
    const std::uint64_t target = game.Running(address);
    std::memcpy(data + 2 * sizeof(Machine) + 8, &target, 8);
    entry_();
    Machine out;
    std::memcpy(&out, data + sizeof(Machine), sizeof(Machine));
    // lahf put SF ZF - AF - PF - CF in bits 8-15, seto OF in bits 0-7.
    const std::uint64_t raw = out.flags & 0xFFFF;
    // The mask also drops bit 1 of ah, which lahf sets whatever the flags are.
    const std::uint64_t ah = raw >> 8;
    out.flags = (ah & (CarryFlag | ParityFlag | AdjustFlag | ZeroFlag | SignFlag)) |
                ((raw & 0xFF) != 0 ? OverflowFlag : 0);
    return out;
}

} // namespace OrvaneTest
