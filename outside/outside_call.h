/* Calling conventions of the card system's outside libraries. On x86-64
 * (the native test build) there is one convention and both macros are empty. */
#ifndef OUTSIDE_CALL_H
#define OUTSIDE_CALL_H
#if defined(_WIN32)
#define OUTSIDE_CDECL   __cdecl
#define OUTSIDE_STDCALL __stdcall
#define OUTSIDE_IMPORT  __declspec(dllimport)
#else
#define OUTSIDE_CDECL
#define OUTSIDE_STDCALL
#define OUTSIDE_IMPORT
#endif
#ifdef OUTSIDE_BUILDING_STANDIN
#undef OUTSIDE_IMPORT
#define OUTSIDE_IMPORT
#endif
#endif
