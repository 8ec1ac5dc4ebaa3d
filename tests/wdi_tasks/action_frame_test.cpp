// The OS's own action frames: the two tasks' TLVs, the times the action-frame machine keeps, the frame
// that reaches the air (header, body, protection), the channel the firmware grants first when the
// frame is for another channel, and the refusals the OS hears of at once.
#include "Common/qzcmd_scan.h"
#include "chip/rx_build.h"
#include <mutex>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeaction_types.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"
#include "support/protected_link.h"
#include "wdi_support.h"

namespace {

using kshim::host::WdiIndication;

constexpr uint8_t kPeer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr uint8_t kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};  // the access point of a protected link

std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The task's TLVs as the OS writes them: {channel, band id, destination, dwell, second time}, body.
std::vector<uint8_t> TaskTlvs(bool request, uint32_t channel, uint32_t bandId, uint32_t dwell, uint32_t second,
                              const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p;
    for (uint32_t v : {channel, bandId}) {
        std::vector<uint8_t> b = Le32(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    p.insert(p.end(), kPeer, kPeer + 6);
    for (uint32_t v : {dwell, second}) {
        std::vector<uint8_t> b = Le32(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> tlvs = kshim::host::WdiTlv(request ? 0x0294 : 0x0295, p);
    std::vector<uint8_t> b = kshim::host::WdiTlv(WDI_TLV_ACTION_FRAME_BODY, body);
    tlvs.insert(tlvs.end(), b.begin(), b.end());
    return tlvs;
}

class ActionFrameTask : public wdi_test::WdiTest {
protected:
    void SetUp() override
    {
        wdi_test::WdiTest::SetUp();
        // WiFiCx's station adapter on port 0: the port is bound to a firmware BSS.
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        port_ = Adapter()->PortList[0];
        ASSERT_NE(port_, nullptr);
        // The radio is tuned to channel 6 of 2.4 GHz.
        QzCmdChPrivilegeRecordGrant(Adapter(), port_->BssIndex, 6, BAND_24G);
        firmware_->Data().SetAirSink([this](const sim::fw::SentDataFrame& f) {
            if (!f.bytes.empty() && f.bytes[0] == 0xD0) {
                std::lock_guard<std::mutex> lock(mutex_);
                air_.push_back(f.bytes);
            }
        });
    }
    void TearDown() override
    {
        firmware_->Data().SetAirSink(nullptr);
        wdi_test::WdiTest::TearDown();
    }

    std::vector<std::vector<uint8_t>> Air()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return air_;
    }

    uint32_t CurrentBandId() { return Adapter()->CurrentBand == 2 ? 2u : Adapter()->CurrentBand == 3 ? 5u : 1u; }

    // Sends one task and waits for the request; the machine then runs the frame on the MLME thread.
    void SendTask(bool request, uint32_t channel, uint32_t bandId, uint32_t dwell, uint32_t second,
                  const std::vector<uint8_t>& body, uint32_t transaction)
    {
        Send(request ? WDI_TASK_SEND_REQUEST_ACTION_FRAME : WDI_TASK_SEND_RESPONSE_ACTION_FRAME, 0, transaction,
             TaskTlvs(request, channel, bandId, dwell, second, body));
    }

    // The pending mark of the task, read under its lock as its writers hold it.
    UCHAR TaskPending()
    {
        WDI_CNTL_BLOCK& block = Adapter()->Wdi.CntlBlock;
        KIRQL irql;
        KeAcquireSpinLock(&block.PendingLock, &irql);
        const UCHAR pending = block.TaskPending;
        KeReleaseSpinLock(&block.PendingLock, irql);
        return pending;
    }

    // The frame reaches the air; then the task ends (the simulated firmware reports no transmit
    // status for it, so the exchange ends at its dwell time) and the machine is idle again.
    std::vector<uint8_t> FrameOnAir(size_t n)
    {
        EXPECT_TRUE(qzl_test::Eventually([&] { return Air().size() >= n; })) << "no action frame on the air";
        // The task's record and the machine's state are the MLME thread's: they are read once the
        // simulation has settled (every thread blocked), never while that thread runs.
        EXPECT_TRUE(qzl_test::Eventually([&] {
            return qzl_test::Settle() && TaskPending() == 0 &&
                   StateMachineGetState(&port_->Mlme.ActionMachine) == ACTION_STATE_IDLE;
        }, 20000)) << "the task did not end";
        std::vector<std::vector<uint8_t>> air = Air();
        return air.size() >= n ? air[n - 1] : std::vector<uint8_t>{};
    }

    // The task completions of `code` once `n` of them came (the handler indicates after it completed
    // the request).
    std::vector<WdiIndication> Completions(uint16_t code, size_t n = 1)
    {
        EXPECT_TRUE(qzl_test::Eventually([&] { return Collect(code).size() >= n; })) << "no completion " << code;
        return Collect(code);
    }
    std::vector<WdiIndication> Collect(uint16_t code)
    {
        std::vector<WdiIndication> out;
        for (const WdiIndication& i : kshim::host::WifiIndications()) {
            if (i.code == code) {
                out.push_back(i);
            }
        }
        return out;
    }

    PMP_PORT port_ = nullptr;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> air_;
};

TEST(ActionFrameTlv, ParametersAndBodyRoundTripAndShortOrMissingTlvsAreRefused)
{
    WDI_SEND_ACTION_FRAME_PARAMETERS in = {};
    in.ChannelNumber = 149;
    in.BandId = 2;
    std::memcpy(in.DestinationAddress, kPeer, 6);
    in.DwellTime = 120;
    in.SecondTime = 40;
    UCHAR body[] = {5, 4, 7, 0x34};
    in.FrameBody.ElementCount = sizeof(body);
    in.FrameBody.pElements = body;
    for (bool request : {true, false}) {
        ULONG length = 0;
        PUCHAR buffer = nullptr;
        ASSERT_EQ(request ? WdiTlvGenerateTaskSendRequestActionFrame(&in, 0, nullptr, &length, &buffer)
                          : WdiTlvGenerateTaskSendResponseActionFrame(&in, 0, nullptr, &length, &buffer),
                  STATUS_SUCCESS);
        EXPECT_EQ(length, 4u + 22u + 4u + sizeof(body));
        EXPECT_EQ(buffer[0] | (buffer[1] << 8), request ? 0x0294 : 0x0295);
        WDI_SEND_ACTION_FRAME_PARAMETERS out;
        ASSERT_EQ(request ? WdiTlvParseTaskSendRequestActionFrame(length, buffer, nullptr, &out)
                          : WdiTlvParseTaskSendResponseActionFrame(length, buffer, nullptr, &out),
                  STATUS_SUCCESS);
        EXPECT_EQ(out.ChannelNumber, 149u);
        EXPECT_EQ(out.BandId, 2u);
        EXPECT_EQ(std::memcmp(out.DestinationAddress, kPeer, 6), 0);
        EXPECT_EQ(out.DwellTime, 120u);
        EXPECT_EQ(out.SecondTime, 40u);
        ASSERT_EQ(out.FrameBody.ElementCount, sizeof(body));
        EXPECT_EQ(std::memcmp(out.FrameBody.pElements, body, sizeof(body)), 0);
        WdiTlvCleanupTaskSendActionFrame(&out);
        // The other task's parameters TLV is not this task's.
        EXPECT_EQ(request ? WdiTlvParseTaskSendResponseActionFrame(length, buffer, nullptr, &out)
                          : WdiTlvParseTaskSendRequestActionFrame(length, buffer, nullptr, &out),
                  NDIS_STATUS_INVALID_DATA);
        WdiTlvFreeGenerated(buffer);
    }
    // A parameters TLV of 21 bytes, and a message without its body.
    std::vector<uint8_t> shortParams = kshim::host::WdiTlv(0x0294, std::vector<uint8_t>(21, 0));
    std::vector<uint8_t> bodyTlv = kshim::host::WdiTlv(WDI_TLV_ACTION_FRAME_BODY, {5, 4});
    std::vector<uint8_t> both = shortParams;
    both.insert(both.end(), bodyTlv.begin(), bodyTlv.end());
    WDI_SEND_ACTION_FRAME_PARAMETERS out;
    EXPECT_EQ(WdiTlvParseTaskSendRequestActionFrame(static_cast<ULONG>(both.size()), both.data(), nullptr, &out),
              NDIS_STATUS_INVALID_DATA);
    std::vector<uint8_t> noBody = kshim::host::WdiTlv(0x0294, std::vector<uint8_t>(22, 0));
    EXPECT_EQ(WdiTlvParseTaskSendRequestActionFrame(static_cast<ULONG>(noBody.size()), noBody.data(), nullptr, &out),
              NDIS_STATUS_INVALID_DATA);
}

TEST_F(ActionFrameTask, OnTheCurrentChannelTheFrameGoesAtOnceWithTheTimesOfItsKind)
{
    struct Row {
        bool request;
        uint32_t dwell;
        uint32_t storedDwell;
    };
    const Row rows[] = {{true, 100, 20}, {true, 80, 80}, {true, 81, 1}, {false, 100, 100}};
    size_t n = 0;
    for (const Row& row : rows) {
        const std::vector<uint8_t> body = {5, 4, static_cast<uint8_t>(n), 0x11, 0x22};
        SendTask(row.request, Adapter()->CurrentChannel, CurrentBandId(), row.dwell, 30, body, 300 + n);
        EXPECT_EQ(port_->Action.DwellTime, row.storedDwell) << row.request << " " << row.dwell;
        EXPECT_EQ(port_->Action.ResponseWait, 30u);
        EXPECT_EQ(port_->PendingActionFrame, 0) << "no channel privilege for the current channel";
        const std::vector<uint8_t> frame = FrameOnAir(++n);
        ASSERT_EQ(frame.size(), 24u + body.size());
        EXPECT_EQ(frame[0], 0xD0);
        EXPECT_EQ(frame[1] & 0x40, 0);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 10), std::vector<uint8_t>(kPeer, kPeer + 6));
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 10, frame.begin() + 16),
                  std::vector<uint8_t>(port_->MacAddress, port_->MacAddress + 6));
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 16, frame.begin() + 22), std::vector<uint8_t>(kPeer, kPeer + 6));
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 24, frame.end()), body);
    }
}

