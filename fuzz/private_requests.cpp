// Fuzz target: the control device's private requests, as a control tool sends them to a running,
// connected device: the request code (the private one, or another), the input buffer (the request's
// code, which chooses the handler, and what follows it) and the output buffer (its length and what the
// caller put in it, the handler's record) of the caller's own choosing. Every handler of the dispatch
// tables is reached by its code; a request must complete (at once, or when the firmware's answer or
// a time-out ends it) with a status, whatever the lengths.
//
// A request the driver parks for a firmware answer (a register read through the firmware, the
// coexistence and chip configuration queries, the wait for the next answer) is completed by the
// simulated firmware's answer. One still parked once the simulation is at rest (the wait for the next
// answer, a query the chip has no command for) gets the answer the input chooses from the firmware (a
// register value, a coexistence record, a chip configuration record), except the first of the process
// and every 256th after it: that one waits for the periodic work to cancel it (2 s of the stand-in's
// clock, with the access point's beacons and the driver's periodic work running meanwhile, the cost
// of a hundred inputs). Which one is the process's count, not the input's: an input's choice would be
// inherited by every input the fuzzer makes from it.
//
// One control device serves the driver, and it serves the first device added, whatever devices come
// after it: a process runs one chip, the 3502 here, the 3602 in private_requests_3602 (the same target
// built for it).
//
// Input: byte 0 chooses whether the control code is another than the private one (bit 1, then bytes
// 6-9 are the code) and the firmware's answer to a request still parked once the simulation is at
// rest (bits 2-3: a register value, a coexistence record, a chip configuration record, a register
// value); bit 0 is not read; byte 1 the handler by its row (0-91) or, past the rows,
// a code of no row taken from bytes 6-9; bytes 2-3 the output length (little-endian), bytes 4-5 the
// input length (the code takes its first 4 bytes, the rest of the input buffer repeats the record);
// the rest is the record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A request of the firmware's recovery has the driver download the firmware again: ten times an
// ordinary request's time, and once the fuzzer finds them such inputs were most of a run's time (a
// 3602's rate fell from about 1,900 to about 500 a second). The target asks libFuzzer to scale an
// input's share of the mutations by its execution time.
#define QZLFUZZ_TIME_SCALED_SCHEDULE
#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"
#include "platform/ndiscommon/ndiscommonioctl.h"

namespace {

#ifndef QZL_PRIVATE_REQUESTS_DEVICE
#define QZL_PRIVATE_REQUESTS_DEVICE 0x3502
#endif
constexpr USHORT kDevice = QZL_PRIVATE_REQUESTS_DEVICE;
constexpr ULONG kPrivateRequest = 0x00170002;
const std::u16string kControlLink = u"\\DosDevices\\QZLWLAN";
constexpr size_t kControlBytes = 10;
constexpr unsigned kCancelledEvery = 256;
unsigned g_parked = 0;  // requests of the process still parked once the simulation was at rest

// The answers of the firmware that complete a parked request (event id, body length).
struct Answer {
    uint8_t event;
    size_t length;
};
constexpr Answer kAnswers[4] = {{0x05, 8}, {0x7C, 464}, {0x44, 328}, {0x05, 8}};

// The codes of every row of the four dispatch tables, in their order.
constexpr uint32_t kCodes[] = {
    // first table
    0xFFFCF001, 0xFFFCF002, 0xFFFCF128, 0xFFFCF005, 0xFFFCF003, 0xFFFCF007, 0xFFFCF004, 0xFFFCF008, 0xFFFCF009,
    0xFFFCF00A, 0xFFFCF010, 0xFFFCF011, 0xFFFCF101, 0xFFFCF00B, 0xFFFCF00C, 0xFFFCF012, 0xFFFCF013, 0xFFFCF015,
    0x0FFFC20F, 0x0FFFC200, 0x0FFFC201, 0x0FFFC202, 0xFFFCF100, 0x0FFFC204, 0x0FFFC20A, 0x0FFFC205, 0x0FFFC206,
    0xFFFCF103, 0xFFFCF019, 0xFFFCF01A, 0xFFFCF01B, 0x0FFFC207, 0x0FFFC208, 0x0FFFC209, 0xFFFCF01E, 0x0FFFC20B,
    0xFFFCF10A, 0xFFFCF10B, 0xFFFCF10D, 0xFFFCF10E, 0xFFFCF10F, 0xFFFCF112, 0xFFFCF113, 0xFFFCF114, 0xFFFCF006,
    0xFFFCF129, 0xFFFCF13C, 0x0FFFC214, 0xFFFCF12A, 0xFFFCF12B, 0xFFFCF12C,
    // second table
    0xFFFCF102, 0x0FFFC203, 0xFFFCF014, 0xFFFCF016, 0xFFFCF126, 0xFFFCF01F, 0xFFFCF017, 0xFFFCF018, 0xFFFCF01C,
    0xFFFCF01D, 0xFFFCF104, 0xFFFCF105, 0xFFFCF107, 0xFFFCF108, 0xFFFCF109, 0x0FFFC20D, 0x0FFFC210, 0xFFFCF116,
    0xFFFCF117, 0xFFFCF118, 0xFFFCF119, 0xFFFCF11A, 0xFFFCF11B, 0xFFFCF11C, 0xFFFCF11D, 0xFFFCF11E, 0xFFFCF11F,
    0xFFFCF120, 0xFFFCF121, 0xFFFCF122, 0xFFFCF123, 0xFFFCF124, 0xFFFCF00D, 0xFFFCF00E, 0xFFFCF00F, 0xFFFCF020,
    0xFFFCF021, 0xFFFCF13D,
    // third and fourth tables
    0xFFFCFA00, 0xFFFCFC00, 0xFFFCFC01,
};
constexpr size_t kRows = sizeof(kCodes) / sizeof(kCodes[0]);
static_assert(kRows == PRIVATE_OID_TABLE1_ROWS + PRIVATE_OID_TABLE2_ROWS + PRIVATE_OID_TABLE3_ROWS + PRIVATE_OID_TABLE4_ROWS,
              "every row of the four tables");

uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }

}  // namespace

