// A started adapter on a simulated chip with a Wi-Fi Direct device port (port 1) and the station port
// (port 0) that serves the driver's own group formation; the frames the driver puts on the air are
// collected, and a simulated peer's P2P public action and GAS frames are built here.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>

#include "kshim/host/wait.h"
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/crossings.h"
#include "support/eventually.h"
#include "wdi_indications/wdiind_support.h"

namespace p2prx {

using Bytes = std::vector<uint8_t>;

inline const Bytes kPeer{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};       // the peer's device address
inline const Bytes kPeerIface{0x02, 0x99, 0x88, 0x77, 0x66, 0x81};  // its interface address

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// One P2P attribute (id, u16 length little-endian, body) and a P2P element around attributes.
inline Bytes Attr(uint8_t id, const Bytes& body)
{
    return Cat({{id, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)}, body});
}
inline Bytes P2pIe(const Bytes& attrs)
{
    return Cat({{221, static_cast<uint8_t>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09}, attrs});
}
// A WPS element with one attribute (type, u16 value), both big-endian.
inline Bytes WpsIe(uint16_t type, uint16_t value)
{
    return {221, 15, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10,
            static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x00, 0x02,
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
inline Bytes ChannelAttr(uint8_t id, uint8_t channel) { return Attr(id, {'X', 'X', 4, 81, channel}); }
inline Bytes ChannelList(const Bytes& channels)
{
    return Attr(11, Cat({{'X', 'X', 4, 81, static_cast<uint8_t>(channels.size())}, channels}));
}
// P2P Device Info of the peer: device address, config methods (big-endian), a primary type, no
// secondary types, the name "peer".
inline Bytes DeviceInfo(uint16_t methods, const Bytes& address = kPeer)
{
    return Attr(13, Cat({address,
                         {static_cast<uint8_t>(methods >> 8), static_cast<uint8_t>(methods)},
                         {0, 1, 0x00, 0x50, 0xF2, 0x04, 0, 1},
                         {0},
                         {0x10, 0x11, 0x00, 0x04, 'p', 'e', 'e', 'r'}}));
}

// A P2P public action frame from `from` to `to`: subtype, dialog token, then the elements.
inline Bytes PublicAction(uint8_t subtype, uint8_t token, const Bytes& elements, const Bytes& to,
                          const Bytes& from = kPeer)
{
    Bytes f{0xD0, 0, 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), {0x10, 0x00, 4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, token});
    return Cat({f, elements});
}

// A GAS frame from the peer: action, dialog token, then the bytes from 27 on.
inline Bytes Gas(uint8_t action, uint8_t token, const Bytes& rest, const Bytes& to)
{
    Bytes f{0xD0, 0, 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), {0x20, 0x00, 4, action, token});
    return Cat({f, rest});
}

// The attributes of the P2P elements of a frame from `offset` on (the walk stops at anything malformed).
inline std::vector<std::pair<uint8_t, Bytes>> AttributesOf(const Bytes& f, size_t offset)
{
    std::vector<std::pair<uint8_t, Bytes>> out;
    while (offset + 2 <= f.size() && offset + 2 + f[offset + 1] <= f.size()) {
        const size_t end = offset + 2 + f[offset + 1];
        if (f[offset] == 221 && f[offset + 1] >= 4 && f[offset + 2] == 0x50 && f[offset + 3] == 0x6F &&
            f[offset + 4] == 0x9A && f[offset + 5] == 0x09) {
            size_t a = offset + 6;
            while (a + 3 <= end && a + 3 + (f[a + 1] | (f[a + 2] << 8)) <= end) {
                const size_t len = f[a + 1] | (f[a + 2] << 8);
                out.emplace_back(f[a], Bytes(f.begin() + static_cast<long>(a + 3), f.begin() + static_cast<long>(a + 3 + len)));
                a += 3 + len;
            }
        }
        offset = end;
    }
    return out;
}

