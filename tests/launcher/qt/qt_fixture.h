// A Qt application of the test's own for the launcher pieces that need one but do not bring
// their own up (the launcher's windows make theirs).
#pragma once

#include <memory>

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include "support/logged_test.h"

namespace LauncherTest {

class QtTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application.reset();
        ::Test::LoggedTest::TearDown();
    }

    int argc = 1;
    char name[8] = "Quillon";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
};

} // namespace LauncherTest
