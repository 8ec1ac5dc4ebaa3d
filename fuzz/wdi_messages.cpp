// Fuzz target: the OS's WDI messages through the driver's send-command entry of a running device,
// its station connected, its Wi-Fi Direct device port and group-owner port made: every task and
// property of the dispatch tables (the access point's and Wi-Fi Direct requests included, on the
// port the header names), or a message id of no row, with the TLVs and the output length the OS gives,
// or a whole message of the input's own (a header of any length). The request must complete; a task
// the driver took must end with its completion indication, at once or when the OS aborts it (its
// abort-task property, as the OS does when its own time for a task is up).
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602) and whether the rest is the whole message,
// header included (bit 1); byte 1 the message: a task row (0-15), a property row (16-36), else the
// message id of bytes 2-3; byte 4 the header's port id; bytes 5-6 the output length; the rest the
// TLVs (or the whole message).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"
#include "platform/wdi/wdimain.h"

namespace {

constexpr size_t kControlBytes = 7;
constexpr uint32_t kTransaction = 0x0F0F0001;

bool TaskEnded(uint16_t completion, uint32_t transaction)
{
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        if (i.code == completion && i.bytes.size() >= 16 && i.TransactionId() == transaction) {
            return true;
        }
    }
    return false;
}

// The OS's time for a task, on the stand-in's clock.
constexpr int64_t kTaskTimeMs = 12800;

// Waits (the clock moving on meanwhile) for the task's completion indication, at most the OS's time
// for a task.
bool WaitTaskEnd(uint16_t completion, uint32_t transaction)
{
    const int64_t until = qzlfuzz::LiveDevice::After(kTaskTimeMs);
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!TaskEnded(completion, transaction)) {
        if (kshim::host::ClockNow() >= until || std::chrono::steady_clock::now() >= realLimit) {
            return false;
        }
        (void)kshim::host::WifiWaitIndicationsAfter(kshim::host::WifiIndicationsEnd(), 20000, until);
    }
    return true;
}

}  // namespace

// Both devices, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(0x3502);
    (void)qzlfuzz::LiveDevice::Of(0x3602);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size > 0x10000) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of((data[0] & 1) != 0 ? 0x3602 : 0x3502);
    const uint8_t row = data[1];
    uint16_t messageId = static_cast<uint16_t>(data[2] | data[3] << 8);
    int taskRow = -1;
    if (row < WDI_TASK_ROW_COUNT) {
        messageId = static_cast<uint16_t>(g_WdiTaskTable[row].MessageId);
        taskRow = row;
    } else if (row < WDI_TASK_ROW_COUNT + WDI_PROPERTY_ROW_COUNT) {
        messageId = static_cast<uint16_t>(g_WdiPropertyTable[row - WDI_TASK_ROW_COUNT].MessageId);
    } else {
        for (int i = 0; i < WDI_TASK_ROW_COUNT; ++i) {
            if (g_WdiTaskTable[i].MessageId == messageId) {
                taskRow = i;
            }
        }
    }
    const uint16_t portId = data[4];
    const size_t outputLength = static_cast<size_t>(data[5] | data[6] << 8);
    const std::vector<uint8_t> tlvs(data + kControlBytes, data + size);
    std::vector<uint8_t> message = (data[0] & 2) != 0 ? tlvs : kshim::host::WdiMessage(portId, kTransaction, tlvs);
    uint32_t transaction = kTransaction;
    uint16_t headerPort = portId;
    if (message.size() >= 16) {
        std::memcpy(&headerPort, &message[0], 2);
        std::memcpy(&transaction, &message[8], 4);
    }

    kshim::host::WdiRequest r = d.Os().SendWdiRequest(d.Device(), messageId, message, outputLength);
    if (!r.Wait(20000)) {
        std::fprintf(stderr, "WDI message %u never completed\n", static_cast<unsigned>(messageId));
        __builtin_trap();
    }
    if (taskRow >= 0 && taskRow < WDI_TASK_ROW_COUNT - 1 && r.Status() == STATUS_SUCCESS) {
        const auto completion = static_cast<uint16_t>(g_WdiTaskTable[taskRow].CompletionCode & 0xFFFF);
        if (!WaitTaskEnd(completion, transaction)) {
            // The OS's time for the task is up: it aborts it.
            std::vector<uint8_t> abort(10);
            const uint32_t id = messageId;
            std::memcpy(&abort[0], &id, 4);
            std::memcpy(&abort[4], &transaction, 4);
            std::memcpy(&abort[8], &headerPort, 2);
            kshim::host::WdiRequest a = d.Os().SendWdiRequest(
                d.Device(), WDI_ABORT_TASK,
                kshim::host::WdiMessage(headerPort, kTransaction + 1, kshim::host::WdiTlv(0x0040, abort)), 0);
            if (!a.Wait(20000) || !WaitTaskEnd(completion, transaction)) {
                std::fprintf(stderr, "WDI task %u taken and never completed, aborted or not\n",
                             static_cast<unsigned>(messageId));
                __builtin_trap();
            }
        }
    }
    d.EndInput();
    // What the input changed in the station's state is put back now and then, as the OS would.
    static unsigned inputs = 0;
    if (++inputs % 64 == 0) {
        (void)d.Reconnect();
        d.EndInput();
    }
    return 0;
}