class RxTest : public wdiind_test::IndTest {
protected:
    void SetUp() override
    {
        wdiind_test::IndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The OS's Wi-Fi Direct device on port 1 (its operation mode makes it the device port).
        dev_ = WifiDirectDevicePort(1);
        st_ = Adapter()->PortList[0];
        ASSERT_NE(dev_, nullptr);
        ASSERT_NE(st_, nullptr);
        // The device port listens (the listen phase of its own scan cycle, which is not run here); its
        // state under its state lock, as the P2P command thread's tick reads it meanwhile.
        KIRQL irql = P2pStateLockAcquire(dev_);
        dev_->P2pDiscoState = P2P_LISTEN;
        P2pStateLockRelease(dev_, irql);
        // Port 0 is its own role port with no OS-driven formation, as the bring-up leaves it.
        irql = P2pStateLockAcquire(st_);
        EXPECT_EQ(st_->P2pRolePortIndex, 0);
        EXPECT_EQ(st_->P2pMsState, 0);
        P2pStateLockRelease(st_, irql);
        own_.assign(st_->MacAddress, st_->MacAddress + 6);
        // Port 0's group channel 11: the control tool's "WfdGOOperatingChannel" (it reaches ports 0 and 1).
        UCHAR record[56] = {11};
        std::memcpy(record + 4, "WfdGOOperatingChannel", 21);
        ULONG written = 0, needed = 0;
        // The P2P command thread's tick works on port 1 meanwhile: its handler is held off.
        const BOOLEAN held = P2pCmdHandlerHoldOff(Adapter());
        const NTSTATUS set = FuncSetReg(Adapter(), nullptr, record, sizeof(record), &written, &needed);
        if (held) {
            P2pCmdHandlerResume(Adapter());
        }
        ASSERT_EQ(set, STATUS_SUCCESS);
        ASSERT_EQ(st_->P2pGroupChannel, 11);
        // Push button chosen: a device heard in discovery answers the driver's provision discovery with
        // push button (password id 4, method 0x0080); the device is then forgotten.
        ASSERT_NO_FATAL_FAILURE(PushButtonAgreed());
        // Port 0 forms groups of its own: idle, intent 7. Its Wi-Fi Direct values start at 0 (disabled,
        // intent 0): the user configuration that gives a port its defaults runs only on the OS's Wi-Fi
        // Direct ports, and no step of the legacy formation enters idle or sets an intent from there.
        // So they are written.
        irql = P2pStateLockAcquire(st_);
        st_->P2pConnectState = P2P_CONNECT_IDLE;
        P2pStateLockRelease(st_, irql);
        st_->P2pGroupMode = 7;
        firmware_->Data().SetAirSink([this](const sim::fw::SentDataFrame& f) {
            std::lock_guard<std::mutex> lock(mutex_);
            air_.push_back(f.bytes);
            descriptors_.push_back(Bytes(f.txd, f.txd + sizeof(f.txd)));
        });
        kshim::host::WifiClearIndications();
    }
    void TearDown() override
    {
        if (firmware_) {
            firmware_->Data().SetAirSink(nullptr);
        }
        wdiind_test::IndTest::TearDown();
    }

