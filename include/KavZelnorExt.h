/* KavZelnorExt: what the calls of KavZelnor cannot ask a Zelnor port server,
 * and the facts of the protocol for programs that show or name ports.
 *
 * An asker (ZLX_Open .. ZLX_Close) is a connection of its own to one port,
 * apart from any KavZelnor handle: it asks whether the port's device works
 * and reads the port's counters, and never moves a packet. Askers are
 * independent of each other; one asker is used by one thread at a time.
 *
 * Every call returns at once unless it says it blocks, and never throws:
 * calls that return a result code return 0 or one of KavZelnor's
 * OVX_ERROR_ codes (KavZelnor.h); a failure inside the library is
 * OVX_ERROR_INTERNAL_ERROR. Texts returned as const char* are the library's
 * own, valid while it is loaded; nothing is to be freed. All functions use
 * the cdecl convention. */
#ifndef KAVZELNOREXT_H
#define KAVZELNOREXT_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KAVZELNOREXT_BUILDING)
/* KavZelnorExt.def names the exports. */
#define ZLX_API
#else
#define ZLX_API __declspec(dllimport)
#endif
#define ZLX_CALL __cdecl
#elif defined(__GNUC__)
#define ZLX_API __attribute__((visibility("default")))
#define ZLX_CALL
#else
#define ZLX_API
#define ZLX_CALL
#endif

