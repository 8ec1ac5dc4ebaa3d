// Fuzz target: arbitrary bytes as the TLVs of the OS's security properties, parsed as the property
// dispatch parses them and handed to the driver's handlers: add cipher keys (every cipher family's
// installer, the key records and the keys kept for a firmware recovery), default key id, and the SAE
// parameters, whose commit, confirm and verdict then run through the SAE machine, which builds the
// authentication frames from the OS's scalar, element, token, rejected groups and confirm.
//
// Input: byte 0 chooses the property (bits 0-1: add keys, default key id, SAE parameters, SAE
// parameters again after a peer commit), the device (bit 2: 3502, 3602), the SAE machine's state
// (bits 3-5, modulo its 5 states), the port's H2E flag (bit 6) and whether the access point's entry
// exists (bit 7); the rest is the property's TLVs. Time stands still (the manual clock): a timer the
// machine arms never fires.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesae.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdiproperty.h"

#define QZLFUZZ_OWN_INITIALIZE
#include "fuzz_support.h"

namespace {

constexpr USHORT kDevices[] = {0x3502, 0x3602};
constexpr size_t kControlBytes = 1;
constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr ULONG kSaeMachine = 20;
constexpr uint16_t kPropertyAddKeys = 0x1000;  // the request's message ids only name the request
constexpr uint16_t kPropertyDefaultKeyId = 0x1001;
constexpr uint16_t kPropertySae = 0x1002;

// One adapter per device with a station port whose machines are built, kept for the process.
MP_ADAPTER* AdapterFor(ULONG index)
{
    static MP_ADAPTER* adapters[2] = {};
    MP_ADAPTER*& a = adapters[index];
    if (a == nullptr) {
        a = qzlfuzz::NewChipAdapter(kDevices[index]);
        MP_PORT* port = qzlfuzz::AddPort(a, 0, EXTSTA, kOwn, kAp);
        (void)MlmeSyncInitMacTabPool(a);
        (void)MlmeInit(a);
        (void)MlmePortInit(a, port);
        (void)MlmeSyncInitMacTab(port, 1);
        a->RegistryBlock.SaeTO = 200;
        std::memcpy(a->Mlme.Cntl.MlmeBssid, kAp, 6);
        a->Mlme.Conn.MlmeAuthAlgorithm = 3;
    }
    return a;
}

// Runs what the handler posted to the SAE machine; other machines' messages are only taken.
void RunSaeMessages(MP_ADAPTER* adapter, MP_PORT* port)
{
    PMLME_QUEUE_ELEM elem = nullptr;
    while (MlmeDequeue(&adapter->Mlme.Queue, &elem)) {
        STATE_MACHINE& m = port->Mlme.SaeMachine;
        if (elem->Machine == kSaeMachine && elem->MsgType < m.NrMsg && m.CurrState < m.NrState) {
            m.TransFunc[m.CurrState * m.NrMsg + elem->MsgType](adapter, elem);
        }
        MlmeQueueReleaseElem(&adapter->Mlme.Queue, elem);
    }
}

// Parses the TLVs, hands the record to the handler with a request of port 0, and frees both.
template <typename Record, typename Parse, typename Cleanup>
void Property(MP_ADAPTER* adapter, uint16_t messageId, ULONG n, const UCHAR* p, Parse parse, Cleanup cleanup,
              WDI_MESSAGE_HANDLER* handler)
{
    Record record{};
    if (parse(n, p, nullptr, &record) != STATUS_SUCCESS) {
        return;
    }
    kshim::host::WdiRequest r = kshim::host::NewWdiRequest(messageId, kshim::host::WdiMessage(0, 1), 0);
    const NTSTATUS status = handler(adapter, kshim::host::WdiRequestHandle(r), &record);
    WifiRequestComplete(kshim::host::WdiRequestHandle(r), status, 0);
    cleanup(&record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qzlfuzz::Quiet();
    kshim::host::ClockSetManual();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size > 0xFFFF) {
        return 0;
    }
    const uint8_t control = data[0];
    MP_ADAPTER* adapter = AdapterFor((control >> 2) & 1);
    MP_PORT* port = adapter->PortList[0];
    port->Mlme.SaeMachine.CurrState = ((control >> 3) & 7) % port->Mlme.SaeMachine.NrState;
    port->Ind.SaeH2e = (control >> 6) & 1;
    const bool apKnown = (control & 0x80) != 0;
    PMAC_TABLE_ENTRY ap = MacTableLookup(adapter, port, kAp);
    if (apKnown && ap == nullptr) {
        (void)MacTableInsertEntry(adapter, port, kAp, TRUE);
    } else if (!apKnown && ap != nullptr) {
        (void)MacTableDeleteAndResetEntry(adapter, port, ap->WlanIdx, kAp, 1);
    }

    // The TLVs end where the input ends.
    const size_t length = size - kControlBytes;
    std::unique_ptr<uint8_t[]> tlvs(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) {
        std::memcpy(tlvs.get(), data + kControlBytes, length);
    }
    const ULONG n = static_cast<ULONG>(length);
    const UCHAR* p = length != 0 ? tlvs.get() : nullptr;

    switch (control & 3) {
    case 0:
        Property<WDI_SET_ADD_CIPHER_KEYS_PARAMETERS>(adapter, kPropertyAddKeys, n, p, WdiTlvParseSetAddCipherKeys,
                                                     WdiTlvCleanupSetAddCipherKeys, WdiPropertySetAddCipherKeys);
        break;
    case 1:
        Property<WDI_DEFAULT_KEY_ID_PARAMETERS>(
            adapter, kPropertyDefaultKeyId, n, p, WdiTlvParseSetDefaultKeyId, [](WDI_DEFAULT_KEY_ID_PARAMETERS*) {},
            WdiPropertySetDefaultKeyId);
        break;
    default:
        // The SAE exchange in the state the control byte chose (case 3: the peer's commit came, the
        // machine waits for the OS's confirm).
        if ((control & 3) == 3) {
            port->Mlme.SaeMachine.CurrState = 2;
        }
        Property<WDI_SAE_PARAMETERS>(adapter, kPropertySae, n, p, WdiTlvParseSetSaeParams, WdiTlvCleanupSetSaeParams,
                                     WdiPropertySetSAEParams);
        RunSaeMessages(adapter, port);
        break;
    }
    qzlfuzz::ForgetIndications();
    return 0;
}
