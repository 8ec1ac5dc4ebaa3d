// The OS's Wi-Fi service above one device: it issues WDI tasks and properties the way the OS does,
// reads the indications the driver hands back and keeps what the OS keeps from them: the BSS list of
// the scans, and the connection (association results, link state, disassociations, roaming
// needed), each step stamped with the stand-in's clock when the driver indicated it. Keys join it as
// further members; each works through the same request and indication plumbing below.
//
//     kshim::host::WifiService wifi(os, device);
//     kshim::host::ScanParameters scan;
//     scan.ssids = {{'h', 'o', 'm', 'e'}};
//     scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
//     wifi.StartScan(scan);                 // the task is taken (or refused with its status)
//     ... the firmware scans, beacons arrive ...
//     wifi.WaitScanComplete();              // the scan-complete indication of the task
//     wifi.RefreshBssList();                // the BSS list property, read back entry by entry
//     for (const auto& bss : wifi.BssList()) { bss.Ssid(); bss.channel; bss.rssi; }
//
//     kshim::host::ConnectParameters c;     // the network the user picked
//     c.ssid = {'G', 'u', 'e', 's', 't'};    // open: authentication 1, no cipher
//     wifi.Connect(c);                       // the connect task, with the BSS list's entries of that SSID
//     wifi.WaitTask(kshim::host::kWdiTaskConnect);      // its completion indication
//     wifi.Connection().state == ConnectionState::Connected; wifi.Steps() (what happened when)
//     wifi.Disconnect(); wifi.SetRadio(false); wifi.Roam(c); wifi.Reset();
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kshim/host/net_queue.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv_p2p.h"
#include "kshim/wditlv.h"

