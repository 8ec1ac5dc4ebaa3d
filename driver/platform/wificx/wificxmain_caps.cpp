// The capabilities the first power-up reports to WiFiCx: the device, station, band, PHY and Wi-Fi
// Direct records, filled once into the adapter, and their five setters.
#include <cstring>

#include "Common/cnm.h"
#include "Common/dot11_algo.h"
#include "Common/rlm.h"
#include "hal/common/hal_chip.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Builds the capability records for WiFiCx in the adapter's WifiCaps and hands each one over on
// request. QZCxInitWiFiCapabilities fills them in a fixed order from chip facts, registry settings
// and the constant tables below, and raises a ready byte after each. The setters go through
// Report, which refuses a record whose ready byte is still 0, so the fill has to run first. The
// records hold pointers rather than copies: to the constant tables, to arrays inside WifiCaps, and
// to allocated band lists that stay in place until QZCxFreeBandCapabilityLists releases them.
constexpr DOT11_AUTH_CIPHER_PAIR kUnicastPairs[] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},      {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},      {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},       {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP40},    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP},     {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_TKIP},        {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_CCMP},
    {WDI_AUTH_ALGO_WPA3_SAE, DOT11_CIPHER_ALGO_CCMP},       {WDI_AUTH_ALGO_OWE, DOT11_CIPHER_ALGO_CCMP},        {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_CCMP},    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_TKIP},       {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP},   {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},    {DOT11_AUTH_ALGO_WPA3_ENT, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_WPA3_ENT, DOT11_CIPHER_ALGO_TKIP},   {DOT11_AUTH_ALGO_WPA3_ENT_192, WDI_CIPHER_ALGO_GCMP_256},
};
// A pair takes 8 bytes, so 20 pairs make 160. A pair added to or removed from the table changes
// this number and the total of 484 asserted for the station record.
static_assert(sizeof(kUnicastPairs) == 160, "20 unicast pairs");

// Holds the unicast pairs plus WEP40 and WEP104 for WPA, WPA_PSK, RSNA and RSNA_PSK, which is 8
// more: 20 + 8 = 28. A group key has to suit the oldest station in a network, so its cipher can be
// weaker than the pairwise one.
constexpr DOT11_AUTH_CIPHER_PAIR kMulticastDataPairs[] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE},     {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP40},    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP},      {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP40},  {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_80211_SHARED_KEY, DOT11_CIPHER_ALGO_WEP},    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_WEP40},     {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_TKIP},      {DOT11_AUTH_ALGO_WPA, DOT11_CIPHER_ALGO_CCMP},      {WDI_AUTH_ALGO_WPA3_SAE, DOT11_CIPHER_ALGO_CCMP},
    {WDI_AUTH_ALGO_OWE, DOT11_CIPHER_ALGO_CCMP},      {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_WEP40},  {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_WEP104},
    {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_TKIP},   {DOT11_AUTH_ALGO_WPA_PSK, DOT11_CIPHER_ALGO_CCMP},   {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_WEP40},
    {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_WEP104},   {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_TKIP},     {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_CCMP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_WEP40}, {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_WEP104}, {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP},  {DOT11_AUTH_ALGO_WPA3_ENT, DOT11_CIPHER_ALGO_CCMP},  {DOT11_AUTH_ALGO_WPA3_ENT, DOT11_CIPHER_ALGO_TKIP},
    {DOT11_AUTH_ALGO_WPA3_ENT_192, WDI_CIPHER_ALGO_GCMP_256},
};
static_assert(sizeof(kMulticastDataPairs) == 224, "28 multicast data pairs");

