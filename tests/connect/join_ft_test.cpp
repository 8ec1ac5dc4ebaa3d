// Fast transition becomes possible with the first pairwise key of an association in a mobility domain:
// the join heard the access point's Mobility Domain element, the OS gave its own mobility domain
// element for the target with the association parameters, and "FastTransition" is on. The key
// installation then sets the FT-enabled bytes that the roam's steps read (the connect machine's
// authentication choice, the association request, the OS's FT parameters).
#include "Common/mlme/mlmeinfo.h"
#include "connect/join_fixture.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/wdi/wdiproperty.h"

namespace jointest {
namespace {

struct FtRow {
    const char* what;
    UCHAR fastTransition;  // "FastTransition"
    bool apMde;            // the access point's beacon carries a Mobility Domain element
    bool osMde;            // the OS's association parameters carry the FT initial-association MDE
    UCHAR enabled;
};

class FtOs : public JoinMachineTest {
protected:
    static WDI_BYTE_ARRAY Array(const Bytes& b)
    {
        return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
    }

    // The OS's association parameters for the target: its FT initial-association MDE.
    void OsGivesMobilityDomain()
    {
        const Bytes mde = {54, 3, 0x34, 0x12, 0x01};
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, kBssid.data(), 6);
        entry.Presence = WDI_CONNECT_BSS_PRESENT_FT_INITIAL;
        entry.FtInitial.Presence = WDI_FT_PRESENT_MDE;
        entry.FtInitial.Mde = Array(mde);
        OsGives(entry);
    }

    // The OS's association-parameters property with this one entry, through its TLVs.
    void OsGives(const WDI_CONNECT_BSS_ENTRY& given)
    {
        WDI_CONNECT_BSS_ENTRY entry = given;
        WDI_ASSOCIATION_PARAMETERS in{{1, &entry, 0}};
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        ASSERT_EQ(WdiTlvGenerateSetAssociationParameters(&in, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_ASSOCIATION_PARAMETERS parsed{};
        ASSERT_EQ(WdiTlvParseSetAssociationParameters(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(99, kshim::host::WdiMessage(0, 1), 0);
        EXPECT_EQ(WdiPropertySetAssociationParameters(adapter_.get(), kshim::host::WdiRequestHandle(r), &parsed),
                  STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
        WdiTlvCleanupSetAssociationParameters(&parsed);
    }
};

class JoinFt : public FtOs, public ::testing::WithParamInterface<FtRow> {};

TEST_P(JoinFt, ThePairwiseKeyOfAMobilityDomainAssociationEnablesFastTransition)
{
    const FtRow& row = GetParam();
    SetUpJoin();
    adapter_->RegistryBlock.FastTransition = row.fastTransition;
    // The target's beacon ends the join (with its Mobility Domain element when it has one).
    Deliver(kBssid, 6, kSsid, true, row.apMde ? Bytes{54, 3, 0x34, 0x12, 0x01} : Bytes{});
    ASSERT_EQ(Drain().size(), 1u) << "the join confirm";
    if (row.osMde) {
        ASSERT_NO_FATAL_FAILURE(OsGivesMobilityDomain());
    }
    EXPECT_EQ(port0_->Mlme.Conn.FtEnabled, 0) << "nothing before the key";
    const UCHAR key[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // The pairwise key of the access point's entry.
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, peer_->Addr, 0, DOT11_CIPHER_ALGO_WEP104, sizeof(key), key, 0, 1),
              STATUS_SUCCESS);
    EXPECT_EQ(port0_->Mlme.Conn.FtEnabled, row.enabled) << row.what;
    EXPECT_EQ(port0_->Mlme.Cntl.FtEnabled, row.enabled) << row.what << ": the connect machine's copy";
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinFt,
                         ::testing::Values(FtRow{"every condition", 1, true, true, 1},
                                           FtRow{"switch off", 0, true, true, 0},
                                           FtRow{"the access point has no mobility domain", 1, false, true, 0},
                                           FtRow{"the OS gave no mobility domain element", 1, true, false, 0}),
                         [](const ::testing::TestParamInfo<FtRow>& info) {
                             return std::string(info.param.fastTransition ? "" : "SwitchOff") +
                                    (info.param.apMde ? "" : "NoApMde") + (info.param.osMde ? "" : "NoOsMde") +
                                    (info.param.enabled ? "Enabled" : "");
                         });

// The OS's FT reassociation parameters for the target are what the FT authentication request carries:
// the mobility domain element, the fast BSS transition element and the PMK-R0 name.
TEST_F(FtOs, TheFtReassociationParametersGiveTheElementsOfTheFtAuthentication)
{
    SetUpJoin();
    Deliver(kBssid, 6, kSsid, true, Bytes{54, 3, 0x34, 0x12, 0x01});
    ASSERT_EQ(Drain().size(), 1u) << "the join confirm";
    const Bytes mde = {54, 3, 0x34, 0x12, 0x01};
    const Bytes fte = {55, 6, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6};
    WDI_CONNECT_BSS_ENTRY entry{};
    std::memcpy(entry.Bssid, kBssid.data(), 6);
    entry.Presence = WDI_CONNECT_BSS_PRESENT_FT_REASSOC;
    entry.FtReassoc.Presence = WDI_FT_PRESENT_MDE | WDI_FT_PRESENT_FTE | WDI_FT_PRESENT_PMKR0_NAME;
    entry.FtReassoc.Mde = Array(mde);
    entry.FtReassoc.Fte = Array(fte);
    for (UCHAR i = 0; i < 16; ++i) {
        entry.FtReassoc.PmkR0Name[i] = static_cast<UCHAR>(0xC0 + i);
    }
    ASSERT_NO_FATAL_FAILURE(OsGives(entry));
    const MLME_CONN_PORT_BLOCK& c = port0_->Mlme.Conn;
    EXPECT_EQ(Bytes(c.MobilityDomainIe, c.MobilityDomainIe + c.MobilityDomainIeLen), mde);
    EXPECT_EQ(Bytes(c.FtIe, c.FtIe + c.FtIeLen), fte);
    EXPECT_EQ(Bytes(c.PmkR0Name, c.PmkR0Name + 16), Bytes(entry.FtReassoc.PmkR0Name, entry.FtReassoc.PmkR0Name + 16));
}

}  // namespace
}  // namespace jointest
