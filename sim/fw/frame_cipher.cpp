// The chip's frame protection.
#include "fw/frame_cipher.h"

#include <algorithm>

#include "air/ap_rsn_cipher.h"
#include "fw/events.h"
#include "fw/unified_events.h"

namespace sim::fw {

namespace rsn = sim::air::rsn;
using sim::air::Bytes;
using sim::air::Mac;

namespace {

// Keeps the keys the host installs by command and uses them to encrypt frames going out and to
// decrypt and check frames coming in. Take reads a key command of either format into keys_;
// Outgoing and Incoming then pick a key by WLAN index, address or key id and run its cipher. Each
// installed key carries its own send and receive counters. mutex_ guards the keys, the default key
// indexes and the counts in record_; the methods ending in Locked expect it held, and the key
// pointers they return must not be used after it is released.
constexpr size_t kKeyBytesAt = 16;
// One past the TID slots 0 to 15, so management frames never share a replay counter with data.
constexpr size_t kManagementSlot = 16;
constexpr uint8_t kFrameCipherCategoryPublic = 4;
constexpr uint8_t kCategorySelfProtected = 15;
constexpr uint8_t kCategoryVendorUnprotected = 127;

// WEP and the integrity ciphers have paths of their own. A cipher that gives nullopt here leaves
// Outgoing and Incoming without a usable key, and they refuse the frame.
std::optional<rsn::Cipher> FrameCipherOf(uint8_t fwCipher)
{
    switch (fwCipher) {
    case kFwCipherCcmp128:
        return rsn::Cipher::Ccmp128;
    case kFwCipherGcmp256:
        return rsn::Cipher::Gcmp256;
    default:
        return std::nullopt;
    }
}

constexpr uint8_t kTxdProtection = 0x02;  // descriptor DW3 bit 1: the chip protects the frame
constexpr uint8_t kExtIv = 0x20;          // the key id byte's extended-IV bit: CCMP and GCMP set it, WEP not
constexpr size_t kWepIvLength = 4;        // IV (3 bytes) and key id byte
constexpr size_t kWepIcvLength = 4;

bool IsWepCipher(uint8_t fwCipher) { return fwCipher == kFwCipherWep40 || fwCipher == kFwCipherWep104; }

bool IsIntegrity(uint8_t fwCipher) { return fwCipher == kFwCipherBipCmac128 || fwCipher == kFwCipherBipGmac256; }

// The replay counter a frame counts against: the TID of a QoS data frame, 0 for other data, the
// management counter for management frames.
size_t ReplaySlot(const Bytes& frame)
{
    const uint16_t fc = sim::air::Le16(frame.data());
    if (sim::air::FrameType(fc) == 0) {
        return kManagementSlot;
    }
    // The QoS bit of a data frame's subtype; without it there is no QoS control field to read a
    // TID from.
    if ((fc & 0x0080) == 0) {
        return 0;
    }
    // With both ToDS and FromDS set the header has a fourth address, which moves the QoS control
    // field from byte 24 to byte 30.
    const size_t qos = (fc & 0x0300) == 0x0300 ? 30 : 24;
    return frame.size() > qos ? frame[qos] & 0x0F : 0;
}

// Group-addressed management frames BIP covers: deauthentication, disassociation and robust action
// frames.
bool BipCovered(const Bytes& frame)
{
    const uint16_t fc = sim::air::Le16(frame.data());
    if (fc == sim::air::kFcDeauth || fc == sim::air::kFcDisassoc) {
        return true;
    }
    if (fc != sim::air::kFcAction || frame.size() <= sim::air::kMgmtHeaderLength) {
        return false;
    }
    // The category is the first byte of the body, which the size check above made sure is there.
    // Categories other than the three excluded below count as robust.
    const uint8_t category = frame[sim::air::kMgmtHeaderLength];
    return category != kFrameCipherCategoryPublic && category != kCategorySelfProtected && category != kCategoryVendorUnprotected;
}

// Lowest byte first: 0x010203 gives 03 02 01 00 00 00.
std::array<uint8_t, 6> PnBytes(uint64_t pn)
{
    std::array<uint8_t, 6> b{};
    for (size_t i = 0; i < 6; ++i) {
        b[i] = static_cast<uint8_t>(pn >> (8 * i));
    }
    return b;
}

}  // namespace

// Reads the key record that both command formats carry. A null or short payload gives nullopt,
// which TakeKey counts as malformed; bytes beyond kKeyPayloadLength are ignored.
std::optional<KeyCommand> ParseKeyCommand(const uint8_t* payload, size_t length)
{
    if (payload == nullptr || length < kKeyPayloadLength) {
        return std::nullopt;
    }
    KeyCommand k;
    k.add = payload[0] != 0;
    k.pairwise = payload[1] != 0;
    std::copy(payload + 4, payload + 10, k.peer.begin());
    k.bssIndex = payload[10];
    k.cipher = payload[11];
    k.keyIndex = payload[12];
    // The length byte comes from the host and may name more than the record holds; the clamp keeps
    // the copy inside the length checked above.
    const size_t keyLength = std::min<size_t>(payload[13], kKeyPayloadLength - kKeyBytesAt);
    k.wlanIndex = payload[14];
    k.key.assign(payload + kKeyBytesAt, payload + kKeyBytesAt + keyLength);
    return k;
}

std::optional<FrameCipher::KeyDone> FrameCipher::Take(const LegacyCommand& command)
{
    // Byte 0 is the BSS index and byte 1 the key index that becomes its default, which the group
    // and WEP searches for transmit consult. A shorter command of this id falls through and is
    // ignored.
    if (command.cmdId == kLegacyCmdDefaultKey && command.payload.size() >= 2) {
        std::lock_guard<std::mutex> lock(mutex_);
        defaultKey_[command.payload[0]] = command.payload[1];
        return std::nullopt;
    }
    if (command.cmdId != kLegacyCmdKey) {
        return std::nullopt;
    }
    return TakeKey(command.payload.data(), command.payload.size());
}

// In the unified format the key is a TLV of the station record command. A command without that TLV
// is not about keys, so it is passed over and not counted as malformed.
std::optional<FrameCipher::KeyDone> FrameCipher::Take(const UnifiedCommand& command)
{
    if (command.cmdId != kUniCmdStaRec) {
        return std::nullopt;
    }
    const UniTlv* key = command.Find(kUniTagKey);
    if (key == nullptr) {
        return std::nullopt;
    }
    return TakeKey(key->value.data(), key->value.size());
}

// Installs, replaces or removes one key. Only an added pairwise key gives a result, the data
// AddKeyDoneEvent needs; removals, group keys and malformed payloads give nullopt.
std::optional<FrameCipher::KeyDone> FrameCipher::TakeKey(const uint8_t* payload, size_t length)
{
    std::optional<KeyCommand> k = ParseKeyCommand(payload, length);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!k) {
        ++record_.malformed;
        return std::nullopt;
    }
    // These three values identify a key. Peer address and cipher do not count, so an add that
    // differs only in those replaces the old key.
    auto same = [&k](const InstalledKey& i) {
        return i.command.pairwise == k->pairwise && i.command.wlanIndex == k->wlanIndex &&
               i.command.keyIndex == k->keyIndex;
    };
    const size_t before = keys_.size();
    // An add drops the old entry too: the new one must not inherit its counters, or the replay
    // check would refuse the low packet numbers of a fresh key. Being appended, it is also the
    // first that the searches from the back meet.
    keys_.erase(std::remove_if(keys_.begin(), keys_.end(), same), keys_.end());
    if (!k->add) {
        // Taken from the change in size, so removing a key that is not installed adds 0. A key
        // replaced by an add is not counted here.
        record_.keysRemoved += before - keys_.size();
        return std::nullopt;
    }
    ++record_.keysAdded;
    InstalledKey installed;
    installed.command = *k;
    keys_.push_back(std::move(installed));
    if (!k->pairwise) {
        return std::nullopt;
    }
    return KeyDone{k->bssIndex, k->peer};
}

