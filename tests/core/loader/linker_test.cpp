/*
 * Loads small guest modules into the test process, relocates them, calls the guest functions
 * through plain function pointers and checks mapped bytes, module records and log lines. The
 * Linker is one instance per process, so modules, registered symbols and TLS indices outlive a
 * single test. For that reason LoadPair loads the executable and its library once and runs first
 * in tests that go on to load another module with thread-local data. Several tests read a module
 * file into a string, overwrite a few header or table fields, write the copy to a temporary
 * directory and check whether loading or relocating it is turned down. The two cases where the
 * outcome is the end of a process run in a death-test child and are judged by how that child
 * exits.
 */
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/memory_patcher.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/elf.h"
#include "core/loader/nid_log_fixture.h"
#include "core/loader/symbol_stubs.h"
#include "core/loader/test_library.h"
#include "core/memory.h"
#include "core/signals.h"
#include "core/tls.h"
#include "core/tls_area.h"
#include "support/crash_test_support.h"
#include "support/own_process.h"
#include "support/test_support.h"

namespace {

using Core::Linker;
using Core::Module;

const std::filesystem::path kLinkGuestDir = ORVANE_GUEST_DIR;

// Thread-local blocks handed out by the test's own __tls_get_addr, per module index.
std::map<std::uint64_t, std::vector<std::uint8_t>> g_link_tls_blocks;

// Argument of __tls_get_addr in the x86-64 TLS ABI: two adjacent 64-bit words that DTPMOD64 and
// DTPOFF64 relocations fill. Guest code passes a pointer to such a pair, so the order and width of
// the fields must not change.
struct LinkTlsIndex {
    std::uint64_t module;
    std::uint64_t offset;
};

// Builds a module's block on the first access and returns the same memory afterwards. There is one
// block per module rather than one per thread, so the guest code that uses it has to run on a
// single thread.
void* LinkTestTlsGetAddr(const LinkTlsIndex* index) {
    // operator[] creates an empty entry for a new index, and that emptiness marks a block still to
    // be filled. Inserting into a std::map does not move its other nodes, so addresses handed out
    // for one module stay valid when another gets its block.
    auto& block = g_link_tls_blocks[index->module];
    if (block.empty()) {
        auto& linker = Linker::Instance();
        for (std::size_t i = 0; i < linker.GetModuleCount(); ++i) {
            const Module* module = linker.GetModule(static_cast<std::int32_t>(i));
            if (module != nullptr && module->tls.index == index->module) {
                // Zero the whole block first, then copy the initial image over its start. With an
                // image of 8 bytes and an aligned size of 16, bytes 8 to 15 stay zero, as
                // uninitialised thread-locals must be. This relies on aligned_size being at least
                // image_size.
                block.assign(module->tls.aligned_size, 0);
                std::memcpy(block.data(),
                            reinterpret_cast<const void*>(module->tls.image_virtual_addr),
                            module->tls.image_size);
            }
        }
    }
    return block.data() + index->offset;
}

// Stands in for missingFunction later on. It returns 77 because the stub returns 0, so the result
// alone tells which of the two a call reached.
long LinkTestMissingServed() {
    return 77;
}

// Gives each test access to the pair of linked modules and to the log. A new fixture object is
// made per test, while the linker behind it is the same one throughout the process.
class LinkerTest : public LoaderTest::NidLoggedTest {
protected:
    void SetUp() override {
        LoaderTest::NidLoggedTest::SetUp();
        // Clears what earlier tests left in the test library, so the exact lists expected from
        // Reported() hold calls of the current test alone.
        LoaderTest::ResetTestLib();
        // The symbol table belongs to the process-wide linker, so a static initialiser registers
        // the symbols a single time, however many tests run.
        static const bool registered = [] {
            auto& sym = Linker::Instance().GetHLESymbols();
            LoaderTest::RegisterTestLib(&sym);
            // Imports are looked up by NID, library and module name together, hence the hashed
            // name and libkernel given twice. Without this entry the guest's dynamic TLS accesses
            // would not reach LinkTestTlsGetAddr.
            sym.AddSymbol(Core::AeroLib::NidFromName("__tls_get_addr").c_str(), "libkernel", 1,
                          "libkernel", reinterpret_cast<std::uint64_t>(&LinkTestTlsGetAddr),
                          Core::Loader::SymbolType::Function);
            return true;
        }();
        (void)registered;
    }

    static Linker& linker() {
        return Linker::Instance();
    }

    // Loads the executable and the library it imports from, and links both. Once per process:
    // only the first module with TLS gets the static block the executable's code needs.
    void LoadPair() {
        // The executable has to come first: it then takes TLS index 1 and the static block that
        // its TPOFF64 access depends on. The static locals keep both handles for later tests,
        // whose fresh fixture objects copy them below.
        static const std::int32_t exe_loaded =
            linker().LoadHostModule(kLinkGuestDir / "link_exe.elf");
        static const std::int32_t lib_loaded =
            linker().LoadHostModule(kLinkGuestDir / "link_lib.sprx");
        exe_handle = exe_loaded;
        lib_handle = lib_loaded;
        ASSERT_GE(exe_handle, 0);
        ASSERT_GE(lib_handle, 0);
        exe = linker().GetModule(exe_handle);
        lib = linker().GetModule(lib_handle);
        // Both modules are loaded before either is relocated, so the executable's imports can find
        // the library's exports. Relocation is repeated for each test that calls LoadPair, so
        // Relocate has to work on a module that is already linked.
        ASSERT_TRUE(linker().Relocate(exe));
        ASSERT_TRUE(linker().Relocate(lib));
    }

