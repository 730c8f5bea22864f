/*
 * kyVerifySAMDC: a tail jump to Lumbra's function through g_lumbraVerify
 * (set at load time, see verify_target.cpp). Every argument register, the
 * stack and the return address reach Lumbra untouched, and its result comes
 * straight back to the caller.
 */
    .text
    .globl  kyVerifySAMDC
    .type   kyVerifySAMDC, @function
    .p2align 4
kyVerifySAMDC:
    jmp     *g_lumbraVerify(%rip)
    .size   kyVerifySAMDC, .-kyVerifySAMDC

    .section .note.GNU-stack,"",@progbits
