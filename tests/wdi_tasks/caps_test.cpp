// The capabilities the first power-up reports to WiFiCx.
#include <algorithm>
#include <cstring>

#include "bringup/bringup_support.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi_caps.h"
#include "Common/qzevent_capability.h"
#include "Common/qzevent_handlers.h"
#include "Common/rlm.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/wificx/wificxmain.h"

namespace {

using kshim::host::WifiCapabilitiesRecord;

// Checks the capability records an adapter hands to WiFiCx by reading them back from the simulated
// host. A test either looks at what the start itself reported, or changes the adapter's state and
// calls Report, which clears the host's records, fills the driver's again and passes them on with
// the five setters. The host's records and armed faults outlast a single device, so they are
// cleared around every test. A test that powers up several chips frees the band lists or clears
// the records, then calls Unplug, before it adds the next device.
class CapsTest : public bringup::BringUpTest {
protected:
    void SetUp() override
    {
        bringup::BringUpTest::SetUp();
        kshim::host::WifiClearCapabilities();
    }

    void TearDown() override
    {
        kshim::host::FaultClearAll();
        kshim::host::WifiClearCapabilities();
        bringup::BringUpTest::TearDown();
    }

    void StartChip(USHORT deviceId)
    {
        // An ASSERT inside a helper returns only from the helper. A caller that must stop on a
        // failure wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NO_FATAL_FAILURE(AddDevice(deviceId));
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    }

    // The OS stops and removes the device; the chip goes with it.
    void Unplug()
    {
        // The wait has to come before the stop and before firmware_ is destroyed below.
        ASSERT_TRUE(firmware_->WaitDelivered());
        ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
        os_.Remove(device_);
        // Remove ends the device's life, so the pointer is dropped before anything else can use
        // it.
        device_ = nullptr;
        firmware_.reset();
        chip_.reset();
    }

    // The firmware's NIC capability report (its 2.4-GHz-only byte), the power-up's address kept.
    void ReportNicCapability(UCHAR only24G)
    {
        // Settles the power-up first, so that its own work does not run beside the handler called
        // directly below.
        Quiesce();
        // Apart from the 2.4-GHz-only byte and the address, the report is all zeros.
        UCHAR payload[NIC_CAP_PAYLOAD_LENGTH] = {};
        payload[NIC_CAP_OFFSET_ONLY_24G] = only24G;
        std::memcpy(payload + NIC_CAP_OFFSET_MAC, Adapter()->PermanentAddress, 6);
        ProcessNicCapabilityEvent(Adapter(), payload, sizeof(payload));
        ASSERT_EQ(Adapter()->Only24G, only24G);
    }

    // Fills and reports the records again, after the test changed the adapter's facts.
    WifiCapabilitiesRecord Report()
    {
        // Without this the result would still hold the records of the power-up, and a record
        // missing this time would go unnoticed.
        kshim::host::WifiClearCapabilities();
        // Init fills the driver's records from the adapter; the setters only pass on what it
        // filled. A change to the adapter after this call would not be seen in the report.
        QZCxInitWiFiCapabilities(device_->Handle());
        // EXPECT rather than ASSERT: the function returns a value, and a refused setter still lets
        // the others run and the record come back for the caller's own checks.
        EXPECT_EQ(QZCxSetDeviceCapabilites(device_->Handle()), STATUS_SUCCESS);
        EXPECT_EQ(QZCxSetStationCapabilities(device_->Handle()), STATUS_SUCCESS);
        EXPECT_EQ(QZCxSetBandCapabilities(device_->Handle()), STATUS_SUCCESS);
        EXPECT_EQ(QZCxSetPhyCapabilities(device_->Handle()), STATUS_SUCCESS);
        EXPECT_EQ(QZCxSetWiFiDirectCapabilities(device_->Handle()), STATUS_SUCCESS);
        return kshim::host::WifiCapabilitiesOf(device_->Handle());
    }