// These are integrity ciphers for group-addressed management frames, which is why no encryption
// cipher appears here.
constexpr DOT11_AUTH_CIPHER_PAIR kMulticastMgmtPairs[] = {
    {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_BIP}, {DOT11_AUTH_ALGO_RSNA, DOT11_CIPHER_ALGO_BIP}, {DOT11_AUTH_ALGO_WPA3_ENT, DOT11_CIPHER_ALGO_BIP},
    {DOT11_AUTH_ALGO_WPA3_ENT_192, WDI_CIPHER_ALGO_BIP_GMAC_256},
};
static_assert(sizeof(kMulticastMgmtPairs) == 32, "4 management pairs");

// FillWifiDirect reports this one table twice, as the unicast and as the multicast list, and
// therefore counts its 24 bytes twice in the record size.
constexpr DOT11_AUTH_CIPHER_PAIR kWfdPairs[] = {
    {DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_NONE}, {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_TKIP}, {DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP}};

// The station record's size: its fixed part and the three algorithm lists.
constexpr ULONG kStationRecordSize = 68 + sizeof(kUnicastPairs) + sizeof(kMulticastDataPairs) + sizeof(kMulticastMgmtPairs);
// The sum is 68 + 160 + 224 + 32 = 484. The lists count towards the size although the record only
// points at them.
static_assert(kStationRecordSize == 484, "the station record is 484 bytes");
constexpr ULONG kDeviceRecordSize = 280;
constexpr ULONG kWifiDirectFixedSize = 80;

// PHY types of the OS.

constexpr UCHAR kChannels5G[] = {32,  34,  36,  38,  40,  42,  44,  46,  48,  52,  56,  60,  64,  68,
                                 96,  100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149,
                                 151, 153, 155, 157, 159, 161, 163, 165, 167, 169, 171, 173, 175, 177};
// Each channel is one byte, so sizeof is also the number of channels. FillBands relies on that
// when it passes sizeof(kChannels5G) as the channel count; with a wider element type that count
// would be too large.
static_assert(sizeof(kChannels5G) == 42, "42 channels of 5 GHz");
// Channels run in steps of 4 from 1, so the last index, 58, gives 1 + 4 * 58 = 233.
constexpr ULONG kChannels6GCount = 59;  // 1, 5, ... 233

