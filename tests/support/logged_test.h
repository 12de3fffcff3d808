// A fixture whose tests log into "log.txt" of their own folder, so logged lines can be checked.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace Test {

class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Everything logged so far.
    std::string Logged();
    bool LoggedContains(const std::string& text);
    // How many times `text` stands in everything logged so far.
    std::size_t LoggedCount(const std::string& text);
    // The first logged line holding `text`, or empty.
    std::string LoggedLine(const std::string& text);

    TempDir logs;
    TempDir tmp;
};

} // namespace Test
