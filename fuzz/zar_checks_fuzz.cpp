// Reads arbitrary bytes as the remembered archive checks (zar_checks.txt), then has a small
// archive checked against them, as a mount does. The archive passes, whatever the file held;
// afterwards the file holds at most 256 well-formed lines, the new pass last, and a fresh
// process finds the pass there.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/file_sys/zar_check.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t HashOffset = 96; // in the footer
constexpr std::size_t HashSize = 32;
constexpr std::size_t MostLines = 256;

void PutBig(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::array<std::uint8_t, Core::FileSys::ZarFooterSize> g_footer{};

// An archive that is only its footer: no sections, the right size and checksum.
int Archive() {
    static const int fd = [] {
        auto& footer = g_footer;
        PutBig(&footer[128], footer.size(), 8);
        PutBig(&footer[136], 0x61bf3a01, 4);
        PutBig(&footer[140], 0x169f52d6, 4);
        unsigned int length = 0;
        EVP_Digest(footer.data(), footer.size(), &footer[HashOffset], &length, EVP_sha256(),
                   nullptr);
        const int made = ::memfd_create("zar-checks-fuzz", MFD_CLOEXEC);
        if (made < 0 || ::pwrite(made, footer.data(), footer.size(), 0) !=
                            static_cast<ssize_t>(footer.size())) {
            std::abort();
        }
        return made;
    }();
    return fd;
}

// The line that remembers the archive's pass.
std::string PassLine() {
    static constexpr char Digits[] = "0123456789abcdef";
    (void)Archive();
    std::string hash;
    for (std::size_t i = 0; i < HashSize; ++i) {
        hash += Digits[g_footer[HashOffset + i] >> 4];
        hash += Digits[g_footer[HashOffset + i] & 0xF];
    }
    return hash + " 144 1234567890 2f67616d652f646174612e7a6172";
}

bool Passes(const std::filesystem::path& folder) {
    // Setting the folder forgets what this process remembered.
    Core::FileSys::SetZarCheckFolder(folder);
    return !Core::FileSys::CheckZarIntegrity(Archive(), "/game/data.zar",
                                             Core::FileSys::ZarFooterSize, 1234567890);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = Fuzz::ScratchDir() / "zar_checks";
    std::filesystem::create_directories(folder);
    const auto file = folder / "zar_checks.txt";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::abort();
        }
    }
    // A file that already remembers the pass is only read.
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    const bool known = input.starts_with(PassLine() + "\n") ||
                       input.find("\n" + PassLine() + "\n") != std::string_view::npos ||
                       input == PassLine() || input.ends_with("\n" + PassLine());
    if (!Passes(folder)) {
        std::abort();
    }
    if (known) {
        return 0;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string line;
    std::string last;
    std::size_t lines = 0;
    while (std::getline(text, line)) {
        if (std::count(line.begin(), line.end(), ' ') != 3) {
            std::abort();
        }
        last = line;
        ++lines;
    }
    if (lines == 0 || lines > MostLines || last != PassLine()) {
        std::abort();
    }
    if (!Passes(folder)) {
        std::abort();
    }
    return 0;
}