namespace kshim::host {

class Os;
class OsDevice;
namespace wpa {
class Supplicant;
namespace sae {
class Session;
}
}

// WDI band ids.
constexpr uint32_t kWdiBand2G = 1;
constexpr uint32_t kWdiBand5G = 2;
constexpr uint32_t kWdiBand6G = 5;

// WDI message ids and indication codes (low 16 bits) the service uses.
constexpr uint16_t kWdiTaskScan = 4;
constexpr uint16_t kWdiTaskConnect = 6;
constexpr uint16_t kWdiTaskDot11Reset = 7;
constexpr uint16_t kWdiTaskDisconnect = 8;
constexpr uint16_t kWdiTaskSetRadioState = 11;
constexpr uint16_t kWdiTaskStartAp = 14;
constexpr uint16_t kWdiTaskStopAp = 15;
constexpr uint16_t kWdiTaskSendApAssociationResponse = 17;
constexpr uint16_t kWdiTaskChangeOperationMode = 90;
constexpr uint16_t kWdiTaskRoam = 100;
constexpr uint16_t kWdiTaskP2pDiscover = 5;
constexpr uint16_t kWdiTaskP2pSendRequestActionFrame = 9;
constexpr uint16_t kWdiTaskP2pSendResponseActionFrame = 10;
constexpr uint16_t kWdiSetP2pListenState = 26;
constexpr uint16_t kWdiSetAdvertisementInformation = 89;
constexpr uint16_t kWdiSetP2pWpsEnabled = 123;
constexpr uint16_t kWdiIndicationP2pActionFrameReceived = 0x0036;
constexpr uint16_t kWdiIndicationP2pDiscoveryComplete = 0x003D;
constexpr uint16_t kWdiIndicationP2pSendRequestActionFrameComplete = 0x0041;
constexpr uint16_t kWdiIndicationP2pSendResponseActionFrameComplete = 0x0042;
constexpr uint16_t kWdiGetBssEntryList = 47;
constexpr uint16_t kWdiAbortTask = 75;
constexpr uint16_t kWdiSetFlushBssEntry = 97;
constexpr uint16_t kWdiIndicationDisconnectComplete = 0x0015;
constexpr uint16_t kWdiIndicationSetRadioStateComplete = 0x0016;
constexpr uint16_t kWdiIndicationDisassociation = 0x0033;
constexpr uint16_t kWdiIndicationRoamingNeeded = 0x0034;
constexpr uint16_t kWdiIndicationLinkStateChange = 0x0035;
constexpr uint16_t kWdiIndicationScanComplete = 0x003C;
constexpr uint16_t kWdiIndicationBssEntryList = 0x003E;
constexpr uint16_t kWdiIndicationDot11ResetComplete = 0x003F;
constexpr uint16_t kWdiIndicationConnectComplete = 0x0040;
constexpr uint16_t kWdiIndicationRadioStatus = 0x0043;
constexpr uint16_t kWdiIndicationAssociationResult = 0x004C;
constexpr uint16_t kWdiIndicationChangeOperationModeComplete = 0x005B;
constexpr uint16_t kWdiIndicationStartApComplete = 0x0046;
constexpr uint16_t kWdiIndicationP2pGroupOperatingChannel = 0x0054;
constexpr uint16_t kWdiIndicationStopApComplete = 0x0047;
constexpr uint16_t kWdiIndicationSendApAssociationResponseComplete = 0x0049;
constexpr uint16_t kWdiIndicationRoamComplete = 0x0065;
constexpr uint16_t kWdiIndicationSaeAuthParamsNeeded = 0x0086;
constexpr uint16_t kWdiSetSaeAuthParams = 135;
// SAE indication types and the OS's SAE request types.
constexpr uint32_t kSaeIndicationCommitRequestParamsNeeded = 0;
constexpr uint32_t kSaeIndicationCommitResponse = 1;
constexpr uint32_t kSaeIndicationConfirmResponse = 2;
constexpr uint32_t kSaeIndicationError = 3;
constexpr uint32_t kSaeIndicationConfirmResendRequest = 4;
constexpr uint32_t kSaeRequestCommit = 0;
constexpr uint32_t kSaeRequestConfirm = 1;
constexpr uint32_t kSaeRequestFailure = 2;
constexpr uint32_t kSaeRequestSuccess = 3;
constexpr uint32_t kSaeRequestCommitH2e = 4;

// The completion indication of a task (0 for a message the service does not run as a task).
uint16_t WdiTaskCompletion(uint16_t taskId);

// Authentication and cipher values the OS passes in the connection settings.
constexpr uint32_t kWdiAuthOpen = 1;
constexpr uint32_t kWdiAuthSharedKey = 2;
constexpr uint32_t kWdiAuthRsnaPsk = 7;
constexpr uint32_t kWdiAuthWpa3Sae = 9;
constexpr uint32_t kWdiCipherNone = 0;
constexpr uint32_t kWdiCipherTkip = 2;
constexpr uint32_t kWdiCipherCcmp = 4;
constexpr uint32_t kWdiCipherBip = 6;
constexpr uint32_t kWdiCipherGcmp256 = 9;
constexpr uint32_t kWdiCipherBipGmac256 = 12;
// WDI operation modes.
constexpr uint32_t kWdiOperationModeStation = 0x1;

using MacAddress = std::array<uint8_t, 6>;

struct ScanBandChannels {
    uint32_t bandId = kWdiBand2G;
    std::vector<uint32_t> channels;
};

// A 6 GHz access point to probe directly, as the OS learnt it from a neighbour report.
struct ScanSixGhzTarget {
    MacAddress bssid{};
    uint8_t channel = 0;
};

// The scan task's parameters as the OS fills them.
struct ScanParameters {
    uint16_t portId = 0;
    MacAddress bssid{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // the BSSID sought (wildcard)
    uint32_t scanType = 1;     // 1 active, 2 passive, 3 auto
    uint32_t scanTrigger = 1;  // 2 background, 3 and 6 roaming, 4 connect, others general
    std::array<uint32_t, 3> dwellTime{};
    std::vector<std::vector<uint8_t>> ssids;  // none: a wildcard scan
    std::vector<uint8_t> vendorIes;
    std::vector<ScanBandChannels> bands;      // none: every channel the driver allows
    std::vector<ScanSixGhzTarget> sixGhz;
};

// One access point of the BSS list, as the OS keeps it.
struct BssListEntry {
    MacAddress bssid{};
    std::vector<uint8_t> beacon;          // the frame body behind the 24-byte MAC header
    std::vector<uint8_t> probeResponse;
    int32_t rssi = 0;                     // dBm
    uint32_t linkQuality = 0;             // 0..100
    uint32_t channel = 0;
    uint32_t bandId = 0;
    uint64_t hostTimeStamp = 0;
    bool cached = false;
    std::vector<uint8_t> deviceContext;

