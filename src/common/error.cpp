#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace Common {

std::string ErrorText(int error_num) {
    char buffer[255];
    // The GNU form may return a static string instead of filling the buffer.
    return std::string(strerror_r(error_num, buffer, sizeof(buffer)));
}

std::string LastErrorText() {
    return ErrorText(errno);
}

} // namespace Common
