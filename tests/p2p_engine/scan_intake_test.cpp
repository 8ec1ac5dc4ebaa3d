// Beacons and probe responses of Wi-Fi Direct peers heard while scanning: the discovery entry and the
// group entry they leave, a group owner's listed clients, and
// the collection's bounds (a WPS element between two P2P elements, more elements than the buffer holds).
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::Addr;
using p2ptest::Address;
using p2ptest::P2pTest;

using p2ptest::Attr;
using p2ptest::Cat;
using p2ptest::P2pIe;

Bytes Ie(UCHAR id, const Bytes& body) { return Cat({{id, static_cast<UCHAR>(body.size())}, body}); }
Bytes WpsIe(const Bytes& attrs) { return Ie(221, Cat({{0x00, 0x50, 0xF2, 0x04}, attrs})); }
Bytes Of(const Address& a) { return Bytes(a.begin(), a.end()); }

const Bytes kPrimary{0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};

// P2P Device Info: address, config methods 0x0188, the primary type, the secondary types, the name.
Bytes DeviceInfo(const Address& device, const std::string& name, const std::vector<Bytes>& secondary = {})
{
    Bytes body = Cat({Of(device), {0x01, 0x88}, kPrimary, {static_cast<UCHAR>(secondary.size())}});
    for (const Bytes& t : secondary) {
        body.insert(body.end(), t.begin(), t.end());
    }
    body.insert(body.end(), {0x10, 0x11, 0x00, static_cast<UCHAR>(name.size())});
    body.insert(body.end(), name.begin(), name.end());
    return Attr(13, body);
}

// One client info descriptor of a Group Info attribute.
Bytes ClientInfo(const Address& device, const std::string& name)
{
    Bytes d = Cat({Of(device), Of(device), {0x25}, {0x01, 0x88}, kPrimary, {0}, {0x10, 0x11, 0x00,
                                                                                static_cast<UCHAR>(name.size())}});
    d.insert(d.end(), name.begin(), name.end());
    return Cat({{static_cast<UCHAR>(d.size())}, d});
}

// A beacon (subtype 8) or probe response (5) from `from`: capability, SSID, optional DS channel, elements.
Bytes Frame(bool beacon, const Address& from, USHORT capability, const std::string& ssid, int ds, const Bytes& elements)
{
    Bytes f = {static_cast<UCHAR>(beacon ? 0x80 : 0x50), 0, 0, 0};
    const Address to = Addr(0x99);
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), {0, 0});
    f.insert(f.end(), 8, 0);
    f.insert(f.end(), {100, 0, static_cast<UCHAR>(capability), static_cast<UCHAR>(capability >> 8)});
    f = Cat({f, Ie(0, Bytes(ssid.begin(), ssid.end())), Ie(1, {0x8C, 0x12, 0x98, 0x24})});
    if (ds >= 0) {
        f = Cat({f, Ie(3, {static_cast<UCHAR>(ds)})});
    }
    return Cat({f, elements});
}

class ScanIntake : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        // The station port of the software control's set-up and the OS's device port: the intake keeps
        // discovery entries only on an adapter with more than one port.
        (void)Port(0, EXTSTA);
        device_ = Port(3, WFD_DEVICE);
        ASSERT_EQ(adapter_->PortCount, 2u);
        // The device port carries its own role and has no connect target (its Wi-Fi Direct defaults).
        ASSERT_EQ(device_->P2pRolePortIndex, 3);
        const UCHAR none[6] = {};
        ASSERT_EQ(std::memcmp(device_->P2pConnectTargets[0], none, 6), 0);
        std::memcpy(own_.data(), device_->MacAddress, 6);
    }
    // Hands the frame to the intake as the scan does: the channel of reception and the DS channel
    // (255 without one).
    UCHAR Hear(const Bytes& frame, UCHAR rxChannel, UCHAR dsChannel, P2P_DISCO_ENTRY** entry = nullptr)
    {
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        elem->PortIndex = 3;
        elem->Channel = rxChannel;
        elem->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        const USHORT capability = static_cast<USHORT>(frame[34] | (frame[35] << 8));
        P2P_DISCO_ENTRY* ignored = nullptr;
        return PeerP2pBeaconProbeRspAtScan(A(), device_, elem.get(), capability, dsChannel,
                                           entry != nullptr ? entry : &ignored);
    }
    P2P_GROUP_ENTRY* Group(const Address& a)
    {
        const UCHAR i = P2pGroupTabSearch(A(), a.data());
        return i < 30 ? &Block()->GroupTable[i] : nullptr;
    }
    P2P_DISCO_ENTRY* Disco(const Address& a)
    {
        for (P2P_DISCO_ENTRY& e : Block()->DiscoTable) {
            if (e.Valid && std::memcmp(e.DeviceAddress, a.data(), 6) == 0) {
                return &e;
            }
        }
        return nullptr;
    }
    MP_PORT* device_ = nullptr;
    Address own_{};  // the device port's address, as its creation derives it
};