// Radio-measurement and WNM frames carry the Protected Frame bit while management frames are
// protected on a CCMP link; a public action frame never does.
TEST_F(ActionFrameTask, RadioMeasurementAndWnmFramesAreProtectedUnderManagementFrameProtection)
{
    struct Row {
        uint8_t category;
        bool mfp;
        bool protectedBit;
    };
    const Row rows[] = {{10, true, true}, {5, true, true}, {4, true, false}, {10, false, false}};
    size_t n = 0;
    for (const Row& row : rows) {
        // A protected CCMP link, with management frame protection when the OS asks for it: the OS's
        // connect request (WPA2-PSK, CCMP, its MFP setting), the connect machine's try of a candidate
        // whose RSN capabilities have MFPC, and the pairwise key's installation (the port secured).
        ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(Adapter(), port_, 6, 4, row.mfp ? 1 : 0));
        ASSERT_NO_FATAL_FAILURE(qzl_test::TryRsnCandidate(Adapter(), port_, kAp, 0x0080));
        ASSERT_NO_FATAL_FAILURE(qzl_test::InstallPairwiseKey(Adapter(), port_, kAp));
        SendTask(false, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, {row.category, 8, 1, 0}, 400 + n);
        const std::vector<uint8_t> frame = FrameOnAir(++n);
        ASSERT_GE(frame.size(), 2u);
        EXPECT_EQ((frame[1] & 0x40) != 0, row.protectedBit) << int(row.category) << " " << row.mfp;
    }
}