    std::vector<Bytes> Air()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return air_;
    }
    // The transmit descriptor of each frame on the air, in the order of Air().
    std::vector<Bytes> Descriptors()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return descriptors_;
    }
    // The frames on the air of a P2P public action subtype (category 4, action 9, P2P OUI).
    std::vector<Bytes> PublicActionsOnAir(uint8_t subtype)
    {
        std::vector<Bytes> out;
        for (const Bytes& f : Air()) {
            if (f.size() > 31 && f[24] == 4 && f[25] == 9 && f[26] == 0x50 && f[29] == 9 && f[30] == subtype) {
                out.push_back(f);
            }
        }
        return out;
    }
    // The frames on the air whose byte 24 (category) and 25 are given.
    std::vector<Bytes> OnAir(uint8_t category, uint8_t action)
    {
        std::vector<Bytes> out;
        for (const Bytes& f : Air()) {
            if (f.size() > 25 && f[24] == category && f[25] == action) {
                out.push_back(f);
            }
        }
        return out;
    }

    // The answer of a handler through a frame builder: the builder was reached (while it is not built
    // it leaves its mark) or its frame is on the air. The status of the frame's Status attribute is
    // given back when the frame is there.
    struct Answer {
        size_t count = 0;
        std::optional<uint8_t> status;
    };
    Answer Answered(const char* builder, uint8_t subtype, size_t notBuiltBefore)
    {
        Answer a;
        a.count = qzltest::NotBuiltCalls(builder) - notBuiltBefore;
        if (a.count == 0) {
            (void)qzl_test::Eventually([&] { return !PublicActionsOnAir(subtype).empty(); }, 300);
            const auto frames = PublicActionsOnAir(subtype);
            a.count = frames.size();
            if (!frames.empty()) {
                for (const auto& [id, body] : AttributesOf(frames.back(), 32)) {
                    if (id == 0 && body.size() == 1) {
                        a.status = body[0];
                    }
                }
            }
        }
        return a;
    }

    PP2P_GROUP_ENTRY Entry(const Bytes& address)
    {
        const UCHAR index = P2pGroupTabSearch(Adapter(), address.data());
        return index < 30 ? &Adapter()->P2pBlock->GroupTable[index] : nullptr;
    }

    // Port 0 hears a peer's probe response during discovery: the P2P Capability attribute (the device
    // capability, 0 unless given, and the group capability), the peer's P2P Device Info with its config methods and, when
    // given, a group owner's P2P Group Info. The group owner of an infrastructure group answers for it
    // (ESS) from the group's BSSID with the group's SSID. The scan intake records the peer in the group
    // table; its index is given back.
    struct Heard {
        uint8_t groupCapability;
        Bytes groupInfo;
        Bytes transmitter;  // the device address when empty
        uint8_t channel;
        bool ess;
        Bytes ssid;
        uint8_t deviceCapability;
    };
    static Heard Device(uint8_t groupCapability = 0, const Bytes& groupInfo = {})
    {
        return Heard{groupCapability, groupInfo, {}, 1, false, {'D', 'I', 'R', 'E', 'C', 'T', '-'}, 0};
    }
    static Heard Group(const Bytes& bssid, uint8_t channel, const Bytes& ssid)
    {
        return Heard{0x01, {}, bssid, channel, true, ssid, 0};
    }
    UCHAR Hear(const Bytes& device, USHORT methods) { return Hear(device, methods, Device()); }
    UCHAR Hear(const Bytes& device, USHORT methods, const Heard& h)
    {
        const Bytes& from = h.transmitter.empty() ? device : h.transmitter;
        Bytes f{0x50, 0, 0, 0};
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), from.begin(), from.end());
        f.insert(f.end(), from.begin(), from.end());
        f.insert(f.end(), {0, 0});
        f.insert(f.end(), 8, 0);  // timestamp
        f.insert(f.end(), {100, 0, static_cast<uint8_t>(h.ess ? 0x01 : 0x00), 0});  // interval, capability
        Bytes attrs = Cat({Attr(2, {h.deviceCapability, h.groupCapability}), DeviceInfo(methods, device)});
        if (!h.groupInfo.empty()) {
            attrs = Cat({attrs, Attr(14, h.groupInfo)});
        }
        f = Cat({f, {0, static_cast<uint8_t>(h.ssid.size())}, h.ssid, {1, 4, 0x8C, 0x12, 0x98, 0x24},
                 {3, 1, h.channel}, P2pIe(attrs)});
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = st_->PortNumber;
        elem->Channel = h.channel;
        elem->MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(elem->Msg, f.data(), f.size());
        P2P_DISCO_ENTRY* disco = nullptr;
        {
            // The intake runs in the MLME handler (the receive path's scan results).
            qzl_test::MachinesHeld held(Adapter());
            EXPECT_EQ(PeerP2pBeaconProbeRspAtScan(Adapter(), st_, elem.get(), h.ess ? 0x01 : 0x00, h.channel, &disco),
                      1);
        }
        const UCHAR index = P2pGroupTabSearch(Adapter(), device.data());
        EXPECT_LT(index, 30);
        return index;
    }

    // The user's push button as port 0's formation learns it: a device heard in discovery (`device`)
    // answers the driver's provision discovery with push button, whose handler takes password id 4
    // and method 0x0080 for the port; the device's entry is then deleted.
    void PushButtonAgreed(const Bytes& device = {0x02, 0x99, 0x88, 0x77, 0x66, 0x0B})
    {
        const UCHAR index = Hear(device, 0x0080);
        const Bytes f = PublicAction(8, 0x0B, WpsIe(0x1008, 0x0080), own_, device);
        P2pReceProvisionRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
        (void)P2pGroupTabDelete(Adapter(), index, nullptr);
        ASSERT_EQ(st_->P2pWpsDevicePasswordId, 4);
        ASSERT_EQ(st_->P2pWpsConfigMethods, 0x0080);
    }

    // The peer ends the negotiation with its GO negotiation response of status 9 (both want to own the
    // group): a port forming as owner or client (16, 17) is back in P2P_CONNECT_IDLE (13), as the
    // response's handler leaves it; a port in any other state keeps it. The peer's entry, when it has
    // one, is back in discovery (1).
    void PeerEndsNegotiation(const Bytes& from = kPeer)
    {
        const Bytes f = PublicAction(1, 0x7E, P2pIe(Attr(0, {9})), own_, from);
        P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    }

    // Runs one message of port 0's P2P action machine as the MLME handler does: one message at a time, so
    // only once the MLME thread has finished what the last one posted (the answer it sends may be on the
    // air before its handler is done with the peer's entry).
    void RunMachine(ULONG msg, const Bytes& body, UCHAR wlanIndex = 0xFF)
    {
        ASSERT_TRUE(kshim::host::WaitIdle());
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->Machine = MLME_P2P_ACTION_STATE_MACHINE;
        elem->MsgType = msg;
        elem->PortIndex = 0;
        elem->WlanIdx = wlanIndex;
        elem->MsgLen = static_cast<ULONG>(body.size());
        if (!body.empty()) {
            std::memcpy(elem->Msg, body.data(), body.size());
        }
        STATE_MACHINE& m = st_->Mlme.P2pActionMachine;
        ASSERT_LT(msg, m.NrMsg);
        m.TransFunc[m.CurrState * m.NrMsg + msg](Adapter(), elem.get());
    }

    // Port 0 becomes the owner of a group of its own formation: `from` asks for the negotiation with the
    // lower intent (6, tie-breaker set), its request is answered and its confirmation (channel 11) ends
    // the formation; the group starts on port 0 (operation state 3), named `ssid`.
    void OwnGroupByNegotiation(const Bytes& from, const Bytes& ssid)
    {
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        // The group's SSID: no OS request names one for port 0's own group.
        std::memcpy(st_->P2pSsid, ssid.data(), ssid.size());
        st_->P2pSsidLen = static_cast<UCHAR>(ssid.size());
        const Bytes attrs = Cat({Attr(2, {0x25, 0x00}), Attr(4, {(6 << 1) | 1}), Attr(5, {10, 10}), ChannelAttr(6, 6),
                                 Attr(9, from), ChannelList({1, 6, 11}), DeviceInfo(0x0188, from), ChannelAttr(17, 6)});
        const Bytes request = PublicAction(0, 0x21, Cat({P2pIe(attrs), WpsIe(0x1012, 4)}), own_, from);
        P2pReceGoNegoReqAction(Adapter(), st_, request.data(), static_cast<ULONG>(request.size()));
        const Bytes confirmation = PublicAction(2, 0x22, P2pIe(Cat({Attr(0, {0}), ChannelAttr(17, 11)})), own_, from);
        P2pReceGoNegoConfirmAction(Adapter(), st_, confirmation.data(), static_cast<ULONG>(confirmation.size()));
        ASSERT_EQ(st_->OpMode, 3u);
        ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    }

    PMP_PORT dev_ = nullptr;
    PMP_PORT st_ = nullptr;
    Bytes own_;
    std::mutex mutex_;
    std::vector<Bytes> air_;
    std::vector<Bytes> descriptors_;
};

}  // namespace p2prx
