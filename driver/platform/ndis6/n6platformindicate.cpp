// The NDIS-6 indication layer.
#include "platform/ndis6/n6platformindicate.h"

#include <cstring>

#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/rlm_vht.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

// Turns association, connection, scan, radio and bus-hang events into WDI indications for the OS,
// and works out the link quality and speed figures kept in the port. Association completion packs
// the frames stored in the adapter's indication block into one record, sends it and then resets
// the request and response lengths. Connection completion answers the pending connect or roam task
// with that task's saved header. The link functions send nothing: they store the new figure in the
// port and return 1 on a change, so the caller decides what to report. Several other entry points
// only write a trace.
#define WDI_TASK_FLAG_CONNECTED 0x200000u
// The speeds are in bits per second, while the rate tables count in 500 kb/s units: a table value
// of 108 times SPEED_UNIT_500K is 54000000.
#define SPEED_11M 11000000ull
#define SPEED_54M 54000000ull
#define SPEED_150M 150000000ull
#define SPEED_UNIT_500K 500000ull
#define MGMT_CIPHER_BIP 6u
#define MGMT_CIPHER_BIP_GMAC_256 12u
#define CIPHER_CCMP 4u
#define CIPHER_GCMP_256 9u
#define AUTH_RSNA 6u
#define AUTH_WPA3_192 8u
#define AUTH_SAE 9u
#define AUTH_OWE_FROM_OS 11u
#define AUTH_PMF_SUITE 0x80000006u

namespace {

// The index is checked against MP_MAX_PORTS before the list is read. A null result covers a
// missing adapter, an index out of range and an empty slot alike, and the link functions answer it
// with 0, "no change".
PMP_PORT N6platformindicatePortAt(PMP_ADAPTER adapter, ULONG portIndex)
{
    if (adapter == nullptr || portIndex >= MP_MAX_PORTS || adapter->PortList[portIndex] == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "no port %u", static_cast<unsigned>(portIndex));
        return nullptr;
    }
    return adapter->PortList[portIndex];
}

// The length test comes before the subtraction because ULONG is unsigned: a frame shorter than the
// header would otherwise wrap to a huge body length. A null frame also gives 0, which keeps the
// later copies from touching it.
ULONG BodyLength(const UCHAR* frame, ULONG length)
{
    // A stored frame no longer than its MAC header has no body.
    return frame != nullptr && length > WDI_MGMT_HEADER_SIZE ? length - WDI_MGMT_HEADER_SIZE : 0;
}

// The management-frame protection and cipher condition of revision 2 and of the BIP cipher.
bool PmfCipherCondition(PMP_ADAPTER adapter, PMP_PORT port)
{
    return MlmeStaMfpInUse(adapter, port, FALSE) != FALSE;
}

// Change detection for the link speeds: the field is written only when the value differs, so a
// second call with the same speed returns false and the OS is not told twice.
bool StoreIfChanged(ULONG64* field, ULONG64 value)
{
    if (*field == value) {
        return false;
    }
    *field = value;
    return true;
}

// The HT data rate of `mcs` at the connection's channel width (20 or 40 MHz) and the guard interval of
// the port's transmit word.
ULONG64 HtSpeedOfMcs(PMP_PORT port, UCHAR mcs)
{
    PMP_ADAPTER adapter = port->Adapter;
    PHY_CFG word = port->Rate.TxPhy[RATE_WORD_DATA];
    // Any bandwidth code other than 0 selects the 40 MHz column, so wider channels also read as 40
    // MHz in the HT table.
    const UCHAR bandwidth = port->Channel.Bandwidth != 0 ? 1 : 0;
    const UCHAR shortGi = READ_PHY_CFG_SHORT_GI(adapter, &word) != 0 ? 1 : 0;
    return MlmeInfoHtTableRate500k(mcs, bandwidth, shortGi) * SPEED_UNIT_500K;
}

// The HT speed: MCS 7, 15 or 23 by the path count (bits 4-7 of the antenna-path word; any count but 1
// and 3 counts as two).
ULONG64 HtSpeed(PMP_PORT port)
{
    // An antenna-path word of 0x31 gives 3 here and so MCS 23, while HtSpeedOfTxPaths takes the
    // low four bits of the same word, gets 1 and uses MCS 7.
    const ULONG paths = (ReadOnce(port->Adapter->AntennaPath) >> 4) & 0xF;
    return HtSpeedOfMcs(port, paths == 1 ? 7 : paths == 3 ? 23 : 15);
}