// For another channel the frame waits on the port until the firmware grants that channel for the
// dwell time, the second time and 200 ms; the grant sends it.
TEST_F(ActionFrameTask, ForAnotherChannelTheFirmwareGrantsTheChannelFirst)
{
    // The port's firmware BSS, through which the grant finds the port: the station port's creation
    // bound it to a slot.
    ASSERT_LT(port_->BssIndex, BSS_INDEX_SLOT_COUNT);
    ASSERT_EQ(Adapter()->BssIndexSlots[port_->BssIndex].InUse, 1);
    ASSERT_EQ(Adapter()->BssIndexSlots[port_->BssIndex].Port, port_);
    const uint32_t channel = 11;
    const size_t before = firmware_->Ram().Exchanges().size();
    SendTask(true, channel, 1, 100, 50, {5, 0, 9}, 500);
    const std::vector<uint8_t> frame = FrameOnAir(1);
    ASSERT_EQ(frame.size(), 27u);
    EXPECT_EQ(port_->PendingActionFrame, 0);
    EXPECT_EQ(port_->PendingActionBody, nullptr);
    bool privilege = false;
    std::vector<sim::fw::RamExchange> all = firmware_->Ram().Exchanges();
    for (size_t i = before; i < all.size(); ++i) {
        const sim::fw::RamExchange& e = all[i];
        if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27) {
            // The abort of the grant the radio held for channel 6 (tag 1) goes first.
            const sim::fw::UniTlv* t = e.unifiedCommand->Find(0);
            if (t == nullptr) {
                ASSERT_NE(e.unifiedCommand->Find(1), nullptr);
                continue;
            }
            EXPECT_EQ(t->value[2], channel);
            EXPECT_EQ(t->value[12] | (t->value[13] << 8), 100 + 50 + 200) << "dwell, second time and 200 ms";
            privilege = true;
        }
    }
    EXPECT_TRUE(privilege) << "the channel was asked for";
}

