// The OS's Wi-Fi service: the connection tasks and what the OS keeps of the connection's
// indications (see wifi_service.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"
#include "wifi_reading.h"

namespace kshim::host {

namespace {

using namespace reading;

// Runs Wi-Fi tasks on the driver and derives the connection's state from what the driver
// indicates. StartTask lists a task in running_ under a fresh transaction number, sends it, and
// takes its changes back if the driver refuses. TakeConnectionIndication then updates connection_,
// appends to the history lists and, when a completion matches a running task, moves that task from
// running_ to taskStatus_. The waiting calls keep polling until this shared state, or the wanted
// indication, shows what they look for or time runs out. Candidates stands apart: it picks access
// points from the BSS list.
constexpr size_t kAssociationResultSize = 52;
constexpr size_t kLinkStateSize = 20;
constexpr size_t kLinkQualitySize = 40;
// How long (real time) the OS waits for an aborted task's completion before it sends the next task.
constexpr unsigned kAbortWaitMs = 2000;

}  // namespace

// Builds the record in a local and moves it to *out at the very end, so a false return leaves *out
// untouched. The result of ReadTlvs is dropped here, because what counts is that the two required
// TLVs were found and are long enough; TakeConnectionIndication checks well-formedness for itself.
bool ReadAssociationResult(const WdiIndication& indication, AssociationResultRecord* out)
{
    if (indication.code != kWdiIndicationAssociationResult) {
        return false;
    }
    std::vector<Tlv> tlvs;
    (void)ReadTlvs(indication, &tlvs);
    const Tlv* bssid = FindTlv(tlvs, WDI_TLV_BSSID);
    const Tlv* result = FindTlv(tlvs, WDI_TLV_ASSOCIATION_RESULT);
    // The lengths are checked before any fixed offset is read. The last field read below starts at
    // 36 and ends at 39, well inside the 52 bytes demanded.
    if (bssid == nullptr || bssid->length < 6 || result == nullptr || result->length < kAssociationResultSize) {
        return false;
    }
    AssociationResultRecord r;
    r.time = indication.time;
    r.bssid = MacOf(bssid->value);
    r.indicationStatus = indication.Status();
    r.associationStatus = U32(result->value);
    r.reassociation = U32(result->value + 4);
    r.authAlgorithm = U32(result->value + 8);
    r.unicastCipher = U32(result->value + 12);
    r.multicastCipher = U32(result->value + 16);
    r.multicastMgmtCipher = U32(result->value + 20);
    r.portAuthorized = U32(result->value + 28);
    r.bandId = U32(result->value + 36);
    // The two frames are optional: a missing one leaves its body empty and does not fail the
    // record.
    if (const Tlv* f = FindTlv(tlvs, WDI_TLV_ASSOC_REQUEST_FRAME)) {
        r.requestBody.assign(f->value, f->value + f->length);
    }
    if (const Tlv* f = FindTlv(tlvs, WDI_TLV_ASSOC_RESPONSE_FRAME)) {
        r.responseBody.assign(f->value, f->value + f->length);
    }
    *out = std::move(r);
    return true;
}

const char* ConnectionStateText(ConnectionState s)
{
    switch (s) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Roaming: return "roaming";
    case ConnectionState::Disconnecting: return "disconnecting";
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return "?";
}

// Serves two purposes: StartTask takes 0 as "not a task it can start", and
// TakeConnectionIndication compares the result with an indication's code to find the task that
// ended. A new task needs its entry here, or it can be neither started nor completed.
uint16_t WdiTaskCompletion(uint16_t taskId)
{
    switch (taskId) {
    case kWdiTaskScan: return kWdiIndicationScanComplete;
    case kWdiTaskConnect: return kWdiIndicationConnectComplete;
    case kWdiTaskDot11Reset: return kWdiIndicationDot11ResetComplete;
    case kWdiTaskDisconnect: return kWdiIndicationDisconnectComplete;
    case kWdiTaskSetRadioState: return kWdiIndicationSetRadioStateComplete;
    case kWdiTaskRoam: return kWdiIndicationRoamComplete;
    case kWdiTaskChangeOperationMode: return kWdiIndicationChangeOperationModeComplete;
    case kWdiTaskP2pDiscover: return kWdiIndicationP2pDiscoveryComplete;
    case kWdiTaskP2pSendRequestActionFrame: return kWdiIndicationP2pSendRequestActionFrameComplete;
    case kWdiTaskP2pSendResponseActionFrame: return kWdiIndicationP2pSendResponseActionFrameComplete;
    case kWdiTaskStartAp: return kWdiIndicationStartApComplete;
    case kWdiTaskStopAp: return kWdiIndicationStopApComplete;
    case kWdiTaskSendApAssociationResponse: return kWdiIndicationSendApAssociationResponseComplete;
    default: return 0;
    }
}

void WifiService::Step(int64_t time, std::string what, uint32_t status, std::string detail)
{
    steps_.push_back({time, std::move(what), status, std::move(detail)});
}

// Only asks for the end. The entry stays in running_ until the task's completion indication
// arrives, so a caller that needs the task gone must still wait for it.
NTSTATUS WifiService::AbortTask(uint16_t taskId, uint16_t portId)
{
    // Polling first drops tasks whose completion has already come in, so an abort is not sent for
    // a task that has ended.
    Poll();
    for (const auto& [running, transaction] : running_) {
        if (running == taskId) {
            return SendAbort(running, transaction, portId);
        }
    }
    return STATUS_INVALID_DEVICE_STATE;
}

// Starts a task if nothing forbids it, and returns the status of sending it, not of its outcome.
// The outcome comes with the completion indication and is read through TaskStatus.
NTSTATUS WifiService::StartTask(uint16_t taskId, uint16_t portId, const std::vector<uint8_t>& tlvs)
{
    Poll();
    if (WdiTaskCompletion(taskId) == 0 || taskId == kWdiTaskScan) {
        return STATUS_INVALID_DEVICE_STATE;  // tasks only (the scan has its own members)
    }
    // Only a disconnect or a reset may cut in on something running, and only on a connect or a
    // roam. A disconnect during a connect goes ahead; a roam during a connect, or a disconnect
    // during a reset, is refused. One running task that fails the test is enough to refuse.
    const bool ender = taskId == kWdiTaskDisconnect || taskId == kWdiTaskDot11Reset;
    for (const auto& [running, transaction] : running_) {
        const bool endable = running == kWdiTaskConnect || running == kWdiTaskRoam;
        if (running == taskId || !ender || !endable) {
            return STATUS_INVALID_DEVICE_STATE;
        }
    }
    // The connect or roam in progress is aborted first; the new task goes out once its completion
    // came (or the OS stopped waiting for it).
    const std::vector<std::pair<uint16_t, uint32_t>> ending = running_;
    // Walks a copy, because WaitTask polls and a completion erases from running_, which would
    // invalidate the iterators of this loop.
    for (const auto& [running, transaction] : ending) {
        // The entry is written before the abort so that the steps stay in order, and its status is
        // filled in afterwards. An index is kept, since a reference would dangle once steps_
        // grows.
        const size_t step = steps_.size();
        Step(ClockNow(), "abort task", 0);
        const NTSTATUS aborted = SendAbort(running, transaction, portId);
        steps_[step].status = static_cast<uint32_t>(aborted);
        // An abort that was refused is not waited for. Either way the new task goes out
        // afterwards.
        if (NT_SUCCESS(aborted)) {
            (void)WaitTask(kAbortWaitMs, running);
        }
    }
    const char* name = taskId == kWdiTaskConnect               ? "connect task"
                       : taskId == kWdiTaskDot11Reset          ? "reset task"
                       : taskId == kWdiTaskDisconnect          ? "disconnect task"
                       : taskId == kWdiTaskSetRadioState       ? "radio task"
                       : taskId == kWdiTaskRoam                ? "roam task"
                       : taskId == kWdiTaskChangeOperationMode ? "operation mode task"
                       : taskId == kWdiTaskStartAp             ? "start-AP task"
                       : taskId == kWdiTaskStopAp              ? "stop-AP task"
                       : taskId == kWdiTaskSendApAssociationResponse ? "association-response task"
                                                               : "task";
    // The number ties the completion to this very start, so a late completion of an earlier task
    // with the same id cannot end this one.
    const uint32_t transaction = nextTransaction_++;
    // Listed before Send, because the completion may be read while Send is still polling, and it
    // is matched against running_.
    running_.push_back({taskId, transaction});
    // The task and the connection as it sets them come first: what the driver indicates while the
    // request is pending (Send polls meanwhile) follows them.
    const size_t step = steps_.size();
    Step(ClockNow(), name, 0);
    // Kept so that a refused task can be undone: the state set below is put back from here.
    const ConnectionView before = connection_;
    const size_t roamDisassociationsBefore = roamDisassociations_;
    if (taskId == kWdiTaskConnect) {
        connection_.state = ConnectionState::Connecting;
        // Counts anew for each connect, as does the link below, so nothing of the previous
        // connection shows through.
        connection_.associations = 0;
        connection_.link.reset();
    } else if (taskId == kWdiTaskRoam) {
        connection_.state = ConnectionState::Roaming;
        // Marks how many disassociations were known when the roam began. The roam's completion
        // compares the count with this to tell whether the old link was lost meanwhile.
        roamDisassociations_ = disassociations_.size();
    } else if (taskId == kWdiTaskDisconnect) {
        connection_.state = ConnectionState::Disconnecting;
    }
    const NTSTATUS status = Send(taskId, portId, tlvs, 64, transaction);
    steps_[step].status = static_cast<uint32_t>(status);
    if (!NT_SUCCESS(status)) {
        // A refused task sends no completion indication, and changes nothing of the connection.
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            // Found by transaction and not by task id, as the number is unique to this start. The
            // loop breaks right after the erase, which invalidates the iterator.
            if (it->second == transaction) {
                running_.erase(it);
                break;
            }
        }
        // Recorded so that TaskStatus reports the refusal as this task's latest result.
        taskStatus_.push_back({taskId, status});
        connection_ = before;
        roamDisassociations_ = roamDisassociationsBefore;
    }
    Poll();
    return status;
}