    template <typename F>
    F Fn(const char* name) {
        // Searches the exports of exe, so LoadPair must have run before. The address is absolute,
        // and the cast works because guest functions follow the calling convention of the host's.
        const Core::VAddr address = exe->FindByName(name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<F>(address);
    }

    // -1 is also what the linker returns for a failed load, so an unset handle and a failed one
    // fail the same check.
    std::int32_t exe_handle = -1;
    std::int32_t lib_handle = -1;
    Module* exe = nullptr;
    Module* lib = nullptr;
};

// Kept at namespace scope so that the hook lambdas, which capture nothing, can reach them.
std::vector<Core::VAddr> g_link_hooked_bases;
int g_link_code_patch_calls = 0;

// Watches the pair's load, which the process does once for all its tests.
TEST_F(LinkerTest, MapsModulesAndPreparesTheirRecords) {
    // The hooks see the load only if this is the first LoadPair of the process. After an earlier
    // one the static handles would skip the loading, and the counter and the list would stay
    // empty.
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Core::SetPostMapHooks({
        .apply_code_patches = [] { ++g_link_code_patch_calls; },
        .install_hooks = [](Core::VAddr base) { g_link_hooked_bases.push_back(base); },
        .flush_patch_sites = nullptr,
    });
    // The hooks are set just before the load and cleared right after it, so modules loaded later
    // are not recorded.
    LoadPair();
    Core::SetPostMapHooks({});
    // The first executable is recorded for the patcher; the later steps run for every module.
    EXPECT_EQ(MemoryPatcher::g_executable_name, "link_exe.elf");
    EXPECT_EQ(MemoryPatcher::g_image_base, exe->base_virtual_addr);
    EXPECT_EQ(MemoryPatcher::g_image_size, exe->GetImageSize());
    EXPECT_EQ(g_link_code_patch_calls, 1);
    EXPECT_EQ(g_link_hooked_bases,
              (std::vector<Core::VAddr>{exe->base_virtual_addr, lib->base_virtual_addr}));

    EXPECT_TRUE(exe->IsExecutable());
    EXPECT_TRUE(lib->IsSharedLib());
    EXPECT_EQ(linker().FindByAddress(exe->base_virtual_addr + 4), exe);
    // An image covers base up to but not including base + size, so its last byte still finds the
    // module. The patch area goes with the module but lies outside that range, and looking it up
    // gives null.
    EXPECT_EQ(linker().FindByAddress(lib->base_virtual_addr + lib->GetImageSize() - 1), lib);
    EXPECT_EQ(linker().FindByAddress(lib->GetPatchArea()), nullptr);
    EXPECT_EQ(exe->base_virtual_addr % Core::GuestPageSize, 0u);

    const auto& info = lib->GetModuleInfo();
    EXPECT_EQ(info.st_size, 352u);
    EXPECT_STREQ(info.name, "link_lib.sprx");
    ASSERT_GE(info.num_segments, 2u);
    ASSERT_LE(info.num_segments, 4u);
    EXPECT_EQ(info.segments[0].address, lib->base_virtual_addr);
    EXPECT_EQ(info.segments[0].prot, 5); // code: read + execute
    // Compares the 17 characters without a terminating null, since the fingerprint is raw bytes;
    // whatever follows them is not checked.
    EXPECT_EQ(std::memcmp(info.fingerprint, "OrvaneGuestModule", 17), 0);

    // Parameter blocks sit at base + their segment address.
    std::uint64_t size = 0;
    std::uint32_t magic = 0;
    ASSERT_NE(exe->GetProcParam(), 0u);
    // A parameter block opens with its own 64-bit size, and in the process block the 32-bit magic
    // follows at offset 8. Copying the bytes out avoids any demand on alignment.
    std::memcpy(&size, reinterpret_cast<const void*>(exe->GetProcParam()), 8);
    std::memcpy(&magic, reinterpret_cast<const void*>(exe->GetProcParam() + 8), 4);
    EXPECT_EQ(size, 0x50u);
    EXPECT_EQ(magic, Core::Loader::kProcParamMagic);
    ASSERT_NE(lib->GetModuleParam(), 0u);
    std::memcpy(&size, reinterpret_cast<const void*>(lib->GetModuleParam()), 8);
    EXPECT_EQ(size, 0x18u);

    const auto ex = lib->GetModuleInfoEx();
    EXPECT_EQ(ex.st_size, 424u);
    EXPECT_STREQ(ex.name, "link_lib.sprx");
    EXPECT_EQ(ex.id, static_cast<std::uint32_t>(lib_handle));
    // The indices must differ because LinkTestTlsGetAddr picks the module by index; a shared one
    // would mix up the two modules' variables.
    EXPECT_NE(ex.tls_index, 0u);
    EXPECT_NE(ex.tls_index, exe->tls.index);
    EXPECT_EQ(ex.tls_init_addr, lib->tls.image_virtual_addr);
    EXPECT_GE(ex.tls_size, 8u);
    EXPECT_EQ(ex.segment_count, info.num_segments);
    // Compares the whole array, so entries past segment_count must be filled alike in both records
    // too.
    EXPECT_EQ(std::memcmp(ex.segments, info.segments, sizeof(ex.segments)), 0);
    EXPECT_TRUE(lib->ContainsAddress(ex.eh_frame_hdr_addr));
    EXPECT_GT(ex.eh_frame_size, 0u);
    // The - 1 names the last byte of the frame data; the size was just checked to be above zero,
    // so the subtraction stays inside the section.
    EXPECT_TRUE(lib->ContainsAddress(ex.eh_frame_addr + ex.eh_frame_size - 1));

    // Static TLS blocks do not overlap: each lies wholly below the previous one.
    EXPECT_EQ(exe->tls.index, 1u);
    // The offset is the distance from the thread pointer down to the start of the block. The first
    // block ends right at the thread pointer, so its distance is simply its own aligned size.
    EXPECT_EQ(exe->tls.offset, exe->tls.aligned_size);
    EXPECT_EQ(lib->tls.offset, 0u); // later modules get their blocks on first use

    const auto records = Core::Devtools::GetModuleRecords();
    // Accepts duplicates, as it asks for at least one match. The separate count further down is
    // what holds the served library to exactly one record.
    const auto has = [&](const std::string& name, bool system, bool lle) {
        return std::count_if(records.begin(), records.end(), [&](const auto& r) {
                   return r.name == name && r.system_module == system && r.lle == lle;
               }) >= 1;
    };
    EXPECT_TRUE(has("link_lib.sprx", false, true));
    EXPECT_TRUE(has("libOrvaneTest.prx", true, false));
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.name == "libOrvaneTest.prx"; }),
              1);
    EXPECT_FALSE(has("libLinkTest.prx", true, false)); // a module, not a served library
}

