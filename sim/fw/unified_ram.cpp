// The third generation's RAM code answering unified commands.
#include "fw/unified_ram.h"

#include "fw/channel_grant.h"

#include <algorithm>
#include <cstdio>

#include "fw/twt.h"
#include "fw/unified_events.h"

namespace sim::fw {

namespace {

// Plays the firmware's side of unified commands. Consume decodes a buffer, turns away malformed
// and refused ones and hands the rest to Answer, which switches on the command id, updates record_
// and collects planned events; FactCal and BufferBinPiece handle the two transfers that come in
// pieces. Events are encoded last, after ApplyKnobs has had its chance to delay, drop or renumber
// the answer, so a knob never undoes what a command changed. The record holds both the log of what
// was received and the state that later commands read back.
constexpr uint16_t kCmdChipConfig = 0x0E;
constexpr uint16_t kCmdWsysConfig = 0x0B;
constexpr uint16_t kCmdAccessReg = 0x0D;
constexpr uint16_t kCmdEfuse = 0x2D;
constexpr uint16_t kCmdDbdc = 0x28;
constexpr uint16_t kCmdPower = 0x0F;
constexpr uint16_t kCmdSer = 0x13;
constexpr uint16_t kCmdLed = 0x2A;
constexpr uint16_t kCmdSuspend = 0x05;
constexpr uint16_t kCmdHifCtrl = 0x07;
constexpr uint16_t kCmdIcs = 0x49;
constexpr uint8_t kUniEventHifCtrl = 0x03;
constexpr uint16_t kCmdOffload = 0x06;
constexpr uint16_t kCmdStatistics = 0x23;
constexpr uint16_t kCmdSpatialReuse = 0x25;
constexpr uint8_t kUniEventEfuse = 0x48;
// The eFuse answer's kinds (its TLV's tag, event byte 16): the free-block status at event bytes 20
// and 22, the block's data at event bytes 60-75.
constexpr uint16_t kEfuseKindStatus = 1;
constexpr uint16_t kEfuseKindData = 2;
constexpr size_t kEfuseDataInValue = 40;  // event byte 60 less the event header, fixed part and TLV header
// The spatial-reuse queries answered (by their tag): its statistics, and its second report.
constexpr uint16_t kSrQueryStatistics = 0xC0;
constexpr uint16_t kSrQuerySecond = 0xCB;
// Both offsets leave out the same 20 bytes in front of the value (event header 12, fixed part 4,
// TLV header 4): 28 - 20 = 8 and 32 - 20 = 12.
constexpr size_t kSrSubIdInValue = 8;  // event byte 28
constexpr size_t kSrDataInValue = 12;  // event byte 32
constexpr uint16_t kStatisticsTag = 2;
constexpr size_t kStatisticsLength = 364;

constexpr size_t kPieceSize = 1024;
constexpr size_t kChipConfigTextRoom = 320;

// Little-endian, so the bytes 34 12 read as 0x1234. Neither helper checks bounds; callers compare
// the value's size with the fields they need first.
uint16_t UnifiedRamU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return UnifiedRamU16(p) | (static_cast<uint32_t>(UnifiedRamU16(p + 2)) << 16); }

// An answer event before encoding. It has no sequence number because ApplyKnobs may still change
// that once the command has been carried out.
struct Planned {
    uint8_t id;
    std::vector<UniTlv> tlvs;
};

}  // namespace

void UnifiedRamFirmware::Arm(Knob knob, int cmdId, unsigned count, uint32_t delayMs)
{
    // Knobs are kept in the order they were armed, and ApplyKnobs uses the first one that matches.
    knobs_.push_back({knob, cmdId, count, delayMs});
}

void UnifiedRamFirmware::Refuse(uint16_t cmdId, unsigned count)
{
    // An entry of 0 would wrap around at the decrement in Consume and refuse nearly forever, so
    // none is made. Repeated calls add up: 2 and then 3 refuse the next 5.
    if (count != 0) {
        refusals_[cmdId] += count;
    }
}

