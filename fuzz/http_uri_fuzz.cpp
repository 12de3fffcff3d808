// The URI toolkit on arbitrary texts with arbitrary buffer sizes: parse, build from what was
// parsed, merge, sweep, escape and unescape. Every output buffer sits in a guarded window, so a
// write past `prepare` faults, and each text ends right at its NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/libraries/network/http/http.h"

using namespace Libraries::Http;

namespace {

// A buffer of exactly `size` bytes whose end is watched by a canary.
struct Window {
    explicit Window(std::size_t size) : bytes(size + 16, '\xa5'), size(size) {}
    char* data() {
        return bytes.data();
    }
    void Check() const {
        for (std::size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != '\xa5') {
                std::abort();
            }
        }
    }
    std::vector<char> bytes;
    std::size_t size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t prepare = data[0] * 4u;
    const std::size_t split = 2 + (size - 2) * data[1] / 256;
    const std::string first(reinterpret_cast<const char*>(data) + 2, split - 2);
    const std::string second(reinterpret_cast<const char*>(data) + split, size - split);

    std::size_t need = 0;
    if (sceHttpUriParse(nullptr, first.c_str(), nullptr, &need, 0) == 0) {
        Window pool(std::min(need, prepare + need / 2));
        OrbisHttpUriElement element{};
        const std::int32_t rc =
            sceHttpUriParse(&element, first.c_str(), pool.data(), nullptr, pool.size);
        pool.Check();
        if (rc == 0) {
            std::size_t built = 0;
            sceHttpUriBuild(nullptr, &built, 0, &element, data[1]);
            Window out(std::min(built, prepare));
            sceHttpUriBuild(out.data(), nullptr, out.size, &element, data[1]);
            out.Check();
        }
    }
    std::size_t merged = 0;
    if (sceHttpUriMerge(nullptr, first.c_str(), second.c_str(), &merged, 0, 0) == 0) {
        Window out(std::min(merged, prepare * 4));
        sceHttpUriMerge(out.data(), first.c_str(), second.c_str(), nullptr, out.size, 0);
        out.Check();
    }
    Window swept(first.size() + 1);
    sceHttpUriSweepPath(swept.data(), first.c_str(), first.size() + 1);
    swept.Check();
    for (auto* transform : {&sceHttpUriEscape, &sceHttpUriUnescape}) {
        std::size_t want = 0;
        transform(nullptr, &want, 0, second.c_str());
        Window out(std::min(want, prepare));
        transform(out.data(), nullptr, out.size, second.c_str());
        out.Check();
    }
    return 0;
}
