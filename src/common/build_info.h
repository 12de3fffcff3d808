// Facts fixed when the program is built.
#pragma once

#include <cstdint>
#include <string_view>

namespace Common::BuildInfo {

// The source revision the program was built from: 40 lower-case hexadecimal digits, empty for a
// build made outside source control (which also switches the updater off). config.json and
// users.json record it so that a new build rewrites them once.
extern const std::string_view CommitId;
// That revision's commit time in seconds since 1970, 0 when there is none: what orders releases,
// so that the updater never installs one older than this build.
extern const std::int64_t CommitTime;

} // namespace Common::BuildInfo
