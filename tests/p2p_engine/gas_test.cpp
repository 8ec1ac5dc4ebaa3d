// The shape checks of the GAS frames of P2P service discovery: each field is read only when the frame
// holds it (frames are cut to their exact length, so a read past one is a sanitizer error), the
// comeback delay is kept in units of 100 between 1 and 255, and more fragments put the entry in
// state 13.
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::P2pTest;

// A GAS frame: 24-byte header, category 4, the action, then `rest` from byte 26 on.
Bytes Gas(UCHAR action, const Bytes& rest)
{
    Bytes f(24, 0);
    f[0] = 0xD0;
    f.push_back(4);
    f.push_back(action);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// The initial response body from byte 26: token, status, comeback delay, advertisement protocol
// element (108 at 31), the ANQP query's 0xDD at 37 and the P2P OUI at 41.
Bytes InitialResponse(USHORT status, USHORT delay)
{
    Bytes r = {0x33, static_cast<UCHAR>(status), static_cast<UCHAR>(status >> 8), static_cast<UCHAR>(delay),
               static_cast<UCHAR>(delay >> 8), 108, 2, 0, 0, 0, 0, 0xDD, 0, 0, 0, 0x50, 0x6F, 0x9A, 0x09};
    return r;
}

class GasChecks : public P2pTest {};

TEST_F(GasChecks, TheInitialResponseKeepsTheComebackDelayInHundredsBetweenOneAnd255)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    struct Case {
        USHORT delay;
        UCHAR stored;
    };
    for (const Case& c : {Case{50, 1}, Case{250, 2}, Case{100, 1}, Case{25599, 255}, Case{65535, 255}}) {
        P2P_GROUP_ENTRY entry = {};
        entry.State = P2PSTATE_SERVICE_DISCO_COMMAND;
        device->P2pServDiscEntryIndex = 0xFF;  // a marker: the parse writes it
        const Bytes frame = Gas(11, InitialResponse(0, c.delay));
        EXPECT_FALSE(P2PParseGasInitialRsp(A(), device, &entry, 7, frame.data(), static_cast<ULONG>(frame.size()), 0));
        EXPECT_EQ(entry.ComebackDelay, c.stored) << c.delay;
        EXPECT_EQ(entry.State, 13);
        EXPECT_EQ(entry.DialogToken, 0x33);
        EXPECT_EQ(device->P2pServDiscEntryIndex, 7);
    }
    // Without a delay the response is the answer itself; a status other than 0 refuses it.
    P2P_GROUP_ENTRY entry = {};
    Bytes immediate = Gas(11, InitialResponse(0, 0));
    EXPECT_TRUE(P2PParseGasInitialRsp(A(), device, &entry, 7, immediate.data(), static_cast<ULONG>(immediate.size()), 0));
    EXPECT_EQ(entry.State, 0);
    Bytes refused = Gas(11, InitialResponse(1, 0));
    EXPECT_FALSE(P2PParseGasInitialRsp(A(), device, &entry, 7, refused.data(), static_cast<ULONG>(refused.size()), 0));
    immediate[41] = 0x51;
    EXPECT_FALSE(P2PParseGasInitialRsp(A(), device, &entry, 7, immediate.data(), static_cast<ULONG>(immediate.size()), 0));
}

TEST_F(GasChecks, MoreFragmentsPutTheEntryInState13)
{
    for (UCHAR fragment : {UCHAR{0x80}, UCHAR{0x01}}) {
        P2P_GROUP_ENTRY entry = {};
        entry.State = P2PSTATE_SERVICE_DISCO_COMMAND;
        const Bytes frame = Gas(13, {0x33, 0, 0, fragment});
        EXPECT_EQ(P2PParseGasComebackRsp(A(), &entry, frame.data(), static_cast<ULONG>(frame.size())),
                  fragment == 0x80 ? TRUE : FALSE);
        EXPECT_EQ(entry.State, fragment == 0x80 ? 13 : 12);
    }
}

TEST_F(GasChecks, TheInitialRequestGivesItsTransactionId)
{
    Bytes rest(21, 0);  // bytes 26..46
    rest[27 - 26] = 108;
    rest[33 - 26] = 0xDD;
    rest[37 - 26] = 0x50;
    rest[38 - 26] = 0x6F;
    rest[39 - 26] = 0x9A;
    rest[40 - 26] = 0x09;
    rest[46 - 26] = 0x5A;
    const Bytes frame = Gas(10, rest);
    UCHAR transaction = 0;
    EXPECT_TRUE(P2PParseGasInitialReq(A(), frame.data(), static_cast<ULONG>(frame.size()), &transaction));
    EXPECT_EQ(transaction, 0x5A);
    const Bytes other = Gas(12, {});
    EXPECT_TRUE(P2PParseGasComebackReq(A(), other.data(), static_cast<ULONG>(other.size())));
    EXPECT_FALSE(P2PParseGasInitialReq(A(), other.data(), static_cast<ULONG>(other.size()), &transaction));
}

// Every check cut one byte short of the last field it reads is refused without reading past the frame.
TEST_F(GasChecks, AFrameShortOfAFieldIsRefused)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    P2P_GROUP_ENTRY entry = {};
    Bytes request(21, 0);
    request[1] = 108;
    request[7] = 0xDD;
    std::memcpy(request.data() + 11, "\x50\x6F\x9A\x09", 4);
    const Bytes frames[] = {Gas(10, request), Gas(11, InitialResponse(0, 0)), Gas(11, InitialResponse(0, 300)),
                            Gas(13, {0x33, 0, 0, 0x80})};
    for (const Bytes& whole : frames) {
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes frame(whole.begin(), whole.begin() + static_cast<long>(cut));
            UCHAR transaction = 0;
            const ULONG n = static_cast<ULONG>(frame.size());
            EXPECT_FALSE(P2PParseGasInitialReq(A(), frame.data(), n, &transaction)) << cut;
            EXPECT_FALSE(P2PParseGasInitialRsp(A(), device, &entry, 1, frame.data(), n, 0)) << cut;
            EXPECT_FALSE(P2PParseGasComebackRsp(A(), &entry, frame.data(), n)) << cut;
        }
    }
}

}  // namespace

