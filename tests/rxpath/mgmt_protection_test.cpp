// The management step's protected-management rules on a started simulated chip of the second and third
// generation:
// they apply when the adapter's own RSN capabilities (from the OS's connect settings) and the access
// point's both have MFPC, the link uses CCMP and the station's keys are in place; then an
// unprotected deauthentication without a Management MIC element is refused unless its reason is 6 or 7,
// and so are unprotected robust action frames and protected public action frames. What the step takes
// reaches the MLME queue.
#include <gtest/gtest.h>

#include <functional>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction_types.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "rxpath_support.h"
#include "support/protected_link.h"
#include "support/chip_name.h"

namespace {

using rxtest::kAp0;
using rxtest::kOwn0;
using rxtest::RxDevice;
using sim::chip::RxdFields;
using sim::chip::RxRole;
using Bytes = std::vector<uint8_t>;

class MgmtProtection : public RxDevice, public ::testing::WithParamInterface<USHORT> {
protected:
    void SetUp() override
    {
        RxDevice::SetUp();
        OpenStation(GetParam());
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInit(adapter_), STATUS_SUCCESS);
        mlme_ = true;
    }
    void TearDown() override
    {
        if (mlme_) {
            kshim::host::ClockSetAuto();  // the halt's wait costs no host time
            MlmeHalt(adapter_, port0_);
        }
        RxDevice::TearDown();
    }

    // A protected link: RSNA-PSK with CCMP and protection on through the OS's connect request (the
    // adapter's MFPC), the access point's MFPC through the connect machine's try of its RSN candidate,
    // the keys in place through the installation of its pairwise key.
    void ProtectedLink()
    {
        ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 7, 4, 1));
        ASSERT_NO_FATAL_FAILURE(qzl_test::TryRsnCandidate(adapter_, port0_, kAp0, 0x0080));
        ASSERT_NO_FATAL_FAILURE(qzl_test::InstallPairwiseKey(adapter_, port0_, kAp0));
    }

    // Whether the frame (to the station from its access point) reached the MLME queue.
    bool Taken(uint8_t fc0, uint8_t fc1, const Bytes& body)
    {
        Bytes frame = rxtest::Frame(fc0, fc1, kOwn0, kAp0, kAp0, 0);
        frame.insert(frame.end(), body.begin(), body.end());
        Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, RxdFields{}, frame));
        bool queued = false;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            queued = true;
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        return queued;
    }

    bool mlme_ = false;
};

