// Queries of the memory manager against a plain page-by-page model, through thousands of random
// maps, unmaps, protection changes and namings that split, join and remove areas.
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/area_index.h"
#include "memory_fixture.h"

namespace MemoryTest {
namespace {

using Core::VAddr;

// What the model knows of one page.
struct PageState {
    // A free page keeps all the defaults below, so two free pages compare equal; mapped pages join
    // one run only if type, protection and name agree.
    bool mapped = false;
    VirtualAreaType type = VirtualAreaType::Free;
    MemoryProt prot = MemoryProt::NoAccess;
    std::string name;
    bool operator==(const PageState&) const = default;
};

// Keeps the model beside the manager under test. Each change has to be applied to both, or the two
// checks compare different histories.
class QueryModelTest : public MemoryManagerTest {
protected:
    static constexpr std::size_t Pages = 2048;
    static constexpr VAddr Base = Core::UserMin;

    VAddr PageAddress(std::size_t page) const {
        return Base + page * Page;
    }

    // The run of equal pages around `page`: what one area of the manager holds.
    std::pair<std::size_t, std::size_t> RunAround(std::size_t page) const {
        // Grows both ways from the page and gives a half-open range: if only pages 5 to 7 are
        // equal, page 6 gives {5, 8}.
        std::size_t first = page;
        while (first > 0 && model[first - 1] == model[page]) {
            --first;
        }
        std::size_t end = page + 1;
        while (end < Pages && model[end] == model[page]) {
            ++end;
        }
        return {first, end};
    }

    // With flags 0 only the page itself counts, otherwise the first mapped page at or after it. If
    // 10 and 11 are free and 12 is mapped, a query at 10 expects Access with flags 0 and the area
    // around 12 with flags 1.
    void CheckQuery(std::size_t page, std::int32_t flags) {
        SCOPED_TRACE(testing::Message() << "page " << page << " flags " << flags);
        std::optional<std::size_t> shown;
        for (std::size_t p = page; p < Pages; ++p) {
            if (model[p].mapped) {
                shown = p;
                break;
            }
            if (flags == 0) {
                break;
            }
        }
        Libraries::Kernel::OrbisVirtualRangeInfo info{};
        const std::int32_t status = mm->VirtualQuery(PageAddress(page), flags, &info);
        if (!shown) {
            EXPECT_EQ(status, VmmStatus::Access);
            return;
        }
        ASSERT_EQ(status, VmmStatus::Ok);
        const auto [first, end] = RunAround(*shown);
        const PageState& state = model[*shown];
        EXPECT_EQ(info.start, PageAddress(first));
        EXPECT_EQ(info.end, PageAddress(end));
        // A reserved page is expected to report protection 0. The model still keeps the value it
        // was given, and RunAround still treats a difference in it as a border.
        const bool reserved = state.type == VirtualAreaType::Reserved;
        EXPECT_EQ(info.protection, reserved ? 0 : static_cast<std::int32_t>(state.prot));
        EXPECT_EQ((info.bits & 0x01) != 0, state.type == VirtualAreaType::Flexible);
        // A name that fills the array has no terminating zero, so the length is bounded by the
        // array.
        EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof(info.name))),
                  state.name.substr(0, sizeof(info.name)));
    }

    void CheckAccess(std::size_t page, std::size_t count) {
        bool readable = true;
        bool writable = true;
        for (std::size_t p = page; p < page + count; ++p) {
            const PageState& state = model[p];
            const bool pages = state.mapped && state.type != VirtualAreaType::Reserved;
            readable &= pages && True(state.prot & MemoryProt::CpuRead);
            writable &= pages && True(state.prot & MemoryProt::CpuWrite);
        }
        // A byte into the first page to a byte into the last: every page of the range counts.
        const VAddr at = PageAddress(page) + 1;
        // Needs a count of at least 1. The byte skipped at the start is taken off the size, so the
        // range ends exactly where page + count begins.
        const std::uint64_t size = count * Page - 1;
        EXPECT_EQ(mm->IsAccessible(at, size, Core::GuestAccess::Read), readable)
            << "pages " << page << " + " << count;
        EXPECT_EQ(mm->IsAccessible(at, size, Core::GuestAccess::Write), writable)
            << "pages " << page << " + " << count;
    }

    std::vector<PageState> model = std::vector<PageState>(Pages);
};

