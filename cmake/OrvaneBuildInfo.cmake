# Writes the build-info source for the current commit of SOURCE_DIR into OUTPUT. The file is
# touched only when its text changes, so an unchanged commit rebuilds nothing.
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE commit_id
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE git_result)
string(LENGTH "${commit_id}" commit_length)
if(NOT git_result EQUAL 0 OR NOT commit_length EQUAL 40 OR NOT commit_id MATCHES "^[0-9a-f]+$")
  set(commit_id "")
endif()
# The commit's own time (seconds since 1970), which orders builds: 0 without a commit.
set(commit_time 0)
if(NOT commit_id STREQUAL "")
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct HEAD
    OUTPUT_VARIABLE time_text
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE time_result)
  if(time_result EQUAL 0 AND time_text MATCHES "^[0-9]+$")
    set(commit_time "${time_text}")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [=[
#include "common/build_info.h"

namespace Common::BuildInfo {
const std::string_view CommitId = "@commit_id@";
const std::int64_t CommitTime = @commit_time@;
} // namespace Common::BuildInfo
]=])
