// The connect-control machine: a connect request into the candidate walk, the confirms of the join,
// authentication and association machines, and what the machine posts to them.
#include <atomic>

#include "connect/cntl_fixture.h"
#include "connect/os_assoc_params.h"

#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmereq.h"
#include "Common/p2p/p2p.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"

#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/ndiswdi.h"
#include "shell/shell_fixture.h"

#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "support/eventually.h"

namespace cntltest {
namespace {

// Bytes of a request the machine posts, written out from the request layouts.
std::vector<UCHAR> JoinBody(ULONG index) { return {static_cast<UCHAR>(index), 0, 0, 0}; }
std::vector<UCHAR> AuthBody(const UCHAR* ap, UCHAR algorithm)
{
    return {ap[0], ap[1], ap[2], ap[3], ap[4], ap[5], algorithm, 0x00, 0xC8, 0x00, 0x00, 0x00};  // 200 ms
}
std::vector<UCHAR> AssocBody(const UCHAR* ap, USHORT capability)
{
    return {ap[0], ap[1], ap[2], ap[3], ap[4], ap[5], static_cast<UCHAR>(capability), static_cast<UCHAR>(capability >> 8),
            0x0A, 0x00,                    // listen interval 10
            0xFA, 0x00, 0x00, 0x00};       // 250 ms
}

class ConnectControl : public CntlTest {
protected:
    // Two candidates A and B; from idle the OS's connect joins A and the confirms lead the machine to
    // wait in `state`: 2 for the join, 5 for the authentication (A joined), 7 for the second
    // authentication (the first refused), 6 for the association (authenticated). What those steps
    // posted is taken. The sync machine's join request for A records the BSS joined (the MLME BSSID);
    // A's beacon then completes the join and its confirm moves the machine on. The join records the
    // capability the scan heard (0x1D21) with the privacy bit of the beacon's (0x1D31), masked with
    // 0x1533: 0x1531. The waits no step enters from idle (0 after a join of A, the
    // reassociation and ad hoc start waits 3 and 4: see the fixture's SetState) follow the same join.
    void Joined(ULONG state)
    {
        ResetMachine();
        AddCandidate(kApA, -50, 2, 36, "home", 0x1D21);
        AddCandidate(kApB);
        Deliver(CNTL_MSG_OID_CONNECT);
        ASSERT_EQ(State(), 2u);
        std::vector<Posted> join = TakePosted();
        ASSERT_EQ(join.size(), 1u);
        RunJoinRequest(join[0]);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kApA, 6), 0);
        ASSERT_EQ(adapter_->Mlme.Cntl.CandidateIndex, 0u);
        ASSERT_EQ(adapter_->Mlme.Cntl.NetworkType, 1u);
        if (state != 2) {
            std::vector<Posted> confirm = JoinBeacon(kApA, "home", 0x1D31);
            ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.CapabilityInfo, 0x1531);
            ASSERT_EQ(confirm.size(), 1u);
            ASSERT_EQ(confirm[0].machine, static_cast<ULONG>(MLME_CNTL_STATE_MACHINE));
            ASSERT_EQ(confirm[0].message, 40u);
            ASSERT_EQ(confirm[0].body[0] | (confirm[0].body[1] << 8), 0);
            Deliver(confirm[0].message, confirm[0].body);
            ASSERT_EQ(State(), 5u);
        }
        if (state == 0) {
            ResetMachine();
        } else if (state == 3 || state == 4) {
            SetState(state);  // a wait no step enters from another state: see the fixture's SetState
        } else if (state == 7) {
            Confirm(35, 16);
        } else if (state == 6) {
            Confirm(35, 0);
        }
        ASSERT_EQ(State(), state);
        TakePosted();
    }

    // The group owner A and another access point B of the group's SSID `ssid` are the candidates.
    void GroupCandidates(const char* ssid)
    {
        ResetMachine();
        ClearCandidates();
        SetDesiredSsid(ssid);
        AddCandidate(kApA, -50, 2, 36, ssid);
        AddCandidate(kApB, -60, 2, 36, ssid);
    }

    // From idle the OS's connect joins the group owner A (the sync machine's join confirm), and the
    // machine waits for the authentication it asked for (state 5); what was posted is taken.
    void JoinGroupOwner()
    {
        Deliver(CNTL_MSG_OID_CONNECT);
        std::vector<Posted> join = TakePosted();
        ASSERT_EQ(join.size(), 1u);
        ASSERT_EQ(join[0].machine, 4u);
        ASSERT_EQ(join[0].body, JoinBody(0));
        RunJoinRequest(join[0]);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kApA, 6), 0);
        Confirm(40, 0);  // the sync machine's join confirm
        ASSERT_EQ(State(), 5u);
        TakePosted();  // the authentication request
    }

    // JoinGroupOwner, then A accepts the authentication and the machine waits for the association it
    // asked for (state 6).
    void AuthenticateAtGroupOwner()
    {
        ASSERT_NO_FATAL_FAILURE(JoinGroupOwner());
        Confirm(35, 0);
        ASSERT_EQ(State(), 6u);
        TakePosted();  // the association request
    }

    // The OS makes port `number` a Wi-Fi Direct client (its port creation, then operation mode 32) and
    // asks it to connect (its connect task, as port 0's at set-up); the machine the test drives from here
    // on is that port's.
    void BecomeGroupClient(ULONG number)
    {
        MP_PORT* client = CreatePort(number, 32);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->PortType, static_cast<ULONG>(WFD_CLIENT));
        ASSERT_EQ(qzl_test::OsConnectTask(adapter_, client->Cfg.AuthAlgorithm, client->Cfg.PairwiseCipher, 0, "home", {},
                                          0, number),
                  STATUS_SUCCESS);
        TakePosted();
        port_ = client;
        ResetMachine();
    }

    // The client's reset leaves it idle (Wi-Fi Direct state 13); with the group owner A and another access point
    // B of the group's SSID, the OS's connect joins A and authenticates, and A's association response (status 0,
    // association id 1) with its rates and a Wi-Fi Direct element puts the client in its group (state 28).
    void JoinGroupOwnerA(const char* ssid);
};

