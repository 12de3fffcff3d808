/*
 * Compares two ways of decoding x86 instructions, Decode and DecodeFully, and fails when they
 * differ in validity or in a described field. One test walks the executable segments loaded in
 * this process, the other feeds pseudo-random windows of bytes. Both go through one comparison
 * helper and stop at the first mismatch, so a single disagreement doesn't flood the output.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <link.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/loader/scan_decoder.h"

namespace {

using Core::Loader::ScanDecoder;
using Core::Loader::ScanInstruction;

// One string stands for the whole answer, so a single comparison covers validity and all printed
// fields. After a refusal the fields are ignored, whatever they hold.
std::string Describe(bool ok, const ScanInstruction& i) {
    if (!ok) {
        return "invalid";
    }
    return fmt::format("len {} ends {} computed {} fs {} patch {} branch {}:{:#x} address {}:{:#x}",
                       i.length, i.ends_flow, i.computed_jump, i.rewrite_fs, i.patch, i.has_branch,
                       i.branch, i.has_address, i.address);
}

// The answer from the opcode tables equals the full decoder's, valid or not.
void ExpectSameAnswer(const ScanDecoder& decoder, const std::uint8_t* code, std::size_t available,
                      std::uint64_t at) {
    ScanInstruction fast;
    ScanInstruction full;
    const bool fast_ok = decoder.Decode(code, available, at, &fast);
    const bool full_ok = decoder.DecodeFully(code, available, at, &full);
    const std::string a = Describe(fast_ok, fast);
    const std::string b = Describe(full_ok, full);
    if (a != b) {
        std::string bytes;
        // An x86 instruction is at most 15 bytes long, so more would add nothing.
        for (std::size_t i = 0; i < std::min<std::size_t>(available, 15); ++i) {
            bytes += fmt::format("{:02X} ", code[i]);
        }
        ADD_FAILURE() << bytes << "\n  tables: " << a << "\n  full:   " << b;
    }
}

// The executable segments of this process: the test program and the C library, compiled code
// of every kind.
std::vector<std::span<const std::uint8_t>> LoadedCode() {
    std::vector<std::span<const std::uint8_t>> segments;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& out = *static_cast<std::vector<std::span<const std::uint8_t>>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 && ph.p_memsz > 0x1000) {
                    // Program headers hold addresses relative to the load base, hence the
                    // addition.
                    out.emplace_back(
                        reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr),
                        ph.p_memsz);
                }
            }
            return 0;
        },
        &segments);
    return segments;
}

TEST(ScanDecoderTest, AgreesWithTheFullDecoderOnCompiledCode) {
    const ScanDecoder decoder;
    std::size_t instructions = 0;
    for (const auto code : LoadedCode()) {
        // A linear walk: in code compiled without data in it, every start is an instruction.
        for (std::size_t at = 0; at < code.size();) {
            ScanInstruction full;
            // Where no instruction decodes, the walk moves on one byte and tries again; otherwise
            // the full decoder's length sets the next start.
            if (!decoder.DecodeFully(code.data() + at, code.size() - at, at, &full)) {
                ++at;
                continue;
            }
            ExpectSameAnswer(decoder, code.data() + at, code.size() - at, at);
            if (HasFailure()) {
                return;
            }
            ++instructions;
            at += full.length;
        }
    }
    EXPECT_GT(instructions, 100000u);
}

TEST(ScanDecoderTest, AgreesWithTheFullDecoderOnArbitraryBytes) {
    const ScanDecoder decoder;
    std::mt19937_64 random(20240613);
    std::uint8_t bytes[16];
    // Prefix-heavy and opcode-map-heavy windows besides uniform ones.
    const std::uint8_t likely[] = {0x0F, 0x66, 0x67, 0xF2, 0xF3, 0x48, 0x41, 0x4C, 0x2E,
                                   0x3E, 0x65, 0xFF, 0xF7, 0xC7, 0x8D, 0xE8, 0x70, 0x8F};
    for (int round = 0; round < 300000; ++round) {
        for (auto& b : bytes) {
            // When bits 8 and 9 are both zero, one time in four, the bits from 16 up pick a listed
            // byte: r = 0x20000 gives index 2, which is 0x67. Otherwise the low byte is used as it
            // is.
            const auto r = random();
            b = (r & 0x300) == 0 ? likely[(r >> 16) % sizeof(likely)]
                                 : static_cast<std::uint8_t>(r);
        }
        // One to 16 bytes: short windows cut instructions off, and both decoders must agree there
        // too.
        const std::size_t available = 1 + random() % 16;
        ExpectSameAnswer(decoder, bytes, available, random() % 0x100000);
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