// The HT rate an access point or a connection reports under "LinkSpeedStatus" 1: MCS 7 with one
// transmit path (bits 0-3 of the antenna-path word), else MCS 15.
ULONG64 HtSpeedOfTxPaths(PMP_PORT port)
{
    return HtSpeedOfMcs(port, (ReadOnce(port->Adapter->AntennaPath) & 0xF) == 1 ? 7 : 15);
}

// The VHT speed: MCS 7 at the width and guard interval of the port's transmit word, two streams when
// the first path count (bits 0-3 of the antenna-path word) is 2, else one.
ULONG64 VhtSpeed(PMP_PORT port)
{
    // The width comes from the transmit word itself and not from the port's channel record, which
    // is what the HT calculation uses. With 0x22 in the antenna-path word the low four bits are 2,
    // so the two-stream row is chosen.
    PMP_ADAPTER adapter = port->Adapter;
    PHY_CFG word = port->Rate.TxPhy[RATE_WORD_DATA];
    const ULONG streams = (ReadOnce(adapter->AntennaPath) & 0xF) == 2 ? 1 : 0;  // the table counts from one stream
    const ULONG index = GetVhtRateTableIdx(adapter, READ_PHY_CFG_BW(adapter, &word), streams,
                                           READ_PHY_CFG_SHORT_GI(adapter, &word), 7);
    return MlmeInfoVhtTableRate500k(index) * SPEED_UNIT_500K;
}

// What the connection agreed: HT (the join's flag), HE (the HE check's flag).
bool HtInUse(PMP_PORT port) { return port->Adapter->Mlme.JoinTargetInfo.HtActive != 0; }
bool HeInUse(PMP_PORT port) { return port->Adapter->Rlm.Link.HeInUse != 0; }
// The VHT switch is the port's own setting, whereas the HT and HE flags above are kept in the
// adapter and read the same through each of its ports.
bool VhtSwitch(PMP_PORT port) { return port->Cfg.VhtEnabled != 0; }

// The HT or VHT speed of a connection: VHT while the port's VHT switch is on or HE is in use.
ULONG64 HtVhtSpeed(PMP_PORT port)
{
    // HE has no speed calculation of its own here, so an HE link is reported with the VHT figure
    // even when the VHT switch is off.
    return VhtSwitch(port) || HeInUse(port) ? VhtSpeed(port) : HtSpeed(port);
}

ULONG64 RateWordSpeed(PMP_PORT port, ULONG rateWord)
{
    return MlmeInfoRateToLinkSpeed(port->Adapter, port, rateWord);
}

// The legacy speed by the highest usable legacy rate index of the port's transmit rates (indexes 0 to 3
// are the CCK rates): 11 Mb/s on a CCK-only link, 54 Mb/s otherwise.
ULONG64 LegacySpeedByRateCount(PMP_PORT port)
{
    // A highest index of 3 gives 11 Mb/s and an index of 4 gives 54 Mb/s.
    return ReadOnce(port->Rate.MaxIndex) < RATE_INDEX_OFDM_FIRST ? SPEED_11M : SPEED_54M;
}

// WEP by the unicast cipher, TKIP by the encryption-status code the OS's unicast cipher gave the port
// (3 TKIP, 13 the TKIP family).
bool WepOrTkip(PMP_PORT port)
{
    // WEP is recognised by the cipher values 1, 5 and 0x101. TKIP is recognised only by the
    // encryption status, so both fields have to be set before this is asked.
    const ULONG cipher = port->Mlme.UnicastCipher;
    const UCHAR status = port->ConnectConfig.EncryptionStatus;
    return cipher == 1 || cipher == 5 || cipher == 0x101 || status == ENCRYPTION_STATUS_TKIP ||
           status == ENCRYPTION_STATUS_TKIP_FAMILY;
}

