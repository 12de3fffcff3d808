// The URI toolkit and the response-header parser on the texts games hand them, with the pool
// and buffer sizes at their edges.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/network/http/http.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Http;

// The pointers in `e` lead into `pool`. Moving a Parsed keeps the vector's buffer and so the
// pointers, but a copy's pointers would still lead into the original's pool.
struct Parsed {
    std::int32_t rc = 0;
    std::size_t size = 0;
    OrbisHttpUriElement e{};
    std::vector<char> pool;
    std::string Text(char* field) const {
        // A null field reads as "<null>", so it cannot pass for an empty one.
        return field == nullptr ? std::string{"<null>"} : std::string{field};
    }
};

// Uses the parser the way its callers must: a first call without element or pool only measures,
// and a second one fills a pool of exactly that size.
Parsed Parse(const char* uri) {
    Parsed p;
    p.rc = sceHttpUriParse(nullptr, uri, nullptr, &p.size, 0);
    if (p.rc != 0) {
        return p;
    }
    // Filled with a byte that is not zero, so a missing terminator is not hidden by the pool's
    // initial contents.
    p.pool.assign(p.size, '\x7f');
    std::size_t again = 0;
    p.rc = sceHttpUriParse(&p.e, uri, p.pool.data(), &again, p.pool.size());
    EXPECT_EQ(again, p.size) << uri;
    return p;
}

class HttpUri : public Test::LoggedTest {};

TEST_F(HttpUri, ParsesTheElementsOfUris) {
    struct Case {
        const char* uri;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        std::uint16_t port;
        const char* path;
        const char* query;
        const char* fragment;
        std::uint8_t opaque;
    };
    // A missing port becomes 443 for HTTPS in any case, 80 for http and also for "ttp", and 0 for
    // ftp. Query and fragment keep their leading mark, and after the first '#' a '?' or another
    // '#' is plain text. Texts without "//" after a scheme are opaque, where "foo/bar" has the
    // host "foo".
    const Case cases[] = {
        {"http://us:pw@Host-1:8080/a/./b/../c?x=1#f", "http", "us", "pw", "Host-1", 8080, "/a/c",
         "?x=1", "#f", 0},
        {"HTTPS://h", "HTTPS", "", "", "h", 443, "", "", "", 0},
        {"ftp://h", "ftp", "", "", "h", 0, "", "", "", 0},
        {"ttp://h", "ttp", "", "", "h", 80, "", "", "", 0},
        {"http://h:", "http", "", "", "h", 80, "", "", "", 0},
        {"http://[::1]:8080/", "http", "", "", "::1", 8080, "/", "", "", 0},
        {"http://h:65535/", "http", "", "", "h", 65535, "/", "", "", 0},
        {"http://h:0/", "http", "", "", "h", 0, "/", "", "", 0},
        {"x:a@b", "x", "a", "", "b", 0, "", "", "", 1},
        {"/p/q?y", "", "", "", "", 0, "/p/q", "?y", "", 1},
        {"foo/bar", "", "", "", "foo", 0, "/bar", "", "", 1},
        {"./a/../b", "", "", "", "", 0, "./a/../b", "", "", 1},
        {"", "", "", "", "", 0, "", "", "", 1},
        {"http://h/p#f?g#h", "http", "", "", "h", 80, "/p", "", "#f?g#h", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const Parsed p = Parse(c.uri);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.Text(p.e.scheme), c.scheme);
        EXPECT_EQ(p.Text(p.e.username), c.user);
        EXPECT_EQ(p.Text(p.e.password), c.password);
        EXPECT_EQ(p.Text(p.e.hostname), c.host);
        EXPECT_EQ(p.e.port, c.port);
        EXPECT_EQ(p.Text(p.e.path), c.path);
        EXPECT_EQ(p.Text(p.e.query), c.query);
        EXPECT_EQ(p.Text(p.e.fragment), c.fragment);
        EXPECT_EQ(p.e.opaque, c.opaque);
    }
    // The size is taken before dot segments are removed. The texts have 4, 2, 2, 6, 11, 4 and 2
    // characters, 31 in all, with the path counted as "/a/./b/../c"; seven terminators make 38.
    EXPECT_EQ(Parse("http://us:pw@Host-1:8080/a/./b/../c?x=1#f").size, 34u + 4u);
    // No text at all still needs seven terminators, one for each text field.
    EXPECT_EQ(Parse("").size, 7u);
}

