#include "platform/stack.h"

#include "platform/sanitizers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <new>

#if defined(LUMVARA_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(LUMVARA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

/// Calls `function(argument)` with the stack pointer at `stackTop`, which is aligned to 16 bytes, and returns with the
/// caller's stack pointer again. It is an ordinary call as far as registers go: the caller's frame pointer keeps the
/// caller's stack, and the unwinding rules say so, so that debuggers and the unwinder see the caller beyond it. Nothing
/// else changes: no signal mask, no system call, and the call and its return stay paired for a shadow stack.
extern "C" __attribute__((visibility("hidden"))) void lumvara_call_on_stack(void* argument, void (*function)(void*),
                                                                            void* stackTop);

#if defined(__x86_64__)
asm(R"(
    .pushsection .text
    .globl lumvara_call_on_stack
    .hidden lumvara_call_on_stack
    .type lumvara_call_on_stack, @function
    .p2align 4
lumvara_call_on_stack:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size lumvara_call_on_stack, .-lumvara_call_on_stack
    .popsection
)");
#elif defined(__aarch64__)
asm(R"(
    .pushsection .text
    .globl lumvara_call_on_stack
    .hidden lumvara_call_on_stack
    .type lumvara_call_on_stack, %function
    .p2align 2
lumvara_call_on_stack:
    .cfi_startproc
    hint #34
    stp x29, x30, [sp, #-16]!
    .cfi_def_cfa_offset 16
    .cfi_offset x29, -16
    .cfi_offset x30, -8
    mov x29, sp
    .cfi_def_cfa_register x29
    mov sp, x2
    blr x1
    mov sp, x29
    .cfi_def_cfa_register sp
    ldp x29, x30, [sp], #16
    .cfi_def_cfa_offset 0
    .cfi_restore x29
    .cfi_restore x30
    ret
    .cfi_endproc
    .size lumvara_call_on_stack, .-lumvara_call_on_stack
    .popsection
)");
#else
#error "No way to switch stacks is written for this processor."
#endif

namespace lumvara::platform {
namespace {

/// Far more than any frame of ours takes, so that none reaches past it into whatever lies below.
constexpr std::size_t kGuardBytes = std::size_t{64} << 10;

/// Anonymous memory for a stack, with the guard at its low end. Pages that are never touched cost nothing.
class MappedStack {
public:
    explicit MappedStack(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        m_size = kGuardBytes + (bytes + page - 1) / page * page;
        void* const base = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        m_base = static_cast<std::byte*>(base);
        if (::mprotect(m_base, kGuardBytes, PROT_NONE) != 0) {
            ::munmap(m_base, m_size);
            throw std::bad_alloc();
        }
    }
    MappedStack(const MappedStack&) = delete;
    MappedStack& operator=(const MappedStack&) = delete;
    ~MappedStack() {
#if defined(LUMVARA_ADDRESS_SANITIZER)
        // Whatever a frame left marked must not fault the next user of these addresses.
        ASAN_UNPOISON_MEMORY_REGION(bottom(), size());
#endif
        ::munmap(m_base, m_size);
    }

    std::byte* bottom() const { return m_base + kGuardBytes; }
    std::size_t size() const { return m_size - kGuardBytes; }
    void* top() const { return m_base + m_size; }

private:
    std::byte* m_base = nullptr;
    std::size_t m_size = 0;
};

struct StackCall {
    const std::function<void()>& body;
    std::exception_ptr failure;
    /// Where the caller's stack lies, for the address sanitizer to return to.
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
};

/// Its frame is gone before the sanitizers are told that the stack is left.
[[gnu::noinline]] void runBody(StackCall& call) noexcept {
    try {
        call.body();
    } catch (...) {
        call.failure = std::current_exception();
    }
}

/// The first frame on the new stack. It has no locals of its own, so that none of them outlives the switch back.
void enterStack(void* argument) {
    auto& call = *static_cast<StackCall*>(argument);
#if defined(LUMVARA_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(nullptr, &call.callerBottom, &call.callerSize);
#endif
    runBody(call);
#if defined(LUMVARA_ADDRESS_SANITIZER)
    // No place to keep this stack's frames that outlive their calls: it is about to go.
    __sanitizer_start_switch_fiber(nullptr, call.callerBottom, call.callerSize);
#endif
}

} // namespace

void runOnOwnStack(std::size_t stackBytes, const std::function<void()>& body) {
    const MappedStack stack(stackBytes);
    StackCall call{.body = body, .failure = nullptr};
#if defined(LUMVARA_THREAD_SANITIZER)
    void* const callerFiber = __tsan_get_current_fiber();
    void* const fiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(LUMVARA_ADDRESS_SANITIZER)
    void* callerFrames = nullptr;
    __sanitizer_start_switch_fiber(&callerFrames, stack.bottom(), stack.size());
#endif
    lumvara_call_on_stack(&call, enterStack, stack.top());
#if defined(LUMVARA_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(callerFrames, nullptr, nullptr);
#endif
#if defined(LUMVARA_THREAD_SANITIZER)
    __tsan_switch_to_fiber(callerFiber, 0);
    __tsan_destroy_fiber(fiber);
#endif
    if (call.failure)
        std::rethrow_exception(call.failure);
}

} // namespace lumvara::platform