TEST_F(ConnectControl, AConnectWithCandidatesJoinsTheFirst)
{
    AddCandidate(kApA);
    AddCandidate(kApB);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 2u);  // waiting for the join
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 4u);
    EXPECT_EQ(posted[0].message, 1u);
    EXPECT_EQ(posted[0].body, JoinBody(0));
    EXPECT_EQ(adapter_->Mlme.Cntl.AuthAttempt, 1u);
    EXPECT_EQ(adapter_->Mlme.Cntl.MlmeSsidLen, 4);
    EXPECT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeSsid, "home", 4), 0);
    // The station port remembers the SSID as the last one.
    EXPECT_EQ(adapter_->Mlme.Req.JoinSsidLen, 4);
}

// state x confirm -> next state and what was posted.
struct Step {
    const char* name;
    ULONG state;
    ULONG message;
    USHORT status;
    ULONG next;
    int machine;  // -1: nothing posted
    ULONG posted;
    std::vector<UCHAR> body;
};

TEST_F(ConnectControl, ConfirmsMoveTheMachineAsTheTableSays)
{
    const std::vector<Step> steps = {
        {"join ok -> open authentication", 2, 40, 0, 5, 2, 0, AuthBody(kApA, 0)},
        {"join failed -> next candidate", 2, 40, 16, 2, 4, 1, JoinBody(1)},
        {"auth ok -> association, capability masked", 5, 35, 0, 6, 1, 0, AssocBody(kApA, 0x1531)},
        {"first auth failure -> second try", 5, 35, 16, 7, 2, 0, AuthBody(kApA, 0)},
        {"second auth ok -> association", 7, 35, 0, 6, 1, 0, AssocBody(kApA, 0x1531)},
        {"second auth failed -> next candidate", 7, 35, 16, 2, 4, 1, JoinBody(1)},
        {"association refused 17 -> next candidate", 6, 34, 17, 2, 4, 1, JoinBody(1)},
        {"association declined 37 -> stays", 6, 34, 37, 6, -1, 0, {}},
        {"reassociation refused, no roaming candidate", 3, 38, 17, 0, -1, 0, {}},
        {"join waits only for the join confirm", 2, 35, 0, 2, -1, 0, {}},
        {"auth waits only for the auth confirm", 5, 34, 0, 5, -1, 0, {}},
        {"association waits only for its confirm", 6, 40, 0, 6, -1, 0, {}},
        {"start has no procedure", 4, 42, 0, 4, -1, 0, {}},
        {"idle drops a confirm", 0, 34, 0, 0, -1, 0, {}},
        {"idle drops the give-up", 0, CNTL_MSG_CONNECT_GIVE_UP, 0, 0, -1, 0, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ClearCandidates();
        Joined(s.state);
        if (s.state == 3) {
            MlmeResetRepositTable(adapter_);  // no roaming candidate to try next
        }
        Confirm(s.message, s.status);
        EXPECT_EQ(State(), s.next);
        auto posted = TakePosted();
        if (s.machine < 0) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].machine, static_cast<ULONG>(s.machine));
        EXPECT_EQ(posted[0].message, s.posted);
        EXPECT_EQ(posted[0].body, s.body);
    }
}

// An association the access point refuses (37 declined, 17 refused) ends the PMKSAs the OS gave
// through its association parameters: the cache the next association request and the connection
// record read is empty afterwards.
TEST_F(ConnectControl, ARefusedAssociationEmptiesTheOsPmkidCache)
{
    for (USHORT status : {37, 17}) {
        SCOPED_TRACE(status);
        Joined(6);
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, kApA, 6);
        entry.Presence = WDI_CONNECT_BSS_PRESENT_PMKID;
        std::memset(entry.Pmkid, 0x5A, 16);
        connect_test::OsSetsAssociationParameters(adapter_, &entry, 1);
        ASSERT_EQ(adapter_->StaConnect.PmkidCount, 1u);
        Confirm(34, status);
        (void)TakePosted();
        EXPECT_EQ(adapter_->StaConnect.PmkidCount, 0u);
        EXPECT_EQ(adapter_->StaConnect.PmkidCache[0].Bssid[5], 0);
        EXPECT_EQ(adapter_->StaConnect.PmkidCache[0].Pmkid[0], 0);
    }
}

TEST_F(ConnectControl, TheSecondAuthenticationCountsAsAttemptTwo)
{
    Joined(7);
    Confirm(35, 0);
    EXPECT_EQ(adapter_->Mlme.Cntl.AuthAttempt, 2u);
}

