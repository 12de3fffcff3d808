/*
 * Checks the thread attribute object through its posix calls, which answer errno numbers, and
 * through sce forms, which answer kernel codes made by adding the errno to 0x80020000. The fixture
 * gives each of its tests a new object, and the tests change it with setters, read it back with
 * getters and also look straight at its fields. Refusals are listed in tables of small callables
 * that a loop or a shared helper runs, so one failure does not hide the rest. The last test stands
 * apart: it fills a symbol resolver, looks exports up by name and calls one through the address it
 * finds.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/loader/symbols_resolver.h"
#include "made_up_handles.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;

// Owns one attribute object per test. A test may change it freely but must leave attr either live
// or null, because TearDown destroys whatever it finds there.
class PthreadAttrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp fails, and attr may then still be null.
        if (attr != nullptr) {
            // Size 0 drops any affinity set the test stored, before the object itself goes.
            posix_pthread_attr_setaffinity_np(&attr, 0, nullptr);
            EXPECT_EQ(posix_pthread_attr_destroy(&attr), 0);
        }
    }
    PthreadAttrT attr = nullptr;
};

// Pins the values a new object starts with. Other tests compare against the same numbers to show
// that a refused call changed nothing, so a changed default has to be updated there too.
TEST_F(PthreadAttrTest, FreshObjectHoldsTheDefaults) {
    int value = -1;
    ASSERT_EQ(posix_pthread_attr_getschedpolicy(&attr, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(posix_pthread_attr_getschedparam(&attr, &value), 0);
    EXPECT_EQ(value, 700);
    ASSERT_EQ(posix_pthread_attr_getinheritsched(&attr, &value), 0);
    EXPECT_EQ(value, 4);
    ASSERT_EQ(posix_pthread_attr_getscope(&attr, &value), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(posix_pthread_attr_getdetachstate(&attr, &value), 0);
    EXPECT_EQ(value, 0);
    std::uint64_t size = 0;
    ASSERT_EQ(posix_pthread_attr_getstacksize(&attr, &size), 0);
    EXPECT_EQ(size, 0x100000u);
    ASSERT_EQ(posix_pthread_attr_getguardsize(&attr, &size), 0);
    EXPECT_EQ(size, 0u);
    // Starts as a non-null pointer, so reading null back proves that the call wrote the address.
    void* address = &value;
    ASSERT_EQ(posix_pthread_attr_getstack(&attr, &address, &size), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(attr->create_suspended, 0);
    EXPECT_EQ(attr->affinity_set, nullptr);
}

// Runs each bad call twice, once for the bare errno and once through sceKernelError. This works
// because a refused call leaves the object alone, so the second run meets the same state.
TEST_F(PthreadAttrTest, RefusalsAnswerTheirErrnoAndKernelCode) {
    PthreadAttrT null_object = nullptr;
    int out = 0;
    void* address = nullptr;
    // The object still has its default policy 1, whose priorities are limited. 255 lies just below
    // the range, since 256 is the lowest value accepted for policy 3 further down, and 768 lies
    // above it.
    const int param_low = 255;
    const int param_high = 768;
    // Bad handles, missing outputs and bad sizes answer 22. Unsupported policies and inherit
    // values, out-of-range priorities and a null parameter to setschedparam answer 45. A stack
    // needs at least 0x4000 bytes, so 0x3fff is one byte short.
    const struct {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"init without a handle", [] { return posix_pthread_attr_init(nullptr); }, 22},
        {"destroy null handle", [] { return posix_pthread_attr_destroy(nullptr); }, 22},
        {"destroy null object", [&] { return posix_pthread_attr_destroy(&null_object); }, 22},
        {"getter on null object",
         [&] { return posix_pthread_attr_getschedpolicy(&null_object, &out); }, 22},
        {"getter without out", [&] { return posix_pthread_attr_getstacksize(&attr, nullptr); }, 22},
        {"getstack without size",
         [&] { return posix_pthread_attr_getstack(&attr, &address, nullptr); }, 22},
        {"setscope system", [&] { return posix_pthread_attr_setscope(&attr, 2); }, 22},
        {"setdetachstate 2", [&] { return posix_pthread_attr_setdetachstate(&attr, 2); }, 22},
        {"setinheritsched 1", [&] { return posix_pthread_attr_setinheritsched(&attr, 1); }, 45},
        {"setschedpolicy 0", [&] { return posix_pthread_attr_setschedpolicy(&attr, 0); }, 45},
        {"setschedpolicy 4", [&] { return posix_pthread_attr_setschedpolicy(&attr, 4); }, 45},
        {"setschedparam null", [&] { return posix_pthread_attr_setschedparam(&attr, nullptr); },
         45},
        {"FIFO priority 255", [&] { return posix_pthread_attr_setschedparam(&attr, &param_low); },
         45},
        {"FIFO priority 768", [&] { return posix_pthread_attr_setschedparam(&attr, &param_high); },
         45},
        {"setstacksize 0x3fff", [&] { return posix_pthread_attr_setstacksize(&attr, 0x3fff); }, 22},
        {"setstack null address",
         [&] { return posix_pthread_attr_setstack(&attr, nullptr, 0x4000); }, 22},
        {"setstack small", [&] { return posix_pthread_attr_setstack(&attr, &out, 0x3fff); }, 22},
        {"setstackaddr null", [&] { return posix_pthread_attr_setstackaddr(&attr, nullptr); }, 22},
        {"setguardsize null object",
         [&] { return posix_pthread_attr_setguardsize(&null_object, 0); }, 22},
        {"get_np null thread", [&] { return posix_pthread_attr_get_np(nullptr, &attr); }, 22},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.error) << c.what;
        // For example, 22 becomes 0x80020016 and 45 becomes 0x8002002d.
        EXPECT_EQ(sceKernelError(c.call()), static_cast<std::int32_t>(0x80020000u + c.error))
            << c.what;
    }
    // Nothing refused changed the object.
    EXPECT_EQ(attr->sched_policy, 1);
    EXPECT_EQ(attr->priority, 700);
    EXPECT_EQ(attr->stack_size, 0x100000u);
    // The value 2 is the default scope. The inherit value 4 is not part of this field, although
    // its getter reports 4 at this point.
    EXPECT_EQ(attr->attr_flags, 2);
}

// Handles, answers and affinity sets at an address nobody may use answer an error and write
// nothing there, where the host would otherwise fault.
TEST_F(PthreadAttrTest, AddressesTheCallCannotUseAreRefused) {
    // Yields an address with nothing mapped behind it, by taking a page and giving it back.
    void* const hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    ASSERT_EQ(munmap(hole, 4096), 0);
    // The same address under three types, so it can stand in for an output or for the handle
    // itself.
    auto* const wild_int = static_cast<int*>(hole);
    auto* const wild_size = static_cast<std::uint64_t*>(hole);
    auto* const wild_handle = static_cast<PthreadAttrT*>(hole);
    void* address = nullptr;
    std::uint64_t size = 0;
    std::uint64_t mask = 0;
    // The answer depends on which argument is bad. An unreadable handle counts as an invalid
    // handle (22), an unwritable output as a bad address (14). A null output is 22 for
    // getinheritsched, but a null set is 14 for getaffinity.
    const struct {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"init", [&] { return posix_pthread_attr_init(wild_handle); }, 22},
        {"destroy", [&] { return posix_pthread_attr_destroy(wild_handle); }, 22},
        {"setter on a wild handle",
         [&] { return posix_pthread_attr_setstacksize(wild_handle, 0x4000); }, 22},
        {"getdetachstate", [&] { return posix_pthread_attr_getdetachstate(&attr, wild_int); }, 14},
        {"getscope", [&] { return posix_pthread_attr_getscope(&attr, wild_int); }, 14},
        {"getinheritsched", [&] { return posix_pthread_attr_getinheritsched(&attr, wild_int); },
         14},
        {"getinheritsched null", [&] { return posix_pthread_attr_getinheritsched(&attr, nullptr); },
         22},
        {"getschedpolicy", [&] { return posix_pthread_attr_getschedpolicy(&attr, wild_int); }, 14},
        {"getschedparam", [&] { return posix_pthread_attr_getschedparam(&attr, wild_int); }, 14},
        {"getstacksize", [&] { return posix_pthread_attr_getstacksize(&attr, wild_size); }, 14},
        {"getguardsize", [&] { return posix_pthread_attr_getguardsize(&attr, wild_size); }, 14},
        {"getstackaddr",
         [&] { return posix_pthread_attr_getstackaddr(&attr, static_cast<void**>(hole)); }, 14},
        {"getstack size", [&] { return posix_pthread_attr_getstack(&attr, &address, wild_size); },
         14},
        {"getstack address",
         [&] { return posix_pthread_attr_getstack(&attr, static_cast<void**>(hole), &size); }, 14},
        {"getaffinity set", [&] { return posix_pthread_attr_getaffinity_np(&attr, 16, hole); }, 14},
        {"getaffinity without a set",
         [&] { return posix_pthread_attr_getaffinity_np(&attr, 16, nullptr); }, 14},
        {"setaffinity set", [&] { return posix_pthread_attr_setaffinity_np(&attr, 16, hole); }, 14},
    };
    for (const auto& c : cases) {
        // The host would stop the whole program on a stray access, so reaching the end of this
        // loop is part of the check.
        EXPECT_EQ(c.call(), c.error) << c.what;
    }
    EXPECT_EQ(scePthreadAttrGetaffinity(&attr, wild_size), ORBIS_KERNEL_ERROR_EFAULT);
    // With a usable mask the same call succeeds although no set is stored, and reading does not
    // create one. The null affinity_set below also shows that the refused setaffinity stored
    // nothing.
    EXPECT_EQ(scePthreadAttrGetaffinity(&attr, &mask), ORBIS_OK);
    EXPECT_EQ(attr->affinity_set, nullptr);
    EXPECT_EQ(attr->stack_size, 0x100000u);
}

// Follows one object through several policies. Each step relies on the policy set before it,
// because the accepted priorities depend on it.
TEST_F(PthreadAttrTest, PolicyInstallsItsDefaultPriorityAndRangesApplyToFifoAndRr) {
    int value = 0;
    ASSERT_EQ(posix_pthread_attr_setschedpolicy(&attr, 2), 0);
    ASSERT_EQ(posix_pthread_attr_getschedparam(&attr, &value), 0);
    EXPECT_EQ(value, 900);
    // 100 is below the range of policies 1 and 3, yet policy 2 takes it.
    const int low = 100;
    EXPECT_EQ(posix_pthread_attr_setschedparam(&attr, &low), 0);
    ASSERT_EQ(posix_pthread_attr_getschedparam(&attr, &value), 0);
    EXPECT_EQ(value, 100);

    // Changing the policy discards the explicit priority: 100 is replaced by 700, the default of
    // policy 3, instead of being carried into a range where it is not allowed.
    ASSERT_EQ(posix_pthread_attr_setschedpolicy(&attr, 3), 0);
    ASSERT_EQ(posix_pthread_attr_getschedparam(&attr, &value), 0);
    EXPECT_EQ(value, 700);
    EXPECT_EQ(posix_pthread_attr_setschedparam(&attr, &low), 45);
    // The lowest accepted value, one above the 255 refused in the earlier test.
    const int edge = 256;
    EXPECT_EQ(posix_pthread_attr_setschedparam(&attr, &edge), 0);

    ASSERT_EQ(posix_pthread_attr_setinheritsched(&attr, 0), 0);
    ASSERT_EQ(posix_pthread_attr_setdetachstate(&attr, 1), 0);
    ASSERT_EQ(posix_pthread_attr_getdetachstate(&attr, &value), 0);
    EXPECT_EQ(value, 1);
    // Detach state 1 joins scope 2 in the same field, giving 3. Setting the inherit value to 0
    // leaves no trace here.
    EXPECT_EQ(attr->attr_flags, 3);
    // Exactly the smallest size allowed.
    ASSERT_EQ(posix_pthread_attr_setstacksize(&attr, 0x4000), 0);
    // The guard size is kept as given, with no rounding to a page.
    ASSERT_EQ(posix_pthread_attr_setguardsize(&attr, 12345), 0);
    EXPECT_EQ(attr->guard_size, 12345u);
    ASSERT_EQ(posix_pthread_attr_setcreatesuspend_np(&attr), 0);
    EXPECT_EQ(attr->create_suspended, 1);
}

// Covers the three states of the set: absent, stored from bytes, and stored from a 64-bit mask.
// The buffers are 20 bytes long to show what happens beyond the 16 that are kept.
TEST_F(PthreadAttrTest, AffinitySetIsSixteenBytesAndClearingFillsReadsWithOnes) {
    std::array<std::uint8_t, 20> out{};
    // With no set stored, the whole buffer is filled with ones, including the four bytes beyond
    // 16.
    ASSERT_EQ(posix_pthread_attr_getaffinity_np(&attr, out.size(), out.data()), 0);
    for (const std::uint8_t byte : out) {
        EXPECT_EQ(byte, 0xff);
    }

    // The bytes run from 1 to 20, so a shifted or swapped copy would show.
    std::array<std::uint8_t, 20> in{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i + 1);
    }
    ASSERT_EQ(posix_pthread_attr_setaffinity_np(&attr, in.size(), in.data()), 0);
    // Twenty bytes are offered and accepted, and the last four are dropped.
    EXPECT_EQ(attr->affinity_size, 16u);
    // A marker that occurs nowhere in the input, so a byte the getter leaves alone can be told
    // from one it copies.
    out.fill(0xee);
    ASSERT_EQ(posix_pthread_attr_getaffinity_np(&attr, out.size(), out.data()), 0);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), 16), 0);
    EXPECT_EQ(out[16], 0xee) << "only the stored 16 bytes are copied";

    std::uint64_t mask = 0;
    ASSERT_EQ(scePthreadAttrGetaffinity(&attr, &mask), 0);
    // The sce form returns just the first eight bytes as one number. Bytes 1 to 8 are read in
    // little-endian order, so byte 1 ends up lowest.
    EXPECT_EQ(mask, 0x0807060504030201u);
    // A 64-bit mask replaces the whole set, not just its first half: byte 8 held 9 before and must
    // now read 0.
    ASSERT_EQ(scePthreadAttrSetaffinity(&attr, 0xf0), 0);
    ASSERT_EQ(posix_pthread_attr_getaffinity_np(&attr, out.size(), out.data()), 0);
    EXPECT_EQ(out[0], 0xf0);
    EXPECT_EQ(out[8], 0) << "the second half is cleared";

    // Size 0 removes the set even though a valid pointer is passed.
    ASSERT_EQ(posix_pthread_attr_setaffinity_np(&attr, 0, in.data()), 0);
    EXPECT_EQ(attr->affinity_set, nullptr);
    ASSERT_EQ(scePthreadAttrGetaffinity(&attr, &mask), 0);
    // Without a set the mask reads as all ones again, just as it did for the new object.
    EXPECT_EQ(mask, ~0ull);

    PthreadAttrT null_object = nullptr;
    EXPECT_EQ(scePthreadAttrSetaffinity(&null_object, 1), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(scePthreadAttrGetaffinity(nullptr, &mask), ORBIS_KERNEL_ERROR_EINVAL);
}

// What a game may leave in an attribute handle besides a live object is refused as a null
// handle is, by every call that reads one, thread creation among them.
TEST_F(PthreadAttrTest, HandleValuesThatAreNoLiveObjectAreRefused) {
    using KernelTest::HandleCall;
    PthreadAttrT copy = nullptr;
    ASSERT_EQ(posix_pthread_attr_init(&copy), 0);
    // The address is noted as a number while the object lives. After the destroy below it is the
    // address of a dead object, one of the values the calls must refuse.
    const auto kept = reinterpret_cast<std::uintptr_t>(copy);
    // A set shorter than 16 bytes is accepted too, here a single byte, so the destroyed object
    // also had a set.
    ASSERT_EQ(posix_pthread_attr_setaffinity_np(&copy, 1, "\x01"), 0);
    ASSERT_EQ(posix_pthread_attr_destroy(&copy), 0);
    int value = 0;
    std::uint64_t size = 0;
    void* address = nullptr;
    std::uint8_t set[16] = {};
    std::uint64_t mask = 0;
    // Turns a kernel code back into its errno, so the sce calls fit the same table: 0x80020016
    // minus 0x80020000 gives 22, and ORBIS_OK stays 0.
    const auto sce = [](std::int32_t status) {
        return status == ORBIS_OK
                   ? 0
                   : static_cast<int>(status - static_cast<std::int32_t>(0x80020000u));
    };
    // Never a live thread: the attribute handle is checked first.
    const auto no_thread = reinterpret_cast<PthreadT>(&value);
    // The handle values are derived from the address of the live object and that of the dead one,
    // and go in together with the calls. Each call takes the address of a handle, and 22 is
    // expected throughout, the same errno as for a null object. A new call that reads an attribute
    // handle belongs in this list.
    KernelTest::ExpectEachRefused<PthreadAttrT>(
        KernelTest::MadeUpValues(reinterpret_cast<std::uintptr_t>(attr), kept),
        {
            {"destroy", &posix_pthread_attr_destroy, 22},
            {"get_np", [&](PthreadAttrT* a) { return posix_pthread_attr_get_np(no_thread, a); },
             22},
            {"getdetachstate",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getdetachstate(a, &value); }, 22},
            {"setdetachstate",
             [](PthreadAttrT* a) { return posix_pthread_attr_setdetachstate(a, 1); }, 22},
            {"getscope", [&](PthreadAttrT* a) { return posix_pthread_attr_getscope(a, &value); },
             22},
            {"getinheritsched",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getinheritsched(a, &value); }, 22},
            {"setinheritsched",
             [](PthreadAttrT* a) { return posix_pthread_attr_setinheritsched(a, 0); }, 22},
            {"getschedpolicy",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getschedpolicy(a, &value); }, 22},
            {"setschedpolicy",
             [](PthreadAttrT* a) { return posix_pthread_attr_setschedpolicy(a, 2); }, 22},
            {"getschedparam",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getschedparam(a, &value); }, 22},
            {"setschedparam",
             [&](PthreadAttrT* a) { return posix_pthread_attr_setschedparam(a, &value); }, 22},
            {"getstack",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getstack(a, &address, &size); }, 22},
            {"setstack",
             [&](PthreadAttrT* a) { return posix_pthread_attr_setstack(a, set, 0x4000); }, 22},
            {"getstackaddr",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getstackaddr(a, &address); }, 22},
            {"setstackaddr",
             [&](PthreadAttrT* a) { return posix_pthread_attr_setstackaddr(a, set); }, 22},
            {"getstacksize",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getstacksize(a, &size); }, 22},
            {"setstacksize",
             [](PthreadAttrT* a) { return posix_pthread_attr_setstacksize(a, 0x4000); }, 22},
            {"getguardsize",
             [&](PthreadAttrT* a) { return posix_pthread_attr_getguardsize(a, &size); }, 22},
            {"setguardsize", [](PthreadAttrT* a) { return posix_pthread_attr_setguardsize(a, 0); },
             22},
            {"setcreatesuspend", &posix_pthread_attr_setcreatesuspend_np, 22},
            {"getaffinity",
             [&](PthreadAttrT* a) {
                 return posix_pthread_attr_getaffinity_np(a, sizeof(set), set);
             },
             22},
            {"setaffinity",
             [&](PthreadAttrT* a) {
                 return posix_pthread_attr_setaffinity_np(a, sizeof(set), set);
             },
             22},
            {"sce getaffinity",
             [&](PthreadAttrT* a) { return sce(scePthreadAttrGetaffinity(a, &mask)); }, 22},
            {"sce setaffinity",
             [&](PthreadAttrT* a) { return sce(scePthreadAttrSetaffinity(a, 1)); }, 22},
            {"create",
             [](PthreadAttrT* a) {
                 // The other arguments are usable, so a 22 can be blamed on the attribute handle.
                 // The start routine just returns, should a thread be made after all.
                 PthreadT thread = nullptr;
                 return posix_pthread_create(
                     &thread, a, [](void*) -> void* { return nullptr; }, nullptr);
             },
             22},
        });
}

// Checks under which library each export can be found, then calls one of them through its record
// to show that the sce form really converts its error.
TEST(ThreadExportRegistration, PosixNamesGoToBothLibrariesAndSceNamesToLibkernel) {
    // A resolver of its own, filled by the three registration calls below, so the lookups depend
    // on nothing registered elsewhere.
    Core::Loader::SymbolsResolver sym;
    RegisterSpec(&sym);
    RegisterThreadAttributes(&sym);
    RegisterTls(&sym);

    // The two flags say in which library the name must be found, and a false flag requires that it
    // is missing. pthread_key_delete is the row to note: it is expected in libScePosix alone,
    // while its sce form is in libkernel.
    const struct {
        const char* name;
        bool posix;
        bool kernel;
    } exports[] = {
        {"pthread_attr_init", true, true},
        {"scePthreadAttrInit", false, true},
        {"pthread_attr_setaffinity_np", true, true},
        {"scePthreadAttrGetaffinity", false, true},
        {"scePthreadAttrSetcreatesuspend", false, true},
        {"pthread_key_create", true, true},
        {"pthread_key_delete", true, false},
        {"scePthreadKeyDelete", false, true},
        {"pthread_getspecific", true, true},
        {"scePthreadGetspecific", false, true},
        {"__tls_get_addr", false, true},
    };
    for (const auto& e : exports) {
        // The resolver is searched by the identifier computed from the name, not by the readable
        // name.
        const std::string nid = Core::AeroLib::NidFromName(e.name);
        // The two lookups differ just in the library; the last argument is libkernel for both.
        EXPECT_EQ(sym.FindSymbol(nid, "libScePosix", "libkernel") != nullptr, e.posix) << e.name;
        const auto* const record = sym.FindSymbol(nid, "libkernel", "libkernel");
        ASSERT_EQ(record != nullptr, e.kernel) << e.name;
        // A null record is correct for a row whose kernel flag is false, so the fields are read
        // just when there is a record.
        if (record != nullptr) {
            EXPECT_EQ(record->library_version, 1);
            EXPECT_EQ(record->type, Core::Loader::SymbolType::Function);
        }
    }
    // The sce twin answers a kernel code where the posix body answers an errno.
    const auto* const twin = sym.FindSymbol(
        Core::AeroLib::NidFromName("scePthreadAttrSetstacksize"), "libkernel", "libkernel");
    // Stops the test here, because the address is read from the record below.
    ASSERT_NE(twin, nullptr);
    PthreadAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
    // The record holds a bare address, so the compiler cannot check this signature. It has to be
    // kept in step with the registered function by hand.
    const auto set_size =
        reinterpret_cast<std::int32_t (*)(PthreadAttrT*, std::uint64_t)>(twin->virtual_address);
    // The posix call answers 22 for this same size; the registered form must answer the kernel
    // code.
    EXPECT_EQ(set_size(&attr, 0x3fff), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(set_size(&attr, 0x8000), ORBIS_OK);
    // The call through the resolver changed the same kind of object that the posix calls make.
    EXPECT_EQ(attr->stack_size, 0x8000u);
    // This test does not use the fixture, so it has to destroy its object itself.
    posix_pthread_attr_destroy(&attr);
}

} // namespace
