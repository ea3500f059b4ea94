// Reads one string property of one instance that a WQL query returns.
#pragma once

#include "identifier/Identifier.h"

#include <wbemcli.h>

#include <cstdint>

#include "wmi/ComOwners.h"

namespace quorvel {

// The property of the index-th instance (0 is the first) that the query
// returns, as component text. Everything WMI can refuse (a failed query, too
// few instances, a missing, null or non-string value) gives empty text; only
// exhausted memory is reported, as std::bad_alloc, with all resources freed.
// The services handle is borrowed: no reference is added or given up.
ComponentText QueryWmiProperty(IWbemServices* services, const wchar_t* query,
                               const wchar_t* property, std::int32_t index);

// The BSTR's characters (its length from SysStringLen, embedded NULs kept)
// in the ANSI code page, with characters it lacks as its default character,
// cut before the first "|". A null or empty BSTR gives empty text.
ComponentText BstrToText(BSTR value);

// A BSTR of narrow text read in the ANSI code page.
UniqueBstr TextToBstr(const char* text);

}  // namespace quorvel
