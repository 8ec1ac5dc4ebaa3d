// Beacons and probe responses reaching the sync machine outside scan and join (the connected network's
// beacons) and while scanning (the scan table).
#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/dot11_ie.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_csa.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_bss.h"
#include "Common/rlm.h"
#include "Common/rlm_power.h"
#include "Common/time_units.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Turns received beacons and probe responses into driver state along two paths. While scanning, a
// parsed frame goes to the Wi-Fi Direct discovery records and the scan table. Otherwise a beacon
// is matched against the port's own network, and one from the connected access point refreshes the
// candidate and saved entries, then drives protection, bandwidth, stream, DTIM and power changes.
// Both paths parse into one per-adapter intake area, so taking it again wipes the record an
// earlier caller still points to. Firmware BSS parameters are not sent at each change: the helpers
// report through a flag, and the main handler sends them near its end.
constexpr ULONG kStatisticsBeacons = 0x4;

// The parse record and its element copy: one area per adapter, used by the MLME thread only.
struct IntakeArea {
    BEACON_PARSE_RESULT record;
    // TakeArea points record.VarIes here without clearing the buffer, so bytes beyond the length
    // the parse reports may be left from an earlier frame.
    UCHAR varIes[BCN_PARSE_IE_LIMIT];
};

// Allocates the area on first use and keeps it in the scan state until MlmeSyncFreeIntakeArea.
// Later calls hand out the same memory with the record zeroed, so a caller must finish with one
// record before anything it calls takes the area again. Returns null when the allocation fails,
// and the next call tries again.
IntakeArea* TakeArea(PMP_ADAPTER adapter)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if (scan.IntakeArea == nullptr) {
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, sizeof(IntakeArea), TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
            return nullptr;
        }
        scan.IntakeArea = block;
        scan.IntakeAreaSize = sizeof(IntakeArea);
    }
    auto* area = static_cast<IntakeArea*>(scan.IntakeArea);
    std::memset(&area->record, 0, sizeof(area->record));
    area->record.VarIes = area->varIes;
    // Channel and secondary offset start at 0xFF because zero is a meaningful value for the
    // offset: BeaconTrackBandwidth reads an offset of 0 as "no secondary channel" and narrows a 40
    // MHz link on it.
    area->record.Channel = 0xFF;
    area->record.SecondaryChannelOffset = 0xFF;
    return area;
}

// Clamps the reported length to the message buffer, so that later reads and copies based on it
// stay inside elem->Msg.
ULONG ElemFrameLength(const MLME_QUEUE_ELEM* elem) { return elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE; }

// What the table keeps of a beacon or probe response: the frame up to the end of its last whole
// element that fits in `room` bytes. An element running past the frame, a header cut short, or an
// element the room would cut is not handed on to the OS with the stored frame.
ULONG WholeElementsLength(const UCHAR* frame, ULONG length, ULONG room)
{
    // The 12 bytes after the management header are the timestamp (8), beacon interval (2) and
    // capability field (2); the elements start behind them.
    constexpr ULONG kFixedFields = MGMT_HEADER_SIZE + 12;
    if (length <= kFixedFields) {
        // No element can follow here, so the short frame is kept as it is, limited only by the
        // room.
        return length < room ? length : room;
    }
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, frame + kFixedFields, length - kFixedFields);
    // Advances only past elements that are whole and fit. If elements end at offsets 60 and 96 and
    // the next one claims more bytes than the frame has left, 96 is returned; with room for 80
    // bytes the result is 60.
    ULONG kept = kFixedFields;
    while (Dot11IeWalkNext(&walk)) {
        const ULONG end = static_cast<ULONG>(walk.Body - frame) + walk.Length;
        if (end > room) {
            break;
        }
        kept = end;
    }
    if (walk.Truncated || kept < length) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "stored frame clipped from %u to %u bytes", static_cast<unsigned>(length),
                 static_cast<unsigned>(kept));
    }
    return kept;
}

bool IntakeAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// A network hides its name either with a zero-length SSID or with a run of zero bytes, and both
// count as empty. The length is capped at 32 so that a larger value cannot take the check past the
// longest SSID.
bool EmptySsid(const BEACON_PARSE_RESULT& r) { return r.SsidLen == 0 || IntakeAllZero(r.Ssid, r.SsidLen <= 32 ? r.SsidLen : 32); }

}  // namespace

// Fills in a missing SSID, first from the certification setting and then from the OWE transition
// partner in the scan table. It changes the parse record in place, so it has to run before the
// record is matched by SSID or stored. With namePartner set it also works the other way and names
// the partner's nameless entry; the join passes FALSE to leave that entry alone.
VOID MlmeSyncNameHiddenNetwork(PMP_ADAPTER adapter, PMP_PORT port, BEACON_PARSE_RESULT& r, BOOLEAN beacon,
                               BOOLEAN namePartner)
{
    if ((adapter->RegistryBlock.CertReg & 2) != 0 && EmptySsid(r) && beacon &&
        std::memcmp(r.Bssid, adapter->CertOweTransBssid, 6) == 0) {
        r.SsidLen = adapter->CertOweTransSsidLen <= 32 ? adapter->CertOweTransSsidLen : 32;
        std::memcpy(r.Ssid, adapter->CertOweTransSsid, r.SsidLen);
    }
    // An all-zero partner BSSID means that the frame announced no OWE transition partner, so there
    // is nothing to look up.
    if (IntakeAllZero(r.OweTransBssid, 6) || adapter->ScanTable == nullptr) {
        return;
    }
    const LONG partner = BssTableSearchByBssid(adapter, port, adapter->ScanTable, r.OweTransBssid);
    if (partner == BSS_NOT_FOUND) {
        return;
    }
    BSS_ENTRY& entry = adapter->ScanTable->BssEntry[partner];
    if (EmptySsid(r)) {
        // The name is taken only when the partner's entry points back at this BSSID. A one-sided
        // claim leaves the SSID empty.
        if (std::memcmp(entry.OweTransBssid, r.Bssid, 6) == 0) {
            r.SsidLen = entry.OweTransSsidLen <= 32 ? entry.OweTransSsidLen : 32;
            std::memcpy(r.Ssid, entry.OweTransSsid, r.SsidLen);
        }
    } else if (namePartner && entry.SsidLen == 0) {
        // The frame has a name and its partner has none: the partner's entry takes the SSID this
        // frame announces for it, cut to 32 bytes.
        entry.SsidLen = r.OweTransSsidLen <= 32 ? r.OweTransSsidLen : 32;
        std::memcpy(entry.Ssid, r.OweTransSsid, entry.SsidLen);
    }
}

