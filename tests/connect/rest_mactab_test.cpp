// Removing station entries from a port and telling the OS about its peers.
#include <array>
#include <cstring>
#include <vector>

#include "kshim/host/wait.h"
#include "kshim/host/wificx_peer.h"
#include "kshim/irql.h"
#include "mlme/mlme_fixture.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/wificxmain.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/p2p/p2p.h"
#include "Common/recv.h"
#include "support/crossings.h"
#include "support/join_steps.h"

namespace mlmetest {
namespace {

class MacTableRemoval : public MlmeTest {
protected:
    void SetUp() override
    {
        MlmeTest::SetUp();
        kshim::host::ResetPeerRecords();
        // The software control's set-up: port 0, then the station-entry pool.
        station_ = CreateStationPort();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
    }

    // A second station port as the OS makes it (operation mode 2): its creation gives it its own entries.
    MP_PORT* Other()
    {
        MP_PORT* other = CreatePort(1, 2);
        EXPECT_EQ(other->PortType, ULONG{EXTSTA});
        return other;
    }
    void TearDown() override
    {
        kshim::host::ResetPeerRecords();
        MlmeTest::TearDown();
    }

    PMAC_TABLE_ENTRY Insert(MP_PORT* port, UCHAR last)
    {
        const UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
        return MacTableInsertEntry(adapter_, port, address, TRUE);
    }

    static std::vector<UCHAR> Order(MP_PORT* port)
    {
        std::vector<UCHAR> order;
        for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
            order.push_back(e->WlanIdx);
        }
        return order;
    }

    MP_PORT* station_ = nullptr;
};

// The removals on the OS's RSN ad hoc network: the device configured for "NetworkType" 2 and the OS's
// RSNA-PSK algorithm, where the OS's pairwise CCMP key for a peer marks the peer's entry associated.
class AdhocPeerRemoval : public MacTableRemoval {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        MacTableRemoval::SetUp();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_);
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 2);
        WdiSetAuthenticationAlgorithm(adapter_, station_, DOT11_AUTH_ALGO_RSNA_PSK);
    }

    // The OS's pairwise CCMP key for the peer of `entry`: the key code marks its entry associated (2).
    void Keyed(PMAC_TABLE_ENTRY entry)
    {
        KEY_PARAMS key{};
        key.KeyLength = 16;
        for (UCHAR i = 0; i < 16; ++i) {
            key.u.Key[i] = static_cast<UCHAR>(0x10 + i);
        }
        ASSERT_EQ(MlmeInfoAddKey(adapter_, station_, entry->Addr, 0, DOT11_CIPHER_ALGO_CCMP, sizeof(key), &key, 0, 1),
                  STATUS_SUCCESS);
        ASSERT_EQ(entry->AssocState, 2u);
    }
};

TEST_F(MacTableRemoval, AnIndexOfAnotherPortOrOfTwentyIsRefusedAndChangesNothing)
{
    MP_PORT* other = Other();
    PMAC_TABLE_ENTRY mine = Insert(station_, 1);
    PMAC_TABLE_ENTRY theirs = Insert(other, 2);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    const auto before0 = Order(station_);
    const auto before1 = Order(other);
    const LONG freeBefore = adapter_->MacTabPool.FreeCount;

    EXPECT_FALSE(MacTableDeleteAndResetEntry(adapter_, station_, theirs->WlanIdx, theirs->Addr, 1));
    EXPECT_FALSE(MacTableDeleteAndResetEntry(adapter_, station_, 20, mine->Addr, 1));
    EXPECT_EQ(Order(station_), before0);
    EXPECT_EQ(Order(other), before1);
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, freeBefore);
}