TEST_F(ScanIntake, AListeningDeviceLeavesADiscoveryEntryAndADiscoveryGroupEntry)
{
    const Address peer = Addr(0x41);
    P2P_DISCO_ENTRY* entry = nullptr;
    const Bytes f = Frame(false, peer, 0x0000, "DIRECT-", 6,
                          Cat({WpsIe({0x10, 0x08, 0, 2, 0x01, 0x88}), P2pIe(Cat({Attr(2, {0x25, 0x00}), DeviceInfo(peer, "peer-tv")}))}));
    EXPECT_EQ(Hear(f, 6, 6, &entry), 1);
    P2P_DISCO_ENTRY* d = Disco(peer);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(entry, d);
    EXPECT_EQ(std::memcmp(d->TransmitterAddress, peer.data(), 6), 0);
    EXPECT_EQ(std::memcmp(d->InterfaceAddress, peer.data(), 6), 0);
    EXPECT_EQ(d->ChannelHeard, 6);
    EXPECT_EQ(d->Lifetime, 250u);
    EXPECT_EQ(d->DeviceCapability, 0x25);
    EXPECT_EQ(d->NonP2pMark, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->DeviceName), d->DeviceNameLen), "peer-tv");
    EXPECT_EQ(Bytes(d->PrimaryDeviceType, d->PrimaryDeviceType + 8), kPrimary);
    P2P_GROUP_ENTRY* g = Group(peer);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->State, 1);
    EXPECT_EQ(g->Role, 2);
    EXPECT_EQ(g->ListenChannel, 6);
    EXPECT_EQ(g->ConfigMethods, 0x0188);
    EXPECT_EQ(g->FormFlags & 0x02, 0x02);  // device capability bit 5: invitations
}

TEST_F(ScanIntake, AGroupOwnersBeaconOnlyTurnsAKnownDeviceIntoAGroupOwner)
{
    const Address go = Addr(0x42);
    const Bytes beacon =
        Frame(true, go, 0x0011, "DIRECT-ab-group", 11, P2pIe(Cat({Attr(2, {0x25, 0x01}), Attr(3, Of(go))})));
    // The device capability attribute names the device; the Device ID attribute is not parsed.
    EXPECT_EQ(Hear(beacon, 11, 11), 1);
    EXPECT_EQ(Block()->GroupEntryCount, 0);
    // Known from its probe response as a device, the beacon makes it a group owner with its group.
    const Bytes probe = Frame(false, go, 0x0000, "DIRECT-", 11, P2pIe(Cat({Attr(2, {0x25, 0x00}), DeviceInfo(go, "go")})));
    EXPECT_EQ(Hear(probe, 11, 11), 1);
    P2P_GROUP_ENTRY* g = Group(go);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->State, 1);
    const Bytes beacon2 = Frame(true, go, 0x0011, "DIRECT-ab-group", 11,
                                P2pIe(Cat({Attr(2, {0x25, 0x01}), DeviceInfo(go, "go")})));
    EXPECT_EQ(Hear(beacon2, 11, 11), 1);
    EXPECT_EQ(g->State, 2);
    EXPECT_EQ(g->Role, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g->Ssid), g->SsidLen), "DIRECT-ab-group");
    EXPECT_EQ(std::memcmp(g->GroupBssid, go.data(), 6), 0);
    EXPECT_EQ(g->OpChannel, 11);
}

// A group owner's probe response announces its operating channel, unless it is a social channel.
TEST_F(ScanIntake, AGroupOwnersChannelIsKeptOnlyOffTheSocialChannels)
{
    struct Case {
        UCHAR ds;
        UCHAR kept;
    };
    for (const Case& c : {Case{6, 0}, Case{36, 36}}) {
        const Address go = Addr(static_cast<UCHAR>(0x50 + c.ds));
        const Bytes f = Frame(false, go, 0x0000, "DIRECT-", c.ds, P2pIe(Cat({Attr(2, {0x25, 0x01}), DeviceInfo(go, "go")})));
        EXPECT_EQ(Hear(f, c.ds, c.ds), 1);
        ASSERT_NE(Disco(go), nullptr);
        EXPECT_EQ(Disco(go)->GoOpChannel, c.kept) << int(c.ds);
        ASSERT_NE(Group(go), nullptr);
        EXPECT_EQ(Group(go)->OpChannel, c.kept);
        EXPECT_EQ(Group(go)->State, 2);
    }
    // A 5 GHz answer without a DS Parameter Set was heard on the channel of reception.
    const Address peer = Addr(0x44);
    EXPECT_EQ(Hear(Frame(false, peer, 0, "DIRECT-", -1, P2pIe(Cat({Attr(2, {0x25, 0}), DeviceInfo(peer, "p")}))), 36, 255), 1);
    ASSERT_NE(Disco(peer), nullptr);
    EXPECT_EQ(Disco(peer)->ChannelHeard, 36);
}

