// The power-limit send as the firmware receives it: per band, messages of 44-byte heads and 450-byte
// channel records (8 records a message on the second generation, 3 on the third), the main and
// one-stream tables in their order, and the sends that stop early or send nothing.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/common.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzevent_capability.h"
#include "Common/rlm.h"
#include "Common/rlm_sku.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "kshim/irql.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "support/join_steps.h"
#include "support/sku_file.h"

namespace regdomaintest {
namespace {

using fwcmdstest::Bytes;
using qzltest::SkuText;

const std::string k24g5g = SkuText({{"US-D",
                                     {{"cck", {"ch001 20 19 x -3", "ch014 1 2 3 4"}},
                                      {"ofdm", {"ch001 10 11 12 13 14 15 16 17", "ch036 5 5 5 5 5 5 5 5"}}}}});
const std::string k6g = SkuText({{"US0D", {{"ofdm", {"ch001 9 9 9 9 9 9 9 9", "ch233 8 8 8 8 8 8 8 8"}}}}});

const UCHAR kSixAp[6] = {0x02, 0x00, 0x00, 0x06, 0x37, 0x01};

// One per-rate message: its head and records.
struct Message {
    int count, band, last, kind;
    std::string country;
    std::vector<Bytes> records;
};

class PowerLimitSendTest : public fwcmdstest::FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    // The chip, with the installation's country US, the country-specific code at its default 'D'
    // ("CSSCode"), the 6 GHz power type 0 and the power-limit texts in files ("FWBin" 0), taken by
    // the configuration read.
    void Chip(USHORT id)
    {
        SetUpChip(id);
        generation_ = HalIsThirdGeneration(id) ? sim::chip::Generation::Third : sim::chip::Generation::Second;
        kshim::host::RegistrySetString("@device", "CountryRegionString", "US");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FWBin", 0}}));
        ASSERT_EQ(adapter_->WorkingCfg.CountryCode, 'U' | ('S' << 8));
        ASSERT_EQ(adapter_->Country.CssCode, 'D');
        ASSERT_EQ(adapter_->RegistryBlock.Default6GTxPower, 0);
        if (root_.empty()) {
            root_ = std::filesystem::temp_directory_path() / ("qzl_skusend_" + std::to_string(::getpid()));
            kshim::host::FilesSetRoot(root_.string());
        }
        ClearSent();
    }
    void TearDown() override
    {
        skuTableFreePowerTables(adapter_.get());
        if (!root_.empty()) {
            kshim::host::FilesSetRoot("");
            std::filesystem::remove_all(root_);
        }
        fwcmdstest::FwCmdsTest::TearDown();
    }
    // The file of a slot (0 main 2.4/5 GHz, 1 its one-stream table, 2 main 6 GHz, 3 its one-stream
    // table) under the chip's name.
    std::string FileOf(ULONG slot) const
    {
        const CHIP_HAL_INFO& info = adapter_->HalInfo;
        const PCSTR names[4] = {info.SkuFileName1, info.SkuFileName1Ss1t, info.SkuFileName2, info.SkuFileName2Ss1t};
        return std::string("\\SystemRoot\\System32\\drivers\\") + (names[slot] != nullptr ? names[slot] : "");
    }
    // The tables as the driver loads them from the files there are (the previous ones released); what
    // the load sent is forgotten.
    void Reload()
    {
        skuTableFreePowerTables(adapter_.get());
        (void)skuTableReadSingleSkuFile(adapter_.get());
        ClearSent();
    }
    void Load(ULONG slot, const std::string& text)
    {
        ASSERT_TRUE(kshim::host::FilesWrite(FileOf(slot), std::vector<uint8_t>(text.begin(), text.end())));
        Reload();
        ASSERT_NE(adapter_->SkuTables.Text[slot], nullptr) << "slot " << slot;
        ASSERT_EQ(adapter_->SkuTables.Length[slot], text.size());
    }
    void Unload(ULONG slot)
    {
        (void)kshim::host::FilesRemove(FileOf(slot));
        Reload();
        ASSERT_EQ(adapter_->SkuTables.Text[slot], nullptr) << "slot " << slot;
    }
    // The payloads of legacy command 0x5D as the firmware read them: in the legacy form on the second
    // generation, as tag 1 of unified command 0x2C on the third.
    std::vector<Message> Messages()
    {
        std::vector<Bytes> payloads;
        if (generation_ == sim::chip::Generation::Third) {
            for (const sim::fw::UnifiedCommand& c : Unified()) {
                if (c.cmdId == 0x2C && c.Find(1) != nullptr) payloads.push_back(c.Find(1)->value);
            }
        } else {
            for (const sim::fw::LegacyCommand& c : Legacy()) {
                if (c.cmdId == 0x5D) payloads.push_back(c.payload);
            }
        }
        std::vector<Message> out;
        for (const Bytes& p : payloads) {
            EXPECT_GE(p.size(), 44u);
            EXPECT_EQ((p.size() - 44) % 450, 0u);
            Message m{p[4], p[5], p[6], p[7], std::string(p.begin() + 8, p.begin() + 10), {}};
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), Bytes(4, 0));
            EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 44), Bytes(34, 0));
            for (size_t at = 44; at + 450 <= p.size(); at += 450) m.records.emplace_back(p.begin() + at, p.begin() + at + 450);
            EXPECT_EQ(m.records.size(), static_cast<size_t>(m.count));
            out.push_back(m);
        }
        return out;
    }
    // Records per message of each message of one band and table kind, and the last-message flags.
    static std::vector<int> Counts(const std::vector<Message>& ms, int band, int kind)
    {
        std::vector<int> out;
        for (const Message& m : ms) {
            if (m.band == band && m.kind == kind) out.push_back(m.count);
        }
        return out;
    }
    static const Bytes* Record(const std::vector<Message>& ms, int band, int kind, int channel)
    {
        for (const Message& m : ms) {
            for (const Bytes& r : m.records) {
                if (m.band == band && m.kind == kind && r[0] == channel) return &r;
            }
        }
        return nullptr;
    }
    // The chip-configuration texts among the sent commands, in order.
    std::vector<std::string> ChipTexts()
    {
        std::vector<std::string> out;
        for (const Bytes& b : Sent()) {
            const std::string bytes(b.begin(), b.end());
            const size_t at = bytes.find("PwrSkuEnhance");
            if (at != std::string::npos) out.push_back(bytes.substr(at, bytes.find('\0', at) - at));
        }
        return out;
    }
    // Sends both main tables and checks the records per message of each band.
    void CheckCounts(USHORT chip, std::vector<int> b24, std::vector<int> b5, std::vector<int> b6)
    {
        Chip(chip);
        Load(0, k24g5g);
        Load(2, k6g);
        EXPECT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), FALSE), STATUS_SUCCESS);
        const std::vector<Message> ms = Messages();
        EXPECT_EQ(Counts(ms, 1, 0), b24);
        EXPECT_EQ(Counts(ms, 2, 0), b5);
        EXPECT_EQ(Counts(ms, 3, 0), b6);
        ASSERT_EQ(ms.size(), b24.size() + b5.size() + b6.size());
        // Bands in order 2.4, 5, 6 GHz; the last message of each band is flagged; the country in text order.
        for (size_t i = 0; i < ms.size(); ++i) {
            const bool lastOfBand = i + 1 == ms.size() || ms[i + 1].band != ms[i].band;
            EXPECT_EQ(ms[i].last, lastOfBand ? 1 : 0) << i;
            EXPECT_EQ(ms[i].country, "US");
            if (i > 0) {
                EXPECT_LE(ms[i - 1].band, ms[i].band);
            }
        }
    }

    // Port 0 as an HE station of the chip with its 6 GHz band reported and the installation's settings
    // `settings` (read after the loads: the missing one-stream 6 GHz file of a load clears the values
    // read before), and the join request for the access point kSixAp on 6 GHz channel 37 with its
    // grant's set-up; what that sent is forgotten.
    void JoinSixGhz(std::initializer_list<std::pair<const char*, uint32_t>> settings)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(settings));
        ASSERT_EQ(adapter_->RegistryBlock.CountryRoamingEn, 1);
        const UCHAR sixGhz[4] = {1, 0, 0, 0};
        nicCfgChipCap6GCap(adapter_.get(), sixGhz);
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(port0_->HeEnabled, 1);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(MlmeSyncInitMacTab(port0_, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
        qzl_test::JoinRequest(adapter_.get(), port0_, kSixAp, "six", 37, BAND_6G);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.Band, static_cast<ULONG>(BAND_6G));
        RunCallbacks();
        ClearSent();
    }
    // A beacon of kSixAp heard on 6 GHz channel 37: OFDM rates, HE capabilities (40/80 MHz) and an HE
    // operation whose 6 GHz operation information names primary 37, 80 MHz centred on 39 and the control
    // byte `control` (bits 3-5 the regulatory info); with `psd` 0 or more a Transmit Power Envelope of
    // one local EIRP PSD value (the AFC base power is PSD + 26). Taken by the join (`atJoin`) or by the
    // intake of the associated port.
    void HearSixGhz(UCHAR control, int psd, bool atJoin)
    {
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kSixAp, 6);
        std::memcpy(&f[16], kSixAp, 6);
        Bytes body = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x00,
                      0, 3, 's', 'i', 'x',
                      1, 4, 0x8C, 0x12, 0x98, 0x24,
                      255, 22, 35, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF,
                      255, 12, 36, 0x00, 0x00, 0x02, 0x01, 0xFC, 0xFF, 37, control, 39, 0, 6};
        if (psd >= 0) {
            body.insert(body.end(), {195, 2, 0x09, static_cast<UCHAR>(psd)});
        }
        f.insert(f.end(), body.begin(), body.end());
        auto beacon = qzl_test::PeerBeacon(f, 37);
        beacon->Band = static_cast<UCHAR>(BAND_6G);
        {
            qzl_test::MachinesHeld held(adapter_.get());
            if (atJoin) {
                MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), beacon.get());
            } else {
                MlmeSyncPeerBeacon(adapter_.get(), beacon.get());
            }
            MlmeSyncFreeIntakeArea(adapter_.get());
        }
        RunCallbacks();
    }

    std::filesystem::path root_;
};

