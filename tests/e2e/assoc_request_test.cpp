// The association request the driver sends, as tshark decodes it from the air: on a second-generation
// chip limited to 80 MHz (0x3501), a second-generation 160 MHz chip (0x3502) and a third-generation
// 320 MHz chip (0x3602), toward a 2.4 GHz HT, a 5 GHz VHT, a 5 GHz HE and a 6 GHz HE/EHT access point
// of a world, each element the request carries for that access point and chip is checked field by
// field against values derived here from the rules the driver follows and IEEE 802.11, and no frame
// of the exchange is malformed or has an error-severity expert note.
//
// The station's settings are the configuration's defaults: "Config_11AC" 0x3F, "Config_11AX" 0x7F7,
// "Config_6G" 0xAB, "Config_11BE" 0x71, "BACapability" 0x0B834040 (bits 19-21 minimum MPDU start
// spacing 0, bit 23 A-MSDU 7935, bits 24-25 SM power save 3, bit 27 20/40 coexistence),
// "TransmitSetting" 0x22D8F9 (short GI, STBC, HT mode 0: no greenfield), "DisableTxRxLdpc" 0; the chip
// reports two streams and both LDPC directions.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "air/access_point.h"
#include "kshim/host/wifi_caps.h"
#include "support/run_command.h"
#include "support/chip_name.h"

namespace {

using Fields = std::map<std::string, std::string>;

// What the chips the request treats differently are.
struct ChipFacts {
    uint16_t id;
    unsigned widest;        // the chip's widest bandwidth code: 2 80 MHz, 3 160 MHz, 5 320 MHz
    unsigned heAmpduExt;    // HE maximum A-MPDU length exponent extension in 5 and 6 GHz: 1 second, 3 third generation
    bool eht;               // third generation: EHT on port 0 in PHY mode 14
    unsigned makerClass;    // the maker vendor element's chip class byte (0: none)
};
constexpr ChipFacts kChips[] = {
    {0x3501, 2, 1, false, 0},
    {0x3502, 3, 1, false, 0},
    {0x3602, 5, 3, true, 1},
};
const ChipFacts& Facts(uint16_t id)
{
    for (const ChipFacts& c : kChips) {
        if (c.id == id) {
            return c;
        }
    }
    return kChips[0];
}

// The widest 5 GHz bandwidth code of a station port: the chip's widest, at most bits 1-3 of
// "Config_11AX" (0x7F7: 3).
unsigned Widest5G(const ChipFacts& c) { return c.widest < 3 ? c.widest : 3; }

uint64_t Number(const std::string& text)
{
    const std::string first = text.substr(0, text.find(','));
    if (first == "True" || first == "true") {
        return 1;
    }
    if (first == "False" || first == "false") {
        return 0;
    }
    if (first.find(':') != std::string::npos) {  // an OUI, as 02:3f:a7
        uint64_t value = 0;
        std::istringstream octets(first);
        for (std::string octet; std::getline(octets, octet, ':');) {
            value = (value << 8) | std::stoull(octet, nullptr, 16);
        }
        return value;
    }
    return std::stoull(first, nullptr, 0);
}

// The comma-separated occurrences of a field.
std::vector<std::string> All(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string v; std::getline(in, v, ',');) {
        out.push_back(v);
    }
    return out;
}

class AssocRequest : public e2e::EndToEnd {
protected:
    // Second-generation chips report the 6 GHz band too, so that every chip meets the 6 GHz access point.
    void BeforeStart(uint16_t deviceId) override
    {
        if (!HalIsThirdGeneration(deviceId)) {
            Ram().Settings().capabilities.sixGhz = 1;
        }
    }

    // The world of one open access point; the station connects to it with the air captured. False when
    // no association request reached the access point.
    bool Associate(const std::string& world, const std::string& ssid, kshim::host::ConnectParameters parameters = {})
    {
        StartIn(GetParam(), world);
        if (HasFatalFailure()) {
            return false;
        }
        pcap_ = root_ + "/assoc_request.pcap";
        std::string error;
        EXPECT_TRUE(world_->StartCapture(pcap_, &error)) << error;
        (void)ScanAndConnect(ssid, parameters);
        world_->StopCapture();
        const auto& aps = world_->AccessPoints();
        return !aps.empty() && aps[0]->GetRecord().assocRequests != 0;
    }

    // The named fields of every frame of the capture, one map per frame, with its type and subtype. One
    // run of tshark reads the whole capture: a run costs more than a second of start-up.
    std::vector<Fields> Decode(std::vector<std::string> names) const
    {
        names.insert(names.begin(), {"wlan.fc.type", "wlan.fc.type_subtype"});
        std::string command = "tshark -r " + pcap_ + " -T fields -E separator=/t";
        for (const std::string& n : names) {
            command += " -e " + n;
        }
        std::vector<Fields> frames;
        std::istringstream lines(qzl_test::RunCommand(command + " 2>/dev/null"));
        for (std::string line; std::getline(lines, line);) {
            Fields f;
            size_t start = 0;
            for (const std::string& n : names) {
                const size_t tab = line.find('\t', start);
                f[n] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                start = tab == std::string::npos ? line.size() : tab + 1;
            }
            frames.push_back(f);
        }
        return frames;
    }

