// The OS's connect task on a started third-generation device: what reaches the connect-control machine,
// the connection settings the port keeps (candidates, PMKID cache, algorithms, ciphers, SSID, FT slots,
// management-frame protection), the refusal of messages whose lengths lie, and the abort of a connect
// in progress.
#include <gtest/gtest.h>

#include "connect/task_support.h"

namespace {

using namespace conn_test;

// The refusal status of the connect task, kept unsigned. NTSTATUS is signed, so the tests cast a
// request's status to uint32_t before they compare it with this.
constexpr uint32_t kInvalidData = 0xC0010015u;

// Sends connect tasks as the OS does and reads the result back from port 0's connection settings.
// A test that connects more than once has to abort the pending connect first, naming the
// transaction id it was sent with.
class ConnectTask : public ConnTaskTest {
protected:
    // The default id 21 is the one the tests name in AbortTlvs(kTaskConnect, 21, 0). A test that
    // passes another id must abort with that id instead.
    kshim::host::WdiRequest Connect(const Bytes& tlvs, uint32_t transaction = 21)
    {
        return Send(kTaskConnect, 0, transaction, tlvs);
    }
    // A reference to the live settings, not a snapshot: each call shows what the latest connect or
    // setter left there.
    const PORT_CONNECT_CONFIG& Cfg() { return port0_->ConnectConfig; }
};

// Follows one connect from its message through the posted request and the stored settings to the
// abort. The MLME is held before the connect so that the request can be read from the queue.
TEST_F(ConnectTask, AConnectPostsTheConnectRequestAndItsAbortEndsTheTask)
{
    HoldMlme();
    // 77 differs from both the default 21 and the abort's own 78, so the completion checked at the
    // end can belong to this connect alone.
    kshim::host::WdiRequest r = Connect(ConnectTlvs("home", 1, 0), 77);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    std::vector<Posted> posted = Queued();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].machine, 5u);
    EXPECT_EQ(posted[0].message, 0x0E010181u);
    EXPECT_EQ(posted[0].port, 0u);
    EXPECT_EQ(Cfg().DesiredSsidLength, 4);
    // Compared over exactly the four stored bytes, so the check does not depend on a terminator
    // after the SSID.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Cfg().DesiredSsid), 4), "home");
    EXPECT_EQ(Cfg().DesiredSsidRecord.SsidLength, 4u);
    EXPECT_EQ(Adapter()->WorkingCfg.NetworkType, 1);
    // The task stays pending until its completion: the abort ends it with status 0 and the
    // connect's transaction id.
    EXPECT_TRUE(WdiTaskIsPending(Adapter(), kTaskConnect));
    // Nothing has been indicated yet, which ties the single completion found below to the abort.
    EXPECT_TRUE(Indications(0x0040).empty());
    // The abort carries its own transaction, 78, and names the task to end by kind and id, 77. The
    // completion must come back with 77.
    kshim::host::WdiRequest abort = Send(kAbortTask, 0, 78, AbortTlvs(kTaskConnect, 77, 0));
    EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
    std::vector<kshim::host::WdiIndication> done = Indications(0x0040);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 77u);
    EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskConnect));
}

