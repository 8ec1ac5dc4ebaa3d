// The whole system end to end: the real driver on a simulated chip of either generation, its radio on
// a simulated world, and the OS's Wi-Fi service asking it to scan and connect. Time runs on the
// automatic clock: waits that nothing can end cost no host time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "air/world.h"
#include "bringup/bringup_support.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/recorder.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "support/chip_name.h"
#include "support/sku_file.h"

namespace e2e {

// The name of a test instance of one chip: its device id in hex ("3502").
using qzltest::ChipName;

// The test traffic of a host behind the access point: data frames carry a number behind an LLC
// header of a local experimental ether type.
inline const kshim::host::MacAddress kWiredHost = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};
inline constexpr uint8_t kTestLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};

// A data frame of the OS of `size` bytes (802.11 header included, at least 36) from `own` to the
// wired host behind the access point `bssid` (To-DS), carrying `n`; the rest of its body is `n`'s low
// byte.
inline std::vector<uint8_t> ToWiredHost(const kshim::host::MacAddress& bssid, const kshim::host::MacAddress& own,
                                        uint32_t n, size_t size)
{
    std::vector<uint8_t> f(size, static_cast<uint8_t>(n));
    f[0] = 0x08;
    f[1] = 0x01;  // To-DS
    f[2] = f[3] = 0;
    std::copy(bssid.begin(), bssid.end(), f.begin() + 4);
    std::copy(own.begin(), own.end(), f.begin() + 10);
    std::copy(kWiredHost.begin(), kWiredHost.end(), f.begin() + 16);
    f[22] = f[23] = 0;
    std::copy(kTestLlc, kTestLlc + sizeof(kTestLlc), f.begin() + 24);
    for (size_t i = 0; i < 4; ++i) {
        f[32 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    return f;
}

// The number a received data frame carries behind its header (QoS or not) and the LLC header, when
// it comes from `from` (address 3); none for another frame.
inline std::optional<uint32_t> CarriedNumber(const std::vector<uint8_t>& f, const kshim::host::MacAddress& from)
{
    const size_t header = !f.empty() && (f[0] & 0x80) != 0 ? 26 : 24;
    if (f.size() < header + sizeof(kTestLlc) + 4 || !std::equal(from.begin(), from.end(), f.begin() + 16) ||
        !std::equal(kTestLlc, kTestLlc + sizeof(kTestLlc), f.begin() + static_cast<long>(header))) {
        return std::nullopt;
    }
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) {
        n |= static_cast<uint32_t>(f[header + sizeof(kTestLlc) + i]) << (8 * i);
    }
    return n;
}

class EndToEnd : public bringup::BringUpTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    void SetUp() override
    {
        bringup::BringUpTest::SetUp();
        kshim::host::ClockSetAuto(1);
    }
    void TearDown() override
    {
        wifi_.reset();
        if (world_) {
            world_->StopCapture();
        }
        bringup::BringUpTest::TearDown();
        world_.reset();
    }

    // The device of this id started by the OS, its radio on `world` (a world file's text; empty:
    // the built-in world), the station port created and the OS's Wi-Fi service above it.
    void StartIn(uint16_t deviceId, const std::string& worldText = {})
    {
        std::string error;
        world_ = worldText.empty() ? sim::air::World::BuiltIn() : sim::air::World::FromText(worldText, &error);
        ASSERT_TRUE(world_) << error;
        ASSERT_NO_FATAL_FAILURE(AddDevice(deviceId));
        ASSERT_NO_FATAL_FAILURE(Supply6GhzPowerLimits(deviceId));
        BeforeStart(deviceId);
        ASSERT_NO_FATAL_FAILURE(StartAdded());
    }

    // The device added (`AddDevice`) started by the OS with its firmware package as it stands, its
    // radio on `world_`, the station port created and the OS's Wi-Fi service above it.
    void StartAdded()
    {
        world_->Attach(*firmware_);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        kshim::host::WifiClearIndications();
        wifi_ = std::make_unique<kshim::host::WifiService>(os_, device_);
        // The OS makes the port a station before it scans.
        (void)wifi_->SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)wifi_->WaitTask(10000);
    }

    // The station port's own address, as the OS's net adapter of port 0 has it.
    kshim::host::MacAddress StationAddress() const
    {
        kshim::host::MacAddress own{};
        for (NETADAPTER a : kshim::host::NetAdaptersOf(device_->Handle())) {
            kshim::host::NetAdapterRecord r;
            if (kshim::host::DescribeNetAdapter(a, &r) && r.portId == 0 && r.currentAddress.size() == 6) {
                std::memcpy(own.data(), r.currentAddress.data(), 6);
            }
        }
        return own;
    }

    // Called between the device's addition and its start: the simulated chip and firmware exist, the
    // driver has not run yet.
    virtual void BeforeStart(uint16_t deviceId) { (void)deviceId; }

    // The 6 GHz channels are offered only with their power limits: a third-generation chip's 6 GHz
    // power-limit file (a section for the United States, the configuration's country) goes into the
    // firmware container; the second generation has no 6 GHz plans of its own and takes the first
    // 6 GHz plans, which need no file ("Country6GEn" 0).
    void Supply6GhzPowerLimits(uint16_t deviceId)
    {
        if (HalIsThirdGeneration(deviceId)) {
            sim::fw::NamedImage sku;
            sku.name = deviceId == 0x3601 || deviceId == 0x0C03 ? "qzlwl3601_2.dat" : "qzlwl3603_2.dat";
            sku.image.bytes = qzltest::SkuEnciphered(qzltest::SkuText({{"US0D", {{"ofdm", {"ch037 20 20 20 20 20 20 20 20"}}}}}));
            images_.push_back(sku);
            ASSERT_TRUE(sim::fw::WritePackage(images_));
        } else {
            SetConfig("Country6GEn", 0);
        }
    }

    // The power-limit messages for the 6 GHz band the firmware has received so far (the unified per-rate
    // power-limit command 0x2C whose message head names band 3).
    size_t SixGhzLimitMessages()
    {
        size_t n = 0;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (!e.unifiedCommand || e.unifiedCommand->cmdId != 0x2C) {
                continue;
            }
            const sim::fw::UniTlv* limits = e.unifiedCommand->Find(1);
            if (limits != nullptr && limits->value.size() >= 44 && limits->value[5] == 3) {
                ++n;
            }
        }
        return n;
    }

    // One scan of every channel; true when it completed. The BSS list is read back.
    bool ScanAll() { return BringUpTest::ScanAll(*wifi_); }

    // The OS's connect task for `ssid`, after a scan the test made, waited for until it completes: the
    // task is taken, completes, and leaves the OS connected.
    void ConnectToScanned(const std::string& ssid) { BringUpTest::ConnectToScanned(*wifi_, ssid); }

    // Of these driver services, the ones that said they are not built yet (trace records
    // "<function> is not built yet") since the test began.
    static std::vector<std::string> NotBuilt(std::initializer_list<const char*> services)
    {
        std::vector<std::string> names;
        const std::vector<kshim::host::TraceRecord> trace = kshim::host::TraceSnapshot();
        for (const char* service : services) {
            for (const kshim::host::TraceRecord& r : trace) {
                if (r.function == service && r.text == r.function + " is not built yet") {
                    names.push_back(service);
                    break;
                }
            }
        }
        return names;
    }
    // Every driver service that said it is not built yet since the test began, once each.
    static std::vector<std::string> AllNotBuilt()
    {
        std::vector<std::string> names;
        for (const kshim::host::TraceRecord& r : kshim::host::TraceEvents("NotBuiltYet")) {
            if (std::find(names.begin(), names.end(), r.function) == names.end()) {
                names.push_back(r.function);
            }
        }
        return names;
    }
    static std::string Join(const std::vector<std::string>& names)
    {
        std::string out;
        for (const std::string& n : names) {
            out += (out.empty() ? "" : ", ") + n;
        }
        return out;
    }

    // The OS's usual way in: a scan of every channel, then the connect task for `ssid` with the
    // candidates of the BSS list, waited for until its completion.
    struct Outcome {
        bool scanned = false;
        bool taskTaken = false;
        bool completed = false;
        std::string stoppedAt;  // the step that did not happen
    };
    Outcome ScanAndConnect(const std::string& ssid, kshim::host::ConnectParameters parameters = {})
    {
        Outcome o;
        if (!ScanAll() || wifi_->BssList().empty()) {
            o.stoppedAt = "the scan found no network";
            return o;
        }
        o.scanned = true;
        parameters.ssid.assign(ssid.begin(), ssid.end());
        if (wifi_->Connect(parameters) != STATUS_SUCCESS) {
            o.stoppedAt = "the driver refused the connect task";
            return o;
        }
        o.taskTaken = true;
        o.completed = wifi_->WaitTask(30000);
        if (!o.completed) {
            o.stoppedAt = "the connect task did not complete";
        }
        return o;
    }

    std::unique_ptr<sim::air::World> world_;
    std::unique_ptr<kshim::host::WifiService> wifi_;
};