TEST_F(HttpUri, RefusesMalformedUrisWithTheirCodes) {
    // Each entry sits just past a limit or breaks the port: 65536 is over 16 bits, a query may not
    // follow the port directly, and a host of 255 characters or a bracketed one of 254 is too
    // long. Path and query fail at 16384 characters, their leading '/' or '?' included.
    const std::pair<std::string, std::int32_t> cases[] = {
        {"http://[a b]/", HttpError::InvalidUrl},
        {"http://h:65536/", HttpError::InvalidUrl},
        {"http://h:8080?x", HttpError::InvalidUrl},
        {"http://h:123456/", HttpError::InvalidUrl},
        {"http://h:8x/", HttpError::InvalidUrl},
        {"http://" + std::string(255, 'a') + "/", HttpError::InvalidUrl},
        {"http://[" + std::string(254, 'a') + "]/", HttpError::InvalidUrl},
        {"http://h/" + std::string(16383, 'p'), HttpError::InvalidUrl},
        {"http://h/?" + std::string(16383, 'q'), HttpError::InvalidUrl},
    };
    for (const auto& [uri, code] : cases) {
        // Shortened because some of these URIs run to more than 16000 characters.
        SCOPED_TRACE(uri.substr(0, 40));
        std::size_t size = 0;
        EXPECT_EQ(sceHttpUriParse(nullptr, uri.c_str(), nullptr, &size, 0), code);
    }
    // The longest host and IPv6 literal still pass.
    EXPECT_EQ(Parse(("http://" + std::string(254, 'a') + "/").c_str()).rc, 0);
    EXPECT_EQ(Parse(("http://[" + std::string(253, 'a') + "]/").c_str()).rc, 0);
    EXPECT_TRUE(LoggedContains("Invalid URL"));
    std::size_t size = 0;
    // A missing URI counts as a bad URL. A good URI with no place for either the result or the
    // size is a bad argument.
    EXPECT_EQ(sceHttpUriParse(nullptr, nullptr, nullptr, &size, 0), HttpError::InvalidUrl);
    EXPECT_EQ(sceHttpUriParse(nullptr, "http://h/", nullptr, nullptr, 0), HttpError::InvalidValue);
}

TEST_F(HttpUri, APoolOneByteShortFailsAndNothingIsWrittenPastIt) {
    const char* uri = "http://u:p@host:81/a/b?q#f";
    std::size_t need = 0;
    ASSERT_EQ(sceHttpUriParse(nullptr, uri, nullptr, &need, 0), 0);
    // Tries every size from 0 to one below the need, so the pool runs out inside or between each
    // of the fields in turn.
    for (std::size_t prepare = 0; prepare < need; ++prepare) {
        // The buffer is 8 bytes longer than needed, and the parser is told of only `prepare`
        // bytes. Any other byte that is no longer '#' was written out of bounds.
        std::vector<char> pool(need + 8, '#');
        OrbisHttpUriElement e{};
        EXPECT_EQ(sceHttpUriParse(&e, uri, pool.data(), nullptr, prepare), HttpError::OutOfMemory)
            << prepare;
        for (std::size_t i = prepare; i < pool.size(); ++i) {
            ASSERT_EQ(pool[i], '#') << "byte " << i << " of a pool of " << prepare;
        }
    }
}

TEST_F(HttpUri, SweepsDotSegments) {
    // In "/a/./b/../../c/" the two ".." take away "b" and then "a", which leaves "/c/". At the
    // root ".." has nothing to remove and vanishes. A dot segment at the very end, with no slash
    // after it, stays, and so does a path that does not begin with '/'.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../../c/", "/c/"}, {"/../a", "/a"},    {"/a/..", "/a/.."}, {"/a/.", "/a/."},
        {"a/../b", "a/../b"},       {"/a//b", "/a//b"}, {"/", "/"},         {"", ""},
    };
    for (const auto& [in, want] : cases) {
        // Just the input's length and its terminator, as sweeping never makes a path longer.
        std::vector<char> dst(std::strlen(in) + 1, '#');
        EXPECT_EQ(sceHttpUriSweepPath(dst.data(), in, dst.size()), 0);
        EXPECT_STREQ(dst.data(), want) << in;
    }
    // Without a source there is nothing to do, and that succeeds; a source without a destination
    // does not.
    EXPECT_EQ(sceHttpUriSweepPath(nullptr, nullptr, 0), 0);
    EXPECT_EQ(sceHttpUriSweepPath(nullptr, "/a", 3), HttpError::InvalidValue);
}