namespace {

// True for a dedicated client port, or for a role port running as client while the adapter is in
// group owner mode. P2pRole must be 1 in both cases. MlmeSyncPeerBeacon uses the answer to choose
// the group owner's peer entry over the ordinary one.
bool ActsAsP2pClient(PMP_ADAPTER adapter, PMP_PORT port)
{
    return port->P2pRole == 1 &&
           (port->PortType == WFD_CLIENT ||
            (port->PortNumber != 0 && port->PortType < WFD_DEVICE && port->OpMode == PORT_OP_MODE_CLIENT &&
             adapter->OpMode == ADAPTER_OP_MODE_GO));
}

}  // namespace

// Builds the scan table's input from a parsed frame. Many fields are pointers into the parse
// record and the queue element, not copies, so both must stay untouched until BssTableSetEntry has
// returned; taking the intake area in between would clear the data under them.
BSS_ENTRY_INPUT MlmeSyncBeaconEntryInput(const BEACON_PARSE_RESULT& r, const MLME_QUEUE_ELEM* elem, CHAR rssi)
{
    BSS_ENTRY_INPUT in{};
    in.Bssid = r.Bssid;
    in.Ssid = r.Ssid;
    in.SsidLen = r.SsidLen;
    in.BssType = r.BssType;
    in.BeaconPeriod = r.BeaconPeriod;
    in.CfParams = &r.CfParams;
    in.AtimWindow = r.AtimWindow;
    in.CapabilityInfo = r.CapabilityInfo;
    in.SupportedRates = r.SupportedRates;
    in.SupportedRatesLen = r.SupportedRatesLen;
    in.ExtendedRates = r.ExtendedRates;
    in.ExtendedRatesLen = r.ExtendedRatesLen;
    in.HtCapability = r.HtCapability;
    in.VhtCapability = r.VhtCapability;
    in.VhtOperation = r.VhtOperation;
    in.HtOperation = r.HtOperation;
    // Either form of the HT capability, standard or pre-standard, is reported with the full
    // standard length, so an access point that sends only the pre-standard element still counts as
    // HT.
    in.HtCapabilityLen = (r.HtCapabilityLen != 0 || r.PreStdHtCapabilityLen != 0) ? BSS_HT_CAP_LEN : 0;
    in.HtOperationLen = r.HtOperationLen;
    in.HePresent = r.HePresent;
    // The regulatory information is bits 3 to 5 of this byte: 0x18 gives 3.
    in.He6gRegulatoryInfo = static_cast<UCHAR>((r.He6gOperation[1] >> 3) & 7);
    in.SecondaryChannelOffset = r.SecondaryChannelOffset;
    in.CountryString = r.CountryString;
    in.Channel = r.Channel;
    in.Band = static_cast<LONG>(r.Band);
    in.Rssi = rssi;
    in.Rssi0 = static_cast<CHAR>(elem->Rssi0);
    in.Rssi1 = static_cast<CHAR>(elem->Rssi1);
    // The signal counts only when the network's own channel is the one recorded with the frame. A
    // beacon of channel 1 picked up while listening on channel 2 gives 0, since its level would
    // understate the network.
    in.RssiUpdate = r.Channel == elem->Channel ? 1 : 0;
    in.FrameTimestamp = r.FrameTimestamp;
    in.Edca = &r.EdcaParameters;
    in.QosCapability = &r.QosCapability;
    in.QbssLoad = &r.QbssLoad;
    in.BeaconWpsIe = r.BeaconWpsIe;
    in.BeaconWpsIeLen = r.BeaconWpsIeLen;
    in.ProbeRspWpsIe = r.ProbeRspWpsIe;
    in.ProbeRspWpsIeLen = r.ProbeRspWpsIeLen;
    in.VarIes = r.VarIes;
    in.VarIeLen = r.VarIeLen;
    in.MobilityDomain = &r.MobilityDomain;
    in.OweTransBssid = r.OweTransBssid;
    in.OweTransSsid = r.OweTransSsid;
    in.OweTransSsidLen = r.OweTransSsidLen;
    // The subtype sits in the upper four bits of the first frame control byte: a beacon starts
    // with 0x80, which gives 8.
    in.IsBeacon = ((elem->Msg[0] >> 4) & 0x0F) == DOT11_SUBTYPE_BEACON ? 1 : 0;
    in.Frame = elem->Msg;
    in.FrameLen = WholeElementsLength(elem->Msg, ElemFrameLength(elem), BSS_IE_BUFFER_SIZE);
    return in;
}

// Gives the join the same record the scan and beacon handlers use, freshly cleared. A pointer from
// an earlier call stays valid as memory but loses its contents, which is why the join parses its
// frame again after it has run the scan intake. Null when the area cannot be allocated.
PBEACON_PARSE_RESULT MlmeSyncTakeIntakeRecord(PMP_ADAPTER adapter)
{
    IntakeArea* area = TakeArea(adapter);
    return area != nullptr ? &area->record : nullptr;
}

