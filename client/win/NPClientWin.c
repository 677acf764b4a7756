/* NPClient.dll / NPClient64.dll: reads Kelvane's shared-memory block through drive Z: and
 * hands a game's identity to Kelvane through the mailbox beside it (client/NPClientDll.h).
 *
 * Built without any C runtime (KERNEL32 only), so nothing here may call the C library; the
 * few memory helpers the compiler may emit are defined at the end. */
#define WIN32_LEAN_AND_MEAN
#include "client/KelvaneBlock.h"
#include "client/NPClientDll.h"
#include "client/win/WinShm.h"

#include <windows.h>

_Static_assert(sizeof(KV_NPData) == KV_BLOCK_SIZE, "the record is the block");
_Static_assert(sizeof(KV_NPSignature) == 2 * KV_NP_SIGNATURE_SIZE, "two texts");

/* Tries per NP_GetData before "no new data". Kelvane holds its mutex for a few stores, and a
 * native reader (NPClient.so) for one read of the block; both take well under a microsecond
 * unless the holder is preempted, which no amount of spinning here would help. */
#define KV_READ_ATTEMPTS 64
/* While there is no block, open attempts are this far apart, so that a game polling every
 * frame does not make a system call each time. */
#define KV_RETRY_OPEN_MS 50

#define KV_BARRIER() __asm__ __volatile__("" ::: "memory")

/* Everything below is guarded by lock_. Uncontended, acquiring an SRW lock is one interlocked
 * instruction in user mode. */
static SRWLOCK lock_ = SRWLOCK_INIT;
static Mapping block_;
static Mapping mutex_;
static int haveGood_;
static unsigned char lastGood_[KV_BLOCK_SIZE];
static int stillTiming_; /* the counter has stood still since stillSince_ */
static ULONGLONG stillSince_;
static int openTried_;
static ULONGLONG lastOpenTry_;
static int idPending_;
static INT32 pendingId_;

static int sameBytes(const unsigned char* a, const unsigned char* b, SIZE_T n) {
    for (SIZE_T i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
    }
    return 1;
}

/* Writes the identity, then moves the sequence, as Kelvane's reader expects. */
static int writeMailbox(INT32 id) {
    wchar_t path[KV_NAME_MAX + 16];
    Mapping box = {0};
    if (!objectPath(L"" KV_MAILBOX_NAME_ENV, KV_MAILBOX_NAME, path, KV_NAME_MAX + 16) ||
        !openMapping(path, 1, KV_MAILBOX_SIZE, &box)) {
        return 0;
    }
    *(volatile INT32*)(void*)(box.view + KV_MAILBOX_OFFSET_GAME_ID) = id;
    InterlockedIncrement((volatile LONG*)(void*)(box.view + KV_MAILBOX_OFFSET_SEQUENCE));
    closeMapping(&box);
    return 1;
}

/* Opens the block (and its mutex, for the lock word) by name. A name that still leads to the
 * object already mapped keeps the old mapping. False when there is no block. */
static int reopen(void) {
    wchar_t path[KV_NAME_MAX + 16];
    Mapping fresh = {0};
    if (!objectPath(L"" KV_BLOCK_NAME_ENV, KV_BLOCK_NAME, path, KV_NAME_MAX + 16) ||
        !openMapping(path, 0, KV_BLOCK_SIZE, &fresh)) {
        closeMapping(&block_);
        closeMapping(&mutex_);
        haveGood_ = 0;
        return 0;
    }
    if (block_.view != NULL && sameObject(&block_, &fresh)) {
        closeMapping(&fresh);
    } else {
        closeMapping(&block_);
        block_ = fresh;
        haveGood_ = 0;
    }
    closeMapping(&mutex_);
    if (objectPath(L"" KV_MUTEX_NAME_ENV, KV_MUTEX_NAME, path, KV_NAME_MAX + 16)) {
        openMapping(path, 0, KV_MUTEX_OBJECT_SIZE, &mutex_);
    }
    if (idPending_ && writeMailbox(pendingId_)) {
        idPending_ = 0;
    }
    return 1;
}

