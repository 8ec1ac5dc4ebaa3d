// The OS's public action frames on their way to the P2P command thread: the exchange state each send
// leaves, the resend slots of the send time-out, the configuration time-outs in 10 ms units, the frame
// kept for the machine with the signal posted, and the channel time asked for a peer the discovery table
// knows.
#include <cstring>

#include "Common/mlme/mlmemem.h"
#include "p2p/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "support/eventually.h"

namespace {

using p2ptest::Addr;
using p2ptest::P2pTest;

// Calls the OS send functions directly on a Wi-Fi Direct device port and checks what they leave
// behind: the state and settings on the port, the frame kept there, and the command at the tail of
// the queue. SetUp builds the ports and the channel plan, Request() supplies a valid request, and
// the tests vary a few of its fields before sending. The last test also fills the discovery table
// and counts the channel time requests. Port state carries over from one send to the next, so
// loops set what they depend on before each call.
class OsSend : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        station_ = Port(0, EXTSTA);
        device_ = Port(2, WFD_DEVICE);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {40, BAND_5G}});
        device_->P2pMsState = P2pMs_STATE_IDLE;
        device_->P2pListenChannel = 6;
        device_->P2pOpChannel = 6;
    }
    void TearDown() override
    {
        // The last send's frame is still attached to the device port when a test ends, so it is
        // released before the memory handler and the base fixture go.
        P2pMsFreeBuffer(&device_->P2pActSendFrame, &device_->P2pActSendFrameLen);
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }

    // Everything not set here stays zero: status 0, no group id and no vendor elements. The peer
    // is 02:11:22:33:44:01, the address the discovery test inserts, so the two must stay equal.
    P2P_MS_SEND_REQUEST Request(ULONG timeoutMs = 2000) const
    {
        P2P_MS_SEND_REQUEST r{};
        r.DialogToken = 0x21;
        const p2ptest::Address peer = Addr(0x01, 0x02);
        std::memcpy(r.PeerAddress, peer.data(), 6);
        r.SendTimeout = timeoutMs;
        r.GoConfigTimeoutMs = 250;
        r.ClientConfigTimeoutMs = 1000;
        return r;
    }
    // The P2P command the send posted last: its id and signal byte.
    std::pair<ULONG, UCHAR> LastPosted()
    {
        PCOMMAND_QUEUE queue = &Block()->CmdQueue;
        if (queue->Tail == nullptr) {
            // An empty queue gives a pair that no row can match, so a send that posted nothing
            // fails the comparison instead of dereferencing null.
            return {0, 0xFF};
        }
        // Byte 30 exists only from a payload length of 31 on. A shorter payload yields 0xFF, which
        // is no signal in the table.
        return {queue->Tail->CmdId, queue->Tail->PayloadLength > 30 ? queue->Tail->Payload[30] : UCHAR(0xFF)};
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(OsSend, EachSendLeavesItsExchangeStateAndPostsItsSignal)
{
    using Sender = NTSTATUS (*)(PMP_ADAPTER, PMP_PORT, const P2P_MS_SEND_REQUEST*);
    struct Case {
        const char* what;
        Sender send;
        UCHAR status;
        // Where a change is expected, the starting state differs from the final one, so a send
        // that leaves the state alone is caught. Status 1 keeps a negotiation response in progress
        // (43) but ends a confirmation (41). The 44 to 44 row shows that a discovery response does
        // not disturb an invitation.
        LONG before;
        LONG after;
        // Signal and subtype are equal in each row but are read from different places, the posted
        // command and the kept frame, so a mismatch between the two shows up.
        UCHAR signal;
        UCHAR subtype;
    } cases[] = {
        {"GO negotiation request", NdisWdiP2PSendGONegReq, 0, 41, 43, 0, 0},
        {"GO negotiation response, status 0", NdisWdiP2PSendGONegRsp, 0, 41, 43, 1, 1},
        {"GO negotiation response, status 1", NdisWdiP2PSendGONegRsp, 1, 41, 43, 1, 1},
        {"GO negotiation response, status 2", NdisWdiP2PSendGONegRsp, 2, 43, 41, 1, 1},
        {"GO negotiation confirmation, status 0", NdisWdiP2PSendGONegConf, 0, 41, 43, 2, 2},
        {"GO negotiation confirmation, status 1", NdisWdiP2PSendGONegConf, 1, 43, 41, 2, 2},
        {"invitation request", NdisWdiP2pSendInviteReq, 0, 41, 44, 3, 3},
        {"invitation response, status 1", NdisWdiP2pSendInviteRsp, 1, 41, 44, 4, 4},
        {"invitation response, status 7", NdisWdiP2pSendInviteRsp, 7, 44, 41, 4, 4},
        {"provision discovery request", NdisWdiP2PSendProvDiscoReq, 0, 41, 42, 7, 7},
        {"provision discovery response", NdisWdiP2PSendProvDiscoRsp, 0, 41, 42, 8, 8},
        {"provision discovery response while inviting", NdisWdiP2PSendProvDiscoRsp, 0, 44, 44, 8, 8},
    };
    for (const Case& c : cases) {
        device_->P2pMsState = c.before;
        P2P_MS_SEND_REQUEST r = Request();
        r.Status = c.status;
        ASSERT_EQ(c.send(A(), device_, &r), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(device_->P2pMsState, c.after) << c.what;
        EXPECT_EQ(LastPosted(), (std::pair<ULONG, UCHAR>{0x2000000Au, c.signal})) << c.what;
        ASSERT_NE(device_->P2pActSendFrame, nullptr) << c.what;
        // 32 bytes are the 24-byte management header, category, action, three OUI bytes, OUI type,
        // subtype and dialog token. That puts the subtype at byte 30 and the token at byte 31.
        ASSERT_GE(device_->P2pActSendFrameLen, 32u) << c.what;
        EXPECT_EQ(device_->P2pActSendFrame[30], c.subtype) << c.what;
        EXPECT_EQ(device_->P2pActSendFrame[31], 0x21) << c.what;
        // 250 ms / 10 = 25, and below 1000 ms / 10 = 100.
        EXPECT_EQ(device_->P2pMsOs.GoConfigTimeout, 25) << c.what;
        EXPECT_EQ(device_->P2pMsOs.ClientConfigTimeout, 100) << c.what;
    }
    // A provision discovery request with a group id keeps the invitation.
    device_->P2pMsState = 44;
    P2P_MS_SEND_REQUEST r = Request();
    r.GroupIdPresent = 1;
    ASSERT_EQ(NdisWdiP2PSendProvDiscoReq(A(), device_, &r), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pMsState, 44);
}

TEST_F(OsSend, ResendSlotsFollowTheSendTimeoutAndNeverGoNegative)
{
    // The values fit one slot per 100 ms above 1000: 1500 gives 5 and 2000 gives 10. The timeout
    // is unsigned, so at 999 a plain subtraction of 1000 would wrap to a huge count; 999, 300 and
    // 0 must all give 0.
    const std::pair<ULONG, LONG> cases[] = {{2000, 10}, {1500, 5}, {1000, 0}, {999, 0}, {300, 0}, {0, 0}};
    for (const auto& [timeout, slots] : cases) {
        EXPECT_EQ(NdisWdiP2pResendCount(timeout), slots) << timeout;
        P2P_MS_SEND_REQUEST r = Request(timeout);
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        EXPECT_EQ(device_->P2pMsOs.ResendCount, slots) << timeout;
    }
}

TEST_F(OsSend, TheOsElementsFollowTheFrameAndTheRequestNamesItsPeer)
{
    const UCHAR wps[] = {221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, 0x00, 0x80};
    P2P_MS_SEND_REQUEST r = Request();
    r.VendorIes = wps;
    r.VendorIesLength = sizeof(wps);
    ASSERT_EQ(NdisWdiP2PSendProvDiscoRsp(A(), device_, &r), STATUS_SUCCESS);
    // Exactly 32 + 12 = 44 bytes, so nothing may stand between the fixed part and the OS's
    // elements or follow them.
    ASSERT_EQ(device_->P2pActSendFrameLen, 32u + sizeof(wps));
    EXPECT_EQ(0, std::memcmp(device_->P2pActSendFrame + 32, wps, sizeof(wps)));
    ASSERT_EQ(NdisWdiP2pSendInviteReq(A(), device_, &r), STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(device_->P2pMsOs.FormationPeer.PeerAddress, r.PeerAddress, 6));
    EXPECT_EQ(device_->P2pMsOs.FormationPeer.Marker, 0xFF);
}

TEST_F(OsSend, AGoNegotiationRequestAsksForThePeersListenChannelWhenItIsInThePlan)
{
    // A fatal assertion inside a helper only returns from that helper; this wrapper makes it end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    struct Case {
        UCHAR listenChannel;
        bool asked;
    } cases[] = {{40, true}, {165, false}};
    for (const Case& c : cases) {
        // Starting from an empty table leaves the peer with one entry, so the channel of the
        // previous case cannot be found.
        P2pDiscoTabInit(A());
        const p2ptest::Address peer = Addr(0x01, 0x02);
        const UCHAR index = P2pDiscoTabInsert(A(), peer.data(), peer.data(), nullptr, 0);
        ASSERT_LT(index, 30);
        // The insert was given no elements to take a channel from, so the entry is completed by
        // hand.
        Block()->DiscoTable[index].Valid = 1;
        Block()->DiscoTable[index].ChannelHeard = c.listenChannel;
        // The list keeps growing over the cases, so only the difference from this count is
        // meaningful.
        const size_t before = Privileges().size();
        P2P_MS_SEND_REQUEST r = Request();
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        const std::vector<p2ptest::Privilege> after = Privileges();
        if (!c.asked) {
            EXPECT_EQ(after.size(), before) << "channel " << int(c.listenChannel) << " is not in the plan";
            continue;
        }
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().action, 0);
        EXPECT_EQ(after.back().channel, c.listenChannel);
        EXPECT_EQ(after.back().band, 2);
        EXPECT_EQ(after.back().kind, 2);
        EXPECT_EQ(after.back().durationMs, 500u);  // request kind 2 asks for 500 ms whatever the caller says
        // While the adapter holds channel time, a GO negotiation request asks for none.
        A()->ChPrivilegeHeld = 1;
        ASSERT_EQ(NdisWdiP2PSendGONegReq(A(), device_, &r), STATUS_SUCCESS);
        EXPECT_EQ(Privileges().size(), before + 1);
        // Cleared for the next case: with channel time still held, channel 165 would go unasked
        // for that reason and the plan check would prove nothing.
        A()->ChPrivilegeHeld = 0;
    }
}

}  // namespace