// The firmware never answers the channel request of an action frame for another channel (the driver
// recovers the firmware); the OS gives up on the task and resets the port: the reset releases the frame
// the port held, so the OS's next action frame is taken and goes out (only it: nothing of the old frame).
TEST_F(ActionFrameTask, AResetReleasesTheFrameThatWaitsForItsChannel)
{
    Ram().Unified().Settings().withholdChannelGrants = true;
    struct GrantsAtEnd {
        sim::fw::RamFirmware& ram;
        ~GrantsAtEnd() { ram.Unified().Settings().withholdChannelGrants = false; }
    } grantsAtEnd{Ram()};
    const size_t before = Ram().Exchanges().size();
    SendTask(true, 11, 1, 100, 50, {5, 0, 9}, 710);
    auto asked = [&] {
        const std::vector<sim::fw::RamExchange> all = Ram().Exchanges();
        for (size_t i = before; i < all.size(); ++i) {
            const sim::fw::UniTlv* t = all[i].unifiedCommand && all[i].unifiedCommand->cmdId == 0x27
                                           ? all[i].unifiedCommand->Find(0)
                                           : nullptr;
            if (t != nullptr && t->value.size() > 2 && t->value[2] == 11) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(qzl_test::Eventually(asked)) << "the channel was asked for";
    ASSERT_TRUE(qzl_test::Settle());
    (void)Send(WDI_ABORT_TASK, 0, 711, AbortTlvs(WDI_TASK_SEND_REQUEST_ACTION_FRAME, 710, 0));
    ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && TaskPending() == 0; }));
    const kshim::host::WdiRequest reset =
        Send(WDI_TASK_DOT11_RESET, 0, 712, kshim::host::WdiTlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1}));
    EXPECT_EQ(reset.Status(), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually(
        [&] { return qzl_test::Settle() && !AdapterTestFlags(Adapter(), ADAPTER_FLAG_FW_RECOVERY); }, 30000))
        << "the firmware recovery did not end";
    EXPECT_TRUE(Air().empty());

    // Grants come again; the radio is on channel 6 as before (the fixture's grant).
    Ram().Unified().Settings().withholdChannelGrants = false;
    QzCmdChPrivilegeRecordGrant(Adapter(), port_->BssIndex, 6, BAND_24G);
    kshim::host::WifiClearIndications();
    SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, {5, 4, 1}, 713);
    const std::vector<uint8_t> frame = FrameOnAir(1);
    ASSERT_EQ(frame.size(), 27u) << "the OS's next action frame is taken";
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 24, frame.end()), (std::vector<uint8_t>{5, 4, 1}));
    EXPECT_EQ(Air().size(), 1u);
}

