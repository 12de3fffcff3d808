// The process's one host signal handler and the fault handlers registered with it.
#pragma once

#include <vector>

namespace Core {

// Given the host context (a ucontext_t*) and the faulting address; true when the handler dealt
// with the fault and the faulting instruction may run again.
using AccessViolationHandler = bool (*)(void* context, void* fault_address);
// Given the host context; true when the handler dealt with the instruction.
using IllegalInstructionHandler = bool (*)(void* context);

class SignalDispatch {
public:
    // The process-wide dispatcher, created on first use and destroyed at normal exit.
    static SignalDispatch& GetInstance();

    SignalDispatch();
    ~SignalDispatch();
    SignalDispatch(const SignalDispatch&) = delete;
    SignalDispatch& operator=(const SignalDispatch&) = delete;

    // Gives every handled signal its default action back. Ends the process when that fails.
    void RemoveHandlers();

    // Handlers are asked in the order they were added. Add them before the faults they serve can
    // happen: the signal handler reads the lists without a lock.
    void AddAccessViolationHandler(AccessViolationHandler handler);
    void AddIllegalInstructionHandler(IllegalInstructionHandler handler);

    bool HandleAccessViolation(void* context, void* fault_address) const;
    bool HandleIllegalInstruction(void* context) const;

private:
    std::vector<AccessViolationHandler> access_violation_handlers;
    std::vector<IllegalInstructionHandler> illegal_instruction_handlers;
};

} // namespace Core
