/*
 * serial_types_win32.h - the serial types and constants of the DLL build:
 * the system's own.
 */
#ifndef MORBEL_SERIAL_TYPES_WIN32_H
#define MORBEL_SERIAL_TYPES_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif
