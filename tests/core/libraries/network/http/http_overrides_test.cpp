// The user's host-override file: its parsing with every kind of member, and the match of a
// connection's target against the keys, most specific first.
#include <gtest/gtest.h>

#include "core/libraries/network/http/http_internal.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Http;

class HttpOverrides : public Test::LoggedTest {};

struct Target {
    std::string scheme;
    std::string host;
    std::uint16_t port;
    bool secure;
};

// Works on its own copy of the target. ApplyHostOverrideWith rewrites scheme, host, port and
// secure in place, and the changed copy is returned, so a test can compare it with what it passed
// in.
Target Apply(const std::unordered_map<std::string, HostOverride>& table, Target t,
             bool* matched = nullptr) {
    const bool hit = ApplyHostOverrideWith(table, t.scheme, t.host, t.port, t.secure);
    if (matched != nullptr) {
        *matched = hit;
    }
    return t;
}

TEST_F(HttpOverrides, ParsesMembersAndSkipsTheBadOnes) {
    const auto table = ParseHostOverridesJson(R"({
        "_comment": 5,
        "a.game": "https://b.local",
        "c.game:80": "d.local:8080",
        "e.game": "ftp://f.local:21/x",
        "g.game": "h.local:99999",
        "i.game": "j.local:abc",
        "k.game": "http://",
        "n.game": 7,
        "o.game": ""
    })");
    // Of the nine members six become entries. "_comment", the number 7 and the empty string are
    // dropped; a value with an unusable part still counts.
    EXPECT_EQ(table.size(), 6u);
    EXPECT_FALSE(table.contains("_comment"));
    EXPECT_EQ(table.at("a.game").scheme, "https");
    EXPECT_EQ(table.at("a.game").host, "b.local");
    // Port 0 stands for "none given"; the match fills it in later, as 443 for the https star entry
    // below.
    EXPECT_EQ(table.at("a.game").port, 0);
    EXPECT_EQ(table.at("c.game:80").host, "d.local");
    EXPECT_EQ(table.at("c.game:80").port, 8080);
    // A scheme other than http or https is left empty, while the host and port behind it are kept.
    EXPECT_EQ(table.at("e.game").scheme, "");
    EXPECT_EQ(table.at("e.game").host, "f.local");
    EXPECT_EQ(table.at("e.game").port, 21);
    // 99999 does not fit in 16 bits and "abc" is no number. Both leave the port at 0 rather than
    // drop the entry.
    EXPECT_EQ(table.at("g.game").port, 0);
    EXPECT_EQ(table.at("i.game").port, 0);
    EXPECT_EQ(table.at("k.game").host, "");
    EXPECT_TRUE(LoggedContains("host overrides JSON: value for 'n.game' is not a string; skipped"));
    EXPECT_TRUE(LoggedContains("host overrides JSON: value for 'o.game' is empty; skipped"));
    // A key for notes is passed over without a log line, unlike the two skipped values above.
    EXPECT_FALSE(LoggedContains("'_comment'"));

    EXPECT_TRUE(ParseHostOverridesJson("").empty());
    EXPECT_TRUE(ParseHostOverridesJson("[1]").empty());
    EXPECT_TRUE(LoggedContains("host overrides JSON root must be an object"));
    EXPECT_TRUE(ParseHostOverridesJson("{ // no comments\n }").empty());
    EXPECT_TRUE(ParseHostOverridesJson("{\"a\":").empty());
    EXPECT_TRUE(LoggedContains("host overrides JSON parse failed: "));
}

TEST_F(HttpOverrides, MatchesTheMostSpecificKeyAndMovesPorts) {
    const auto star = ParseHostOverridesJson(R"({"*": "https://all.local"})");
    Target t = Apply(star, {"http", "x.game", 80, false});
    EXPECT_EQ(t.scheme, "https");
    EXPECT_EQ(t.host, "all.local");
    // Port 80 is the default of http, so it moves to 443 with the change to https. 8080 below is
    // nobody's default and stays.
    EXPECT_EQ(t.port, 443);
    EXPECT_TRUE(t.secure);
    EXPECT_EQ(Apply(star, {"http", "x.game", 8080, false}).port, 8080);

    const auto down = ParseHostOverridesJson(R"({"*": "http://plain.local"})");
    t = Apply(down, {"https", "x.game", 443, true});
    EXPECT_EQ(t.port, 80);
    EXPECT_FALSE(t.secure);

    // Three ranks of key: the full scheme, host and port, the bare host, and the star. An entry
    // without a scheme leaves the target's own in place.
    const auto specific = ParseHostOverridesJson(
        R"({"*": "https://all.local", "http://x.game:80": "one.local:81", "y.game": "two.local:99999"})");
    t = Apply(specific, {"http", "x.game", 80, false});
    EXPECT_EQ(t.host, "one.local");
    EXPECT_EQ(t.port, 81);
    EXPECT_EQ(t.scheme, "http");
    EXPECT_TRUE(
        LoggedContains("host override active: http://x.game:80 -> http://one.local:81 (matched key "
                       "'http://x.game:80')"));
    t = Apply(specific, {"https", "y.game", 4443, true});
    EXPECT_EQ(t.host, "two.local");
    // The entry's 99999 was read as port 0, so the target keeps 4443.
    EXPECT_EQ(t.port, 4443);
    EXPECT_EQ(t.scheme, "https");

    const auto exact = ParseHostOverridesJson(R"({"X.GAME": "a.local", "z.game:81": "b.local"})");
    // Starts as true, so the first false can only have come from the call. Keys are compared with
    // their case, and a key with port 81 does not match port 80.
    bool matched = true;
    Apply(exact, {"http", "x.game", 80, false}, &matched);
    EXPECT_FALSE(matched);
    Apply(exact, {"http", "z.game", 80, false}, &matched);
    EXPECT_FALSE(matched);

    // The unknown scheme is not taken over, so the connection stays https and secure, but host and
    // port 70 still apply.
    const auto other_scheme = ParseHostOverridesJson(R"({"w.game": "gopher://c.local:70"})");
    t = Apply(other_scheme, {"https", "w.game", 443, true});
    EXPECT_EQ(t.scheme, "https");
    EXPECT_TRUE(t.secure);
    EXPECT_EQ(t.host, "c.local");
    EXPECT_EQ(t.port, 70);

    Apply({}, {"http", "x.game", 80, false}, &matched);
    EXPECT_FALSE(matched);
}

} // namespace
