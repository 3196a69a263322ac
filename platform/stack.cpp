#include "platform/stack.h"

#include "platform/sanitizers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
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

/// As many stacks as may be in use at once in the steady state without mapping. A stack is held only while a file is
/// parsed, a fraction of its graph's creation, so 16 threads that create graphs together still rarely hold more than
/// four at once; eight leave room for a machine on which every processor parses. Each kept stack costs two mappings and
/// the pages that a shallow body touched: 8 to 16 KiB for a graph file.
constexpr std::size_t kKeptStacks = 8;

/// What a kept stack may hold resident at its top: several times what a shallow body touches, so that the pages of the
/// shallow calls that follow a deep one stay in place.
constexpr std::size_t kKeptTopBytes = std::size_t{64} << 10;

/// Anonymous memory for a stack, with the guard at its low end and this record at its top: the record needs no
/// allocation, and lives and goes with the stack. Pages that are never touched cost nothing.
struct alignas(64) MappedStack {
    std::byte* base;
    std::size_t mappedBytes;
    std::size_t stackBytes; ///< As asked for, which a kept stack is reused for.

    std::byte* bottom() const { return base + kGuardBytes; }
    std::size_t size() const { return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(this) - bottom()); }
    void* top() { return this; }
};

MappedStack* mapStack(std::size_t stackBytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mappedBytes = kGuardBytes + (stackBytes + sizeof(MappedStack) + page - 1) / page * page;
    void* const base = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    if (::mprotect(base, kGuardBytes, PROT_NONE) != 0) {
        ::munmap(base, mappedBytes);
        throw std::bad_alloc();
    }
    std::byte* const record = static_cast<std::byte*>(base) + mappedBytes - sizeof(MappedStack);
    return new (record) MappedStack{static_cast<std::byte*>(base), mappedBytes, stackBytes};
}

bool unmapStack(MappedStack* stack) {
    return ::munmap(stack->base, stack->mappedBytes) == 0;
}

/// Each slot on a cache line of its own, so that threads that take and give back in different slots do not share one.
struct alignas(64) Slot {
    std::atomic<MappedStack*> stack = nullptr;
};

/// Constant-initialised and never destroyed, so that a call after the library's exit handlers still finds them.
constinit Slot keptStacks[kKeptStacks];
constinit std::atomic<bool> keepingEnded = false;

/// A kept stack of `stackBytes`, or none.
MappedStack* takeKept(std::size_t stackBytes) {
    for (Slot& slot : keptStacks) {
        MappedStack* const stack = slot.stack.exchange(nullptr, std::memory_order_acquire);
        if (stack == nullptr)
            continue;
        if (stack->stackBytes == stackBytes)
            return stack;
        // Of another size: back where it was if nobody filled that slot meanwhile, else it goes.
        MappedStack* empty = nullptr;
        if (!slot.stack.compare_exchange_strong(empty, stack, std::memory_order_release, std::memory_order_relaxed))
            unmapStack(stack);
    }
    return nullptr;
}

/// Keeps `stack` in a free slot, where there is one and keeping has not ended.
bool keep(MappedStack* stack) {
    if (keepingEnded.load(std::memory_order_seq_cst))
        return false;
    for (Slot& slot : keptStacks) {
        MappedStack* empty = nullptr;
        if (!slot.stack.compare_exchange_strong(empty, stack, std::memory_order_seq_cst, std::memory_order_relaxed))
            continue;
        // The release at unload or exit (`KeptStacksRelease`) either empties this slot after this stack was kept,
        // or ends keeping before this looks: then whatever the slot holds is taken back here. Either way nothing
        // stays kept once the release has run.
        if (keepingEnded.load(std::memory_order_seq_cst)) {
            if (MappedStack* const again = slot.stack.exchange(nullptr, std::memory_order_acquire))
                unmapStack(again);
        }
        return true;
    }
    return false;
}

/// Gives the system back the pages of `stack` below its top, so that none of them stays resident while it is kept. The
/// stack stays mapped as it is; pages that were never touched cost nothing here.
bool releaseDeepPages(MappedStack* stack) {
    if (stack->size() <= kKeptTopBytes)
        return true;
    return ::madvise(stack->bottom(), stack->size() - kKeptTopBytes, MADV_DONTNEED) == 0;
}

/// Keeps a stack where a slot is free, once what a body that may have gone deep touched below its top is given back,
/// and unmaps it otherwise. One that a sandbox does not let go is kept all the same where a slot is free, so that the
/// next call takes it instead of mapping another.
void putAway(MappedStack* stack, bool shallow) {
    if ((shallow || releaseDeepPages(stack)) && keep(stack))
        return;
    if (!unmapStack(stack))
        keep(stack);
}

/// Its destructor runs where the library's other static objects end: when it is unloaded, or at exit.
struct KeptStacksRelease {
    constexpr KeptStacksRelease() = default;
    KeptStacksRelease(const KeptStacksRelease&) = delete;
    KeptStacksRelease& operator=(const KeptStacksRelease&) = delete;
    ~KeptStacksRelease() {
        keepingEnded.store(true, std::memory_order_seq_cst);
        for (Slot& slot : keptStacks) {
            if (MappedStack* const stack = slot.stack.exchange(nullptr, std::memory_order_seq_cst))
                unmapStack(stack);
        }
    }
};
constinit KeptStacksRelease keptStacksRelease;

struct StackCall {
    const std::function<StackUse()>& body;
    StackUse use = StackUse::MayHaveGoneDeep;
    std::exception_ptr failure;
    /// Where the caller's stack lies, for the address sanitizer to return to.
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
};

/// Its frame is gone before the sanitizers are told that the stack is left.
[[gnu::noinline]] void runBody(StackCall& call) noexcept {
    try {
        call.use = call.body();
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
    // No place to keep this stack's frames that outlive their calls: the next call starts it afresh.
    __sanitizer_start_switch_fiber(nullptr, call.callerBottom, call.callerSize);
#endif
}

} // namespace

void runOnOwnStack(std::size_t stackBytes, const std::function<StackUse()>& body) {
    MappedStack* stack = takeKept(stackBytes);
    if (stack == nullptr)
        stack = mapStack(stackBytes);
    StackCall call{.body = body, .use = StackUse::MayHaveGoneDeep, .failure = nullptr};
#if defined(LUMVARA_THREAD_SANITIZER)
    void* const callerFiber = __tsan_get_current_fiber();
    void* const fiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(LUMVARA_ADDRESS_SANITIZER)
    void* callerFrames = nullptr;
    __sanitizer_start_switch_fiber(&callerFrames, stack->bottom(), stack->size());
#endif
    lumvara_call_on_stack(&call, enterStack, stack->top());
#if defined(LUMVARA_ADDRESS_SANITIZER)
    __sanitizer_finish_switch_fiber(callerFrames, nullptr, nullptr);
#endif
#if defined(LUMVARA_THREAD_SANITIZER)
    __tsan_switch_to_fiber(callerFiber, 0);
    __tsan_destroy_fiber(fiber);
#endif
#if defined(LUMVARA_ADDRESS_SANITIZER)
    // Whatever a frame left marked must not fault the next user of these addresses, on this stack or in a mapping
    // that takes its place.
    ASAN_UNPOISON_MEMORY_REGION(stack->bottom(), stack->size());
#endif
    putAway(stack, !call.failure && call.use == StackUse::Shallow);
    if (call.failure)
        std::rethrow_exception(call.failure);
}

} // namespace lumvara::platform
