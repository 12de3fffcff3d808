#pragma once

#include "support/logged_test.h"

namespace LoaderTest {
using NidLoggedTest = ::Test::LoggedTest;
} // namespace LoaderTest