TEST_F(PowerLimitSendTest, ThirdGenerationSendsThreeRecordsAMessage)
{
    std::vector<int> b5(17, 3), b6(36, 3);
    b5.push_back(1);
    b6.push_back(1);
    CheckCounts(0x3602, {3, 3, 3, 3, 2}, b5, b6);
}

TEST_F(PowerLimitSendTest, SecondGenerationSendsEightRecordsAMessage)
{
    CheckCounts(0x3502, {8, 6}, {8, 8, 8, 8, 8, 8, 4}, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5});
}

TEST_F(PowerLimitSendTest, RecordsCarryTheGroupsPackedAndUnlistedChannelsStayUnspecified)
{
    Chip(0x3602);
    Load(0, k24g5g);
    Load(2, k6g);
    ASSERT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), FALSE), STATUS_SUCCESS);
    const std::vector<Message> ms = Messages();
    // Channel order of the fixed lists.
    std::vector<int> channels24;
    for (const Message& m : ms) {
        for (const Bytes& r : m.records) {
            if (m.band == 1) channels24.push_back(r[0]);
        }
    }
    EXPECT_EQ(channels24, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    const Bytes* ch1 = Record(ms, 1, 0, 1);
    ASSERT_NE(ch1, nullptr);
    // cck (4 values) then ofdm (8) from byte 1; the groups the section lacks say "no limit" (0x7F).
    EXPECT_EQ(Bytes(ch1->begin() + 1, ch1->begin() + 14), (Bytes{20, 19, 0x80, 0xFD, 10, 11, 12, 13, 14, 15, 16, 17, 0x7F}));
    // Version 0 packs 449 limit bytes: nothing after them.
    EXPECT_NE((*ch1)[449], 0x80);
    const Bytes* ch36 = Record(ms, 2, 0, 36);
    ASSERT_NE(ch36, nullptr);
    EXPECT_EQ(Bytes(ch36->begin() + 5, ch36->begin() + 13), Bytes(8, 5));
    const Bytes* ch233 = Record(ms, 3, 0, 233);
    ASSERT_NE(ch233, nullptr);
    EXPECT_EQ((*ch233)[5], 8);
    // Channel 144 is in the list, has a row of no limits and goes out as such.
    const Bytes* ch144 = Record(ms, 2, 0, 144);
    ASSERT_NE(ch144, nullptr);
    EXPECT_EQ((*ch144)[1], 0x7F);
}

