// The group owner's station entry of a Wi-Fi Direct client: found, or inserted for the group owner's
// address when missing; 99 for a port that is no client or when no entry can be had. The transmit
// path's lookup only finds it.
#include <cstring>

#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "mlme/mlme_fixture.h"
#include "platform/wdi/ndiswdi.h"
#include "support/join_steps.h"

namespace {

const UCHAR kOwner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};

class ClientWcid : public mlmetest::MlmeTest {
protected:
    void SetUp() override
    {
        MlmeTest::SetUp();
        // The software control's set-up: port 0, then the station-entry pool; the OS's ports come later.
        station_ = CreateStationPort();
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
    }
    // A Wi-Fi Direct client port as the OS makes it (operation mode 32).
    MP_PORT* Client()
    {
        MP_PORT* client = CreatePort(2, 32);
        EXPECT_EQ(client->PortType, ULONG{WFD_CLIENT});
        EXPECT_EQ(client->OpMode, 1u);
        return client;
    }
    ULONG FreeEntries() const { return adapter_->MacTabPool.FreeCount; }
    MP_PORT* station_ = nullptr;
};

TEST_F(ClientWcid, TheGroupOwnersEntryIsInsertedOnceForItsAddress)
{
    MP_PORT* client = Client();
    std::memcpy(client->Bssid, kOwner, 6);
    const ULONG free = FreeEntries();
    const UCHAR index = P2pGetClientWcid(adapter_, client);
    ASSERT_LT(index, 20);
    EXPECT_EQ(FreeEntries(), free - 1);
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(client, index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::memcmp(entry->Addr, kOwner, 6), 0);
    EXPECT_EQ(entry->Kind, MAC_ENTRY_KIND_CLIENT_GO);
    EXPECT_EQ(P2pGetClientWcid(adapter_, client), index) << "the same entry the second time";
    EXPECT_EQ(FreeEntries(), free - 1);
}

TEST_F(ClientWcid, BeforeTheLinkTheBssBeingJoinedIsTheGroupOwner)
{
    MP_PORT* client = Client();
    // The client's join request for the group owner's network: the MLME BSSID is the owner's.
    qzl_test::JoinRequest(adapter_, client, kOwner, "DIRECT-qz", 6, BAND_24G);
    ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kOwner, 6), 0);
    const UCHAR index = P2pGetClientWcid(adapter_, client);
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(client, index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::memcmp(entry->Addr, kOwner, 6), 0);
}

// The transmit path looks the entry up while its batch holds the station table for reading: it finds
// the entry the connection made and never makes one (that needs the table for writing, which the
// batch's own hold would keep from it for ever).
TEST_F(ClientWcid, TheTransmitPathsLookupFindsTheEntryAndNeverMakesOne)
{
    MP_PORT* client = Client();
    std::memcpy(client->Bssid, kOwner, 6);
    const ULONG free = FreeEntries();
    MAC_TABLE_READ_HOLD batch;
    MacTableReadBegin(adapter_, &batch);
    EXPECT_EQ(P2pFindClientWcid(adapter_, client), 99) << "no entry yet, and none made";
    MacTableReadEnd(adapter_, &batch);
    EXPECT_EQ(FreeEntries(), free);
    const UCHAR index = P2pGetClientWcid(adapter_, client);
    ASSERT_LT(index, 20);
    MacTableReadBegin(adapter_, &batch);
    EXPECT_EQ(P2pFindClientWcid(adapter_, client), index);
    MacTableReadEnd(adapter_, &batch);
    EXPECT_EQ(FreeEntries(), free - 1);
}

TEST_F(ClientWcid, NoClientNoAddressOrNoFreeEntryGives99)
{
    MP_PORT* station = station_;
    std::memcpy(station->Bssid, kOwner, 6);
    MP_PORT* client = Client();  // its creation takes its own two entries
    const ULONG free = FreeEntries();
    EXPECT_EQ(P2pGetClientWcid(adapter_, station), 99);
    EXPECT_EQ(P2pGetClientWcid(adapter_, client), 99) << "no group owner address yet";
    EXPECT_EQ(FreeEntries(), free);
    EXPECT_EQ(P2pGetClientWcid(adapter_, nullptr), 99);
    // Every entry taken: none can be had.
    std::memcpy(client->Bssid, kOwner, 6);
    UCHAR other[6] = {0x02, 0, 0, 0, 0, 0};
    while (FreeEntries() != 0) {
        ++other[5];
        ASSERT_NE(MacTableInsertEntry(adapter_, station, other, TRUE), nullptr);
    }
    EXPECT_EQ(P2pGetClientWcid(adapter_, client), 99);
}

// A group-owner port whose group the OS stopped is in the client operation state, but it is no
// client: it gets no group-owner entry, even while a join names a BSS.
TEST_F(ClientWcid, AStoppedGroupOwnerPortHasNoGroupOwnerEntry)
{
    MP_PORT* device = CreatePort(1, 8);
    MP_PORT* owner = CreatePort(2, 16);
    ASSERT_EQ(device->PortType, ULONG{WFD_DEVICE});
    ASSERT_EQ(owner->PortType, ULONG{WFD_GO});
    P2pMsStopGo(adapter_, owner);
    ASSERT_EQ(owner->OpMode, 1u) << "the stop leaves the port in the client operation state";
    qzl_test::JoinRequest(adapter_, station_, kOwner, "DIRECT-qz", 6, BAND_24G);
    ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kOwner, 6), 0);
    const ULONG free = FreeEntries();
    EXPECT_EQ(P2pGetClientWcid(adapter_, owner), 99);
    EXPECT_EQ(FreeEntries(), free) << "no entry made for the stopped group owner";
}

// Port 0 is the station's: made a client by the OS's operation-mode request and joining a group
// owner, it still has no group-owner entry, and none is made for it; a client port the OS created
// beside it gets one for the same group owner.
TEST_F(ClientWcid, PortZeroMadeAClientHasNoGroupOwnerEntry)
{
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, station_, NdisWdiGetOpModeValue(adapter_, 32)), STATUS_SUCCESS);
    ASSERT_EQ(station_->PortType, ULONG{WFD_CLIENT});
    qzl_test::JoinRequest(adapter_, station_, kOwner, "DIRECT-qz", 6, BAND_24G);
    ASSERT_EQ(std::memcmp(adapter_->Mlme.Cntl.MlmeBssid, kOwner, 6), 0);
    MP_PORT* client = Client();
    const ULONG free = FreeEntries();
    EXPECT_EQ(P2pGetClientWcid(adapter_, station_), 99);
    EXPECT_EQ(FreeEntries(), free) << "no entry made for port 0";
    EXPECT_LT(P2pGetClientWcid(adapter_, client), 20);
    EXPECT_EQ(FreeEntries(), free - 1);
}

}  // namespace
