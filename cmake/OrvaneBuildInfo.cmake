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
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [=[
#include "common/build_info.h"

namespace Common::BuildInfo {
const std::string_view CommitId = "@commit_id@";
} // namespace Common::BuildInfo
]=])
