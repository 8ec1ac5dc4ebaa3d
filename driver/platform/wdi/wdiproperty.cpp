// The handlers of the WDI property rows. Each comes with its own property's code.
#include "platform/wdi/wdiproperty.h"

#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdigenerator.h"

// Turns property requests from the OS into changes of port and adapter state, or into answers
// built from that state. Handlers that concern one port look it up from the request and give up
// with STATUS_UNSUCCESSFUL when there is none; those that need parsed parameters refuse a null
// pointer with NDIS_STATUS_INVALID_DATA. Variable-length input is capped or range-checked before
// it is stored or sent on. The statistics and dialog-token queries build an answer buffer,
// complete the request with it and release it, while the BSS list leaves entry by entry through
// the generator, under a busy flag when the roaming-candidate table is the source.
NTSTATUS WdiPropertySetPrivacyExemptionList(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_PRIVACY_EXEMPTION_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // Leaving the list element out changes nothing, whereas an element that is present but holds
    // no entries goes on and clears the old list.
    if ((p->Presence & WDI_PRIVACY_EXEMPTION_PRESENT_LIST) == 0) {
        return STATUS_SUCCESS;  // the port keeps its list
    }
    PORT_OWNED_BUFFER& list = port->PrivacyExemptionList;
    // Only a buffer marked as allocated is freed, with its recorded Size, so Buffer, Size and
    // Allocated have to change together. The old list goes before the new one is built, so a later
    // failure leaves the port with an empty list.
    if (list.Allocated == 1) {
        PlatformFreeMemory(list.Buffer, list.Size);
    }
    list.Buffer = nullptr;
    list.Size = 0;
    list.Allocated = 0;
    const ULONG count = p->pElements != nullptr ? p->ElementCount : 0;
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    // Room for 20 bytes per entry: the 12-byte header and 6 bytes per entry fit it.
    if (count > 0xFFFFFFFFu / 20u) {
        // Above 0xFFFFFFFF / 20 = 214748364 entries, count * 20 would wrap in 32 bits and the
        // block would be smaller than what the loop writes.
        return NDIS_STATUS_INVALID_DATA;
    }
    // Three entries reserve 60 bytes, of which 12 + 3 * 6 = 30 are written. Size keeps the full
    // 60, because the later free is given the allocated length.
    const ULONG size = count * 20u;
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV43) != STATUS_SUCCESS || block == nullptr) {
        // The port is left without a list: the OS learns that its exemptions are not in place.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "privacy exemption list of %u entries: no memory", static_cast<unsigned>(count));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* out = static_cast<PUCHAR>(block);
    PlatformZeroMemory(out, size);
    auto put16 = [](PUCHAR at, ULONG v) {
        at[0] = static_cast<UCHAR>(v);
        at[1] = static_cast<UCHAR>(v >> 8);
    };
    // Each 32-bit field is stored as two halves, low byte first: a count of 0x00012345 becomes the
    // bytes 45 23 01 00. The count and the total field both carry the number of entries.
    put16(out + PRIVACY_EXEMPTION_COUNT_OFFSET, count);
    put16(out + PRIVACY_EXEMPTION_COUNT_OFFSET + 2, count >> 16);
    put16(out + PRIVACY_EXEMPTION_TOTAL_OFFSET, count);
    put16(out + PRIVACY_EXEMPTION_TOTAL_OFFSET + 2, count >> 16);
    for (ULONG i = 0; i < count; ++i) {
        PUCHAR entry = out + PRIVACY_EXEMPTION_ENTRIES_OFFSET + PRIVACY_EXEMPTION_ENTRY_SIZE * i;
        put16(entry, p->pElements[i].EtherType);
        put16(entry + 2, p->pElements[i].ActionType);
        put16(entry + 4, p->pElements[i].PacketType);
    }
    // The port sees the block only once it is filled. Allocated = 1 hands it over to the port, and
    // the next request with a list frees it.
    list.Buffer = out;
    list.Size = size;
    list.Allocated = 1;
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertyGetStatistics(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(parameters);
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The count is capped at SUPPORTED_PHY_TYPE_MAX. Without a table it is 0, and the area then
    // holds MAC counters only.
    const ULONG phyTypes = adapter->SupportedPhyTypes != nullptr
                               ? (adapter->SupportedPhyTypes->NumberOfEntries < SUPPORTED_PHY_TYPE_MAX
                                      ? adapter->SupportedPhyTypes->NumberOfEntries
                                      : SUPPORTED_PHY_TYPE_MAX)
                               : 0;
    // Two blocks of MAC counters and one block per PHY type, 8 bytes a counter. The generator is
    // told the same 2 and phyTypes, so the size and that call must change together.
    const ULONG size = (2u * DOT11_MAC_STAT_COUNTERS + phyTypes * DOT11_PHY_STAT_COUNTERS) * sizeof(ULONG64);
    PVOID area = nullptr;
    if (PlatformAllocateMemory(adapter, &area, size, TAG_ZV43) != STATUS_SUCCESS || area == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PlatformZeroMemory(area, size);
    PUCHAR answer = nullptr;
    ULONG answerLength = 0;
    NTSTATUS status = WdiGeneratorGetStatistics(adapter, port, area, 2, phyTypes, &answer, &answerLength);
    // If the generator fails, its status goes back and the work item completes the request. Once
    // WdiEventCompleteOid has run, success must go back, or the request would be completed a
    // second time.
    if (NT_SUCCESS(status)) {
        status = WdiEventCompleteOid(adapter, request, answer, answerLength);
        if (!NT_SUCCESS(status)) {
            status = STATUS_SUCCESS;  // the request was completed with the failure already
        }
    }
    // The pointer is tested instead of the status, so an answer left behind by a failed generator
    // call is released too.
    if (answer != nullptr) {
        PlatformFreeMemory(answer, answerLength);
    }
    PlatformFreeMemory(area, size);
    return status;
}

// Converts the OS's network list into NLO_NETWORK records and passes them to QzCmdConfigNLO. Once
// the port and the parameters are accepted the handler returns success, so a failed allocation or
// command shows in the trace or not at all, but not in the status.
NTSTATUS WdiPropertySetNetworkListOffload(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_NLO_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    NLO_OFFLOAD_RECORD& nlo = adapter->Wake.NloOffload;
    const bool profiles = (p->Presence & WDI_NLO_PRESENT_SSID_OFFLOAD) != 0;
    nlo.Configured = profiles ? 1 : 0;
    // An active offload gets QzCmdEnableNLO with 1 before its list is replaced. The call with 0
    // follows only after a successful configuration, and only if bit 0 of Flags is set.
    if (nlo.Active == 1) {
        (void)QzCmdEnableNLO(adapter, port, &nlo, 1);
    }
    if (!profiles) {
        return STATUS_SUCCESS;
    }
    // Networks past NLO_NETWORK_MAX are dropped from the end. A list that is present but empty
    // still reaches QzCmdConfigNLO, with count 0 and a null array.
    const ULONG count = p->SsidOffloads.ElementCount < NLO_NETWORK_MAX ? p->SsidOffloads.ElementCount : NLO_NETWORK_MAX;
    const ULONG size = count * sizeof(NLO_NETWORK);
    PVOID block = nullptr;
    if (count != 0 && (PlatformAllocateMemory(adapter, &block, size, TAG_ZV43) != STATUS_SUCCESS || block == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "network list offload: no room for %u networks", static_cast<unsigned>(count));
        return STATUS_SUCCESS;
    }
    auto* networks = static_cast<NLO_NETWORK*>(block);
    for (ULONG i = 0; i < count; ++i) {
        const WDI_SSID_OFFLOAD_ENTRY& in = p->SsidOffloads.pElements[i];
        NLO_NETWORK& out = networks[i];
        PlatformZeroMemory(&out, sizeof(out));
        // The SSID length, and below it the pair and hint counts, are capped to the room in the
        // record; the copies then run on the capped values and not on the OS's.
        out.SsidLength = static_cast<UCHAR>(in.Ssid.ElementCount <= SCAN_REQ_SSID_LEN ? in.Ssid.ElementCount : SCAN_REQ_SSID_LEN);
        if (out.SsidLength != 0) {
            std::memcpy(out.Ssid, in.Ssid.pElements, out.SsidLength);
        }
        out.Hidden = in.Hidden;
        out.PairCount = static_cast<UCHAR>(in.PairCount < NLO_ALGO_PAIR_MAX ? in.PairCount : NLO_ALGO_PAIR_MAX);
        for (ULONG k = 0; k < out.PairCount; ++k) {
            out.Pairs[k].AuthAlgorithm = in.pPairs[k].AuthAlgorithm;
            out.Pairs[k].CipherAlgorithm = in.pPairs[k].CipherAlgorithm;
        }
        out.HintCount = static_cast<UCHAR>(in.HintCount < NLO_NETWORK_HINT_MAX ? in.HintCount : NLO_NETWORK_HINT_MAX);
        for (ULONG k = 0; k < out.HintCount; ++k) {
            out.Hints[k].WdiBandId = in.pHints[k].BandId;
            out.Hints[k].Channel = static_cast<UCHAR>(in.pHints[k].ChannelNumber);
        }
    }
    NLO_REQUEST nloRequest{p->Config[0], p->Config[1], p->Config[2], p->Config[3], count, networks};
    const NTSTATUS status = QzCmdConfigNLO(adapter, port, &nloRequest);
    if (NT_SUCCESS(status) && (nlo.Flags & 1) != 0) {
        (void)QzCmdEnableNLO(adapter, port, &nlo, 0);
    }
    if (block != nullptr) {
        PlatformFreeMemory(block, size);
    }
    return STATUS_SUCCESS;
}

// Chooses one table, tries to walk it by signal strength, filters the entries and hands each
// remaining one to WdiGeneratorBssEntry.
NTSTATUS WdiPropertyGetBssEntryList(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(request);
    UNREFERENCED_PARAMETER(parameters);
    PMP_PORT port0 = adapter->PortList[0];
    // The roaming-candidate table when it holds entries (under its busy flag), else the scan table.
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    bool held = false;
    const BSS_ENTRY* entries = nullptr;
    ULONG count = 0;
    if (reposit != nullptr && reposit->RepositCount != 0) {
        // Up to 100 attempts, with a delay after each failed one, to move RepositBusy from 0 to 1.
        // If none succeeds, entries stays null and the scan table is taken below.
        for (ULONG tries = 0; tries < 100 && !held; ++tries) {
            held = InterlockedCompareExchange(&adapter->Mlme.RepositBusy, 1, 0) == 0;
            if (!held) {
                NdisCommonGenericDelay(100);
            }
        }
        if (held) {
            entries = reposit->Entries;
            count = reposit->RepositCount;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "BSS list: roaming-candidate table busy, the scan table is reported");
        }
    }
    if (entries == nullptr && adapter->ScanTable != nullptr) {
        entries = adapter->ScanTable->BssEntry;
        count = adapter->ScanTable->EntryCount;
    }
    // Keeps the loop index inside order, which has MAX_LEN_OF_BSS_TABLE slots.
    count = count < MAX_LEN_OF_BSS_TABLE ? count : MAX_LEN_OF_BSS_TABLE;
    ULONG order[MAX_LEN_OF_BSS_TABLE];
    // The order is used when it covers the same table.
    const ULONG sortedCount = MlmeSortBssListByRssi(adapter, order);
    // The sort is not told which table was chosen here, so its choice is inferred from
    // RepositCount. If the candidate table holds 5 entries but stays busy, held is false and
    // sortUsesReposit is true: the scan table is then reported in stored order even if it also has
    // 5 entries, because the indices belong to the other table.
    const bool sortUsesReposit = reposit != nullptr && reposit->RepositCount != 0;
    const bool sorted = sortedCount == count && count != 0 && sortUsesReposit == held;
    const ULONG bandSelection = adapter->RegistryBlock.BandSelection;
    for (ULONG i = 0; i < count; ++i) {
        BSS_ENTRY& e = const_cast<BSS_ENTRY&>(entries[sorted ? order[i] : i]);
        // Entries with the broadcast address as BSSID are skipped, as are those of another band
        // when BandSelection is not 0.
        if (std::memcmp(e.Bssid, DOT11_BROADCAST_ADDRESS, 6) == 0 || (bandSelection != 0 && static_cast<ULONG>(e.Band) != bandSelection)) {
            continue;
        }
        WDI_BSS_ENTRY_SOURCE source{};
        std::memcpy(source.Bssid, e.Bssid, 6);
        source.ProbeResponse = e.ProbeRspFrame;
        source.ProbeResponseLength = e.ProbeRspFrameLen <= BSS_IE_BUFFER_SIZE ? e.ProbeRspFrameLen : BSS_IE_BUFFER_SIZE;
        source.Beacon = e.BeaconFrame;
        source.BeaconLength = e.BeaconFrameLen <= BSS_IE_BUFFER_SIZE ? e.BeaconFrameLen : BSS_IE_BUFFER_SIZE;
        source.Rssi = e.Rssi;
        source.Channel = e.Channel;
        source.Band = static_cast<ULONG>(e.Band);
        source.HostTimeStamp = e.LastUpdateTime;
        // The generator gets the address of the table's own flag, not a copy, which is why the
        // entry is taken through a const_cast.
        source.Indicated = &e.IndicatedSinceUpdate;
        WdiGeneratorBssEntry(adapter, port0, &source);
    }
    // Released only after the loop, since entries points into the candidate table until then.
    if (held) {
        InterlockedExchange(&adapter->Mlme.RepositBusy, 0);
    }
    if (port0 != nullptr) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        port0->Mlme.Scan.LastBssListQueryTime = static_cast<ULONG64>(now.QuadPart);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertySetAdapterConfiguration(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // The row lookup is only a gate: a message id without a row is ignored with success, before
    // the parameters are looked at.
    const USHORT row = WdiFindPropertyRow(WifiRequestGetMessageId(request));
    if (row == WDI_TASK_ROW_NONE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "adapter configuration without a row");
        return STATUS_SUCCESS;
    }
    const auto* p = static_cast<const WDI_ADAPTER_CONFIGURATION_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    STA_ADAPTER_CONFIGURATION& copy = sta.Configuration;
    copy.Presence = p->Presence;
    std::memcpy(copy.ConfiguredMacAddress, p->ConfiguredMacAddress, 6);
    copy.UnreachableDetectionThreshold = p->UnreachableDetectionThreshold;
    copy.GoInternalResetPolicy = p->GoInternalResetPolicy;
    static_assert(sizeof(copy.BandIds) == sizeof(p->BandIds) && sizeof(copy.LinkQualityMap) == sizeof(p->LinkQualityMap),
                  "the copy holds every band id and map byte the parsed property keeps");
    // The counts are capped but the arrays are copied whole, which the equal sizes asserted above
    // allow.
    copy.BandIdCount = p->BandIdCount < STA_ADAPTER_CONFIG_BAND_IDS ? p->BandIdCount : STA_ADAPTER_CONFIG_BAND_IDS;
    std::memcpy(copy.BandIds, p->BandIds, sizeof(copy.BandIds));
    copy.LinkQualityMapLength = p->LinkQualityMapLength < sizeof(copy.LinkQualityMap) ? p->LinkQualityMapLength
                                                                                       : sizeof(copy.LinkQualityMap);
    std::memcpy(copy.LinkQualityMap, p->LinkQualityMap, sizeof(copy.LinkQualityMap));
    copy.NloScanMode = p->NloScanMode;
    copy.PldrSupport = p->PldrSupport;
    // This address changes only when the request carries one, so an earlier address survives. The
    // one in copy is overwritten either way and has to be read together with Presence.
    if ((p->Presence & WDI_ADAPTER_CONFIG_PRESENT_MAC) != 0) {
        std::memcpy(sta.ConfiguredMacAddress, p->ConfiguredMacAddress, 6);
    }
    if ((p->Presence & WDI_ADAPTER_CONFIG_PRESENT_UNREACHABLE) == 0) {
        copy.UnreachableDetectionThreshold = 30000000;
    }
    // PldrSupported is only raised here. A later request with PldrSupport 0 leaves it at 1, while
    // copy.PldrSupport follows the latest request.
    if (p->PldrSupport != 0) {
        sta.PldrSupported = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertyGetPmProtocolOffload(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(request);
    UNREFERENCED_PARAMETER(parameters);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "protocol-offload query: no offloads to report");
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertySetFlushBssEntry(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(parameters);
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // HELPER and EXTAP ports leave the BSS list alone, and the request still succeeds.
    if (port->PortType != HELPER && port->PortType != EXTAP) {
        NdisWdiFlushBssList(adapter, port);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertyGetNextActionFrameDialogToken(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(parameters);
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR token = NdisWdiGenerateActionDialogToken(port);
    PUCHAR answer = nullptr;
    ULONG answerLength = 0;
    NTSTATUS status = WdiTlvGenerateNextDialogToken(token, 0, &adapter->TlvContext, &answerLength, &answer);
    // The request is still open at this point, so the error goes back for the work item to
    // complete it with.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A failure of the completion was reported on the request itself.
    (void)WdiEventCompleteOid(adapter, request, answer, answerLength);
    // A generated TLV buffer is released through its own call, unlike the statistics answer, which
    // goes back with PlatformFreeMemory and its length.
    WdiTlvFreeGenerated(answer);
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertySetLocationPrivacy(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(request);
    const auto* p = static_cast<const WDI_LOCATION_PRIVACY_PARAMETERS*>(parameters);
    // The value is traced and not stored; null parameters are traced as 0.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "location privacy %u", static_cast<unsigned>(p != nullptr ? p->Value : 0));
    return STATUS_SUCCESS;
}
