// What a process holds, counted the same way by the tests that check that
// calls and unloads give everything back and by the benchmark that prints it.
#pragma once

#include <windows.h>

namespace quorvel {

// Committed private memory of the process, summed region by region (Wine
// reports no PrivateUsage).
inline SIZE_T CountPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return total;
}

// Wine's GetProcessHandleCount answers 0: then the handle table is probed.
inline DWORD CountHandles() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0) {
        return handles;
    }
    for (ULONG_PTR value = 4; value < 0x40000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++handles;
        }
    }
    return handles;
}

}  // namespace quorvel
