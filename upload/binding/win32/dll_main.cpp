// Tarvex keeps nothing between calls, so loading and unloading it sets up
// and tears down nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
