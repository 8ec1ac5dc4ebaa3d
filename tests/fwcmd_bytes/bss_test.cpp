// Network activation, station-record removal, key removal, EDCA, power-management and beacon template
// commands, and the unified builders and tag lists of the BSS and station-record commands.
#include "Common/mlme/mlmeinfo.h"
#include "Common/nic_uni_cmd_builder.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "Common/he/he_rlm.h"
#include "hal/common/hal_postdl.h"

namespace fwcmdstest {
namespace {

// Tests here mostly call the driver's own command functions and read back what the fixture
// recorded at the chip-send slot, whereas BuilderTest mainly hands over raw legacy payloads.
class BssTest : public FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }
};

// Follows port 0 down and up again: deactivation sends two commands, the network's and then the
// station record's removal, while the later activation sends one.
TEST_F(BssTest, DeactivationRemovesEveryStationRecordBeforeTheActivationBytesChange)
{
    SetUpChip(kSecondGen);
    ASSERT_EQ(port0_->NetworkActivation[0], 1) << "the station adapter's creation activated BSS 0";
    ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), 0, 0), STATUS_SUCCESS);
    auto sent = Legacy();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmdId, FW_CMD_ID_BSS_ACTIVATE);
    EXPECT_EQ(sent[0].payload[1], 0);
    EXPECT_EQ(sent[1].cmdId, FW_CMD_ID_STA_REC_REMOVE);
    // Byte 1 is the station record's index, 20; the third generation's removal test below uses the
    // same record.
    EXPECT_EQ(sent[1].payload, (Bytes{1, 20, 0, 0}));
    EXPECT_EQ(port0_->NetworkActivation[0], 0);

    // The address configured as "NetworkAddress" becomes port 0's at the power-up's address check.
    kshim::host::RegistrySetString("@device", "NetworkAddress", "02A1B2C3D4E5");
    // The order matters: the string is set first, then the registry is read again, and then the
    // address check takes the new value over. An activation sent earlier would carry the old
    // address.
    ReadRegistry({});
    ASSERT_EQ(NdisCommonInitCheckMacAddress(adapter_.get()), STATUS_SUCCESS);
    // Drops the deactivation's commands so that the count below covers the activation alone.
    ClearSent();
    ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), 0, 1), STATUS_SUCCESS);
    sent = Legacy();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload[1], 1);
    EXPECT_EQ(sent[0].payload[2], 0) << "the network type port 0 was bound with";
    EXPECT_EQ(Bytes(sent[0].payload.begin() + 4, sent[0].payload.begin() + 10),
              (Bytes{0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
    EXPECT_EQ(port0_->NetworkActivation[0], 1);
    EXPECT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), 3, 1), STATUS_UNSUCCESSFUL) << "no port of BSS 3";
}

// Activation sends device information (0x01) before BSS information (0x02); deactivation sends
// them the other way round.
TEST_F(BssTest, UnifiedActivationOrdersDeviceAndBssInformationByDirection)
{
    SetUpChip(kThirdGen);
    // The OS's Wi-Fi Direct device port takes the device's BSS slot 4; what its creation sent is
    // forgotten.
    MP_PORT* device = CreatePort(1, 8);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->BssIndex, 4);
    ASSERT_EQ(adapter_->BssIndexSlots[4].Port, device);
    // Waits for the command thread to finish the creation's commands and runs their callbacks
    // before the record is cleared.
    RunCallbacks();
    ClearSent();
    ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), 4, 1), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmdId, 0x01);
    EXPECT_EQ(sent[0].fixed[1], 0xFE) << "BSS 4 is the device's";
    EXPECT_EQ(sent[1].cmdId, 0x02);
    ASSERT_NE(sent[1].Find(0x00), nullptr);
    EXPECT_EQ(ReadLe32(sent[1].Find(0x00)->value.data() + 4), 0x20000u) << "the device's connection type";
    // The deactivation's payload below is 36 bytes, so an activation carries 20 bytes more.
    EXPECT_EQ(sent[1].payload.size(), 56u);
    EXPECT_NE(sent[1].Find(0x1A), nullptr) << "an activation carries the MLD tag";

    ClearSent();
    ASSERT_EQ(QzCmdActivateDeactivateNetwork(adapter_.get(), 4, 0), STATUS_SUCCESS);
    sent = Unified();
    // Further commands may follow; just the order of the first two is fixed.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmdId, 0x02);
    EXPECT_EQ(sent[0].payload.size(), 36u);
    EXPECT_EQ(sent[1].cmdId, 0x01);
}

