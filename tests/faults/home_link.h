// The steps of the home network that the rows of the data path and power faults share: the OS's scan,
// its WPA2-PSK connect, a frame to the host behind the access point and its echo, and the OS's answer
// to a roaming-needed indication. Each step reports through the rig (Rig::Step) where it stopped.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "sweep.h"

namespace faults {
namespace homelink {

inline const sim::air::Mac kBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
inline const char kWorld[] =
    "[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:07\"\nband = \"5\"\nchannel = 36\n"
    "signal = -50\nphy = [\"ht\", \"vht\"]\npassphrase = \"home network\"\nsecurity = \"wpa2-psk\"\npmf = \"off\"\n";
inline const char kPassphrase[] = "home network";
inline const uint8_t kWiredHost[6] = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xC1};

// A rig's files live in a folder of their own, removed after the test.
template <typename Param>
class Folder : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

inline bool Scan(Rig& rig, Node& n)
{
    kshim::host::ScanParameters scan;
    if (!rig.Step(n.wifi->StartScan(scan) == STATUS_SUCCESS, "scan")) {
        return false;
    }
    if (!rig.Wait([&] { return !n.wifi->ScanRunning(); }, 120000)) {
        rig.findings.push_back("the OS's scan had no completion");
        return rig.Step(false, "scan");
    }
    return rig.Step(n.wifi->LastScanStatus() == STATUS_SUCCESS && NT_SUCCESS(n.wifi->RefreshBssList()), "scan");
}

inline kshim::host::ConnectParameters HomeParameters()
{
    kshim::host::ConnectParameters c;
    c.ssid = {'H', 'o', 'm', 'e'};
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.passphrase = kPassphrase;
    return c;
}

// The OS scans and connects to "Home"; true once the link is up and keyed.
inline bool Join(Rig& rig, Node& n)
{
    if (!Scan(rig, n) || !rig.Step(n.wifi->Connect(HomeParameters()) == STATUS_SUCCESS, "connect")) {
        return false;
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the OS's connect had no completion");
        return rig.Step(false, "connect");
    }
    if (!rig.Step(n.wifi->Connection().state == kshim::host::ConnectionState::Connected, "link")) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000), "4-way handshake");
}

// The OS's answer to a roaming-needed indication: a scan, then the roam task with the connection's
// settings; true when the station is connected and keyed again.
inline bool Roam(Rig& rig, Node& n)
{
    if (!Scan(rig, n)) {
        return false;
    }
    kshim::host::ConnectParameters r = HomeParameters();
    r.roamTrigger = 1;
    if (!rig.Task(n, n.wifi->Roam(r), kshim::host::kWdiTaskRoam, "roam the driver asked for")) {
        return false;
    }
    return rig.Step(n.wifi->Connection().state == kshim::host::ConnectionState::Connected &&
                        rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000),
                    "roam the driver asked for");
}

// A frame of the OS to the host behind the access point, with this payload.
inline std::vector<uint8_t> ToWiredHost(const Node& n, const std::string& payload)
{
    const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
    std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), kBssid.begin(), kBssid.end());
    f.insert(f.end(), a->PortList[0]->MacAddress, a->PortList[0]->MacAddress + 6);
    f.insert(f.end(), kWiredHost, kWiredHost + 6);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One frame out and its echo back: the link carries data.
inline bool Echo(Rig& rig, Node& n, const char* what)
{
    (void)n.wifi->TakeReceivedData();
    if (!rig.Step(n.wifi->SendData({ToWiredHost(n, what)}) == 1, what)) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->WaitReceivedData(1, 0); }, 5000), what);
}

}  // namespace homelink
}  // namespace faults
