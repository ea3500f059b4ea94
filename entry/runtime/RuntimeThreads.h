#pragma once

namespace quorvel {

// Frees the FLS indexes behind the C++ runtime's thread-local storage,
// running its destructors for the values of every thread. For the unload
// of the module only: the runtime must not run again afterwards.
void ReleaseRuntimeThreadKeys() noexcept;

}  // namespace quorvel
