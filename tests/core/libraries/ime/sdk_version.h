// The game's SDK version set for a test while an object lives.
#pragma once

#include <cstdint>

#include "common/elf_info.h"

namespace ImeTest {

// The game's SDK version while this lives.
class SdkVersion {
public:
    explicit SdkVersion(std::uint32_t version) {
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        was_initialized = info.initialized;
        was_version = info.compiled_sdk_version;
        info.initialized = true;
        info.compiled_sdk_version = version;
    }
    SdkVersion(const SdkVersion&) = delete;
    SdkVersion& operator=(const SdkVersion&) = delete;
    ~SdkVersion() {
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = was_initialized;
        info.compiled_sdk_version = was_version;
    }

private:
    bool was_initialized;
    std::uint32_t was_version;
};

} // namespace ImeTest
