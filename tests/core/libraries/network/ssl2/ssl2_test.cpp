// The SSL library: the init counter, the placeholder certificate list and its release (only of
// lists it handed out), and the export table.
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/network/ssl2/ssl2.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"

namespace Libraries::Ssl2 {
namespace {

// Sets the level to Info for each test, because several of them look for the lines the calls log;
// tests that need silence raise it themselves.
class SslLibrary : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Info");
    }
};

// The only test of the program that calls sceSslInit: the counter is the process's.
TEST_F(SslLibrary, InitHandsOutIncreasingNumbersAlsoAcrossThreads) {
    EXPECT_EQ(sceSslInit(0), 1);
    EXPECT_TRUE(LoggedContains("(DUMMY) called poolSize = 0"));
    EXPECT_EQ(sceSslTerm(), 0);
    // Gives 2 although the library was ended in between: ending it does not set the counter back.
    EXPECT_EQ(sceSslInit(1u << 20), 2);
    EXPECT_TRUE(LoggedContains("(DUMMY) called poolSize = 1048576"));
    // No pool is refused, however large, and ending the library twice is no fault: neither
    // touches anything.
    EXPECT_EQ(sceSslInit(1ull << 40), 3);
    EXPECT_EQ(sceSslTerm(), 0);
    EXPECT_EQ(sceSslTerm(), 0);
    constexpr int Threads = 8;
    constexpr int Calls = 500;
    // Sized before the threads start, so the outer vector never moves. Each thread appends only to
    // its own inner vector, which makes a lock unnecessary.
    std::vector<std::vector<std::int32_t>> got(Threads);
    std::vector<std::thread> threads;
    // Keeps the 4000 calls that follow from logging a line each.
    Common::Log::UpdateLogLevels("*:Critical");
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < Calls; ++i) {
                got[t].push_back(sceSslInit(4096));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::int32_t> all;
    for (const auto& values : got) {
        // Within one thread a later call must return a larger number. Duplicates across threads
        // are found by the set, which would then hold fewer than 4000 values.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(values.begin(), values.end());
    }
    ASSERT_EQ(all.size(), std::size_t{Threads * Calls});
    EXPECT_EQ(*all.begin(), 4);
    // Three calls came before the threads, so their numbers run from 4 to 3 + 8 * 500 = 4003. With
    // 4000 distinct values between these ends, none was skipped.
    EXPECT_EQ(*all.rbegin(), 3 + Threads * Calls);
}

TEST_F(SslLibrary, PlaceholderListIsHandedOutAndTakenBack) {
    EXPECT_EQ(sceSslGetCaCerts(0, nullptr), InvalidArgument);
    EXPECT_EQ(sceSslFreeCaCerts(0, nullptr), InvalidArgument);
    // Both refused calls still log their line, so the logging does not depend on a valid argument.
    EXPECT_EQ(LoggedCount("(DUMMY) called"), 2u);
    OrbisSslCaCerts list;
    // Filled with a nonzero pattern, so that the null in reserved and the count of 1 must have
    // been written by the call.
    std::memset(&list, 0x5A, sizeof(list));
    ASSERT_EQ(sceSslGetCaCerts(7, &list), 0);
    ASSERT_NE(list.certs, nullptr);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.reserved, nullptr);
    // The size counts the terminating NUL: five letters and one zero byte.
    ASSERT_EQ(list.certs->size, 6u);
    EXPECT_EQ(std::memcmp(list.certs->data, "dummy\0", 6), 0);

    // A second call on the same list makes a new entry; the first stays the game's.
    OrbisSslCaCerts first = list;
    ASSERT_EQ(sceSslGetCaCerts(7, &list), 0);
    EXPECT_NE(list.certs, first.certs);
    EXPECT_NE(list.certs->data, first.certs->data);

    const OrbisSslCaCerts before = list;
    EXPECT_EQ(sceSslFreeCaCerts(7, &list), 0);
    // The release leaves the record as it was, so its pointers still name the released entry and
    // must not be followed afterwards.
    EXPECT_EQ(std::memcmp(&list, &before, sizeof(list)), 0); // the record is not written
    // This list is given back through a copy of the record, so the release goes by the contents
    // and not by where the record lies.
    EXPECT_EQ(sceSslFreeCaCerts(7, &first), 0);

    // A list without certificates is accepted and nothing is released, while a null pointer to the
    // list is an error.
    OrbisSslCaCerts empty{};
    EXPECT_EQ(sceSslFreeCaCerts(7, &empty), 0);
    EXPECT_FALSE(LoggedContains("left alone"));
}