// Waits until the given task, or with 0 every task, has left running_. True says only that it
// ended; whether it succeeded is for TaskStatus to tell. The time is real time, not the OS clock.
bool WifiService::WaitTask(unsigned realMs, uint16_t taskId)
{
    Poll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    auto runs = [&] {
        for (const auto& [running, transaction] : running_) {
            if (taskId == 0 || running == taskId) {
                return true;
            }
        }
        return false;
    };
    // The state is tested before the deadline, so a wait of 0 ms works as a plain query after one
    // poll.
    while (runs()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        WaitThenPoll(indicationsSeen_, 20);
    }
    return true;
}

std::optional<NTSTATUS> WifiService::TaskStatus(uint16_t taskId) const
{
    // Searched from the newest entry back, so a task that ran several times reports its last
    // result. While a new run is in progress this is still the result of the run before; nullopt
    // means none has ended yet.
    for (auto it = taskStatus_.rbegin(); it != taskStatus_.rend(); ++it) {
        if (it->first == taskId) {
            return it->second;
        }
    }
    return std::nullopt;
}

// Ends on the first of two limits: realMs on the steady clock, or until on the clock that ClockNow
// reads. A state that is already reached returns true even if both limits have passed.
bool WifiService::WaitState(ConnectionState state, unsigned realMs, int64_t until)
{
    Poll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (connection_.state != state) {
        if (std::chrono::steady_clock::now() >= deadline || ClockNow() >= until) {
            return false;
        }
        WaitThenPoll(indicationsSeen_, 20, until);
    }
    return true;
}