std::vector<uint8_t> FrameCipher::AddKeyDoneEvent(Generation generation, uint8_t seq, const KeyDone& done)
{
    // The third generation takes a unified event: the BSS index goes in the fixed part and the
    // peer's address in bytes 4 to 9 of a 12-byte TLV value, whose other bytes stay zero.
    if (generation == Generation::Third) {
        Bytes value(12, 0);
        std::copy(done.peer.begin(), done.peer.end(), value.begin() + 4);
        return EncodeUnifiedEvent(kUniEventAddKeyDone, seq, {done.bssIndex, 0, 0, 0}, {UniTlv{0, value}});
    }
    EventHeader header;
    header.id = kLegacyEventAddKeyDone;
    header.seq = seq;
    return EncodeRamEvent(generation, header, AddKeyDoneBody(done));
}

// Eight bytes: the BSS index, a zero, then the peer's address.
std::vector<uint8_t> FrameCipher::AddKeyDoneBody(const KeyDone& done)
{
    Bytes body = {done.bssIndex, 0};
    body.insert(body.end(), done.peer.begin(), done.peer.end());
    return body;
}

InstalledKey* FrameCipher::FindLocked(bool pairwise, uint8_t wlanIndex, uint8_t keyIndex)
{
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        if (it->command.pairwise == pairwise && it->command.wlanIndex == wlanIndex && it->command.keyIndex == keyIndex) {
            return &*it;
        }
    }
    return nullptr;
}

