/*
 * Runs the same piece of game code in two copies, one plain and one for the hooks, and compares
 * the outcomes. SetUp makes the copies and one block of records; Values and Exits prepare both
 * sides alike, Run starts each side from the same record bytes, and ExpectSame reports differences
 * the test did not allow. ExpectRefused instead checks that an install declines and leaves no jump
 * behind.
 */
#include "graphics/hooks/fixes/stub_fixture.h"

#include "common/memory_patcher.h"
#include "core/memory.h"
#include "graphics/orvane/settings.h"

namespace OrvaneTest {

void TwoGames::SetUp() {
    LoggedTest::SetUp();
    CopyGameCode(plain);
    CopyGameCode(hooked);
    Core::VAddr out = 0;
    ASSERT_EQ(
        Core::MemoryManager::Instance().MapMemory(&out, {.size = RecordBytes,
                                                         .prot = Core::MemoryProt::CpuReadWrite,
                                                         .type = Core::VirtualAreaType::Code,
                                                         .name = "records"}),
        0);
    shared = reinterpret_cast<std::uint8_t*>(out);
    start.assign(RecordBytes, 0);
    // The copies were made last: the hooks' image checks are against them.
    MemoryPatcher::g_image_base = hooked.Base();
}

void TwoGames::TearDown() {
    Core::MemoryManager::Instance().UnmapMemory(reinterpret_cast<Core::VAddr>(shared), RecordBytes);
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.frame_rate = 30; });
    LoggedTest::TearDown();
}

void TwoGames::Values(float frame_time, float step, float fraction, bool whole) {
    Both(0x1EFB104, frame_time);
    Both(0x1F7C600, step);
    Both(0x1F7C604, fraction);
    Both(0x1F7C608, std::uint8_t{whole ? std::uint8_t{1} : std::uint8_t{0}});
    // Derived from the step so that the two agree: a step of 0.5 gives 1/60.
    Both(0x1F7C618, step / 30.0f);
}

void TwoGames::Exits(const std::vector<std::uint64_t>& addresses) {
    for (std::uint32_t i = 0; i < addresses.size(); ++i) {
        // An exit has the same index on both sides, so the results compare although the copies lie
        // at different addresses.
        plain_harness.Exit(addresses[i], i);
        hooked_harness.Exit(addresses[i], i);
    }
}

TwoGames::Runs TwoGames::Run(std::uint64_t place, const Machine& in) {
    Runs runs;
    std::memcpy(shared, start.data(), RecordBytes);
    runs.game = plain_harness.Run(place, in);
    runs.game_records.assign(shared, shared + RecordBytes);
    // Undoes what the first run wrote. Both runs share one block so that pointers into it are
    // equal in either result.
    std::memcpy(shared, start.data(), RecordBytes);
    runs.stub = hooked_harness.Run(place, in);
    runs.stub_records.assign(shared, shared + RecordBytes);
    return runs;
}

void TwoGames::ExpectSame(const Runs& runs, const Changes& changes) {
    static const char* names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    const Machine& a = runs.game;
    const Machine& b = runs.stub;
    EXPECT_EQ(a.exit, b.exit) << "the exit taken";
    for (int i = 0; i < 16; ++i) {
        if ((changes.gprs & (1u << i)) == 0) {
            EXPECT_EQ(a.gpr[i], b.gpr[i]) << names[i];
        }
        // A bit in ymms excuses the whole register, one in uppers only its high 16 bytes.
        if ((changes.ymms & (1u << i)) != 0) {
            continue;
        }
        EXPECT_EQ(std::memcmp(a.ymm[i], b.ymm[i], 16), 0) << "xmm" << i;
        if ((changes.uppers & (1u << i)) == 0) {
            EXPECT_EQ(std::memcmp(a.ymm[i] + 16, b.ymm[i] + 16, 16), 0) << "upper ymm" << i;
        }
    }
    EXPECT_EQ(a.flags & ~changes.flags, b.flags & ~changes.flags) << "flags";
    // The record offset from which bytes must match: rsp at offset 0x1000 gives 0xF80, or 0x1000
    // when red_zone excuses the 128 bytes under it too. The subtraction is unsigned, so rsp must
    // lie at least that far into the records.
    const std::uint64_t below =
        a.gpr[Rsp] - (changes.red_zone ? 0 : 128) - reinterpret_cast<std::uint64_t>(shared);
    for (std::uint64_t i = 0; i < RecordBytes; ++i) {
        if (runs.game_records[i] != runs.stub_records[i] && i >= below) {
            ADD_FAILURE() << "record byte " << std::hex << i << " (rsp at "
                          << a.gpr[Rsp] - reinterpret_cast<std::uint64_t>(shared) << ")";
            break;
        }
        if (runs.game_records[i] != runs.stub_records[i] && i < below) {
            // Below the red zone: the stubs' own scratch.
            continue;
        }
    }
}

void TwoGames::ExpectRefused(const Refusal& u) {
    SCOPED_TRACE(u.no_room);
    auto& g = hooked.Generator();
    g.reset();
    // Both searches below start here, so an earlier message cannot satisfy them.
    const std::size_t logged = Logged().size();
    EXPECT_FALSE(u.install(hooked.Base(), g, u.least));
    EXPECT_EQ(g.getSize(), 0u);
    EXPECT_NE(Logged().find(u.no_room, logged), std::string::npos);
    const std::uint8_t kept = hooked.Bytes(u.place)[1];
    // The flip always alters the byte. It spares the first byte, so that finding no 0xE9 there,
    // the opcode of a near jump, shows that nothing was patched in.
    hooked.Bytes(u.place)[1] ^= 0x40;
    EXPECT_FALSE(u.install(hooked.Base(), g, Orvane::Hooks::StubCapacity));
    EXPECT_NE(Logged().find(u.changed, logged), std::string::npos) << Logged().substr(logged);
    EXPECT_NE(hooked.Bytes(u.place)[0], 0xE9);
    hooked.Bytes(u.place)[1] = kept;
}

} // namespace OrvaneTest
