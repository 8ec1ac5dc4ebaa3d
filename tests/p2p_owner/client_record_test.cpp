// What a P2P client's association request leaves in the group owner's group table: the WPS Device
// Password ID of its WPS element, beside what its P2P element told.
#include <vector>

#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "go_fixture.h"

namespace {

using ClientBytes = std::vector<UCHAR>;

class GoClientRecord : public gotest::GoTest {
protected:
    void SetUp() override
    {
        GoTest::SetUp();
        // The MLME buffers the group owner's association responses are built in.
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        StartGroupOwner(go_, "DIRECT-cr", 6);
        // The group runs WPS: a client without a security element comes for its provisioning.
        SetWpsEnabled(go_, 1);
    }
    void TearDown() override
    {
        MlmeFreeMemoryHandler(A());
        GoTest::TearDown();
    }
};

// A client's P2P element with its device address (P2P Device Info: the address, configuration methods
// 0x0188, a primary device type, no secondary type, the name "cr"), then a WPS element with the Device
// Password ID `passwordId` unless it is negative.
ClientBytes ClientElements(const p2ptest::Address& device, int passwordId)
{
    ClientBytes info(device.begin(), device.end());
    info.insert(info.end(), {0x01, 0x88, 0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05, 0, 0x10, 0x11, 0x00, 2,
                             'c', 'r'});
    ClientBytes out = p2ptest::P2pIe(p2ptest::Attr(13, info));
    if (passwordId >= 0) {
        out.insert(out.end(), {221, 15, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x12, 0x00, 0x02,
                               0x00, static_cast<UCHAR>(passwordId)});
    }
    return out;
}

// The group entry of a P2P client keeps the Device Password ID its request's WPS element gave (4:
// push button, 1: user-specified PIN); a request without a WPS element leaves 0 there.
TEST_F(GoClientRecord, TheGroupEntryKeepsTheRequestsDevicePasswordId)
{
    const struct {
        UCHAR last;
        int passwordId;
        USHORT recorded;
    } rows[] = {{0x51, 4, 4}, {0x52, 1, 1}, {0x53, -1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.passwordId);
        const p2ptest::Address device = p2ptest::Addr(row.last, 0x06);
        ASSERT_NE(ClientAssociates(go_, row.last, false, ClientElements(device, row.passwordId)), nullptr);
        const UCHAR index = P2pGroupTabSearch(A(), device.data());
        ASSERT_LT(index, 30);
        EXPECT_EQ(Block()->GroupTable[index].State, 29) << "a client in WPS provisioning";
        EXPECT_EQ(Block()->GroupTable[index].AssocValue, row.recorded);
    }
}

}  // namespace
