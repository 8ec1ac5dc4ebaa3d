// The channels of a scan: who builds the list (the firmware by channel type, or the driver from the
// channel table), the preferred band order, the list kept off DFS channels while a group owner shares
// the radio, the split of a scan into chunks of three with its time budget, and the dwell times sent
// to the firmware only when they change.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/qzevent_capability.h"
#include "Common/qzevent_handlers.h"
#include "bss/bss_fixture.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "kshim/host/control.h"
#include "support/join_steps.h"
#include "platform/ndiscommon/adapter.h"

namespace {

using Channels = std::vector<std::pair<ULONG, UCHAR>>;  // {band, channel}

class ScanChannels : public bsstest::BssTest {
protected:
    void SetUp() override
    {
        BssTest::SetUp();
        // 2.4 GHz 1, 6, 11; 5 GHz 36, 52 (DFS), 100 (DFS), 149; 6 GHz 33, 37.
        SetChannels({{1, BAND_24G}, {36, BAND_5G}, {6, BAND_24G}, {52, BAND_5G}, {33, BAND_6G}, {100, BAND_5G},
                     {11, BAND_24G}, {37, BAND_6G}, {149, BAND_5G}});
        // The configuration read at its defaults: the firmware builds the channel lists.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->RegistryBlock.FWBuildScnChList, 1u);
    }

    // The chip's NIC capability event: whether it works on 2.4 GHz only (its address left empty).
    void NicReports(UCHAR only24G)
    {
        UCHAR payload[NIC_CAP_PAYLOAD_LENGTH] = {};
        payload[NIC_CAP_OFFSET_ONLY_24G] = only24G;
        ProcessNicCapabilityEvent(A(), payload, sizeof(payload));
        ASSERT_EQ(adapter_->Only24G, only24G);
    }

    MLME_SCAN_REQ& Request() { return adapter_->Mlme.ScanRequest; }

    Channels List()
    {
        Channels out;
        for (UCHAR i = 0; i < Request().ChannelCount; ++i) {
            out.emplace_back(Request().Channels[i].Band, Request().Channels[i].Channel);
        }
        return out;
    }

    void ClearRequest() { std::memset(&Request(), 0, sizeof(MLME_SCAN_REQ)); }
};

TEST_F(ScanChannels, TheFirmwareListsByBandSelectionOrTheDriverTakesTheWholeTable)
{
    // {"FWBuildScnChList", "BandSelection", 2.4-GHz-only, expected channel type, expected count}
    struct Row {
        UCHAR fwBuilds, bandSelection, only24;
        ULONG type;
        UCHAR count;
    };
    const Row rows[] = {
        {1, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 2, 0, 2, 0}, {1, 3, 0, 0, 0}, {1, 2, 1, 1, 0}, {0, 2, 0, 4, 9},
    };
    for (const Row& row : rows) {
        ClearRequest();
        Request().ChunkStart = 7;
        Request().ChannelType = 99;
        ASSERT_NO_FATAL_FAILURE(
            ReadRegistry({{"FWBuildScnChList", row.fwBuilds}, {"BandSelection", row.bandSelection}}));
        ASSERT_NO_FATAL_FAILURE(NicReports(row.only24));
        EXPECT_EQ(MlmeSyncBuildChannelListForScan(A(), port_), row.count) << int(row.fwBuilds) << int(row.bandSelection);
        EXPECT_EQ(Request().ChannelType, row.type) << int(row.fwBuilds) << int(row.bandSelection) << int(row.only24);
        EXPECT_EQ(Request().ChunkStart, 0);
    }
    // The driver's list is the table in its order.
    EXPECT_EQ(List(), (Channels{{1, 1}, {2, 36}, {1, 6}, {2, 52}, {3, 33}, {2, 100}, {1, 11}, {3, 37}, {2, 149}}));
    // A request that has channels keeps them.
    ClearRequest();
    Request().ChannelCount = 1;
    Request().Channels[0] = {2, 44};
    Request().ChannelType = 4;
    EXPECT_EQ(MlmeSyncBuildChannelListForScan(A(), port_), 1);
    EXPECT_EQ(List(), (Channels{{2, 44}}));
}

TEST_F(ScanChannels, PreferredBandOrdersTheBandsAndTakesOnlyThePreferredScan6GhzChannels)
{
    const std::pair<UCHAR, Channels> rows[] = {
        {1, {{1, 1}, {1, 6}, {1, 11}, {2, 36}, {2, 52}, {2, 100}, {2, 149}, {3, 37}}},
        {2, {{2, 36}, {2, 52}, {2, 100}, {2, 149}, {1, 1}, {1, 6}, {1, 11}, {3, 37}}},
        {3, {{3, 37}, {2, 36}, {2, 52}, {2, 100}, {2, 149}, {1, 1}, {1, 6}, {1, 11}}},
    };
    for (const auto& [preferred, expected] : rows) {
        ClearRequest();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"PreferredBand", preferred}}));
        MlmePerBandBuildScanChList(A());
        EXPECT_EQ(List(), expected) << int(preferred);
        EXPECT_EQ(Request().ChannelType, 4u);
    }
}