    // The frame's type and subtype (0x0000 association request, 0x0005 probe response, 0x0008 beacon).
    static unsigned Subtype(const Fields& f)
    {
        const std::string& text = f.at("wlan.fc.type_subtype");
        return text.empty() ? 0xFFFFu : static_cast<unsigned>(Number(text));
    }

    // The first association request's fields (`request`) and the access point's own elements, as its
    // first probe response or beacon carries them (`accessPoint`), from one decoding of the capture;
    // every management frame of the exchange is checked for faults.
    void Read(const std::vector<std::string>& request, const std::vector<std::string>& accessPoint)
    {
        std::vector<std::string> names = {"_ws.malformed", "_ws.expert.severity", "wlan.tag.number", "wlan.ext_tag.number"};
        names.insert(names.end(), request.begin(), request.end());
        names.insert(names.end(), accessPoint.begin(), accessPoint.end());
        f_.clear();
        ap_.clear();
        bool requestSeen = false;
        bool accessPointSeen = false;
        for (const Fields& f : Decode(names)) {
            if (f.at("wlan.fc.type") != "0") {
                continue;
            }
            EXPECT_EQ(f.at("_ws.malformed"), "") << "malformed frame of subtype " << f.at("wlan.fc.type_subtype");
            EXPECT_EQ(f.at("_ws.expert.severity").find("8388608"), std::string::npos)
                << "error-severity expert note in a frame of subtype " << f.at("wlan.fc.type_subtype");
            const unsigned subtype = Subtype(f);
            if (subtype == 0x0000 && !requestSeen) {
                requestSeen = true;
                for (const std::string& n : request) {
                    f_[n] = f.at(n);
                }
                f_["wlan.tag.number"] = f.at("wlan.tag.number");
                f_["wlan.ext_tag.number"] = f.at("wlan.ext_tag.number");
            }
            if ((subtype == 0x0005 || subtype == 0x0008) && !accessPointSeen) {
                accessPointSeen = true;
                for (const std::string& n : accessPoint) {
                    ap_[n] = f.at(n);
                }
            }
        }
        EXPECT_TRUE(requestSeen) << "no association request on the air";
        EXPECT_TRUE(accessPointSeen) << "the access point was not heard";
    }

    static unsigned N(const Fields& f, const std::string& name)
    {
        auto it = f.find(name);
        EXPECT_TRUE(it != f.end() && !it->second.empty()) << name << " not decoded";
        return it == f.end() || it->second.empty() ? 0xFFFFFFFFu : static_cast<unsigned>(Number(it->second));
    }
    static bool Has(const Fields& f, const std::string& list, unsigned number)
    {
        for (const std::string& v : All(f.at(list))) {
            if (!v.empty() && Number(v) == number) {
                return true;
            }
        }
        return false;
    }

    // The HT Capabilities element of a request toward an HT access point `ap` (its HT capability
    // fields decoded): the capability information the join's HT agreement gives, the largest A-MPDU
    // length exponent, and the receive MCS set of two streams.
    void ExpectHtCapabilities(const Fields& f, const Fields& ap)
    {
        EXPECT_TRUE(Has(f, "wlan.tag.number", 45));
        EXPECT_EQ(N(f, "wlan.ht.capabilities.ldpccoding"), 1u) << "the chip sends LDPC";
        EXPECT_EQ(N(f, "wlan.ht.capabilities.sm"), 3u) << "SM power save disabled (BACapability bits 24-25)";
        EXPECT_EQ(N(f, "wlan.ht.capabilities.green"), 0u) << "HT mode 0";
        EXPECT_EQ(N(f, "wlan.ht.capabilities.short20"), N(ap, "wlan.ht.capabilities.short20"));
        EXPECT_EQ(N(f, "wlan.ht.capabilities.short40"), N(ap, "wlan.ht.capabilities.short40"));
        EXPECT_EQ(N(f, "wlan.ht.capabilities.txstbc"), N(ap, "wlan.ht.capabilities.rxstbc") != 0 ? 1u : 0u);
        EXPECT_EQ(N(f, "wlan.ht.capabilities.rxstbc"), N(ap, "wlan.ht.capabilities.txstbc") != 0 ? 1u : 0u);
        EXPECT_EQ(N(f, "wlan.ht.capabilities.amsdu"), 1u) << "7935 octets (BACapability bit 23)";
        EXPECT_EQ(N(f, "wlan.ht.ampduparam.maxlength"), 3u) << "65535 octets";
        EXPECT_EQ(N(f, "wlan.ht.ampduparam.mpdudensity"), 0u) << "BACapability bits 19-21";
        EXPECT_EQ(N(f, "wlan.ht.mcsset.rxbitmask.0to7"), 0xFFu);
        EXPECT_EQ(N(f, "wlan.ht.mcsset.rxbitmask.8to15"), 0xFFu) << "two streams";
        EXPECT_EQ(N(f, "wlan.ht.mcsset.rxbitmask.16to23"), 0u);
    }