TEST_F(PowerLimitSendTest, OneStreamTablesFollowTheirMainTables)
{
    Chip(0x3601);
    ASSERT_EQ(adapter_->RegistryBlock.PwrSkuEnhance2G5GEn, 1);  // the configuration's default
    const std::string oneStream24 = SkuText({{"US-D", {{"cck", {"ch001 7 7 7 7"}}}}});
    const std::string oneStream6 = SkuText({{"US0D", {{"ofdm", {"ch001 6 6 6 6 6 6 6 6"}}}}});
    Load(0, k24g5g);
    Load(1, oneStream24);
    Load(2, k6g);
    Load(3, oneStream6);
    ASSERT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), FALSE), STATUS_SUCCESS);
    EXPECT_EQ(ChipTexts(), (std::vector<std::string>{"PwrSkuEnhance_2G5G 1"}));
    std::vector<std::pair<int, int>> order;  // (band, kind) as each band's last message goes out
    const std::vector<Message> ms = Messages();
    for (const Message& m : ms) {
        if (m.last) order.push_back({m.band, m.kind});
    }
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 2}, {2, 2}, {3, 0}, {3, 2}}));
    EXPECT_EQ((*Record(ms, 1, 2, 1))[1], 7);
    EXPECT_EQ((*Record(ms, 1, 0, 1))[1], 20);
    EXPECT_EQ((*Record(ms, 3, 2, 1))[5], 6);

    // Without the one-stream 2.4/5 GHz text the send ends after the main table, before 6 GHz.
    ClearSent();
    Unload(1);
    ASSERT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(Counts(Messages(), 3, 0).empty());
    EXPECT_FALSE(Counts(Messages(), 2, 0).empty());
}

