// Wi-Fi Direct on the management transmit path: which action frames of a port that checks
// acknowledgements ask for a transmit status (report id 107), and the group entries that take their
// acknowledged state when a P2P action frame is handed to the hardware on a port that does not.
#include <vector>

#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2pms.h"
#include "p2p_engine/p2p_fixture.h"
#include "support/crossings.h"

namespace {

using p2ptest::P2pTest;

// An action frame: 24-byte header, then the body from the category byte on.
std::vector<UCHAR> Action(std::vector<UCHAR> body)
{
    std::vector<UCHAR> f(24, 0);
    f[0] = 0xD0;
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// A P2P public action frame of a subtype: category 4, action 9, 50 6F 9A 09, subtype, dialog token.
std::vector<UCHAR> Public(UCHAR subtype) { return Action({4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, 1}); }

class TxStatus : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        station_ = Port(0, EXTSTA);
        go_ = Port(2, WFD_GO);
        device_ = Port(3, WFD_DEVICE);  // the group owner's stop needs the device port
        // The group owner's port carries its own group role (its Wi-Fi Direct defaults name its own
        // number): the checks below run on it.
        ASSERT_EQ(go_->P2pRolePortIndex, 2);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {40, BAND_5G}, {44, BAND_5G}});
    }
    // The role port runs its group (the OS started it on channel 44) or not (the group owner's stop).
    void GroupRuns(bool runs)
    {
        if (runs && go_->OpMode != 3) {
            StartGroupOwner(go_, "DIRECT-qz", 44);
        } else if (!runs && go_->OpMode == 3) {
            P2pMsStopGo(A(), go_);
            ASSERT_NE(go_->OpMode, 3u);
        }
    }
    UCHAR Check(const std::vector<UCHAR>& f, ULONG length)
    {
        UCHAR id = 0x55;  // left as it is when the frame is not tracked
        P2PTxStatusCheck(A(), go_, f.data(), length, &id);
        return id;
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* go_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(TxStatus, TrackedFramesGetReportId107AndTheOthersKeepTheirs)
{
    struct Case {
        const char* what;
        std::vector<UCHAR> frame;
        UCHAR id;
    };
    const Case cases[] = {
        {"GO negotiation confirmation", Public(2), 107},
        {"invitation response", Public(4), 107},
        {"GO negotiation request", Public(0), 0x55},
        {"invitation request", Public(3), 0x55},
        {"provision discovery response", Public(8), 0x55},
        {"other OUI type", Action({4, 9, 0x50, 0x6F, 0x9A, 0x0A, 2, 1}), 0x55},
        {"other public action", Action({4, 10, 0x50, 0x6F, 0x9A, 0x09, 2, 1}), 0x55},
        {"GO discoverability request", Action({127, 0x50, 0x6F, 0x9A, 0x09, 3, 1}), 107},
        {"P2P action of another subtype", Action({127, 0x50, 0x6F, 0x9A, 0x09, 0, 1}), 0x55},
        {"vendor action of another OUI type", Action({127, 0x50, 0x6F, 0x9A, 0x0A, 3, 1}), 0x55},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.frame, static_cast<ULONG>(c.frame.size())), c.id) << c.what;
    }
    // The subtype lies beyond a frame that ends before it: not read, not tracked.
    const std::vector<UCHAR> confirm = Public(2);
    EXPECT_EQ(Check(confirm, 30), 0x55);
    const std::vector<UCHAR> discoverability = Action({127, 0x50, 0x6F, 0x9A, 0x09, 3, 1});
    EXPECT_EQ(Check(discoverability, 29), 0x55);
}

// An invitation response moves the port to P2P_INVITE (15) only with bit 2 of its control value and
// its role port (the group owner's port itself) running as group owner (operation mode 3).
TEST_F(TxStatus, InvitationResponseMovesThePortToInviteWhenItsRolePortIsGroupOwner)
{
    struct Case {
        ULONG control;
        ULONG roleMode;
        LONG state;
    };
    for (const Case& c : {Case{0x4, 3, 15}, Case{0x0, 3, 7}, Case{0x4, 2, 7}}) {
        GroupRuns(c.roleMode == 3);
        // The row's formation state and copy of "WifiDirectControl" (the formation and the defaults set
        // them; written for the row).
        go_->P2pConnectState = 7;
        go_->P2pCfgControl = c.control;
        EXPECT_EQ(Check(Public(4), 32), 107);
        EXPECT_EQ(go_->P2pConnectState, c.state) << c.control << " " << c.roleMode;
    }
}

