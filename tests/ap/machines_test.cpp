// The access-point machines of a port, cell by cell, and the classification of the frames an
// access-point port receives.
#include <utility>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apmlme.h"
#include "Common/mlme/mlmeinfo.h"
#include "mlme/mlme_fixture.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"

namespace aptest {
namespace {

using mlmetest::MgmtFrame;
using Bytes = std::vector<UCHAR>;

// Pins down how a received frame finds its handler on an access-point port. ApMlmeMsgTypeSubst
// turns a frame into a machine number and a message number, MlmeEnqueueForRecv puts that pair on
// the MLME queue, and the message number picks the cell of the machine's table. The tests check
// these steps separately: the tables by direct comparison, the classifier with hand-built frames,
// the queue by looking at its elements. Each test begins with ApPort, because the machines exist
// only once the port is created and the PHY mode decides whether action frames are taken.
class Machines : public mlmetest::MlmeTest {
protected:
    // An access-point port as the OS makes it (operation mode 1; its creation builds its machines) in
    // the PHY mode the PHY-mode setting gives it.
    MP_PORT* ApPort(UCHAR phyMode)
    {
        CreateStationPort();
        StartMlme();
        MP_PORT* port = CreatePort(1, 1);
        EXPECT_EQ(port->PortType, ULONG{EXTAP});
        EXPECT_EQ(port->OpMode, 2u);
        SetPhyMode(port, phyMode);
        // The leading 4 is the SSID's length and must match the number of characters listed after
        // it.
        PORT_SSID_RECORD ssid{4, {'q', 'z', 'a', 'p'}};
        WdiSetDesiredSsidList(adapter_, port, &ssid);  // the OS's SSID starts the access point
        return port;
    }
    void SetPhyMode(MP_PORT* port, UCHAR mode)
    {
        EXPECT_EQ(MlmeInfoSetPhyMode(adapter_, port, mode, TRUE), STATUS_SUCCESS);
        EXPECT_EQ(port->WirelessMode, mode);
    }
};

TEST_F(Machines, EveryCellOfTheFourTables)
{
    MP_PORT* port = ApPort(PHY_11BGN_MIXED);
    const MLME_PORT_BLOCK& m = port->Mlme;
    // Holds a reference to the port's own machine, so the comparison reads live state. The
    // position of a handler in cells is its message number.
    struct Table {
        const STATE_MACHINE& machine;
        std::vector<PSTATE_MACHINE_FUNC> cells;
    };
    // The order matters: cell i handles message i. The classifier gives an association request
    // message 2 and a reassociation request message 3, and both cells hold
    // ApAssocPeerAssocReqAction. A beacon's message 1 meets Drop in the sync machine.
    const Table tables[] = {
        {m.ApAssocMachine,
         {ApAssocDisassocReqAction, ApAssocPeerDisassocReqAction, ApAssocPeerAssocReqAction, ApAssocPeerAssocReqAction,
          Drop, ApPeerCleanupAction}},
        {m.ApAuthMachine, {ApAuthDeauthReqAction, Drop}},
        {m.ApAuthRspMachine, {Drop, ApAuthPeerAuthAtAuthRspIdleAction, ApAuthPeerDeauthReqAction}},
        {m.ApSyncMachine, {ApSyncMlmeSyncPeerProbeReqAction, Drop, ApSyncMlmeSyncPeerProbeRspAction}},
    };
    // With a single state and a base of 0, the message number alone indexes TransFunc. The size
    // check is an ASSERT so that a table of another length ends the test before the loop reads
    // past its end.
    for (const Table& t : tables) {
        EXPECT_EQ(t.machine.NrState, 1u);
        EXPECT_EQ(t.machine.CurrState, 0u);
        EXPECT_EQ(t.machine.Base, 0);
        ASSERT_EQ(t.machine.NrMsg, t.cells.size());
        for (size_t i = 0; i < t.cells.size(); ++i) {
            EXPECT_EQ(t.machine.TransFunc[i], t.cells[i]) << "message " << i;
        }
    }
}

// A frame with a body, the sequence number of an authentication frame at 26.
Bytes Auth(unsigned seq) { return MgmtFrame(11, {0, 0, static_cast<UCHAR>(seq), 0, 0, 0}); }
// The category is the first body byte, at offset 24 behind the header; rest follows it from offset
// 25.
Bytes MachineAction(UCHAR category, Bytes rest = {})
{
    Bytes body{category};
    body.insert(body.end(), rest.begin(), rest.end());
    return MgmtFrame(13, body);
}

TEST_F(Machines, FramesAreClassifiedRowByRow)
{
    MP_PORT* port = ApPort(PHY_11BGN_MIXED);
    // The machine and msg of a row count only when taken is true; refused rows carry zeros that
    // are not compared.
    struct Row {
        const char* what;
        Bytes frame;
        bool taken;
        ULONG machine;
        ULONG msg;
    };
    // Data frames carrying EAPOL (LLC AA AA 03 00 00 00 88 8E, version, packet type at 33): by the
    // packet type to the EAPOL-key machine (15).
    const auto eapol = [](UCHAR type) {
        // The 24-byte header is followed by eight LLC bytes at 24 to 31, the version at 32 and the
        // packet type at 33.
        Bytes f(24, 0);
        f[0] = 0x08;
        f[1] = 0x01;
        const Bytes rest = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x02, type, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04};
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    };
    // Given a full 24 bytes, so that it differs from the 10-byte row by its frame type and not by
    // being short.
    Bytes control(24, 0);
    control[0] = 0xB4;  // RTS
    // Categories do not all map to their own number: 21 stays 21, 22 becomes 13, and 0x83 loses
    // its top bit and becomes 3. The data frame cut to 33 bytes ends at offset 32, one byte before
    // the packet type.
    const Row rows[] = {
        {"association request", MgmtFrame(0, Bytes(4, 0)), true, 10, 2},
        {"reassociation request", MgmtFrame(2, Bytes(10, 0)), true, 10, 3},
        {"probe request", MgmtFrame(4), true, 13, 0},
        {"probe response", MgmtFrame(5, Bytes(12, 0)), true, 13, 2},
        {"beacon", MgmtFrame(8, Bytes(12, 0)), true, 13, 1},
        {"disassociation", MgmtFrame(10, {8, 0}), true, 10, 1},
        {"authentication 1", Auth(1), true, 12, 1},
        {"authentication 3", Auth(3), true, 12, 1},
        {"authentication 2", Auth(2), false, 0, 0},
        {"authentication 4", Auth(4), false, 0, 0},
        {"authentication without its sequence", MgmtFrame(11, {0, 0}), false, 0, 0},
        {"deauthentication", MgmtFrame(12, {3, 0}), true, 12, 2},
        {"spectrum management", MachineAction(0, {4}), true, 8, 0},
        {"category 21", MachineAction(21), true, 8, 21},
        {"category 22", MachineAction(22), true, 8, 13},
        {"protected category 3", MachineAction(0x83), true, 8, 3},
        {"vendor, Wi-Fi Direct, not a group owner", MachineAction(127, {0x50, 0x6F, 0x9A, 0x09, 1}), false, 0, 0},
        {"vendor, other OUI", MachineAction(127, {0x00, 0x50, 0xF2, 0x09, 1}), false, 0, 0},
        {"association response", MgmtFrame(1, Bytes(6, 0)), false, 0, 0},
        {"ATIM", MgmtFrame(9), false, 0, 0},
        {"EAPOL, EAP packet", eapol(0), true, 15, 0},
        {"EAPOL-Start", eapol(1), true, 15, 1},
        {"EAPOL-Logoff", eapol(2), true, 15, 2},
        {"EAPOL-Key", eapol(3), true, 15, 3},
        {"EAPOL, encapsulated ASF alert", eapol(4), true, 15, 4},
        {"EAPOL, packet type 5", eapol(5), false, 0, 0},
        {"data without its packet type", [&] { Bytes f = eapol(3); f.resize(33); return f; }(), false, 0, 0},
        {"control", control, false, 0, 0},
        {"shorter than a header", Bytes(10, 0), false, 0, 0},
    };
    for (const Row& r : rows) {
        // No row expects 0xFFFF, so a frame that is taken without both outputs being written fails
        // the comparison.
        ULONG machine = 0xFFFF;
        ULONG msg = 0xFFFF;
        const BOOLEAN taken =
            ApMlmeMsgTypeSubst(adapter_, port, r.frame.data(), static_cast<ULONG>(r.frame.size()), &machine, &msg);
        EXPECT_EQ(taken != FALSE, r.taken) << r.what;
        if (r.taken && taken) {
            EXPECT_EQ(machine, r.machine) << r.what;
            EXPECT_EQ(msg, r.msg) << r.what;
        }
    }
}

TEST_F(Machines, WiFiDirectVendorActionsOnAGroupOwnerPortAndActionsOnANonHtPort)
{
    MP_PORT* port = ApPort(PHY_11BGN_MIXED);
    // The OS makes the port a group owner (operation mode 16).
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port, NdisWdiGetOpModeValue(adapter_, 16)), STATUS_SUCCESS);
    ASSERT_EQ(port->PortType, ULONG{WFD_GO});
    ULONG machine = 0;
    ULONG msg = 0;
    // The subtype, the last byte of the body, becomes the message number for machine 17. The table
    // test has the same kind of frame refused while the port is not a group owner.
    for (UCHAR subtype : {0, 3}) {
        const Bytes f = MachineAction(127, {0x50, 0x6F, 0x9A, 0x09, subtype});
        ASSERT_TRUE(ApMlmeMsgTypeSubst(adapter_, port, f.data(), static_cast<ULONG>(f.size()), &machine, &msg));
        EXPECT_EQ(machine, 17u);
        EXPECT_EQ(msg, subtype);
    }
    const Bytes four = MachineAction(127, {0x50, 0x6F, 0x9A, 0x09, 4});
    EXPECT_FALSE(ApMlmeMsgTypeSubst(adapter_, port, four.data(), static_cast<ULONG>(four.size()), &machine, &msg));
    // PHY_11G (4): no action frame is taken; PHY_11BGN_MIXED (9) takes it.
    const Bytes spectrum = MachineAction(0, {4});
    // The same frame is tried in both modes, so only the PHY mode can explain the different
    // results. Switching back also shows that the refusal does not outlast the mode.
    SetPhyMode(port, PHY_11G);
    EXPECT_FALSE(ApMlmeMsgTypeSubst(adapter_, port, spectrum.data(), static_cast<ULONG>(spectrum.size()), &machine, &msg));
    SetPhyMode(port, PHY_11BGN_MIXED);
    EXPECT_TRUE(ApMlmeMsgTypeSubst(adapter_, port, spectrum.data(), static_cast<ULONG>(spectrum.size()), &machine, &msg));
}