    // The frame the entry was last seen in: the probe response when there is one, else the beacon.
    const std::vector<uint8_t>& Body() const { return probeResponse.empty() ? beacon : probeResponse; }
    // The SSID element of that frame (empty when there is none or it is hidden).
    std::vector<uint8_t> Ssid() const;
    // The element of that frame with this id (its body), if present.
    std::optional<std::vector<uint8_t>> Element(uint8_t id) const;
};

// One key the supplicant derived, for the add-cipher-keys property.
struct CipherKey {
    uint32_t cipher = 4;      // OS cipher algorithm (4 CCMP)
    bool pairwise = true;
    uint32_t keyId = 0;
    MacAddress peer{};        // the access point for a pairwise key
    std::vector<uint8_t> key;
    std::optional<std::array<uint8_t, 6>> receiveSequenceCount;
    std::vector<uint8_t> mic;  // TKIP only
    // A default key the OS keeps for the network (a WEP key the user typed), not one a handshake
    // derived: the request marks it static.
    bool isStatic = false;
};

// The connection settings the OS passes with a connect or roam task.
struct ConnectParameters {
    uint16_t portId = 0;
    std::vector<uint8_t> ssid;
    std::vector<uint32_t> authAlgorithms = {kWdiAuthOpen};
    std::vector<uint32_t> unicastCiphers = {kWdiCipherNone};
    std::vector<uint32_t> multicastCiphers = {kWdiCipherNone};
    std::vector<MacAddress> allowedBssids;     // none: any
    std::vector<MacAddress> disallowedBssids;
    std::vector<uint8_t> extraIes;             // extra association-request elements
    // Hotspot 2.0 data, sent when the access network type is given: that type and the Hotspot 2.0
    // indication element (the whole element; empty: none).
    std::optional<uint8_t> accessNetworkType;
    std::vector<uint8_t> hotspotIndication;
    bool hiddenNetwork = false;
    bool excludeUnencrypted = false;
    bool mfpEnabled = false;
    bool hostFips = false;                     // the settings' host FIPS mode
    uint32_t roamTrigger = 0;                  // roam task: 1 the OS wants it, 2 a better AP is wanted, ...
    // A secured network (RSNA-PSK): the passphrase the supplicant derives the PMK from with the SSID.
    // Empty: no handshake.
    std::string passphrase;
    // WPA3-SAE (authentication 9): the password element by hash-to-element rather than by
    // hunting-and-pecking.
    bool saeHashToElement = false;
    // The candidate networks (BSS entries as the OS keeps them). None: the service takes the
    // entries of its BSS list with this SSID that the allow and deny lists let through, strongest
    // first.
    std::vector<BssListEntry> candidates;
};

// A WDI association result as the OS reads it.
struct AssociationResultRecord {
    int64_t time = 0;
    MacAddress bssid{};
    uint32_t indicationStatus = 0;  // the WDI header's status
    uint32_t associationStatus = 0;  // WDI association status (0 success)
    uint32_t reassociation = 0;
    uint32_t authAlgorithm = 0;
    uint32_t unicastCipher = 0;
    uint32_t multicastCipher = 0;
    uint32_t multicastMgmtCipher = 0;
    uint32_t portAuthorized = 0;  // 1: the port is authorized already (no key handshake follows)
    uint32_t bandId = 0;
    std::vector<uint8_t> requestBody;   // the association request the driver sent (body)
    std::vector<uint8_t> responseBody;  // the access point's answer (body)
};
// Reads an association-result indication as the OS does; false (nothing written) when it is not one
// or its BSSID or result TLV is missing or short.
bool ReadAssociationResult(const WdiIndication& indication, AssociationResultRecord* out);

struct LinkStateRecord {
    int64_t time = 0;
    MacAddress peer{};
    uint32_t txKbps = 0;
    uint32_t rxKbps = 0;
    uint8_t quality = 0;
    std::optional<int32_t> rssi;
    std::optional<uint32_t> bandwidth;
    std::optional<uint32_t> mcs;
};

// A key the service handed to the driver after a handshake (never the key bytes).
struct InstalledKeyRecord {
    int64_t time = 0;
    bool pairwise = false;
    uint32_t keyId = 0;
    uint32_t cipher = 0;  // OS cipher algorithm
    NTSTATUS status = 0;  // the add-cipher-keys property's completion
};

// An SAE indication as the OS read it, and what the service answered (never key material).
struct SaeIndicationRecord {
    int64_t time = 0;
    MacAddress peer{};
    uint32_t type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> frame;  // the access point's commit or confirm (authentication body)
    std::optional<uint32_t> answer;  // the request type of the SAE parameters the service sent
    NTSTATUS answerStatus = 0;       // that property's completion
};

// One MAC statistics record of the statistics property: the peer (the access point for the
// unicast record, the broadcast address for the group-addressed one) and the 14 counters in the
// platform's order.
struct MacStatisticsRecord {
    MacAddress peer{};
    std::array<uint64_t, 14> counters{};
};
constexpr size_t kMacStatReceivedFrames = 1;
constexpr size_t kMacStatReceiveFailures = 3;

struct DisassociationRecord {
    int64_t time = 0;
    MacAddress peer{};
    uint32_t wdiStatus = 0;
};

enum class ConnectionState : uint8_t { Disconnected, Connecting, Connected, Roaming, Disconnecting };
const char* ConnectionStateText(ConnectionState s);

// The connection as the OS knows it.
struct ConnectionView {
    ConnectionState state = ConnectionState::Disconnected;
    MacAddress bssid{};
    std::optional<LinkStateRecord> link;  // the last link state of this connection
    unsigned associations = 0;           // successful association results since the connect task
    unsigned roams = 0;                   // successful reassociations (a roam, not a new connection)
};

// One step of what happened, in the order the service saw it, with the stand-in's clock.
struct ServiceStep {
    int64_t time = 0;
    std::string what;    // "connect task", "association result", "link state", "connect complete", ...
    uint32_t status = 0;
    std::string detail;  // BSSID, speeds, reasons
};

class WifiService {
public:
    // The OS brings up the interface of `interfacePort` (the station's) with the service: its receive
    // path is open before any connection. A second service above the same device carries the
    // connection of another port (a Wi-Fi Direct client's beside the station's): std::nullopt, its
    // port's path opens with its connection.
    WifiService(Os& os, OsDevice* device, std::optional<uint16_t> interfacePort = 0);
    // Closes the data path: the queues stop, every frame the driver holds comes back.
    ~WifiService();
    WifiService(const WifiService&) = delete;
    WifiService& operator=(const WifiService&) = delete;

