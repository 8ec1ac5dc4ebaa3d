/*
 * Decodes the host's commands, legacy payloads with fixed offsets and unified tag lists, into one
 * set of BSS and station records. The two Take overloads fill the records; each checks the lengths
 * it relies on before it creates or changes a record, so a command counted as malformed leaves the
 * records as they were. The queries look through the same maps and hand out copies, which later
 * commands do not change. One mutex guards the maps, the removal log and the counters; methods
 * ending in Locked expect the caller to hold it and must not lock it again, since std::mutex is
 * not recursive.
 */
#include "fw/bss_records.h"

#include <algorithm>

#include "kshim/host/control.h"

namespace sim::fw {
namespace {

// Little-endian, read byte by byte, so p needs no alignment: bytes 0x64, 0x00 give 100. The caller
// must have checked that both bytes exist.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The low half comes first: bytes 01 02 03 04 give 0x04030201. The cast before the shift keeps the
// upper half out of an int's sign bit.
uint32_t BssRecordsU32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }

constexpr size_t kBssInfoLength = 116;
constexpr size_t kBssInfoRlmOffset = 68;
constexpr size_t kRlmLength = 22;
constexpr size_t kStaRecLengthSecond = 202;
constexpr size_t kStaRecLength = 236;

// Unified tags.
constexpr uint16_t kBssTagBasic = 0x00;
constexpr uint16_t kBssTagRlm = 0x02;
constexpr uint16_t kBssTagPmConnected = 0x16;
constexpr uint16_t kBssTagPmDisable = 0x1B;
constexpr uint16_t kBssTagTemplate = 0x07;
constexpr size_t kTemplateHead = 8;       // legacy: kind, BSS index, 2 reserved, u16 capability, u16 length
constexpr size_t kTemplateRoom = 600;
constexpr size_t kUniTemplateHead = 12;   // unified value: 6 reserved, kind, 1, u16 length (+2), u16 capability
constexpr size_t kActivationLength = 12;

// The unified template kinds as the legacy ones.
uint8_t LegacyKind(uint8_t unified)
{
    // A kind without a legacy code becomes 0xFF. KeepTemplate still files it, under a key
    // Beaconing does not look at.
    switch (unified) {
    case 1: return kTemplateBeacon;
    case 2: return kTemplateProbeResponse;
    case 0: return 2;
    case 3: return 4;
    case 4: return kTemplateOffloadRemove;
    default: return 0xFF;
    }
}

void KeepTemplate(BssRecord& bss, uint8_t kind, uint16_t capability, const uint8_t* elements, size_t length)
{
    // The remove kind is an order, not a frame: it drops the stored probe response, leaves the
    // beacon template alone and ignores the capability and elements passed with it.
    if (kind == kTemplateOffloadRemove) {
        bss.templates.erase(kTemplateProbeResponse);
        return;
    }
    // The first template of a kind creates its entry; a later one replaces capability and elements
    // whole, while the update count runs on.
    BssRecord::Template& t = bss.templates[kind];
    t.capability = capability;
    t.elements.assign(elements, elements + length);
    ++t.updates;
}
// One more BSS information or radio-link command taken for the BSS, now.
void CountUpdate(BssRecord& bss)
{
    ++bss.updates;
    // The total above keeps growing, but the list of times is bounded: at 64 entries the oldest
    // goes before the new one is added, so the times stay in order of arrival.
    if (bss.updateTimes.size() == kUpdateTimesKept) {
        bss.updateTimes.erase(bss.updateTimes.begin());
    }
    bss.updateTimes.push_back(kshim::host::ClockNow());
}

constexpr size_t kPmConnectedLength = 12;
constexpr uint16_t kStaTagBasic = 0x00;
constexpr uint16_t kStaTagState = 0x07;
constexpr uint16_t kStaTagHt = 0x09;
constexpr uint16_t kStaTagVht = 0x0A;
constexpr uint16_t kStaTagBa = 0x16;
constexpr uint16_t kStaTagRemove = 0x25;

}  // namespace

void BssRecords::DecodeRlmLocked(BssRecord& bss, const uint8_t* rlm)
{
    // Reads 22 bytes without a check, so both callers test the payload length first. In BSS
    // information the block spans bytes 68 to 89 of 116.
    bss.rlm.assign(rlm, rlm + kRlmLength);
    bss.band = rlm[1];
    bss.primaryChannel = rlm[2];
    bss.centre0 = rlm[16];
    bss.centre1 = rlm[17];
    bss.txStreams = rlm[20];
    bss.rxStreams = rlm[21];
}