// Chooses the speed by role, and the order of the tests matters: group owner or access point by
// operating mode first, then a port of type EXTAP, then links without the ad-hoc flag, and ad-hoc
// links last. NewLinkSpeedLinkUp uses it for link-speed status 1, and for the group owner and
// access point under status 2.
ULONG64 LinkUpSpeedStatus1(PMP_ADAPTER adapter, PMP_PORT port)
{
    const ULONG subtype = port->OpMode;
    if (subtype == PORT_OP_MODE_GO || subtype == PORT_OP_MODE_AP) {
        if (VhtSwitch(port)) {
            return VhtSpeed(port);
        }
        // With the VHT switch off, one path gives a flat 150 Mb/s whatever the width and guard
        // interval. Two or three paths go through HtSpeed, which picks MCS 15 or 23.
        const ULONG paths = (ReadOnce(adapter->AntennaPath) >> 4) & 0xF;
        if (paths == 1) {
            return SPEED_150M;
        }
        if (paths == 2 || paths == 3) {
            return HtSpeed(port);
        }
        // For any other path count, such as 0 or 4, the stored speed is handed back, so the caller
        // finds no change.
        return port->Ind.TxLinkSpeed;
    }
    if (port->PortType == EXTAP) {
        return port->WirelessMode >= PHY_11ABGN_MIXED ? HtSpeedOfTxPaths(port) : LegacySpeedByRateCount(port);
    }
    // Without an ad-hoc link, HT or HE must have been agreed before the VHT switch counts. With
    // the switch on but neither agreed, the link falls to the legacy speed.
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) == 0) {
        if (HtInUse(port) || HeInUse(port)) {
            return VhtSwitch(port) || HeInUse(port) ? VhtSpeed(port) : HtSpeedOfTxPaths(port);
        }
        return LegacySpeedByRateCount(port);
    }
    // An ad-hoc link gets an HT or VHT speed only when the adapter's ad-hoc N mode is on and HT
    // was agreed; failing either, it is 54 Mb/s.
    if (adapter->WorkingCfg.AdhocNMode != 0 && HtInUse(port)) {
        return VhtSwitch(port) ? VhtSpeed(port) : HtSpeedOfTxPaths(port);
    }
    return SPEED_54M;
}

}  // namespace

