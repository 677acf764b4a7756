/*
 * The simulator bridge's channel: what Kelvane (its FSUIPC transport and SimConnect.so) and
 * kelvane-simbridge.exe, a Windows program inside a simulator's Wine prefix, agree on. Plain
 * C, used by the Linux side and by the PE bridge.
 *
 * Kelvane creates the channel, a POSIX shared-memory object "/KelvaneSimBridge" (mode 0600;
 * an object of another user's, or one open to others, is refused), and removes it at exit.
 * The bridge maps it through drive Z: (Z:\dev\shm\KelvaneSimBridge). Nothing in here is a
 * lock.
 *
 * Waking the bridge: beside the channel Kelvane makes its bell, a FIFO "<name>.bell" in
 * /dev/shm (mode 0600, this user's; one that is not is not used), and sets KV_SB_OFFSET_BELL
 * to 1 when it has one. After each request or camera call it writes one byte into the bell
 * (never blocking). A thread of the bridge reads the bell through drive Z: (Wine reads a FIFO
 * in the reading thread itself, so the write wakes it at once) and serves the channel when
 * woken. The bridge also polls the channel, every KV_SB_BUSY_POLL_MS while requests arrive,
 * every KV_SB_IDLE_POLL_MS after KV_SB_IDLE_AFTER_MS without one: a request is served by
 * whichever comes first, so a wake-up that the system delays costs at most a poll period,
 * and a channel without a bell (an older Kelvane's) still works. Kelvane polls for answers.
 *
 * All fields are little-endian and naturally aligned 32-bit words (or bytes); each one has a
 * single writer. A writer fills a request or an answer, then stores its serial word last; a
 * reader takes the serial first and everything else after it (release and acquire order).
 *
 * Header. Kelvane writes KV_SB_MAGIC last when the channel is ready. A bridge serves only
 * while KV_SB_OFFSET_OWNER holds its own claim: it takes the word when it is 0, or from a
 * bridge whose beat has not moved for KV_SB_TAKEOVER_MS (one that died), and gives it back at
 * a clean exit. While it serves it adds 1 to the beat at every poll; Kelvane counts a bridge
 * as present while the beat moves.
 *
 * FSUIPC slot (one request at a time, written by Kelvane's FSUIPC thread):
 *   find window: the bridge looks for the top-level window of the class in `text` and keeps
 *     it as the server window; `found` is 1 when there is one.
 *   send message: the bridge registers the window message named in `text`, creates the named
 *     mapping (KV_SB_FS_AREA_SIZE bytes) and the global atom of the name in `atom` in its
 *     prefix (once per name), copies the area in, sends the message to the server window with
 *     the atom as first parameter and `lParam` as second, waiting at most `timeoutMs`, copies
 *     the area back and answers: `found` 1 when the message was delivered and answered, then
 *     `result` is the answer; else `error` the system's error code (0 for none).
 *   Kelvane writes the request only while the slot is free (answer serial equal to request
 *   serial), so the area never changes under the bridge.
 *
 * SimConnect open slot (written by SimConnect.so on its connection timer's thread): the
 * bridge loads SimConnect.dll (its own folder, then the simulator folder given on its command
 * line, then the system's), calls SimConnect_Open(&h, name, NULL, 0, NULL, configIndex) and
 * answers its result. A success makes the request serial the connection's token: camera calls
 * carrying it go to that connection. A bridge that finds a successful opening it did not make
 * (its predecessor's) opens the same connection again, and so does a bridge whose connection
 * failed a call (the simulator ended), once a second until the simulator takes it.
 *
 * Camera ring (written by SimConnect.so on the output worker, read by the bridge): call n goes
 * into entry n % KV_SB_CAMERA_ENTRIES: its sequence word becomes 2n+1, the token and the six
 * values are stored, the sequence becomes 2n+2, then the head becomes n+1. The bridge makes
 * every call it has not made yet, oldest first (the newest KV_SB_CAMERA_ENTRIES when it fell
 * behind), skipping an entry whose sequence was not 2n+2 both before and after the copy.
 */
#ifndef KELVANE_SIMBRIDGE_H
#define KELVANE_SIMBRIDGE_H

#define KV_SB_NAME "KelvaneSimBridge"
#define KV_SB_NAME_ENV "KELVANE_SIMBRIDGE_NAME"

#define KV_SB_SIZE 0x9000
#define KV_SB_MAGIC 0x4253564Bu /* "KVSB" */
#define KV_SB_VERSION 1u