    // The VHT Capabilities element (VHT capability rules of the 5 GHz band's widest bandwidth W).
    void ExpectVhtCapabilities(const Fields& f, const ChipFacts& chip)
    {
        const unsigned w = Widest5G(chip);
        EXPECT_TRUE(Has(f, "wlan.tag.number", 191));
        EXPECT_EQ(N(f, "wlan.vht.capabilities.maxmpdulength"), 2u) << "11 454 octets";
        EXPECT_EQ(N(f, "wlan.vht.capabilities.supportedchanwidthset"), w == 3 ? 1u : 0u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.rxldpc"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.short80"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.short160"), w >= 3 ? 1u : 0u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.txstbc"), 1u) << "Config_11AC bit 2";
        EXPECT_EQ(N(f, "wlan.vht.capabilities.rxstbc"), 1u) << "Config_11AC bit 3";
        EXPECT_EQ(N(f, "wlan.vht.capabilities.subeamformee"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.beamformee_sts_cap"), 3u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.soundingdimensions"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.mubeamformee"), 1u) << "Config_11AC bit 1";
        EXPECT_EQ(N(f, "wlan.vht.capabilities.maxampdu"), 7u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.rxpatconsist"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.capabilities.txpatconsist"), 1u);
        EXPECT_EQ(N(f, "wlan.vht.mcsset.rxmcsmap.ss1"), 2u) << "MCS 0-9";
        EXPECT_EQ(N(f, "wlan.vht.mcsset.rxmcsmap.ss2"), 2u);
        EXPECT_EQ(N(f, "wlan.vht.mcsset.rxmcsmap.ss3"), 3u) << "not supported";
        EXPECT_EQ(N(f, "wlan.vht.mcsset.txmcsmap.ss2"), 2u);
        EXPECT_EQ(N(f, "wlan.vht.mcsset.rxhighestlonggirate"), 866u);
        EXPECT_EQ(N(f, "wlan.vht.mcsset.txhighestlonggirate"), 866u);
        EXPECT_EQ(N(f, "wlan.vht.ncsset.ext_nss_bw_cap"), chip.widest > 2 ? 1u : 0u)
            << "VHT Extended NSS BW Capable with a VHT bandwidth above 80 MHz";
    }

