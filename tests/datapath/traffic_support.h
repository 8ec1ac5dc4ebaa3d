// A started device on a simulated chip (second or third generation) with a station net adapter on
// port 0 whose link is up, its transmit and receive queues opened by the OS, and the firmware's data
// path's radio watched: what the device puts on the air is collected as it goes out (on the air of a
// world once one is attached), what the peer sends is written into the chip's frame ring.
//
// The link is the OS's: its Wi-Fi service scans a world of one open access point kAp (on channel 1
// unless a fixture says otherwise) and connects to it on the automatic clock (LinkUp), so that what
// the tests find in the driver (the access point's station entry, the port's BSSID, the link flags,
// the WMM and EDCA state of a QoS link, the peer's PHY types) is what the connection left. The world
// then goes: the radio leaves the air until a test joins a world of its own (JoinWorld).
//
// The device's interrupt is kept off after the link-up and the clock is manual: the test serves the
// receive rings and the command ring's sent reports itself (Pump), so that every step is deterministic
// and waits run on simulated time. A driver call that waits for a firmware command to be sent runs on
// a thread of the simulation while the test serves the rings (WhileServing).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "../../kshim/src/wdf_interrupt_internal.h"
#include "bringup/bringup_support.h"
#include "air/world.h"
#include "chip/rx_build.h"
#include "support/eventually.h"
#include "kshim/host/control.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wait.h"
#include "kshim/host/wifi_service.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/wificx/rxqueue.h"
#include "platform/wificx/txqueue.h"
#include "support/eventually.h"

namespace traffic {

namespace host = kshim::host;

constexpr uint8_t kAp[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kRemote[6] = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};  // a host behind the access point
constexpr ULONG kCommandRing = 2;  // the transmit ring of firmware commands
// A world of one open access point kAp on channel 1.
constexpr char kWorld[] = "[[ap]]\nssid = \"traffic\"\nbssid = \"02:a0:00:00:00:01\"\nband = \"2.4\"\nchannel = 1\n";

class TrafficTest : public bringup::BringUpTest, public ::testing::WithParamInterface<USHORT> {
protected:
    void SetUp() override
    {
        bringup::BringUpTest::SetUp();
        // The receive rings are served by the interrupt's own work, not by the receive threads, so
        // that the test's Pump serves them ("TxRxThreadMode" 0); Configure may choose otherwise.
        SetConfig("TxRxThreadMode", 0);
        // WMM on for the ports, so that the link to a WMM access point is a QoS link.
        SetConfig("WMMCapable", 1);
        Configure();
        ASSERT_NO_FATAL_FAILURE(AddDevice(GetParam()));
        ConfigureChip();
        ASSERT_NO_FATAL_FAILURE(LinkUp());
        net_ = host::NetAdaptersOf(device_->Handle()).back();
        port_ = Adapter()->PortList[0];
        ASSERT_NE(port_, nullptr);
        entry_ = MlmeSyncMacTabMatchedRoleType(port_, WLAN_ROLE_STA);
        ASSERT_NE(entry_, nullptr);
        ASSERT_EQ(std::memcmp(entry_->Addr, kAp, 6), 0);
        ownIndex_ = entry_->WlanIdx;
        Quiesce();
        ASSERT_EQ(kshim::wdf::InterruptsDisable(device_->Handle()), STATUS_SUCCESS);
        KeFlushQueuedDpcs();
        interruptsOff_ = true;
        host::ClockSetManual();
        ASSERT_TRUE(qzl_test::Settle());
        firmware_->DataRadio().SetObserver([this](const sim::fw::SentDataFrame& f) {
            std::lock_guard<std::mutex> lock(airMutex_);
            air_.push_back(f);
        });
    }

    // The device's configuration before it starts (SetConfig); none by default.
    virtual void Configure() {}
    // The simulated chip's settings once it is added, before it starts (its firmware's capability
    // report); none by default.
    virtual void ConfigureChip() {}
    // The world of the access point kAp the station links to: an open HT network on channel 1 by
    // default.
    virtual std::string LinkWorld() const { return kWorld; }

