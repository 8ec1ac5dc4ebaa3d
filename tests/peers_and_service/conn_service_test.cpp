// The OS's Wi-Fi service follows a connection as the OS does: it sends the connection tasks and
// reads the indications a driver hands back (association results, link states, disassociations,
// roaming needed, task completions), keeping the connection's state and each step's time on the
// stand-in's clock. A small fake driver answers the tasks with the indications a test scripts, so
// the service is checked at the boundary without the driver's connection machines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wdf.h"
#include "kshim/wditlv.h"
#include "kshim/wificx.h"
#include "kshim/wificx_request.h"
#include "peers_and_service/fake_wifi_driver.h"

namespace {

using kshim::host::ConnectionState;
using kshim::host::MacAddress;
using kshim::host::WifiService;

using Bytes = std::vector<uint8_t>;

// ---- the fake driver (fake_wifi_driver.h) ------------------------------------------------------------
using Request = worldtest::FakeRequest;
using worldtest::FakeDriverEntry;

// An indication as a driver hands it over: WDI header {port, status, transaction}, then TLVs.
void Indicate(WDFDEVICE device, uint16_t code, uint32_t status, uint32_t transaction, const Bytes& tlvs)
{
    // WdiMessage is given a port and a transaction but no status, so the status is written over
    // bytes 4 to 7 of the header before the message is copied into the memory object.
    Bytes bytes = kshim::host::WdiMessage(0, transaction, tlvs);
    std::memcpy(bytes.data() + 4, &status, 4);
    WDFMEMORY memory = nullptr;
    PVOID buffer = nullptr;
    // A failed assertion here returns from this helper only, not from the test that called it. The
    // failure is still recorded, but the test's later waits then run without the indication.
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPoolNx, 0, bytes.size(), &memory, &buffer),
              STATUS_SUCCESS);
    std::memcpy(buffer, bytes.data(), bytes.size());
    WifiDeviceReceiveIndication(device, code, memory);
    // The memory is created and deleted here, and the tests read the indication through the
    // service only afterwards. Nothing may therefore depend on this buffer once the receive call
    // has returned.
    WdfObjectDelete(memory);
}

// Writes each value as four bytes, lowest byte first, whatever the host's own byte order. 866000
// is 0x000D36D0 and becomes D0 36 0D 00.
Bytes U32s(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}
// The first argument is taken by value, so the caller's bytes stay as they were, and nested calls
// join their parts in the order written.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two addresses differ only in the last byte. A check of the connection's BSSID therefore
// shows whether a roam moved it from the first to the second.
const MacAddress kApA = {0x02, 0x00, 0x00, 0x05, 0x95, 0x01};
const MacAddress kApB = {0x02, 0x00, 0x00, 0x05, 0x95, 0x02};

// The TLVs of an association result: BSSID, the 52-byte result (status, reassociation, algorithm,
// ciphers, ..., band id at 36), the request and response bodies.
Bytes AssociationResult(const MacAddress& bssid, uint32_t status, uint32_t reassociation)
{
    // Ten values fill the first 40 bytes and the resize pads the rest with zeros up to 52. The
    // third value is the algorithm 1, and the tenth, at 9 * 4 = 36, is the band id 2; the open
    // connect test reads both back.
    Bytes result = U32s({status, reassociation, 1, 0, 0, 0, 0, 1, 3, 2});
    result.resize(52, 0);
    return Cat(Cat(kshim::host::WdiTlv(WDI_TLV_BSSID, Bytes(bssid.begin(), bssid.end())),
                   kshim::host::WdiTlv(WDI_TLV_ASSOCIATION_RESULT, result)),
               Cat(kshim::host::WdiTlv(WDI_TLV_ASSOC_REQUEST_FRAME, {0x11, 0x00, 0x0A, 0x00}),
                   kshim::host::WdiTlv(WDI_TLV_ASSOC_RESPONSE_FRAME, {0x11, 0x00, 0x00, 0x00, 0x01, 0xC0})));
}
Bytes LinkState(const MacAddress& peer, uint32_t tx, uint32_t rx, uint8_t quality, int32_t rssi)
{
    // The link state is 20 bytes: the address at 0, the two rates at 6 and 10, the quality at 14,
    // then zeros. The resize matters, as a body of 19 bytes is counted as malformed by the
    // service.
    Bytes state(peer.begin(), peer.end());
    state = Cat(state, U32s({tx, rx}));
    state.push_back(quality);
    state.resize(20, 0);
    // The signal strength sits behind 28 zero bytes, followed by 80 and 9, which the service
    // reports as bandwidth and mcs. A negative strength keeps its bit pattern through the cast:
    // -52 travels as 0xFFFFFFCC.
    Bytes entry(28, 0);
    entry = Cat(entry, U32s({static_cast<uint32_t>(rssi), 80, 9}));
    return Cat(kshim::host::WdiTlv(WDI_TLV_LINK_STATE_PARAMS, state), kshim::host::WdiTlv(WDI_TLV_LINK_QUALITY_ENTRY, entry));
}
Bytes Disassociation(const MacAddress& peer, uint32_t status)
{
    // The body is ten bytes: the six of the address, then the status at offset 6 with no padding
    // between them.
    return kshim::host::WdiTlv(WDI_TLV_DISASSOCIATION_PARAMS, Cat(Bytes(peer.begin(), peer.end()), U32s({status})));
}

