// Net objects in the kernel's descriptor table: the hooks that give guest network objects
// kernel descriptors of the net type, mirror the net errno into the kernel errno and hand the
// library its settings, host facts and UPnP.
#pragma once

#include <cstdint>

namespace Libraries::Net {

// Once, first in the kernel's registration, before any guest code runs.
void InstallKernelIntegration();

// The P2P port setting as the P2P layer is given it: a value outside 0..65535 is logged and
// replaced by 3658.
std::int32_t P2PPortSetting();

} // namespace Libraries::Net