// The guest executable exports small accessors that return a slot's address or value as guest code
// sees it, so the checks cover both the patched places and the code that reads them.
TEST_F(LinkerTest, AppliesEveryRelocationType) {
    LoadPair();
    using PtrFn = long* (*)();
    using LongFn = long (*)();

    // RELATIVE and 64.
    EXPECT_EQ(Fn<PtrFn>("RelativeSlot")(), Fn<PtrFn>("CounterAddress")());
    EXPECT_EQ(*Fn<PtrFn>("RelativeSlot")(), 40);
    EXPECT_EQ(Fn<PtrFn>("AbsoluteSlot")(), &LoaderTest::g_test_value);
    // GLOB_DAT to a served variable and to another module's variable.
    EXPECT_EQ(Fn<PtrFn>("GotValue")(), &LoaderTest::g_test_value);
    // Returns the library's own variable, which also enters the next call: 1 + 2 + 5 = 8.
    EXPECT_EQ(Fn<LongFn>("ReadLibValue")(), 5);
    // JUMP_SLOT to another module and to a served function.
    EXPECT_EQ(Fn<long (*)(long, long)>("CallLib")(1, 2), 8);
    EXPECT_EQ(Fn<long (*)(long)>("CallReport")(42), 0);
    // The value must arrive unchanged in the host function, which shows that the jump slot leads
    // there and that the argument passes over correctly.
    EXPECT_EQ(LoaderTest::Reported(), std::vector<std::uint64_t>{42});

    // DTPMOD64 of the module itself, DTPMOD64 + DTPOFF64 of another module's variable.
    EXPECT_EQ(*Fn<PtrFn>("OwnTls")(), 7);
    EXPECT_EQ(*Fn<PtrFn>("LibTls")(), 21);

    // TPOFF64: the static block of the executable at thread pointer - offset, reached through
    // the thread pointer read that loading moved from FS to GS.
    EXPECT_GE(exe->GetThreadPointerSites(), 1u);
    // The TCB sits in the middle of the area: static blocks lie below it, the TCB itself above. A
    // block with offset 0x40 would start at area + 0x7C0. The area is static because the thread's
    // TCB base still points at it after the test ends.
    alignas(64) static std::uint8_t area[0x1000];
    std::uint8_t* tcb = area + 0x800;
    // Guest code gets its thread pointer by loading the word at the segment base, so the first
    // word of the TCB must be the TCB's own address.
    const auto self = reinterpret_cast<std::uintptr_t>(tcb);
    std::memcpy(tcb, &self, sizeof(self)); // the TCB's self pointer
    std::memcpy(tcb - exe->tls.offset, reinterpret_cast<const void*>(exe->tls.image_virtual_addr),
                exe->tls.image_size);
    // The static blocks together must fit into the 0x800 bytes below the TCB; past that, guest
    // accesses would land before the start of the area.
    ASSERT_LE(Core::TlsArea::Instance().Values().static_tls_size, 0x800u);
    Core::SetTcbBase(tcb);
    long* ie = Fn<PtrFn>("IeTls")();
    // The variable must lie inside the executable's block, which runs from tcb - offset up to but
    // not including tcb. This catches an offset of the wrong sign before the value is read.
    EXPECT_GE(reinterpret_cast<std::uint8_t*>(ie), tcb - exe->tls.offset);
    EXPECT_LT(reinterpret_cast<std::uint8_t*>(ie), tcb);
    EXPECT_EQ(*ie, 9);
}

TEST_F(LinkerTest, UnservedImportsGetStubsUntilSomethingServesThem) {
    LoadPair();
    // Fetched once and called twice: the guest function stays where it is, and what changes
    // between the calls is the import slot it jumps through.
    const auto call_missing = Fn<long (*)()>("CallMissing");
    // Holds as long as nothing in this process has registered missingFunction. The stub returns 0
    // and logs the call by NID, since the import carries no plain name.
    EXPECT_EQ(call_missing(), 0);
    const std::string nid = Core::AeroLib::NidFromName("missingFunction");
    EXPECT_TRUE(LoggedContains("Linker: Stub resolved")) << Logged();
    EXPECT_TRUE(LoggedContains("Stub: ")) << Logged();
    EXPECT_TRUE(LoggedContains(nid));

    // The library and module names must match those recorded in the import, or the lookup misses
    // and the slot keeps its stub.
    linker().GetHLESymbols().AddSymbol(nid.c_str(), "libMissing", 1, "libMissing",
                                       reinterpret_cast<std::uint64_t>(&LinkTestMissingServed),
                                       Core::Loader::SymbolType::Function);
    // Relocating again looks the imports up afresh and overwrites the stub's address in the slot
    // with that of the new function.
    ASSERT_TRUE(linker().Relocate(exe));
    EXPECT_EQ(call_missing(), 77);
}