    // The HE Capabilities element in band 5 or 6 GHz; `wide`: the 160 MHz bit and its map pair.
    void ExpectHeCapabilities(const Fields& f, const ChipFacts& chip, bool wide)
    {
        EXPECT_TRUE(Has(f, "wlan.ext_tag.number", 35));
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mac_cap.htc_he_support"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mac_cap.twt_req_support"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mac_cap.twt_rsp_support"), 0u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mac_cap.max_a_mpdu_len_exp_ext"), chip.heAmpduExt);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.chan_width_set.40_80_in_5ghz"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz"), wide ? 1u : 0u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.ldpc_coding_in_payload"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.su_beamformee"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.beamformee_sts_lte_80mhz"), 3u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_phy_cap.max_nc"), 1u) << "receive paths - 1";
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_1_ss"), 2u) << "MCS 0-11";
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_2_ss"), 2u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_3_ss"), 3u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_ppe_thresholds.nss"), 1u);
        EXPECT_EQ(N(f, "wlan.ext_tag.he_ppe_thresholds.ppet8"), 7u);
        if (wide) {
            EXPECT_EQ(N(f, "wlan.ext_tag.he_mcs_map.max_he_mcs_160_rx_2_ss"), 2u);
        } else {
            EXPECT_EQ(f.at("wlan.ext_tag.he_mcs_map.max_he_mcs_160_rx_2_ss"), "");
        }
    }

    // The fields every request here is read for.
    static std::vector<std::string> Names()
    {
        return {"wlan.fixed.capabilities.ess",
                "wlan.fixed.listen_ival",
                "wlan.ssid",
                "wlan.rmcap.b1",
                "wlan.rmcap.b6",
                "wlan.extcap.b0",
                "wlan.extcap.b19",
                "wlan.extcap.b22",
                "wlan.extcap.b62",
                "wlan.ht.capabilities.ldpccoding",
                "wlan.ht.capabilities.sm",
                "wlan.ht.capabilities.green",
                "wlan.ht.capabilities.short20",
                "wlan.ht.capabilities.short40",
                "wlan.ht.capabilities.txstbc",
                "wlan.ht.capabilities.rxstbc",
                "wlan.ht.capabilities.amsdu",
                "wlan.ht.ampduparam.maxlength",
                "wlan.ht.ampduparam.mpdudensity",
                "wlan.ht.mcsset.rxbitmask.0to7",
                "wlan.ht.mcsset.rxbitmask.8to15",
                "wlan.ht.mcsset.rxbitmask.16to23",
                "wlan.vht.capabilities.maxmpdulength",
                "wlan.vht.capabilities.supportedchanwidthset",
                "wlan.vht.capabilities.rxldpc",
                "wlan.vht.capabilities.short80",
                "wlan.vht.capabilities.short160",
                "wlan.vht.capabilities.txstbc",
                "wlan.vht.capabilities.rxstbc",
                "wlan.vht.capabilities.subeamformee",
                "wlan.vht.capabilities.beamformee_sts_cap",
                "wlan.vht.capabilities.soundingdimensions",
                "wlan.vht.capabilities.mubeamformee",
                "wlan.vht.capabilities.maxampdu",
                "wlan.vht.capabilities.rxpatconsist",
                "wlan.vht.capabilities.txpatconsist",
                "wlan.vht.mcsset.rxmcsmap.ss1",
                "wlan.vht.mcsset.rxmcsmap.ss2",
                "wlan.vht.mcsset.rxmcsmap.ss3",
                "wlan.vht.mcsset.txmcsmap.ss2",
                "wlan.vht.mcsset.rxhighestlonggirate",
                "wlan.vht.mcsset.txhighestlonggirate",
                "wlan.vht.ncsset.ext_nss_bw_cap",
                "wlan.ext_tag.he_mac_cap.htc_he_support",
                "wlan.ext_tag.he_mac_cap.twt_req_support",
                "wlan.ext_tag.he_mac_cap.twt_rsp_support",
                "wlan.ext_tag.he_mac_cap.max_a_mpdu_len_exp_ext",
                "wlan.ext_tag.he_phy_cap.chan_width_set.40_80_in_5ghz",
                "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz",
                "wlan.ext_tag.he_phy_cap.ldpc_coding_in_payload",
                "wlan.ext_tag.he_phy_cap.su_beamformee",
                "wlan.ext_tag.he_phy_cap.beamformee_sts_lte_80mhz",
                "wlan.ext_tag.he_phy_cap.max_nc",
                "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_1_ss",
                "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_2_ss",
                "wlan.ext_tag.he_mcs_map.max_he_mcs_80_rx_3_ss",
                "wlan.ext_tag.he_mcs_map.max_he_mcs_160_rx_2_ss",
                "wlan.ext_tag.he_ppe_thresholds.nss",
                "wlan.ext_tag.he_ppe_thresholds.ppet8",
                "wlan.tag.he_6ghz.cap_inf.b3_b5",
                "wlan.tag.he_6ghz.cap_inf.b6_b7",
                "wlan.tag.he_6ghz.cap_inf.b9b_b10",
                "wlan.tag.he_6ghz.cap_inf.b12",
                "wlan.tag.he_6ghz.cap_inf.b13",
                "wlan.ext_tag.length",
                "wlan.tag.oui",
                "wlan.rsn.gcs.type",
                "wlan.rsn.pcs.type",
                "wlan.rsn.akms.type",
                "wlan.rsn.pmkid.count"};
    }

    // The elements every request carries: RM Enabled Capabilities (link measurement and beacon active
    // measurement), the station vendor element (OUI 02:3F:A7) and the maker vendor element of the
    // chips that send one (OUI 02:C1:9B); no Power Capability without spectrum management.
    void ExpectCommon(const Fields& f, const ChipFacts& chip)
    {
        EXPECT_EQ(N(f, "wlan.fixed.capabilities.ess"), 1u);
        EXPECT_EQ(N(f, "wlan.rmcap.b1"), 1u);
        EXPECT_EQ(N(f, "wlan.rmcap.b6"), 1u);
        EXPECT_FALSE(Has(f, "wlan.tag.number", 33));
        EXPECT_TRUE(Has(f, "wlan.tag.oui", 0x023FA7)) << f.at("wlan.tag.oui");
        EXPECT_EQ(Has(f, "wlan.tag.oui", 0x02C19B), chip.makerClass != 0) << f.at("wlan.tag.oui");
    }

    // A world of one open access point (signal -50 dBm) with these fields; `extra`: more lines of it.
    static std::string OneAccessPoint(const std::string& ssid, const std::string& bssid, const std::string& band,
                                      unsigned channel, unsigned width, const std::string& phy,
                                      const std::string& extra = {})
    {
        std::ostringstream w;
        w << "[[ap]]\nname = \"" << ssid << "\"\nssid = \"" << ssid << "\"\nbssid = \"" << bssid << "\"\nband = \""
          << band << "\"\nchannel = " << channel << "\nwidth = " << width << "\nphy = " << phy << "\nsignal = -50\n"
          << extra;
        return w.str();
    }

    // Connects to the world's access point and decodes what went on the air: the request (f_), the
    // access point's own elements (ap_); then checks what every request carries. False when no
    // association request reached the access point.
    bool Run(const std::string& world, const std::string& ssid, const kshim::host::ConnectParameters& parameters = {})
    {
        if (!Associate(world, ssid, parameters)) {
            return false;
        }
        chip_ = &Facts(GetParam());
        Read(Names(), {"wlan.ht.capabilities.short20", "wlan.ht.capabilities.short40", "wlan.ht.capabilities.txstbc",
                           "wlan.ht.capabilities.rxstbc", "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz",
                           "wlan.vht.op.channelwidth", "wlan.vht.op.channelcenter0", "wlan.vht.op.channelcenter1"});
        ExpectCommon(f_, *chip_);
        return true;
    }

    std::string pcap_;
    const ChipFacts* chip_ = nullptr;
    Fields f_;
    Fields ap_;
};

TEST_P(AssocRequest, TowardAn24GhzHtAccessPoint)
{
    kshim::host::ConnectParameters parameters;
    parameters.extraIes = {221, 5, 0x02, 0xAB, 0x12, 0x34, 0x56};
    E2E_REQUIRE(Run(OneAccessPoint("Ht24", "02:00:00:24:06:09", "2.4", 6, 20, "[\"ht\"]"), "Ht24", parameters),
                "no association request", E2E_CONNECT);
    const Fields& f = f_;
    ExpectHtCapabilities(f, ap_);
    // Extended Capabilities on 2.4 GHz with 20/40 coexistence support (BACapability bit 27): bit 0 set,
    // BSS transition (19) off, bit 22 always, operating mode notification (62) with the port's VHT.
    ASSERT_TRUE(Has(f, "wlan.tag.number", 127));
    EXPECT_EQ(N(f, "wlan.extcap.b0"), 1u);
    EXPECT_EQ(N(f, "wlan.extcap.b19"), 0u);
    EXPECT_EQ(N(f, "wlan.extcap.b22"), 1u);
    EXPECT_EQ(N(f, "wlan.extcap.b62"), 1u);
    // No VHT toward an HT access point on 2.4 GHz, no HE, no EHT.
    EXPECT_FALSE(Has(f, "wlan.tag.number", 191));
    EXPECT_FALSE(Has(f, "wlan.tag.number", 255));
    // The OS's additional element goes out as given.
    EXPECT_TRUE(Has(f, "wlan.tag.oui", 0x02AB12)) << f.at("wlan.tag.oui");
}

