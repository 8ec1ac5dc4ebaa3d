// Shared by the receive-path tests: a started simulated chip under the real driver whose interrupt
// path stays away from the rings, so that a test pushes buffers into a receive ring and runs the
// ring service itself, with the ring's processing inline.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "../hif/hif_support.h"
#include "fw/legacy_cmd.h"
#include "fw/bss_records.h"
#include "fw/channel_grant.h"
#include "fw/events.h"
#include "fw/unified_cmd.h"
#include "fw/unified_ram.h"
#include "fwcmd/fwcmd_support.h"
#include "chip/rx_build.h"
#include "frames.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/dmaq.h"
#include "Common/mlme/mlmeinfo.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/registry.h"
#include "support/join_steps.h"
#include "support/protected_link.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/ndiscommonioctl.h"

namespace rxtest {

using sim::chip::RxdGeneration;
using sim::chip::RxRole;

class RxDevice : public hiftest::Device {
protected:
    // The device started with port 0 as the software control's set-up creates it, and the
    // installation's configuration taken by the driver's own read: one receive thread mode off (the
    // test runs the ring service itself), 16 frames per pass ("TpParameter1") and transmit-done
    // reports aged out after 30 s ("AgeoutMsduReport"); `values` adds to them.
    void Open(USHORT deviceId, std::initializer_list<std::pair<const char*, uint32_t>> values = {})
    {
        Prepare(deviceId, true);
        Start();
        InterruptsOff();
        kshim::host::RegistrySetDword("@device", "TxRxThreadMode", 0);
        kshim::host::RegistrySetDword("@device", "TpParameter1", 16);
        kshim::host::RegistrySetDword("@device", "AgeoutMsduReport", 30);
        ASSERT_NO_FATAL_FAILURE(Configure(values));
        ASSERT_EQ(adapter_->RegistryBlock.Ageoutreport2, 600u);
        // The second generation's report limit is read from the chip's report register by the
        // firmware download, which this fixture does not run: the tool's write of that register
        // raises it to 122 entries (field 3); the tests' reports stay below that.
        ASSERT_NO_FATAL_FAILURE(WriteReportRegister(0x00030000));
        ASSERT_EQ(port0_->PortType, static_cast<ULONG>(EXTSTA));
        ASSERT_EQ(adapter_->PortCount, 1u);
        generation_ = deviceId == 0x3404 ? RxdGeneration::Older
                      : (deviceId >> 8) == 0x36 ? RxdGeneration::Third
                                                : RxdGeneration::Second;
    }
    // The control tool's write of the second generation's report register (0x820C0094), straight to
    // the bus: it raises the adapter's report limit to (bits 16-19) x 32 + 26 entries, never lowers it.
    void WriteReportRegister(uint32_t value)
    {
        UCHAR mode[4] = {1, 0, 0, 0};
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(FuncSetIoMode(adapter_, nullptr, mode, sizeof(mode), &written, &needed), STATUS_SUCCESS);
        UCHAR record[8];
        const uint32_t address = 0x820C0094;
        std::memcpy(record, &address, 4);
        std::memcpy(record + 4, &value, 4);
        ASSERT_EQ(FuncSetCr(adapter_, nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
        mode[0] = 0;
        ASSERT_EQ(FuncSetIoMode(adapter_, nullptr, mode, sizeof(mode), &written, &needed), STATUS_SUCCESS);
    }
    // The installation's configuration with these values, taken by the driver's configuration read.
    void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        for (const auto& [name, value] : values) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
        ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    }
    // Open, with port 0 an active station in 802.11ac mode whose own address is the one the test
    // frames use ("NetworkAddress", taken by the address check of the first power-up).
    void OpenStation(USHORT deviceId)
    {
        kshim::host::RegistrySetString("@device", "NetworkAddress", "02-11-22-33-44-00");
        Open(deviceId);
        ASSERT_EQ(NdisCommonInitCheckMacAddress(adapter_), STATUS_SUCCESS);
        ASSERT_EQ(std::memcmp(port0_->MacAddress, kOwn0, 6), 0);
        ASSERT_EQ(port0_->Active, 1);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_, port0_, 13, 1), STATUS_SUCCESS);
        ASSERT_EQ(port0_->WirelessMode, 13);
    }
    // Port 0 associated with the test frames' access point and linked, as the driver records a
    // connection (join request, association response, link up): its BSSID is the access point's and
    // it is open for data.
    void Link()
    {
        ASSERT_NO_FATAL_FAILURE(MacTabPool());
        qzl_test::Associate(adapter_, port0_, kAp0);
        ASSERT_EQ(std::memcmp(port0_->Bssid, kAp0, 6), 0);
        ASSERT_NE(port0_->ConnectionFlags & 0x80, 0u);
    }
    // The firmware takes the driver's commands as its RAM code does once downloaded: the command
    // message pool, slots and queue and "PlatformFWCmdThread" as the bring-up starts them, and in the
    // chip-send slot a seam standing for the bus that keeps each command, reports its transfer done
    // and hands back the RAM code's answers (the unified RAM code's events for a unified command, the
    // channel manager's grant for a legacy channel-privilege request) up the event ring.
    void TakeFirmwareCommands()
    {
        if (fwThread_) {
            return;
        }
        current_ = this;
        QzInitMsgCmdBuffer(adapter_);
        msgPool_ = true;
        // The RAM code's mark, which the download sets (`SetFwInRam`); this device downloads nothing.
        adapter_->FwDownloaded = 1;
        QzCmdInitFWCmdSlotEvents(adapter_);
        QzCmdInitFWCmdQueue(adapter_);
        adapter_->HalOps.CmdSendMsg = &RxDevice::Seam;  // the chip-send slot: the seam stands for the bus
        PlatformInitThread(adapter_, adapter_, &adapter_->FwCmdThread, fwcmdtest::FwCmdThreadBody,
                           "PlatformFWCmdThread");
        ASSERT_EQ(PlatformRunThread(adapter_, &adapter_->FwCmdThread), STATUS_SUCCESS);
        fwThread_ = true;
    }
    // The commands the firmware took so far, each message as handed to the bus.
    std::vector<std::vector<uint8_t>> FirmwareCommands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    // The WLAN index of the station record the firmware was given for a peer of BSS `bss` (the index
    // the chip writes into the descriptor of that peer's frames); 255, none, when it has no record.
    uint8_t FirmwarePeerIndex(uint8_t bss) const
    {
        for (uint8_t index : records_.StationIndexes()) {
            const std::optional<sim::fw::StaRecord> r = records_.Station(index);
            if (r && r->bssIndex == bss) {
                return index;
            }
        }
        return 255;
    }
    // Whether the firmware was told to activate BSS `bss` (and not to deactivate it since).
    bool FirmwareBssActive(uint8_t bss) const
    {
        const std::optional<sim::fw::BssRecord> r = records_.Bss(bss);
        return r && r->active;
    }
    // The station table's pool as the bring-up sets it up, once.
    void MacTabPool()
    {
        if (!macTabPool_) {
            ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
            macTabPool_ = true;
        }
    }
    // The OS's station net adapter (its create-adapter request on port 0, which takes the driver's
    // station port) with its receive queue open: what the driver hands up is read with OsFrames.
    // Before a link: the port creation gives the port its own station entries from the pool.
    void OpenOsReceive()
    {
        ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
        ASSERT_NO_FATAL_FAILURE(MacTabPool());
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        net_ = kshim::host::NetAdaptersOf(device_->Handle()).back();
        ASSERT_EQ(kshim::host::NetRxQueueOpen(net_, 0, &rxq_, {64, 64}), STATUS_SUCCESS);
        ASSERT_EQ(port0_->RxQueue, rxq_);
    }
    // The OS's connection of port 0 to the open network "lab" (open system, no cipher) with its receive
    // queue open, then the association. `f` gets the descriptor fields of a frame from the access point:
    // BSS 0 and the peer of the station record the link up gave the firmware (the chip writes that
    // record's index into the descriptor).
    void LinkThroughTheOs(sim::chip::RxdFields* f)
    {
        ASSERT_NO_FATAL_FAILURE(OpenOsReceive());
        ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_, port0_, 1, 0, 0, "lab"));
        Link();
        f->bssIndex = 0;
        f->wlanIndex = FirmwarePeerIndex(0);
        ASSERT_NE(f->wlanIndex, 255);
    }
    // The frames the OS received on port 0 since the last call, each as the OS got it; their
    // buffers go back to the driver at once.
    std::vector<std::vector<uint8_t>> OsFrames()
    {
        std::vector<std::vector<uint8_t>> frames;
        if (rxq_ == nullptr) {
            ADD_FAILURE() << "the OS's receive queue is not open";
            return frames;
        }
        for (const kshim::host::RxReceived& r : kshim::host::NetRxQueueReceive(rxq_)) {
            frames.push_back(r.bytes);
            EXPECT_TRUE(kshim::host::NetAdapterReturnRxBuffer(net_, r.returnContext));
        }
        return frames;
    }
    void TearDown() override
    {
        if (rxq_ != nullptr) {
            (void)OsFrames();
            kshim::host::NetQueueDestroy(rxq_);  // the OS takes the queue down before the port goes
            rxq_ = nullptr;
        }
        if (fwThread_) {
            adapter_->StopThreads.store(1);
            PlatformCancelThread(adapter_, &adapter_->FwCmdThread);
            PlatformFreeThread(adapter_, &adapter_->FwCmdThread);
            fwThread_ = false;
        }
        for (PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter_, 0xFFFF); r != nullptr;
             r = TxDoneWaitqDequeue(adapter_, 0xFFFF)) {
            TxDmaqFree(adapter_, r);
        }
        Stop();
        if (msgPool_) {
            QzFreeMsgCmdBuffer(adapter_);
            msgPool_ = false;
        }
        current_ = nullptr;
        Device::TearDown();
    }

    // Pushes a buffer into the ring that carries `role` and runs the driver's ring service on
    // driver ring `ring`.
    void Deliver(RxRole role, ULONG ring, const std::vector<uint8_t>& buffer)
    {
        ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(role), buffer.data(), buffer.size()), sim::chip::RxResult::Ok);
        (void)N6PciGetRxDonePkt(hif_, ring);
    }

    // Data records with the given tokens waiting for their transmit-done report (records with other
    // indexes taken on the way go back to the pool).
    void WaitForReport(const std::vector<USHORT>& tokens, const UCHAR* receiver = nullptr)
    {
        std::vector<PTX_DMAQ_DESC> spare;
        for (USHORT token : tokens) {
            PTX_DMAQ_DESC r = nullptr;
            while ((r = TxDmaqAlloc(adapter_, 0)) != nullptr && r->RecordIndex != token) {
                spare.push_back(r);
            }
            ASSERT_NE(r, nullptr) << "token " << token;
            r->Port = port0_;
            r->Frame = frame_;
            r->FrameLength = sizeof(frame_);
            if (receiver != nullptr) {
                std::memcpy(frame_ + 4, receiver, 6);
            }
            TxDoneWaitqEnqueue(adapter_, r);
        }
        for (PTX_DMAQ_DESC r : spare) {
            TxDmaqFree(adapter_, r);
        }
        // An age-out sweep that finds no stale frame stamps its time: the next report's sweep of the
        // second generation waits "Ageoutreport2" from now, as on a device that has run a while.
        EXPECT_EQ(TxDoneWaitqDequeue(adapter_, TX_DONE_WAITQ_AGEOUT), nullptr);
    }

    bool macTabPool_ = false;
    bool fwThread_ = false;
    bool msgPool_ = false;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> sent_;
    sim::fw::UnifiedRamFirmware unifiedFw_;
    sim::fw::BssRecords records_;  // the BSS and station records the firmware was given
    NETADAPTER net_ = nullptr;
    NETPACKETQUEUE rxq_ = nullptr;
    RxdGeneration generation_ = RxdGeneration::Third;
    UCHAR frame_[24] = {0x08, 0x01};

