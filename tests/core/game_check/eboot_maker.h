// Writes console executables laid out like the game's v1.11 eboot.bin: its segments, each in the
// file at a fixed start plus its address (sparse), holding the bytes the patches expect.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/game_check/eboot_fit.h"
#include "core/loader/elf.h"

namespace Test::Eboot {

constexpr std::uint64_t LinkBase = 0x400000;
// Where the first segment's bytes start in the file, after the headers.
constexpr std::uint64_t DataStart = 0x4000;

struct Segment {
    std::uint32_t type;
    std::uint64_t address;
    std::uint64_t size;
};

inline std::vector<std::uint8_t> Decode(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The v1.11 executable's layout: a code segment, the read-only-after-relocation segment, the
// data segment, and a thread-local one that is not mapped.
inline std::vector<Segment> V111Segments() {
    using namespace Core::Loader;
    const auto table = Orvane::GameCheck::EbootSegments();
    return {{kPtLoad, table[0].address, table[0].size},
            {kPtRelro, table[1].address, table[1].size},
            {kPtTls, 0x1700000, 0x100},
            {kPtLoad, table[2].address, table[2].size}};
}

// Writes the executable to `path` with the rows' bytes in place.
inline void Make(const std::filesystem::path& path, const std::vector<Segment>& segments,
                 std::span<const Orvane::GameCheck::EbootRow> rows =
                     Orvane::GameCheck::EbootRows()) {
    using namespace Core::Loader;
    ElfHeader header{};
    std::memcpy(header.ident, "\x7f" "ELF", 4);
    header.ident[4] = kElfClass64;
    header.ident[5] = kElfDataLittle;
    header.ident[6] = kElfVersionCurrent;
    header.ident[7] = kElfOsAbiConsole;
    header.type = kElfTypeExec;
    header.machine = kElfMachineX86_64;
    header.version = 1;
    header.phoff = kElfHeaderSize;
    header.ehsize = kElfHeaderSize;
    header.phentsize = kElfProgramHeaderSize;
    header.phnum = static_cast<std::uint16_t>(segments.size());
    std::vector<ProgramHeader> program(segments.size());
    std::uint64_t end = DataStart;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        program[i] = {segments[i].type, 5, DataStart + segments[i].address, segments[i].address,
                      segments[i].address, segments[i].size, segments[i].size, 0x4000};
        end = std::max(end, DataStart + segments[i].address + segments[i].size);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, &header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
    const std::size_t table = program.size() * sizeof(ProgramHeader);
    EXPECT_EQ(::pwrite(fd, program.data(), table, kElfHeaderSize), static_cast<ssize_t>(table));
    for (const Orvane::GameCheck::EbootRow& row : rows) {
        const auto bytes = Decode(row.bytes);
        const std::uint64_t at = DataStart + row.address - LinkBase;
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    }
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(end)), 0);
    ::close(fd);
}

// Replaces the file's byte at a game address.
inline void Poke(const std::filesystem::path& path, std::uint64_t address, std::uint8_t value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(DataStart + address - LinkBase)), 1);
    ::close(fd);
}

} // namespace Test::Eboot
