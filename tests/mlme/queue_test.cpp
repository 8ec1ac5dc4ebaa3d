// The MLME queue: limits, refusals, the frame classifier and what a received element carries.
#include "Common/mlme/mlmeaction_types.h"
#include "Common/mlme/mlmereq.h"
#include "mlme/mlme_fixture.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdimain.h"
#include "kshim/host/wifi.h"
#include "support/join_steps.h"
#include "support/crossings.h"
#include "support/protected_link.h"

namespace mlmetest {
namespace {

using MM = std::pair<ULONG, ULONG>;

class MlmeQueue : public MlmeTest {
protected:
    // The configuration comes from the driver's own read of the device's registry, at its defaults.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        MlmeTest::SetUp();
        StartMlme();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        port0_ = adapter_->PortList[0];
        station1_ = CreatePort(1, 2);
    }

    BOOLEAN Recv(MP_PORT* port, const std::vector<UCHAR>& frame)
    {
        return MlmeEnqueueForRecv(adapter_, port, 5, 0xD0, 0xD1, 0xD2, static_cast<ULONG>(frame.size()), frame.data());
    }

    // The (machine, message) a received frame is queued with; (0, 0) when dropped.
    std::pair<ULONG, ULONG> Classified(MP_PORT* port, const std::vector<UCHAR>& frame)
    {
        ULONG before = Queued();
        if (!Recv(port, frame)) {
            EXPECT_EQ(Queued(), before);
            return {0, 0};
        }
        MLME_QUEUE_ELEM* last = QueuedElements().back();
        std::pair<ULONG, ULONG> result{last->Machine, last->MsgType};
        DrainWithoutRunning();
        return result;
    }

    void DrainWithoutRunning()
    {
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
    }

    // The port linked to the access point through the join, its association response and link up (when
    // not linked already; what they queued is dropped).
    void LinkToAp(MP_PORT* port)
    {
        if ((port->ConnectionFlags & PORT_STATUS_INFRA_LINK_UP) == 0) {
            qzl_test::Associate(adapter_, port, kAp);
            DrainWithoutRunning();
            ASSERT_NE(port->ConnectionFlags & PORT_STATUS_INFRA_LINK_UP, 0u);
        }
    }

    // A port with management-frame protection that an unprotected deauthentication may question: linked
    // to the access point; RSNA-PSK with CCMP and protection on through the OS's connect request (the
    // adapter's MFPC), the access point's MFPC through the connect machine's try of its RSN candidate,
    // the port secured by the installation of the pairwise key.
    void MakePmfLink(MP_PORT* port)
    {
        ASSERT_NO_FATAL_FAILURE(LinkToAp(port));
        ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port, 7, 4, 1));
        ASSERT_NO_FATAL_FAILURE(qzl_test::TryRsnCandidate(adapter_, port, kAp, 0x0080));
        ASSERT_NO_FATAL_FAILURE(qzl_test::InstallPairwiseKey(adapter_, port, kAp));
    }

    // The OS's task `id` recorded as pending, as the task intake records it while the task runs.
    void TaskPending(uint16_t id)
    {
        TaskEnded();
        task_ = kshim::host::NewWdiRequest(id, kshim::host::WdiMessage(0, 1), 64);
        ASSERT_EQ(WdiUpdateCntlBlock(adapter_, kshim::host::WdiRequestHandle(task_), WdiFindTaskRow(id)), STATUS_SUCCESS);
        ASSERT_EQ(adapter_->Wdi.CntlBlock.TaskPending, 1);
        ASSERT_EQ(adapter_->Wdi.CntlBlock.PendingMessageId, id);
    }
    // The task's end: the intake forgets it and the OS's request completes.
    void TaskEnded()
    {
        (void)WdiUpdateCntlBlock(adapter_, nullptr, WDI_TASK_ROW_NONE);
        if (task_.record != nullptr) {
            WifiRequestComplete(kshim::host::WdiRequestHandle(task_), STATUS_SUCCESS, 0);
            task_ = {};
        }
    }
    void TearDown() override
    {
        TaskEnded();
        MlmeTest::TearDown();
    }

    // The link down of the port, as the connect machine runs it.
    void Unlink(MP_PORT* port)
    {
        ASSERT_EQ(MlmeCntLinkDown(port, 0), STATUS_SUCCESS);
        DrainWithoutRunning();
        ASSERT_EQ(port->ConnectionFlags & PORT_STATUS_INFRA_LINK_UP, 0u);
    }

    MP_PORT* port0_ = nullptr;
    MP_PORT* station1_ = nullptr;
    kshim::host::WdiRequest task_;
};

