/*
 * NPClient.so: the game-side client library of Kelvane, a webcam head tracker.
 *
 * A game (or a tool) loads this library to read the head pose that Kelvane publishes and to
 * tell Kelvane which game is running. The library needs only libc and pthreads, keeps no
 * state between calls and never creates anything: every call opens what it needs, uses it
 * and closes it again. All calls are safe from any thread.
 *
 * The block. Kelvane publishes the pose in the POSIX shared-memory object
 * "/KelvaneSharedMem", 68 bytes, little-endian, fields packed without gaps:
 *
 *   offset  width  type      content
 *   0       2      uint16    always 0
 *   2       2      uint16    counter: low 16 bits of Kelvane's high-resolution counter
 *                            (nanoseconds) read when the block was written; it changes on
 *                            every write, so a reader sees whether new data has come
 *   4       4      uint32    always 0
 *   8       4      float32   roll
 *   12      4      float32   pitch, negated
 *   16      4      float32   yaw, negated
 *   20      4      float32   X x 1.5
 *   24      4      float32   Y x 1.5
 *   28      4      float32   Z x 2.5
 *   32      36     9 x f32   three copies of offsets 20..31 (X, Y, Z)
 *
 * Units: a rotation is the output angle in radians x 16383/pi, so +-180 degrees is +-16383
 * (degrees = value x 180 / 16383). Translations are in the same output units, scaled by the
 * factors above. Kelvane rewrites the block up to four times per camera frame, and every
 * 100 ms when no frames come; the counter then keeps changing while the values hold.
 *
 * The mutex. Writes happen under the process-shared robust pthread mutex in the POSIX
 * shared-memory object "/KelvaneMutex" (64 bytes): a uint32 state word at offset 0 (2 once
 * the mutex is initialised) and the pthread_mutex_t at offset 8. Readers take the same mutex.
 * KV_ReadData does all of this. The names, offsets, signs and factors are defined once in
 * client/KelvaneBlock.h.
 *
 * Trust. Both objects are used only when they belong to the calling user and allow no group
 * or other access (Kelvane creates them with mode 0600); otherwise the calls answer
 * KV_NOT_TRUSTED and read nothing.
 *
 * Testing: the environment variables KELVANE_SHM_NAME and KELVANE_MUTEX_NAME, when set and
 * not empty, replace the object names "KelvaneSharedMem" and "KelvaneMutex" (with or without
 * the leading '/'). Kelvane's own tests use them to stay away from a running Kelvane.
 */
#ifndef KELVANE_NPCLIENT_H
#define KELVANE_NPCLIENT_H

#include "client/KelvaneBlock.h"

#include <stdint.h>

#if defined(__GNUC__)
#define KV_API __attribute__((visibility("default")))
#else
#define KV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the calls. */
enum {
    KV_OK = 0,
    KV_NO_BLOCK = 1,    /* KV_ReadData: the block does not exist (Kelvane is not running) */
    KV_BUSY = 2,        /* the mutex was not obtained in time, or Kelvane's queue is full: retry */
    KV_NO_RECEIVER = 3, /* KV_SendGameID: nothing listens (Kelvane is not running) */
    KV_ERROR = 4,       /* a bad argument, or a system call failed */
    KV_NOT_TRUSTED = 5  /* the block or its mutex belongs to another user or is open to other
                           users: it is not read (someone else could forge the values) */
};

/* One reading of the block, values exactly as stored (see the table above). */
typedef struct KV_Data {
    uint16_t counter;
    float roll;  /* offset 8 */
    float pitch; /* offset 12, negated */
    float yaw;   /* offset 16, negated */
    float x;     /* offset 20, X x 1.5 */
    float y;     /* offset 24, Y x 1.5 */
    float z;     /* offset 28, Z x 2.5 */
} KV_Data;

/* The identity of this library: always "Kelvane". */
KV_API const char* KV_Provider(void);

/* The version of this library: the Kelvane version it was built with, as four or fewer
 * decimal numbers separated by '.', e.g. "0.1.0". Kelvane's About page shows it as the
 * client library's version (the file version of the library's Windows counterpart). */
KV_API const char* KV_Version(void);

/* Reads the block under Kelvane's mutex, waiting at most 15 ms for it, so that a game's
 * frame is never held up for long. KV_OK fills *data; KV_NO_BLOCK and KV_BUSY leave it as it
 * was; KV_ERROR when data is NULL. */
KV_API int KV_ReadData(KV_Data* data);

/* Reads the whole 68-byte block as stored, under the mutex; results as KV_ReadData. */
KV_API int KV_ReadBlock(unsigned char block[KV_BLOCK_SIZE]);

/* Announces the game's numeric identity to Kelvane, which may then load that game's profile:
 * one datagram of 4 bytes (int32, host byte order, little-endian on the supported machines)
 * sent to the Unix datagram socket $XDG_RUNTIME_DIR/kelvane/KV_GameID, or
 * /tmp/kelvane-<uid>/KV_GameID when XDG_RUNTIME_DIR is not set (or not absolute). Never blocks.
 * KV_OK when sent, KV_NO_RECEIVER when Kelvane is not listening, KV_BUSY when its queue is full,
 * KV_ERROR otherwise. */
KV_API int KV_SendGameID(int32_t gameId);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NPCLIENT_H */
