// One firmware event through the driver's event entry, as the receive path hands it over: the event's
// bytes in a receive buffer of the event pool (pool 1) of exactly their size, unless `bufferSize` asks
// for more (a read past the received bytes is then an address error), and `receivedLength` the bytes
// the record says arrived (all of them by default).
#pragma once

#include <cstdint>
#include <vector>

#include "Common/qzevent.h"
#include "platform/ndiscommon/adapter.h"

namespace qzl_test {

// Returns what the event entry returns; `returnedLength`, when given, gets the record's received length
// after the entry (0 once the record went back to its pool).
inline UCHAR DeliverFirmwareEvent(PMP_ADAPTER adapter, const std::vector<uint8_t>& bytes, ULONG receivedLength = ~0u,
                                  ULONG bufferSize = 0, ULONG* returnedLength = nullptr)
{
    std::vector<uint8_t> buffer(bytes);
    if (bufferSize > buffer.size()) {
        buffer.resize(bufferSize);
    }
    RX_DMAQ_DESC record{};
    record.PoolIndex = 1;
    record.BufferSize = static_cast<ULONG>(buffer.size());
    record.BufferVa = buffer.empty() ? nullptr : buffer.data();
    record.ReceivedLength = receivedLength == ~0u ? static_cast<ULONG>(bytes.size()) : receivedLength;
    const UCHAR handled = RecvProcessFwEvent(adapter, &record);
    if (returnedLength != nullptr) {
        *returnedLength = record.ReceivedLength;
    }
    return handled;
}

}  // namespace qzl_test