TEST_P(AssocRequest, TowardA5GhzVhtAccessPoint)
{
    kshim::host::ConnectParameters parameters;
    parameters.authAlgorithms = {7};   // WPA2-PSK
    parameters.unicastCiphers = {4};   // CCMP
    parameters.multicastCiphers = {4};
    const std::string world = OneAccessPoint("Vht5", "02:00:00:05:24:09", "5", 36, 80, "[\"ht\", \"vht\"]",
                                             "security = \"wpa2-psk\"\npassphrase = \"vht secret\"\n");
    E2E_REQUIRE(Run(world, "Vht5", parameters), "no association request", E2E_CONNECT);
    const Fields& f = f_;
    ExpectHtCapabilities(f, ap_);
    ExpectVhtCapabilities(f, *chip_);
    // Extended Capabilities above channel 14 with VHT: bit 0 (20/40 coexistence) cleared.
    ASSERT_TRUE(Has(f, "wlan.tag.number", 127));
    EXPECT_EQ(N(f, "wlan.extcap.b0"), 0u);
    EXPECT_EQ(N(f, "wlan.extcap.b22"), 1u);
    EXPECT_EQ(N(f, "wlan.extcap.b62"), 1u);
    // RSN of WPA2-PSK with CCMP and no protection: group and pairwise CCMP (4), AKM PSK (2), no PMKID.
    EXPECT_EQ(N(f, "wlan.rsn.gcs.type"), 4u);
    EXPECT_EQ(N(f, "wlan.rsn.pcs.type"), 4u);
    EXPECT_EQ(N(f, "wlan.rsn.akms.type"), 2u);
    EXPECT_EQ(N(f, "wlan.rsn.pmkid.count"), 0u);
    EXPECT_FALSE(Has(f, "wlan.tag.number", 255)) << "no HE toward a VHT access point";
}

TEST_P(AssocRequest, TowardA5GhzHeAccessPoint)
{
    E2E_REQUIRE(Run(OneAccessPoint("He5", "02:00:00:05:95:09", "5", 149, 80, "[\"ht\", \"vht\", \"he\"]"), "He5"),
                "no association request", E2E_CONNECT);
    const Fields& f = f_;
    ExpectHtCapabilities(f, ap_);
    ExpectVhtCapabilities(f, *chip_);
    // The 160 MHz bit of a 160 MHz station goes, unless the access point can do 160 MHz but operates
    // at 80 MHz announced with one centre segment.
    const bool apNarrowed = N(ap_, "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz") == 1 &&
                            N(ap_, "wlan.vht.op.channelwidth") == 1 && N(ap_, "wlan.vht.op.channelcenter0") != 0 &&
                            N(ap_, "wlan.vht.op.channelcenter1") == 0;
    ExpectHeCapabilities(f, *chip_, Widest5G(*chip_) >= 3 && !apNarrowed);
    EXPECT_FALSE(Has(f, "wlan.ext_tag.number", 59)) << "no HE 6 GHz Band Capabilities in 5 GHz";
    EXPECT_FALSE(Has(f, "wlan.ext_tag.number", 108)) << "no EHT toward an HE access point";
}

TEST_P(AssocRequest, TowardA6GhzEhtAccessPoint)
{
    E2E_REQUIRE(Run(OneAccessPoint("Eht6", "02:00:00:06:25:09", "6", 37, 320, "[\"he\", \"eht\"]"), "Eht6"),
                "no association request", E2E_CONNECT);
    const Fields& f = f_;
    const ChipFacts& chip = *chip_;
    // No HT, VHT or Extended Capabilities in 6 GHz.
    EXPECT_FALSE(Has(f, "wlan.tag.number", 45));
    EXPECT_FALSE(Has(f, "wlan.tag.number", 191));
    EXPECT_FALSE(Has(f, "wlan.tag.number", 127));
    // HE: the 6 GHz widest bandwidth (bits 1-3 of "Config_6G" 0xAB: 5, with EHT or a chip of 320 MHz;
    // otherwise the chip's) counts 160 MHz from code 3 on.
    ExpectHeCapabilities(f, chip, chip.widest >= 3);
    // HE 6 GHz Band Capabilities: A-MPDU exponent 7, MPDU 11 454, SM power save 3, antenna patterns.
    ASSERT_TRUE(Has(f, "wlan.ext_tag.number", 59));
    EXPECT_EQ(N(f, "wlan.tag.he_6ghz.cap_inf.b3_b5"), 7u);
    EXPECT_EQ(N(f, "wlan.tag.he_6ghz.cap_inf.b6_b7"), 2u);
    EXPECT_EQ(N(f, "wlan.tag.he_6ghz.cap_inf.b9b_b10"), 3u);
    EXPECT_EQ(N(f, "wlan.tag.he_6ghz.cap_inf.b12"), 1u);
    EXPECT_EQ(N(f, "wlan.tag.he_6ghz.cap_inf.b13"), 1u);
    // EHT on the third generation only. tshark 4.0 knows the element by its extension id and length:
    // MAC (2), PHY (9) and the maps of 80, 160 and 320 MHz (3 each) after the extension id: 20.
    const std::vector<std::string> numbers = All(f.at("wlan.ext_tag.number"));
    const std::vector<std::string> lengths = All(f.at("wlan.ext_tag.length"));
    ASSERT_EQ(numbers.size(), lengths.size());
    bool eht = false;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (Number(numbers[i]) == 108) {
            eht = true;
            EXPECT_EQ(Number(lengths[i]), 20u);
        }
    }
    EXPECT_EQ(eht, chip.eht);
}

