// Private requests of the RF test scan (a scan for one SSID whose answers are the table entry's BSSID,
// channel and signals) and the 6 GHz listen.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/common.h"
#include "Common/diag_sniffer.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {


// The RF test record: operation, SSID text, and the answers.
constexpr ULONG kRfRecordSize = 68;
constexpr ULONG kRfSsid = 4;
constexpr ULONG kRfSsidRoom = 32;
constexpr ULONG kRfBssid = 36;
constexpr ULONG kRfChannel = 42;
constexpr ULONG kRfSignal0 = 43;
constexpr ULONG kRfSignal1 = 53;
constexpr ULONG kRfBand = 63;
constexpr ULONG kRfPairs = 10;

constexpr ULONG kScanWaitBudget = 100;   // waits of 100 ms shared by every attempt
constexpr ULONG kScanAttempts = 4;
constexpr ULONG kScanWaitMicroseconds = 100000;

BOOLEAN AdapterUsable(const MP_ADAPTER* adapter)
{
    return static_cast<BOOLEAN>(adapter != nullptr && adapter->Signature == MP_ADAPTER_SIGNATURE &&
                                adapter->InitFinished != 0 &&
                                !AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) &&
                                adapter->ShutdownNotified != 1);
}

ULONG ScanChannelSet(UCHAR band)
{
    switch (band) {
    case 1: return SCAN_CHANNEL_TYPE_24G;
    case 2: return SCAN_CHANNEL_TYPE_5G;
    case 3: return SCAN_CHANNEL_TYPE_RNR;
    default: return SCAN_CHANNEL_TYPE_ALL;
    }
}

// The 6 GHz listen's neighbour record: band 3, one channel, no BSSID, and its three timings.
constexpr USHORT kListenTimings[3] = {300, 350, 280};

}  // namespace

LONG ScanAndGetTableSsid(PMP_ADAPTER adapter, UCHAR band, const UCHAR* ssid, UCHAR ssidLength)
{
    if (!AdapterUsable(adapter) || ssid == nullptr || ssidLength > SCAN_REQ_SSID_LEN) {
        return -1;
    }
    ULONG budget = kScanWaitBudget;
    for (ULONG attempt = 0; attempt < kScanAttempts; ++attempt) {
        if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
            ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
            (void)QzCmdSendAbortScan(adapter);
        }
        // The scan request record is the MLME core's: its connect machine writes it on the MLME thread
        // (the end of the OS scan just aborted, among others). The request is built and sent with the
        // MLME handler held off, as the machines' own actions do it.
        const BOOLEAN held = MlmeHandlerHoldOff(adapter);
        MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
        std::memset(&request, 0, sizeof(request));
        request.ScanType = 1;
        request.RequestKind = 4;
        request.SsidCount = 1;
        request.SsidLength[0] = ssidLength;
        std::memcpy(request.Ssid[0], ssid, ssidLength);
        request.ChannelType = ScanChannelSet(band);
        PMP_PORT port0 = adapter->PortList[0];
        if (port0 == nullptr) {
            if (held) {
                MlmeHandlerResume(adapter);
            }
            return -1;
        }
        request.BssIndex = PortGetBssIndex(adapter, port0);
        // Port 0's sync machine waits in its scan state: the MLME thread takes every network the scan
        // hears into the table, not only the port's own.
        WriteOnce(port0->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_SCAN));
        // The receive thread may be merging the earlier scan's table: clear it beside that merge.
        MlmeClearScanTableBesideMerge(adapter);
        WriteOnce(adapter->ScanDoneSinceRequest, static_cast<UCHAR>(0));
        const NTSTATUS sent = QzCmdSendScanReqMsgV2(adapter, &request);
        if (held) {
            MlmeHandlerResume(adapter);
        }
        if (sent != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "RF test scan %u not sent", static_cast<unsigned>(attempt));
            return -1;
        }
        while (ReadOnce(adapter->ScanDoneSinceRequest) == 0) {
            if (!AdapterUsable(adapter)) {
                return -1;
            }
            NdisCommonGenericDelay(kScanWaitMicroseconds);
            if (budget == 0) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "RF test scan: no scan done");
                return -1;
            }
            --budget;
        }
        // The beacon intake keeps merging into the table after the scan is done: the entries are moved
        // and searched with the table held.
        MlmeScanTableHold(adapter);
        BssTableSortByRssi(adapter, adapter->ScanTable);
        const LONG index = BssTableSearchBySsid(adapter->ScanTable, ssid, ssidLength);
        MlmeScanTableRelease(adapter);
        if (index >= 0) {
            return index;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "RF test scan %u: network not heard", static_cast<unsigned>(attempt));
    }
    return -1;
}

