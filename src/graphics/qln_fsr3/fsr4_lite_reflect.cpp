// One walk over the module records the types, variables and decorations it needs by result id,
// then one pass over the ids checks every bound variable against its binding number's range.
#include "graphics/qln_fsr3/fsr4_lite_reflect.h"

#include "graphics/qln_fsr3/spirv_words.h"
#include <cstring>
#include <memory>
#include <new>

namespace Orvane::Fsr4Lite {

namespace {

// KindNone is 0 so that a freshly zeroed table reads as "no type recorded" for every id.
enum Kind : std::uint8_t {
    KindNone = 0,
    KindImage = 1,
    KindSampler = 2,
    KindSampledImage = 3,
    KindArray = 4,
    KindRuntimeArray = 5,
    KindStruct = 6,
    KindPointer = 7,
};

// Bits that are combined per id. FlagBufferBlock lands on a struct type's id, the other three on a
// variable's id.
enum Flag : std::uint8_t {
    FlagBufferBlock = 1,
    FlagBinding = 2,
    FlagSet = 4,
    FlagVariable = 8,
};

// No valid module nests pointers and arrays this deep; a chain that does is taken for a loop.
constexpr std::uint32_t MaxTypeDepth = 64;

// Gives a zeroed array, or null when memory runs out, so that failure reaches the caller as a
// return code and not as an exception.
template <typename T>
std::unique_ptr<T[]> Table(std::uint32_t count) {
    std::unique_ptr<T[]> table(new (std::nothrow) T[count]);
    if (table) {
        std::memset(table.get(), 0, sizeof(T) * count);
    }
    return table;
}

// Parallel tables indexed by SPIR-V result id, each with `bound` entries. An id has to be tested
// against the bound before it is used as an index. At the largest bound, 1,048,576, the 23 bytes
// per id come to about 24 MB.
struct Scratch {
    std::unique_ptr<std::uint8_t[]> kind;
    std::unique_ptr<std::uint8_t[]> sampled;
    std::unique_ptr<std::uint8_t[]> flags;
    std::unique_ptr<std::uint32_t[]> element;
    std::unique_ptr<std::uint32_t[]> variable_type;
    std::unique_ptr<std::uint32_t[]> storage_class;
    std::unique_ptr<std::uint32_t[]> binding;
    std::unique_ptr<std::uint32_t[]> set;

