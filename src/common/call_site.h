// Where a call was made: file, function and line, taken at the caller by a default argument.
// Clang before 15 has no std::source_location; its builtins give the same three facts there.
#pragma once

#include <source_location>

namespace Common {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
class CallSite {
public:
    static constexpr CallSite current(const char* file = __builtin_FILE(),
                                      const char* function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE()) {
        CallSite site;
        site.file = file;
        site.function = function;
        site.at_line = line;
        return site;
    }
    constexpr const char* file_name() const {
        return file;
    }
    constexpr const char* function_name() const {
        return function;
    }
    constexpr unsigned line() const {
        return at_line;
    }

private:
    const char* file = "";
    const char* function = "";
    unsigned at_line = 0;
};
#endif

} // namespace Common