NTSTATUS FuncRf(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kRfRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (ReadLe32(record) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The SSID text need not end inside its 32 bytes: it never runs into the answers behind it.
    const UCHAR ssidLength = static_cast<UCHAR>(strnlen(reinterpret_cast<const char*>(record + kRfSsid), kRfSsidRoom));
    UCHAR ssid[kRfSsidRoom];
    std::memcpy(ssid, record + kRfSsid, ssidLength);
    const UCHAR band = record[kRfBand];
    WriteOnce(adapter->Mlme.Scan.RfTestMode, static_cast<UCHAR>(1));
    status = STATUS_SUCCESS;
    LONG index = ScanAndGetTableSsid(adapter, band, ssid, ssidLength);
    if (index < 0) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        MlmeScanTableHold(adapter);
        const BSS_ENTRY& first = adapter->ScanTable->BssEntry[index];
        std::memcpy(record + kRfBssid, first.Bssid, MAC_ADDR_LEN);
        record[kRfChannel] = first.Channel;
        MlmeScanTableRelease(adapter);
        for (ULONG k = 0; k < kRfPairs; ++k) {
            MlmeScanTableHold(adapter);
            const BSS_ENTRY& e = adapter->ScanTable->BssEntry[index];
            record[kRfSignal0 + k] = static_cast<UCHAR>(e.Rssi0);
            record[kRfSignal1 + k] = static_cast<UCHAR>(e.Rssi1);
            MlmeScanTableRelease(adapter);
            if (k + 1 == kRfPairs) {
                break;
            }
            index = ScanAndGetTableSsid(adapter, band, ssid, ssidLength);
            if (index < 0) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
        }
    }
    if (AdapterUsable(adapter)) {
        WriteOnce(adapter->Mlme.Scan.RfTestMode, static_cast<UCHAR>(0));
        if (adapter->PortList[0] != nullptr) {
            WriteOnce(adapter->PortList[0]->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE));
        }
    }
    return status;
}

NTSTATUS FuncListen6GAP(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    const ULONG config = adapter->RegistryBlock.Config_6G;
    // Chips whose capability report carries the 6 GHz band (never the older chip, never 0x3504).
    const bool chipHas6Ghz = HalDeviceGeneration(adapter->DeviceId) != CHIP_GENERATION_OLDER && adapter->Chip6GhzCapable != 0;
    if (port0 == nullptr || port0->Allow6GhzListen != 1 || !chipHas6Ghz || adapter->Only24G != 0 ||
        (config & 0x1) == 0 || (config & 0x20) != 0 || (config & 0x40) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "6 GHz listen not available");
        return STATUS_SUCCESS;
    }
    NEIGHBOR_AP_INFO_LIST& list = adapter->NeighborApList;
    if (record[0] == 0) {
        list.PrivateRequest = 0;
        ScanNeighborAPInfoListReset(adapter, &list);
        return STATUS_SUCCESS;
    }
    const UCHAR channel = record[1];
    if (!ChannelIsInChannelList(adapter, channel, 0)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "6 GHz listen: channel %u is no 6 GHz channel of the table",
                 static_cast<unsigned>(channel));
        return STATUS_SUCCESS;
    }
    list.PrivateRequest = 1;
    ScanNeighborAPInfoListReset(adapter, &list);
    PNEIGHBOR_AP_INFO info = ScanAllocNeighborAPInfo(adapter);
    if (info == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "6 GHz listen: no neighbour record");
        return STATUS_SUCCESS;
    }
    NEIGHBOR_AP_SCAN_PARAMS& p = info->Params;
    p.ScanType = 1;
    p.ChannelCount = 1;
    p.Channels[0].Band = BAND_6G;
    p.Channels[0].Channel = channel;
    p.Timing[0] = kListenTimings[0];
    p.Timing[1] = kListenTimings[1];
    p.Timing[2] = kListenTimings[2];
    ScanNeighborAPInfoListInsertTail(adapter, &list, info);
    return STATUS_SUCCESS;
}
