/*
 * Checks the build that runs game code natively: the recompiler reports itself off, an address
 * translates to itself, a write between the code-write calls takes effect, and CallGuest dies by
 * SIGTRAP.
 */
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/recompiled.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::KilledBySignal;

TEST(Recompiled, GameCodeRunsNativelySoCallGuestIsNeverReached) {
    int code = 0;
    EXPECT_FALSE(Core::Recompiled::IsEnabled());
    EXPECT_FALSE(Core::Recompiled::IsGuestFunction(&code));
    EXPECT_EQ(Core::Recompiled::TranslateAddress(0x800001234ull), 0x800001234ull);
    Core::Recompiled::BeginCodeWrite(&code, sizeof(code));
    code = 1;
    Core::Recompiled::EndCodeWrite(&code, sizeof(code));
    EXPECT_EQ(code, 1);

    ::Test::TempDir dir;
    // The block runs in a child process, so this one survives and can read the log written there.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            Core::Recompiled::CallGuest(&code, nullptr);
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"), HasSubstr("Unreachable code!\n"));
}

} // namespace
