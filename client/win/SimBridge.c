/* kelvane-simbridge.exe / kelvane-simbridge32.exe: carries Kelvane's FSUIPC requests and
 * SimConnect calls into the Wine prefix of a flight simulator (the channel: client/SimBridge.h).
 *
 *   kelvane-simbridge.exe [SIMULATOR_FOLDER]
 *
 * It serves Kelvane's channel, Z:\dev\shm\KelvaneSimBridge (KELVANE_SIMBRIDGE_NAME renames
 * it), until it is stopped, and finds it again when Kelvane restarts. The simulator's window,
 * the FSUIPC message, atom and mapping, and SimConnect.dll (looked for beside this program,
 * then in SIMULATOR_FOLDER, then in the system's folders) are all this prefix's. It computes
 * nothing: what Kelvane posts is what the simulator gets.
 *
 * Built without any C runtime (KERNEL32 and USER32 only). */
#define WIN32_LEAN_AND_MEAN
#include "client/SimBridge.h"

#include "client/win/WinShm.h"

#include <windows.h>

#if defined(_WIN64)
#define KV_BRIDGE_BITS KV_SB_INFO_64BIT
#else
#define KV_BRIDGE_BITS 0u
#endif

/* SimConnect.dll's calls, as its SDK declares them (__stdcall on 32-bit x86). */
typedef LONG(WINAPI* OpenFn)(HANDLE*, LPCSTR, HWND, DWORD, HANDLE, DWORD);
typedef LONG(WINAPI* CameraFn)(HANDLE, float, float, float, float, float, float);
typedef LONG(WINAPI* CloseFn)(HANDLE);

#define KV_E_FAIL ((LONG)0x80004005u)

static volatile LONG stop_;

/* The channel and everything served through it belong to whoever holds the lock: the main
 * thread, which finds the channel and polls it, or the listener, which serves it when the
 * bell rings. */
static CRITICAL_SECTION lock_;
static HANDLE bell_;        /* the bell of the channel in use; NULL when there is none */
static HANDLE bellChanged_; /* auto-reset: bell_ was replaced */
static ULONGLONG lastWork_; /* when a request was last served */

static Mapping channel_;
static DWORD claim_; /* this bridge's claim word, never 0 */
static int serving_; /* the channel's owner word holds claim_ */
static DWORD seenOwner_, seenBeat_;
static ULONGLONG seenBeatAt_;
static int saidWaiting_;

/* FSUIPC: the server window of the last look-up, the message, and the mapping and atom of
 * the last name Kelvane used. */
static HWND window_;
static HANDLE fsMapping_;
static unsigned char* fsView_;
static ATOM fsAtom_;
static char fsName_[KV_SB_FS_TEXT_SIZE];
static UINT fsMessage_;
static char fsMessageName_[KV_SB_FS_TEXT_SIZE];

/* SimConnect: the library, the connection and the token Kelvane's calls carry for it. */
static wchar_t simFolder_[MAX_PATH];
static HMODULE simConnect_;
static OpenFn open_;
static CameraFn camera_;
static CloseFn close_;
static HANDLE connection_;
static DWORD token_;       /* the connection's token; 0 when there is none */
static DWORD wantToken_;   /* a connection Kelvane holds that must be (re)opened */
static ULONGLONG lastTry_; /* of such a reopening */
static char openName_[KV_SB_OPEN_NAME_SIZE];
static DWORD openConfig_;
static DWORD nextCamera_; /* the ring's next call to make */
static DWORD cameraDone_;

/* --- the channel's words --- */

static volatile LONG* word(DWORD offset) {
    return (volatile LONG*)(void*)(channel_.view + offset);
}

static DWORD load(DWORD offset) {
    return (DWORD)__atomic_load_n(word(offset), __ATOMIC_ACQUIRE);
}

static void store(DWORD offset, DWORD value) {
    __atomic_store_n(word(offset), (LONG)value, __ATOMIC_RELEASE);
}

