/*
 * What Kelvane and every reader of its shared-memory block agree on: the object names, the
 * 68-byte block layout with its signs and factors, the mutex object's layout and the
 * rewrite period. Plain C, used by Kelvane's output worker, NPClient.so, the Windows client
 * DLLs and the tools.
 */
#ifndef KELVANE_BLOCK_H
#define KELVANE_BLOCK_H

/* Object names without the leading '/'; the environment variables, when set and not empty,
 * replace them (tests use their own names to stay away from a running Kelvane). */
#define KV_BLOCK_NAME "KelvaneSharedMem"
#define KV_MUTEX_NAME "KelvaneMutex"
#define KV_BLOCK_NAME_ENV "KELVANE_SHM_NAME"
#define KV_MUTEX_NAME_ENV "KELVANE_MUTEX_NAME"

/* The block: 68 bytes, little-endian, fields packed without gaps. */
#define KV_BLOCK_SIZE 68
#define KV_OFFSET_RESERVED0 0 /* uint16, always 0 */
#define KV_OFFSET_COUNTER 2   /* uint16, low 16 bits of the writer's counter; moves every write */
#define KV_OFFSET_RESERVED4 4 /* uint32, always 0 */
#define KV_OFFSET_ROLL 8      /* float32 */
#define KV_OFFSET_PITCH 12    /* float32, negated */
#define KV_OFFSET_YAW 16      /* float32, negated */
#define KV_OFFSET_X 20        /* float32, X x KV_FACTOR_XY */
#define KV_OFFSET_Y 24        /* float32, Y x KV_FACTOR_XY */
#define KV_OFFSET_Z 28        /* float32, Z x KV_FACTOR_Z */
#define KV_OFFSET_COPIES 32   /* 3 x (x, y, z) float32: copies of offsets 20..31 */
#define KV_COPY_COUNT 3

/* Signs and factors applied by the writer to the output values. */
#define KV_SIGN_ROLL 1.0f
#define KV_SIGN_PITCH (-1.0f)
#define KV_SIGN_YAW (-1.0f)
#define KV_FACTOR_XY 1.5f
#define KV_FACTOR_Z 2.5f

/* Output units: a rotation is the angle in radians x 16383 / pi (+-180 degrees = +-16383). */
#define KV_UNITS_PER_PI 16383.0f

/* The mutex object: a uint32 state word at offset 0 (KV_MUTEX_READY once the process-shared
 * robust pthread mutex at KV_MUTEX_OFFSET is initialised), KV_MUTEX_OBJECT_SIZE bytes. */
#define KV_MUTEX_OBJECT_SIZE 64
#define KV_MUTEX_OFFSET 8
#define KV_MUTEX_READY 2u

/* Kelvane rewrites the block at least this often while it runs, even without frames. */
#define KV_IDLE_REWRITE_MS 100

/* The game-identity mailbox beside the block, for clients that cannot reach the datagram
 * socket (Windows games under Wine): KV_MAILBOX_SIZE bytes, owner-only. */
#define KV_MAILBOX_NAME "KelvaneGameID"
#define KV_MAILBOX_NAME_ENV "KELVANE_MAILBOX_NAME"

/* Kelvane creates the mailbox (mode 0600, zero-filled) and reads it on a timer; a client
 * writes the identity first, then adds 1 to the sequence word with one atomic add. Kelvane
 * takes the identity when the sequence differs from the one it saw last. */
#define KV_MAILBOX_SIZE 16
#define KV_MAILBOX_OFFSET_SEQUENCE 0 /* uint32, wraps */
#define KV_MAILBOX_OFFSET_GAME_ID 4  /* int32, the identity of the last announcement */

/* Readers that cannot take the pthread mutex (PE code under Wine) may still look at its lock
 * word, the robust futex word at the start of the pthread_mutex_t: the owner's thread id in
 * the bits KV_MUTEX_OWNER_MASK while the mutex is held, none of them while it is free. */
#define KV_MUTEX_LOCKWORD_OFFSET KV_MUTEX_OFFSET
#define KV_MUTEX_OWNER_MASK 0x3fffffffu

#endif /* KELVANE_BLOCK_H */
