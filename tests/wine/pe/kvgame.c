/* kvgame: a stand-in for a Windows game using Kelvane's client DLL, for the Wine tests.
 *
 * It reads commands from standard input, one per line, and answers each with one line:
 *   load               finds "Path" in this prefix's registry and loads the DLL from there
 *   check              KV_Provider, the signature texts and the version
 *   register ID        NP_RegisterProgramProfileID(ID)
 *   read               one NP_GetData: "rc N hex <the 68 bytes>"
 *   live MS            reads until the frame signature has moved twice (or MS pass), then
 *                      answers as read
 *   until RC MS        reads until NP_GetData answers RC (or MS pass), then as read
 *   torn MS            reads as fast as it can for MS; checks every record against the
 *                      torn-read writer's rule (every field derived from one value)
 *   calls              every export once, with the results
 *   quit
 */
#define WIN32_LEAN_AND_MEAN
#include "client/NPClientDll.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef const char*(KV_NP_CALL* ProviderFn)(void);
typedef int(KV_NP_CALL* VoidFn)(void);
typedef int(KV_NP_CALL* SignatureFn)(KV_NPSignature*);
typedef int(KV_NP_CALL* VersionFn)(uint16_t*);
typedef int(KV_NP_CALL* WindowFn)(KV_NPWindow);
typedef int(KV_NP_CALL* U16Fn)(uint16_t);
typedef int(KV_NP_CALL* DataFn)(KV_NPData*);
typedef int(KV_NP_CALL* GetParameterFn)(int32_t, int32_t*);
typedef int(KV_NP_CALL* SetParameterFn)(int32_t, int32_t);

static HMODULE dll;

/* GetProcAddress's result as the export's real type (through the generic function type). */
#define NEED(type, name) ((type)(void (*)(void))need(name))

static FARPROC need(const char* name) {
    FARPROC f = dll != NULL ? GetProcAddress(dll, name) : NULL;
    if (f == NULL) {
        printf("error missing export %s\n", name);
        fflush(stdout);
        exit(3);
    }
    return f;
}

static void load(void) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\NaturalPoint\\NATURALPOINT\\NPClient Location",
                      0, KEY_READ, &key) != ERROR_SUCCESS) {
        printf("error no key\n");
        return;
    }
    wchar_t path[MAX_PATH + 32];
    DWORD type = 0;
    DWORD size = sizeof path - 32 * sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, L"Path", NULL, &type, (BYTE*)path, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        printf("error no Path\n");
        return;
    }
    size_t n = size / sizeof(wchar_t);
    while (n > 0 && path[n - 1] == 0) {
        --n;
    }
    if (n == 0 || path[n - 1] != L'\\') {
        path[n++] = L'\\';
    }
    const wchar_t* file = sizeof(void*) == 8 ? L"NPClient64.dll" : L"NPClient.dll";
    wcscpy(path + n, file);
    dll = LoadLibraryW(path);
    printf(dll != NULL ? "ok %ls\n" : "error cannot load %ls\n", path);
}

static void check(void) {
    const char* provider = NEED(ProviderFn, "KV_Provider")();
    KV_NPSignature signature;
    memset(&signature, 0x55, sizeof signature);
    const int rc = NEED(SignatureFn, "NP_GetSignature")(&signature);
    const int signatureOk = rc == KV_NP_OK &&
                            strcmp(signature.dllSignature, KV_NP_DLL_SIGNATURE) == 0 &&
                            strcmp(signature.appSignature, KV_NP_APP_SIGNATURE) == 0 &&
                            signature.dllSignature[KV_NP_SIGNATURE_SIZE - 1] == 0 &&
                            signature.appSignature[KV_NP_SIGNATURE_SIZE - 1] == 0;
    uint16_t version = 0;
    const int versionRc = NEED(VersionFn, "NP_QueryVersion")(&version);
    printf("%s provider=%s signature=%s version=0x%04x\n",
           strcmp(provider, "Kelvane") == 0 && signatureOk && versionRc == KV_NP_OK ? "ok" : "fail",
           provider, signatureOk ? "ok" : "wrong", version);
}

static int readOnce(KV_NPData* data) {
    static DataFn getData;
    if (getData == NULL) {
        getData = NEED(DataFn, "NP_GetData");
    }
    return getData(data);
}

static void printRecord(int rc, const KV_NPData* data) {
    const unsigned char* bytes = (const unsigned char*)data;
    printf("rc %d hex ", rc);
    for (size_t i = 0; i < sizeof *data; ++i) {
        printf("%02x", bytes[i]);
    }
    printf("\n");
}

static void live(int ms) {
    KV_NPData data;
    memset(&data, 0, sizeof data);
    int rc = KV_NP_NO_DEVICE;
    int moves = -1;
    uint16_t last = 0;
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    while (GetTickCount64() < end && moves < 2) {
        rc = readOnce(&data);
        if (rc == KV_NP_OK && (moves < 0 || data.frameSignature != last)) {
            ++moves;
            last = data.frameSignature;
        }
        Sleep(1);
    }
    printRecord(rc, &data);
}

