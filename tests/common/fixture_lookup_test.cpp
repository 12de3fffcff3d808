// The shared-fixture lookup of the test programs: absent fixtures skip quietly unless CI asks
// for them with ORVANE_REQUIRE_FIXTURES=1, where they fail the test that wanted them.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Sets (or, for nothing, clears) a variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name(name) {
        // The old value is copied into a string, since the setenv below may invalidate the pointer
        // from getenv. An unset variable leaves saved without a value, which Set later turns into
        // unsetenv and not into an empty variable.
        if (const char* old = std::getenv(name)) {
            saved = old;
        }
        Set(value);
    }
    ~ScopedVariable() {
        Set(saved);
    }
    // A copy would put the old value back a second time, possibly while the original is still in
    // scope.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Not owned: the text must outlive the object, because the destructor uses it again. The test
    // passes string literals.
    const char* name;
    std::optional<std::string> saved;
};

TEST(FixtureLookup, AbsentFixturesFailOnlyWhenRequired) {
    ::Test::TempDir dir;
    ASSERT_TRUE(::Test::WriteFile(dir / "present.bin", "x"));
    const std::string missing_root = (dir / "no-such-folder").string();
    struct Case {
        std::optional<std::string> required;
        std::string root;
        const char* relative; // nullptr: the folder itself
        bool found;
        // Whether the lookup itself must record a test failure, apart from returning nothing.
        bool fails;
    };
    const std::string root = dir.path().string();
    // A fixture that is there is found with or without the requirement. A missing one fails only
    // under "1"; the value "0" counts as not required.
    const Case cases[] = {
        {std::nullopt, root, "present.bin", true, false},
        {"1", root, "present.bin", true, false},
        {"1", root, nullptr, true, false},
        {std::nullopt, missing_root, nullptr, false, false},
        {std::nullopt, missing_root, "present.bin", false, false},
        {std::nullopt, root, "absent.bin", false, false},
        {"0", missing_root, nullptr, false, false},
        {"", root, "absent.bin", false, false},
        {"1", missing_root, nullptr, false, true},
        {"1", missing_root, "present.bin", false, true},
        {"1", root, "absent.bin", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required.value_or("(unset)") + " " + c.root + " " +
                     (c.relative ? c.relative : "(folder)"));
        // Both variables must be set before look() runs, and they are put back at the end of each
        // round.
        const ScopedVariable required("ORVANE_REQUIRE_FIXTURES", c.required);
        const ScopedVariable where("ORVANE_FIXTURES_DIR", c.root);
        const auto look = [&] {
            return c.relative ? ::Test::Fixture(c.relative) : ::Test::FixturesDir();
        };
        std::optional<std::filesystem::path> found;
        // The macro catches the failure that look() records and checks its text, so an expected
        // failure does not fail this test, while a missing one does.
        if (c.fails) {
            EXPECT_NONFATAL_FAILURE(found = look(), "ORVANE_REQUIRE_FIXTURES=1");
        } else {
            found = look();
        }
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_TRUE(std::filesystem::exists(*found));
        }
    }
}

} // namespace
