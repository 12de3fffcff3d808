/*
 * Decides whether an executable matches a table of segments and a table of expected bytes. The
 * file is opened as an ELF, its mapped program headers are compared in order with the segment
 * table, and then each row's hex text is decoded and compared with the file's bytes at that
 * address. The first difference ends the check with false, so rows are read only once the layout
 * agreed.
 */
#include "core/game_check/eboot_fit.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/logging/log.h"
#include "core/loader/elf.h"

namespace Orvane::GameCheck {

namespace {

// Row addresses include this base while program headers count from 0, so RowFits subtracts it:
// 0x1c320c4 becomes 0x18320c4, which lies 0x12a0c4 into the segment at 0x1708000.
constexpr std::uint64_t LinkBase = 0x400000;
// Bounds a decoded row and sizes the read buffer in RowFits; the row at 0x18af120 fills all 32
// bytes.
constexpr std::size_t MaxRowBytes = 32;

constexpr std::array<EbootSegment, 3> Segments{{
    {0x0, 0x165c518},
    {0x1660000, 0xa6678},
    {0x1708000, 0x17e548},
}};

// The stated size must match the list: a row left unfilled would have empty text, which Decode
// refuses, and the check could not pass.
constexpr std::array<EbootRow, 91> Rows{{
    {0x137a6d8, "75"},
    {0x137a738, "488b3d31529600"},
    {0x137b041, "0f84aaf7ffff"},
    {0x1377bbc, "75"},
    {0x1377c1c, "488b3d4d7d9600"},
    {0x143e71f, "e81c8c1d00"},
    {0x143ea18, "e823891d00"},
    {0x14365f4, "7309"},
    {0x1c320c4, "820e0e36"},
    {0x1c3220c, "820c0c36"},
    {0x1c32354, "820c0c36"},
    {0x1c32498, "82101036"},
    {0x1c3266c, "f6020c7e"},
    {0x1c32761, "00"},
    {0x1c33bd9, "00"},
    {0x142dea0, "bafe010000"},
    {0x142deb7, "bafe010000"},
    {0x143ef3d, "83c20783c307c1ea03c1eb030fafda"},
    {0xa317cc, "c5fa58059883e800"},
    {0x1c1b3d8, "6f82611400000000"},
    {0x8501da, "2f617263"},
    {0x86c7da, "2f617263"},
    {0x86c8b6, "2f617263"},
    {0x86cb23, "2f617263"},
    {0x86cbdc, "2f617263"},
    {0x86cfca, "2f617263"},
    {0x14ce352, "2f617263"},
    {0x14e0b7a, "2f617263"},
    {0x1515f92, "2f617263"},
    {0x151caf1, "2f617263"},
    {0x18ce7de, "2f617263"},
    {0x18af120, "0000000000000c4200005c420000a0420000dc42000011430000394300006643"},
    {0x18af140, "00000000000070410000c841"},
    {0x18c567c, "00006146"},
    {0x18c74d4, "0000f041"},
    {0x18c7538, "0000f041"},
    {0x98284e, "c5fa11053ae22f01c5fa110d2ae22f01c5fa111526e22f01"},
    {0x982881, "c5fa1105efe12f01c5fa110ddfe12f01c5fa1115dbe12f01"},
    {0x9828a5, "c5fa1105d7e12f01c5fa110dc7e12f01c5fa1115c3e12f01"},
    {0x9828ee, "c5fa11056ae12f01c5fa110d66e12f01"},
    {0x183e088, "00008dba00000000"},
    {0x141d7c1, "c783880b000000006000"},
    {0x141d7d4, "b900006000"},
    {0x141d864, "b900004000"},
    {0x141d889, "c7835c0b000000004000"},
    {0x85656f, "b900000400"},
    {0x8565c3, "b900000400"},
    {0x141d80c, "b900001000"},
    {0x141d827, "c7839c0b000000001000"},
    {0x14209d6, "3d2b010000"},
    {0x14e6705, "b9001c0000"},
    {0x18a9878, "0000000a00000000"},
    {0x119f917, "b900d80000"},
    {0x119f928, "c7430800480000"},
    {0x18963c0, "00480000000000000090000000000000"},
    {0x18adc4c, "efee6e3eeb5c793f"},
    {0x18adc78, "4444443feb5c793f"},
    {0x18adca4, "efee6e3e9b62d43c"},
    {0x18adcd0, "4444443f9b62d43c"},
    {0x18c2bf8, "0000e0430000b8440000e04100808344"},
    {0x14cc833, "b818fcffff4881f9e903000041bde8030000"},
    {0x17813fb, "81fae803000041bde8030000"},
    {0x1781447, "81fbe7030000"},
    {0x17816f1, "81fae8030000b8e8030000"},
    {0x1781721, "81fbe7030000"},
    {0x1782c89, "81fae7030000"},
    {0x1783a90, "81fae7030000"},
    {0x11aea74, "813d2630ad00e8030000"},
    {0x868910, "b980020000"},
    {0x86894b, "be14000000"},
    {0x86979d, "83fe13"},
    {0x86a811, "448b742420"},
    {0x86a85c, "ff4c2420"},
    {0x86a869, "8b4c2420"},
    {0x86ae52, "4183f813488d0502b8f900480f47c8"},
    {0x86b075, "4183f813"},
    {0x86b089, "480f4fc8"},
    {0x86b0a3, "480f47c8"},
    {0x86b1bf, "4183f813480f47c8"},
    {0x86bb3a, "4183f813"},
    {0x86bb5c, "480f47c8"},
    {0x86bb79, "833d5049470113"},
    {0x86bbaa, "7f05"},
    {0x86c045, "4183f813480f47c8"},
    {0x86c05a, "833d6f44470113"},
    {0x86c08b, "7f05"},
    {0x86c3df, "4183f813480f47c8"},
    {0x86c3f6, "833dd340470113"},
    {0x86c427, "7f05"},
    {0x95d172, "83fb13"},
    {0x95d17e, "7706"},
}};

// Gives -1 for a bad character, to tell it apart from a real 0. Upper case is refused: 'c' gives
// 12, 'C' gives -1.
int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The row's bytes; empty when its text is not 1 to 32 bytes of lower-case hex.
std::vector<std::uint8_t> Decode(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > MaxRowBytes) {
        return bytes;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = Nibble(text[i]);
        const int low = Nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            // The bytes decoded so far are dropped, so a half-read row cannot pass as a shorter
            // one.
            return {};
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Wider than the test in RowFits: relro headers count towards the layout, but no row is looked up
// through them.
bool IsMapped(const Core::Loader::ProgramHeader& header) {
    return header.type == Core::Loader::kPtLoad || header.type == Core::Loader::kPtRelro;
}

bool RowFits(Core::Loader::Elf& elf, const EbootRow& row) {
    const std::vector<std::uint8_t> expected = Decode(row.bytes);
    // Below the base the subtraction would wrap to a huge address.
    if (expected.empty() || row.address < LinkBase) {
        return false;
    }
    const std::uint64_t target = row.address - LinkBase;
    const std::uint64_t length = expected.size();
    for (const Core::Loader::ProgramHeader& header : elf.GetProgramHeaders()) {
        // Each subtraction is guarded by a comparison before it, since unsigned values would wrap.
        // The whole row must lie in the file's part of the segment: with filesz 0x10 and a 4-byte
        // row, the distance from vaddr may be at most 0xC.
        if (header.type != Core::Loader::kPtLoad || header.vaddr > target ||
            header.filesz < length || target - header.vaddr > header.filesz - length) {
            continue;
        }
        const std::uint64_t offset = header.offset + (target - header.vaddr);
        // A sum smaller than one of its terms has wrapped past 64 bits.
        if (offset < header.offset) {
            return false;
        }
        std::array<std::uint8_t, MaxRowBytes> found{};
        // The first segment that covers the row decides; later headers are not tried. A failed
        // read gives false before the comparison, which covers only the row's own length.
        return elf.TryLoadSegment(found.data(), offset, length) &&
               std::equal(expected.begin(), expected.end(), found.begin());
    }
    return false;
}

} // namespace

std::span<const EbootSegment> EbootSegments() {
    return Segments;
}

std::span<const EbootRow> EbootRows() {
    return Rows;
}

bool EbootFits(std::unique_ptr<Core::FileSys::IFile> file) {
    return EbootFits(std::move(file), Segments, Rows);
}

// Takes the file over whatever the answer. With no rows the segments alone decide.
bool EbootFits(std::unique_ptr<Core::FileSys::IFile> file, std::span<const EbootSegment> segments,
               std::span<const EbootRow> rows) {
    Core::Loader::Elf elf;
    if (!file || !elf.Open(std::move(file)) || !elf.IsElfFile()) {
        return false;
    }
    // Counts the mapped headers accepted so far and is also the index of the table entry the next
    // one must equal.
    std::size_t mapped = 0;
    for (const Core::Loader::ProgramHeader& header : elf.GetProgramHeaders()) {
        if (!IsMapped(header)) {
            continue;
        }
        // The bound is tested first, so one mapped header too many fails here instead of indexing
        // past the table.
        if (mapped >= segments.size() || header.vaddr != segments[mapped].address ||
            header.filesz != segments[mapped].size) {
            LOG_ERROR(Loader,
                      "Orvane: eboot.bin's segment at {:#x} is {:#x} bytes, unlike the v1.11 "
                      "eboot.bin's",
                      header.vaddr, header.filesz);
            return false;
        }
        ++mapped;
    }
    // The loop catches extra and differing segments but not missing ones: a file with just the
    // first two of three ends with mapped at 2.
    if (mapped < segments.size()) {
        LOG_ERROR(Loader, "Orvane: eboot.bin has {} segments to map, the v1.11 eboot.bin {}",
                  mapped, segments.size());
        return false;
    }
    for (const EbootRow& row : rows) {
        if (!RowFits(elf, row)) {
            return false;
        }
    }
    return true;
}

} // namespace Orvane::GameCheck
