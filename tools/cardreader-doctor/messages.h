/*
 * messages.h - every PROBLEM and note line the doctor writes, in one table.
 *
 * Each row: its name, its kind, its subject (NULL where the caller names
 * one: a DLL, a port), its text and, for a problem, its fix. {1}, {2}...
 * stand for what the caller fills in, in that order, in the text and the
 * fix alike. docs/INTEGRATION.md, section 9, has a row for each, written by
 * hand; tests/doctor/guide_test.cpp checks that every row of this table is
 * there and reads the same.
 */
#ifndef DOCTOR_MESSAGES_H
#define DOCTOR_MESSAGES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_PROBLEM "PROBLEM"
#define MESSAGE_NOTE    "note"

/* X(NAME, KIND, SUBJECT, TEXT, FIX) */
#define DOCTOR_MESSAGES(X)                                                                         \
    /* --- the folder ------------------------------------------------------ */                    \
    X(ANSI_NAME, MESSAGE_PROBLEM, NULL,                                                            \
      "{1} cannot be reached by a host's ANSI calls under code page {2}: they would read it as "   \
      "{3}",                                                                                       \
      "use a folder whose name has only characters of code page {2} (for example only letters "    \
      "A-Z, digits and spaces), and move the host and the kit there")                              \
    X(FOLDER_TOO_LONG, MESSAGE_PROBLEM, "folder",                                                  \
      "{1} has {2} characters: Windows starts no program in a folder of 259 or more",              \
      "move the host and the kit to a folder with a shorter path, such as C:\\Clinic\\Host")       \
    X(PATH_TOO_LONG, MESSAGE_PROBLEM, "folder",                                                    \
      "{1} would have {2} characters, more than the 259 Windows allows the path of a DLL",         \
      "move the host and the kit to a folder with a shorter path, such as C:\\Clinic\\Host")       \
    X(LIBRARIES_NOT_CHECKED, MESSAGE_NOTE, "libraries",                                            \
      "not looked for: the kit cannot work from a folder whose path is too long (the line "        \
      "above)",                                                                                    \
      NULL)                                                                                        \
    /* --- where each DLL is found, and each file read as data --------------- */                  \
    X(NOT_FOUND, MESSAGE_PROBLEM, NULL,                                                            \
      "not found where Windows looks for it (the folder, {1}, {2}, the PATH)", "copy {3} {4}")     \
    X(NEEDED_NOT_FOUND, MESSAGE_PROBLEM, NULL,                                                     \
      "not found where Windows looks for it (the folder, {1}, {2}, the PATH); {3} {4} it "         \
      "(Windows would refuse to load {5}: error 126)",                                             \
      "copy {6} {7}, beside {5}")                                                                  \
    X(DIRECTORY_IN_WAY, MESSAGE_PROBLEM, NULL,                                                     \
      "{1} is a folder, not a file: Windows finds it first when it looks for {2}{3}, and stops "   \
      "there",                                                                                     \
      "rename or remove the folder {1}")                                                           \
    X(KNOWN_DLL_IGNORED, MESSAGE_NOTE, NULL,                                                       \
      "{1} is never loaded: {2} is one of the KnownDLLs, which Windows takes from {3} whatever "   \
      "the folder holds",                                                                          \
      NULL)                                                                                        \
    X(API_UNKNOWN, MESSAGE_PROBLEM, NULL, "an API set this Windows does not know; {1} {2} it",     \
      "{1} was built for a newer Windows "                                                         \
      "than this PC's: use a version of it made for this Windows, or update Windows")              \
    X(API_NO_HOST, MESSAGE_PROBLEM, NULL,                                                          \
      "an API set with no DLL behind it on this Windows; {1} {2} it",                              \
      "{1} was built for another edition of Windows: use a version of it made for this one")       \
    X(API_UNCHECKED, MESSAGE_NOTE, NULL,                                                           \
      "an API set that {1} {2}; not checked: the doctor does not read this Windows' API set "      \
      "schema (version {3}), and {4} holds no file of its name",                                   \
      NULL)                                                                                        \
    X(FILE_LOCKED, MESSAGE_PROBLEM, NULL,                                                          \
      "{1} cannot be read: another program holds it open (error 32){2}",                           \
      "close the program that holds it (a running host, a backup or antivirus scan), then run "    \
      "the doctor again")                                                                          \
    X(FILE_UNREADABLE, MESSAGE_PROBLEM, NULL, "{1} cannot be read (error {2}){3}",                 \
      "check that this user may read {1}, then run the doctor again")                              \
    X(FILE_HUGE, MESSAGE_PROBLEM, NULL,                                                            \
      "{1} is far larger than any DLL of the card system ({2} bytes){4}", "replace {1} with {3}")  \
    X(FILE_NOT_PE, MESSAGE_PROBLEM, NULL, "{1} is not a Windows program or DLL{4}",                \
      "replace {1} with {3}")                                                                      \
    X(FILE_CUT_SHORT, MESSAGE_PROBLEM, NULL, "{1} is cut short: {2}{4}", "replace {1} with {3}")   \
    X(FILE_DAMAGED, MESSAGE_PROBLEM, NULL, "{1} is damaged: {2}{4}", "replace {1} with {3}")       \
    X(NOT_32_BIT, MESSAGE_PROBLEM, NULL, "{1} is not a 32-bit DLL", "copy the 32-bit {2} {3}")     \
    X(WRONG_MACHINE, MESSAGE_PROBLEM, NULL, "{1} is a {2} DLL; {3} {4} 32-bit and cannot use it",  \
      "replace it with the 32-bit {5}")                                                            \
    X(MISSING_EXPORTS, MESSAGE_PROBLEM, NULL,                                                      \
      "{1} does not export {2} (Windows would refuse to load {3}: error 127)",                     \
      "this {4} is not the version {3} was built for: install the {5} that goes with it")          \
    X(SYSTEM_MISSING_EXPORTS, MESSAGE_PROBLEM, NULL,                                               \
      "{1}, a DLL of this Windows, does not export {2} (Windows would refuse to load {3}: error "  \
      "127)",                                                                                      \
      "{3} needs a newer Windows than this one: use a version of it made for this Windows, or "    \
      "update Windows")                                                                            \
    X(SYSTEM_UNREAD, MESSAGE_NOTE, NULL,                                                           \
      "{1}, a DLL of Windows, could not be read as data ({2}): what {3} {4} from it was not "      \
      "checked",                                                                                   \
      NULL)                                                                                        \
    X(GRAPH_CAPPED, MESSAGE_NOTE, "imports",                                                       \
      "more than {1} DLLs are imported: the doctor followed the first {1} only", NULL)             \
    /* --- versions and stand-ins ------------------------------------------ */                    \
    X(NO_VERSION, MESSAGE_PROBLEM, NULL,                                                           \
      "has no version resource: it is not a build from the kit", "copy {1} from the kit again")    \
    X(OTHER_VERSION, MESSAGE_NOTE, NULL,                                                           \
      "version {1}, not this doctor's {2}: right only if the host was built for it", NULL)         \
    X(STAND_IN, MESSAGE_PROBLEM, NULL,                                                             \
      "{1} is the kit's stand-in (\"{2}\"), not the card system's own",                            \
      "install the card system's own {3} in place of the stand-in (the stand-ins serve the "       \
      "kit's demo and tests only)")                                                                \
    X(STAND_IN_EXPECTED, MESSAGE_NOTE, NULL,                                                       \
      "the kit's stand-in (\"{1}\"), as --test-kit expects", NULL)                                 \
    /* --- signatures ------------------------------------------------------- */                   \
    X(UNSIGNED, MESSAGE_NOTE, NULL,                                                                \
      "not signed (no Authenticode signature; a developer's build is not signed)", NULL)           \
    X(SIGNATURE_BLOCK, MESSAGE_PROBLEM, NULL,                                                      \
      "its signature block is damaged or is not an Authenticode signature",                        \
      "copy {1} from the kit again")                                                               \
    X(SIGNATURE_UNCHECKED, MESSAGE_NOTE, NULL, "signed (Authenticode); not checked: {1}", NULL)    \
    X(SIGNATURE_BAD_DIGEST, MESSAGE_PROBLEM, NULL,                                                 \
      "{1}, but the file does not match its signature (WinVerifyTrust {2})",                       \
      "{3} was changed after it was signed (damaged, or altered): copy it from the kit again")     \
    X(SIGNER_UNTRUSTED, MESSAGE_NOTE, NULL,                                                        \
      "{1}; the file matches its signature, but this PC does not trust the signer "                \
      "(WinVerifyTrust {2})",                                                                      \
      NULL)                                                                                        \
    X(SIGNER_EXPIRED, MESSAGE_NOTE, NULL,                                                          \
      "{1}; the signer's certificate has expired or is not yet valid (WinVerifyTrust {2})", NULL)  \
    X(SIGNATURE_OTHER, MESSAGE_NOTE, NULL, "{1}; WinVerifyTrust could not confirm it ({2})", NULL) \
    /* --- loading, each DLL in a process of its own ------------------------ */                   \
    X(NOT_LOADED, MESSAGE_NOTE, NULL,                                                              \
      "not loaded: the {1} above would stop it or its calls first", NULL)                          \
    X(LOAD_ENDED, MESSAGE_PROBLEM, NULL,                                                           \
      "does not load: its start-up ended the process with code {1}",                               \
      "reinstall {2}; if it persists, send this output to {3}")                                    \
    X(LOAD_CRASHED, MESSAGE_PROBLEM, NULL, "does not load: its start-up crashed with {1}",         \
      "reinstall {2}; if it persists, send this output to {3}")                                    \
    X(LOAD_HUNG, MESSAGE_PROBLEM, NULL,                                                            \
      "does not load: it did not finish starting within {1} s (it hangs, or shows a box that "     \
      "waits for a user)",                                                                         \
      "reinstall {2}; if it persists, send this output to {3}")                                    \
    X(LOAD_FAILED, MESSAGE_PROBLEM, NULL, "does not load (error {1}{4})",                          \
      "reinstall {2}; if it persists, send this output to {3}")                                    \
    X(LOAD_UNCHECKED, MESSAGE_NOTE, NULL,                                                          \
      "not loaded: the doctor could not start a process of its own to load it in ({1})", NULL)     \
    /* --- the host and the 64-bit set ------------------------------------- */                    \
    X(HOST_NOT_PROGRAM, MESSAGE_PROBLEM, "host", "{1} is not a Windows program",                   \
      "name the host application's own .exe with --host: the program the user starts")             \
    X(HOST_IS_DLL, MESSAGE_PROBLEM, "host", "{1} is a DLL, not a program",                         \
      "name the host application's own .exe with --host: the program the user starts")             \
    X(HOST_UNREADABLE, MESSAGE_PROBLEM, "host", "{1} {2}",                                         \
      "check the host application's .exe (reinstall the host if it is damaged), then run the "     \
      "doctor again")                                                                              \
    X(HOST_NOT_X86, MESSAGE_PROBLEM, "host", "{1} is neither a 32-bit nor a 64-bit x86 program",   \
      "name the host application's .exe with --host")                                              \
    X(HOST_64_ON_32, MESSAGE_PROBLEM, "host",                                                      \
      "{1} {2}, and this Windows is 32-bit: it cannot run here",                                   \
      "run the host on 64-bit Windows, or use its 32-bit build")                                   \
    X(HOST_64_NO_SET, MESSAGE_PROBLEM, "host",                                                     \
      "{1} {2}, so it cannot load Tarvex.dll or Morbel.dll; this folder has {3}",                  \
      "add the kit's 64-bit set to {4}: Tarvex64.dll, Morbel64.dll and kybridge32.exe, with the "  \
      "32-bit DLLs beside kybridge32.exe")                                                         \
    X(SET_PART_MISSING, MESSAGE_PROBLEM, "64-bit set",                                             \
      "{1} {2} missing from {3}: the three go together, in one folder",                            \
      "copy {1} from the kit's 64-bit set into {3}")                                               \
    X(SET_WRONG_MACHINE, MESSAGE_PROBLEM, NULL, "{1} is not {2}",                                  \
      "copy {3} from the kit's 64-bit set")                                                        \
    X(SET_NO_EXPORT, MESSAGE_PROBLEM, NULL, "{1} does not export {2}",                             \
      "copy {3} from the kit's 64-bit set")                                                        \
    /* --- text -------------------------------------------------------------- */                  \
    X(CODE_PAGE, MESSAGE_PROBLEM, "code page",                                                     \
      "the ANSI code page is {1}, not 950: the boxes of Tarvex.dll will show as garbled "          \
      "characters",                                                                                \
      "Control Panel > Region > Administrative > Change system locale (Language for non-Unicode "  \
      "programs): Chinese (Traditional, Taiwan), then restart")                                    \
    X(NO_BIG5_FONT, MESSAGE_PROBLEM, "Big5 font",                                                  \
      "no font for Traditional Chinese (Big5) is installed: the boxes cannot be drawn",            \
      "Settings > Apps > Optional features > add \"Chinese (Traditional) Supplemental Fonts\"")    \
    /* --- serial ports ------------------------------------------------------ */                  \
    X(PORT_MISSING, MESSAGE_PROBLEM, NULL, "does not exist on this PC",                            \
      "plug in the reader's cable or USB adapter, or name a port that exists")                     \
    X(PORT_IN_USE, MESSAGE_PROBLEM, NULL,                                                          \
      "is in use by another program: fnMorbel gives 0xFF for it",                                  \
      "close the program that holds {1} (the reader's own utility, a terminal, a second copy of "  \
      "the host) and run this again")                                                              \
    X(PORT_WONT_OPEN, MESSAGE_PROBLEM, NULL, "exists but does not open (error {2})",               \
      "check the cable or adapter of {1} in Device Manager")                                       \
    X(NO_PORTS, MESSAGE_PROBLEM, "COM ports",                                                      \
      "no COM port from COM1 to COM16 exists: Morbel.dll can only find a reader on those",         \
      "plug in the reader's cable or USB adapter, or install the adapter's driver")                \
    X(PROBE_NO_READER, MESSAGE_NOTE, NULL,                                                         \
      "present and free; fnMorbel: 0x00, no reader answered ({1} ms)", NULL)                       \
    X(PROBE_WRITE, MESSAGE_PROBLEM, NULL, "fnMorbel: 0xFD, the port took no data ({2} ms)",        \
      "check the cable and adapter of {1}, then run this again")                                   \
    X(PROBE_SETUP, MESSAGE_PROBLEM, NULL, "fnMorbel: 0xFE, the port could not be set up ({2} ms)", \
      "check the driver of {1}'s adapter in Device Manager (it must accept 9600 baud, 8 data "     \
      "bits, even parity)")                                                                        \
    X(PROBE_OPEN, MESSAGE_PROBLEM, NULL, "fnMorbel: {2}, the port could not be opened ({3} ms)",   \
      "close any program that holds {1} and check its adapter, then run this again")               \
    X(PROBE_ENDED, MESSAGE_PROBLEM, NULL, "present and free; fnMorbel {2}",                        \
      "send this output to the supplier of Morbel.dll")                                            \
    X(PROBE_UNCHECKED, MESSAGE_NOTE, NULL,                                                         \
      "present and free; not probed: the doctor could not start a process of its own for it "      \
      "({1})",                                                                                     \
      NULL)                                                                                        \
    X(PROBE_SKIPPED, MESSAGE_NOTE, "probe", "not done: Morbel.dll did not load (see above)", NULL) \
    X(NO_READER, MESSAGE_PROBLEM, "reader", "fnMorbel found no reader on any of the ports above",  \
      "check that the reader is plugged in and switched on, and its cable")                        \
    /* --- the run itself --------------------------------------------------- */                   \
    X(TIME_LIMIT, MESSAGE_PROBLEM, "doctor",                                                       \
      "the checks did not end within the time limit ({1} s), in \"{2}\"",                          \
      "send this output to the supplier")                                                          \
    X(DOCTOR_FAILED, MESSAGE_PROBLEM, "doctor",                                                    \
      "the doctor itself failed (exception {1}) in \"{2}\"", "send this output to the supplier")   \
    X(SECTION_NOT_FINISHED, MESSAGE_NOTE, NULL, "not finished", NULL)                              \
    X(SECTION_NOT_DONE, MESSAGE_NOTE, NULL, "not done", NULL)

