// The thread pointer of guest code: the GS base of each host thread points at its TCB.
#pragma once

namespace Core {

// Points the calling thread's GS base at `tcb` and remembers it for GetTcbBase. A refusal by the
// host stops the process.
void SetTcbBase(void* tcb);

// The TCB the calling thread last set; null on a thread that never set one.
void* GetTcbBase();

} // namespace Core
