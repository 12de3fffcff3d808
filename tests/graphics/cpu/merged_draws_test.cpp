// The merged draws take each world list's commands from the slot as the capture laid them out,
// and never read past what the slot's memory holds.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/scene_ring.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;

// Gives slot 1 real host memory holding eight numbered commands, so the first indices of a list
// read back show which commands it took.
class MergedDrawsTest : public testing::Test {
protected:
    void SetUp() override {
        SceneRing::ResetForTests();
        room[0] = 4;
        // Sized before SetRoom takes its address; growing the vector afterwards would leave the
        // ring with a stale pointer.
        memory.assign(SceneRing::RoomBytes(room), 0);
        SceneRing::SetRoom(1, SceneRing::SlotMemory{
                                  reinterpret_cast<std::uint64_t>(memory.data()), 0, room});
        // Eight commands: two per draw, numbered by their first index.
        const std::uint64_t first = (Scene::FixedBytes + 4 * 224 + 63) & ~63ull;
        for (std::uint32_t i = 0; i < 8; ++i) {
            // The first instance is the draw's number: commands 2k and 2k + 1 belong to draw k.
            const Command command{3, 1, 100 * i, 0, i / 2};
            std::memcpy(memory.data() + first + 20 * i, &command, sizeof(command));
        }
        header.room = room;
    }

    std::vector<std::uint32_t> Firsts(std::uint32_t list) {
        std::vector<std::uint32_t> firsts;
        for (const Command& command : MergedDrawsDetail::List(1, list)) {
            firsts.push_back(command.first_index);
        }
        return firsts;
    }

    Scene::Room room;
    std::vector<std::uint8_t> memory;
    Scene::Header header{};
};

TEST_F(MergedDrawsTest, EachListTakesItsCommandsAfterTheListsBeforeIt) {
    header.world_list_lengths[0] = 2;
    header.world_list_lengths[4] = 1;
    header.world_list_lengths[6] = 3;
    MergedDraws::Update({}, header, room, 1);
    // The lists lie end to end: list 0 has commands 0 and 1, list 4 command 2, list 6 commands 3
    // to 5. Empty lists take up nothing.
    EXPECT_EQ(Firsts(0), (std::vector<std::uint32_t>{0, 100}));
    EXPECT_TRUE(Firsts(1).empty());
    EXPECT_EQ(Firsts(4), (std::vector<std::uint32_t>{200}));
    EXPECT_EQ(Firsts(6), (std::vector<std::uint32_t>{300, 400, 500}));
    // This is command 5, and 5 / 2 gives instance 2.
    EXPECT_EQ(MergedDrawsDetail::List(1, 6)[2].first_instance, 2u);
}

TEST_F(MergedDrawsTest, NothingIsReadPastTheSlot) {
    struct Case {
        const char* what;
        std::uint32_t list6;
        std::uint32_t room_draws;
    };
    // With one command in list 0, nine more make 10 against the 8 the room holds; 0xFFFFFFFF more
    // sums to 0 in 32 bits, which would look like a fit.
    const Case cases[] = {
        {"more commands than two per draw", 9, 4},
        {"a count that would wrap", 0xFFFFFFFFu, 4},
        {"a room larger than the slot's", 1, 5},
    };
    for (const Case& c : cases) {
        // A good update comes first so that list 0 is filled; the empty lists below then prove
        // that a refusal drops the earlier result.
        header.world_list_lengths[0] = 1;
        MergedDraws::Update({}, header, room, 1);
        ASSERT_EQ(Firsts(0).size(), 1u);
        header.world_list_lengths[6] = c.list6;
        Scene::Room claimed = room;
        claimed[0] = c.room_draws;
        MergedDraws::Update({}, header, claimed, 1);
        for (std::uint32_t list = 0; list < 10; ++list) {
            EXPECT_TRUE(MergedDrawsDetail::List(1, list).empty()) << c.what << " list " << list;
        }
        // Back to zero, or the next case's good update would be refused too.
        header.world_list_lengths[6] = 0;
    }
    // A slot without memory, and slots past the ring, give nothing.
    header.world_list_lengths[0] = 1;
    MergedDraws::Update({}, header, room, 2);
    EXPECT_TRUE(MergedDrawsDetail::List(2, 0).empty());
    MergedDraws::Update({}, header, room, 5);
    EXPECT_TRUE(MergedDrawsDetail::List(5, 0).empty());
}

} // namespace
