// EAPOL frames of a group owner's stations on the access point's receive path: the driver's own group
// owner hands a keyed station's EAPOL frames to the MLME queue (the driver-authenticator word its
// association bookkeeping sets); a station in WPS provisioning, a group owner the OS runs, and a group
// whose keyed station left pass them up instead.
#include "Common/ap_recv.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "chip/rx_build.h"
#include "hal/chips/qz3404.h"
#include "hal/common/hal_desc.h"
#include "p2p_engine/p2p_fixture.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::P2pTest;

class GoEapol : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        QZ3404ChipInit(A());
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        ASSERT_EQ(MlmeQueueInit(&A()->Mlme.Queue), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        TakeQueued();
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }

    // The station's EAPOL frame to the group owner `go` (To DS, LLC/SNAP 0x888E, EAPOL version 2, the
    // packet type, then an EAP code when the type is 0), through the older generation's access-point
    // receive path with the station's WLAN index. Type 3 is EAPOL-Key; type 0 code 2 an EAP response.
    void StationSendsEapol(MP_PORT* go, PMAC_TABLE_ENTRY station, UCHAR type = 3, UCHAR code = 0)
    {
        Bytes f(24, 0);
        f[0] = 0x08;
        f[1] = 0x01;
        std::memcpy(&f[4], go->MacAddress, 6);
        std::memcpy(&f[10], station->Addr, 6);
        std::memcpy(&f[16], go->MacAddress, 6);
        f[22] = static_cast<UCHAR>((sequence_ & 0x0F) << 4);
        f[23] = static_cast<UCHAR>(sequence_ >> 4);
        ++sequence_;
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 2, type, 0, 95, code});
        f.resize(f.size() + 95, 0);
        sim::chip::RxdFields fields;
        fields.wlanIndex = station->WlanIdx;
        fields.bssIndex = 0;
        fields.unicast = true;
        buffer_ = sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Older, fields, f);
        buffer_.resize(4096);
        record_ = RX_DMAQ_DESC{};
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        ASSERT_TRUE(HalRxdParse(A(), &record_, DESC_GEN_OLDER));
        ApDataCommonRxPacket(A(), go, &record_, rssi_);
    }

    // What the MLME queue holds (machine, message), taken off it.
    std::vector<std::pair<ULONG, ULONG>> TakeQueued()
    {
        std::vector<std::pair<ULONG, ULONG>> out;
        PMLME_QUEUE_ELEM elem = nullptr;
        while (MlmeDequeue(&A()->Mlme.Queue, &elem)) {
            out.emplace_back(elem->Machine, elem->MsgType);
            MlmeQueueReleaseElem(&A()->Mlme.Queue, elem);
        }
        return out;
    }

    std::vector<uint8_t> buffer_;
    RX_DMAQ_DESC record_{};
    CHAR rssi_[3] = {};
    USHORT sequence_ = 0x10;
};

// A group owner the OS runs (port type 4) takes its stations' keys itself, so its clients' EAPOL frames
// reach no machine of the MLME queue. The driver-authenticator word that the driver's own group owner
// (port 0 after its autonomous start) sets for a station joining with its key is cleared when a client
// associates with the OS's group owner, and when the keyed station leaves.
TEST_F(GoEapol, AGroupOwnerOfTheOsLeavesItsStationsEapolToTheOs)
{
    MP_PORT* own = Port(0, EXTSTA);
    ASSERT_EQ(P2pStartAutoGo(A(), own), STATUS_SUCCESS);
    ASSERT_EQ(own->OpMode, 3u);
    MP_PORT* go = Port(1, WFD_GO);
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
    StartGroupOwner(go, "DIRECT-qz", 6);
    const std::vector<UCHAR> p2p = p2ptest::P2pIe(p2ptest::Attr(2, {0x25, 0x00}));
    // A keyed station joins the driver's own group owner (the port then waits for its key exchange, 27),
    // then a client joins the OS's group owner.
    ASSERT_NE(ClientAssociates(own, 0x81, true), nullptr);
    ASSERT_EQ(own->P2pConnectState, 27);
    PMAC_TABLE_ENTRY first = ClientAssociates(go, 0x83, true, p2p);
    ASSERT_NE(first, nullptr);
    TakeQueued();
    StationSendsEapol(go, first);
    EXPECT_TRUE(TakeQueued().empty()) << "a client of the OS's group owner joined last";
    // Another keyed station joins the driver's own group owner and leaves again.
    ASSERT_NE(ClientAssociates(own, 0x82, true), nullptr);
    ASSERT_EQ(own->P2pConnectState, 27);
    ClientLeaves(own, 0x82);
    TakeQueued();
    StationSendsEapol(go, first);
    EXPECT_TRUE(TakeQueued().empty()) << "the keyed station left";
}

}  // namespace