TEST_F(PowerLimitSendTest, MissingOrBrokenTextsStopTheSend)
{
    struct Case {
        bool t0, t2, brokenT2;
        UCHAR sixGhzOnly;
        NTSTATUS status;
        std::vector<int> bands;  // bands sent (each band's last message)
    };
    const Case cases[] = {
        {false, true, false, FALSE, STATUS_UNSUCCESSFUL, {}},
        {true, false, false, FALSE, STATUS_SUCCESS, {1, 2}},
        {true, true, true, FALSE, STATUS_UNSUCCESSFUL, {1, 2}},
        {true, false, false, TRUE, STATUS_UNSUCCESSFUL, {}},
        {true, true, false, TRUE, STATUS_SUCCESS, {3}},
        {true, true, true, TRUE, STATUS_UNSUCCESSFUL, {}},
    };
    Chip(0x3502);
    for (const Case& c : cases) {
        ClearSent();
        for (ULONG slot = 0; slot < 4; ++slot) {
            Unload(slot);
        }
        if (c.t0) Load(0, k24g5g);
        if (c.t2) Load(2, c.brokenT2 ? "[US0D]\r\n<ofdm>\r\nch001 20" : k6g);
        EXPECT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), c.sixGhzOnly), c.status) << c.t0 << c.t2 << c.brokenT2;
        std::vector<int> bands;
        for (const Message& m : Messages()) {
            if (m.last) bands.push_back(m.band);
        }
        EXPECT_EQ(bands, c.bands) << c.t0 << c.t2 << c.brokenT2 << int(c.sixGhzOnly);
    }
}

// A message the command layer cannot take (no buffer for it) is lost: every other message still goes
// out, but the send does not report success.
TEST_F(PowerLimitSendTest, AMessageThatDidNotGoOutFailsTheSendAndTheOthersStillGo)
{
    struct Case {
        const char* tag;  // the allocation refused: the command layer's message buffer
        unsigned nth;     // of the send's messages
        std::vector<int> b24, b5, b6;
    };
    const Case cases[] = {
        {"ZV0T", 2, {8}, {8, 8, 8, 8, 8, 8, 4}, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5}},
        {"ZV0T", 10, {8, 6}, {8, 8, 8, 8, 8, 8, 4}, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5}},
    };
    Chip(0x3502);
    Load(0, k24g5g);
    Load(2, k6g);
    for (const Case& c : cases) {
        ClearSent();
        // Every try of the allocator for that message fails (it tries six times); the next message's
        // allocation succeeds.
        kshim::host::FaultArm("pool", c.tag, c.nth, STATUS_INSUFFICIENT_RESOURCES, 6);
        const NTSTATUS status = skuTableSendPwrLimitCmd(adapter_.get(), FALSE);
        const unsigned fired = kshim::host::FaultFired("pool");
        kshim::host::FaultClearAll();
        EXPECT_EQ(fired, 6u) << c.tag << " " << c.nth;
        EXPECT_FALSE(NT_SUCCESS(status)) << c.tag << " " << c.nth;
        const std::vector<Message> ms = Messages();
        EXPECT_EQ(Counts(ms, 1, 0), c.b24) << c.tag << " " << c.nth;
        EXPECT_EQ(Counts(ms, 2, 0), c.b5) << c.tag << " " << c.nth;
        EXPECT_EQ(Counts(ms, 3, 0), c.b6) << c.tag << " " << c.nth;
    }
    // With every message sent the send succeeds again.
    ClearSent();
    EXPECT_EQ(skuTableSendPwrLimitCmd(adapter_.get(), FALSE), STATUS_SUCCESS);
}

