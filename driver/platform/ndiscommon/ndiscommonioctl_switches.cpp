// Private requests that switch the firmware's coexistence behaviour: the Bluetooth coexistence type,
// kept by the adapter and port 0 and told to the firmware as a software debug control.
#include "Common/fwsettings.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"

namespace {

constexpr ULONG kCoexTypeRecordSize = 4;
constexpr ULONG kSwDebugCoexType = 0xD0000000u;  // software debug control id of the coexistence type

}  // namespace

NTSTATUS FuncSetCoextp(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kCoexTypeRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR type = record[0];
    adapter->Ioctl.CoexType = type;
    if (adapter->PortList[0] != nullptr) {
        adapter->PortList[0]->CoexType = type;
    }
    (void)QzCmdSwDbgCtrl(adapter, kSwDebugCoexType, type);
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetCoextp(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kCoexTypeRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    record[0] = adapter->PortList[0] != nullptr ? adapter->PortList[0]->CoexType : adapter->Ioctl.CoexType;
    return STATUS_SUCCESS;
}