    // Keeps the order of the report, so a comparison with a list checks the order as well as the
    // members.
    static std::vector<uint32_t> PhyTypes(const WifiCapabilitiesRecord& r)
    {
        std::vector<uint32_t> out;
        for (const WIFI_PHY_INFO& p : r.phys) {
            out.push_back(p.PhyType);
        }
        return out;
    }

    // Returns null when the band was not reported. The pointer points into r, so it must not be
    // used after r is assigned again.
    static const kshim::host::WifiBandRecord* Band(const WifiCapabilitiesRecord& r, ULONG id)
    {
        for (const auto& b : r.bands) {
            if (b.info.BandID == id) {
                return &b;
            }
        }
        return nullptr;
    }
};

TEST_F(CapsTest, TheFirstPowerUpReportsEveryRecordInOrder)
{
    StartChip(0x3602);
    // Read straight after the start, without Report: these are the records of the power-up itself.
    WifiCapabilitiesRecord r = kshim::host::WifiCapabilitiesOf(device_->Handle());
    const std::vector<std::string> order(r.order.begin(), r.order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"device", "station", "band", "phy", "wifidirect"}));

    ASSERT_TRUE(r.device);
    const WIFI_DEVICE_CAPABILITIES& d = *r.device;
    EXPECT_EQ(d.Size, 280u);
    EXPECT_EQ(std::memcmp(d.FirmwareVersion, Adapter()->FwFiles.FwTimeStamp, 14), 0);
    // The low four bits of ChipStreams hold the receive streams and the high four the transmit
    // streams; 0x21 would mean 1 receive and 2 transmit.
    EXPECT_EQ(d.NumRxStreams, Adapter()->Cap.ChipStreams & 0x0F);
    EXPECT_EQ(d.NumTxStreams, Adapter()->Cap.ChipStreams >> 4);
    EXPECT_EQ(d.MACAddressRandomizationMask[0], 0x03);
    EXPECT_TRUE(d.MU_MIMOSupported && d.BSSTransitionSupported && d.SAEAuthenticationSupported && d.MBOSupported);
    EXPECT_FALSE(d.Support_eCSA || d.BeaconReportsImplemented || d.SupportsNonWdiOidRequests);

    ASSERT_TRUE(r.station);
    const WIFI_STATION_CAPABILITIES& s = *r.station;
    EXPECT_EQ(s.Size, 484u);
    EXPECT_EQ(s.PrivacyExemptionListSize, 32u);
    EXPECT_EQ(s.KeyMappingTableSize, 64u);
    EXPECT_EQ(s.MaxNumPerSTA, 12u);
    // The sizes are asserted, not just expected, because the last entries are indexed below.
    ASSERT_EQ(r.unicast.size(), 20u);
    ASSERT_EQ(r.multicastData.size(), 28u);
    ASSERT_EQ(r.multicastMgmt.size(), 4u);
    EXPECT_EQ(r.unicast[19].AuthAlgoId, 8u);
    EXPECT_EQ(r.unicast[19].CipherAlgoId, 9u);
    EXPECT_EQ(r.multicastMgmt[3].CipherAlgoId, 12u);

    ASSERT_TRUE(r.wifiDirect);
    const WIFI_WIFI_DIRECT_CAPABILITIES& w = *r.wifiDirect;
    // The lists count toward the size: three unicast and three multicast pairs of 8 bytes make 48,
    // three interface addresses of 6 bytes make 18, and with the 80 remaining bytes the record has
    // 146.
    EXPECT_EQ(w.Size, 80u + 48u + 18u);
    EXPECT_EQ(w.MaxLength, 2048u);
    // The fixed members in their order: four bytes 2, 1, 2, 1; a u16 0; eight bytes 0; bytes 0, 1, 0;
    // the device address; u32 2; byte 8; the length; u16 0; byte 1.
    const UCHAR concurrency[4] = {2, 1, 2, 1};
    EXPECT_EQ(std::memcmp(w.ConcurrencyCounts, concurrency, 4), 0);
    const UCHAR zeros[8] = {};
    EXPECT_EQ(w.Word0, 0);
    EXPECT_EQ(std::memcmp(w.Flags0, zeros, 8), 0);
    EXPECT_EQ(w.Flag8, 0);
    EXPECT_EQ(w.Flag9, 1);
    EXPECT_EQ(w.Flag10, 0);
    EXPECT_EQ(w.Value0, 2u);
    EXPECT_EQ(w.Byte0, 8);
    EXPECT_EQ(w.Word1, 0);
    EXPECT_EQ(w.Byte1, 1);
    const std::vector<std::pair<ULONG, ULONG>> wfdPairs{{1, 0}, {7, 2}, {7, 4}};
    // Both Wi-Fi Direct lists must hold the same three pairs in the same order.
    for (const auto* list : {&r.wfdUnicast, &r.wfdMulticast}) {
        std::vector<std::pair<ULONG, ULONG>> pairs;
        for (const DOT11_AUTH_CIPHER_PAIR& p : *list) {
            pairs.emplace_back(p.AuthAlgoId, p.CipherAlgoId);
        }
        EXPECT_EQ(pairs, wfdPairs);
    }
    const ULONG counts[6] = {4, 1, 32, 64, 4, 13};
    EXPECT_EQ(std::memcmp(w.StationCounts, counts, sizeof(counts)), 0);
    EXPECT_EQ(r.wfdUnicast.size(), 3u);
    ASSERT_EQ(r.wfdInterfaceAddresses.size(), 3u);
    UCHAR expected[6];
    // The expected addresses come from the driver's own derivation, so the test checks which
    // arguments were used (2 for the device, 5 for the third interface), not the derivation
    // itself.
    Ndis6CommonGetNewMacAddress(Adapter(), nullptr, 2, 4, expected);
    EXPECT_EQ(std::memcmp(w.DeviceAddress, expected, 6), 0);
    Ndis6CommonGetNewMacAddress(Adapter(), nullptr, 5, 4, expected);
    EXPECT_EQ(std::memcmp(r.wfdInterfaceAddresses[2].data(), expected, 6), 0);
}