// ================================================================================================
// association and connection
// ================================================================================================
NTSTATUS N6PlatformIndicateAssociationCompletion(PMP_ADAPTER adapter, PMP_PORT port, ULONG dot11Status,
                                                 ULONG callerCode)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ADAPTER_INDICATION_BLOCK& ind = adapter->Ind;
    // The beacon is taken whole, without cutting a MAC header, and counts as empty when no beacon
    // is stored.
    const ULONG beaconLength = ind.Beacon != nullptr ? ind.BeaconLength : 0;
    const ULONG requestBody = BodyLength(ind.AssocRequest, ind.AssocRequestLength);
    const ULONG responseBody = BodyLength(ind.AssocResponse, ind.AssocResponseLength);
    NTSTATUS result = STATUS_SUCCESS;
    PUCHAR buffer = nullptr;
    ULONG size = 0;
    // The sum is made in 64 bits so that large lengths cannot wrap into a small allocation. With a
    // beacon of 200 bytes, a request body of 80 and a response body of 60 the buffer is 100 + 200
    // + 80 + 60 = 440 bytes.
    const ULONG64 wanted =
        static_cast<ULONG64>(DOT11_ASSOC_RECORD_BEACON_OFFSET) + beaconLength + requestBody + responseBody;
    if (wanted <= 0xFFFFFFFFull &&
        NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&buffer), static_cast<ULONG>(wanted),
                                          TAG_ZV12))) {
        size = static_cast<ULONG>(wanted);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "association completion: no record buffer, the fixed record goes alone");
        // The fallback record belongs to the adapter and is not freed. The failure status set here
        // does three jobs: it skips the variable parts, skips the free at the end and is returned
        // to the caller even if the indication itself goes out.
        buffer = ind.FixedRecord;
        size = sizeof(ind.FixedRecord);
        result = STATUS_INSUFFICIENT_RESOURCES;
    }
    // Clearing the buffer matters because fields are filled only when they apply: a part left out
    // keeps offset 0 and size 0, and a failed association leaves the cipher fields at 0.
    std::memset(buffer, 0, size);
    auto* record = reinterpret_cast<PDOT11_ASSOCIATION_COMPLETION_PARAMETERS>(buffer);
    const bool pmf = PmfCipherCondition(adapter, port);
    // Without a common block the version counts as 0, which forces revision 1.
    const ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    const bool revision2 = ndisVersion >= NDIS_VERSION_630 && pmf;
    record->Type = DOT11_ASSOC_RECORD_TYPE;
    record->Revision = revision2 ? 2 : 1;
    // This is the fixed 96 bytes and not the whole buffer; the full length travels separately as
    // the size argument of the generator.
    record->Size = sizeof(DOT11_ASSOCIATION_COMPLETION_PARAMETERS);
    // The BSSID being associated: the access point the connect machine joined.
    const UCHAR* associating = adapter->Mlme.Cntl.MlmeBssid;
    std::memcpy(record->MacAddr, associating, sizeof(record->MacAddr));

    const ULONG wdiStatus = WdiEventAssocStatusFromDot11(dot11Status);
    if (wdiStatus == 0) {
        // The peer joins the OS: the entry of WLAN index 1 for a station, the group owner's for a client.
        const UCHAR peerIndex = port->PortType == EXTSTA       ? 1
                                : port->PortType == WFD_CLIENT ? P2pGetClientWcid(adapter, port)
                                                               : 0;
        // The peer is added only on success and before the completion is indicated further down,
        // so the entry has been handled by the time the OS hears the result. A port that is
        // neither station nor client looks up index 0.
        MacTabAddPeer(adapter, port, MlmeSyncMacTabMatchedWlanIdx(port, peerIndex), associating);
    }
    record->uStatus = dot11Status;
    if (dot11Status == 0) {
        port->Ind.DepartureIndicated = 0;  // a departure the roam told of is over
    }
    // The change is made in the port itself, before the algorithm is copied into the two records,
    // so both carry 11 instead of 6 and later readers of the port see 11 too. It happens whatever
    // the association status is.
    if (port->Mlme.AuthAlgorithm == AUTH_RSNA && port->Ind.AuthMappedFrom11 != 0) {
        port->Mlme.AuthAlgorithm = AUTH_OWE_FROM_OS;
    }
    WDI_ASSOCIATION_RESULT assoc{};
    assoc.AssociationStatus = wdiStatus;
    // A failed association fills in only the status fields, and the rest of both records stays
    // zero.
    if (dot11Status == 0) {
        const ULONG auth = port->Mlme.AuthAlgorithm;
        record->AuthAlgo = auth;
        record->UnicastCipher = port->Mlme.UnicastCipher;
        record->MulticastCipher = port->Ind.MulticastCipher;
        record->bFourAddressSupported = 0;
        record->DSInfo = 2;
        // A fast-transition reassociation comes authorized: the roam request, FT enabled, the FT
        // authentication and the OS's FT parameters.
        const MLME_CONN_PORT_BLOCK& ft = port->Mlme.Conn;
        // All four conditions are needed. If one is missing, the port is reported as not yet
        // authorized.
        const bool authorized = port->ConnectConfig.RoamRequest != 0 && ft.FtEnabled != 0 && ft.FtSecondAuth != 0 &&
                                ft.FtParams != 0;
        record->bPortAuthorized = authorized ? 1 : 0;
        // The dot11 record names the BIP cipher only in revision 2, while the WDI result needs
        // only management-frame protection. On an NDIS older than 6.30 with protection in use, the
        // record holds 0 and the WDI result holds 6.
        record->MulticastMgmtCipher = revision2 ? MGMT_CIPHER_BIP : 0;
        assoc.Reassociation = port->Mlme.Conn.Reassoc;  // the request in progress was a reassociation
        assoc.AuthAlgorithm = auth;
        assoc.UnicastCipher = record->UnicastCipher;
        assoc.MulticastDataCipher = record->MulticastCipher;
        assoc.MulticastMgmtCipher = pmf ? MGMT_CIPHER_BIP : 0;
        assoc.FourAddress = 0;
        assoc.PortAuthorized = record->bPortAuthorized;
        assoc.DsInfo = 3;
        assoc.BandId = NdisWdiGetWdiBandIdFromBand(adapter, port->Channel.Band);
        // This must follow the BIP defaults above, since it overwrites them in both records.
        // Authentication 9 with group cipher 9 ends with management cipher 12, while
        // authentication 9 with group cipher 4 keeps the default.
        if (auth == AUTH_WPA3_192 || (auth == AUTH_SAE && record->MulticastCipher == CIPHER_GCMP_256)) {
            record->MulticastMgmtCipher = MGMT_CIPHER_BIP_GMAC_256;
            assoc.MulticastMgmtCipher = MGMT_CIPHER_BIP_GMAC_256;
        }
    }
    // Only the allocated buffer was sized for the parts that follow the record, so the fallback
    // record must not reach these copies.
    if (result == STATUS_SUCCESS) {
        record->uActivePhyListOffset = DOT11_ASSOC_RECORD_PHY_LIST_OFFSET;
        record->uActivePhyListSize = 4;
        std::memcpy(buffer + DOT11_ASSOC_RECORD_PHY_LIST_OFFSET, &ind.ActivePhyType, 4);
        // The offset moves on by the size of each part present. With a beacon of 200 bytes and a
        // request body of 80, the beacon starts at 100, the request at 300 and the response at
        // 380. An empty beacon still gets offset 100 with size 0, while an empty request or
        // response keeps offset 0.
        ULONG offset = DOT11_ASSOC_RECORD_BEACON_OFFSET;
        record->uBeaconOffset = offset;
        record->uBeaconSize = beaconLength;
        if (beaconLength != 0) {
            std::memcpy(buffer + offset, ind.Beacon, beaconLength);
        }
        offset += beaconLength;
        if (requestBody != 0) {
            record->uAssocReqOffset = offset;
            record->uAssocReqSize = requestBody;
            std::memcpy(buffer + offset, ind.AssocRequest + WDI_MGMT_HEADER_SIZE, requestBody);
            offset += requestBody;
        }
        if (responseBody != 0) {
            record->uAssocRespOffset = offset;
            record->uAssocRespSize = responseBody;
            std::memcpy(buffer + offset, ind.AssocResponse + WDI_MGMT_HEADER_SIZE, responseBody);
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "association completion of port %u: 802.11 status %u WDI %u caller %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(dot11Status),
             static_cast<unsigned>(wdiStatus), static_cast<unsigned>(callerCode));
    const NTSTATUS indicated = WdiGeneratorAssociationCompletion(adapter, port, record, size, &assoc);
    // Set only when a successful association could not be indicated; any other outcome clears a
    // mark left by an earlier one.
    port->Ind.AssocResultLost = wdiStatus == 0 && !NT_SUCCESS(indicated) ? 1 : 0;
    if (port->Ind.AssocResultLost != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "association result of port %u did not reach the OS (0x%08X)",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(indicated));
    }
    // The stored frames are used up here, so a later completion without new frames does not send
    // these again. The beacon length is left as it is.
    ind.AssocRequestLength = 0;
    ind.AssocResponseLength = 0;
    // Success means the buffer came from the allocator, so this test also decides ownership. The
    // size must be the one allocated.
    if (result == STATUS_SUCCESS) {
        PlatformFreeMemory(buffer, size);
    }
    return result;
}

