// A served library for tests: guest code built by the test build imports it by NID to report
// values and to say it is done, before any console library is served.
//
// Guest side (C, the converter maps the imports to this library):
//     int testReport(long value);   // records the value, returns 0
//     void testFinish(int code);
//     extern long testValue;        // a variable (Object), TestValueInitial after a reset
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Core::Loader {
class SymbolsResolver;
}

namespace LoaderTest {

// Library and module name of both exports; each is registered under the NID of its name.
inline constexpr const char* TestLibraryName = "libOrvaneTest";
inline constexpr const char* TestReportName = "testReport";
inline constexpr const char* TestFinishName = "testFinish";
inline constexpr const char* TestValueName = "testValue";
inline constexpr std::int64_t TestValueInitial = 2;

// The exported variable itself.
extern std::int64_t g_test_value;

void RegisterTestLib(Core::Loader::SymbolsResolver* sym);

// Forgets what earlier guests reported and restores the variable.
void ResetTestLib();
// Every reported value, in call order (across threads).
std::vector<std::uint64_t> Reported();
// The code of the last finish, if any.
std::optional<int> FinishCode();

// Calls into guest code on this thread. A finish call made from it on this thread comes back
// here instead of returning to the guest (whose entry may have nowhere to return to).
// True when the guest finished, false when the call simply returned.
bool RunUntilFinish(const std::function<void()>& call);

} // namespace LoaderTest