TEST_F(CapsTest, BeforeAnyFirmwareTheVersionReadsTheDriversName)
{
    // The device is added, not started: no firmware was downloaded.
    ASSERT_NO_FATAL_FAILURE(AddDevice(0x3602));
    // The precondition of the test: with firmware downloaded, the version would be the firmware's
    // time stamp.
    ASSERT_EQ(Adapter()->FwDownloaded, 0);
    kshim::host::WifiClearCapabilities();
    QZCxInitWiFiCapabilities(device_->Handle());
    EXPECT_EQ(QZCxSetDeviceCapabilites(device_->Handle()), STATUS_SUCCESS);
    WifiCapabilitiesRecord r = kshim::host::WifiCapabilitiesOf(device_->Handle());
    ASSERT_TRUE(r.device);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.device->FirmwareVersion), "Qzlwl6");
    // The time stamp takes bytes 0 to 13, so byte 14 is the first one behind it and must be zero.
    EXPECT_EQ(r.device->FirmwareVersion[14], 0);
    // Init also allocated the band lists, though only the device record was reported; they are
    // given back here.
    QZCxFreeBandCapabilityLists(Adapter());
}

// Bands and PHY types of a third-generation chip by its facts and configuration.
TEST_F(CapsTest, BandsAndPhyTypesFollowTheChipAndItsConfiguration)
{
    // Each row is a power-up of the chip: "Config_6G" and "bHideWiFi7CapOS" from the configuration,
    // 6 GHz from the firmware's capability report, 2.4 GHz only from its NIC capability report.
    struct Case {
        UCHAR only24G;
        UCHAR hide;
        ULONG config6G;
        UCHAR capable6G;
        std::vector<uint32_t> bands;
        std::vector<uint32_t> phys;
    };
    // Band 5 (6 GHz) needs three things at once: a nonzero "Config_6G", the firmware's 6 GHz
    // capability and no 2.4 GHz limit. Rows five to seven each take one of them away. Type 11
    // (EHT) disappears exactly when "bHideWiFi7CapOS" is set, and type 4 (OFDM) disappears in the
    // last row, where only band 1 is left.
    const Case cases[] = {
        {0, 0, 1, 1, {1, 2, 5}, {5, 4, 6, 7, 8, 10, 11}},
        {0, 1, 1, 1, {1, 2, 5}, {5, 4, 6, 7, 8, 10}},
        {0, 0, 0xAB, 1, {1, 2, 5}, {5, 4, 6, 7, 8, 10, 11}},
        {0, 1, 0xAB, 1, {1, 2, 5}, {5, 4, 6, 7, 8, 10}},
        {0, 0, 0, 1, {1, 2}, {5, 4, 6, 7, 8, 10, 11}},
        {0, 0, 1, 0, {1, 2}, {5, 4, 6, 7, 8, 10, 11}},
        {1, 1, 1, 1, {1}, {5, 6, 7, 8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.only24G) << int(c.hide) << c.config6G << int(c.capable6G));
        // The configuration is set before the device is added, so that it is in place for the
        // whole power-up.
        SetConfig("bHideWiFi7CapOS", c.hide);
        SetConfig("Config_6G", c.config6G);
        ASSERT_NO_FATAL_FAILURE(AddDevice(0x3602));
        // The simulated firmware exists once the device is added and is asked during the start, so
        // its answer is changed between the two.
        Ram().Unified().Settings().capabilities.sixGhz = c.capable6G;
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        // This comes after the start, whose own report therefore did not know the value; Report
        // below has to fill the records again.
        ASSERT_NO_FATAL_FAILURE(ReportNicCapability(c.only24G));
        // Guards the row's premise: without it, a missing 6 GHz band could have the wrong cause.
        ASSERT_EQ(Adapter()->Cap.SixGCapable, c.capable6G);
        WifiCapabilitiesRecord r = Report();
        std::vector<uint32_t> bands;
        for (const auto& b : r.bands) {
            bands.push_back(b.info.BandID);
        }
        EXPECT_EQ(bands, c.bands) << int(c.only24G) << int(c.hide) << c.config6G << int(c.capable6G);
        EXPECT_EQ(PhyTypes(r), c.phys) << int(c.only24G) << int(c.hide);
        ASSERT_TRUE(r.phy);
        EXPECT_EQ(r.phy->NumPhyTypes, c.phys.size());
        // Rows without 6 GHz skip this block. That the band is present or absent as it should be
        // was already checked by the band list above.
        if (const auto* b6 = Band(r, 5)) {
            EXPECT_EQ(b6->phyTypes, c.hide ? (std::vector<uint32_t>{4, 10}) : (std::vector<uint32_t>{4, 10, 11}));
            // 6 GHz channel numbers run 1, 5, 9 up to 233, which makes 232 / 4 + 1 = 59. The last
            // is centred at 5950 + 5 * 233 = 7115 MHz.
            ASSERT_EQ(b6->channels.size(), 59u);
            EXPECT_EQ(b6->channels[58].ChannelNumber, 233u);
            EXPECT_EQ(b6->channels[58].ChannelCenterFrequency, 7115u);
            // The widest 6 GHz channel is bits 1-3 of "Config_6G" (0xAB: 320 MHz, which the chip's EHT
            // reaches; 1: 20 MHz), 320 MHz reported while EHT is.
            const std::vector<uint32_t> widths6 = c.config6G == 1 ? std::vector<uint32_t>{20, 40, 80}
                                                  : c.hide        ? std::vector<uint32_t>{20, 40, 80, 160}
                                                                  : std::vector<uint32_t>{20, 40, 80, 160, 320};
            // Bits 1-3 of 0xAB (binary 10101011) hold 5. With EHT hidden the same value ends at
            // 160 MHz.
            EXPECT_EQ(b6->widths, widths6);
        }
        if (const auto* b5 = Band(r, 2)) {
            ASSERT_EQ(b5->channels.size(), 42u);
            // The last entry is channel 177: 5000 + 5 * 177 = 5885 MHz.
            EXPECT_EQ(b5->channels[41].ChannelCenterFrequency, 5885u);
            EXPECT_EQ(b5->widths, (std::vector<uint32_t>{20, 40, 80, 160}));
        }
        ULONG listBytes = 0;
        for (const auto& b : r.bands) {
            // A PHY type and a width take 4 bytes each, a channel entry 8. A 6 GHz band with 3
            // types, 59 channels and 3 widths adds 12 + 472 + 12 = 496 bytes.
            listBytes += static_cast<ULONG>(b.phyTypes.size() * 4 + b.channels.size() * 8 + b.widths.size() * 4);
        }
        EXPECT_EQ(r.band->Size, sizeof(WIFI_BAND_CAPABILITIES) + r.bands.size() * sizeof(WIFI_BAND_INFO) + listBytes);
        // Must run while the adapter still exists, since Unplug removes it.
        QZCxFreeBandCapabilityLists(Adapter());
        ASSERT_NO_FATAL_FAILURE(Unplug());
    }
}