void MlmeSyncFreeIntakeArea(PMP_ADAPTER adapter)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if (scan.IntakeArea != nullptr) {
        // The size stored at allocation goes back with the block; clearing the pointer afterwards
        // makes a second call harmless and lets TakeArea allocate anew.
        PlatformFreeMemory(scan.IntakeArea, scan.IntakeAreaSize);
        scan.IntakeArea = nullptr;
        scan.IntakeAreaSize = 0;
    }
}

// Averages the per-chain signal over the number of chains in the low four bits of AntennaPath. A
// sample of 0 means no reading and is left out: with two chains, -50 and -60 give -55, while -50
// and 0 give -50. The division drops the fraction towards zero, so -50 and -55 give -52. Without
// an adapter, with a chain count outside 1 to 3, or with no usable sample the result is 0.
CHAR RssiAverageByChains(PMP_ADAPTER adapter, CHAR rssi0, CHAR rssi1, CHAR rssi2)
{
    const ULONG chains = adapter != nullptr ? (ReadOnce(adapter->AntennaPath) & 0x0F) : 0;
    // -127 stands for "no value yet" and becomes 0 on return, so a true average of -127 is
    // reported as 0 too.
    LONG r = -127;
    auto average = [&](std::initializer_list<CHAR> values) {
        LONG sum = 0;
        LONG k = 0;
        for (CHAR v : values) {
            if (v != 0) {
                sum += v;
                ++k;
            }
        }
        if (k > 0) {
            r = sum / k;
        }
    };
    switch (chains) {
    case 1:
        if (rssi0 != 0) {
            r = rssi0;
        }
        break;
    case 2: average({rssi0, rssi1}); break;
    case 3: average({rssi0, rssi1, rssi2}); break;
    default: break;
    }
    return r == -127 ? 0 : static_cast<CHAR>(r);
}

// ================================================================================================
// while scanning
// ================================================================================================
VOID MlmeSyncApplyPowerConstraint(PMP_ADAPTER adapter, PMP_PORT port, const BEACON_PARSE_RESULT& r)
{
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    if (adapter->Mlme.Req.MaxPowerSwitch == 1 && r.LocalMaxTxPower != 0xFF &&
        MDSMCalculateMaxTxPower(adapter, r.LocalMaxTxPower, r.PowerConstraint) == 1) {
        req.PowerConstraintInForce = 1;
    } else {
        req.PowerConstraintInForce = 0;
        req.TxPowerSetting = port->Cfg.TxPowerDefault;
    }
}

