// Fuzz target: arbitrary bytes as the TLVs of the OS's Wi-Fi Direct requests (the first byte chooses
// the message: discover, listen state, advertisement information, WPS enabled, send-request and
// send-response public action frames), through their TLV parsers; what parses is generated again and
// must parse again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kshim/host/control.h"
#include "kshim/wditlv_p2p.h"
#include "wdi_round_trip.h"

namespace {

using qzlfuzz::RoundTrip;

// For records compared by nothing more than a successful second parse: RoundTrip still traps if
// the generated bytes fail to parse, but a changed field value goes unnoticed.
auto Any = [](const auto&, const auto&) { return true; };
// Stands in for the cleanup RoundTrip calls on each parsed record, for the two messages passed no
// cleanup function of their own.
auto Nothing = [](PVOID) {};

// RoundTrip calls its generator with five arguments, while the action frame generator takes a
// sixth that selects request or response. This wrapper fixes it to FALSE, so it has to be paired
// with the send-request parser.
NTSTATUS GenerateRequest(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, ULONG reserved, const void* context, PULONG l,
                         PUCHAR* b)
{
    return WdiTlvGenerateTaskP2pSendActionFrame(p, FALSE, reserved, context, l, b);
}

NTSTATUS GenerateResponse(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, ULONG reserved, const void* context,
                          PULONG l, PUCHAR* b)
{
    return WdiTlvGenerateTaskP2pSendActionFrame(p, TRUE, reserved, context, l, b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kshim::host::TraceSetEcho(0);
    kshim::host::TraceSetLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    // An empty input has no byte to choose the message, and without this check length - 1 would
    // wrap around.
    if (length == 0 || length > 0xFFFF) {
        return 0;
    }
    // The TLVs end where the input ends.
    const ULONG n = static_cast<ULONG>(length - 1);
    // The heap block is exactly n bytes, so under an address sanitizer a parser reading past the
    // last TLV is reported. With n zero, one byte is allocated but never passed on.
    std::unique_ptr<uint8_t[]> tlvs(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) {
        std::memcpy(tlvs.get(), data + 1, n);
    }
    const UCHAR* p = n != 0 ? tlvs.get() : nullptr;
    // The remainder picks the message: 0x0A % 6 is 4, a send-request frame, and a remainder of 5
    // falls to default, the send-response frame.
    switch (data[0] % 6) {
    case 0:
        RoundTrip<WDI_P2P_DISCOVER_PARAMETERS>(n, p, WdiTlvParseTaskP2pDiscover, WdiTlvGenerateTaskP2pDiscover,
                                               WdiTlvCleanupTaskP2pDiscover, Any);
        break;
    case 1:
        RoundTrip<WDI_P2P_LISTEN_STATE_PARAMETERS>(n, p, WdiTlvParseSetP2pListenState, WdiTlvGenerateSetP2pListenState,
                                                   Nothing, [](const auto& a, const auto& b) {
                                                       return a.ListenState == b.ListenState;
                                                   });
        break;
    case 2:
        // Only Presence is compared, so an optional part lost or gained in the round trip traps,
        // while differing contents do not.
        RoundTrip<WDI_P2P_ADVERTISEMENT_PARAMETERS>(n, p, WdiTlvParseSetAdvertisementInformation,
                                                    WdiTlvGenerateSetAdvertisementInformation,
                                                    WdiTlvCleanupSetAdvertisementInformation,
                                                    [](const auto& a, const auto& b) { return a.Presence == b.Presence; });
        break;
    case 3:
        RoundTrip<WDI_P2P_WPS_ENABLED_PARAMETERS>(n, p, WdiTlvParseSetP2pWpsEnabled, WdiTlvGenerateSetP2pWpsEnabled,
                                                  Nothing, Any);
        break;
    case 4:
        RoundTrip<WDI_P2P_SEND_ACTION_FRAME_PARAMETERS>(n, p, WdiTlvParseTaskP2pSendRequestActionFrame, GenerateRequest,
                                                        WdiTlvCleanupTaskP2pSendActionFrame,
                                                        [](const auto& a, const auto& b) { return a.Presence == b.Presence; });
        break;
    default:
        RoundTrip<WDI_P2P_SEND_ACTION_FRAME_PARAMETERS>(n, p, WdiTlvParseTaskP2pSendResponseActionFrame,
                                                        GenerateResponse, WdiTlvCleanupTaskP2pSendActionFrame,
                                                        [](const auto& a, const auto& b) { return a.Presence == b.Presence; });
        break;
    }
    return 0;
}