    void TearDown() override
    {
        firmware_->DataRadio().SetObserver(nullptr);
        world_.reset();
        host::ClockSetAuto(1);
        if (interruptsOff_) {
            EXPECT_EQ(kshim::wdf::InterruptsEnable(device_->Handle()), STATUS_SUCCESS);
        }
        bringup::BringUpTest::TearDown();
    }

    // The OS starts the device with its station adapter, and its Wi-Fi service scans and connects to
    // the open access point kAp of LinkWorld(), the device's radio on it, on the automatic clock. The
    // service's queues close as it goes; the world goes too.
    void LinkUp()
    {
        std::string error;
        std::unique_ptr<sim::air::World> world = sim::air::World::FromText(LinkWorld(), &error);
        ASSERT_TRUE(world) << error;
        world->Attach(*firmware_);
        host::ClockSetAuto(1);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        host::WifiService wifi(os_, device_);
        ASSERT_NO_FATAL_FAILURE(ConnectOpen(wifi, "traffic"));
        ASSERT_TRUE(qzl_test::Settle());
    }

    // Opens the transmit queue of (kAp, priority) and the receive queue; both are notified.
    void OpenQueues(uint8_t priority = 0, host::NetQueueShape shape = {})
    {
        ASSERT_EQ(host::NetTxQueueOpen(net_, 0, kAp, priority, &tx_, shape), STATUS_SUCCESS);
        ASSERT_EQ(host::NetRxQueueOpen(net_, 0, &rx_, {4096, 4096}), STATUS_SUCCESS);
        host::NetQueueSetNotification(tx_, true);
        host::NetQueueSetNotification(rx_, true);
    }

    // Serves what the interrupt would: the command ring's finished descriptors (the sent reports a
    // command's sender waits for; unified once the third generation's RAM code runs), then every
    // receive ring until none holds a filled descriptor.
    void Pump()
    {
        PMP_ADAPTER a = Adapter();
        PPCI_HIF_CONTEXT hif = a->HifContext;
        const BOOLEAN unified = static_cast<BOOLEAN>(QzCmdChipGroup(a) == FW_CHIP_GROUP_ARVEL3X &&
                                                     __atomic_load_n(&a->FwDownloaded, __ATOMIC_ACQUIRE) == 1);
        N6PciTxRingCmdDmaDoneInterrupt(hif, kCommandRing, unified);
        for (int pass = 0; pass < 64; ++pass) {
            ULONG pending = 0;
            for (ULONG ring = 0; ring < 3; ++ring) {
                (void)N6PciGetRxDonePkt(hif, ring);
                pending += N6PciGetRxDmaPendingCnt(hif, ring);
            }
            if (pending == 0) {
                return;
            }
        }
        ADD_FAILURE() << "receive rings still hold filled descriptors";
    }

    // The command ring's done interrupt: commands and management frames the chip took are reported sent.
    void CommandRingDone()
    {
        const BOOLEAN unified = static_cast<BOOLEAN>(GetParam() == 0x3602 && Adapter()->FwDownloaded == 1);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        N6PciTxRingCmdDmaDoneInterrupt(Adapter()->HifContext, PCI_TX_RING_COMMAND, unified);
        KeLowerIrql(old);
    }

    // Serves the rings and lets the driver's threads work, a millisecond of simulated time at a time,
    // until pred() holds (false after `ms`).
    bool RunUntil(const std::function<bool()>& pred, int64_t ms)
    {
        for (int64_t i = 0; i <= ms; ++i) {
            for (int pass = 0; pass < 3; ++pass) {
                EXPECT_TRUE(qzl_test::Settle());
                Pump();
                CommandRingDone();
            }
            if (pred()) {
                return true;
            }
            host::ClockAdvanceMs(1);
        }
        return false;
    }