TEST_F(LinkerTest, LooksSymbolsUpAsDlsymDoes) {
    LoadPair();
    const Core::VAddr by_name = linker().DlSym(lib_handle, "libAdd");
    ASSERT_NE(by_name, 0u);
    // 2 + 3 plus the library variable's 5 gives 10, so the function found this way runs with its
    // module's data in place.
    EXPECT_EQ(reinterpret_cast<long (*)(long, long)>(by_name)(2, 3), 10);
    // DlSym takes a plain name or an already encoded NID, and both must lead to the same address.
    // Data symbols such as libValue are found the same way.
    EXPECT_EQ(linker().DlSym(lib_handle, Core::AeroLib::NidFromName("libAdd")), by_name);
    EXPECT_EQ(linker().DlSym(lib_handle, "libValue"), lib->FindByName("libValue"));
    EXPECT_EQ(linker().DlSym(lib_handle, "noSuchSymbol"), 0u);
    // A negative handle and one far past the module list (1 << 20 is 1048576) both give 0, the
    // same answer as an unknown symbol.
    EXPECT_EQ(linker().DlSym(-1, "libAdd"), 0u);
    EXPECT_EQ(linker().DlSym(1 << 20, "libAdd"), 0u);
}

TEST_F(LinkerTest, LoadsAndStartsAModuleOnceThroughTheMountTable) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    Core::FileSys::MntPoints::GetInstance()->Mount(kLinkGuestDir, "/app0", true);
    // -5 is a marker that the start routine does not return, so it shows whether result was
    // written at all.
    std::int32_t result = -5;
    const std::int32_t handle =
        linker().LoadAndStartModule("/app0/link_lib.sprx", 3, nullptr, &result);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(result, 100); // the report answers 0
    // The start routine reports the argument size it was given, so the list both proves that it
    // ran and shows which call ran it.
    EXPECT_EQ(LoaderTest::Reported(), std::vector<std::uint64_t>{3});

    // Same path: the same handle, nothing started again.
    result = -5;
    // Passes 4 instead of 3 on purpose: a second start would add a 4 to the reported list and
    // overwrite the -5.
    EXPECT_EQ(linker().LoadAndStartModule("/app0/link_lib.sprx", 4, nullptr, &result), handle);
    EXPECT_EQ(result, -5);
    EXPECT_EQ(LoaderTest::Reported().size(), 1u);

    EXPECT_EQ(linker().LoadAndStartModule("/app0/none.sprx", 0, nullptr, nullptr), -1);
    EXPECT_EQ(linker().LoadModule("/app0/none.sprx"), -1);
    // The mount table is shared by the process and other tests use /app0 as well, so the mount
    // point is given back.
    Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
}

TEST_F(LinkerTest, LoadsAnExecutableFromAnArchiveThroughTheMountTable) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    // The mount source is an archive file instead of a directory; the guest path is resolved
    // inside it.
    mounts->Mount(kLinkGuestDir / "loader_exe.zar", "/app0", true);
    const std::int32_t handle = linker().LoadModule("/app0/eboot.bin");
    // Unmounting before the module is used shows that the load has taken what it needs: relocation
    // works without the archive being mounted.
    mounts->Unmount("/app0");
    ASSERT_GE(handle, 0);
    const Module* module = linker().GetModule(handle);
    EXPECT_EQ(module->GetName(), "eboot.bin");
    // The module keeps the guest path it was requested by, not the host path of the archive.
    EXPECT_EQ(module->GetPath(), "/app0/eboot.bin");
    EXPECT_TRUE(module->IsExecutable());
    EXPECT_TRUE(linker().Relocate(linker().GetModule(handle)));
}

// Starts a copy of the plain library whose module parameter block claims `size` bytes.
void StartLibWithParamSize(const std::filesystem::path& dir, std::uint64_t size) {
    // The header's file offset can be used to patch the bytes directly because this is the plain
    // library file. The first 8 bytes at that offset are the block's size field. The helper leaves
    // /app0 mounted, so a caller that lives on has to unmount it.
    Core::Loader::Elf elf;
    ASSERT_TRUE(elf.Open(kLinkGuestDir / "link_lib.prx"));
    const auto* param = elf.FindProgramHeader(Core::Loader::kPtModuleParam);
    ASSERT_NE(param, nullptr);
    std::string bytes = ::Test::ReadFile(kLinkGuestDir / "link_lib.prx");
    std::memcpy(bytes.data() + param->offset, &size, sizeof(size));
    ASSERT_TRUE(::Test::WriteFile(dir / "small_param.prx", bytes));
    Core::FileSys::MntPoints::GetInstance()->Mount(dir, "/app0", true);
    Linker::Instance().LoadAndStartModule("/app0/small_param.prx", 0, nullptr, nullptr);
}

TEST_F(LinkerTest, AcceptsAModuleParameterBlockOfTheMinimumSize) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    StartLibWithParamSize(tmp.path(), Core::MinModuleParamSize);
    // With an argument size of 0 the start routine reports 0. A one-element list thus means the
    // module was accepted and started, while a refusal would leave the list empty.
    EXPECT_EQ(LoaderTest::Reported(), std::vector<std::uint64_t>{0});
    Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
}

// Without a fixture: the child starts the only log of its process.
TEST(LinkerDeathTest, ModuleParameterBlockBelowItsMinimumIsFatal) {
    ::Test::TempDir dir;
    ::Test::TempDir death_logs;
    // The child dies from the assertion's trap, so its message is read by the parent from the log
    // file. The empty pattern places no demand on stderr.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(death_logs.path());
            StartLibWithParamSize(dir.path(), 8);
        },
        testing::KilledBySignal(SIGTRAP), "");
    EXPECT_NE(::Test::ReadFile(death_logs / "log.txt")
                  .find("Assertion Failed!\nInvalid module param size: 8"),
              std::string::npos);
}