// Rates are in units of 500 kbit/s, as in 802.11 rate elements: 2 is 1 Mbit/s, 11 is 5.5 Mbit/s,
// and 108 in the next table is 54 Mbit/s.
constexpr USHORT kRatesHrDsss[] = {2, 4, 11, 22};
constexpr USHORT kRatesOfdm[] = {12, 18, 24, 36, 48, 72, 96, 108};
// Joins the two tables above, HR/DSSS rates first. A rate changed in one of them has to be changed
// here as well.
constexpr USHORT kRatesAll[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
constexpr USHORT kRateFlags = 6;

// The version text reported before any firmware was loaded.
constexpr char kNoFirmwareVersion[15] = "Qzlwl6";

enum class Generation { Older, Second, Third };

// Reduces the chip generation to the three cases that matter here. A generation that is neither
// second nor third lands in Older, and so is reported without HE.
Generation GenerationOf(USHORT deviceId)
{
    switch (HalDeviceGeneration(deviceId)) {
    case CHIP_GENERATION_THIRD:
        return Generation::Third;
    case CHIP_GENERATION_SECOND:
        return Generation::Second;
    default:
        return Generation::Older;
    }
}

// A list of `count` elements of `size` bytes from the tagged allocator; none for an empty list.
bool AllocateList(PMP_ADAPTER adapter, PVOID* list, ULONG count, ULONG size)
{
    *list = nullptr;
    // An empty list counts as success with a null pointer, so false from here means only that the
    // allocator failed.
    if (count == 0) {
        return true;
    }
    return NT_SUCCESS(PlatformAllocateMemory(adapter, list, count * size, TAG_ZVA0));
}

void FillDevice(PMP_ADAPTER adapter, WIFI_DEVICE_CAPABILITIES& d)
{
    // Fields not set below are reported as zero, and the zeroes also end the version text after
    // the 14-byte copy.
    std::memset(&d, 0, sizeof(d));
    d.Size = kDeviceRecordSize;
    d.HardwareRadioState = TRUE;
    d.SoftwareRadioState = TRUE;
    // The time stamp of the loaded firmware serves as the version, so the text depends on whether
    // firmware is already down when the record is filled. The fallback copies all 15 bytes of its
    // array, including the zeroes after the text.
    if (adapter->FwDownloaded != 0) {
        std::memcpy(d.FirmwareVersion, adapter->FwFiles.FwTimeStamp, 14);
    } else {
        std::memcpy(d.FirmwareVersion, kNoFirmwareVersion, sizeof(kNoFirmwareVersion));
    }
    d.ActionFramesSupported = TRUE;
    // One byte carries both stream counts, receive in the low four bits and transmit in the high
    // four: 0x23 gives 3 receive and 2 transmit streams.
    d.NumRxStreams = static_cast<UCHAR>(adapter->Cap.ChipStreams & 0x0F);
    d.NumTxStreams = static_cast<UCHAR>(adapter->Cap.ChipStreams >> 4);
    d.Support_eCSA = FALSE;
    d.MACAddressRandomization = TRUE;
    // The mask covers the two lowest bits of the first address byte, which in a MAC address are
    // the group bit and the locally administered bit.
    d.MACAddressRandomizationMask[0] = 0x03;
    d.BluetoothCoexistenceSupport = FALSE;
    d.SupportsNonWdiOidRequests = FALSE;
    // Only the exact value 1 turns this on; any other nonzero setting reports FALSE.
    d.FastTransitionSupported = adapter->RegistryBlock.FastTransition == 1 ? TRUE : FALSE;
    d.MU_MIMOSupported = TRUE;
    d.BSSTransitionSupported = TRUE;
    d.SAEAuthenticationSupported = TRUE;
    d.MBOSupported = TRUE;
    d.BeaconReportsImplemented = FALSE;
}

void FillStation(PMP_ADAPTER adapter, WIFI_STATION_CAPABILITIES& s)
{
    std::memset(&s, 0, sizeof(s));
    // The setting is read once into a local, so the three fields derived from it agree even if it
    // changes meanwhile. Bit 0 drives both FIPS fields and bit 1 drives MFP: a value of 2 reports
    // MFP without FIPS.
    ULONG hlk = ReadOnce(adapter->RegistryBlock.Hlk_feature_optional);
    s.Size = kStationRecordSize;
    s.ScanSSIDListSize = 4;
    s.DesiredSSIDListSize = 1;
    s.PrivacyExemptionListSize = 32;
    s.KeyMappingTableSize = 64;
    s.DefaultKeyTableSize = 4;
    s.WEPKeyValueMaxLength = 13;
    s.MaxNumPerSTA = 12;
    s.SupportedQOSFlags = 1;
    s.HostFIPSModeImplemented = (hlk & 0x1) != 0;
    s.MFPCapable = (hlk & 0x2) != 0;
    s.AutoPowerSaveMode = TRUE;
    s.BSSListCachemanagement = TRUE;
    s.ConnectBSSSelectionOverride = TRUE;
    // The list size is also the switch: with NLOEnable at 0 the OS is told there is room for no
    // offloaded network.
    s.MaxNetworkOffloadListSize = adapter->RegistryBlock.NLOEnable != 0 ? 10 : 0;
    s.HostFIPSModeFlag2 = (hlk & 0x1) != 0;
    s.NumSupportedUnicastAlgorithms = ARRAYSIZE(kUnicastPairs);
    // The three lists are constant tables with static lifetime, so the record can keep pointing at
    // them and nothing has to be freed.
    s.UnicastAlgorithmsList = kUnicastPairs;
    s.NumSupportedMulticastDataAlgorithms = ARRAYSIZE(kMulticastDataPairs);
    s.MulticastDataAlgorithmsList = kMulticastDataPairs;
    s.NumSupportedMulticastMgmtAlgorithms = ARRAYSIZE(kMulticastMgmtPairs);
    s.MulticastMgmtAlgorithmsList = kMulticastMgmtPairs;
}

// The channel widths of a band the OS is told: 20 and 40 MHz in 2.4 GHz; in 5 and 6 GHz 20, 40 and 80
// MHz, 160 MHz on the chips that list it, and 160 and 320 MHz as far as the station's own elements
// announce them (the widest bandwidth of the band for the station port, which also bounds its links),
// 320 only while EHT is reported: the OS is not told less than the links use.
ULONG WidthCountOf(PMP_ADAPTER adapter, ULONG bandId)
{
    if (bandId == WIFI_BAND_ID_2G) {
        return 2;
    }
    // The 2.4 GHz band has already returned, so any band other than 5 GHz is looked up as 6 GHz
    // here.
    const UCHAR widest = cnmGetMaxBwByBand(adapter, adapter->PortList[0], bandId == WIFI_BAND_ID_5G ? RLM_BAND_5G : RLM_BAND_6G);
    if (widest == MAX_BW_320 && bandId == WIFI_BAND_ID_6G && adapter->RegistryBlock.bHideWiFi7CapOS == 0) {
        return 5;
    }
    // The condition groups as (widest or chip fact) ? 4 : 3, so either one is enough to add 160
    // MHz.
    return widest >= MAX_BW_160 || HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_WIDE_160) ? 4 : 3;
}

