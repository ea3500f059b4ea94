#include "wmi/WmiFailureTable.h"

namespace quorvel {

const WmiFailure* FindWmiFailure(HRESULT result) noexcept {
    for (const WmiFailure& failure : WmiFailures) {
        if (failure.result == result) {
            return &failure;
        }
    }
    return nullptr;
}

const WmiFailure* ListWmiFailures(std::size_t& count) noexcept {
    count = std::size(WmiFailures);
    return WmiFailures;
}

}  // namespace quorvel
