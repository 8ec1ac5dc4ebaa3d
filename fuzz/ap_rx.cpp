// Fuzz target: frames an access point receives from a station that authenticated and associated
// with it. The running device's group-owner port is a hotspot the OS started (open, channel 36, beside
// the connected station port); a peer authenticates (open system) and associates through frames
// written into the chip's frame ring, the OS answering its association request with the
// association-response task. Each input is then a frame from that peer through the ring service and
// the access point's receive path past the "transmitter unknown" test: authentication,
// (re)association, disassociation and deauthentication, action frames, data to the distribution
// system or to another station, EAPOL, null data and PS-Poll, protected or not, A-MSDU positions and
// fragments. A peer an input took off the access point associates again before the input ends.
//
// A process runs one chip: this target the 3502, ap_rx_3602 (the same source) the 3602. Every device of
// a process runs its periodic work while an input moves the clock (a peer's return), and every wait
// for rest waits for the threads of every device.
//
// Input: byte 0 chooses whether the addresses are made the access point's (receiver, BSSID) and the
// peer's (transmitter) (bit 1; bit 0 is not read), whether the frame keeps the type it
// has (bit 3; else it is made a data frame to the distribution system), the sender's WLAN index
// (bits 4-5: the peer's, none, byte 2, the peer's), and the fragment flag (bit 7); byte 1 the TID
// (bits 0-3), the A-MSDU position (bits 4-5), the translated flag (bit 6) and whether the hardware
// decrypted it (bit 7); the rest is the 802.11 frame.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// An input whose peer leaves takes about ten times an ordinary input's time (the deauthentication,
// the peer's return, the association-response task's 10 ms of the stand-in's clock), and the
// fuzzer's finds are rich in them (the periodic work that runs while the clock moves reaches counts
// an ordinary input does not): a third of the corpus after a minute, most of the run's time. The
// target asks libFuzzer to scale an input's share of the mutations by its execution time; the
// corpus a minute finds reaches as many lines of the driver as without.
#define QZLFUZZ_TIME_SCALED_SCHEDULE
#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "kshim/host/softap.h"
#include "kshim/host/wait.h"
#include "live_device.h"

#ifndef QZL_AP_RX_DEVICE
#define QZL_AP_RX_DEVICE 0x3502
#endif

