// Stand-ins for guest imports that nothing serves: generated functions that log the call and
// return 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace Core::Loader {

// The stub of a NID: logs "Stub: <name> (nid: <nid>) called, returning zero to <caller>" at
// Error in class "Core" and returns 0. One per NID, kept for the whole run.
std::uint64_t GetStub(std::string_view nid);

// Binds an import that neither a registration nor a loaded module serves: its stub's address.
// Raises the sysmodule flags for libc's `Need_sceLibc` and libSceFios2's `sceFiosInitialize`,
// otherwise logs the binding. `import_name` is the symbol as the module names it.
std::uint64_t ResolveToStub(std::string_view import_name, std::string_view nid,
                            std::string_view library, std::string_view module);

} // namespace Core::Loader

namespace Libraries::SysModule {
// Set when the game imports the console's own libc / Fios2 and nothing serves them.
extern bool g_libc_needed;
extern bool g_fios2_needed;
} // namespace Libraries::SysModule