// One band entry: its PHY types, channels and widths into allocated lists; false on an allocation
// failure (what was allocated stays for QZCxFreeBandCapabilityLists).
bool FillBand(PMP_ADAPTER adapter, ULONG bandId, const ULONG* phyTypes, ULONG phyCount, ULONG channelCount,
              WIFI_BAND_INFO& info, WIFI_CAPS_BAND_LISTS& lists)
{
    // WidthCountOf returns at most 5, the length of this table, so the copy below stays inside it.
    // A further width needs a change in both places.
    static constexpr ULONG kWidths[] = {20, 40, 80, 160, 320};
    const ULONG widthCount = WidthCountOf(adapter, bandId);
    // The pointers land in lists one by one, and a failure stops at the first list that could not
    // be had. The counts are written only after all three allocations have succeeded.
    if (!AllocateList(adapter, reinterpret_cast<PVOID*>(&lists.PhyTypes), phyCount, sizeof(ULONG)) ||
        !AllocateList(adapter, reinterpret_cast<PVOID*>(&lists.Channels), channelCount,
                      sizeof(WIFI_CHANNEL_MAPPING_ENTRY)) ||
        !AllocateList(adapter, reinterpret_cast<PVOID*>(&lists.Widths), widthCount, sizeof(ULONG))) {
        return false;
    }
    lists.PhyTypeCount = phyCount;
    std::memcpy(lists.PhyTypes, phyTypes, phyCount * sizeof(ULONG));
    lists.WidthCount = widthCount;
    std::memcpy(lists.Widths, kWidths, widthCount * sizeof(ULONG));
    if (bandId == WIFI_BAND_ID_2G) {
        // For 2.4 GHz channelCount is the capacity handed to the generator, and the number it
        // returns is what gets stored and reported. The other two bands fill exactly channelCount
        // entries.
        lists.ChannelCount = WdiGeneratorSupportedChannelList(adapter, lists.Channels, channelCount, WIFI_BAND_ID_2G);
    } else if (bandId == WIFI_BAND_ID_5G) {
        for (ULONG i = 0; i < channelCount; ++i) {
            // The centre frequency in MHz is 5000 plus 5 per channel number: channel 36 gives 5180
            // and channel 177 gives 5885.
            lists.Channels[i] = {kChannels5G[i], 5000u + 5u * kChannels5G[i]};
        }
        lists.ChannelCount = channelCount;
    } else {
        for (ULONG i = 0; i < channelCount; ++i) {
            ULONG channel = 1 + 4 * i;
            // The 6 GHz numbering starts from 5950 MHz: channel 1 gives 5955 and channel 233 gives
            // 7115.
            lists.Channels[i] = {channel, 5950u + 5u * channel};
        }
        lists.ChannelCount = channelCount;
    }
    std::memset(&info, 0, sizeof(info));
    info.BandID = bandId;
    info.BandState = TRUE;
    info.NumValidPhyTypes = lists.PhyTypeCount;
    // The entry borrows the allocated lists, so they must stay allocated for as long as the band
    // record may be reported.
    info.ValidPhyTypeList = lists.PhyTypes;
    info.NumValidChannelTypes = lists.ChannelCount;
    info.ValidChannelTypes = lists.Channels;
    info.NumChannelWidths = lists.WidthCount;
    info.ChannelWidthList = lists.Widths;
    return true;
}