// Either flag, the stored request's or the caller's, is enough to treat the association as started
// by the OS, and then only a trace is written. Otherwise the OS is shown a connection start and a
// successful completion.
void N6PlatformIndicateAssociationStart(PMP_ADAPTER adapter, PMP_PORT port, const void* bssEntry, UCHAR osInitiated,
                                        ULONG callerCode)
{
    UNREFERENCED_PARAMETER(bssEntry);
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    INDICATION_CONNECT_REQUEST& request = adapter->Ind.ConnectRequest;
    if (request.OsInitiated == 1 || osInitiated == 1) {
        // The association-start record only goes to the dot11 status sink, which traces.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI,
                 "association start of port %u with %02X:%02X:%02X:%02X:%02X:%02X caller %u",
                 static_cast<unsigned>(port->PortNumber), adapter->Mlme.Cntl.MlmeBssid[0],
                 adapter->Mlme.Cntl.MlmeBssid[1], adapter->Mlme.Cntl.MlmeBssid[2], adapter->Mlme.Cntl.MlmeBssid[3],
                 adapter->Mlme.Cntl.MlmeBssid[4], adapter->Mlme.Cntl.MlmeBssid[5], static_cast<unsigned>(callerCode));
        return;
    }
    // The start and completion pair is shown once per request: the mark set at the end of this
    // function stops a repeat until it is cleared elsewhere.
    if (request.ConnectionIndicated != 0) {
        return;
    }
    // The OS has no connection dialogue open for this association: open and close one.
    const ULONG ssidLength = request.SsidLength <= PORT_SSID_MAX ? request.SsidLength : PORT_SSID_MAX;
    // The SSID length passed on is capped at PORT_SSID_MAX, so an oversized stored length cannot
    // make the reader run past the name.
    PlatformIndicateConnectionStart(adapter, port, adapter->RegistryBlock.NetworkType, request.Bssid, request.Ssid,
                                    ssidLength, callerCode);
    (void)PlatformIndicateConnectionCompletion(adapter, port, 0, callerCode);
    request.ConnectionIndicated = 1;
}