// The limit is 600 bytes inclusive, and a longer frame is refused before anything reaches the
// chip.
TEST_F(BssTest, BeaconTemplateLongerThan600BytesIsRefused)
{
    SetUpChip(kSecondGen);
    Bytes frame(601, 0x80);
    EXPECT_EQ(QzCmdUpdateBeacon(adapter_.get(), port0_, 1, frame.data(), 601), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(QzCmdUpdateBeacon(adapter_.get(), port0_, 1, frame.data(), 600), STATUS_SUCCESS);
    auto sent = Legacy();
    ASSERT_EQ(sent.size(), 1u);
    // 8 bytes of fixed fields and the 600 of the frame; the frame's length sits at byte 6.
    EXPECT_EQ(sent[0].payload.size(), 608u);
    EXPECT_EQ(U16(sent[0].payload, 6), 600);
}

// The driver keeps contention windows as exponents. The third generation gets them unchanged, the
// second gets the window itself: 4 becomes 15 and 10 becomes 1023.
TEST_F(BssTest, EdcaWindowsByGenerationAndTheTxopFloor)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpChip(id);
        // 94 is the floor for access category 0, whose own TXOP is 0 here.
        ReadRegistry({{"TxopLimit", 94}});
        QZ_EDCA_PARAMS edca{};
        edca.Ac[0] = {3, 4, 10, 0, 0};
        edca.Ac[1] = {2, 3, 4, 47, 1};
        ASSERT_EQ(QzCmdSetEdcaParm(adapter_.get(), port0_, &edca), STATUS_SUCCESS);
        Bytes p;
        if (id == kThirdGen) {
            auto sent = Unified();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].cmdId, 0x04);
            const auto& ac0 = sent[0].tlvs.at(0).value;
            EXPECT_EQ(ac0[2], 4) << "the exponent as it is";
            EXPECT_EQ(ac0[3], 10);
            EXPECT_EQ(ac0[4], 94) << "access category 0 gets at least the configured TXOP";
        } else {
            p = Legacy().at(0).payload;
            ASSERT_EQ(p.size(), 44u);
            EXPECT_EQ(U16(p, 0), 15) << "2^4 - 1";
            EXPECT_EQ(U16(p, 2), 1023);
            EXPECT_EQ(U16(p, 4), 94);
            // Category 1 keeps its 47 although that is below 94: the floor does not reach it. Its
            // record lies 10 bytes after category 0's, so its TXOP is at 4 + 10 = 14.
            EXPECT_EQ(U16(p, 14), 47);
            EXPECT_EQ(p[19], 1);
        }
        // Gives the second pass a new adapter. The SetUp after the last pass is paired with the
        // TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(BssTest, KeyRemovalNamesThePeerAndTheFirmwareCipher)
{
    SetUpChip(kSecondGen);
    CIPHER_KEY key{};
    key.CipherAlg = 2;
    KEY_CMD_REQUEST request{};
    request.Install = 0;
    request.BssIndex = 0;
    request.WlanIndex = 3;
    request.KeyKind = KEY_KIND_PAIRWISE;
    request.KeyIndex = 1;
    request.Key = &key;
    // A single non-zero byte at the end of the address shows where it lands: it turns up at byte 9
    // of the payload, so the address starts at byte 4.
    request.PeerAddress[5] = 9;
    ASSERT_EQ(QzCmdSetAddDeleteKey(adapter_.get(), &request), STATUS_SUCCESS);
    const Bytes p = Legacy().at(0).payload;
    ASSERT_EQ(p.size(), 64u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[9], 9);
    EXPECT_EQ(p[11], 5) << "driver cipher 2 is firmware cipher 5";
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(p[14], 3);
    // Ciphers 2 and 3 change their numbers, 1, 4, 6, 12 and 17 keep them, and 5 and 9 have no
    // firmware counterpart and give 0.
    const struct {
        UCHAR driver, firmware;
    } ciphers[] = {{1, 1}, {2, 5}, {3, 2}, {4, 4}, {6, 6}, {12, 12}, {17, 17}, {5, 0}, {9, 0}};
    for (const auto& c : ciphers) {
        EXPECT_EQ(QzCmdFwCipher(c.driver), c.firmware) << static_cast<int>(c.driver);
    }
}