// Gives each test a freshly loaded fake driver with one device and a clock that the test moves
// itself. Tests create their WifiService as a local, so it is destroyed before TearDown unloads
// the driver.
class WorldConnService : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        kshim::host::ClockSetManual();
        // The record of indications and the fake driver's list of requests are reached through
        // free functions and are not members of the fixture. Both are emptied here so that a test
        // does not count what an earlier one left.
        kshim::host::WifiClearIndications();
        worldtest::FakeDriverReset();
        ASSERT_EQ(os_.Load(&FakeDriverEntry, u"qzlfake"), STATUS_SUCCESS);
        device_ = os_.AddDevice();
        ASSERT_NE(device_, nullptr);
        // Read after the device was added, so that the times in Steps count from the moment the
        // test body begins, whatever the clock showed then.
        start_ = kshim::host::ClockNow();
    }
    void TearDown() override
    {
        // The script goes first because scripts capture locals of the test body by reference.
        // Those are gone by now, and a request arriving during the unload would otherwise run a
        // script that writes through dangling references.
        worldtest::FakeDriverScript(nullptr);
        const kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << report.text;
        kshim::host::ResetDefaults();
    }
    void Script(worldtest::FakeScript script) { worldtest::FakeDriverScript(std::move(script)); }
    // Returns a copy, so a test that keeps the result does not see requests that arrive later and
    // has to call this again.
    std::vector<Request> Seen() { return worldtest::FakeDriverSeen(); }
    // Steps as "what status @ms" from the start.
    std::vector<std::string> Steps(const WifiService& wifi) const
    {
        std::vector<std::string> out;
        for (const auto& s : wifi.Steps()) {
            // Step times are in units of 100 ns, so dividing by 10000 gives whole milliseconds. A
            // link state 420000 units after the start reads "link state 0 @42".
            out.push_back(s.what + " " + std::to_string(s.status) + " @" + std::to_string((s.time - start_) / 10000));
        }
        return out;
    }

    kshim::host::Os os_;
    kshim::host::OsDevice* device_ = nullptr;
    int64_t start_ = 0;
};

TEST_F(WorldConnService, AnOpenConnectEndsConnectedWithEachStepAtTheTimeTheDriverIndicatedIt)
{
    // The driver takes the task, associates 40 ms later, the link comes up 2 ms after that, and the
    // task completes at once.
    Script([](const Request& r) {
        // Completing the request only tells the service that the driver took the task. The task
        // goes on running until its completion indication arrives.
        WifiRequestComplete(r.request, STATUS_SUCCESS, 0);
        kshim::host::ClockAdvanceMs(40);
        Indicate(r.device, kshim::host::kWdiIndicationAssociationResult, 0, 0, AssociationResult(kApA, 0, 0));
        kshim::host::ClockAdvanceMs(2);
        Indicate(r.device, kshim::host::kWdiIndicationLinkStateChange, 0, 0, LinkState(kApA, 866000, 866000, 90, -52));
        // The completion has to carry the request's own transaction, because the service matches
        // it to the running task. The association result and link state above belong to no command
        // and use 0.
        Indicate(r.device, kshim::host::kWdiIndicationConnectComplete, 0, r.transaction, {});
    });
    WifiService wifi(os_, device_);
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskConnect, 0, {}), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask());
    EXPECT_EQ(wifi.TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi.Connection().bssid, kApA);
    ASSERT_TRUE(wifi.Connection().link);
    EXPECT_EQ(wifi.Connection().link->txKbps, 866000u);
    EXPECT_EQ(wifi.Connection().link->quality, 90);
    EXPECT_EQ(wifi.Connection().link->rssi, -52);
    EXPECT_EQ(wifi.Connection().link->bandwidth, 80u);
    EXPECT_EQ(wifi.Connection().link->mcs, 9u);
    // The times add up from the script's advances: 40 for the association, 40 + 2 = 42 for the
    // link, and 42 again for the completion, as the clock does not move between those two.
    const std::vector<std::string> expected = {"connect task 0 @0", "association result 0 @40", "link state 0 @42",
                                               "connect complete 0 @42"};
    EXPECT_EQ(Steps(wifi), expected);
    ASSERT_EQ(wifi.AssociationResults().size(), 1u);
    const auto& a = wifi.AssociationResults()[0];
    EXPECT_EQ(a.authAlgorithm, 1u);
    EXPECT_EQ(a.bandId, 2u);
    EXPECT_EQ(a.requestBody, (Bytes{0x11, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(a.responseBody.size(), 6u);
    // The task reached the driver as message 6 on port 0 with the service's transaction.
    const auto seen = Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].messageId, 6);
}