TEST_F(HttpUri, BuildsFromTheElementsTheOptionsName) {
    const Parsed full = Parse("http://us:pw@h:80/p?q#f");
    ASSERT_EQ(full.rc, 0);
    // The option's bits choose the elements. 0x08 alone gives the path, still with the "//" of a
    // URI that is not opaque, hence "///p"; 0x0b adds scheme and host. Port 80 is left out because
    // it is the default of http.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xff, "http://us:pw@h/p?q#f"}, {0x0b, "http://h/p"}, {0x08, "///p"}};
    for (const auto& [option, want] : cases) {
        std::size_t need = 0;
        ASSERT_EQ(sceHttpUriBuild(nullptr, &need, 0, &full.e, option), 0);
        EXPECT_EQ(need, std::strlen(want) + 1);
        std::vector<char> out(need, '#');
        EXPECT_EQ(sceHttpUriBuild(out.data(), nullptr, need - 1, &full.e, option),
                  HttpError::OutOfMemory);
        // A buffer one byte short is refused before its first byte is touched.
        EXPECT_EQ(out[0], '#');
        ASSERT_EQ(sceHttpUriBuild(out.data(), nullptr, need, &full.e, option), 0);
        EXPECT_STREQ(out.data(), want);
    }
    const Parsed opaque = Parse("x:a@b");
    char out[32];
    ASSERT_EQ(sceHttpUriBuild(out, nullptr, sizeof(out), &opaque.e, 0xff), 0);
    // An opaque element is built without "//", so the text comes back as it was.
    EXPECT_STREQ(out, "x:a@b");
    // Port 80 is not the default of https, so this time it is written out.
    const Parsed other_port = Parse("https://h:80/");
    ASSERT_EQ(sceHttpUriBuild(out, nullptr, sizeof(out), &other_port.e, 0xff), 0);
    EXPECT_STREQ(out, "https://h:80/");
    EXPECT_EQ(sceHttpUriBuild(out, nullptr, sizeof(out), nullptr, 0xff), HttpError::InvalidUrl);
    EXPECT_EQ(sceHttpUriBuild(nullptr, nullptr, 0, &full.e, 0xff), HttpError::InvalidValue);
}

TEST_F(HttpUri, MergesRelativeReferences) {
    // A relative name replaces what follows the last '/' of the base's path, so "c" on "/a/b"
    // gives "/a/c", and the base's own query and fragment are dropped. "../c" is joined without
    // being swept. References with a scheme or a leading "//" come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"c", "http://h/a/c"},          {"/x", "http://h/x"}, {"../c", "http://h/a/../c"},
        {"https://o/p", "https://o/p"}, {"//o/p", "//o/p"},   {"c?y#z", "http://h/a/c?y#z"},
    };
    for (const auto& [rel, want] : cases) {
        std::size_t need = 0;
        ASSERT_EQ(sceHttpUriMerge(nullptr, "http://h/a/b?q#f", rel, &need, 0, 0), 0);
        std::vector<char> out(need, '#');
        EXPECT_EQ(sceHttpUriMerge(out.data(), "http://h/a/b?q#f", rel, nullptr, need - 1, 0),
                  HttpError::OutOfMemory);
        ASSERT_EQ(sceHttpUriMerge(out.data(), "http://h/a/b?q#f", rel, nullptr, need, 0), 0);
        EXPECT_STREQ(out.data(), want) << rel;
    }
    char out[64];
    std::size_t need = 0;
    // The last argument has to be 0; with 1 the call fails although everything else is in order.
    EXPECT_EQ(sceHttpUriMerge(out, "http://h/", "c", &need, sizeof(out), 1),
              HttpError::InvalidValue);
    EXPECT_EQ(sceHttpUriMerge(out, nullptr, "c", &need, sizeof(out), 0), HttpError::InvalidValue);
    // The base is parsed too, so its bad port is reported with the parser's own code.
    EXPECT_EQ(sceHttpUriMerge(out, "http://h:99999/", "c", &need, sizeof(out), 0),
              HttpError::InvalidUrl);
}

