// Fast transition becomes possible with the first pairwise key of an association in a mobility domain:
// the join heard the access point's Mobility Domain element, the OS gave its own mobility domain
// element for the target with the association parameters, and "FastTransition" is on. The key
// installation then sets the FT-enabled bytes that the roam's steps read (the connect machine's
// authentication choice, the association request, the OS's FT parameters, the roam's candidates).
#include <algorithm>
#include <memory>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/rlm_domain.h"
#include "connect/heard_bss.h"
#include "connect/join_fixture.h"
#include "connect/os_assoc_params.h"
#include "connect/task_support.h"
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
        connect_test::OsSetsAssociationParameters(adapter_.get(), &entry, 1);
    }
};

class JoinFt : public FtOs, public ::testing::WithParamInterface<FtRow> {};

TEST_P(JoinFt, ThePairwiseKeyOfAMobilityDomainAssociationEnablesFastTransition)
{
    const FtRow& row = GetParam();
    SetUpJoin();
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FastTransition", row.fastTransition}}));  // "RoamScanPeriod" 10 s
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

// A fast-transition roam stays in the mobility domain of the association: an RSN candidate needs the
// FT AKM and a Mobility Domain element of the joined domain. Without the roam, or without FT on the
// connection, the candidates are not filtered by it. Each state comes from its own routine: the OS's
// connect task, the join hearing the access point's Mobility Domain element (0x1234), the OS's mobility
// domain element, the pairwise key enabling fast transition ("FastTransition" on), the OS's roam task.
// A later join whose beacon has no Mobility Domain element records none and leaves fast transition on:
// the roam then takes the FT AKM of any domain.
struct FtRoamRow {
    const char* what;
    UCHAR fastTransition;
    bool roam;
    std::vector<UCHAR> kept;
    bool rejoinWithoutDomain = false;
};

class FtRoam : public FtOs, public ::testing::WithParamInterface<FtRoamRow> {
protected:
    // The OS's connect or roam task for the network (RSNA-PSK, CCMP); the roam with trigger 1.
    void OsTask(bool roam)
    {
        conn_test::Settings s;
        s.roamRequest = roam ? 1 : 0;
        s.roamTrigger = roam ? 1 : 0;
        const conn_test::Bytes tlvs = conn_test::ConnectTlvs(kSsid, 7, 4, {}, s);
        WDI_CONNECT_PARAMETERS p{};
        ASSERT_EQ(WdiTlvParseTaskConnect(static_cast<ULONG>(tlvs.size()), tlvs.data(), nullptr, &p), STATUS_SUCCESS);
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(roam ? 100 : 6, kshim::host::WdiMessage(0, 7), 64);
        (void)(roam ? WdiTaskRoam : WdiTaskConnect)(adapter_.get(), kshim::host::WdiRequestHandle(r), &p);
        WdiTlvCleanupTaskConnect(&p);
        (void)Drain();  // the connect machine's request: its steps are not this test's
    }

    // A PSK network of the SSID on channel 6 heard by a scan: its RSN element offers FT-PSK (AKM 4) or
    // PSK (2) with CCMP, and its Mobility Domain element names `mdId` (none when 0).
    static conn_test::HeardBss Rsn(UCHAR tag, UCHAR akm, USHORT mdId)
    {
        conn_test::HeardBss b;
        b.bssid[5] = tag;
        b.ssid = kSsid;
        b.capability = 0x0011;
        b.elements = conn_test::RsnIe(akm);
        if (mdId != 0) {
            const conn_test::HeardBytes mde = conn_test::MdeIe(mdId);
            b.elements.insert(b.elements.end(), mde.begin(), mde.end());
        }
        return b;
    }
};

TEST_P(FtRoam, AFastTransitionRoamStaysInTheMobilityDomainOfTheAssociation)
{
    const FtRoamRow& row = GetParam();
    SetUpJoin();
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FastTransition", row.fastTransition}}));  // "RoamScanPeriod" 10 s
    // The country's channel list as the domain set-up builds it: with channels, an empty AP-count table
    // scores 100.
    ASSERT_NE(DomainGetDomainInfo(adapter_.get()), nullptr);
    ASSERT_NE(adapter_->Country.ChannelListCount, 0);
    ASSERT_NO_FATAL_FAILURE(OsTask(false));
    Deliver(kBssid, 6, kSsid, true, Bytes{54, 3, 0x34, 0x12, 0x01});
    ASSERT_EQ(Drain().size(), 1u) << "the join confirm";
    ASSERT_NO_FATAL_FAILURE(OsGivesMobilityDomain());
    const UCHAR key[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, peer_->Addr, 0, DOT11_CIPHER_ALGO_WEP104, sizeof(key), key, 0, 1),
              STATUS_SUCCESS);
    ASSERT_EQ(port0_->Mlme.Conn.FtEnabled, row.fastTransition);
    if (row.rejoinWithoutDomain) {
        ASSERT_NO_FATAL_FAILURE(JoinAgain(conn_test::RsnIe(2)));  // the PSK network the connect task named
        Deliver(kBssid, 6, kSsid, true);
        ASSERT_EQ(Drain().size(), 1u) << "the join confirm";
        MOBILITY_DOMAIN_PARM joined{};
        std::memcpy(&joined, adapter_->Mlme.JoinMobilityDomain, sizeof(joined));
        ASSERT_EQ(joined.Present, 0) << "no domain recorded at the later join";
        ASSERT_EQ(port0_->Mlme.Conn.FtEnabled, 1);
    }
    if (row.roam) {
        ASSERT_NO_FATAL_FAILURE(OsTask(true));
    }
    ASSERT_NO_FATAL_FAILURE(
        conn_test::ScanHears(adapter_.get(), port0_, {Rsn(1, 4, 0x1234), Rsn(2, 4, 0x5678), Rsn(3, 2, 0x1234), Rsn(4, 4, 0)}));
    auto out = std::make_unique<BSS_TABLE>();
    BssTableSsidSort(adapter_.get(), port0_, out.get(), reinterpret_cast<const UCHAR*>(kSsid), 8);
    std::vector<UCHAR> kept;
    for (ULONG i = 0; i < out->EntryCount; ++i) {
        kept.push_back(out->BssEntry[i].Bssid[5]);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, row.kept) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, FtRoam,
                         ::testing::Values(FtRoamRow{"the joined domain 0x1234 only, with the FT AKM", 1, true, {1}},
                                           FtRoamRow{"a connection, not a roam", 1, false, {1, 2, 3, 4}},
                                           FtRoamRow{"FT not enabled on the connection", 0, true, {1, 2, 3, 4}},
                                           FtRoamRow{"a later join recorded no domain: any domain with the FT AKM", 1,
                                                     true, {1, 2}, true}),
                         [](const ::testing::TestParamInfo<FtRoamRow>& info) {
                             return std::string(info.param.roam ? "Roam" : "Connection") +
                                    (info.param.fastTransition ? "Ft" : "NoFt") +
                                    (info.param.rejoinWithoutDomain ? "RejoinedWithoutDomain" : "");
                         });

}  // namespace
}  // namespace jointest