namespace {

// P2P public action frames of the driver's own group formation go to the receive handler of their
// subtype; other subtypes, frames too short for their token and frames while no device is enabled go
// nowhere.
// Each subtype reaches its own handler, seen by what that handler does with the peer's entry.
TEST_F(GasChecks, PublicActionFramesAreDispatchedBySubtype)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    MP_PORT* station = Port(0, EXTSTA);
    // The OS's listen state enables the device (the firmware takes the listen's channel request).
    TakeFirmwareCommands();
    ASSERT_EQ(NdisWdiSetP2pListenState(A(), device, 8), STATUS_SUCCESS);
    ASSERT_EQ(device->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    const UCHAR peer[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x01};
    const UCHAR groupBssid[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
    auto frame = [&](UCHAR subtype, const Bytes& elements) {
        Bytes f = Gas(9, {0x50, 0x6F, 0x9A, 0x09, subtype, 3});
        std::memcpy(f.data() + 10, peer, 6);
        f.insert(f.end(), elements.begin(), elements.end());
        return f;
    };
    auto p2p = [](const Bytes& attrs) {
        Bytes e = {221, static_cast<UCHAR>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09};
        e.insert(e.end(), attrs.begin(), attrs.end());
        return e;
    };
    const Bytes pushButton = {221, 15, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10,
                              0x10, 0x08, 0x00, 0x02, 0x00, 0x80};
    struct Case {
        LONG entryState;  // the peer's entry before, 0 none
        LONG connectState;
        Bytes elements;
        LONG after;       // the peer's entry after, -1: see below
    };
    const Case cases[] = {
        {0, 13, {}, 1},                                                      // request: the peer is entered
        {18, 17, p2p({0, 1, 0, 9}), 1},                                       // response, status 9
        {20, 16, p2p({0, 1, 0, 0}), 22},                                      // confirmation as owner
        // invitation into a group: its BSSID and the group ID
        {0, 13, p2p({7, 6, 0, 0x02, 0x55, 0x44, 0x33, 0x22, 0x11, 15, 15, 0, 0x02,
                     0x99, 0x88, 0x77, 0x66, 0x01, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'a', 'b'}),
         -1},
        {14, 13, p2p({0, 1, 0, 4}), 1},                                       // invitation refused
        {0, 13, {}, -1},                                                      // device discoverability request
        {8, 13, p2p({0, 1, 0, 1}), 2},                                        // its response
        {0, 13, pushButton, 1},                                               // provision request
        {15, 17, pushButton, 1},                                              // provision response
    };
    // Each case starts from the port as it was (the confirmation as owner starts a group on it).
    const ULONG opMode = station->OpMode;
    for (UCHAR subtype = 0; subtype < 9; ++subtype) {
        SCOPED_TRACE(static_cast<int>(subtype));
        const Case& c = cases[subtype];
        P2pGroupTabInit(A());
        // The port as it was (a confirmation as owner starts a group on it) in the row's formation state
        // (the formation's steps set it; written for the row).
        station->OpMode = opMode;
        station->P2pConnectState = c.connectState;
        PlatformZeroMemory(station->P2pDevDiscRequest, sizeof(station->P2pDevDiscRequest));
        if (c.entryState != 0) {
            ASSERT_LT(P2pGroupTabInsert(A(), peer, c.entryState, nullptr, 0), 30);
        }
        const Bytes f = frame(subtype, c.elements);
        P2PPublicAction(A(), station, f.data(), static_cast<ULONG>(f.size()));
        const UCHAR index = P2pGroupTabSearch(A(), peer);
        if (subtype == 3) {
            const UCHAR owner = P2pGroupTabSearch(A(), groupBssid);
            ASSERT_LT(owner, 30);
            EXPECT_EQ(Block()->GroupTable[owner].State, P2PSTATE_DISCOVERY_GO);
        } else if (subtype == 5) {
            EXPECT_EQ(station->P2pDevDiscRequest[30], 5);
        } else {
            ASSERT_LT(index, 30);
            EXPECT_EQ(Block()->GroupTable[index].State, c.after);
        }
        if (subtype == 7 || subtype == 8) {
            EXPECT_EQ(Block()->GroupTable[index].ConfigMethods, 0x0080);
        }
    }
    P2pGroupTabInit(A());
    const size_t calls = qzltest::NotBuiltCalls();
    const Bytes unknown = frame(9, {});
    P2PPublicAction(A(), station, unknown.data(), static_cast<ULONG>(unknown.size()));
    Bytes cut = frame(0, {});
    cut.resize(31);
    P2PPublicAction(A(), station, cut.data(), static_cast<ULONG>(cut.size()));
    // A disabled device: the Wi-Fi Direct defaults give that state (the device mode enables the port
    // right after them).
    P2pUserCfgInit(A(), device);
    ASSERT_EQ(device->P2pDiscoState, P2P_DISABLE);
    const Bytes request = frame(0, {});
    P2PPublicAction(A(), station, request.data(), static_cast<ULONG>(request.size()));
    EXPECT_EQ(qzltest::NotBuiltCalls(), calls);
    EXPECT_EQ(Block()->GroupEntryCount, 0);
}

}  // namespace