// ---- unified builders -------------------------------------------------------------------------------
class BuilderTest : public FwCmdsTest {};

// The unified code merges two legacy fields. Width 0 splits by the secondary channel offset into 0
// and 1, the wider ones move up (1 to 2, 2 to 3, 3 to 6, 4 to 7), and the unknown width 9 falls
// back to 0.
TEST_F(BuilderTest, RadioLinkBandwidthCodes)
{
    SetUpChip(kThirdGen);
    const struct {
        uint8_t legacyWidth, secondaryOffset, unified;
    } rows[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 6}, {4, 0, 7}, {9, 0, 0}};
    for (const auto& r : rows) {
        ClearSent();
        Bytes legacy(22, 0);
        legacy[3] = r.secondaryOffset;
        legacy[15] = r.legacyWidth;
        // Turns the short slot on, which the unified command expresses as the slot time 9.
        legacy[14] = 1;
        ASSERT_EQ(Send(0x19, 8, legacy), STATUS_SUCCESS);
        auto sent = Unified();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Find(2)->value[3], r.unified) << static_cast<int>(r.legacyWidth);
        EXPECT_EQ(U16(sent[0].Find(0x17)->value, 4), 9) << "short slot";
    }
}

// A length or count inside a legacy payload must not lead the builder past the payload's end or
// past a fixed list; such a command is refused as a whole and nothing is sent.
TEST_F(BuilderTest, LengthsFromTheLegacyPayloadAreCheckedAgainstIt)
{
    SetUpChip(kThirdGen);
    // 8 bytes of fixed fields and 10 of template. The length 11 set below would need 19 bytes
    // where there are 18.
    Bytes beacon(8 + 10, 0);
    beacon[6] = 11;  // one byte more than carried
    Bytes multicast(204, 0);
    multicast[0] = 33;
    Bytes customer(284, 0);
    // Read low byte first this is 0x0111 = 273, while the 284 bytes leave 284 - 12 = 272 behind
    // the length field: one too few.
    customer[10] = 0x11;  // 273 bytes
    customer[11] = 0x01;
    const struct {
        const char* what;
        UCHAR cmd;
        Bytes legacy;
    } rows[] = {
        {"beacon template longer than its payload", 0x18, beacon},
        {"more multicast addresses than the list holds", 0xC1, multicast},
        {"customer item longer than its room", 0x70, customer},
        {"monitor setting too short to read", 0xFC, Bytes(10, 0)},
        {"scheduled scan shorter than its request", 0x62, Bytes(1223, 0)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Send(r.cmd, 8, r.legacy), NDIS_STATUS_NOT_ACCEPTED) << r.what;
    }
    EXPECT_TRUE(Sent().empty());
    // A count of zero is valid and still sends the command, with an empty list.
    multicast[0] = 0;
    EXPECT_EQ(Send(0xC1, 8, multicast), STATUS_SUCCESS);
    EXPECT_EQ(Unified().at(0).payload.size(), 12u) << "no address: the fixed part and one tag";
}