TEST_F(CapsTest, TheStationAndDeviceRecordsFollowTheirConfigurationValues)
{
    // Each row is a first power-up with "Hlk_feature_optional", "FastTransition", "NLOEnable" and
    // "CertReg" set.
    struct Case {
        ULONG hlk;
        ULONG fastTransition;
        ULONG nlo;
        ULONG certReg;
        bool fips;
        bool mfp;
        bool ft;
        ULONG offloadListSize;
        bool fixedWfdAddress;  // the Wi-Fi Direct device address ends AA:BB:CC
    };
    // "Hlk_feature_optional" works as two bits: bit 0 gives FIPS and bit 1 gives management frame
    // protection, so 3 gives both. "NLOEnable" turns the offload list size from 0 to 10, and a
    // "CertReg" of 8 goes with the fixed address ending.
    const Case cases[] = {
        {0, 0, 0, 0, false, false, false, 0, false},
        {1, 1, 1, 8, true, false, true, 10, true},
        {2, 0, 1, 0, false, true, false, 10, false},
        {3, 1, 0, 8, true, true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hlk << " " << c.fastTransition << " " << c.nlo << " " << c.certReg);
        SetConfig("Hlk_feature_optional", c.hlk);
        SetConfig("FastTransition", c.fastTransition);
        SetConfig("NLOEnable", c.nlo);
        SetConfig("CertReg", c.certReg);
        ASSERT_NO_FATAL_FAILURE(StartChip(0x3602));
        // The station and device records are those of the start; only the Wi-Fi Direct record is
        // taken from a second report below.
        WifiCapabilitiesRecord r = kshim::host::WifiCapabilitiesOf(device_->Handle());
        ASSERT_TRUE(r.station);
        ASSERT_TRUE(r.device);
        EXPECT_EQ(r.station->HostFIPSModeImplemented != 0, c.fips);
        EXPECT_EQ(r.station->MFPCapable != 0, c.mfp);
        EXPECT_EQ(r.station->MaxNetworkOffloadListSize, c.offloadListSize);
        EXPECT_EQ(r.device->FastTransitionSupported != 0, c.ft);
        // The Wi-Fi Direct record is reported only on a configuration that offers Wi-Fi Direct: all five here.
        WifiCapabilitiesRecord all = Report();
        ASSERT_TRUE(all.wifiDirect);
        const UCHAR* address = all.wifiDirect->DeviceAddress;
        // Compared in both directions: a row without the fixed address must not end in these three
        // bytes either.
        EXPECT_EQ(address[3] == 0xAA && address[4] == 0xBB && address[5] == 0xCC, c.fixedWfdAddress);
        kshim::host::WifiClearCapabilities();
        ASSERT_NO_FATAL_FAILURE(Unplug());
    }
}