/* True while Kelvane's writer holds the mutex. Without a usable mutex object, never. */
static int writerActive(void) {
    if (mutex_.view == NULL) {
        return 0;
    }
    const volatile UINT32* state = (const volatile UINT32*)(void*)mutex_.view;
    if (*state != KV_MUTEX_READY) {
        return 0;
    }
    const volatile UINT32* word =
        (const volatile UINT32*)(void*)(mutex_.view + KV_MUTEX_LOCKWORD_OFFSET);
    return (*word & KV_MUTEX_OWNER_MASK) != 0;
}

static void copyBlock(unsigned char* to) {
    const volatile UINT32* from = (const volatile UINT32*)(void*)block_.view;
    UINT32* t = (UINT32*)(void*)to;
    for (int i = 0; i < KV_BLOCK_SIZE / 4; ++i) {
        t[i] = from[i];
    }
}

/* One consistent copy of the block: two copies that agree, with the writer seen idle before,
 * between and after them. Two agreeing copies alone could both catch a writer that was
 * preempted halfway through its stores; a writer idle between them cannot have been. */
static int readConsistent(unsigned char* out) {
    UINT32 first[KV_BLOCK_SIZE / 4];
    UINT32 second[KV_BLOCK_SIZE / 4];
    for (int attempt = 0; attempt < KV_READ_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            YieldProcessor();
        }
        if (writerActive()) {
            continue;
        }
        KV_BARRIER();
        copyBlock((unsigned char*)first);
        KV_BARRIER();
        if (writerActive()) {
            continue;
        }
        KV_BARRIER();
        copyBlock((unsigned char*)second);
        KV_BARRIER();
        if (writerActive()) {
            continue;
        }
        const unsigned char* a = (const unsigned char*)first;
        if (!sameBytes(a, (const unsigned char*)second, KV_BLOCK_SIZE)) {
            continue;
        }
        /* Kelvane always stores three exact copies of X, Y, Z after them. */
        int copiesAgree = 1;
        for (int c = 0; c < KV_COPY_COUNT; ++c) {
            copiesAgree &= sameBytes(a + KV_OFFSET_X, a + KV_OFFSET_COPIES + 12 * c, 12);
        }
        if (!copiesAgree) {
            continue;
        }
        copyBytes(out, a, KV_BLOCK_SIZE);
        return 1;
    }
    return 0;
}

static UINT16 counterOf(const unsigned char* block) {
    return (UINT16)(block[KV_OFFSET_COUNTER] | (block[KV_OFFSET_COUNTER + 1] << 8));
}

/* Starts or checks the still-counter clock; true once it has stood still for too long. */
static int stale(void) {
    const ULONGLONG now = GetTickCount64();
    if (!stillTiming_) {
        stillTiming_ = 1;
        stillSince_ = now;
        return 0;
    }
    return now - stillSince_ > KV_NP_STALE_MS;
}

static int getData(KV_NPData* data) {
    if (block_.view == NULL) {
        const ULONGLONG now = GetTickCount64();
        if (openTried_ && now - lastOpenTry_ < KV_RETRY_OPEN_MS) {
            return KV_NP_NO_DEVICE;
        }
        openTried_ = 1;
        lastOpenTry_ = now;
        stillTiming_ = 0;
        if (!reopen()) {
            return KV_NP_NO_DEVICE;
        }
    }
    unsigned char copy[KV_BLOCK_SIZE];
    int ok = readConsistent(copy);
    if (ok && (!haveGood_ || counterOf(copy) != counterOf(lastGood_))) {
        stillTiming_ = 0; /* moving: no clock read in the steady state */
    } else if (stale()) {
        /* Kelvane stopped, or was restarted under the same name: look again. */
        stillTiming_ = 0;
        openTried_ = 1;
        lastOpenTry_ = GetTickCount64();
        if (!reopen()) {
            return KV_NP_NO_DEVICE;
        }
        ok = readConsistent(copy);
    }
    if (ok) {
        copyBytes(lastGood_, copy, KV_BLOCK_SIZE);
        haveGood_ = 1;
    }
    if (!haveGood_) {
        return KV_NP_NO_NEW_DATA;
    }
    copyBytes(data, lastGood_, KV_BLOCK_SIZE);
    return ok ? KV_NP_OK : KV_NP_NO_NEW_DATA;
}

