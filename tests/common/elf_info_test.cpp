/*
 * Checks the masking and guarded accessors of the identity record, and the SDK version read out of
 * an executable. MakeElf builds a small ELF image from an ElfShape, WriteBytes puts it on disk,
 * and ReadCompiledSdkVersion reads it by host path or through a guest mount. Inputs without a
 * usable version give 0 and no other error. The death test needs the shared instance to be
 * unfilled, so the other tests fill local objects.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/file_sys/fs.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using Common::ElfInfo;

// Stores the value lowest byte first: 0xFE10 in two bytes becomes 10 FE. Nothing grows the buffer,
// so it must already hold at + width bytes.
void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The defaults describe a well-formed console image whose version is 0; each test case changes
// only what it is about.
struct ElfShape {
    // 9 is the ELF code for FreeBSD; the plain ELF case uses 0.
    std::uint8_t os_abi = 9;
    bool with_proc_param = true;
    std::uint64_t proc_param_size = 0x50;
    std::uint32_t sdk_version = 0;
};

// A console executable of headers only: one PT_LOAD and, when asked, the process parameters.
std::vector<std::uint8_t> MakeElf(const ElfShape& shape) {
    const std::size_t phnum = shape.with_proc_param ? 2 : 1;
    // The data follows the 64-byte file header and the 56-byte program headers: it starts at 120
    // with one header and at 176 with two.
    const std::size_t data_at = 64 + 56 * phnum;
    // The data is 0x50 bytes long whatever proc_param_size says, so a header that claims 0x1000
    // points past the end of the file.
    std::vector<std::uint8_t> out(data_at + 0x50, 0);
    // After the magic come the 64-bit class, little-endian byte order and ELF version 1.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, shape.os_abi};
    std::memcpy(out.data(), ident, sizeof(ident));
    Put(out, 16, 0xFE10, 2); // type
    Put(out, 18, 62, 2);     // machine
    Put(out, 20, 1, 4);      // version
    Put(out, 32, 64, 8);     // phoff
    Put(out, 52, 64, 2);     // ehsize
    Put(out, 54, 56, 2);     // phentsize
    Put(out, 56, phnum, 2);  // phnum
    auto header = [&](std::size_t index, std::uint32_t type, std::uint64_t size) {
        const std::size_t at = 64 + 56 * index;
        Put(out, at, type, 4);
        Put(out, at + 4, 4, 4); // readable
        Put(out, at + 8, data_at, 8);
        // Size in the file and size in memory, kept equal.
        Put(out, at + 32, size, 8);
        Put(out, at + 40, size, 8);
    };
    // Both headers point at data_at, so the parameters lie inside the loaded segment.
    header(0, 1, 0x50);
    if (shape.with_proc_param) {
        header(1, 0x61000001, shape.proc_param_size);
    }
    // The block opens with its own size, which stays 0x50 even where the program header claims
    // another one.
    Put(out, data_at, 0x50, 8);
    Put(out, data_at + 8, 0x4942524F, 4); // "ORBI"
    Put(out, data_at + 12, 3, 4);
    Put(out, data_at + 16, shape.sdk_version, 4);
    Put(out, data_at + 20, 0x11223344, 4); // the high half is not part of the value
    return out;
}

// The view carries an explicit length, because the image is full of zero bytes that would end a C
// string.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(::Test::WriteFile(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

TEST(ElfInfo, FirmwareVersionKeepsMajorAndMinorDigits) {
    struct Case {
        std::uint32_t system_ver;
        std::uint32_t masked;
    };
    // The low 20 bits are dropped, so 0x04758123 reads as 0x04700000, and a value with nothing
    // above them reads as 0.
    const Case cases[] = {
        {0x04700000, 0x04700000},
        {0x04758123, 0x04700000},
        {0x000FFFFF, 0},
        {0xFFFFFFFF, 0xFFF00000},
    };
    for (const Case& c : cases) {
        ElfInfo info;
        info.SetFirmwareVersion(c.system_ver);
        // FirmwareVer stops the process on an object whose flag is not set.
        info.initialized = true;
        EXPECT_EQ(info.FirmwareVer(), c.masked) << std::hex << c.system_ver;
        EXPECT_EQ(info.raw_firmware_version, c.system_ver);
    }
}

TEST(ElfInfo, FilledIdentityIsReadThroughItsAccessors) {
    ElfInfo& info = ElfInfo::Instance();
    EXPECT_EQ(&info, &ElfInfo::Instance());
    ElfInfo filled;
    filled.initialized = true;
    filled.game_serial = "CUSA00001";
    filled.title = "Some Game";
    filled.compiled_sdk_version = 0x04508101;
    filled.psf_attributes = 1u << 23;
    EXPECT_EQ(filled.GameSerial(), "CUSA00001");
    EXPECT_EQ(filled.Title(), "Some Game");
    EXPECT_EQ(filled.CompiledSdkVer(), 0x04508101u);
    EXPECT_EQ(filled.GetPSFAttributes(), 1u << 23);
}

TEST(ElfInfoDeathTest, ReadingAnUnfilledIdentityIsFatal) {
    // A filled shared instance would let the reads below return normally, and no process would
    // die.
    ASSERT_FALSE(ElfInfo::Instance().initialized);
    const std::function<void()> reads[] = {
        [] { (void)ElfInfo::Instance().GameSerial(); },
        [] { (void)ElfInfo::Instance().Title(); },
        [] { (void)ElfInfo::Instance().FirmwareVer(); },
        [] { (void)ElfInfo::Instance().CompiledSdkVer(); },
        [] { (void)ElfInfo::Instance().GetPSFAttributes(); },
    };
    for (const auto& read : reads) {
        ::Test::TempDir logs;
        // The statement runs in a child process that starts its own log before it reads, so the
        // trap leaves the test program alive.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(logs.path());
                read();
            },
            testing::KilledBySignal(SIGTRAP), "");
        // The parent reads the child's log from disk, so the message must have been written out
        // before the trap.
        EXPECT_THAT(::Test::ReadFile(logs / "log.txt"), testing::HasSubstr("Assertion Failed!\n"));
    }
}

TEST(ReadCompiledSdkVersion, TakesTheWordAtByteSixteenOfTheProcessParameters) {
    ::Test::TempDir dir;
    struct Case {
        const char* name;
        ElfShape shape;
        std::uint32_t expected;
    };
    // Sixteen bytes of parameters end just before the version word at bytes 16 to 19. Every shape
    // that must give 0 still carries a nonzero version, so the 0 cannot have come from the file.
    const Case cases[] = {
        {"console executable", {.sdk_version = 0xDEADBEEF}, 0xDEADBEEF},
        {"no process parameters", {.with_proc_param = false, .sdk_version = 0x05008001}, 0},
        {"plain ELF", {.os_abi = 0, .sdk_version = 0x05008001}, 0},
        {"parameters too short", {.proc_param_size = 16, .sdk_version = 0x05008001}, 0},
        {"parameters past the end", {.proc_param_size = 0x1000, .sdk_version = 0x05008001}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "eboot.bin";
        WriteBytes(path, MakeElf(c.shape));
        // An absolute host path outside every guest mount is read from the host.
        EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion(path), c.expected);
    }
    // A missing file, a folder and the running test program, an ELF but no console executable,
    // give 0 like the bad images above.
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion(dir / "missing.bin"), 0u);
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion(dir.path()), 0u);
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion("/proc/self/exe"), 0u);
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion(""), 0u);
}

TEST(ReadCompiledSdkVersion, ReadsGuestPathsThroughTheMountTable) {
    ::Test::TempDir game;
    WriteBytes(game / "eboot.bin", MakeElf({.sdk_version = 0x04508101}));
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(game.path(), "/app0", true);
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion("/app0/eboot.bin"), 0x04508101u);
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion("/app0/missing.bin"), 0u);
    // The mount table is one object for the whole process, so a mount left behind would still
    // point later tests at this folder.
    mounts->Unmount("/app0");
}

TEST(ReadCompiledSdkVersion, ReadsTheRealHomebrewExecutable) {
    const auto fixtures = ::Test::FixturesDir();
    if (!fixtures) {
        GTEST_SKIP() << "no fixtures folder";
    }
    EXPECT_EQ(ElfInfo::ReadCompiledSdkVersion(*fixtures / "homebrew-2048" / "eboot.bin"),
              0x01000051u);
}

} // namespace