// Keeps its own reading place, because every Poll moves indicationsSeen_ on and could step past
// the wanted indication before this loop had looked at it.
bool WifiService::WaitIndication(uint16_t code, unsigned realMs)
{
    const WDFDEVICE handle = device_ != nullptr ? device_->Handle() : nullptr;
    // Looks at each indication once, from the first one the service had not read when called.
    uint64_t place = indicationsSeen_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        for (const WdiIndication& indication : WifiIndicationsFrom(&place)) {
            // Without a device, an indication from any device matches. The port is not considered.
            if (indication.code == code && (handle == nullptr || indication.device == handle)) {
                // Brings the service up to date before returning, so the caller finds the effects
                // of the indication in its state.
                Poll();
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Poll();
            return false;
        }
        WaitThenPoll(place, 20);
    }
}

// Gives the access points for a connect, strongest first. A list supplied by the caller is
// returned as it is, with neither filter nor sorting.
std::vector<BssListEntry> WifiService::Candidates(const ConnectParameters& p) const
{
    if (!p.candidates.empty()) {
        return p.candidates;
    }
    std::vector<BssListEntry> out;
    for (const BssListEntry& e : bssList_) {
        if (e.Ssid() != p.ssid) {
            continue;
        }
        const auto in = [&](const std::vector<MacAddress>& list) {
            return std::find(list.begin(), list.end(), e.bssid) != list.end();
        };
        // The disallowed list wins over the allowed one, and an empty allowed list means no
        // restriction.
        if (in(p.disallowedBssids) || (!p.allowedBssids.empty() && !in(p.allowedBssids))) {
            continue;
        }
        out.push_back(e);
    }
    // The sort is stable, so equal signals keep the order of the BSS list: A at -70, B at -40 and
    // C at -40 come out as B, C, A.
    std::stable_sort(out.begin(), out.end(), [](const BssListEntry& a, const BssListEntry& b) { return a.rssi > b.rssi; });
    return out;
}