// Takes one frame heard during a scan: parse, name a hidden network, update the Wi-Fi Direct
// discovery record, then store the network and its flags. The join also calls this when its target
// is not yet in the scan table, and has to parse again afterwards because the intake record is
// reused here.
VOID MlmeSyncPeerBeaconAtScanAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    IntakeArea* area = TakeArea(adapter);
    if (area == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan intake: no element copy, frame dropped");
        return;
    }
    BEACON_PARSE_RESULT& r = area->record;
    const ULONG frameLength = ElemFrameLength(elem);
    const bool beacon = frameLength >= 1 && ((elem->Msg[0] >> 4) & 0x0F) == DOT11_SUBTYPE_BEACON;
    if (MlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem, frameLength, &r)) {
        const CHAR rssi = RssiAverageByChains(adapter, static_cast<CHAR>(elem->Rssi0), static_cast<CHAR>(elem->Rssi1),
                                              static_cast<CHAR>(elem->Rssi2));
        MlmeSyncNameHiddenNetwork(adapter, port, r, beacon, TRUE);

        // Stays 0 unless the discovering device port recognises the sender. It later decides on
        // the discovery indication, the wildcard return and the entry's P2pDeviceSeen mark.
        UCHAR p2pFlag = 0;
        PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
        PMP_PORT device = p2p != nullptr ? p2p->DevicePort : nullptr;
        if (device != nullptr && device->P2pDiscoState > P2P_DISABLE) {
            P2P_DISCO_ENTRY* discovered = nullptr;
            p2pFlag = PeerP2pBeaconProbeRspAtScan(adapter, port, elem, r.CapabilityInfo, r.Channel, &discovered);
            const ULONG ndis = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
            // A record is kept up to date for a Wi-Fi Direct sender, or for other networks when
            // NDIS is newer than 6.29 and the request's flags ask for non-P2P networks as well.
            if (discovered != nullptr &&
                (p2pFlag == 1 || (ndis > NDIS_VERSION_629 && (device->P2pMs.ExtraIesFlag & P2P_MS_DISCOVER_NON_P2P_NETWORKS) != 0))) {
                discovered->ScanValue = rssi;
                discovered->ScanWord = r.BeaconPeriod;
                discovered->ScanWord2 = r.CapabilityInfo;
                discovered->ScanByte = r.BssType;
                // The stored body starts right after the management header, so it holds the fixed
                // fields as well as the elements. A frame no longer than the header gives 0, and a
                // long one is cut at P2P_DISCO_IES_MAX.
                const ULONG body = frameLength > MGMT_HEADER_SIZE ? frameLength - MGMT_HEADER_SIZE : 0;
                const USHORT kept = static_cast<USHORT>(body < P2P_DISCO_IES_MAX ? body : P2P_DISCO_IES_MAX);
                if (beacon) {
                    // The old time has to move to PrevBeaconTime before BeaconTime is overwritten.
                    discovered->PrevBeaconTime = discovered->BeaconTime;
                    discovered->BeaconTime = SystemTimeStamp();
                    // Compared before the new length is stored: a different length clears
                    // Reported. Beacons and probe responses keep separate buffers, lengths and
                    // times, so one kind does not disturb the other's comparison.
                    if (discovered->BeaconIesLen != kept) {
                        discovered->Reported = 0;
                    }
                    std::memcpy(discovered->BeaconIes, elem->Msg + MGMT_HEADER_SIZE, kept);
                    discovered->BeaconIesLen = kept;
                } else {
                    discovered->PrevProbeRspTime = discovered->ProbeRspTime;
                    discovered->ProbeRspTime = SystemTimeStamp();
                    if (discovered->ProbeRspIesLen != kept) {
                        discovered->Reported = 0;
                    }
                    std::memcpy(discovered->ProbeRspIes, elem->Msg + MGMT_HEADER_SIZE, kept);
                    discovered->ProbeRspIesLen = kept;
                }
            }
            // The list is indicated only while the OS's discover task is waiting; without a
            // discovery record the call gets a null address.
            if (p2pFlag != 0 && WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER)) {
                P2pMsIndicateWfdDeviceDiscoveryList(adapter, device,
                                                    discovered != nullptr ? discovered->DeviceAddress : nullptr);
            }
        }
        // Needs both the exact length and the exact bytes, so a group whose SSID merely begins
        // with "DIRECT-" goes on into the scan table. Returning here also skips the table update
        // and the refresh at the end.
        if (p2pFlag != 0 && r.SsidLen == kP2pWildcardSsidLen &&
            std::memcmp(r.Ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0) {
            return;  // a Wi-Fi Direct device's "DIRECT-" wildcard is not a network
        }

        // Built after the naming step, so the table receives the filled-in SSID.
        BSS_ENTRY_INPUT in = MlmeSyncBeaconEntryInput(r, elem, rssi);
        // The hold covers just the table write. The coexistence work below runs without it, and
        // the flags take it again.
        MlmeScanTableHold(adapter);
        const LONG index = BssTableSetEntry(adapter, port, adapter->ScanTable, &in);
        MlmeScanTableRelease(adapter);

        // 20/40 coexistence: the gating row is the first of the channel table.
        if (adapter->Country.ChannelListCount != 0 && adapter->Country.ChannelList[0].Mark == 1 && port != nullptr &&
            ChannelIsInChannelList(adapter, r.Channel, CHANNEL_SEL_24G_5G)) {
            UCHAR obss[OBSS_SCAN_PARAM_LEN];
            // Stays 0 when the frame gives no operating class; the parse result is ignored and the
            // event table is told 0.
            UCHAR operatingClass = 0;
            (void)MlmeSyncPeerBeaconAndProbeRspSanity2(adapter, elem->Msg, frameLength, obss, &operatingClass);
            TriEventTableSetEntry(adapter, port, r.Bssid, r.HtCapability, in.HtCapabilityLen, operatingClass, r.Channel);
        }
        if (index != BSS_NOT_FOUND) {
            MlmeScanTableHold(adapter);
            BSS_ENTRY& entry = adapter->ScanTable->BssEntry[index];
            entry.P2pDeviceSeen = p2pFlag != 0 ? 1 : 0;
            if (beacon) {
                // Only beacons set this, because a probe response may carry the name that a hidden
                // network leaves out of its beacons. An SSID of eight zero bytes gives 1. A name
                // supplied by MlmeSyncNameHiddenNetwork makes it 0.
                entry.HiddenBeacon = (r.SsidLen >= 1 && r.SsidLen <= 32 && !IntakeAllZero(r.Ssid, r.SsidLen)) ? 0 : 1;
            }
            MlmeScanTableRelease(adapter);
        }
        // While provisioning, the awaited group has been found when BSSID, SSID length and SSID
        // bytes all match. The limit of 32 keeps the comparison within the SSID.
        if (r.SsidLen <= 32 && device != nullptr && device->P2pDiscoState > P2P_DISABLE &&
            device->P2pMsState == P2pMs_STATE_PROVISIONING && std::memcmp(r.Bssid, device->P2pGroupBssid, 6) == 0 &&
            r.SsidLen == device->P2pSsidLen && std::memcmp(r.Ssid, device->P2pSsid, r.SsidLen) == 0) {
            device->P2pScanRepeat = device->P2pScanChannelCount;  // the search over further channels ends
        }
    }
    // Stands outside the parse check, so a rejected frame can trigger the refresh too. It runs
    // whenever the entry count is a multiple of ten, 0 included, and again for later frames as
    // long as the count stays there.
    if (adapter->ScanTable != nullptr && adapter->ScanTable->EntryCount % 10 == 0) {
        (void)MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE);
    }
}