TEST_F(MacTableRemoval, RemovingTheThirdOfFourLeavesTheLaterFirstAndTheEarlierAtTheEnd)
{
    PMAC_TABLE_ENTRY e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = Insert(station_, static_cast<UCHAR>(0x40 + i));
        ASSERT_NE(e[i], nullptr);
    }
    const LONG freeBefore = adapter_->MacTabPool.FreeCount;
    ASSERT_TRUE(MacTableDeleteAndResetEntry(adapter_, station_, e[2]->WlanIdx, e[2]->Addr, 1));
    EXPECT_EQ(Order(station_), (std::vector<UCHAR>{e[3]->WlanIdx, e[0]->WlanIdx, e[1]->WlanIdx}));
    EXPECT_EQ(station_->MacTab.Count, 3);
    EXPECT_EQ(station_->MacTab.PeerCount, 3);
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, freeBefore + 1);
    EXPECT_EQ(adapter_->MacTabPool.FreeTail, e[2]);
    // The removed entry's receive state is back at its start values.
    EXPECT_EQ(e[2]->LastRxSeq, 0xFFFu);
    EXPECT_EQ(e[2]->RxSeqCache[0], 0xFFFF);
    EXPECT_EQ(e[2]->Bandwidth, 0xFF);
}

// A deletion hands the control thread no command it has no work for (0x10000029 was posted at every
// deletion and dropped there, each taking a command record meanwhile): the control queue holds only
// what was there before, whether the entry is returned or reset in place.
TEST_F(MacTableRemoval, ADeletionPostsTheControlThreadNothing)
{
    auto drain = [this] {
        std::vector<ULONG> ids;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(adapter_, cmd);
        }
        return ids;
    };
    PMAC_TABLE_ENTRY returned = Insert(station_, 0x31);
    PMAC_TABLE_ENTRY reset = Insert(station_, 0x32);
    ASSERT_NE(returned, nullptr);
    ASSERT_NE(reset, nullptr);
    (void)drain();
    for (UCHAR unlink : {UCHAR{1}, UCHAR{0}}) {
        PMAC_TABLE_ENTRY e = unlink == 1 ? returned : reset;
        ASSERT_TRUE(MacTableDeleteAndResetEntry(adapter_, station_, e->WlanIdx, e->Addr, unlink));
        EXPECT_EQ(drain(), std::vector<ULONG>{}) << "unlink " << int(unlink);
    }
}

