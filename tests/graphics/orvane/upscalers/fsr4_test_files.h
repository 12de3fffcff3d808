// Hand-made SPIR-V modules and FSR 4 file sets for the tests of the FSR 4 file check.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace Test::Fsr4 {

// A module header then whatever instructions the test adds; the walk reads no more than that.
class Spirv {
public:
    Spirv() : words{0x07230203, 0x00010500, 0, 64, 0} {}

    Spirv& Op(std::uint32_t opcode, const std::vector<std::uint32_t>& operands) {
        words.push_back(static_cast<std::uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands.begin(), operands.end());
        return *this;
    }
    Spirv& Capability(std::uint32_t number) {
        return Op(17, {number});
    }
    Spirv& Extension(std::string_view name) {
        return Op(10, Text(name));
    }
    Spirv& Entry(std::string_view name, std::uint32_t model = 5) {
        std::vector<std::uint32_t> operands{model, 1};
        const std::vector<std::uint32_t> text = Text(name);
        operands.insert(operands.end(), text.begin(), text.end());
        return Op(15, operands);
    }
    Spirv& Binding(std::uint32_t id, std::uint32_t binding) {
        return Op(71, {id, 33, binding});
    }
    // A compute module with the Shader capability and the entry point "main".
    static Spirv Compute(std::string_view entry = "main") {
        Spirv module;
        module.Capability(1).Entry(entry);
        return module;
    }

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    }

    // The text's bytes, NUL-terminated and padded to whole words.
    static std::vector<std::uint32_t> Text(std::string_view text) {
        std::vector<std::uint32_t> out(text.size() / 4 + 1, 0);
        std::memcpy(out.data(), text.data(), text.size());
        return out;
    }

    std::vector<std::uint32_t> words;
};

inline void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::string PassName(std::string_view model, std::string_view size_class,
                            std::uint32_t pass) {
    return "fsr4_lite_" + std::string(model) + "_" + std::string(size_class) + "_pass" +
           std::to_string(pass) + ".spv";
}

inline std::string InitializerName(std::string_view model) {
    return "fsr4_lite_" + std::string(model) + "_initializer.bin";
}

// An initializer of the right size whose bytes follow a simple pattern.
inline std::vector<std::uint8_t> Initializer(std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(27'392);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Ten passes (each a compute module with its own entry name and `padding` extra instructions of
// `words` words: no-ops, or location decorations) and the initializer, for the model and size
// class, into `folder`.
inline void WriteSet(const std::filesystem::path& folder, std::string_view model = "main",
                     std::string_view size_class = "1080", std::size_t padding = 0,
                     std::size_t words = 1) {
    std::filesystem::create_directories(folder);
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        Spirv module = Spirv::Compute(pass % 2 == 0 ? "main" : "pass_main");
        for (std::size_t i = 0; i < padding; ++i) {
            if (words >= 4) {
                module.Op(71, {static_cast<std::uint32_t>(i + 2), 30, 0});
            } else {
                module.Op(0, {});
            }
        }
        Write(folder / PassName(model, size_class, pass), module.Bytes());
    }
    Write(folder / InitializerName(model), Initializer());
}

} // namespace Test::Fsr4