void UnifiedRamFirmware::ClearRecord()
{
    // The lists are cleared one by one because replacing the whole record would also lose the
    // registers, eFuse blocks and counts. A new list in the record needs its own line here.
    record_.basicConfigs.clear();
    record_.chipConfigTexts.clear();
    record_.registerWrites.clear();
    record_.dbdcSettings.clear();
    record_.logLevels.clear();
    record_.leds.clear();
    record_.powerControls.clear();
    record_.bandGapClocks.clear();
    record_.serActions.clear();
    record_.wakeItems.clear();
    record_.factCalGets.clear();
    record_.factCalSets.clear();
    record_.factCalFlags.clear();
    record_.hifControls.clear();
    record_.icsSettings.clear();
}

UnifiedAnswer UnifiedRamFirmware::Consume(const uint8_t* data, size_t length)
{
    UnifiedAnswer answer;
    std::string why;
    std::optional<UnifiedCommand> command = DecodeUnifiedCommand(data, length, &why);
    if (!command) {
        ++record_.malformed;
        answer.note = "not a unified command: " + why;
        return answer;
    }
    ++record_.commands;
    answer.command = command;
    // Refusals are looked up before Answer runs, so a refused command leaves both the state and
    // the armed knobs untouched. It still counts in `commands`, unlike a malformed buffer, and
    // dmaDone keeps its default of true.
    if (auto it = refusals_.find(command->cmdId); it != refusals_.end()) {
        if (--it->second == 0) {
            refusals_.erase(it);
        }
        ++record_.refused;
        answer.note = Describe(*command) + ": refused, not carried out";
        return answer;
    }
    Answer(*command, &answer);
    return answer;
}