// For callers that know a peer only by its address. The search runs from the back, so of several
// pairwise keys for one peer the last installed wins.
InstalledKey* FrameCipher::PairwiseByAddressLocked(const Mac& peer)
{
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        if (it->command.pairwise && it->command.peer == peer) {
            return &*it;
        }
    }
    return nullptr;
}

// Picks the group data key of a WLAN index: the one its BSS's default key index names, else the
// last installed. With key indexes 1 and 2 installed in that order, a default of 1 gives key 1 and
// no default gives key 2. Integrity keys are skipped because they protect management frames
// without encrypting them.
InstalledKey* FrameCipher::GroupForTransmitLocked(uint8_t wlanIndex)
{
    InstalledKey* latest = nullptr;
    for (InstalledKey& k : keys_) {
        if (k.command.pairwise || k.command.wlanIndex != wlanIndex || IsIntegrity(k.command.cipher)) {
            continue;
        }
        const std::optional<uint8_t> preferred = defaultKey_[k.command.bssIndex];
        if (preferred && *preferred == k.command.keyIndex) {
            return &k;
        }
        latest = &k;
    }
    return latest;
}

InstalledKey* FrameCipher::GroupForReceiveLocked(const Mac& transmitter, uint8_t keyId, bool integrity)
{
    // The group key installed for the transmitter's address, else the one of the BSS its pairwise
    // key belongs to.
    const InstalledKey* pairwise = PairwiseByAddressLocked(transmitter);
    InstalledKey* ofBss = nullptr;
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        const KeyCommand& c = it->command;
        // The integrity test keeps BIP keys and data keys apart, so a search for one kind cannot
        // return the other.
        if (c.pairwise || c.keyIndex != keyId || IsIntegrity(c.cipher) != integrity) {
            continue;
        }
        if (c.peer == transmitter) {
            return &*it;
        }
        // Only a fallback, so the search goes on in case an exact address match follows. Without a
        // pairwise key for the transmitter there is no BSS to go by, and only an exact match can
        // succeed.
        if (ofBss == nullptr && pairwise != nullptr && c.bssIndex == pairwise->command.bssIndex) {
            ofBss = &*it;
        }
    }
    return ofBss;
}

// Pairwise and group entries are both considered, since one WEP key serves every receiver.
InstalledKey* FrameCipher::WepForTransmitLocked(uint8_t wlanIndex)
{
    // The WEP key of the station entry, else its BSS's default key, else the last one installed.
    InstalledKey* preferred = nullptr;
    InstalledKey* latest = nullptr;
    for (InstalledKey& k : keys_) {
        if (!IsWepCipher(k.command.cipher)) {
            continue;
        }
        if (k.command.wlanIndex == wlanIndex) {
            return &k;
        }
        const std::optional<uint8_t> byDefault = defaultKey_[k.command.bssIndex];
        if (byDefault && *byDefault == k.command.keyIndex) {
            preferred = &k;
        }
        latest = &k;
    }
    return preferred != nullptr ? preferred : latest;
}