// Lists the library did not hand out, or no longer holds, never reach free, and are refused as
// the invalid arguments they are.
TEST_F(SslLibrary, ForeignAndReleasedListsAreLeftAlone) {
    OrbisSslCaCerts list{};
    ASSERT_EQ(sceSslGetCaCerts(0, &list), 0);
    // Holds the genuine certificate pointer but a wrong count. The refusal shows that the pointer
    // alone is not enough for a match.
    OrbisSslCaCerts changed = list;
    changed.count = 2;
    EXPECT_EQ(sceSslFreeCaCerts(0, &changed), InvalidArgument);
    // Reads the entry after the refusal to show it was not released. This has to stay ahead of the
    // real release in the next step.
    EXPECT_EQ(std::memcmp(list.certs->data, "dummy", 5), 0); // still there
    ASSERT_EQ(sceSslFreeCaCerts(0, &list), 0);
    // The record looks exactly as it did a moment ago; what changed is that the library no longer
    // holds its entry.
    EXPECT_EQ(sceSslFreeCaCerts(0, &list), InvalidArgument); // a second release

    // Well-formed by its fields but placed on the stack, where handing it to free would be an
    // error. The first byte is checked afterwards to show it was left unchanged.
    std::uint8_t bytes[6] = {'f', 'o', 'r', 'g', 'e', 0};
    OrbisSslCertData forged{bytes, sizeof(bytes)};
    OrbisSslCaCerts made_up{&forged, 1, nullptr};
    EXPECT_EQ(sceSslFreeCaCerts(0, &made_up), InvalidArgument);
    EXPECT_EQ(bytes[0], 'f');
    // The changed count, the second release and the made-up list give one line each. The count is
    // taken before the calls with a wild pointer.
    EXPECT_EQ(LoggedCount("left alone"), 3u);
    EXPECT_EQ(sceSslGetCaCerts(0, reinterpret_cast<OrbisSslCaCerts*>(std::uintptr_t{0x10})),
              InvalidArgument);
    EXPECT_EQ(sceSslFreeCaCerts(0, reinterpret_cast<OrbisSslCaCerts*>(std::uintptr_t{0x10})),
              InvalidArgument);
}

TEST_F(SslLibrary, AboveErrorNothingIsLoggedAndAnswersStay) {
    // Raises the level for this one category. Even the refused null call must stay silent, while
    // the return values remain the same as with logging on.
    Common::Log::UpdateLogLevels("Lib.Ssl2:Critical");
    OrbisSslCaCerts list{};
    EXPECT_EQ(sceSslGetCaCerts(0, &list), 0);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(sceSslFreeCaCerts(0, &list), 0);
    EXPECT_EQ(sceSslGetCaCerts(0, nullptr), InvalidArgument);
    EXPECT_EQ(sceSslTerm(), 0);
    EXPECT_FALSE(LoggedContains("Lib.Ssl2"));
}

