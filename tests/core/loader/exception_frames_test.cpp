/*
 * Builds small program images in memory and checks what ReadExceptionFrames recovers from them.
 * FrameImage starts out with a header and two common entries; a test then appends descriptions,
 * may close the section with a zero length, may overwrite fields, and hands the bytes to the
 * reader. Records go at the end of one growing vector, so the order of calls is the order in the
 * section, and the offsets returned by the Add methods stay valid for later patching. One test
 * reads a well-formed section, the other a table of damaged ones and then header sizes that do not
 * fit.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/loader/exception_frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Core::Loader::ReadExceptionFrames;

template <typename T>
void Append(Bytes& out, T value) {
    // Copies the value's bytes in the host's order, with no alignment padding, so the caller
    // decides the exact layout.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

template <typename T>
void Put(Bytes& out, std::size_t at, T value) {
    // Overwrites in place and never grows the vector: `at + sizeof(T)` must not exceed its size.
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// An image as a compiler lays it out: code at 0x100 and 0x180, the frame header at 0x200
// (version 1, frame address pc-relative sdata4, no table), the frame section at 0x220 with one
// common entry and a description per function.
struct FrameImage {
    static constexpr std::uint64_t HeaderAt = 0x200;
    static constexpr std::uint64_t FramesAt = 0x220;
    // An index here is also the image offset, which is why the Add methods can use `bytes.size()`
    // as the address of the next record.
    Bytes bytes = Bytes(FramesAt, 0);
    std::size_t common_at = 0;
    std::size_t second_common_at = 0;

    FrameImage() {
        bytes[HeaderAt] = 1;
        bytes[HeaderAt + 1] = 0x1B; // pcrel | sdata4
        // 0xFF means "omitted" for both the entry count and the table, so the header ends after
        // the 4-byte frame address: 8 bytes, the size the tests pass.
        bytes[HeaderAt + 2] = 0xFF;
        bytes[HeaderAt + 3] = 0xFF;
        // Relative to the field itself, not to the header: 0x220 - 0x204 = 0x1C.
        Put<std::int32_t>(bytes, HeaderAt + 4,
                          static_cast<std::int32_t>(FramesAt - (HeaderAt + 4)));
        common_at = AddCommon("zR", {0x1B});
        second_common_at = AddCommon("zPLR", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x1B});
        // The personality encoding 0 (absolute, 8 bytes) with a null pointer.
    }

    std::size_t AddCommon(const std::string& augmentation, const Bytes& data) {
        const std::size_t at = bytes.size();
        Bytes body;
        Append<std::uint32_t>(body, 0); // a common entry
        body.push_back(1);              // version
        body.insert(body.end(), augmentation.begin(), augmentation.end());
        body.push_back(0);
        body.push_back(1);    // code alignment
        // A one-byte signed LEB128: bit 0x40 is the sign, so 0x78 - 0x80 = -8.
        body.push_back(0x78); // data alignment -8
        body.push_back(16);   // return address register
        // The length is a LEB128 number, so one byte holds it only below 0x80; the data used here
        // is 1 or 11 bytes long.
        body.push_back(static_cast<std::uint8_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        // Pads before the length is written, so the length covers the padding and the next record
        // starts 8-aligned. For "zR" the body grows from 13 to 20 bytes, 24 with its length word.
        while ((body.size() + 4) % 8 != 0) {
            body.push_back(0);
        }
        Append<std::uint32_t>(bytes, static_cast<std::uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return at;
    }

    // A description of [start, start + size) under the common entry at `common`; `lsda` as
    // the augmentation data when the entry has one (pc-relative sdata4).
    std::size_t AddFunction(std::uint64_t start, std::uint32_t size, std::size_t common,
                            std::optional<std::int32_t> lsda = std::nullopt) {
        const std::size_t at = bytes.size();
        Bytes body;
        // The distance back from this field, which follows the length word, to the common entry.
        // The first description lies at 0x258, so under the entry at 0x220 it stores 0x25C - 0x220
        // = 0x3C.
        Append<std::uint32_t>(body, static_cast<std::uint32_t>(at + 4 - common));
        const std::uint64_t field = at + 8;
        // The unsigned subtraction wraps for code that lies before the frames, and the cast keeps
        // the low 32 bits as a negative distance: 0x100 - 0x260 gives -0x160.
        Append<std::int32_t>(body, static_cast<std::int32_t>(start - field));
        Append<std::uint32_t>(body, size);
        if (lsda) {
            body.push_back(4);
            Append<std::int32_t>(body, *lsda);
        } else {
            body.push_back(0);
        }
        while ((body.size() + 4) % 8 != 0) {
            body.push_back(0);
        }
        Append<std::uint32_t>(bytes, static_cast<std::uint32_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return at;
    }

    // A record length of zero marks the end of the section, so this belongs after the last
    // AddFunction. Without it the section just stops where the bytes stop.
    void Terminate() {
        Append<std::uint32_t>(bytes, 0);
    }
};

TEST(ExceptionFramesTest, ReadsTheFunctionsOfEveryDescription) {
    FrameImage image;
    image.AddFunction(0x100, 0x40, image.common_at);
    image.AddFunction(0x180, 0x20, image.second_common_at, 0x10);
    // Same common entry as the function before, but the stored distance is zero. That must count
    // as "no table" and not as the address of the field itself.
    image.AddFunction(0x1A0, 0x10, image.second_common_at, 0);
    image.Terminate();
    const auto frames = ReadExceptionFrames(image.bytes, 0, FrameImage::HeaderAt, 8);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->header_offset, FrameImage::HeaderAt);
    EXPECT_EQ(frames->frames_offset, FrameImage::FramesAt);
    // The size runs through the 4-byte terminator, which is the last thing in the image.
    EXPECT_EQ(frames->frames_size, image.bytes.size() - FrameImage::FramesAt);
    ASSERT_EQ(frames->functions.size(), 3u);
    EXPECT_EQ(frames->functions[0].start, 0x100u);
    EXPECT_EQ(frames->functions[0].size, 0x40u);
    EXPECT_FALSE(frames->functions[0].has_landing_pads);
    EXPECT_EQ(frames->functions[1].start, 0x180u);
    EXPECT_TRUE(frames->functions[1].has_landing_pads);
    EXPECT_FALSE(frames->functions[2].has_landing_pads); // a null table names no pad
}

struct DamageCase {
    const char* name;
    std::function<void(FrameImage&)> damage;
    std::uint64_t low; // first readable offset
    bool header_usable;
    std::size_t functions; // read before and after the damage
};

// Damaged tables give what can be read, never a read outside the bytes handed in.
TEST(ExceptionFramesTest, DamagedTablesAreReadOnlyAsFarAsTheyHold) {
    const auto add_two = [](FrameImage& image) {
        image.AddFunction(0x100, 0x40, image.common_at);
        image.AddFunction(0x180, 0x20, image.common_at);
    };
    const DamageCase cases[] = {
        {"intact",
         [&](FrameImage& i) {
             add_two(i);
             i.Terminate();
         },
         0, true, 2},
        {"no terminator", [&](FrameImage& i) { add_two(i); }, 0, true, 2},
        {"header below the readable part", [&](FrameImage& i) { add_two(i); }, 0x204, false, 0},
        {"frame section below the readable part",
         [&](FrameImage& i) {
             add_two(i);
             // Points at 0x204 - 0x104 = 0x100, inside the image but below the first readable
             // offset 0x1F0.
             Put<std::int32_t>(i.bytes, FrameImage::HeaderAt + 4, -0x104);
         },
         0x1F0, false, 0},
        {"frame address past the end",
         [&](FrameImage& i) {
             add_two(i);
             Put<std::int32_t>(i.bytes, FrameImage::HeaderAt + 4, 0x7FFFFFF0);
         },
         0, false, 0},
        {"unknown header version",
         [&](FrameImage& i) {
             add_two(i);
             i.bytes[FrameImage::HeaderAt] = 2;
         },
         0, false, 0},
        {"length past the end",
         [&](FrameImage& i) {
             add_two(i);
             const std::size_t last = i.AddFunction(0x1C0, 8, i.common_at);
             // Replaces the length of the third record, so the two before it must still be
             // reported.
             Put<std::uint32_t>(i.bytes, last, 0x7FFFFFF0);
         },
         0, true, 2},
        {"common entry out of the section",
         [&](FrameImage& i) {
             add_two(i);
             const std::size_t bad = i.AddFunction(0x1C0, 8, i.common_at);
             Put<std::uint32_t>(i.bytes, bad + 4, 0x7FFFFFF0);
             i.Terminate();
         },
         0, true, 2},
        {"description pointing at a description",
         [&](FrameImage& i) {
             const std::size_t first = i.AddFunction(0x100, 0x40, i.common_at);
             // `first` is a description, with a nonzero word where a common entry has 0, so this
             // function has no usable common entry and only the first one counts.
             i.AddFunction(0x180, 0x20, first);
             i.Terminate();
         },
         0, true, 1},
        {"unknown pointer encoding",
         [&](FrameImage& i) {
             const std::size_t common = i.AddCommon("zR", {0x0F});
             // Comes first on purpose: the reader has to skip this function and still find the one
             // after it.
             i.AddFunction(0x100, 0x40, common);
             i.AddFunction(0x180, 0x20, i.common_at);
             i.Terminate();
         },
         0, true, 1},
        {"64-bit length mark without its length",
         [&](FrameImage& i) {
             add_two(i);
             // 0xFFFFFFFF announces an 8-byte length, and the bytes end right after it.
             Append<std::uint32_t>(i.bytes, 0xFFFFFFFF);
         },
         0, true, 2},
    };
    for (const DamageCase& test : cases) {
        SCOPED_TRACE(test.name);
        FrameImage image;
        test.damage(image);
        // Drops the first `low` bytes but passes `low` as the base, so the header offset stays
        // image-wide in each case.
        const std::span<const std::uint8_t> readable(image.bytes.data() + test.low,
                                                     image.bytes.size() - test.low);
        const auto frames = ReadExceptionFrames(readable, test.low, FrameImage::HeaderAt, 8);
        ASSERT_EQ(frames.has_value(), test.header_usable);
        if (frames) {
            EXPECT_EQ(frames->functions.size(), test.functions);
            EXPECT_LE(frames->frames_offset + frames->frames_size, image.bytes.size());
        }
    }
    // A header size too small for its fields, or reaching past the bytes.
    FrameImage image;
    add_two(image);
    EXPECT_FALSE(ReadExceptionFrames(image.bytes, 0, FrameImage::HeaderAt, 2));
    EXPECT_FALSE(ReadExceptionFrames(image.bytes, 0, FrameImage::HeaderAt, image.bytes.size()));
    // The offset plus 8 wraps around to 5, so a check that merely adds the two and compares with
    // the end would accept it.
    EXPECT_FALSE(ReadExceptionFrames(image.bytes, 0, ~std::uint64_t{0} - 2, 8));
}

} // namespace
