// The MAC table: the pool of 20, insertion by port type, the initial state and the lookups.
#include "Common/mlme/mlmeinfo.h"
#include "Common/qzevent_capability.h"
#include "mlme/mlme_fixture.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wificx/wificxmain.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"

namespace mlmetest {
namespace {

UCHAR PeerAddress(int i) { return static_cast<UCHAR>(0x40 + i); }

class MacTable : public MlmeTest {
protected:
    // "OpMode" reaches the adapter through the driver's own read of the registry.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        MlmeTest::SetUp();
        station_ = StationPort();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
    }

    // Port 0 a member of the ad hoc network 02:AD:00:00:00:01 ("adhocnet" on channel 6): "NetworkType" 2
    // through the configuration read, the OS's creation of its station port (its peer entry), the join
    // request for the network and a member's beacon heard while joining.
    void JoinAdhoc()
    {
        const UCHAR ibss[6] = {0x02, 0xAD, 0, 0, 0, 0x01};
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
        ASSERT_EQ(QZCxCreatePort(adapter_, 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        qzl_test::JoinRequest(adapter_, station_, ibss, "adhocnet", 6, BAND_24G);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(adapter_, station_, ibss, "adhocnet", 6));
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 1}}));  // the next rows' configuration
    }

    PMAC_TABLE_ENTRY Insert(MP_PORT* port, int i, UCHAR fullReset = TRUE)
    {
        UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, PeerAddress(i)};
        return MacTableInsertEntry(adapter_, port, address, fullReset);
    }

    MP_PORT* station_ = nullptr;
};

TEST_F(MacTable, AFreshPoolHandsOutIndexesOneToNineteenThenRefuses)
{
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, 19);
    for (int i = 1; i < 20; ++i) {  // indexes 1 to 19
        PMAC_TABLE_ENTRY entry = Insert(station_, i);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->WlanIdx, i);
        EXPECT_EQ(entry->StaRecIdx, i);
        EXPECT_EQ(entry->FwStaRecIdx, i);
    }
    EXPECT_EQ(Insert(station_, 20), nullptr);  // entry 0 is reserved
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, 0);
    EXPECT_EQ(station_->MacTab.Count, 19);
    EXPECT_EQ(station_->MacTab.PeerCount, 19);
    EXPECT_EQ(adapter_->MacTabPool.Entries[0].Kind, MAC_ENTRY_KIND_UNUSED);
    EXPECT_EQ(adapter_->MacTabPool.Entries[0].Valid, 0);
}

TEST_F(MacTable, KindAndTypeFollowThePortType)
{
    // The station row on port 0, the others on the ports the OS creates in their operation modes (each
    // creation takes the port's two own entries; the peer's entry is taken after them).
    struct Case {
        ULONG mode;
        ULONG portType;
        USHORT kind;
        ULONG type;
    };
    const Case cases[] = {
        {0, EXTSTA, MAC_ENTRY_KIND_PEER, MAC_ENTRY_TYPE_STA},
        {1, EXTAP, MAC_ENTRY_KIND_PEER, MAC_ENTRY_TYPE_AP_PEER},
        {16, WFD_GO, MAC_ENTRY_KIND_GO_CLIENT, MAC_ENTRY_TYPE_GO_CLIENT},
        {32, WFD_CLIENT, MAC_ENTRY_KIND_CLIENT_GO, MAC_ENTRY_TYPE_CLIENT_GO},
        {8, WFD_DEVICE, MAC_ENTRY_KIND_PEER, 0},  // keeps the type the entry had (a fresh entry: 0)
    };
    int i = 1;
    ULONG number = 1;
    for (const Case& c : cases) {
        MP_PORT* port = c.mode == 0 ? station_ : CreatePort(number++, c.mode);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(port->PortType, c.portType);
        PMAC_TABLE_ENTRY entry = Insert(port, i++);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Kind, c.kind) << c.portType;
        EXPECT_EQ(entry->EntryType, c.type) << c.portType;
        EXPECT_EQ(entry->OwnerPort, port);
        ASSERT_EQ(MlmeSyncDeInitMacTab(port), STATUS_SUCCESS);
    }
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, 19);
}

