/* The USB digital-I/O device library as the server uses it: eight functions,
 * looked up by name when the server starts (in libKavUSB.so on Linux, in
 * KavUSB.dll on Windows), so that any library with these functions can stand
 * in for another without rebuilding the server.
 *
 * Every function but GetDeviceByEEPROMData takes a device index first and
 * returns a 32-bit status: 0 for success, otherwise a Win32 system error code.
 * All functions may be called from any thread; the server calls
 * DIO_StreamFrame and DIO_StreamClose on a device's stream thread and the
 * others on its main thread, possibly while a DIO_StreamFrame on the same
 * device is in progress. */
#ifndef KAVUSB_H
#define KAVUSB_H

#include <stdint.h>

#if defined(_WIN32) && defined(KAVUSB_EXPORTS)
#define KAVUSB_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define KAVUSB_API __attribute__((visibility("default")))
#else
#define KAVUSB_API
#endif

/* The calling convention of the eight functions, the one place that fixes it.
 * On 32-bit Windows they are stdcall (WINAPI), the convention of the system's
 * own C interfaces, which a device library meant for callers in many languages
 * follows; the callee removes the arguments. Every other target has a single
 * C convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define KAVUSB_CALL __stdcall
#else
#define KAVUSB_CALL
#endif

/* GetDeviceByEEPROMData's result when no attached device matches. */
#define KAVUSB_NO_DEVICE 0xFFFFFFFFu
/* DIO_StreamFrame moved fewer bytes than asked; not an error. */
#define KAVUSB_STATUS_SHORT_TRANSFER 38u
/* KavUSB_ClearFIFO method that empties the device's stream FIFO. */
#define KAVUSB_CLEAR_STREAM_FIFO 5u

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the attached device whose EEPROM holds the dataSize bytes at data from
 * startAddress on. Does not block. Returns its index, or KAVUSB_NO_DEVICE. */
KAVUSB_API uint32_t KAVUSB_CALL GetDeviceByEEPROMData(uint32_t startAddress, uint32_t dataSize, const uint8_t* data);

/* Sets the digital lines: outputMask (1 byte) selects output ports, data
 * (4 bytes) their initial levels, tristateMask (1 byte) floats ports.
 * Main thread; does not block. Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_ConfigureEx(uint32_t deviceIndex, const uint8_t* outputMask, const uint8_t* data,
                                                const uint8_t* tristateMask);

/* Sets the stream read and write clocks in Hz; 0 switches a clock off. The
 * clocks actually set are written back. Main thread; does not block.
 * Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamSetClocks(uint32_t deviceIndex, double* readClockHz, double* writeClockHz);

/* Opens the sample stream, device to host when isRead is non-zero, host to
 * device otherwise. Main thread; does not block. Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamOpen(uint32_t deviceIndex, uint32_t isRead);

/* Moves up to framePoints 16-bit samples between frameData and the open
 * stream, and stores the bytes moved (two per sample) in *bytesTransferred.
 * Stream thread; blocks until the samples have moved or a bounded time has
 * passed. Returns a status; KAVUSB_STATUS_SHORT_TRANSFER when fewer bytes
 * than asked were moved, which is not an error. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamFrame(uint32_t deviceIndex, uint32_t framePoints, uint16_t* frameData,
                                                int32_t* bytesTransferred);

/* Closes the sample stream. Stream thread; does not block beyond the bounded
 * time of a transfer in progress. Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamClose(uint32_t deviceIndex);

/* Drives digital line 0..31 high (level non-zero) or low. Main thread; does
 * not block. Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL DIO_Write1(uint32_t deviceIndex, uint32_t line, uint32_t level);

/* Empties a device FIFO; method KAVUSB_CLEAR_STREAM_FIFO empties the stream
 * FIFO. Main thread; does not block. Returns a status. */
KAVUSB_API uint32_t KAVUSB_CALL KavUSB_ClearFIFO(uint32_t deviceIndex, uint32_t clearMethod);

#ifdef __cplusplus
}
#endif

#endif