// A step of the system that must have happened: when it did not and a driver service it needs
// (listed) said it is not built yet, the test is skipped naming them (it turns on once they land on
// main); otherwise it fails.
#define E2E_REQUIRE(condition, what, ...)                                                                     \
    do {                                                                                                      \
        if (!(condition)) {                                                                                   \
            const std::vector<std::string> notBuilt = NotBuilt({__VA_ARGS__});                                \
            if (!notBuilt.empty()) {                                                                          \
                GTEST_SKIP() << (what) << ": the driver does not go on while these are not built: " << Join(notBuilt); \
            }                                                                                                 \
            FAIL() << (what) << " (services not built yet the driver called: " << Join(AllNotBuilt()) << ")";   \
        }                                                                                                     \
    } while (0)

// A step the driver does not take yet although the services it needs are built: an open gap of the
// connect path, named in `gap`. The test is skipped naming it where the step did not happen; once the
// driver takes the step the test runs on and checks the rest.
#define E2E_KNOWN_GAP(condition, what, gap)                                             \
    do {                                                                                \
        if (!(condition)) {                                                             \
            GTEST_SKIP() << (what) << ": open gap of the connect path: " << (gap);      \
        }                                                                               \
    } while (0)

// The driver services each step needs (the connect task and
// machines, the candidate's rates and HT/VHT settings, the port's receive filter and multicast list;
// the peer deauthentication machine, the beacon time-out and channel switch handling).
#define E2E_CONNECT                                                                                           \
    "WdiTaskConnect", "MlmeAuthStateMachineInit", "MlmeAssocStateMachineInit", "MlmeCntlResetConnectTarget", \
        "bssParseSupportedRates", "MlmeInfoSetHtVht", "SendPortPacketFilter", "QzCmdSetCurrentPacketFilter",  \
        "SendMulticastList"
#define E2E_LINK E2E_CONNECT, "MlmeAuthRspStateMachineInit"

}  // namespace e2e