#if defined(__cplusplus)
#define ZLX_NOTHROW noexcept
extern "C" {
#else
#define ZLX_NOTHROW
#endif

/* The most counters ZLX_COUNTS carries; ZLX_CounterCount() is at most this. */
#define ZLX_MAX_COUNTERS 32

/* What a port reports with its counters: its state when asked, and the
 * counters of the counter table (ZLX_CounterKey), values[i] for counter i.
 *
 * The caller sets size to sizeof(ZLX_COUNTS) as it was compiled before each
 * call; the library writes nothing past size bytes. So that a caller built
 * against an older header keeps working with a newer library, the structure
 * only grows: a new counter takes the next free index of values (its key is
 * at that index of the counter table, and an old caller's smaller values
 * simply do not get it: counterCount says how many it got), and a new field
 * goes after values, never between the fields that are here. */
typedef struct ZLX_COUNTS {
  uint32_t size;          /* set by the caller: sizeof(ZLX_COUNTS) */
  uint32_t status;        /* the device status (0: working) */
  int32_t working;        /* 1 while the device works, else 0 */
  int32_t queued;         /* packets queued now */
  int32_t clockReported;  /* 1 when clockHz holds the stream clock a client set last */
  int32_t clockHz;
  uint32_t counterCount;  /* the counters written into values: ZLX_CounterCount(), or fewer where size leaves room for fewer */
  uint64_t values[ZLX_MAX_COUNTERS];
} ZLX_COUNTS;

/* A connection to one port for asking it; NULL means none. The value names
 * an entry of the library's table, not memory: once closed, it is refused
 * (OVX_ERROR_BAD_UNIT) for good, also after a newer asker took over its
 * entry. */
typedef struct ZLXAsker* ZLX_ASKER;

/* --- Versions ---------------------------------------------------------- */

/* The library's version: (major << 16) | (minor << 8) | patch. Calls are
 * only ever added, in a new version node of the library's symbols
 * (KAVZELNOREXT_1.0 holds those of 1.0). */
ZLX_API uint32_t ZLX_CALL ZLX_Version(void) ZLX_NOTHROW;
/* The version of KavZelnor this library belongs with, in the same form:
 * both come from one build, and a program that loads the two separately
 * checks it against the client library it loaded. */
ZLX_API uint32_t ZLX_CALL ZLX_ClientVersion(void) ZLX_NOTHROW;

/* --- The port table ---------------------------------------------------- */

/* How many ports a server has (4). */
ZLX_API uint32_t ZLX_CALL ZLX_ServerPortCount(void) ZLX_NOTHROW;
/* Port number position (0 .. ZLX_ServerPortCount() - 1) of a server, in its
 * table's order: *isInput 1 for an input, *index its index. Returns 0, or
 * OVX_ERROR_INVALID_INDEX for a position past the table,
 * OVX_ERROR_NOACCESS for a NULL pointer. */
ZLX_API int32_t ZLX_CALL ZLX_ServerPort(uint32_t position, int32_t* isInput, uint16_t* index) ZLX_NOTHROW;
/* The highest index a port number takes (15); KavZelnor's OVX_Connect keeps
 * the index's low bits up to it. */
ZLX_API uint16_t ZLX_CALL ZLX_MaxPortIndex(void) ZLX_NOTHROW;
/* The TCP port of the input (isInput nonzero) or output port index. */
ZLX_API uint16_t ZLX_CALL ZLX_TcpPort(int32_t isInput, uint16_t index) ZLX_NOTHROW;
/* The name of that port: "in0".."in15", "out" for output 0, "out1".."out15". */
ZLX_API const char* ZLX_CALL ZLX_PortName(int32_t isInput, uint16_t index) ZLX_NOTHROW;
/* A server's port given by name ("in0", "in1", "in2", "out" or "out0") or
 * by TCP port number ("60688"). Returns 1 and sets *isInput and *index for
 * one of a server's ports; 0 for any other text (a port a server does not
 * have, such as "in3" or "60691", among them) or a NULL pointer. */
ZLX_API int32_t ZLX_CALL ZLX_ParsePort(const char* text, int32_t* isInput, uint16_t* index) ZLX_NOTHROW;
/* What ZLX_ParsePort takes, in words, for help and error messages. */
ZLX_API const char* ZLX_CALL ZLX_ServerPortHelp(void) ZLX_NOTHROW;
/* The highest stream clock in Hz a request carries (OVX_SetFreq clamps to it). */
ZLX_API int32_t ZLX_CALL ZLX_MaxStreamClockHz(void) ZLX_NOTHROW;

/* --- Result codes and statuses ----------------------------------------- */

/* What result code means, a few words, as a NUL-terminated text into
 * buffer (size bytes, cut to fit; nothing written when size is 0 or buffer
 * NULL): "result code N" for a code KavZelnor does not give. Returns the
 * length of the whole text without its NUL, as snprintf does. */
ZLX_API int32_t ZLX_CALL ZLX_ResultText(int32_t code, char* buffer, uint32_t size) ZLX_NOTHROW;
/* The name of result code in KavZelnor.h ("OVX_ERROR_TIMEOUT"); NULL for a
 * code it does not define, and for 0. */
ZLX_API const char* ZLX_CALL ZLX_ResultName(int32_t code) ZLX_NOTHROW;
/* The result codes KavZelnor gives, other than success: code number
 * position, or 0 past the last. */
ZLX_API int32_t ZLX_CALL ZLX_ResultCode(uint32_t position) ZLX_NOTHROW;
/* The words for a server's device status ("working", "no device carries
 * the port's tag", "the device library's status"). */
ZLX_API const char* ZLX_CALL ZLX_DeviceStatusText(uint32_t status) ZLX_NOTHROW;

/* --- The counter table ------------------------------------------------- */

/* How many counters a port keeps. */
ZLX_API uint32_t ZLX_CALL ZLX_CounterCount(void) ZLX_NOTHROW;
/* Counter number index: its key ("packets", "queue_full_drops"), as
 * zelnor status --json and the Python package name it; NULL past the last. */
ZLX_API const char* ZLX_CALL ZLX_CounterKey(uint32_t index) ZLX_NOTHROW;
/* The key of the sum the counter is part of ("packets_dropped" for the drop
 * counters), "" for a counter that is part of none; NULL past the last. */
ZLX_API const char* ZLX_CALL ZLX_CounterSumKey(uint32_t index) ZLX_NOTHROW;

/* --- Asking a port ----------------------------------------------------- */

/* Connects to the port server at host (dotted IPv4 or a name) on tcpPort.
 * Blocks until connected, refused, or timeoutMs passed (0, here as for every
 * time-out of this library: no limit, as long as the system tries). Returns the asker, or NULL with *result (when not NULL)
 * set to why: OVX_ERROR_NO_NET_OR_BAD_PATH where nothing listens, there is
 * no such host, or no connection came in time; OVX_ERROR_NO_NETWORK,
 * OVX_ERROR_NOACCESS for a NULL host. */
ZLX_API ZLX_ASKER ZLX_CALL ZLX_Open(const char* host, uint16_t tcpPort, uint32_t timeoutMs, int32_t* result) ZLX_NOTHROW;
/* Asks the port whether its device works ("OKOK?"), which moves no packet.
 * Blocks at most timeoutMs for the answer (0: until it comes or the
 * connection ends). Returns 0 with *working (1 or 0) and *status (the
 * device status) set; OVX_ERROR_TIMEOUT when no whole answer came in time,
 * OVX_ERROR_NOT_CONNECTED when the server ended the connection first,
 * OVX_ERROR_READ_FAULT when the answer is not one to this question,
 * OVX_ERROR_BAD_UNIT for an asker that is not open, OVX_ERROR_NOACCESS for
 * a NULL pointer.
 *
 * An asker recovers from every failure but the end of the connection: an
 * answer that comes after its time-out is dropped when it arrives, and an
 * answer to another question is used up, so the next question gets its own
 * answer on the same connection. Only bytes that do not read as an answer
 * at all close the connection (OVX_ERROR_READ_FAULT, then
 * OVX_ERROR_NOT_CONNECTED for the asker's later questions). */
ZLX_API int32_t ZLX_CALL ZLX_AskWorking(ZLX_ASKER asker, uint32_t timeoutMs, int32_t* working, uint32_t* status) ZLX_NOTHROW;
/* Reads the port's counters ("RSTAT") into *counts, whose size the caller
 * set (see ZLX_COUNTS). Blocks at most timeoutMs (0: no limit). Returns 0,
 * or the codes of ZLX_AskWorking; OVX_ERROR_BAD_LENGTH, with nothing asked,
 * for a size that does not hold the fields before values. A server that
 * predates the counters never answers (OVX_ERROR_TIMEOUT). */
ZLX_API int32_t ZLX_CALL ZLX_ReadCounts(ZLX_ASKER asker, uint32_t timeoutMs, ZLX_COUNTS* counts) ZLX_NOTHROW;
/* Closes the connection and frees the asker. Returns 0, or
 * OVX_ERROR_BAD_UNIT for one that is not open. */
ZLX_API int32_t ZLX_CALL ZLX_Close(ZLX_ASKER asker) ZLX_NOTHROW;

/* --- Finding servers --------------------------------------------------- */

/* Sizes of the texts of ZLX_SERVER, their NUL included. */
#define ZLX_MAX_INSTANCE_NAME 64
#define ZLX_MAX_HOST_NAME 256
#define ZLX_MAX_VERSION_TEXT 33
#define ZLX_MAX_SERVER_PORTS 4
/* The most servers one browse keeps, and its longest time-out. */
#define ZLX_MAX_SERVERS_FOUND 64
#define ZLX_MAX_DISCOVER_TIMEOUT_MS 60000

/* One port of a server found, as its announcement tells it. */
typedef struct ZLX_FOUND_PORT {
  int32_t isInput;   /* 1 for an input */
  uint16_t index;    /* its index, as ZLX_PortName takes it */
  uint16_t tcpPort;
  uint32_t tag;      /* the device tag the port serves */
  int32_t working;   /* 1 while its device works, else 0 */
  uint32_t status;   /* the device status (0: working) */
} ZLX_FOUND_PORT;

/* A server found on the local network. As with ZLX_COUNTS, the caller sets
 * size to sizeof(ZLX_SERVER) in each element before the call; the
 * structure only grows. Texts are NUL-terminated, cut to fit. */
typedef struct ZLX_SERVER {
  uint32_t size;                         /* set by the caller: sizeof(ZLX_SERVER) */
  char name[ZLX_MAX_INSTANCE_NAME];      /* the instance name ("lab-pc") */
  char host[ZLX_MAX_HOST_NAME];          /* its host ("lab-pc.local") */
  char address[16];                      /* dotted IPv4 address */
  char version[ZLX_MAX_VERSION_TEXT];    /* the server's version */
  uint32_t portCount;                    /* ports written: ZLX_ServerPortCount() */
  ZLX_FOUND_PORT ports[ZLX_MAX_SERVER_PORTS];
} ZLX_SERVER;

/* Asks the local network for Zelnor servers (DNS-SD, _zelnor._tcp, by a
 * multicast DNS question of the library's own: no responder needs to run
 * here) and blocks for timeoutMs (0: the longest browse,
 * ZLX_MAX_DISCOVER_TIMEOUT_MS; longer values are cut to it). Writes up to capacity servers that answered
 * completely into servers, in the order first heard, and sets *found to
 * how many answered (at most ZLX_MAX_SERVERS_FOUND, and may exceed
 * capacity). Returns 0;
 * OVX_ERROR_NOACCESS for a NULL found, or NULL servers with capacity
 * above 0; OVX_ERROR_BAD_LENGTH, with nothing asked, where an element's
 * size does not hold the fields up to ports; OVX_ERROR_NO_NETWORK where no
 * socket could be had. */
ZLX_API int32_t ZLX_CALL ZLX_Discover(uint32_t timeoutMs, ZLX_SERVER* servers, uint32_t capacity, uint32_t* found) ZLX_NOTHROW;

#if defined(__cplusplus)
}
#endif

#endif
