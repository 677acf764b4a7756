/* A stand-in SimConnect.dll for the bridge's Wine tests. SimConnect_Open succeeds while the
 * stand-in simulator's window ("FS98MAIN") exists, and every call is appended to the file
 * named by KELVANE_TEST_SIMCONNECT_LOG, one line each:
 *   open NAME CONFIG RESULT
 *   camera HANDLE X Y Z PITCH BANK HEADING RESULT   (the six floats' bits in hex)
 *   close HANDLE
 * A camera call fails once the simulator's window is gone. When KELVANE_TEST_SIMCONNECT_PROBE
 * names a Linux shared-memory object (through Z:), the count of camera calls and the last
 * delta X's bits are stored there, for the benchmark to see each call arrive. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define E_FAIL_ ((LONG)0x80004005u)

static CRITICAL_SECTION lock;
static HWND simulator;
static LONG handles;
static volatile LONG* probe;

static void logLine(const char* line) {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("KELVANE_TEST_SIMCONNECT_LOG", path, sizeof path) == 0) {
        return;
    }
    EnterCriticalSection(&lock);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD n;
        WriteFile(file, line, (DWORD)strlen(line), &n, NULL);
        CloseHandle(file);
    }
    LeaveCriticalSection(&lock);
}

static DWORD bits(float f) {
    DWORD b;
    memcpy(&b, &f, 4);
    return b;
}

__declspec(dllexport) LONG WINAPI SimConnect_Open(HANDLE* handle, LPCSTR name, HWND window,
                                                  DWORD userEvent, HANDLE event, DWORD config) {
    (void)window;
    (void)userEvent;
    (void)event;
    simulator = FindWindowA("FS98MAIN", NULL);
    const LONG result = simulator != NULL ? 0 : E_FAIL_;
    if (result == 0) {
        *handle = (HANDLE)(INT_PTR)InterlockedIncrement(&handles);
    }
    char line[400];
    snprintf(line, sizeof line, "open %s %lu %08lx\n", name, config, (unsigned long)result);
    logLine(line);
    return result;
}

__declspec(dllexport) LONG WINAPI
    SimConnect_CameraSetRelative6DOF(HANDLE handle, float x, float y, float z, float pitch,
                                     float bank, float heading) {
    const LONG result = simulator != NULL && IsWindow(simulator) ? 0 : E_FAIL_;
    if (probe != NULL) {
        probe[1] = (LONG)bits(x);
        InterlockedIncrement(&probe[0]);
    }
    char line[200];
    snprintf(line, sizeof line, "camera %ld %08lx %08lx %08lx %08lx %08lx %08lx %08lx\n",
             (long)(INT_PTR)handle, bits(x), bits(y), bits(z), bits(pitch), bits(bank),
             bits(heading), (unsigned long)result);
    logLine(line);
    return result;
}

__declspec(dllexport) LONG WINAPI SimConnect_Close(HANDLE handle) {
    char line[64];
    snprintf(line, sizeof line, "close %ld\n", (long)(INT_PTR)handle);
    logLine(line);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        wchar_t path[MAX_PATH];
        if (GetEnvironmentVariableW(L"KELVANE_TEST_SIMCONNECT_PROBE", path, MAX_PATH) != 0) {
            HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            HANDLE mapping = file != INVALID_HANDLE_VALUE
                                 ? CreateFileMappingW(file, NULL, PAGE_READWRITE, 0, 0, NULL)
                                 : NULL;
            probe = mapping != NULL ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8) : NULL;
            if (mapping != NULL) {
                CloseHandle(mapping);
            }
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}
