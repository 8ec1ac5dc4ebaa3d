// Helpers of the private-request tests: port 0 as the OS's station adapter leaves it, and the legacy commands
// of one id that the firmware took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "fw/legacy_cmd.h"
#include "fw/ram.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wificx/wificxmain.h"
#include "kshim/host/os.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi_service.h"
#include "support/eventually.h"
#include "support/join_steps.h"

namespace ctrltest {

// The legacy commands of this id the RAM code took, in order.
inline std::vector<sim::fw::LegacyCommand> LegacyCommandsOf(const sim::fw::RamFirmware& ram, uint8_t id)
{
    std::vector<sim::fw::LegacyCommand> out;
    for (const sim::fw::LegacyCommand& c : ram.RamCommands()) {
        if (c.cmdId == id) {
            out.push_back(c);
        }
    }
    return out;
}

// Port 0 as the OS's station adapter leaves it: WiFiCx asks the driver for the station net adapter on
// WDI port 0, whose port creation binds port 0 to the firmware's BSS index 0 and activates that BSS, for
// the requests that reach the firmware through the port's BSS. The adapter lives until the device goes.
// The creation also posts the restore of the last channel to the control thread: with a last channel
// a link up of this process wrote back, that restore asks the firmware for the channel and gives the
// grant back. The adapter keeps the completion of one channel request at a time, so a join or group
// start whose request went out meanwhile would lose its completion to the restore's: the device
// settles first, and the steps after find the restore done.
inline void CreateStationAdapter(kshim::host::Os& os, kshim::host::OsDevice* device)
{
    ASSERT_EQ(os.CreateAdapter(device, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    EXPECT_TRUE(qzl_test::Settle());
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    MP_PORT* port = adapter->PortList[0];
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->BssIndex, 0);
    EXPECT_EQ(ReadOnce(port->Active), 1);
    EXPECT_EQ(adapter->BssIndexSlots[0].InUse, 1);
    EXPECT_EQ(adapter->BssIndexSlots[0].Port, port);
}

// Port 0 of the OS's station adapter (already created) associated with the access point `bssid` ("lab"
// on `channel` of `band`) and linked, as the driver records a connection (the join request, whose
// channel grant puts the port on the channel; the access point's beacon that ends the join's probing;
// its association response; the link up); the firmware takes what the steps send. The firmware answers
// the grant on its own thread: the beacon waits for the port's channel. The access point's station
// entry, which the link up found.
inline PMAC_TABLE_ENTRY AssociateStation(kshim::host::OsDevice* device, const std::vector<uint8_t>& bssid,
                                         UCHAR channel = 6, LONG band = BAND_24G)
{
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    MP_PORT* port = adapter->PortList[0];
    qzl_test::JoinRequest(adapter, port, bssid.data(), "lab", channel, band);
    // The grant comes on the firmware's thread and its handler runs on the control thread: the port is on
    // the channel once it has run.
    EXPECT_TRUE(qzl_test::Eventually([&] { return ReadOnce(port->Channel.PrimaryChannel) == channel; }, 20000));
    // The grant's handler on the control thread goes on to send the join's probe requests, building
    // each from the port's settings, until the access point answers: its beacon ends the probing, and
    // the handler, once it sees that, arms the join's time-out for its attempt and returns. Only then is
    // the access point's response handled here (it changes the settings the requests are built from).
    const UCHAR* ap = bssid.data();
    qzl_test::BeaconAtJoin(adapter, port, ap, ap, "lab", channel, 0x0001);
    (void)qzl_test::Eventually(
        [&] { return port->Mlme.Scan.BeaconTimeoutAttempt.load() == port->Mlme.Scan.JoinAttempt.load(); }, 20000);
    EXPECT_TRUE(qzl_test::Settle());
    qzl_test::AssociationResponse(adapter, port, bssid.data());
    {
        qzl_test::MachinesHeld held(adapter);
        MlmeCntLinkUp(port, 1);
    }
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(ReadOnce(port->ConnectionFlags) & (PORT_CONN_CONNECTED | PORT_CONN_RESET_CLEAR),
              PORT_CONN_CONNECTED | PORT_CONN_RESET_CLEAR);
    EXPECT_EQ(std::vector<uint8_t>(port->Bssid, port->Bssid + 6), bssid);
    return MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA);
}

// The OS's station adapter created (CreateStationAdapter), then its port 0 associated and linked
// (AssociateStation).
inline PMAC_TABLE_ENTRY ConnectStation(kshim::host::Os& os, kshim::host::OsDevice* device, const std::vector<uint8_t>& bssid)
{
    CreateStationAdapter(os, device);
    return AssociateStation(device, bssid);
}

// The link of port 0 taken down, as the connect machine's link down leaves it.
inline void DisconnectStation(kshim::host::OsDevice* device)
{
    MlmeCntLinkDown(QZCxGetAdapter(device->Handle())->PortList[0], 0);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(ReadOnce(QZCxGetAdapter(device->Handle())->PortList[0]->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
}

// The OS's Wi-Fi Direct device port `devicePortId` (its operation mode 8) and a group owner on port
// `goPortId` (a soft-AP adapter, then operation mode 0x20) started by the OS's start-AP task on
// `channel` with `ssid` (WPA2-PSK); the station adapter must exist. A nonzero `groupCapability` is
// the group-owner capability the OS advertises for the port before the start (its advertisement
// request, group limit 4). Waits for each task's completion.
inline void StartGroupOwner(kshim::host::Os& os, kshim::host::OsDevice* device, uint16_t goPortId,
                            uint16_t devicePortId, uint8_t channel, const std::vector<uint8_t>& ssid,
                            uint8_t groupCapability = 0)
{
    kshim::host::WifiService wifi(os, device, std::nullopt);
    ASSERT_EQ(os.CreateWifiDirectDevice(device, devicePortId), STATUS_SUCCESS);
    ASSERT_EQ(wifi.SetOperationMode(0x8, devicePortId), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000));
    ASSERT_EQ(os.CreateAdapter(device, goPortId, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    ASSERT_EQ(wifi.SetOperationMode(0x20, goPortId), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000));
    if (groupCapability != 0) {
        WDI_P2P_ADVERTISEMENT_PARAMETERS advertisement = {};
        advertisement.Presence = WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY;
        advertisement.GroupCapabilityBitmap = groupCapability;
        advertisement.MaximumGroupLimit = 4;
        ASSERT_EQ(wifi.P2pSetAdvertisement(advertisement, goPortId), STATUS_SUCCESS);
    }
    kshim::host::SoftApSettings settings;
    settings.portId = goPortId;
    settings.ssid = ssid;
    settings.channel = channel;
    settings.passphrase = "group passphrase";
    ASSERT_EQ(kshim::host::SendStartAp(wifi, settings), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(20000, kshim::host::kWdiTaskStartAp));
    const std::optional<NTSTATUS> started = wifi.TaskStatus(kshim::host::kWdiTaskStartAp);
    ASSERT_TRUE(started && *started == STATUS_SUCCESS);
}

}  // namespace ctrltest