const char* KV_NP_CALL KV_Provider(void) {
    return "Kelvane";
}

static void copyText(char* to, const char* text) {
    SIZE_T i = 0;
    for (; text[i] != '\0' && i + 1 < KV_NP_SIGNATURE_SIZE; ++i) {
        to[i] = text[i];
    }
    for (; i < KV_NP_SIGNATURE_SIZE; ++i) {
        to[i] = '\0';
    }
}

int KV_NP_CALL NP_GetSignature(KV_NPSignature* signature) {
    if (signature == NULL) {
        return KV_NP_BAD_ARGUMENT;
    }
    copyText(signature->dllSignature, KV_NP_DLL_SIGNATURE);
    copyText(signature->appSignature, KV_NP_APP_SIGNATURE);
    return KV_NP_OK;
}

int KV_NP_CALL NP_QueryVersion(uint16_t* version) {
    if (version == NULL) {
        return KV_NP_BAD_ARGUMENT;
    }
    *version = KV_NP_INTERFACE_VERSION;
    return KV_NP_OK;
}

int KV_NP_CALL NP_ReCenter(void) {
    return KV_NP_OK;
}

static KV_NPWindow window_;

int KV_NP_CALL NP_RegisterWindowHandle(KV_NPWindow window) {
    AcquireSRWLockExclusive(&lock_);
    window_ = window;
    ReleaseSRWLockExclusive(&lock_);
    return KV_NP_OK;
}

int KV_NP_CALL NP_UnregisterWindowHandle(void) {
    AcquireSRWLockExclusive(&lock_);
    window_ = NULL;
    ReleaseSRWLockExclusive(&lock_);
    return KV_NP_OK;
}

int KV_NP_CALL NP_RegisterProgramProfileID(uint16_t profileId) {
    AcquireSRWLockExclusive(&lock_);
    /* Kept when Kelvane is not there yet: reopen() delivers it once the block appears. */
    idPending_ = !writeMailbox((INT32)profileId);
    pendingId_ = (INT32)profileId;
    ReleaseSRWLockExclusive(&lock_);
    return KV_NP_OK;
}

int KV_NP_CALL NP_RequestData(uint16_t fields) {
    (void)fields;
    return KV_NP_OK;
}

int KV_NP_CALL NP_GetData(KV_NPData* data) {
    if (data == NULL) {
        return KV_NP_BAD_ARGUMENT;
    }
    AcquireSRWLockExclusive(&lock_);
    const int result = getData(data);
    ReleaseSRWLockExclusive(&lock_);
    if (result == KV_NP_NO_DEVICE) {
        zeroBytes(data, sizeof *data);
    }
    return result;
}

int KV_NP_CALL NP_StopCursor(void) {
    return KV_NP_OK;
}

int KV_NP_CALL NP_StartCursor(void) {
    return KV_NP_OK;
}

int KV_NP_CALL NP_StartDataTransmission(void) {
    return KV_NP_OK;
}

int KV_NP_CALL NP_StopDataTransmission(void) {
    return KV_NP_OK;
}

int KV_NP_CALL NP_GetParameter(int32_t parameter, int32_t* value) {
    (void)parameter;
    if (value == NULL) {
        return KV_NP_BAD_ARGUMENT;
    }
    *value = 0;
    return KV_NP_OK;
}

int KV_NP_CALL NP_SetParameter(int32_t parameter, int32_t value) {
    (void)parameter;
    (void)value;
    return KV_NP_OK;
}

/* The entry point (there is no C runtime to provide one). Unloading by FreeLibrary releases
 * the views; at process exit the system does. */
BOOL WINAPI KvDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
        closeMapping(&block_);
        closeMapping(&mutex_);
    }
    return TRUE;
}