// Optional tags appear when their legacy fields ask for them; an all-zero request leaves three.
TEST_F(BuilderTest, ScanTagsLeftOutWhenEmptyAndPaddedChannels)
{
    SetUpChip(kThirdGen);
    Bytes legacy(1188, 0);  // a version 2 scan request
    ASSERT_EQ(Send(0x03, 16, legacy), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint16_t> tags;
    for (const auto& t : sent[0].tlvs) {
        tags.push_back(t.tag);
    }
    // Comparing the whole list also catches an extra tag or a changed order, which looking up
    // single tags would miss.
    EXPECT_EQ(tags, (std::vector<uint16_t>{0x01, 0x0B, 0x0E}));

    ClearSent();
    legacy[4] = 9;   // SSIDs asked for
    // Together with the next line this asks for a channel list of three entries, two bytes each.
    legacy[158] = 4;
    legacy[159] = 3;
    ASSERT_EQ(Send(0x03, 16, legacy), STATUS_SUCCESS);
    sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    // The value excludes the 4 bytes of tag and length, so they are added back: 12 + 4 = 16.
    EXPECT_EQ(sent[0].Find(0x0C)->value.size() + 4, 16u) << "6 bytes padded to 8, plus 8";
    // The request asks for 9 SSIDs and the builder caps the count at 4.
    EXPECT_EQ(sent[0].Find(0x0A)->value[1], 4) << "only four SSIDs";
}

TEST_F(BuilderTest, StationRecordWithoutHeOrEhtLeavesTheirTagsOut)
{
    SetUpChip(kThirdGen);
    Bytes legacy(236, 0);
    legacy[1] = 0x41;
    legacy[12] = 0;
    // The WLAN index, which moves from the payload into the head of the unified command.
    legacy[54] = 5;
    legacy[40] = 0x02;
    ASSERT_EQ(Send(0x13, 8, legacy), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmdId, 0x03);
    EXPECT_EQ(sent[0].fixed[1], 5) << "the WLAN index in the station head";
    EXPECT_EQ(sent[0].Find(0x19), nullptr);
    EXPECT_EQ(sent[0].Find(0x17), nullptr);
    EXPECT_EQ(sent[0].Find(0x22), nullptr);
    EXPECT_EQ(sent[0].Find(0x0A), nullptr) << "no VHT";
    ASSERT_NE(sent[0].Find(0x09), nullptr);
    // The type is stored low byte first, so 0x10002 reads 02 00 01 00: byte 0 is 2 and byte 2 is
    // 1.
    EXPECT_EQ(sent[0].Find(0x00)->value[0], 0x02) << "entry type 0x41: connection type 0x10002";
    EXPECT_EQ(sent[0].Find(0x00)->value[2], 0x01);
}

TEST_F(BuilderTest, PhyTypeSetAndConnectionTypes)
{
    SetUpChip(kThirdGen);
    // Legacy bits map one by one to unified bits; 0x04 on its own adds none. The full set 0xFF
    // sums to 0xFFF, the low twelve bits.
    EXPECT_EQ(nicUniCmdBssInfoPhyTypeSet(0x01), 0x002);
    EXPECT_EQ(nicUniCmdBssInfoPhyTypeSet(0x04), 0x000);
    EXPECT_EQ(nicUniCmdBssInfoPhyTypeSet(0xFF), 0x002 | 0x004 | 0x001 | 0x018 | 0x020 | 0x1C0 | 0xE00);
    // The port mode word is the value the port was bound to its BSS slot with: 0 for the station
    // adapter's port 0, 1 for the Wi-Fi Direct roles the operation-mode task binds.
    ASSERT_EQ(port0_->PortType, static_cast<ULONG>(EXTSTA));
    EXPECT_EQ(nicUniCmdBssInfoConnType(port0_), 0x10001u);
    // The second argument ends up as the port's OpModeCode, and it decides between device (8),
    // group owner (16) and client (32), each with its own connection type.
    PMP_PORT device = CreatePort(1, 8);  // the OS's Wi-Fi Direct device port
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    EXPECT_EQ(device->OpModeCode, 8u);
    EXPECT_EQ(nicUniCmdBssInfoConnType(device), 0x20000u);
    PMP_PORT owner = CreatePort(2, 16);  // a group owner port
    ASSERT_EQ(owner->PortType, static_cast<ULONG>(WFD_GO));
    EXPECT_EQ(owner->OpModeCode, 16u);
    EXPECT_EQ(nicUniCmdBssInfoConnType(owner), 0x20002u);
    PMP_PORT client = CreatePort(3, 32);  // a Wi-Fi Direct client port
    ASSERT_EQ(client->PortType, static_cast<ULONG>(WFD_CLIENT));
    EXPECT_EQ(nicUniCmdBssInfoConnType(client), 0x20001u);
    EXPECT_EQ(nicUniCmdStaRecConnType(0x22), 0x20001u);
    // An entry type without a mapping of its own gets 0x10001, the same value as the station
    // port's.
    EXPECT_EQ(nicUniCmdStaRecConnType(0x99), 0x10001u);
}

TEST_F(BuilderTest, StationRemovalNeedsAKnownStationRecord)
{
    SetUpChip(kThirdGen);
    // Refused while the command is being built, so nothing is recorded as sent.
    EXPECT_EQ(Send(0x14, 8, {0, 25, 0, 0}), NDIS_STATUS_INVALID_DATA);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Send(0x14, 8, {1, 20, 0, 0}), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fixed[1], 0);
    // Byte 0 of the legacy payload arrives as the first byte of tag 0x25.
    EXPECT_EQ(sent[0].Find(0x25)->value[0], 1);
}

}  // namespace
}  // namespace fwcmdstest