/* A text field of the channel, cut at its size: Kelvane writes a NUL, but it is not trusted. */
static void takeText(DWORD offset, DWORD size, char* out) {
    DWORD i = 0;
    for (; i + 1 < size && channel_.view[offset + i] != 0; ++i) {
        out[i] = (char)channel_.view[offset + i];
    }
    out[i] = 0;
}

static int sameText(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* `to` has KV_SB_FS_TEXT_SIZE bytes; `from` is shorter (it came through takeText). */
static void copyText(char* to, const char* from) {
    while ((*to++ = *from++) != 0) {
    }
}

static void say(const char* text) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD n = 0;
    DWORD length = 0;
    while (text[length] != 0) {
        ++length;
    }
    if (err != NULL && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, text, length, &n, NULL);
        WriteFile(err, "\r\n", 2, &n, NULL);
    }
}

/* --- SimConnect --- */

static void dropConnection(void) {
    if (connection_ != NULL && close_ != NULL) {
        close_(connection_);
    }
    connection_ = NULL;
    token_ = 0;
}

static int loadSimConnect(void) {
    if (simConnect_ != NULL) {
        return 1;
    }
    if (simFolder_[0] != 0) {
        SetDllDirectoryW(simFolder_); /* after this program's folder, before the system's */
    }
    simConnect_ = LoadLibraryW(L"SimConnect.dll");
    if (simConnect_ == NULL) {
        return 0;
    }
    open_ = (OpenFn)(void (*)(void))GetProcAddress(simConnect_, "SimConnect_Open");
    camera_ =
        (CameraFn)(void (*)(void))GetProcAddress(simConnect_, "SimConnect_CameraSetRelative6DOF");
    close_ = (CloseFn)(void (*)(void))GetProcAddress(simConnect_, "SimConnect_Close");
    if (open_ == NULL || camera_ == NULL) {
        FreeLibrary(simConnect_);
        simConnect_ = NULL;
        return 0;
    }
    say("kelvane-simbridge: SimConnect.dll loaded");
    return 1;
}

/* Opens a connection with the last opening's name and index; a connection open before is
 * closed first. The result of SimConnect_Open. */
static LONG openConnection(DWORD token) {
    if (!loadSimConnect()) {
        return (LONG)(0x80070000u | (GetLastError() & 0xFFFFu)); /* as HRESULT_FROM_WIN32 */
    }
    dropConnection();
    HANDLE h = NULL;
    const LONG result = open_(&h, openName_, NULL, 0, NULL, openConfig_);
    if (result >= 0) {
        connection_ = h;
        token_ = token;
        say("kelvane-simbridge: SimConnect connection open");
    }
    return result;
}

static int serveOpening(void) {
    const DWORD request = load(KV_SB_OPEN_REQUEST);
    if (request == load(KV_SB_OPEN_ANSWER)) {
        return 0;
    }
    takeText(KV_SB_OPEN_NAME, KV_SB_OPEN_NAME_SIZE, openName_);
    openConfig_ = load(KV_SB_OPEN_CONFIG);
    const LONG result = openConnection(request);
    wantToken_ = result >= 0 ? request : 0;
    store(KV_SB_OPEN_RESULT, (DWORD)result);
    store(KV_SB_OPEN_ANSWER, request);
    return 1;
}

/* A connection Kelvane holds (opened through a bridge before this one, or one that failed a
 * call since) is opened again, once a second, until the simulator takes it. */
static void reopen(void) {
    if (wantToken_ == 0 || token_ == wantToken_) {
        return;
    }
    const ULONGLONG now = GetTickCount64();
    if (lastTry_ != 0 && now - lastTry_ < 1000) {
        return;
    }
    lastTry_ = now;
    openConnection(wantToken_);
}

