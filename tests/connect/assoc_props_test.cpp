// The association, fast-transition and connection-quality properties: what they store in the adapter
// and the port, and what they post to the connect machine.
#include "connect/assoc_fixture.h"

#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/wdi/wdiproperty.h"

namespace assoctest {
namespace {

class Props : public AssocTest {
protected:
    template <typename Handler>
    NTSTATUS Call(Handler handler, uint16_t messageId, PVOID parameters)
    {
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(messageId, kshim::host::WdiMessage(0, 1), 0);
        const NTSTATUS status = handler(A(), kshim::host::WdiRequestHandle(r), parameters);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), status, 0);
        Pump();
        return status;
    }

    // Association parameters of `count` BSS entries with PMKIDs (BSSID last byte = index + 1), parsed
    // from the generated TLVs.
    NTSTATUS Association(ULONG count, bool pmkids)
    {
        std::vector<WDI_CONNECT_BSS_ENTRY> entries(count);
        for (ULONG i = 0; i < count; ++i) {
            entries[i] = {};
            std::memcpy(entries[i].Bssid, kAp, 6);
            entries[i].Bssid[5] = static_cast<UCHAR>(i + 1);
            if (pmkids) {
                entries[i].Presence |= WDI_CONNECT_BSS_PRESENT_PMKID;
                std::memset(entries[i].Pmkid, static_cast<int>(0x40 + i), 16);
            }
        }
        WDI_ASSOCIATION_PARAMETERS in{{count, entries.data(), 0}};
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        EXPECT_EQ(WdiTlvGenerateSetAssociationParameters(&in, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_ASSOCIATION_PARAMETERS parsed{};
        EXPECT_EQ(WdiTlvParseSetAssociationParameters(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        const NTSTATUS status = Call(WdiPropertySetAssociationParameters, 99, &parsed);
        WdiTlvCleanupSetAssociationParameters(&parsed);
        return status;
    }
};

TEST_F(Props, OnlyTheFirstEightPmkidsAreCachedAndAListWithoutPmkidsKeepsThem)
{
    ASSERT_EQ(Association(10, true), STATUS_SUCCESS);
    const STA_CONNECT_ADAPTER_STATE& sta = A()->StaConnect;
    ASSERT_EQ(sta.PmkidCount, 8u);
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(sta.PmkidCache[i].Bssid[5], i + 1);
        EXPECT_EQ(sta.PmkidCache[i].Pmkid[0], 0x40 + i);
    }
    ASSERT_EQ(Association(3, false), STATUS_SUCCESS);
    EXPECT_EQ(sta.PmkidCount, 8u);
    EXPECT_EQ(sta.PmkidCache[7].Bssid[5], 8);
    // A new list with PMKIDs replaces the whole cache: two entries, the rest emptied.
    ASSERT_EQ(Association(2, true), STATUS_SUCCESS);
    EXPECT_EQ(sta.PmkidCount, 2u);
    EXPECT_EQ(sta.PmkidCache[1].Pmkid[0], 0x41);
    EXPECT_EQ(sta.PmkidCache[2].Bssid[5], 0);
    EXPECT_EQ(Call(WdiPropertySetAssociationParameters, 99, nullptr), static_cast<NTSTATUS>(0xC0010015));
}

class FtProps : public Props {
protected:
    void SetUp() override
    {
        Props::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(InTheDomain());
        ASSERT_NO_FATAL_FAILURE(OsRoam());
        ASSERT_NO_FATAL_FAILURE(FtAnswered());
    }

    // An association in the mobility domain 0x1234: fast transition enabled, the OS's FT elements given.
    void InTheDomain()
    {
        const UCHAR name[16] = {};
        ASSERT_NO_FATAL_FAILURE(FtAssociation(kMde, kFte, name));
    }

    // The FT authentication's request out and the access point's answer in: the machine waits for the
    // OS's FT parameters.
    void FtAnswered()
    {
        Run(MLME_AUTH_STATE_MACHINE, MT2_MLME_AUTH_REQ, Cat({Bytes(kAp, kAp + 6), Le16(2), Le16(200), Le16(0)}));
        Run(MLME_AUTH_STATE_MACHINE, MT2_PEER_AUTH_EVEN, Frame(11, Cat({Le16(2), Le16(2), Le16(0), kMde, kFte})));
        ASSERT_EQ(port_->Mlme.Conn.FtSecondAuth, 1);
        ASSERT_EQ(port_->Mlme.AuthMachine.CurrState, 1u);
        ASSERT_TRUE(TakeConfirms().empty());
        kshim::host::ErrorLogClear();
    }

    const Bytes kMde{54, 3, 0x34, 0x12, 0x01};
    const Bytes kFte{55, 4, 1, 2, 3, 4};
    NTSTATUS Ft(ULONG status, ULONG presence)
    {
        const Bytes rsn(22, 0x30);
        const Bytes mde{54, 3, 1, 2, 3};
        const Bytes fte{55, 4, 9, 9, 9, 9};
        auto array = [](const Bytes& b) {
            return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
        };
        WDI_FAST_BSS_TRANSITION_PARAMETERS p{presence, status, array(rsn), array(mde), array(fte)};
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        EXPECT_EQ(WdiTlvGenerateSetFastBssTransitionParameters(&p, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_FAST_BSS_TRANSITION_PARAMETERS parsed{};
        EXPECT_EQ(WdiTlvParseSetFastBssTransitionParameters(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        const NTSTATUS s = Call(WdiPropertySetFastBssTransitionParameters, 127, &parsed);
        WdiTlvCleanupSetFastBssTransitionParameters(&parsed);
        return s;
    }
};

TEST_F(FtProps, TheOsAnswerConfirmsTheAuthenticationWithZeroOrEightyOne)
{
    struct Case {
        ULONG status;
        ULONG presence;
        USHORT answer;
        UCHAR valid;
    } cases[] = {{0, 7, 0, 1}, {0, 3, 81, 0}, {0, 6, 81, 0}, {5, 7, 81, 0}};
    bool first = true;
    for (const Case& c : cases) {
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(FtAnswered());  // the next FT authentication
        }
        first = false;
        EXPECT_EQ(Ft(c.status, c.presence), STATUS_SUCCESS);
        EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, c.answer}})) << c.presence;
        EXPECT_EQ(port_->Mlme.Cntl.FtParams, c.valid);
        EXPECT_EQ(port_->Mlme.AuthMachine.CurrState, 0u);
        const auto log = kshim::host::ErrorLogSnapshot();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].errorCode, 0x40020445u);
    }
    EXPECT_EQ(port_->Mlme.Conn.FtParamMdeLen, 5u);
}

