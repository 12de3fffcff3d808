// Values a game may leave in the handle of a kernel object that lead to no object of the
// handle's kind, and a runner that hands each to the kind's calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

namespace KernelTest {

struct MadeUpValue {
    const char* what;
    std::uintptr_t value;
};

// `live` is a live object's handle value and `destroyed` one kept in a copy of a handle since its
// object was destroyed; `elsewhere` adds addresses the caller has (guest memory, say).
inline std::vector<MadeUpValue> MadeUpValues(std::uintptr_t live, std::uintptr_t destroyed,
                                             std::initializer_list<MadeUpValue> elsewhere = {}) {
    static std::array<std::uint64_t, 64> unrelated{};
    static const std::uintptr_t hole = [] {
        void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(page, MAP_FAILED);
        EXPECT_EQ(munmap(page, 4096), 0);
        return reinterpret_cast<std::uintptr_t>(page);
    }();
    std::vector<MadeUpValue> values{elsewhere};
    values.push_back(
        {"a host variable of something else", reinterpret_cast<std::uintptr_t>(unrelated.data())});
    values.push_back({"an address where nothing is mapped", hole});
    values.push_back({"inside a live object, off its start", live + 8});
    values.push_back({"a destroyed object", destroyed});
    return values;
}

// A live object made by `init`, and the values beside it: `init` makes a second object, whose
// handle value is kept as the destroyed one once `destroy` has freed it.
template <typename Handle>
struct Made {
    Handle live;
    std::vector<MadeUpValue> values;
};
template <typename Handle, typename Init, typename Destroy>
Made<Handle> MakeBesideMadeUpValues(Init init, Destroy destroy,
                                    std::initializer_list<MadeUpValue> elsewhere = {}) {
    Handle live{};
    Handle gone{};
    EXPECT_EQ(init(&live), 0);
    EXPECT_EQ(init(&gone), 0);
    const auto kept = reinterpret_cast<std::uintptr_t>(gone);
    EXPECT_EQ(destroy(&gone), 0);
    return {live, MadeUpValues(reinterpret_cast<std::uintptr_t>(live), kept, elsewhere)};
}

template <typename Handle>
struct HandleCall {
    const char* call;
    std::function<int(Handle*)> body;
    int expected;
};

// Every call on every value answers as for a bad handle and leaves the handle as it was.
template <typename Handle>
void ExpectEachRefused(const std::vector<MadeUpValue>& values,
                       std::initializer_list<HandleCall<Handle>> calls) {
    for (const MadeUpValue& value : values) {
        SCOPED_TRACE(value.what);
        for (const HandleCall<Handle>& call : calls) {
            Handle handle = reinterpret_cast<Handle>(value.value);
            EXPECT_EQ(call.body(&handle), call.expected) << call.call;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle), value.value) << call.call;
        }
    }
}

} // namespace KernelTest