// Adds the bands in the order 2.4, 5 and 6 GHz, with count as the shared index into Bands and
// BandLists, so entry i of one belongs to entry i of the other. On a failure it returns before the
// band record is written, and the lists of earlier bands stay allocated until the next free.
bool FillBands(PMP_ADAPTER adapter, WIFI_CAPABILITY_RECORDS& caps)
{
    Generation generation = GenerationOf(adapter->DeviceId);
    bool newer = generation != Generation::Older;
    // Hiding Wi-Fi 7 in the registry drops EHT from the 2.4 and 5 GHz entries even on a
    // third-generation chip.
    bool eht = generation == Generation::Third && adapter->RegistryBlock.bHideWiFi7CapOS == 0;
    bool has5G = adapter->Only24G == 0;
    ULONG count = 0;
    ULONG bytes = 0;

    // Six places are exactly enough: four fixed types plus HE and EHT. The 5 GHz array is sized
    // the same way, three plus two.
    ULONG phy2G[6] = {PHY_TYPE_HRDSSS, PHY_TYPE_ERP, PHY_TYPE_HT, PHY_TYPE_VHT};
    ULONG n = 4;
    if (newer) {
        phy2G[n++] = PHY_TYPE_HE;
    }
    if (eht) {
        phy2G[n++] = PHY_TYPE_EHT;
    }
    if (!FillBand(adapter, WIFI_BAND_ID_2G, phy2G, n, DomainGetChannelCountByBand(adapter, WIFI_BAND_ID_2G), caps.Bands[count], caps.BandLists[count])) {
        return false;
    }
    ++count;
    if (has5G) {
        ULONG phy5G[5] = {PHY_TYPE_OFDM, PHY_TYPE_HT, PHY_TYPE_VHT};
        n = 3;
        if (newer) {
            phy5G[n++] = PHY_TYPE_HE;
        }
        if (eht) {
            phy5G[n++] = PHY_TYPE_EHT;
        }
        if (!FillBand(adapter, WIFI_BAND_ID_5G, phy5G, n, sizeof(kChannels5G), caps.Bands[count],
                      caps.BandLists[count])) {
            return false;
        }
        ++count;
    }
    // The 6 GHz band needs all of these at once: a chip newer than Older that is not marked as
    // lacking the band, 5 GHz in use, bit 0 of Config_6G, and the capability flag in Cap. A device
    // limited to 2.4 GHz therefore never reports 6 GHz.
    if (newer && !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_NO_6GHZ) && has5G && (adapter->RegistryBlock.Config_6G & 0x1) != 0 &&
        adapter->Cap.SixGCapable != 0) {
        ULONG phy6G[3] = {PHY_TYPE_OFDM, PHY_TYPE_HE};
        n = 2;
        if (adapter->RegistryBlock.bHideWiFi7CapOS == 0) {
            phy6G[n++] = PHY_TYPE_EHT;
        }
        if (!FillBand(adapter, WIFI_BAND_ID_6G, phy6G, n, kChannels6GCount, caps.Bands[count],
                      caps.BandLists[count])) {
            return false;
        }
        ++count;
    }
    // Adds up the list bytes from the stored counts, so 2.4 GHz contributes the channels actually
    // written, not the capacity that was allocated.
    for (ULONG i = 0; i < count; ++i) {
        const WIFI_CAPS_BAND_LISTS& l = caps.BandLists[i];
        bytes += l.PhyTypeCount * sizeof(ULONG) + l.ChannelCount * sizeof(WIFI_CHANNEL_MAPPING_ENTRY) +
                 l.WidthCount * sizeof(ULONG);
    }
    // The size covers the record, its band entries and all their lists, as if they lay in one
    // block, although they are reached through pointers.
    caps.Band.Size = sizeof(WIFI_BAND_CAPABILITIES) + count * sizeof(WIFI_BAND_INFO) + bytes;
    caps.Band.NumBands = count;
    caps.Band.BandInfoList = caps.Bands;
    return true;
}