TEST_F(ScanIntake, AGroupOwnersListedClientsJoinTheGroupTableButNotTheDeviceItself)
{
    const Address go = Addr(0x45);
    const Address c1 = Addr(0x61);
    const Address c2 = Addr(0x62);
    const Address self = own_;
    const Bytes info = Attr(14, Cat({ClientInfo(c1, "one"), ClientInfo(self, "me"), ClientInfo(c2, "two")}));
    // A device heard first takes the first group entry: the owner's index is not 0.
    const Address first = Addr(0x44);
    EXPECT_EQ(Hear(Frame(false, first, 0x0000, "DIRECT-", 6, P2pIe(Cat({Attr(2, {0x25, 0x00}), DeviceInfo(first, "dev")}))),
                   6, 6),
              1);
    const Bytes f = Frame(false, go, 0x0001, "DIRECT-ab", 36, P2pIe(Cat({Attr(2, {0x25, 0x01}), DeviceInfo(go, "go"), info})));
    EXPECT_EQ(Hear(f, 36, 36), 1);
    const UCHAR goIndex = P2pGroupTabSearch(A(), go.data());
    ASSERT_LT(goIndex, 30);
    ASSERT_GT(goIndex, 0);
    for (const Address& c : {c1, c2}) {
        P2P_GROUP_ENTRY* g = Group(c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->State, 3);
        EXPECT_EQ(g->GoEntryIndex, goIndex);
        EXPECT_EQ(g->OpChannel, 36);
        EXPECT_EQ(g->ConfigMethods, 0x0188);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Group(c2)->DeviceName), Group(c2)->DeviceNameLen), "two");
    EXPECT_EQ(Group(self), nullptr);
}

TEST_F(ScanIntake, WithTwentyNineGroupEntriesListedClientsAreNotAdded)
{
    for (UCHAR i = 0; i < 29; ++i) {
        const Address a = Addr(static_cast<UCHAR>(0x80 + i), 0x06);
        ASSERT_LT(P2pGroupTabInsert(A(), a.data(), P2PSTATE_INVITE_COMMAND, nullptr, 0), 30);
    }
    const Address go = Addr(0x46);
    const Bytes f = Frame(false, go, 0x0001, "DIRECT-ab", 36,
                          P2pIe(Cat({Attr(2, {0x25, 0x01}), DeviceInfo(go, "go"), Attr(14, ClientInfo(Addr(0x63), "c"))})));
    EXPECT_EQ(Hear(f, 36, 36), 1);
    EXPECT_NE(Group(go), nullptr);  // the 30th entry
    EXPECT_EQ(Group(Addr(0x63)), nullptr);
}

// A Group Info descriptor whose name runs past it, or which names more secondary types than it holds,
// ends the walk of that attribute; the clients before it stay.
TEST_F(ScanIntake, AMalformedClientDescriptorEndsTheGroupInfoWalk)
{
    const Address go = Addr(0x47);
    Bytes bad = ClientInfo(Addr(0x64), "bad");
    bad[24] = 9;  // nine secondary types that are not there
    const Bytes info = Attr(14, Cat({ClientInfo(Addr(0x65), "ok"), bad, ClientInfo(Addr(0x66), "after")}));
    const Bytes f = Frame(false, go, 0x0001, "DIRECT-ab", 36, P2pIe(Cat({Attr(2, {0x25, 0x01}), DeviceInfo(go, "go"), info})));
    EXPECT_EQ(Hear(f, 36, 36), 1);
    EXPECT_NE(Group(Addr(0x65)), nullptr);
    EXPECT_EQ(Group(Addr(0x64)), nullptr);
    EXPECT_EQ(Group(Addr(0x66)), nullptr);
}