// A port whose previous frame still waits, a peer the connected station does not know and a body that
// does not fit: the request is completed and the task ends at once with a failed send-complete.
TEST_F(ActionFrameTask, RefusalsEndTheTaskAtOnceWithAFailedSendComplete)
{
    // A frame waiting for its channel. The simulated firmware grants every channel at once, so no
    // frame of the OS stays waiting (the task for another channel sets the mark until the grant): written.
    port_->PendingActionFrame = 1;
    kshim::host::WifiClearIndications();
    SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, {5, 4, 1}, 600);
    std::vector<WdiIndication> done = Completions(0x006A);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), static_cast<uint32_t>(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(done[0].TransactionId(), 600u);
    port_->PendingActionFrame = 0;

    // The connected station and a peer without a station entry. The join steps that connect a port
    // (qzl_test::Associate) run the MLME actions on the test's thread, which races the running
    // adapter's channel grant (its pending-connect probe request); the OS's connect task is not run
    // here: the connected mark is written. The periodic work reads the flag word meanwhile: it
    // changes in one atomic step.
    const ULONG flags = ReadOnce(port_->ConnectionFlags);
    SetBitsOnce(port_->ConnectionFlags, PORT_CONN_CONNECTED);
    ASSERT_EQ(MacTableLookup(Adapter(), port_, kPeer), nullptr);
    kshim::host::WifiClearIndications();
    SendTask(false, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, {10, 8, 1, 0}, 601);
    done = Completions(0x006B);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), static_cast<uint32_t>(STATUS_UNSUCCESSFUL));
    WriteOnce(port_->ConnectionFlags, flags);

    // A body longer than a frame buffer holds behind the header (2048 - 24), and one of a single byte.
    for (size_t length : {size_t{2025}, size_t{1}}) {
        kshim::host::WifiClearIndications();
        SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, std::vector<uint8_t>(length, 5), 602);
        done = Completions(0x006A);
        ASSERT_EQ(done.size(), 1u) << length;
        EXPECT_EQ(done[0].Status(), static_cast<uint32_t>(STATUS_UNSUCCESSFUL));
    }
    EXPECT_TRUE(Air().empty());
}

// No transmit status comes for the OS's frame (the simulated firmware reports none for it): the dwell
// time ends the exchange with a failed send-complete (0xC0000001) of the request, and the machine is
// idle again. A frame reported delivered is reported sent (status 0) instead.
TEST_F(ActionFrameTask, WithoutATransmitStatusTheDwellTimeEndsTheExchangeWithAFailedSendComplete)
{
    kshim::host::WifiClearIndications();
    SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 20, 10, {4, 10, 3, 0x6C, 0x02, 0x00, 0x00}, 700);
    (void)FrameOnAir(1);
    std::vector<WdiIndication> done = Completions(0x006A);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0xC0000001u);
    EXPECT_EQ(done[0].TransactionId(), 700u);

    kshim::host::ClockSetManual();  // the dwell time stands while the delivery report is posted
    struct AutoClockAtEnd {
        ~AutoClockAtEnd() { kshim::host::ClockSetAuto(); }
    } autoClockAtEnd;
    kshim::host::WifiClearIndications();
    SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 80, 200, {4, 10, 4, 0x6C, 0x02, 0x00, 0x00}, 701);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Air().size() == 2; }));
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(StateMachineGetState(&port_->Mlme.ActionMachine), ACTION_STATE_SENT);
    ASSERT_TRUE(MlmeEnqueue(Adapter(), port_, MLME_ACTION_STATE_MACHINE, ACTION_MSG_DELIVERED, 0, nullptr));
    done = Completions(0x006A);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 701u);
}

