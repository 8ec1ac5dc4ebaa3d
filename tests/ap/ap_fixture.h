// A started device on a simulated chip (second or third generation) whose port 0 runs as a soft access
// point: the data-path fixture's device, its link to the fixture's access point undone and the port
// turned into an access point with its SSID, rates and HT settings set as the OS's start would leave
// them. Stations' frames built by the test are handed to the MLME queue as the receive path hands them
// (with the sender's WLAN index), the MLME thread runs the access-point machines, and what crossed a
// boundary is read back: the frames the device put on the air, the station records the simulated
// firmware holds, the indications the OS received. The clock is manual and the rings are served by the
// test.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apmlme.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "datapath/traffic_support.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi.h"
#include "support/tshark.h"

namespace aptest {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kSsid[] = {'q', 'z', 'l', '-', 'a', 'p'};
inline const uint8_t kSta1[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};
inline const uint8_t kSta2[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};

// Frame subtypes and element ids as the standard numbers them.
constexpr uint8_t kAssocReq = 0, kAssocRsp = 1, kReassocReq = 2, kReassocRsp = 3, kDisassoc = 10, kAuth = 11,
                  kDeauth = 12;

inline Bytes Le16(unsigned v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
inline Bytes Element(uint8_t id, const Bytes& body)
{
    Bytes e{id, static_cast<uint8_t>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
// A number tshark printed (decimal or 0x-hexadecimal); ~0 when it printed none.
inline unsigned long Number(const std::string& text)
{
    return text.empty() ? ~0ul : std::stoul(text, nullptr, 0);
}
inline uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The elements of a frame from `from` on (id -> first body); a walk that stops at the first element
// that does not fit.
inline std::vector<std::pair<uint8_t, Bytes>> Elements(const Bytes& frame, size_t from)
{
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (size_t at = from; at + 2 <= frame.size();) {
        const size_t len = frame[at + 1];
        if (at + 2 + len > frame.size()) {
            break;
        }
        out.emplace_back(frame[at], Bytes(frame.begin() + static_cast<long>(at + 2),
                                          frame.begin() + static_cast<long>(at + 2 + len)));
        at += 2 + len;
    }
    return out;
}
inline std::optional<Bytes> FindElement(const Bytes& frame, size_t from, uint8_t id)
{
    for (const auto& e : Elements(frame, from)) {
        if (e.first == id) {
            return e.second;
        }
    }
    return std::nullopt;
}

class ApTest : public traffic::TrafficTest {
protected:
    // "WMMCapable" at its default 0 (the access point's PHY mode then loads its own WMM parameters and
    // turns WMM on), under an OS of the older WDI interface: its operation mode 8 makes a port a soft
    // access point (type 2); a current OS has no such mode.
    void Configure() override
    {
        SetConfig("WMMCapable", 0);
        kshim::host::SetOsWdiVersion(kOlderWdi);
    }
    void TearDown() override
    {
        traffic::TrafficTest::TearDown();
        kshim::host::SetOsWdiVersion(kCurrentWdi);
    }
    static constexpr uint32_t kOlderWdi = 0x00060027, kCurrentWdi = 0x00060030;

    // The data-path fixture's started device, the station link it set up taken down.
    void StartWithoutLink()
    {
        traffic::TrafficTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        WhileServing([&] { EXPECT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS); });
    }

    void SetUp() override
    {
        StartWithoutLink();
        if (HasFatalFailure()) {
            return;
        }
        PMP_ADAPTER a = Adapter();
        // The OS makes port 0 a soft access point (its change of the operation mode: port type 2, the
        // BSSID the port's own address).
        // Open system: the OS's choice while the port is a station; a soft access point's port takes no
        // algorithm from the OS and keeps this one.
        WdiSetAuthenticationAlgorithm(a, port_, 1);
        ASSERT_NO_FATAL_FAILURE(MakeAccessPoint(true));
        // The port's PHY mode, 11b/g/n mixed, and with it the rate sets it advertises.
        WhileServing([&] { EXPECT_EQ(MlmeInfoSetPhyMode(a, port_, PHY_11BGN_MIXED, 1), STATUS_SUCCESS); });
        // The access point's channel 1: the port's defaults take "Channel" at its creation only, the
        // station link taken down left its own, and no step of the access point's start writes it.
        port_->Channel.PrimaryChannel = 1;
        AP_PORT_BLOCK& ap = port_->Ap;
        SetSsid(kSsid, sizeof(kSsid));  // the OS's SSID starts the access point and is its own
        // The port's own HT settings: 20/40 MHz capable, short GI 20, MCS 0-7 offered (the group owner's
        // start fills them; a soft access point's start has no step that does).
        port_->P2pHtCapability[0] = 0x22;
        port_->P2pHtCapability[3] = 0xFF;
        // The EDCA parameters of an access point (ACI 0 best effort, 1 background, 2 video, 3 voice).
        const AP_EDCA_AC edca[4] = {{3, 4, 6, 0, 0}, {7, 4, 10, 0, 0}, {2, 3, 4, 94, 0}, {2, 2, 3, 47, 0}};
        std::memcpy(ap.Edca, edca, sizeof(edca));
        kshim::host::WifiClearIndications();
        (void)a;
        ASSERT_TRUE(Run([] { return true; }));
        (void)TakeAir();
    }

    // The OS's change of port 0's operation mode to the soft access point's (its own mode 2 hands
    // association requests to the OS); with `answersItself` the port then answers stations itself. The
    // access point that does so (operation mode 4) is port 0's only under the setting "OpMode" 1 at
    // start, which keeps a station-type port and with which the second generation's interrupt serves
    // no receive ring (its start fails here).
    void MakeAccessPoint(bool answersItself)
    {
        PMP_ADAPTER a = Adapter();
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(a, port_, NdisWdiGetOpModeValue(a, 1)), STATUS_SUCCESS);
        ASSERT_EQ(port_->PortType, ULONG{EXTAP});
        ASSERT_EQ(port_->OpMode, 2u);
        if (answersItself) {
            port_->OpMode = 4;
        }
    }
    // The OS's change of port 0's operation mode to the group owner's: the port becomes a group-owner
    // port (type 4) and keeps its operation mode; its SSID is given again (the change clears it).
    void MakeGroupOwnerPort()
    {
        PMP_ADAPTER a = Adapter();
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(a, port_, NdisWdiGetOpModeValue(a, 16)), STATUS_SUCCESS);
        ASSERT_EQ(port_->PortType, ULONG{WFD_GO});
        SetSsid(kSsid, sizeof(kSsid));
    }
    // The same, its SSID given again (the change of the mode clears it and stops the access point).
    void OsAnswers()
    {
        ASSERT_NO_FATAL_FAILURE(MakeAccessPoint(false));
        SetSsid(kSsid, sizeof(kSsid));
    }
    void AnswersItself()
    {
        ASSERT_NO_FATAL_FAILURE(MakeAccessPoint(true));
        SetSsid(kSsid, sizeof(kSsid));
    }

    // The access point with this authentication algorithm: a soft access point's port takes none from
    // the OS, so the OS chooses it while the port is a station again (from the soft access point's own
    // mode: the change to a station keeps mode 4, a running group owner's in the OS's numbering), then
    // makes the port the access point anew.
    void UseAlgorithm(ULONG algorithm)
    {
        PMP_ADAPTER a = Adapter();
        ASSERT_NO_FATAL_FAILURE(MakeAccessPoint(false));
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(a, port_, NdisWdiGetOpModeValue(a, 2)), STATUS_SUCCESS);
        WdiSetAuthenticationAlgorithm(a, port_, algorithm);
        ASSERT_EQ(port_->Mlme.AuthAlgorithm, algorithm);
        AnswersItself();
    }