TEST_F(CapsTest, ChipsWith160MHzAndTheOneWithout6GHz)
{
    SetConfig("Config_6G", 1);
    ASSERT_NO_FATAL_FAILURE(AddDevice(0x3502));
    // This chip's firmware settings are reached directly, not through Unified() as for 0x3602.
    Ram().Settings().capabilities.sixGhz = 1;
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    ASSERT_EQ(Adapter()->Only24G, 0);
    ASSERT_EQ(Adapter()->Cap.SixGCapable, 1);
    WifiCapabilitiesRecord r = Report();
    // Asserted because the pointers are dereferenced in the next lines.
    ASSERT_NE(Band(r, 2), nullptr);
    ASSERT_NE(Band(r, 5), nullptr);
    EXPECT_EQ(Band(r, 2)->widths, (std::vector<uint32_t>{20, 40, 80, 160}));
    // With the same "Config_6G" of 1 the 0x3602 chip stops at 80 MHz; this one reports 160 MHz.
    EXPECT_EQ(Band(r, 5)->widths, (std::vector<uint32_t>{20, 40, 80, 160}));
    EXPECT_EQ(PhyTypes(r), (std::vector<uint32_t>{5, 4, 6, 7, 8, 10}));  // second generation: HE, no EHT
    EXPECT_EQ(Band(r, 1)->widths, (std::vector<uint32_t>{20, 40}));

    // The chip without 6 GHz, though its firmware says 6 GHz.
    QZCxFreeBandCapabilityLists(Adapter());
    ASSERT_NO_FATAL_FAILURE(Unplug());
    ASSERT_NO_FATAL_FAILURE(AddDevice(0x3504));
    Ram().Settings().capabilities.sixGhz = 1;
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    // The adapter did take over the firmware's claim, so the missing band 5 below follows from the
    // chip and not from the report.
    ASSERT_EQ(Adapter()->Cap.SixGCapable, 1);
    r = Report();
    EXPECT_NE(Band(r, 2), nullptr);
    EXPECT_EQ(Band(r, 5), nullptr);
}