// Matches the frame's two-bit key id, preferring a key installed for the transmitter and else
// taking the newest WEP key with that id, whatever its peer.
InstalledKey* FrameCipher::WepForReceiveLocked(const Mac& transmitter, uint8_t keyId)
{
    InstalledKey* any = nullptr;
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        if (!IsWepCipher(it->command.cipher) || (it->command.keyIndex & 3) != keyId) {
            continue;
        }
        if (it->command.peer == transmitter) {
            return &*it;
        }
        if (any == nullptr) {
            any = &*it;
        }
    }
    return any;
}

bool FrameCipher::WepOutgoingLocked(InstalledKey* key, Bytes* frame)
{
    const size_t header = rsn::MacHeaderLength(*frame);
    if (header == 0) {
        ++record_.notSent;
        return false;
    }
    // The IV counts up per key (24 bits), so that no two frames of a key share one.
    const uint64_t iv = ++key->txPn;
    // Lowest byte first: a counter of 0x010203 gives 03 02 01.
    const std::array<uint8_t, 3> ivBytes = {static_cast<uint8_t>(iv), static_cast<uint8_t>(iv >> 8),
                                            static_cast<uint8_t>(iv >> 16)};
    // The counter has already moved on, so a failed seal still uses up its IV.
    if (!rsn::WepSealFrame(key->command.key, ivBytes, key->command.keyIndex, frame, header)) {
        ++record_.notSent;  // a key of neither 5 nor 13 bytes
        return false;
    }
    ++record_.protectedOut;
    return true;
}

bool FrameCipher::WepIncomingLocked(const Mac& transmitter, Bytes* frame, sim::chip::RxdFields* fields)
{
    const size_t header = rsn::MacHeaderLength(*frame);
    // IV, key id byte and ICV take 8 bytes behind the header. The check also makes the read of the
    // key id byte below valid.
    if (header == 0 || frame->size() < header + kWepIvLength + kWepIcvLength) {
        ++record_.noKey;
        return false;
    }
    // The key id sits in the top two bits: 0x80 gives key 2.
    const uint8_t keyId = static_cast<uint8_t>((*frame)[header + 3] >> 6);
    InstalledKey* key = WepForReceiveLocked(transmitter, keyId);
    if (key == nullptr) {
        ++record_.noKey;
        return false;
    }
    // The header (Protected bit still set) and the plain body: IV, key id and ICV are gone.
    if (!rsn::WepOpenFrame(key->command.key, *frame, header, frame)) {
        ++record_.micFailures;  // the ICV did not come out
        return false;
    }
    ++record_.decrypted;
    if (fields != nullptr) {
        // WEP has no packet number to report, so the field is cleared.
        fields->packetNumber = {};
        fields->keyIndex = keyId;
        fields->securityMode = key->command.cipher;
    }
    return true;
}