std::vector<UCHAR> Auth(USHORT seq) { return MgmtFrame(11, {0, 0, static_cast<UCHAR>(seq), 0, 0, 0}); }
std::vector<UCHAR> Deauth(USHORT reason, const UCHAR* addr1 = kAp, UCHAR flags = 0)
{
    return MgmtFrame(12, {static_cast<UCHAR>(reason), 0}, addr1, flags);
}
std::vector<UCHAR> Action(UCHAR category, UCHAR code = 0, UCHAR token = 0)
{
    return MgmtFrame(13, {category, code, token, 0});
}

TEST_F(MlmeQueue, ReceivedFramesStopAt197InternalMessagesAt200)
{
    const std::vector<UCHAR> beacon = MgmtFrame(8, std::vector<UCHAR>(12, 0));
    for (int i = 0; i < 197; ++i) {
        ASSERT_TRUE(Recv(port0_, beacon)) << i;
    }
    EXPECT_FALSE(Recv(port0_, beacon));
    EXPECT_EQ(Queued(), 197u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 0, 0, nullptr)) << i;
    }
    EXPECT_TRUE(MlmeQueueFull(&adapter_->Mlme.Queue));
    EXPECT_FALSE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 0, 0, nullptr));
    EXPECT_EQ(Queued(), 200u);
    DrainWithoutRunning();
}

TEST_F(MlmeQueue, AnElementStillInUseIsNotOverwritten)
{
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    PMLME_QUEUE_ELEM running = nullptr;
    ASSERT_TRUE(MlmeDequeue(&adapter_->Mlme.Queue, &running));  // taken, its action still runs
    for (int i = 0; i < 199; ++i) {
        ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 2, 0, nullptr)) << i;
    }
    EXPECT_EQ(Queued(), 199u);
    EXPECT_FALSE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 2, 0, nullptr));
    MlmeQueueReleaseElem(&adapter_->Mlme.Queue, running);
    EXPECT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 2, 0, nullptr));
    DrainWithoutRunning();
}

TEST_F(MlmeQueue, BodiesUpTo2048BytesAreAccepted)
{
    std::vector<UCHAR> body(2049, 0x5A);
    EXPECT_FALSE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 0, 2049, body.data()));
    std::vector<UCHAR> frame = MgmtFrame(8, std::vector<UCHAR>(2049 - 24, 0));
    EXPECT_FALSE(Recv(port0_, frame));
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 0, 2048, body.data()));
    frame.pop_back();
    EXPECT_TRUE(Recv(port0_, frame));
    auto elems = QueuedElements();
    ASSERT_EQ(elems.size(), 2u);
    EXPECT_EQ(elems[0]->MsgLen, 2048u);
    EXPECT_EQ(elems[0]->Msg[2047], 0x5A);
    EXPECT_EQ(elems[1]->MsgLen, 2048u);
    DrainWithoutRunning();
}