// Appends at caps.Phys[count] and advances the caller's count, without a bounds check. FillPhys
// adds at most seven entries, so a further PHY type needs room in Phys, and a longer rate table
// needs room in DataRateList.
void AddPhy(WIFI_CAPABILITY_RECORDS& caps, ULONG& count, ULONG type, const USHORT* rates, ULONG rateCount)
{
    WIFI_PHY_INFO& info = caps.Phys[count++];
    std::memset(&info, 0, sizeof(info));
    info.PhyType = type;
    info.NumDataRateEntries = rateCount;
    for (ULONG i = 0; i < rateCount; ++i) {
        info.DataRateList[i] = {kRateFlags, rates[i]};
    }
}

// Lists each PHY type once for the whole device, while FillBands lists types per band. The two
// apply the generation and registry tests separately, so a new PHY type has to be added in both.
void FillPhys(PMP_ADAPTER adapter, WIFI_CAPABILITY_RECORDS& caps)
{
    Generation generation = GenerationOf(adapter->DeviceId);
    ULONG count = 0;
    AddPhy(caps, count, PHY_TYPE_HRDSSS, kRatesHrDsss, ARRAYSIZE(kRatesHrDsss));
    // OFDM is the 5 GHz form of these rates, so a device limited to 2.4 GHz leaves it out; ERP
    // carries the same rates in 2.4 GHz.
    if (adapter->Only24G == 0) {
        AddPhy(caps, count, PHY_TYPE_OFDM, kRatesOfdm, ARRAYSIZE(kRatesOfdm));
    }
    for (ULONG type : {PHY_TYPE_ERP, PHY_TYPE_HT, PHY_TYPE_VHT}) {
        AddPhy(caps, count, type, kRatesAll, ARRAYSIZE(kRatesAll));
    }
    if (generation != Generation::Older) {
        AddPhy(caps, count, PHY_TYPE_HE, kRatesAll, ARRAYSIZE(kRatesAll));
    }
    if (generation == Generation::Third && adapter->RegistryBlock.bHideWiFi7CapOS == 0) {
        AddPhy(caps, count, PHY_TYPE_EHT, kRatesAll, ARRAYSIZE(kRatesAll));
    }
    caps.Phy.Size = sizeof(WIFI_PHY_CAPABILITIES) + count * sizeof(WIFI_PHY_INFO);
    caps.Phy.NumPhyTypes = count;
    caps.Phy.PhyInfoList = caps.Phys;
}

