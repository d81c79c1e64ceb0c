/* KavZelnor: the client library of the Zelnor port servers.
 *
 * A connection handle is opened with OVX_Connect (host and port index) and
 * closed with OVX_Close. Configuration calls queue one request and return at
 * once; data calls send one request and wait, with the handle's time-out, for
 * its reply. Every call but OVX_Connect returns one of the OVX_ERROR_ codes
 * below; OVX_Connect returns the handle (NULL on failure) and sets the calling
 * thread's last-error value (errno here, GetLastError on Windows).
 *
 * Each function has three names: OVX_name and _OVX_name are one entry point
 * (the cdecl convention on 32-bit Windows), VBOVX_name a separate one in the
 * stdcall convention that passes its arguments through unchanged. On other
 * platforms the three are plain functions with the same arguments.
 *
 * Lengths passed by pointer are in/out: on entry the capacity of the matching
 * buffer in bytes, on return the number of bytes written into it. A reply
 * longer than the capacity is cut to it silently. */
#ifndef KAVZELNOR_H
#define KAVZELNOR_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KAVZELNOR_BUILDING)
/* The library's module-definition file (KavZelnor.def) names the exports
 * and their ordinals; marking the definitions would export more names. */
#define KAVZELNOR_API
#else
#define KAVZELNOR_API __declspec(dllimport)
#endif
#define KAVZELNOR_CDECL __cdecl
#define KAVZELNOR_STDCALL __stdcall
#elif defined(__GNUC__)
#define KAVZELNOR_API __attribute__((visibility("default")))
#define KAVZELNOR_CDECL
#define KAVZELNOR_STDCALL
#else
#define KAVZELNOR_API
#define KAVZELNOR_CDECL
#define KAVZELNOR_STDCALL
#endif

/* The functions never throw; C++ callers may rely on it. */
#if defined(__cplusplus)
#define KAVZELNOR_NOTHROW noexcept
#else
#define KAVZELNOR_NOTHROW
#endif

/* A connection handle; NULL means none. */
typedef struct OVXConnection* OVX_HANDLE;

/* Result codes (Win32 system error codes). */
#define OVX_ERROR_SUCCESS 0
/* The server's status in the last-error value after OVX_ERROR_BAD_NET_RESP
 * when no device carries the port's tag. */
#define OVX_ERROR_FILE_NOT_FOUND 2
/* A data call got an unexpected reply twice (before and after a resend). */
#define OVX_ERROR_INVALID_DATA 13
/* The handle is NULL, closed, or not a handle. */
#define OVX_ERROR_BAD_UNIT 20
/* A count, length, size or time-out argument is 0 or negative. */
#define OVX_ERROR_BAD_LENGTH 24
/* Received bytes did not load as a reply. */
#define OVX_ERROR_READ_FAULT 30
/* The port's device does not work; the last-error value holds its status. */
#define OVX_ERROR_BAD_NET_RESP 58
/* The port cannot serve this direction. */
#define OVX_ERROR_BAD_DEV_TYPE 66
/* The host text or a buffer cannot be used. */
#define OVX_ERROR_NOACCESS 998
/* OVX_Connect: the connection attempt failed or the host has no address. */
#define OVX_ERROR_NO_NET_OR_BAD_PATH 1203
/* OVX_Connect: no socket could be created. */
#define OVX_ERROR_NO_NETWORK 1222
/* A read call on an output handle, or OVX_PutData on an input handle. */
#define OVX_ERROR_BAD_TOKEN_TYPE 1349
/* The library failed to build a request. */
#define OVX_ERROR_INTERNAL_ERROR 1359
/* OVX_SetMDIO1: line number 32 or more. */
#define OVX_ERROR_INVALID_INDEX 1413
/* No whole reply came within the handle's time-out. */
#define OVX_ERROR_TIMEOUT 1460
/* The connection has ended; only OVX_Close still succeeds. */
#define OVX_ERROR_NOT_CONNECTED 2250

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a handle on the port server at host (dotted IPv4 or a name): an
 * input port when isRead is nonzero, else the output port, number index (low
 * 4 bits). Blocks while connecting. Sets the last-error value: 0, or
 * OVX_ERROR_NO_NET_OR_BAD_PATH / OVX_ERROR_NO_NETWORK with a NULL result. */
KAVZELNOR_API OVX_HANDLE KAVZELNOR_CDECL OVX_Connect(const char* host, int32_t isRead, uint16_t index) KAVZELNOR_NOTHROW;
KAVZELNOR_API OVX_HANDLE KAVZELNOR_CDECL _OVX_Connect(const char* host, int32_t isRead, uint16_t index) KAVZELNOR_NOTHROW;
KAVZELNOR_API OVX_HANDLE KAVZELNOR_STDCALL VBOVX_Connect(const char* host, int32_t isRead, uint16_t index) KAVZELNOR_NOTHROW;

