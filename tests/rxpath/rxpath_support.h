// Shared by the receive-path tests: a started simulated chip under the real driver whose interrupt
// path stays away from the rings, so that a test pushes buffers into a receive ring and runs the
// ring service itself, with the ring's processing inline.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../hif/hif_support.h"
#include "chip/rx_build.h"
#include "frames.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/dmaq.h"
#include "Common/mlme/mlmeinfo.h"
#include "kshim/host/registry.h"
#include "support/join_steps.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/ndiscommoninit.h"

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
        // Set by the firmware download (a report names at most what the data pool has in flight),
        // which this fixture does not run; the tests' reports stay below 128 tokens.
        adapter_->TxDoneEntryLimit = 128;
        ASSERT_EQ(port0_->PortType, static_cast<ULONG>(EXTSTA));
        ASSERT_EQ(adapter_->PortCount, 1u);
        generation_ = deviceId == 0x3404 ? RxdGeneration::Older
                      : (deviceId >> 8) == 0x36 ? RxdGeneration::Third
                                                : RxdGeneration::Second;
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
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
        qzl_test::Associate(adapter_, port0_, kAp0);
        ASSERT_EQ(std::memcmp(port0_->Bssid, kAp0, 6), 0);
        ASSERT_NE(port0_->ConnectionFlags & 0x80, 0u);
    }
    void TearDown() override
    {
        for (PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter_, 0xFFFF); r != nullptr;
             r = TxDoneWaitqDequeue(adapter_, 0xFFFF)) {
            TxDmaqFree(adapter_, r);
        }
        Stop();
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

    RxdGeneration generation_ = RxdGeneration::Third;
    UCHAR frame_[24] = {0x08, 0x01};
};

}  // namespace rxtest