static int serveCamera(void) {
    const DWORD head = load(KV_SB_CAMERA_HEAD);
    if (head == nextCamera_) {
        return 0;
    }
    if (head - nextCamera_ > KV_SB_CAMERA_ENTRIES) {
        nextCamera_ = head - KV_SB_CAMERA_ENTRIES; /* fell behind: the newest calls */
    }
    for (; nextCamera_ != head; ++nextCamera_) {
        const DWORD entry = KV_SB_CAMERA_ENTRY(nextCamera_);
        const DWORD complete = 2 * nextCamera_ + 2;
        if (load(entry + KV_SB_CAMERA_SEQUENCE) != complete) {
            continue;
        }
        const DWORD token = load(entry + KV_SB_CAMERA_TOKEN);
        float v[6];
        copyBytes(v, channel_.view + entry + KV_SB_CAMERA_VALUES, sizeof v);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (load(entry + KV_SB_CAMERA_SEQUENCE) != complete) {
            continue; /* overwritten while copied */
        }
        if (token == 0 || token != token_ || connection_ == NULL) {
            continue; /* no such connection (yet): the call fails, as it would in the library */
        }
        if (camera_(connection_, v[0], v[1], v[2], v[3], v[4], v[5]) < 0) {
            /* The simulator went away: open again until it is back. */
            say("kelvane-simbridge: SimConnect call failed; reconnecting");
            dropConnection();
            wantToken_ = token;
            lastTry_ = GetTickCount64();
        }
        ++cameraDone_;
    }
    store(KV_SB_CAMERA_DONE, cameraDone_);
    return 1;
}

/* --- FSUIPC --- */

static void releaseFsMapping(void) {
    if (fsAtom_ != 0) {
        GlobalDeleteAtom(fsAtom_);
        fsAtom_ = 0;
    }
    if (fsView_ != NULL) {
        UnmapViewOfFile(fsView_);
        fsView_ = NULL;
    }
    if (fsMapping_ != NULL) {
        CloseHandle(fsMapping_);
        fsMapping_ = NULL;
    }
    fsName_[0] = 0;
}

/* The mapping and the atom of this name, made once; the system's error code on failure. */
static DWORD fsMapping(const char* name) {
    if (fsView_ != NULL && sameText(name, fsName_)) {
        return 0;
    }
    releaseFsMapping();
    fsMapping_ =
        CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, KV_SB_FS_AREA_SIZE, name);
    DWORD error = GetLastError();
    if (fsMapping_ != NULL && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(fsMapping_); /* someone else's: never used */
        fsMapping_ = NULL;
        return ERROR_ALREADY_EXISTS;
    }
    if (fsMapping_ == NULL) {
        return error != 0 ? error : ERROR_INVALID_HANDLE;
    }
    fsView_ = MapViewOfFile(fsMapping_, FILE_MAP_WRITE, 0, 0, KV_SB_FS_AREA_SIZE);
    fsAtom_ = fsView_ != NULL ? GlobalAddAtomA(name) : 0;
    if (fsAtom_ == 0) {
        error = GetLastError();
        releaseFsMapping();
        return error != 0 ? error : ERROR_INVALID_HANDLE;
    }
    copyText(fsName_, name);
    return 0;
}

static void fsSend(void) {
    char messageName[KV_SB_FS_TEXT_SIZE];
    char name[KV_SB_FS_TEXT_SIZE];
    takeText(KV_SB_FS_TEXT, KV_SB_FS_TEXT_SIZE, messageName);
    takeText(KV_SB_FS_ATOM, KV_SB_FS_TEXT_SIZE, name);
    DWORD found = 0, result = 0, error = 0;
    if (fsMessage_ == 0 || !sameText(messageName, fsMessageName_)) {
        fsMessage_ = RegisterWindowMessageA(messageName);
        copyText(fsMessageName_, fsMessage_ != 0 ? messageName : "");
    }
    const UINT message = fsMessage_;
    if (window_ == NULL) {
        error = ERROR_INVALID_WINDOW_HANDLE;
    } else if (message == 0) {
        error = GetLastError();
    } else if ((error = fsMapping(name)) == 0) {
        copyBytes(fsView_, channel_.view + KV_SB_FS_AREA, KV_SB_FS_AREA_SIZE);
        DWORD_PTR answer = 0;
        SetLastError(0);
        if (SendMessageTimeoutA(window_, message, (WPARAM)fsAtom_, (LPARAM)load(KV_SB_FS_LPARAM),
                                SMTO_BLOCK, load(KV_SB_FS_TIMEOUT), &answer) != 0) {
            copyBytes(channel_.view + KV_SB_FS_AREA, fsView_, KV_SB_FS_AREA_SIZE);
            found = 1;
            result = (DWORD)answer;
        } else {
            error = GetLastError();
        }
    }
    store(KV_SB_FS_FOUND, found);
    store(KV_SB_FS_RESULT, result);
    store(KV_SB_FS_ERROR, error);
}