TEST_F(AdhocPeerRemoval, ResetWithoutUnlinkKeepsTheEntryInItsPortWithItsStartValues)
{
    PMAC_TABLE_ENTRY entry = Insert(station_, 0x50);
    ASSERT_NE(entry, nullptr);
    ASSERT_NO_FATAL_FAILURE(Keyed(entry));  // associated: a mark the reset must replace
    // A mark: no writer keeps a sequence in a peer's entry (only the Wi-Fi Direct action intake, in a
    // port's own entry; the resets and an address change write the no-sequence value).
    entry->LastRxSeq = 17;
    ASSERT_TRUE(MacTableDeleteAndResetEntry(adapter_, station_, entry->WlanIdx, entry->Addr, 0));
    EXPECT_EQ(Order(station_), (std::vector<UCHAR>{entry->WlanIdx}));
    EXPECT_EQ(entry->AssocState, 0u);
    EXPECT_EQ(entry->LastRxSeq, 0xFFFu);
    EXPECT_EQ(station_->MacTab.PeerCount, 0);
    // A wrong address finds the entry but leaves it alone.
    const UCHAR stranger[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    entry->LastRxSeq = 5;  // a mark a reset of the wrong address must leave (see above)
    EXPECT_TRUE(MacTableDeleteAndResetEntry(adapter_, station_, entry->WlanIdx, stranger, 1));
    EXPECT_EQ(entry->LastRxSeq, 5u);
    EXPECT_EQ(Order(station_).size(), 1u);
}

// A batch of the data path holds the table for reading while it reads its frames' entries: a removal
// on another thread waits at the lock until the batch ends, the batch reads the entry whole meanwhile
// (found by its address, every byte as it was), and the removal then resets it.
TEST_F(AdhocPeerRemoval, ARemovalWaitsForADataPathBatchAndTheBatchReadsTheEntryWhole)
{
    PMAC_TABLE_ENTRY peer = Insert(station_, 0x51);
    ASSERT_NE(peer, nullptr);
    const std::vector<UCHAR> address(peer->Addr, peer->Addr + 6);
    // Marks the removal must leave until the batch ends and replace after it: the receive path's
    // duplicate history of a frame of sequence 0x456, the key code's associated state, a written
    // sequence (see above), and the inserted entry's width 0 (the reset's is 0xFF).
    ASSERT_FALSE(RecvDupHistorySeen(peer, 0, 0x456));
    ASSERT_EQ(peer->RxSeqCache[0], 0x456);
    ASSERT_NO_FATAL_FAILURE(Keyed(peer));
    peer->LastRxSeq = 0x123;  // a mark (see above)
    ASSERT_EQ(peer->Bandwidth, 0);
    std::vector<UCHAR> before(sizeof(MAC_TABLE_ENTRY));
    std::memcpy(before.data(), peer, before.size());

    MAC_TABLE_READ_HOLD batch;
    MacTableReadBegin(adapter_, &batch);
    BOOLEAN removed = FALSE;
    kshim::host::SimThread removal(
        [&] { removed = MacTableDeleteAndResetEntry(adapter_, station_, peer->WlanIdx, address.data(), 0); });
    EXPECT_TRUE(kshim::host::WaitBlockedAt("reader-writer lock"));
    EXPECT_EQ(MlmeSyncMacTabMatchedBssid(station_, address.data()), peer);
    EXPECT_EQ(MacTableLookup(adapter_, station_, address.data()), peer) << "a lookup inside the batch nests";
    EXPECT_EQ(std::memcmp(before.data(), peer, before.size()), 0) << "nothing of the entry cleared yet";
    MacTableReadEnd(adapter_, &batch);
    removal.Join();

    EXPECT_TRUE(removed);
    EXPECT_EQ(MlmeSyncMacTabMatchedBssid(station_, address.data()), nullptr);
    EXPECT_EQ(peer->AssocState, 0u);
    EXPECT_EQ(peer->LastRxSeq, 0xFFFu);
    EXPECT_EQ(peer->RxSeqCache[0], 0xFFFF);
    EXPECT_EQ(peer->Bandwidth, 0xFF);
}

// On the thread that holds the table for writing (a reset sending its disassociations through the
// management path), a batch's hold and a lookup run under that hold: nothing is taken, nothing
// waits, and the strict-mode check of a thread asking for a lock it holds stays quiet.
TEST_F(MacTableRemoval, OnTheWritersOwnThreadABatchRunsUnderTheWriteHold)
{
    PMAC_TABLE_ENTRY peer = Insert(station_, 0x52);
    ASSERT_NE(peer, nullptr);
    PLATFORM_RW_LOCK_STATE writer;
    MacTableLockForWrite(adapter_, &writer);
    MAC_TABLE_READ_HOLD batch;
    MacTableReadBegin(adapter_, &batch);
    EXPECT_EQ(batch.Held, 0);
    EXPECT_EQ(MacTableLookup(adapter_, station_, peer->Addr), peer);
    MacTableReadEnd(adapter_, &batch);
    EXPECT_EQ(adapter_->MacTabLock.State.load(), -1) << "still held for writing";
    MacTableUnlockWrite(adapter_, &writer);
    EXPECT_EQ(adapter_->MacTabLock.State.load(), 0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Another thread's batch takes the table for reading.
    kshim::host::SimThread other([&] {
        MAC_TABLE_READ_HOLD hold;
        MacTableReadBegin(adapter_, &hold);
        EXPECT_EQ(hold.Held, 1);
        MacTableReadEnd(adapter_, &hold);
    });
    other.Join();
}

TEST_F(MacTableRemoval, TheFirstPortsOwnEntryOfKindZeroSurvivesRemoval)
{
    ASSERT_EQ(MlmeSyncInitMacTab(station_, 1), STATUS_SUCCESS);
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(station_, 0);
    ASSERT_NE(own, nullptr);
    PMAC_TABLE_ENTRY peer = Insert(station_, 0x60);
    ASSERT_NE(peer, nullptr);
    const LONG freeBefore = adapter_->MacTabPool.FreeCount;
    BOOLEAN removeFromOs = TRUE;
    MlmeSyncRemoveMacTab(station_, own, &removeFromOs);
    EXPECT_FALSE(removeFromOs);
    EXPECT_EQ(station_->MacTab.Count, 3);
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, freeBefore);
    EXPECT_NE(MlmeSyncMacTabMatchedWlanIdx(station_, own->WlanIdx), nullptr);

    // Another port's kind-0 entry does leave: the one its creation made.
    MP_PORT* other = Other();
    PMAC_TABLE_ENTRY otherOwn = MlmeSyncMacTabMatchedRoleType(other, 0);
    ASSERT_NE(otherOwn, nullptr);
    MlmeSyncRemoveMacTab(other, otherOwn, &removeFromOs);
    EXPECT_EQ(MlmeSyncMacTabMatchedWlanIdx(other, otherOwn->WlanIdx), nullptr);
}

// The OS creates a port again whose block stays (a Wi-Fi Direct client's adapter of the next group):
// the creation clears the port's station list and inserts its two own entries anew. The entries of the
// list it clears (the own two and the group owner's) go back to the pool: none of the pool's 19 is lost.
TEST_F(MacTableRemoval, APortCreatedAgainGivesItsEntriesBackToThePool)
{
    const UCHAR owner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};
    const LONG before = adapter_->MacTabPool.FreeCount;
    for (int group = 0; group < 12; ++group) {
        SCOPED_TRACE(group);
        (void)QZCxCreatePort(adapter_, 2, QZCX_PORT_FLAGS_WFD_DEVICE);
        MP_PORT* client = adapter_->PortList[2];
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, client, NdisWdiGetOpModeValue(adapter_, 32)), STATUS_SUCCESS);
        EXPECT_EQ(client->MacTab.Count, 2);
        EXPECT_EQ(adapter_->MacTabPool.FreeCount, before - 2);
        // The group owner being joined: the sync machine's join request for it gives the MLME BSSID.
        qzl_test::JoinRequest(adapter_, client, owner, "DIRECT-qz", 6, BAND_24G);
        ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, owner, 6), 0);
        ASSERT_LT(P2pGetClientWcid(adapter_, client), 20) << "the group owner's entry";
        EXPECT_EQ(adapter_->MacTabPool.FreeCount, before - 3);
    }
}

