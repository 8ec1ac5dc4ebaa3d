// The channel list of a scan request, the split of a scan into chunks and the dwell times.
#include "Common/mlme/mlmesync_scan.h"

#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p.h"
#include "Common/time_units.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Fills the channel list of the adapter's one scan request, cuts it into chunks and passes changed
// dwell times to the firmware. The builders add table channels to `Mlme.ScanRequest` through
// `Append` and do not clear it, so whatever the request already holds stays in front.
// `MlmeSyncDecideSplitScanChList` then moves a window, `ChunkStart` and `ChunkSize`, over that
// list, and `MlmeSyncIsSplitScanAllowed` reads the same window together with the time used so far.
// A list therefore has to be complete before its chunks are chosen. The SSID channel list is
// worked out separately, with the marks in the adapter's all-channel list as scratch space.
ULONG ChannelTableCount(const MP_ADAPTER* adapter)
{
    return adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
}

// Appends {band, channel} while the request has room.
void Append(MLME_SCAN_REQ& request, ULONG band, UCHAR channel)
{
    // A full request drops further channels without an error, so the order of the appends decides
    // which channels survive.
    if (request.ChannelCount >= SCAN_REQ_CHANNEL_MAX) {
        return;
    }
    request.Channels[request.ChannelCount].Band = band;
    request.Channels[request.ChannelCount].Channel = channel;
    ++request.ChannelCount;
}

// 6 GHz channels a preferred-band scan takes: 5, 21, 37, ... 229 (245 excepted).
bool PreferredScan6Ghz(UCHAR channel) { return channel >= 5 && (channel - 5) % 16 == 0 && channel != 245; }

void AppendBand(PMP_ADAPTER adapter, MLME_SCAN_REQ& request, ULONG band)
{
    const ULONG count = ChannelTableCount(adapter);
    for (ULONG i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
        // Table order is kept within the band. On 6 GHz channel 37 passes, as (37 - 5) % 16 is 0,
        // while 41 gives 4 and is left out.
        if (e.Band == band && (band != BAND_6G || PreferredScan6Ghz(e.Channel))) {
            Append(request, band, e.Channel);
        }
    }
}

}  // namespace

// Only the number is tested, so the caller has to settle the band first, as `clean5` below does
// with `e.Band`. Both ends are included: 144 counts as DFS, 149 does not.
BOOLEAN ScanIsDfsChannel(UCHAR channel)
{
    return static_cast<BOOLEAN>((channel >= 50 && channel <= 64) || (channel >= 100 && channel <= 144));
}

UCHAR MlmeSyncBuildChannelListForScan(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(port);
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    // A request that already names channels keeps both its list and its type; only the chunk start
    // is reset for it.
    if (request.ChannelCount == 0) {
        if (adapter->RegistryBlock.FWBuildScnChList == 0) {
            const ULONG count = ChannelTableCount(adapter);
            for (ULONG i = 0; i < count; ++i) {
                Append(request, adapter->Country.ChannelList[i].Band, adapter->Country.ChannelList[i].Channel);
            }
            request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
        } else if (adapter->Only24G) {
            // Only the type is set from here on and the list stays empty, so the function returns
            // 0. A return of 0 is thus not a failed build.
            request.ChannelType = SCAN_CHANNEL_TYPE_24G;
        } else {
            switch (adapter->RegistryBlock.BandSelection) {
            case 0:
            case 3:
                request.ChannelType = SCAN_CHANNEL_TYPE_ALL;
                break;
            case 2:
                request.ChannelType = SCAN_CHANNEL_TYPE_5G;
                break;
            // Value 1 and any value not listed above end up on 2.4 GHz.
            default:
                request.ChannelType = SCAN_CHANNEL_TYPE_24G;
                break;
            }
        }
    }
    request.ChunkStart = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "scan channel list: type %u, %u channels",
             static_cast<unsigned>(request.ChannelType), static_cast<unsigned>(request.ChannelCount));
    return request.ChannelCount;
}

// The order is 2.4, 5, 6 GHz by default, 5, 2.4, 6 for `PreferredBand` 2 and 6, 5, 2.4 for 3.
// Because `Append` stops at a full request, the band placed last is the first to lose channels.
void MlmePerBandBuildScanChList(PMP_ADAPTER adapter)
{
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    ULONG order[3] = {BAND_24G, BAND_5G, BAND_6G};
    switch (adapter->RegistryBlock.PreferredBand) {
    case 2:
        order[0] = BAND_5G;
        order[1] = BAND_24G;
        break;
    case 3:
        order[0] = BAND_6G;
        order[2] = BAND_24G;
        break;
    default:
        break;
    }
    for (ULONG band : order) {
        AppendBand(adapter, request, band);
    }
    request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
}

