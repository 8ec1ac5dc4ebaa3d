// Unified events: each kind reaches its handler, the translated legacy events carry the bytes their
// legacy handlers read, the handlers that act on their own change what they own, and events that
// lie about their lengths are cut short, dropped and counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/cnm.h"
#include "Common/fwsettings.h"
#include "kshim/host/control.h"
#include "unified_fixture.h"
#include "support/crossings.h"

#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/ndiscommoninit.h"

namespace unifiedtest {
namespace {

using kshim::host::TraceContains;
using sim::fw::EncodeUniTlv;

Bytes Body(const Bytes& fixed, std::initializer_list<Bytes> tlvs)
{
    Bytes b(fixed);
    b.resize(4, 0);
    for (const Bytes& t : tlvs) {
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

Bytes Tlv(uint16_t tag, const Bytes& value) { return EncodeUniTlv(tag, value); }

// A TLV header that claims `length` bytes, followed by `value`.
Bytes RawTlv(uint16_t tag, uint16_t length, const Bytes& value = {})
{
    Bytes b(4, 0);
    PutU16(b, 0, tag);
    PutU16(b, 2, length);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes Filled(size_t n, uint8_t first = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

class UniEvents : public UnifiedTest {
protected:
    void SetUp() override
    {
        UnifiedTest::SetUp();
        SetUpDevice(0x3602, true, false);
    }
    UCHAR Deliver(uint8_t id, const Bytes& body) { return DeliverEvent(UniEvent(id, body)); }
    LONG Malformed() const { return adapter_->UniEvent.UniEventMalformedCount; }
};

// The same on a network device, whose configuration read gives the radio states.
class UniEventsConfigured : public UnifiedConfiguredTest {
protected:
    void SetUp() override
    {
        UnifiedConfiguredTest::SetUp();
        SetUpDevice(0x3602, true, false);
    }
    UCHAR Deliver(uint8_t id, const Bytes& body) { return DeliverEvent(UniEvent(id, body)); }
    LONG Malformed() const { return adapter_->UniEvent.UniEventMalformedCount; }
};

// ---- translations into legacy events ---------------------------------------------------------------
struct TranslationCase {
    const char* name;
    uint8_t id;
    Bytes body;
    const char* rebuilt;  // "legacy event 0xID/0xEXT rebuilt, N bytes: payload..." (prefix)
    const char* handler;  // the legacy handler reached
};

void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

std::vector<TranslationCase> Translations()
{
    Bytes channelGrant = {1, 2, 3, 36, 5, 2, 6, 42, 0, 0, 0xFF, 0, 0x44, 0x33, 0x22, 0x11};
    Bytes srC0(40, 0);
    PutU16(srC0, 16, 0xC0);
    for (size_t i = 20; i < 28; ++i) srC0[i] = static_cast<uint8_t>(0xA0 + i - 20);
    for (size_t i = 36; i < 40; ++i) srC0[i] = static_cast<uint8_t>(0xB0 + i - 36);
    Bytes srC9(44, 0);
    PutU16(srC9, 16, 0xC9);
    for (size_t i = 20; i < 44; ++i) srC9[i] = static_cast<uint8_t>(i);
    Bytes statistics = Filled(364);
    Bytes linkQuality = Filled(30, 0x10);
    Bytes txStatus = Filled(28, 0x40);
    return {
        {"FirmwareLog", 0x04, Body({}, {Tlv(0, Bytes{2, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'})}),
         "legacy event 0x27/0x00 rebuilt, 21 bytes: 00 00 02 00 00 00 00 00 05 00 00 00 68 65 6C 6C 6F 00 00 00 00",
         "ProcessFwLogEvent"},
        {"ChannelGrant", 0x27, Body({}, {Tlv(0, channelGrant)}),
         "legacy event 0x10/0x00 rebuilt, 24 bytes: 01 02 03 24 05 02 04 2A 00 00 04 00 44 33 22 11 00",
         "ProcessChPrivilegeEvent"},
        {"RegisterReadFirstForm", 0x06, Body({}, {Tlv(0, Bytes{0x00, 0xC8, 0x0C, 0x82, 0x00, 0xC2, 0x03, 0x00})}),
         "legacy event 0x05/0x00 rebuilt, 8 bytes: 00 C8 0C 82 00 C2 03 00", "ProcessAccessReg"},
        {"RegisterReadSecondForm", 0x06,
         Body({}, {Tlv(1, Bytes{0xAB, 0, 0, 0, 0x34, 0x12, 0xAB, 0x99, 0x78, 0x56, 0x34, 0x12})}),
         "legacy event 0x05/0x00 rebuilt, 8 bytes: 34 12 AB 99 78 56 34 12", "ProcessAccessReg"},
        {"LinkQuality", 0x23, Body({}, {Tlv(1, linkQuality)}),
         "legacy event 0x02/0x00 rebuilt, 32 bytes: 10 11 12 13 14 15 00 00 18 19 1A 1B 1C 1D 00 00 20",
         "ProcessLinkQualityEvent"},
        {"StationStatisticsThirdGeneration", 0x23, Body({}, {Tlv(2, statistics)}),
         "legacy event 0x21/0x00 rebuilt, 364 bytes: 01 02 03", "ProcessStaStatisticsEvent"},
        {"TransmitStatus", 0x2D, Body({}, {Tlv(0, txStatus)}),
         "legacy event 0x0F/0x00 rebuilt, 88 bytes: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 00 00 50 51 52 53 54 55 "
         "56 57 58 59 5A 5B 00 00",
         "ProcessTxDoneEvent"},
        {"SleepNotify", 0x0B, Body({}, {Tlv(0, Bytes{1, 0, 0, 0})}), "legacy event 0x07/0x00 rebuilt, 4 bytes: 01 00 00 00",
         "ProcessSleepyInfoEvent"},
        {"BssAbsence", 0x29, Body({3}, {Tlv(0, Bytes{1, 2, 0, 0})}), "legacy event 0x11/0x00 rebuilt, 4 bytes: 03 01 02 00",
         "ProcessBssAbsencePresenceEvent"},
        {"BeaconTimeout", 0x0C, Body({2}, {Tlv(0, Bytes{7, 0, 0, 0})}),
         "legacy event 0x13/0x00 rebuilt, 4 bytes: 02 07 00 00", "ProcessBssBeaconTimeout"},
        {"AccessPointAgeOut", 0x1C, Body({}, {Tlv(0, Bytes{5, 0, 0, 0})}),
         "legacy event 0x19/0x00 rebuilt, 4 bytes: 05 00 00 00", "ProcessAPClientAgeout"},
        {"KeyInstalled", 0x12, Body({1}, {Tlv(0, Bytes{0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x11, 0, 0})}),
         "legacy event 0x24/0x00 rebuilt, 8 bytes: 01 00 DD CC BB AA 22 11", "ProcessAddKeyDone"},
        {"ChannelSwitchCountdown", 0x09, Body({}, {Tlv(0, Bytes{}), Tlv(1, Bytes{9, 9, 9, 9})}),
         "legacy event 0x61/0x00 rebuilt, 0 bytes: ", "ProcessCsaDoneEvent"},
        {"HostInterfaceControl", 0x03, Body({}, {Tlv(0, Bytes{9, 9, 9, 9, 9, 9, 9, 9, 2, 1, 1, 1})}),
         "legacy event 0xF6/0x00 rebuilt, 36 bytes: 02 01 01 01 00 00", "ProcessHifControlEvent"},
        {"WakeReason", 0x5B, Body({}, {Tlv(0, Bytes{9, 0, 0x34, 0x12})}),
         "legacy event 0x5B/0x00 rebuilt, 6 bytes: 09 00 34 12 00 00", "ProcessWoWWakeReasonEvent"},
        {"SpatialReuseC0", 0x25, srC0,
         "legacy event 0xED/0xA8 rebuilt, 20 bytes: 01 00 00 00 00 00 00 00 A0 A1 A2 A3 A4 A5 A6 A7 B0 B1 B2 B3",
         "ProcessLayer0ExtMagicEvent"},
        {"SpatialReuseC9", 0x25, srC9,
         "legacy event 0xED/0xA8 rebuilt, 32 bytes: 04 00 00 00 00 00 00 00 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20",
         "ProcessLayer0ExtMagicEvent"},
        {"ChipConfigurationAnswer", 0x07, Body({}, {Tlv(0, Bytes{}), Tlv(2, Bytes{1, 0, 2, 3, 2, 0, 0, 0, 'o', 'k'})}),
         "legacy event 0x44/0x00 rebuilt, 328 bytes: 01 00 02 03 02 00 00 00 6F 6B 00", "ProcessGetChipReq"},
    };
}

// The record a row's handler keeps where that record does not need a port, link or waiting request this
// device lacks: the PHY status answers go to the statistics the OS queries, byte for byte as rebuilt.
void ExpectKept(const TranslationCase& c, const MP_ADAPTER& a)
{
    const std::string name = c.name;
    if (name == "SpatialReuseC0") {
        const Bytes kept(a.Stats.PhyStatusSmall, a.Stats.PhyStatusSmall + 20);
        EXPECT_EQ(kept, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xB0, 0xB1, 0xB2,
                               0xB3}));
    } else if (name == "SpatialReuseC9") {
        Bytes expected = {4, 0, 0, 0, 0, 0, 0, 0};
        for (uint8_t b = 0x14; b < 0x2C; ++b) expected.push_back(b);
        EXPECT_EQ(Bytes(a.Stats.PhyStatusLarge, a.Stats.PhyStatusLarge + 32), expected);
    }
}

class Translation : public UniEvents, public ::testing::WithParamInterface<TranslationCase> {};

INSTANTIATE_TEST_SUITE_P(Kinds, Translation, ::testing::ValuesIn(Translations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Translation, ReachesItsLegacyHandlerWithTheLegacyPayload)
{
    const TranslationCase& c = GetParam();
    EXPECT_EQ(Deliver(c.id, c.body), 1);
    // The rebuilt legacy record goes in memory to its handler, which here (no request waiting, no
    // link) keeps nothing of most rows: its dump and the handler's own line are the only view of both
    // common to every row (where a handler keeps a record, ExpectKept reads it too).
    EXPECT_TRUE(TraceContains(c.rebuilt)) << c.rebuilt;
    EXPECT_EQ(HandlerRuns(c.handler), 1u);  // as above
    ExpectKept(c, *adapter_);
    EXPECT_EQ(Malformed(), 0);
}

// A pool that refuses every record: the events are rebuilt all the same (on the stack, or for the
// long ones in the adapter's reserve), and none is lost.
TEST_P(Translation, ReachesItsLegacyHandlerWhileThePoolRefusesEveryRecord)
{
    const TranslationCase& c = GetParam();
    kshim::host::FaultArm("pool", "ZV54", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    EXPECT_EQ(Deliver(c.id, c.body), 1);
    // The record's dump and the handler's line are the only view of it (as above).
    EXPECT_TRUE(TraceContains(c.rebuilt)) << c.rebuilt;
    EXPECT_EQ(HandlerRuns(c.handler), 1u);  // as above
    ExpectKept(c, *adapter_);
    EXPECT_EQ(adapter_->UniEvent.UniEventLostCount, 0);
    kshim::host::FaultClearAll();
}

TEST_F(UniEvents, LongEventsAreRebuiltInTheReserveWhenThePoolRefusesThem)
{
    kshim::host::FaultArm("pool", "ZV54", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    // A firmware log line of 1000 characters.
    Bytes line = {3, 0, 0, 0};
    for (int i = 0; i < 1000; ++i) {
        line.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    EXPECT_EQ(Deliver(0x04, Body({}, {Tlv(0, line)})), 1);
    // The firmware log's text goes to the trace session: that line is the log handler's output.
    EXPECT_EQ(HandlerRuns("ProcessFwLogEvent"), 1u);
    EXPECT_TRUE(TraceContains("ProcessFwLogEvent: abcdefghijklmnopqrstuvwxyzabcd"));  // as above
    // A capability report larger than the reserve: its records reach the capability table one by one.
    const Bytes mac = {0x02, 0xC0, 0xFF, 0xEE, 0x00, 0x01};
    EXPECT_EQ(Deliver(0x43, Body({}, {Tlv(0x05, Bytes(700, 0x33)), Tlv(0x07, mac), Tlv(0x05, Bytes(700, 0x44)),
                                      Tlv(0x02, Bytes{0x77, 0, 0, 0})})),
              1);
    EXPECT_EQ(Bytes(adapter_->PermanentAddress, adapter_->PermanentAddress + 6), mac);
    EXPECT_EQ(adapter_->Cap.ChipCapability.Tag2, 0x77u);
    EXPECT_EQ(adapter_->UniEvent.UniEventLostCount, 0);
    EXPECT_EQ(adapter_->UniEvent.UniEventReserveBusy, 0) << "the reserve is given back";
    kshim::host::FaultClearAll();
}

TEST_F(UniEvents, ScanDoneBuildsTheLegacyRecordForTheScanHandler)
{
    Bytes channels = {3, 0, 0, 0};
    for (uint8_t ch : {1, 6, 11}) {
        channels.insert(channels.end(), {ch, 0, 2, 0, static_cast<uint8_t>(ch * 10), 0, 0, 0});
    }
    EXPECT_EQ(Deliver(0x0E, Body({7}, {Tlv(0, Bytes{1, 2, 3, 4, 0x78, 0x56, 0x34, 0x12}), Tlv(1, Bytes{5, 6, 7, 8}),
                                       Tlv(2, channels), Tlv(3, Bytes{})})),
              1);
    // No scan is under way here: the scan handler keeps nothing, and the record's dump is the only view
    // of the bytes it was handed.
    EXPECT_TRUE(TraceContains("legacy event 0x0D/0x00 rebuilt, 340 bytes: 07 05 06 07 01 02 03 00 78 56 34 12 04 00 00 "
                              "00 08 00 00 00 01 06 0B 00"));
    EXPECT_EQ(HandlerRuns("ProcessScanDoneEvent"), 1u);  // as above
}

// Block-ack agreements the firmware made on its own (0x2C): tag 0 opens a receive agreement, tag 1
// closes it, tag 2 marks a transmit agreement; each names the station record at tag byte 4. Each tag
// here is exactly as long as the fields its translation reads.
class UniEventsWithStation : public UniEvents {
protected:
    void SetUp() override
    {
        UniEvents::SetUp();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        entry_ = MacTableInsertEntry(adapter_.get(), port0_, peer, 1);
        ASSERT_NE(entry_, nullptr);
        NdisCommonInitPortUserCfg(port0_, TRUE);
    }
    void TearDown() override
    {
        (void)MlmeSyncDeInitMacTab(port0_);
        UniEvents::TearDown();
    }
    PMAC_TABLE_ENTRY entry_ = nullptr;
};

// The key-installed event marks the station's keys ready, also when the pool has no memory for its
// rebuilt record: without the mark every protected frame of the station would be dropped.
TEST_F(UniEventsWithStation, KeyInstalledMarksTheStationWhileThePoolRefusesEveryRecord)
{
    // The port's BSS slot, as the port's start binds it: the event names the port by its BSS index.
    ASSERT_NE(cnmInitAndGetBssIndexForPort(adapter_.get(), port0_, 0, FALSE), nullptr);
    kshim::host::FaultArm("pool", "ZV54", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    ASSERT_EQ(entry_->KeyReady, 0);
    EXPECT_EQ(Deliver(0x12, Body({static_cast<uint8_t>(port0_->BssIndex)}, {Tlv(0, Bytes{2, 0x11, 0x22, 0x33, 0x44, 0x55})})),
              1);
    EXPECT_EQ(entry_->KeyReady, 1);
    kshim::host::FaultClearAll();
}

TEST_F(UniEventsWithStation, BlockAckOffloadOpensClosesAndMarksTheAgreementsOfItsStation)
{
    const UCHAR record = entry_->StaRecIdx;
    // Receive agreement: TID 5 (tag byte 13), buffer 1030 (tag u16 at 6: 6 in the parameter set and
    // 1 in the high part), time-out 300 (u16 at 8), start sequence control 100 << 4 (u16 at 10).
    Bytes open(10, 0);
    open[0] = record;
    PutU16(open, 2, 1030);
    PutU16(open, 4, 300);
    PutU16(open, 6, 100 << 4);
    open[9] = 5;
    EXPECT_EQ(Deliver(0x2C, Body({}, {Tlv(0, open)})), 1);
    EXPECT_NE(entry_->BaRecipientBitmap & (1u << 5), 0u) << "the agreement of TID 5 is open";
    EXPECT_EQ(entry_->BaRecipientBitmap & ~(1u << 5), 0u);
    EXPECT_EQ(adapter_->MacReorderStart[entry_->WlanIdx], 99) << "the sequence number before 100";
    const UCHAR slot = entry_->BaRecipientSlot[5];
    ASSERT_NE(slot, 0);
    EXPECT_EQ(port0_->ReorderSessions[slot].WindowSize, 1030);
    EXPECT_EQ(port0_->ReorderSessions[slot].Timeout, 300);
    EXPECT_EQ(port0_->ReorderSessions[slot].Tid, 5);

    // Transmit agreement of TID 6 (tag byte 10).
    Bytes transmit(11, 0);
    transmit[0] = record;
    transmit[6] = 6;
    EXPECT_EQ(Deliver(0x2C, Body({}, {Tlv(2, transmit)})), 1);
    for (UCHAR tid = 0; tid < 8; ++tid) {
        EXPECT_EQ(entry_->TxAggregation[tid], tid == 6 ? 1 : 0) << int(tid);
    }

    // The peer's deletion of TID 5 (tag byte 6) closes the receive agreement.
    EXPECT_EQ(Deliver(0x2C, Body({}, {Tlv(1, Bytes{record, 0, 5})})), 1);
    EXPECT_EQ(entry_->BaRecipientBitmap, 0u);

    // A station record no entry carries changes nothing.
    open[0] = static_cast<UCHAR>(record + 1);
    transmit[0] = static_cast<UCHAR>(record + 1);
    transmit[6] = 2;
    EXPECT_EQ(Deliver(0x2C, Body({}, {Tlv(0, open), Tlv(2, transmit)})), 1);
    EXPECT_EQ(entry_->BaRecipientBitmap, 0u);
    EXPECT_EQ(entry_->TxAggregation[2], 0);
    EXPECT_EQ(Malformed(), 0);
}

// ---- handlers that act on their own ---------------------------------------------------------------------
TEST_F(UniEvents, FailedChannelPrivilegeResultClearsTheRequestFlag)
{
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
    Bytes result(8, 0);
    PutU16(result, 0, 0x16);  // another command's failure leaves the flag
    PutU32(result, 4, 1);
    EXPECT_EQ(Deliver(0x01, result), 1);
    EXPECT_TRUE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE));
    PutU16(result, 0, 0x27);
    PutU32(result, 4, 0);  // success leaves it
    EXPECT_EQ(Deliver(0x01, result), 1);
    EXPECT_TRUE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE));
    PutU32(result, 4, 5);
    EXPECT_EQ(Deliver(0x01, result), 1);
    EXPECT_FALSE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE));
}

// On 0x3601, whose dual-band concurrency the driver programs: while the setting it sent is on (the
// setting command keeps the state the firmware took), a report leaves the bands alone; once it sent
// the setting off, the report sets the bands of the BSSes it names.
class UniEventsProgrammedDualBand : public UnifiedTest {
protected:
    void SetUp() override
    {
        UnifiedTest::SetUp();
        SetUpDevice(0x3601);
    }
    UCHAR Deliver(uint8_t id, const Bytes& body) { return DeliverEvent(UniEvent(id, body)); }
};

TEST_F(UniEventsProgrammedDualBand, DualBandReportSetsTheBandsOfTheBssesItNames)
{
    // The OS's station adapter binds port 0 to BSS slot 0; its group-owner and client ports take slots
    // 1 and 2 (the device port its own slot 4); slot 3 stays free and never bound (band 0). Each
    // binding leaves its slot's band unset (0xFF).
    (void)QZCxCreatePort(adapter_.get(), 0, QZCX_PORT_FLAGS_STATION);
    ASSERT_NE(CreatePort(1, 8), nullptr);
    ASSERT_NE(CreatePort(2, 16), nullptr);
    ASSERT_NE(CreatePort(3, 32), nullptr);
    for (ULONG i = 0; i < 4; ++i) {
        ASSERT_EQ(adapter_->BssIndexSlots[i].InUse, i != 3 ? 1 : 0) << i;
        ASSERT_EQ(adapter_->BssIndexSlots[i].BandIndex, i != 3 ? 0xFF : 0) << i;
    }
    // BSS 0, 2 and 3 named; bands: BSS 0 -> 1, BSS 1 -> 2, BSS 2 -> 3, BSS 3 -> 1.
    const Bytes report = Body({}, {Tlv(0, Bytes{1, 0x0D, 0x79, 0x00})});
    ASSERT_EQ(QzCmdUpdateDBDCSetting(adapter_.get(), 1, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(fw_.Record().dbdcSettings, Bytes{1});
    ASSERT_EQ(adapter_->Mlme.Cntl.DbdcActive, 1);
    EXPECT_EQ(Deliver(0x28, report), 1);
    EXPECT_EQ(adapter_->UniEvent.FwDbdcState, 1);
    EXPECT_EQ(adapter_->BssIndexSlots[0].BandIndex, 0xFF);  // the driver's own dual-band mode wins
    ASSERT_EQ(QzCmdUpdateDBDCSetting(adapter_.get(), 0, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Mlme.Cntl.DbdcActive, 0);
    EXPECT_EQ(Deliver(0x28, report), 1);
    EXPECT_EQ(adapter_->BssIndexSlots[0].BandIndex, 1);
    EXPECT_EQ(adapter_->BssIndexSlots[1].BandIndex, 0xFF);  // not named
    EXPECT_EQ(adapter_->BssIndexSlots[2].BandIndex, 3);
    EXPECT_EQ(adapter_->BssIndexSlots[3].BandIndex, 0);  // not in use: named band 1 not taken
    EXPECT_EQ(Deliver(0x28, Body({}, {Tlv(0, Bytes{0, 0x0F, 0, 0})})), 1);
    EXPECT_EQ(adapter_->UniEvent.FwDbdcState, 0);
    EXPECT_EQ(adapter_->BssIndexSlots[0].BandIndex, 1);
}

TEST_F(UniEvents, EfuseAnswersFillTheirAdapterFields)
{
    Bytes status(12, 0);
    PutU16(status, 4, 1);
    status[8] = 0x5A;
    status[10] = 0xA5;
    EXPECT_EQ(Deliver(0x48, status), 1);
    EXPECT_EQ(adapter_->UniEvent.EfuseStatus[0], 0x5A);
    EXPECT_EQ(adapter_->UniEvent.EfuseStatus[1], 0xA5);
    Bytes data(64, 0);
    PutU16(data, 4, 2);
    for (size_t i = 48; i < 64; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Deliver(0x48, data), 1);
    EXPECT_EQ(adapter_->UniEvent.EfuseData[0], 48);
    EXPECT_EQ(adapter_->UniEvent.EfuseData[15], 63);
    // Data announced in an event too short to hold it changes nothing.
    data.resize(63);
    data[47] = 0;
    for (size_t i = 48; i < 63; ++i) data[i] = 0xEE;
    EXPECT_EQ(Deliver(0x48, data), 1);
    EXPECT_EQ(adapter_->UniEvent.EfuseData[0], 48);
    EXPECT_EQ(adapter_->UniEvent.EfuseData[15], 63);
    EXPECT_EQ(Malformed(), 1);
}

TEST_F(UniEvents, BluetoothStateIsStoredAndItsSixthWordMarksItReady)
{
    Bytes words;
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 1u}) sim::fw::AppendU32(words, v);
    EXPECT_EQ(Deliver(0x7B, Body({}, {Tlv(0, words)})), 1);
    EXPECT_EQ(adapter_->UniEvent.BtState[0], 1u);
    EXPECT_EQ(adapter_->UniEvent.BtState[4], 5u);
    EXPECT_EQ(adapter_->UniEvent.BtReady, 1);
}

// A Bluetooth state whose sixth word is not 1 pulses the Bluetooth control: command 0x7B with tag 1
// (on), then, 10 ms later, with tag 0 (off). An acknowledged state sends nothing.
TEST_F(UniEvents, BluetoothStateNotAcknowledgedPulsesTheControlOnThenOff)
{
    StartThread();
    const auto state = [](uint32_t sixth) {
        Bytes words;
        for (uint32_t v : {7u, 0u, 0u, 0u, 0u, sixth}) sim::fw::AppendU32(words, v);
        return Body({}, {Tlv(0, words)});
    };
    const int64_t before = kshim::host::ClockNow();
    EXPECT_EQ(Deliver(0x7B, state(0)), 1);
    const int64_t after = kshim::host::ClockNow();
    EXPECT_GE(after - before, 10 * 10000) << "10 ms between on and off";
    std::vector<HandedOver> sent = HandedOverMessages();
    ASSERT_EQ(sent.size(), 2u);
    std::vector<uint16_t> tags;
    for (const HandedOver& m : sent) {
        auto c = sim::fw::DecodeUnifiedCommand(m.bytes.data(), m.bytes.size());
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->cmdId, 0x7B);
        ASSERT_EQ(c->tlvs.size(), 1u);
        tags.push_back(c->tlvs[0].tag);
    }
    EXPECT_EQ(tags, (std::vector<uint16_t>{1, 0})) << "on, then off";
    EXPECT_EQ(adapter_->UniEvent.BtReady, 0);

    EXPECT_EQ(Deliver(0x7B, state(1)), 1);
    EXPECT_EQ(HandedOverMessages().size(), 2u) << "acknowledged: no command";
    EXPECT_EQ(adapter_->UniEvent.BtReady, 1);
}

TEST_F(UniEvents, TracedOnlyAndAnswerOnlyEventsAreHandled)
{
    for (uint8_t id : {0x0F, 0x53, 0x33, 0x1A}) {
        EXPECT_EQ(Deliver(id, Body({}, {Tlv(0, Bytes{1, 2, 3, 4}), Tlv(0x26, Bytes{})})), 1) << int(id);
    }
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
}

// Radio status (0x80): the firmware's radio state at byte 20 is taken only with a zero result at byte
// 16; a state the radio already has is only recorded.
TEST_F(UniEventsConfigured, RadioStatusIsTakenOnlyWithAZeroResult)
{
    const auto status = [](uint32_t result, uint8_t state) {
        Bytes b = Body({}, {});
        sim::fw::AppendU32(b, result);
        b.push_back(state);
        return b;
    };
    // "Radio" 8: the radio off, the switch's last position on (bit 3), software and hardware states off.
    ReadRegistry({{"Radio", 8}});
    const REGISTRY_RADIO_STATE& radio = adapter_->RadioState;
    ASSERT_EQ(radio.RadioOn, 0);
    ASSERT_EQ(radio.FirmwareRadioState, 1);
    EXPECT_EQ(Deliver(0x80, status(1, 0)), 1);
    EXPECT_EQ(radio.FirmwareRadioState, 1) << "a failed report changes nothing";
    EXPECT_EQ(Deliver(0x80, status(0, 0)), 1);
    EXPECT_EQ(radio.FirmwareRadioState, 0) << "off while off: recorded";
    EXPECT_EQ(adapter_->RadioOffBySwitch, 0);
    EXPECT_EQ(adapter_->Wdi.CntlBlock.TaskPending, 0) << "no radio change started";
    EXPECT_EQ(Deliver(0x80, Bytes(4, 0)), 1);  // shorter than its fields: dropped and counted
    EXPECT_EQ(Malformed(), 1);
    Bytes noState = status(0, 1);
    noState.pop_back();  // the result without the state byte: 20 bytes
    EXPECT_EQ(Deliver(0x80, noState), 1);
    EXPECT_EQ(Malformed(), 2);
    EXPECT_EQ(radio.FirmwareRadioState, 0);
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
}

// Factory calibration (0x7C): the first piece (continuation 0) starts a record with its entry table,
// the next ones add data, the last makes it valid and answers the waiting command; a piece longer
// than its event is dropped.
TEST_F(UniEvents, CalibrationPiecesFillTheRingAndOnlyTheLastAnswers)
{
    std::memset(&g_FactCalRing, 0, sizeof(g_FactCalRing));
    const auto piece = [](uint32_t continuation, uint32_t length, uint8_t last, const Bytes& data) {
        Bytes v;
        sim::fw::AppendU32(v, 7);  // key
        sim::fw::AppendU32(v, continuation);
        sim::fw::AppendU32(v, length);
        v.push_back(1);            // band
        v.push_back(last);
        v.resize(16, 0);
        v.insert(v.end(), data.begin(), data.end());
        return Body({}, {Tlv(0, v)});
    };
    EXPECT_EQ(Deliver(0x7C, piece(0, 32, 0, Filled(32))), 0) << "not the last piece";
    EXPECT_EQ(Deliver(0x7C, piece(1, 100, 0, Filled(10))), 0) << "longer than its event";
    EXPECT_EQ(Malformed(), 1);
    EXPECT_EQ(Deliver(0x7C, piece(1, 10, 1, Filled(10, 0x40))), 1);
    const FACT_CAL_RECORD& r = g_FactCalRing.Records[0];
    EXPECT_EQ(r.Band, 1);
    EXPECT_EQ(r.Key, 7u);
    EXPECT_EQ(r.EntryCount, 2) << "32 bytes: two 16-byte entries";
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(r.Entries[31], 32);
    ASSERT_EQ(r.DataLength, 10u);
    EXPECT_EQ(Bytes(r.Data, r.Data + 10), Filled(10, 0x40));
    EXPECT_EQ(g_FactCalRing.Next, 1);
    EXPECT_EQ(Deliver(0x7C, Body({}, {Tlv(3, Bytes(8, 0))})), 1) << "not data: answered at once";
    std::memset(&g_FactCalRing, 0, sizeof(g_FactCalRing));
}

// Core dump (0x0A): the first text opens the dump, the end line closes it; every text is counted.
TEST_F(UniEvents, CoreDumpTextsRunFromTheFirstToTheEndLine)
{
    const auto text = [](const char* t) { return Body({}, {Tlv(0, Bytes(t, t + std::strlen(t)))}); };
    EXPECT_EQ(Deliver(0x0A, text(";;[CONNSUB] coredump start")), 1);
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 1);
    EXPECT_EQ(adapter_->FwDump.CoreDumpHeaderPhase, 0) << "the start line was seen";
    EXPECT_EQ(Deliver(0x0A, text("x;coredump end")), 1);
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpByteCount, 26u + 14u);
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
}

// ---- completion of the waiting command ------------------------------------------------------------------
TEST_F(UniEvents, OnlyAHandledEventCompletesTheCommandThatWaitsForIt)
{
    answer_ = false;
    StartThread();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(Send(0xC0, 5, {0x00, 0xD0, 0x0C, 0x82, 0, 0, 0, 0}, 0, 0), STATUS_SUCCESS);
    KeLowerIrql(old);
    ASSERT_TRUE(Eventually([&] { return HandedOverMessages().size() == 1; }));
    EXPECT_EQ(SlotsInUseCount(), 1u);
    const LONG unknownBefore = adapter_->FwEvent.FwEventUnknownCount;
    EXPECT_EQ(Deliver(0x99, Body({}, {})), 0);
    EXPECT_EQ(adapter_->FwEvent.FwEventUnknownCount, unknownBefore + 1);
    EXPECT_EQ(Deliver(0x06, Bytes{0, 0}), 0);  // shorter than its fixed part: dropped
    EXPECT_EQ(SlotsInUseCount(), 1u);
    EXPECT_EQ(Deliver(0x06, Body({}, {Tlv(0, Bytes{0x00, 0xD0, 0x0C, 0x82, 1, 0, 0, 0})})), 1);
    EXPECT_EQ(SlotsInUseCount(), 0u);
}

// ---- malformed events -----------------------------------------------------------------------------------
TEST_F(UniEvents, EventShorterThanItsFixedPartIsDroppedAndCounted)
{
    for (size_t n : {0u, 1u, 3u}) {
        EXPECT_EQ(Deliver(0x0B, Bytes(n, 0)), 0) << n;
    }
    EXPECT_EQ(Malformed(), 3);
    EXPECT_EQ(CountTraces("rebuilt"), 0u);  // a record rebuilt would show only in its dump (see Translation)
}

struct WalkCase {
    const char* name;
    Bytes tail;  // after one good sleep-notify TLV
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class TlvWalk : public UniEvents, public ::testing::WithParamInterface<WalkCase> {};

INSTANTIATE_TEST_SUITE_P(
    Lies, TlvWalk,
    ::testing::Values(WalkCase{"LengthPastTheEnd", RawTlv(0, 40, Bytes{1, 0, 0, 0})},
                      WalkCase{"LengthOneBytePastTheEnd", RawTlv(0, 9, Bytes{1, 0, 0, 0})},
                      WalkCase{"ZeroLength", RawTlv(0, 0, Bytes{1, 0, 0, 0})},
                      WalkCase{"LengthShorterThanItsHeader", RawTlv(0, 3, Bytes{1, 0, 0, 0})},
                      WalkCase{"TwoBytesAfterTheLastTlv", Bytes{0, 0}},
                      WalkCase{"HeaderCutShort", Bytes{0, 0, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TlvWalk, WalkStopsBeforeTheLieAndCountsIt)
{
    const Bytes body = Body({}, {Tlv(0, Bytes{1, 0, 0, 0}), GetParam().tail});
    EXPECT_EQ(Deliver(0x0B, body), 1);
    // The TLV before the lie was translated, nothing after it: the sleep report's handler keeps nothing
    // without low-power ownership, so the rebuilt records' dumps are the only count of them.
    EXPECT_EQ(CountTraces("legacy event 0x07/0x00 rebuilt"), 1u);
    EXPECT_EQ(Malformed(), 1);
}

TEST_F(UniEvents, TlvShorterThanTheFieldsItsTranslationReadsIsSkipped)
{
    struct Row {
        uint8_t id;
        uint16_t tag;
        size_t valueLength;  // one byte short of what the translation reads
    };
    const Row rows[] = {{0x27, 0, 15}, {0x06, 0, 7}, {0x06, 1, 11}, {0x23, 1, 29}, {0x23, 2, 363}, {0x2D, 0, 27},
                        {0x0B, 0, 0},  {0x29, 0, 1}, {0x0C, 0, 0},  {0x1C, 0, 0},  {0x12, 0, 5},   {0x03, 0, 11},
                        {0x5B, 0, 3},  {0x07, 2, 7}, {0x7B, 0, 23}, {0x28, 0, 3},  {0x04, 0, 4},
                        {0x2C, 0, 9},  {0x2C, 1, 2}, {0x2C, 2, 10}};
    LONG expected = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(Deliver(r.id, Body({}, {Tlv(r.tag, Bytes(r.valueLength, 0x11))})), 1) << std::hex << int(r.id);
        EXPECT_EQ(Malformed(), ++expected) << std::hex << int(r.id);
    }
    EXPECT_EQ(CountTraces("rebuilt"), 0u);  // a record rebuilt would show only in its dump (see Translation)
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
}

TEST_F(UniEvents, ChipConfigurationTextLongerThanItsTlvIsCut)
{
    EXPECT_EQ(Deliver(0x07, Body({}, {Tlv(2, Bytes{0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 'a', 'b'})})), 1);
    // No request waits for the text: the rebuilt answer's dump is the only view of what was cut.
    EXPECT_TRUE(TraceContains("legacy event 0x44/0x00 rebuilt, 328 bytes: 00 00 00 00 02 00 00 00 61 62 00"));
    EXPECT_EQ(Malformed(), 1);
}

TEST_F(UniEvents, ScanDoneChannelsStopAtTheRecordAndAtTheirTlv)
{
    Bytes channels = {200, 0, 0, 0};
    for (int i = 0; i < 2; ++i) channels.insert(channels.end(), {36, 0, 2, 0, 9, 0, 0, 0});
    EXPECT_EQ(Deliver(0x0E, Body({1}, {Tlv(2, channels)})), 1);
    // No scan is under way: the rebuilt record's dump is the only view of where the channels stopped.
    EXPECT_TRUE(TraceContains("legacy event 0x0D/0x00 rebuilt, 340 bytes: 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                              "00 00 00 00 00 24 24 00"));
    EXPECT_EQ(Malformed(), 1);
    // 65 entries present: the record keeps 64.
    Bytes many = {65, 0, 0, 0};
    for (int i = 0; i < 65; ++i) many.insert(many.end(), {static_cast<uint8_t>(i + 1), 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Deliver(0x0E, Body({1}, {Tlv(2, many)})), 1);
    EXPECT_EQ(Malformed(), 2);
}

TEST_F(UniEvents, SpatialReuseAnswerShortOfItsFieldsIsDropped)
{
    Bytes sr(39, 0);
    PutU16(sr, 16, 0xC0);
    EXPECT_EQ(Deliver(0x25, sr), 1);
    sr.resize(10);
    EXPECT_EQ(Deliver(0x25, sr), 1);
    EXPECT_EQ(Malformed(), 2);
    EXPECT_EQ(CountTraces("rebuilt"), 0u);  // a record rebuilt would show only in its dump (see Translation)
}

}  // namespace
}  // namespace unifiedtest