static int serveFsuipc(void) {
    const DWORD request = load(KV_SB_FS_REQUEST);
    if (request == load(KV_SB_FS_ANSWER)) {
        return 0;
    }
    if (load(KV_SB_FS_COMMAND) == KV_SB_FS_FIND) {
        char windowClass[KV_SB_FS_TEXT_SIZE];
        takeText(KV_SB_FS_TEXT, KV_SB_FS_TEXT_SIZE, windowClass);
        window_ = FindWindowA(windowClass, NULL);
        store(KV_SB_FS_FOUND, window_ != NULL ? 1 : 0);
    } else if (load(KV_SB_FS_COMMAND) == KV_SB_FS_SEND) {
        fsSend();
    } else {
        store(KV_SB_FS_FOUND, 0);
        store(KV_SB_FS_ERROR, ERROR_INVALID_PARAMETER);
    }
    store(KV_SB_FS_ANSWER, request);
    return 1;
}

/* --- the channel --- */

/* Starts serving: what Kelvane holds from before is carried on, older camera calls are not
 * made. */
static void startServing(void) {
    serving_ = 1;
    saidWaiting_ = 0;
    nextCamera_ = load(KV_SB_CAMERA_HEAD);
    cameraDone_ = load(KV_SB_CAMERA_DONE);
    const DWORD request = load(KV_SB_OPEN_REQUEST);
    wantToken_ = 0;
    if (request != 0 && request == load(KV_SB_OPEN_ANSWER) && (LONG)load(KV_SB_OPEN_RESULT) >= 0) {
        takeText(KV_SB_OPEN_NAME, KV_SB_OPEN_NAME_SIZE, openName_);
        openConfig_ = load(KV_SB_OPEN_CONFIG);
        wantToken_ = request;
        lastTry_ = 0;
    }
    say("kelvane-simbridge: serving Kelvane");
    SetEvent(bellChanged_); /* the listener reads the bell from now on */
}

