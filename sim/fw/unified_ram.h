// The third generation's RAM code as it answers unified commands (docs/hardware.md, "Unified
// commands and events"): the commands of the firmware bring-up and of the host interface are
// modelled; every other well-formed unified command, and every buffer that is not one, gets the
// DMA-done report only (noted in the answer).
//
//   0x0E tag 3 capability query        -> event 0x43: MAC address (tag 7), PHY capability (tag 8),
//                                          6 GHz (tag 0x18) and factory-calibration (tag 0x24) records
//   0x0E tag 2 chip-configuration text -> recorded; a query is answered with event 0x07 tag 2 (the text)
//   0x0B tag 3 basic configuration, tag 0 log level, tag 5 log read positions -> recorded
//   0x0D tag 0/1 register access       -> a set writes the register; a query answers event 0x06
//   0x2D tag 2 buffer-bin piece        -> reassembled, compared with the expected image; event 0x48
//                                          tag 0 {status} when the command asks for an answer
//   0x2D tag 1 eFuse block access      -> a set writes the 16-byte block; event 0x48 tag 2: the block
//   0x2D tag 3 eFuse free blocks       -> event 0x48 tag 1 {free, 0, free, 0}
//   0x25 tag 0xC0 / 0xCB spatial reuse -> event 0x25, the query's tag: {8 bytes, u16 tag, 2, report}
//   0x28 tag 0 dual-band setting       -> event 0x28 tag 0 {state, 0, u16 0}; can be refused (Refuse)
//   0x1A tag 0 TSF query               -> event 0x1A tag 0: the TSF (fw/twt)
//   0x0F power control / band-gap clock, 0x13 SER action, 0x2A LEDs -> recorded
//   0x07 tag 0 PCI suspend (value byte 0 set) / resume -> event 0x03 tag 0 {8 zero bytes, 02 01 b b}
//   0x7C tag 0 factory calibration record request -> event 0x7C tag 0: the entry table (first piece),
//        then the data in pieces, the last one marked; tag 1 pieces pushed back, tag 3 flag -> recorded
//   0x05 wake-on-WLAN settings (tags 1 enable, 4 pattern, 5 class filter), 0x06 protocol offloads
//        (tags 0 ARP, 1 NS, 2 group-key rekey)              -> recorded, item by item
//
// Answers carry the command's sequence number. The policy knows nothing of rings: bytes in, event
// buffers out. It is what a RAM-mode firmware model delegates unified commands to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/capability.h"
#include "fw/rom.h"
#include "fw/unified_cmd.h"
#include "chip/our_address.h"