    // The OS gives the port its SSID (an empty one takes the access point down).
    void SetSsid(const uint8_t* ssid, size_t length)
    {
        PORT_SSID_RECORD record{};
        record.SsidLength = static_cast<ULONG>(length);
        if (length != 0) {
            std::memcpy(record.Ssid, ssid, length);
        }
        WdiSetDesiredSsidList(Adapter(), port_, &record);
    }

    // The MLME handler's running flag, read under the lock its writers hold.
    bool MlmeHandlerRunning()
    {
        MLME_ADAPTER_BLOCK& mlme = Adapter()->Mlme;
        KIRQL oldIrql;
        KeAcquireSpinLock(&mlme.HandlerLock, &oldIrql);
        const bool running = mlme.HandlerRunning != 0;
        KeReleaseSpinLock(&mlme.HandlerLock, oldIrql);
        return running;
    }

    // Serves the rings and lets the driver's threads work, a millisecond of simulated time at a time,
    // until pred() holds and the MLME queue is drained (false after `ms`).
    bool Run(const std::function<bool()>& pred, int64_t ms = 200)
    {
        return RunUntil(
            [&] { return MlmeQueueEmpty(&Adapter()->Mlme.Queue) && !MlmeHandlerRunning() && pred(); }, ms);
    }

    // A frame from the station to the access point: header (with the flag byte), then the body.
    Bytes FromStation(uint8_t subtype, const uint8_t* sta, const Bytes& body, uint8_t flags = 0) const
    {
        Bytes f(24, 0);
        f[0] = static_cast<uint8_t>(subtype << 4);
        f[1] = flags;
        std::memcpy(&f[4], port_->MacAddress, 6);
        std::memcpy(&f[10], sta, 6);
        std::memcpy(&f[16], port_->MacAddress, 6);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }

    // Hands a received frame to the MLME queue as the receive path does and lets it run.
    void Receive(const Bytes& frame, uint8_t wlanIdx = 0xFF)
    {
        (void)MlmeEnqueueForRecv(Adapter(), port_, wlanIdx, 0xC0, 0xC0, 0xC0, static_cast<ULONG>(frame.size()),
                                 frame.data());
        EXPECT_TRUE(Run([] { return true; }));
    }

    Bytes AuthFrame(const uint8_t* sta, unsigned alg, unsigned seq, const Bytes& rest = {}, uint8_t flags = 0) const
    {
        return FromStation(kAuth, sta, Cat({Le16(alg), Le16(seq), Le16(0), rest}), flags);
    }

    // An association (or reassociation) request: capability, listen interval, SSID, rates, then `more`.
    Bytes AssocFrame(const uint8_t* sta, const Bytes& more = {}, const Bytes& ssid = Bytes(kSsid, kSsid + 6),
                     const Bytes& rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, bool reassoc = false,
                     unsigned capability = 0x0421) const
    {
        Bytes body = Cat({Le16(capability), Le16(10)});
        if (reassoc) {
            body.insert(body.end(), port_->MacAddress, port_->MacAddress + 6);
        }
        body = Cat({body, Element(0, ssid), Element(1, rates), more});
        return FromStation(reassoc ? kReassocReq : kAssocReq, sta, body);
    }

    PMAC_TABLE_ENTRY Entry(const uint8_t* sta) { return MacTableLookup(Adapter(), port_, sta); }

    // Open-system authentication of the station; its entry.
    PMAC_TABLE_ENTRY Authenticate(const uint8_t* sta)
    {
        Receive(AuthFrame(sta, 0, 1));
        PMAC_TABLE_ENTRY e = Entry(sta);
        EXPECT_NE(e, nullptr);
        (void)TakeAir();
        return e;
    }

    // An associated station of the port.
    PMAC_TABLE_ENTRY Associate(const uint8_t* sta)
    {
        PMAC_TABLE_ENTRY e = Authenticate(sta);
        if (e == nullptr) {
            return nullptr;
        }
        Receive(AssocFrame(sta));
        (void)TakeAir();
        EXPECT_EQ(e->AssocState, 2u);
        return e;
    }

    // Management frames the device sent to the station, in order.
    std::vector<Bytes> SentTo(const uint8_t* sta)
    {
        std::vector<Bytes> out;
        for (const sim::fw::SentDataFrame& f : TakeAir()) {
            if (f.bytes.size() >= 24 && (f.bytes[0] & 0x0C) == 0 && std::memcmp(&f.bytes[4], sta, 6) == 0) {
                out.push_back(f.bytes);
            }
        }
        return out;
    }