// After the OS's request went out and was delivered, the action machine waits for the peer's answer:
// the peer's public action frame goes to the OS (the incoming action frame indication) and the exchange
// ends. The receive path hands the frame to the machine as it hands every received management frame.
TEST_F(ActionFrameTask, ThePeersAnswerToTheOsRequestGoesToTheOsAndEndsTheExchange)
{
    constexpr uint16_t kIncomingActionFrame = 0x0067;
    kshim::host::ClockSetManual();  // the dwell and response times stand while the test runs the exchange
    struct AutoClockAtEnd {
        ~AutoClockAtEnd() { kshim::host::ClockSetAuto(); }  // also when an assertion ends the test early
    } autoClockAtEnd;
    // A GAS initial request, token 9.
    SendTask(true, Adapter()->CurrentChannel, CurrentBandId(), 80, 200, {4, 10, 9, 0x6C, 0x02, 0x00, 0x00}, 600);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Air().size() == 1; }));
    auto state = [&] {
        EXPECT_TRUE(qzl_test::Settle());
        return StateMachineGetState(&port_->Mlme.ActionMachine);
    };
    ASSERT_EQ(state(), ACTION_STATE_SENT);
    // The transmit status of the frame: delivered.
    ASSERT_TRUE(MlmeEnqueue(Adapter(), port_, MLME_ACTION_STATE_MACHINE, ACTION_MSG_DELIVERED, 0, nullptr));
    ASSERT_TRUE(qzl_test::Eventually([&] { return state() == ACTION_STATE_WAIT_RESPONSE; }));
    // The peer's GAS initial response, token 9.
    std::vector<uint8_t> answer = {0xD0, 0, 0, 0};
    answer.insert(answer.end(), port_->MacAddress, port_->MacAddress + 6);
    answer.insert(answer.end(), kPeer, kPeer + 6);
    answer.insert(answer.end(), kPeer, kPeer + 6);
    answer.insert(answer.end(), {0x10, 0x00, 4, 11, 9, 0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 0x00, 0x00});
    const size_t before = firmware_->Ram().Exchanges().size();
    ASSERT_TRUE(MlmeEnqueueForRecv(Adapter(), port_, 0xFF, 0, 0, 0, static_cast<ULONG>(answer.size()), answer.data()));
    EXPECT_TRUE(qzl_test::Eventually([&] { return !Collect(kIncomingActionFrame).empty(); }))
        << "the answer reached the OS";
    EXPECT_EQ(state(), ACTION_STATE_IDLE);
    // The exchange's end gives back the channel the radio held for it (channel 6): an abort (tag 1).
    bool abort = false;
    std::vector<sim::fw::RamExchange> all = firmware_->Ram().Exchanges();
    for (size_t i = before; i < all.size(); ++i) {
        const sim::fw::RamExchange& e = all[i];
        abort = abort || (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27 && e.unifiedCommand->Find(1) != nullptr);
    }
    EXPECT_TRUE(abort) << "the held channel was not given back";
}