// On failure the request is untouched. On success only channels are added: the count is not reset
// and `ChannelType` is not set here.
NTSTATUS MlmeSyncScanBuildChannelList(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT go = adapter != nullptr ? MlmeSyncGetPortByType(adapter, WFD_GO) : nullptr;
    if (port == nullptr || go == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "concurrent scan list: no port or no group owner");
        return STATUS_UNSUCCESSFUL;
    }
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    const ULONG count = ChannelTableCount(adapter);
    const UCHAR stationChannel = port->Channel.PrimaryChannel;
    // `clean5` leaves out every DFS channel, so without this exception the list would lack the
    // very channel a connected station is using.
    const bool stationOnDfs =
        (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 && stationChannel > 14 && ScanIsDfsChannel(stationChannel);
    auto all24 = [&] {
        for (ULONG i = 0; i < count; ++i) {
            if (adapter->Country.ChannelList[i].Band == BAND_24G) {
                Append(request, BAND_24G, adapter->Country.ChannelList[i].Channel);
            }
        }
    };
    auto clean5 = [&] {
        for (ULONG i = 0; i < count; ++i) {
            const DOMAIN_CHANNEL_ENTRY& e = adapter->Country.ChannelList[i];
            if (e.Band == BAND_5G && !ScanIsDfsChannel(e.Channel)) {
                Append(request, BAND_5G, e.Channel);
            }
        }
    };
    auto stationDfs = [&] {
        if (stationOnDfs) {
            Append(request, BAND_5G, stationChannel);
        }
    };
    // The group owner's band goes first. With the owner on channel 6 the order is 2.4 GHz, 5 GHz
    // without DFS, then the station's DFS channel; with the owner on 36 the 2.4 GHz channels come
    // last.
    if (go->Channel.PrimaryChannel <= 14) {
        all24();
        clean5();
        stationDfs();
    } else {
        clean5();
        stationDfs();
        all24();
    }
    return STATUS_SUCCESS;
}

// Outside the split-scan wait state the whole list is one chunk. Inside it, a call moves on from
// the chunk at `ChunkStart` to the following one, and a `ChunkSize` of 0 tells the caller that
// there is nothing to send.
void MlmeSyncDecideSplitScanChList(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    if (ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_WAIT_OID_SPLIT_SCAN) {
        request.ChunkSize = request.ChannelCount;
        request.ChunkStart = 0;
        return;
    }
    if (request.ChannelCount == 0) {
        request.ChunkStart = 0;
        request.ChunkSize = 0;
        return;
    }
    PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    if (p2p != nullptr && p2p->StationPort == port) {
        PMP_PORT client = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
        PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
        // This return changes neither start nor size, so the same chunk is still current at the
        // next call.
        if ((client != nullptr && client->Mlme.Req.ConnectionState == PORT_CONN_STATE_CONNECTING) ||
            (go != nullptr && go->Mlme.Req.ConnectionState == PORT_CONN_STATE_CONNECTING)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "split scan: the chunk stays while a group is connecting");
            return;
        }
    }
    const ULONG phase = port->Mlme.Req.P2pScanPhase;
    const bool searching = port->P2pDiscoState == P2P_SEARCH;
    // With the sync machine idle, only a peer search in phase 1 or 3 goes on to another chunk.
    // Otherwise the size becomes 0 while `ChunkStart` keeps its position.
    if (ReadOnce(port->Mlme.SyncMachine.CurrState) == SYNC_IDLE && !(searching && phase != 1 && phase != 3)) {
        request.ChunkSize = 0;
        return;
    }
    if (ReadOnce(port->Mlme.SyncMachine.CurrState) != SYNC_IDLE && searching && (phase == 1 || phase == 3)) {
        // The phase is changed before the call, and the chunk arithmetic below reads the request
        // only after it.
        port->Mlme.Req.P2pScanPhase = 2;
        P2pScanChannelUpdate(adapter, port);
    }
    // Stored because `MlmeSyncIsSplitScanAllowed` adds this step to `ChunkStart` to see whether
    // channels are left.
    request.ChunkStep = SCAN_SPLIT_STEP;
    // The sum is formed in ULONG so that it cannot wrap before the comparison. With 8 channels,
    // start 0 gives start 3 and size 3, then start 6 and size 2; the next sum, 9, ends the request
    // with start 8 and size 0.
    const ULONG start = static_cast<ULONG>(request.ChunkStart) + SCAN_SPLIT_STEP;
    if (start >= request.ChannelCount) {
        // Past the last channel: the request ends here (no chunk is left to send).
        request.ChunkStart = request.ChannelCount;
        request.ChunkSize = 0;
        return;
    }
    request.ChunkStart = static_cast<UCHAR>(start);
    const ULONG left = request.ChannelCount - start;
    request.ChunkSize = static_cast<UCHAR>(left < SCAN_SPLIT_STEP ? left : SCAN_SPLIT_STEP);
}