void UnifiedRamFirmware::Answer(const UnifiedCommand& c, UnifiedAnswer* answer)
{
    std::vector<Planned> planned;
    std::string note = Describe(c);
    switch (c.cmdId) {
    case kCmdChipConfig:
        // Tags 3 and 2 are looked at independently, so one command may carry both and get two
        // events. Leaving the switch early on a short tag 2 keeps a capability report that is
        // already planned.
        if (const UniTlv* t = c.Find(3); t != nullptr && c.WantsAnswer()) {
            std::vector<UniTlv> caps;
            for (const CapabilityRecord& r : CapabilityRecords(settings_.capabilities)) {
                caps.push_back({static_cast<uint16_t>(r.tag), r.value});
            }
            planned.push_back({0x43, caps});
            note += ": capability report";
        }
        if (const UniTlv* t = c.Find(2); t != nullptr) {
            if (t->value.size() < 8) {
                note += ": chip-configuration TLV too short";
                break;
            }
            // The declared length is limited by the text room and by the bytes really present
            // after the 8-byte head. With 400 declared and a value of 108 bytes, 100 are taken;
            // with 408 bytes, 320. The text then ends at its first NUL, if it has one.
            const size_t textLength =
                std::min<size_t>({UnifiedRamU16(t->value.data() + 4), kChipConfigTextRoom, t->value.size() - 8});
            std::string text(t->value.begin() + 8, t->value.begin() + 8 + static_cast<ptrdiff_t>(textLength));
            text = text.substr(0, text.find('\0'));
            record_.chipConfigTexts.push_back(text);
            note += ": text \"" + text + "\"";
            if (c.WantsAnswer()) {
                // {the request's first 4 bytes, u16 text length, 2 reserved, the text}
                std::vector<uint8_t> v(t->value.begin(), t->value.begin() + 4);
                // The length sent back is that of the trimmed text, not the one the request
                // declared.
                v.reserve(8 + text.size());
                v.push_back(static_cast<uint8_t>(text.size()));
                v.push_back(static_cast<uint8_t>(text.size() >> 8));
                v.push_back(0);
                v.push_back(0);
                v.insert(v.end(), text.begin(), text.end());
                planned.push_back({0x07, {{2, v}}});
            }
        }
        break;
    case kCmdWsysConfig:
        for (const UniTlv& t : c.tlvs) {
            if (t.tag == 3) {
                record_.basicConfigs.push_back(t.value);
            } else if (t.tag == 0 && !t.value.empty()) {
                record_.logLevels.push_back(t.value[0]);
            } else if (t.tag == 5 && t.value.size() >= 17) {
                // Bytes 0-15 hold four u32 positions and byte 16 tells which of them are valid,
                // with bit n standing for ring n and bit 0 unused. A mask of 0x04 updates only
                // ring 2, from bytes 4-7; the other rings keep their last position.
                for (unsigned ring = 1; ring <= 4; ++ring) {
                    if (t.value[16] & (1u << ring)) {
                        record_.logReadPointers[ring - 1] = U32(t.value.data() + 4 * (ring - 1));
                    }
                }
            }
        }
        break;
    case kCmdAccessReg: {
        const UniTlv* t = c.tlvs.empty() ? nullptr : &c.tlvs.front();
        // A tag 1 value has 4 more bytes in front of the address, a tag 0 value starts with it.
        // The address and value words must both be present, even in a query, which doesn't use the
        // second.
        const size_t at = t != nullptr && t->tag == 1 ? 4 : 0;
        if (t == nullptr || t->tag > 1 || t->value.size() < at + 8) {
            note += ": no register access TLV";
            break;
        }
        const uint32_t address = U32(t->value.data() + at);
        if (c.Query()) {
            auto it = record_.registers.find(address);
            // A value written earlier wins over the settings' callback, so a set can be read back;
            // without either, the register reads as 0.
            const uint32_t value = it != record_.registers.end() ? it->second
                                   : settings_.readRegister     ? settings_.readRegister(address)
                                                                : 0;
            // The bytes in front of the address, if any, go back unchanged, so the answer has the
            // same layout as the request.
            std::vector<uint8_t> v(t->value.begin(), t->value.begin() + static_cast<ptrdiff_t>(at));
            AppendU32(v, address);
            AppendU32(v, value);
            planned.push_back({0x06, {{t->tag, v}}});
        } else {
            const uint32_t value = U32(t->value.data() + at + 4);
            record_.registers[address] = value;
            record_.registerWrites.emplace_back(address, value);
        }
        break;
    }
    case kCmdEfuse:
        if (const UniTlv* t = c.Find(2); t != nullptr) {
            BufferBinPiece(t->value, &note);
            if (c.WantsAnswer()) {
                // Status 1 means a complete image that differs from the expected one. While the
                // image is still incomplete the status is 0.
                const uint8_t status = record_.bufferBinComplete && !record_.bufferBinMatches ? 1 : 0;
                planned.push_back({kUniEventEfuse, {{0, {status, 0, 0, 0}}}});
            }
        }
        if (const UniTlv* t = c.Find(1); t != nullptr && t->value.size() >= 24) {
            // Block access {u32 address, 4 bytes, 16 data bytes}: a set writes the block; both answer
            // it (a block never written reads as zeros).
            const uint32_t address = U32(t->value.data());
            // Indexing the map creates a zeroed block for a new address, so a mere read also
            // leaves an entry in record_.efuse.
            std::array<uint8_t, 16>& block = record_.efuse[address];
            if (!c.Query()) {
                std::copy(t->value.begin() + 8, t->value.begin() + 24, block.begin());
            }
            std::vector<uint8_t> v(t->value.begin(), t->value.begin() + 8);
            // Keeps the request's first 8 bytes, fills bytes 8-39 with zeros and makes room for
            // the block at 40-55, which are event bytes 60-75.
            v.resize(kEfuseDataInValue + block.size(), 0);
            std::copy(block.begin(), block.end(), v.begin() + kEfuseDataInValue);
            planned.push_back({kUniEventEfuse, {{kEfuseKindData, v}}});
            char text[48];
            std::snprintf(text, sizeof(text), ": eFuse block 0x%X %s", static_cast<unsigned>(address),
                          c.Query() ? "read" : "written");
            note += text;
        }
        if (c.Find(3) != nullptr) {
            const std::array<uint8_t, 2>& free = settings_.efuseFreeBlocks;
            planned.push_back({kUniEventEfuse, {{kEfuseKindStatus, {free[0], 0, free[1], 0}}}});
            note += ": eFuse free blocks";
        }
        break;
    case kCmdSpatialReuse:
        for (uint16_t tag : {kSrQueryStatistics, kSrQuerySecond}) {
            if (c.Find(tag) == nullptr) {
                continue;
            }
            // {8 bytes, u16 the query's tag, 2 reserved, the report}
            std::vector<uint8_t> v(kSrDataInValue, 0);
            v[kSrSubIdInValue] = static_cast<uint8_t>(tag);
            v[kSrSubIdInValue + 1] = static_cast<uint8_t>(tag >> 8);
            std::vector<uint8_t> report = settings_.spatialReuse;
            // Pads or cuts the configured report to its fixed 24 bytes, making the whole value 12
            // + 24 = 36 bytes long.
            report.resize(kSpatialReuseReportLength, 0);
            v.insert(v.end(), report.begin(), report.end());
            planned.push_back({static_cast<uint8_t>(kCmdSpatialReuse), {{tag, v}}});
            note += ": spatial-reuse report";
        }
        break;
    case kCmdDbdc:
        if (const UniTlv* t = c.Find(0); t != nullptr && !t->value.empty()) {
            record_.dbdcSettings.push_back(t->value[0]);
            // The list keeps the raw byte, while the state and the event carry it reduced to 0 or
            // 1: a setting of 2 is logged as 2 and answered as 1.
            record_.dbdcState = t->value[0] != 0 ? 1 : 0;
            planned.push_back({0x28, {{0, {record_.dbdcState, 0, 0, 0}}}});
        }
        break;
    case kCmdPower:
        if (const UniTlv* t = c.Find(0); t != nullptr && !t->value.empty()) {
            record_.powerControls.push_back(t->value[0]);
        }
        if (const UniTlv* t = c.Find(4); t != nullptr && !t->value.empty()) {
            record_.bandGapClocks.push_back(t->value[0]);
        }
        break;
    case kCmdSer:
        for (const UniTlv& t : c.tlvs) {
            // The tag itself is the action, so the TLV's value is not looked at.
            record_.serActions.push_back(static_cast<uint8_t>(t.tag));
        }
        break;
    case kCmdHifCtrl:
        if (const UniTlv* t = c.Find(0); t != nullptr && !t->value.empty()) {
            const uint8_t b = t->value[0] != 0 ? 1 : 0;
            record_.hifControls.push_back(t->value[0]);
            record_.suspended = b != 0;
            planned.push_back({kUniEventHifCtrl, {{0, {0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, b, b}}}});
        }
        break;
    case kCmdIcs:
        if (const UniTlv* t = c.Find(0); t != nullptr) {
            record_.icsSettings.push_back(t->value);
        }
        break;
    case kCmdSuspend:
    case kCmdOffload:
        for (const UniTlv& t : c.tlvs) {
            // Both commands share one list; the command id stored with each item tells them apart.
            record_.wakeItems.push_back({c.cmdId, c.fixed.empty() ? uint8_t{0} : c.fixed[0], t.tag, t.value});
        }
        break;
    case kCmdLed:
        for (const UniTlv& t : c.tlvs) {
            record_.leds.push_back({c.fixed[0], t.tag, t.value.empty() ? uint8_t{0} : t.value[0]});
        }
        break;
    case kCmdStatistics:
        if (c.Find(kStatisticsTag) != nullptr) {
            std::vector<uint8_t> v = settings_.staStatistics;
            v.resize(kStatisticsLength);
            planned.push_back({static_cast<uint8_t>(kCmdStatistics), {{kStatisticsTag, v}}});
            note += ": station statistics";
        }
        break;
    case kUniCmdFactCal: {
        std::vector<std::vector<UniTlv>> events;
        FactCal(c, &events, &note);
        // Each inner list becomes an event of its own, in the order FactCal produced them, so the
        // table stays ahead of the data.
        for (std::vector<UniTlv>& e : events) {
            planned.push_back({kUniCmdFactCal, std::move(e)});
        }
        break;
    }
    case kUniCmdChPrivilege:
        // Only a command that would have earned a grant is noted as withheld. It plans no event,
        // so it uses up no knob either.
        if (settings_.withholdChannelGrants && UnifiedChannelGrant(c)) {
            note += ": channel grant withheld";
        } else if (std::optional<std::vector<uint8_t>> grant = UnifiedChannelGrant(c)) {
            planned.push_back({kUniEventChGrant, {{0, *grant}}});
            note += ": channel granted";
        }
        break;
    case kUniCmdGetTsfQuery:
        if (std::optional<uint8_t> bss = TsfQueryBssIndex(c)) {
            planned.push_back({static_cast<uint8_t>(kUniCmdGetTsfQuery), {{0, UnifiedTsfValue(*bss, settings_.tsf ? settings_.tsf() : ChipTsf())}}});
            note += ": TSF of BSS " + std::to_string(*bss);
        }
        break;
    default:
        note += ": not modelled, DMA-done only";
        break;
    }

    uint8_t seq = c.seq;
    // The check for planned events comes first so that a command without an answer doesn't use up
    // a knob. A dropped answer loses only its events: the changes made above stay.
    if (!planned.empty() && !ApplyKnobs(c.cmdId, answer, &seq)) {
        answer->note = note + " (answer dropped)";
        return;
    }
    // All events of one command share the same sequence number, whether it is the command's own or
    // the one WrongSeq put in its place.
    for (const Planned& p : planned) {
        answer->events.push_back(EncodeUnifiedEvent(p.id, seq, {0, 0, 0, 0}, p.tlvs));
    }
    answer->note = note;
}