TEST_F(ConnectControl, SharedKeyAndFastTransitionChooseTheirAlgorithm)
{
    Joined(2);
    WdiSetAuthenticationAlgorithm(adapter_, port_, 2);  // shared key
    ASSERT_EQ(port_->Mlme.AuthAlgorithm, 2u);
    Confirm(40, 0);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, AuthBody(kApA, 1));

    // A fast-transition roam on the RSNA profile (CCMP) to A, an RSNA access point with the FT AKM in
    // mobility domain 0x1234 whose beacon carries its Mobility Domain element.
    WdiSetAuthenticationAlgorithm(adapter_, port_, 6);
    ASSERT_EQ(port_->Mlme.AuthAlgorithm, 6u);
    WdiSettUnicastCipherAlgorithm(adapter_, port_, 4);
    std::vector<UCHAR> mde = {54, 3, 0x34, 0x12, 0x01};
    std::vector<UCHAR> fte = {55, 2, 0x00, 0x00};
    auto ftCandidate = [&] {
        ClearCandidates();
        SecuredCandidate(kApA, "home", 3, mde);  // the FT AKM over 802.1X: an RSNA access point
        const BSS_ENTRY& e = RepositTableGet(adapter_)->RepositEntries[0];
        ASSERT_EQ(static_cast<ULONG>(e.AuthMode), 6u);
        ASSERT_EQ(e.RsnCipher.FtAkm, 1);
        ASSERT_EQ(static_cast<USHORT>(e.MobilityDomain.MdId), 0x1234);
    };
    // Through A: connect, join, A's beacon with the element (the joined mobility domain) and the join's
    // confirm, then the link up.
    auto join = [&] {
        Deliver(CNTL_MSG_OID_CONNECT);
        std::vector<Posted> request = TakePosted();
        ASSERT_EQ(request.size(), 1u);
        RunJoinRequest(request[0]);
        std::vector<Posted> confirm = JoinBeacon(kApA, "home", 0x0411, false, mde);
        ASSERT_EQ(confirm.size(), 1u);
        Deliver(confirm[0].message, confirm[0].body);
        ASSERT_EQ(State(), 5u);
    };
    ResetMachine();
    ftCandidate();
    ASSERT_NO_FATAL_FAILURE(join());
    TakePosted();
    port_->Channel.Band = 2;  // the join's channel grant: see Linked
    MlmeCntLinkUp(port_, 1);
    ASSERT_EQ(port_->ConnectionFlags & 0x81u, 0x81u);
    // The OS's mobility domain element for A (its association parameters), then its pairwise key: the
    // key's installation enables fast transition.
    WDI_CONNECT_BSS_ENTRY initial{};
    std::memcpy(initial.Bssid, kApA, 6);
    initial.Presence = WDI_CONNECT_BSS_PRESENT_FT_INITIAL;
    initial.FtInitial.Presence = WDI_FT_PRESENT_MDE;
    initial.FtInitial.Mde = WDI_BYTE_ARRAY{static_cast<ULONG>(mde.size()), mde.data(), 0};
    connect_test::OsSetsAssociationParameters(adapter_, &initial, 1);
    ASSERT_NO_FATAL_FAILURE(Secured(kApA));
    ASSERT_EQ(port_->Mlme.Cntl.FtEnabled, 1);
    // The OS's fast-transition roam back to A: its entry carries the reassociation MDE and FTE. The
    // join's beacon step finds the roam's FT record for the joined domain (the FT element).
    WDI_CONNECT_BSS_ENTRY reassoc{};
    std::memcpy(reassoc.Bssid, kApA, 6);
    reassoc.Presence = WDI_CONNECT_BSS_PRESENT_FT_REASSOC;
    reassoc.FtReassoc.Presence = WDI_FT_PRESENT_MDE | WDI_FT_PRESENT_FTE;
    reassoc.FtReassoc.Mde = WDI_BYTE_ARRAY{static_cast<ULONG>(mde.size()), mde.data(), 0};
    reassoc.FtReassoc.Fte = WDI_BYTE_ARRAY{static_cast<ULONG>(fte.size()), fte.data(), 0};
    ASSERT_FALSE(OsRoams(1, 1, "home", {reassoc}).empty());
    ResetMachine();
    ftCandidate();
    ASSERT_NO_FATAL_FAILURE(join());
    ASSERT_NE(port_->Mlme.Cntl.FtIeBuffer, nullptr);
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, AuthBody(kApA, 2)) << "the roam's first authentication";
    ASSERT_EQ(State(), 5u);  // the join's confirm left the machine waiting for the authentication
    Confirm(35, 1);  // the retry keeps the fast-transition algorithm
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, AuthBody(kApA, 2));
}

TEST_F(ConnectControl, ARoamReassociates)
{
    // Linked to B; the OS's roam task disconnects and reconnects, through A (see Joined).
    Linked(kApB, "home");
    std::vector<Posted> roam = OsRoams();
    ASSERT_FALSE(roam.empty());
    EXPECT_EQ(roam.back().message, CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(port_->ConnectionFlags & 0x1u, 0u) << "the roam's disconnect";
    Joined(5);
    ASSERT_EQ(port_->ConnectConfig.RoamRequest, 1);
    Confirm(35, 0);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 1u);
    EXPECT_EQ(posted[0].message, 1u);  // reassociation
    EXPECT_EQ(posted[0].body, AssocBody(kApA, 0x1531));
}

