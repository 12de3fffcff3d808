/*
 * Serves two functions and a variable to guest code under their NIDs. What guests report lands in
 * globals behind one mutex, while the jump target of a run is kept per thread. RunUntilFinish sets
 * that target, and a finish call on the same thread jumps back to it.
 */
#include "core/loader/test_library.h"

#include <csetjmp>
#include <mutex>
#include <string>

#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"

namespace LoaderTest {

std::int64_t g_test_value = TestValueInitial;

namespace {

std::mutex g_mutex;
std::vector<std::uint64_t> g_reported;
std::optional<int> g_finish_code;
thread_local std::jmp_buf* t_finish_point = nullptr;

int TestReport(std::uint64_t value) {
    std::scoped_lock lock{g_mutex};
    g_reported.push_back(value);
    return 0;
}

void TestFinish(int code) {
    {
        // The inner scope releases the lock before the jump, because longjmp can't be relied on to
        // run destructors and the mutex could stay locked.
        std::scoped_lock lock{g_mutex};
        g_finish_code = code;
    }
    if (t_finish_point != nullptr) {
        std::longjmp(*t_finish_point, 1);
    }
}

} // namespace

void RegisterTestLib(Core::Loader::SymbolsResolver* sym) {
    static const std::string report_nid = Core::AeroLib::NidFromName(TestReportName);
    static const std::string finish_nid = Core::AeroLib::NidFromName(TestFinishName);
    static const std::string value_nid = Core::AeroLib::NidFromName(TestValueName);
    const Libraries::LibExports add{sym, TestLibraryName};
    add(report_nid.c_str(), TestReport);
    add(finish_nid.c_str(), TestFinish);
    add.Object(value_nid.c_str(), &g_test_value);
}

void ResetTestLib() {
    std::scoped_lock lock{g_mutex};
    g_reported.clear();
    g_finish_code.reset();
    g_test_value = TestValueInitial;
}

std::vector<std::uint64_t> Reported() {
    std::scoped_lock lock{g_mutex};
    return g_reported;
}

std::optional<int> FinishCode() {
    std::scoped_lock lock{g_mutex};
    return g_finish_code;
}

bool RunUntilFinish(const std::function<void()>& call) {
    std::jmp_buf point;
    // Saved before setjmp and not changed afterwards, so its value is still defined after the
    // jump. Restoring it lets runs nest.
    std::jmp_buf* const outer = t_finish_point;
    if (setjmp(point) != 0) {
        t_finish_point = outer;
        return true;
    }
    t_finish_point = &point;
    call();
    t_finish_point = outer;
    return false;
}

} // namespace LoaderTest
