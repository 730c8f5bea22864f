/*
 * Where the native kyVerifySAMDC thunk jumps: Lumbra's own function.
 *
 * Both libTarvex.so and libLumbra.so export kyVerifySAMDC, and ELF binds a
 * name to its first definition in load order, which may be Tarvex's. So the
 * target is looked up in Lumbra's handle alone, never through RTLD_DEFAULT
 * or RTLD_NEXT, once at load time. Until it is found the thunk lands on a
 * function that says so and aborts, rather than jumping to NULL or into
 * itself.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using VerifyEntry = void (*)();

[[noreturn]] void LumbraVerifyUnbound() {
    std::fputs(
        "Tarvex: kyVerifySAMDC called, but Lumbra's kyVerifySAMDC was not found in "
        "libLumbra.so at load time\n",
        stderr);
    std::abort();
}

}  // namespace

extern "C" {

// The thunk loads this RIP-relative; hidden so that nothing can preempt it.
__attribute__((visibility("hidden"))) VerifyEntry g_lumbraVerify = LumbraVerifyUnbound;

void kyVerifySAMDC();  // the thunk itself, only for its address
}

namespace {

__attribute__((constructor)) void BindLumbraVerify() {
    // libLumbra.so is a DT_NEEDED of ours, so it is already loaded and its
    // initialisers have run; NOLOAD only hands us its handle.
    void *lumbra = dlopen("libLumbra.so", RTLD_NOW | RTLD_NOLOAD);
    if (lumbra == nullptr) {
        return;
    }
    void *entry = dlsym(lumbra, "kyVerifySAMDC");
    if (entry != nullptr && entry != reinterpret_cast<void *>(&kyVerifySAMDC)) {
        g_lumbraVerify = reinterpret_cast<VerifyEntry>(entry);
    }
    dlclose(lumbra);
}

}  // namespace