TEST_F(WorldConnService, ARefusedAssociationEndsTheConnectDisconnectedWithTheStatusKept)
{
    Script([](const Request& r) {
        WifiRequestComplete(r.request, STATUS_SUCCESS, 0);
        // Two different statuses travel here: 0xC0000001 in the message header and 17 inside the
        // association result. The service has to keep them apart, as the checks at the end of the
        // test show.
        Indicate(r.device, kshim::host::kWdiIndicationAssociationResult, 0xC0000001, 0, AssociationResult(kApA, 17, 0));
        Indicate(r.device, kshim::host::kWdiIndicationConnectComplete, 0xC0000001, r.transaction, {});
    });
    WifiService wifi(os_, device_);
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskConnect, 0, {}), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask());
    // The status is signed and negative for a failure, so it is cast before being compared with
    // the unsigned constant. The dereference relies on the wait above, which made sure that the
    // task has ended and left a status.
    EXPECT_EQ(static_cast<uint32_t>(*wifi.TaskStatus(kshim::host::kWdiTaskConnect)), 0xC0000001u);
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Disconnected);
    ASSERT_EQ(wifi.AssociationResults().size(), 1u);
    EXPECT_EQ(wifi.AssociationResults()[0].associationStatus, 17u);
    EXPECT_EQ(wifi.AssociationResults()[0].indicationStatus, 0xC0000001u);
}

TEST_F(WorldConnService, ADisassociationTakesTheLinkDownAndARoamMovesItWithoutANewConnection)
{
    uint16_t next = 0;
    Script([&next](const Request& r) {
        WifiRequestComplete(r.request, STATUS_SUCCESS, 0);
        if (r.messageId == kshim::host::kWdiTaskConnect) {
            Indicate(r.device, kshim::host::kWdiIndicationAssociationResult, 0, 0, AssociationResult(kApA, 0, 0));
            Indicate(r.device, kshim::host::kWdiIndicationConnectComplete, 0, r.transaction, {});
        } else if (r.messageId == kshim::host::kWdiTaskRoam) {
            kshim::host::ClockAdvanceMs(5);
            // The roam leaves the first access point before it joins the second. The service must
            // record this disassociation and still end up connected, and it is the first of the
            // two counted at the end of the test.
            Indicate(r.device, kshim::host::kWdiIndicationDisassociation, 0, 0, Disassociation(kApA, 0));
            kshim::host::ClockAdvanceMs(20);
            // The final 1 marks a reassociation. With the roam task running, it moves the
            // connection to the second access point and raises the roam count.
            Indicate(r.device, kshim::host::kWdiIndicationAssociationResult, 0, 0, AssociationResult(kApB, 0, 1));
            Indicate(r.device, kshim::host::kWdiIndicationRoamComplete, 0, r.transaction, {});
        }
        ++next;
    });
    WifiService wifi(os_, device_);
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskConnect, 0, {}), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask());
    ASSERT_EQ(wifi.Connection().state, ConnectionState::Connected);

    // The driver says the link is weak, the OS roams.
    Indicate(device_->Handle(), kshim::host::kWdiIndicationRoamingNeeded, 0, 0,
             kshim::host::WdiTlv(WDI_TLV_ROAMING_NEEDED_PARAMS, U32s({2})));
    ASSERT_TRUE(wifi.WaitIndication(kshim::host::kWdiIndicationRoamingNeeded));
    EXPECT_EQ(wifi.RoamingNeededReasons(), (std::vector<uint32_t>{2}));
    // The indication only asks for a roam and the service starts none by itself. If it had, this
    // call would be refused, since a second task may not start while one runs.
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskRoam, 0, {}), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask());
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Connected);
    EXPECT_EQ(wifi.Connection().bssid, kApB);
    EXPECT_EQ(wifi.Connection().roams, 1u) << "a reassociation during the roam task is a roam";

    // The access point leaves: disassociation, the link is down.
    Indicate(device_->Handle(), kshim::host::kWdiIndicationDisassociation, 0, 0, Disassociation(kApB, 3));
    ASSERT_TRUE(wifi.WaitState(ConnectionState::Disconnected));
    EXPECT_FALSE(wifi.Connection().link);
    ASSERT_EQ(wifi.Disassociations().size(), 2u);
    // Entry 0 is the disassociation from the roam, with status 0, so the access point's departure
    // with status 3 is entry 1.
    EXPECT_EQ(wifi.Disassociations()[1].wdiStatus, 3u);
}