namespace fwcmdstest {
namespace {

TEST_F(BssTest, SpatialReuseTravelsAsTheUnifiedSpatialReuseCommandOfItsOwnBuilder)
{
    SetUpChip(kThirdGen);
    // The access point's Spatial Reuse Parameter Set: control 0x19 (SRG information present), SRG
    // offsets 3 and 9, BSS colour bitmap 0x0102030405060708, partial BSSID bitmap 0.
    Bytes element = {255, 20, 39, 0x19, 3, 9, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    // The length byte says 20, and with the two bytes of id and length the element is 22 long. The
    // 8 zeros added here are the partial BSSID bitmap.
    element.resize(22, 0);
    // Parsing stores the values in the port; the send function takes them from there, so it has to
    // come second.
    ASSERT_TRUE(heRlmRecSRParams(port0_, element.data()));
    ASSERT_EQ(QZcmdnicRlmUpdateSRParams(adapter_.get(), port0_), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmdId, 0x25);
    const sim::fw::UniTlv* t = sent[0].Find(0x87);
    ASSERT_NE(t, nullptr) << "legacy 0xB1 reaches its own builder, not the extended 0xA8 one";
    EXPECT_EQ(t->value[5], 0x19);
    // The colour bitmap keeps the element's byte order, low byte first, and fills bytes 12 to 19.
    EXPECT_EQ(t->value[12], 0x08);
    EXPECT_EQ(t->value[19], 0x01);
}

// The firmware's spatial-reuse switch: extended command 0xA8, a set of 20 bytes carrying sub-command 1
// and the value in byte 8, every other byte 0.
TEST_F(BssTest, TheSpatialReuseSwitchCarriesItsValue)
{
    SetUpChip(kSecondGen);
    // 0 is tried as well as 1 because switching off must also send a command, not be taken for
    // nothing to do.
    for (UCHAR value : {UCHAR{1}, UCHAR{0}}) {
        ClearSent();
        (void)rlmSetSrControl(port0_, value);
        auto sent = Legacy();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cmdId, 0xED);
        EXPECT_EQ(sent[0].extCmdId, 0xA8);
        Bytes expected(20, 0);
        expected[0] = 1;
        expected[8] = value;
        EXPECT_EQ(sent[0].payload, expected) << static_cast<int>(value);
    }
}

TEST_F(BssTest, MuEdcaCarriesThePortsRecord)
{
    SetUpChip(kSecondGen);
    // The access point's MU EDCA Parameter Set: best effort with AIFSN 2, ECWmin 15, ECWmax 2, timer 9.
    Bytes element = {255, 14, 38, 0, 0x02, 0x2F, 9};
    element.resize(16, 0);
    ASSERT_TRUE(mqmUpdateMUEdcaParams(port0_, element.data(), 0));
    // The join sets WMM in use from "WMMCapable"; this fixture joins nothing, so it is written here.
    port0_->WmmInUse = 1;
    ASSERT_EQ(QZcmdnicQmUpdateMUEdcaParams(adapter_.get(), port0_), STATUS_SUCCESS);
    const Bytes p = Legacy().at(0).payload;
    ASSERT_EQ(p.size(), 72u);
    EXPECT_EQ(p[5], 1);
    // The exponents travel unchanged here, one byte each, although this is the second generation,
    // whose plain EDCA command carries the computed windows.
    EXPECT_EQ(p[8], 0x0F) << "ECWmin";
    EXPECT_EQ(p[9], 0x02) << "ECWmax";
    EXPECT_EQ(p[10], 0x02) << "AIFSN";
    EXPECT_EQ(p[12], 9) << "the MU EDCA timer";
}

}  // namespace
}  // namespace fwcmdstest
