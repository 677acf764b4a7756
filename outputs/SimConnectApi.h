/* The two functions Kelvane calls in SimConnect.so, the Linux stand-in for the simulator's
 * client library SimConnect.dll (a bridge into the simulator's Wine prefix, or a test stub).
 * Kelvane binds them at run time by these names; both are C functions with the platform's
 * standard calling convention.
 *
 *   SimConnect_Open(connection, name, window, userEvent, eventHandle, configIndex)
 *     opens a connection for the application `name`; on success stores its handle into
 *     *connection. Kelvane passes no window, user event 0, no event handle, index 0.
 *   SimConnect_CameraSetRelative6DOF(connection, deltaX, deltaY, deltaZ, pitchDeg, bankDeg,
 *                                    headingDeg)
 *     moves the user's camera relative to its default position: metres and degrees.
 *
 * Both return a result code that is negative on failure (an HRESULT). */

#ifndef KELVANE_SIMCONNECT_API_H
#define KELVANE_SIMCONNECT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SimConnectHandle; /* a connection; null before one is opened */
typedef int32_t SimConnectResult;

#define KV_SIMCONNECT_OPEN "SimConnect_Open"
#define KV_SIMCONNECT_CAMERA "SimConnect_CameraSetRelative6DOF"

typedef SimConnectResult (*SimConnectOpenFunction)(SimConnectHandle* connection, const char* name,
                                                   void* window, uint32_t userEvent,
                                                   void* eventHandle, uint32_t configIndex);
typedef SimConnectResult (*SimConnectCameraFunction)(SimConnectHandle connection, float deltaX,
                                                     float deltaY, float deltaZ, float pitchDeg,
                                                     float bankDeg, float headingDeg);

#ifdef __cplusplus
}
#endif

#endif