// A public action frame the station did not ask for goes to the OS as it came: with the channel and the
// band it was received on, as the receive descriptor's channel byte gives them. A 6 GHz channel shares
// its number with a 2.4 or 5 GHz one, so the band is the frame's own, not one guessed from the number.
TEST_F(ActionFrameTask, AFrameForTheOsCarriesTheBandItWasReceivedOn)
{
    constexpr uint16_t kIncomingActionFrame = 0x0067;
    const struct {
        uint8_t channelByte;  // of the receive descriptor
        uint8_t channel;
        uint32_t bandId;
    } rows[] = {{182, 5, WIFI_BAND_ID_6G}, {233, 209, WIFI_BAND_ID_6G}, {149, 149, WIFI_BAND_ID_5G}, {6, 6, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.channelByte));
        kshim::host::WifiClearIndications();
        // A GAS initial response (public action 11), token 7.
        std::vector<uint8_t> frame = {0xD0, 0, 0, 0};
        frame.insert(frame.end(), port_->MacAddress, port_->MacAddress + 6);
        frame.insert(frame.end(), kPeer, kPeer + 6);
        frame.insert(frame.end(), kPeer, kPeer + 6);
        frame.insert(frame.end(), {0x20, 0x00, 4, 11, 7, 0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 0x00, 0x00});
        sim::chip::RxdFields fields;
        fields.channel = row.channelByte;
        firmware_->Data().Receive(frame, fields);
        ASSERT_TRUE(qzl_test::Eventually([&] { return !Collect(kIncomingActionFrame).empty(); }));
        const std::vector<uint8_t> bytes = Collect(kIncomingActionFrame)[0].bytes;
        // {6-byte sender, channel, u32 band id} in the frame information TLV after the 16-byte header.
        std::vector<uint8_t> info;
        for (size_t at = 16; at + 4 <= bytes.size();) {
            const size_t type = bytes[at] | (bytes[at + 1] << 8);
            const size_t length = bytes[at + 2] | (bytes[at + 3] << 8);
            if (type == WDI_TLV_ACTION_FRAME_INFO && at + 4 + length <= bytes.size()) {
                info.assign(&bytes[at + 4], &bytes[at + 4] + length);
            }
            at += 4 + length;
        }
        ASSERT_EQ(info.size(), 11u);
        EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 6), std::vector<uint8_t>(kPeer, kPeer + 6));
        EXPECT_EQ(info[6], row.channel);
        EXPECT_EQ(static_cast<uint32_t>(info[7] | (info[8] << 8) | (info[9] << 16) | (info[10] << 24)), row.bandId);
    }
}

// The 20/40 coexistence frame to the access point after a scan: the coexistence element (information 4
// while non-HT networks were heard), then one intolerant channel report per operating class in the
// order 0, 11, 12, ..., each {73, 1 + n, class, n channels}. The reported events are used up; with
// information 0 and nothing to report no frame goes out.
TEST_F(ActionFrameTask, TheCoexistenceFrameReportsTheNonHtChannelsUnderTheirClasses)
{
    PMAC_TABLE_ENTRY peer = MacTableInsertEntry(Adapter(), port_, kPeer, TRUE);
    ASSERT_NE(peer, nullptr);
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, 7};
    TriEventTableSetEntry(Adapter(), port_, bssid, nullptr, 0, 12, 1);
    TriEventTableSetEntry(Adapter(), port_, bssid, nullptr, 0, 12, 6);
    TriEventTableSetEntry(Adapter(), port_, bssid, nullptr, 0, 11, 3);
    TriEventSend2040Coexist(Adapter(), port_, peer->WlanIdx, 1);
    std::vector<uint8_t> frame = FrameOnAir(1);
    ASSERT_GE(frame.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 10), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 24, frame.end()),
              (std::vector<uint8_t>{4, 0, 72, 1, 4, 73, 2, 11, 3, 73, 3, 12, 1, 6}));
    // Again: the events were reported, the count still gives information 4.
    TriEventSend2040Coexist(Adapter(), port_, peer->WlanIdx, 1);
    frame = FrameOnAir(2);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 24, frame.end()), (std::vector<uint8_t>{4, 0, 72, 1, 4}));
    TriEventTableInit(port_);
    TriEventSend2040Coexist(Adapter(), port_, peer->WlanIdx, 1);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Air().size(), 2u);
}

}  // namespace