// Returns STATUS_SUCCESS in every case, even for null arguments, so the return value says nothing
// about the connection. The outcome is left in the WDI flags and in the port's ConnectFailed mark.
NTSTATUS N6PlatformIndicateConnectionCompletion(PMP_ADAPTER adapter, PMP_PORT port, ULONG status, ULONG callerCode)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_SUCCESS;
    }
    const WDI_CNTL_BLOCK& block = adapter->Wdi.CntlBlock;
    // The header is copied to the stack, so each send works from a private copy and not from the
    // shared control block.
    const WDI_MESSAGE_HEADER header = block.HeaderCopy;
    const USHORT portId = static_cast<USHORT>(port->PortNumber);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "connection completion of port %u: status %u caller %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status), static_cast<unsigned>(callerCode));
    // The pending message decides which completion the OS gets. A roam is answered with the roam
    // completion for both outcomes, clears the roam word first and leaves the connected flag
    // alone.
    if (block.PendingMessageId == WDI_TASK_ROAM) {
        port->Ind.RoamWord = 0;
        WdiEventSendStatusIndicationEx(adapter, &header, portId, WDI_INDICATION_ROAM_COMPLETE,
                                       status != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS, nullptr, 0,
                                       WDI_INDICATION_MODE_TASK_COMPLETION);
    } else if (status == 0) {
        WdiEventSendStatusIndicationEx(adapter, &header, portId, WDI_INDICATION_CONNECT_COMPLETE, STATUS_SUCCESS,
                                       nullptr, 0, WDI_INDICATION_MODE_TASK_COMPLETION);
        adapter->Ind.WdiFlags |= WDI_TASK_FLAG_CONNECTED;
    } else {
        WdiEventSendStatusIndicationEx(adapter, &header, portId, WDI_INDICATION_CONNECT_COMPLETE, STATUS_UNSUCCESSFUL,
                                       nullptr, 0, WDI_INDICATION_MODE_TASK_COMPLETION);
    }
    // Applies to a failed roam as well as a failed connect. Success does not clear the mark here.
    if (status != 0) {
        port->Ind.ConnectFailed = 1;
    }
    return STATUS_SUCCESS;
}

// Only a trace is written, and a null port is shown as port 0. The three status functions that
// follow work the same way.
void N6PlatformIndicateConnectionStart(PMP_ADAPTER adapter, PMP_PORT port, ULONG callerCode)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "connection start of port %u caller %u",
             port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u, static_cast<unsigned>(callerCode));
}

void N6PlatformIndicateDot11Status(PMP_ADAPTER adapter, PMP_PORT port, ULONG status)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "dot11 status 0x%08X of port %u", static_cast<unsigned>(status),
             port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u);
}

void N6PlatformIndicateMlmeAssocDone(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "association done on port %u",
             port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u);
}

void N6PlatformIndicateMlmeSplitScanDone(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "split scan done on port %u",
             port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u);
}

// ================================================================================================
// radio
// ================================================================================================
void N6PlatformIndicateCurrentRadioState(PMP_ADAPTER adapter, ULONG state, LONG value)
{
    // Neither argument reaches the generator, so what the OS is told depends on the adapter alone
    // and not on what the caller passes.
    UNREFERENCED_PARAMETER(state);
    UNREFERENCED_PARAMETER(value);
    // The radio-state sender's unsolicited form: the radio-status indication.
    WdiGeneratorSetRadioState(adapter);
}

void N6PlatformIndicateRadioManually(PMP_ADAPTER adapter)
{
    WdiGeneratorSetRadioState(adapter);
}

