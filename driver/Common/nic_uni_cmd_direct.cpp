// Unified commands without a legacy form.
#include "Common/nic_uni_cmd_direct.h"

#include <cstring>

#include "Common/byteorder.h"
#include "Common/nic_uni_cmd_event.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Turns single requests, such as an LED state, an ARP offload or a wake pattern, into firmware
// commands sent through the adapter's first port. A public function picks the payload size and
// passes a lambda that writes the fields; UniCmdDirectBuildAndSend allocates and zeroes the block,
// runs the lambda, sends the result and frees it. SendUni is the common last step of the three
// send wrappers. The payloads built here share one layout: a 4-byte fixed part, then one TLV at
// byte 4 whose length is the payload size minus 4.
constexpr USHORT kNoAnswerTag = 255;
// Four fixed bytes plus the 8-byte TLV that SendLed writes.
constexpr ULONG kLedPayload = 12;

// Checks the adapter and port itself because nicUniCmdSendOffload and nicUniCmdSendSuspend reach
// it with a caller's payload, without passing through UniCmdDirectBuildAndSend.
NTSTATUS SendUni(PMP_ADAPTER adapter, PCSTR what, UCHAR uniCmdId, const UCHAR* payload, ULONG size)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s without the first port", what);
        return STATUS_UNSUCCESSFUL;
    }
    // The 1 marks a set and the 0 says that no response is needed; there is no callback, so its
    // context and argument are 0 as well.
    return QzCmdSendSetQueryUniCmdAdv(port, uniCmdId, 1, 0, FW_CMD_FLAGS_NO_ANSWER_16, nullptr, size, payload, 0, 0,
                                      kNoAnswerTag);
}

// Allocates the zeroed payload, lets `fill` write it, hands it to `send` and frees it.
template <typename Fill, typename Send>
NTSTATUS UniCmdDirectBuildAndSend(PMP_ADAPTER adapter, PCSTR what, ULONG size, ULONG tag, Fill fill, Send send)
{
    // Tested before the allocation, so a missing port costs no memory and `fill` does not run.
    if (adapter == nullptr || adapter->PortList[0] == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s without the first port", what);
        return STATUS_UNSUCCESSFUL;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, tag) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: payload of %u bytes not allocated", what, static_cast<unsigned>(size));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR payload = static_cast<PUCHAR>(block);
    // The fill lambdas write just the fields that differ from zero; reserved bytes and the
    // disabled forms of the offloads rely on this clearing.
    PlatformZeroMemory(payload, size);
    fill(payload);
    NTSTATUS status = send(payload, size);
    // The block goes away as soon as `send` returns, whatever the status, so a `send` passed in
    // here must not keep the pointer.
    PlatformFreeMemory(block, size);
    return status;
}

template <typename Fill>
NTSTATUS SendDirect(PMP_ADAPTER adapter, PCSTR what, UCHAR uniCmdId, ULONG size, ULONG tag, Fill fill)
{
    // Capturing by reference is sound because the lambda runs before this call returns.
    return UniCmdDirectBuildAndSend(adapter, what, size, tag, fill,
                        [&](const UCHAR* p, ULONG n) { return SendUni(adapter, what, uniCmdId, p, n); });
}

template <typename Fill>
NTSTATUS SendOffload(PMP_ADAPTER adapter, PCSTR what, ULONG size, Fill fill)
{
    // Goes through the exported function, so a failure inside SendUni is traced under that
    // function's name and not under `what`.
    return UniCmdDirectBuildAndSend(adapter, what, size, TAG_ZV54, fill,
                        [&](const UCHAR* p, ULONG n) { return nicUniCmdSendOffload(adapter, p, n); });
}

template <typename Fill>
NTSTATUS SendSuspend(PMP_ADAPTER adapter, PCSTR what, ULONG size, Fill fill)
{
    return UniCmdDirectBuildAndSend(adapter, what, size, TAG_ZV54, fill,
                        [&](const UCHAR* p, ULONG n) { return nicUniCmdSendSuspend(adapter, p, n); });
}

// A null port gives 0xFF, so the suspend commands can be built without one; the send itself uses
// the adapter's first port.
UCHAR PortBssIndex(PMP_PORT port) { return port != nullptr ? port->BssIndex : 0xFF; }