// The device, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(kDevice);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size > 0x10000) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(kDevice);
    const ULONG controlCode = (data[0] & 2) != 0 ? Le32(data + 6) : kPrivateRequest;
    const uint32_t code = data[1] < kRows ? kCodes[data[1]] : Le32(data + 6);
    const size_t outputLength = static_cast<size_t>(data[2] | data[3] << 8);
    const size_t inputLength = static_cast<size_t>(data[4] | data[5] << 8);
    const std::vector<uint8_t> record(data + kControlBytes, data + size);

    // The input buffer: the code, then the record again, as long as the caller said (zeros past the
    // record). Copied whole, not byte by byte: the target's own comparisons are traced, and a loop over
    // up to 64 KB of them was a quarter of the target's time.
    std::vector<uint8_t> input(inputLength, 0);
    const uint8_t codeBytes[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                  static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    if (inputLength != 0) {
        std::memcpy(input.data(), codeBytes, std::min<size_t>(inputLength, 4));
    }
    if (inputLength > 4 && !record.empty()) {
        std::memcpy(input.data() + 4, record.data(), std::min(inputLength - 4, record.size()));
    }
    kshim::host::DeviceControlRequest r = d.Os().SendDeviceControl(kControlLink, controlCode, input, outputLength, record);
    qzlfuzz::LiveDevice::Settle();
    const bool completedAtRest = r.Completed();
    if (!completedAtRest && __atomic_load_n(&d.Adapter()->Ioctl.PendingRequestCount, __ATOMIC_ACQUIRE) != 0 &&
        g_parked++ % kCancelledEvery != 0) {
        // Parked with nothing on its way to answer it (read only: the driver's count of parked
        // requests): the firmware's next answer, its body from the record.
        const Answer& a = kAnswers[(data[0] >> 2) & 3];
        std::vector<uint8_t> body(record.begin(), record.begin() + std::min(record.size(), a.length));
        body.resize(a.length);
        d.FirmwareRaises(a.event, body);
    }
    // The clock moves on while this waits: a request parked for the firmware's answer ends with the
    // answer or with its time-out.
    if (!r.Wait(20000)) {
        std::fprintf(stderr, "private request 0x%08X (control code 0x%08X) never completed\n", static_cast<unsigned>(code),
                     static_cast<unsigned>(controlCode));
        __builtin_trap();
    }
    // The driver reports no more than the output buffer holds.
    if (NT_SUCCESS(r.Status()) && r.Information() > outputLength) {
        std::fprintf(stderr, "private request 0x%08X reported %zu bytes of a %zu-byte buffer\n", static_cast<unsigned>(code),
                     static_cast<size_t>(r.Information()), outputLength);
        __builtin_trap();
    }
    d.EndInput(completedAtRest);
    // The stand-in's kept storage of completed requests goes with the input (else an input whose request
    // holds more buffers than the one it pushes out of that store makes libFuzzer scan the heap).
    kshim::host::ForgetCompletedRequests();
    return 0;
}
