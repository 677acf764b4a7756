/*
 * NPClient.dll (32-bit) and NPClient64.dll (64-bit): Kelvane's game-side client library for
 * Windows games running under Wine or Steam's Proton on the same Linux machine.
 *
 * A game finds the library through the registry value "Path" of
 * HKEY_CURRENT_USER\Software\NaturalPoint\NATURALPOINT\NPClient Location in its own prefix
 * (`kelvane-wine register` writes it), loads it and calls the exports below. The libraries
 * import KERNEL32 only; on 32-bit x86 every export uses __stdcall with an undecorated name.
 *
 * Where the data comes from. Kelvane publishes the pose in the POSIX shared-memory object
 * /dev/shm/KelvaneSharedMem (layout in client/KelvaneBlock.h and client/NPClient.h). Under
 * Wine drive Z: is the Linux root, so the library maps Z:\dev\shm\KelvaneSharedMem read-only
 * and keeps the view between calls. It cannot take Kelvane's pthread mutex; it copies the
 * block twice and accepts the copy when both agree and the mutex's lock word (KelvaneBlock.h)
 * showed no writer before, between and after the two copies. A steady-state NP_GetData
 * therefore makes no system call. When the block's counter has not moved for
 * KV_NP_STALE_MS (Kelvane rewrites it at least every KV_IDLE_REWRITE_MS while it runs) the
 * library opens the name again, so a Kelvane that was restarted is found without reloading
 * the library; a name that is gone makes the calls answer KV_NP_NO_DEVICE until it is back.
 *
 * The environment variables KELVANE_SHM_NAME, KELVANE_MUTEX_NAME and KELVANE_MAILBOX_NAME
 * (client/KelvaneBlock.h), when set and not empty, replace the object names; a name may hold
 * only letters, digits, '.', '_' and '-' (not first) so that it stays inside /dev/shm.
 *
 * Every call may come from any thread and never crashes on a missing or vanished Kelvane.
 */
#ifndef KELVANE_NPCLIENT_DLL_H
#define KELVANE_NPCLIENT_DLL_H

#include "client/KelvaneBlock.h"

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KV_NP_CALL __stdcall
#else
#define KV_NP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the NP_ calls. */
enum {
    KV_NP_OK = 0,
    KV_NP_NO_DEVICE = 1,   /* no block: Kelvane is not running (or not yet started) */
    KV_NP_NO_NEW_DATA = 2, /* NP_GetData: no consistent copy in a few tries (Kelvane was
                              writing each time); the record holds the last good reading */
    KV_NP_BAD_ARGUMENT = 3 /* a null pointer where a record was expected */
};

/* A counter that stood still this long belongs to a block nobody writes any more. */
#define KV_NP_STALE_MS (3 * KV_IDLE_REWRITE_MS)

/* The version NP_QueryVersion reports: 0xMMmm, Kelvane's interface version 1.0. */
#define KV_NP_INTERFACE_VERSION 0x0100

/* NP_GetData's record: the 68 bytes of the block exactly as Kelvane stored them. */
typedef struct KV_NPData {
    uint16_t status;         /* offset 0: 0 */
    uint16_t frameSignature; /* offset 2: the block's counter; a new value is a new pose */
    uint32_t reserved;       /* offset 4: 0 */
    float roll;              /* offset 8, output units (radians x 16383/pi) */
    float pitch;             /* offset 12, negated */
    float yaw;               /* offset 16, negated */
    float x;                 /* offset 20, X x 1.5 */
    float y;                 /* offset 24, Y x 1.5 */
    float z;                 /* offset 28, Z x 2.5 */
    float copies[9];         /* offset 32: three copies of x, y, z */
} KV_NPData;

/* NP_GetSignature's record: two texts of 200 bytes each, zero-padded. */
#define KV_NP_SIGNATURE_SIZE 200
#define KV_NP_DLL_SIGNATURE                                                                        \
    "precise head tracking\n put your head into the game\n now go look around\n\n Copyright "      \
    "EyeControl Technologies"
#define KV_NP_APP_SIGNATURE                                                                        \
    "hardware camera\n software processing data\n track user movement\n\n Copyright EyeControl "   \
    "Technologies"
typedef struct KV_NPSignature {
    char dllSignature[KV_NP_SIGNATURE_SIZE];
    char appSignature[KV_NP_SIGNATURE_SIZE];
} KV_NPSignature;

#if defined(_WIN32)
typedef void* KV_NPWindow; /* HWND */

/* "Kelvane": the identity that Kelvane and kelvane-wine check. */
const char* KV_NP_CALL KV_Provider(void);

/* Fills both signature texts. KV_NP_OK; KV_NP_BAD_ARGUMENT for NULL. */
int KV_NP_CALL NP_GetSignature(KV_NPSignature* signature);

/* *version := KV_NP_INTERFACE_VERSION. KV_NP_OK; KV_NP_BAD_ARGUMENT for NULL. */
int KV_NP_CALL NP_QueryVersion(uint16_t* version);

/* Centring is Kelvane's (its Center button and hotkey): accepted and ignored. KV_NP_OK. */
int KV_NP_CALL NP_ReCenter(void);

/* The game's window; kept for the game's sake, Kelvane needs none. KV_NP_OK. */
int KV_NP_CALL NP_RegisterWindowHandle(KV_NPWindow window);
int KV_NP_CALL NP_UnregisterWindowHandle(void);

/* The game's numeric identity, which makes Kelvane load the profile assigned to the game:
 * written into Kelvane's mailbox (KelvaneBlock.h). When Kelvane is not running yet, the
 * identity is kept and delivered as soon as the block appears. KV_NP_OK in both cases. */
int KV_NP_CALL NP_RegisterProgramProfileID(uint16_t profileId);

/* Which fields the game wants; every field is always filled. KV_NP_OK. */
int KV_NP_CALL NP_RequestData(uint16_t fields);

/* The newest pose. KV_NP_OK: *data holds a consistent reading (a frame signature equal to
 * the last one means Kelvane has not written since). KV_NP_NO_NEW_DATA: see above.
 * KV_NP_NO_DEVICE: there is no block; *data is zeroed. KV_NP_BAD_ARGUMENT for NULL. */
int KV_NP_CALL NP_GetData(KV_NPData* data);

/* The cursor and the transmission are Kelvane's to start and stop; NP_GetData answers
 * whether or not transmission was started. All KV_NP_OK. */
int KV_NP_CALL NP_StopCursor(void);
int KV_NP_CALL NP_StartCursor(void);
int KV_NP_CALL NP_StartDataTransmission(void);
int KV_NP_CALL NP_StopDataTransmission(void);

/* Kelvane keeps no parameters here: NP_GetParameter sets *value to 0, NP_SetParameter
 * accepts and ignores. KV_NP_OK; NP_GetParameter KV_NP_BAD_ARGUMENT for NULL. */
int KV_NP_CALL NP_GetParameter(int32_t parameter, int32_t* value);
int KV_NP_CALL NP_SetParameter(int32_t parameter, int32_t value);
#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NPCLIENT_DLL_H */