// A WPS element between two P2P elements stays out of the combined P2P element: the attributes of
// the second P2P element are read as they were sent.
TEST_F(ScanIntake, AWpsElementBetweenTwoP2pElementsStaysOutOfTheirAttributes)
{
    const Address peer = Addr(0x48);
    const std::vector<Bytes> types = {Bytes(8, 0x11), Bytes(8, 0x22), Bytes(8, 0x33)};
    const Bytes f = Frame(false, peer, 0, "DIRECT-", 1,
                          Cat({P2pIe(Attr(2, {0x25, 0})), WpsIe({0x10, 0x08, 0, 2, 0x01, 0x88}),
                               P2pIe(DeviceInfo(peer, "split", types))}));
    EXPECT_EQ(Hear(f, 1, 1), 1);
    P2P_DISCO_ENTRY* d = Disco(peer);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->DeviceName), d->DeviceNameLen), "split");
    EXPECT_EQ(d->DeviceCapability, 0x25);
    // Three secondary types leave the primary type intact.
    EXPECT_EQ(Bytes(d->PrimaryDeviceType, d->PrimaryDeviceType + 8), kPrimary);
    EXPECT_EQ(d->SecondaryTypeCount, 3);
    EXPECT_EQ(Bytes(d->SecondaryTypes + 16, d->SecondaryTypes + 24), types[2]);
}

// An attribute split over two P2P elements is read whole, and a frame full of P2P elements is collected
// within the working buffer.
TEST_F(ScanIntake, P2pElementsAreJoinedWithinTheCollection)
{
    const Address split = Addr(0x4D);
    const Bytes attrs = Cat({Attr(2, {0x25, 0}), DeviceInfo(split, "joined")});
    const size_t half = attrs.size() / 2;
    EXPECT_EQ(Hear(Frame(false, split, 0, "DIRECT-", 6,
                         Cat({P2pIe(Bytes(attrs.begin(), attrs.begin() + static_cast<long>(half))),
                              P2pIe(Bytes(attrs.begin() + static_cast<long>(half), attrs.end()))})),
                   6, 6),
              1);
    ASSERT_NE(Disco(split), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Disco(split)->DeviceName), Disco(split)->DeviceNameLen), "joined");

    const Address peer = Addr(0x49);
    Bytes elements = P2pIe(Cat({Attr(2, {0x25, 0}), DeviceInfo(peer, "many")}));
    for (int i = 0; i < 7; ++i) {
        elements = Cat({elements, P2pIe(Attr(221, Bytes(240, static_cast<UCHAR>(i))))});
    }
    const Bytes f = Frame(false, peer, 0, "DIRECT-", 6, elements);
    ASSERT_LE(f.size(), sizeof(MLME_QUEUE_ELEM::Msg));
    EXPECT_EQ(Hear(f, 6, 6), 1);
    ASSERT_NE(Disco(peer), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Disco(peer)->DeviceName), Disco(peer)->DeviceNameLen), "many");
}

// A device the discover request's filter asks for by its primary type is marked found (bit 13 of the
// device port's request flags) the first time it is heard: the filter looks at the new entry once it
// holds the probe response's device types. A device of another type is not marked, nor is one heard
// before (its entry is found, not inserted) when a later request asks for its type.
TEST_F(ScanIntake, ADeviceNewToTheTableThatPassesTheDiscoverFilterIsMarkedAtOnce)
{
    const Bytes tv = {0x00, 0x07, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    const Address known = Addr(0x51);
    const Address fresh = Addr(0x52);
    struct Row {
        const char* what;
        Bytes requested;
        Address peer;
        bool marked;
    } rows[] = {{"a new device of another type", tv, known, false},
                {"a known device of the requested type", kPrimary, known, false},
                {"a new device of the requested type", kPrimary, fresh, true}};
    ASSERT_EQ(device_->P2pRequestFlags, 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The OS's discover request keeps its filter on the device port: one requested device type.
        Bytes wps = Cat({{221, 0, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x6A, 0x00, 0x08}, row.requested});
        wps[1] = static_cast<UCHAR>(wps.size() - 2);
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.Presence |= WDI_P2P_DISCOVER_PRESENT_VENDOR_IES;
        d.VendorIes.ElementCount = static_cast<ULONG>(wps.size());
        d.VendorIes.pElements = wps.data();
        NdisWdiP2pKeepDiscoverFilter(device_, &d);
        ASSERT_EQ(device_->P2pMs.DiscoverFilterFlags, 0x02);
        const Bytes f =
            Frame(false, row.peer, 0x0000, "DIRECT-", 6, P2pIe(Cat({Attr(2, {0x25, 0x00}), DeviceInfo(row.peer, "peer")})));
        EXPECT_EQ(Hear(f, 6, 6), 1);
        ASSERT_NE(Disco(row.peer), nullptr);
        EXPECT_EQ(device_->P2pRequestFlags & 0x2000u, row.marked ? 0x2000u : 0u);
    }
}

}  // namespace