TEST_F(HttpUri, EscapesAndUnescapes) {
    std::size_t need = 0;
    char out[64];
    ASSERT_EQ(sceHttpUriEscape(out, &need, sizeof(out), "a b/~"), 0);
    EXPECT_STREQ(out, "a%20b%2F~");
    // Nine characters and the terminator, which is why a size of 9 fails below. The space and '/'
    // are escaped, '~' is not.
    EXPECT_EQ(need, 10u);
    EXPECT_EQ(sceHttpUriEscape(out, &need, 9, "a b/~"), HttpError::OutOfMemory);
    // A byte above 0x7f is negative where char is signed, and must still come out as two hex
    // digits.
    ASSERT_EQ(sceHttpUriEscape(out, nullptr, sizeof(out), "\xe9"), 0);
    EXPECT_STREQ(out, "%E9");
    // Only a '%' with two hex digits after it is decoded. "%zz" and the cut-off "%4" are copied as
    // they are: six characters and the terminator make 7.
    ASSERT_EQ(sceHttpUriUnescape(out, &need, sizeof(out), "%41%zz%4"), 0);
    EXPECT_STREQ(out, "A%zz%4");
    EXPECT_EQ(need, 7u);
    ASSERT_EQ(sceHttpUriUnescape(out, nullptr, sizeof(out), "%e9+"), 0);
    // '+' stays a plus sign and does not become a space.
    EXPECT_STREQ(out, "\xe9+");
    ASSERT_EQ(sceHttpUriUnescape(out, &need, sizeof(out), "a%00b"), 0);
    EXPECT_EQ(need, 4u);
    // The decoded zero byte sits inside the result, where a string comparison would stop, so the
    // four bytes are compared as memory and the length comes from `need`.
    EXPECT_EQ(std::memcmp(out, "a\0b\0", 4), 0);
    EXPECT_EQ(sceHttpUriEscape(out, &need, sizeof(out), nullptr), HttpError::InvalidValue);
    // Without an output buffer the call only measures: "A" and its terminator.
    EXPECT_EQ(sceHttpUriUnescape(nullptr, &need, 0, "%41"), 0);
    EXPECT_EQ(need, 2u);
}

