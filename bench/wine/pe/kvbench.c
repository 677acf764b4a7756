/* kvbench: NP_GetData under Wine, timed from inside the game's process.
 *
 *   kvbench DLL speed              the cost of one NP_GetData: median and 90th percentile of
 *                                  batches of calls, in nanoseconds
 *   kvbench DLL echo OBJECT MS     reads as a game polling in a loop would, and stores each new
 *                                  frame signature into the shared object OBJECT (Z:\dev\shm),
 *                                  so that the writer can time how soon a game sees a write
 */
#define WIN32_LEAN_AND_MEAN
#include "client/NPClientDll.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int(KV_NP_CALL* DataFn)(KV_NPData*);

#define BATCH 1000
#define BATCHES 301

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int speed(DataFn getData) {
    static double perCall[BATCHES];
    KV_NPData data;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    const ULONGLONG until = GetTickCount64() + 10000;
    while (getData(&data) != KV_NP_OK && GetTickCount64() < until) {
        Sleep(1);
    }
    unsigned long notOk = 0;
    for (int b = 0; b < BATCHES; ++b) {
        QueryPerformanceCounter(&start);
        for (int i = 0; i < BATCH; ++i) {
            notOk += getData(&data) != KV_NP_OK;
        }
        QueryPerformanceCounter(&end);
        perCall[b] =
            (double)(end.QuadPart - start.QuadPart) * 1e9 / (double)frequency.QuadPart / BATCH;
    }
    qsort(perCall, BATCHES, sizeof perCall[0], compareDoubles);
    printf("NP_GetData %d-bit: median %.1f ns, p90 %.1f ns, min %.1f ns per call (%d x %d calls, "
           "%lu not KV_NP_OK)\n",
           (int)(8 * sizeof(void*)), perCall[BATCHES / 2], perCall[BATCHES * 9 / 10], perCall[0],
           BATCHES, BATCH, notOk);
    return 0;
}

static int echo(DataFn getData, const char* object, int ms) {
    wchar_t path[300];
    swprintf(path, 300, L"Z:\\dev\\shm\\%hs", object);
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        printf("error cannot open %s\n", object);
        return 1;
    }
    HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READWRITE, 0, 0, NULL);
    volatile LONG* reply = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4) : NULL;
    if (reply == NULL) {
        printf("error cannot map %s\n", object);
        return 1;
    }
    KV_NPData data;
    unsigned long seen = 0;
    int last = -1;
    const ULONGLONG until = GetTickCount64() + (ULONGLONG)ms;
    while (GetTickCount64() < until) {
        if (getData(&data) == KV_NP_OK && data.frameSignature != last) {
            last = data.frameSignature;
            InterlockedExchange(reply, last);
            ++seen;
        }
    }
    printf("echoed %lu frames\n", seen);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        printf("usage: kvbench DLL speed | kvbench DLL echo OBJECT MS\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    DataFn getData = dll ? (DataFn)(void (*)(void))GetProcAddress(dll, "NP_GetData") : NULL;
    if (getData == NULL) {
        printf("error cannot load %s\n", argv[1]);
        return 1;
    }
    if (strcmp(argv[2], "speed") == 0) {
        return speed(getData);
    }
    if (strcmp(argv[2], "echo") == 0 && argc == 5) {
        return echo(getData, argv[3], atoi(argv[4]));
    }
    return 2;
}
