// The developer tools' windows on the running game: the guest memory map, the module list and
// the GPU memory report, and the report itself, which any producer may replace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Core::Devtools {

struct GpuMemoryEntry {
    std::string memory_type;
    std::uint64_t bytes = 0;
};
// By category name.
using GpuMemoryReport = std::map<std::string, std::vector<GpuMemoryEntry>>;

// Any thread.
void PublishGpuMemoryReport(GpuMemoryReport report);

namespace Windows {
// Inside an overlay frame; each window clears its flag when it is closed. `direct_view` picks
// the memory map's view: true for direct memory, false for the virtual map.
void DrawMemoryMap(bool& open, bool& direct_view);
void DrawModuleList(bool& open);
void DrawGpuMemory(bool& open);
} // namespace Windows

} // namespace Core::Devtools