TEST_F(ConnectControl, ARefusedReassociationTriesTheNextRoamingCandidate)
{
    Joined(3);  // A and B are the roaming candidates; A refused with 17
    Confirm(38, 17);
    EXPECT_EQ(State(), 3u);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 1u);
    EXPECT_EQ(posted[0].message, 1u);  // reassociation
    EXPECT_EQ(posted[0].body, AssocBody(kApB, 0x0421 & 0x1533));  // the capability B's beacon announced
}

TEST_F(ConnectControl, WhenTheCandidatesAreUsedUpTheMachineWaitsWhereTheLastFailureCame)
{
    // The connect repeated the two candidates to five (A B A B A).
    Joined(2);
    ASSERT_EQ(adapter_->Mlme.ConnectCandidates.EntryCount, 5u);
    for (int joined = 1; joined < 5; ++joined) {
        Confirm(40, 16);  // a failure: the next is joined
        ASSERT_EQ(TakePosted().size(), 1u) << joined;
    }
    Confirm(40, 16);  // the fifth failed: nothing left
    EXPECT_EQ(State(), 2u);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(adapter_->Mlme.Cntl.CandidateIndex, 5u);
}

TEST_F(ConnectControl, AWpsAttemptGivesUpInsteadOfTryingTheNextCandidate)
{
    const UCHAR peer[6] = {0x02, 0x57, 0x50, 0x53, 0x00, 0x01};
    struct Case {
        ULONG state;
        ULONG message;
    } cases[] = {{2, 40}, {7, 35}, {6, 34}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ClearCandidates();
        Joined(c.state);
        // A WPS exchange on the port: the WPS start of a Wi-Fi Direct exchange (`P2pSetWps`) sets its
        // state and status, on a group's port; no Wi-Fi Direct group runs on this adapter. The peer
        // address the give-up posts has no writer (the WPS start keeps its peer in the group record).
        port_->WpsState = 3;
        port_->Mlme.Cntl.WpsStatus = 0;
        std::memcpy(port_->Mlme.Cntl.WpsPeerAddress, peer, 6);
        Confirm(c.message, 16);
        EXPECT_EQ(State(), 0u);
        EXPECT_EQ(port_->WpsState, 2u);
        EXPECT_EQ(port_->Mlme.Cntl.WpsStatus, 3u);
        auto posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].machine, 5u);
        EXPECT_EQ(posted[0].message, 0x0D810101u);
        EXPECT_EQ(posted[0].body, std::vector<UCHAR>(peer, peer + 6));
    }
    // A failed first authentication is still tried once more.
    ClearCandidates();
    Joined(5);
    port_->WpsState = 3;  // a WPS exchange: see above
    Confirm(35, 16);
    EXPECT_EQ(State(), 7u);
}

// The association response of group owner `bssid` (status 0, association id 1) with its rates and a
// Wi-Fi Direct element, taken by the association machine of `port`.
void ReceiveGroupOwnersAssociationResponse(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid)
{
    std::vector<UCHAR> response(24, 0);
    response[0] = 0x10;
    std::memcpy(&response[4], port->MacAddress, 6);
    std::memcpy(&response[10], bssid, 6);
    std::memcpy(&response[16], bssid, 6);
    const std::vector<UCHAR> body = {0x31, 0x04, 0x00, 0x00, 0x01, 0xC0, 1,    8,    0x8C, 0x12, 0x98, 0x24, 0xB0,
                                     0x48, 0x60, 0x6C, 221,  6,    0x50, 0x6F, 0x9A, 0x09, 2,    0x00};
    response.insert(response.end(), body.begin(), body.end());
    MLME_QUEUE_ELEM elem{};
    elem.PortIndex = port->PortNumber;
    elem.MsgLen = static_cast<ULONG>(response.size());
    std::memcpy(elem.Msg, response.data(), response.size());
    MlmeAssocPeerAssocRspAction(adapter, &elem);
}

void ConnectControl::JoinGroupOwnerA(const char* ssid)
{
    ASSERT_EQ(P2pDisconnectReset(adapter_, port_), STATUS_SUCCESS);
    ASSERT_EQ(port_->P2pConnectState, 13);
    GroupCandidates(ssid);
    ASSERT_NO_FATAL_FAILURE(AuthenticateAtGroupOwner());
    ReceiveGroupOwnersAssociationResponse(adapter_, port_, kApA);
    ASSERT_EQ(port_->P2pConnectState, 28);
}

