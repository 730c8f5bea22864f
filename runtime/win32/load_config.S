/*
 * The load configuration of every 32-bit module built here, written from the
 * PE format: the MinGW-w64 C runtime brings none, and Windows finds the
 * Control Flow Guard tables only through it. lld fills in the ___guard_*
 * symbols (the table of valid call targets, its length and the guard flags)
 * when a module is linked with --guard-cf, and points the image's load
 * configuration entry at _load_config_used, with the size it reads from the
 * first field.
 *
 * Code compiled with -mguard=cf calls through ___guard_check_icall_fptr,
 * with the call's target in ECX, before every indirect call. A Windows that
 * enforces the guard replaces that pointer as it maps the image; one that
 * does not (XP, 7, Wine) keeps it pointing at a check that returns at once.
 */

/* Offsets of the fields of the 32-bit layout this file fills in; the first
   field holds the size, which says how far a loader may read. */
#define KY_LC_SIZE 120             /* up to GuardLongJumpTargetCount */
#define KY_LC_GUARD_CHECK 72       /* GuardCFCheckFunctionPointer */
#define KY_LC_CODE_INTEGRITY 92    /* CodeIntegrity, 12 bytes, unused */
#define KY_LC_CODE_INTEGRITY_SIZE 12

	/* The loader may rewrite this pointer, so it sits in a section of its
	   own that lld merges into the read-only data. */
	.section .00cfg,"dr"
	.globl ___guard_check_icall_fptr
	.p2align 2
___guard_check_icall_fptr:
	.long _ky_guard_check_icall_nop

	.section .rdata,"dr"
	.globl __load_config_used
	.p2align 2
__load_config_used:
	.long KY_LC_SIZE
	/* Time stamp, versions, heap and critical-section settings, the lock
	   prefix table, the edit list, the security cookie (the stack guard has
	   its own) and the SafeSEH table (the modules are NO_SEH): all zero. */
	.fill KY_LC_GUARD_CHECK - 4, 1, 0
	.long ___guard_check_icall_fptr  /* GuardCFCheckFunctionPointer */
	.long 0                          /* GuardCFDispatchFunctionPointer: x64 only */
	.long ___guard_fids_table        /* GuardCFFunctionTable */
	.long ___guard_fids_count        /* GuardCFFunctionCount */
	.long ___guard_flags             /* GuardFlags */
	.fill KY_LC_CODE_INTEGRITY_SIZE, 1, 0
	.long ___guard_iat_table         /* GuardAddressTakenIatEntryTable */
	.long ___guard_iat_count         /* GuardAddressTakenIatEntryCount */
	.long ___guard_longjmp_table     /* GuardLongJumpTargetTable */
	.long ___guard_longjmp_count     /* GuardLongJumpTargetCount */
__load_config_end:
	/* The size above and the layout must agree. */
	.if (__load_config_end - __load_config_used) - KY_LC_SIZE
	.error "the load configuration is not KY_LC_SIZE bytes"
	.endif
	.if KY_LC_CODE_INTEGRITY - (KY_LC_GUARD_CHECK + 20)
	.error "CodeIntegrity does not follow GuardFlags"
	.endif

	/* The check where no loader replaced it: every target is allowed. */
	.text
	.p2align 4
_ky_guard_check_icall_nop:
	ret