// Starts from parts that form a good message and spoils one thing in each case: a length, a
// missing part or a cut. The BSS entry cases append the bad entry to the complete good message, so
// that entry is the sole reason for the refusal.
TEST_F(ConnectTask, MessagesWhoseLengthsLieAreRefusedAndPostNothing)
{
    const Bytes good = ConnectTlvs("home", 1, 0);
    const Bytes settings = Settings{}.Encode();
    const Bytes ssid = Tlv(WDI_TLV_SSID, {'a'});
    const Bytes auth = Tlv(WDI_TLV_AUTH_ALGO_LIST, U32s({1}));
    const Bytes multicast = Tlv(WDI_TLV_MULTICAST_CIPHER_ALGO_LIST, U32s({0}));
    const Bytes unicast = Tlv(WDI_TLV_UNICAST_CIPHER_ALGO_LIST, U32s({0}));
    Bytes truncated = good;
    truncated.resize(truncated.size() - 1);  // the last TLV runs past the message
    // A TLV is a two-byte type, a two-byte length with the low byte first, then the data. Dropping
    // the last byte and writing 13 at offset 2 gives a TLV that is consistent in itself but one
    // byte too small for the settings. The truncated message above keeps its old length and so
    // runs past its end.
    Bytes shortSettings = settings;
    shortSettings.resize(shortSettings.size() - 1);
    shortSettings[2] = 13;
    auto withExtra = [](const Bytes& extra) { return ConnectTlvs("home", 1, 0, {}, Settings{}, extra); };
    struct Case {
        const char* what;
        Bytes tlvs;
    } cases[] = {
        {"settings of 13 bytes", Parameters(Cat({shortSettings, ssid, auth, multicast, unicast}))},
        {"no settings", Parameters(Cat({ssid, auth, multicast, unicast}))},
        {"no SSID", Parameters(Cat({settings, auth, multicast, unicast}))},
        {"no parameters container", Cat({settings, ssid, auth, multicast, unicast})},
        {"authentication list of 5 bytes",
         Parameters(Cat({settings, ssid, Tlv(WDI_TLV_AUTH_ALGO_LIST, {1, 0, 0, 0, 0}), multicast, unicast}))},
        {"unicast list of 6 bytes",
         Parameters(Cat({settings, ssid, auth, multicast, Tlv(WDI_TLV_UNICAST_CIPHER_ALGO_LIST, Bytes(6, 0))}))},
        {"disallowed list of 7 bytes", withExtra(Tlv(WDI_TLV_DISALLOWED_BSSIDS_LIST, Bytes(7, 1)))},
        {"HESSID of 5 bytes", withExtra(Tlv(WDI_TLV_HESSID_INFO, Cat({Tlv(WDI_TLV_ACCESS_NETWORK_TYPE, {1}),
                                                                       Tlv(WDI_TLV_HESSID, Bytes(5, 4))})))},
        {"PMKID of 15 bytes", Cat({good, Tlv(WDI_TLV_CONNECT_BSS_ENTRY,
                                             Cat({Tlv(WDI_TLV_BSSID, Mac(1)), Tlv(WDI_TLV_PMKID, Bytes(15, 9))}))})},
        {"BSS entry without BSSID", Cat({good, Tlv(WDI_TLV_CONNECT_BSS_ENTRY, Tlv(WDI_TLV_PMKID, Bytes(16, 9)))})},
        {"BSSID of 5 bytes", Cat({good, Tlv(WDI_TLV_CONNECT_BSS_ENTRY, Tlv(WDI_TLV_BSSID, Bytes(5, 2)))})},
        {"PMKR0 name of 15 bytes",
         Cat({good, BssEntry(Mac(1), false,
                             Tlv(WDI_TLV_FT_REASSOC_PARAMETERS, Tlv(WDI_TLV_FT_PMKR0NAME, Bytes(15, 3))))})},
        {"signal of 7 bytes", Cat({good, BssEntry(Mac(1), false, Tlv(WDI_TLV_SIGNAL_INFO, Bytes(7, 0)))})},
        {"container whose inner TLV runs past it",
         Cat({good, Tlv(WDI_TLV_CONNECT_BSS_ENTRY, Bytes{0x00, 0x01, 0x06, 0x00, 1, 2, 3})})},
        {"message cut inside a TLV", truncated},
    };
    HoldMlme();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kshim::host::WdiRequest r = Connect(c.tlvs);
        EXPECT_EQ(static_cast<uint32_t>(r.Status()), kInvalidData);
        // Checked inside the loop, so a request that slipped through is reported under the case
        // that posted it.
        EXPECT_TRUE(Queued().empty()) << "no connect request is posted";
        EXPECT_FALSE(WdiTaskIsPending(Adapter(), kTaskConnect));
    }
    // A refusal is told by the request's own status; no task completion follows for a task that
    // never became pending.
    EXPECT_TRUE(Indications(0x0040).empty());
}

