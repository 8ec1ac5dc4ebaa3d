// Legacy firmware events of the core: block-ack agreements reported by the firmware, the key-installed
// report, the access point's station age-out, the network-list-offload result and the channel grant.
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "fwstatus_fixture.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wificx/wificxmain.h"
#include "support/crossings.h"

namespace fwstatustest {
namespace {

using kshim::host::TraceContains;

class LegacyEvents : public FwStatusTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        FwStatusTest::SetUp();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        entry_ = MacTableInsertEntry(adapter_.get(), port0_, peer, 1);
        ASSERT_NE(entry_, nullptr);
        NdisCommonInitPortUserCfg(port0_, TRUE);  // the port's defaults: block-ack window 64
    }
    void TearDown() override
    {
        (void)MlmeSyncDeInitMacTab(port0_);
        FwStatusTest::TearDown();
    }
    template <typename Handler>
    void Deliver(Handler handler, UCHAR id, const Bytes& payload)
    {
        Bytes view = View(id, payload);
        handler(adapter_.get(), view.data());
    }
    // A receive ADDBA of the entry: parameter set from policy, TID and buffer size.
    Bytes RxAddBa(UCHAR tid, USHORT buffer, USHORT timeout, USHORT ssn, bool immediate, USHORT high = 0)
    {
        Bytes p(10, 0);
        p[0] = entry_->StaRecIdx;
        PutU16(p, 2, static_cast<USHORT>((immediate ? 0x2 : 0) | (tid << 2) | ((buffer & 0x3FF) << 6)));
        PutU16(p, 4, timeout);
        PutU16(p, 6, static_cast<USHORT>(ssn << 4));
        PutU16(p, 8, high);
        return p;
    }
    // The window of the entry's receive agreement of `tid` in the reorder session the receive path
    // reads (0: no session).
    ULONG RecipientWindow(UCHAR tid)
    {
        const UCHAR slot = entry_->BaRecipientSlot[tid];
        return slot != 0 && slot < REORDER_SESSION_COUNT ? port0_->ReorderSessions[slot].WindowSize : 0u;
    }
    // The OS's station adapter on port 0 (`QZCxCreatePort` of the station): it binds port 0 to the
    // firmware's BSS slot 0. The creation's commands find no firmware here; the control work it posted
    // is dropped.
    void StationAdapter()
    {
        (void)QZCxCreatePort(adapter_.get(), 0, QZCX_PORT_FLAGS_STATION);
        ASSERT_EQ(port0_->BssIndex, 0);
        ASSERT_EQ(adapter_->BssIndexSlots[0].InUse, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[0].Port, port0_);
        (void)TakeControl();
    }
    PMAC_TABLE_ENTRY entry_ = nullptr;
};

TEST_F(LegacyEvents, ReceiveAgreementsGiveTheReorderStartAndTheQuirk)
{
    struct Case {
        USHORT ssn;
        USHORT expectedStart;
    };
    for (const Case& c : {Case{0, 4095}, Case{1, 0}, Case{100, 99}}) {
        Deliver(ProcessRxAddBAExtended, 0x0A, RxAddBa(3, 32, 0, c.ssn, true));
        EXPECT_EQ(adapter_->MacReorderStart[entry_->WlanIdx], c.expectedStart) << c.ssn;
    }
    EXPECT_NE(entry_->BaRecipientBitmap & (1u << 3), 0u) << "the agreement of TID 3 is open";
    EXPECT_EQ(adapter_->MacBaQuirk[entry_->WlanIdx], 0);
    // Window 0 with time-out 5000 and the immediate policy marks the entry and the port.
    Deliver(ProcessRxAddBAExtended, 0x0A, RxAddBa(3, 0, 5000, 5, false));
    EXPECT_EQ(port0_->BaQuirk, 0) << "not without the immediate policy";
    Deliver(ProcessRxAddBAExtended, 0x0A, RxAddBa(3, 0, 5000, 5, true));
    EXPECT_EQ(adapter_->MacBaQuirk[entry_->WlanIdx], 1);
    EXPECT_EQ(port0_->BaQuirk, 1);
}