TEST_F(MacTableRemoval, ARemovedPeerIsTakenFromTheOsWhenTheOsKnewIt)
{
    PMAC_TABLE_ENTRY entry = Insert(station_, 0x70);
    ASSERT_NE(entry, nullptr);
    struct Case {
        UCHAR cancel;
        UCHAR osPeer;
        BOOLEAN expected;
    };
    // No step of the driver marks an entry's queued packets for cancelling at removal; the removal asks
    // the caller to take the peer from the OS whenever the OS was told of it (a group owner's caller
    // does, so that a departed client leaves the OS's peers).
    const Case cases[] = {{0, 1, TRUE}, {0, 0, FALSE}};
    station_->NetAdapter = reinterpret_cast<NETADAPTER>(uintptr_t{0x1000});  // WiFiCx's adapter creation, not run here
    for (const Case& c : cases) {
        PMAC_TABLE_ENTRY e = Insert(station_, 0x71);
        ASSERT_NE(e, nullptr);
        if (c.osPeer != 0) {
            MacTabAddPeer(adapter_, station_, e, e->Addr);  // the OS is told of the peer
        }
        EXPECT_EQ(e->OsPeerAdded, c.osPeer);
        BOOLEAN removeFromOs = !c.expected;
        MlmeSyncRemoveMacTab(station_, e, &removeFromOs);
        EXPECT_EQ(removeFromOs, c.expected) << int(c.cancel) << int(c.osPeer);
    }
    station_->NetAdapter = nullptr;  // the OS's adapter taken back (see above)
}

