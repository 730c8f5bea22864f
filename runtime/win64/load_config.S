/*
 * The load configuration of every 64-bit module built here, written from the
 * PE format's PE32+ layout: the MinGW-w64 C runtime brings none, and Windows
 * finds the Control Flow Guard tables only through it. lld fills in the
 * __guard_* symbols (the table of valid call targets, its length and the
 * guard flags) when a module is linked with --guard-cf, and points the
 * image's load configuration entry at _load_config_used, with the size it
 * reads from the first field.
 *
 * Code compiled with -mguard=cf for x64 calls every indirect target through
 * __guard_dispatch_icall_fptr, with the target in RAX; a few calls check
 * first through __guard_check_icall_fptr, with the target in RCX. A Windows
 * that enforces the guard replaces both pointers as it maps the image; one
 * that does not (XP x64, 7, Wine) keeps them pointing at the stand-ins
 * below, which allow every target.
 */

/* Offsets of the fields of the 64-bit layout this file fills in; the first
   field holds the size, which says how far a loader may read. */
#define KY_LC_SIZE 192             /* up to GuardLongJumpTargetCount */
#define KY_LC_GUARD_CHECK 112      /* GuardCFCheckFunctionPointer */
#define KY_LC_CODE_INTEGRITY 148   /* CodeIntegrity, 12 bytes, unused */
#define KY_LC_CODE_INTEGRITY_SIZE 12

	/* The loader may rewrite these pointers, so they sit in a section of
	   their own that lld merges into the read-only data. */
	.section .00cfg,"dr"
	.globl __guard_check_icall_fptr
	.p2align 3
__guard_check_icall_fptr:
	.quad ky_guard_check_icall_nop
	.globl __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
	.quad ky_guard_dispatch_icall_nop

	.section .rdata,"dr"
	.globl _load_config_used
	.p2align 3
_load_config_used:
	.long KY_LC_SIZE
	/* Time stamp, versions, heap and critical-section settings, the lock
	   prefix table, the affinity mask, the edit list, the security cookie
	   (the stack guard has its own) and the SafeSEH fields (x64 has none):
	   all zero. */
	.fill KY_LC_GUARD_CHECK - 4, 1, 0
	.quad __guard_check_icall_fptr    /* GuardCFCheckFunctionPointer */
	.quad __guard_dispatch_icall_fptr /* GuardCFDispatchFunctionPointer */
	.quad __guard_fids_table          /* GuardCFFunctionTable */
	.quad __guard_fids_count          /* GuardCFFunctionCount */
	.long __guard_flags               /* GuardFlags */
	.fill KY_LC_CODE_INTEGRITY_SIZE, 1, 0
	.quad __guard_iat_table           /* GuardAddressTakenIatEntryTable */
	.quad __guard_iat_count           /* GuardAddressTakenIatEntryCount */
	.quad __guard_longjmp_table       /* GuardLongJumpTargetTable */
	.quad __guard_longjmp_count       /* GuardLongJumpTargetCount */
_load_config_end:
	/* The size above and the layout must agree. */
	.if (_load_config_end - _load_config_used) - KY_LC_SIZE
	.error "the load configuration is not KY_LC_SIZE bytes"
	.endif
	.if KY_LC_CODE_INTEGRITY - (KY_LC_GUARD_CHECK + 36)
	.error "CodeIntegrity does not follow GuardFlags"
	.endif

	/* The check where no loader replaced it: every target is allowed. */
	.text
	.p2align 4
ky_guard_check_icall_nop:
	ret

	/* The dispatch where no loader replaced it: the call goes on to its
	   target, with the caller's arguments untouched. */
	.p2align 4
ky_guard_dispatch_icall_nop:
	jmp *%rax
