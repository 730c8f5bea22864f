/*
 * kyVerifySAMDC, export 1: a jump through Lumbra's import. Arguments, return
 * address and result stay exactly as the caller and Lumbra leave them, so the
 * export has Lumbra's calling convention whatever it is. The symbol has an
 * internal name because the import library already defines _kyVerifySAMDC;
 * Tarvex.def maps the export name onto it.
 */
    .text
    .globl  _TarvexVerifySAMDCThunk
    .def    _TarvexVerifySAMDCThunk; .scl 2; .type 32; .endef
    .p2align 4
_TarvexVerifySAMDCThunk:
    jmp     *__imp__kyVerifySAMDC