TEST_F(HttpUri, ResolvesRedirectLocations) {
    struct Case {
        const char* location;
        bool found;
        const char* scheme;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    // Every case is resolved against https, host h, port 443. A full URL gets its scheme in lower
    // case, the host as written, and "/" for a missing path; "/p" keeps the base's scheme, host
    // and port. Relative names, other schemes and ports outside 1 to 65535 give no target, nor
    // does a "://" inside the query of a local path.
    const Case cases[] = {
        {"HTTP://Srv:8443/x?y", true, "http", "Srv", 8443, "/x?y"},
        {"https://o", true, "https", "o", 443, "/"},
        {"/p", true, "https", "h", 443, "/p"},
        {"http://:81/", true, "http", "", 81, "/"},
        {"p", false, "", "", 0, ""},
        {"ftp://o/", false, "", "", 0, ""},
        {"https://o:0/", false, "", "", 0, ""},
        {"https://o:70000/", false, "", "", 0, ""},
        {"https://o:-1/", false, "", "", 0, ""},
        {"http:///x", false, "", "", 0, ""},
        {"/next?to=http://x", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // The location goes in with its length, as a header value is a stretch of a larger text.
        const auto target =
            ResolveRedirectLocation("https", "h", 443, c.location, std::strlen(c.location));
        ASSERT_EQ(target.has_value(), c.found);
        if (target) {
            EXPECT_EQ(target->scheme, c.scheme);
            EXPECT_EQ(target->host, c.host);
            EXPECT_EQ(target->port, c.port);
            EXPECT_EQ(target->path, c.path);
        }
    }
}

TEST_F(HttpUri, ParsesStatusLines) {
    std::int32_t major = -1, minor = -1, code = -1;
    const char* phrase = nullptr;
    std::size_t length = 99;
    const char line[] = "HTTP/1.1 200 OK\r\n";
    // The result is the number of bytes used, line end included: 15 characters, CR and LF.
    EXPECT_EQ(sceHttpParseStatusLine(line, 17, &major, &minor, &code, &phrase, &length), 17);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(code, 200);
    // The phrase is a pointer into the caller's line, not a copy. It starts right after the code,
    // so its 3 characters are " OK" with the space.
    EXPECT_EQ(phrase, line + 12);
    EXPECT_EQ(length, 3u);
    // A lone LF ends the line as well, and a line without a phrase gives length 0.
    EXPECT_EQ(sceHttpParseStatusLine("HTTP/1.0 404\n", 13, &major, &minor, &code, &phrase, &length),
              13);
    EXPECT_EQ(length, 0u);
    // The number is the length the parser is told. 12 for "HTTP/1.1 200\n" leaves the line feed
    // outside, so the line counts as unfinished even though the byte is there. The others break
    // the form: lower case, a letter in the code, no major version, two spaces, and a version too
    // large for its integer.
    const std::pair<std::string, std::size_t> bad[] = {
        {"http/1.1 200 OK\r\n", 17},
        {"HTTP/1.1 20x OK\r\n", 17},
        {"HTTP/1.1 200\n", 12},
        {"HTTP/1.1", 7},
        {"HTTP/.1 200\n", 12},
        {"HTTP/1.1  200\n", 14},
        {"HTTP/99999999999.1 200 OK\n", 26},
    };
    for (const auto& [text, len] : bad) {
        EXPECT_EQ(sceHttpParseStatusLine(text.data(), len, &major, &minor, &code, &phrase, &length),
                  HttpError::ParseHttpInvalidResponse)
            << text;
    }
    EXPECT_TRUE(LoggedContains("no '\\n' found in status line"));
    EXPECT_EQ(sceHttpParseStatusLine(nullptr, 17, &major, &minor, &code, &phrase, &length),
              HttpError::ParseHttpInvalidResponse);
    // A missing output pointer has another code than a missing line.
    EXPECT_EQ(sceHttpParseStatusLine(line, 17, nullptr, &minor, &code, &phrase, &length),
              HttpError::ParseHttpInvalidValue);
}

TEST_F(HttpUri, FindsResponseHeaderFields) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX: a\r\n b\r\n\r\n";
    // Guards the offsets below: the status line ends at 17, Content-Length at 37, X with its
    // continuation at 47, and the empty line at 49.
    ASSERT_EQ(header.size(), 49u);
    const char* value = nullptr;
    std::size_t length = 0;
    // Names are matched without regard to case. The result is the offset just past the field's
    // line end, from which a caller can search on.
    EXPECT_EQ(
        sceHttpParseResponseHeader(header.data(), header.size(), "content-length", &value, &length),
        37);
    EXPECT_EQ(std::string(value, length), "42");
    EXPECT_EQ(sceHttpParseResponseHeader(header.data(), header.size(), "X", &value, &length), 47);
    // A line that begins with a space continues the field before it; the value is returned raw,
    // with the line break inside.
    EXPECT_EQ(std::string(value, length), "a\r\n b");
    EXPECT_EQ(sceHttpParseResponseHeader(header.data(), header.size(), "Missing", &value, &length),
              HttpError::ParseHttpNotFound);
    // With nothing after the colon, the text of the next line comes back as the value. That line
    // has no line end, so the value stops at the given length, 14.
    const std::string empty_value = "Name:\r\nNext: v";
    EXPECT_EQ(
        sceHttpParseResponseHeader(empty_value.data(), empty_value.size(), "Name", &value, &length),
        14);
    EXPECT_EQ(std::string(value, length), "Next: v");
    // A field cut off by the given length is not read past it.
    EXPECT_EQ(sceHttpParseResponseHeader(header.data(), 20, "Content-Length", &value, &length),
              HttpError::ParseHttpNotFound);
    // A length of zero means only that the field is not there. A null header and a null name are
    // errors, each with a code of its own.
    EXPECT_EQ(sceHttpParseResponseHeader(header.data(), 0, "X", &value, &length),
              HttpError::ParseHttpNotFound);
    EXPECT_EQ(sceHttpParseResponseHeader(nullptr, 1, "X", &value, &length),
              HttpError::ParseHttpInvalidResponse);
    EXPECT_EQ(sceHttpParseResponseHeader(header.data(), 1, nullptr, &value, &length),
              HttpError::ParseHttpInvalidValue);
}

} // namespace
