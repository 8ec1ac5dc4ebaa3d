// An EAPOL frame of the access point in the system event log: the third generation's data step writes
// "Recv EAPOL" (0x4002040D) with the frame's sequence number; the second generation writes nothing.
#include <gtest/gtest.h>

#include "frames.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/registry.h"
#include "platform/wificx/wificxmain.h"
#include "rxpath_support.h"
#include "support/chip_name.h"

namespace {

using rxtest::Frame;
using rxtest::kAp0;
using rxtest::kOwn0;
using rxtest::RxDevice;
using sim::chip::RxdFields;
using sim::chip::RxRole;

class EapolLog : public RxDevice, public ::testing::WithParamInterface<USHORT> {
protected:
    void SetUp() override
    {
        RxDevice::SetUp();
        // The driver loaded again with the service's "EnableSystemEventLog" on, which the device's add
        // copies to the adapter.
        ASSERT_TRUE(os_.Unload().clean);
        kshim::host::RegistrySetDword("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx\\Parameters",
                                      "EnableSystemEventLog", 1);
        ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
        OpenStation(GetParam());
        kshim::host::ErrorLogClear();
    }
    static std::vector<kshim::host::ErrorLogEntry> RecvEapolEntries()
    {
        std::vector<kshim::host::ErrorLogEntry> out;
        for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x4002040Du) {
                out.push_back(e);
            }
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Generations, EapolLog, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

TEST_P(EapolLog, AReceivedEapolFrameIsLoggedWithItsSequenceOnTheThirdGeneration)
{
    RxdFields f;
    ASSERT_NO_FATAL_FAILURE(LinkThroughTheOs(&f));
    // An EAPOL-Key frame of the access point (LLC/SNAP with ethertype 0x888E), sequence number 0x123.
    std::vector<uint8_t> eapol = Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 40, 0x123);
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    std::memcpy(&eapol[24], llc, sizeof(llc));
    eapol[32] = 2;  // EAPOL version
    eapol[33] = 3;  // EAPOL-Key
    Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, f, eapol));
    // A data frame that is no EAPOL frame is not logged.
    const std::vector<uint8_t> plain = Frame(0x08, 0x02, kOwn0, kAp0, kAp0, 40, 0x124);
    Deliver(RxRole::Frames, 0, sim::chip::BuildRxFrame(generation_, f, plain));

    const std::vector<kshim::host::ErrorLogEntry> entries = RecvEapolEntries();
    if (GetParam() == 0x3502) {
        EXPECT_TRUE(entries.empty());
        return;
    }
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_GE(entries[0].dumpData.size(), 2u);
    EXPECT_EQ(entries[0].dumpData[0], 0x23);
    EXPECT_EQ(entries[0].dumpData[1], 0x01);
}

}  // namespace