// ================================================================================================
// outside scan and join
// ================================================================================================
namespace {

// 4. A sleeping port only tracks its access point.
void BeaconWhileAsleep(PMP_PORT port, const BEACON_PARSE_RESULT& r, ULONG64 now)
{
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    LOCK_STATE lockState;
    // TRUE asks for the write side of the lock: the time and the BSSID must change together for
    // readers of the saved entry.
    NdisAcquireReadWriteLock(&req.SavedBssEntryLock, TRUE, &lockState);
    if (std::memcmp(r.Bssid, req.SavedBssEntry.Bssid, 6) == 0) {
        req.SavedBssEntry.LastBeaconTime = now;
    } else if (r.SsidLen == port->CurrentSsidLen && std::memcmp(r.Ssid, port->CurrentSsid, r.SsidLen) == 0) {
        req.SavedBssEntry.LastBeaconTime = now;
        std::memcpy(req.SavedBssEntry.Bssid, r.Bssid, 6);
    }
    NdisReleaseReadWriteLock(&req.SavedBssEntryLock, &lockState);
}

// 14. AFC: the limits go again when the access point's base power is not the one the last send's
// per-RU lookup applied (a join that sent them already applied it).
void BeaconAfc(PMP_ADAPTER adapter)
{
    if (adapter->RegistryBlock.AFCEnable && adapter->AfcNotApplicable == 0 &&
        adapter->Rlm.AfcAppliedBasePower != adapter->AfcBasePower) {
        // The power limits are sent only on an adapter capable of 6 GHz that is set to follow the
        // country of the networks around it.
        if (adapter->Cap.SixGCapable == 1 && adapter->RegistryBlock.CountryRoamingEn) {
            (void)skuTableSendPwrLimitCmd(adapter, 1);
        }
    }
}

// 16. Spatial streams. The access point is a VHT peer when its entry's VHT-present byte is set (the
// link's rate set-up took its VHT capabilities).
void BeaconSpatialStreams(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY apEntry, const BEACON_PARSE_RESULT& r,
                          bool linkUp)
{
    if (apEntry != nullptr) {
        MLME_REQUEST_STATE& areq = adapter->Mlme.Req;
        // The notification byte holds the width in bits 0 and 1, the stream count in bits 4 to 6
        // and its type in bit 7: 0x12 passes width 2, stream field 1 and type 0.
        if (port->Cfg.VhtEnabled && r.OpModeNotifPresent && linkUp && apEntry->VhtPresent) {
            PeerVHTOperatingModeNotificationAction(adapter, apEntry->WlanIdx, static_cast<UCHAR>(r.OpModeNotif & 3),
                                                   static_cast<UCHAR>((r.OpModeNotif >> 4) & 7),
                                                   static_cast<UCHAR>((r.OpModeNotif >> 7) & 1));
        } else if (linkUp) {
            const bool ht = r.HtCapabilityLen != 0 || r.PreStdHtCapabilityLen != 0;
            // Byte 4 of the HT capability is the second octet of the MCS set, the rates of the
            // second stream; any bit set there means two streams.
            const UCHAR mcs2 = r.HtCapability[4];
            // Two bits per stream, where 3 means not supported. Bits 2 and 3 describe the second
            // stream: 0xFFFA holds 2 there and passes 1 for a second stream, 0xFFFE holds 3 and
            // passes 0.
            const USHORT vhtMap = static_cast<USHORT>(r.VhtCapability[4] | (r.VhtCapability[5] << 8));
            if (ht && mcs2 != apEntry->BcnMcs2) {
                if (PeerNssUpdateAction(adapter, apEntry->WlanIdx, mcs2 != 0 ? 1 : 0) == STATUS_SUCCESS) {
                    // Recorded only after the update succeeded, so a failed one is tried again
                    // with the next beacon that still differs. The VHT case follows the same rule.
                    apEntry->BcnMcs2 = mcs2;
                }
            } else if (port->Cfg.VhtEnabled && r.VhtPresent && ((vhtMap >> 2) & 3) != ((areq.ApVhtRxMcsMap >> 2) & 3)) {
                if (PeerNssUpdateAction(adapter, apEntry->WlanIdx, ((vhtMap >> 2) & 3) != 3 ? 1 : 0) == STATUS_SUCCESS) {
                    // Replaces only the second stream's two bits and leaves the other streams of
                    // the kept map as they were.
                    areq.ApVhtRxMcsMap = static_cast<USHORT>((areq.ApVhtRxMcsMap & ~0xCu) | (vhtMap & 0xCu));
                }
            } else if (r.HePresent && (areq.ApHeMcsMap[0] & 0xF) != (areq.ApHeMcsMap[1] & 0xF)) {
                // The HE case compares two maps held in the adapter's request state rather than
                // the frame's record, and changes neither of them here.
                const USHORT heMap = areq.ApHeMcsMap[1];
                (void)PeerNssUpdateAction(adapter, apEntry->WlanIdx, ((heMap >> 2) & 3) != 3 ? 1 : 0);
            }
        }
    }
}

// 18-19. HT and VHT operation (the HT operation not on a 6 GHz link: the access point's entry holds its
// 6 GHz operation). True when the firmware's BSS parameters need sending again.
bool BeaconHtVhtOperation(PMAC_TABLE_ENTRY apEntry, const BEACON_PARSE_RESULT& r)
{
    bool rlmUpdate = false;
    if (apEntry != nullptr && apEntry->Rlm.He6gPresent == 0 && r.HtOperationLen != 0) {
        // Bits 0 and 1 are the secondary channel offset, bit 2 allows widths above 20 MHz. 0x05 is
        // stored as 5, with a secondary offset of 1.
        const UCHAR bits = static_cast<UCHAR>(r.HtOperation[1] & 0x07);
        if (bits != apEntry->BcnHtOpBits) {
            rlmUpdate = true;
            apEntry->BcnHtOpBits = bits;
            apEntry->BcnSecondaryOffset = static_cast<UCHAR>(bits & 0x03);
        }
    }
    if (apEntry != nullptr && r.VhtPresent) {
        const UCHAR* op = r.VhtOperation;
        UCHAR* rec = apEntry->BcnVhtOperation;
        if (op[0] != rec[0] || op[1] != rec[1] || op[2] != rec[2]) {
            // Segment 2 lies in bits 5 to 12 of these two bytes, low byte first: 0x40 and 0x06
            // make 0x0640, which shifted down by 5 is 50.
            const USHORT segment2 = static_cast<USHORT>((r.HtOperation[2] | (r.HtOperation[3] << 8)) >> 5);
            const ULONG vhtCapInfo = static_cast<ULONG>(r.VhtCapability[0] | (r.VhtCapability[1] << 8) |
                                                        (r.VhtCapability[2] << 16) | (r.VhtCapability[3] << 24));
            // The same 160 MHz channel can be announced with the second VHT segment zeroed and its
            // centre moved to the HT operation. With {1, 42, 50} recorded, a beacon with {1, 42,
            // 0} and HT segment 2 equal to 50 is no change, provided the capability bits show
            // extended NSS support and no 160 MHz width. The record then keeps its 50 for the next
            // comparison.
            const bool extNss = op[0] == 1 && op[1] == rec[1] && op[2] == 0 && rec[2] != 0 && (vhtCapInfo >> 30) != 0 &&
                                ((vhtCapInfo >> 2) & 3) == 0 && rec[2] == (segment2 & 0xFF);
            if (!extNss) {
                rlmUpdate = true;
                std::memcpy(rec, op, 3);
            }
        }
    }
    return rlmUpdate;
}

// 20. The saved copy and the DTIM period. True when the firmware's BSS parameters need sending again.
bool BeaconSavedCopyAndDtim(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY apEntry, const BSS_ENTRY& cand,
                            bool linkUp)
{
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    {
        LOCK_STATE lockState;
        NdisAcquireReadWriteLock(&req.SavedBssEntryLock, TRUE, &lockState);
        std::memcpy(&req.SavedBssEntry, &cand, sizeof(cand));
        // The lock is released before the firmware commands below, so it covers only the copy.
        NdisReleaseReadWriteLock(&req.SavedBssEntryLock, &lockState);
    }
    // The new period is recorded only with the link up. A difference seen earlier therefore
    // remains and is acted on by the first beacon after link up.
    if (apEntry != nullptr && apEntry->BcnDtimPeriod != cand.DtimPeriod && linkUp) {
        apEntry->BcnDtimPeriod = static_cast<UCHAR>(cand.DtimPeriod);
        if (port->OpMode == PORT_OP_MODE_STATION) {
            (void)MlmeUpdateDynamicDtimToFw(adapter, port);
        }
        // Ports in station mode send this; for other modes bit 2 of the certification setting,
        // value 4, is needed.
        if (port->OpMode == PORT_OP_MODE_STATION || (adapter->RegistryBlock.CertReg & 4) != 0) {
            (void)QzCmdSetPmIndicateBssConnected(adapter, port);
        }
        return true;
    }
    return false;
}

// 23. With the link up: protection, the HT operation's protection bits, EDCA, the QoS records and
// the MCS watch of the connection's own entry.
void BeaconLinkProtection(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY own, BEACON_PARSE_RESULT& r,
                          bool& rlmUpdate)
{
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    const ULONG bg = port->Cfg.BGProtection;
    // A setting of 1 forces protection on, 0 follows the Use Protection bit (0x02) of the beacon's
    // ERP information, and other values turn it off. With setting 0 and ERP 0x02, channel 6 wants
    // protection but channel 36 does not, because ERP protection concerns 2.4 GHz only.
    bool wanted = bg == 1 || (bg == 0 && (r.ErpInfo & 0x02) != 0);
    if (port->Channel.PrimaryChannel > 14) {
        wanted = false;
    }
    const bool inUse = (ReadOnce(port->ConnectionFlags) & 0x4u) != 0;
    // Acts only on a change. A station whose entry has ProtectionLock at 1 keeps its present
    // state.
    if (wanted != inUse &&
        (port->OpMode != PORT_OP_MODE_STATION || own->ProtectionLock != 1) &&
        port->Rate.MaxIndex > 3) {  // the highest usable rate is an OFDM rate
        if (wanted) {
            SetBitsOnce(port->ConnectionFlags, 0x4u);
        } else {
            // Flag 0x2000 is set below only while 0x4 is set, so both are cleared together.
            ClearBitsOnce(port->ConnectionFlags, 0x4u | 0x2000u);
        }
        AsicUpdateProtect(adapter, port, join.HtOperation, 0x3F, 0, static_cast<UCHAR>((join.HtOperation[2] >> 2) & 1));
        rlmUpdate = true;
    }
    // Bit 0 of the ERP information reports a non-ERP station. It is noted only while protection is
    // in use, so this test must follow the switch above.
    if ((ReadOnce(port->ConnectionFlags) & 0x4u) != 0 && (r.ErpInfo & 0x01) != 0) {
        SetBitsOnce(port->ConnectionFlags, 0x2000u);
    }
    if (r.HtOperationLen != 0 && (r.HtOperation[2] & 0x07) != (join.HtOperation[2] & 0x07)) {
        // Only the low three bits, the HT protection mode and the non-greenfield mark, come from
        // the beacon: a stored 0x08 and a received 0x03 give 0x0B. The store comes first because
        // the call below reads the join's copy.
        join.HtOperation[2] = static_cast<UCHAR>((join.HtOperation[2] & ~0x07u) | (r.HtOperation[2] & 0x07));
        AsicUpdateProtect(adapter, port, join.HtOperation, 0x3C, 0, static_cast<UCHAR>((join.HtOperation[2] >> 2) & 1));
        rlmUpdate = true;
    }
    // The access point changes the set count when its EDCA parameters change, so an equal count
    // spares the hardware a rewrite with each beacon. The 0x100 flag says that WMM is in use on
    // this link.
    if ((ReadOnce(port->ConnectionFlags) & 0x100u) != 0 && r.EdcaParameters.Valid &&
        r.EdcaParameters.ParamSetCount != port->Mlme.Req.EdcaCount) {
        port->Mlme.Req.EdcaCount = r.EdcaParameters.ParamSetCount;
        (void)AsicSetEdcaParm(adapter, port, &r.EdcaParameters, 1);
    }
    std::memcpy(port->Mlme.Req.QbssLoad, &r.QbssLoad, sizeof(port->Mlme.Req.QbssLoad));
    std::memcpy(port->Mlme.Req.QosCapability, &r.QosCapability, sizeof(port->Mlme.Req.QosCapability));
    // The watch ends once the first two MCS octets, those of streams one and two, differ from the
    // ones kept at the join.
    if (req.McsWatch && (r.HtCapabilityLen != 0 || r.PreStdHtCapabilityLen != 0) &&
        std::memcmp(join.McsSet, r.HtCapability + 3, 2) != 0) {
        req.McsWatch = 0;
    }
}

// 23. With the link up: bandwidth tracking. False when the beacon's handling ends here (a 40 MHz
// link narrowed without the access point's entry).
bool BeaconTrackBandwidth(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY apEntry, const BEACON_PARSE_RESULT& r,
                          bool& rlmUpdate)
{
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    MLME_REQUEST_STATE& areq = adapter->Mlme.Req;
    if (r.HtOperationLen != 0 && port->WirelessMode >= PHY_11ABGN_MIXED && port->WirelessMode <= PHY_11BE &&
        req.BandwidthLock >= 0 && areq.BandwidthOverride == 0 && port->Channel.Bandwidth != BW_80) {
        const UCHAR offset = static_cast<UCHAR>(r.HtOperation[1] & 0x03);
        const bool staWidth = (r.HtOperation[1] & 0x04) != 0;
        // Narrows when the HT operation has neither a secondary channel nor permission for wider
        // widths, or when the separate secondary offset is 0.
        if (port->Channel.Bandwidth == BW_40 &&
            ((offset == 0 && !staWidth) || r.SecondaryChannelOffset == 0)) {
            if (apEntry == nullptr) {
                return false;
            }
            // At 20 MHz the centre is the primary itself: a link on primary 36 with centre 38 goes
            // back to 36.
            port->Channel.CentreChannel = port->Channel.PrimaryChannel;
            WRITE_PHY_CFG_BW(adapter, &apEntry->PhyCfgData, 0);
            areq.OperatingBandwidth = 0;
            areq.ExtChannelOffset = 0;
            WriteOnce(port->Channel.Bandwidth, BW_20);
            rlmUpdate = true;
        } else if ((port->Channel.Bandwidth == BW_20 || r.SecondaryChannelOffset != 0) &&
                   (req.BandwidthCapability & 3) != 0 && offset != 0 && staWidth && (r.HtCapability[0] & 0x02) != 0) {
            const UCHAR primary = r.HtOperation[0];
            bool changed = false;
            // Offset 3 puts the secondary below the primary and offset 1 above it: primary 40 with
            // 3 and primary 36 with 1 both give centre 38. The lower bound of 3 keeps the centre
            // at channel 1 or above. Offset 2 matches neither branch and changes nothing.
            if (offset == 3 && primary >= 3) {
                port->Channel.CentreChannel = static_cast<UCHAR>(primary - 2);
                areq.ExtChannelOffset = 3;
                changed = true;
            } else if (offset == 1) {
                port->Channel.CentreChannel = static_cast<UCHAR>(primary + 2);
                areq.ExtChannelOffset = 1;
                changed = true;
            }
            if (changed) {
                WriteOnce(port->Channel.PrimaryChannel, primary);
                if (apEntry != nullptr) {
                    WRITE_PHY_CFG_BW(adapter, &apEntry->PhyCfgData, 1);
                }
                areq.OperatingBandwidth = 1;
                WriteOnce(port->Channel.Bandwidth, BW_40);
            }
        }
    }
    return true;
}

}  // namespace