// A Wi-Fi Direct client that lost its group owner and tries to join it again: when the second
// authentication is refused too, the client gives up only while the adapter still knows a group (its
// link down took the group owner's entry out of the group table); otherwise the next candidate is
// joined as on a station.
TEST_F(ConnectControl, AGroupClientGivesUpAfterTheSecondAuthenticationOnlyWhileAGroupIsKnown)
{
    const char* ssid = "DIRECT-qz";
    // The OS's Wi-Fi Direct device on port 2 and the group's client on port 3; the client's reset leaves
    // it idle, ready for its group.
    MP_PORT* device = CreatePort(2, 8);
    ASSERT_NE(device, nullptr);
    PP2P_CTRL_BLOCK block = adapter_->P2pBlock;
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->DevicePort, device);
    ASSERT_NO_FATAL_FAILURE(BecomeGroupClient(3));
    ASSERT_EQ(block->ClientPort, port_);
    ASSERT_NO_FATAL_FAILURE(JoinGroupOwnerA(ssid));
    std::vector<Posted> confirm = TakePosted();
    ASSERT_FALSE(confirm.empty());
    ASSERT_EQ(confirm.back().message, 34u);
    Deliver(confirm.back().message, confirm.back().body);
    ASSERT_EQ(State(), 0u);
    ASSERT_NE(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    // The group owner goes away: the link goes down.
    (void)MlmeCntLinkDown(port_, 0);
    TakePosted();
    ASSERT_EQ(port_->P2pConnectState, 28);

    struct Row {
        const char* what;
        bool groupKnown;
    } rows[] = {{"no group in the table", false}, {"the group owner's group in the table", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.groupKnown) {
            ASSERT_LT(P2pGroupTabInsert(adapter_, kApA, P2PSTATE_DISCOVERY, reinterpret_cast<const UCHAR*>(ssid), 9),
                      P2P_GROUP_TABLE_SIZE);
        }
        ASSERT_EQ(block->GroupEntryCount, row.groupKnown ? 1 : 0);
        ResetMachine();
        ASSERT_NO_FATAL_FAILURE(JoinGroupOwner());
        Confirm(35, 16);
        ASSERT_EQ(State(), 7u);
        TakePosted();  // the second authentication request
        Confirm(35, 16);
        std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        if (row.groupKnown) {
            EXPECT_EQ(State(), 0u);
            EXPECT_EQ(posted[0].machine, 5u);
            EXPECT_EQ(posted[0].message, 0x0D810101u);
        } else {
            EXPECT_EQ(State(), 2u);
            EXPECT_EQ(posted[0].machine, 4u);
            EXPECT_EQ(posted[0].body, JoinBody(1));  // B
        }
    }
}

// A refused association of a Wi-Fi Direct client in its formed group (state 28) gives the connection
// up only on the client port of the Wi-Fi Direct control block; a second client port, which the OS
// made while the block's client slot was taken, tries its candidate again as a station would.
class GroupClientAssociation : public ConnectControl, public ::testing::WithParamInterface<bool> {};

TEST_P(GroupClientAssociation, ARefusedAssociationGivesUpOnlyOnTheBlocksClientPort)
{
    const bool blockClient = GetParam();
    const char* ssid = "DIRECT-qz";
    // The OS's Wi-Fi Direct device on port 2; on the second-port row a client on port 3 takes the
    // block's client slot first. Then the client under test is made on port 4; its reset leaves it idle.
    ASSERT_NE(CreatePort(2, 8), nullptr);
    PP2P_CTRL_BLOCK block = adapter_->P2pBlock;
    ASSERT_NE(block, nullptr);
    if (!blockClient) {
        MP_PORT* first = CreatePort(3, 32);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(block->ClientPort, first);
    }
    ASSERT_NO_FATAL_FAILURE(BecomeGroupClient(4));
    ASSERT_EQ(block->ClientPort == port_, blockClient);
    ASSERT_NO_FATAL_FAILURE(JoinGroupOwnerA(ssid));
    // Then the group owner goes away and the link goes down.
    std::vector<Posted> confirm = TakePosted();
    ASSERT_FALSE(confirm.empty());
    Deliver(confirm.back().message, confirm.back().body);
    ASSERT_EQ(State(), 0u);
    (void)MlmeCntLinkDown(port_, 0);
    TakePosted();
    ASSERT_EQ(port_->P2pConnectState, 28);

    // The OS connects again; A refuses the association (status 17).
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAtGroupOwner());
    Confirm(34, 17);
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    if (blockClient) {
        EXPECT_EQ(State(), 0u);
        EXPECT_EQ(posted[0].machine, 5u);
        EXPECT_EQ(posted[0].message, 0x0D810101u);  // the give-up, with A's address
        EXPECT_EQ(posted[0].body, std::vector<UCHAR>(kApA, kApA + 6));
    } else {
        EXPECT_EQ(State(), 2u);
        EXPECT_EQ(posted[0].machine, 4u);
        EXPECT_EQ(posted[0].body, JoinBody(0)) << "a client port tries the same candidate again";
    }
}

INSTANTIATE_TEST_SUITE_P(ClientPorts, GroupClientAssociation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheBlocksClientPort" : "ASecondClientPort");
                         });

TEST_F(ConnectControl, AConnectWhileLinkedDisassociatesFirst)
{
    Linked(kApC, "office");
    SetDesiredSsid("home");
    AddCandidate(kApA);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepOldEntry, 1);  // another SSID: the old entry stays
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 1u);
    EXPECT_EQ(posted[0].message, 2u);
    EXPECT_EQ(posted[0].body, (std::vector<UCHAR>{kApC[0], kApC[1], kApC[2], kApC[3], kApC[4], kApC[5], 3, 0}));
}

TEST_F(ConnectControl, AConnectToTheSecuredAccessPointChangesNothing)
{
    WdiSetAuthenticationAlgorithm(adapter_, port_, 7);  // RSNA-PSK
    Linked(kApA, "home", true);
    Secured();
    SecuredCandidate(kApA);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 0u);
    EXPECT_TRUE(TakePosted().empty());

    // Keys never installed (the link down leaves the port unsecured, and the next link up does not
    // secure it): disassociate with reason 3 and connect again.
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    Linked(kApA, "home", true);
    SecuredCandidate(kApA);
    ASSERT_EQ(adapter_->Mlme.Cntl.PortSecured, 2);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepOldEntry, 0);  // same SSID
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, 2u);
    EXPECT_EQ(posted[0].body[6], 3);
}

