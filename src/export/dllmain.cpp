// The loader's entry callback: the library has no work of its own to do at
// load, unload or thread attach, so every reason is simply accepted.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
