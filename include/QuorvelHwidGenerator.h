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
 *   - 0 means that no identifier could be had on this call. Before it
 *     returns, the call sets the thread's last-error value (GetLastError):
 *     0 with a 1; with a 0, an HRESULT that says why:
 *       the code COM or WMI returned at the step that failed
 *         (CoInitializeEx, CoCreateInstance, ConnectServer,
 *         CoSetProxyBlanket, ExecQuery, Next or Get), unchanged;
 *       0x800705B4 HRESULT_FROM_WIN32(ERROR_TIMEOUT): one of the call's own
 *         bounds ended it (below);
 *       0x8007000E E_OUTOFMEMORY: memory ran out in the library;
 *       0x8007046B HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK): the thread
 *         is already inside a call (below);
 *       0x80004003 E_POINTER: buffer is null.
 *     Lasting, every call gets 0 until the caller or the machine changes:
 *       0x80010106 RPC_E_CHANGED_MODE, the thread is in the multithreaded
 *         apartment: call from a thread that has not entered COM, or from
 *         a single-threaded apartment;
 *       0x80070005 E_ACCESSDENIED, 0x80041003 WBEM_E_ACCESS_DENIED,
 *         0x80041062 WBEM_E_PRIVILEGE_NOT_HELD: WMI switched off or denied;
 *       0x80040154 REGDB_E_CLASSNOTREG, 0x8004100E WBEM_E_INVALID_NAMESPACE:
 *         WMI missing or damaged;
 *       0x8007046B (a call inside a call) and 0x80004003 (null buffer):
 *         the calling code must change.
 *     Transient, any other code: WMI restarting, busy, out of memory,
 *     disconnected, timed out or cancelled, a bound reached. Retry only
 *     these, a few times a second or so apart, never without a limit.
 *     A host that ignores the value sees no change.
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
