/*
 * reader_standin.h - how the Reader stand-in behaves (the calls themselves
 * are declared in outside/reader.h).
 *
 * A simulated reader with two identifiers, a clock and a security module
 * that signs with the TEST key of tests/fixtures (RSA-1024, PKCS#1 v1.5 with
 * SHA-1 over the 128-byte block). Environment, read at every call:
 *   READER_SIM_HP=<text>   the hp identifier (default "HP00000001"); cut to
 *                          10 bytes, a shorter text padded with zero bytes
 *   READER_SIM_SD=<text>   the sd identifier (default "SD0000000001"), 12 bytes
 *   READER_SIM_CLOCK=YYYYMMDDhhmmss   a fixed clock instead of local time
 *   READER_SIM_FAIL=<ordinal>[:status],...   that ordinal returns the status
 *                          (default READER_SIM_STATUS_INJECTED) and does
 *                          nothing; a status whose low byte is 0 counts as
 *                          success, so the call does its work and returns it
 *   READER_SIM_TRACE=1     one line per call on stderr, with the arguments
 */
#ifndef SIM_STANDINS_READER_STANDIN_H
#define SIM_STANDINS_READER_STANDIN_H

#define READER_SIM_DEFAULT_HP "HP00000001"
#define READER_SIM_DEFAULT_SD "SD0000000001"

/* Status values of the stand-in; only the low byte counts, 0 is success. */
#define READER_SIM_STATUS_OK        0x00
#define READER_SIM_STATUS_INJECTED  0x81 /* READER_SIM_FAIL without a status */
#define READER_SIM_STATUS_ARGUMENTS 0x82 /* a NULL pointer or a length too small */
#define READER_SIM_STATUS_MODULE    0x83 /* the module could not sign */
#define READER_SIM_STATUS_CLOCK     0x84 /* READER_SIM_CLOCK is not YYYYMMDDhhmmss */

#endif