namespace {

constexpr USHORT kDevice = QZL_AP_RX_DEVICE;
constexpr size_t kControlBytes = 3;
constexpr uint8_t kPeer[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};
const char kHotspotSsid[] = "DIRECT-fz-hotspot";
constexpr uint8_t kChannel = 36;

using Bytes = std::vector<uint8_t>;

// A management frame from the peer to the access point `ap`: header, then the body.
Bytes Management(uint8_t subtype, const uint8_t* ap, const Bytes& body)
{
    Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(subtype << 4);
    std::memcpy(&f[4], ap, 6);
    std::memcpy(&f[10], kPeer, 6);
    std::memcpy(&f[16], ap, 6);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

struct Hotspot {
    qzlfuzz::LiveDevice* device = nullptr;
    std::unique_ptr<kshim::host::SoftApService> service;
    uint8_t address[6] = {};
    uint8_t bssIndex = 0;

    MP_PORT* Port() { return device->Adapter()->PortList[qzlfuzz::LiveDevice::kGroupOwnerPort]; }

    // The peer's WLAN index while the access point holds it associated; 255 otherwise (read only).
    uint8_t PeerIndex()
    {
        PMAC_TABLE_ENTRY e = MacTableLookup(device->Adapter(), Port(), kPeer);
        return e != nullptr && e->AssocState == 2 ? e->WlanIdx : 255;
    }

    sim::chip::RxdFields Fields(uint8_t wlanIndex) const
    {
        sim::chip::RxdFields f;
        f.wlanIndex = wlanIndex;
        f.bssIndex = bssIndex;
        f.channel = kChannel;
        return f;
    }

    unsigned skip = 0;  // inputs before the next try after a try that did not associate the peer

    // Open-system authentication, then the association request, answered by the OS. A try that did
    // not associate the peer (an input left it dozing, or the access point's machines busy) is
    // repeated after 32 inputs; the inputs meanwhile come from a transmitter the access point does
    // not know.
    void Associate()
    {
        const uint8_t entry = PeerIndex();
        if (entry != 255 || (skip != 0 && --skip != 0)) {
            return;
        }
        device->Receive(Management(11, address, {0, 0, 1, 0, 0, 0}), Fields(255));
        qzlfuzz::LiveDevice::Settle();
        service->Poll();
        PMAC_TABLE_ENTRY e = MacTableLookup(device->Adapter(), Port(), kPeer);
        Bytes body = {0x01, 0x00, 0x0A, 0x00, 0, static_cast<uint8_t>(sizeof(kHotspotSsid) - 1)};
        body.insert(body.end(), kHotspotSsid, kHotspotSsid + sizeof(kHotspotSsid) - 1);
        const Bytes rates = {1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
        body.insert(body.end(), rates.begin(), rates.end());
        device->Receive(Management(0, address, body), Fields(e != nullptr ? e->WlanIdx : 255));
        for (int round = 0; round < 8 && PeerIndex() == 255; ++round) {
            service->Poll();
            (void)kshim::host::WifiWaitIndicationsAfter(kshim::host::WifiIndicationsEnd(), 20000,
                                                   qzlfuzz::LiveDevice::After(20));
            qzlfuzz::LiveDevice::Settle();
        }
        service->Poll();
        skip = PeerIndex() == 255 ? 32 : 0;
    }
};

// The process's hotspot.
Hotspot hotspot;

Hotspot& TheHotspot()
{
    Hotspot& h = hotspot;
    if (h.device == nullptr) {
        h.device = &qzlfuzz::LiveDevice::Of(kDevice);
        h.service = std::make_unique<kshim::host::SoftApService>(h.device->Os(), h.device->Device(), h.device->Wifi());
        kshim::host::SoftApSettings s;
        s.portId = qzlfuzz::LiveDevice::kGroupOwnerPort;
        s.ssid.assign(kHotspotSsid, kHotspotSsid + sizeof(kHotspotSsid) - 1);
        s.channel = kChannel;
        if (h.service->Start(s) != STATUS_SUCCESS) {
            qzlfuzz::live::Fail("the hotspot did not start");
        }
        std::memcpy(h.address, h.Port()->MacAddress, 6);
        h.bssIndex = h.Port()->BssIndex;
        h.Associate();
        if (h.PeerIndex() == 255) {
            qzlfuzz::live::Fail("the peer did not associate");
        }
        h.device->EndInput();
    }
    return h;
}

}  // namespace

// The device, started and connected, its hotspot started and the peer associated with it.
void QzlFuzzBeforeFirstInput()
{
    (void)TheHotspot();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 10 || size - kControlBytes > 2304) {
        return 0;
    }
    Hotspot& h = TheHotspot();
    qzlfuzz::Phase whole("input");
    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    const uint8_t mode = data[0];
    if ((mode & 8) == 0) {
        frame[0] = static_cast<uint8_t>((frame[0] & 0xF3) | 0x08);  // data
        frame[1] = static_cast<uint8_t>((frame[1] & 0xFC) | 0x01);  // to the distribution system
    }
    if ((mode & 2) != 0 && frame.size() >= 22) {
        std::memcpy(&frame[4], h.address, 6);
        std::memcpy(&frame[10], kPeer, 6);
        if ((frame[0] & 0x0C) != 0x08 || (frame[1] & 3) != 1) {
            std::memcpy(&frame[16], h.address, 6);
        }
    }
    sim::chip::RxdFields fields = qzlfuzz::RxdFieldsOf(mode, data[1], data[2], h.PeerIndex(), h.bssIndex);
    fields.channel = kChannel;
    h.device->Receive(frame, fields);
    qzlfuzz::LiveDevice::Settle();
    qzlfuzz::Phase rest("associate, poll, end");
    // A peer the frame took off associates again within the same input: what the leave freed the
    // return allocates again, so an input that leaves the simulation as it found it allocates no more
    // than it frees (else libFuzzer runs the next input twice more and looks for a leak over the heap).
    h.Associate();
    h.service->Poll();
    (void)h.service->TakeReceivedData();
    h.service->ClearSteps();
    h.service->ForgetLeftStations();
    h.device->EndInput();
    return 0;
}