// The join of a 6 GHz access point whose HE operation carries its 6 GHz operation information: with
// "CountryRoamingEn" set, the 6 GHz limits go to the firmware again, from the section of the access
// point's power type (the regulatory info of its 6 GHz control field), and nothing of 2.4 or 5 GHz.
TEST_F(PowerLimitSendTest, JoiningA6GhzAccessPointSendsThe6GhzLimitsOfItsPowerType)
{
    Chip(0x3602);
    Load(0, k24g5g);
    Load(2, SkuText({{"US0D", {{"ofdm", {"ch037 22 22 22 22 22 22 22 22"}}}},
                     {"US2D", {{"ofdm", {"ch037 11 11 11 11 11 11 11 11"}}}}}));
    // The installation's settings, "CountryRoamingEn" among them; the join request for the access point.
    ASSERT_NO_FATAL_FAILURE(JoinSixGhz({{"FWBin", 0}, {"CountryRoamingEn", 1}}));
    // Its beacon at the join: regulatory info 2 (not standard power, which the country's rule would
    // refuse here).
    ASSERT_NO_FATAL_FAILURE(HearSixGhz(0x12, -1, true));
    ASSERT_EQ(adapter_->Rlm.Link.He6gOpPresent, 1);
    ASSERT_EQ(port0_->Rlm.SixGhzRegulatoryInfo, 2);
    const std::vector<Message> ms = Messages();
    EXPECT_TRUE(Counts(ms, 1, 0).empty());
    EXPECT_TRUE(Counts(ms, 2, 0).empty());
    std::vector<int> b6(36, 3);
    b6.push_back(1);
    EXPECT_EQ(Counts(ms, 3, 0), b6);
    const Bytes* ch37 = Record(ms, 3, 0, 37);
    ASSERT_NE(ch37, nullptr);
    EXPECT_EQ((*ch37)[5], 11) << "the power type 2 section";
}

// The linked access point's beacons follow its AFC base power: with the AFC and country roaming on, a
// standard-power 6 GHz access point's beacon gives the firmware the 6 GHz limits again only when its
// base power differs from the one the last send applied, so the beacon after a join that sent them does
// not send them twice.
TEST_F(PowerLimitSendTest, TheAccessPointsBeaconsSendThe6GhzLimitsOnlyForANewAfcBasePower)
{
    Chip(0x3602);
    Load(0, k24g5g);
    Load(2, SkuText({{"US1D", {{"ofdm", {"ch037 22 22 22 22 22 22 22 22"}}}}}));
    ASSERT_NO_FATAL_FAILURE(
        JoinSixGhz({{"FWBin", 0}, {"CountryRoamingEn", 1}, {"AFCEnable", 1}, {"SP6GDefaultAction", 0}}));
    auto sixGhzMessages = [&] { return Counts(Messages(), 3, 0).size(); };
    // Standard power (regulatory info 1, 80 MHz) with PSD 10: base power 36, which the join's send applies.
    ASSERT_NO_FATAL_FAILURE(HearSixGhz(0x0A, 10, true));
    ASSERT_EQ(adapter_->AfcNotApplicable, 0);
    ASSERT_EQ(adapter_->AfcBasePower, 36);
    ASSERT_GT(sixGhzMessages(), 0u) << "the join gives the firmware the 6 GHz limits";
    qzl_test::AssociationResponse(adapter_.get(), port0_, kSixAp);
    ClearSent();
    const struct {
        int psd;
        bool sends;
    } rows[] = {{10, false}, {14, true}, {14, false}, {10, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("PSD " + std::to_string(row.psd));
        ASSERT_NO_FATAL_FAILURE(HearSixGhz(0x0A, row.psd, false));
        EXPECT_EQ(adapter_->AfcBasePower, row.psd + 26);
        EXPECT_EQ(sixGhzMessages() > 0, row.sends);
        ClearSent();
    }
}

TEST_F(PowerLimitSendTest, ASendAboveThePassiveLevelIsRefused)
{
    Chip(0x3502);
    Load(0, k24g5g);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS status = skuTableSendPwrLimitCmd(adapter_.get(), FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace regdomaintest