// Damaged copies of the executable: refused at load or at relocation, with a log line.
TEST_F(LinkerTest, RefusesHostileModules) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    const auto source = kLinkGuestDir / "link_exe.elf";
    const std::string original = ::Test::ReadFile(source);
    Core::Loader::Elf elf;
    ASSERT_TRUE(elf.Open(source));
    const auto* dynlib = elf.FindProgramHeader(Core::Loader::kPtDynLibData);
    ASSERT_NE(dynlib, nullptr);
    const auto dynamic = elf.ReadDynamicInfo();
    ASSERT_TRUE(dynamic);
    // Relocation entries are checked as they are applied, not when the tables are read.
    std::uint64_t rela = 0;
    // The tag's value is an offset into the dynamic library data segment, not an address, so
    // adding that segment's file offset gives the table's position in the file.
    for (const auto& entry : dynamic->entries) {
        if (entry.tag == Core::Loader::kDtSceRela) {
            rela = dynlib->offset + entry.value;
        }
    }
    ASSERT_NE(rela, 0u);
    ASSERT_FALSE(dynamic->relocations.empty());
    const std::uint64_t load_header = elf.GetElfHeader().phoff; // first header is code LOAD
    ASSERT_EQ(elf.GetProgramHeaders()[0].type, Core::Loader::kPtLoad);

    // `at` is the file offset of the 8 bytes that `value` replaces. `loads` tells the stage of
    // refusal: false means that loading fails, true means that loading works and relocation fails.
    struct Case {
        const char* what;
        std::uint64_t at;
        std::uint64_t value;
        bool loads;
        const char* logged;
    };
    // A relocation's info word holds the symbol in its upper 32 bits and the type in the lower 32.
    // Keeping the symbol of the first entry and setting type 2 makes the type the one thing that
    // is wrong.
    const std::uint64_t info = std::uint64_t{dynamic->relocations[0].symbol} << 32;
    // An entry starts with the place, and the info word follows at + 8. In a program header, + 16
    // is the address and + 32 the file size. The largest place matters because adding the 8 bytes
    // to be written wraps round to 7, which a check of the sum alone would accept. Symbol 0xFFFFF
    // is the 1048575 in the log line.
    const Case cases[] = {
        {"place past the image", rela, 0x7FFFFFF0, true, "lies outside the image"},
        {"place at the last byte", rela, 0xFFFFFFFFFFFFFFFF, true, "lies outside the image"},
        {"PC32 type", rela + 8, info | 2, true, "unsupported relocation type 2"},
        {"symbol past the table", rela + 8, (std::uint64_t{0xFFFFF} << 32) | 1, true,
         "names symbol 1048575"},
        {"symbol past the table, TLS", rela + 8, (std::uint64_t{0xFFFFF} << 32) | 16, true,
         "names symbol 1048575"},
        {"file size above memory size", load_header + 32, 0x7FFFFFFFFFFF, false, "hostile.elf"},
        {"segment past the address space", load_header + 16, 0xFFFFFFFFFFFFF000, false,
         "hostile.elf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the unchanged bytes, so a refusal has a single cause.
        std::string bytes = original;
        std::memcpy(bytes.data() + c.at, &c.value, sizeof(c.value));
        const auto path = tmp / "hostile.elf";
        ASSERT_TRUE(::Test::WriteFile(path, bytes));
        const std::int32_t handle = linker().LoadHostModule(path);
        if (!c.loads) {
            EXPECT_EQ(handle, -1);
            EXPECT_TRUE(LoggedContains(c.logged)) << Logged();
            continue;
        }
        ASSERT_GE(handle, 0);
        EXPECT_FALSE(linker().Relocate(linker().GetModule(handle)));
        EXPECT_TRUE(LoggedContains(c.logged)) << Logged();
    }
}

