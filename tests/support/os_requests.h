// Driver state that the OS sets with its own requests, reached in unit tests by calling the handler
// that takes the request, as the property intake would.
#pragma once

#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdiproperty.h"

namespace qzl_test {

// The OS's adapter configuration with platform-level device reset support: the driver then reports
// firmware stalls.
inline NTSTATUS OsSupportsPlatformReset(PMP_ADAPTER adapter)
{
    WDI_ADAPTER_CONFIGURATION_PARAMETERS p{};
    p.Presence = WDI_ADAPTER_CONFIG_PRESENT_PLDR;
    p.PldrSupport = 1;
    kshim::host::WdiRequest r = kshim::host::NewWdiRequest(85, kshim::host::WdiMessage(0, 1), 0);
    const NTSTATUS status = WdiPropertySetAdapterConfiguration(adapter, kshim::host::WdiRequestHandle(r), &p);
    WifiRequestComplete(kshim::host::WdiRequestHandle(r), status, 0);
    return status;
}

}  // namespace qzl_test