TEST_F(ConnectControl, AnEmptyListScansFirstOnlyWithAutoReconnect)
{
    ASSERT_EQ(adapter_->WorkingCfg.AutoReconnect, 1);  // "AutoReconnect" default
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 10u);
    EXPECT_EQ(adapter_->Mlme.Scan.ConnectScan, 1);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 4u);
    EXPECT_EQ(posted[0].message, 0u);
    EXPECT_EQ(posted[0].body.size(), 1760u);

    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"AutoReconnect", 0}}));
    ASSERT_EQ(adapter_->WorkingCfg.AutoReconnect, 0);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(State(), 0u);
    EXPECT_TRUE(TakePosted().empty());
}

// The OS's connect request starts an attempt that keeps reconnecting; with "KeepReconnectCnt" 0 the
// first connect scan that finds nothing ends it as a failed connection.
TEST_F(ConnectControl, AConnectScanThatFindsNothingForgetsTheLastSsidWhenTheRetriesAreSpent)
{
    ASSERT_EQ(adapter_->WorkingCfg.KeepReconnectCnt, 0u);  // "KeepReconnectCnt" default
    // An OS scan request came first (56 bytes: any BSS type, active, no SSID list): the OS-scan byte
    // is set, and the confirm below clears it in every case. Its messages are dropped.
    UCHAR scan[56] = {};
    scan[0] = 3;
    scan[12] = 1;
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(MlmeScanRequest(adapter_, port_, scan, sizeof(scan), &written, &needed), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Mlme.Scan.OsScan, 1);
    TakePosted();
    ASSERT_EQ(MlmeConnectRequest(adapter_, port_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepReconnecting, 1);
    EXPECT_EQ(adapter_->Mlme.Cntl.ReconnectCount, 0u);
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0].message, CNTL_MSG_OID_CONNECT);
    // Nothing known of the SSID: the OS's connect scans for it first.
    Deliver(CNTL_MSG_OID_CONNECT);
    ASSERT_EQ(State(), 10u);
    EXPECT_EQ(adapter_->Mlme.Req.JoinSsidLen, 4) << "the attempt's SSID is the last one";
    TakePosted();
    ASSERT_EQ(adapter_->Mlme.Scan.OsScan, 1);
    ASSERT_EQ(port_->Ind.ConnectFailed, 0);
    Deliver(CNTL_MSG_SCAN_CONFIRM, {0, 0, 0, 0});
    // The attempt ends as a failed connection (the completion's record; this adapter runs no OS task
    // to receive it).
    EXPECT_EQ(port_->Ind.ConnectFailed, 1);
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(adapter_->Mlme.Cntl.KeepReconnecting, 0);
    EXPECT_EQ(adapter_->Mlme.Req.JoinSsidLen, 32);
    EXPECT_EQ(adapter_->Mlme.Req.JoinSsid[0], 0);
    EXPECT_EQ(adapter_->Mlme.Scan.OsScan, 0);
}

TEST_F(ConnectControl, ABeaconLossReconnectionStartsWithAnotherAccessPoint)
{
    AddCandidate(kApA);
    AddCandidate(kApB);
    // The connect's pick after a beacon loss compares the candidates with the port's BSSID while the
    // port is not linked. No step reaches that state: every link down clears the port's BSSID, and a
    // connect while linked disassociates first (the reconnection the OS gets is below). The BSSID, the
    // marker of the beacon time-out and the roam request of the OS's roam task are written.
    std::memcpy(port_->Bssid, kApA, 6);
    port_->Mlme.Cntl.BeaconLossMarker = 1;
    port_->ConnectConfig.RoamRequest = 1;
    Deliver(CNTL_MSG_OID_CONNECT);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, JoinBody(1));
}

// A link to A whose beacons are lost (the firmware's beacon time-out of the port's BSS, with the
// beacon-loss roam of "Hlk_feature_optional" bit 0x20): A leaves the roaming candidates, so the roam's
// reconnection (the OS's roam task disconnects, then connects) joins B, the other access point.
TEST_F(ConnectControl, ABeaconLossRoamReconnectsToTheOtherAccessPoint)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Hlk_feature_optional", 0x20}}));
    Linked(kApA, "home");
    AddCandidate(kApA);
    AddCandidate(kApB);
    // The event view: the 12-byte header (its length) and the payload, BSS index and reason.
    std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET, 0);
    view[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 2;
    view[FW_EVENT_VIEW_ID_OFFSET] = 0x13;
    view.push_back(port_->BssIndex);
    view.push_back(0);
    ProcessBssBeaconTimeout(adapter_, view.data());
    EXPECT_EQ(port_->Mlme.Cntl.BeaconLossMarker, 1);
    EXPECT_EQ(port_->Ind.BeaconLost, 1);
    EXPECT_EQ(RepositTableGet(adapter_)->RepositCount, 1u) << "A is no roaming candidate any more";
    // The OS's roam task: its roam request, its disconnect, then its connect.
    std::vector<Posted> roam = OsRoams();
    ASSERT_FALSE(roam.empty());
    ASSERT_EQ(roam.back().message, CNTL_MSG_OID_CONNECT);
    ASSERT_EQ(port_->ConnectionFlags & 0x1u, 0u);
    Deliver(CNTL_MSG_OID_CONNECT);
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0].machine, 4u);
    RunJoinRequest(posted[0]);
    EXPECT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kApB, 6), 0);
}