TEST_F(WorldConnService, TasksRunOneAtATimeSaveTheOnesThatEndAConnectAndOnlyTheirOwnCompletionEndsThem)
{
    std::vector<uint32_t> transactions;
    std::vector<uint16_t> messages;
    Script([&transactions, &messages](const Request& r) {
        transactions.push_back(r.transaction);
        messages.push_back(r.messageId);
        WifiRequestComplete(r.request, r.messageId == kshim::host::kWdiTaskDot11Reset ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS, 0);
        // The abort of a connect ends it with the connect's completion, as a driver answers it.
        if (r.messageId == kshim::host::kWdiAbortTask && r.message.size() >= 16 + 4 + 8) {
            // The size check covers the 16-byte message header, the 4-byte TLV header and two
            // 4-byte values, 28 bytes in all. The task id is then at offset 20 and its transaction
            // at 24, so neither copy reads past the end.
            uint32_t task = 0;
            uint32_t transaction = 0;
            std::memcpy(&task, r.message.data() + 16 + 4, 4);
            std::memcpy(&transaction, r.message.data() + 16 + 8, 4);
            if (task == kshim::host::kWdiTaskConnect) {
                Indicate(r.device, kshim::host::kWdiIndicationConnectComplete, 0, transaction, {});
            }
        }
    });
    WifiService wifi(os_, device_);
    // The script must have run by the time StartTask returns, since the test reads the recorded
    // transaction below without waiting for it.
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskDisconnect, 0, {}), STATUS_SUCCESS);
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Disconnecting);
    EXPECT_EQ(wifi.StartTask(kshim::host::kWdiTaskConnect, 0, {}), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(wifi.StartTask(kshim::host::kWdiTaskDisconnect, 0, {}), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(wifi.StartTask(47, 0, {}), STATUS_INVALID_DEVICE_STATE) << "not a task";
    // Another transaction's completion, and another task's completion code, do not end it.
    Indicate(device_->Handle(), kshim::host::kWdiIndicationDisconnectComplete, 0, transactions[0] + 7, {});
    // Here the transaction is right but the code belongs to another task, the reverse of the line
    // before. Both have to match before the service ends the disconnect.
    Indicate(device_->Handle(), kshim::host::kWdiIndicationConnectComplete, 0, transactions[0], {});
    EXPECT_FALSE(wifi.WaitTask(100));
    Indicate(device_->Handle(), kshim::host::kWdiIndicationDisconnectComplete, 0, transactions[0], {});
    ASSERT_TRUE(wifi.WaitTask());
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Disconnected);
    // A task the driver refuses sends no completion: it ends at once with the refusal.
    EXPECT_EQ(wifi.StartTask(kshim::host::kWdiTaskDot11Reset, 0, {}), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(wifi.TaskRunning(), 0);
    EXPECT_EQ(wifi.TaskStatus(kshim::host::kWdiTaskDot11Reset), STATUS_NOT_SUPPORTED);

    // A connect in progress is ended by a disconnect: the OS aborts the connect (the abort-task
    // property 75 naming task 6 and its transaction) and sends the disconnect once the connect's
    // completion came.
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskConnect, 0, {}), STATUS_SUCCESS);
    // Positions are taken relative to the connect, so earlier messages do not matter. If the
    // connect is at index 2, the abort is at 3, the disconnect at 4 and the size is 5, which is 2
    // + 3.
    const size_t connectAt = messages.size() - 1;
    ASSERT_EQ(wifi.StartTask(kshim::host::kWdiTaskDisconnect, 0, {}), STATUS_SUCCESS);
    ASSERT_EQ(messages.size(), connectAt + 3);
    EXPECT_EQ(messages[connectAt + 1], 75);
    EXPECT_EQ(messages[connectAt + 2], kshim::host::kWdiTaskDisconnect);
    EXPECT_EQ(wifi.TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS) << "the connect ended before";
    EXPECT_EQ(wifi.TaskRunning(), kshim::host::kWdiTaskDisconnect);
    // The disconnect was the last request sent, after the abort, so the last recorded transaction
    // is its own.
    Indicate(device_->Handle(), kshim::host::kWdiIndicationDisconnectComplete, 0, transactions.back(), {});
    EXPECT_TRUE(wifi.WaitTask());
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Disconnected);
}