TEST_F(MlmeQueue, StationFrameClassification)
{
    struct Case {
        const char* what;
        std::vector<UCHAR> frame;
        int port;
        ULONG machine;
        ULONG message;
    };
    const std::vector<Case> cases = {
        {"association request", MgmtFrame(0), 1, 1, 4},
        {"association response", MgmtFrame(1), 0, 1, 5},
        {"reassociation request", MgmtFrame(2), 1, 1, 6},
        {"reassociation response", MgmtFrame(3), 0, 1, 7},
        {"probe request on port 0", MgmtFrame(4), 0, 0, 0},
        {"probe request on port 1", MgmtFrame(4), 1, 4, 9},
        {"probe response", MgmtFrame(5), 0, 4, 4},
        {"subtype 6", MgmtFrame(6), 0, 0, 0},
        {"subtype 7", MgmtFrame(7), 0, 0, 0},
        {"beacon", MgmtFrame(8), 0, 4, 3},
        {"ATIM", MgmtFrame(9), 0, 4, 5},
        {"disassociation", MgmtFrame(10), 0, 1, 3},
        {"authentication 1", Auth(1), 0, 3, 1},
        {"authentication 2", Auth(2), 0, 2, 1},
        {"authentication 3", Auth(3), 0, 3, 1},
        {"authentication 4", Auth(4), 0, 2, 1},
        {"authentication 5", Auth(5), 0, 0, 0},
        {"deauthentication", Deauth(3), 0, 3, 2},
        {"action category 127", Action(127), 0, 0, 0},
        {"action category 255 (127 with bit 7)", Action(255), 0, 0, 0},
        {"action category 126", Action(126), 0, 8, 13},
        {"action category 10", Action(10), 0, 8, 10},
        {"action category 21", Action(21), 0, 8, 21},
        {"action category 22", Action(22), 0, 8, 13},
        {"action category 0x84", Action(0x84), 0, 8, 4},
        {"action no-ack category 3", MgmtFrame(14, {3, 0}), 0, 8, 3},
        {"action category 9 on port 0", Action(9), 0, 0, 0},
        {"action category 9 on port 1", Action(9), 1, 8, 9},
        {"direct link 0", Action(2, 0), 0, 7, 1},
        {"direct link 1", Action(2, 1), 0, 7, 2},
        {"direct link 2", Action(2, 2), 0, 7, 4},
        {"direct link 3", Action(2, 3), 0, 0, 0},
        {"SA Query request", Action(8, 0), 0, 18, 1},
        {"SA Query response", Action(8, 1), 0, 18, 2},
        {"SA Query 2", Action(8, 2), 0, 0, 0},
        {"control frame", {0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
        {"data frame", {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MP_PORT* port = c.port == 0 ? port0_ : station1_;
        auto got = Classified(port, c.frame);
        EXPECT_EQ(got.first, c.machine) << c.what;
        EXPECT_EQ(got.second, c.message) << c.what;
    }
}

TEST_F(MlmeQueue, SaeAuthenticationFramesGoToTheSaeMachine)
{
    // Written: the association's refusal of a cached PMKID (status 53) sets it, after an SAE connect.
    port0_->Mlme.Cntl.FullSaeNeeded = 1;
    EXPECT_EQ(Classified(port0_, Auth(1)), MM(20, 1));
    EXPECT_EQ(Classified(port0_, Auth(3)), MM(20, 1));
    EXPECT_EQ(Classified(port0_, Auth(2)), MM(20, 3));
    EXPECT_EQ(Classified(port0_, Auth(4)), MM(20, 3));
    EXPECT_EQ(Classified(port0_, Auth(0)), MM(0, 0));
}

TEST_F(MlmeQueue, AnUnprotectedDeauthenticationOfAProtectedLinkStartsAnSaQuery)
{
    MakePmfLink(port0_);
    EXPECT_EQ(Classified(port0_, Deauth(7)), MM(18, 0));
    EXPECT_EQ(Classified(port0_, Deauth(6)), MM(18, 0));

    // Each condition that fails sends the frame to the ordinary deauthentication.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<UCHAR> frame;
    };
    const std::vector<Case> cases = {
        {"reason 3", [] {}, Deauth(3)},
        {"protected frame", [] {}, Deauth(7, kAp, 0x40)},
        {"group address", [] {}, Deauth(7, kBroadcast)},
        {"adapter not capable", [this] { qzl_test::OsConnect(adapter_, port0_, 7, 4, 0); }, Deauth(7)},
        {"access point not capable", [this] { qzl_test::TryRsnCandidate(adapter_, port0_, kAp, 0); }, Deauth(7)},
        // Linked again after a link down, the new association's key not yet installed.
        {"port not secured",
         [this] {
             Unlink(port0_);
             LinkToAp(port0_);
             ASSERT_EQ(adapter_->Mlme.Cntl.PortSecured, 2);
         },
         Deauth(7)},
        {"TKIP without SAE", [this] { WdiSettUnicastCipherAlgorithm(adapter_, port0_, 2); }, Deauth(7)},
        {"not connected", [this] { Unlink(port0_); }, Deauth(7)},
        // The OS's disconnect task recorded as pending by the task intake (the frame comes meanwhile).
        {"the OS's disconnect task pending", [this] { TaskPending(8); }, Deauth(7)},
        // The OS's connect request, then its disconnect request (the link already down here, so it
        // ends at once): the port's status word shows the disconnect requested and done (0x04, 0x08).
        // Last: the word keeps them until the next connect request.
        {"disconnect requested",
         [this] {
             Unlink(port0_);
             ASSERT_EQ(MlmeConnectRequest(adapter_, port0_), STATUS_SUCCESS);
             DrainWithoutRunning();
             ULONG written = 0;
             ULONG needed = 0;
             ASSERT_EQ(DisconnectRequest(adapter_, port0_, &written, &needed, 0, nullptr), STATUS_SUCCESS);
             ASSERT_EQ(port0_->Mlme.StatusWord, 0x0Cu);
             // Linked and secured again, without a connect request (which would clear the word).
             LinkToAp(port0_);
             qzl_test::InstallPairwiseKey(adapter_, port0_, kAp);
         },
         Deauth(7)},
    };
    for (const Case& c : cases) {
        MakePmfLink(port0_);
        ASSERT_EQ(port0_->Mlme.StatusWord, 0u) << c.what;
        TaskEnded();
        c.change();
        ASSERT_FALSE(HasFatalFailure()) << c.what;
        EXPECT_EQ(Classified(port0_, c.frame), MM(3, 2)) << c.what;
    }
    // The next connect request clears the word (no routine sets its bit 0x10): the SA Query again.
    MakePmfLink(port0_);
    ASSERT_EQ(MlmeConnectRequest(adapter_, port0_), STATUS_SUCCESS);
    DrainWithoutRunning();
    ASSERT_EQ(port0_->Mlme.StatusWord, 0u);
    EXPECT_EQ(Classified(port0_, Deauth(7)), MM(18, 0));
    // Another pending task (the OS's connect) leaves the SA Query.
    TaskPending(6);
    EXPECT_EQ(Classified(port0_, Deauth(7)), MM(18, 0));
    TaskEnded();

    // The suites of protected management frames stand in for CCMP.
    for (ULONG auth : {8u, 9u, 0x80000006u}) {
        MakePmfLink(port0_);
        ASSERT_EQ(port0_->Mlme.StatusWord, 0u);
        WdiSetAuthenticationAlgorithm(adapter_, port0_, auth);
        WdiSettUnicastCipherAlgorithm(adapter_, port0_, 2);
        ASSERT_EQ(port0_->Mlme.AuthAlgorithm, auth);
        EXPECT_EQ(Classified(port0_, Deauth(7)), MM(18, 0)) << auth;
    }
}

TEST_F(MlmeQueue, FramesTooShortForTheFieldReadAreDropped)
{
    struct Case {
        const char* what;
        std::vector<UCHAR> frame;
    };
    const std::vector<Case> cases = {
        {"header cut", [] { auto f = MgmtFrame(8); f.resize(23); return f; }()},
        {"authentication without sequence", MgmtFrame(11, {0, 0, 1})},
        {"deauthentication without reason", MgmtFrame(12, {7})},
        {"action without category", MgmtFrame(13)},
        {"SA Query without action", MgmtFrame(13, {8})},
        {"direct link without action", MgmtFrame(13, {2})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Classified(station1_, c.frame), MM(0, 0)) << c.what;
    }
    EXPECT_EQ(Classified(station1_, MgmtFrame(13, {10})), MM(8, 10));  // category alone suffices
}

// The action machine's own message 19 is numbered above every category (0x100 + 19), so that a
// received frame of category 19 cannot pass for it. The awaited answer is the one that carries the
// dialog token of the frame the OS sent: the OS takes the port's next token (the next-token property's
// routine; 7 after seven requests) before it sends its frame.
TEST_F(MlmeQueue, APublicActionFrameThatIsNotTheAwaitedAnswerBecomesMessage19)
{
    UCHAR token = 0;
    for (int i = 0; i < 7; ++i) {
        token = NdisWdiGenerateActionDialogToken(port0_);
    }
    ASSERT_EQ(token, 7);
    // The port's action machine waits in Sent. Written: the machine enters it when it sends the OS's
    // frame (message 15), and sending needs the bus layer, which this adapter has not.
    port0_->Mlme.ActionMachine.CurrentState = ACTION_STATE_SENT;
    EXPECT_EQ(Classified(port0_, Action(4, 0x0A, 8)), MM(8, 0x100 + 19));
    EXPECT_EQ(Classified(port0_, Action(4, 0x0A, 7)), MM(8, 4));     // the awaited token
    EXPECT_EQ(Classified(port0_, Action(4, 0x22, 8)), MM(8, 4));     // comeback answer
    EXPECT_EQ(Classified(port0_, Action(0x84, 0x0A, 8)), MM(8, 0x100 + 19)); // bit 7 of the category
    EXPECT_EQ(Classified(port0_, MgmtFrame(5, {0, 0, 8})), MM(4, 4)); // a probe response stays
    // The dwell time-out (message 16) ends the exchange: idle again, every public action frame is one.
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_ACTION_STATE_MACHINE, ACTION_MSG_TIMEOUT, 0, nullptr));
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(StateMachineGetState(&port0_->Mlme.ActionMachine), static_cast<ULONG>(ACTION_STATE_IDLE));
    EXPECT_EQ(Classified(port0_, Action(4, 0x0A, 8)), MM(8, 4));
}

// The band and channel of the last received frame are written: the receive path takes them from the
// chip's receive descriptor before it hands the frame to the MLME, which these tests call directly.
TEST_F(MlmeQueue, GroupAddressedBeaconsOf6GHzReachOnlyPort0)
{
    adapter_->LastRxBand = BAND_6G;
    EXPECT_EQ(Classified(station1_, MgmtFrame(8, {}, kBroadcast)), MM(0, 0));
    EXPECT_EQ(Classified(station1_, MgmtFrame(5, {}, kBroadcast)), MM(0, 0));
    EXPECT_EQ(Classified(station1_, MgmtFrame(8)), MM(4, 3));
    EXPECT_EQ(Classified(port0_, MgmtFrame(8, {}, kBroadcast)), MM(4, 3));
    adapter_->LastRxBand = BAND_5G;
    EXPECT_EQ(Classified(station1_, MgmtFrame(8, {}, kBroadcast)), MM(4, 3));
}

TEST_F(MlmeQueue, AccessPointPortsUseTheirOwnClassifier)
{
    MP_PORT* ap = CreatePort(2, 1);
    PORT_SSID_RECORD ssid{4, {'q', 'z', 'a', 'p'}};
    WdiSetDesiredSsidList(adapter_, ap, &ssid);  // the OS's SSID starts the access point
    // An association request goes to the access point's association machine (10, message 2), not to
    // the station's (1, message 4); a beacon reaches no machine of an access-point port.
    EXPECT_TRUE(Recv(ap, MgmtFrame(0)));
    EXPECT_FALSE(Recv(ap, MgmtFrame(8, {1, 2, 3})));
    auto elems = QueuedElements();
    ASSERT_EQ(elems.size(), 1u);
    EXPECT_EQ(elems[0]->Machine, 10u);
    EXPECT_EQ(elems[0]->MsgType, 2u);
    EXPECT_EQ(elems[0]->PortIndex, 2u);
    DrainWithoutRunning();
}

TEST_F(MlmeQueue, WhatAReceivedAndAnInternalElementCarry)
{
    adapter_->LastRxBand = BAND_5G;
    adapter_->LastRxChannel = 149;
    std::vector<UCHAR> beacon = MgmtFrame(8, {1, 2, 3});
    ASSERT_TRUE(Recv(station1_, beacon));
    const UCHAR body[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(MlmeEnqueue(adapter_, station1_, MLME_ASSOC_STATE_MACHINE, MT2_MLME_DISASSOC_REQ, 8, body));
    auto elems = QueuedElements();
    ASSERT_EQ(elems.size(), 2u);
    const MLME_QUEUE_ELEM* rx = elems[0];
    EXPECT_EQ(rx->PortIndex, 1u);
    EXPECT_EQ(rx->WlanIdx, 5);
    EXPECT_EQ(rx->Rssi0, 0xD0);
    EXPECT_EQ(rx->Rssi1, 0xD1);
    EXPECT_EQ(rx->Rssi2, 0xD2);
    EXPECT_EQ(rx->Band, BAND_5G);
    EXPECT_EQ(rx->Channel, 149);
    EXPECT_EQ(rx->Occupied, 1);
    ASSERT_EQ(rx->MsgLen, beacon.size());
    EXPECT_EQ(0, std::memcmp(rx->Msg, beacon.data(), beacon.size()));
    const MLME_QUEUE_ELEM* internal = elems[1];
    EXPECT_EQ(internal->Machine, 1u);
    EXPECT_EQ(internal->MsgType, 2u);
    EXPECT_EQ(internal->Channel, station1_->Channel.PrimaryChannel);
    EXPECT_EQ(internal->MsgLen, 8u);
    EXPECT_EQ(0, std::memcmp(internal->Msg, body, 8));
    DrainWithoutRunning();
}

TEST_F(MlmeQueue, AdapterStatesThatRefuseMessages)
{
    struct Case {
        ULONG flag;
        bool internalAccepted;
        bool receivedAccepted;
    };
    const Case cases[] = {
        {ADAPTER_FLAG_HALT_IN_PROGRESS, false, false},
        {ADAPTER_FLAG_NOT_RESPONDING, false, false},
        {ADAPTER_FLAG_PCI_SUSPENDED, false, false},
        {ADAPTER_FLAG_MLME_RESTARTING, true, false},
        {ADAPTER_FLAG_SCANNING, true, true},
    };
    for (const Case& c : cases) {
        AdapterSetFlag(adapter_, c.flag, "test");
        EXPECT_EQ(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 0, 0, nullptr) != FALSE, c.internalAccepted)
            << std::hex << c.flag;
        EXPECT_EQ(Recv(port0_, MgmtFrame(8)) != FALSE, c.receivedAccepted) << std::hex << c.flag;
        AdapterClearFlag(adapter_, c.flag, "test");
        DrainWithoutRunning();
    }
}

TEST_F(MlmeQueue, TheRingWrapsAndKeepsTheOrder)
{
    PMLME_QUEUE q = &adapter_->Mlme.Queue;
    for (ULONG round = 0; round < 450; ++round) {
        ULONG value = round;
        ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, round % 11, 4, &value));
        if (round % 3 == 2) {
            for (int i = 0; i < 2; ++i) {
                PMLME_QUEUE_ELEM elem = nullptr;
                ASSERT_TRUE(MlmeDequeue(q, &elem));
                MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
            }
        }
    }
    // 450 posted, 300 taken: the last 150 remain, oldest first.
    ASSERT_EQ(Queued(), 150u);
    ULONG expected = 300;
    PMLME_QUEUE_ELEM elem = nullptr;
    while (MlmeDequeue(q, &elem)) {
        ULONG value = 0;
        std::memcpy(&value, elem->Msg, 4);
        EXPECT_EQ(value, expected++);
        MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
    }
    EXPECT_TRUE(MlmeQueueEmpty(q));
}

}  // namespace
}  // namespace mlmetest