#define KV_SB_BUSY_POLL_MS 1
#define KV_SB_IDLE_POLL_MS 100
#define KV_SB_IDLE_AFTER_MS 1000
#define KV_SB_TAKEOVER_MS 1000
/* Kelvane counts the bridge as gone when its beat has stood still this long. */
#define KV_SB_ABSENT_MS 300

/* Header. */
#define KV_SB_OFFSET_MAGIC 0
#define KV_SB_OFFSET_VERSION 4
#define KV_SB_OFFSET_OWNER 8 /* the serving bridge's claim; 0 when none */
#define KV_SB_OFFSET_BEAT 12 /* the serving bridge's poll count */
#define KV_SB_OFFSET_INFO 16 /* the serving bridge's KV_SB_INFO_ bits */
#define KV_SB_OFFSET_PID 20  /* the serving bridge's Windows process identifier */
#define KV_SB_OFFSET_BELL 24 /* 1: Kelvane rings the bell "<name>.bell"; 0: no bell */
#define KV_SB_BELL_SUFFIX ".bell"
#define KV_SB_INFO_64BIT 1u
#define KV_SB_INFO_SIMCONNECT 2u /* SimConnect.dll is loaded */
#define KV_SB_INFO_CONNECTED 4u  /* a SimConnect connection is open */
#define KV_SB_INFO_BELL 8u       /* the bridge listens to the bell */

/* FSUIPC slot. */
#define KV_SB_FS 64
#define KV_SB_FS_REQUEST (KV_SB_FS + 0) /* serial, Kelvane */
#define KV_SB_FS_COMMAND (KV_SB_FS + 4) /* KV_SB_FS_FIND or KV_SB_FS_SEND */
#define KV_SB_FS_TIMEOUT (KV_SB_FS + 8) /* ms, the message's time-out */
#define KV_SB_FS_LPARAM (KV_SB_FS + 12) /* the message's second parameter */
#define KV_SB_FS_ANSWER (KV_SB_FS + 16) /* serial of the request answered, bridge */
#define KV_SB_FS_FOUND (KV_SB_FS + 20)  /* 1: window found / message answered */
#define KV_SB_FS_RESULT (KV_SB_FS + 24) /* the message's answer */
#define KV_SB_FS_ERROR (KV_SB_FS + 28)  /* the system's error code of a failure; 0 none */
#define KV_SB_FS_TEXT (KV_SB_FS + 32)   /* window class or message name, NUL-terminated */
#define KV_SB_FS_ATOM (KV_SB_FS + 96)   /* the mapping's and the atom's name */
#define KV_SB_FS_TEXT_SIZE 64
#define KV_SB_FS_AREA 256
#define KV_SB_FS_AREA_SIZE 0x8000
#define KV_SB_FS_FIND 1u
#define KV_SB_FS_SEND 2u

/* SimConnect open slot. */
#define KV_SB_OPEN 0x8100
#define KV_SB_OPEN_REQUEST (KV_SB_OPEN + 0) /* serial, SimConnect.so */
#define KV_SB_OPEN_CONFIG (KV_SB_OPEN + 4)  /* configuration index */
#define KV_SB_OPEN_ANSWER (KV_SB_OPEN + 8)  /* serial of the request answered, bridge */
#define KV_SB_OPEN_RESULT (KV_SB_OPEN + 12) /* SimConnect_Open's result (an HRESULT) */
#define KV_SB_OPEN_NAME (KV_SB_OPEN + 16)   /* the application's name, NUL-terminated */
#define KV_SB_OPEN_NAME_SIZE 256

/* Camera ring. */
#define KV_SB_CAMERA 0x8300
#define KV_SB_CAMERA_HEAD (KV_SB_CAMERA + 0) /* calls written, SimConnect.so */
#define KV_SB_CAMERA_DONE (KV_SB_CAMERA + 4) /* calls made by the bridge (count) */
#define KV_SB_CAMERA_ENTRIES 64
#define KV_SB_CAMERA_ENTRY(n) (KV_SB_CAMERA + 64 + 32 * ((n) % KV_SB_CAMERA_ENTRIES))
#define KV_SB_CAMERA_SEQUENCE 0 /* within an entry: 2n+1 while written, 2n+2 when complete */
#define KV_SB_CAMERA_TOKEN 4    /* the connection's token; 0 for none */
#define KV_SB_CAMERA_VALUES 8   /* 6 float32: delta X, Y, Z (m), pitch, bank, heading (deg) */

/* The result SimConnect.so gives when there is no bridge, or it does not answer (E_FAIL). */
#define KV_SB_E_FAIL (-0x7FFFBFFB) /* 0x80004005 */

#endif /* KELVANE_SIMBRIDGE_H */
