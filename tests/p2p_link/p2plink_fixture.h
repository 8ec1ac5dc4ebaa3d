// A Wi-Fi Direct client on port 0 (the legacy flow keeps the followed group owner's state there), its
// group owner's station entry, beacons and notice-of-absence attributes built here, and the P2P
// commands the driver posted.
#pragma once

#include "Common/qzcmd_scan.h"
#include <cstring>
#include <memory>
#include <vector>

#include "Common/mlme/mlme_types.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_txstatus.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "kshim/host/control.h"
#include "p2p_engine/p2p_fixture.h"

namespace p2plinktest {

using Bytes = std::vector<UCHAR>;

inline void Put32(Bytes& b, ULONG v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<UCHAR>(v >> (8 * i)));
    }
}

// A Notice of Absence attribute with its announced length (the body follows as given).
inline Bytes NoaAttribute(UCHAR index, UCHAR ctWindow, std::initializer_list<ULONG> descriptor = {},
                          int announcedLength = -1)
{
    Bytes body{index, ctWindow};
    if (descriptor.size() == 4) {
        auto it = descriptor.begin();
        body.push_back(static_cast<UCHAR>(*it++));  // count
        Put32(body, *it++);                         // duration
        Put32(body, *it++);                         // interval
        Put32(body, *it++);                         // start time
    }
    const USHORT length = announcedLength >= 0 ? static_cast<USHORT>(announcedLength) : static_cast<USHORT>(body.size());
    Bytes a{12, static_cast<UCHAR>(length), static_cast<UCHAR>(length >> 8)};
    a.insert(a.end(), body.begin(), body.end());
    return a;
}

inline Bytes P2pElement(const Bytes& attributes)
{
    Bytes e{221, static_cast<UCHAR>(attributes.size() + 4), 0x50, 0x6F, 0x9A, 0x09};
    e.insert(e.end(), attributes.begin(), attributes.end());
    return e;
}

// A beacon of the group owner: header, fixed fields, SSID, then the given elements.
inline Bytes Beacon(const p2ptest::Address& from, const Bytes& elements)
{
    Bytes f{0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), {0, 0});
    f.insert(f.end(), 8, 0);               // timestamp
    f.insert(f.end(), {0x64, 0, 0x11, 0});  // interval, capability
    const char ssid[] = "DIRECT-xy";
    f.push_back(0);
    f.push_back(sizeof(ssid) - 1);
    f.insert(f.end(), ssid, ssid + sizeof(ssid) - 1);
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

class P2pLinkTest : public p2ptest::P2pTest {
protected:
    // The device's registry values reach the adapter through the driver's configuration read.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        kshim::host::ClockSetManual();
        port0_ = Port(0, EXTSTA);
        // No step of the driver enters the legacy client state (29) on port 0: the absence and
        // presence handlers that read it are driven from it here. The other values are those the
        // Wi-Fi Direct user configuration gives a port (it runs for the Wi-Fi Direct modes, not for the
        // station port 0), with bit 31 (software timers) on "WifiDirectControl"'s default, and the
        // client's operating channel 6.
        port0_->P2pConnectState = P2P_I_AM_CLIENT_OP;
        port0_->P2pCfgControl = 0x663B8B78u | 0x80000000u;  // the registry default with the software timers
        port0_->P2pGoWlanIndex = P2P_GO_WLAN_INDEX_NONE;
        port0_->P2pNoaIndex = 0;
        port0_->OpMode = 1;
        port0_->TxQuota = 8;
        port0_->P2pOpChannel = 6;
        port0_->Channel.PrimaryChannel = 6;
        port0_->Channel.CentreChannel = 6;
        // The radio holds the firmware's grant of channel 6.
        QzCmdChPrivilegeRecordGrant(adapter_.get(), port0_->BssIndex, 6, BAND_24G);
        PlatformInitTimer(port0_, &port0_->P2pNoaTimer, P2pNoaTimerCallback, 0, "P2pNoaTimer");
        PlatformInitTimer(port0_, &port0_->P2pPreAbsenceTimer, P2pPreAbsenceTimerCallback, 0, "P2pPreAbsenceTimer");
        go_ = MacTableInsertEntry(A(), port0_, goAddress_.data(), TRUE);
        ASSERT_NE(go_, nullptr);
        // As a client's link-up leaves its group owner's entry (that step runs for a client port only).
        go_->P2pPeer = 1;
        go_->P2pNoa.Index = 0xFF;
    }
    void TearDown() override
    {
        P2pNoaHoldFlush(A());
        PlatformFreeTimer(&port0_->P2pNoaTimer);
        PlatformFreeTimer(&port0_->P2pPreAbsenceTimer);
        DrainCommands();
        P2pTest::TearDown();
    }

    // The OS's GO negotiation request on `port` (the send-action-frame task's request): the exchange is
    // under way (state 43), its time-out counts from here, and the port keeps the frame for the
    // machine. `ownMemory`: the MLME's buffers are set up here (a fixture that runs the MLME's start has
    // them).
    void OsSendsGoNegotiationRequest(MP_PORT* port, bool ownMemory = true)
    {
        P2P_MS_SEND_REQUEST r = OsGoNegotiationRequest();
        r.GoConfigTimeoutMs = 250;
        r.ClientConfigTimeoutMs = 1000;
        P2pTest::OsSendsGoNegotiationRequest(port, r, ownMemory);
    }

    // The group owner's beacon as the synchronisation machine hands it over.
    void Hear(const Bytes& elements)
    {
        const Bytes frame = Beacon(goAddress_, elements);
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        std::memcpy(elem->Msg, frame.data(), frame.size());
        elem->MsgLen = static_cast<ULONG>(frame.size());
        elem->WlanIdx = go_->WlanIdx;
        PeerP2pBeacon(A(), port0_, goAddress_.data(), elem.get());
    }

    // The P2P commands posted since the last call, in order (their records go back to the pool).
    std::vector<ULONG> DrainCommands()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD r = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
            ids.push_back(r->CmdId);
            QzReturnInternalCmdBuffer(A(), r);
        }
        return ids;
    }
    // Advances the clock and runs the absence ticks the NoA timer posted; the number run.
    size_t AdvanceAndTick(ULONG ms)
    {
        kshim::host::ClockAdvanceMs(ms);
        size_t ticks = 0;
        for (ULONG id : DrainCommands()) {
            if (id == P2P_CMD_GP_TIMEOUT) {
                ++ticks;
                (void)P2PCmdHandler(A(), port0_, id, nullptr, 0);
            }
        }
        return ticks;
    }
    bool Held() const { return port0_->P2pTxHold[0] == 1 && port0_->P2pTxHold[1] == 1; }
    bool Free() const { return port0_->P2pTxHold[0] == 0 && port0_->P2pTxHold[1] == 0; }

    p2ptest::Address goAddress_ = p2ptest::Addr(0x60);
    MP_PORT* port0_ = nullptr;
    PMAC_TABLE_ENTRY go_ = nullptr;

private:
};

}  // namespace p2plinktest