// Sends more entries than the lists hold, then entries without PMKIDs, to show both the limit of
// eight and that a later connect replaces what an earlier one stored.
TEST_F(ConnectTask, CandidatesAndThePmkidCacheComeFromTheFirstEightEntries)
{
    HoldMlme();
    // Twelve entries, each with a PMKID: eight candidates, eight cached PMKIDs in order.
    Bytes entries;
    for (uint8_t i = 1; i <= 12; ++i) {
        // The entry's number is the last byte of its address and the first byte of its PMKID,
        // whose bytes count upwards. Entry 3 has a PMKID running from 3 to 18.
        entries = Cat({entries, BssEntry(Mac(i), true)});
    }
    EXPECT_EQ(Connect(ConnectTlvs("home", 7, 4, entries)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Cfg().CandidateCount, 8u);
    EXPECT_EQ(Cfg().AnyBssid, 0);
    // A reference, so the count read after the second connect is the new one.
    const STA_CONNECT_ADAPTER_STATE& sta = Adapter()->StaConnect;
    ASSERT_EQ(sta.PmkidCount, 8u);
    // Index 0 must hold entry 1 and index 7 entry 8; entries 9 to 12 are dropped. Checking PMKID
    // bytes 0 and 15 (8 and 23 at index 7) shows that all 16 bytes were taken from the right
    // entry.
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Cfg().CandidateBssids[i][5], i + 1);
        EXPECT_EQ(sta.PmkidCache[i].Bssid[5], i + 1);
        EXPECT_EQ(sta.PmkidCache[i].Pmkid[0], i + 1);
        EXPECT_EQ(sta.PmkidCache[i].Pmkid[15], i + 1 + 15);
    }
    // The first connect is still pending. The MLME is released and left to settle, then the abort
    // ends the task, so the next connect starts with none pending.
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(Send(kAbortTask, 0, 90, AbortTlvs(kTaskConnect, 21, 0)).Status(), STATUS_SUCCESS);

    // Entries without a PMKID: no candidate list, and the cache is emptied.
    HoldMlme();
    EXPECT_EQ(Connect(ConnectTlvs("home", 7, 4, Cat({BssEntry(Mac(1)), BssEntry(Mac(2))}))).Status(),
              STATUS_SUCCESS);
    EXPECT_EQ(Cfg().AnyBssid, 1);
    EXPECT_EQ(sta.PmkidCount, 0u);
}

// The device installed with "CertReg" 0x2.
class ConnectTaskCertified : public ConnectTask {
protected:
    void Configure() override { SetConfig("CertReg", 0x2); }
};

// The counterpart of the emptied cache above: the same kind of entry without a PMKID arrives, but
// with this setting the three PMKIDs of the earlier connect stay.
TEST_F(ConnectTaskCertified, WithTheCertificationSettingAnEntryWithoutPmkidKeepsTheCache)
{
    ASSERT_EQ(Adapter()->RegistryBlock.CertReg, 0x2u);
    // A first connect whose three entries carry PMKIDs fills the cache; the OS aborts it.
    HoldMlme();
    ASSERT_EQ(Connect(ConnectTlvs("home", 7, 4, Cat({BssEntry(Mac(1), true), BssEntry(Mac(2), true),
                                                     BssEntry(Mac(3), true)}))).Status(),
              STATUS_SUCCESS);
    // The starting count must be three, or the same count at the end would not prove that the
    // cache was kept.
    ASSERT_EQ(Adapter()->StaConnect.PmkidCount, 3u);
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(Send(kAbortTask, 0, 90, AbortTlvs(kTaskConnect, 21, 0)).Status(), STATUS_SUCCESS);
    HoldMlme();
    EXPECT_EQ(Connect(ConnectTlvs("home", 7, 4, BssEntry(Mac(1)))).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->StaConnect.PmkidCount, 3u);
}

