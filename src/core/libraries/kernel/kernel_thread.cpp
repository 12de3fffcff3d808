#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/threads/pthread.h"

// Both pointers are kept in callee-saved registers, so only the return address lands on the new
// stack. The unwind rules let host unwinders (thread exit, debuggers) walk back over the switch.
asm(R"(
    .text
    .p2align 4
    .globl orvane_call_on_stack
    .type orvane_call_on_stack, @function
orvane_call_on_stack:
    .cfi_startproc
    push %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    push %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    mov %rsp, %rbx
    .cfi_def_cfa_register %rbx
    mov %rbp, %r12
    .cfi_register %rbp, %r12
    mov %rdx, %rsp
    mov %rdx, %rbp
    call *%rsi
    mov %rbx, %rsp
    .cfi_def_cfa_register %rsp
    mov %r12, %rbp
    .cfi_restore %rbp
    pop %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    pop %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    ret
    .cfi_endproc
    .size orvane_call_on_stack, .-orvane_call_on_stack
)");

extern "C" std::uint64_t orvane_call_on_stack(void* arg, std::uint64_t (*function)(void*),
                                              void* stack_top);

namespace Libraries::Kernel {

std::uint64_t CallOnStack(void* arg, std::uint64_t (*function)(void*), void* stack_top) {
    return orvane_call_on_stack(arg, function, stack_top);
}

Thread::~Thread() {
    Join();
}

void Thread::Run(std::function<void(std::stop_token)> func) {
    function = std::move(func);
    PthreadAttrT attr{};
    posix_pthread_attr_init(&attr);
    // Made through a local: served calls write only guest memory and the stack they run on.
    PthreadT created = nullptr;
    posix_pthread_create(&created, &attr, &Thread::RunThread, this);
    thread = created;
    posix_pthread_attr_destroy(&attr);
}

void Thread::Join() {
    if (thread != nullptr) {
        if (stop_source.stop_possible()) {
            stop_source.request_stop();
        }
        posix_pthread_join(thread, nullptr);
    }
    thread = nullptr;
    function = {};
    stop_source = std::stop_source{};
}

void* Thread::RunThread(void* arg) {
    auto* const self = static_cast<Thread*>(arg);
    self->function(self->stop_source.get_token());
    return nullptr;
}

} // namespace Libraries::Kernel
