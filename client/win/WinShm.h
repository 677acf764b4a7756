/* Kelvane's shared-memory objects as PE code under Wine sees them: a Linux /dev/shm object
 * mapped through drive Z:. Static functions for the client DLLs and the simulator bridge,
 * which are built without any C runtime (KERNEL32 only). */
#ifndef KELVANE_WIN_SHM_H
#define KELVANE_WIN_SHM_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#define KV_NAME_MAX 128

typedef struct Mapping {
    unsigned char* view; /* NULL when not mapped */
    DWORD volume, indexHigh, indexLow;
} Mapping;

static void copyBytes(void* to, const void* from, SIZE_T n) {
    unsigned char* t = to;
    const unsigned char* f = from;
    while (n-- > 0) {
        *t++ = *f++;
    }
}

static void zeroBytes(void* to, SIZE_T n) {
    unsigned char* t = to;
    while (n-- > 0) {
        *t++ = 0;
    }
}

/* L"Z:\\dev\\shm\\<name>", the name taken from the environment variable when set. Only
 * letters, digits, '.', '_' and '-' (not first) are accepted, so the path stays inside
 * /dev/shm; anything else gives no path. */
static int objectPath(const wchar_t* variable, const char* fallback, wchar_t* out, DWORD size) {
    static const wchar_t prefix[] = L"Z:\\dev\\shm\\";
    wchar_t name[KV_NAME_MAX];
    DWORD n = GetEnvironmentVariableW(variable, name, KV_NAME_MAX);
    if (n >= KV_NAME_MAX) {
        return 0;
    }
    if (n == 0) {
        for (n = 0; fallback[n] != '\0' && n + 1 < KV_NAME_MAX; ++n) {
            name[n] = (wchar_t)fallback[n];
        }
        name[n] = 0;
    }
    const wchar_t* p = name;
    if (*p == L'/') {
        ++p; /* "/name" as shm_open takes it */
    }
    DWORD length = 0;
    for (; prefix[length] != 0; ++length) {
        out[length] = prefix[length];
    }
    if (*p == 0 || *p == L'-' || *p == L'.') {
        return 0;
    }
    for (; *p != 0; ++p) {
        const wchar_t c = *p;
        const int ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!ok || length + 1 >= size) {
            return 0;
        }
        out[length++] = c;
    }
    out[length] = 0;
    return 1;
}

/* Maps an existing object of at least `size` bytes. Only the view is kept: it holds the
 * object alive on its own, even after Kelvane removes the name. */
static int openMapping(const wchar_t* path, int writable, DWORD size, Mapping* out) {
    const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int ok = 0;
    LARGE_INTEGER fileSize;
    BY_HANDLE_FILE_INFORMATION info;
    /* A smaller object is still being set up by Kelvane: it counts as missing. */
    if (GetFileSizeEx(file, &fileSize) && fileSize.QuadPart >= (LONGLONG)size &&
        GetFileInformationByHandle(file, &info)) {
        HANDLE mapping =
            CreateFileMappingW(file, NULL, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, NULL);
        if (mapping != NULL) {
            void* view =
                MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
            CloseHandle(mapping);
            if (view != NULL) {
                out->view = view;
                out->volume = info.dwVolumeSerialNumber;
                out->indexHigh = info.nFileIndexHigh;
                out->indexLow = info.nFileIndexLow;
                ok = 1;
            }
        }
    }
    CloseHandle(file);
    return ok;
}

static void closeMapping(Mapping* m) {
    if (m->view != NULL) {
        UnmapViewOfFile(m->view);
    }
    zeroBytes(m, sizeof *m);
}

static int sameObject(const Mapping* a, const Mapping* b) {
    return a->volume == b->volume && a->indexHigh == b->indexHigh && a->indexLow == b->indexLow;
}

/* The compiler may turn copies and clears into calls of these (windows.h declares them); each
 * module includes this header from its one source file, so each gets them once. */
void* __cdecl memcpy(void* restrict to, const void* restrict from, size_t n) {
    copyBytes(to, from, n);
    return to;
}
void* __cdecl memset(void* to, int value, size_t n) {
    unsigned char* t = to;
    while (n-- > 0) {
        *t++ = (unsigned char)value;
    }
    return to;
}

#endif /* KELVANE_WIN_SHM_H */