// Handles a beacon or probe response outside scan and join, dropping it as early as it can: ports
// without a use for it, unparsable frames, sleeping ports, foreign networks, unknown candidates,
// then other access points of the same network. What remains comes from the connected BSSID and
// may change the link. The order matters, since later steps read the candidate and the channel
// that earlier ones settled.
VOID MlmeSyncPeerBeacon(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || port->PortType == EXTAP) {
        return;
    }
    IntakeArea* area = TakeArea(adapter);
    if (area == nullptr) {
        return;
    }
    BEACON_PARSE_RESULT& r = area->record;
    // Replaces the 0xFF that TakeArea presets, and so has to come before the parse, which may fill
    // in the real channel.
    r.Channel = 0;
    const ULONG frameLength = ElemFrameLength(elem);
    const bool beacon = frameLength >= 1 && ((elem->Msg[0] >> 4) & 0x0F) == DOT11_SUBTYPE_BEACON;
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem, frameLength, &r)) {
        return;
    }
    const CHAR rssi = RssiAverageByChains(adapter, static_cast<CHAR>(elem->Rssi0), static_cast<CHAR>(elem->Rssi1),
                                          static_cast<CHAR>(elem->Rssi2));
    // Runs before the SSID comparison below, so a hidden access point named here can still be
    // recognised as the port's own network.
    MlmeSyncNameHiddenNetwork(adapter, port, r, beacon, TRUE);
    PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    if ((port->P2pDiscoState == P2P_I_AM_CLIENT_OP || (p2p != nullptr && (p2p->Flags & 0x4u) != 0)) &&
        (port->OpMode == PORT_OP_MODE_CLIENT || port->OpMode == PORT_OP_MODE_GO)) {
        PeerP2pBeacon(adapter, port, r.TransmitterAddress, elem);
    }
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    const ULONG64 now = SystemTimeStamp();
    if (req.LowPower) {
        BeaconWhileAsleep(port, r, now);
        return;
    }
    // 5. Own network?
    const bool mineBssid = std::memcmp(r.Bssid, port->Bssid, 6) == 0;
    // A match by SSID alone is another access point of the same network. Its beacon refreshes the
    // tables for roaming but must not touch the link, which is why the two results are kept apart.
    const bool mineSsid = r.SsidLen == port->CurrentSsidLen && std::memcmp(r.Ssid, port->CurrentSsid, r.SsidLen) == 0;
    const bool statistics = (req.StatisticsWord & kStatisticsBeacons) != 0;
    if (!mineBssid && !mineSsid) {
        if (statistics) {
            ++req.ForeignBeaconCount;
        }
        return;
    }
    if (ActsAsP2pClient(adapter, port) && req.P2pHtSwitch == 0) {
        // Zeroing the length makes the later steps skip the HT operation: the channel below, the
        // operation compare, the protection bits and the bandwidth tracking.
        r.HtOperationLen = 0;
    }
    if (r.HtOperationLen != 0) {
        // The first byte of the HT operation is the primary channel and takes precedence over the
        // channel found by the parse. The candidate search uses it, so it must be settled first.
        r.Channel = r.HtOperation[0];
    }
    // 8. The connect attempt's candidate.
    PBSS_TABLE candidates = &adapter->Mlme.ConnectCandidates;
    const LONG candidate = BssTableSearch(adapter, port, candidates, r.Bssid, r.Channel);
    if (candidate == BSS_NOT_FOUND) {
        // An access point with the same SSID that is not a candidate yet goes into the scan table.
        // A frame that matched by BSSID alone is dropped.
        if (mineSsid) {
            BSS_ENTRY_INPUT in = MlmeSyncBeaconEntryInput(r, elem, rssi);
            MlmeScanTableHold(adapter);
            (void)BssTableSetEntry(adapter, port, adapter->ScanTable, &in);
            MlmeScanTableRelease(adapter);
        }
        return;
    }
    // A true result ends the handling here, before the candidate's signal, times and periods are
    // refreshed.
    if (MlmeSyncChSwitch80211h(adapter, port, &r, candidate)) {
        return;
    }
    BSS_ENTRY& cand = candidates->BssEntry[candidate];
    BssTableSetRssi(candidates, static_cast<ULONG>(candidate), static_cast<CHAR>(rssi + adapter->Mlme.Req.RssiOffset));
    // These fields must be current before BeaconSavedCopyAndDtim copies the candidate and compares
    // its DTIM period.
    cand.LastBeaconTime = now;
    cand.BeaconPeriod = r.BeaconPeriod;
    cand.DtimPeriod = r.DtimPeriod;
    cand.AtimWindow = r.AtimWindow;
    // From here on the frame is known to come from the connected BSSID; everything below may alter
    // the link.
    if (!mineBssid) {
        return;
    }
    // 12. The group owner's and the access point's entries.
    PMAC_TABLE_ENTRY goEntry = nullptr;
    // Stays null for a port that is not a Wi-Fi Direct client, and also when no entry has the
    // client's WLAN index.
    if (ActsAsP2pClient(adapter, port)) {
        goEntry = MlmeSyncMacTabMatchedWlanIdx(port, P2pGetClientWcid(adapter, port));
    }
    PMAC_TABLE_ENTRY apEntry = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
    UCHAR obss[OBSS_SCAN_PARAM_LEN];
    UCHAR operatingClass = 0;
    if (MlmeSyncPeerBeaconAndProbeRspSanity2(adapter, elem->Msg, frameLength, obss, &operatingClass)) {
        UpdateBssScanParm(adapter, obss, OBSS_SCAN_PARAM_LEN);
    }
    BeaconAfc(adapter);
    // 15. Last beacon time.
    if (ActsAsP2pClient(adapter, port) && goEntry != nullptr && elem->WlanIdx == goEntry->WlanIdx) {
        goEntry->LastBeaconTime = now;
    } else {
        adapter->LastBeaconTime = now;
    }
    // Read once, so the steps below agree on the link state even if the flag changes meanwhile.
    const bool linkUp = (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
    BeaconSpatialStreams(adapter, port, apEntry, r, linkUp);
    // 17. The channel switch of the connection.
    if (MlmeSyncChSwitchQuiet(adapter, port, &r, elem) ||
        MlmeSyncChSwitchMove(adapter, port, &r, candidate, apEntry, goEntry)) {
        return;
    }
    // Gathers the changes of the following steps, so that several of them in one beacon cost a
    // single firmware command.
    bool rlmUpdate = BeaconHtVhtOperation(apEntry, r);
    if (BeaconSavedCopyAndDtim(adapter, port, apEntry, cand, linkUp)) {
        rlmUpdate = true;
    }
    if (statistics) {
        ++req.OwnBeaconCount;
    }
    // 22. Power constraint.
    MlmeSyncApplyPowerConstraint(adapter, port, r);
    // 23. With the link up.
    if (linkUp) {
        // A Wi-Fi Direct client uses the group owner's entry, other ports the entry of their WLAN
        // role. Without one, protection and bandwidth are skipped, but an update already noted is
        // still sent before returning.
        PMAC_TABLE_ENTRY own = ActsAsP2pClient(adapter, port) ? goEntry
                                                             : MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
        if (own == nullptr) {
            if (rlmUpdate) {
                (void)QzCmdSetBssRlmParam(adapter, port);
            }
            return;
        }
        BeaconLinkProtection(adapter, port, own, r, rlmUpdate);
        if (!BeaconTrackBandwidth(adapter, port, apEntry, r, rlmUpdate)) {
            return;
        }
    }
    if (rlmUpdate) {
        (void)QzCmdSetBssRlmParam(adapter, port);
    }
    if (linkUp) {
        // The MU EDCA and spatial reuse parameters have their own firmware commands, sent after
        // the BSS parameters and only when the parse marked them as changed.
        if (r.MuEdcaUpdated) {
            (void)QZcmdnicQmUpdateMUEdcaParams(adapter, port);
        }
        if (r.SpatialReuseUpdated) {
            (void)QZcmdnicRlmUpdateSRParams(adapter, port);
        }
    }
}