TEST_F(QueryModelTest, QueriesMatchAPlainModelAfterRandomChanges) {
    // The seed is fixed, so a failing step comes up again when the same build is rerun.
    std::mt19937 random{1218};
    const MemoryProt prots[] = {MemoryProt::CpuRead, MemoryProt::CpuReadWrite,
                                MemoryProt::NoAccess};
    // A query gives the first 32 bytes of a name.
    const std::string names[] = {"anon", "heap", "exactly thirty-two bytes long ..",
                                 "a name longer than the thirty-two bytes a query gives"};
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // At most Pages - 1, so the modulus below is never zero, and Pages - first keeps the range
        // inside the model: from page 2046 the count is 1 or 2.
        const std::size_t first = random() % Pages;
        // Mostly short ranges, so areas stay many and small.
        const std::size_t count =
            1 + random() % std::min<std::size_t>(Pages - first, random() % 8 == 0 ? 256 : 4);
        const MemoryProt prot = prots[random() % std::size(prots)];
        // Two of the five values map; unmapping, protecting (3, the default) and naming get one
        // each.
        switch (random() % 5) {
        case 0:
        case 1: {
            const VirtualAreaType type =
                random() % 5 == 0 ? VirtualAreaType::Reserved : VirtualAreaType::Flexible;
            VAddr out = 0;
            ASSERT_EQ(mm->MapMemory(&out, {.address = PageAddress(first),
                                           .size = count * Page,
                                           .prot = prot,
                                           .flags = MemoryMapFlags::Fixed,
                                           .type = type}),
                      VmmStatus::Ok);
            ASSERT_EQ(out, PageAddress(first));
            for (std::size_t p = first; p < first + count; ++p) {
                model[p] = {true, type, prot, "anon"};
            }
            break;
        }
        case 4: {
            const std::string& name = names[random() % std::size(names)];
            ASSERT_EQ(mm->NameVirtualRange(PageAddress(first), count * Page, name), VmmStatus::Ok);
            for (std::size_t p = first; p < first + count; ++p) {
                // Free pages take no name, yet the call is expected to succeed over them.
                if (model[p].mapped) {
                    model[p].name = name;
                }
            }
            break;
        }
        case 2:
            ASSERT_EQ(mm->UnmapMemory(PageAddress(first), count * Page), VmmStatus::Ok);
            for (std::size_t p = first; p < first + count; ++p) {
                // Dropping the old name and protection too lets freed pages join their free
                // neighbours in RunAround.
                model[p] = {};
            }
            break;
        default:
            ASSERT_EQ(mm->Protect(PageAddress(first), count * Page, prot), VmmStatus::Ok);
            for (std::size_t p = first; p < first + count; ++p) {
                if (model[p].mapped) {
                    model[p].prot = prot;
                }
            }
            break;
        }
        for (int q = 0; q < 6; ++q) {
            CheckQuery(random() % Pages, static_cast<std::int32_t>(random() % 2));
        }
        const std::size_t at = random() % Pages;
        CheckAccess(at, 1 + random() % std::min<std::size_t>(Pages - at, 8));
        EXPECT_EQ(QueriesVersusBook(*mm), "");
        // A failed ASSERT inside a check leaves only that check, so the loop must look for
        // failures itself to stop at the first bad step.
        if (HasFailure()) {
            return;
        }
    }
    for (std::size_t page = 0; page < Pages; ++page) {
        CheckQuery(page, 0);
        CheckQuery(page, 1);
    }
}

// The index beside the area tree against an ordered map: inserts, erases and look-ups that make
// its blocks split, join and empty.
TEST(AreaIndex, MatchesAnOrderedMap) {
    Core::AreaIndex<std::uint64_t> index;
    std::map<std::uint64_t, std::uint64_t> plain;
    std::mt19937_64 random{20261218};
    // The entry before upper_bound is the one with the greatest key not above the asked one. With
    // keys 16 and 48, asking for 47 gives the value of 16, and asking for 15 gives null.
    const auto check = [&](std::uint64_t key) {
        const std::uint64_t* found = index.FindNotAbove(key);
        const auto after = plain.upper_bound(key);
        if (after == plain.begin()) {
            EXPECT_EQ(found, nullptr) << key;
        } else {
            // Leaves the lambda on null, before the next line would dereference it.
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, std::prev(after)->second) << key;
        }
    };
    for (int round = 0; round < 6; ++round) {
        // Fill densely, then thin out, so blocks split and then join or empty.
        const std::uint64_t span = round % 2 == 0 ? 5000 : 400;
        for (int step = 0; step < 20000; ++step) {
            // Keys are multiples of 16, so the look-ups one above and one below a key fall into
            // gaps.
            const std::uint64_t key = random() % span * 16;
            // Rounds 2 and 5 mix three tries to insert with one to erase; the others insert for
            // 12000 steps and erase for 8000. Entries left over carry into the next round.
            const bool grow = (round % 3 == 2) ? random() % 4 != 0 : step < 12000;
            if (grow && plain.count(key) == 0) {
                const std::uint64_t value = random();
                index.Insert(key, value);
                plain.emplace(key, value);
            } else if (!grow) {
                // Many of these keys are absent, so the false answer is tested as well.
                EXPECT_EQ(index.Erase(key), plain.erase(key) == 1) << key;
            }
            check(random() % (span * 16 + 32));
            if (HasFailure()) {
                return;
            }
        }
        ASSERT_EQ(index.Size(), plain.size());
        for (const auto& [key, value] : plain) {
            check(key);
            check(key + 1);
            if (key > 0) {
                check(key - 1);
            }
        }
    }
    // Erases from the lowest key up. The index goes first, while the iterator still holds the key.
    for (auto it = plain.begin(); it != plain.end(); it = plain.erase(it)) {
        ASSERT_TRUE(index.Erase(it->first));
    }
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.FindNotAbove(~std::uint64_t{0}), nullptr);
    EXPECT_FALSE(index.Erase(16));
}