    // Runs `work` on a thread of the simulation while this one serves the rings, until it returns.
    void WhileServing(const std::function<void()>& work)
    {
        std::atomic<bool> done{false};
        host::SimThread worker([&] {
            work();
            done = true;
        });
        const bool finished = qzl_test::Eventually([&] {
            Pump();
            return done.load();
        });
        EXPECT_TRUE(finished) << "the driver call still waits while the rings are served";
        if (!finished) {
            host::ClockAdvanceMs(60000);  // its waits time out, so that the thread ends
        }
        worker.Join();
    }

    // An OS data frame to the access point (To-DS), `body` bytes whose first 4 carry `n`.
    static host::TxFrame Frame(uint32_t n, size_t body, uint32_t fragments = 1)
    {
        host::TxFrame f;
        f.bytes.assign(24 + body, 0);
        f.bytes[0] = 0x08;
        f.bytes[1] = 0x01;
        std::memcpy(&f.bytes[4], kAp, 6);
        std::memcpy(&f.bytes[16], kRemote, 6);
        static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};  // IPv4
        for (size_t i = 24; i < f.bytes.size(); ++i) {
            f.bytes[i] = static_cast<uint8_t>(i * 7 + n);
        }
        for (size_t i = 0; i < sizeof(kLlc) && 24 + i < f.bytes.size(); ++i) {
            f.bytes[24 + i] = kLlc[i];
        }
        for (size_t i = 0; i < 4 && 32 + i < f.bytes.size(); ++i) {
            f.bytes[32 + i] = static_cast<uint8_t>(n >> (8 * i));
        }
        f.fragments = fragments;
        return f;
    }

    // Posts, advances, serves the rings and advances again (the sweep); the packets returned.
    std::vector<host::TxReturned> Send(const std::vector<host::TxFrame>& frames)
    {
        std::vector<host::TxReturned> back;
        size_t at = 0;
        bool settled = false;  // the simulation's threads had nothing left to do before this round
        int airMs = 0;         // on an air, the clock moved on for the frames' air time
        for (int round = 0; round < 1000 && (at < frames.size() || back.size() < frames.size()); ++round) {
            std::vector<host::TxFrame> part(frames.begin() + static_cast<long>(at), frames.end());
            const size_t posted = host::NetTxQueuePost(tx_, part);
            at += posted;
            host::NetQueueAdvance(tx_);
            Pump();
            host::NetQueueAdvance(tx_);
            std::vector<host::TxReturned> more = host::NetTxQueueTakeReturned(tx_);
            back.insert(back.end(), more.begin(), more.end());
            if (more.empty() && posted == 0 && back.size() < frames.size()) {
                // A round that brings nothing back ends the sweep only when the driver's and the chip's
                // threads were idle before it: on a loaded host they may still be at work.
                if (settled && round > 4) {
                    // On an air the frames are reported sent once they have left it: the clock moves
                    // on a millisecond at a time (at most 200) while the rest is still out.
                    if (world_ == nullptr || ++airMs > 200) {
                        break;
                    }
                    host::ClockAdvanceMs(1);
                    settled = false;
                    continue;
                }
                EXPECT_TRUE(qzl_test::Settle());
                settled = true;
            } else {
                settled = false;
            }
        }
        return back;
    }

    // A QoS data frame from the access point (From-DS) with sequence number `seq`, 8 bytes of
    // LLC/SNAP and `body` bytes whose first 4 carry `n`.
    static std::vector<uint8_t> DownFrame(const uint8_t own[6], uint16_t seq, uint8_t tid, uint32_t n, size_t body = 40)
    {
        std::vector<uint8_t> f(26 + 8 + body, 0);
        f[0] = 0x88;
        f[1] = 0x02;
        std::memcpy(&f[4], own, 6);
        std::memcpy(&f[10], kAp, 6);
        std::memcpy(&f[16], kRemote, 6);
        f[22] = static_cast<uint8_t>((seq & 0x0F) << 4);
        f[23] = static_cast<uint8_t>(seq >> 4);
        f[24] = tid;
        static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        std::memcpy(&f[26], kLlc, 8);
        for (int i = 0; i < 4; ++i) {
            f[34 + i] = static_cast<uint8_t>(n >> (8 * i));
        }
        return f;
    }