// Applies one indication to the connection. The first switch drops other ports' events, the second
// handles connection events, and what remains is tried as a task's completion. Completions pass
// the port filter because the transaction number already identifies them.
void WifiService::TakeConnectionIndication(const WdiIndication& indication)
{
    // The OS keeps a connection per port: what the driver says of another port's connection (a
    // Wi-Fi Direct client's beside the station's, a group owner's) belongs to the service of that port.
    switch (indication.code) {
    case kWdiIndicationAssociationResult:
    case kWdiIndicationLinkStateChange:
    case kWdiIndicationDisassociation:
    case kWdiIndicationSaeAuthParamsNeeded:
    case kWdiIndicationRoamingNeeded:
        if (indication.PortId() != security_.portId) {
            return;  // a station of an access point of this device left (softap.h), or another port's link
        }
        break;
    default:
        break;
    }
    std::vector<Tlv> tlvs;
    // Read once for all cases. A case that needs the payload counts a malformed one in
    // malformedConnection_ and changes nothing else.
    const bool wellFormed = ReadTlvs(indication, &tlvs);
    const int64_t t = indication.time;
    switch (indication.code) {
    case kWdiIndicationAssociationResult: {
        AssociationResultRecord r;
        if (!wellFormed || !ReadAssociationResult(indication, &r)) {
            ++malformedConnection_;
            return;
        }
        if (r.associationStatus == 0) {
            // Must be worked out before bssid and state are overwritten below. It is a roam if one
            // was asked for, or if a connected station turns up at a different access point.
            const bool roamed = connection_.state == ConnectionState::Roaming ||
                                (connection_.state == ConnectionState::Connected && connection_.bssid != r.bssid);
            if (roamed && r.reassociation != 0) {
                ++connection_.roams;
            }
            connection_.bssid = r.bssid;
            ++connection_.associations;
            connection_.state = ConnectionState::Connected;
        }
        // Failed associations are logged and stored too, though only a successful one changes the
        // connection. This comes before the push_back, which moves r away; the code after it uses
        // associations_.back().
        Step(t, "association result", r.associationStatus,
             MacText(r.bssid) + (r.reassociation != 0 ? " (reassociation)" : ""));
        associations_.push_back(std::move(r));
        if (associations_.back().associationStatus == 0) {
            // The OS's data path to the access point, and the supplicant of a secured connection.
            OpenDataPath(associations_.back().bssid, security_.portId);
            StartSupplicant(associations_.back());
        }
        return;
    }
    case kWdiIndicationLinkStateChange: {
        const Tlv* state = FindTlv(tlvs, WDI_TLV_LINK_STATE_PARAMS);
        if (!wellFormed || state == nullptr || state->length < kLinkStateSize) {
            ++malformedConnection_;
            return;
        }
        LinkStateRecord l;
        l.time = t;
        l.peer = MacOf(state->value);
        l.txKbps = U32(state->value + 6);
        l.rxKbps = U32(state->value + 10);
        l.quality = state->value[14];
        // The quality entry is optional. Without a full one the record keeps its initial rssi,
        // bandwidth and mcs, while the rates above are still taken.
        if (const Tlv* q = FindTlv(tlvs, WDI_TLV_LINK_QUALITY_ENTRY); q != nullptr && q->length >= kLinkQualitySize) {
            l.rssi = static_cast<int32_t>(U32(q->value + 28));
            l.bandwidth = U32(q->value + 32);
            l.mcs = U32(q->value + 36);
        }
        connection_.link = l;
        Step(t, "link state", 0,
             MacText(l.peer) + " tx " + std::to_string(l.txKbps) + " kb/s rx " + std::to_string(l.rxKbps) +
                 " kb/s quality " + std::to_string(l.quality));
        links_.push_back(l);
        return;
    }
    case kWdiIndicationDisassociation: {
        const Tlv* params = FindTlv(tlvs, WDI_TLV_DISASSOCIATION_PARAMS);
        // Six bytes of address followed by a four-byte status make the 10.
        if (!wellFormed || params == nullptr || params->length < 10) {
            ++malformedConnection_;
            return;
        }
        DisassociationRecord d{t, MacOf(params->value), U32(params->value + 6)};
        // Leaving the old access point is part of a roam; otherwise the link is gone.
        if (connection_.state != ConnectionState::Roaming && connection_.state != ConnectionState::Connecting) {
            connection_.state = ConnectionState::Disconnected;
        }
        connection_.link.reset();
        Step(t, "disassociation", d.wdiStatus, MacText(d.peer));
        // The length of this list is also what a roam's completion compares with
        // roamDisassociations_, so each accepted disassociation must be added.
        disassociations_.push_back(d);
        return;
    }
    case kWdiIndicationSaeAuthParamsNeeded: {
        const Tlv* bssid = FindTlv(tlvs, WDI_TLV_BSSID);
        const Tlv* type = FindTlv(tlvs, WDI_TLV_SAE_INDICATION_TYPE);
        if (!wellFormed || bssid == nullptr || bssid->length < 6 || type == nullptr || type->length < 8) {
            ++malformedConnection_;
            return;
        }
        SaeIndicationRecord r;
        r.time = t;
        r.peer = MacOf(bssid->value);
        r.type = U32(type->value);
        r.flags = U32(type->value + 4);
        // The type decides which TLV carries the frame: a confirm response uses the confirm TLV,
        // every other type the commit TLV. If it is absent, the frame stays empty.
        const Tlv* frame = FindTlv(tlvs, r.type == kSaeIndicationConfirmResponse ? WDI_TLV_SAE_CONFIRM_FRAME : WDI_TLV_SAE_COMMIT_FRAME);
        if (frame != nullptr) {
            r.frame.assign(frame->value, frame->value + frame->length);
        }
        TakeSaeIndication(std::move(r));
        return;
    }
    case kWdiIndicationRoamingNeeded: {
        const Tlv* reason = FindTlv(tlvs, WDI_TLV_ROAMING_NEEDED_PARAMS);
        if (!wellFormed || reason == nullptr || reason->length < 4) {
            ++malformedConnection_;
            return;
        }
        // Only noted here; this code does not start a roam by itself.
        roamingNeeded_.push_back(U32(reason->value));
        Step(t, "roaming needed", U32(reason->value));
        return;
    }
    default:
        break;
    }
    // A task's completion: the indication of a running task, on its transaction.
    auto it = std::find_if(running_.begin(), running_.end(), [&](const std::pair<uint16_t, uint32_t>& r) {
        return indication.code == WdiTaskCompletion(r.first) && indication.TransactionId() == r.second;
    });
    if (it != running_.end()) {
        // Copied out because the erase below invalidates the iterator.
        const uint16_t task = it->first;
        const NTSTATUS status = static_cast<NTSTATUS>(indication.Status());
        running_.erase(it);
        taskStatus_.push_back({task, status});
        const char* what = task == kWdiTaskConnect      ? "connect complete"
                           : task == kWdiTaskRoam       ? "roam complete"
                           : task == kWdiTaskDisconnect ? "disconnect complete"
                           : task == kWdiTaskDot11Reset ? "reset complete"
                           : task == kWdiTaskSetRadioState ? "radio state complete"
                           : task == kWdiTaskStartAp    ? "start-AP complete"
                           : task == kWdiTaskStopAp     ? "stop-AP complete"
                           : task == kWdiTaskSendApAssociationResponse ? "association-response complete"
                           : task == kWdiTaskChangeOperationMode      ? "operation mode complete"
                                                                      : "task complete";
        switch (task) {
        case kWdiTaskConnect:
            // Success alone is not enough: the state became Connected only if a successful
            // association result arrived before this completion. Otherwise the connect ends as
            // disconnected.
            if (!NT_SUCCESS(status) || connection_.state != ConnectionState::Connected) {
                connection_.state = ConnectionState::Disconnected;
            }
            break;
        case kWdiTaskRoam:
            // A roam that did not reassociate leaves the old link as it was, unless it went away.
            if (connection_.state == ConnectionState::Roaming) {
                // Still Roaming means that no association succeeded. With 2 disassociations at the
                // start and 2 now, the old link stands and the state returns to Connected; with 3
                // now, it is gone.
                connection_.state = disassociations_.size() == roamDisassociations_ ? ConnectionState::Connected
                                                                                    : ConnectionState::Disconnected;
            }
            break;
        case kWdiTaskDisconnect:
        case kWdiTaskDot11Reset:
            connection_.state = ConnectionState::Disconnected;
            connection_.link.reset();
            break;
        default:
            break;
        }
        Step(t, what, static_cast<uint32_t>(status));
    }
}

}  // namespace kshim::host