    // ---- scan ----
    // Sends the scan task; returns the task request's completion status (0 when the scan runs);
    // STATUS_INVALID_DEVICE_STATE while the service's previous scan runs.
    NTSTATUS StartScan(const ScanParameters& parameters);
    bool ScanRunning() const { return scanRunning_; }
    // Waits (real time) for the running scan's scan-complete indication; true when it came. Its status
    // is kept (LastScanStatus).
    bool WaitScanComplete(unsigned realMs = 10000);
    NTSTATUS LastScanStatus() const { return lastScanStatus_; }
    // Asks the driver to abort the running scan task (the abort property); returns the property's status.
    NTSTATUS AbortScan();

    // ---- BSS list ----
    // Queries the BSS list property and takes the entries it indicates; returns the property's status.
    NTSTATUS RefreshBssList();
    // Asks the driver to flush its list (the flush property) and empties the service's own.
    NTSTATUS FlushBssList(uint16_t portId = 0);
    // ---- statistics ----
    // The statistics property of the port: its MAC statistics records, unicast first (empty when the
    // property failed).
    std::vector<MacStatisticsRecord> MacStatistics(uint16_t portId = 0);
    const std::vector<BssListEntry>& BssList() const { return bssList_; }
    const BssListEntry* FindBss(const MacAddress& bssid) const;

