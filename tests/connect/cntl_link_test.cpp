// Link down of a station port and the machine's disassociation confirms that lead to it.
#include "connect/cntl_fixture.h"

#include "Common/mlme/mlmereq.h"
#include "kshim/host/wifi.h"
#include "platform/wdi/wdimain.h"

namespace cntltest {
namespace {

class LinkDown : public CntlTest {
protected:
    // Port 0 linked to `ap` of the RSNA-PSK network "home" on channel 36, its pairwise key in.
    void Linked(const UCHAR* ap = kApA)
    {
        WdiSetAuthenticationAlgorithm(adapter_, port_, 7);
        CntlTest::Linked(ap, "home", true);
        Secured(ap);
    }
    // The OS's connect to another SSID while linked: the machine disassociates first and keeps the old
    // access point's entry for the link down that follows.
    void ConnectToAnotherSsid()
    {
        SetDesiredSsid("work");
        SecuredCandidate(kApC, "work");
        Deliver(CNTL_MSG_OID_CONNECT);
        ASSERT_EQ(State(), 1u);
        ASSERT_EQ(adapter_->Mlme.Cntl.KeepOldEntry, 1);
        TakePosted();
    }
    // A scan heard `ap` of "home" on channel 36 at -70 dBm, open (1), RSNA (6) or RSNA-PSK (7) by its
    // RSN element: the scan table holds it alone.
    void Scanned(ULONG authMode = 1, const UCHAR* ap = kApA)
    {
        conn_test::HeardBss b;
        std::memcpy(b.bssid, ap, 6);
        b.channel = 36;
        b.rssi = -70;
        if (authMode != 1) {
            b.capability = 0x0011;
            b.elements = conn_test::RsnIe(authMode == 6 ? 1 : 2);
        }
        BssTableInit(adapter_->ScanTable);
        conn_test::Hear(adapter_, port_, b);
        ASSERT_EQ(adapter_->ScanTable->EntryCount, 1);
        ASSERT_EQ(static_cast<ULONG>(adapter_->ScanTable->BssEntry[0].AuthMode), authMode);
    }
    bool InScanTable(const UCHAR* ap = kApA) { return BssTableSearch(adapter_, port_, adapter_->ScanTable, ap, 36) >= 0; }
};

TEST_F(LinkDown, ALinkedPortIsLeftUnlinkedAndForgetsTheConnection)
{
    Linked();
    EXPECT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    EXPECT_EQ(port_->ConnectionFlags & 0x81u, 0u);
    EXPECT_EQ(port_->CurrentSsidLen, 0);
    EXPECT_EQ(port_->Bssid[0] | port_->Bssid[5], 0);
    EXPECT_EQ(port_->LastConnectSsidLen, 4);
    EXPECT_EQ(std::memcmp(port_->LastConnectSsid, "home", 4), 0);
    EXPECT_EQ(std::memcmp(port_->Mlme.Cntl.PrevLinkBssid, kApA, 6), 0);
    EXPECT_EQ(adapter_->Mlme.Cntl.PortSecured, 2);
    EXPECT_EQ(port_->RssiAvg[0], -100);
    EXPECT_EQ(port_->Mlme.Cntl.LinkProgress & 0x30u, 0x30u);
}

TEST_F(LinkDown, ASecondLinkDownChangesNothingOfTheConnection)
{
    Linked();
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    // Marks no step leaves on an unlinked port (only a link up gives the port an SSID, and it links
    // the port): the second link down must leave them.
    std::memcpy(port_->CurrentSsid, "next", 4);
    port_->CurrentSsidLen = 4;
    adapter_->Mlme.Cntl.PortSecured = 1;
    port_->Mlme.Cntl.LinkProgress = 0;
    EXPECT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    EXPECT_EQ(port_->CurrentSsidLen, 4);
    EXPECT_EQ(adapter_->Mlme.Cntl.PortSecured, 1);
    EXPECT_EQ(port_->Mlme.Cntl.LinkProgress, 0u);
}

TEST_F(LinkDown, TheOldAccessPointStaysKnownOnlyForARoamOrAnotherSsid)
{
    struct Case {
        const char* name;
        UCHAR keepOld;
        UCHAR roamRequest;
        ULONG roamParameter;
        bool kept;
    } cases[] = {
        {"plain link down", 0, 0, 0, false},
        {"connect to another SSID", 1, 0, 0, true},
        {"roam with parameter 1", 0, 1, 1, true},
        {"roam with parameter 0", 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linked();
        Scanned();
        if (c.keepOld) {
            ASSERT_NO_FATAL_FAILURE(ConnectToAnotherSsid());
        }
        if (c.roamRequest != 0) {
            // The OS's roam task stores its roam request and parameter, then its disconnect links the
            // port down. With parameter 0 it roams only toward a better access point: B is one.
            SecuredCandidate(kApB);
            ASSERT_FALSE(OsRoams(c.roamRequest, c.roamParameter).empty());
            ASSERT_EQ(port_->ConnectionFlags & 0x1u, 0u);
        } else {
            ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
        }
        EXPECT_EQ(InScanTable(), c.kept);
        EXPECT_EQ(adapter_->Mlme.Cntl.KeepOldEntry, 0);
    }
}

TEST_F(LinkDown, AnRsnaAccessPointIsKeptAsTheLastBss)
{
    Linked();
    Scanned(6);
    ASSERT_NO_FATAL_FAILURE(ConnectToAnotherSsid());
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(port_->Mlme.Cntl.LastBss.Bssid, kApA, 6), 0);

    // B announced as RSNA-PSK is not kept: the last BSS stays A.
    Linked(kApB);
    Scanned(7, kApB);
    ASSERT_NO_FATAL_FAILURE(ConnectToAnotherSsid());
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(port_->Mlme.Cntl.LastBss.Bssid, kApA, 6), 0);
}

TEST_F(LinkDown, ADisassociationConfirmLinksDownAndJoinsTheFirstCandidate)
{
    Linked();
    SecuredCandidate(kApB);
    // The OS's connect to B while linked to A disassociates first.
    Deliver(CNTL_MSG_OID_CONNECT);
    ASSERT_EQ(State(), 1u);
    ASSERT_EQ(TakePosted().size(), 1u);
    // A disconnect task of the OS pending, as the task intake records it (its request then completed,
    // as the task does once it has started): ignored.
    kshim::host::WdiRequest disconnect = kshim::host::NewWdiRequest(8, kshim::host::WdiMessage(0, 41), 64);
    ASSERT_EQ(WdiUpdateCntlBlock(adapter_, kshim::host::WdiRequestHandle(disconnect), WdiFindTaskRow(8)),
              STATUS_SUCCESS);
    (void)WdiEventCompleteOid(adapter_, kshim::host::WdiRequestHandle(disconnect), nullptr, 0);
    ASSERT_EQ(adapter_->Wdi.CntlBlock.PendingMessageId, 8u);
    Confirm(37, 0);
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(port_->ConnectionFlags & 1u, 1u);

    // The task's end: its completion indication releases the record.
    ASSERT_EQ(WdiUpdateCntlBlock(adapter_, nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Wdi.CntlBlock.PendingMessageId, 0u);
    // A mark the confirm must reset: the connect chose index 0 of its one candidate.
    adapter_->Mlme.Cntl.CandidateIndex = 3;
    Confirm(37, 0);
    EXPECT_EQ(port_->ConnectionFlags & 1u, 0u);
    EXPECT_EQ(State(), 2u);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 4u);
    EXPECT_EQ(posted[0].message, 1u);
    EXPECT_EQ(U32(posted[0].body, 0), 0u);
}

TEST_F(LinkDown, TheLinkDownDisassociationConfirmEndsIdle)
{
    Linked();
    SetState(9);
    Confirm(37, 0);
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(port_->ConnectionFlags & 1u, 0u);
    EXPECT_TRUE(TakePosted().empty());
}

class LinkUp : public CntlTest {};

TEST_F(LinkUp, TheBandwidthAndCentreFollowTheAccessPointsOperation)
{
    struct Row {
        const char* name;
        UCHAR vht;
        UCHAR width;
        UCHAR seg0;
        UCHAR seg1;
        UCHAR maxBw;
        UCHAR portBw;
        UCHAR ht40;
        UCHAR bandwidth;
        UCHAR centre;
    } rows[] = {
        {"VHT 160", 1, 2, 50, 0, 3, 0, 1, 3, 50},
        {"VHT 80", 1, 1, 42, 0, 3, 0, 1, 2, 42},
        {"VHT 80 with a second segment, adapter up to 160", 1, 1, 42, 50, 3, 3, 1, 3, 50},
        {"VHT 80 with a second segment, adapter up to 80", 1, 1, 42, 50, 2, 3, 1, 2, 42},
        {"VHT 20/40 with the HT 40 MHz bit", 1, 0, 0, 0, 3, 0, 1, 1, 38},
        {"VHT 20/40 without the HT 40 MHz bit", 1, 0, 0, 0, 3, 0, 0, 0, 36},
        {"VHT 80+80: nothing", 1, 3, 42, 50, 3, 0, 1, 0, 0},
        {"HT 40", 0, 0, 0, 0, 3, 0, 1, 1, 38},
        {"legacy", 0, 0, 0, 0, 3, 0, 0, 0, 36},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The access point's operation as its beacon announces it: HT capability (the 40 MHz bit of the
        // row) and HT operation (primary 36, secondary channel above) unless legacy, VHT capability
        // and operation (width and the two segments of the row) when VHT. The OS's connect and the
        // join request of A, then the beacon completes the join and records them.
        std::vector<UCHAR> elements;
        auto element = [&elements](UCHAR id, std::vector<UCHAR> body) {
            elements.push_back(id);
            elements.push_back(static_cast<UCHAR>(body.size()));
            elements.insert(elements.end(), body.begin(), body.end());
        };
        if (r.vht || r.ht40) {
            std::vector<UCHAR> htCap(26, 0);
            htCap[0] = r.ht40 ? 0x02 : 0x00;
            htCap[3] = 0xFF;
            element(45, htCap);
            std::vector<UCHAR> htOp(22, 0);
            htOp[0] = 36;
            htOp[1] = r.ht40 ? 0x05 : 0x00;
            element(61, htOp);
        }
        if (r.vht) {
            element(191, std::vector<UCHAR>(12, 0));
            element(192, {r.width, r.seg0, r.seg1, 0xFC, 0xFF});
        }
        ResetMachine();
        ClearCandidates();
        AddCandidate(kApA);
        Deliver(CNTL_MSG_OID_CONNECT);
        std::vector<Posted> join = TakePosted();
        ASSERT_EQ(join.size(), 1u);
        RunJoinRequest(join[0]);
        ASSERT_EQ(JoinBeacon(kApA, "home", 0x0431, false, elements).size(), 1u);
        const JOIN_TARGET_INFO& j = adapter_->Mlme.JoinTargetInfo;
        ASSERT_EQ(j.VhtPresent, r.vht);
        ASSERT_EQ(j.HtCapability[0] & 0x02, r.ht40 ? 0x02 : 0x00);
        // The row's other inputs: the port's width before the link (the join's channel grant, whose
        // firmware is not on this adapter) and the chip's widest bandwidth (its registration).
        port_->Channel.Bandwidth = r.portBw;
        adapter_->HalInfo.MaxBandwidth = r.maxBw;
        MlmeCntLinkUp(port_, 1);
        EXPECT_EQ(port_->Channel.Bandwidth, r.bandwidth);
        EXPECT_EQ(port_->Channel.CentreChannel, r.centre);
        EXPECT_EQ(port_->ConnectionFlags & 0x83u, 0x81u);  // linked, media connected, not ad hoc
        ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    }
}

TEST_F(LinkUp, TheFirstLinkUpIsAConnectionAndEveryLaterOneARoam)
{
    // The OS's connect request (the attempt keeps reconnecting), the connect (the MLME SSID) and the
    // join request of A (the MLME BSSID).
    AddCandidate(kApA);
    ASSERT_EQ(MlmeConnectRequest(adapter_, port_), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Mlme.Cntl.KeepReconnecting, 1);
    ASSERT_EQ(TakePosted().size(), 1u);
    Deliver(CNTL_MSG_OID_CONNECT);
    std::vector<Posted> join = TakePosted();
    ASSERT_EQ(join.size(), 1u);
    RunJoinRequest(join[0]);
    MlmeCntLinkUp(port_, 1);
    EXPECT_EQ(adapter_->Mlme.Cntl.Roaming, 1);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepReconnecting, 0);
    EXPECT_EQ(std::memcmp(port_->Bssid, kApA, 6), 0);
    EXPECT_EQ(port_->CurrentSsidLen, 4);
    EXPECT_EQ(port_->Mlme.Cntl.LinkProgress & 0x03u, 0x03u);
    EXPECT_EQ(port_->Mlme.Cntl.LinkUpInProgress, 0);
    EXPECT_EQ(adapter_->IotLabCounter, 1u) << "the IoT lab check starts over";
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    // Still reconnecting while the roaming flag stands: an OS request would clear the roaming flag
    // (`MlmeConnectRequest`), so the flag is written.
    adapter_->Mlme.Cntl.KeepReconnecting = 1;
    MlmeCntLinkUp(port_, 1);
    EXPECT_EQ(adapter_->Mlme.Cntl.Roaming, 1);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepReconnecting, 1) << "a roam leaves the reconnect flag";
}

}  // namespace
}  // namespace cntltest