static void until(int wanted, int ms) {
    KV_NPData data;
    memset(&data, 0, sizeof data);
    int rc = -1;
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    do {
        rc = readOnce(&data);
        if (rc == wanted) {
            break;
        }
        Sleep(1);
    } while (GetTickCount64() < end);
    printRecord(rc, &data);
}

/* The torn-read writer stores, for one value v: yaw v, pitch v + 1, roll v + 2, x v + 3,
 * y v + 4, z v + 5 (all exact in float32), counter v mod 65536, and the copies. */
static int wholeRecord(const KV_NPData* d) {
    const float v = d->yaw;
    if (d->status != 0 || d->reserved != 0 || d->pitch != v + 1 || d->roll != v + 2 ||
        d->x != v + 3 || d->y != v + 4 || d->z != v + 5 ||
        d->frameSignature != (uint16_t)((uint32_t)v & 0xffffu)) {
        return 0;
    }
    for (int c = 0; c < 3; ++c) {
        if (d->copies[3 * c] != d->x || d->copies[3 * c + 1] != d->y ||
            d->copies[3 * c + 2] != d->z) {
            return 0;
        }
    }
    return 1;
}

static void torn(int ms) {
    unsigned long ok = 0, noData = 0, other = 0, tornCount = 0, changes = 0;
    float last = -1;
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    while (GetTickCount64() < end) {
        for (int i = 0; i < 256; ++i) {
            KV_NPData data;
            const int rc = readOnce(&data);
            if (rc == KV_NP_OK) {
                ++ok;
                if (!wholeRecord(&data)) {
                    if (tornCount++ == 0) {
                        printRecord(rc, &data);
                    }
                }
                if (data.yaw != last) {
                    ++changes;
                    last = data.yaw;
                }
            } else if (rc == KV_NP_NO_NEW_DATA) {
                ++noData;
            } else {
                ++other;
            }
        }
    }
    printf("ok %lu nodata %lu other %lu torn %lu changes %lu\n", ok, noData, other, tornCount,
           changes);
}

static void calls(void) {
    KV_NPSignature signature;
    uint16_t version = 0;
    KV_NPData data;
    memset(&data, 0x55, sizeof data);
    int32_t value = -1;
    int zeroed = 1;
    const int getData = NEED(DataFn, "NP_GetData")(&data);
    for (size_t i = 0; i < sizeof data; ++i) {
        zeroed &= ((const unsigned char*)&data)[i] == 0;
    }
    printf("signature %d version %d recenter %d window %d unwindow %d profile %d request %d "
           "getdata %d zeroed %d getdata-null %d stopcursor %d startcursor %d start %d stop %d "
           "getparameter %d setparameter %d getparameter-null %d\n",
           NEED(SignatureFn, "NP_GetSignature")(&signature),
           NEED(VersionFn, "NP_QueryVersion")(&version), NEED(VoidFn, "NP_ReCenter")(),
           NEED(WindowFn, "NP_RegisterWindowHandle")(GetConsoleWindow()),
           NEED(VoidFn, "NP_UnregisterWindowHandle")(),
           NEED(U16Fn, "NP_RegisterProgramProfileID")(4242), NEED(U16Fn, "NP_RequestData")(0x77),
           getData, zeroed, NEED(DataFn, "NP_GetData")(NULL), NEED(VoidFn, "NP_StopCursor")(),
           NEED(VoidFn, "NP_StartCursor")(), NEED(VoidFn, "NP_StartDataTransmission")(),
           NEED(VoidFn, "NP_StopDataTransmission")(),
           NEED(GetParameterFn, "NP_GetParameter")(1, &value),
           NEED(SetParameterFn, "NP_SetParameter")(1, 2),
           NEED(GetParameterFn, "NP_GetParameter")(1, NULL));
}

int main(void) {
    char line[256];
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("ready %d-bit\n", (int)(8 * sizeof(void*)));
    while (fgets(line, sizeof line, stdin) != NULL) {
        char command[32] = "";
        int a = 0, b = 0;
        const int n = sscanf(line, "%31s %d %d", command, &a, &b);
        if (n < 1) {
            continue;
        }
        if (strcmp(command, "quit") == 0) {
            break;
        } else if (strcmp(command, "load") == 0) {
            load();
        } else if (strcmp(command, "check") == 0) {
            check();
        } else if (strcmp(command, "register") == 0) {
            printf("rc %d\n", NEED(U16Fn, "NP_RegisterProgramProfileID")((uint16_t)a));
        } else if (strcmp(command, "read") == 0) {
            KV_NPData data;
            memset(&data, 0, sizeof data);
            const int rc = readOnce(&data);
            printRecord(rc, &data);
        } else if (strcmp(command, "live") == 0) {
            live(a);
        } else if (strcmp(command, "until") == 0) {
            until(a, b);
        } else if (strcmp(command, "torn") == 0) {
            torn(a);
        } else if (strcmp(command, "calls") == 0) {
            calls();
        } else {
            printf("error unknown command %s\n", command);
        }
    }
    return 0;
}