// The OS learns from the association result of a fast-transition reassociation that the port is
// authorized already (the keys came with the FT exchange): only when the OS's FT parameters were taken
// for the FT authentication of its roam.
TEST_F(FtProps, AFastTransitionReassociationIsIndicatedAuthorized)
{
    struct Case {
        ULONG status;  // the OS's FT parameters' status: 0 taken, 5 refused
        uint32_t authorized;
    } cases[] = {{0, 1}, {5, 0}};
    bool first = true;
    for (const Case& c : cases) {
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(FtAnswered());  // the next FT authentication
        }
        first = false;
        EXPECT_EQ(Ft(c.status, 7), STATUS_SUCCESS);
        (void)TakeConfirms();
        kshim::host::WifiClearIndications();
        // The report of the reassociation's acceptance (the connect machine's, through the dialogue's
        // association completion).
        EXPECT_EQ(N6PlatformIndicateAssociationCompletion(A(), port_, 0, 67), STATUS_SUCCESS);
        std::vector<kshim::host::AssociationResultRecord> results;
        for (const auto& i : kshim::host::WifiIndications()) {
            kshim::host::AssociationResultRecord r;
            if (kshim::host::ReadAssociationResult(i, &r)) {
                results.push_back(r);
            }
        }
        ASSERT_EQ(results.size(), 1u) << c.status;
        EXPECT_EQ(results[0].associationStatus, 0u);
        EXPECT_EQ(results[0].portAuthorized, c.authorized) << c.status;
    }
}

TEST_F(FtProps, OutsideAnFtAuthenticationTheParametersAreRefused)
{
    // FT not enabled (no initial mobility-domain association), no FT authentication, no wait: each on an
    // adapter that starts afresh.
    for (int which = 0; which < 3; ++which) {
        TearDown();
        SetUp();  // FT enabled, the FT answer in, the machine waiting
        if (which == 0) {
            TearDown();
            Props::SetUp();  // a plain adapter: no mobility-domain association, nothing waits
            ASSERT_EQ(port_->Mlme.Conn.FtEnabled, 0);
        } else if (which == 1) {
            TearDown();
            Props::SetUp();
            ASSERT_NO_FATAL_FAILURE(InTheDomain());  // FT enabled, no FT authentication
            ASSERT_EQ(port_->Mlme.Conn.FtSecondAuth, 0);
        } else {
            AdvanceMs(200);  // the answer's wait for the OS ends
            (void)TakeConfirms();
            ASSERT_EQ(port_->Mlme.AuthMachine.CurrState, 0u);
            ASSERT_EQ(port_->Mlme.Conn.FtSecondAuth, 1);
        }
        EXPECT_EQ(Ft(0, 7), static_cast<NTSTATUS>(0xC00000BB)) << which;
        EXPECT_TRUE(TakeConfirms().empty());
        EXPECT_EQ(port_->Mlme.Cntl.FtParams, 0);
    }
}

TEST_F(Props, ConnectionQualityHintTwoIsRefusedOnASoftAccessPointAndForcePsMakesEveryHintOne)
{
    WDI_CONNECTION_QUALITY_PARAMETERS p{0, 2, 0};
    ASSERT_NO_FATAL_FAILURE(OperationMode(1));  // the OS makes the port a soft access point
    ASSERT_EQ(port_->PortType, static_cast<ULONG>(EXTAP));
    EXPECT_EQ(Call(WdiPropertySetConnectionQuality, 32, &p), static_cast<NTSTATUS>(0xC0010017));
    EXPECT_EQ(port_->LowLatency, 0);
    ASSERT_NO_FATAL_FAILURE(OperationMode(2));
    ASSERT_EQ(port_->PortType, static_cast<ULONG>(EXTSTA));
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"ForcePS", 1}}));
    (void)Call(WdiPropertySetConnectionQuality, 32, &p);
    EXPECT_EQ(A()->StaConnect.PowerSaveHint, 1);
    EXPECT_EQ(port_->LowLatency, 0);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"ForcePS", 0}}));
    (void)Call(WdiPropertySetConnectionQuality, 32, &p);
    EXPECT_EQ(A()->StaConnect.PowerSaveHint, 0);
    EXPECT_EQ(port_->LowLatency, 1);
    EXPECT_NE(A()->StaConnect.LowLatencyTime, 0u);
}

}  // namespace
}  // namespace assoctest