// One LED command for one GPIO: 4-byte fixed part (the GPIO), tag 0 (enable) or 1 (state) of 8 bytes.
NTSTATUS SendLed(PMP_ADAPTER adapter, PCSTR what, UCHAR gpio, USHORT tag, UCHAR value)
{
    // GPIO 0 stands for "none". The callers also pass 0 for a null adapter, so that case ends here
    // too.
    if (gpio == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: the chip has no LED GPIO", what);
        return STATUS_UNSUCCESSFUL;
    }
    return SendDirect(adapter, what, UNI_CMD_ID_LED, kLedPayload, TAG_ZV47, [&](PUCHAR p) {
        p[0] = gpio;
        UniPutTlv(p + 4, tag, 8)[0] = value;
    });
}

// Serves the single-LED command alone; the two-LED scheme takes its 1 and 3 values straight from
// its pattern table.
UCHAR LedState(UCHAR state) { return state != 0 ? 1 : 3; }

// The two sends of the two-LED scheme; a failing send ends it at once.
NTSTATUS SendLedPair(PMP_ADAPTER adapter, PCSTR what, USHORT tag, UCHAR first, UCHAR second)
{
    const UCHAR gpio1 = adapter != nullptr ? adapter->HalInfo.LedGpioAlt1 : 0;
    const UCHAR gpio2 = adapter != nullptr ? adapter->HalInfo.LedGpioAlt2 : 0;
    // Both GPIOs are checked before the first send, so a chip with just one of them gets no
    // half-applied scheme.
    if (gpio1 == 0 || gpio2 == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: the chip lacks a GPIO of the two-LED scheme (%u, %u)", what,
                 static_cast<unsigned>(gpio1), static_cast<unsigned>(gpio2));
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = SendLed(adapter, what, gpio1, tag, first);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: first GPIO 0x%08X", what, static_cast<unsigned>(status));
        // The exact status goes to the trace; the caller sees one general failure code.
        return STATUS_UNSUCCESSFUL;
    }
    // If this send fails, the first LED keeps the value already sent, as nothing is rolled back.
    status = SendLed(adapter, what, gpio2, tag, second);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: second GPIO 0x%08X", what, static_cast<unsigned>(status));
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}

}  // namespace

NTSTATUS nicUniCmdFwLogUpdateRead(PMP_ADAPTER adapter, ULONG ring, ULONG readPointer)
{
    // The range keeps both the position offset and the ring bit below inside their fields.
    if (ring < 1 || ring > 4) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "firmware log ring %u has no read position", static_cast<unsigned>(ring));
        return STATUS_UNSUCCESSFUL;
    }
    return SendDirect(adapter, __func__, UNI_CMD_ID_WSYS_CONFIG, 28, TAG_ZV54, [&](PUCHAR p) {
        PUCHAR v = UniPutTlv(p + 4, 5, 24);
        // Ring 3 puts its position at v + 8 and sets bit 3 (0x08) in p[24]. The positions of the
        // other rings stay zero with their bits clear. The index 24 counts from the payload start,
        // not from v.
        WriteLe32(v + 4 * (ring - 1), readPointer);
        p[24] = static_cast<UCHAR>(1u << ring);
    });
}

NTSTATUS nicUniCmdLedGpioEnable(PMP_ADAPTER adapter, UCHAR value)
{
    // A null adapter turns into GPIO 0, which SendLed refuses.
    return SendLed(adapter, __func__, adapter != nullptr ? adapter->HalInfo.LedGpio : 0, 0, value);
}

NTSTATUS nicUniCmdLedGpioLedCtrl(PMP_ADAPTER adapter, UCHAR state)
{
    return SendLed(adapter, __func__, adapter != nullptr ? adapter->HalInfo.LedGpio : 0, 1, LedState(state));
}

NTSTATUS nicUniCmdRODuduGpioEnable(PMP_ADAPTER adapter, UCHAR value)
{
    // Both LEDs receive the same enable value, unlike the state command, which can give them
    // different ones.
    return SendLedPair(adapter, __func__, 0, value, value);
}