TEST_F(LinkerTest, LoadsAndLinksTheHomebrewTitle) {
    // The title is an optional fixture, so the test is skipped rather than failed where it is
    // absent.
    const auto eboot = ::Test::Fixture("homebrew-2048/eboot.bin");
    if (!eboot) {
        GTEST_SKIP() << "fixture homebrew-2048/eboot.bin is absent";
    }
    const auto& path = *eboot;
    // Opened apart from the linker, to have the file's own bytes to compare the mapped image with.
    Core::Loader::Elf container;
    ASSERT_TRUE(container.Open(path));
    const auto blocks = container.GetSelfSegments();
    EXPECT_EQ(
        std::count_if(blocks.begin(), blocks.end(), [](const auto& s) { return s.IsBlocked(); }),
        4);

    LoadPair(); // the pair's executable keeps the first static TLS block
    auto& sym = linker().GetHLESymbols();
    // Adds the emulator's own libraries to the symbol table before relocation, so that the title's
    // imports can be bound to them.
    Libraries::InitHLELibs(&sym);
    const std::int32_t handle = linker().LoadHostModule(path);
    ASSERT_GE(handle, 0);
    Module* game = linker().GetModule(handle);
    EXPECT_EQ(game->GetModuleInfo().num_segments, 3u); // code, relro, data
    EXPECT_EQ(game->GetImageSize(), 0x12C000u);

    // Loading changed the code only where it reads the thread pointer: the title holds 40
    // such reads in two encodings; 28 are moved to GS. The other 12 lie in functions that no
    // call, jump, relocation or address computation names: the load pass never reaches them.
    const auto& code = container.GetProgramHeaders()[0];
    ASSERT_EQ(code.type, Core::Loader::kPtLoad);
    ASSERT_NE(code.flags & Core::Loader::kPfExec, 0u);
    std::vector<std::uint8_t> file_code(code.filesz);
    // Reads the segment's contents through the container, since the file stores them in blocks and
    // not as one plain run of bytes.
    ASSERT_TRUE(container.TryLoadSegment(file_code.data(), code.offset, code.filesz));
    // The code segment is the first in the image, so index i in the file's code matches base + i
    // in memory. The comparison happens before Relocate, which leaves the load itself as the one
    // source of differences.
    const auto* mapped = reinterpret_cast<const std::uint8_t*>(game->base_virtual_addr);
    // Tells whether one of the two nine-byte encodings starts at this offset; they differ in the
    // fourth byte. The length check comes first, so the last eight offsets are not compared past
    // the end of the buffer.
    const auto is_read = [&](std::size_t at) {
        static constexpr std::uint8_t rax[] = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
        static constexpr std::uint8_t rcx[] = {0x64, 0x48, 0x8B, 0x0C, 0x25, 0, 0, 0, 0};
        return at + sizeof(rax) <= file_code.size() &&
               (std::memcmp(&file_code[at], rax, sizeof(rax)) == 0 ||
                std::memcmp(&file_code[at], rcx, sizeof(rcx)) == 0);
    };
    std::size_t reads = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < file_code.size(); ++i) {
        reads += is_read(i);
        if (mapped[i] != file_code[i]) {
            ++changed;
            // A differing byte must be the first of a thread pointer read and must now be 0x65,
            // the GS prefix, in place of 0x64, the FS prefix. One byte changes per read, so the
            // number of changed bytes equals the number of patched sites.
            EXPECT_TRUE(is_read(i) && mapped[i] == 0x65) << std::hex << i;
        }
    }
    EXPECT_EQ(reads, 40u);
    EXPECT_EQ(changed, 28u);
    EXPECT_EQ(game->GetThreadPointerSites(), 28u);
    EXPECT_GT(game->GetEhFrameSize(), 0u);
    ASSERT_TRUE(linker().Relocate(game));

    const auto& dynamic = game->GetDynamicInfo();
    std::size_t imports = 0;
    for (const auto& symbol : dynamic.symbols) {
        // An import is an undefined symbol with a readable name and a binding other than 0, which
        // is local in ELF. This leaves out the empty first entry of the symbol table.
        imports += symbol.name_valid && !symbol.IsDefined() && symbol.bind != 0;
    }
    EXPECT_EQ(imports, 73u);
    std::size_t served = 0;
    std::size_t stubbed = 0;
    // Repeats the linker's lookup for each jump slot: the encoded name yields a NID and two ids,
    // the ids lead to library and module names, and the three together select the served symbol.
    // The slot must hold that symbol's address.
    for (const auto& rel : dynamic.plt_relocations) {
        std::uint64_t bound = 0;
        std::memcpy(&bound, reinterpret_cast<const void*>(game->base_virtual_addr + rel.offset), 8);
        const auto encoded = Core::Loader::DecodeSymbolName(dynamic.symbols[rel.symbol].name);
        ASSERT_TRUE(encoded);
        const auto* lib = dynamic.FindImportLib(static_cast<std::uint16_t>(encoded->library_id));
        const auto* mod = dynamic.FindNeededModule(static_cast<std::uint16_t>(encoded->module_id));
        ASSERT_TRUE(lib && mod);
        const auto* record = sym.FindSymbol(encoded->nid, lib->name, mod->name);
        if (record != nullptr) {
            EXPECT_EQ(bound, record->virtual_address);
            ++served;
        } else {
            // Works because GetStub gives the same address again for a NID that relocation has
            // already asked for.
            EXPECT_EQ(bound, Core::Loader::GetStub(encoded->nid));
            ++stubbed;
        }
    }
    // 72 slots can name at most 72 of the 73 imports, so at least one import is bound by some
    // other relocation than a jump slot.
    EXPECT_EQ(served + stubbed, 72u);
    EXPECT_GT(served, 0u);
    const auto records = Core::Devtools::GetModuleRecords();
    const auto named = [&](const char* name) {
        return std::count_if(records.begin(), records.end(),
                             [&](const auto& r) { return r.name == name; });
    };
    // The executable gets no module record, while a served library is listed once, with .prx added
    // to the name it was registered under.
    EXPECT_EQ(named("eboot.bin"), 0);
    EXPECT_EQ(named("libkernel.prx"), 1);
    // RELATIVE places hold addresses inside the image.
    const auto& first = dynamic.relocations.front();
    std::uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(game->base_virtual_addr + first.offset), 8);
    EXPECT_EQ(value, game->base_virtual_addr + first.addend);
}

// Program header fields (offsets in a header) the copies below change.
constexpr std::size_t kPhVaddr = 16;
constexpr std::size_t kPhFilesz = 32;
constexpr std::size_t kPhMemsz = 40;
constexpr std::size_t kPhAlign = 48;
constexpr std::uint32_t kEntryStays = 0; // no program header has type 0 here

// Calls `change(bytes, header offset, type)` for every program header of a module file.
template <typename F>
void ForEachProgramHeader(std::string& bytes, F change) {
    // In a 64-bit ELF header the table's file offset is the 8 bytes at 32 and the number of
    // entries the 2 bytes at 56.
    std::uint64_t phoff = 0;
    std::uint16_t phnum = 0;
    std::memcpy(&phoff, bytes.data() + 32, 8);
    std::memcpy(&phnum, bytes.data() + 56, 2);
    for (std::uint16_t i = 0; i < phnum; ++i) {
        // Entries are 56 bytes in 64-bit ELF: with the table at 64, entry 2 starts at 64 + 2 * 56
        // = 176. The callback receives this offset and adds a field's offset to it; it must not
        // change the length of the string.
        const std::size_t at = phoff + i * Core::Loader::kElfProgramHeaderSize;
        std::uint32_t type = 0;
        std::memcpy(&type, bytes.data() + at, 4);
        change(bytes, at, type);
    }
}

