// Random Lua 5.2 prototypes (counts, constants, strings, code) and coroutine call records for
// the script timers' load, wait, setTransform and frame callbacks. The records sit at the end of
// a guest mapping, so a read past them is refused by the guest memory checks or faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "core/memory.h"
#include "graphics/orvane/fixes/script_timers.h"
#include "graphics/orvane/hooks.h"

namespace {

// Turns each input into a Lua prototype in guest memory, passes it to OnScriptLoaded, then builds
// a coroutine whose call records lead back to that prototype through a closure. The other
// callbacks run on that coroutine in a fixed order, and the prototype is released last. Input
// supplies the values and Space the memory. The mapping and the image are made once and shared by
// all runs, so the unit's state is reset and the record area zeroed before anything is built.
constexpr std::uint64_t MappingBytes = 1 << 20;
// The game values the unit reads through the game base lie this far into the image.
constexpr std::uint64_t ImageBytes = 0x1B7D000;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    template <typename T>
    T Take() {
        // Starting from zero lets the input run out at any point: with only the byte 0xAB left, a
        // four-byte Take gives 0xAB on a little-endian machine, and later ones give 0.
        T value{};
        const std::size_t n = std::min(size, sizeof(T));
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

// The rows the unit knows, so that the fuzzer reaches the matching paths often.
constexpr std::int32_t Rows[][3] = {{1056, 1068, 20},  {233, 245, 19},    {708, 777, 111},
                                    {1261, 1459, 339}, {529, 562, 43},    {219, 277, 90},
                                    {1938, 1945, 13},  {109, 116, 18},    {149, 154, 14},
                                    {239, 282, 84},    {206, 1291, 1792}, {1040, 1079, 51}};
constexpr const char* Names[] = {"_RESET_TIMER_DAT", "time", "des_point", "x"};

struct Space {
    std::uint8_t* start;
    std::uint64_t used = 0;
    std::uint8_t* Take(std::uint64_t bytes) {
        std::uint8_t* p = start + used;
        // Rounding keeps each record 16-byte aligned: the 0x18 + 4 = 28 bytes for "time" advance
        // by 32. No limit is checked, so the caller's reserved byte count must cover every record.
        used += (bytes + 15) & ~std::uint64_t{15};
        return p;
    }
};

std::uint8_t* Mapping() {
    static std::uint8_t* mapping = [] {
        Core::VAddr out = 0;
        Core::MemoryManager::Instance().MapMemory(&out, {.size = MappingBytes,
                                                         .prot = Core::MemoryProt::CpuReadWrite,
                                                         .type = Core::VirtualAreaType::Code,
                                                         .name = "fuzz"});
        return reinterpret_cast<std::uint8_t*>(out);
    }();
    return mapping;
}

std::uint64_t Image() {
    static const std::uint64_t image =
        reinterpret_cast<std::uint64_t>(mmap(nullptr, ImageBytes, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t* mapping = Mapping();
    const std::uint64_t image = Image();
    if (mapping == nullptr) {
        return 0;
    }
    Input in{data, size};
    const auto flags = in.Take<std::uint8_t>();
    Orvane::ScriptTimersDetail::Reset();
    Orvane::ScriptTimersDetail::Set(image, true, (flags & 1) != 0);
    auto* values = reinterpret_cast<std::uint8_t*>(image);
    values[0x1F7C608 - Orvane::Hooks::LinkBase] = (flags >> 1) & 1;

    // What the records need, laid out so that they end where the mapping ends.
    const std::uint32_t constants = in.Take<std::uint8_t>() % 33;
    const std::uint32_t code = in.Take<std::uint8_t>() % 65;
    std::vector<std::uint8_t> block;
    // The 32 * 40 is for string records. The longest name needs 0x18 + 16 = 40 bytes, rounded to
    // 48, so 32 of them take 256 more. The coroutine's records use 0x4D0 of the 0x600, and the 304
    // left over cover that. Recheck this sum when adding a record or a longer name.
    const std::uint64_t bytes = 0x70 + 16 * constants + 4 * code + 32 * 40 + 0x400 + 0x200;
    Space space{mapping + MappingBytes - ((bytes + 15) & ~std::uint64_t{15}) - 16 * 64};
    // The memory still holds the last run's records, and fields not written below must read as
    // zero, such as the outermost call's link to a previous one.
    std::memset(space.start, 0, mapping + MappingBytes - space.start);

    std::uint8_t* proto = space.Take(0x70);
    std::uint8_t* k = space.Take(16 * constants);
    std::uint8_t* words = space.Take(4 * code);
    const auto row = in.Take<std::uint8_t>();
    std::int32_t numbers[3];
    // Bytes below 200 choose a known row: 14 gives 14 % 12 = 2, the row 708, 777, 111. The others
    // draw all three numbers from the input.
    if (row < 200) {
        std::memcpy(numbers, Rows[row % std::size(Rows)], 12);
    } else {
        numbers[0] = in.Take<std::int32_t>();
        numbers[1] = in.Take<std::int32_t>();
        numbers[2] = in.Take<std::int32_t>();
    }
    // The declared counts may lie about the arrays behind them.
    std::int32_t declared_k = static_cast<std::int32_t>(constants);
    if ((flags & 4) != 0) {
        declared_k = in.Take<std::int32_t>();
    }
    // Without bit 3 the declared count is the true number of words. With it the row's own count
    // stays, so 1792 can be declared over at most 64 words.
    if ((flags & 8) == 0) {
        numbers[2] = static_cast<std::int32_t>(code);
    }
    std::memcpy(proto + 0x54, &declared_k, 4);
    std::memcpy(proto + 0x58, &numbers[2], 4);
    std::memcpy(proto + 0x68, &numbers[0], 8);
    const std::uint64_t k_at =
        (flags & 16) != 0 ? in.Take<std::uint64_t>() : reinterpret_cast<std::uint64_t>(k);
    const auto code_at = reinterpret_cast<std::uint64_t>(words);
    std::memcpy(proto + 0x10, &k_at, 8);
    std::memcpy(proto + 0x18, &code_at, 8);
    for (std::uint32_t i = 0; i < constants; ++i) {
        const auto kind = in.Take<std::uint8_t>();
        std::uint8_t* c = k + 16 * i;
        // The low two bits choose the kind of constant, the rest the choice within it. 0x84 is a
        // string: 33 % 4 = 1 picks "time", and the top bit takes the declared length from the
        // input while four characters are stored.
        if (kind % 4 == 0) {
            // A string record of its own, its length declared by the input.
            const char* name = Names[kind / 4 % std::size(Names)];
            const std::uint64_t length = std::strlen(name);
            std::uint8_t* s = space.Take(0x18 + length);
            const std::uint64_t declared = (kind & 0x80) != 0 ? in.Take<std::uint64_t>() : length;
            std::memcpy(s + 0x10, &declared, 8);
            std::memcpy(s + 0x18, name, length);
            const auto at = reinterpret_cast<std::uint64_t>(s);
            std::memcpy(c, &at, 8);
            const std::int32_t tag = 0x44;
            std::memcpy(c + 8, &tag, 4);
        } else if (kind % 4 == 1) {
            const double choices[] = {-1.0, 1.0, 0.0, 0.001, 0.0015, 0.002, 0.003};
            const double v = choices[kind / 4 % std::size(choices)];
            std::memcpy(c, &v, 8);
            const std::int32_t tag = 3;
            std::memcpy(c + 8, &tag, 4);
        } else {
            const auto value = in.Take<std::uint64_t>();
            const auto tag = in.Take<std::int32_t>();
            std::memcpy(c, &value, 8);
            std::memcpy(c + 8, &tag, 4);
        }
    }
    for (std::uint32_t i = 0; i < code; ++i) {
        const auto word = in.Take<std::uint32_t>();
        std::memcpy(words + 4 * i, &word, 4);
    }
    Orvane::Hooks::WrapArguments loaded{};
    loaded.rsi = reinterpret_cast<std::uint64_t>(proto);
    Orvane::ScriptTimers::OnScriptLoaded(0, &loaded, 0);

    // A coroutine waiting in a native function called by a script function: n, p, q, the
    // closure's stack slot, the closure, the object setTransform moves.
    std::uint8_t* state = space.Take(0x40);
    std::uint8_t* calls = space.Take(3 * 0x40);
    std::uint8_t* slots = space.Take(0x40);
    std::uint8_t* closure = space.Take(0x20);
    std::uint8_t* holder = space.Take(0x40);
    std::uint8_t* object = space.Take(0x330);
    const auto address = [](const void* p) { return reinterpret_cast<std::uint64_t>(p); };
    // The three calls are linked from the innermost outwards through the field at 0x10, which is
    // the previous link in Lua 5.2's 64-bit CallInfo. The link of q stays 0 and ends the chain.
    const std::uint64_t n = address(calls), p = n + 0x40, q = n + 0x80;
    std::memcpy(state + 0x20, &n, 8);
    std::memcpy(calls + 0x10, &p, 8);
    std::memcpy(calls + 0x40 + 0x10, &q, 8);
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t slot = address(slots);
        std::memcpy(calls + 0x40 * i, &slot, 8);
        calls[0x40 * i + 0x22] = in.Take<std::uint8_t>();
        // This reaches up to 511 words in, while at most 64 exist, so the saved position may lie
        // well outside the code.
        const std::uint64_t pc = code_at + 4 * (in.Take<std::uint16_t>() % 512);
        std::memcpy(calls + 0x40 * i + 0x38, &pc, 8);
    }
    const std::uint64_t closure_at = address(closure), proto_at = address(proto);
    const std::uint64_t holder_at = (flags & 32) != 0 ? in.Take<std::uint64_t>() : address(holder);
    const std::uint64_t object_at = address(object);
    std::memcpy(slots, &closure_at, 8);
    std::memcpy(slots + 16, &holder_at, 8);
    std::memcpy(closure + 0x18, &proto_at, 8);
    std::memcpy(holder + 0x30, &object_at, 8);
    // Bit 6 points one of the three links at an arbitrary address, which a walk along the chain
    // must survive.
    if ((flags & 64) != 0) {
        const std::uint64_t wild = in.Take<std::uint64_t>();
        std::memcpy(calls + 0x40 * (in.Take<std::uint8_t>() % 3) + 0x10, &wild, 8);
    }
    Orvane::Hooks::Arguments registers{};
    registers.rdi = address(state);
    Orvane::ScriptTimers::OnSetTransform(0, &registers, 0);
    Orvane::ScriptTimers::OnWait(address(state));
    // Runs between OnWait and OnWaitDone, which get the same state address, so that it sees the
    // wait while it is open.
    Orvane::ScriptTimers::Interpolate();
    Orvane::ScriptTimers::OnWaitDone(address(state));
    Orvane::ScriptTimers::OnFrame();
    // The address OnScriptLoaded was given, passed again before the next run builds a different
    // prototype in the same memory.
    registers.rsi = proto_at;
    Orvane::ScriptTimers::OnScriptReleased(0, &registers, 0);
    return 0;
}