void FillWifiDirect(PMP_ADAPTER adapter, WIFI_CAPABILITY_RECORDS& caps)
{
    WIFI_WIFI_DIRECT_CAPABILITIES& w = caps.WifiDirect;
    std::memset(&w, 0, sizeof(w));
    bool fixed = (adapter->RegistryBlock.CertReg & CERT_REG_FIXED_ADDRESS) != 0;
    // Both algorithm lists are the same 24-byte table, so the fixed 80 bytes grow by 48, plus one
    // MAC address length for each reported address.
    w.Size = kWifiDirectFixedSize + 2 * sizeof(kWfdPairs) + WIFI_MAC_ADDRESS_LENGTH * WIFI_CAPS_WFD_ADDRESSES_REPORTED;
    w.ConcurrencyCounts[0] = 2;
    w.ConcurrencyCounts[1] = 1;
    w.ConcurrencyCounts[2] = 2;
    w.ConcurrencyCounts[3] = 1;
    w.Flag9 = 1;
    // The third argument tells the addresses apart: 2 here, and 3 upwards for the interface
    // addresses below.
    Ndis6CommonGetNewMacAddress(adapter, nullptr, 2, 4, w.DeviceAddress);
    // Under the certification setting the last three bytes become fixed while the first three stay
    // as generated. Only the device address is affected; the interface addresses keep their
    // generated values.
    if (fixed) {
        w.DeviceAddress[3] = 0xAA;
        w.DeviceAddress[4] = 0xBB;
        w.DeviceAddress[5] = 0xCC;
    }
    w.Value0 = 2;
    w.Byte0 = 8;
    w.MaxLength = 2048;
    w.Byte1 = 1;
    // The counts are written into the adapter's own array first and then copied, so
    // WfdStationCounts must be at least as large as the record's field.
    N6SetStaCapabilityCounts(caps.WfdStationCounts);
    std::memcpy(w.StationCounts, caps.WfdStationCounts, sizeof(w.StationCounts));
    w.NumUnicastAlgorithms = ARRAYSIZE(kWfdPairs);
    w.UnicastAlgorithmsList = kWfdPairs;
    w.NumMulticastAlgorithms = ARRAYSIZE(kWfdPairs);
    w.MulticastAlgorithmsList = kWfdPairs;
    for (UCHAR i = 0; i < WIFI_CAPS_WFD_ADDRESSES; ++i) {
        Ndis6CommonGetNewMacAddress(adapter, nullptr, static_cast<UCHAR>(3 + i), 4, caps.WfdInterfaceAddresses[i]);
    }
    // The loop fills WIFI_CAPS_WFD_ADDRESSES entries, but the OS is told this separate count,
    // which must not exceed the length of the array.
    w.InterfaceAddressCount = WIFI_CAPS_WFD_ADDRESSES_REPORTED;
    w.InterfaceAddressList = caps.WfdInterfaceAddresses;
}

// The adapter of the device and its record's ready byte: 0xC000000D without an adapter, 0xC0000001
// for a record not filled.
template <class Setter, class Record>
NTSTATUS Report(WDFDEVICE device, PCSTR name, UCHAR WIFI_CAPABILITY_RECORDS::*ready, Record WIFI_CAPABILITY_RECORDS::*record,
                Setter setter)
{
    PMP_ADAPTER adapter = device != nullptr ? QZCxGetAdapter(device) : nullptr;
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The member pointers choose the record and its ready byte. The compiler ties the record type
    // to the setter, but every ready byte is a UCHAR, so a mismatched ready byte would compile and
    // test the wrong record.
    if (adapter->WifiCaps.*ready == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "%s capabilities not ready", name);
        return STATUS_UNSUCCESSFUL;
    }
    // The framework receives the address of the record inside the adapter, and its status goes
    // back to the caller unchanged after logging.
    NTSTATUS status = setter(device, &(adapter->WifiCaps.*record));
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "%s capabilities refused: 0x%08X", name, static_cast<unsigned>(status));
    }
    return status;
}

}  // namespace

