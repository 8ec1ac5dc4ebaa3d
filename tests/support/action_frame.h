// A management frame as the MLME senders hand theirs to the transmit path: an action frame of 24 + 2
// bytes (category, action) from port 0 to a made-up peer, in a buffer of the MLME pool (the transmit
// path frees it). The result is the transmit path's status.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "Common/mlme/mlmemem.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif.h"

namespace qzl_test {

inline NTSTATUS SendActionFrame(MP_ADAPTER* a, const uint8_t (&peer)[6], uint8_t category, uint8_t action)
{
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemoryEx(a, 0, &buffer) != STATUS_SUCCESS || buffer == nullptr) {
        ADD_FAILURE() << "no MLME buffer";
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(buffer, 0, 28);
    buffer[0] = 0xD0;
    std::memcpy(buffer + 4, peer, 6);
    std::memcpy(buffer + 10, a->PortList[0]->MacAddress, 6);
    std::memcpy(buffer + 16, peer, 6);
    buffer[24] = category;
    buffer[25] = action;
    return NdisCommonHifMiniportMMRequest(a->HifContext, buffer, 28, 0);
}

}  // namespace qzl_test
