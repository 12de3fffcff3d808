/*
 * Calls stubs from generated machine code and checks their result, their log line and that each
 * NID keeps one address. StubCaller records where its call returns to, so a test can predict the
 * exact message. The binding test goes through ResolveToStub, which either raises one of two
 * global flags or logs a warning; the fixture lowers both flags before each test.
 */
#include <cstdint>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "core/aerolib/aerolib.h"
#include "core/loader/nid_log_fixture.h"
#include "core/loader/symbol_stubs.h"

namespace {

using Core::AeroLib::NidFromName;

// Calls a function the way guest code does, with rax dirty beforehand; the return address of
// the call is known. `misalign` leaves the stack 8 bytes off the usual alignment at the call.
class StubCaller : public Xbyak::CodeGenerator {
public:
    // On entry the pushed return address leaves rsp 8 bytes off a 16-byte boundary. Saving rbx
    // restores the alignment, and the matching pop lets ret find its address again.
    explicit StubCaller(std::uint64_t target, bool misalign = false) {
        if (!misalign) {
            push(rbx);
        }
        mov(rax, 0x5555AAAA5555AAAAull);
        mov(r11, target);
        call(r11);
        // The position right after the call is the address that the call pushes.
        return_address = getCurr();
        if (!misalign) {
            pop(rbx);
        }
        ret();
    }
    std::uint64_t Call() {
        // The code lives in this object, which must outlive the call. A temporary does: it is
        // destroyed at the end of the full expression.
        return getCode<std::uint64_t (*)()>()();
    }
    const void* return_address;
};

class SymbolStubs : public LoaderTest::NidLoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Libraries::SysModule::g_libc_needed = false;
        Libraries::SysModule::g_fios2_needed = false;
    }
};

TEST_F(SymbolStubs, StubLogsTheCallAndReturnsZero) {
    const std::string known = NidFromName("sceKernelOpen");
    const std::string unknown = NidFromName("Func_0123456789ABCDEF");
    for (const auto& [nid, name, misalign] :
         {std::tuple{known, std::string("sceKernelOpen"), false},
          std::tuple{unknown, std::string("Func_0123456789ABCDEF"), true}}) {
        StubCaller caller(Core::Loader::GetStub(nid), misalign);
        EXPECT_EQ(caller.Call(), 0u);
        const std::string message = fmt::format("Stub: {} (nid: {}) called, returning zero to {}",
                                                name, nid, caller.return_address);
        const std::string line = LoggedLine(message);
        ASSERT_FALSE(line.empty()) << message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(line.rfind("[Core] <Error>", 0), 0u) << line;
    }
}

TEST_F(SymbolStubs, OneStubPerNid) {
    const auto a = Core::Loader::GetStub(NidFromName("stubTestA"));
    EXPECT_EQ(Core::Loader::GetStub(NidFromName("stubTestA")), a);
    EXPECT_NE(Core::Loader::GetStub(NidFromName("stubTestB")), a);
    // Enough stubs to need more than one block of code memory; every one still works.
    for (int i = 0; i < 2000; ++i) {
        const auto stub = Core::Loader::GetStub(NidFromName(fmt::format("stubTestMany{}", i)));
        if (i % 500 == 0) {
            EXPECT_EQ(StubCaller(stub).Call(), 0u);
        }
    }
}

TEST_F(SymbolStubs, BindingRaisesTheSysmoduleFlagsOrLogs) {
    // A flag rises only when name and library belong together; the third and fourth rows swap the
    // libraries and expect a plain stub with a warning.
    const struct {
        const char* name;
        const char* library;
        bool libc;
        bool fios2;
    } cases[] = {
        {"Need_sceLibc", "libc", true, false},
        {"sceFiosInitialize", "libSceFios2", false, true},
        {"Need_sceLibc", "libSceFios2", false, false},
        {"sceFiosInitialize", "libc", false, false},
        {"sceKernelOpen", "libkernel", false, false},
    };
    for (const auto& c : cases) {
        // Without this the flag raised by one row would still be up in the next: row two expects
        // libc down.
        Libraries::SysModule::g_libc_needed = false;
        Libraries::SysModule::g_fios2_needed = false;
        const std::string nid = NidFromName(c.name);
        // The log shows the import name with its suffix, while the stub is looked up by the bare
        // NID.
        const std::string import_name = nid + "#A#B";
        const auto address = Core::Loader::ResolveToStub(import_name, nid, c.library, "modX");
        EXPECT_EQ(address, Core::Loader::GetStub(nid));
        EXPECT_EQ(Libraries::SysModule::g_libc_needed, c.libc) << c.name << " " << c.library;
        EXPECT_EQ(Libraries::SysModule::g_fios2_needed, c.fios2) << c.name << " " << c.library;

        const std::string message =
            fmt::format("Linker: Stub resolved {} as {} (lib: {}, mod: modX)", import_name,
                        Core::AeroLib::ReadableName(nid), c.library);
        const std::string line = LoggedLine(message);
        if (c.libc || c.fios2) {
            EXPECT_TRUE(line.empty()) << line;
        } else {
            EXPECT_EQ(line.rfind("[Core.Linker] <Warning>", 0), 0u) << message << "\n" << line;
        }
    }
}

} // namespace
