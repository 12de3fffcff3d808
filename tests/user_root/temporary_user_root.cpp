// Linked into the test programs whose code writes config.json: before main, the user folder
// becomes a fresh temporary folder, removed at exit, so no test run writes into the folder the
// developer plays from (the global one, when the build folder has none of its own).
#include <system_error>

#include "common/path_util.h"
#include "support/test_support.h"

namespace {

struct TemporaryUserRoot {
    TemporaryUserRoot() {
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, folder.path());
    }
    Test::TempDir folder;
};

const TemporaryUserRoot user_root;

} // namespace