FactCalData DefaultFactCalData(uint8_t band, uint32_t key)
{
    FactCalData d;
    const uint32_t sizes[] = {1500, 700};
    uint32_t index = 0;
    for (uint32_t size : sizes) {
        AppendU32(d.table, index++);
        AppendU32(d.table, size);
        AppendU32(d.table, 0);
        AppendU32(d.table, 0);
        for (uint32_t i = 0; i < size; ++i) {
            // The position runs on across both entries, so the second one starts at 1500, and the
            // sum is cut to its low byte. For key 1 and band 1 the first byte is 7 + 13 + 0 = 20.
            // Equal requests therefore get equal data.
            d.data.push_back(static_cast<uint8_t>(key * 7 + band * 13 + d.data.size()));
        }
    }
    return d;
}

void UnifiedRamFirmware::FactCal(const UnifiedCommand& c, std::vector<std::vector<UniTlv>>* events, std::string* note)
{
    // Only the first TLV counts; its tag chooses between a record request, a pushed piece and a
    // flag.
    const UniTlv* t = c.tlvs.empty() ? nullptr : &c.tlvs.front();
    if (t == nullptr) {
        *note += ": no calibration TLV";
        return;
    }
    const std::vector<uint8_t>& v = t->value;
    // One answer piece: {u32 key, u32 continuation, u32 length, u8 band, u8 last, 2 reserved, data}.
    auto piece = [&](uint32_t key, uint32_t continuation, uint8_t band, uint8_t last, const uint8_t* data,
                     size_t length) {
        std::vector<uint8_t> value;
        AppendU32(value, key);
        AppendU32(value, continuation);
        AppendU32(value, static_cast<uint32_t>(length));
        value.push_back(band);
        value.push_back(last);
        value.push_back(0);
        value.push_back(0);
        value.insert(value.end(), data, data + length);
        events->push_back({{0, value}});
    };
    switch (t->tag) {
    case 0: {
        // The key is the u32 at byte 0 and the band is byte 12, hence the minimum of 13.
        if (v.size() < 13) {
            *note += ": calibration request too short";
            return;
        }
        const uint32_t key = U32(v.data());
        const uint8_t band = v[12];
        record_.factCalGets.push_back({band, key});
        auto it = settings_.factCal.find({band, key});
        const FactCalData d = it != settings_.factCal.end() ? it->second : DefaultFactCalData(band, key);
        // The table goes first with continuation 0, and is itself marked last when the record has
        // no data to follow.
        piece(key, 0, band, d.data.empty() ? 1 : 0, d.table.data(), d.table.size());
        // At least 1, since a step of 0 would never advance the loop. The default record's 2200
        // bytes at 1024 per piece go out as 1024, 1024 and 152, the third marked last, which makes
        // four events with the table.
        const size_t step = std::max<uint32_t>(settings_.factCalPiece, 1);
        for (size_t at = 0; at < d.data.size(); at += step) {
            const size_t length = std::min(step, d.data.size() - at);
            piece(key, 1, band, at + length == d.data.size() ? 1 : 0, d.data.data() + at, length);
        }
        *note += ": calibration record " + std::to_string(key) + " of band " + std::to_string(band);
        break;
    }
    case 1: {
        if (v.size() < 16) {
            *note += ": calibration piece too short";
            return;
        }
        UnifiedRamRecord::FactCalPiece p;
        p.key = U32(v.data());
        p.piece = U32(v.data() + 4);
        p.length = U32(v.data() + 8);
        p.band = v[12];
        p.last = v[13];
        p.option = c.option;
        // The declared length stays in p.length, but no more data is copied than follows the
        // 16-byte head, so data may be shorter than length says.
        const size_t held = std::min<size_t>(p.length, v.size() - 16);
        p.data.assign(v.begin() + 16, v.begin() + 16 + static_cast<ptrdiff_t>(held));
        record_.factCalSets.push_back(std::move(p));
        *note += ": calibration piece";
        break;
    }
    case 3:
        if (v.size() >= 4) {
            record_.factCalFlags.push_back(U32(v.data()));
            *note += ": calibration flag";
        }
        break;
    default:
        *note += ": calibration tag not modelled";
        break;
    }
}