void BssRecords::RemoveLocked(bool all, uint8_t wlanIndex, uint8_t bssIndex)
{
    // The removal is logged even when no station matches, so the log shows what the host asked
    // for, not what was erased.
    removals_.push_back({all, wlanIndex, bssIndex});
    if (all) {
        for (auto it = stations_.begin(); it != stations_.end();) {
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
            // Only stations of the given BSS go; the WLAN index plays no part here.
            it = it->second.bssIndex == bssIndex ? stations_.erase(it) : std::next(it);
        }
    } else {
        stations_.erase(wlanIndex);
    }
}

void BssRecords::Take(const LegacyCommand& command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint8_t>& p = command.payload;
    switch (command.cmdId) {
    case kLegacyCmdBssInfo: {
        if (p.size() != kBssInfoLength) {
            ++malformed_;
            return;
        }
        // Indexing the map creates the record on the first command for this BSS, which is why the
        // length is checked before.
        BssRecord& bss = bss_[p[0]];
        bss.bssIndex = p[0];
        CountUpdate(bss);
        bss.info = p;
        std::copy(p.begin() + 36, p.begin() + 42, bss.bssid.begin());
        DecodeRlmLocked(bss, p.data() + kBssInfoRlmOffset);
        break;
    }
    case kLegacyCmdBssRlm: {
        if (p.size() != kRlmLength) {
            ++malformed_;
            return;
        }
        BssRecord& bss = bss_[p[0]];
        bss.bssIndex = p[0];
        CountUpdate(bss);
        DecodeRlmLocked(bss, p.data());
        break;
    }
    case kLegacyCmdStaRecUpdate: {
        // Both accepted lengths reach past byte 129, the highest offset read below.
        if (p.size() != kStaRecLength && p.size() != kStaRecLengthSecond) {
            ++malformed_;
            return;
        }
        // Must be asked before the next line, since indexing the map creates the record.
        const bool made = stations_.count(p[54]) == 0;
        StaRecord& sta = stations_[p[54]];
        sta.wlanIndex = p[54];
        sta.bssIndex = p[12];
        ++sta.updates;
        sta.legacy = p;
        // A new serial marks a new peer and has to be decided before the address is overwritten.
        // If index 5 holds address A with serial 1, another update for A keeps 1, while one for
        // address B gets the next number.
        if (made || !std::equal(p.begin() + 2, p.begin() + 8, sta.address.begin())) {
            sta.serial = ++serial_;
        }
        std::copy(p.begin() + 2, p.begin() + 8, sta.address.begin());
        sta.state = p[20];
        sta.htCapInfo = U16(&p[40]);
        sta.vhtCapInfo = BssRecordsU32(&p[56]);
        sta.baWindow[0] = U16(&p[92]);
        sta.baWindow[1] = U16(&p[94]);
        sta.amsduTx = p[128];
        sta.amsduRx = p[129];
        break;
    }
    case kLegacyCmdPmBssConnected:
        if (p.size() != kPmConnectedLength) {
            ++malformed_;
            return;
        }
        bss_[p[0]].bssIndex = p[0];
        bss_[p[0]].connected = true;
        bss_[p[0]].beaconIntervalTu = U16(&p[4]);
        break;
    case kLegacyCmdPmDisable:
        if (p.empty()) {
            ++malformed_;
            return;
        }
        bss_[p[0]].bssIndex = p[0];
        // The beacon interval stays in the record; Connected leaves the BSS out because of this
        // flag.
        bss_[p[0]].connected = false;
        break;
    case kLegacyCmdNetworkActivation:
        if (p.size() != kActivationLength) {
            ++malformed_;
            return;
        }
        bss_[p[0]].bssIndex = p[0];
        bss_[p[0]].active = p[1] != 0;
        if (p[1] == 0) {
            // Activating the BSS again therefore does not bring it back into Beaconing until a new
            // beacon template arrives.
            bss_[p[0]].templates.clear();  // a deactivated BSS forgets its frames
        }
        break;
    case kLegacyCmdBeaconTemplate: {
        // The length field is read only when the head is complete. The payload always has the full
        // room, 8 + 600 = 608 bytes, and the field tells how many of the 600 are elements.
        const size_t length = p.size() >= kTemplateHead ? U16(&p[6]) : 0;
        if (p.size() != kTemplateHead + kTemplateRoom || length > kTemplateRoom) {
            ++malformed_;
            return;
        }
        BssRecord& bss = bss_[p[1]];
        bss.bssIndex = p[1];
        KeepTemplate(bss, p[0], U16(&p[4]), p.data() + kTemplateHead, length);
        break;
    }
    case kLegacyCmdStaRecRemove:
        if (p.size() < 3) {
            ++malformed_;
            return;
        }
        RemoveLocked(p[0] == 1, p[1], p[2]);
        break;
    default:
        break;
    }
}

