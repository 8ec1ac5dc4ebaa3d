// The data path's frames on the air. What the device sends from its rings (data frames, and the
// management and control frames of the command ring) goes out through the chip's radio on its home
// channel, at the moment the chip takes it; data frames the radio hears on the home channel (to one of
// the chip's addresses or a group address) come into the frame ring with the generation's descriptor, at the frame's time on the stand-in's clock.
//
// The sender's station record in a received frame's descriptor is the firmware's: a peer's WLAN
// index is what the host gave the peer's station record (AddPeer); a frame of a peer without one is
// written with no station (index 255), as the chip does for an unknown sender. A Block Ack Request of
// a peer (20 bytes) goes into the frame ring like a data frame; the peer's ADDBA requests and DELBAs
// the RAM code handles itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <mutex>

#include "air/ap_blockack.h"
#include "air/timeline.h"
#include "fw/datapath.h"
#include "fw/frame_cipher.h"
#include "fw/scan_engine.h"

namespace sim::fw {

class DataAir {
public:
    // Both must outlive it; it takes the data path's air sink and the radio's data handler.
    DataAir(DataPath& data, ScanEngine& radio);
    ~DataAir();
    DataAir(const DataAir&) = delete;
    DataAir& operator=(const DataAir&) = delete;

    void AddPeer(const sim::air::Mac& peer, uint8_t wlanIndex, uint8_t bssIndex);
    // The RAM code's station records: a peer the host gave a station record is known by it (WLAN
    // index, BSS index) as one added here is. `serial` tells the records apart: a record made anew
    // for the peer (after its removal, or in another WLAN index) has another. None: only the peers
    // added.
    struct Station {
        uint8_t wlanIndex = 0;
        uint8_t bssIndex = 0;
        uint64_t serial = 0;
    };
    using StationLookup = std::function<std::optional<Station>(const sim::air::Mac&)>;
    void SetStationLookup(StationLookup lookup);
    // The chip's frame protection (fw/frame_cipher) the frames pass through both ways; it must
    // outlive this. None: frames go as they are.
    void SetCipher(FrameCipher* cipher);
    // Sees every frame the device sends, after it went on the air (the chip's lock is held: it must
    // not block or call back into the chip).
    void SetObserver(DataPath::AirSink observer);
    // The firmware's wake verdict on a heard data frame (plain text): the descriptor's wake word, none
    // when the frame wakes nothing.
    using WakeFilter = std::function<std::optional<uint32_t>(const Bytes&)>;
    void SetWakeFilter(WakeFilter filter);
    // Frames the radio gives up on, as when the peer never acknowledges them: a frame the filter
    // takes stays off the air and, when its status is asked, is reported not acknowledged. None:
    // every frame goes out.
    using LossFilter = std::function<bool(const Bytes&)>;
    void SetLoss(LossFilter filter);

    struct Record {
        uint64_t sent = 0;         // frames put on the air
        uint64_t notSent = 0;      // no air or no home channel, or a protected frame without its key
        uint64_t lost = 0;         // of them, given up by the loss filter
        uint64_t received = 0;     // data frames heard and written into the frame ring
        uint64_t unknownPeer = 0;  // of them, from a peer without a station record
        uint64_t dropped = 0;      // heard, and dropped by the frame protection
        uint64_t blockAckFrames = 0;  // ADDBA requests answered and DELBAs taken, of known peers
        uint64_t addbaRequests = 0;   // agreements the firmware asked a peer for (it originates)
        uint64_t addbaAccepted = 0;   // of them, accepted and reported to the host
        uint64_t wakeFrames = 0;      // heard while the host slept, and waking it
        uint64_t unprotectedRobustDropped = 0;  // block-ack action frames in the clear from a protected link
    };
    Record GetRecord() const;

private:
    // The time the frame left the air (its transmit-done is written then) and whether it left.
    DataPath::AirResult Sent(const SentDataFrame& frame);
    void Heard(const Bytes& frame, const sim::air::Reception& rx);
    // The RAM code's share of block ack: a peer's ADDBA request is answered on the air (accepted, a
    // window of at most 64) and reported to the host as a receive agreement; its DELBA ends it. True
    // when the frame was a block-ack action frame (the host does not get it).
    // On a link with protected management frames (FrameCipher::ManagementProtected) these frames go
    // protected both ways: one that comes in the clear is dropped (`wasProtected`: `frame` is the
    // opened form of a protected one).
    bool BlockAck(const Bytes& frame, const sim::air::FrameAddresses& a, const sim::air::Reception& rx,
                  bool wasProtected);
    // A protected action frame heard at home: taken (true) when it opens as a block-ack action frame.
    bool ProtectedAction(const Bytes& frame, const sim::air::Reception& rx);
    // A block-ack action frame the RAM code sends to `peer`, protected on such a link.
    Bytes Robust(const sim::air::Mac& peer, Bytes frame);
    // The originator's side, which the RAM code runs on its own as the device does: the first QoS
    // data frame of a TID to a peer with a station record asks the peer for an agreement (window 64,
    // starting at that frame's number); the peer's acceptance is reported to the host as a transmit
    // agreement (TX ADDBA), a refusal or the peer's DELBA lets the next frame ask again. Runs after
    // the frame went on the air.
    void Originate(const Bytes& frame);
    bool OriginatorAnswer(const sim::air::AddbaFields& f, const sim::air::FrameAddresses& a, const sim::air::Reception& rx);

    DataPath& data_;
    ScanEngine& radio_;
    mutable std::mutex mutex_;
    // The peer's WLAN and BSS index: added, else its station record (mutex_ held).
    std::optional<std::pair<uint8_t, uint8_t>> PeerLocked(const sim::air::Mac& peer) const;
    // The serial of the peer's station record (0 for a peer added, or none) (mutex_ held).
    uint64_t SerialLocked(const sim::air::Mac& peer) const;

    std::map<sim::air::Mac, std::pair<uint8_t, uint8_t>> peers_;  // WLAN index, BSS index
    // Originator agreements by (peer, TID): asked or accepted, under the station record of that
    // serial. An agreement belongs to its station record: one made anew for the peer (a new link)
    // has none until it asks again.
    struct Originated {
        bool accepted = false;
        uint64_t serial = 0;
    };
    std::map<std::pair<sim::air::Mac, uint8_t>, Originated> originated_;
    uint8_t addbaToken_ = 0;
    uint16_t actionSequence_ = 0;
    StationLookup stations_;
    DataPath::AirSink observer_;
    WakeFilter wake_;
    LossFilter loss_;
    FrameCipher* cipher_ = nullptr;
    Record record_;
    // Last: its thread writes heard frames into the ring and must stop before the members go.
    sim::air::Timeline timeline_;
};

}  // namespace sim::fw
