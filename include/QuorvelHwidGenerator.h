/*
 * QuorvelHwidGenerator: this machine's hardware identifier, for C and C++.
 *
 * int GenerateHwid(char* buffer)
 *   Writes the 128-byte hardware identifier to buffer and returns 1, or
 *   returns 0 and leaves buffer untouched.
 *   - buffer must hold at least QUORVEL_HWID_LENGTH (128) bytes. Exactly 128
 *     are written and no terminator follows: for a C string, pass 129 bytes
 *     and set buffer[128] = '\0' yourself.
 *   - 0 means that COM could not be entered on the calling thread or that
 *     WMI could not be reached (or, rarely, that memory ran out). A thread
 *     that is in the multithreaded apartment always gets 0: call from a
 *     thread that has not entered COM, or from a single-threaded apartment.
 *   - The call enters and leaves COM itself and keeps nothing between
 *     calls; it may be called from several threads at once.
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

#ifdef __cplusplus
extern "C" {
#endif

QUORVEL_HWID_API int GenerateHwid(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HWID_GENERATOR_H */