void BssRecords::Take(const UnifiedCommand& command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (command.cmdId == kUniCmdBss) {
        if (command.fixed.empty()) {
            ++malformed_;
            return;
        }
        const UniTlv* basic = command.Find(kBssTagBasic);
        const UniTlv* rlm = command.Find(kBssTagRlm);
        const UniTlv* pmOn = command.Find(kBssTagPmConnected);
        // Power-management tags are handled first and end the command, so other tags beside them
        // are not taken. If both are present, the connected tag wins.
        if (pmOn != nullptr || command.Find(kBssTagPmDisable) != nullptr) {
            if (pmOn != nullptr && pmOn->value.size() < 3) {
                ++malformed_;
                return;
            }
            BssRecord& bss = bss_[command.fixed[0]];
            bss.bssIndex = command.fixed[0];
            bss.connected = pmOn != nullptr;
            if (pmOn != nullptr) {
                bss.beaconIntervalTu = U16(pmOn->value.data());
            }
            return;
        }
        if (const UniTlv* t = command.Find(kBssTagTemplate)) {
            const std::vector<uint8_t>& v = t->value;
            // A value shorter than the head yields length 0, which the next check rejects.
            const size_t length = v.size() >= kUniTemplateHead ? U16(&v[8]) : 0;
            // The length field counts the two capability bytes too. With 40 bytes of elements it
            // says 42, and the value needs 12 - 2 + 42 = 52 bytes, the head of 12 plus the 40.
            if (length < 2 || kUniTemplateHead - 2 + length > v.size()) {
                ++malformed_;
                return;
            }
            BssRecord& bss = bss_[command.fixed[0]];
            bss.bssIndex = command.fixed[0];
            KeepTemplate(bss, LegacyKind(v[6]), U16(&v[10]), v.data() + kUniTemplateHead, length - 2);
            return;
        }
        if (basic == nullptr && rlm == nullptr) {
            // Returning before the map is indexed keeps such commands from creating an empty
            // record; they do not count as malformed.
            return;  // other BSS commands
        }
        BssRecord& bss = bss_[command.fixed[0]];
        bss.bssIndex = command.fixed[0];
        bss.unified = true;
        CountUpdate(bss);
        // BSS information with its basic tag describes the BSS whole: a tag it leaves out (the EHT
        // operation of a link that is no longer EHT) is gone. A radio-link update alone changes its tags.
        if (basic != nullptr) {
            bss.tags.clear();
        }
        for (const UniTlv& tlv : command.tlvs) {
            bss.tags[tlv.tag] = tlv.value;
        }
        // A shorter basic tag still counts as an update and has its bytes kept in tags, but BSSID,
        // activation and beacon period keep their earlier values.
        if (basic != nullptr && basic->value.size() >= 16) {
            std::copy(basic->value.begin() + 10, basic->value.begin() + 16, bss.bssid.begin());
            bss.active = basic->value[0] != 0;
            if (!bss.active) {
                bss.templates.clear();  // a deactivated BSS forgets its frames
            }
            if (basic->value.size() >= 20) {
                bss.beaconPeriodTu = U16(&basic->value[18]);
            }
        }
        // Byte 8 is the last one read, hence at least 9 bytes. The order differs from the legacy
        // block, so DecodeRlmLocked cannot serve here.
        if (rlm != nullptr && rlm->value.size() >= 9) {
            const std::vector<uint8_t>& v = rlm->value;
            bss.primaryChannel = v[0];
            bss.centre0 = v[1];
            bss.centre1 = v[2];
            bss.txStreams = v[4];
            bss.rxStreams = v[5];
            bss.band = v[8];
        }
        return;
    }
    if (command.cmdId != kUniCmdStaRec) {
        return;
    }
    if (command.fixed.size() < 2) {
        ++malformed_;
        return;
    }
    const uint8_t bssIndex = command.fixed[0];
    const uint8_t wlanIndex = command.fixed[1];
    // A removal is looked for before the basic tag and ends the command, so the same command
    // cannot create the station again.
    if (const UniTlv* remove = command.Find(kStaTagRemove)) {
        if (remove->value.empty()) {
            ++malformed_;
            return;
        }
        RemoveLocked(remove->value[0] == 1, wlanIndex, bssIndex);
        return;
    }
    const UniTlv* basic = command.Find(kStaTagBasic);
    if (basic == nullptr) {
        return;  // keys and other station commands
    }
    const bool made = stations_.count(wlanIndex) == 0;
    StaRecord& sta = stations_[wlanIndex];
    sta.wlanIndex = wlanIndex;
    sta.bssIndex = bssIndex;
    sta.unified = true;
    ++sta.updates;
    // Tags are merged, not cleared as for a BSS: a tag this command leaves out keeps its last
    // value.
    for (const UniTlv& tlv : command.tlvs) {
        sta.tags[tlv.tag] = tlv.value;
    }
    // A new record gets its serial even if the basic tag is too short to hold an address; the
    // !made test below keeps it from getting a second one.
    if (made) {
        sta.serial = ++serial_;
    }
    if (basic->value.size() >= 14) {
        if (!made && !std::equal(basic->value.begin() + 8, basic->value.begin() + 14, sta.address.begin())) {
            sta.serial = ++serial_;
        }
        std::copy(basic->value.begin() + 8, basic->value.begin() + 14, sta.address.begin());
    }
    if (const UniTlv* state = command.Find(kStaTagState); state != nullptr && !state->value.empty()) {
        sta.state = state->value[0];
    }
    if (const UniTlv* ht = command.Find(kStaTagHt); ht != nullptr && ht->value.size() >= 2) {
        sta.htCapInfo = U16(ht->value.data());
    }
    if (const UniTlv* vht = command.Find(kStaTagVht); vht != nullptr && vht->value.size() >= 4) {
        sta.vhtCapInfo = BssRecordsU32(vht->value.data());
    }
    // The second window takes bytes 10 and 11, so 12 bytes are needed.
    if (const UniTlv* ba = command.Find(kStaTagBa); ba != nullptr && ba->value.size() >= 12) {
        sta.amsduTx = ba->value[2];
        sta.amsduRx = ba->value[3];
        sta.baWindow[0] = U16(&ba->value[8]);
        sta.baWindow[1] = U16(&ba->value[10]);
    }
}

