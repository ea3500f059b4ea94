/*
 * QuorvelHwidGenerator: this machine's hardware identifier, for C and C++.
 *
 * int QUORVEL_HWID_CALL GenerateHwid(char* buffer)
 *   Writes the 128-byte hardware identifier to buffer and returns 1, or
 *   returns 0 and leaves buffer untouched. QUORVEL_HWID_CALL is __stdcall
 *   in the 32-bit DLL, as Windows' own API, and nothing in the 64-bit one;
 *   a function pointer for GetProcAddress is a GenerateHwidFunction.
 *   - buffer must hold at least QUORVEL_HWID_LENGTH (128) bytes. Exactly 128
 *     are written and no terminator follows: for a C string, pass 129 bytes
 *     and set buffer[128] = '\0' yourself.
 *   - 0 means that no identifier could be had on this call. It may pass:
 *     WMI was restarting, could not be reached for the moment, ran out of
 *     memory, lost its connection, timed out, cancelled the call, asked to
 *     be called later, or did not deliver one result within 60 s or all of
 *     them within 120 s; other calls held the turn for 60 s; or
 *     memory ran out in the process. Or it may last: the calling thread is
 *     in the multithreaded apartment (call from a thread that has not
 *     entered COM, or from a single-threaded apartment), or WMI is switched
 *     off; then every call gets 0. The result does not tell them apart:
 *     retry a few times, a second or so apart, and never without a limit.
 *   - Calls from several threads are safe and run one at a time, in the
 *     order they were made. A call waits at most 60 s for the other
 *     threads' calls ahead of it, at most 60 s for each
 *     result it asks WMI for and at most 120 s for all its reads: three
 *     minutes, plus WMI's connection, which Windows gives up after two.
 *     A WMI query that never returns at all holds the thread that made it;
 *     other threads' calls still return 0 after 60 s. While it waits for
 *     another call, a thread in a single-threaded apartment or with windows
 *     goes on dispatching COM calls and sent messages. A call made again on
 *     a thread that is already inside one (from a callback while the first
 *     waits for WMI) returns 0 at once.
 *   - The call enters and leaves COM itself and keeps nothing between
 *     calls. Like any function that uses COM, it must not be called from a
 *     DllMain. The first call initialises COM security for the process
 *     with the defaults: a host that calls CoInitializeSecurity must do so
 *     before it.
 *   - Texts are digested in the system's ANSI code page, whatever the
 *     host's own (an activeCodePage manifest) is.
 *
 * The identifier is "WIN" followed by six 20-digit fields joined by "-":
 * motherboard serial number, disk drive serial number, processor name,
 * operating-system serial number, memory module serial number and the MAC
 * address of the second network adapter, each as its 64-bit FNV-1a digest.
 */
#ifndef QUORVEL_HWID_GENERATOR_H
#define QUORVEL_HWID_GENERATOR_H

#define QUORVEL_HWID_LENGTH 128

#if defined(QUORVEL_HWID_GENERATOR_BUILDING)
#define QUORVEL_HWID_API
#else
#define QUORVEL_HWID_API __declspec(dllimport)
#endif

/* __stdcall on 32-bit x86, the convention of Windows' own API, which VBA,
 * .NET's default P/Invoke and ctypes.WinDLL expect; x64 has one convention. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define QUORVEL_HWID_CALL __stdcall
#else
#define QUORVEL_HWID_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUORVEL_HWID_API int QUORVEL_HWID_CALL GenerateHwid(char* buffer);

/* For GetProcAddress: a pointer of this type calls with the right convention. */
typedef int(QUORVEL_HWID_CALL* GenerateHwidFunction)(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HWID_GENERATOR_H */
