/*
 * Converts names and 64-bit values to eleven-character NIDs and back, and looks NIDs up in the
 * name table. The hash is first held to fixed strings; the table tests then recompute entries with
 * that same hash, so a wrong hash fails in both groups. The tests share no state and can run in
 * any order.
 */
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"

namespace {

using namespace Core::AeroLib;

TEST(Nid, KnownNamesGiveTheConsoleNids) {
    const struct {
        const char* name;
        const char* nid;
    } cases[] = {
        {"sceKernelOpen", "1G3lF1Gg1k8"},
        {"sceKernelClose", "UK2Tl2DWUns"},
        {"open", "wuCroIGjt2g"},
        {"mmap", "BPE9s9vQQXo"},
        {"sceKernelMapNamedDirectMemory", "NcaWUxfMNIQ"},
        {"sceSysmoduleLoadModule", "g8cM39EUZ6o"},
        {"environ", "+2thxYZ4syk"},
        // Names with a namespace are hashed in their mangled form.
        {"_ZN3sce16CommonDialogUtil12getSelfAppIdEv", "2RdicdHhtGA"},
        {"_Z5dummyv", "AS45QoYHjc4"},
        // "Func_" names carry the value directly, in either letter case.
        {"Func_298D21481F94C9FA", "KY0hSB+Uyfo"},
        {"Func_298d21481f94c9fa", "KY0hSB+Uyfo"},
        {"Func_51E514BCD3A05CA5", "UeUUvNOgXKU"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NidFromName(c.name), c.nid) << c.name;
    }
}

TEST(Nid, MalformedFuncNamesAreHashedLikeAnyName) {
    for (const char* name : {"Func_298D21481F94C9F", "Func_298D21481F94C9FA0",
                             "Func_298D21481F94C9FG", "func_298D21481F94C9FA"}) {
        EXPECT_NE(NidFromName(name), "KY0hSB+Uyfo") << name;
        // The inequality alone would accept an empty string; the length shows that a NID was still
        // produced.
        EXPECT_EQ(NidFromName(name).size(), NidLength);
    }
}

TEST(Nid, EncodingRoundTripsEveryBitPattern) {
    for (const std::uint64_t v :
         {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0xF},
          std::uint64_t{0x8000000000000000}, std::uint64_t{0x0123456789ABCDEF}}) {
        const std::string nid = EncodeNid(v);
        ASSERT_EQ(nid.size(), NidLength);
        EXPECT_EQ(DecodeNid(nid), v) << nid;
    }
    EXPECT_EQ(EncodeNid(0), "AAAAAAAAAAA");
    // Ten characters carry six bits each, the last only four, followed by two zero bits. With all
    // bits set the last group is 111100, or 60, which is '8'.
    EXPECT_EQ(EncodeNid(~std::uint64_t{0}), "----------8");
}

TEST(Nid, DecodeRefusesTextThatIsNoNid) {
    // In turn: empty, one character short, one too many, a '/' outside the alphabet, a final '9',
    // which is 61 or 111101 and so sets a padding bit that must be zero, and a '=' inside the
    // text.
    for (const std::string_view text :
         {"", "1G3lF1Gg1k", "1G3lF1Gg1k8A", "1G3lF1Gg1k/", "1G3lF1Gg1k9", "1G3lF1G=1k8"}) {
        EXPECT_FALSE(DecodeNid(text).has_value()) << text;
    }
}

TEST(NidTable, EveryEntryIsTheNidOfItsName) {
    const auto table = NidTable();
    ASSERT_GT(table.size(), 1000u);
    std::string_view previous;
    for (const NidEntry& entry : table) {
        EXPECT_EQ(NidFromName(entry.name), entry.nid) << entry.name;
        // Strictly less checks order and uniqueness at once. The first comparison passes because
        // an empty view sorts before any other text.
        EXPECT_LT(previous, entry.nid) << "table not sorted or NID repeated at " << entry.nid;
        previous = entry.nid;
    }
}

TEST(NidTable, ReadableNames) {
    EXPECT_STREQ(FindName("1G3lF1Gg1k8"), "sceKernelOpen");
    EXPECT_STREQ(FindName(NidFromName("sceSysmoduleLoadModule")), "sceSysmoduleLoadModule");
    EXPECT_EQ(FindName(NidFromName("noSuchConsoleFunction")), nullptr);
    EXPECT_EQ(FindName(""), nullptr);

    EXPECT_EQ(ReadableName("1G3lF1Gg1k8"), "sceKernelOpen");
    // Unknown NIDs read as the "Func_" name that stands for them; other text stays as it is.
    EXPECT_EQ(ReadableName("KY0hSB+Uyfo"), "Func_298D21481F94C9FA");
    EXPECT_EQ(ReadableName(NidFromName(ReadableName("KY0hSB+Uyfo"))), "Func_298D21481F94C9FA");
    EXPECT_EQ(ReadableName("not a nid"), "not a nid");
}

// Exports known only by their names, and C library calls that games import from the kernel
// library, read as names rather than as "Func_" values.
TEST(NidTable, KnowsNamesThatComeWithoutTheirNids) {
    // A name absent from the table would come back in its "Func_" form, since hashing works for
    // any text.
    for (const char* name : {"pthread_mutex_lock", "pthread_cond_timedwait", "scePthreadMutexLock",
                             "sigaction", "sigprocmask", "raise", "sched_yield", "poll", "madvise",
                             "memcpy", "_Mtxlock", "createUserContext", "sceNetSocket"}) {
        EXPECT_EQ(ReadableName(NidFromName(name)), name);
    }
}

} // namespace