    // ---- connection ----
    // The connect task with these settings (see ConnectParameters for the candidates); returns the
    // task request's completion status (0: the driver runs the task, its completion indication
    // follows). STATUS_INVALID_DEVICE_STATE while another task of the service runs.
    NTSTATUS Connect(const ConnectParameters& parameters);
    // The roam task: the same settings, with the roam-request flag.
    NTSTATUS Roam(const ConnectParameters& parameters);
    // The disconnect task for the connected access point (or `peer`), with a reason.
    NTSTATUS Disconnect(std::optional<MacAddress> peer = std::nullopt, uint16_t reason = 3, uint16_t portId = 0);
    // The start-AP task of a group-owner port (the record as the OS fills it) and the stop-AP task.
    NTSTATUS StartAp(const WDI_START_AP_PARAMETERS& parameters, uint16_t portId);
    NTSTATUS StopAp(uint16_t portId);
    // The dot11 reset task (set-default-MIB flag, optional configured MAC address).
    NTSTATUS Reset(bool setDefaultMib = true, std::optional<MacAddress> configuredMac = std::nullopt,
                   uint16_t portId = 0);
    // The add-cipher-keys property with these keys, in order (as the OS sends them after the 4-way
    // handshake), and the default-key-id property.
    NTSTATUS AddCipherKeys(const std::vector<CipherKey>& keys, uint16_t portId = 0);
    // ---- the data path and the supplicant ----
    // The OS's data path of the port's net adapter: its receive queue and the transmit queue to the
    // access point. The receive queue is open before any association (ReceivePathOpen); a successful
    // association opens the transmit queue to its access point (an earlier one is closed); the
    // supplicant of a secured connect then runs the 4-way and group-key handshakes over it: EAPOL-Key
    // frames from the receive queue, the answers through the transmit queue, each derived key handed
    // to the driver with its own add-cipher-keys property (pairwise first) and the group key's index
    // as the default key id. Poll moves the frames.
    // The rings of the transmit queues the service opens from now on (packets, fragments): small by
    // default; the OS's rings for a busy link are larger.
    void SetTxQueueShape(uint32_t packets, uint32_t fragments) { txShape_ = {packets, fragments}; }
    // Data frames (802.11, To-DS, the OS's format) for the transmit queue; how many were posted.
    size_t SendData(const std::vector<std::vector<uint8_t>>& frames, uint16_t exemption = 0);
    // Packets for the transmit queue as the OS lays them out (fragments, exemption action); how many
    // were posted. The advance follows, as with SendData.
    size_t SendPackets(const std::vector<TxFrame>& packets);
    // The data frames received since the last call, EAPOL frames left out.
    std::vector<std::vector<uint8_t>> TakeReceivedData();
    // Every EAPOL frame the receive queue gave the OS since the service started, in order: its
    // sender (address 2) and the EAPOL bytes behind the LLC header, whatever the supplicant made of it.
    struct ReceivedEapol {
        int64_t time = 0;
        MacAddress from{};
        std::vector<uint8_t> eapol;
    };
    const std::vector<ReceivedEapol>& EapolReceived() const { return eapolReceived_; }
    // Packets of the transmit queue the driver gave back (EAPOL answers included), and of them the
    // ones it gave back unsent, since the service started.
    uint64_t TxCompleted() const { return txCompleted_; }
    uint64_t TxUnsent() const { return txUnsent_; }
    // Packets posted to the open transmit queue that the driver has not given back yet (the queue
    // is read first).
    uint64_t TxOutstanding();
    bool DataPathOpen() const { return tx_ != nullptr && rx_ != nullptr; }
    // The device was removed with the data path open: the framework deleted its queues with the device,
    // and the service forgets them instead of closing them.
    void ForgetDataPath()
    {
        tx_ = nullptr;
        rx_ = nullptr;
        txOutstanding_ = 0;
    }
    // The receive queue of the port's net adapter: the service opens it as it starts on a device
    // whose station adapter exists (as the OS brings the interface up), else before its first
    // connect task, so that no frame the access point sends right after an association finds it
    // closed.
    bool ReceivePathOpen() const { return rx_ != nullptr; }
    // Waits (real time) until at least `count` data frames wait to be taken; true when they do.
    bool WaitReceivedData(size_t count, unsigned realMs = 10000);
    // Waits (real time) until the handshake of the connection installed its keys; true when it did.
    bool WaitHandshake(unsigned realMs = 10000);
    bool HandshakeComplete() const { return handshakeComplete_; }
    unsigned HandshakeDropped() const;                 // EAPOL-Key frames that failed a check
    const std::vector<InstalledKeyRecord>& InstalledKeys() const { return installed_; }
    // ---- WPA3-SAE ----
    // A connect with authentication 9 runs the OS's side of SAE: each SAE indication of the driver is
    // answered with the SAE parameters property: the commit (group 19, scalar, element, and the
    // token when the access point asked for one), the confirm once the access point's commit checked
    // out, and the verdict on the access point's confirm (success with status 0, or failure). The PMK
    // of the exchange then keys the 4-way handshake. A confirm resend request is answered with the
    // confirm again, unless `answerConfirmResend` is false.
    const std::vector<SaeIndicationRecord>& SaeIndications() const { return saeIndications_; }
    void SetAnswerConfirmResend(bool answer) { saeAnswerResend_ = answer; }
    // The SAE parameters property with these values (the service's answers use it).
    NTSTATUS SetSaeParameters(const MacAddress& peer, uint32_t requestType, const std::vector<uint8_t>& scalar,
                              const std::vector<uint8_t>& element, const std::vector<uint8_t>& token,
                              uint16_t sendConfirm, const std::vector<uint8_t>& confirm,
                              std::optional<uint32_t> status, uint16_t portId = 0);
    // The PMK of the last SAE exchange that the service accepted (for a capture's decryption).
    const std::vector<uint8_t>& SaePmk() const { return saePmk_; }
    NTSTATUS SetDefaultKeyId(uint32_t keyId, uint16_t portId = 0);
    // The connection-quality property with this hint (1 low power, 2 low latency, 3 and 4 others).
    NTSTATUS SetConnectionQuality(uint32_t hint, uint16_t portId = 0);
    // ---- Wi-Fi Direct ----
    // The discover task of a Wi-Fi Direct port (its completion is the discovery-complete indication;
    // the devices found come as BSS entries); returns the task request's completion status.
    NTSTATUS P2pDiscover(const WDI_P2P_DISCOVER_PARAMETERS& parameters, uint16_t portId);
    // The listen-state, advertisement-information and WPS-enabled properties; each returns the
    // property's status.
    NTSTATUS P2pSetListenState(uint32_t listenState, uint16_t portId);
    NTSTATUS P2pSetAdvertisement(const WDI_P2P_ADVERTISEMENT_PARAMETERS& parameters, uint16_t portId);
    NTSTATUS P2pSetWpsEnabled(bool enabled, uint16_t portId);
    // The abort-task property for the running task of this id (as the OS ends a discovery when its own
    // time for it is up); STATUS_INVALID_DEVICE_STATE when no such task runs.
    NTSTATUS AbortTask(uint16_t taskId, uint16_t portId);
    // The send-request (or, with `response`, send-response) public-action-frame task; its completion
    // is the send-complete indication of the frame.
    NTSTATUS P2pSendActionFrame(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS& parameters, bool response,
                                uint16_t portId);
    // The set-radio-state task.
    NTSTATUS SetRadio(bool on, uint16_t portId = 0);
    // The change-operation-mode task (a WDI operation mode: kWdiOperationModeStation, ...).
    NTSTATUS SetOperationMode(uint32_t wdiMode, uint16_t portId = 0);
    // A task with TLVs the caller made (the tasks above use it). The OS runs one task at a time; a
    // disconnect or reset asked for while a connect or roam runs ends it first: the OS aborts that
    // task (the abort-task property) and waits for its completion before it sends the new one.
    // STATUS_INVALID_DEVICE_STATE otherwise, and for a message that is not a task.
    NTSTATUS StartTask(uint16_t taskId, uint16_t portId, const std::vector<uint8_t>& tlvs);
    // The oldest task still running (0: none), and waits (real time) for the completion indication
    // of `taskId` (0: of every running task); true when it came. Each completion's status is kept
    // (TaskStatus).
    uint16_t TaskRunning() const { return running_.empty() ? 0 : running_.front().first; }
    bool WaitTask(unsigned realMs = 10000, uint16_t taskId = 0);
    // Completion status of the last task of this id (nullopt: none completed yet).
    std::optional<NTSTATUS> TaskStatus(uint16_t taskId) const;
    // Waits (real time, and up to `until` on the stand-in's clock: a span of simulated time such as
    // holding a link) until the connection reaches `state`; true when it did.
    bool WaitState(ConnectionState state, unsigned realMs = 10000, int64_t until = INT64_MAX);
    // Waits (real time) for an indication with this code after the ones already seen.
    bool WaitIndication(uint16_t code, unsigned realMs = 10000);