TEST_F(ScanChannels, BesideAGroupOwnerTheListAvoidsDfsButKeepsTheStationsOwnChannel)
{
    ClearRequest();
    EXPECT_EQ(MlmeSyncScanBuildChannelList(A(), port_), static_cast<NTSTATUS>(0xC0000001)) << "no group owner";
    // A group owner as the OS makes one, on the channel the configuration's "Channel" gives a new port.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Channel", 6}}));
    MP_PORT* go = CreatePort(1, 16);
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(go->PortType, static_cast<ULONG>(WFD_GO));
    ASSERT_EQ(go->Channel.PrimaryChannel, 6);
    // The station joined an access point on DFS channel 52: the join request, the firmware's channel
    // grant (its handler puts the port on the candidate's channel; the join's probe requests find no
    // transmit path here), then the association and link up.
    const UCHAR ap[6] = {0x02, 0x77, 0, 0, 0, 1};
    qzl_test::JoinRequest(A(), port_, ap, "lab", 52, BAND_5G);
    (void)MlmeCntlProcPendConnectHdlr(A(), port_, nullptr);
    Connect(ap, 1);
    ASSERT_EQ(port_->Channel.PrimaryChannel, 52);
    ASSERT_EQ(port_->Channel.Band, static_cast<ULONG>(BAND_5G));
    EXPECT_EQ(MlmeSyncScanBuildChannelList(A(), nullptr), static_cast<NTSTATUS>(0xC0000001));
    ASSERT_EQ(MlmeSyncScanBuildChannelList(A(), port_), 0);
    EXPECT_EQ(List(), (Channels{{1, 1}, {1, 6}, {1, 11}, {2, 36}, {2, 149}, {2, 52}}));
    ClearRequest();
    // A group on 5 GHz. Written: only a started group moves the owner there (the OS's start request and
    // the firmware's channel grant).
    go->Channel.PrimaryChannel = 149;
    ASSERT_EQ(MlmeSyncScanBuildChannelList(A(), port_), 0);
    EXPECT_EQ(List(), (Channels{{2, 36}, {2, 149}, {2, 52}, {1, 1}, {1, 6}, {1, 11}}));
    ClearRequest();
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    ASSERT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    ASSERT_EQ(MlmeSyncScanBuildChannelList(A(), port_), 0);
    EXPECT_EQ(List(), (Channels{{2, 36}, {2, 149}, {1, 1}, {1, 6}, {1, 11}})) << "not connected: no DFS channel";
}

