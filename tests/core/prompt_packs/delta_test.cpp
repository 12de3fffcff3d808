/*
 * Tests rebuilding archive members from binary deltas, first with `ApplyDelta` alone and then
 * through whole packs. The first part feeds it handmade and damaged deltas and checks that a bad
 * one yields no value, even under a tight memory limit. The second part builds a small archive in
 * memory, writes a pack and its delta files to a temporary folder, and runs `ApplyPack`. There the
 * order is `Game`, `Pack`, `Register`, then `ApplyPack`, whose results gather in `rebuilt` and
 * `order`, so that one pack can build on another.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "support/logged_test.h"
#include "support/memory_file.h"

namespace {

using namespace Test;
using nlohmann::json;
using PromptPacks::ApplyDelta;

// An empty `output` optional means the delta must be refused, while an empty `Bytes` means success
// with a member of zero bytes. `expected` is the size the caller demands, which the header has to
// match.
TEST(ApplyDeltaTest, EdgeCases) {
    const Bytes source = ToBytes("0123456789");
    struct Case {
        std::string label;
        Bytes delta;
        std::uint64_t expected;
        std::optional<Bytes> output;
    };
    // A delta with a header and no operations, whatever count `ops` claims.
    const auto header = [](std::uint32_t src, std::uint32_t out, std::uint32_t ops) {
        return DeltaMaker{}.Build(src, out, ops);
    };
    // Bounds count for empty copies too: with 10 source bytes, offset 10 and length 0 passes but
    // offset 11 does not. The wrapping case adds 5 + 0xFFFFFFFF, which is 4 in 32 bits and would
    // look like a range inside the source. A third argument to `Build` sets the operation count
    // apart from the operations really present, so the count can be too high or too low.
    const std::vector<Case> cases{
        {"empty member", header(10, 0, 0), 0, Bytes{}},
        {"promises a byte it never makes", header(10, 1, 0), 1, std::nullopt},
        {"shorter than a header", Bytes(15, 0), 0, std::nullopt},
        {"wrong magic", [] { Bytes d = DeltaMaker{}.Build(10, 0); d[3] = '2'; return d; }(), 0,
         std::nullopt},
        {"source length differs", header(9, 0, 0), 0, std::nullopt},
        {"copy and insert", DeltaMaker{}.Copy(2, 3).Insert(ToBytes("ab")).Copy(0, 1).Build(10, 6),
         6, ToBytes("234ab0")},
        {"empty copy at the very end", DeltaMaker{}.Copy(10, 0).Build(10, 0), 0, Bytes{}},
        {"copy past the source", DeltaMaker{}.Copy(8, 3).Build(10, 3), 3, std::nullopt},
        {"copy offset past the source", DeltaMaker{}.Copy(11, 0).Build(10, 0), 0, std::nullopt},
        {"copy wrapping around", DeltaMaker{}.Copy(5, 0xFFFFFFFF).Build(10, 5), 5, std::nullopt},
        {"insert overruns the output", DeltaMaker{}.Insert(ToBytes("abc")).Build(10, 2), 2,
         std::nullopt},
        {"insert longer than the file", [] {
             // The insert still claims three bytes, but only two are left in the file.
             Bytes d = DeltaMaker{}.Insert(ToBytes("abc")).Build(10, 3);
             d.pop_back();
             return d;
         }(), 3, std::nullopt},
        {"one operation fewer than counted", DeltaMaker{}.Copy(0, 1).Build(10, 1, 2), 1,
         std::nullopt},
        {"bytes left over", DeltaMaker{}.Copy(0, 1).Copy(0, 0).Build(10, 1, 1), 1, std::nullopt},
        {"a copy cut short", [] {
             // The cut falls inside the copy's own operands, so reading them must stop at the end
             // of the delta.
             Bytes d = DeltaMaker{}.Copy(0, 1).Build(10, 1);
             d.resize(d.size() - 2);
             return d;
         }(), 1, std::nullopt},
        {"header disagrees with the member", DeltaMaker{}.Copy(0, 2).Build(10, 2), 3,
         std::nullopt},
        {"a damaged header asks for 4 GiB", header(10, 0xFFFFFFFF, 0), 4, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyDelta(c.delta, source, c.expected), c.output) << c.label;
    }
    // Byte 16 is the tag of the first operation, right behind the header. The rest of the delta is
    // valid, so only the unknown tag can cause the refusal.
    for (int tag = 2; tag < 256; ++tag) {
        Bytes delta = DeltaMaker{}.Copy(0, 1).Build(10, 1);
        delta[16] = static_cast<std::uint8_t>(tag);
        EXPECT_FALSE(ApplyDelta(delta, source, 1)) << tag;
    }
}

// The header and the caller agree on 0xF2000000 output bytes: more than any member may have,
// refused before anything is reserved.
TEST(ApplyDeltaDeathTest, APromiseOfNearly4GibReservesNothing) {
    const Bytes delta = DataFile("delta_promises_4gib.gpd");
    ASSERT_EQ(delta.size(), 51u);
    const Bytes source = ToBytes("0123456789");
    // The statement runs in a child process, so the 1 GiB limit does not touch the other tests.
    // Reserving 0xF2000000 bytes, about 3.8 GiB, could not succeed there. Exit code 0 stands for a
    // refusal; a crash or an accepted delta gives another result.
    EXPECT_EXIT(
        {
            LimitAddressSpace(1ull << 30);
            std::_Exit(ApplyDelta(delta, source, 0xF2000000) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// 41 bytes promising 0x3B000006 output bytes (under the largest member) with two operations:
// reserving all that the header promises made a 41-byte file cost nearly 1 GiB.
TEST(ApplyDeltaDeathTest, APromiseIsNotReservedBeforeTheOperationsMakeIt) {
    const Bytes delta = DataFile("delta_promises_990mib.gpd");
    ASSERT_EQ(delta.size(), 41u);
    const Bytes source = ToBytes("0123456789");
    // Caller and header agree on about 944 MiB, so the size check cannot refuse this delta. Under
    // 256 MiB the child can only exit normally if memory grows with what the operations produce.
    EXPECT_EXIT(
        {
            LimitAddressSpace(256ull << 20);
            std::_Exit(ApplyDelta(delta, source, 0x3B000006) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Holds one archive in memory and the state that successive `ApplyPack` calls share.
class ApplyPackTest : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
    }

    // Indexes `members` as Quillarc_Chunk0.psarc with blocks of 256 bytes.
    void Game(const std::vector<PsarcMember>& members) {
        image = MakePsarc(members, {.block_size = 256});
        file = std::make_unique<MemoryFile>(image.data(), image.size());
    }

    // Paths are announced with `WantMember` before the archive is indexed, sources as well as
    // members. It may be called once per pack on the same registry. A failed `ASSERT_TRUE` here
    // leaves only this helper, not the calling test.
    void Register(const PromptPacks::Pack& pack) {
        for (const auto& member : pack.members) {
            PromptPacks::WantMember(registry, member.archive_lower, member.archive, member.path);
            for (const auto& source : member.sources) {
                PromptPacks::WantMember(registry, source.archive_lower, source.archive,
                                        source.path);
            }
        }
        // The registry is keyed by the lower-case archive name, the same form as `archive_lower`.
        auto& archive = registry.archives["quillarc_chunk0.psarc"];
        archive.file = file.get();
        ASSERT_TRUE(PromptPacks::IndexArchive(archive));
    }

    // Delta names such as "d/0.gpd" are relative to the pack's folder. A pack that fails to load
    // marks the test as failed and comes back empty, so the caller never reads an empty optional.
    PromptPacks::Pack Pack(const std::string& name, const json& members,
                           const std::vector<std::pair<std::string, Bytes>>& deltas) {
        const auto folder = WritePack(user.path(), "QLN", name, LayoutPack("QLN", name, members));
        for (const auto& [file_name, bytes] : deltas) {
            WriteBytes(folder / file_name, bytes);
        }
        auto pack = PromptPacks::LoadPack("QLN", name, "layout");
        EXPECT_TRUE(pack);
        return pack.value_or(PromptPacks::Pack{});
    }

    TempDir user;
    // The order of these fields matters when the fixture ends: `registry` holds a raw pointer to
    // `file`, and `file` was built on the bytes of `image`, so they are destroyed in the reverse
    // order.
    Bytes image;
    std::unique_ptr<MemoryFile> file;
    PromptPacks::ArchiveRegistry registry;
    PromptPacks::MemberMap rebuilt;
    std::vector<PromptPacks::MemberKey> order;
};

TEST_F(ApplyPackTest, PicksTheReleaseThatMatchesAndChainsPacks) {
    // All four texts are 14 bytes long, so a length check cannot tell the releases apart and the
    // checksum has to.
    const Bytes original = ToBytes("original bytes");
    const Bytes other_release = ToBytes("other release!");
    const Bytes first = ToBytes("first pack out");
    const Bytes second = ToBytes("second pack!!!");
    Game({{"gui/a.gnf", original}, {"gui/b.gnf", original}});
    // Both entries mean the same file: "/GUI/A.gnf" loses its slash and its capitals. The first
    // expects the other release and its delta is not even valid, so the pack only applies if that
    // entry is passed over.
    const auto xbox = Pack("xbox",
                           json::array({MemberJson("Quillarc_Chunk0.psarc", "gui/a.gnf",
                                                   other_release, first, "d/0.gpd"),
                                        MemberJson("Quillarc_Chunk0.psarc", "/GUI/A.gnf",
                                                   original, first, "d/1.gpd")}),
                           {{"d/0.gpd", ToBytes("not a delta")},
                            {"d/1.gpd", WholeDelta(original, first)}});
    const auto glyphs =
        Pack("keyboard",
             json::array({MemberJson("Quillarc_Chunk0.psarc", "gui/a.gnf", first, second,
                                     "d/1.gpd"),
                          MemberJson("Quillarc_Chunk0.psarc", "gui/b.gnf", original, first,
                                     "d/2.gpd")}),
             {{"d/1.gpd", WholeDelta(first, second)}, {"d/2.gpd", WholeDelta(original, first)}});
    Register(xbox);
    Register(glyphs);

    ASSERT_TRUE(PromptPacks::ApplyPack(xbox, registry, rebuilt, order));
    EXPECT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ((rebuilt[{"quillarc_chunk0.psarc", "gui/a.gnf"}]), first);
    // The second pack starts from the first one's bytes, not the game's.
    ASSERT_TRUE(PromptPacks::ApplyPack(glyphs, registry, rebuilt, order));
    EXPECT_EQ((rebuilt[{"quillarc_chunk0.psarc", "gui/a.gnf"}]), second);
    EXPECT_EQ((rebuilt[{"quillarc_chunk0.psarc", "gui/b.gnf"}]), first);
    // `gui/a.gnf` was rebuilt by both packs but is listed once, at the place where it first came
    // up.
    const std::vector<PromptPacks::MemberKey> expected{{"quillarc_chunk0.psarc", "gui/a.gnf"},
                                                       {"quillarc_chunk0.psarc", "gui/b.gnf"}};
    EXPECT_EQ(order, expected);
}

TEST_F(ApplyPackTest, AppendsSourcesToTheOriginal) {
    // The delta's source is the original followed by the extra file: "AAAA" + "BBBBBB", 10 bytes.
    // Copying 2 bytes from offset 4 gives "BB" and 2 from offset 0 gives "AA", hence "BBAA".
    const Bytes original = ToBytes("AAAA");
    const Bytes extra = ToBytes("BBBBBB");
    const Bytes output = ToBytes("BBAA");
    Game({{"a.gnf", original}, {"src.bin", extra}});
    json member = MemberJson("Quillarc_Chunk0.psarc", "a.gnf", original, output, "d.gpd");
    member["sources"] = json::array({{{"archive", "Quillarc_Chunk0.psarc"},
                                      {"path", "/src.bin"},
                                      {"size", extra.size()},
                                      {"crc32", Hex8(Crc(extra))}}});
    const auto pack =
        Pack("xbox", json::array({member}), {{"d.gpd", DeltaMaker{}.Copy(4, 2).Copy(0, 2).Build(10, 4)}});
    Register(pack);
    ASSERT_TRUE(PromptPacks::ApplyPack(pack, registry, rebuilt, order));
    EXPECT_EQ((rebuilt[{"quillarc_chunk0.psarc", "a.gnf"}]), output);

    // The pack now claims 7 bytes where the archive holds 6. The message names the source file and
    // not the member that needs it.
    member["sources"][0]["size"] = extra.size() + 1;
    const auto wrong = Pack("switch", json::array({member}), {});
    rebuilt.clear();
    order.clear();
    EXPECT_FALSE(PromptPacks::ApplyPack(wrong, registry, rebuilt, order));
    EXPECT_TRUE(LoggedContains("Prompt packs: src.bin in Quillarc_Chunk0.psarc is not the "
                               "version the switch pack was made for"));
}

TEST_F(ApplyPackTest, FailuresLeaveNoTrace) {
    // With blocks of 256 bytes the original fills exactly one, and 257 bytes would need a second.
    // Such growth is refused even though the delta itself is correct.
    const Bytes original(256, 'o');
    const Bytes longer(257, 'n');
    const Bytes changed(256, 'c');
    Game({{"a.gnf", original}, {"b.gnf", original}});
    // An earlier pack's result, which a failing pack must neither remove nor change.
    rebuilt[{"quillarc_chunk0.psarc", "z.gnf"}] = ToBytes("kept");
    order.push_back({"quillarc_chunk0.psarc", "z.gnf"});
    const auto before = rebuilt;
    const auto before_order = order;

    struct Case {
        std::string label;
        json second_member;
        Bytes delta;
        std::string message;
    };
    const std::vector<Case> cases{
        {"one block more than the original",
         MemberJson("Quillarc_Chunk0.psarc", "b.gnf", original, longer, "d/b.gpd"),
         WholeDelta(original, longer), "the delta for b.gnf in Quillarc_Chunk0.psarc is missing"},
        {"missing delta", MemberJson("Quillarc_Chunk0.psarc", "b.gnf", original, changed, "d/x.gpd"),
         WholeDelta(original, changed), "the delta for b.gnf in Quillarc_Chunk0.psarc is missing"},
        {"crc of the result differs",
         [&] {
             // The delta applies, but its result does not match the checksum the pack declares.
             json m = MemberJson("Quillarc_Chunk0.psarc", "b.gnf", original, changed, "d/b.gpd");
             m["new_crc32"] = "00000000";
             return m;
         }(),
         WholeDelta(original, changed), "the delta for b.gnf"},
        {"another release of the game",
         MemberJson("Quillarc_Chunk0.psarc", "b.gnf", changed, changed, "d/b.gpd"),
         WholeDelta(original, changed),
         "b.gnf in Quillarc_Chunk0.psarc is not the version the xbox pack was made for"},
        {"not in the archive", MemberJson("Quillarc_Chunk0.psarc", "c.gnf", original, changed, "d/b.gpd"),
         WholeDelta(original, changed), "Quillarc_Chunk0.psarc has no c.gnf"},
    };
    // The first member is good in each case and the second one fails, so a result for `a.gnf` left
    // in `rebuilt` or `order` would show that a pack was half applied.
    for (const auto& c : cases) {
        // Clears the previous case's pack and deltas from disk, so that each case sees only its
        // own files.
        std::filesystem::remove_all(user / "prompt_mods");
        const auto pack = Pack(
            "xbox",
            json::array({MemberJson("Quillarc_Chunk0.psarc", "a.gnf", original, changed, "d/a.gpd"),
                         c.second_member}),
            {{"d/a.gpd", WholeDelta(original, changed)}, {"d/b.gpd", c.delta}});
        // Only the index starts afresh. `rebuilt` and `order` carry over from case to case, as
        // they have to stay equal to the copies taken at the start.
        registry = {};
        // Indexing succeeds even when a wanted path such as `c.gnf` is not in the archive; the
        // absence is reported later, by `ApplyPack`.
        Register(pack);
        EXPECT_FALSE(PromptPacks::ApplyPack(pack, registry, rebuilt, order)) << c.label;
        EXPECT_EQ(rebuilt, before) << c.label;
        EXPECT_EQ(order, before_order) << c.label;
        EXPECT_TRUE(LoggedContains(c.message)) << c.label;
    }
}

} // namespace