    const ConnectionView& Connection() const { return connection_; }
    const std::vector<AssociationResultRecord>& AssociationResults() const { return associations_; }
    const std::vector<LinkStateRecord>& LinkStates() const { return links_; }
    const std::vector<DisassociationRecord>& Disassociations() const { return disassociations_; }
    const std::vector<uint32_t>& RoamingNeededReasons() const { return roamingNeeded_; }
    const std::vector<ServiceStep>& Steps() const { return steps_; }
    // Forgets the steps and the EAPOL frames recorded so far (a long-running user that never reads
    // them: the records would grow with every EAPOL frame the OS takes).
    void ClearSteps()
    {
        steps_.clear();
        eapolReceived_.clear();
    }
    // Indications of the connection whose TLVs could not be read.
    size_t MalformedConnectionIndications() const { return malformedConnection_; }

    // Reads the indications that arrived since the last call: BSS entries join the list, the running
    // scan's completion ends it, the connection follows the association results, link states,
    // disassociations and task completions. Every other member calls it; tests may too.
    // When the OS carries out device resets (Os::SetCarryOutDeviceResets), a reset the driver asked
    // for its device is carried out here: the queues stop, the tasks under way end with
    // 0xC00002B6 (device removed), the OS takes the link to be lost ("device reset" step), the device
    // is reset (Os::ResetDevice) and the interface comes up again; then, over the next polls, the OS
    // connects again to the network it was connected to: the station mode, a scan, the connect task.
    void Poll();