NTSTATUS nicUniCmdRODuduGpioLedCtrl(PMP_ADAPTER adapter, UCHAR connected, UCHAR radioState, UCHAR linkKind)
{
    // Pattern 0: radio off, 1: radio on, 2: connected on a link of the first kind, 3: of the other.
    static const UCHAR kPattern[4][2] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}};
    // While connected the radio state is ignored, and while not connected the link kind is. Not
    // connected with the radio on gives pattern 1, so the LEDs get 1 and 3; connected with
    // linkKind 0 gives pattern 3, so both get 3.
    const ULONG pattern = !connected ? (radioState != 0 ? 1 : 0) : (linkKind != 0 ? 2 : 3);
    return SendLedPair(adapter, __func__, 1, kPattern[pattern][0], kPattern[pattern][1]);
}

NTSTATUS nicUniCmdBandGapClockReq(PMP_ADAPTER adapter, UCHAR on)
{
    return SendDirect(adapter, __func__, UNI_CMD_ID_POWER_CTRL, 12, TAG_ZV54,
                      [&](PUCHAR p) { UniPutTlv(p + 4, 4, 8)[0] = on; });
}

// ---- wake-on-WLAN and protocol offloads ---------------------------------------------------------------------
NTSTATUS nicUniCmdSendOffload(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length)
{
    // Sends a payload the caller has already laid out; the buffer stays the caller's to free.
    return SendUni(adapter, __func__, UNI_CMD_ID_OFFLOAD, payload, length);
}

NTSTATUS nicUniCmdSendSuspend(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length)
{
    return SendUni(adapter, __func__, UNI_CMD_ID_SUSPEND, payload, length);
}