TEST_F(WorldConnService, IndicationsThatLieAboutTheirLengthsAreCountedAndChangeNothing)
{
    WifiService wifi(os_, device_);
    Bytes lying = kshim::host::WdiTlv(WDI_TLV_BSSID, Bytes(kApA.begin(), kApA.end()));
    lying.insert(lying.end(), {0x07, 0x01, 0xFF, 0x00, 0x00});  // an association result TLV of 255 bytes, 1 there
    // The BSSID is well formed, but the association result holds 4 bytes where the full one has
    // 52. The service must reject the whole indication, not keep a half-filled result.
    Bytes shortResult =
        Cat(kshim::host::WdiTlv(WDI_TLV_BSSID, Bytes(kApA.begin(), kApA.end())), kshim::host::WdiTlv(WDI_TLV_ASSOCIATION_RESULT, U32s({0})));
    // One byte short of the 20 that a link state takes, which tests the limit itself.
    Bytes shortLink = kshim::host::WdiTlv(WDI_TLV_LINK_STATE_PARAMS, Bytes(19, 0));
    Indicate(device_->Handle(), kshim::host::kWdiIndicationAssociationResult, 0, 0, lying);
    Indicate(device_->Handle(), kshim::host::kWdiIndicationAssociationResult, 0, 0, shortResult);
    Indicate(device_->Handle(), kshim::host::kWdiIndicationLinkStateChange, 0, 0, shortLink);
    Indicate(device_->Handle(), kshim::host::kWdiIndicationDisassociation, 0, 0, {});
    // The service counts indications when it reads them, so the poll has to come before the
    // checks.
    wifi.Poll();
    EXPECT_EQ(wifi.MalformedConnectionIndications(), 4u);
    EXPECT_TRUE(wifi.AssociationResults().empty());
    EXPECT_TRUE(wifi.LinkStates().empty());
    EXPECT_EQ(wifi.Connection().state, ConnectionState::Disconnected);
}

// The stand-in keeps the latest 4096 indications; a service reads what is new since its last poll,
// each indication once, also after the record began dropping the oldest, and a service started later
// reads nothing from before it.
TEST_F(WorldConnService, TheRecordOfIndicationsIsBoundedAndEachServiceReadsEveryNewOneOnce)
{
    // The drop counter is compared with its value at the start, so drops from earlier tests in the
    // same process do not spoil the count.
    const uint64_t droppedBefore = kshim::host::WifiIndicationsDropped();
    WifiService wifi(os_, device_);
    // A malformed link state suits counting: each one read raises a counter by one and leaves the
    // connection as it was.
    const Bytes shortLink = kshim::host::WdiTlv(WDI_TLV_LINK_STATE_PARAMS, Bytes(19, 0));
    // Each batch of 1000 is read before the next, so the service is never more than 4096 behind
    // and loses nothing. The record overflows during the fifth batch and ends having dropped 5000
    // - 4096 = 904.
    for (int batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 1000; ++i) {
            Indicate(device_->Handle(), kshim::host::kWdiIndicationLinkStateChange, 0, 0, shortLink);
        }
        wifi.Poll();
        EXPECT_EQ(wifi.MalformedConnectionIndications(), 1000u * (batch + 1));
    }
    wifi.Poll();
    EXPECT_EQ(wifi.MalformedConnectionIndications(), 5000u) << "nothing read twice";
    EXPECT_EQ(kshim::host::WifiIndications().size(), 4096u);
    EXPECT_EQ(kshim::host::WifiIndicationsDropped() - droppedBefore, 5000u - 4096u);

    WifiService later(os_, device_);
    later.Poll();
    // The record still holds 4096 indications at this point. Zero shows that a new service begins
    // at the record's end and not at its oldest entry.
    EXPECT_EQ(later.MalformedConnectionIndications(), 0u);
    Indicate(device_->Handle(), kshim::host::kWdiIndicationLinkStateChange, 0, 0, shortLink);
    later.Poll();
    wifi.Poll();
    EXPECT_EQ(later.MalformedConnectionIndications(), 1u);
    // Both services count the same new indication, so reading does not remove it from the record
    // and each service keeps its own position.
    EXPECT_EQ(wifi.MalformedConnectionIndications(), 5001u);
}

}  // namespace