// Compared with the registered records by index, so a new export has to be inserted at the place
// where it is registered.
const char* const kExports[] = {
    "CA_MGMT_extractKeyBlobEx",
    "CA_MGMT_extractPublicKeyInfo",
    "CA_MGMT_freeKeyBlob",
    "CRYPTO_initAsymmetricKey",
    "CRYPTO_uninitAsymmetricKey",
    "RSA_verifySignature",
    "sceSslCheckRecvPending",
    "sceSslClose",
    "sceSslConnect",
    "sceSslCreateConnection",
    "sceSslCreateSslConnection",
    "sceSslDeleteConnection",
    "sceSslDeleteSslConnection",
    "sceSslDisableOption",
    "sceSslDisableOptionInternal",
    "sceSslDisableOptionInternalInsecure",
    "sceSslDisableVerifyOption",
    "sceSslEnableOption",
    "sceSslEnableOptionInternal",
    "sceSslEnableVerifyOption",
    "sceSslFreeCaCerts",
    "sceSslFreeCaList",
    "sceSslFreeSslCertName",
    "sceSslGetAlpnSelected",
    "sceSslGetCaCerts",
    "sceSslGetCaList",
    "sceSslGetFingerprint",
    "sceSslGetIssuerName",
    "sceSslGetMemoryPoolStats",
    "sceSslGetNameEntryCount",
    "sceSslGetNameEntryInfo",
    "sceSslGetNanoSSLModuleId",
    "sceSslGetNotAfter",
    "sceSslGetNotBefore",
    "sceSslGetPeerCert",
    "sceSslGetPem",
    "sceSslGetSerialNumber",
    "sceSslGetSslError",
    "sceSslGetSubjectName",
    "sceSslInit",
    "sceSslLoadCert",
    "sceSslLoadRootCACert",
    "sceSslRead",
    "sceSslRecv",
    "sceSslReuseConnection",
    "sceSslSend",
    "sceSslSetAlpn",
    "sceSslSetMinSslVersion",
    "sceSslSetSslVersion",
    "sceSslSetVerifyCallback",
    "sceSslTerm",
    "sceSslUnloadCert",
    "sceSslWrite",
    "VLONG_freeVlongQueue",
    "Func_22E76E60BC0587D7",
    "Func_28F8791A771D39C7",
};

TEST_F(SslLibrary, RegistersFiftySixExportsInOrder) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    ASSERT_EQ(sym.Size(), 56u);
    // Ties the length of the list to the number of records, so one index is valid in both.
    ASSERT_EQ(std::size(kExports), 56u);
    std::set<std::string> nids;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const auto& record = sym.At(i);
        EXPECT_EQ(record.nid, Core::AeroLib::NidFromName(kExports[i])) << kExports[i];
        EXPECT_EQ(record.library, "libSceSsl");
        EXPECT_EQ(record.module, "libSceSsl");
        EXPECT_EQ(record.library_version, 1);
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        nids.insert(record.nid);
    }
    EXPECT_EQ(nids.size(), 56u);
    // Case-insensitive order with the NID-named ones last.
    for (std::size_t i = 1; i + 2 < std::size(kExports); ++i) {
        // The loop ends at index 53, leaving out the last two names, which stand outside the
        // order. Lower case is needed because in plain byte order VLONG_freeVlongQueue would come
        // before the sceSsl names.
        std::string a = kExports[i - 1], b = kExports[i];
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        EXPECT_LT(a, b);
    }
    EXPECT_EQ(sym.FindSymbol("hdpVEUDFW3s", "libSceSsl", "libSceSsl")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceSslInit));
    // A stub reads nothing: with wild arguments it answers 0 and writes nothing.
    using Wide = std::int32_t (*)(void*, void*, void*);
    void* wild = reinterpret_cast<void*>(std::uintptr_t{0x10});
    // Three stubs are called with a pointer that would fault if followed. Each logs one line,
    // which makes the count of 3 below.
    for (const char* nid : {"jltWpVKtetg", "-TbZc8pwPNc", "KPh5GncdOcc"}) {
        const auto* stub = sym.FindSymbol(nid, "libSceSsl", "libSceSsl");
        ASSERT_NE(stub, nullptr);
        EXPECT_EQ(reinterpret_cast<Wide>(stub->virtual_address)(wild, wild, wild), 0);
    }
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 3u);
}

} // namespace
} // namespace Libraries::Ssl2