// True means the frame may go on the air, encrypted or unchanged; false means it must not be sent,
// and notSent has counted it. A null `txd` is allowed and means there is no descriptor to consult.
bool FrameCipher::Outgoing(const uint8_t* txd, Bytes* frame)
{
    if (frame->size() < sim::air::kMgmtHeaderLength || (sim::air::Le16(frame->data()) & rsn::kFcProtected) == 0) {
        return true;
    }
    if (txd != nullptr && (txd[12] & kTxdProtection) == 0) {
        return true;  // protected by the host itself (the WEP of a shared-key authentication's third frame)
    }
    const uint16_t fc = sim::air::Le16(frame->data());
    const Mac receiver = sim::air::MacAt(frame->data() + 4);
    // Without a descriptor 0xFF takes the place of the index; a unicast management frame can still
    // find its key by the receiver's address below.
    const uint8_t wlanIndex = txd != nullptr ? txd[4] : 0xFF;  // DW1 bits 0-7
    std::lock_guard<std::mutex> lock(mutex_);
    InstalledKey* key = nullptr;
    if (sim::air::IsGroup(receiver)) {
        key = GroupForTransmitLocked(wlanIndex);
    } else {
        // No early exit, so the last installed match wins, as in the searches from the back.
        for (InstalledKey& k : keys_) {
            if (k.command.pairwise && k.command.wlanIndex == wlanIndex) {
                key = &k;
            }
        }
        // Only management frames get this second try by address. A data frame whose index has no
        // pairwise key goes on to the WEP search and is refused if that finds nothing.
        if (key == nullptr && sim::air::FrameType(fc) == 0) {
            key = PairwiseByAddressLocked(receiver);
        }
    }
    // A missing key comes here too, because a WEP key need not be pairwise or carry this WLAN
    // index. If no WEP key is found either, the cipher stays empty and the frame is refused.
    if (key == nullptr || IsWepCipher(key->command.cipher)) {
        // A WEP link: its static key serves unicast and group-addressed frames alike.
        InstalledKey* wep = key != nullptr ? key : WepForTransmitLocked(wlanIndex);
        if (wep != nullptr) {
            return WepOutgoingLocked(wep, frame);
        }
    }
    const std::optional<rsn::Cipher> cipher = key != nullptr ? FrameCipherOf(key->command.cipher) : std::nullopt;
    if (!cipher) {
        ++record_.notSent;
        return false;
    }
    const uint8_t keyId = static_cast<uint8_t>(key->command.keyIndex & 3);
    // CCMP and GCMP need a fresh packet number for each frame under a key, so choosing it and
    // advancing txPn happen under one hold of the lock. With txPn at 41 the frame carries 42; a
    // failed seal leaves 41, and 42 is used by the next frame.
    std::optional<Bytes> sealed = rsn::Protect(*cipher, key->command.key, keyId, key->txPn + 1, *frame);
    if (!sealed) {
        ++record_.notSent;  // a key of the wrong length for its cipher
        return false;
    }
    ++key->txPn;
    ++record_.protectedOut;
    *frame = std::move(*sealed);
    return true;
}

// False only for a MIC that does not verify or a repeated packet number. Where this code cannot
// judge the frame it returns true and leaves the decision to the host.
bool FrameCipher::CheckBipLocked(const sim::air::FrameAddresses& a, const Bytes& frame)
{
    // Element id and length (2), key id and packet number (8) and the 8-byte MIC make 18 bytes at
    // the end of the frame, so the element's length byte must read 16.
    const size_t mme = 2 + 8 + rsn::MicLength(rsn::Cipher::BipCmac128);
    if (frame.size() < sim::air::kMgmtHeaderLength + mme || frame[frame.size() - mme] != rsn::kEidMme ||
        frame[frame.size() - mme + 1] != mme - 2) {
        return true;  // no MIC element of BIP-CMAC-128: the host decides
    }
    const uint8_t keyId = frame[frame.size() - mme + 2];
    InstalledKey* key = GroupForReceiveLocked(a.a2, keyId, true);
    if (key == nullptr || key->command.cipher != kFwCipherBipCmac128) {
        return true;  // BIP-GMAC-256, or no integrity key: left to the host
    }
    const std::optional<uint64_t> ipn = rsn::CheckMme(rsn::Cipher::BipCmac128, key->command.key, frame);
    if (!ipn) {
        ++record_.bipFailures;
        return false;
    }
    // Looked at only after the MIC has verified, so a frame that fails its check cannot push the
    // counter ahead and shut out good ones. With 7 as the last number, 7 is refused and 8
    // accepted.
    std::optional<uint64_t>& last = key->rxPn[kManagementSlot];
    if (last && *ipn <= *last) {
        ++record_.replays;
        return false;
    }
    last = *ipn;
    ++record_.bipChecked;
    return true;
}