TEST_F(MacTable, PortInitialisationInsertsTheTwoOwnEntries)
{
    ASSERT_EQ(MlmeSyncInitMacTab(station_, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(station_->MacTab.Count, 2);
    EXPECT_EQ(station_->MacTab.PeerCount, 2);
    PMAC_TABLE_ENTRY own = station_->MacTab.Head;
    PMAC_TABLE_ENTRY second = own->Next;
    EXPECT_EQ(own->Kind, MAC_ENTRY_KIND_OWN_BSS);
    EXPECT_EQ(own->EntryType, MAC_ENTRY_TYPE_AP_PEER);
    EXPECT_EQ(second->Kind, MAC_ENTRY_KIND_PEER);
    EXPECT_EQ(second->EntryType, MAC_ENTRY_TYPE_STA);
    EXPECT_EQ(station_->MacTab.OwnWlanIdx, own->WlanIdx);
    EXPECT_EQ(0, std::memcmp(own->Addr, station_->MacAddress, 6));
    EXPECT_EQ(MlmeSyncGetWlanIdxByRoleType(station_, MAC_ENTRY_KIND_OWN_BSS), 1);
    EXPECT_EQ(MlmeSyncGetWlanIdxByRoleType(station_, MAC_ENTRY_KIND_PEER), 2);

    // Without own entries the list is only cleared (its entries are the teardown's to return).
    ASSERT_EQ(MlmeSyncDeInitMacTab(station_), STATUS_SUCCESS);
    ASSERT_EQ(MlmeSyncInitMacTab(station_, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(station_->MacTab.Count, 0);
    EXPECT_EQ(station_->MacTab.Head, nullptr);
}

TEST_F(MacTable, AnEntryTakenAgainKeepsItsIndexAndItsTimer)
{
    PMAC_TABLE_ENTRY first = Insert(station_, 1);
    ASSERT_NE(first, nullptr);
    PlatformInitTimer(station_, &first->EntryTimer, nullptr, 0, "PeerTimer");
    // Written: the marks the re-taking must clear. The link up sets the first on the port's own peer
    // entry and the OS's peer add the second on a Wi-Fi Direct port's; neither runs on an entry taken alone.
    first->AssocState = MAC_ENTRY_ASSOCIATED;
    first->OsPeerAdded = 1;
    ASSERT_EQ(MlmeSyncDeInitMacTab(station_), STATUS_SUCCESS);

    // The free list is first-in first-out: the returned entry comes back after the other 18.
    PMAC_TABLE_ENTRY again = nullptr;
    for (int i = 2; i <= 19; ++i) {
        again = Insert(station_, i);
    }
    EXPECT_EQ(again->WlanIdx, 19);
    again = Insert(station_, 20);
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->WlanIdx, 1);
    EXPECT_EQ(again->StaRecIdx, 1);
    EXPECT_EQ(again->EntryTimer.Initialized, 1);
    EXPECT_STREQ(again->EntryTimer.Name, "PeerTimer");
    EXPECT_EQ(again->EntryTimer.Port, station_);
    EXPECT_EQ(again->AssocState, 0u);
    EXPECT_EQ(again->OsPeerAdded, 0);
    EXPECT_EQ(again->Addr[5], PeerAddress(20));
}

TEST_F(MacTable, InitialStateOfAnEntry)
{
    // The OS's authentication algorithm (RSNA-PSK) and unicast cipher (CCMP) for the station port.
    WdiSetAuthenticationAlgorithm(adapter_, station_, 7);
    WdiSettUnicastCipherAlgorithm(adapter_, station_, 4);
    ASSERT_EQ(station_->Cfg.AuthAlgorithm, 7u);
    ASSERT_EQ(station_->Cfg.PairwiseCipher, 4u);
    // The OS's power-management setting (medium power saving) gives the adapter the listen interval
    // every new entry starts with: 10 beacon intervals.
    (void)MlmeInfoPnpSetPowerMgmtMode(adapter_, station_, 8);
    ASSERT_EQ(adapter_->Mlme.ListenInterval, 10);
    PMAC_TABLE_ENTRY entry = Insert(station_, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Valid, 1);
    EXPECT_EQ(entry->Adapter, adapter_);
    EXPECT_EQ(entry->AuthMode, 7u);
    EXPECT_EQ(entry->CipherMode, 4u);
    EXPECT_EQ(entry->KeyState, 3u);
    EXPECT_EQ(entry->LastRxSeq, 0xFFFu);
    EXPECT_EQ(entry->ListenInterval, 10);
    for (USHORT seq : entry->RxSeqCache) {
        EXPECT_EQ(seq, 0xFFFF);
    }
    for (USHORT seq : entry->TxTidSeq) {
        EXPECT_EQ(seq, 0xFFFF);
    }
    for (UCHAR b : entry->TxTidState) {
        EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(entry->MaxNssWord, 0x00FF);
    EXPECT_EQ(entry->MaxNssByte, 1);
    EXPECT_EQ(entry->PsWord, 2);
    EXPECT_EQ(entry->RateWord, 0x0303);
}

TEST_F(MacTable, KeyStateByAuthenticationAlgorithm)
{
    struct Case {
        ULONG auth;
        ULONG keyState;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {3, 3}, {7, 3}, {9, 3}, {0x80000004u, 0}, {0x80000006u, 3}};
    for (const Case& c : cases) {
        WdiSetAuthenticationAlgorithm(adapter_, station_, c.auth);  // the OS's algorithm for the port
        ASSERT_EQ(station_->Cfg.AuthAlgorithm, c.auth);
        PMAC_TABLE_ENTRY entry = Insert(station_, 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->KeyState, c.keyState) << std::hex << c.auth;
        ASSERT_EQ(MlmeSyncDeInitMacTab(station_), STATUS_SUCCESS);
    }
}

TEST_F(MacTable, MaxNssFromThePeersMcsSetAndThePortsStreams)
{
    struct Case {
        UCHAR streams;
        UCHAR mcs[3];
        UCHAR maxNss;
    };
    const Case cases[] = {
        {2, {0xFF, 0xFF, 0x00}, 2}, {2, {0xFF, 0xFF, 0xFF}, 2}, {3, {0xFF, 0xFF, 0x00}, 2},
        {3, {0xFF, 0xFF, 0xFF}, 1}, {2, {0xFF, 0x7F, 0x00}, 1}, {1, {0xFF, 0xFF, 0x00}, 1},
    };
    for (const Case& c : cases) {
        // The chip's streams as its PHY capability record reports them (the capability event's handler).
        UCHAR phy[16] = {};
        phy[CHIP_CAP_PHY_STREAMS] = c.streams;
        nicCfgChipCapPhyCap(adapter_, phy);
        ASSERT_EQ(adapter_->Cap.ChipStreams, static_cast<UCHAR>((c.streams << 4) | c.streams));
        PMAC_TABLE_ENTRY entry = &adapter_->MacTabPool.Entries[5];
        std::memcpy(entry->HtMcsSet, c.mcs, 3);
        MacTableSetToInitState(adapter_, station_, entry, FALSE);  // keeps the peer's MCS set
        EXPECT_EQ(entry->MaxNss, c.maxNss) << int(c.streams) << " " << int(c.mcs[1]) << " " << int(c.mcs[2]);
    }
}

TEST_F(MacTable, LookupsAndTheirAnswersWhenAbsent)
{
    // The group owner's creation took entries 1 and 2 (its own): the peers take 3 and 4.
    MP_PORT* go = CreatePort(2, 16);
    PMAC_TABLE_ENTRY a = Insert(station_, 1);
    PMAC_TABLE_ENTRY b = Insert(go, 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->WlanIdx, 3);
    ASSERT_EQ(b->WlanIdx, 4);
    UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, PeerAddress(2)};
    UCHAR absent[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};

    EXPECT_EQ(MacTableLookup(adapter_, go, address), b);
    EXPECT_EQ(MacTableLookup(adapter_, station_, address), nullptr);
    EXPECT_EQ(MlmeSyncMacTabMatchedBssid(go, address), b);
    EXPECT_EQ(MlmeSyncMacTabMatchedBssid(go, absent), nullptr);
    EXPECT_EQ(MlmeSyncMacTabMatchedBssid(nullptr, address), nullptr);
    EXPECT_EQ(MlmeSyncMacTabMatchedBssidOnly(go, address), b);
    EXPECT_EQ(MlmeSyncMacTabMatchedWlanIdx(go, 4), b);
    EXPECT_EQ(MlmeSyncMacTabMatchedWlanIdx(go, 3), nullptr);  // the station's
    EXPECT_EQ(MlmeSyncMacTabMatchedRoleType(go, MAC_ENTRY_KIND_GO_CLIENT), b);
    EXPECT_EQ(MlmeSyncMacTabMatchedPort(station_, MAC_ENTRY_KIND_PEER), a);
    EXPECT_EQ(MlmeSyncMacTabMatchedStaRecIdx(adapter_, 4), b);
    EXPECT_EQ(MlmeSyncMacTabMatchedStaRecIdx(adapter_, 20), nullptr);

    EXPECT_EQ(MlmeSyncGetRoleTypeByWlanIdx(go, 4), MAC_ENTRY_KIND_GO_CLIENT);
    EXPECT_EQ(MlmeSyncGetRoleTypeByWlanIdx(go, 7), WLAN_ROLE_NONE);
    EXPECT_EQ(MlmeSyncGetWlanIdxByRoleType(go, MAC_ENTRY_KIND_GO_CLIENT), 4);
    EXPECT_EQ(MlmeSyncGetWlanIdxByRoleType(go, MAC_ENTRY_KIND_CLIENT_GO), WLAN_INDEX_NONE);

    EXPECT_EQ(MlmeSyncGetPortByWlanIdx(adapter_, 4), go);
    EXPECT_EQ(MlmeSyncGetPortByWlanIdx(adapter_, 3), station_);
    go->Active = 0;  // only active ports are searched; written: no routine clears a port's active byte
    EXPECT_EQ(MlmeSyncGetPortByWlanIdx(adapter_, 4), nullptr);
    EXPECT_EQ(MlmeSyncGetPortByWlanIdx(adapter_, 9), nullptr);
}

TEST_F(MacTable, PortLookups)
{
    MP_PORT* client = CreatePort(3, 32);
    MP_PORT* ap = CreatePort(1, 1);
    EXPECT_EQ(MlmeSyncGetPortByType(adapter_, EXTAP), ap);
    EXPECT_EQ(MlmeSyncGetPortByType(adapter_, WFD_GO), nullptr);

    // No link anywhere: the adapter's current port. Written below: the access point's link word (an
    // access-point port never takes the station's link bit: the guard's row) and the client's active
    // byte (no routine clears it).
    EXPECT_EQ(MlmeSyncGetConnectedStaPort(adapter_), station_);
    qzl_test::Associate(adapter_, client, kAp, "DIRECT-qz");  // the client joins its group owner
    ASSERT_NE(client->ConnectionFlags & PORT_STATUS_INFRA_LINK_UP, 0u);
    EXPECT_EQ(MlmeSyncGetConnectedStaPort(adapter_), client);
    ap->ConnectionFlags = PORT_STATUS_INFRA_LINK_UP;  // not a station port
    client->Active = 0;  // written (see above): no routine clears a port's active byte
    EXPECT_EQ(MlmeSyncGetConnectedStaPort(adapter_), station_);
    // Port 0 joins an ad hoc network ("NetworkType" 2; its peer entry from the OS's creation of its
    // station port).
    ASSERT_NO_FATAL_FAILURE(JoinAdhoc());
    EXPECT_EQ(MlmeSyncGetConnectedStaPort(adapter_), station_);

    EXPECT_EQ(MlmeSyncGetP2pRolePort(adapter_, 2), nullptr);
}

TEST_F(MacTable, RoleForFirmwareCommands)
{
    // The station rows on port 0 (the last one after its join of an ad hoc network), the others on the
    // ports the OS creates in their operation modes.
    struct Case {
        ULONG mode;  // 0: port 0
        ULONG type;
        bool adhoc;
        UCHAR opMode;
        USHORT role;
    };
    const Case cases[] = {
        {0, EXTSTA, false, 0, WLAN_ROLE_STA},          {0, EXTSTA, false, 1, WLAN_ROLE_ADHOC},
        {0, EXTSTA, true, 0, WLAN_ROLE_ADHOC},         {1, EXTAP, false, 0, WLAN_ROLE_STA},
        {16, WFD_GO, false, 0, WLAN_ROLE_STA},         {32, WFD_CLIENT, false, 0, WLAN_ROLE_P2P_CLIENT},
        {8, WFD_DEVICE, false, 0, WLAN_ROLE_P2P_DEVICE},
    };
    ULONG number = 1;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"OpMode", c.opMode}}));
        MP_PORT* port = c.mode == 0 ? station_ : CreatePort(number++, c.mode);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(port->PortType, c.type);
        if (c.adhoc) {
            ASSERT_NO_FATAL_FAILURE(JoinAdhoc());
        }
        ASSERT_EQ((port->ConnectionFlags & PORT_STATUS_ADHOC_LINK_UP) != 0, c.adhoc);
        EXPECT_EQ(GetWlanRoleType(port), c.role) << c.type << " " << c.adhoc << " " << int(c.opMode);
    }
    // A port type no creation gives. Written: the rule's input.
    station_->PortType = HELPER;
    EXPECT_EQ(GetWlanRoleType(station_), WLAN_ROLE_NONE);
    EXPECT_EQ(GetWlanRoleType(nullptr), WLAN_ROLE_NONE);
}

TEST_F(MacTable, InsertionWithoutAPortTakesNothing)
{
    UCHAR address[6] = {};
    EXPECT_EQ(MacTableInsertEntry(adapter_, nullptr, address, TRUE), nullptr);
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, 19);
}

}  // namespace
}  // namespace mlmetest
