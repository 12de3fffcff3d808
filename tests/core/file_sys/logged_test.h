#pragma once

#include "support/logged_test.h"

namespace FsTest {
using LoggedTest = ::Test::LoggedTest;
} // namespace FsTest