    sim::chip::RxdFields Fields(uint8_t tid, uint8_t position = 0) const
    {
        sim::chip::RxdFields f;
        f.wlanIndex = ownIndex_;
        f.bssIndex = 0;
        f.tid = tid;
        f.amsduPosition = position;
        f.unicast = true;
        return f;
    }

    // Writes frames from the access point into the frame ring, serves the rings and takes what the
    // OS receives (its buffers go back at once). Returns the numbers the frames carried, in order.
    std::vector<uint32_t> Deliver(const std::vector<std::pair<std::vector<uint8_t>, sim::chip::RxdFields>>& frames)
    {
        for (const auto& f : frames) {
            firmware_->Data().Receive(f.first, f.second);
            Pump();
        }
        return Received();
    }

    // The OS takes at most `limit` frames (all it can hold by default).
    std::vector<uint32_t> Received(uint32_t limit = UINT32_MAX)
    {
        std::vector<uint32_t> out;
        for (const host::RxReceived& r : host::NetRxQueueReceive(rx_, limit)) {
            if (r.bytes.size() >= 32) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i) {
                    n |= static_cast<uint32_t>(r.bytes[32 + i]) << (8 * i);
                }
                out.push_back(n);
            }
            EXPECT_TRUE(host::NetAdapterReturnRxBuffer(net_, r.returnContext));
        }
        return out;
    }

    std::vector<sim::fw::SentDataFrame> TakeAir()
    {
        std::lock_guard<std::mutex> lock(airMutex_);
        std::vector<sim::fw::SentDataFrame> out;
        out.swap(air_);
        return out;
    }

    // The device joins a world of one open access point kAp on channel 1, its radio at home there;
    // the access point echoes the data frames it gets when `echo`. `pcap`: the air is captured.
    void JoinWorld(bool echo, const std::string& pcap = {})
    {
        std::string error;
        world_ = sim::air::World::FromText(kWorld, &error);
        ASSERT_TRUE(world_) << error;
        sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::Mac{0x02, 0xA0, 0x00, 0x00, 0x00, 0x01});
        ASSERT_NE(ap, nullptr);
        ap->SetEchoData(echo);
        if (!pcap.empty()) {
            ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
        }
        world_->Attach(*firmware_);
        firmware_->Ram().Scan().SetHome(sim::air::Channel{sim::air::Band::B2G4, 1});
        firmware_->DataRadio().AddPeer(sim::air::Mac{0x02, 0xA0, 0x00, 0x00, 0x00, 0x01}, ownIndex_, 0);
        // The link's data goes at the rate the association agreed (HT-MCS 15, 20 MHz, the short guard
        // interval), as the access point of the link-up world registered it.
        sim::air::Mac own{};
        std::memcpy(own.data(), port_->MacAddress, 6);
        world_->Air().SetLinkRate(sim::air::Mac{0x02, 0xA0, 0x00, 0x00, 0x00, 0x01}, own,
                                  sim::air::TxRate{sim::air::RatePhy::Ht, 0, 7, 2, 20, 400});
    }

    NETADAPTER net_ = nullptr;
    std::unique_ptr<sim::air::World> world_;
    PMP_PORT port_ = nullptr;
    PMAC_TABLE_ENTRY entry_ = nullptr;
    UCHAR ownIndex_ = 0;
    NETPACKETQUEUE tx_ = nullptr;
    NETPACKETQUEUE rx_ = nullptr;
    bool interruptsOff_ = false;
    std::mutex airMutex_;
    std::vector<sim::fw::SentDataFrame> air_;
};

}  // namespace traffic
