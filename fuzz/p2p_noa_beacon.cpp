// Fuzz target: arbitrary bytes as a group owner's beacon through the client's collection of its P2P
// and WPS elements, and as a Notice of Absence attribute through the schedule that follows it. Each
// buffer is exactly as long as the input, so any read past it is an address error.
//
// Input: byte 0 is the split point (in 1/256ths of the rest) between the beacon and the attribute.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "fuzz_support.h"
#include "platform/ndiscommon/adapter.h"

namespace {

constexpr size_t kCollectSize = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 1 || length > 0x10000) {
        return 0;
    }
    const size_t rest = length - 1;
    const size_t split = rest * data[0] / 256;
    std::vector<uint8_t> frame(data + 1, data + 1 + split);
    std::vector<uint8_t> attribute(data + 1 + split, data + length);

    static MP_ADAPTER* adapter = new MP_ADAPTER();
    static MP_PORT* port0 = new MP_PORT();
    static MAC_TABLE_ENTRY* entry = new MAC_TABLE_ENTRY();
    adapter->PortList[0] = port0;
    port0->Adapter = adapter;
    port0->P2pCfgControl = 0;  // no software timers: the schedule is only stored

    std::vector<uint8_t> collected(kCollectSize);
    UCHAR transmitter[6];
    UCHAR ssid[32];
    UCHAR ssidLength = 0;
    ULONG collectedLength = 0;
    (void)PeerP2pBeaconSanity(adapter, port0, frame.data(), static_cast<ULONG>(frame.size()), transmitter, ssid,
                              &ssidLength, collected.data(), &collectedLength);
    if (collectedLength > kCollectSize || ssidLength > 32) {
        __builtin_trap();
    }
    // The attribute as the checked attribute walk would yield it: its announced body lies in the buffer.
    if (attribute.size() < 3 || 3u + (attribute[1] | (attribute[2] << 8)) > attribute.size()) {
        return 0;
    }
    (void)P2pHandleNoAAttribute(adapter, port0, entry, attribute.data());
    if (entry->P2pNoa.Active != 0) {
        __builtin_trap();  // nothing starts without the software timers
    }
    return 0;
}