TEST_F(ConnectControl, TheOsBssidChoosesTheFirstCandidate)
{
    AddCandidate(kApA);
    AddCandidate(kApB);
    AddCandidate(kApC);
    // No step of the driver stores a BSSID the OS desires here (only the reset target's FF:FF:...):
    // the choice is pinned with the BSSID written.
    std::memcpy(port_->Mlme.Req.DesiredBssid, kApC, 6);
    Deliver(CNTL_MSG_OID_CONNECT);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, JoinBody(2));
}

TEST_F(ConnectControl, AResetConnectTargetLetsTheNextConnectStartWithTheBestCandidate)
{
    AddCandidate(kApA);
    AddCandidate(kApB);
    AddCandidate(kApC);
    std::memcpy(port_->Mlme.Req.DesiredBssid, kApC, 6);  // no writer: see TheOsBssidChoosesTheFirstCandidate
    port_->Mlme.Req.DesiredBssidFollow[0] = 0;  // a mark the reset must replace
    port_->Mlme.Req.DesiredBssidFollow[1] = 0;  // a mark the reset must replace
    MlmeCntlResetConnectTarget(adapter_);
    const UCHAR any[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(port_->Mlme.Req.DesiredBssid, any, 6), 0);
    EXPECT_EQ(port_->Mlme.Req.DesiredBssidFollow[0], 1);
    EXPECT_EQ(port_->Mlme.Req.DesiredBssidFollow[1], 1);
    Deliver(CNTL_MSG_OID_CONNECT);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, JoinBody(0)) << "the OS's access point is forgotten";
}

TEST_F(ConnectControl, AnAssociationDelayOfUnderOneSecondDoesNotDelayTheJoin)
{
    // Linked to B, the OS roams: its disconnect's link down records B as the previous link.
    Linked(kApB, "home");
    ASSERT_FALSE(OsRoams().empty());
    MLME_CNTL_PORT_BLOCK& p = port_->Mlme.Cntl;
    ASSERT_EQ(std::memcmp(p.PrevLinkBssid, kApB, 6), 0);
    kshim::host::ClockSetManual();
    AddCandidate(kApA);
    MlmeCntlSetAssocDelay(port_, kApA, 1);
    kshim::host::ClockAdvanceMs(500);  // half a second ago
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_EQ(TakePosted().size(), 1u);

    // Three seconds still to wait: no join now.
    ResetMachine();
    MlmeCntlSetAssocDelay(port_, kApA, 3);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(MlmePortFreeTimer(adapter_, port_), STATUS_SUCCESS);
    kshim::host::ClockSetAuto();
}

// An access point that refused the station with a retry delay of 3 s: the roam toward it waits on its
// association-delay timer, then the candidate is joined and the record is forgotten.
TEST_F(ConnectControl, TheAssociationDelayEndsOnItsTimerAndTheCandidateIsJoined)
{
    // The MLME start bound the port's timers to the fixture's framework device.
    // Linked to B, the OS roams: its disconnect's link down records B as the previous link.
    Linked(kApB, "home");
    ASSERT_FALSE(OsRoams().empty());
    AddCandidate(kApA);
    MLME_CNTL_PORT_BLOCK& p = port_->Mlme.Cntl;
    ASSERT_EQ(std::memcmp(p.PrevLinkBssid, kApB, 6), 0);
    kshim::host::ClockSetManual();
    MlmeCntlSetAssocDelay(port_, kApA, 3);
    EXPECT_EQ(p.AssocDelay.Valid, 1);
    Deliver(CNTL_MSG_OID_CONNECT);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_EQ(port_->Action.MboAssocDelayTimer.PeriodMs, 3000u) << "armed for the 3 s";
    kshim::host::ClockAdvanceMs(2999);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(TakePosted().empty()) << "still within the access point's delay";
    kshim::host::ClockAdvanceMs(1);
    EXPECT_TRUE(qzl_test::Settle());
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 5u);
    EXPECT_EQ(p.AssocDelay.Valid, 0) << "the record is forgotten when the delay ends";
    Deliver(posted[0].message);
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 4u) << "the join goes to the sync machine";
    EXPECT_EQ(posted[0].body, JoinBody(0));

    // The same end through the connection-request delay timer.
    ResetMachine();
    MlmeCntlSetAssocDelay(port_, kApA, 1);
    EXPECT_EQ(PlatformSetTimer(port_, &port_->Mlme.Conn.ConnectionReqDelayTimer, 1000), STATUS_SUCCESS);
    kshim::host::ClockAdvanceMs(1000);
    EXPECT_TRUE(qzl_test::Settle());
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 5u);
    EXPECT_EQ(p.AssocDelay.Valid, 0);
    EXPECT_EQ(MlmePortFreeTimer(adapter_, port_), STATUS_SUCCESS);
    kshim::host::ClockSetAuto();
}