namespace {

// An address offload (ARP: tag 0, 20 bytes, IPv4; NS: tag 1, 28 bytes, IPv6): enabled, u8 1, u8 1 and
// the address from value byte 4; disabled, the value stays zero.
NTSTATUS UniCmdDirectSendAddressOffload(PMP_ADAPTER adapter, PCSTR what, USHORT tag, ULONG size, UCHAR index, UCHAR enable,
                            const UCHAR* address, ULONG addressLength)
{
    // An address is required just for enabling; a disable may pass null because the lambda then
    // does not read it.
    if (enable != 0 && address == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return SendOffload(adapter, what, size, [&](PUCHAR p) {
        p[0] = index;
        // The TLV covers all but the fixed part: 16 of 20 bytes for ARP, 24 of 28 for NS. The
        // 16-byte IPv6 address then ends at value byte 19, the last one.
        PUCHAR v = UniPutTlv(p + 4, tag, static_cast<USHORT>(size - 4));
        if (enable != 0) {
            v[0] = 1;
            v[1] = 1;
            std::memcpy(v + 4, address, addressLength);
        }
    });
}

}  // namespace

NTSTATUS nicUniCmdOffloadArp(PMP_ADAPTER adapter, UCHAR index, UCHAR enable, const UCHAR* ipv4Address)
{
    return UniCmdDirectSendAddressOffload(adapter, __func__, 0, 20, index, enable, ipv4Address, 4);
}

NTSTATUS nicUniCmdOffloadNs(PMP_ADAPTER adapter, UCHAR index, UCHAR enable, const UCHAR* ipv6Address)
{
    return UniCmdDirectSendAddressOffload(adapter, __func__, 1, 28, index, enable, ipv6Address, 16);
}

NTSTATUS nicUniCmdOffloadGtkRekey(PMP_ADAPTER adapter, UCHAR index, UCHAR option, ULONG protocol, ULONG pairwiseCipher,
                                  ULONG groupCipher, const UCHAR* firstKey, const UCHAR* secondKey,
                                  const UCHAR* replayCounter)
{
    constexpr UCHAR kEnable = 2;
    // Keys and counter may be null for any other option, since the lambda returns before it copies
    // them.
    if (option == kEnable && (firstKey == nullptr || secondKey == nullptr || replayCounter == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    return SendOffload(adapter, __func__, 76, [&](PUCHAR p) {
        p[0] = index;
        PUCHAR v = UniPutTlv(p + 4, 2, 72);
        // Written before the early return, so the firmware gets the option in both forms.
        v[40] = option;
        if (option != kEnable) {
            return;
        }
        // The payload order is the reverse of the parameter order: the second key comes first.
        // Swapping these two copies would exchange the keys without any error.
        std::memcpy(v, secondKey, 16);
        std::memcpy(v + 16, firstKey, 16);
        // Copied byte for byte, with no change of byte order, into the 8 bytes just before the
        // option.
        std::memcpy(v + 32, replayCounter, 8);
        WriteLe32(v + 44, protocol);
        WriteLe32(v + 48, pairwiseCipher);
        WriteLe32(v + 52, groupCipher);
    });
}

NTSTATUS nicUniCmdSuspendWowCtrl(PMP_PORT port, PMP_ADAPTER adapter, UCHAR enable, UCHAR wakeFlags, USHORT value)
{
    // Indexes 0 to 4 pass unchanged; 5 and above become 0xFF, the same value a null port gives.
    const UCHAR bssIndex = PortBssIndex(port) > 4 ? 0xFF : PortBssIndex(port);
    return SendSuspend(adapter, __func__, 18, [&](PUCHAR p) {
        p[0] = bssIndex;
        PUCHAR v = UniPutTlv(p + 4, 1, 14);
        // Enable and disable differ in the first value byte (3 or 4); a disable leaves the flags
        // and the value at zero.
        if (enable != 0) {
            v[0] = 3;
            v[1] = wakeFlags;
            v[2] = 2;
            WriteLe16(v + 4, value);
        } else {
            v[0] = 4;
        }
    });
}

NTSTATUS nicUniCmdSuspendWowPattern(PMP_PORT port, PMP_ADAPTER adapter, UCHAR patternIndex, UCHAR value,
                                    UCHAR secondValue, const UCHAR* mask, ULONG maskLength, const UCHAR* pattern,
                                    ULONG patternLength)
{
    // Both offsets count from the payload start. A full mask ends at 13 + 16 = 29, where the
    // pattern begins, and a full pattern ends at 157 of the 162 bytes.
    constexpr ULONG kMaskAt = 13;
    constexpr ULONG kPatternAt = 29;
    if (maskLength > 16 || patternLength > 128 || (maskLength != 0 && mask == nullptr) ||
        (patternLength != 0 && pattern == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "wake pattern of %u mask and %u pattern bytes refused",
                 static_cast<unsigned>(maskLength), static_cast<unsigned>(patternLength));
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR bssIndex = PortBssIndex(port);
    return SendSuspend(adapter, __func__, 162, [&](PUCHAR p) {
        p[0] = bssIndex;
        PUCHAR v = UniPutTlv(p + 4, 4, 158);
        v[0] = 15;
        v[1] = patternIndex;
        v[2] = value;
        // The cast loses nothing because patternLength was limited to 128 above.
        v[3] = static_cast<UCHAR>(patternLength);
        v[4] = secondValue;
        // A zero length may come with a null pointer, which memcpy must not be given.
        if (maskLength != 0) {
            std::memcpy(p + kMaskAt, mask, maskLength);
        }
        if (patternLength != 0) {
            std::memcpy(p + kPatternAt, pattern, patternLength);
        }
    });
}

NTSTATUS nicUniCmdSuspendWowClsFilter(PMP_PORT port, PMP_ADAPTER adapter, UCHAR enable, ULONG addressKind,
                                      const UCHAR* firstAddress, const UCHAR* secondAddress, USHORT firstValue,
                                      USHORT secondValue)
{
    const UCHAR bssIndex = PortBssIndex(port);
    return SendSuspend(adapter, __func__, 252, [&](PUCHAR p) {
        p[0] = bssIndex;
        PUCHAR v = UniPutTlv(p + 4, 5, 248);
        v[1] = enable;
        WriteLe16(v + 2, 0x010F);
        // The 16-bit values are widened to 32-bit fields.
        WriteLe32(p + 24, firstValue);
        WriteLe32(p + 28, secondValue);
        ULONG size = 0;
        if (addressKind == 0) {
            v[0] = 2;
            size = 4;
        } else if (addressKind == 1) {
            v[0] = 3;
            size = 16;
        } else {
            // An unknown kind is traced and the command still goes out, with kind byte 0 and both
            // addresses zero.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "class filter: address kind %u", static_cast<unsigned>(addressKind));
        }
        // Each address has a 16-byte slot, at 32 and at 48. IPv4 fills the first 4 bytes of its
        // slot, and a null address leaves the slot zero.
        if (size != 0 && firstAddress != nullptr) {
            std::memcpy(p + 32, firstAddress, size);
        }
        if (size != 0 && secondAddress != nullptr) {
            std::memcpy(p + 48, secondAddress, size);
        }
    });
}