namespace sim::fw {

// One factory calibration record as the chip keeps it: the entry table (16 bytes per entry, the second
// u32 of each the size of its data) and the data.
struct FactCalData {
    std::vector<uint8_t> table;
    std::vector<uint8_t> data;
};
// The record the chip makes for a (band, key) nobody gave it: two entries of 1500 and 700 bytes, the
// data bytes derived from band, key and position.
FactCalData DefaultFactCalData(uint8_t band, uint32_t key);

constexpr size_t kSpatialReuseReportLength = 24;

struct UnifiedRamSettings {
    // The capability report: the standard records only.
    ChipCapabilities capabilities = [] {
        ChipCapabilities caps;
        caps.macAddress = sim::chip::OurAddress(0x36, 0x02, 0x01);
        caps.sixGhz = 1;
        return caps;
    }();
    // Register reads of addresses never written; 0 when unset.
    std::function<uint32_t(uint32_t address)> readRegister;
    // The buffer-bin image the pieces must add up to; empty: any image is accepted.
    std::vector<uint8_t> expectedBufferBin;
    // The chip's TSF in microseconds; unset: the stand-in's clock (ChipTsf).
    std::function<uint64_t()> tsf;
    // The station statistics the statistics query (0x23, tag 2) is answered with: 364 bytes, zeros
    // when empty.
    std::vector<uint8_t> staStatistics;
    // The two free-block values the eFuse free-block query answers.
    std::array<uint8_t, 2> efuseFreeBlocks{};
    // The report the spatial-reuse queries (0x25, tags 0xC0 and 0xCB) are answered with:
    // kSpatialReuseReportLength bytes, zeros when empty.
    std::vector<uint8_t> spatialReuse;
    // Factory calibration records by (band, key); a record asked for and not here is DefaultFactCalData.
    std::map<std::pair<uint8_t, uint32_t>, FactCalData> factCal;
    // Data bytes per calibration answer event.
    uint32_t factCalPiece = 1024;
    // Channel-privilege requests (0x27 tag 0) get no grant while this is set (the channel manager
    // keeps them waiting); requests taken meanwhile are never granted.
    bool withholdChannelGrants = false;
};

struct UnifiedAnswer {
    bool dmaDone = true;
    std::vector<std::vector<uint8_t>> events;  // receive buffers for the event ring, in order
    uint32_t delayMs = 0;
    std::optional<UnifiedCommand> command;     // the decoded command, when it was one
    std::string note;
};

// What the RAM code kept of the bring-up.
struct UnifiedRamRecord {
    std::vector<std::vector<uint8_t>> basicConfigs;   // tag 3 values of 0x0B
    std::vector<std::string> chipConfigTexts;
    std::vector<std::pair<uint32_t, uint32_t>> registerWrites;
    std::map<uint32_t, uint32_t> registers;
    std::vector<uint8_t> bufferBin;                   // the pieces so far, by index
    unsigned bufferBinPieces = 0;
    bool bufferBinComplete = false;
    bool bufferBinMatches = false;
    bool bufferBinFromFile = false;
    std::vector<uint8_t> dbdcSettings;                // tag 0 byte 0 of each 0x28
    uint8_t dbdcState = 0;
    std::vector<uint8_t> logLevels;                   // tag 0 of 0x0B
    std::array<uint32_t, 4> logReadPointers{};
    struct Led {
        uint8_t gpio;
        uint16_t tag;
        uint8_t value;
    };
    std::vector<Led> leds;
    std::vector<uint8_t> powerControls;               // tag 0 of 0x0F
    std::vector<uint8_t> bandGapClocks;               // tag 4 of 0x0F: 0 radio off, 1 on
    std::vector<uint8_t> serActions;                  // tag numbers of 0x13
    // One item of a wake-on-WLAN (0x05) or offload (0x06) command: the fixed part's first byte (the
    // BSS or own-MAC index), the tag and the value.
    struct WakeItem {
        uint16_t cmdId;
        uint8_t index;
        uint16_t tag;
        std::vector<uint8_t> value;
    };
    std::vector<WakeItem> wakeItems;
    // Factory calibration: the records asked for, the pieces pushed back and the flags set.
    struct FactCalRequest {
        uint8_t band;
        uint32_t key;
    };
    std::vector<FactCalRequest> factCalGets;
    struct FactCalPiece {
        uint8_t band;
        uint32_t key;
        uint32_t piece;
        uint32_t length;
        uint8_t last;
        uint8_t option;
        std::vector<uint8_t> data;  // `length` bytes (as many as the payload holds)
    };
    std::vector<FactCalPiece> factCalSets;
    std::vector<uint32_t> factCalFlags;
    bool suspended = false;                           // the last 0x07 handshake was a suspend
    std::vector<uint8_t> hifControls;                 // value byte 0 of each 0x07
    std::vector<std::vector<uint8_t>> icsSettings;    // tag 0 value of each 0x49 (in-chip logging switch)
    std::map<uint32_t, std::array<uint8_t, 16>> efuse;  // the eFuse blocks written, by address (state)
    unsigned commands = 0;
    unsigned malformed = 0;
    unsigned refused = 0;                             // commands refused (Refuse)
};

class UnifiedRamFirmware {
public:
    UnifiedRamFirmware() = default;

    UnifiedRamSettings& Settings() { return settings_; }
    const UnifiedRamRecord& Record() const { return record_; }
    // Forgets the lists of what the RAM code was given (texts, settings, items, calibration requests and
    // pieces); what it holds as its state (registers, eFuse blocks, the buffer-bin, the dual-band state,
    // the log read positions, the last suspend handshake) and the counts stay.
    void ClearRecord();

    // The next `count` commands with this unified id (kAnyCommand: any) are treated as the knob
    // says (Delay, Drop; WrongSeq answers with another sequence number).
    void Arm(Knob knob, int cmdId, unsigned count = 1, uint32_t delayMs = 0);
    // The next `count` commands with this unified id are refused: the RAM code does not carry them out
    // (what they would change stays as it was, nothing is recorded of them) and does not answer them;
    // the DMA-done report still comes. A sender waiting for the answer times out.
    void Refuse(uint16_t cmdId, unsigned count = 1);

    // Takes one descriptor's buffer off the command ring.
    UnifiedAnswer Consume(const uint8_t* data, size_t length);

private:
    struct ArmedKnob {
        Knob knob;
        int cmdId;
        unsigned remaining;
        uint32_t delayMs;
    };

    void Answer(const UnifiedCommand& command, UnifiedAnswer* answer);
    void BufferBinPiece(const std::vector<uint8_t>& value, std::string* note);
    // The calibration commands; the answer events go to `events` (id 0x7C, TLVs).
    void FactCal(const UnifiedCommand& command, std::vector<std::vector<UniTlv>>* events, std::string* note);
    // Knobs apply to commands that have an answer; false when the answer is to be dropped.
    bool ApplyKnobs(uint16_t cmdId, UnifiedAnswer* answer, uint8_t* seq);

    UnifiedRamSettings settings_;
    UnifiedRamRecord record_;
    std::vector<ArmedKnob> knobs_;
    std::map<uint16_t, unsigned> refusals_;  // by command id: how many more are refused
};

}  // namespace sim::fw