/* What fills a line's {N} when it is words of the doctor's own: why a file
 * is damaged or cut short, what became of a forwarded import, of a load or
 * a probe in a child. The guide lists each, as it lists each line.
 * X(NAME, TEXT) */
#define DOCTOR_REASONS(X)                                                                          \
    /* a file read as data (pe_tables.c) */                                                        \
    X(BUDGET,                                                                                      \
      "its tables would take more reading than any DLL's (a file made to hurt its "                \
      "reader)")                                                                                   \
    X(PE_HEADER_PAST_END,                                                                          \
      "its PE header would begin at byte {1}, past its end at byte {2} (damaged, or cut short)")   \
    X(ENDS_IN_SECTION_TABLE, "it ends inside its section table")                                   \
    X(SECTIONS_PAST_END, "its sections run past the end of the file")                              \
    X(SIGNATURE_MISSING, "its signature is missing from the end of the file")                      \
    X(OPTIONAL_HEADER_CUT, "its optional header is cut off before its data directories")           \
    X(OPTIONAL_HEADER_SHORT, "its optional header is shorter than its data directories")           \
    X(SECTION_ALIGNMENT, "its section alignment is not a power of two")                            \
    X(SECTION_PAST_ADDRESSES, "a section lies past the end of the address space")                  \
    X(SECTION_OVER_HEADERS, "its first section lies over its headers")                             \
    X(SECTIONS_OVERLAP, "its sections overlap: two of them would be mapped at the same addresses") \
    X(DIRECTORY_OUTSIDE, "its {1} directory lies outside its sections")                            \
    X(EXPORT_TABLE_OUT, "its export table runs out of its section")                                \
    X(EXPORT_NAME_OUT, "an export name runs out of its section")                                   \
    X(EXPORT_NAME_PAST, "an export name points past its address table")                            \
    X(NAMES_OUT_OF_ORDER,                                                                          \
      "its export names are out of order: Windows' search by name misses {1} of its {2} names "    \
      "({3} among them)")                                                                          \
    X(IMPORT_DIRECTORY_NO_END, "its import directory has no end")                                  \
    X(IMPORT_DLL_NAME_OUT, "the name of a DLL it imports from runs out of its section")            \
    X(IMPORT_TABLE_OUTSIDE, "an import lookup table lies outside its sections")                    \
    X(IMPORT_TABLES_LOOP,                                                                          \
      "its import tables loop (a lookup table runs into the descriptor table)")                    \
    X(IMPORT_TABLE_NO_END, "an import lookup table has no end")                                    \
    X(IMPORT_NAME_OUT, "an imported name runs out of its section")                                 \
    X(VERSION_OUTSIDE, "its version resource lies outside its sections")                           \
    X(RESOURCE_TREE, "its resource tree is damaged")                                               \
    X(IMPORT_NOT_A_NAME, "it imports from a DLL whose name is no file's name")                     \
    /* what became of an import (import_graph.c) */                                                \
    X(FORWARD_LOOPS, "its forward loops: {1}")                                                     \
    X(FORWARD_NO_DLL, "forwarded to \"{1}\", which names no DLL")                                  \
    X(FORWARD_MISSING, "forwarded to {1}, which {2} does not export")                              \
    X(FORWARD_TOO_DEEP, "forwarded through more than {1} DLLs")                                    \
    /* what became of a load or a probe in a child (child.c, library.c, ports.c) */                \
    X(CHILD_CRASHED, "crashed with {1}")                                                           \
    X(CHILD_ENDED, "ended the process with code {1}")                                              \
    X(CHILD_TIMED_OUT, "did not finish within {1} s")                                              \
    X(CHILD_NOT_STARTED, "error {1}")                                                              \
    X(LOAD_INIT_FAILED, ": its start-up routine (DllMain) reported a failure")                     \
    X(LOAD_NO_ACCESS, ": its start-up routine (DllMain) touched memory it may not")                \
    X(LOAD_MOD_NOT_FOUND, ": a DLL it needs was not found, though the doctor found each one")      \
    X(LOAD_PROC_NOT_FOUND,                                                                         \
      ": a function it needs was not found, though the doctor found each one")                     \
    X(LOAD_BAD_FORMAT, ": Windows does not take it as a 32-bit DLL")                               \
    X(LOAD_ACCESS_DENIED, ": access denied")                                                       \
    X(PROBE_HUNG, "did not return within {1} s")                                                   \
    X(PROBE_NO_MORBEL, "could not be called: Morbel.dll did not load (error {1})")                 \
    X(TRUST_UNUSABLE, "wintrust.dll is not usable here (error {1})")                               \
    X(TRUST_CHILD, "the check in a process of its own {1}")