// Callers name T explicitly because it sets how many bytes are overwritten: a 2-byte field written
// as 8 would destroy its neighbours. The caller keeps at + sizeof(T) within the string.
template <typename T>
void PutAt(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Copies the bytes instead of casting a pointer, since the offset need not be aligned for T.
template <typename T>
T GetAt(const std::string& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// The plain executable as a fixed-address one (type 0xFE00) whose segments, entry and the
// blocks inside them lie `delta` higher; headers of the types in `stay` (and the entry, for
// kEntryStays) keep their addresses. Relocation places are never moved.
std::filesystem::path FixedCopy(const std::filesystem::path& dir, const std::string& name,
                                std::uint64_t delta, std::vector<std::uint32_t> stay) {
    using namespace Core::Loader;
    std::string bytes = ::Test::ReadFile(kLinkGuestDir / "link_exe.elf");
    const auto stays = [&](std::uint32_t type) {
        return std::find(stay.begin(), stay.end(), type) != stay.end();
    };
    // Offset 16 in the ELF header is the 2-byte file type; offset 24, used below, is the 8-byte
    // entry address.
    PutAt<std::uint16_t>(bytes, 16, kElfTypeExec);
    if (!stays(kEntryStays)) {
        PutAt<std::uint64_t>(bytes, 24, GetAt<std::uint64_t>(bytes, 24) + delta);
    }
    ForEachProgramHeader(bytes, [&](std::string& b, std::size_t at, std::uint32_t type) {
        // These are the types whose address refers to the mapped image. With delta 0x41000000 an
        // address of 0x4000 becomes 0x41004000. A type that stays keeps 0x4000, which then lies
        // below the lowest mapped segment.
        const bool placed = type == kPtLoad || type == kPtRelro || type == kPtProcParam ||
                            type == kPtModuleParam || type == kPtTls || type == kPtGnuEhFrame;
        if (placed && !stays(type)) {
            PutAt<std::uint64_t>(b, at + kPhVaddr, GetAt<std::uint64_t>(b, at + kPhVaddr) + delta);
        }
    });
    const auto path = dir / name;
    EXPECT_TRUE(::Test::WriteFile(path, bytes));
    return path;
}

// Crafted fixed-address copies: whatever lies below the lowest segment is not mapped, and
// every read and write the loader does is checked against what is.
TEST_F(LinkerTest, FixedAddressModulesAreCheckedAgainstTheMappedRange) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    using namespace Core::Loader;
    // `stay` names what is left behind at its old address. It holds at most one type in these
    // cases, and the checks below look at its first element.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> stay;
        bool loads;
        const char* logged;
    };
    const Case cases[] = {
        {"relocation places below the segments", {}, true, "lies outside the image"},
        {"frame header below the segments", {kPtGnuEhFrame}, true, "exception frame header"},
        {"thread-local image below the segments", {kPtTls}, false, "thread-local image at"},
        {"entry below the segments", {kEntryStays}, false, "lies outside its code"},
        {"process parameters below the segments", {kPtProcParam}, true, ""},
    };
    std::uint64_t delta = 0x40000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each copy gets a range of its own, from 0x41000000 upwards in steps of 16 MiB. Earlier
        // copies may still be mapped, and a fixed range that is in use is refused.
        delta += 0x1000000;
        const auto path = FixedCopy(tmp.path(), "fixed.elf", delta, c.stay);
        const std::int32_t handle = linker().LoadHostModule(path);
        if (!c.loads) {
            EXPECT_EQ(handle, -1);
            EXPECT_TRUE(LoggedContains(c.logged)) << Logged();
            continue;
        }
        ASSERT_GE(handle, 0);
        Module* module = linker().GetModule(handle);
        // Addresses in a fixed-address file are absolute, so the base added to them is 0. The
        // image nevertheless starts at delta, not at 0, and ContainsAddress must go by the mapped
        // range.
        EXPECT_EQ(module->base_virtual_addr, 0u);
        EXPECT_FALSE(module->ContainsAddress(delta - 1));
        EXPECT_TRUE(module->ContainsAddress(delta));
        const bool stays = !c.stay.empty();
        if (!stays) {
            EXPECT_FALSE(linker().Relocate(module));
        }
        EXPECT_TRUE(LoggedContains(c.logged)) << Logged();
        // Comparing two booleans checks both directions: the address is 0 when the block was left
        // behind, and non-zero in the other cases that load. The frame header size is checked the
        // same way.
        EXPECT_EQ(module->GetProcParam() == 0, stays && c.stay[0] == kPtProcParam);
        EXPECT_EQ(module->GetEhFrameHdrSize() == 0, stays && c.stay[0] == kPtGnuEhFrame);
    }
}