    // The last request's raw completion (for tests of the boundary).
    const WdiRequest& LastRequest() const { return last_; }
    // BSS entry indications whose TLVs could not be read.
    size_t MalformedIndications() const { return malformed_; }

private:
    // `transaction`: a number taken beforehand (0: the next one).
    NTSTATUS Send(uint16_t messageId, uint16_t portId, const std::vector<uint8_t>& tlvs, size_t outputLength = 64,
                  uint32_t transaction = 0);
    // The abort-task property for a running task: its message id, transaction and port.
    NTSTATUS SendAbort(uint16_t taskId, uint32_t transaction, uint16_t portId);
    void TakeBssEntry(const WdiIndication& indication);
    void TakeConnectionIndication(const WdiIndication& indication);
    void Step(int64_t time, std::string what, uint32_t status, std::string detail = {});
    // The candidates of a connect: the parameters' own, or the BSS list's entries of the SSID.
    std::vector<BssListEntry> Candidates(const ConnectParameters& p) const;
    NTSTATUS ConnectOrRoam(const ConnectParameters& parameters, bool roam);
    // The data path and the supplicant (wifi_security.cpp).
    // The port's net adapter and the station's own address.
    void FindNetAdapter(uint16_t portId);
    bool OpenReceivePath(uint16_t portId);
    void OpenDataPath(const MacAddress& peer, uint16_t portId);
    void CloseDataPath();
    void StartSupplicant(const AssociationResultRecord& association);
    void PollDataPath();
    // Waits until an indication is recorded at place `seen` or later (wifi.h), the host's clock passes `realMs` or the
    // stand-in's clock passes `until` or one poll interval from now, whichever comes first; then polls.
    // The OS looks at its data path at least once a poll interval of the simulated world's time: a
    // wait the clock did not know the end of would let the automatic clock move on to the next
    // deadline (an access point's retry a second later) before this thread took the frames the
    // driver had handed over.
    void WaitThenPoll(uint64_t seen, unsigned realMs, int64_t until = INT64_MAX);
    void TakeEapol(const std::vector<uint8_t>& eapol);
    // The PMK of the connection's passphrase and SSID (derived once for them).
    std::optional<std::vector<uint8_t>> PassphrasePmk();
    void InstallKeys(const std::vector<CipherKey>& keys);
    // The OS's side of SAE (wifi_sae.cpp).
    void TakeSaeIndication(SaeIndicationRecord indication);