// The OS asks for low power (the connection-quality hint 1) before it connects: the station enters
// power save, and from then on its association requests ask the access point to keep its frames for a
// listen interval of 10 beacon intervals.
TEST_P(AssocRequest, AfterTheOsAskedForLowPowerTheRequestCarriesAListenIntervalOf10)
{
    StartIn(GetParam(), OneAccessPoint("Ps5", "02:00:00:05:24:0b", "5", 36, 20, "[\"ht\"]"));
    ASSERT_FALSE(HasFatalFailure());
    pcap_ = root_ + "/assoc_request.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
    ASSERT_EQ(wifi_->SetConnectionQuality(1), STATUS_SUCCESS);
    (void)ScanAndConnect("Ps5");
    world_->StopCapture();
    E2E_REQUIRE(world_->AccessPoints()[0]->GetRecord().assocRequests != 0, "no association request", E2E_CONNECT);
    unsigned requests = 0;
    for (const Fields& f : Decode({"wlan.fixed.listen_ival"})) {
        if (f.at("wlan.fc.type") == "0" && Subtype(f) == 0x0000) {
            ++requests;
            EXPECT_EQ(Number(f.at("wlan.fixed.listen_ival")), 10u);
        }
    }
    EXPECT_GT(requests, 0u);
}

// With "Hotspot20Enable" and the OS's Hotspot 2.0 data in its connect (access network type 2, a
// chargeable public network, and the Hotspot 2.0 indication element), the probe requests the join
// sends carry the Interworking element with that type and the wildcard HESSID, and the port's own
// Extended Capabilities: on 2.4 GHz with 20/40 coexistence support (BACapability bit 27) bit 0 set,
// with BSS transition (19) and WNM notification (46) as a station's probe requests add them.
TEST_P(AssocRequest, TheJoinsProbeRequestsCarryTheOsAccessNetworkType)
{
    SetConfig("Hotspot20Enable", 1);
    kshim::host::ConnectParameters parameters;
    parameters.accessNetworkType = 2;
    parameters.hotspotIndication = {221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x10};  // Hotspot 2.0 release 2
    E2E_REQUIRE(Associate(OneAccessPoint("Hs24", "02:00:00:24:01:09", "2.4", 1, 20, "[\"ht\"]"), "Hs24", parameters),
                "no association request", E2E_CONNECT);
    unsigned probes = 0;
    for (const Fields& f : Decode({"wlan.sa", "wlan.tag.number", "wlan.interworking.access_network_type",
                                   "wlan.interworking.hessid", "wlan.extcap.b0", "wlan.extcap.b19",
                                   "wlan.extcap.b46"})) {
        if (f.at("wlan.fc.type") != "0" || f.at("wlan.sa").rfind("02:00:00:24:01:09", 0) == 0) {
            continue;  // the access point's frames
        }
        const unsigned subtype = Subtype(f);
        if (subtype == 0x0004 && Has(f, "wlan.tag.number", 107)) {
            ++probes;
            EXPECT_EQ(N(f, "wlan.interworking.access_network_type"), 2u);
            EXPECT_EQ(f.at("wlan.interworking.hessid"), "ff:ff:ff:ff:ff:ff");
            ASSERT_TRUE(Has(f, "wlan.tag.number", 127));
            EXPECT_EQ(N(f, "wlan.extcap.b0"), 1u);
            EXPECT_EQ(N(f, "wlan.extcap.b19"), 1u);
            EXPECT_EQ(N(f, "wlan.extcap.b46"), 1u);
        }
    }
    EXPECT_GT(probes, 0u) << "no probe request with the Interworking element";
}

// With spectrum management configured ("IEEE80211H" 1) the association request carries the Power
// Capability element (33, length 2): minimum 0 (no capability of its own) and, as its maximum, the
// local maximum transmit power the access point's beacons gave: the country's 2.4 GHz maximum of 30 dBm
// (triplet 1, 11, 30) less a power constraint the beacons do not carry (counted as 0).
TEST_P(AssocRequest, WithSpectrumManagementTheRequestCarriesThePowerCapabilityOfTheCountryMaximum)
{
    SetConfig("IEEE80211H", 1);
    E2E_REQUIRE(Associate(OneAccessPoint("Sm24", "02:00:00:24:06:0c", "2.4", 6, 20, "[\"ht\"]"), "Sm24"),
                "no association request", E2E_CONNECT);
    unsigned requests = 0;
    for (const Fields& f : Decode({"wlan.tag.number", "wlan.powercap.min", "wlan.powercap.max"})) {
        if (f.at("wlan.fc.type") == "0" && Subtype(f) == 0x0000) {
            ++requests;
            ASSERT_TRUE(Has(f, "wlan.tag.number", 33)) << f.at("wlan.tag.number");
            EXPECT_EQ(N(f, "wlan.powercap.min"), 0u);
            EXPECT_EQ(N(f, "wlan.powercap.max"), 30u);
        }
    }
    EXPECT_GT(requests, 0u);
}