// Look-ups at every edge a line, a block or a level of the index has: each key, the keys just
// around it and the extremes, with the keys added in the orders that fill blocks differently.
TEST(AreaIndex, AnswersAtLineBlockAndLevelEdges) {
    enum class Order { Rising, Falling, Alternating };
    struct Case {
        std::uint64_t keys;
        Order order;
        bool with_extremes;
    };
    // 8 keys a line, 64 a block, 8 lines a level: counts just past each, and enough blocks for
    // two and three levels.
    const Case cases[] = {
        {1, Order::Rising, false},      {8, Order::Rising, false},
        {9, Order::Falling, false},     {63, Order::Rising, false},
        {64, Order::Rising, true},      {65, Order::Falling, false},
        {520, Order::Rising, false},    {577, Order::Alternating, true},
        {4100, Order::Rising, true},    {4100, Order::Falling, false},
        {5000, Order::Alternating, false},
    };
    constexpr std::uint64_t Last = ~std::uint64_t{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, order " << static_cast<int>(c.order));
        Core::AreaIndex<std::uint64_t> index;
        std::map<std::uint64_t, std::uint64_t> plain;
        const auto add = [&](std::uint64_t key) {
            // For Last the product wraps around, but index and map get the same wrapped value.
            index.Insert(key, key * 3 + 1);
            plain.emplace(key, key * 3 + 1);
        };
        for (std::uint64_t i = 0; i < c.keys; ++i) {
            std::uint64_t n = i;
            if (c.order == Order::Falling) {
                n = c.keys - 1 - i;
            } else if (c.order == Order::Alternating) {
                // Takes turns from both ends towards the middle: five keys come as 0, 4, 1, 3, 2.
                n = i % 2 == 0 ? i / 2 : c.keys - 1 - i / 2;
            }
            // Starting at 16 leaves 0 free as an extreme key, and steps of 4 leave gaps between
            // neighbours.
            add(16 + n * 4);
        }
        if (c.with_extremes) {
            add(0);
            add(Last);
        }
        const auto expect = [&](std::uint64_t key) {
            const std::uint64_t* found = index.FindNotAbove(key);
            const auto after = plain.upper_bound(key);
            if (after == plain.begin()) {
                EXPECT_EQ(found, nullptr) << key;
            } else if (found == nullptr) {
                ADD_FAILURE() << "nothing found for " << key;
            } else {
                EXPECT_EQ(*found, std::prev(after)->second) << key;
            }
        };
        expect(0);
        expect(Last);
        expect(Last - 1);
        for (const auto& [key, value] : plain) {
            expect(key);
            // For the key Last this wraps to 0, which is still a valid look-up.
            expect(key + 1);
            if (key > 0) {
                expect(key - 1);
            }
        }
        // Two of every three keys taken away: blocks fall under a quarter, join and empty, and
        // the levels shrink, under the look-ups.
        for (std::uint64_t i = 0; i < c.keys; ++i) {
            // The third key of each three stays: of eight keys, 24 and 36 are left.
            if (i % 3 == 2) {
                continue;
            }
            const std::uint64_t key = 16 + i * 4;
            EXPECT_TRUE(index.Erase(key));
            plain.erase(key);
            // The erased key must now give its predecessor, or null if none is left, and the key
            // after it must still answer correctly.
            expect(key);
            expect(key + 4);
        }
        EXPECT_EQ(index.Size(), plain.size());
        for (const auto& [key, value] : plain) {
            expect(key);
            expect(key - 1);
        }
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace MemoryTest