    static std::atomic<uint32_t> nextTransaction_;
    Os& os_;
    OsDevice* device_;
    uint64_t indicationsSeen_ = 0;  // the place of the first indication not read yet (wifi.h)
    bool scanRunning_ = false;
    uint32_t scanTransaction_ = 0;
    uint16_t scanPort_ = 0;
    NTSTATUS lastScanStatus_ = 0;
    size_t malformed_ = 0;
    std::vector<BssListEntry> bssList_;
    WdiRequest last_;
    std::vector<std::pair<uint16_t, uint32_t>> running_;  // task id, transaction
    std::vector<std::pair<uint16_t, NTSTATUS>> taskStatus_;
    ConnectionView connection_;
    std::vector<AssociationResultRecord> associations_;
    std::vector<LinkStateRecord> links_;
    std::vector<DisassociationRecord> disassociations_;
    std::vector<uint32_t> roamingNeeded_;
    std::vector<ServiceStep> steps_;
    size_t malformedConnection_ = 0;
    size_t roamDisassociations_ = 0;  // disassociations seen when the roam task started
    // The data path and the supplicant.
    ConnectParameters security_;      // the settings of the last connect or roam
    void* net_ = nullptr;             // NETADAPTER of the port
    uint16_t netPort_ = 0;            // that port (a Wi-Fi Direct client's connects on its own)
    void* tx_ = nullptr;              // NETPACKETQUEUE to the access point
    void* rx_ = nullptr;              // NETPACKETQUEUE
    MacAddress peer_{};
    MacAddress own_{};
    std::shared_ptr<wpa::Supplicant> supplicant_;
    MacAddress authenticator_{};  // the access point of the running supplicant
    // EAPOL frames of another access point than the supplicant's, or of a secured connection's
    // access point before any supplicant runs, kept until the OS sees the association with it.
    std::vector<std::pair<MacAddress, std::vector<uint8_t>>> earlyEapol_;
    bool handshakeComplete_ = false;
    bool polling_ = false;
    bool inTask_ = false;  // Send waits for a task's request (and polls meanwhile)
    std::string pskPassphrase_;
    std::vector<uint8_t> pskSsid_;
    std::optional<std::vector<uint8_t>> pskPmk_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<ReceivedEapol> eapolReceived_;
    NetQueueShape txShape_;
    uint64_t txCompleted_ = 0;
    uint64_t txUnsent_ = 0;
    uint64_t txOutstanding_ = 0;  // of the open transmit queue
    std::vector<InstalledKeyRecord> installed_;
    // The device resets the driver asked for and the OS carried out (wifi_service.cpp).
    void CarryOutDeviceReset();
    void ConnectAgain();
    enum class Rejoin : uint8_t { None, Mode, Scan, Connect };
    std::optional<uint16_t> interfacePort_;
    size_t resetRequestsSeen_ = 0;
    bool resetting_ = false;
    bool rejoining_ = false;
    bool autoConnect_ = false;  // a connect task was the OS's last word (no disconnect task since)
    Rejoin rejoin_ = Rejoin::None;
    // SAE.
    std::shared_ptr<wpa::sae::Session> sae_;
    std::vector<uint8_t> saeToken_;
    uint16_t saeSendConfirm_ = 0;
    bool saeAnswerResend_ = true;
    std::vector<uint8_t> saePmk_;
    std::vector<SaeIndicationRecord> saeIndications_;
};

}  // namespace kshim::host
