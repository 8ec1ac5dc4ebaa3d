// Fuzz target: TWT teardown frames a connected station receives from its access point while it holds
// an agreement with it. Before each input the running device's station holds an agreement of the
// input's flow, asked for by the OS's control tool through the TWT test request of the private
// control interface. The first agreement of each flow in a process is negotiated on the air: the
// driver queries the TSF, sends its setup request, the world's access point (a TWT responder that
// accepts) answers, and the driver hands the agreement to the firmware. The input is then an action
// frame from the access point written into the chip's frame ring with the generation's descriptor:
// the frame intake, the action dispatch and the teardown handling (one flow or all, negotiation types,
// the flow state it meets), and the firmware's agreement commands that follow. An agreement of the
// input's flow that the frame tore down is made again before the input ends, as a local agreement
// (the same request's other command: the TSF query and the agreement to the firmware, without the
// exchange on the air, which the flow's first agreement already took through and which moved the
// clock through the periodic work of both sides for about a millisecond every time).
//
// A process runs one chip: the agreement is asked for through the control device, and one control
// device serves the driver, the first device's. This target runs the 3502; twt_teardown_3602 is the
// same source on the 3602.
//
// Input: byte 0 chooses whether the body keeps its category and action (bit 1; else they are made the
// teardown's, 22 and 7; bit 0 is not read), whether the frame comes from another transmitter than the
// access point (bit 2), the sender's WLAN index (bits 4-5: the access point's, none, byte 2, the access
// point's); byte 1 the flow of the agreement set up first (bits 0-2) and whether it is
// trigger-enabled (bit 3); byte 2 a WLAN index; the rest is the action frame's body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/mlme/mlmesync_mactab.h"
#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

#ifndef QZL_TWT_TEARDOWN_DEVICE
#define QZL_TWT_TEARDOWN_DEVICE 0x3502
#endif

namespace {

constexpr USHORT kDevice = QZL_TWT_TEARDOWN_DEVICE;
constexpr size_t kControlBytes = 3;
constexpr ULONG kPrivateRequest = 0x00170002;
constexpr uint32_t kTwtTestCode = 0x0FFFC202;
constexpr uint8_t kLocalAgreement = 1;  // the TWT test request's commands
constexpr uint8_t kNegotiate = 4;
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

// Waits, bounded on the stand-in's clock, until the driver holds the agreement; `*atRest`: the
// simulation settled with it held (nothing runs).
bool WaitAgreement(qzlfuzz::LiveDevice& d, uint8_t flow, bool* atRest)
{
    *atRest = false;
    const int64_t deadline = qzlfuzz::LiveDevice::After(200);
    uint64_t epoch = kshim::host::ProgressEpoch();
    while (!HoldsAgreement(d, flow)) {
        const kshim::host::Progress p =
            kshim::host::WaitProgress(&epoch, deadline, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        if (p != kshim::host::Progress::Settled) {
            return HoldsAgreement(d, flow);
        }
        *atRest = true;
    }
    return true;
}

// The agreement of `flow` as a control tool asks for it (negotiated with the access point or local):
// suggest, 64 x 256 us awake every 512 << 10 us.
void AskForAgreement(qzlfuzz::LiveDevice& d, uint8_t command, uint8_t flow, bool trigger)
{
    const std::vector<uint8_t> record = {10, command, flow, 0, static_cast<uint8_t>(trigger ? 1 : 0), 0, 0, 1, 64, 10, 0x00, 0x02};
    std::vector<uint8_t> input(4);
    std::memcpy(input.data(), &kTwtTestCode, 4);
    kshim::host::DeviceControlRequest r = d.Os().SendDeviceControl(kControlLink, kPrivateRequest, input, record.size(), record);
    if (!r.Wait(20000)) {
        qzlfuzz::live::Fail("the TWT request never completed");
    }
}

unsigned skip = 0;        // inputs before the next setup after one that made no agreement
bool negotiated[8] = {};  // the flows whose agreement was negotiated on the air in this process

void SetUp(qzlfuzz::LiveDevice& d, uint8_t flow, bool trigger)
{
    qzlfuzz::Phase phase("agreement set up");
    AskForAgreement(d, negotiated[flow] ? kLocalAgreement : kNegotiate, flow, trigger);
    bool atRest = false;
    const bool held = WaitAgreement(d, flow, &atRest);
    negotiated[flow] = negotiated[flow] || held;
    skip = held ? 0 : 32;
    d.EndInput(atRest);
}

}  // namespace

// The device, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(kDevice);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 1 || size - kControlBytes > 2048) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(kDevice);
    qzlfuzz::Phase whole("input");
    const uint8_t flow = data[1] & 7;
    const bool trigger = (data[1] & 8) != 0;
    if (!HoldsAgreement(d, flow) && (skip == 0 || --skip == 0)) {
        SetUp(d, flow, trigger);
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
    if (!HoldsAgreement(d, flow) && skip == 0) {
        SetUp(d, flow, trigger);
    }
    kshim::host::ForgetCompletedRequests();
    return 0;
}