private:
    static NTSTATUS Seam(PMP_ADAPTER adapter, PFW_CMD_MSG msg, ULONG) { return current_->OnSend(adapter, msg); }
    NTSTATUS OnSend(PMP_ADAPTER adapter, PFW_CMD_MSG msg)
    {
        const std::vector<uint8_t> bytes(msg->Buffer, msg->Buffer + msg->TotalLength);
        const ULONG slot = msg->SlotIndex;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(bytes);
        }
        fwcmdtest::MarkCommandOnRing(adapter, slot);
        const bool unified = sim::fw::IsUnifiedCommand(bytes.data(), bytes.size());
        std::vector<std::vector<uint8_t>> answers;
        if (unified) {
            sim::fw::UnifiedAnswer answer = unifiedFw_.Consume(bytes.data(), bytes.size());
            if (answer.command) {
                records_.Take(*answer.command);
            }
            answers = std::move(answer.events);
        } else if (auto c = sim::fw::DecodeLegacyCommand(chip_->model().generation, bytes.data(), bytes.size())) {
            records_.Take(*c);
            if (auto grant = sim::fw::LegacyChannelGrant(*c)) {
                sim::fw::EventHeader header;
                header.id = sim::fw::kLegacyEventChGrant;
                header.seq = c->seq;
                answers.push_back(sim::fw::EncodeRamEvent(chip_->model().generation, header, *grant));
            }
        }
        fwcmdtest::CompleteCommandTransfer(adapter, slot, unified);
        // The answers come up the chip's event ring, whose service the seam runs as the interrupt would.
        for (const std::vector<uint8_t>& event : answers) {
            EXPECT_EQ(chip_->PushRx(chip_->rings().RxRing(RxRole::Events), event.data(), event.size()),
                      sim::chip::RxResult::Ok);
            (void)N6PciGetRxDonePkt(hif_, 1);
        }
        return STATUS_SUCCESS;
    }
    static inline RxDevice* current_ = nullptr;
};

}  // namespace rxtest
