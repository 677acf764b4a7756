/* kvsim: a stand-in flight simulator for the bridge's Wine tests. It opens a top-level window
 * of class "FS98MAIN" (or the class given as its argument) and serves "FsasmLib:IPC" as an
 * FSUIPC server does for FS2004: the first parameter is a global atom naming a mapping of
 * request records; reads are answered from its offsets (server version at 0x3304, simulator
 * version 0xFADE0007 at 0x3308), writes are stored and printed, one line each:
 *   write OFFSET HEXBYTES
 * and the answer is 1. It prints "ready" once the window exists, and ends when its standard
 * input closes. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <string.h>
#include <windows.h>

static unsigned char offsets[0x10000];
static UINT ipcMessage;

static DWORD u32(const unsigned char* p) {
    DWORD v;
    memcpy(&v, p, 4);
    return v;
}

static LRESULT serve(WPARAM atom) {
    char name[256];
    if (GlobalGetAtomNameA((ATOM)atom, name, sizeof name) == 0) {
        printf("error no atom\n");
        return 0;
    }
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    unsigned char* area = mapping != NULL ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : NULL;
    if (area == NULL) {
        printf("error no mapping %s\n", name);
        if (mapping != NULL) {
            CloseHandle(mapping);
        }
        return 0;
    }
    size_t at = 0;
    while (at + 12 <= 0x8000 && area[at] != 0) {
        const DWORD type = u32(area + at), offset = u32(area + at + 4), size = u32(area + at + 8);
        const size_t header = type == 1 ? 16 : 12;
        if ((type != 1 && type != 2) || at + header + size > 0x8000 || offset + size > 0x10000) {
            printf("error bad record at %u\n", (unsigned)at);
            break;
        }
        if (type == 1) {
            memcpy(area + at + header, offsets + offset, size);
        } else {
            printf("write %04X ", (unsigned)offset);
            for (DWORD i = 0; i < size; ++i) {
                printf("%02x", area[at + header + i]);
            }
            printf("\n");
            if (offset != 0x330A) { /* the client's version; the tag stays readable */
                memcpy(offsets + offset, area + at + header, size);
            }
        }
        at += header + size;
    }
    fflush(stdout);
    UnmapViewOfFile(area);
    CloseHandle(mapping);
    return 1;
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == ipcMessage && ipcMessage != 0) {
        return serve(w);
    }
    return DefWindowProcA(window, message, w, l);
}

static DWORD WINAPI watchInput(LPVOID mainThread) {
    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    PostThreadMessageA((DWORD)(UINT_PTR)mainThread, WM_QUIT, 0, 0);
    return 0;
}

int main(int argc, char** argv) {
    const char* windowClass = argc > 1 ? argv[1] : "FS98MAIN";
    const DWORD serverVersion = 0x3A000000, simulatorVersion = 0xFADE0007;
    memcpy(offsets + 0x3304, &serverVersion, 4);
    memcpy(offsets + 0x3308, &simulatorVersion, 4);
    ipcMessage = RegisterWindowMessageA("FsasmLib:IPC");
    WNDCLASSA wc = {0};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = windowClass;
    if (!RegisterClassA(&wc) ||
        CreateWindowA(windowClass, "Kelvane test simulator", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200,
                      NULL, NULL, wc.hInstance, NULL) == NULL) {
        printf("error no window (%lu)\n", GetLastError());
        return 1;
    }
    CreateThread(NULL, 0, watchInput, (LPVOID)(UINT_PTR)GetCurrentThreadId(), 0, NULL);
    printf("ready\n");
    fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    return 0;
}
