// The Lite runtime's module reading, file names, size classes and pass grids, without a device.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/qln_fsr3/fsr4_bridge.h"
#include "graphics/qln_fsr3/fsr4_lite_reflect.h"
#include "graphics/qln_fsr3/fsr4_lite_upscaler.h"

namespace {

namespace Lite = Orvane::Fsr4Lite;

// Builds a module word by word; ids count up from 1 and the bound is set when taken.
struct Module {
    // The five SPIR-V header words: magic, version, generator, id bound and schema. The bound at
    // index 3 stays 0 until Take() fills it, and the first instruction lands at index 5, which the
    // malformed-module cases rely on when they damage w[5].
    std::vector<std::uint32_t> w{0x07230203, 0x00010500, 0, 0, 0};
    std::uint32_t next = 1;

    // Appends one instruction: the high half of its first word is the length in words, that word
    // included, and the low half the opcode. Op(22, {1, 32}) gives 3 << 16 | 22 = 0x00030016. The
    // first operand comes back because in type instructions it is the result id; for a variable
    // (59) it is the pointer type instead, so callers must take the variable's id themselves.
    std::uint32_t Op(std::uint32_t op, std::vector<std::uint32_t> operands) {
        w.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | op);
        w.insert(w.end(), operands.begin(), operands.end());
        return operands.empty() ? 0 : operands[0];
    }
    // Post-increment keeps `next` one above the highest id handed out, which is what SPIR-V wants
    // as the bound.
    std::uint32_t Id() {
        return next++;
    }
    std::uint32_t Float() {
        return Op(22, {Id(), 32});
    }
    // `sampled` is the operand the reflection tells images apart by: 1 goes with a sampler, 2 is a
    // storage image, and 0 leaves it open until run time, which the tests expect to be refused.
    // The float type is emitted first so that the image refers to an id already declared.
    std::uint32_t Image(std::uint32_t sampled) {
        const std::uint32_t f = Float();
        return Op(25, {Id(), f, 1, 0, 0, 0, sampled, 0});
    }
    std::uint32_t Sampler() {
        return Op(26, {Id()});
    }
    // The BufferBlock decoration (3) is the older way of marking a storage buffer: the struct
    // stays in Uniform storage, and only this decoration separates it from a uniform block. So
    // Struct(true) at binding 21 is expected to pass as a storage buffer and Struct(false) there
    // to fail.
    std::uint32_t Struct(bool buffer_block) {
        const std::uint32_t f = Float();
        const std::uint32_t s = Op(30, {Id(), f});
        if (buffer_block) {
            Op(71, {s, 3});
        }
        return s;
    }
    std::uint32_t Pointer(std::uint32_t storage, std::uint32_t type) {
        return Op(32, {Id(), storage, type});
    }
    // A variable of `type` in `storage`, at set 0 and `binding`.
    std::uint32_t Variable(std::uint32_t storage, std::uint32_t type, std::uint32_t binding) {
        // Every call makes its own pointer type, so two variables of one type share nothing but
        // that type. The set (34) and binding (33) decorations follow the variable here, so a
        // reader cannot settle a variable's slot at the moment it meets the declaration.
        const std::uint32_t p = Pointer(storage, type);
        const std::uint32_t v = Id();
        Op(59, {p, v, storage});
        Op(71, {v, 34, 0});
        Op(71, {v, 33, binding});
        return v;
    }
    std::vector<std::uint32_t> Take() {
        // Ids 1 to next - 1 are in use, so `next` is the smallest valid bound. The words are
        // returned as a copy, and the builder keeps its own.
        w[3] = next;
        return w;
    }
};

// Storage class numbers as SPIR-V defines them, for the pointer and variable operands.
constexpr std::uint32_t UniformConstant = 0, Uniform = 2, StorageBuffer = 12, Workgroup = 4;

// The length is passed in bytes, hence the factor 4. `out` may be left null when only the verdict
// matters.
std::int32_t Reflect(const std::vector<std::uint32_t>& words, Lite::Reflection* out = nullptr,
                     std::uint32_t pass = 0) {
    return Lite::ReflectSpirv({words.data(), words.size() * 4}, pass, out);
}