BOOLEAN MlmeSyncIsSplitScanAllowed(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    const MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    const ULONG64 now = SystemTimeStamp();
    const ULONG64 start = adapter->Mlme.Scan.ScanStartTime;
    // Dividing by 10000 turns 100 ns units into milliseconds. A clock that is not past the start
    // counts as no time used, which avoids an unsigned wrap.
    const ULONG64 elapsed = now > start ? (now - start) / 10000 : 0;
    const ULONG64 budget = IsWfdPort(port) ? port->Mlme.Req.DiscoveryBudgetMs : request.Timing2;
    // The first test keeps the subtraction from wrapping. With a budget of 500 ms, 400 ms used
    // leaves exactly 100 and is allowed, 401 ms is not.
    if (elapsed >= budget || budget - elapsed < SCAN_SPLIT_MIN_LEFT_MS) {
        return FALSE;
    }
    // At `ChunkStart` 0 the time alone decides. With 8 channels and step 3, start 3 gives 6 and
    // may go on, start 6 gives 9 and may not.
    if (request.ChunkStart != 0 &&
        static_cast<ULONG>(request.ChunkStart) + request.ChunkStep >= static_cast<ULONG>(request.ChannelCount)) {
        return FALSE;
    }
    return TRUE;
}

// Each value is noted before its command goes out, so repeating the same pair sends nothing. To
// force a resend, the noted value has to differ first.
void ScanChDwellTimeAdjust(PMP_ADAPTER adapter, USHORT minDwell, USHORT dfsDwell)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if (scan.MinDwellSent != minDwell) {
        scan.MinDwellSent = minDwell;
        QzCmdSetMinDwellTime(adapter, minDwell);
    }
    if (scan.DfsDwellSent != dfsDwell) {
        scan.DfsDwellSent = dfsDwell;
        QzCmdSetDFSTime(adapter, dfsDwell);
    }
}

ULONG scanCalculateSsidChnlList(PMP_ADAPTER adapter, const UCHAR* ssid, UCHAR ssidLen, ULONG authAlgorithm,
                                ULONG cipher, ULONG entryCount, const SCAN_REQ_CHANNEL* entries,
                                SCAN_REQ_CHANNEL* out, ULONG outCapacity)
{
    ALL_CHANNEL_LIST& list = adapter->ChannelLists.AllList;
    const ULONG records = list.Count < 0 ? 0 : (list.Count < ALL_CHANNEL_MAX ? static_cast<ULONG>(list.Count) : ALL_CHANNEL_MAX);
    for (ULONG i = 0; i < records; ++i) {
        // The marks belong to the adapter and outlast a call; without clearing them, channels of
        // an earlier SSID would show up in this result.
        list.Records[i].Seen = 0;
        list.Records[i].Count = 0;
    }
    scanMarkSsidChannels(adapter, ssid, ssidLen, authAlgorithm, cipher);
    // The given pairs are added to the marks set from the preferred-SSID table. A pair that has no
    // record in the all-channel list is dropped.
    for (ULONG e = 0; e < entryCount && entries != nullptr; ++e) {
        for (ULONG i = 0; i < records; ++i) {
            ALL_CHANNEL_RECORD& r = list.Records[i];
            if (r.Channel == entries[e].Channel && r.Band == entries[e].Band) {
                r.Seen = 1;
                ++r.Count;
                break;
            }
        }
    }
    ULONG n = 0;
    // Walking the records instead of the inputs removes duplicates: a channel marked by three
    // access points and one given pair is written once. `out` needs room for `outCapacity`
    // entries, and further channels are cut off.
    for (ULONG i = 0; i < records && n < outCapacity; ++i) {
        const ALL_CHANNEL_RECORD& r = list.Records[i];
        if (r.Channel != 0 && r.Band != 0 && r.Seen == 1) {
            out[n].Band = r.Band;
            out[n].Channel = r.Channel;
            ++n;
        }
    }
    return n;
}