// ================================================================================================
// link quality and speed
// ================================================================================================
UCHAR N6PlatformIndicateLinkQuality(PMP_ADAPTER adapter, ULONG portIndex)
{
    PMP_PORT port = N6platformindicatePortAt(adapter, portIndex);
    if (port == nullptr) {
        return 0;
    }
    LONG rssi = 0;
    if (port->OpMode == PORT_OP_MODE_STATION) {
        // Averages the chains in use: with three paths, -50, -56 and -62 give -56; with two, -50
        // and -60 give -55. Any other count uses the first chain alone. A port that is not a
        // station keeps an RSSI of 0.
        const ULONG paths = (ReadOnce(adapter->AntennaPath) >> 4) & 0xF;
        const LONG c0 = port->Ind.ChainRssi[0];
        const LONG c1 = port->Ind.ChainRssi[1];
        const LONG c2 = port->Ind.ChainRssi[2];
        rssi = paths == 3 ? (c0 + c1 + c2) / 3 : paths == 2 ? (c0 + c1) / 2 : c0;
    }
    port->Ind.ReportedRssi = static_cast<CHAR>(rssi);
    const ULONG quality = MlmeInfoGetLinkQuality(adapter, static_cast<CHAR>(rssi));
    // Levels are compared, not raw qualities, so small movements within one level are not
    // reported. LastLinkQuality then keeps the value from the last level change, and the periodic
    // link speed reads that value. ReportedRssi above is refreshed on each call.
    if (MlmeInfoGetLinkQualityLevel(quality) != MlmeInfoGetLinkQualityLevel(port->Ind.LastLinkQuality)) {
        port->Ind.LastLinkQuality = static_cast<UCHAR>(quality);
        return 1;
    }
    return 0;
}

UCHAR N6PlatformIndicateNewLinkSpeedLinkUp(PMP_ADAPTER adapter, ULONG portIndex)
{
    PMP_PORT port = N6platformindicatePortAt(adapter, portIndex);
    if (port == nullptr) {
        return 0;
    }
    const ULONG subtype = port->OpMode;
    // Starting from the stored speed means that an unlisted LinkSpeedStatus changes nothing and
    // returns 0.
    ULONG64 speed = port->Ind.TxLinkSpeed;
    switch (adapter->RegistryBlock.LinkSpeedStatus) {
    case 0:
        // A station or client takes the speed from a rate word: the ad-hoc one for network type 2,
        // otherwise the port's data rate word.
        if (subtype == PORT_OP_MODE_STATION || subtype == PORT_OP_MODE_CLIENT) {
            speed = RateWordSpeed(port, adapter->RegistryBlock.NetworkType == 2 ? port->Ind.AdhocRateWord
                                                                                : port->Rate.TxPhy[RATE_WORD_DATA]);
        } else if ((subtype == PORT_OP_MODE_AP && port->WirelessMode <= PHY_11G) ||
                   (port->Cfg.ProhibitTKIPonHT != 0 && WepOrTkip(port))) {
            // These links are held to legacy rates: an access point in a mode up to 11g, or a port
            // that bars TKIP on HT while using WEP or TKIP. They get 11 Mb/s in 11b mode and 54
            // Mb/s otherwise.
            speed = port->WirelessMode == PHY_11B ? SPEED_11M : SPEED_54M;
        } else {
            speed = HtVhtSpeed(port);
        }
        // Comes after the branches above so that it overrides whichever speed they chose. It
        // applies under status 0 only.
        if (port->Cfg.Ch14BOnly != 0 && port->Channel.PrimaryChannel == 14) {
            speed = SPEED_11M;
        }
        break;
    case 1:
        speed = LinkUpSpeedStatus1(adapter, port);
        break;
    case 2:
        // Status 2 differs from status 1 only for ports that are neither group owner nor access
        // point: they report the highest rate word.
        if (subtype == PORT_OP_MODE_GO || subtype == PORT_OP_MODE_AP) {
            speed = LinkUpSpeedStatus1(adapter, port);
        } else {
            speed = RateWordSpeed(port, port->Rate.TxPhy[RATE_WORD_HIGHEST]);
        }
        break;
    default:
        break;
    }
    return StoreIfChanged(&port->Ind.TxLinkSpeed, speed) ? 1 : 0;
}