/* Sets the stream clock in Hz, clamped to 0..40,000,000 (0: clock off). */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetFreq(OVX_HANDLE handle, int32_t hz) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetFreq(OVX_HANDLE handle, int32_t hz) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetFreq(OVX_HANDLE handle, int32_t hz) KAVZELNOR_NOTHROW;

/* Sets the stream block size in bytes (> 0). */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetBlockSize(OVX_HANDLE handle, int32_t blockBytes) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetBlockSize(OVX_HANDLE handle, int32_t blockBytes) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetBlockSize(OVX_HANDLE handle, int32_t blockBytes) KAVZELNOR_NOTHROW;

/* Starts streaming. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_Go(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_Go(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_Go(OVX_HANDLE handle) KAVZELNOR_NOTHROW;

/* Sets how long data calls wait for more reply bytes, in ms (> 0; 2000 at
 * first). */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetTimeout(OVX_HANDLE handle, int32_t ms) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetTimeout(OVX_HANDLE handle, int32_t ms) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetTimeout(OVX_HANDLE handle, int32_t ms) KAVZELNOR_NOTHROW;

/* Input handle: the oldest queued packet's bytes into buf. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_GetData(OVX_HANDLE handle, int32_t* len, void* buf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_GetData(OVX_HANDLE handle, int32_t* len, void* buf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_GetData(OVX_HANDLE handle, int32_t* len, void* buf) KAVZELNOR_NOTHROW;

/* Output handle: queues *len bytes of buf as one packet; *len becomes the
 * number of bytes the server took. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_PutData(OVX_HANDLE handle, int32_t* len, const void* buf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_PutData(OVX_HANDLE handle, int32_t* len, const void* buf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_PutData(OVX_HANDLE handle, int32_t* len, const void* buf) KAVZELNOR_NOTHROW;

/* Waits for a call in progress on the handle, then frees it; the handle value
 * is dead afterwards. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_Close(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_Close(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_Close(OVX_HANDLE handle) KAVZELNOR_NOTHROW;

/* Clears the stream, then starts it. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_GoClear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_GoClear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_GoClear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;

/* Clears the stream. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_Clear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_Clear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_Clear(OVX_HANDLE handle) KAVZELNOR_NOTHROW;

/* Sets digital line 0..31 on (nonzero) or off. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetMDIO1(OVX_HANDLE handle, uint32_t line, int32_t on) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetMDIO1(OVX_HANDLE handle, uint32_t line, int32_t on) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetMDIO1(OVX_HANDLE handle, uint32_t line, int32_t on) KAVZELNOR_NOTHROW;

/* Sets digital line 0 on (nonzero) or off. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetAZero(OVX_HANDLE handle, int32_t on) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetAZero(OVX_HANDLE handle, int32_t on) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetAZero(OVX_HANDLE handle, int32_t on) KAVZELNOR_NOTHROW;

/* Sets the packet length in bits (> 0). */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_SetPacketBits(OVX_HANDLE handle, int32_t bits) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_SetPacketBits(OVX_HANDLE handle, int32_t bits) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_SetPacketBits(OVX_HANDLE handle, int32_t bits) KAVZELNOR_NOTHROW;

/* Input handle: every queued packet (each cut or padded to the packet length)
 * into dataBuf, their 8-byte time stamps into timeBuf. With a packet length so
 * long that they do not all fit in one reply, the newest that fit; the older
 * ones stay queued for the next call. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_GetAllPackets(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf,
                                                        int32_t* dataLen, void* dataBuf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_GetAllPackets(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf,
                                                         int32_t* dataLen, void* dataBuf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_GetAllPackets(OVX_HANDLE handle, int32_t* timeLen, void* timeBuf,
                                                            int32_t* dataLen, void* dataBuf) KAVZELNOR_NOTHROW;

/* Input handle: the newest packet and its time stamp; the server drops the
 * older ones. */
KAVZELNOR_API int32_t KAVZELNOR_CDECL OVX_GetLatestPacketAndDiscard(OVX_HANDLE handle, int32_t* timeLen,
                                                                    void* timeBuf, int32_t* dataLen, void* dataBuf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_CDECL _OVX_GetLatestPacketAndDiscard(OVX_HANDLE handle, int32_t* timeLen,
                                                                     void* timeBuf, int32_t* dataLen, void* dataBuf) KAVZELNOR_NOTHROW;
KAVZELNOR_API int32_t KAVZELNOR_STDCALL VBOVX_GetLatestPacketAndDiscard(OVX_HANDLE handle, int32_t* timeLen,
                                                                        void* timeBuf, int32_t* dataLen,
                                                                        void* dataBuf) KAVZELNOR_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif /* KAVZELNOR_H */