// The join asks the chosen access point itself: its probe requests, sent once the firmware is on the
// access point's channel, carry the access point's address as receiver and BSSID and its network's name
// (the firmware's scan before it probes with the broadcast address).
TEST_P(AssocRequest, TheJoinsProbeRequestsAreAddressedToTheAccessPoint)
{
    E2E_REQUIRE(Associate(OneAccessPoint("Dir5", "02:00:00:05:24:0a", "5", 36, 20, "[\"ht\"]"), "Dir5"),
                "no association request", E2E_CONNECT);
    unsigned directed = 0;
    for (const Fields& f : Decode({"wlan.sa", "wlan.da", "wlan.bssid", "wlan.ssid"})) {
        if (f.at("wlan.fc.type") != "0" || Subtype(f) != 0x0004 || f.at("wlan.sa") == "02:00:00:05:24:0a") {
            continue;
        }
        if (f.at("wlan.da") != "ff:ff:ff:ff:ff:ff") {
            ++directed;
            EXPECT_EQ(f.at("wlan.da"), "02:00:00:05:24:0a");
            EXPECT_EQ(f.at("wlan.bssid"), "02:00:00:05:24:0a");
            EXPECT_EQ(f.at("wlan.ssid"), "44697235");  // "Dir5"; tshark prints the SSID's bytes
        } else {
            EXPECT_EQ(f.at("wlan.bssid"), "ff:ff:ff:ff:ff:ff") << "a broadcast probe request names a BSSID";
        }
    }
    EXPECT_GT(directed, 0u) << "the join sent no probe request to the access point";
}