TEST_F(LegacyEvents, TheExtendedFormAddsTheHighPartOfTheBufferSize)
{
    // Buffer bits 0 with the high part 1: a buffer of 1024, bounded by the port's window of 64, which
    // is no quirk although the low bits ask for 0.
    Deliver(ProcessRxAddBAExtended, 0x0A, RxAddBa(5, 0, 5000, 1, true, 1));
    // The reorder session the receive path reads takes the buffer size as its window.
    EXPECT_EQ(RecipientWindow(5), 1024u);
    EXPECT_EQ(port0_->BaQuirk, 0);
    // The plain form ignores the high part and needs only 8 bytes (TID 6: TID 5 has its session).
    adapter_->DeviceId = 0x3502;  // the bus's device id, which hardware preparation reads; this adapter has no bus
    Bytes plain = RxAddBa(6, 40, 0, 1, true, 1);
    plain.resize(8);
    Deliver(ProcessRxAddBA, 0x0A, plain);
    EXPECT_EQ(RecipientWindow(6), 40u);
    EXPECT_NE(entry_->BaRecipientBitmap & (1u << 6), 0u) << "the agreement of TID 6 is open";
    EXPECT_NE(entry_->BaRecipientBitmap & (1u << 5), 0u) << "the agreement of TID 5 is open";
    // Too short for its form, or a station record no entry has: dropped (the entry's reorder start,
    // which every accepted report sets, stays as the last accepted one set it).
    Bytes accepted = RxAddBa(5, 40, 0, 0x0ABD, true);
    accepted.resize(8);
    Deliver(ProcessRxAddBA, 0x0A, accepted);
    ASSERT_EQ(adapter_->MacReorderStart[entry_->WlanIdx], 0x0ABC) << "the sequence number before 0xABD";
    plain.resize(7);
    Deliver(ProcessRxAddBA, 0x0A, plain);
    EXPECT_EQ(adapter_->MacReorderStart[entry_->WlanIdx], 0x0ABC) << "7 bytes: dropped";
    Bytes unknown = RxAddBa(5, 40, 0, 1, true);
    unknown[0] = 0xEE;
    Deliver(ProcessRxAddBAExtended, 0x0A, unknown);
    EXPECT_EQ(adapter_->MacReorderStart[entry_->WlanIdx], 0x0ABC) << "station record 238: no entry";
}

TEST_F(LegacyEvents, TransmitAgreementsMarkTheirTidAndIgnoreTidsBeyondTheTable)
{
    Deliver(ProcessTxAddBA, 0x2E, {entry_->StaRecIdx, 6, 0, 0});
    EXPECT_EQ(entry_->TxAggregation[6], 1);
    const Bytes before(entry_->TxAggregation, entry_->TxAggregation + sizeof(entry_->TxAggregation));
    Deliver(ProcessTxAddBA, 0x2E, {entry_->StaRecIdx, 8, 0, 0});
    Deliver(ProcessTxAddBA, 0x2E, {entry_->StaRecIdx, 255, 0, 0});
    EXPECT_EQ(entry_->TxAggregation[7], 0);
    EXPECT_EQ(Bytes(entry_->TxAggregation, entry_->TxAggregation + sizeof(entry_->TxAggregation)), before)
        << "TIDs 8 and 255 mark nothing";
}

