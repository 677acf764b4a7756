/* NPClient.so: reads Kelvane's shared-memory block and announces a game's identity.
 * Only libc and pthreads; nothing is kept between calls. */
#define _GNU_SOURCE

#include "client/NPClient.h"

#include "client/KelvaneBlock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define KV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN 1
#endif
#endif
#ifdef KV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

/* Long enough for Kelvane's few stores, short enough not to hold up a game's frame. */
#define KV_READ_WAIT_MS 15

_Static_assert(KV_MUTEX_OFFSET + sizeof(pthread_mutex_t) <= KV_MUTEX_OBJECT_SIZE,
               "the mutex fits its object");

KV_API const char* KV_Provider(void) {
    return "Kelvane";
}

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

KV_API const char* KV_Version(void) {
    return KELVANE_VERSION;
}

/* "/name" from the environment variable, or from the default name. */
static int objectName(const char* variable, const char* fallback, char* out, size_t size) {
    const char* name = getenv(variable);
    if (name == NULL || name[0] == '\0') {
        name = fallback;
    }
    const int n = snprintf(out, size, "%s%s", name[0] == '/' ? "" : "/", name);
    return n > 0 && (size_t)n < size;
}

/* Opens an existing object of at least `size` bytes that belongs to this user and allows no
 * group or other access: another user's object could feed the game forged values. -1 with
 * errno set otherwise (EPERM for an object that is not trusted). An object still smaller than
 * `size` is being set up by its creator and counts as missing. */
static int openTrusted(const char* name, size_t size, int writable) {
    const int fd = shm_open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = EPERM;
    } else if (st.st_size < (off_t)size) {
        error = ENOENT;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/* Locks with a deadline on the monotonic clock. ThreadSanitizer does not intercept
 * pthread_mutex_clocklock, so its builds report the lock to it by hand. */
static int clockLock(pthread_mutex_t* mutex, const struct timespec* deadline) {
#ifdef KV_TSAN
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
    __tsan_mutex_post_lock(mutex,
                           __tsan_mutex_try_lock |
                               (rc == 0 || rc == EOWNERDEAD ? 0 : __tsan_mutex_try_lock_failed),
                           0);
    return rc;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
#endif
}

KV_API int KV_ReadBlock(unsigned char block[KV_BLOCK_SIZE]) {
    if (block == NULL) {
        return KV_ERROR;
    }
    char blockName[256];
    char mutexName[256];
    if (!objectName(KV_BLOCK_NAME_ENV, KV_BLOCK_NAME, blockName, sizeof blockName) ||
        !objectName(KV_MUTEX_NAME_ENV, KV_MUTEX_NAME, mutexName, sizeof mutexName)) {
        return KV_ERROR;
    }
    /* The block is read with pread, not mapped: a block truncated by another process then
     * gives a short read instead of killing the game with SIGBUS. */
    const int blockFd = openTrusted(blockName, KV_BLOCK_SIZE, 0);
    if (blockFd < 0) {
        return errno == ENOENT ? KV_NO_BLOCK : (errno == EPERM ? KV_NOT_TRUSTED : KV_ERROR);
    }
    /* The block without its mutex: Kelvane is between creating the two. */
    int result = KV_BUSY;
    unsigned char* object = NULL;
    const int mutexFd = openTrusted(mutexName, KV_MUTEX_OBJECT_SIZE, 1);
    if (mutexFd < 0 && errno == EPERM) {
        result = KV_NOT_TRUSTED;
    } else if (mutexFd >= 0) {
        void* p = mmap(NULL, KV_MUTEX_OBJECT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, mutexFd, 0);
        close(mutexFd);
        object = p == MAP_FAILED ? NULL : p;
    }
    if (object != NULL) {
        atomic_uint* state = (atomic_uint*)(void*)object;
        pthread_mutex_t* mutex = (pthread_mutex_t*)(void*)(object + KV_MUTEX_OFFSET);
        if (atomic_load_explicit(state, memory_order_acquire) == KV_MUTEX_READY) {
            struct timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_nsec += KV_READ_WAIT_MS * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            const int rc = clockLock(mutex, &deadline);
            if (rc == 0 || rc == EOWNERDEAD) {
                if (rc == EOWNERDEAD) {
                    /* The holder died: make the mutex usable again, read what the block holds. */
                    pthread_mutex_consistent(mutex);
                }
                const ssize_t n = pread(blockFd, block, KV_BLOCK_SIZE, 0);
                pthread_mutex_unlock(mutex);
                result = n == KV_BLOCK_SIZE ? KV_OK : KV_NO_BLOCK;
            }
        }
        munmap(object, KV_MUTEX_OBJECT_SIZE);
    }
    close(blockFd);
    return result;
}

static float floatAt(const unsigned char* block, size_t offset) {
    float value;
    memcpy(&value, block + offset, sizeof value);
    return value;
}

KV_API int KV_ReadData(KV_Data* data) {
    if (data == NULL) {
        return KV_ERROR;
    }
    unsigned char block[KV_BLOCK_SIZE];
    const int result = KV_ReadBlock(block);
    if (result != KV_OK) {
        return result;
    }
    uint16_t counter;
    memcpy(&counter, block + KV_OFFSET_COUNTER, sizeof counter);
    data->counter = counter;
    data->roll = floatAt(block, KV_OFFSET_ROLL);
    data->pitch = floatAt(block, KV_OFFSET_PITCH);
    data->yaw = floatAt(block, KV_OFFSET_YAW);
    data->x = floatAt(block, KV_OFFSET_X);
    data->y = floatAt(block, KV_OFFSET_Y);
    data->z = floatAt(block, KV_OFFSET_Z);
    return KV_OK;
}

KV_API int KV_SendGameID(int32_t gameId) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    /* Only an absolute XDG_RUNTIME_DIR counts, as on Kelvane's side. */
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int n;
    if (runtime != NULL && runtime[0] == '/') {
        n = snprintf(address.sun_path, sizeof address.sun_path, "%s/kelvane/KV_GameID", runtime);
    } else {
        n = snprintf(address.sun_path, sizeof address.sun_path, "/tmp/kelvane-%u/KV_GameID",
                     (unsigned)getuid());
    }
    if (n <= 0 || (size_t)n >= sizeof address.sun_path) {
        return KV_ERROR;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return KV_ERROR;
    }
    const ssize_t sent = sendto(fd, &gameId, sizeof gameId, MSG_DONTWAIT | MSG_NOSIGNAL,
                                (const struct sockaddr*)&address, sizeof address);
    const int error = errno;
    close(fd);
    if (sent == (ssize_t)sizeof gameId) {
        return KV_OK;
    }
    if (sent < 0 && (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR)) {
        return KV_NO_RECEIVER;
    }
    if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        return KV_BUSY; /* Kelvane's queue is full */
    }
    return KV_ERROR;
}