TEST_F(ConnectTask, OnlyCachedPmkidsOfCandidatesStayAndSaeMarksThem)
{
    HoldMlme();
    // Entry 1 has a PMKID, entries 2 and 3 are the candidates (entry 1 is one too: the first 8).
    EXPECT_EQ(Connect(ConnectTlvs("home", 9, 4, Cat({BssEntry(Mac(1), true), BssEntry(Mac(2))}))).Status(),
              STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->StaConnect.PmkidCount, 1u);
    // Algorithm 9 without any BSS entry gives the word 1 in the algorithm test below. Here the
    // cached PMKID gives 0x100, so the low byte is clear and the high byte is set.
    EXPECT_EQ(Cfg().SaeWord, 0x100) << "SAE with a cached PMKID of a candidate";
}

TEST_F(ConnectTask, AuthenticationAlgorithmsAreStoredAsTheOsNumbersThem)
{
    // Two values are translated: 11 is stored as 6 with the marker set, and 0x80000009 as 7
    // without it. The rest are stored as given. The row for 9 has to stay last, because it leaves
    // SaeWord set and the loop requires 0 at the start of a row.
    struct Row {
        uint32_t given;
        uint32_t stored;
        uint8_t marker;
        uint16_t saeWord;
    } rows[] = {
        {1, 1, 0, 0}, {7, 7, 0, 0}, {11, 6, 1, 0}, {0x80000009u, 7, 0, 0}, {9, 9, 0, 1},
    };
    HoldMlme();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        ASSERT_EQ(port0_->ConnectConfig.SaeWord, 0);  // only the last row's SAE sets it
        EXPECT_EQ(Connect(ConnectTlvs("home", row.given, 4)).Status(), STATUS_SUCCESS);
        EXPECT_EQ(port0_->Cfg.AuthAlgorithm, row.stored);
        EXPECT_EQ(port0_->Mlme.AuthAlgorithm, row.stored);
        EXPECT_EQ(port0_->AuthMode, row.stored) << "the receive checks' copy";
        EXPECT_EQ(port0_->Ind.AuthMappedFrom11, row.marker);
        EXPECT_EQ(Cfg().SaeWord, row.saeWord);
        // Ends this row's connect before the next is sent, then holds the MLME again, as the hold
        // before the loop covers the first row alone.
        ReleaseMlme();
        Quiesce();
        ASSERT_EQ(Send(kAbortTask, 0, 90, AbortTlvs(kTaskConnect, 21, 0)).Status(), STATUS_SUCCESS);
        HoldMlme();
    }
}

// Calls the setter directly, so no task becomes pending and no hold or abort is needed between
// rows.
TEST_F(ConnectTask, UnicastCiphersMapToTheirEncryptionStatus)
{
    // 0x80000008 is the one cipher translated, to 4; the others are stored as given. Different
    // ciphers may share a code: 5 and 0x101 both give 2, and 6 is stored as 6 yet gives 0, as no
    // cipher does.
    struct Row {
        uint32_t cipher;
        uint32_t stored;
        uint8_t code;
    } rows[] = {
        {4, 4, 4}, {0x80000008u, 4, 4}, {2, 2, 3}, {1, 1, 1}, {5, 5, 2}, {0x101, 0x101, 2}, {9, 9, 12}, {0, 0, 0},
        {6, 6, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cipher);
        WdiSettUnicastCipherAlgorithm(Adapter(), port0_, row.cipher);
        EXPECT_EQ(port0_->Mlme.UnicastCipher, row.stored);
        EXPECT_EQ(Cfg().EncryptionStatus, row.code);
        // Its copies: the connection's cipher setting and the transmit paths' pairwise and group suites.
        EXPECT_EQ(port0_->CipherSetting, row.stored);
        EXPECT_EQ(port0_->Xmit.PairwiseSuite, row.stored);
        EXPECT_EQ(port0_->Xmit.GroupSuite, row.stored);
    }
}