typedef enum ReasonId {
#define DOCTOR_REASON_ID(name, text) WHY_##name,
    DOCTOR_REASONS(DOCTOR_REASON_ID)
#undef DOCTOR_REASON_ID
        WHY_COUNT
} ReasonId;

typedef struct Reason {
    const char *name, *text;
} Reason;

extern const Reason kReasons[WHY_COUNT];

/* A reason's text with its {N} filled, into out. */
const char *ReasonText(char *out, size_t size, ReasonId id, const char *const *args, size_t count);

typedef enum MessageId {
#define DOCTOR_MESSAGE_ID(name, kind, subject, text, fix) MSG_##name,
    DOCTOR_MESSAGES(DOCTOR_MESSAGE_ID)
#undef DOCTOR_MESSAGE_ID
        MSG_COUNT
} MessageId;

typedef struct Message {
    const char *name; /* "NOT_FOUND" */
    const char *kind; /* MESSAGE_PROBLEM or MESSAGE_NOTE */
    const char *subject;
    const char *text;
    const char *fix; /* NULL for a note */
} Message;

extern const Message kMessages[MSG_COUNT];

/* Writes `format` into out (at most size - 1 bytes and the zero), each {N}
 * replaced by args[N - 1] ("" past count). Returns the length written. */
size_t MessageFormat(char *out, size_t size, const char *format, const char *const *args,
                     size_t count);

/* The name of an NTSTATUS code that ends a process or fails a start-up
 * ("access violation"), or NULL for one it does not know. */
const char *MessageStatusName(uint32_t code);
/* "0xC0000005 (access violation)", "0xE0001234 (an exception the program
 * raised itself)" or "0x00000003". */
void MessageStatusText(uint32_t code, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