// An access point of an IoT vendor (address prefix 00:1E:58) is offered a limited second stream (MCS
// 8-15 bitmask 0x3F) from the first association request on, and the access point the OS connects to
// next, of no vendor rule, is offered the full set again in its first request: the mark follows the
// access point being joined, not the one of the attempt before.
TEST_P(AssocRequest, TheFirstRequestToAnIotVendorsAccessPointLimitsTheSecondStream)
{
    const struct {
        const char* ssid;
        const char* bssid;
        kshim::host::MacAddress address;
        unsigned channel;
        unsigned secondStream;  // MCS 8-15 bitmask of the first request
    } rows[] = {
        {"Iot24", "00:1e:58:24:06:09", {0x00, 0x1E, 0x58, 0x24, 0x06, 0x09}, 6, 0x3F},
        {"Open24", "02:00:00:24:0b:09", {0x02, 0x00, 0x00, 0x24, 0x0B, 0x09}, 11, 0xFF},
    };
    std::string world;
    for (const auto& row : rows) {
        world += OneAccessPoint(row.ssid, row.bssid, "2.4", row.channel, 20, "[\"ht\"]");
    }
    StartIn(GetParam(), world);
    ASSERT_FALSE(HasFatalFailure());
    pcap_ = root_ + "/assoc_request.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
    for (const auto& row : rows) {
        const Outcome o = ScanAndConnect(row.ssid);
        E2E_REQUIRE(o.completed && wifi_->Connection().state == kshim::host::ConnectionState::Connected, o.stoppedAt,
                    E2E_CONNECT);
        ASSERT_EQ(wifi_->Disconnect(row.address, 3), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
    }
    world_->StopCapture();
    const std::vector<Fields> frames = Decode({"wlan.da", "wlan.ht.mcsset.rxbitmask.0to7", "wlan.ht.mcsset.rxbitmask.8to15"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ssid);
        const Fields* first = nullptr;
        for (const Fields& f : frames) {
            if (f.at("wlan.fc.type") == "0" && (Subtype(f) == 0x0000 || Subtype(f) == 0x0002) &&
                f.at("wlan.da") == row.bssid) {
                first = &f;
                break;
            }
        }
        ASSERT_NE(first, nullptr) << "no association request to " << row.bssid;
        EXPECT_EQ(N(*first, "wlan.ht.mcsset.rxbitmask.0to7"), 0xFFu);
        EXPECT_EQ(N(*first, "wlan.ht.mcsset.rxbitmask.8to15"), row.secondStream);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, AssocRequest, ::testing::Values(0x3501, 0x3502, 0x3602), qzltest::ChipName);

// What the OS is told, what the association request announces and the link the access point agrees
// are one width: the widest channel width the device's capability report lists for the band equals
// the widest the request's elements announce (VHT supported channel widths and the HE 160 MHz bit;
// in 6 GHz the HE 160 MHz bit and the EHT element's 320 MHz map) and the link's width with an access
// point as wide as any chip: 80 MHz on 0x3501, 160 MHz on 0x3502 and, in 5 GHz, 0x3602; 320 MHz in
// 6 GHz on 0x3602.
class WidthsAgree : public AssocRequest {
protected:
    // The widest width of the band in the device's capability report (0: the band is not reported).
    unsigned ReportedWidest(uint32_t bandId) const
    {
        unsigned widest = 0;
        for (const auto& band : kshim::host::WifiCapabilitiesOf(device_->Handle()).bands) {
            if (band.info.BandID == bandId) {
                for (uint32_t w : band.widths) {
                    widest = std::max(widest, static_cast<unsigned>(w));
                }
            }
        }
        return widest;
    }
    // The width of the link the access point agreed with the station.
    unsigned LinkWidth() const
    {
        for (const sim::air::StationInfo& s : world_->AccessPoints()[0]->Stations()) {
            if (s.state == sim::air::StationState::Associated) {
                return s.link.widthMhz;
            }
        }
        return 0;
    }
    // The length of the request's EHT Capabilities element after its extension id (0: none).
    unsigned EhtLength() const
    {
        const std::vector<std::string> numbers = All(f_.at("wlan.ext_tag.number"));
        const std::vector<std::string> lengths = All(f_.at("wlan.ext_tag.length"));
        for (size_t i = 0; i < numbers.size() && i < lengths.size(); ++i) {
            if (Number(numbers[i]) == 108) {
                return static_cast<unsigned>(Number(lengths[i]));
            }
        }
        return 0;
    }
    static unsigned Expected(uint16_t chip, bool sixGhz)
    {
        switch (chip) {
        case 0x3501: return 80;
        case 0x3502: return 160;
        default: return sixGhz ? 320 : 160;
        }
    }
};

TEST_P(WidthsAgree, In5GhzWithA160MhzAccessPoint)
{
    E2E_REQUIRE(Run(OneAccessPoint("Wide5", "02:00:00:05:24:19", "5", 36, 160, "[\"ht\", \"vht\", \"he\"]"), "Wide5"),
                "no association request", E2E_CONNECT);
    const unsigned expected = Expected(GetParam(), false);
    EXPECT_EQ(ReportedWidest(2), expected) << "the widest 5 GHz width the OS is told";
    const bool vht160 = N(f_, "wlan.vht.capabilities.supportedchanwidthset") >= 1;
    const bool he160 = N(f_, "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz") == 1;
    EXPECT_EQ(vht160 ? 160u : 80u, expected) << "VHT supported channel widths";
    EXPECT_EQ(he160 ? 160u : 80u, expected) << "HE 160 MHz in 5 GHz";
    EXPECT_EQ(LinkWidth(), expected) << "the link's width";
}

TEST_P(WidthsAgree, In6GhzWithA320MhzAccessPoint)
{
    E2E_REQUIRE(Run(OneAccessPoint("Wide6", "02:00:00:06:25:19", "6", 37, 320, "[\"he\", \"eht\"]"), "Wide6"),
                "no association request", E2E_CONNECT);
    const unsigned expected = Expected(GetParam(), true);
    EXPECT_EQ(ReportedWidest(5), expected) << "the widest 6 GHz width the OS is told";
    // EHT Capabilities with the 320 MHz map: MAC (2), PHY (9), the 80, 160 and 320 MHz maps (3 each).
    const unsigned announced = EhtLength() == 20                                                     ? 320
                               : N(f_, "wlan.ext_tag.he_phy_cap.chan_width_set.160_in_5ghz") == 1 ? 160
                                                                                                 : 80;
    EXPECT_EQ(announced, expected) << "the widest width the request announces";
    EXPECT_EQ(LinkWidth(), expected) << "the link's width";
}

// EHT, which the OS is told the third generation has in 5 GHz, is what the request announces and the
// link uses with a 5 GHz EHT access point where the country allows 802.11be ("US" channel 149; on
// channels 36 to 48 at 160 MHz and on 52 to 144 it does not).
TEST_P(WidthsAgree, In5GhzEhtAsTheOsIsTold)
{
    E2E_REQUIRE(Run(OneAccessPoint("Eht5", "02:00:00:05:95:19", "5", 149, 80, "[\"ht\", \"vht\", \"he\", \"eht\"]"), "Eht5"),
                "no association request", E2E_CONNECT);
    bool reported = false;
    for (const auto& band : kshim::host::WifiCapabilitiesOf(device_->Handle()).bands) {
        if (band.info.BandID == 2) {
            reported = std::find(band.phyTypes.begin(), band.phyTypes.end(), 11u) != band.phyTypes.end();
        }
    }
    const bool third = GetParam() == 0x3602;
    EXPECT_EQ(reported, third) << "EHT (PHY type 11) in the 5 GHz band the OS is told";
    EXPECT_EQ(EhtLength() != 0, third) << "the request's EHT Capabilities";
    sim::air::LinkPhy phy = sim::air::LinkPhy::Legacy;
    for (const sim::air::StationInfo& st : world_->AccessPoints()[0]->Stations()) {
        if (st.state == sim::air::StationState::Associated) {
            phy = st.link.phy;
        }
    }
    EXPECT_EQ(phy, third ? sim::air::LinkPhy::Eht : sim::air::LinkPhy::He) << "the link's PHY";
}

INSTANTIATE_TEST_SUITE_P(Chips, WidthsAgree, ::testing::Values(0x3501, 0x3502, 0x3602), qzltest::ChipName);

}  // namespace