TEST_F(ScanChannels, ASplitScanStepsThroughChunksOfThreeWhileTheBudgetLasts)
{
    kshim::host::ClockSetManual();
    ClearRequest();
    Request().ChannelCount = 10;
    // The machines' states are written: the split-scan wait (connect control 11) and the sync machine's
    // scan states are entered by the OS's scan request and the scan's own steps on the MLME thread,
    // which this fixture (no MLME core, no firmware) does not run; the decision reads them as its input.
    // Outside the split-scan wait state one scan covers everything.
    port_->Mlme.CntlMachine.CurrState = 0;
    MlmeSyncDecideSplitScanChList(A(), port_);
    EXPECT_EQ(Request().ChunkStart, 0);
    EXPECT_EQ(Request().ChunkSize, 10);
    // The first scan of a split request takes the whole list from the start.
    port_->Mlme.CntlMachine.CurrState = 11;
    port_->Mlme.SyncMachine.CurrState = 0;
    MlmeSyncDecideSplitScanChList(A(), port_);
    EXPECT_EQ(Request().ChunkSize, 0);
    // Then chunks of three.
    port_->Mlme.SyncMachine.CurrState = 2;
    const std::pair<int, int> chunks[] = {{3, 3}, {6, 3}, {9, 1}};
    for (const auto& [start, size] : chunks) {
        MlmeSyncDecideSplitScanChList(A(), port_);
        EXPECT_EQ(Request().ChunkStart, start);
        EXPECT_EQ(Request().ChunkSize, size);
        EXPECT_EQ(Request().ChunkStep, 3);
    }
    // Budget 5000 ms: another chunk while 100 ms or more remain, and not past the list.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    Request().Timing2 = 5000;
    // Written: the OS's scan request stamps the start (`MlmeScanRequest`), and with it arms the scan
    // timer and queues the scan on the MLME core, which this fixture does not have.
    adapter_->Mlme.Scan.ScanStartTime = static_cast<ULONG64>(now.QuadPart) - 4800ull * 10000;
    EXPECT_FALSE(MlmeSyncIsSplitScanAllowed(A(), port_)) << "chunk start 9 + step 3 is past 10 channels";
    Request().ChunkStart = 3;
    EXPECT_TRUE(MlmeSyncIsSplitScanAllowed(A(), port_));
    kshim::host::ClockAdvanceMs(150);
    EXPECT_FALSE(MlmeSyncIsSplitScanAllowed(A(), port_)) << "50 ms left";
    // A Wi-Fi Direct port measures against its own discovery budget.
    MP_PORT* device = CreatePort(1, 8);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    EXPECT_FALSE(MlmeSyncIsSplitScanAllowed(A(), device)) << "no discovery budget yet";
    // The OS's discover request's dwell time. Written: its handler (wdip2p.cpp) starts the discovery's
    // scan as well.
    device->Mlme.Req.DiscoveryBudgetMs = 6000;
    EXPECT_TRUE(MlmeSyncIsSplitScanAllowed(A(), device));
    // Past the last chunk the request records its end, so the last chunk is not scanned again.
    Request().ChunkStart = 9;
    MlmeSyncDecideSplitScanChList(A(), port_);
    EXPECT_EQ(Request().ChunkStart, 10);
    EXPECT_EQ(Request().ChunkSize, 0);
    // A request without channels starts from the first.
    Request().ChannelCount = 0;
    MlmeSyncDecideSplitScanChList(A(), port_);
    EXPECT_EQ(Request().ChunkStart, 0);
    EXPECT_EQ(Request().ChunkSize, 0);
    // A searching Wi-Fi Direct port past its first scan phase moves to the chunked phase 2.
    Request().ChannelCount = 10;
    // Written: the OS's discover task sets the search state and the first phase and runs the scan,
    // whose own end would race the step looked at here.
    port_->P2pDiscoState = P2P_SEARCH;
    port_->Mlme.Req.P2pScanPhase = 1;
    MlmeSyncDecideSplitScanChList(A(), port_);
    EXPECT_EQ(port_->Mlme.Req.P2pScanPhase, 2u);
    EXPECT_EQ(Request().ChunkStart, 3);
}

// ---- the dwell times, as the firmware receives them ----------------------------------------------------------
class DwellTimes : public fwcmdstest::FwCmdsTest, public ::testing::WithParamInterface<USHORT> {
protected:
    // The chip-configuration texts among the sent commands, in order.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (const fwcmdstest::Bytes& b : Sent()) {
            const std::string bytes(b.begin(), b.end());
            for (const char* key : {"ScnChannelDwellTimeMin ", "ScnChannelDFSTime "}) {
                const size_t at = bytes.find(key);
                if (at != std::string::npos) {
                    out.push_back(bytes.substr(at, bytes.find('\0', at) - at));
                }
            }
        }
        return out;
    }
};

TEST_P(DwellTimes, OnlyChangedValuesAreSent)
{
    SetUpChip(GetParam());
    ClearSent();
    ScanChDwellTimeAdjust(adapter_.get(), 110, 130);
    ScanChDwellTimeAdjust(adapter_.get(), 110, 130);
    ScanChDwellTimeAdjust(adapter_.get(), 42, 130);
    ScanChDwellTimeAdjust(adapter_.get(), 42, 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"ScnChannelDwellTimeMin 110", "ScnChannelDFSTime 130",
                                                 "ScnChannelDwellTimeMin 42", "ScnChannelDFSTime 0"}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, DwellTimes, ::testing::Values(fwcmdstest::kSecondGen, fwcmdstest::kThirdGen));

}  // namespace
