// The OS's Wi-Fi service: the port's data path and the supplicant that runs the handshakes over it
// (see wifi_service.h).
#include <algorithm>
#include <chrono>
#include <cstring>

#include "kshim/host/control.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/os.h"
#include "kshim/host/supplicant.h"
#include "kshim/host/wifi_service.h"
#include "wifi_reading.h"

namespace kshim::host {

namespace {

using reading::ElementOf;

constexpr uint8_t kLlcEapol[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr size_t kWifiSecurityDataHeader = 24;
constexpr uint8_t kEidRsn = 48;
constexpr size_t kAssocRequestFixed = 4;    // capability, listen interval
constexpr size_t kReassocRequestFixed = 10;  // and the current access point
// The exemption action the OS gives EAPOL frames: sent in the clear until a pairwise key is there.
constexpr uint16_t kExemptOnKeyMappingKeyUnavailable = 2;

// The RSN capabilities and the group management suite of an RSN element (id and length on), when the
// element carries them.
struct RsnTail {
    uint8_t akm = 0;  // the first AKM suite's type
    uint16_t capabilities = 0;
    uint8_t groupMgmtSuite = 0;
};
RsnTail ReadRsnTail(const std::vector<uint8_t>& e)
{
    RsnTail t;
    size_t at = 2 + 2 + 4;  // header, version, group suite
    for (int list = 0; list < 2; ++list) {
        if (at + 2 > e.size()) {
            return t;
        }
        const size_t count = e[at] | (e[at + 1] << 8);
        if (list == 1 && count != 0 && at + 2 + 4 <= e.size()) {
            t.akm = e[at + 2 + 3];
        }
        at += 2 + 4 * count;
    }
    if (at + 2 > e.size()) {
        return t;
    }
    t.capabilities = static_cast<uint16_t>(e[at] | (e[at + 1] << 8));
    at += 2;
    if (at + 2 <= e.size()) {
        const size_t pmkids = e[at] | (e[at + 1] << 8);
        at += 2 + 16 * pmkids;
        if (at + 4 <= e.size()) {
            t.groupMgmtSuite = e[at + 3];
        }
    }
    return t;
}

uint8_t SuiteOf(uint32_t cipher)
{
    switch (cipher) {
    case kWdiCipherTkip:
        return wpa::kSuiteTkip;
    case kWdiCipherCcmp:
        return wpa::kSuiteCcmp128;
    case kWdiCipherGcmp256:
        return wpa::kSuiteGcmp256;
    default:
        return 0;
    }
}

uint32_t CipherOf(uint8_t suite)
{
    switch (suite) {
    case wpa::kSuiteTkip:
        return kWdiCipherTkip;
    case wpa::kSuiteCcmp128:
        return kWdiCipherCcmp;
    case wpa::kSuiteGcmp256:
        return kWdiCipherGcmp256;
    case wpa::kSuiteBipCmac128:
        return kWdiCipherBip;
    case wpa::kSuiteBipGmac256:
        return kWdiCipherBipGmac256;
    default:
        return 0;
    }
}

std::string CipherName(uint32_t cipher)
{
    switch (cipher) {
    case kWdiCipherCcmp: return "CCMP-128";
    case kWdiCipherGcmp256: return "GCMP-256";
    case kWdiCipherBip: return "BIP-CMAC-128";
    case kWdiCipherBipGmac256: return "BIP-GMAC-256";
    default: return "cipher " + std::to_string(cipher);
    }
}

}  // namespace

void WifiService::FindNetAdapter(uint16_t portId)
{
    // The data path is the connecting port's: a connect on another port (a Wi-Fi Direct client's
    // port) closes the one of the port before.
    if (net_ != nullptr && netPort_ != portId) {
        CloseDataPath();
        net_ = nullptr;
    }
    if (net_ == nullptr && device_ != nullptr) {
        for (NETADAPTER adapter : NetAdaptersOf(device_->Handle())) {
            NetAdapterRecord record;
            if (DescribeNetAdapter(adapter, &record) && record.portId == portId) {
                net_ = adapter;
                netPort_ = portId;
                const std::vector<uint8_t>& mac = record.currentAddress.size() == 6 ? record.currentAddress
                                                                                    : record.permanentAddress;
                if (mac.size() == 6) {
                    std::memcpy(own_.data(), mac.data(), 6);
                }
            }
        }
    }
}

bool WifiService::OpenReceivePath(uint16_t portId)
{
    FindNetAdapter(portId);
    if (net_ == nullptr) {
        return false;  // a device without a data path for the port (nothing to open)
    }
    if (rx_ == nullptr) {
        NETPACKETQUEUE rx = nullptr;
        const NTSTATUS status = NetRxQueueOpen(static_cast<NETADAPTER>(net_), 0, &rx, {1024, 1024});
        if (!NT_SUCCESS(status)) {
            Step(ClockNow(), "data path", static_cast<uint32_t>(status), "receive queue refused");
            return false;
        }
        NetQueueSetNotification(rx, true);
        rx_ = rx;
    }
    return true;
}

void WifiService::OpenDataPath(const MacAddress& peer, uint16_t portId)
{
    if (!OpenReceivePath(portId)) {
        return;
    }
    auto adapter = static_cast<NETADAPTER>(net_);
    if (tx_ != nullptr && peer_ == peer) {
        return;
    }
    if (tx_ != nullptr) {
        NetQueueStop(static_cast<NETPACKETQUEUE>(tx_));
        NetQueueDestroy(static_cast<NETPACKETQUEUE>(tx_));
        tx_ = nullptr;
        txOutstanding_ = 0;
    }
    NETPACKETQUEUE tx = nullptr;
    const NTSTATUS status = NetTxQueueOpen(adapter, 0, peer.data(), 0, &tx, txShape_);
    if (!NT_SUCCESS(status)) {
        Step(ClockNow(), "data path", static_cast<uint32_t>(status), "transmit queue refused");
        return;
    }
    NetQueueSetNotification(tx, true);
    tx_ = tx;
    peer_ = peer;
}

WifiService::~WifiService() { CloseDataPath(); }

void WifiService::CloseDataPath()
{
    // Stop, then cancel: every packet the driver holds comes back before the queue goes.
    if (tx_ != nullptr) {
        auto tx = static_cast<NETPACKETQUEUE>(tx_);
        NetQueueStop(tx);
        NetQueueCancel(tx);
        NetQueueAdvance(tx);
        (void)NetTxQueueTakeReturned(tx);
        NetQueueDestroy(tx);
        tx_ = nullptr;
        txOutstanding_ = 0;
    }
    if (rx_ != nullptr) {
        auto rx = static_cast<NETPACKETQUEUE>(rx_);
        for (const RxReceived& r : NetRxQueueReceive(rx)) {
            if (r.returnContext != nullptr) {
                (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
            }
        }
        NetQueueStop(rx);
        NetQueueCancel(rx);
        for (const RxReceived& r : NetRxQueueTakePosted(rx)) {
            if (r.returnContext != nullptr) {  // a cancelled packet carries no buffer
                (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
            }
        }
        NetQueueDestroy(rx);
        rx_ = nullptr;
    }
}

void WifiService::StartSupplicant(const AssociationResultRecord& association)
{
    supplicant_.reset();
    authenticator_ = {};
    handshakeComplete_ = false;
    if (security_.passphrase.empty()) {
        return;
    }
    // WPA3-SAE keys the handshake with the PMK of the SAE exchange, WPA2 with the passphrase's.
    const bool sae = !security_.authAlgorithms.empty() && security_.authAlgorithms.front() == kWdiAuthWpa3Sae;
    const std::optional<wpa::Bytes> pmk = sae ? (saePmk_.empty() ? std::nullopt : std::optional<wpa::Bytes>(saePmk_))
                                              : PassphrasePmk();
    const BssListEntry* bss = FindBss(association.bssid);
    if (!pmk || bss == nullptr) {
        Step(ClockNow(), "handshake", STATUS_INVALID_PARAMETER,
             !pmk ? (sae ? "no SAE exchange completed" : "passphrase unusable") : "access point not in the BSS list");
        return;
    }
    wpa::HandshakeConfig c;
    c.akm = sae ? wpa::Akm::Sae : wpa::Akm::Psk;
    c.pmk = *pmk;
    c.aa = association.bssid;
    c.spa = own_;
    c.pairwiseSuite = SuiteOf(association.unicastCipher != 0 ? association.unicastCipher : security_.unicastCiphers.front());
    c.groupSuite = SuiteOf(association.multicastCipher != 0 ? association.multicastCipher : security_.multicastCiphers.front());
    // The request as the driver reports it: its elements (or the body with its fixed fields).
    const size_t fixed = association.reassociation != 0 ? kReassocRequestFixed : kAssocRequestFixed;
    c.supplicantRsn = ElementOf(association.requestBody, 0, kEidRsn);
    if (c.supplicantRsn.empty()) {
        c.supplicantRsn = ElementOf(association.requestBody, fixed, kEidRsn);
    }
    if (const std::optional<std::vector<uint8_t>> rsn = bss->Element(kEidRsn)) {
        c.authenticatorRsn = {kEidRsn, static_cast<uint8_t>(rsn->size())};
        c.authenticatorRsn.insert(c.authenticatorRsn.end(), rsn->begin(), rsn->end());
    }
    // Protected management frames when both sides are capable: the access point's group management
    // suite (BIP-CMAC-128 when it names none).
    const RsnTail own = ReadRsnTail(c.supplicantRsn);
    const RsnTail ap = ReadRsnTail(c.authenticatorRsn);
    if (!sae && own.akm == static_cast<uint8_t>(wpa::Akm::PskSha256)) {
        c.akm = wpa::Akm::PskSha256;  // the SHA-256 PSK AKM the driver chose for protected management frames
    }
    if ((own.capabilities & 0x0080) != 0 && (ap.capabilities & 0x0080) != 0) {
        c.groupMgmtSuite = ap.groupMgmtSuite != 0 ? ap.groupMgmtSuite : wpa::kSuiteBipCmac128;
    }
    if (c.pairwiseSuite == 0 || c.groupSuite == 0 || c.supplicantRsn.empty() || c.authenticatorRsn.empty()) {
        Step(ClockNow(), "handshake", STATUS_NOT_SUPPORTED,
             "no RSN element or cipher the supplicant runs: pairwise suite " + std::to_string(c.pairwiseSuite) + ", group suite " +
                 std::to_string(c.groupSuite) + ", RSN element of the request " + std::to_string(c.supplicantRsn.size()) +
                 " bytes (request " + std::to_string(association.requestBody.size()) + " bytes), of the access point " +
                 std::to_string(c.authenticatorRsn.size()) + " bytes");
        return;
    }
    supplicant_ = std::make_shared<wpa::Supplicant>(c);
    authenticator_ = association.bssid;
    Step(ClockNow(), "handshake", 0, "supplicant waits for message 1");
    // What the access point sent before the OS saw the association goes to its supplicant now.
    std::vector<std::pair<MacAddress, std::vector<uint8_t>>> early;
    early.swap(earlyEapol_);
    for (const auto& [from, eapol] : early) {
        if (from == authenticator_) {
            TakeEapol(eapol);
        }
    }
}

std::optional<std::vector<uint8_t>> WifiService::PassphrasePmk()
{
    // Derived once per network, as the OS keeps it: the derivation is slow, and a roam's handshake
    // must not wait for it.
    if (!pskPmk_ || pskPassphrase_ != security_.passphrase || pskSsid_ != security_.ssid) {
        pskPassphrase_ = security_.passphrase;
        pskSsid_ = security_.ssid;
        pskPmk_ = wpa::PassphraseToPmk(security_.passphrase, security_.ssid);
    }
    return pskPmk_;
}

unsigned WifiService::HandshakeDropped() const { return supplicant_ ? supplicant_->Dropped() : 0; }

size_t WifiService::SendData(const std::vector<std::vector<uint8_t>>& frames, uint16_t exemption)
{
    if (tx_ == nullptr) {
        return 0;
    }
    // A few at a time, until the ring takes no more: what the ring cannot take is not copied (a caller
    // that offers thousands to a full ring again and again pays for what goes only).
    constexpr size_t kChunk = 64;
    size_t n = 0;
    std::vector<TxFrame> posted;
    for (size_t at = 0; at < frames.size();) {
        const size_t end = std::min(frames.size(), at + kChunk);
        posted.clear();
        for (size_t k = at; k < end; ++k) {
            TxFrame t;
            t.bytes = frames[k];
            t.exemption = exemption;
            posted.push_back(std::move(t));
        }
        const size_t taken = NetTxQueuePost(static_cast<NETPACKETQUEUE>(tx_), posted);
        n += taken;
        txOutstanding_ += taken;
        if (taken < posted.size()) {
            break;
        }
        at = end;
    }
    NetQueueAdvance(static_cast<NETPACKETQUEUE>(tx_));
    return n;
}

size_t WifiService::SendPackets(const std::vector<TxFrame>& packets)
{
    if (tx_ == nullptr) {
        return 0;
    }
    const size_t n = NetTxQueuePost(static_cast<NETPACKETQUEUE>(tx_), packets);
    txOutstanding_ += n;
    NetQueueAdvance(static_cast<NETPACKETQUEUE>(tx_));
    return n;
}

std::vector<std::vector<uint8_t>> WifiService::TakeReceivedData()
{
    Poll();
    std::vector<std::vector<uint8_t>> out;
    out.swap(received_);
    return out;
}

uint64_t WifiService::TxOutstanding()
{
    PollDataPath();
    return txOutstanding_;
}

void WifiService::PollDataPath()
{
    if (tx_ != nullptr) {
        // Sent packets come back on the next advance.
        NetQueueAdvance(static_cast<NETPACKETQUEUE>(tx_));
        for (const TxReturned& r : NetTxQueueTakeReturned(static_cast<NETPACKETQUEUE>(tx_))) {
            ++txCompleted_;
            txUnsent_ += (r.flags & NET_PACKET_FLAG_SCRATCH) != 0 ? 1 : 0;
            txOutstanding_ -= txOutstanding_ != 0 ? 1 : 0;
        }
    }
    if (rx_ == nullptr) {
        return;
    }
    for (const RxReceived& r : NetRxQueueReceive(static_cast<NETPACKETQUEUE>(rx_))) {
        std::vector<uint8_t> frame = r.bytes;
        if (r.returnContext != nullptr) {
            (void)NetAdapterReturnRxBuffer(static_cast<NETADAPTER>(net_), r.returnContext);
        }
        if (frame.size() < kWifiSecurityDataHeader || (r.flags & NET_PACKET_FLAG_IGNORE) != 0) {
            continue;
        }
        // A QoS data frame the driver hands over with its QoS control field keeps it behind the header.
        const size_t header = (frame[0] & 0x80) != 0 ? kWifiSecurityDataHeader + 2 : kWifiSecurityDataHeader;
        if (frame.size() >= header + sizeof(kLlcEapol) && std::memcmp(&frame[header], kLlcEapol, sizeof(kLlcEapol)) == 0) {
            std::vector<uint8_t> eapol(frame.begin() + static_cast<long>(header + sizeof(kLlcEapol)), frame.end());
            MacAddress from{};
            std::memcpy(from.data(), &frame[10], 6);
            eapolReceived_.push_back({ClockNow(), from, eapol});
            if ((supplicant_ && from != authenticator_) || (!supplicant_ && !security_.passphrase.empty())) {
                // An access point the OS has not seen the association with yet: kept for its
                // supplicant, a few at most. The driver's association result may come after the first
                // frames of the new access point; and a poll that read the indications just before the
                // driver raised the result takes the frames the driver handed over just after it in the
                // same round, before any supplicant runs (the first connection's message 1 was then
                // lost, and the handshake waited a second for the access point to send it again).
                if (earlyEapol_.size() < 4) {
                    earlyEapol_.push_back({from, std::move(eapol)});
                }
                continue;
            }
            TakeEapol(eapol);
        } else {
            received_.push_back(std::move(frame));
        }
    }
}

void WifiService::TakeEapol(const std::vector<uint8_t>& eapol)
{
    if (!supplicant_) {
        Step(ClockNow(), "EAPOL frame", STATUS_NOT_SUPPORTED, "no supplicant runs");
        return;
    }
    const wpa::Supplicant::Result r = supplicant_->Receive(eapol);
    const int64_t now = ClockNow();
    switch (r.step) {
    case wpa::Supplicant::Step::Dropped:
        Step(now, "EAPOL-Key dropped", STATUS_UNSUCCESSFUL, r.why);
        return;
    case wpa::Supplicant::Step::Message2:
        Step(now, "handshake message 2", 0, "answered message 1");
        break;
    case wpa::Supplicant::Step::Message4:
        Step(now, "handshake message 4", 0, "answered message 3");
        break;
    case wpa::Supplicant::Step::GroupMessage2:
        Step(now, "group handshake message 2", 0, "answered group message 1");
        break;
    }
    // The answer to the access point (To-DS), with the EAPOL LLC header.
    std::vector<uint8_t> f(kWifiSecurityDataHeader, 0);
    f[0] = 0x08;
    f[1] = 0x01;
    std::memcpy(&f[4], peer_.data(), 6);
    std::memcpy(&f[10], own_.data(), 6);
    std::memcpy(&f[16], peer_.data(), 6);
    f.insert(f.end(), kLlcEapol, kLlcEapol + sizeof(kLlcEapol));
    f.insert(f.end(), r.reply.begin(), r.reply.end());
    if (SendData({f}, kExemptOnKeyMappingKeyUnavailable) != 1) {
        Step(now, "EAPOL frame not sent", STATUS_INSUFFICIENT_RESOURCES);
    }
    std::vector<CipherKey> keys;
    for (const wpa::InstallKey& k : r.keys) {
        CipherKey c;
        c.cipher = CipherOf(k.suite);
        c.pairwise = k.pairwise;
        c.keyId = k.keyId;
        if (k.pairwise) {
            c.peer = peer_;
        }
        c.key = k.key;
        if (k.suite == wpa::kSuiteTkip && c.key.size() == 32) {
            // The temporal key, then the transmit and receive MIC keys.
            c.mic.assign(c.key.begin() + 16, c.key.end());
            c.key.resize(16);
        }
        std::array<uint8_t, 6> rsc{};
        for (size_t i = 0; i < rsc.size(); ++i) {
            rsc[i] = static_cast<uint8_t>(k.rsc >> (8 * i));
        }
        c.receiveSequenceCount = rsc;
        keys.push_back(std::move(c));
    }
    InstallKeys(keys);
}

void WifiService::InstallKeys(const std::vector<CipherKey>& keys)
{
    if (keys.empty()) {
        return;
    }
    // One property per key, as the driver installs the first key of a property only; the pairwise
    // key first. The group key's index becomes the default key id.
    std::optional<uint32_t> groupId;
    for (const CipherKey& k : keys) {
        const int64_t sent = ClockNow();
        const NTSTATUS status = AddCipherKeys({k}, security_.portId);
        installed_.push_back({sent, k.pairwise, k.keyId, k.cipher, status});
        Step(sent, "key installed", static_cast<uint32_t>(status),
             std::string(k.pairwise ? "pairwise" : "group") + " key " + std::to_string(k.keyId) + " " + CipherName(k.cipher));
        if (!k.pairwise && (k.cipher == kWdiCipherTkip || k.cipher == kWdiCipherCcmp || k.cipher == kWdiCipherGcmp256)) {
            groupId = k.keyId;
        }
    }
    if (groupId) {
        (void)SetDefaultKeyId(*groupId, security_.portId);
    }
    if (supplicant_ && supplicant_->Complete()) {
        handshakeComplete_ = true;
    }
}

bool WifiService::WaitReceivedData(size_t count, unsigned realMs)
{
    Poll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (received_.size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        WaitThenPoll(WifiIndicationsEnd(), 5);
    }
    return true;
}

bool WifiService::WaitHandshake(unsigned realMs)
{
    Poll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!handshakeComplete_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        WaitThenPoll(WifiIndicationsEnd(), 5);
    }
    return true;
}

}  // namespace kshim::host
