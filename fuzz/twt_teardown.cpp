// Fuzz target: TWT teardown frames a connected station receives from its access point while it holds
// an agreement with it. Before each input the running device's station has a real agreement of the
// input's flow: the OS's control tool asks for it through the TWT test request of the private control
// interface, the driver queries the TSF, sends its setup request on the air, the world's access point
// (a TWT responder that accepts) answers, and the driver hands the agreement to the firmware. The
// input is then an action frame from the access point written into the chip's frame ring with the
// generation's descriptor: the frame intake, the action dispatch and the teardown handling (one flow
// or all, negotiation types, the flow state it meets), and the firmware's agreement commands that
// follow. An agreement of the input's flow that the frame tore down is set up again before the input
// ends.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), whether the body keeps its category and
// action (bit 1; else they are made the teardown's, 22 and 7), whether the frame comes from another
// transmitter than the access point (bit 2), the sender's WLAN index (bits 4-5: the access point's,
// none, byte 2, the access point's); byte 1 the flow of the agreement set up first (bits 0-2) and
// whether it is trigger-enabled (bit 3); byte 2 a WLAN index; the rest is the action frame's body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/mlme/mlmesync_mactab.h"
#include "fuzz_support.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 3;
constexpr ULONG kPrivateRequest = 0x00170002;
constexpr uint32_t kTwtTestCode = 0x0FFFC202;
const std::u16string kControlLink = u"\\DosDevices\\QZLWLAN";
constexpr uint8_t kStranger[6] = {0x02, 0x7E, 0x00, 0x00, 0x00, 0x09};

// Read only: whether the driver holds an agreement of `flow` on the station's network.
bool HoldsAgreement(qzlfuzz::LiveDevice& d, uint8_t flow)
{
    const MP_ADAPTER* adapter = d.Adapter();
    const UCHAR bss = adapter->PortList[0]->BssIndex;
    for (const TWT_AGRT_SLOT& slot : adapter->Rlm.TwtSlots) {
        if (slot.Used && slot.FlowId == flow && slot.BssIndex == bss) {
            return true;
        }
    }
    return false;
}

// Waits, bounded on the stand-in's clock, until the driver holds the agreement.
bool WaitAgreement(qzlfuzz::LiveDevice& d, uint8_t flow)
{
    const int64_t deadline = qzlfuzz::LiveDevice::After(200);
    uint64_t epoch = kshim::host::ProgressEpoch();
    while (!HoldsAgreement(d, flow)) {
        const kshim::host::Progress p =
            kshim::host::WaitProgress(&epoch, deadline, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        if (p != kshim::host::Progress::Settled) {
            return HoldsAgreement(d, flow);
        }
    }
    return true;
}

// The setup of `flow` as a control tool asks for it: suggest, 64 x 256 us awake every 512 << 10 us.
void AskForAgreement(qzlfuzz::LiveDevice& d, uint8_t flow, bool trigger)
{
    const std::vector<uint8_t> record = {10, 4, flow, 0, static_cast<uint8_t>(trigger ? 1 : 0), 0, 0, 1, 64, 10, 0x00, 0x02};
    std::vector<uint8_t> input(4);
    std::memcpy(input.data(), &kTwtTestCode, 4);
    kshim::host::DeviceControlRequest r = d.Os().SendDeviceControl(kControlLink, kPrivateRequest, input, record.size(), record);
    if (!r.Wait(20000)) {
        qzlfuzz::live::Fail("the TWT request never completed");
    }
}

unsigned skip[2] = {};  // inputs before the next setup after one that made no agreement, per device

void SetUp(qzlfuzz::LiveDevice& d, bool third, uint8_t flow, bool trigger)
{
    AskForAgreement(d, flow, trigger);
    skip[third] = WaitAgreement(d, flow) ? 0 : 32;
    d.EndInput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 1 || size - kControlBytes > 2048) {
        return 0;
    }
    const bool third = (data[0] & 1) != 0;
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(third ? 0x3602 : 0x3502);
    const uint8_t flow = data[1] & 7;
    const bool trigger = (data[1] & 8) != 0;
    if (!HoldsAgreement(d, flow) && (skip[third] == 0 || --skip[third] == 0)) {
        SetUp(d, third, flow, trigger);
    }

    // The action frame: a management header from the access point (or a stranger) to the station.
    std::vector<uint8_t> frame(24, 0);
    frame[0] = 0xD0;
    std::memcpy(&frame[4], d.Own(), 6);
    const uint8_t* from = (data[0] & 4) != 0 ? kStranger : qzlfuzz::LiveDevice::Bssid();
    std::memcpy(&frame[10], from, 6);
    std::memcpy(&frame[16], from, 6);
    frame.insert(frame.end(), data + kControlBytes, data + size);
    if ((data[0] & 2) == 0 && frame.size() >= 26) {
        frame[24] = 22;  // unprotected S1G
        frame[25] = 7;   // TWT teardown
    }
    sim::chip::RxdFields fields =
        qzlfuzz::RxdFieldsOf(static_cast<uint8_t>(data[0] & 0x30), 0, data[2], d.ApWlanIndex(), d.Adapter()->PortList[0]->BssIndex);
    d.Receive(frame, fields);
    d.EndInput();
    // The agreement the frame tore down is set up again within the same input (the next input of the
    // flow finds it held): what the teardown freed the setup allocates again, and the control
    // device's completed requests go with the input, so an input allocates no more than it frees
    // (else libFuzzer runs the next input twice more and looks for a leak over the whole heap).
    if (!HoldsAgreement(d, flow) && skip[third] == 0) {
        SetUp(d, third, flow, trigger);
    }
    kshim::host::ForgetCompletedRequests();
    return 0;
}
