/*
 * record_boxes.h - Tarvex.dll's boxes routed to a recorder that prints each
 * one as "box: owner=... flags=... caption=<hex> text=<hex>" and presses OK,
 * for the test hosts that run uploads without a display.
 */
#ifndef TESTS_WIN32_RECORD_BOXES_H
#define TESTS_WIN32_RECORD_BOXES_H

#include <windows.h>

#include <stdio.h>
#include <string.h>

static int g_boxes;

static void PrintHex(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    if (!p) {
        printf("(null)");
        return;
    }
    for (; *p; ++p) {
        printf(p == (const unsigned char *)text ? "%02x" : " %02x", *p);
    }
}

/* Stands in for the user: records the box and presses OK. */
static int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    ++g_boxes;
    printf("box: owner=%p flags=0x%x caption=", (void *)owner, type);
    PrintHex(caption);
    printf(" text=");
    PrintHex(text);
    printf("\n");
    fflush(stdout);
    return IDOK;
}

/* Points the module's import of dll!name at replacement. The import names
 * come from the lookup table; a module without one is matched by address. */
static int PatchImport(HMODULE module, const char *dll, const char *name, void *replacement) {
    BYTE *base = (BYTE *)module;
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress);
    FARPROC real = GetProcAddress(GetModuleHandleA(dll), name);
    if (!dir.VirtualAddress) {
        return 0;
    }
    for (; d->Name; ++d) {
        IMAGE_THUNK_DATA *names, *slots;
        if (lstrcmpiA((const char *)(base + d->Name), dll) != 0) {
            continue;
        }
        names = (IMAGE_THUNK_DATA *)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                   : d->FirstThunk));
        slots = (IMAGE_THUNK_DATA *)(base + d->FirstThunk);
        for (; slots->u1.Function; ++names, ++slots) {
            int match;
            if (d->OriginalFirstThunk && !IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                IMAGE_IMPORT_BY_NAME *byName =
                    (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
                match = strcmp((const char *)byName->Name, name) == 0;
            } else {
                match = real && slots->u1.Function == (ULONG_PTR)real;
            }
            if (match) {
                DWORD old;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                    &old)) {
                    return 0;
                }
                slots->u1.Function = (ULONG_PTR)replacement;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                return 1;
            }
        }
    }
    return 0;
}

/* Routes module's MessageBoxA import to the recorder. */
static inline int RecordBoxesOf(HMODULE module) {
    return PatchImport(module, "USER32.dll", "MessageBoxA", (void *)RecordMessageBox);
}

#endif