    // All eight allocations are tried before the test; when one fails, the others are released
    // with the Scratch.
    bool Make(std::uint32_t bound) {
        kind = Table<std::uint8_t>(bound);
        sampled = Table<std::uint8_t>(bound);
        flags = Table<std::uint8_t>(bound);
        element = Table<std::uint32_t>(bound);
        variable_type = Table<std::uint32_t>(bound);
        storage_class = Table<std::uint32_t>(bound);
        binding = Table<std::uint32_t>(bound);
        set = Table<std::uint32_t>(bound);
        return kind && sampled && flags && element && variable_type && storage_class && binding &&
               set;
    }
};

// The descriptor type a binding number takes; false for numbers outside the convention.
bool TypeOfBinding(std::uint32_t binding, VkDescriptorType* type) {
    // Covers 0 to 20 and leans on SampledFirst being 0; with a higher start, this test would also
    // need a lower limit. The single number 21 is then the read buffer.
    if (binding < SampledFirst + SampledCount) {
        *type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    } else if (binding == ReadBufferBinding || binding == WriteBufferBinding) {
        *type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    } else if (binding >= StorageFirst && binding < StorageFirst + StorageCount) {
        *type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    } else if (binding >= ConstantFirst && binding < ConstantFirst + ConstantCount) {
        *type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    } else if (binding == SamplerBinding) {
        *type = VK_DESCRIPTOR_TYPE_SAMPLER;
    } else {
        return false;
    }
    return true;
}

// The descriptor type a variable declares; false when it declares none the convention knows.
bool TypeOfVariable(const Scratch& s, std::uint32_t bound, std::uint32_t id,
                    VkDescriptorType* type) {
    std::uint32_t base = s.variable_type[id];
    for (std::uint32_t depth = 0;; ++depth) {
        // Record stores element ids unchecked, so each step tests the id before indexing. The
        // depth limit ends a chain that refers back to itself, such as a pointer whose element is
        // its own id.
        if (base >= bound || depth > MaxTypeDepth) {
            return false;
        }
        const std::uint8_t kind = s.kind[base];
        if (kind != KindPointer && kind != KindArray && kind != KindRuntimeArray) {
            break;
        }
        base = s.element[base];
    }
    switch (s.storage_class[id]) {
    case Spirv::StorageBuffer:
        *type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        return true;
    case Spirv::StorageUniform:
        // Uniform storage holds both buffer kinds, and the struct's decoration tells them apart:
        // with BufferBlock it is the older form of a storage buffer, without it a uniform buffer.
        if (s.kind[base] != KindStruct) {
            return false;
        }
        *type = (s.flags[base] & FlagBufferBlock) != 0 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                       : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        return true;
    case Spirv::StorageUniformConstant:
        if (s.kind[base] == KindSampler) {
            *type = VK_DESCRIPTOR_TYPE_SAMPLER;
            return true;
        }
        // The Sampled operand is 1 for an image read through a sampler and 2 for a storage image.
        // A 0 leaves the choice to run time, so no descriptor kind can be derived and the variable
        // is refused.
        if (s.kind[base] == KindImage && (s.sampled[base] == 1 || s.sampled[base] == 2)) {
            *type = s.sampled[base] == 1 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                         : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Only notes what an instruction says; judgement waits until the walk is over, because decorations
// come before the types and variables they name. An instruction that is too short or names an id
// outside the bound is ignored, not reported.
void Record(Scratch& s, const std::uint32_t* in, std::uint32_t length, std::uint32_t bound) {
    const std::uint32_t op = in[0] & 0xFFFF;
    switch (op) {
    case Spirv::OpTypeImage:
        if (length >= 9 && in[1] < bound) {
            s.kind[in[1]] = KindImage;
            // Values above 2 become 0 before the narrowing cast; otherwise 257 would be cut down
            // to 1 and pass for a sampled image.
            s.sampled[in[1]] = static_cast<std::uint8_t>(in[7] > 2 ? 0 : in[7]);
        }
        break;
    case Spirv::OpTypeSampler:
        if (length >= 2 && in[1] < bound) {
            s.kind[in[1]] = KindSampler;
        }
        break;
    case Spirv::OpTypeSampledImage:
    case Spirv::OpTypeArray:
    case Spirv::OpTypeRuntimeArray:
        if (length >= 3 && in[1] < bound) {
            s.kind[in[1]] = op == Spirv::OpTypeSampledImage ? KindSampledImage
                            : op == Spirv::OpTypeArray      ? KindArray
                                                            : KindRuntimeArray;
            s.element[in[1]] = in[2];
        }
        break;
    case Spirv::OpTypeStruct:
        if (length >= 2 && in[1] < bound) {
            s.kind[in[1]] = KindStruct;
        }
        break;
    case Spirv::OpTypePointer:
        if (length >= 4 && in[1] < bound) {
            s.kind[in[1]] = KindPointer;
            s.element[in[1]] = in[3];
        }
        break;
    case Spirv::OpVariable:
        // OpVariable puts its type in word 1 and its own id in word 2, the reverse of the type
        // instructions, whose result id is word 1.
        if (length >= 4 && in[2] < bound) {
            s.flags[in[2]] |= FlagVariable;
            s.variable_type[in[2]] = in[1];
            s.storage_class[in[2]] = in[3];
        }
        break;
    case Spirv::OpDecorate:
        if (length < 3 || in[1] >= bound) {
            break;
        }
        if (in[2] == Spirv::DecorationBufferBlock) {
            s.flags[in[1]] |= FlagBufferBlock;
        } else if (length >= 4 && in[2] == Spirv::DecorationBinding) {
            s.flags[in[1]] |= FlagBinding;
            s.binding[in[1]] = in[3];
        } else if (length >= 4 && in[2] == Spirv::DecorationDescriptorSet) {
            s.flags[in[1]] |= FlagSet;
            s.set[in[1]] = in[3];
        }
        break;
    default:
        break;
    }
}

} // namespace

// pass_index is only range-checked and does not change what is accepted. The entries in `out`
// follow the order of variable ids, not of binding numbers.
std::int32_t ReflectSpirv(SpirvModule module, std::uint32_t pass_index, Reflection* out) {
    if (out != nullptr) {
        std::memset(out, 0, sizeof(*out));
    }
    // The size must be whole words and hold the full header, since words 0 and 3 are read right
    // after this.
    if (module.code == nullptr || pass_index > 9 || module.byte_size % 4 != 0 ||
        module.byte_size < Spirv::HeaderWords * 4) {
        return BadModule;
    }
    const std::uint32_t* words = module.code;
    const std::uint64_t count = module.byte_size / 4;
    const std::uint32_t bound = words[3];
    if (words[0] != Spirv::Magic || bound < 1 || bound > MaxIdBound) {
        return BadModule;
    }
    Scratch s;
    if (!s.Make(bound)) {
        return OutOfHostMemory;
    }
    for (std::uint64_t at = Spirv::HeaderWords; at < count;) {
        const std::uint32_t length = words[at] >> 16;
        // A length of 0 would keep the walk on the same word for ever, and one past the end would
        // let Record read beyond the module. The subtraction cannot wrap because at is below
        // count.
        if (length == 0 || length > count - at) {
            return BadModule;
        }
        Record(s, words + at, length, bound);
        at += length;
    }

    bool taken[BindingSlots] = {};
    for (std::uint32_t id = 0; id < bound; ++id) {
        const std::uint8_t flags = s.flags[id];
        // Variables without a Binding decoration, such as shader inputs or workgroup memory, need
        // no descriptor and are passed over.
        if ((flags & FlagVariable) == 0 || (flags & FlagBinding) == 0) {
            continue;
        }
        const std::uint32_t binding = s.binding[id];
        VkDescriptorType wanted{};
        VkDescriptorType declared{};
        // The order matters: binding is compared with BindingSlots before it indexes taken. Two
        // variables on one binding are refused even if their types agree, which also keeps
        // binding_count within the array.
        if ((flags & FlagSet) == 0 || s.set[id] != 0 || binding >= BindingSlots || taken[binding] ||
            !TypeOfBinding(binding, &wanted) || !TypeOfVariable(s, bound, id, &declared) ||
            declared != wanted) {
            // Clears the entries added for earlier variables, so a refused module leaves no
            // partial layout behind.
            if (out != nullptr) {
                std::memset(out, 0, sizeof(*out));
            }
            return BadModule;
        }
        taken[binding] = true;
        if (out != nullptr) {
            out->bindings[out->binding_count++] = {binding, wanted, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                                   nullptr};
            out->used[binding] = 1;
        }
    }
    return 0;
}

std::int32_t CheckSpirv(SpirvModule module, std::uint32_t pass_index) {
    return ReflectSpirv(module, pass_index, nullptr);
}

} // namespace Orvane::Fsr4Lite