// Each case declares one resource, mostly at or just past the edge of a binding range. The
// accepted edges are 0 and 20 for sampled images, 128 and 140 for storage images, 21 and 141 for
// storage buffers, 256 and 257 for uniform blocks, and 320 for a sampler. A kind placed in another
// kind's range must be refused, not reinterpreted.
TEST(Fsr4LiteReflect, EveryKindAtEveryRangeOfTheConvention) {
    struct Case {
        const char* what;
        std::function<void(Module&)> declare;
        bool keeps;
        // Refused cases leave this at 0, so their check of `used` reads slot 0 whatever binding
        // they declared.
        std::uint32_t binding = 0;
        VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLER;
    };
    const std::vector<Case> cases{
        {"sampled image at 0", [](Module& m) { m.Variable(UniformConstant, m.Image(1), 0); }, true,
         0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {"sampled image at 20", [](Module& m) { m.Variable(UniformConstant, m.Image(1), 20); },
         true, 20, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {"sampled image at 21", [](Module& m) { m.Variable(UniformConstant, m.Image(1), 21); },
         false},
        {"storage image at 128", [](Module& m) { m.Variable(UniformConstant, m.Image(2), 128); },
         true, 128, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {"storage image at 140", [](Module& m) { m.Variable(UniformConstant, m.Image(2), 140); },
         true, 140, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {"storage image at 127", [](Module& m) { m.Variable(UniformConstant, m.Image(2), 127); },
         false},
        {"storage image at 141", [](Module& m) { m.Variable(UniformConstant, m.Image(2), 141); },
         false},
        {"image of unknown sampling", [](Module& m) { m.Variable(UniformConstant, m.Image(0), 0); },
         false},
        {"storage buffer at 21", [](Module& m) { m.Variable(StorageBuffer, m.Struct(false), 21); },
         true, 21, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"storage buffer at 141",
         [](Module& m) { m.Variable(StorageBuffer, m.Struct(false), 141); }, true, 141,
         VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"storage buffer at 256",
         [](Module& m) { m.Variable(StorageBuffer, m.Struct(false), 256); }, false},
        {"buffer block at 21", [](Module& m) { m.Variable(Uniform, m.Struct(true), 21); }, true, 21,
         VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"buffer block at 141", [](Module& m) { m.Variable(Uniform, m.Struct(true), 141); }, true,
         141, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"buffer block at 257", [](Module& m) { m.Variable(Uniform, m.Struct(true), 257); }, false},
        {"uniform block at 256", [](Module& m) { m.Variable(Uniform, m.Struct(false), 256); }, true,
         256, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {"uniform block at 257", [](Module& m) { m.Variable(Uniform, m.Struct(false), 257); }, true,
         257, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {"uniform block at 21", [](Module& m) { m.Variable(Uniform, m.Struct(false), 21); }, false},
        {"uniform block at 258", [](Module& m) { m.Variable(Uniform, m.Struct(false), 258); },
         false},
        {"uniform of an image", [](Module& m) { m.Variable(Uniform, m.Image(1), 256); }, false},
        {"sampler at 320", [](Module& m) { m.Variable(UniformConstant, m.Sampler(), 320); }, true,
         320, VK_DESCRIPTOR_TYPE_SAMPLER},
        {"sampler at 0", [](Module& m) { m.Variable(UniformConstant, m.Sampler(), 0); }, false},
        {"binding 321", [](Module& m) { m.Variable(UniformConstant, m.Sampler(), 321); }, false},
        {"combined image-sampler at 0",
         [](Module& m) {
             // The image type is declared before the type that wraps it. The combined type must be
             // refused at 0, where a plain sampled image passes, and at 320, where a plain sampler
             // does.
             const std::uint32_t image = m.Image(1);
             m.Variable(UniformConstant, m.Op(27, {m.Id(), image}), 0);
         },
         false},
        {"combined image-sampler at 320",
         [](Module& m) {
             const std::uint32_t image = m.Image(1);
             m.Variable(UniformConstant, m.Op(27, {m.Id(), image}), 320);
         },
         false},
        {"array of sampled images",
         [](Module& m) {
             // The array is looked through to its element type, so it counts as a sampled image.
             // Its length operand is 0, which is no valid id, and the case still has to pass: the
             // length plays no part in the verdict.
             const std::uint32_t image = m.Image(1);
             m.Variable(UniformConstant, m.Op(28, {m.Id(), image, 0}), 5);
         },
         true, 5, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {"runtime array of storage buffers",
         [](Module& m) {
             // The same unwrapping for an array without a length, this time around a struct in
             // StorageBuffer storage.
             const std::uint32_t s = m.Struct(false);
             m.Variable(StorageBuffer, m.Op(29, {m.Id(), s}), 141);
         },
         true, 141, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"workgroup memory with a binding",
         [](Module& m) { m.Variable(Workgroup, m.Struct(false), 256); }, false},
        {"pointer to itself",
         [](Module& m) {
             // Built by hand because Pointer() takes a new id for its result and so cannot name
             // itself as its target. Following the type from here leads back to the same id, and
             // the module must be refused without looping.
             const std::uint32_t p = m.Id();
             m.Op(32, {p, UniformConstant, p});
             const std::uint32_t v = m.Id();
             m.Op(59, {p, v, UniformConstant});
             m.Op(71, {v, 34, 0});
             m.Op(71, {v, 33, 0});
         },
         false},
        {"arrays through each other",
         [](Module& m) {
             // Both ids are taken before either array is written, so that each can name the other.
             // Unwrapping goes a, b, a and so on without reaching an element type; it has to end
             // in a refusal.
             const std::uint32_t a = m.Id(), b = m.Id();
             m.Op(28, {a, b, 0});
             m.Op(28, {b, a, 0});
             m.Variable(UniformConstant, a, 0);
         },
         false},
        {"type beyond the bound",
         [](Module& m) {
             // Only ids 1 and 2 are taken here, so the bound is 3 and 0x7FFF lies far outside it.
             // The type must be refused and not used to look up a definition.
             const std::uint32_t p = m.Id();
             m.Op(32, {p, UniformConstant, 0x7FFF});
             const std::uint32_t v = m.Id();
             m.Op(59, {p, v, UniformConstant});
             m.Op(71, {v, 34, 0});
             m.Op(71, {v, 33, 0});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh builder per case, so ids start at 1 and no declaration carries over.
        Module m;
        c.declare(m);
        const std::vector<std::uint32_t> words = m.Take();
        Lite::Reflection out;
        // Filled with a non-zero pattern so that the zero counts and flags checked below can only
        // come from the call itself, also when it refuses the module.
        std::memset(&out, 0xAB, sizeof(out));
        const std::int32_t result = Reflect(words, &out);
        // The check without a reflection result must agree with the full walk. It is asked about
        // pass 9 while Reflect used pass 0, so the verdict on these modules must not depend on
        // which of the two is named.
        EXPECT_EQ(Lite::CheckSpirv({words.data(), words.size() * 4}, 9), result);
        if (!c.keeps) {
            EXPECT_EQ(result, Lite::BadModule);
            EXPECT_EQ(out.binding_count, 0u);
            EXPECT_EQ(out.used[c.binding], 0u);
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(out.binding_count, 1u);
        EXPECT_EQ(out.bindings[0].binding, c.binding);
        EXPECT_EQ(out.bindings[0].descriptorType, c.type);
        // One descriptor for the array cases too: the array's length is not carried into the
        // layout.
        EXPECT_EQ(out.bindings[0].descriptorCount, 1u);
        EXPECT_EQ(out.bindings[0].stageFlags, VK_SHADER_STAGE_COMPUTE_BIT);
        EXPECT_EQ(out.bindings[0].pImmutableSamplers, nullptr);
        // The whole table is compared, not just the declared slot, so a stray flag or a slot still
        // holding the 0xAB pattern shows up with its index.
        for (std::uint32_t b = 0; b < Lite::BindingSlots; ++b) {
            EXPECT_EQ(out.used[b], b == c.binding ? 1u : 0u) << b;
        }
    }
}

TEST(Fsr4LiteReflect, SetsDecorationsAndSharedBindings) {
    // Builds a sampled image variable with no decorations and leaves those to the caller, since
    // Variable() would always add both a set and a binding. The ids come out as float 1, image 2,
    // pointer 3 and variable 4.
    const auto with = [](const std::function<void(Module&, std::uint32_t)>& decorate) {
        Module m;
        const std::uint32_t image = m.Image(1);
        const std::uint32_t p = m.Pointer(UniformConstant, image);
        const std::uint32_t v = m.Id();
        m.Op(59, {p, v, UniformConstant});
        decorate(m, v);
        return m.Take();
    };
    // Set 1, no set, and a Binding literal cut short are refused or ignored as the walk reads them.
    EXPECT_EQ(Reflect(with([](Module& m, std::uint32_t v) {
                  // Binding 4 is valid for a sampled image, so set 1 is the only reason for the
                  // refusal.
                  m.Op(71, {v, 34, 1});
                  m.Op(71, {v, 33, 4});
              })),
              Lite::BadModule);
    EXPECT_EQ(Reflect(with([](Module& m, std::uint32_t v) {
                  // A missing set is not taken to mean set 0: a variable with a binding has to
                  // name its set.
                  m.Op(71, {v, 33, 4});
              })),
              Lite::BadModule);
    // A variable without a Binding does not count, whatever it is.
    Lite::Reflection out;
    EXPECT_EQ(Reflect(with([](Module& m, std::uint32_t v) { m.Op(71, {v, 34, 0}); }), &out), 0);
    EXPECT_EQ(out.binding_count, 0u);
    // A Binding decoration one word short is skipped like any short instruction.
    EXPECT_EQ(Reflect(with([](Module& m, std::uint32_t v) {
                          m.Op(71, {v, 34, 0});
                          // Op() counts the operands it is given, so this instruction says 3 words
                          // where a full Binding decoration has 4. The walk can still step over it
                          // correctly, and the variable ends up without a binding.
                          m.Op(71, {v, 33});
                      }),
                      &out),
              0);
    EXPECT_EQ(out.binding_count, 0u);

    // Two variables on binding 4.
    Module twice;
    const std::uint32_t image = twice.Image(1);
    // Two separate variables with the same type and slot: sharing a binding is refused even when
    // both agree on the kind.
    twice.Variable(UniformConstant, image, 4);
    twice.Variable(UniformConstant, image, 4);
    EXPECT_EQ(Reflect(twice.Take()), Lite::BadModule);

    // A full pass: bindings come in id order, flags for each, others ignored.
    Module pass;
    pass.Variable(Uniform, pass.Struct(false), 257);
    pass.Variable(UniformConstant, pass.Image(2), 131);
    pass.Variable(UniformConstant, pass.Sampler(), 320);
    pass.Variable(StorageBuffer, pass.Struct(false), 21);
    // Storage class 1 is a shader input, not a descriptor. It has no binding either, so it must
    // add nothing to the four resources above.
    const std::uint32_t input = pass.Pointer(1, pass.Float());
    pass.Op(59, {input, pass.Id(), 1});
    // Decorations of ids at or past the bound are skipped.
    pass.Op(71, {0xFFFFF, 33, 0});
    const std::vector<std::uint32_t> words = pass.Take();
    ASSERT_EQ(Reflect(words, &out, 3), 0);
    ASSERT_EQ(out.binding_count, 4u);
    // The expected order 257, 131, 320, 21 is the order of declaration. Sorting by binding number
    // would give 21 first, so code that needs a given slot must read `binding` and not rely on the
    // position.
    EXPECT_EQ(out.bindings[0].binding, 257u);
    EXPECT_EQ(out.bindings[1].binding, 131u);
    EXPECT_EQ(out.bindings[2].binding, 320u);
    EXPECT_EQ(out.bindings[3].binding, 21u);
    EXPECT_EQ(out.used[257] + out.used[131] + out.used[320] + out.used[21], 4u);
}

TEST(Fsr4LiteReflect, MalformedModulesAndHeaders) {
    Module m;
    m.Variable(UniformConstant, m.Image(1), 0);
    // The sound module each case starts from: 33 words, or 132 bytes, made of the header, the
    // float, image and pointer types, the variable and its two decorations. It is checked first,
    // so that a later refusal is due to the damage done to it.
    const std::vector<std::uint32_t> good = m.Take();
    ASSERT_EQ(Reflect(good), 0);

    // The header alone reflects to nothing and keeps to the convention.
    Lite::Reflection out;
    // Twenty bytes is the shortest accepted module. The copied bound is still 5, so it passes the
    // bound check although no instruction follows.
    const std::vector<std::uint32_t> header(good.begin(), good.begin() + 5);
    EXPECT_EQ(Reflect(header, &out), 0);
    EXPECT_EQ(out.binding_count, 0u);

    // `spoil` changes the words, the claimed byte length and the pass number independently, so a
    // case can shorten the length without resizing the vector. The cases only ever lower the
    // length, which keeps it inside the real buffer.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint32_t>&, std::uint64_t&, std::uint32_t&)> spoil;
    };
    // Some of the numbers: 132 - 2 = 130 bytes is no multiple of 4, and 16 bytes is one word less
    // than the header. Clearing the high half of w[5] leaves the first instruction with length 0,
    // on which a walk would never advance. Taking 4 bytes off leaves 3 words for a last
    // instruction that claims 4.
    const std::vector<Case> cases{
        {"bytes not whole words", [](auto&, std::uint64_t& bytes, auto&) { bytes -= 2; }},
        {"four words", [](auto&, std::uint64_t& bytes, auto&) { bytes = 16; }},
        {"another magic", [](auto& w, auto&, auto&) { w[0] = 0x03022307; }},
        {"bound 0", [](auto& w, auto&, auto&) { w[3] = 0; }},
        {"bound above 0x100000", [](auto& w, auto&, auto&) { w[3] = 0x100001; }},
        {"pass 10", [](auto&, auto&, std::uint32_t& pass) { pass = 10; }},
        {"word count 0", [](auto& w, auto&, auto&) { w[5] &= 0xFFFF; }},
        {"word count past the end", [](auto& w, auto&, auto&) { w.back() = 0x00090047; }},
        {"last instruction cut", [](auto&, std::uint64_t& bytes, auto&) { bytes -= 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied anew for each case, so the damage does not add up.
        std::vector<std::uint32_t> words = good;
        std::uint64_t bytes = words.size() * 4;
        std::uint32_t pass = 0;
        c.spoil(words, bytes, pass);
        std::memset(&out, 0xAB, sizeof(out));
        EXPECT_EQ(Lite::ReflectSpirv({words.data(), bytes}, pass, &out), Lite::BadModule);
        // A refusal must also clear the result, so a caller never sees bindings from a
        // half-finished walk or an earlier call.
        EXPECT_EQ(out.binding_count, 0u);
        EXPECT_EQ(out.used[0], 0u);
    }
    // 20 bytes would be enough for a header, so the length cannot be what causes this refusal.
    EXPECT_EQ(Lite::ReflectSpirv({nullptr, 20}, 0, &out), Lite::BadModule);
    // The bridge's check gives the same answers.
    EXPECT_EQ(Orvane::PortableFsr3::CheckFsr4Spirv({good.data(), good.size() * 4}, 0), 0);
    EXPECT_EQ(Orvane::PortableFsr3::CheckFsr4Spirv({good.data(), 6}, 0), Lite::BadModule);
}

TEST(Fsr4LiteFiles, NamesClassesAndWorkBuffers) {
    Lite::FileSet set{};
    // Model 4 selects the ultraperf names. The size class goes into the pass names but not into
    // the initializer's name, so one initializer serves a model at every size.
    ASSERT_TRUE(Lite::FileName(4, 3840, 2160, &set));
    EXPECT_STREQ(set.size_class, "2160");
    for (std::uint32_t p = 0; p < Lite::PassCount; ++p) {
        EXPECT_EQ(std::string(set.pass_file_names[p]),
                  "fsr4_lite_ultraperf_2160_pass" + std::to_string(p) + ".spv");
    }
    EXPECT_STREQ(set.initializer_file_name, "fsr4_lite_ultraperf_initializer.bin");
    // The same set is filled again, now for model 0 and a smaller class, so every name checked
    // here must have been overwritten.
    ASSERT_TRUE(Lite::FileName(0, 1920, 1080, &set));
    EXPECT_STREQ(set.pass_file_names[0], "fsr4_lite_main_1080_pass0.spv");
    EXPECT_STREQ(set.pass_file_names[9], "fsr4_lite_main_1080_pass9.spv");
    EXPECT_STREQ(set.initializer_file_name, "fsr4_lite_main_initializer.bin");
    Lite::FileSet untouched{};
    // A marker to show that a refused call leaves the caller's set alone. The two calls fail for
    // different reasons: model 6 does not exist, and a width of 7681 belongs to no size class.
    untouched.model_index = 77;
    EXPECT_FALSE(Lite::FileName(6, 1920, 1080, &untouched));
    EXPECT_FALSE(Lite::FileName(0, 7681, 100, &untouched));
    EXPECT_EQ(untouched.model_index, 77u);
    // An index out of range gives a printable name, not null.
    EXPECT_STREQ(Lite::ModelName(6), "unknown");
    EXPECT_STREQ(Lite::ModelName(5), "main");

    struct Size {
        std::uint32_t w, h;
        const char* size_class;
        std::uint64_t work;
    };
    // A size falls into the smallest class that holds both axes: 1921x1080 is one pixel too wide
    // for 1080 and moves to 2160, and 3840x2161 is one too high and moves to 4320. The work buffer
    // depends on the class alone, so 1x1 needs as many bytes as 1920x1080. A zero axis, or one
    // above 7680x4320, gives null and 0 bytes.
    for (const Size& s :
         {Size{1920, 1080, "1080", 25'027'392}, Size{1, 1, "1080", 25'027'392},
          Size{1921, 1080, "2160", 99'820'992}, Size{3840, 2160, "2160", 99'820'992},
          Size{3840, 2161, "4320", 398'707'392}, Size{7680, 4320, "4320", 398'707'392},
          Size{7681, 100, nullptr, 0}, Size{100, 4321, nullptr, 0}, Size{0, 100, nullptr, 0}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const char* got = Lite::SizeClass(s.w, s.h);
        // First both must agree on being null; the text is compared only when there are two
        // strings.
        EXPECT_EQ(got == nullptr, s.size_class == nullptr);
        if (got != nullptr && s.size_class != nullptr) {
            EXPECT_STREQ(got, s.size_class);
        }
        EXPECT_EQ(Lite::WorkBufferBytes(s.w, s.h), s.work);
        EXPECT_EQ(Orvane::PortableFsr3::Fsr4WorkBufferBytes(s.w, s.h), s.work);
    }

    Orvane::PortableFsr3::Fsr4FileNameRecord record{};
    // The bridge's record must carry the names the Lite code gives. 2560x1440 exceeds 1920x1080 on
    // both axes, so it takes the 2160 files.
    ASSERT_TRUE(Orvane::PortableFsr3::Fsr4FileNames(1, 2560, 1440, &record));
    EXPECT_STREQ(record.size_class, "2160");
    EXPECT_STREQ(record.pass_file_names[3], "fsr4_lite_main_2160_pass3.spv");
    EXPECT_STREQ(record.initializer_file_name, "fsr4_lite_main_initializer.bin");
}

TEST(Fsr4LiteGrid, DispatchSizesAndPassSizes) {
    using Grid = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the grid. If the call fails, the zeroed result makes the comparison fail as well.
    const auto grid = [](std::uint32_t w, std::uint32_t h) {
        Lite::PassGridResult out{};
        EXPECT_TRUE(Lite::PassGrid(w, h, &out));
        Grid g;
        for (const auto& d : out.dispatch) {
            g.emplace_back(d[0], d[1]);
        }
        return g;
    };
    // The screen-sized passes round up: 1920 / 16 = 120 and 1080 / 16 = 67.5, so 68 groups; 1080 /
    // 32 = 33.75 gives 34, and 1920 / 256 = 7.5 gives 8. Rounding down would leave the right or
    // bottom edge without work.
    EXPECT_EQ(grid(1920, 1080), (Grid{{120, 68},
                                      {94, 1},
                                      {30, 135},
                                      {94, 1},
                                      {47, 1},
                                      {8, 270},
                                      {47, 1},
                                      {8, 270},
                                      {94, 1},
                                      {60, 34}}));
    EXPECT_EQ(grid(2560, 1440), (Grid{{160, 90},
                                      {216, 1},
                                      {40, 180},
                                      {216, 1},
                                      {108, 1},
                                      {10, 360},
                                      {108, 1},
                                      {10, 360},
                                      {216, 1},
                                      {80, 45}}));
    // Rounded up to eights: every axis of every pass has work even at one pixel.
    for (const auto& [x, y] : grid(1, 1)) {
        EXPECT_GT(x, 0u);
        EXPECT_GT(y, 0u);
    }
    Lite::PassGridResult out{};
    // 61x35 is first rounded up to 64x40, and the pass sizes are that, its half 32x20 or its
    // quarter 16x10. Halving before rounding would give other numbers. There are nine sizes but
    // ten dispatches, so the two tables must not be walked with one count.
    ASSERT_TRUE(Lite::PassGrid(61, 35, &out));
    const std::uint32_t sizes[9][2] = {{32, 20}, {64, 40}, {32, 20}, {16, 10}, {16, 10},
                                       {32, 20}, {64, 40}, {64, 40}, {64, 40}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out.sizes[i][0], sizes[i][0]) << i;
        EXPECT_EQ(out.sizes[i][1], sizes[i][1]) << i;
        // The two spare components must be zero; OR-ing them tests both at once.
        EXPECT_EQ(out.sizes[i][2] | out.sizes[i][3], 0u);
    }
    // Each call breaks one limit only, so width, height and zero are shown to be checked
    // separately.
    EXPECT_FALSE(Lite::PassGrid(7681, 1, &out));
    EXPECT_FALSE(Lite::PassGrid(1, 4321, &out));
    EXPECT_FALSE(Lite::PassGrid(0, 1, &out));
}

TEST(Fsr4LiteGrid, JitterQueries) {
    // 9 lies far outside the jitter's range of half a pixel either way, so a query that reports
    // success without writing would be noticed.
    float x = 9, y = 9;
    std::int32_t count = 0;
    Lite::JitterOffsetQuery offset{};
    offset.index = 0;
    offset.phase_count = 8;
    offset.x = &x;
    offset.y = &y;
    // Queries are passed as a generic chain link and answer through the pointers they hold.
    // `chain` refers to `offset` itself, so changing its fields is enough to ask again.
    const auto* chain = reinterpret_cast<const Lite::ChainLink*>(&offset);
    ASSERT_EQ(Lite::QueryJitter(nullptr, chain), 0);
    EXPECT_FLOAT_EQ(x, 0.0f);            // 1/2 - 1/2
    EXPECT_FLOAT_EQ(y, 1.0f / 3 - 0.5f); // 1/3 - 1/2
    offset.index = 9;                    // 9 mod 8 = 1: n + 1 = 2
    ASSERT_EQ(Lite::QueryJitter(nullptr, chain), 0);
    // For n = 2 the base 2 fraction is 1/4 and the base 3 fraction 2/3, each moved down by 1/2 to
    // centre it on the pixel.
    EXPECT_FLOAT_EQ(x, 0.25f - 0.5f);
    EXPECT_FLOAT_EQ(y, 2.0f / 3 - 0.5f);
    // A negative index is not wrapped into the cycle. Wrapping -3 to 5 would mean n = 6 and x =
    // 3/8 - 1/2 = -0.125; expected is a fraction of 0 on both axes, hence -0.5.
    offset.index = -3;
    ASSERT_EQ(Lite::QueryJitter(nullptr, chain), 0);
    EXPECT_FLOAT_EQ(x, -0.5f);
    EXPECT_FLOAT_EQ(y, -0.5f);
    // The index is reduced modulo this count, so 0 has to be refused before the division.
    offset.phase_count = 0;
    EXPECT_EQ(Lite::QueryJitter(nullptr, chain), 6);

    Lite::JitterCountQuery phases{};
    phases.count = &count;
    const auto* counting = reinterpret_cast<const Lite::ChainLink*>(&phases);
    // The count is 8 times the square of the width ratio: 1920 / 1280 = 1.5 gives 8 * 2.25 = 18,
    // and a ratio of 3 gives 72. The result is held between 1 and 256: 7680 / 100 would give over
    // 47,000, and 1 / 100 less than one phase. A render width of 0 cannot be divided by and gives
    // the 8 of a ratio of 1.
    for (const auto& [out_w, render_w, want] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t>>{{1920, 1280, 18},
                                                                             {1920, 1920, 8},
                                                                             {3840, 1280, 72},
                                                                             {7680, 100, 256},
                                                                             {1, 100, 1},
                                                                             {1920, 0, 8}}) {
        phases.output_width = out_w;
        phases.render_width = render_w;
        ASSERT_EQ(Lite::QueryJitter(nullptr, counting), 0);
        EXPECT_EQ(count, want) << out_w << "/" << render_w;
    }
    // The null first argument was accepted in the calls above, so the missing query is what gives
    // the error.
    EXPECT_EQ(Lite::QueryJitter(nullptr, nullptr), 6);
}

} // namespace