// True means the frame goes on to the host, false that it is dropped, with the reason counted in
// record_. `fields` may be null and is filled only after a successful decryption.
bool FrameCipher::Incoming(Bytes* frame, sim::chip::RxdFields* fields)
{
    const std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame->data(), frame->size());
    // Without readable addresses no key can be chosen, so the frame passes unchanged.
    if (!a) {
        return true;
    }
    const bool group = sim::air::IsGroup(a->a1);
    std::lock_guard<std::mutex> lock(mutex_);
    if ((a->fc & rsn::kFcProtected) == 0) {
        // Of the unprotected frames only group-addressed management frames that BIP covers are
        // checked; the others pass as they are.
        return !group || sim::air::FrameType(a->fc) != 0 || !BipCovered(*frame) || CheckBipLocked(*a, *frame);
    }
    const size_t header = rsn::MacHeaderLength(*frame);
    // The key id byte is the fourth behind the header in the WEP, CCMP and GCMP layouts alike, so
    // its extended-IV bit can be tested before the cipher is known.
    if (header != 0 && frame->size() > header + 3 && ((*frame)[header + 3] & kExtIv) == 0) {
        return WepIncomingLocked(a->a2, frame, fields);
    }
    const std::optional<uint8_t> keyId = rsn::ProtectedKeyId(*frame);
    InstalledKey* key = nullptr;
    if (keyId) {
        // The key id tells the group keys of one BSS apart, so an old and a new one can both be in
        // use during a change of keys.
        key = group ? GroupForReceiveLocked(a->a2, *keyId, false) : PairwiseByAddressLocked(a->a2);
    }
    const std::optional<rsn::Cipher> cipher = key != nullptr ? FrameCipherOf(key->command.cipher) : std::nullopt;
    if (!cipher) {
        ++record_.noKey;
        return false;
    }
    std::optional<rsn::Unprotected> open = rsn::Unprotect(*cipher, key->command.key, *frame);
    if (!open) {
        ++record_.micFailures;
        return false;
    }
    // Each TID counts on its own, because frames of different TIDs may overtake each other. With
    // TID 0 at 9 and TID 5 at 3, packet number 4 is accepted on TID 5 and refused on TID 0. The
    // counter moves only for a frame that decrypted correctly.
    std::optional<uint64_t>& last = key->rxPn[ReplaySlot(open->frame)];
    if (last && open->pn <= *last) {
        ++record_.replays;
        return false;
    }
    last = open->pn;
    ++record_.decrypted;
    // The host sees the frame decrypted with its Protected bit still set.
    open->frame[1] |= rsn::kFcProtected >> 8;
    *frame = std::move(open->frame);
    if (fields != nullptr) {
        fields->packetNumber = PnBytes(open->pn);
        fields->keyIndex = open->keyId;
        fields->securityMode = key->command.cipher;
    }
    return true;
}

// Infers management frame protection from the installed keys: the peer must have a pairwise key
// that is not WEP, and an integrity group key must be installed for the same BSS.
bool FrameCipher::ManagementProtected(const Mac& peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const InstalledKey* pairwise = PairwiseByAddressLocked(peer);
    if (pairwise == nullptr || IsWepCipher(pairwise->command.cipher)) {
        return false;
    }
    for (const InstalledKey& k : keys_) {
        if (!k.command.pairwise && IsIntegrity(k.command.cipher) && k.command.bssIndex == pairwise->command.bssIndex) {
            return true;
        }
    }
    return false;
}

// Decrypts a unicast frame without leaving a trace: no replay counter moves and record_ is
// untouched, so Incoming can still accept the same frame afterwards. Unprotected or
// group-addressed frames, and those without a fitting pairwise key or with a bad MIC, give
// nullopt.
std::optional<Bytes> FrameCipher::Peek(const Bytes& frame)
{
    const std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
    if (!a || (a->fc & rsn::kFcProtected) == 0 || sim::air::IsGroup(a->a1)) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    InstalledKey* key = PairwiseByAddressLocked(a->a2);
    const std::optional<rsn::Cipher> cipher = key != nullptr ? FrameCipherOf(key->command.cipher) : std::nullopt;
    if (!cipher) {
        return std::nullopt;
    }
    std::optional<rsn::Unprotected> open = rsn::Unprotect(*cipher, key->command.key, frame);
    if (!open) {
        return std::nullopt;
    }
    return std::move(open->frame);
}

// A copy taken under the lock, so later key commands do not change what the caller holds.
std::vector<InstalledKey> FrameCipher::Keys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

FrameCipherRecord FrameCipher::Record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// Dropping the keys drops their packet number and replay counters with them. The totals in record_
// are kept.
void FrameCipher::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.clear();
    defaultKey_ = {};
}

}  // namespace sim::fw