TEST_F(MacTableRemoval, TheOsLearnsOfAPeerOnceAndForgetsItOnceAtPassiveLevel)
{
    PMAC_TABLE_ENTRY entry = Insert(station_, 0x80);
    ASSERT_NE(entry, nullptr);
    station_->NetAdapter = reinterpret_cast<NETADAPTER>(uintptr_t{0x1000});  // WiFiCx's adapter creation, not run here
    MacTabAddPeer(adapter_, station_, entry, entry->Addr);
    MacTabAddPeer(adapter_, station_, entry, entry->Addr);  // already known: no second call
    EXPECT_EQ(entry->OsPeerAdded, 1);
    EXPECT_EQ(station_->ConnectionFlags & 0x200000u, 0x200000u);
    MacTabRemovePeer(adapter_, station_, entry, entry->Addr);
    MacTabRemovePeer(adapter_, station_, entry, entry->Addr);  // no longer known: no call
    EXPECT_EQ(entry->OsPeerAdded, 0);
    EXPECT_EQ(station_->ConnectionFlags & 0x200000u, 0u);

    const auto calls = kshim::host::PeerCalls();
    ASSERT_EQ(calls.size(), 2u);
    const std::array<uint8_t, 6> addr = {0x02, 0x11, 0x22, 0x33, 0x44, 0x80};
    EXPECT_TRUE(calls[0].add);
    EXPECT_FALSE(calls[1].add);
    EXPECT_EQ(calls[0].address, addr);
    EXPECT_EQ(calls[1].address, addr);
    EXPECT_EQ(calls[0].adapter, station_->NetAdapter);
    EXPECT_EQ(adapter_->Mlme.PeerCallBusy, 0);
    station_->NetAdapter = nullptr;  // the OS's adapter taken back (see above)
}

TEST_F(MacTableRemoval, AtDispatchLevelThePeerCallsAreLeftToThePassiveThreads)
{
    PMAC_TABLE_ENTRY entry = Insert(station_, 0x90);
    ASSERT_NE(entry, nullptr);
    PMAC_TABLE_ENTRY known = Insert(station_, 0x91);
    ASSERT_NE(known, nullptr);
    station_->NetAdapter = reinterpret_cast<NETADAPTER>(uintptr_t{0x1000});  // WiFiCx's adapter creation, not run here
    MacTabAddPeer(adapter_, station_, known, known->Addr);  // the OS learnt of this one at passive level
    ASSERT_EQ(known->OsPeerAdded, 1);
    kshim::host::ResetPeerRecords();
    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    MacTabAddPeer(adapter_, station_, entry, entry->Addr);
    MacTabRemovePeer(adapter_, station_, known, known->Addr);
    KeLowerIrql(old);
    EXPECT_TRUE(kshim::host::PeerCalls().empty());
    EXPECT_EQ(entry->OsPeerAdded, 0) << "not told at dispatch level";
    EXPECT_EQ(known->OsPeerAdded, 1);
    EXPECT_EQ(adapter_->Mlme.PeerCallBusy, 0);
    station_->NetAdapter = nullptr;  // the OS's adapter taken back (see above)
}