TEST_F(TxStatus, HandingAFrameOverMovesTheEntriesWaitingForItsAcknowledgement)
{
    struct Case {
        LONG before, after;
    };
    const Case cases[] = {{21, 23}, {16, 17}, {6, 7}, {14, 14}, {20, 20}, {18, 18}, {33, 33}, {0, 0}};
    // Each row's peer entered in the group table in the row's state (the last, a free entry, is left).
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].before != 0) {
            const p2ptest::Address peer = p2ptest::Addr(static_cast<UCHAR>(0x30 + i));
            ASSERT_EQ(P2pGroupTabInsert(A(), peer.data(), cases[i].before, nullptr, 0), i);
        }
    }
    GroupRuns(true);
    ASSERT_EQ(go_->P2pOpChannel, 44);
    // The group owner away from its operating channel (as a listen or a channel switch leaves it; written).
    go_->Channel = {BAND_24G, 40, 40, BW_40};
    P2PUpdateAckState(A(), go_);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Block()->GroupTable[i].State, cases[i].after) << "entry " << i;
    }
    // The entry that sent an invitation request takes the group owner back to its operating channel:
    // a 20 MHz group owner (centre = primary) goes to its operating channel, band by the centre.
    EXPECT_EQ(go_->Channel.PrimaryChannel, 44);
    EXPECT_EQ(go_->Channel.Bandwidth, 0);
    EXPECT_EQ(go_->Channel.Band, 2u);
    // Not when the role port runs no group owner.
    GroupRuns(false);
    go_->Channel = {BAND_24G, 40, 40, BW_40};  // as above
    P2PUpdateAckState(A(), go_);
    EXPECT_EQ(go_->Channel.PrimaryChannel, 40);
    EXPECT_EQ(go_->Channel.Bandwidth, BW_40);
}

TEST_F(TxStatus, P2pActionFramesAreRecognisedByTheOuiAtEitherOffset)
{
    const std::vector<UCHAR> pub = Public(0);
    const std::vector<UCHAR> vendor = Action({127, 0x50, 0x6F, 0x9A, 0x09, 3, 1});
    const std::vector<UCHAR> other = Action({4, 9, 0x50, 0x6F, 0x9A, 0x0A, 0, 1});
    EXPECT_TRUE(P2pIsP2pActionFrame(pub.data(), static_cast<ULONG>(pub.size())));
    EXPECT_TRUE(P2pIsP2pActionFrame(vendor.data(), static_cast<ULONG>(vendor.size())));
    EXPECT_FALSE(P2pIsP2pActionFrame(other.data(), static_cast<ULONG>(other.size())));
    EXPECT_FALSE(P2pIsP2pActionFrame(pub.data(), 29));  // the OUI and type end at byte 29
}

// The device port of an OS-driven group formation: a P2P public action frame of subtype 0-4, 7 or 8
// asks for a transmit status with report id 13 and ORs its send bit into the request flags; any other
// frame, even with a P2P subtype byte at the same place, gets 0 and leaves the flags alone.
TEST_F(TxStatus, TheDevicePortMarksOnlyP2pPublicActionFramesOfTheTable)
{
    MP_PORT* device = device_;
    struct Case {
        const char* what;
        std::vector<UCHAR> frame;
        UCHAR id;
        ULONG bit;
    };
    const Case cases[] = {
        {"negotiation request", Public(0), 13, 0x02},
        {"negotiation response", Public(1), 13, 0x04},
        {"negotiation confirmation", Public(2), 13, 0x08},
        {"invitation request", Public(3), 13, 0x10},
        {"invitation response", Public(4), 13, 0x20},
        {"device discoverability request", Public(5), 0, 0},
        {"device discoverability response", Public(6), 0, 0},
        {"provision discovery request", Public(7), 13, 0x40},
        {"provision discovery response", Public(8), 13, 0x80},
        {"GAS initial request", Action({4, 10, 0x50, 0x6F, 0x9A, 0x09, 0, 1}), 0, 0},
        {"another OUI", Action({4, 9, 0x00, 0x50, 0xF2, 0x09, 0, 1}), 0, 0},
        {"a P2P action frame", Action({127, 0x50, 0x6F, 0x9A, 0x09, 0, 1}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG before = device->P2pRequestFlags;
        UCHAR id = 0x55;
        P2pMsAckRequiredCheck(A(), device, c.frame.data(), static_cast<ULONG>(c.frame.size()), &id);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(device->P2pRequestFlags, before | c.bit);
    }
}

}  // namespace
