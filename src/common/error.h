// Host error numbers as text.
#pragma once

#include <string>

namespace Common {

// The C library's text for an error number.
std::string ErrorText(int error_num);

// The text of the calling thread's errno.
std::string LastErrorText();

} // namespace Common
