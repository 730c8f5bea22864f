/*
 * kyVerifySAMDC, export 1: a jump through Lumbra's import. Arguments, return
 * address and result stay exactly as the caller and Lumbra leave them, so the
 * export has Lumbra's calling convention whatever it is. The symbol has an
 * internal name because the import library already defines _kyVerifySAMDC;
 * Tarvex.def maps the export name onto it.
 *
 * The CodeView line record below lets a Windows debugger name this file and
 * line for the export, as it does for the compiled code; the file is named
 * as the tree names it.
 */
    .text
    .globl  _TarvexVerifySAMDCThunk
    .def    _TarvexVerifySAMDCThunk; .scl 2; .type 32; .endef
    .cv_file 1 "upload/binding/win32/verify_thunk.S"
    .cv_func_id 0
    .p2align 4
_TarvexVerifySAMDCThunk:
    .cv_loc 0 1 __LINE__ 0; jmp *__imp__kyVerifySAMDC
.Lthunk_end:

    .section .debug$S,"dr"
    .p2align 2
    .long 4  /* the CodeView signature */
    .cv_linetable 0, _TarvexVerifySAMDCThunk, .Lthunk_end
    .cv_filechecksums
    .cv_stringtable