TEST_F(ConnectTask, MulticastListsKeepSixValuesAndAGroupCipherOnlyForOne)
{
    // Two more than the list keeps: index 5 holds 0x101, the sixth value, and 6 and 7 are dropped.
    // With several ciphers to choose from, the group cipher stays 0.
    const ULONG eight[] = {1, 2, 4, 5, 9, 0x101, 6, 7};
    WdiSetMulticastCipherAlgorithm(Adapter(), port0_, 8, eight);
    EXPECT_EQ(Cfg().MulticastCipherCount, 6u);
    EXPECT_EQ(Cfg().MulticastCiphers[5], 0x101u);
    EXPECT_EQ(port0_->Cfg.GroupCipher, 0u);
    const ULONG one[] = {0x80000008u};
    WdiSetMulticastCipherAlgorithm(Adapter(), port0_, 1, one);
    EXPECT_EQ(Cfg().MulticastCipherCount, 1u);
    // The list keeps the value as given, while the group cipher below holds its translation, 4.
    EXPECT_EQ(Cfg().MulticastCiphers[0], 0x80000008u);
    EXPECT_EQ(port0_->Cfg.GroupCipher, 4u);
}

// The device installed with "Hlk_feature_optional" 0x42 (bits 0x2 and 0x40 only).
class ConnectTaskHlkOptional : public ConnectTask {
protected:
    void Configure() override { SetConfig("Hlk_feature_optional", 0x2 | 0x40); }
};