UCHAR N6PlatformIndicatePeriodicLinkSpeed(PMP_ADAPTER adapter, ULONG portIndex)
{
    PMP_PORT port = N6platformindicatePortAt(adapter, portIndex);
    if (port == nullptr) {
        return 0;
    }
    ULONG64 tx;
    ULONG64 rx;
    // The maximum speed is reported in both directions only when all four conditions hold. A
    // quality of exactly 75 still takes the measured rates below. The maximum is in 100 kb/s
    // units, so 3000 becomes 300 Mb/s.
    if (adapter->RegistryBlock.LinkSpeedMode == 1 && port->Ind.LastLinkQuality > 75 &&
        port->OpMode == PORT_OP_MODE_STATION && adapter->RegistryBlock.NetworkType == 1) {
        tx = static_cast<ULONG64>(MlmeInfoGetMaxLinkSpeed(adapter, port)) * 100000ull;
        rx = static_cast<ULONG64>(MlmeInfoGetMaxLinkSpeed(adapter, port)) * 100000ull;
    } else {
        // The link rate of the last link-quality event, in 500 kb/s units.
        tx = static_cast<ULONG64>(port->LinkRate) * 500000ull;
        // The receive figure is in 100 kb/s units, unlike the transmit one: 54 Mb/s is a link rate
        // of 108 above but a receive value of 540 here.
        rx = static_cast<ULONG64>(MlmeInfoGetRxLinkSpeed(adapter, port)) * 100000ull;
    }
    // Both stores are made before the results are combined. Joining them directly with || would
    // skip the receive store whenever the transmit speed had changed.
    const bool txChanged = StoreIfChanged(&port->Ind.TxLinkSpeed, tx);
    // A receive speed of 0 is not stored.
    const bool rxChanged = rx != 0 && StoreIfChanged(&port->Ind.RxLinkSpeed, rx);
    return txChanged || rxChanged ? 1 : 0;
}

// ================================================================================================
// scan and bus
// ================================================================================================
void N6PlatformIndicateScanStatus(PMP_ADAPTER adapter, PMP_PORT port, ULONG status, ULONG clearFlags,
                                  ULONG resetSyncState)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // The flags are cleared before the test for an OS request, so a scan the OS did not ask for
    // also ends its scanning state.
    if (clearFlags != 0) {
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
        AdapterClearFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
    }
    if (adapter->OsScanRequest == 0) {
        return;
    }
    // Cleared before the completion is sent, so a second end of the same scan returns early and
    // the OS gets one completion per request. Only port 0 also drops the pending-scan mark.
    adapter->OsScanRequest = 0;
    if (port->PortNumber == 0) {
        adapter->Mlme.ScanReqPending = 0;
    }
    (void)WdiScanComplete(adapter, port, static_cast<NTSTATUS>(status));
    // The timer has no more work once the completion is sent. Whether it was still running does
    // not matter, so the result is ignored.
    UCHAR cancelled = 0;
    PlatformCancelTimer(&adapter->Mlme.Scan.ScanTimer, &cancelled);
    // Reached only when an OS scan was pending: a caller that asks for the reset without one
    // leaves the sync machine as it was.
    if (resetSyncState != 0) {
        WriteOnce(port->Mlme.SyncMachine.CurrState, 0);
    }
}

void N6PlatformIndicateBusHang(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    PUCHAR body = nullptr;
    const ULONG size = WDI_TLV_HEADER_SIZE + BUS_HANG_IHV_BODY_SIZE;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&body), size, TAG_ZV40))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "bus hang: no body, nothing indicated");
        return;
    }
    // One IHV event TLV: {u16 189, u16 1, u8 0}.
    body[0] = static_cast<UCHAR>(WDI_TLV_IHV_EVENT);
    // Type and length are 16-bit values with the low byte first, so the length 5 is stored as 5, 0
    // and the first body word 189 as 189, 0. Bytes 0 to 3 are the header and bytes 4 to 8 the
    // body, which is the 5 that BUS_HANG_IHV_BODY_SIZE counts.
    body[1] = static_cast<UCHAR>(WDI_TLV_IHV_EVENT >> 8);
    body[2] = BUS_HANG_IHV_BODY_SIZE;
    body[3] = 0;
    body[4] = 189;
    body[5] = 0;
    body[6] = 1;
    body[7] = 0;
    body[8] = 0;
    // No message header is passed because this event answers no OS task, and it is sent for port
    // 0.
    WdiEventSendStatusIndicationEx(adapter, nullptr, 0, WDI_INDICATION_IHV_EVENT, STATUS_SUCCESS, body, size,
                                   WDI_INDICATION_MODE_UNSOLICITED);
    // The body is released as soon as the send returns, whatever came of it, so the sender must
    // not keep the pointer.
    PlatformFreeMemory(body, size);
}
