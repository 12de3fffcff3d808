// For tests that need a process of their own: state made once per process (the executable the
// linker starts, the memory regions sized for it) cannot be undone between tests.
#pragma once

namespace Test {

// Whether the running test goes on in this process. It does when the process was started for
// this test alone, as ctest starts each test. Otherwise the test runs in a child process of the
// same program, its result (failure with the child's output, or skip) becomes this test's, and
// the caller returns at once.
bool RunsInThisProcess();

} // namespace Test