TEST_F(ConnectTaskHlkOptional, SettingsFlagsSsidDisallowedListAndProtection)
{
    ASSERT_EQ(Adapter()->RegistryBlock.Hlk_feature_optional, 0x42u);
    HoldMlme();
    Settings s;
    s.hidden = 1;
    s.excludeUnencrypted = 1;
    s.mfp = 1;
    s.finalSettings = 1;
    Bytes disallowed;
    // Six addresses ending in 0x41 to 0x46, 36 bytes in all, so the length is valid and just the
    // count exceeds what is kept. The fourth, at index 3, ends in 0x44.
    for (uint8_t i = 1; i <= 6; ++i) {
        Bytes m = Mac(0x40 + i);
        disallowed.insert(disallowed.end(), m.begin(), m.end());
    }
    // One byte over the 32-byte limit. Unlike a wrong TLV length this does not refuse the connect,
    // which still succeeds.
    const std::string longSsid(33, 'x');
    EXPECT_EQ(Connect(ConnectTlvs(longSsid, 1, 0, {}, s, Tlv(WDI_TLV_DISALLOWED_BSSIDS_LIST, disallowed))).Status(),
              STATUS_SUCCESS);
    EXPECT_EQ(Cfg().DesiredSsidRecord.SsidLength, 0u) << "an SSID over 32 bytes becomes the empty SSID";
    EXPECT_EQ(port0_->HiddenNetwork, 1);
    EXPECT_EQ(port0_->ExcludeUnencrypted, 1);
    EXPECT_EQ(Cfg().FinalSettings, 1);
    EXPECT_EQ(Cfg().DisallowedCounter, 4u);
    EXPECT_EQ(Cfg().DisallowedBssids[3][5], 0x44);
    // Both bits are set with protection on. After the connect without it 0x40 remains, so 0x80 is
    // the capable bit.
    EXPECT_EQ(Adapter()->StaConnect.MfpByte & 0xC0, 0xC0);
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(Send(kAbortTask, 0, 90, AbortTlvs(kTaskConnect, 21, 0)).Status(), STATUS_SUCCESS);
    // Protection off clears the capable bit only.
    HoldMlme();
    EXPECT_EQ(Connect(ConnectTlvs("home", 1, 0)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->StaConnect.MfpByte & 0xC0, 0x40);
}

// A host-FIPS connection runs the port without HT (its mode 14 as 802.11a/b/g, mode 3); the next
// connection without host FIPS has mode 14 back. Each connect restarts the port's periodic timers.
TEST_F(ConnectTask, HostFipsRunsThePortWithoutHtAndTheNextConnectionGivesItBack)
{
    ASSERT_EQ(port0_->WirelessMode, 14);
    HoldMlme();
    Settings s;
    s.fips = 1;
    EXPECT_EQ(Connect(ConnectTlvs("home", 1, 0, {}, s)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(port0_->WirelessMode, 3);
    // The connect restarts the port's 100 ms MLME job and its 1000 ms transmit-hang check.
    EXPECT_EQ(port0_->MlmePeriodicTimer.PeriodMs, 100u);
    EXPECT_EQ(port0_->TxHangTimer.PeriodMs, 1000u);
    ReleaseMlme();
    Quiesce();
    ASSERT_EQ(Send(kAbortTask, 0, 90, AbortTlvs(kTaskConnect, 21, 0)).Status(), STATUS_SUCCESS);
    HoldMlme();
    // The default settings leave host FIPS off, so mode 14 must come back from the port's own
    // configuration and not from the mode 3 the last connection ran with.
    EXPECT_EQ(Connect(ConnectTlvs("home", 1, 0)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(port0_->WirelessMode, 14);
}

// The middle entry's element is too short and is skipped without leaving a gap: slot 0 holds entry
// 1 and slot 1 holds entry 3.
TEST_F(ConnectTask, FastTransitionSlotsTakeFiveByteMobilityDomainsOnly)
{
    ASSERT_EQ(Adapter()->RegistryBlock.FastTransition, 1) << "\"FastTransition\" on, the registry's default";
    HoldMlme();
    // Element id, length 3, then three data bytes. The stored length of 5 counts the two header
    // bytes, but the stored data starts after them: index 0 is 0xAB and index 2 is 0x01.
    const Bytes mde5 = {0x36, 0x03, 0xAB, 0xCD, 0x01};
    // Its length byte, 2, matches its data, so the total size of four bytes is the sole reason to
    // skip it.
    const Bytes mde4 = {0x36, 0x02, 0xAB, 0xCD};
    Bytes entries = Cat({BssEntry(Mac(1), false, Tlv(WDI_TLV_FT_INITIAL_ASSOC_PARAMETERS, Tlv(WDI_TLV_FT_MDE, mde5))),
                         BssEntry(Mac(2), false, Tlv(WDI_TLV_FT_INITIAL_ASSOC_PARAMETERS, Tlv(WDI_TLV_FT_MDE, mde4))),
                         BssEntry(Mac(3), false, Tlv(WDI_TLV_FT_INITIAL_ASSOC_PARAMETERS, Tlv(WDI_TLV_FT_MDE, mde5)))});
    EXPECT_EQ(Connect(ConnectTlvs("home", 7, 4, entries)).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Cfg().FtCandidateCount, 2);
    EXPECT_EQ(Cfg().FtCandidates[0].Bssid[5], 1);
    EXPECT_EQ(Cfg().FtCandidates[1].Bssid[5], 3);
    EXPECT_EQ(Cfg().FtCandidates[1].MdeLength, 5u);
    EXPECT_EQ(Cfg().FtCandidates[1].MdIdAndCapability[0], 0xAB);
    EXPECT_EQ(Cfg().FtCandidates[1].MdIdAndCapability[2], 0x01);
}

TEST_F(ConnectTask, AnAbortWithoutAConnectPendingIsRefusedAndSendsNothing)
{
    // Called directly with no connect sent before it. It must fail with STATUS_UNSUCCESSFUL and
    // must not indicate the completion of a task that was never started.
    EXPECT_EQ(WdiTaskAbortConnectRequest(Adapter(), port0_), static_cast<NTSTATUS>(0xC0000001L));
    EXPECT_TRUE(Indications(0x0040).empty());
}

}  // namespace