TEST_F(LegacyEvents, DeletionAgeOutAndKeyReportsReachTheirEntry)
{
    Deliver(ProcessRxAddBAExtended, 0x0A, RxAddBa(2, 32, 0, 1, true));
    ASSERT_NE(entry_->BaRecipientBitmap & (1u << 2), 0u);
    Deliver(ProcessRxDelBA, 0x0B, {entry_->StaRecIdx, 2});
    EXPECT_EQ(entry_->BaRecipientBitmap & (1u << 2), 0u) << "the peer's deletion closes the agreement";
    // The age-out report reaches the entry of its station record: a group owner's associated client
    // has it counted (below the limit of 20); an empty report reaches nobody.
    // Written: the entry as a group owner's client, which the group owner's start and the client's
    // association give (this fixture has no group owner); put back after the rows.
    const USHORT kind = entry_->Kind;
    const ULONG assocState = entry_->AssocState;
    entry_->Kind = MAC_ENTRY_KIND_GO_CLIENT;
    entry_->AssocState = MAC_ENTRY_ASSOCIATED;
    ReadRegistry({{"P2PAgeout", 20}});
    Deliver(ProcessAPClientAgeout, 0x19, {entry_->StaRecIdx});
    EXPECT_EQ(entry_->InactivityCount, 1);
    Deliver(ProcessAPClientAgeout, 0x19, {});
    EXPECT_EQ(entry_->InactivityCount, 1);
    entry_->Kind = kind;
    entry_->AssocState = assocState;

    // The key report names a BSS index; the entry of its own role kind of the port bound to it gets the
    // flag. The OS's station adapter binds port 0 to BSS 0 (and makes its own entry anew).
    ASSERT_NO_FATAL_FAILURE(StationAdapter());
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port0_, GetWlanRoleType(port0_));
    ASSERT_NE(own, nullptr);
    Deliver(ProcessAddKeyDone, 0x24, {1, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(own->KeyReady, 0) << "BSS 1 has no port";
    Deliver(ProcessAddKeyDone, 0x24, {0, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(own->KeyReady, 1);
}

// Transmit status (0x0F: packet id, status, 2 bytes, WLAN index, 3 bytes, flags) goes to the sender
// its packet id names. A management frame an MLME machine waits for (0x6C) tells the action machine
// (8) of its port that it is done (message 0x100 + 17); without retries allowed a lost frame is done
// too. A Wi-Fi Direct public action frame (0x64) acknowledged posts P2P command 0x20000007; lost, it is
// sent again (P2P command 0x2000000A). A WLAN index without a port, another packet id and a report
// shorter than its 9 bytes reach no one.
TEST_F(LegacyEvents, TransmitStatusReachesTheSenderItsPacketIdNames)
{
    struct Row {
        const char* name;
        Bytes payload;
        size_t actionDone;
        std::vector<ULONG> p2p;
    };
    const UCHAR wlan = entry_->WlanIdx;
    // The send task's time-out of the port, bound as the port's creation binds it.
    PlatformInitTimer(port0_, &port0_->P2pPublicActionFrameSendTaskTimeoutTimer, P2pPublicActionFrameSendTaskTimeoutCallback,
                      0, "P2pPublicActionFrameSendTaskTimeoutTimer");
    const Row rows[] = {
        {"tracked frame delivered", {0x6C, 0, 0, 0, wlan, 0, 0, 0, 0}, 1, {}},
        {"tracked frame lost, no retries allowed", {0x6C, 1, 0, 0, wlan, 0, 0, 0, 0}, 1, {}},
        {"tracked frame of no port", {0x6C, 0, 0, 0, 0xEE, 0, 0, 0, 0}, 0, {}},
        {"public action acknowledged", {0x64, 0, 0, 0, wlan, 0, 0, 0, 0}, 0, {0x20000007}},
        {"public action lost", {0x64, 1, 0, 0, wlan, 0, 0, 0, 0}, 0, {0x2000000A}},
        {"another packet id", {0x6D, 0, 0, 0, wlan, 0, 0, 0, 0}, 0, {}},
        {"8 bytes", {0x6C, 0, 0, 0, wlan, 0, 0, 0}, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The OS's send task of a public action frame waits with its time-out running.
        ASSERT_EQ(PlatformSetTimer(port0_, &port0_->P2pPublicActionFrameSendTaskTimeoutTimer, 2000), STATUS_SUCCESS);
        Deliver(ProcessTxDoneEvent, 0x0F, r.payload);
        UCHAR running = 0;
        PlatformCancelTimer(&port0_->P2pPublicActionFrameSendTaskTimeoutTimer, &running);
        EXPECT_EQ(running != 0, r.p2p != std::vector<ULONG>{0x20000007})
            << "an acknowledged public action frame stops its send task's time-out";
        size_t done = 0;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&adapter_->Mlme.Queue, &elem)) {
            EXPECT_EQ(elem->Machine, 8u);
            EXPECT_EQ(elem->MsgType, 0x100u + 17u);
            EXPECT_EQ(elem->PortIndex, port0_->PortNumber);
            ++done;
            MlmeQueueReleaseElem(&adapter_->Mlme.Queue, elem);
        }
        EXPECT_EQ(done, r.actionDone);
        std::vector<ULONG> p2p;
        for (const Posted& c : Take(&adapter_->P2pBlock->CmdQueue)) {
            p2p.push_back(c.id);
        }
        EXPECT_EQ(p2p, r.p2p);
    }
    PlatformFreeTimer(&port0_->P2pPublicActionFrameSendTaskTimeoutTimer);
}

TEST_F(LegacyEvents, NloResultsOtherThanNormalAreTraced)
{
    Deliver(ProcessNLOEvent, 0x23, {0, 1});
    Deliver(ProcessNLOEvent, 0x23, {0, 3});
    Deliver(ProcessNLOEvent, 0x23, {0});
    // The handler touches no record, command or indication: its trace line is its only outcome.
    EXPECT_EQ(CountTraces("ProcessNLOEvent: "), 3u);
    EXPECT_TRUE(TraceContains("ProcessNLOEvent: status 3"));
}

TEST_F(LegacyEvents, AChannelGrantIsRecordedAndReleasesTheWaitingActionFrame)
{
    Bytes grant(12, 0);
    grant[0] = 1;   // BSS index
    grant[1] = 42;  // token
    grant[3] = 36;  // primary channel
    grant[5] = 2;   // band
    grant[10] = 0x77;
    Deliver(ProcessChPrivilegeEvent, 0x10, grant);
    EXPECT_EQ(adapter_->ChGrantGranted, 0) << "BSS 1 has no port or slot yet";
    EXPECT_EQ(adapter_->BssSlotGrantValue[1], 0);
    EXPECT_TRUE(TakeControl().empty());

    // A port behind slot 1: the OS's station adapter takes slot 0, then its Wi-Fi Direct client port
    // slot 1. And the discovery's completion waiting for the grant (the discovery's completion marks it
    // while a privilege request is outstanding).
    ASSERT_NO_FATAL_FAILURE(StationAdapter());
    MP_PORT* client = CreatePort(1, 32);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->BssIndex, 1);
    ASSERT_EQ(adapter_->BssIndexSlots[1].Port, client);
    (void)TakeControl();
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
    adapter_->DiscoveryPrivilege = 1;  // written: the discovery's completion's mark (see above)
    Deliver(ProcessChPrivilegeEvent, 0x10, grant);
    EXPECT_FALSE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_CH_PRIVILEGE));
    EXPECT_EQ(adapter_->ChGrantGranted, 1);
    EXPECT_EQ(adapter_->ChGrantBssIndex, 1);
    EXPECT_EQ(adapter_->ChGrantToken, 42);
    EXPECT_EQ(Bytes(adapter_->CurrentChannelRecord, adapter_->CurrentChannelRecord + 5), (Bytes{36, 1, 36, 1, 2}));
    EXPECT_EQ(adapter_->BssSlotGrantValue[1], 0x77);
    auto posted = TakeControl();
    (void)posted;
    // The discovery's grant goes to the Wi-Fi Direct command thread's queue (not the control queue).
    EXPECT_TRUE(posted.empty());

    // A grant shorter than its fields is dropped.
    grant.resize(10);
    adapter_->ChGrantGranted = 0;  // the grant's give-back clears it only for a privilege the driver asked for
    Deliver(ProcessChPrivilegeEvent, 0x10, grant);
    EXPECT_EQ(adapter_->ChGrantGranted, 0);
}

}  // namespace
}  // namespace fwstatustest
