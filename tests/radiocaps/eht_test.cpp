// EHT: the station port's own capabilities and its EHT Capabilities element per chip and band, checked
// against the element layout of IEEE 802.11be (9.4.2.313), the access point's EHT elements recorded,
// the EHT check of the link and the 320 MHz channel against the 6 GHz channelisation.
#include "Common/mlme/mlmesync_mactab.h"
#include "radiocaps/radiocaps_fixture.h"

namespace radiocapstest {
namespace {

class Eht : public RadioCapsTest {};

// Each row fixes chip, band and width setting, has the port build its own element, and checks it
// byte by byte. The element is 255, length, extension id 108, 2 MAC bytes, 9 PHY bytes from e[5]
// and the maps from e[14]. Counting the id, the length byte is therefore 12 plus the map bytes: 21
// with 9 map bytes, 15 with 3.
TEST_F(Eht, CapabilitiesElementOfEachChipAndBandFieldByField)
{
    struct Row {
        USHORT chip;
        ULONG band;
        // Bits 1-3 of "Config_11AX" set the port's width: 3 in 0x7F7, 0 after masking with ~0xE, 2
        // in the last row. The same 3 yields 320 MHz only for chip 3602 on 6 GHz and 160 MHz in
        // the other two rows that use it.
        ULONG config11ax;
        // 0 is 20 MHz, 2 is 80, 3 is 160 and 5 is 320. The expectations below compare with these
        // codes, so a new row must use the same scale; the operation record has its own codes,
        // where 320 MHz is 4.
        unsigned width;      // the widest bandwidth code the element announces
        uint8_t lengthByte;
        uint8_t opControl;   // the own operation record's width
    };
    const Row rows[] = {
        {kChip3602, RLM_BAND_6G, 0x7F7, 5, 21, 4},                 // 320 MHz: maps of 80, 160 and 320 MHz
        {kChip3602, RLM_BAND_5G, 0x7F7, 3, 18, 3},                 // 160 MHz on 5 GHz
        {kChip3601, RLM_BAND_6G, 0x7F7, 3, 18, 3},                 // a 160 MHz chip on 6 GHz
        {kChip3602, RLM_BAND_5G, 0x7F7 & ~0xEu, 0, 16, 0},         // 20 MHz only: the 20 MHz-only map
        {kChip3602, RLM_BAND_5G, (0x7F7 & ~0xEu) | (2u << 1), 2, 15, 2},  // 80 MHz
    };
    for (const Row& r : rows) {
        Chip(r.chip);
        Configure({{"Config_11AX", r.config11ax}});
        MP_PORT* port = Station(PHY_11BE, r.band);
        ASSERT_EQ(port->Rlm.Eht.Enabled, 1);
        SCOPED_TRACE(testing::Message() << "chip " << std::hex << r.chip << std::dec << " band " << r.band);
        Bytes e = EhtCapElement(port);
        ASSERT_EQ(e.size(), r.lengthByte + 2u);
        EXPECT_EQ(e[0], 255);
        EXPECT_EQ(e[1], r.lengthByte);
        EXPECT_EQ(e[2], 108);
        // The length calculation has to agree with the element actually built, and it counts the
        // two header bytes as well, so 320 MHz gives 23.
        EXPECT_EQ(ehtRlmCalculateCapIELen(&A(), port), e.size());
        const uint8_t* mac = &e[3];
        const uint8_t* phy = &e[5];
        EXPECT_EQ(Le16(mac), 0x0002) << "EHT OM control only";
        const unsigned n1 = 1;  // two receive paths: sounding dimensions and maximum Nc 1
        // Bits are numbered from the lowest bit of the first PHY byte onwards, so bit 36 is bit 4
        // of phy[4]. Every field that depends on the width is expected to be zero when the port
        // lacks that width.
        EXPECT_EQ(Bit(phy, 0), 0u);
        EXPECT_EQ(Bit(phy, 1), r.width == 5 ? 1u : 0u) << "320 MHz in 6 GHz";
        EXPECT_EQ(Bit(phy, 2), r.width != 0 ? 1u : 0u) << "242-tone RU wider than 20 MHz";
        EXPECT_EQ(Bit(phy, 3), 1u) << "NDP with 4x EHT-LTF and 3.2 us GI";
        EXPECT_EQ(Bit(phy, 4), 0u) << "partial-bandwidth UL MU-MIMO";
        EXPECT_EQ(Bit(phy, 5), 1u) << "SU beamformer";
        EXPECT_EQ(Bit(phy, 6), 1u) << "SU beamformee";
        EXPECT_EQ(Field(phy, 7, 3), r.width != 0 ? 3u : 0u) << "beamformee SS up to 80 MHz";
        EXPECT_EQ(Field(phy, 10, 3), r.width >= 3 ? 3u : 0u) << "beamformee SS 160 MHz";
        EXPECT_EQ(Field(phy, 13, 3), r.width == 5 ? 3u : 0u) << "beamformee SS 320 MHz";
        EXPECT_EQ(Field(phy, 16, 3), r.width != 0 ? n1 : 0u) << "sounding dimensions up to 80 MHz";
        EXPECT_EQ(Field(phy, 19, 3), r.width >= 3 ? n1 : 0u) << "sounding dimensions 160 MHz";
        EXPECT_EQ(Field(phy, 22, 3), r.width == 5 ? n1 : 0u) << "sounding dimensions 320 MHz";
        // 0x7B sets bits 25 to 31 except bit 27.
        EXPECT_EQ(Field(phy, 25, 7), 0x7Bu) << "Ng 16 SU and MU, codebook 7,5 MU, triggered SU, MU and CQI feedback";
        EXPECT_EQ(Bit(phy, 32), 1u) << "partial-bandwidth DL MU-MIMO";
        EXPECT_EQ(Bit(phy, 33) + Bit(phy, 34), 0u);
        EXPECT_EQ(Bit(phy, 35), 1u) << "EHT MU PPDU with 4x EHT-LTF and 0.8 us GI";
        EXPECT_EQ(Field(phy, 36, 4), n1) << "maximum Nc";
        EXPECT_EQ(Field(phy, 40, 3), 7u) << "non-triggered CQI feedback, 1024/4096-QAM below 242-tone RU";
        EXPECT_EQ(Bit(phy, 43), 0u) << "PPE thresholds present";
        EXPECT_EQ(Field(phy, 44, 2), 2u) << "common nominal packet padding";
        EXPECT_EQ(Field(phy, 46, 5), 11u) << "maximum number of EHT-LTFs";
        // One bit per width, lowest first, and each wider port keeps the narrower ones: 1 at 20
        // MHz, 3 at 80, 7 at 160 and 15 at 320.
        EXPECT_EQ(Field(phy, 51, 4), 1u | (r.width != 0 ? 2u : 0u) | (r.width >= 3 ? 4u : 0u) | (r.width == 5 ? 8u : 0u))
            << "MCS 15";
        EXPECT_EQ(Bit(phy, 55), 1u) << "EHT DUP in 6 GHz";
        EXPECT_EQ(Bit(phy, 56), 1u) << "20 MHz station receiving a wider NDP";
        EXPECT_EQ(Field(phy, 57, 7), 0u);
        EXPECT_EQ(phy[8], 0);
        // EHT-MCS maps: receive and transmit NSS 2 for every MCS range.
        Bytes maps(e.begin() + 14, e.end());
        // A 20 MHz-only port sends one map of 4 bytes in place of the others; a wider one sends 3
        // bytes for each of 80, 160 and 320 MHz that it supports, so 3, 6 or 9. In each byte the
        // low four bits are the receive NSS and the high four the transmit NSS, hence 0x22.
        const size_t mapBytes = r.width == 0 ? 4 : 3 + (r.width >= 3 ? 3 : 0) + (r.width == 5 ? 3 : 0);
        EXPECT_EQ(maps, Bytes(mapBytes, 0x22));
        // The own operation record.
        const EHT_OPERATION_INFO& op = port->Rlm.Eht.Operation;
        EXPECT_EQ(op.Params, 1);
        EXPECT_EQ(op.Control, r.opControl);
        EXPECT_EQ(Bytes(op.BasicMcsNss, op.BasicMcsNss + 4), Bytes(4, 0));
    }
}

// The first two rows have EHT, and each later row changes one condition of the first: the chip
// generation, the port number, the PHY mode, then bit 0 of "Config_11BE" (0x70 against 0x71). A
// failing row therefore points at the condition that was not honoured.
TEST_F(Eht, OnlyPortZeroOfTheThirdGenerationInPhyModeFourteenHasEht)
{
    struct Row {
        USHORT chip;
        ULONG number;
        UCHAR phyMode;
        ULONG config11be;
        bool eht;
    };
    const Row rows[] = {
        {kChip3602, 0, PHY_11BE, 0x71, true},   {kChip3601, 0, PHY_11BE, 0x71, true},
        {kChip3502, 0, PHY_11BE, 0x71, false},  {kChip3602, 1, PHY_11BE, 0x71, false},
        {kChip3602, 0, PHY_11He, 0x71, false},  {kChip3602, 0, PHY_11BE, 0x70, false},
    };
    for (const Row& r : rows) {
        Chip(r.chip);
        Configure({{"Config_11BE", r.config11be}});
        MP_PORT* port = Port(r.number, EXTSTA, r.phyMode, RLM_BAND_5G);
        Build(port);
        EXPECT_EQ(port->Rlm.Eht.Enabled, r.eht ? 1 : 0) << std::hex << r.chip << " port " << r.number;
        // 20 is the whole 160 MHz element: 2 header bytes plus a length of 18, since both
        // third-generation chips reach 160 MHz on 5 GHz.
        EXPECT_EQ(EhtCapElement(port).size(), r.eht ? 20u : 0u) << "no element without EHT";
        // The peer's records are the same in every row, so the result of the check can only follow
        // the port's own EHT state.
        const EHT_CAPABILITY_INFO cap{};
        const EHT_OPERATION_INFO op{1, {}, 4, 0, 31};
        EXPECT_EQ(QZCheckEht(&A(), port, 1, &cap, &op, TRUE), r.eht ? TRUE : FALSE);
    }
    // Flags from "Config_11BE" 0x71 (bits 4, 5, 6 set, 7 clear) and the Block Ack sizes.
    Chip(kChip3602);
    MP_PORT* port = Station(PHY_11BE, RLM_BAND_5G);
    const EHT_CAP_IE& eht = port->Rlm.Eht;
    EXPECT_EQ(eht.Flag4, 1);
    EXPECT_EQ(eht.Flag5, 1);
    EXPECT_EQ(eht.Flag6, 1);
    EXPECT_EQ(eht.Flag7, 0);
    EXPECT_EQ(eht.BaSize[0], 1024);
    EXPECT_EQ(eht.BaSize[1], 1024);
}

// An access point's EHT Capabilities element: MAC, PHY (bit 1 for 320 MHz), then the map bytes given.
Bytes PeerEhtCap(bool has320, const Bytes& maps)
{
    // The maps follow these nine bytes directly and carry no length of their own, so a test cuts a
    // map short simply by passing fewer bytes.
    Bytes phy(9, 0);
    phy[0] = has320 ? 0x02 : 0x00;
    return ExtIe(108, Cat({Bytes{0x02, 0x00}, phy, maps}));
}

// Distinct values per width (0x11 for 80 MHz, 0x22 for 160, 0x33 for 320) show which part of the
// element landed in which map. The peer's HE width bits decide whether the 160 MHz map is read and
// its EHT PHY bit 1 whether the 320 MHz one is; map bytes beyond the announced width are ignored,
// as in the first row.
TEST_F(Eht, TheAccessPointsCapabilitiesAreRecordedForTheWidthItsHeCapabilitiesAnnounce)
{
    Chip(kChip3602);
    MP_PORT* port = Station(PHY_11BE, RLM_BAND_6G);
    const Bytes three = {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33};
    HE_CAPABILITY_INFO he{};
    struct Row {
        unsigned heWidthSet;  // HE PHY bits 2-4
        bool has320;
        // With 7 bytes only one byte of the 320 MHz map is left, and the whole map then stays zero
        // instead of being partly filled.
        size_t mapBytes;      // of `three` in the element
        Bytes m80, m160, m320;
    };
    const Bytes none(3, 0);
    const Row rows[] = {
        {0x1, false, 9, {0x11, 0x11, 0x11}, none, none},                          // 80 MHz
        {0x3, false, 9, {0x11, 0x11, 0x11}, {0x22, 0x22, 0x22}, none},            // 160 MHz
        {0x3, true, 9, {0x11, 0x11, 0x11}, {0x22, 0x22, 0x22}, {0x33, 0x33, 0x33}},  // 320 MHz
        {0x3, true, 7, {0x11, 0x11, 0x11}, {0x22, 0x22, 0x22}, none},            // 320 announced, its map cut
        {0x0, false, 6, {0x11, 0x11, 0x11}, {0x22, 0x22, 0x22}, none},            // neither bit: 160 MHz
    };
    for (const Row& r : rows) {
        // The width bits start at bit 2 of the first HE PHY byte: 0x1 becomes 0x04 for 80 MHz and
        // 0x3 becomes 0x0C for 160 MHz.
        he.PhyCap[0] = static_cast<uint8_t>(r.heWidthSet << 2);
        Bytes e = PeerEhtCap(r.has320, Bytes(three.begin(), three.begin() + static_cast<long>(r.mapBytes)));
        // A fresh zeroed record per row, so that a map expected to be empty cannot hold bytes from
        // the row before.
        EHT_CAPABILITY_INFO rec{};
        ehtRlmRecCapInfo(&A(), port, &rec, &he, e.data());
        EXPECT_EQ(rec.MacCap[0], 0x02);
        EXPECT_EQ(Bit(rec.PhyCap, 1), r.has320 ? 1u : 0u);
        EXPECT_EQ(Bytes(rec.Mcs80, rec.Mcs80 + 3), r.m80) << r.heWidthSet << "/" << r.has320 << "/" << r.mapBytes;
        EXPECT_EQ(Bytes(rec.Mcs160, rec.Mcs160 + 3), r.m160);
        EXPECT_EQ(Bytes(rec.Mcs320, rec.Mcs320 + 3), r.m320);
        EXPECT_EQ(Bytes(rec.Mcs20Only, rec.Mcs20Only + 4), Bytes(4, 0));
    }
    // Without the HE record the port's own width decides: a 20 MHz-only port takes the 20 MHz-only map.
    Chip(kChip3602);
    Configure({{"Config_11AX", 0x7F7 & ~0xEu}});
    port = Station(PHY_11BE, RLM_BAND_5G);
    EHT_CAPABILITY_INFO rec{};
    Bytes e = PeerEhtCap(false, {0x44, 0x44, 0x44, 0x44});
    ehtRlmRecCapInfo(&A(), port, &rec, nullptr, e.data());
    EXPECT_EQ(Bytes(rec.Mcs20Only, rec.Mcs20Only + 4), Bytes(4, 0x44));
    // An element of fewer than 12 body bytes is ignored.
    rec.MacCap[0] = 0x5A;
    // Ten bytes and the extension id make 11, one short of the 12 that id, MAC and PHY fields
    // take. The 0x5A set above would become 0xFF if anything were copied.
    Bytes shortElement = ExtIe(108, Bytes(10, 0xFF));
    ehtRlmRecCapInfo(&A(), port, &rec, nullptr, shortElement.data());
    EXPECT_EQ(rec.MacCap[0], 0x5A);
}

// The recorder tells the layouts apart by the body length, which counts the extension id: 5 and 7
// put the control byte right after the parameters, while 6 and 9 have four basic MCS bytes in
// between. In the third row the control is therefore the sixth byte of the list, 0x03, and not the
// 0x11 that follows the parameters.
TEST_F(Eht, OperationLayoutsByTheirLength)
{
    struct Row {
        Bytes body;  // after the extension id
        bool refused;
        uint8_t params, control, seg0, seg1;
    };
    const Row rows[] = {
        {{0x01, 0x04, 31, 63}, false, 1, 4, 31, 63},                          // body 5: no basic MCS set
        {{0x01, 0x04, 31, 63, 0xAA, 0xBB}, false, 1, 4, 31, 63},              // body 7: with a disabled-subchannel bitmap
        {{0x01, 0x11, 0x11, 0x11, 0x11, 0x03, 47, 0}, false, 1, 3, 47, 0},  // body 9: basic MCS set first
        {{0x00, 0x11, 0x11, 0x11, 0x11, 0x03, 47, 0}, false, 0, 0, 0, 0},   // no operation information
        {{0x01, 0x11, 0x11, 0x11, 0x11}, false, 1, 0, 0, 0},                  // body 6: the information is missing
        {{0x01, 0x04, 31}, true, 0, 0, 0, 0},                                 // body 4
    };
    for (const Row& r : rows) {
        EHT_OPERATION_INFO op{};
        Bytes e = ExtIe(106, r.body);
        ehtRlmRecOperation(&A(), nullptr, &op, e.data());
        // A body of 4 leaves even the parameters at 0 although its first byte is 1, so a refused
        // element writes nothing, whereas a body of 6 still records its parameters.
        EXPECT_EQ(op.Params, r.params) << e.size();
        EXPECT_EQ(op.Control, r.control) << e.size();
        EXPECT_EQ(op.CentreSeg0, r.seg0);
        EXPECT_EQ(op.CentreSeg1, r.seg1);
        EXPECT_EQ(Bytes(op.BasicMcsNss, op.BasicMcsNss + 4), Bytes(4, 0)) << "the basic MCS set is not kept";
    }
}

// The last argument selects the mode: TRUE stores the peer's capabilities unchanged, FALSE stores
// what both sides share. The peer sets nearly every bit, so whatever is missing after the second
// call was removed by the port's own capabilities.
TEST_F(Eht, TheCheckTakesThePeersCapabilitiesAtJoinAndTheCommonOnesAfterAssociation)
{
    Chip(kChip3602);
    MP_PORT* port = Station(PHY_11BE, RLM_BAND_6G, 69);
    EHT_CAPABILITY_INFO peer{};
    peer.MacCap[0] = 0x03;
    for (auto& b : peer.PhyCap) {
        b = 0xFF;
    }
    peer.PhyCap[4] = 0x0F;  // maximum Nc (bits 36-39) 0, bits 32-35 set
    const Bytes m80{0x13, 0x44, 0x21};
    std::memcpy(peer.Mcs80, m80.data(), 3);
    ASSERT_TRUE(QZCheckEht(&A(), port, 1, &peer, nullptr, TRUE));
    EXPECT_EQ(Link().EhtInUse, 1);
    EXPECT_EQ(Link().EhtCap.MacCap[0], 0x03);
    EXPECT_EQ(Bytes(Link().EhtCap.Mcs80, Link().EhtCap.Mcs80 + 3), m80);

    ASSERT_TRUE(QZCheckEht(&A(), port, 1, &peer, nullptr, FALSE));
    EXPECT_EQ(Link().EhtCap.MacCap[0], 0x02) << "own AND peer";
    EXPECT_EQ(Field(Link().EhtCap.PhyCap, 36, 4), 0u) << "the lower maximum Nc";
    EXPECT_EQ(Bit(Link().EhtCap.PhyCap, 4), 0u) << "a bit the port lacks";
    // Receive and transmit NSS each the lower of the two (own 2/2).
    EXPECT_EQ(Bytes(Link().EhtCap.Mcs80, Link().EhtCap.Mcs80 + 3), (Bytes{0x12, 0x22, 0x21}));
    EXPECT_EQ(Bytes(Link().EhtCap.Mcs320, Link().EhtCap.Mcs320 + 3), Bytes(3, 0)) << "the peer has none";

    // The same peer was accepted with 1 as the third argument, so it is the 20 that is refused.
    EXPECT_FALSE(QZCheckEht(&A(), port, 20, &peer, nullptr, TRUE));
}

// On 6 GHz the centre comes from the segment that matches the width used: segment 1 for 320 MHz,
// segment 0 for 160 and 80. Primary 101 on chip 3602 announces 111 and 127 and gets 127; chip 3601
// falls back to 160 MHz and gets 111.
TEST_F(Eht, TheLinksChannelUpToThreeHundredTwentyMegahertz)
{
    struct Row {
        USHORT chip;
        ULONG band;
        UCHAR primary;
        uint8_t control, seg0, seg1;
        // The link's width code differs from the control code: 0 covers 20 and 40 MHz, 1 is 80, 2
        // is 160 and 4 is 320.
        UCHAR width, centre;
    };
    const Row rows[] = {
        {kChip3602, RLM_BAND_6G, 69, 4, 79, 95, 4, 95},    // first 320 MHz channelisation
        {kChip3602, RLM_BAND_6G, 101, 4, 111, 127, 4, 127},  // second channelisation (segment 1 names it)
        {kChip3602, RLM_BAND_6G, 37, 4, 47, 63, 4, 63},
        {kChip3602, RLM_BAND_6G, 37, 3, 47, 0, 2, 47},      // 160 MHz: the primary's 160 MHz centre
        {kChip3602, RLM_BAND_6G, 37, 2, 39, 0, 1, 39},
        {kChip3601, RLM_BAND_6G, 101, 4, 111, 127, 2, 111},  // a 160 MHz chip: 160 MHz
        {kChip3602, RLM_BAND_5G, 36, 3, 42, 50, 2, 50},     // 5 GHz by the VHT channel table
        {kChip3602, RLM_BAND_5G, 149, 2, 155, 0, 1, 155},
        {kChip3602, RLM_BAND_5G, 36, 1, 38, 0, 0, 0},       // 40 MHz: no centre from here
    };
    for (const Row& r : rows) {
        Chip(r.chip);
        MP_PORT* port = Station(PHY_11BE, r.band, r.primary);
        const EHT_OPERATION_INFO op{1, {}, r.control, r.seg0, r.seg1};
        // A non-zero value beforehand, so that the zero expected below proves the check clears the
        // second centre.
        Link().LinkChannel.Centre2 = 9;
        ASSERT_TRUE(QZCheckEht(&A(), port, 1, nullptr, &op, TRUE));
        SCOPED_TRACE(testing::Message() << "chip " << std::hex << r.chip << std::dec << " primary " << int(r.primary)
                                        << " control " << int(r.control));
        // The operation record keeps the width the access point announced even where the chip
        // cannot use it: chip 3601 still records 4 while its link width is 2.
        EXPECT_EQ(Link().EhtOp.Control, r.control);
        EXPECT_EQ(Link().LinkChannel.ChannelWidth, r.width);
        EXPECT_EQ(Link().LinkChannel.Centre1, r.centre);
        EXPECT_EQ(Link().LinkChannel.Centre2, 0);
    }
}

// 320 MHz on 6 GHz: 16 channels of 20 MHz from s, centre index s + 30; the first channelisation starts
// at 1, 65, 129 and the second at 33, 97, 161, both within channels 1-233.
UCHAR Formula320(int primary, bool second)
{
    // s + 60 is the last of the 16 channels, and the limit of 233 stops the first channelisation
    // after 129 and the second after 161. Primary 37 lies in 1-61 (centre 31) and also in 33-93
    // (centre 63); primary 193 lies in no block and gives 0.
    for (int s = second ? 33 : 1; s + 60 <= 233; s += 64) {
        if (primary >= s && primary <= s + 60) {
            return static_cast<UCHAR>(s + 30);
        }
    }
    return 0;
}

// Every 20 MHz primary of the band is compared with the formula, including those no 320 MHz block
// covers, where the driver has to return 0.
TEST_F(Eht, ThreeHundredTwentyMegahertzCentresAgreeWithTheChannelisation)
{
    Chip(kChip3602);
    for (int primary = 1; primary <= 233; primary += 4) {
        for (bool second : {false, true}) {
            // Segment 1 selects the channelisation: 0 asks for the first, and the second is
            // requested by giving its centre.
            const UCHAR seg1 = second ? Formula320(primary, true) : 0;
            // Without a second-channelisation block, as for primary 1, segment 1 would be 0 and
            // the driver would answer for the first one (31), which is not what this pass
            // compares.
            if (second && seg1 == 0) {
                continue;
            }
            EXPECT_EQ(EhtCentralChannelDecision(&A(), RLM_BAND_6G, static_cast<UCHAR>(primary), CW_320, 0, seg1),
                      Formula320(primary, second))
                << primary << (second ? " second" : " first");
        }
    }
    EXPECT_EQ(EhtCentralChannelDecision(&A(), RLM_BAND_6G, 37, CW_20_40, 0, 0), 0);
}

TEST_F(Eht, WidthConversionsAndTheStationEntry)
{
    // Pairs of input and expected result. Codes without a counterpart, here 4 and 9, fall back to
    // 0, and only 5 maps to the 320 MHz control code 4.
    const UCHAR toEht[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 4}, {9, 0}};
    for (auto& r : toEht) {
        EXPECT_EQ(ehtRlmGetEhtOpBwByBw(r[0]), r[1]) << int(r[0]);
    }
    // Control codes 0 and 1 (20 and 40 MHz) share result 0, and 5, which is above the 320 MHz
    // code, gives 1.
    const UCHAR toVht[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 1}};
    for (auto& r : toVht) {
        EXPECT_EQ(ehtRlmGetVhtOpBwByEhtOpBw(r[0]), r[1]) << int(r[0]);
    }
    Chip(kChip3602);
    MP_PORT* port = Station(PHY_11BE, RLM_BAND_6G, 69);
    EHT_CAPABILITY_INFO peer{};
    peer.PhyCap[0] = 0x02;
    const EHT_OPERATION_INFO op{1, {}, 4, 79, 95};
    ASSERT_TRUE(QZCheckEht(&A(), port, 1, &peer, &op, TRUE));
    auto entry = std::make_unique<MAC_TABLE_ENTRY>();
    // The entry is filled from what the preceding check stored for the link: the peer's records
    // are handed only to that check, so it has to run first.
    EhtUpdateMacTable(&A(), port, entry.get());
    EXPECT_EQ(entry->Rlm.EhtOn, 1);
    EXPECT_EQ(entry->Rlm.EhtOp.CentreSeg1, 95);
    EXPECT_EQ(entry->Rlm.EhtCap.PhyCap[0], 0x02);
}

}  // namespace
}  // namespace radiocapstest