// The tool's MBO record: the non-preferred channel list keeps ten entries {channel, preference 0 or 1,
// operating class, reason}; the preferred BSSID ignores all-zero bytes; the WNM notification goes to
// the action machine only for the connected MBO access point. A record under 7 bytes is refused.
TEST_F(ConnectControl, TheToolsMboRecordKeepsTenChannelsAndNotifiesOnlyTheConnectedAccessPoint)
{
    auto run = [&](std::vector<UCHAR> record, ULONG length = 7) {
        record.resize(7, 0);
        ULONG written = 0;
        ULONG needed = 0;
        return FuncSetMbo(adapter_, nullptr, record.data(), length, &written, &needed);
    };
    const MLME_SCAN_STATE& scan = adapter_->Mlme.Scan;
    for (UCHAR i = 0; i < 11; ++i) {
        EXPECT_EQ(run({2, static_cast<UCHAR>(36 + 4 * i), 1, 115, 0}), STATUS_SUCCESS);
    }
    EXPECT_EQ(scan.NonPrefCount, 10);
    EXPECT_EQ(scan.NonPref[9][0], 72);
    (void)run({1});
    EXPECT_EQ(scan.NonPrefCount, 0);
    (void)run({2, 36, 2, 115, 0});  // preference 2
    (void)run({2, 0, 1, 115, 0});   // no channel
    EXPECT_EQ(scan.NonPrefCount, 0);
    (void)run({3, 0, 0, 0, 0, 0, 0});
    const UCHAR zero[6] = {};
    EXPECT_EQ(std::memcmp(port_->Ind.RoamTarget, zero, 6), 0);
    (void)run({3, kApB[0], kApB[1], kApB[2], kApB[3], kApB[4], kApB[5]});
    EXPECT_EQ(std::memcmp(port_->Ind.RoamTarget, kApB, 6), 0);
    (void)run({1});
    EXPECT_EQ(std::memcmp(port_->Ind.RoamTarget, zero, 6), 0);

    // A linked to with its beacon announcing MBO-OCE (the join's beacon step records it).
    Linked(kApA, "home", false, true);
    ASSERT_EQ(adapter_->Mlme.JoinMboOce, 1);
    (void)run({4, kApB[0], kApB[1], kApB[2], kApB[3], kApB[4], kApB[5]});
    EXPECT_TRUE(TakePosted().empty()) << "not the connected access point";
    (void)run({4, kApA[0], kApA[1], kApA[2], kApA[3], kApA[4], kApA[5]});
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 8u);
    EXPECT_EQ(posted[0].body, std::vector<UCHAR>(kApA, kApA + 6));
    // A linked to again, its beacon without the element.
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    Linked(kApA, "home");
    ASSERT_EQ(adapter_->Mlme.JoinMboOce, 0);
    (void)run({4, kApA[0], kApA[1], kApA[2], kApA[3], kApA[4], kApA[5]});
    EXPECT_TRUE(TakePosted().empty()) << "not an MBO access point";
    EXPECT_NE(run({1}, 6), STATUS_SUCCESS);
}

// A delay of 0 seconds records nothing.
TEST_F(ConnectControl, ARetryDelayOfZeroRecordsNothing)
{
    MlmeCntlSetAssocDelay(port_, kApA, 0);
    EXPECT_EQ(port_->Mlme.Cntl.AssocDelay.Valid, 0);
}

TEST_F(ConnectControl, AResetRequestRestartsTheMachinesAndDropsTheElement)
{
    Joined(6);
    MlmeCntlSetSmReset(adapter_, port_);
    Confirm(34, 0);
    EXPECT_EQ(port_->Mlme.CntlMachine.ResetRequest.load(), 0);
    EXPECT_EQ(State(), 0u);
    EXPECT_TRUE(TakePosted().empty());
    // The wait for a reset the machine took says so at once.
    EXPECT_TRUE(MlmeCntlWaitSmResetDone(adapter_, port_));
}

TEST_F(ConnectControl, WaitingForTheResetPollsFiftyTimesTenMilliseconds)
{
    kshim::host::ClockSetManual();
    const int64_t start = kshim::host::ClockNow();
    MlmeCntlSetSmReset(adapter_, port_);
    EXPECT_EQ(port_->Mlme.CntlMachine.ResetRequest.load(), 1);
    std::atomic<bool> done{false};
    std::atomic<BOOLEAN> result{TRUE};
    kshim::host::SimThread waiter([&] {
        result = MlmeCntlWaitSmResetDone(adapter_, port_);
        done = true;
    });
    // Each poll sleeps 10 ms: 49 of them pass with the waiter still asleep, the 50th ends the wait.
    for (int poll = 0; poll < 50; ++poll) {
        ASSERT_TRUE(kshim::host::WaitBlockedAt("sleep")) << "poll " << poll;
        ASSERT_FALSE(done.load()) << "poll " << poll;
        kshim::host::ClockAdvanceMs(10);
        ASSERT_TRUE(kshim::host::WaitIdle());
    }
    waiter.Join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(result.load());
    EXPECT_EQ(kshim::host::ClockNow() - start, 500 * 10000);
    MlmeCntlSetSmReset(adapter_, nullptr);  // traced only
    kshim::host::ClockSetAuto();  // the halt at tear-down waits on the clock
}

TEST_F(ConnectControl, AConfirmWithoutItsStatusIsDropped)
{
    Joined(6);
    Deliver(34, {0});  // one byte: no u16 status
    EXPECT_EQ(State(), 6u);
    EXPECT_TRUE(TakePosted().empty());
}

}  // namespace
}  // namespace cntltest