    // The firmware's station record of the station, if it holds one.
    std::optional<sim::fw::StaRecord> FirmwareRecord(const uint8_t* sta)
    {
        std::array<uint8_t, 6> a{};
        std::memcpy(a.data(), sta, 6);
        return firmware_->Ram().Records().StationOf(a);
    }

    // Indications the OS received with this code (low 16 bits).
    static std::vector<kshim::host::WdiIndication> Indications(uint16_t code)
    {
        std::vector<kshim::host::WdiIndication> out;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            if (i.code == code) {
                out.push_back(i);
            }
        }
        return out;
    }

    // ---- the station's data frames through the chip's receive ring --------------------------------------
    // A data frame from the station to the distribution system: header, LLC/SNAP of IPv4, then the
    // number n and 36 filler bytes.
    Bytes Data(const uint8_t* sta, const uint8_t* da, uint32_t n, uint8_t fc1 = 0x01)
    {
        Bytes f(24, 0);
        f[0] = 0x08;
        f[1] = fc1;
        std::memcpy(&f[4], port_->MacAddress, 6);
        std::memcpy(&f[10], sta, 6);
        std::memcpy(&f[16], da, 6);
        f[22] = static_cast<uint8_t>((sequence_ & 0x0F) << 4);
        f[23] = static_cast<uint8_t>(sequence_ >> 4);
        ++sequence_;
        const Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        f.insert(f.end(), llc.begin(), llc.end());
        for (int i = 0; i < 4; ++i) {
            f.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
        f.resize(f.size() + 36, 0x5C);
        return f;
    }

    static sim::chip::RxdFields From(uint8_t wlanIndex)
    {
        sim::chip::RxdFields f;
        f.wlanIndex = wlanIndex;
        f.bssIndex = 0;
        f.unicast = true;
        return f;
    }

    // Writes the frame into the frame ring and lets the driver take it.
    void Feed(const Bytes& frame, const sim::chip::RxdFields& fields)
    {
        firmware_->Data().Receive(frame, fields);
        EXPECT_TRUE(Run([] { return true; }));
    }

    // The frames the OS received (their buffers go back at once).
    std::vector<Bytes> TakeOs()
    {
        std::vector<Bytes> out;
        for (const kshim::host::RxReceived& r : kshim::host::NetRxQueueReceive(rx_)) {
            out.push_back(r.bytes);
            EXPECT_TRUE(kshim::host::NetAdapterReturnRxBuffer(net_, r.returnContext));
        }
        return out;
    }

    // The number a frame carries behind its header (26 bytes with a QoS control) and LLC/SNAP.
    static uint32_t NumberOf(const Bytes& frame)
    {
        const size_t at = ((frame[0] & 0x80) != 0 ? 26 : 24) + 8;
        uint32_t n = 0;
        for (size_t i = 0; i < 4 && at + i < frame.size(); ++i) {
            n |= static_cast<uint32_t>(frame[at + i]) << (8 * i);
        }
        return n;
    }

    unsigned sequence_ = 100;  // of the stations' data frames

    // tshark's reading of frames (802.11 without radiotap): one line of the named fields per frame, and
    // whether tshark found anything malformed.
    std::vector<std::vector<std::string>> Decode(const std::vector<Bytes>& frames, const std::vector<std::string>& fields,
                                                 bool* malformed)
    {
        std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                           std::to_string(GetParam());
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string path = ::testing::TempDir() + "ap_" + name + ".pcap";
        qzl_test::WritePcap(path, frames);
        std::string args = "-r " + path + " -T fields -E separator=/t -E occurrence=f -e _ws.malformed";
        for (const std::string& f : fields) {
            args += " -e " + f;
        }
        std::vector<std::vector<std::string>> rows;
        *malformed = false;
        for (const std::string& line : qzl_test::Tshark(args)) {
            std::vector<std::string> cells = qzl_test::TsharkFields(line);
            *malformed = *malformed || !cells[0].empty();
            cells.erase(cells.begin());
            rows.push_back(cells);
        }
        if (*malformed) {
            for (const std::string& line : qzl_test::Tshark("-r " + path + " -V")) {
                ADD_FAILURE() << line;
            }
        }
        std::remove(path.c_str());
        return rows;
    }
};

}  // namespace aptest