TEST_F(CapsTest, TheTwoPointFourBandListsTheAdaptersChannels)
{
    StartChip(0x3602);
    // The list DomainBuildChannelList makes from the country's plan runs band by band in order; this
    // mixed list (a 5 GHz channel between 2.4 GHz ones) is no plan's, so it is written.
    const DOMAIN_CHANNEL_ENTRY list[] = {{1, BAND_24G, 0, 0}, {36, BAND_5G, 0, 0}, {6, BAND_24G, 0, 0},
                                         {14, BAND_24G, 0, 0}};
    // The list and its count belong together; the entries are copied first and the count then
    // covers exactly those four.
    std::memcpy(Adapter()->Country.ChannelList, list, sizeof(list));
    Adapter()->Country.ChannelListCount = 4;
    WifiCapabilitiesRecord r = Report();
    const auto* b = Band(r, 1);
    ASSERT_NE(b, nullptr);
    // The 5 GHz entry is skipped without ending the walk, so channels 6 and 14 behind it are still
    // found.
    ASSERT_EQ(b->channels.size(), 3u);
    // Channels 1 and 6 follow 2407 + 5 * n (2412, 2437). Channel 14 does not: the formula would
    // give 2477, but its centre is 2484.
    EXPECT_EQ(b->channels[0].ChannelCenterFrequency, 2412u);
    EXPECT_EQ(b->channels[1].ChannelCenterFrequency, 2437u);
    EXPECT_EQ(b->channels[2].ChannelCenterFrequency, 2484u);
}