void UnifiedRamFirmware::BufferBinPiece(const std::vector<uint8_t>& value, std::string* note)
{
    if (value.size() < 4) {
        *note += ": buffer-bin head too short";
        return;
    }
    const uint8_t source = value[0];
    const uint8_t piece = value[1];
    const size_t dataLength = UnifiedRamU16(value.data() + 2);
    // Bits 2-4 hold the piece's index and bits 5-7 the index of the last piece, so an image has at
    // most 8 pieces. 0x48 gives index 2 and last 2, the final piece of three.
    const unsigned index = (piece >> 2) & 7;
    const unsigned last = (piece >> 5) & 7;
    // Index 0 starts a new image and drops the old one. This happens before the checks below, so
    // even a rejected first piece discards what was held.
    if (index == 0) {
        record_.bufferBin.clear();
        record_.bufferBinPieces = 0;
        record_.bufferBinComplete = false;
        record_.bufferBinMatches = false;
    }
    record_.bufferBinFromFile = source == 1;
    // The index must equal the number of pieces taken so far, which rejects gaps and repeats
    // alike: after pieces 0 and 1 only 2 is accepted, or 0 to start over. A rejected piece leaves
    // the bytes collected so far as they are.
    if (dataLength > kPieceSize || 4 + dataLength > value.size() || index != record_.bufferBinPieces) {
        *note += ": buffer-bin piece out of order or longer than it holds";
        return;
    }
    record_.bufferBin.insert(record_.bufferBin.end(), value.begin() + 4,
                             value.begin() + 4 + static_cast<ptrdiff_t>(dataLength));
    ++record_.bufferBinPieces;
    char text[64];
    std::snprintf(text, sizeof(text), ": buffer-bin piece %u of %u, %zu bytes", index, last + 1, dataLength);
    *note += text;
    if (index == last) {
        record_.bufferBinComplete = true;
        // The comparison waits for the last piece, as a partial image would never equal the whole.
        record_.bufferBinMatches = settings_.expectedBufferBin.empty() || settings_.expectedBufferBin == record_.bufferBin;
    }
}

bool UnifiedRamFirmware::ApplyKnobs(uint16_t cmdId, UnifiedAnswer* answer, uint8_t* seq)
{
    bool send = true;
    for (auto it = knobs_.begin(); it != knobs_.end(); ++it) {
        // One command uses at most one knob, the earliest armed that fits. With a Drop for any
        // command armed before a Delay for 0x28, the first answered 0x28 is dropped and the next
        // one delayed.
        if (it->cmdId != kAnyCommand && it->cmdId != cmdId) {
            continue;
        }
        switch (it->knob) {
        case Knob::Delay:
            answer->delayMs = it->delayMs;
            break;
        case Knob::Drop:
            send = false;
            break;
        case Knob::WrongSeq:
            *seq = static_cast<uint8_t>(*seq == 99 ? 1 : *seq + 1);
            break;
        }
        // Erasing makes the iterator invalid, which does no harm only because the function returns
        // right after it instead of going on with the loop.
        if (--it->remaining == 0) {
            knobs_.erase(it);
        }
        return send;
    }
    return send;
}

}  // namespace sim::fw