namespace {

TEST_F(WorldConnService, KeysAfterTheHandshakeTravelAsOneAddKeysPropertyAndTheDefaultKeyIdAsItsOwn)
{
    WifiService wifi(os_, device_);
    // This key leaves its cipher and key id at their defaults and does not set the pairwise flag.
    // The parsed message below has to show it as key type 1 with its bytes in the CCMP field.
    kshim::host::CipherKey pairwise;
    pairwise.peer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    pairwise.key = Bytes(16, 0xA5);
    pairwise.receiveSequenceCount = std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0};
    kshim::host::CipherKey group;
    group.pairwise = false;
    group.keyId = 1;
    group.key = Bytes(16, 0x5A);
    kshim::host::CipherKey igtk;
    // The cipher decides which field of the message carries the key: with 6 the bytes are read
    // back from the BIP field, not the CCMP one.
    igtk.cipher = 6;
    igtk.pairwise = false;
    igtk.keyId = 4;
    igtk.key = Bytes(16, 0x3C);
    ASSERT_EQ(wifi.AddCipherKeys({pairwise, group, igtk}), STATUS_SUCCESS);
    ASSERT_EQ(wifi.SetDefaultKeyId(1), STATUS_SUCCESS);
    const std::vector<Request> seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageId, 29);
    WDI_SET_ADD_CIPHER_KEYS_PARAMETERS keys{};
    // The parser expects only the TLVs, so the 16-byte message header is skipped in the pointer
    // and taken off the length.
    ASSERT_EQ(WdiTlvParseSetAddCipherKeys(static_cast<ULONG>(seen[0].message.size() - 16), seen[0].message.data() + 16,
                                          nullptr, &keys),
              STATUS_SUCCESS);
    // This stops the test when the count is wrong, because the checks below index three elements.
    ASSERT_EQ(keys.ElementCount, 3u);
    EXPECT_EQ(keys.pElements[0].CipherKeyTypeInfo.KeyType, 1u);
    EXPECT_EQ(keys.pElements[0].ReceiveSequenceCount[0], 1);
    EXPECT_EQ(Bytes(keys.pElements[0].CcmpKey.pElements, keys.pElements[0].CcmpKey.pElements + 16), Bytes(16, 0xA5));
    EXPECT_EQ(keys.pElements[1].CipherKeyId, 1u);
    EXPECT_EQ(keys.pElements[2].CipherKeyTypeInfo.CipherAlgorithm, 6u);
    EXPECT_EQ(Bytes(keys.pElements[2].BipKey.pElements, keys.pElements[2].BipKey.pElements + 16), Bytes(16, 0x3C));
    // Releases what the parser attached to the structure, so it has to follow the last read of the
    // key elements.
    WdiTlvCleanupSetAddCipherKeys(&keys);
    EXPECT_EQ(seen[1].messageId, 31);
    WDI_DEFAULT_KEY_ID_PARAMETERS id{};
    ASSERT_EQ(WdiTlvParseSetDefaultKeyId(static_cast<ULONG>(seen[1].message.size() - 16), seen[1].message.data() + 16,
                                         nullptr, &id),
              STATUS_SUCCESS);
    EXPECT_EQ(id.KeyId, 1u);
}

}  // namespace
