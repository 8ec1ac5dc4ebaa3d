// Services of neighbouring subsystems the firmware command builders call, each listed under its owner.
#include "Common/qzcmd_services.h"

#include <cstring>

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

void MacTabResetWlanIdxRecord(PMP_ADAPTER adapter, UCHAR wlanIndex)
{
    if (adapter == nullptr || wlanIndex >= WLAN_IDX_RECORDS) {
        return;
    }
    WLAN_IDX_RECORD& r = adapter->MacTabPool.WlanIdxRecords[wlanIndex];
    if (r.InUse == 0) {
        return;
    }
    // The empty values: 00 05 FF 00, no address, closing byte 0xFE.
    r.InUse = 0;
    r.Bytes[0] = 0x05;
    r.Bytes[1] = 0xFF;
    r.Bytes[2] = 0x00;
    std::memset(r.Addr, 0, sizeof(r.Addr));
    r.Closing = 0xFE;
}

UCHAR AuthModeToFwAuthMode(ULONG authAlgorithm)
{
    if (authAlgorithm == 2) {
        return 1;
    }
    return authAlgorithm >= 3 && authAlgorithm <= 7 ? static_cast<UCHAR>(authAlgorithm) : 0;
}
