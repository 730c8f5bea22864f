/*
 * The stack guard of every Windows module built here: the value that
 * -fstack-protector puts in a guarded frame, and the check's failure path.
 *
 * The value is seeded the way Windows' own compilers seed their cookie, from
 * what the process already has: the time, the process and thread ids, the
 * tick count, the performance counter and the module's own address. Nothing
 * is loaded for it, so a DLL's start-up, which runs under the loader lock,
 * loads no other library. A failed check ends the process at once with
 * STATUS_STACK_BUFFER_OVERRUN: RaiseFailFastException where kernel32 has it
 * (Windows 7 and later), which bypasses every exception handler of the host,
 * and TerminateProcess where it does not.
 */
#include <stdint.h>
/* The kernel's calls alone: every module links this file, and each macro
 * of the full windows.h would go into its debug information (-g3). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* The value a guarded frame holds until the seed below runs. No guarded
 * function of ours runs before it, so this one is never checked against. */
#define KY_GUARD_UNSEEDED              ((uintptr_t)0xBB40E64Eu)
#define KY_STATUS_STACK_BUFFER_OVERRUN 0xC0000409u
/* RaiseFailFastException's flag: take the exception address from the record. */
#define KY_FAIL_FAST_GENERATE_EXCEPTION_ADDRESS 0x1u
/* Runs before every constructor of default priority, hence before any C++
 * static initialiser and before DllMain. */
#define KY_GUARD_SEED_PRIORITY 101

/* The reserved names below are the linker's and the compiler's own: the
 * image base, and the guard and failure call that -fstack-protector emits. */
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern IMAGE_DOS_HEADER __ImageBase;

uintptr_t __stack_chk_guard = KY_GUARD_UNSEEDED;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

typedef VOID(WINAPI *ky_fail_fast_fn)(PEXCEPTION_RECORD record, PCONTEXT context, DWORD flags);

/* The seed changes the guard, so this function must not hold it in its own
 * frame. */
__attribute__((constructor(KY_GUARD_SEED_PRIORITY), no_stack_protector)) static void
ky_seed_stack_guard(void) {
    FILETIME now;
    LARGE_INTEGER counter;
    uintptr_t guard;

    GetSystemTimeAsFileTime(&now);
    guard = (uintptr_t)now.dwHighDateTime ^ (uintptr_t)now.dwLowDateTime;
    guard ^= (uintptr_t)GetCurrentProcessId();
    guard ^= (uintptr_t)GetCurrentThreadId();
    guard ^= (uintptr_t)GetTickCount();
    QueryPerformanceCounter(&counter);
    guard ^= (uintptr_t)counter.LowPart ^ (uintptr_t)counter.HighPart;
#if UINTPTR_MAX > 0xFFFFFFFFu
    guard ^= (uintptr_t)counter.QuadPart << 32;
#endif
    guard ^= (uintptr_t)&__ImageBase;
    /* Never the well-known unseeded value, never a value with an empty high
     * half, which a short overrun could forge more easily. */
    if (guard == KY_GUARD_UNSEEDED) {
        guard = KY_GUARD_UNSEEDED + 1;
    } else if ((guard & 0xFFFF0000u) == 0) {
        guard |= (guard | 0x4711u) << 16;
    }
    __stack_chk_guard = guard;
}

__attribute__((noreturn, no_stack_protector)) static void ky_fail_fast(void *address) {
#ifdef KY_STACK_GUARD_XP_PATH
    /* The path of Windows XP, which has no RaiseFailFastException: built
     * so only for the test that shows it. */
    ky_fail_fast_fn fail_fast = NULL;
    (void)address;
#else
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel32 ? GetProcAddress(kernel32, "RaiseFailFastException") : NULL;
    ky_fail_fast_fn fail_fast = (ky_fail_fast_fn)(void (*)(void))found;
#endif
    if (fail_fast) {
        EXCEPTION_RECORD record = {0};
        record.ExceptionCode = KY_STATUS_STACK_BUFFER_OVERRUN;
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        record.ExceptionAddress = address;
        fail_fast(&record, NULL, KY_FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
    }
    TerminateProcess(GetCurrentProcess(), KY_STATUS_STACK_BUFFER_OVERRUN);
    for (;;)
        ;
}

/* A guarded frame found its guard overwritten. The name is the compiler's. */
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
    ky_fail_fast(__builtin_return_address(0));
}

/* A checked string or memory call (_FORTIFY_SOURCE) found its bound broken. */
__attribute__((noreturn, no_stack_protector)) void __chk_fail(void) {
    ky_fail_fast(__builtin_return_address(0));
}