TEST_F(Machines, BeaconsReachNoMachineAndAuthenticationFramesAreQueued)
{
    MP_PORT* port = ApPort(PHY_11BGN_MIXED);
    const Bytes beacon = MgmtFrame(8, Bytes(12, 0));
    // The classifier does take a beacon (machine 13, message 1), yet queuing it is refused. The
    // authentication frame below goes in with the same arguments apart from its data and length,
    // so the refusal comes from the frame.
    EXPECT_FALSE(MlmeEnqueueForRecv(adapter_, port, 0xFF, 0, 0, 0, static_cast<ULONG>(beacon.size()), beacon.data()));
    const Bytes auth = Auth(1);
    ASSERT_TRUE(MlmeEnqueueForRecv(adapter_, port, 0xFF, 0, 0, 0, static_cast<ULONG>(auth.size()), auth.data()));
    // One element after both calls proves that the beacon left nothing behind. Its machine 12 and
    // message 1 are what the classifier gives for authentication sequence 1, and the port index is
    // that of the port ApPort created.
    const std::vector<MLME_QUEUE_ELEM*> queued = QueuedElements();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->Machine, 12u);
    EXPECT_EQ(queued[0]->MsgType, 1u);
    EXPECT_EQ(queued[0]->PortIndex, 1u);
}

}  // namespace
}  // namespace aptest
