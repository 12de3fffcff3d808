// Compresses a font file into the form Dear ImGui's AddFontFromMemoryCompressedTTF reads, with
// stb_compress of the stb library. Used by the build: compress_font <input> <output>.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

extern "C" unsigned int stb_compress(unsigned char* out, unsigned char* input, unsigned int length);

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: compress_font <input> <output>\n");
        return 2;
    }
    std::ifstream input{argv[1], std::ios::binary};
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>{input}, {}};
    if (!input.good() && !input.eof()) {
        std::fprintf(stderr, "compress_font: cannot read %s\n", argv[1]);
        return 1;
    }
    if (bytes.empty() || bytes.size() > std::numeric_limits<unsigned int>::max() / 2) {
        std::fprintf(stderr, "compress_font: %s is empty or too large\n", argv[1]);
        return 1;
    }
    // The compressor's own bound on its output.
    std::vector<unsigned char> packed(bytes.size() + 512 + bytes.size() / 4 + sizeof(int));
    const unsigned int size =
        stb_compress(packed.data(), bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::ofstream output{argv[2], std::ios::binary | std::ios::trunc};
    output.write(reinterpret_cast<const char*>(packed.data()), size);
    if (!output.good()) {
        std::fprintf(stderr, "compress_font: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
