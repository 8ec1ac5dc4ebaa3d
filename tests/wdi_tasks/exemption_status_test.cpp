// The OS's privacy exemption list that the driver could not keep: the property fails, so that the OS
// does not count on exemptions (an EAPOL exemption of an 802.1X network among them) that are not there.
#include <gtest/gtest.h>

#include <vector>

#include "kshim/host/control.h"
#include "kshim/wditlv.h"
#include "wdi_tasks/wdi_support.h"

namespace {

constexpr uint16_t kPropertyPrivacyExemption = 28;

class ExemptionStatus : public wdi_test::WdiTest {};

TEST_F(ExemptionStatus, AListWithoutMemoryFailsTheProperty)
{
    std::vector<uint8_t> entry = {0x8E, 0x88, 1, 0, 0, 0, 2, 0, 0, 0};  // EAPOL, action 1, packet type 2
    const std::vector<uint8_t> list =
        kshim::host::WdiTlv(WDI_TLV_PRIVACY_EXEMPTION_LIST, kshim::host::WdiTlv(WDI_TLV_PRIVACY_EXEMPTION_ENTRY, entry));
    kshim::host::FaultArm("pool", "ZV43", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    const kshim::host::WdiRequest refused = Send(kPropertyPrivacyExemption, 0, 11, list);
    kshim::host::FaultClearAll();
    EXPECT_EQ(static_cast<uint32_t>(refused.Status()), 0xC000009Au);
    EXPECT_EQ(Adapter()->PortList[0]->PrivacyExemptionList.Buffer, nullptr);
    // With memory the same list is kept.
    EXPECT_EQ(Send(kPropertyPrivacyExemption, 0, 12, list).Status(), STATUS_SUCCESS);
    EXPECT_NE(Adapter()->PortList[0]->PrivacyExemptionList.Buffer, nullptr);
}

}  // namespace
