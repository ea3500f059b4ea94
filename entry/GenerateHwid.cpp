#include <windows.h>

#define QUORVEL_HWID_GENERATOR_BUILDING
#include "QuorvelHwidGenerator.h"

#include "entry/HwidRun.h"
#include "identifier/Identifier.h"

static_assert(QUORVEL_HWID_LENGTH == quorvel::HwidLength);

extern "C" int GenerateHwid(char* buffer) {
    return quorvel::RunGenerateHwid(buffer, quorvel::CreateWbemLocator);
}

// Loading and unloading do nothing: COM and WMI belong to the calls.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
