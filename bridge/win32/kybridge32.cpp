/*
 * kybridge32.cpp - kybridge32.exe, the 32-bit surrogate that Tarvex64.dll
 * and Morbel64.dll start for each call. A Windows program without a
 * console, so no console window opens for it.
 */
#include <windows.h>

#include "bridge/win32/surrogate.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return KyBridgeServe(nullptr); }
