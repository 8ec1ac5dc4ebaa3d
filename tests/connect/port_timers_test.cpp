// Every timer of the connection, security and Wi-Fi Direct listen machines is bound where the port's
// timers are, under its own name, and released with them; the machines' own set-up binds none.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmepmf.h"
#include "Common/mlme/mlmesae.h"
#include "mlme/mlme_fixture.h"

namespace {

// Pairs the name a timer should carry with an accessor to the timer itself. The accessor returns a
// reference, not a copy, so calling it again after a bind or a release reads the timer's state at
// that moment.
struct TimerRow {
    const char* name;
    std::function<PLATFORM_TIMER&(MP_ADAPTER&, MP_PORT&)> timer;
};

std::vector<TimerRow> TimerRows()
{
    // Two rows share the name ConnectionTimeoutTimer although they reach different timers,
    // ConnectionCompleteTimer and ConnectionStartTimer, so names are not unique keys here and a
    // failure message with that name does not tell which of the two failed. The adapter argument
    // goes unused by these accessors; each one reaches its timer through the port.
    return {
        {"MlmeAssocTimeoutTimerCallbackTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.AssocTimeoutTimer; }},
        {"MlmeAssocReAssocTimeoutTimerCallbackTimer",
         [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.ReassocTimeoutTimer; }},
        {"MlmeAssocDisAssocTimeoutTimerCallbackTimer",
         [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.DisassocTimeoutTimer; }},
        {"MlmeDissassocIndTimeoutTimerCallbackTimer",
         [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Conn.DisassocIndTimer; }},
        {"ConnectionTimeoutTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Conn.ConnectionCompleteTimer; }},
        {"ConnectionTimeoutTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Conn.ConnectionStartTimer; }},
        {"MlmeAssocConnectionReqDelayTimer",
         [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Conn.ConnectionReqDelayTimer; }},
        {"AuthTimeoutTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.AuthTimeoutTimer; }},
        {"SAETimeoutTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.SaeTimeoutTimer; }},
        {"BeaconTimeoutTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.BeaconTimeoutTimer; }},
        {"SendBeaconTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.SendBeaconTimer; }},
        {"PmfReqTimeoutActionTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Pmf.RequestTimer; }},
        {"PmfConfirmTimeoutActionTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Mlme.Pmf.ConfirmTimer; }},
        {"ActionFrameTimeoutCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Action.ActionTimer; }},
        {"ChannelSwitchTimeoutCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Action.ChannelSwitchTimer; }},
        {"P2pListenSTASwitchTimeoutCallback",
         [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.P2pListenSTASwitchTimer; }},
        {"SwitchP2PListenTimeoutCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.SwitchP2PListenTimer; }},
        {"BTMActionFrameTimeoutCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Action.BtmTimer; }},
        {"MboAssocDelayTimeoutCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.Action.MboAssocDelayTimer; }},
        {"P2pEcsaChSwitchTimer", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.P2pEcsaChSwitchTimer; }},
        {"P2pEcsaChSwitchTimeout", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.P2pEcsaChSwitchTimeoutTimer; }},
        {"P2pEcsaGCTOCallback", [](MP_ADAPTER&, MP_PORT& p) -> PLATFORM_TIMER& { return p.P2pEcsaGcToTimer; }},
    };
}

// The name field holds up to PLATFORM_TIMER_NAME_SIZE characters, without a terminator when full.
std::string NameOf(const PLATFORM_TIMER& t) { return std::string(t.Name, strnlen(t.Name, sizeof(t.Name))); }

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class PortTimers : public mlmetest::MlmeTest {};

TEST_F(PortTimers, TheMachinesBindNoTimerOfTheirOwn)
{
    // A station port as the OS makes it; its creation bound the timers, which go back first.
    MP_PORT* port = CreatePort(1, 2);
    // The release has to come before the machine set-ups. Without it the flags would still be 1
    // from the port's creation, and the loop at the end could not tell that from a machine binding
    // a timer itself.
    ASSERT_EQ(MlmePortFreeTimer(adapter_, port), STATUS_SUCCESS);
    MLME_PORT_BLOCK& m = port->Mlme;
    MlmeAssocStateMachineInit(adapter_, port, &m.AssocMachine);
    MlmeAuthStateMachineInit(adapter_, port, &m.AuthMachine);
    MlmeSAEStateMachineInit(adapter_, port, &m.SaeMachine);
    PmfStateMachineInit(adapter_, port, &m.PmfMachine);
    ActionStateMachineInit(adapter_, port, &m.ActionMachine);
    // The flags are read only after all five machines are set up, so a 1 here means that one of
    // them bound the timer, without saying which.
    for (const TimerRow& row : TimerRows()) {
        EXPECT_EQ(row.timer(*adapter_, *port).Initialized, 0) << row.name;
    }
}

TEST_F(PortTimers, EveryPortTimerIsBoundUnderItsNameAndReleasedWithThePort)
{
    // The OS's port creation binds them (its machines' set-up); released, they are bound again by
    // the port's timer set-up alone.
    MP_PORT* port = CreatePort(1, 2);
    // Creation is checked first, on its own, because the release that follows clears the flags it
    // left behind.
    for (const TimerRow& row : TimerRows()) {
        EXPECT_EQ(row.timer(*adapter_, *port).Initialized, 1) << row.name << ": bound by the creation";
    }
    // Starting from released timers makes the next loop prove something: a flag of 1 after this
    // point can come only from MlmePortTimeInit, not from the creation.
    ASSERT_EQ(MlmePortFreeTimer(adapter_, port), STATUS_SUCCESS);
    ASSERT_EQ(MlmePortTimeInit(adapter_, port), STATUS_SUCCESS);
    for (const TimerRow& row : TimerRows()) {
        const PLATFORM_TIMER& t = row.timer(*adapter_, *port);
        EXPECT_EQ(t.Initialized, 1) << row.name;
        // The expected name is cut to 40 characters because some are longer than the field.
        // MlmeAssocReAssocTimeoutTimerCallbackTimer has 41, so its last letter is lost, and
        // MlmeAssocDisAssocTimeoutTimerCallbackTimer has 42 and loses two. Shorter names pass
        // through substr whole.
        EXPECT_EQ(NameOf(t), std::string(row.name).substr(0, 40)) << "kept to the name field";
        // The timer must point back to the port it was bound for.
        EXPECT_EQ(t.Port, port) << row.name;
        EXPECT_EQ(t.Periodic, 0) << row.name << ": one-shot";
    }
    // This port was created beside port 0, so its set-up must leave the adapter's own timers
    // alone; the next test covers the other side.
    EXPECT_EQ(adapter_->Ps.KeepActiveTimer.Initialized, 0) << "adapter-wide timers come with port 0 only";
    ASSERT_EQ(MlmePortFreeTimer(adapter_, port), STATUS_SUCCESS);
    for (const TimerRow& row : TimerRows()) {
        EXPECT_EQ(row.timer(*adapter_, *port).Initialized, 0) << row.name;
    }
}

TEST_F(PortTimers, PortZeroAlsoBindsTheAdapterWideTimers)
{
    // Port 0 as the software control's set-up creates it: its timers come with the MLME's start.
    MP_PORT* port0 = CreateStationPort();
    // Checked before the set-up call, so that the 1 expected below is known to come from
    // MlmePortTimeInit.
    EXPECT_EQ(adapter_->Ps.KeepActiveTimer.Initialized, 0) << "not bound by the port's creation";
    ASSERT_EQ(MlmePortTimeInit(adapter_, port0), STATUS_SUCCESS);
    // The timer member is a reference into the adapter, so the same rows serve both loops: the
    // first sees the timers bound, the second sees them released. With copies, the second loop
    // would still read the old flag of 1.
    const struct {
        const char* name;
        const PLATFORM_TIMER& timer;
    } rows[] = {{"MlmeInfoKeepActivePwrTimerCallback", adapter_->Ps.KeepActiveTimer},
                {"MultiChannelSwitchTimer", adapter_->MultiChannelSwitchTimer},
                {"MultiChannelMcastConTimer", adapter_->MultiChannelMcastConTimer}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.timer.Initialized, 1) << row.name;
        // No cut is needed here, as the longest of these names,
        // MlmeInfoKeepActivePwrTimerCallback, has 34 characters and fits the field.
        EXPECT_EQ(NameOf(row.timer), row.name);
        // Although these timers live in the adapter, they are bound with port 0 as their port.
        EXPECT_EQ(row.timer.Port, port0) << row.name;
    }
    // Releasing port 0's timers must release the adapter-wide ones as well, not just those inside
    // the port.
    ASSERT_EQ(MlmePortFreeTimer(adapter_, port0), STATUS_SUCCESS);
    for (const auto& row : rows) {
        EXPECT_EQ(row.timer.Initialized, 0) << row.name;
    }
}

}  // namespace
