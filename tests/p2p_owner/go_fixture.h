// A group-owner port beside the station port and the Wi-Fi Direct device port, on the P2P test adapter.
#pragma once

#include <initializer_list>
#include <vector>

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_go.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2pms.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/ndiscommon/ndiscommonhif.h"

namespace gotest {

class GoTest : public p2ptest::P2pTest {
protected:
    // The device's registry values reach the adapter through the driver's configuration read.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        p2ptest::P2pTest::SetUp();
        // Port 0 with the station table the software control's set-up builds right after it, before the
        // OS creates the other ports: each port's creation then takes its two own entries from it (the
        // group owner's own entry is the one its BSS information names to the firmware).
        station_ = Port(0, EXTSTA);
        go_ = Port(1, WFD_GO);
        device_ = Port(2, WFD_DEVICE);
        EXPECT_EQ(go_->Go.GoStartState, 1u) << "the group-owner mode leaves the port ready for the OS's start";
        SetPlan({{1, BAND_24G},  {2, BAND_24G},  {3, BAND_24G},  {4, BAND_24G},  {5, BAND_24G},  {6, BAND_24G},
                 {7, BAND_24G},  {8, BAND_24G},  {9, BAND_24G},  {10, BAND_24G}, {11, BAND_24G}, {36, BAND_5G},
                 {40, BAND_5G},  {44, BAND_5G},  {48, BAND_5G},  {149, BAND_5G}, {153, BAND_5G}, {157, BAND_5G},
                 {161, BAND_5G}, {165, BAND_5G}});
    }

    // A peer channel list (118 bytes, 0-terminated).
    static std::vector<UCHAR> List(std::initializer_list<UCHAR> channels)
    {
        std::vector<UCHAR> list(P2P_CHANNEL_LIST_MAX, 0);
        size_t i = 0;
        for (UCHAR c : channels) {
            list[i++] = c;
        }
        return list;
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* go_ = nullptr;
    MP_PORT* device_ = nullptr;
};

}  // namespace gotest