/* Takes the owner word when it is free or its bridge stopped beating. */
static void claim(void) {
    const DWORD owner = load(KV_SB_OFFSET_OWNER);
    const DWORD beat = load(KV_SB_OFFSET_BEAT);
    const ULONGLONG now = GetTickCount64();
    if (owner == claim_) {
        if (!serving_) {
            startServing();
        }
        return;
    }
    serving_ = 0;
    if (owner != 0 && (owner != seenOwner_ || beat != seenBeat_)) {
        seenOwner_ = owner;
        seenBeat_ = beat;
        seenBeatAt_ = now;
        if (!saidWaiting_) {
            say("kelvane-simbridge: another bridge serves Kelvane; waiting");
            saidWaiting_ = 1;
        }
        return;
    }
    if (owner != 0 && now - seenBeatAt_ < KV_SB_TAKEOVER_MS) {
        return;
    }
    if (__atomic_compare_exchange_n(word(KV_SB_OFFSET_OWNER), (LONG*)&owner, (LONG)claim_, 0,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        startServing();
    }
}

static void release(void) {
    if (channel_.view != NULL && serving_) {
        LONG mine = (LONG)claim_;
        __atomic_compare_exchange_n(word(KV_SB_OFFSET_OWNER), &mine, 0, 0, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
    serving_ = 0;
}

/* Listens to the bell of the channel at `path` (when Kelvane has one) instead of the old one.
 * The listener closes the old bell: a byte written into it wakes it. bellChanged_ wakes a
 * listener that is not reading (no bell, or not serving). */
static void useBell(const wchar_t* path) {
    HANDLE old = bell_;
    bell_ = NULL;
    wchar_t bellPath[KV_NAME_MAX + 32];
    DWORD n = 0;
    for (; path[n] != 0; ++n) {
        bellPath[n] = path[n];
    }
    for (const char* s = KV_SB_BELL_SUFFIX; *s != 0; ++s) {
        bellPath[n++] = (wchar_t)*s;
    }
    bellPath[n] = 0;
    if (load(KV_SB_OFFSET_BELL) == 1) {
        /* Read and write, as Kelvane opens it: neither end ever waits for the other. */
        HANDLE bell = CreateFileW(bellPath, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (bell != INVALID_HANDLE_VALUE && GetFileType(bell) == FILE_TYPE_PIPE) {
            bell_ = bell;
        } else if (bell != INVALID_HANDLE_VALUE) {
            CloseHandle(bell);
        }
    }
    say(bell_ != NULL ? "kelvane-simbridge: listening to Kelvane's bell"
                      : "kelvane-simbridge: Kelvane has no bell; polling");
    if (old != NULL) {
        DWORD written = 0;
        WriteFile(old, "", 1, &written, NULL);
    }
    SetEvent(bellChanged_);
}

/* True when `path` names the object mapped as `m` (a look that maps nothing: it runs every
 * second). */
static int stillNamed(const wchar_t* path, const Mapping* m) {
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const int same = GetFileInformationByHandle(file, &info) &&
                     info.dwVolumeSerialNumber == m->volume &&
                     info.nFileIndexHigh == m->indexHigh && info.nFileIndexLow == m->indexLow;
    CloseHandle(file);
    return same;
}

/* Maps the channel by name; a new object (Kelvane restarted) replaces the old one, and what
 * was carried for the old Kelvane is dropped. */
static void findChannel(void) {
    wchar_t path[KV_NAME_MAX + 16];
    Mapping fresh = {0};
    if (!objectPath(L"" KV_SB_NAME_ENV, KV_SB_NAME, path, KV_NAME_MAX + 16) ||
        (channel_.view != NULL && stillNamed(path, &channel_)) ||
        !openMapping(path, 1, KV_SB_SIZE, &fresh)) {
        return; /* the same, or none now: keep the old one, Kelvane may only be restarting */
    }
    if (channel_.view != NULL && sameObject(&channel_, &fresh)) {
        closeMapping(&fresh);
        return;
    }
    if (*(volatile DWORD*)(void*)fresh.view != KV_SB_MAGIC ||
        *(volatile DWORD*)(void*)(fresh.view + KV_SB_OFFSET_VERSION) != KV_SB_VERSION) {
        closeMapping(&fresh); /* not ready yet, or another version's */
        return;
    }
    release();
    closeMapping(&channel_);
    dropConnection();
    wantToken_ = 0;
    window_ = NULL;
    channel_ = fresh;
    seenOwner_ = 0;
    say("kelvane-simbridge: found Kelvane's channel");
    useBell(path);
}

/* One round on the channel, under the lock: camera calls first (they take no time), again
 * after the FSUIPC message (calls that came while it was out). */
static void serve(void) {
    if (channel_.view == NULL) {
        return;
    }
    claim();
    if (!serving_) {
        return;
    }
    store(KV_SB_OFFSET_PID, GetCurrentProcessId());
    store(KV_SB_OFFSET_INFO, KV_BRIDGE_BITS | (simConnect_ != NULL ? KV_SB_INFO_SIMCONNECT : 0) |
                                 (connection_ != NULL ? KV_SB_INFO_CONNECTED : 0) |
                                 (bell_ != NULL ? KV_SB_INFO_BELL : 0));
    int worked = serveCamera();
    worked |= serveFsuipc();
    worked |= serveOpening();
    reopen();
    worked |= serveCamera();
    store(KV_SB_OFFSET_BEAT, load(KV_SB_OFFSET_BEAT) + 1);
    if (worked) {
        lastWork_ = GetTickCount64();
    }
}

/* The listener: waits for a ring (in the read itself) and serves the channel. */
static DWORD WINAPI listen(LPVOID unused) {
    (void)unused;
    HANDLE bell = NULL;
    while (!InterlockedCompareExchange(&stop_, 0, 0)) {
        EnterCriticalSection(&lock_);
        if (bell != bell_) {
            if (bell != NULL) {
                CloseHandle(bell);
            }
            bell = bell_;
        }
        if (bell != NULL) {
            serve();
        }
        /* A bridge that waits for another one to stop leaves the rings to it. */
        const int reading = bell != NULL && serving_;
        LeaveCriticalSection(&lock_);
        char rung[64];
        DWORD n = 0;
        if (!reading) {
            WaitForSingleObject(bellChanged_, INFINITE);
        } else if (!ReadFile(bell, rung, sizeof rung, &n, NULL) || n == 0) {
            EnterCriticalSection(&lock_);
            if (bell_ == bell) {
                bell_ = NULL;
                say("kelvane-simbridge: the bell failed; polling");
            }
            LeaveCriticalSection(&lock_);
        }
    }
    return 0;
}

static BOOL WINAPI onConsoleEvent(DWORD event) {
    (void)event;
    InterlockedExchange(&stop_, 1);
    return TRUE;
}

/* The simulator folder: the command line after the program's name, quotes removed. */
static void readCommandLine(void) {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) {
        }
        if (*p == L'"') {
            ++p;
        }
    } else {
        while (*p != 0 && *p != L' ' && *p != L'\t') {
            ++p;
        }
    }
    while (*p == L' ' || *p == L'\t') {
        ++p;
    }
    DWORD n = 0;
    const int quoted = *p == L'"';
    p += quoted;
    for (; *p != 0 && n + 1 < MAX_PATH && !(quoted && *p == L'"'); ++p) {
        simFolder_[n++] = *p;
    }
    while (n > 0 && (simFolder_[n - 1] == L' ' || simFolder_[n - 1] == L'\t')) {
        --n;
    }
    simFolder_[n] = 0;
}

void WINAPI KvBridgeEntry(void) {
    readCommandLine();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    claim_ = (GetCurrentProcessId() * 2654435761u) ^ counter.LowPart ^ (DWORD)GetTickCount64();
    claim_ |= 1u;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    InitializeCriticalSection(&lock_);
    bellChanged_ = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (bellChanged_ == NULL || CreateThread(NULL, 0, listen, NULL, 0, NULL) == NULL) {
        say("kelvane-simbridge: no listener thread; polling");
    }
    say("kelvane-simbridge: waiting for Kelvane");

    ULONGLONG lastLook = 0;
    while (!InterlockedCompareExchange(&stop_, 0, 0)) {
        const ULONGLONG now = GetTickCount64();
        EnterCriticalSection(&lock_);
        if (channel_.view == NULL || now - lastLook >= 1000) {
            findChannel();
            lastLook = now;
        }
        serve();
        const int busy = lastWork_ != 0 && now - lastWork_ < KV_SB_IDLE_AFTER_MS;
        LeaveCriticalSection(&lock_);
        Sleep(busy ? KV_SB_BUSY_POLL_MS : KV_SB_IDLE_POLL_MS);
    }
    EnterCriticalSection(&lock_); /* the listener serves no more */
    release();
    dropConnection();
    releaseFsMapping();
    say("kelvane-simbridge: stopped");
    ExitProcess(0);
}
