// The unified events under refused pool memory: on the third generation every firmware event comes
// in the unified form, and most are rebuilt as legacy events before their handlers run. A WPA2
// connection with data to a host behind the access point, run once for each pool request of a
// rebuilt event the connection makes ("ZV54" requests smaller than a unified command's entry: the
// records of the short events, the key-installed event among them), that request refused with its
// retries. Each run must end with the link carrying data, or with the OS told that it has no link:
// an event the driver could not take (the key-installed event above all, without which the station
// drops every protected frame it receives) must not leave the OS connected to a link that carries
// nothing. The events a connection gets are rebuilt without pool memory, so that a connection asks
// for none; one that does is swept.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Common/nic_uni_cmd_event.h"
#include "air/access_point.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/wificx/wificxmain.h"
#include "sweep.h"

namespace faults {
namespace {

const sim::air::Mac kUniHomeBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x17};
const char kUniHomeWorld[] =
    "[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:17\"\nband = \"5\"\nchannel = 36\n"
    "signal = -50\nphy = [\"ht\", \"vht\"]\npassphrase = \"home network\"\nsecurity = \"wpa2-psk\"\npmf = \"off\"\n";
const uint8_t kUniRemote[6] = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xC1};

// The OS's scan, connect and handshake on "Home", then one frame to the host behind the access point.
// False where a step failed; a failure the OS was not told of is a finding of the rig.
bool UniConnectAndEcho(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    rig.World().FindAccessPoint(kUniHomeBssid)->SetEchoData(true);
    Node& n = rig.At(0);
    if (!rig.Step(n.wifi->StartScan(kshim::host::ScanParameters{}) == STATUS_SUCCESS, "scan")) {
        return false;
    }
    if (!rig.Wait([&] { return !n.wifi->ScanRunning(); }, 120000)) {
        rig.findings.push_back("the OS's scan had no completion");
        return false;
    }
    if (!rig.Step(n.wifi->LastScanStatus() == STATUS_SUCCESS && NT_SUCCESS(n.wifi->RefreshBssList()), "scan")) {
        return false;
    }
    kshim::host::ConnectParameters c;
    c.ssid = {'H', 'o', 'm', 'e'};
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.passphrase = "home network";
    if (!rig.Task(n, n.wifi->Connect(c), kshim::host::kWdiTaskConnect, "connect")) {
        return false;
    }
    if (!rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000), "4-way handshake")) {
        return false;
    }
    const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
    std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), kUniHomeBssid.begin(), kUniHomeBssid.end());
    f.insert(f.end(), a->PortList[0]->MacAddress, a->PortList[0]->MacAddress + 6);
    f.insert(f.end(), kUniRemote, kUniRemote + 6);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, 'e', 'c', 'h', 'o'});
    if (!rig.Step(n.wifi->SendData({f}) == 1, "send")) {
        return false;
    }
    const bool echoed = rig.Wait([&] { return n.wifi->WaitReceivedData(1, 0); }, 5000) && !rig.AnyGone();
    // The OS may learn late that the link is gone (a disassociation the driver tells it of).
    (void)rig.Wait([&] { return n.wifi->Connection().state != kshim::host::ConnectionState::Connected; }, echoed ? 0 : 3000);
    if (!echoed && n.wifi->Connection().state == kshim::host::ConnectionState::Connected && n.wifi->HandshakeComplete() &&
        !rig.AnyGone()) {
        rig.findings.push_back("the OS is connected and keyed, and the link carries no data");
    }
    return rig.Step(echoed, "echo");
}

class UnifiedEventFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-unifaults-XXXXXX";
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

TEST_F(UnifiedEventFaults, ARebuiltEventRefusedItsMemoryLeavesADataLinkOrTellsTheOs)
{
    std::vector<unsigned> plan;
    std::vector<std::string> asked;
    {
        Rig counting(root_, kUniHomeWorld, {0x3602});
        counting.Arm(Kind::Allocation, 0);
        ASSERT_TRUE(UniConnectAndEcho(counting)) << "without a fault: " << counting.stoppedAt;
        const std::vector<std::string> findings = counting.Finish();
        for (const std::string& f : findings) {
            ADD_FAILURE() << "without a fault: " << f;
        }
        const std::vector<std::string>& r = counting.counts.requests;
        for (size_t i = counting.counts.bringUpAllocations; i < r.size(); ++i) {
            // The pool request of a block is its size and the allocator's own header and trailer.
            if (r[i].rfind("ZV54/", 0) == 0 &&
                std::stoul(r[i].substr(5)) < sizeof(UNI_CMD_ENTRY) + ALLOCATION_OVERHEAD) {
                plan.push_back(static_cast<unsigned>(i + 1));
                asked.push_back(r[i]);
            }
        }
    }
    for (size_t k = 0; k < plan.size(); ++k) {
        const unsigned n = plan[k];
        SCOPED_TRACE("allocation " + std::to_string(n) + " (" + asked[k] + ")");
        Rig rig(root_, kUniHomeWorld, {0x3602});
        rig.Arm(Kind::Allocation, n);
        (void)UniConnectAndEcho(rig);
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f << " (stopped at: " << rig.stoppedAt << ")";
        }
    }
}

}  // namespace
}  // namespace faults
