// Two of our devices with the OS's Wi-Fi Direct service above each: each OS makes its Wi-Fi Direct
// device port and gives it its advertisement (device name and primary type); the first is the
// "laptop", the second the "phone". Discovery, negotiation and the group go through the OS's
// requests and the air.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kshim/host/wifi_direct.h"
#include "twodev_support.h"

namespace twodev {

// The office: a WPA2-PSK access point on channel 36 (5 GHz) whose network a device's station port joins beside its
// Wi-Fi Direct group.
inline const char kOfficeWorld[] =
    "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:36:01\"\nband = \"5\"\nchannel = 36\n"
    "security = \"wpa2-psk\"\npassphrase = \"office secret\"\n";
inline const kshim::host::MacAddress kOfficeBssid{0x02, 0x00, 0x00, 0x05, 0x36, 0x01};

constexpr uint16_t kDevicePort = 2;

class P2pDevices : public Devices {
protected:
    void TearDown() override
    {
        round_.Clear();
        direct_.clear();  // the groups' queues go before the devices
        Devices::TearDown();
    }

    // Both devices with their Wi-Fi Direct device port and advertisement, as each OS makes them, in a
    // world of them and what `more` adds (more of the phone's [[device]] table, which is the last one,
    // e.g. its absences; access points).
    void StartBoth(const std::string& more = "")
    {
        const auto [first, second] = GetParam();
        ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"laptop", first}, {"phone", second}}) + more));
        for (Node& n : nodes_) {
            ASSERT_EQ(os_.CreateWifiDirectDevice(n.device, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_EQ(n.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_TRUE(n.wifi->WaitTask(10000)) << n.id;
            // The device's address as the adapter reported it.
            const kshim::host::MacAddress address = Address(sim::air::MacAt(AdapterOf(n)->PortList[kDevicePort]->MacAddress));
            direct_.push_back(std::make_unique<kshim::host::WifiDirectService>(os_, n.device, *n.wifi, address, kDevicePort));
            kshim::host::WifiDirectService* d = direct_.back().get();
            round_.Add([d] { d->Poll(); });
        }
        ASSERT_EQ(Direct(0).Advertise("Laptop", 1, 1), STATUS_SUCCESS);   // computer, PC
        ASSERT_EQ(Direct(1).Advertise("Phone", 10, 5), STATUS_SUCCESS);   // telephone, smartphone
    }

    kshim::host::WifiDirectService& Direct(size_t i) { return *direct_[i]; }

    // The discover task of device `who` on the social channels, ended by its OS once `peer` was
    // reported.
    bool Discover(size_t who, const kshim::host::MacAddress& peer)
    {
        Node& n = nodes_[who];
        if (Direct(who).StartDiscovery() != STATUS_SUCCESS) {
            return false;
        }
        const bool found = round_.WaitUntil([&] { return n.wifi->FindBss(peer) != nullptr; }, 20000);
        (void)Direct(who).EndDiscovery();
        (void)round_.WaitUntil([&] { return n.wifi->TaskRunning() == 0; }, 20000);
        return found;
    }

    // The laptop's OS asks the phone's OS with these intents; both decided.
    bool Negotiate(uint8_t laptopIntent, bool tieBreaker, uint8_t phoneIntent)
    {
        Direct(1).SetAnswerIntent(phoneIntent);
        if (Direct(0).Negotiate(Direct(1).DeviceAddress(), laptopIntent, tieBreaker) != STATUS_SUCCESS) {
            return false;
        }
        const bool done =
            round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000);
        EXPECT_TRUE(done) << "laptop:\n" << StepsText(Direct(0).Steps()) << "phone:\n" << StepsText(Direct(1).Steps());
        return done && round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; });
    }

    // Device `who`'s station port scans channel 36 and finds the office there.
    void ScanOffice(size_t who)
    {
        Node& n = nodes_[who];
        kshim::host::ScanParameters scan;
        scan.bands = {{kshim::host::kWdiBand5G, {36}}};
        ASSERT_EQ(n.wifi->StartScan(scan), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return !n.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(n.wifi->RefreshBssList()));
        ASSERT_NE(n.wifi->FindBss(kOfficeBssid), nullptr) << n.id << " did not find the office";
    }

    // Device `who`'s station port joins the office with WPA2-PSK.
    void JoinOffice(size_t who)
    {
        Node& n = nodes_[who];
        kshim::host::ConnectParameters c;
        const std::string ssid = "Office";
        c.ssid.assign(ssid.begin(), ssid.end());
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = "office secret";
        ASSERT_EQ(n.wifi->Connect(c), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return n.wifi->TaskRunning() == 0; }, 30000)) << StepsText(n.wifi->Steps());
        ASSERT_EQ(n.wifi->Connection().state, kshim::host::ConnectionState::Connected) << StepsText(n.wifi->Steps());
        ASSERT_EQ(n.wifi->Connection().bssid, kOfficeBssid);
        ASSERT_TRUE(round_.WaitUntil([&] { return n.wifi->HandshakeComplete(); }, 20000)) << StepsText(n.wifi->Steps());
    }

    static kshim::host::MacAddress Address(const sim::air::Mac& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

    std::vector<std::unique_ptr<kshim::host::WifiDirectService>> direct_;
};

}  // namespace twodev