TEST_F(MacTableRemoval, AGroupOwnerRemovesAPeerFromTheOsWhateverItsMarkSays)
{
    MP_PORT* go = CreatePort(2, 16);
    ASSERT_EQ(go->PortType, ULONG{WFD_GO});
    PMAC_TABLE_ENTRY entry = Insert(go, 0xA0);
    ASSERT_NE(entry, nullptr);
    go->NetAdapter = reinterpret_cast<NETADAPTER>(uintptr_t{0x2000});  // WiFiCx's adapter creation, not run here
    EXPECT_EQ(entry->OsPeerAdded, 0);  // the OS was never told of it
    MacTabRemovePeer(adapter_, go, entry, entry->Addr);
    MacTabAddPeer(adapter_, go, entry, entry->Addr);
    const auto calls = kshim::host::PeerCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].add);
    EXPECT_TRUE(calls[1].add);
    EXPECT_EQ(go->ConnectionFlags & 0x200000u, 0u);  // a group owner's status keeps no peer bit
    go->NetAdapter = nullptr;  // the OS's adapter taken back (see above)
}

// A disassociation indicated after the link down takes the access point out of the OS: the link down
// has already reset the station's entry (WLAN index 1) and its added mark, but the port still says the
// OS knows a peer. With the beacon lost the OS gets no indication and the peer leaves all the same;
// without an address nothing is removed.
TEST_F(MacTableRemoval, ADisassociationAfterTheLinkDownTakesTheAccessPointOutOfTheOs)
{
    PMAC_TABLE_ENTRY entry = Insert(station_, 0xB0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->WlanIdx, 1);
    station_->NetAdapter = reinterpret_cast<NETADAPTER>(uintptr_t{0x1000});  // WiFiCx's adapter creation, not run here
    const std::array<uint8_t, 6> ap = {0x02, 0x11, 0x22, 0x33, 0x44, 0xB0};
    const UCHAR none[6] = {};
    const struct {
        const char* what;
        UCHAR beaconLost;
        bool address;
        bool removed;
    } rows[] = {{"indicated", 0, true, true}, {"beacon lost", 1, true, true}, {"no address", 0, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kshim::host::ResetPeerRecords();
        MacTableSetPeerAddress(entry, ap.data());  // the station table's address of the access point again
        MacTabAddPeer(adapter_, station_, entry, ap.data());
        ASSERT_EQ(entry->OsPeerAdded, 1);
        // The link down resets the access point's entry.
        ASSERT_TRUE(MacTableDeleteAndResetEntry(adapter_, station_, 1, ap.data(), 0));
        EXPECT_EQ(entry->OsPeerAdded, 0);
        station_->Ind.BeaconLost = row.beaconLost;  // the beacon-loss event's mark, without its roam and link down
        // The reset of every port's indication state leaves the dialogue idle for the next row.
        PlatformIndicateResetAllStatus(adapter_, station_);
        ASSERT_EQ(station_->Ind.State.AllowedMask, ULONG{INDICATION_ALLOWED_IDLE});
        ASSERT_EQ(station_->Ind.State.Busy, 0);
        PlatformIndicateDisassociation(adapter_, station_, row.address ? ap.data() : none, 0x10000, 104);
        const auto calls = kshim::host::PeerCalls();
        ASSERT_EQ(calls.size(), row.removed ? 2u : 1u);
        EXPECT_TRUE(calls[0].add);
        if (row.removed) {
            EXPECT_FALSE(calls[1].add);
            EXPECT_EQ(calls[1].address, ap);
            EXPECT_EQ(calls[1].adapter, station_->NetAdapter);
            EXPECT_EQ(station_->ConnectionFlags & 0x200000u, 0u);
        } else {
            EXPECT_EQ(station_->ConnectionFlags & 0x200000u, 0x200000u);  // the last row: the OS keeps its peer
        }
        EXPECT_EQ(station_->Ind.State.AllowedMask, 17u) << "connection start and bit 16 after a disassociation";
    }
    station_->Ind.BeaconLost = 0;  // the mark taken back (see above)
    station_->NetAdapter = nullptr;  // the OS's adapter taken back (see above)
}

}  // namespace
}  // namespace mlmetest
