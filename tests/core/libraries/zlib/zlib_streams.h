// zlib streams for the tests: a zlib-wrapped stream (window bits 15) or a raw deflate body
// (negative window bits).
#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace Test::ZlibStreams {

inline std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& raw,
                                          int window_bits = 15) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(raw.size())));
    s.next_in = const_cast<Bytef*>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

} // namespace Test::ZlibStreams