// A fixed range over memory in use is refused: neither another module nor the guest's own
// mappings are replaced.
TEST_F(LinkerTest, FixedAddressModulesNeverReplaceMemoryInUse) {
    LoadPair();
    // Lies above the ranges of the previous test, whose last copy starts at 0x45000000.
    const std::uint64_t delta = 0x50000000;
    const std::int32_t first =
        linker().LoadHostModule(FixedCopy(tmp.path(), "first.elf", delta, {}));
    ASSERT_GE(first, 0);
    // The writable data segment serves as a witness: a value stored there would be lost if the
    // second load replaced the mapping.
    const auto& data = linker().GetModule(first)->GetModuleInfo().segments[2];
    ASSERT_EQ(data.prot, 3); // read + write
    auto* marker = reinterpret_cast<std::uint64_t*>(data.address);
    *marker = 0x5EC0DE;
    EXPECT_EQ(linker().LoadHostModule(FixedCopy(tmp.path(), "second.elf", delta, {})), -1);
    EXPECT_TRUE(LoggedContains("Cannot map")) << Logged();
    EXPECT_EQ(*marker, 0x5EC0DEu);

    // The reservation starts 0x4000 into the wanted range, so the start of the range is free and
    // the clash lies further in. Memory that is merely reserved, with no access, counts as in use
    // too.
    const std::uint64_t reserved_at = 0x58000000;
    Core::VAddr out = 0;
    ASSERT_EQ(
        Core::MemoryManager::Instance().MapMemory(&out, {.address = reserved_at + 0x4000,
                                                         .size = 0x4000,
                                                         .prot = Core::MemoryProt::NoAccess,
                                                         .flags = Core::MemoryMapFlags::Fixed,
                                                         .type = Core::VirtualAreaType::Reserved,
                                                         .name = "guest"}),
        0);
    EXPECT_EQ(linker().LoadHostModule(FixedCopy(tmp.path(), "third.elf", reserved_at, {})), -1);
    Core::MemoryManager::Instance().UnmapMemory(out, 0x4000);
}

// Executables start through Execute; a request to load and start one as a module is refused
// before anything of it is mapped or run.
TEST_F(LinkerTest, LoadAndStartRefusesExecutables) {
    Core::FileSys::MntPoints::GetInstance()->Mount(kLinkGuestDir, "/app0", true);
    // An unchanged module count afterwards shows that the refusal comes before the executable is
    // added to the linker. Nothing with thread-local data is loaded here, so the pair is not
    // needed first.
    const std::size_t count = linker().GetModuleCount();
    std::int32_t result = -5;
    EXPECT_EQ(linker().LoadAndStartModule("/app0/link_exe.elf", 0, nullptr, &result), -1);
    EXPECT_EQ(result, -5);
    EXPECT_EQ(linker().GetModuleCount(), count);
    EXPECT_TRUE(LoggedContains("link_exe.elf is an executable")) << Logged();
    Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
}

// Thread-local blocks every thread would copy are bounded, size and alignment alike.
TEST_F(LinkerTest, RefusesOutsizedThreadLocalBlocks) {
    LoadPair(); // the pair's executable keeps the first static TLS block
    // The last two cases mark the limit from both sides: MaxTlsBlockSize itself is accepted, one
    // byte more is refused.
    struct Case {
        const char* what;
        std::uint64_t memsz;
        std::uint64_t align;
        bool loads;
    };
    const Case cases[] = {
        {"3.75 GiB", 0xF0000000, 8, false},
        {"aligned to 2^63", 0x10, std::uint64_t{1} << 63, false},
        {"aligned past a page", 0x10, 0x8000, false},
        {"just past the largest block", Core::MaxTlsBlockSize + 1, 8, false},
        {"largest block", Core::MaxTlsBlockSize, 0x40, true},
    };
    // Counts the refusals in the whole log. The log grows from case to case, so the loop compares
    // the counts before and after a load; a line from an earlier case cannot pass for a new one.
    const auto refusals = [&] {
        const std::string log = Logged();
        std::size_t count = 0;
        for (auto at = log.find("refusing a thread-local block"); at != std::string::npos;
             at = log.find("refusing a thread-local block", at + 1)) {
            ++count;
        }
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = refusals();
        std::string bytes = ::Test::ReadFile(kLinkGuestDir / "link_exe.elf");
        ForEachProgramHeader(bytes, [&](std::string& b, std::size_t at, std::uint32_t type) {
            if (type == Core::Loader::kPtTls) {
                PutAt<std::uint64_t>(b, at + kPhMemsz, c.memsz);
                PutAt<std::uint64_t>(b, at + kPhAlign, c.align);
                // A memory size below the file size would be an error of its own, so this makes
                // sure that the block's size or alignment is what gets judged.
                ASSERT_LE(GetAt<std::uint64_t>(b, at + kPhFilesz), c.memsz);
            }
        });
        ASSERT_TRUE(::Test::WriteFile(tmp / "big_tls.elf", bytes));
        const std::int32_t handle = linker().LoadHostModule(tmp / "big_tls.elf");
        EXPECT_EQ(handle >= 0, c.loads);
        EXPECT_EQ(refusals() - before, c.loads ? 0u : 1u) << Logged();
    }
}

// Whether the dispatcher's illegal-instruction handlers patch an SSE4a instruction.
bool IllegalInstructionIsPatched() {
    // The page is writable as well as executable because the handler replaces the instruction in
    // place.
    void* code = mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const std::uint8_t insertq[] = {0xF2, 0x0F, 0x78, 0xC1, 16, 8, 0xC3};
    std::memcpy(code, insertq, sizeof(insertq));
    // The handler is called directly with a made-up context, in which the instruction pointer is
    // the one register set; no signal is raised.
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code);
    // 0xE9 is the opcode of a near jump, so finding it as the first byte means that the
    // instruction was rewritten and not just reported as handled.
    return Core::SignalDispatch::GetInstance().HandleIllegalInstruction(&context) &&
           static_cast<std::uint8_t*>(code)[0] == 0xE9;
}

// The loader brings the handler that patches what the load pass left, the first time it
// faults: a program that sets up the linker has it.
TEST(LinkerSignalTest, SettingUpTheLinkerInstallsTheIllegalInstructionPatcher) {
    // In this style the child runs the test binary afresh, so no earlier test has set up the
    // linker there and the call to Instance() is the first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The setting is switched on before the linker is first used. The child then turns the result
    // into its exit code, 0 for patched, and leaves through _exit, which skips static destructors
    // and exit handlers.
    EXPECT_EXIT(
        {
            EmulatorSettingsImpl::GetInstance()->general.legacy_cpu_patches.value = true;
            Linker::Instance();
            _exit(IllegalInstructionIsPatched() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