std::optional<BssRecord> BssRecords::Bss(uint8_t bssIndex) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bss_.find(bssIndex);
    return it == bss_.end() ? std::nullopt : std::optional<BssRecord>(it->second);
}

std::vector<BssRecord> BssRecords::Beaconing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BssRecord> out;
    for (const auto& [index, bss] : bss_) {
        const bool hasBssid = std::any_of(bss.bssid.begin(), bss.bssid.end(), [](uint8_t b) { return b != 0; });
        auto beacon = bss.templates.find(kTemplateBeacon);
        // A template with no elements does not count, so a beacon template carrying only a
        // capability keeps the BSS out.
        if (bss.active && hasBssid && bss.primaryChannel != 0 && beacon != bss.templates.end() &&
            !beacon->second.elements.empty()) {
            out.push_back(bss);
        }
    }
    return out;
}

std::vector<BssRecord> BssRecords::Connected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BssRecord> out;
    for (const auto& [index, bss] : bss_) {
        const bool hasBssid = std::any_of(bss.bssid.begin(), bss.bssid.end(), [](uint8_t b) { return b != 0; });
        if (bss.connected && hasBssid && bss.beaconIntervalTu != 0) {
            out.push_back(bss);
        }
    }
    return out;
}

std::optional<StaRecord> BssRecords::Station(uint8_t wlanIndex) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stations_.find(wlanIndex);
    return it == stations_.end() ? std::nullopt : std::optional<StaRecord>(it->second);
}

// Among several records with this address the highest update count wins; on a tie it is the higher
// WLAN index, as the map is walked in ascending order. The pointer leads into the map, so it must
// not be used after the lock is released.
const StaRecord* BssRecords::StationLocked(const std::array<uint8_t, 6>& address) const
{
    const StaRecord* found = nullptr;
    for (const auto& [index, record] : stations_) {
        if (record.address == address && (found == nullptr || record.updates >= found->updates)) {
            found = &record;
        }
    }
    return found;
}

std::optional<StaRecord> BssRecords::StationOf(const std::array<uint8_t, 6>& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const StaRecord* found = StationLocked(address);
    return found != nullptr ? std::optional<StaRecord>(*found) : std::nullopt;
}

std::optional<BssRecords::StaKey> BssRecords::StationKeyOf(const std::array<uint8_t, 6>& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const StaRecord* found = StationLocked(address);
    return found != nullptr ? std::optional<StaKey>(StaKey{found->wlanIndex, found->bssIndex, found->serial})
                            : std::nullopt;
}

std::vector<uint8_t> BssRecords::StationIndexes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    for (const auto& [index, record] : stations_) {
        out.push_back(index);
    }
    return out;
}

std::vector<BssRecords::Removal> BssRecords::Removals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
}

unsigned BssRecords::Malformed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
}

void BssRecords::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The serial counter is left running, so a station recorded after this never shares a serial
    // with one from before.
    bss_.clear();
    stations_.clear();
    removals_.clear();
    malformed_ = 0;
}

}  // namespace sim::fw