INSTANTIATE_TEST_SUITE_P(Generations, MgmtProtection, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

constexpr uint8_t kDeauth = 0xC0;
constexpr uint8_t kDisassoc = 0xA0;
constexpr uint8_t kAction = 0xD0;
constexpr uint8_t kProtected = 0x40;

TEST_P(MgmtProtection, RulesFollowBothSidesCapabilitiesAndTheKeys)
{
    const Bytes reason3 = {3, 0};
    // Reason 3 with a Management MIC element (id 76, 16 bytes).
    Bytes withMic = {3, 0, 76, 16};
    withMic.resize(withMic.size() + 16, 0x5A);
    struct Row {
        const char* what;
        std::function<void()> link;  // changes from the protected link
        uint8_t fc0, fc1;
        Bytes body;
        bool taken;
    };
    const Row rows[] = {
        {"unprotected deauthentication, reason 3", [] {}, kDeauth, 0, reason3, false},
        {"unprotected disassociation, reason 3", [] {}, kDisassoc, 0, reason3, false},
        {"the adapter not capable", [this] { qzl_test::OsConnect(adapter_, port0_, 7, 4, 0); }, kDeauth, 0, reason3,
         true},
        {"the access point not capable", [this] { qzl_test::TryRsnCandidate(adapter_, port0_, kAp0, 0); }, kDeauth, 0,
         reason3, true},
        {"TKIP", [this] { WdiSettUnicastCipherAlgorithm(adapter_, port0_, 2); }, kDeauth, 0, reason3, true},
        {"SAE without CCMP",
         [this] {
             WdiSetAuthenticationAlgorithm(adapter_, port0_, 9);
             WdiSettUnicastCipherAlgorithm(adapter_, port0_, 2);
             ASSERT_EQ(port0_->Mlme.AuthAlgorithm, 9u);
         },
         kDeauth, 0, reason3, false},
        // Written: link down and the connect machine's association confirm set it (the keys of the next
        // association still to come); a linked port's link down on this device waits on an event its
        // start does not initialise, and the confirm needs the machine's whole connection.
        {"the keys not in place", [this] { adapter_->StaKeyState = 2; }, kDeauth, 0, reason3, true},
        {"reason 6", [] {}, kDeauth, 0, {6, 0}, true},
        {"reason 7", [] {}, kDeauth, 0, {7, 0}, true},
        {"with a Management MIC element", [] {}, kDeauth, 0, withMic, true},
        {"protected deauthentication", [] {}, kDeauth, kProtected, reason3, true},
        {"deauthentication without its reason code", [] {}, kDeauth, 0, {}, false},
        {"unprotected radio measurement action", [] {}, kAction, 0, {5, 0, 1}, false},
        {"unprotected category 22 action", [] {}, kAction, 0, {22, 0, 1}, true},
        {"unprotected public action", [] {}, kAction, 0, {4, 0, 1}, true},
        {"protected public action", [] {}, kAction, kProtected, {4, 0, 1}, false},
        {"protected radio measurement action", [] {}, kAction, kProtected, {5, 0, 1}, true},
        {"radio measurement action, the adapter not capable", [this] { qzl_test::OsConnect(adapter_, port0_, 7, 4, 0); },
         kAction, 0, {5, 0, 1}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(ProtectedLink());
        r.link();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Taken(r.fc0, r.fc1, r.body), r.taken);
    }
}

// On a protected link, while the port's action machine waits in Sent, an unprotected public action frame that carries the
// dialog token of the OS's frame (the port's token, which the OS takes from the next-token property's
// routine before it sends) is its answer: the step also posts message 17 (done; 0x100 + 17, numbered
// above every category) to the action machine.
// A frame of another token is only queued.
TEST_P(MgmtProtection, TheAnswerToTheOsActionFrameAlsoEndsTheSend)
{
    UCHAR token = 0;
    for (int i = 0; i < 5; ++i) {
        token = NdisWdiGenerateActionDialogToken(port0_);
    }
    ASSERT_EQ(token, 5);
    qzl_test::Associate(adapter_, port0_, kAp0);
    ASSERT_NE(port0_->ConnectionFlags & 0x80, 0u);
    ASSERT_NO_FATAL_FAILURE(ProtectedLink());
    // The OS's action frame to the access point of the linked port (a public action of token 5, dwell
    // time 200 ms): sent at once through the port's action machine (message 15), which then waits in
    // Sent; its completion is not this step's, and the manual clock keeps the dwell time running.
    kshim::host::ClockSetManual();
    UCHAR body[4] = {4, 0x0A, token, 0};
    WDI_SEND_ACTION_FRAME_PARAMETERS request{};
    std::memcpy(request.DestinationAddress, kAp0, 6);
    request.DwellTime = 200;
    request.FrameBody = WDI_BYTE_ARRAY{sizeof(body), body, 0};
    ASSERT_EQ(NdisWdiSendRequestActionFrame(adapter_, port0_, &request), STATUS_SUCCESS);
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(StateMachineGetState(&port0_->Mlme.ActionMachine), static_cast<ULONG>(ACTION_STATE_SENT));
    const auto queued = [this](const Bytes& body) {
        Bytes frame = rxtest::Frame(kAction, 0, kOwn0, kAp0, kAp0, 0);
        frame.insert(frame.end(), body.begin(), body.end());
        Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, RxdFields{}, frame));
        std::vector<std::pair<ULONG, ULONG>> out;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            out.emplace_back(elem->Machine, elem->MsgType);
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        return out;
    };
    using Posted = std::vector<std::pair<ULONG, ULONG>>;
    EXPECT_EQ(queued({4, 0x0B, 5, 0}), (Posted{{8, 0x100 + 17}, {8, 4}})) << "the answer";
    EXPECT_EQ(queued({4, 0x0B, 6, 0}), (Posted{{8, 0x100 + 19}})) << "another exchange's frame";
}

}  // namespace