// Returns nothing, so a failed fill shows only in the log and later as STATUS_UNSUCCESSFUL from
// the setters.
VOID QZCxInitWiFiCapabilities(WDFDEVICE device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    WIFI_CAPABILITY_RECORDS& caps = adapter->WifiCaps;
    // A second report starts from empty lists.
    QZCxFreeBandCapabilityLists(adapter);
    // All ready bytes are cleared before any record is touched, so a fill that stops early cannot
    // leave a record from an earlier run marked as ready.
    caps.DeviceReady = caps.StationReady = caps.BandReady = caps.PhyReady = caps.WifiDirectReady = 0;

    FillDevice(adapter, caps.Device);
    caps.DeviceReady = 1;
    FillStation(adapter, caps.Station);
    caps.StationReady = 1;
    // Running out of memory here ends the fill: device and station stay reportable, while band,
    // PHY and Wi-Fi Direct are refused. Lists already allocated wait for the next
    // QZCxFreeBandCapabilityLists.
    if (!FillBands(adapter, caps)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "band capability lists not allocated");
        return;
    }
    caps.BandReady = 1;
    FillPhys(adapter, caps);
    caps.PhyReady = 1;
    FillWifiDirect(adapter, caps);
    caps.WifiDirectReady = 1;
}

NTSTATUS QZCxSetDeviceCapabilites(WDFDEVICE device)
{
    return Report(device, "device", &WIFI_CAPABILITY_RECORDS::DeviceReady, &WIFI_CAPABILITY_RECORDS::Device,
                  WifiDeviceSetDeviceCapabilities);
}

NTSTATUS QZCxSetStationCapabilities(WDFDEVICE device)
{
    return Report(device, "station", &WIFI_CAPABILITY_RECORDS::StationReady, &WIFI_CAPABILITY_RECORDS::Station,
                  WifiDeviceSetStationCapabilities);
}

// Depends on the allocated lists, so after QZCxFreeBandCapabilityLists it returns
// STATUS_UNSUCCESSFUL until the records are filled again.
NTSTATUS QZCxSetBandCapabilities(WDFDEVICE device)
{
    return Report(device, "band", &WIFI_CAPABILITY_RECORDS::BandReady, &WIFI_CAPABILITY_RECORDS::Band,
                  WifiDeviceSetBandCapabilities);
}

// The PHY record needs no allocation of its own, but it is filled after the bands, so a failed
// band fill makes this call fail too.
NTSTATUS QZCxSetPhyCapabilities(WDFDEVICE device)
{
    return Report(device, "PHY", &WIFI_CAPABILITY_RECORDS::PhyReady, &WIFI_CAPABILITY_RECORDS::Phy,
                  WifiDeviceSetPhyCapabilities);
}

NTSTATUS QZCxSetWiFiDirectCapabilities(WDFDEVICE device)
{
    return Report(device, "Wi-Fi Direct", &WIFI_CAPABILITY_RECORDS::WifiDirectReady,
                  &WIFI_CAPABILITY_RECORDS::WifiDirect, WifiDeviceSetWiFiDirectCapabilities);
}

// Goes through every element of BandLists rather than the first NumBands, because a fill that
// failed halfway leaves lists behind without having set NumBands.
void QZCxFreeBandCapabilityLists(PMP_ADAPTER adapter)
{
    for (WIFI_CAPS_BAND_LISTS& lists : adapter->WifiCaps.BandLists) {
        PlatformFreeMemory(lists.PhyTypes, lists.PhyTypeCount * sizeof(ULONG));
        PlatformFreeMemory(lists.Channels, lists.ChannelCount * sizeof(WIFI_CHANNEL_MAPPING_ENTRY));
        PlatformFreeMemory(lists.Widths, lists.WidthCount * sizeof(ULONG));
        // The reset comes after the frees because the sizes are computed from the counts. It also
        // drops the old pointers, so a second call does not release the same lists again.
        lists = WIFI_CAPS_BAND_LISTS{};
    }
    // The band record points at these lists: it is not reported again until it is filled again.
    adapter->WifiCaps.Band.NumBands = 0;
    adapter->WifiCaps.BandReady = 0;
}