TEST_F(CapsTest, ChannelListFrequenciesAndTheCountLimit)
{
    StartChip(0x3602);
    // Written: no country plan gives 6 GHz channel 2 or 5 GHz channel 183 (DomainBuildChannelList), and
    // the generator's frequency of a number outside the band is the point of the test.
    const DOMAIN_CHANNEL_ENTRY list[] = {{1, BAND_6G, 0, 0},   {37, BAND_6G, 0, 0},  {233, BAND_6G, 0, 0},
                                         {165, BAND_5G, 0, 0}, {183, BAND_5G, 0, 0}, {2, BAND_6G, 0, 0}};
    std::memcpy(Adapter()->Country.ChannelList, list, sizeof(list));
    Adapter()->Country.ChannelListCount = 6;
    WIFI_CHANNEL_MAPPING_ENTRY out[8]{};
    // Four of the six entries are 6 GHz, in list order 1, 37, 233, 2. The frequency is 5950 + 5 *
    // n, so 37 gives 6135.
    ASSERT_EQ(WdiGeneratorSupportedChannelList(Adapter(), out, 8, 5), 4u);
    EXPECT_EQ(out[0].ChannelCenterFrequency, 5955u);
    EXPECT_EQ(out[1].ChannelCenterFrequency, 6135u);
    EXPECT_EQ(out[2].ChannelCenterFrequency, 7115u);
    EXPECT_EQ(out[3].ChannelCenterFrequency, 6135u);  // not a 6 GHz channel number
    // Each call fills the array from its start, so these two entries replace the first two of the
    // call before.
    ASSERT_EQ(WdiGeneratorSupportedChannelList(Adapter(), out, 8, 2), 2u);
    EXPECT_EQ(out[0].ChannelCenterFrequency, 5825u);
    // Channel 183 has no frequency in the 5 GHz table and gets the fallback 2412, as channel 2 got
    // 6135 in the 6 GHz band.
    EXPECT_EQ(out[1].ChannelCenterFrequency, 2412u);
    // Four entries match but the array is said to hold two: the walk stops at the limit and
    // returns what it wrote.
    EXPECT_EQ(WdiGeneratorSupportedChannelList(Adapter(), out, 2, 5), 2u);
    EXPECT_EQ(DomainGetChannelCountByBand(Adapter(), 5), 4u);
    // A band number without entries counts zero; it is no error.
    EXPECT_EQ(DomainGetChannelCountByBand(Adapter(), 3), 0u);
    Adapter()->Country.ChannelListCount = 0;
}

TEST_F(CapsTest, SettersRefuseARecordNotFilledAndAMissingDevice)
{
    StartChip(0x3602);
    // The band lists cannot be allocated: the band record is not filled.
    kshim::host::FaultArmRequest("pool", "ZVA0", 1);
    // Init's result is not looked at here: the failed allocation shows in BandReady, which the
    // band setter then goes by.
    QZCxInitWiFiCapabilities(device_->Handle());
    // The fault must be gone before the second Init, which has to succeed with the same
    // allocation.
    kshim::host::FaultClearAll();
    EXPECT_EQ(Adapter()->WifiCaps.BandReady, 0);
    EXPECT_EQ(QZCxSetBandCapabilities(device_->Handle()), STATUS_UNSUCCESSFUL);
    QZCxInitWiFiCapabilities(device_->Handle());
    EXPECT_EQ(QZCxSetBandCapabilities(device_->Handle()), STATUS_SUCCESS);
    EXPECT_EQ(QZCxSetPhyCapabilities(nullptr), STATUS_INVALID_PARAMETER);
    // Freed lists leave no band record to report.
    QZCxFreeBandCapabilityLists(Adapter());
    // After the lists are freed, Init has to run again before the band record can be reported.
    EXPECT_EQ(QZCxSetBandCapabilities(device_->Handle()), STATUS_UNSUCCESSFUL);
}

TEST_F(CapsTest, ARefusedReportFailsTheFirstPowerUp)
{
    ASSERT_NO_FATAL_FAILURE(AddDevice(0x3602));
    // Armed after the add and before the start, so it hits the band report of the first power-up,
    // the third of the five.
    kshim::host::FaultArm("wifi.setcapabilities", "band", 1, STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(os_.Start(device_), STATUS_INVALID_DEVICE_STATE);
    WifiCapabilitiesRecord r = kshim::host::WifiCapabilitiesOf(device_->Handle());
    const std::vector<std::string> order(r.order.begin(), r.order.end());
    // The refused record is not kept and the ones after it (phy, wifidirect) are not tried. The
    // start hands the setter's status up unchanged.
    EXPECT_EQ(order, (std::vector<std::string>{"device", "station"}));
}

}  // namespace
