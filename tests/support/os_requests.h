// Driver state that the OS sets with its own requests, reached in unit tests by calling the handler
// that takes the request, as the property intake would.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "support/os_records.h"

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

// The OS's connect task with these parameters on port `portNumber` (`WdiTaskConnect` through a
// request of the OS). The task takes the OS's security and protection settings (the adapter is
// protection-capable when "Hlk_feature_optional" has its capable bit, as at its default) and posts the
// connect machine's request.
inline NTSTATUS OsConnectTask(PMP_ADAPTER adapter, ConnectRecord& parameters, ULONG portNumber = 0)
{
    kshim::host::WdiRequest request =
        kshim::host::NewWdiRequest(6, kshim::host::WdiMessage(static_cast<uint16_t>(portNumber), 1), 64);
    return WdiTaskConnect(adapter, kshim::host::WdiRequestHandle(request), parameters.Get());
}

// The OS's connect task on port `portNumber` (0 by default) for "ssid": one authentication algorithm,
// one cipher (unicast and multicast), its management-frame protection setting `mfp`, its BSS entries
// and its "exclude unencrypted" setting.
inline NTSTATUS OsConnectTask(PMP_ADAPTER adapter, ULONG algorithm, ULONG cipher, UCHAR mfp, const std::string& ssid,
                              std::vector<WDI_CONNECT_BSS_ENTRY> entries = {}, UCHAR excludeUnencrypted = 0,
                              ULONG portNumber = 0)
{
    ConnectRecord parameters(ssid, algorithm, cipher);
    parameters.Mfp(mfp).ExcludeUnencrypted(excludeUnencrypted).Entries(std::move(entries));
    return OsConnectTask(adapter, parameters, portNumber);
}

// The OS's roam task with these parameters on port `portNumber` (`WdiTaskRoam` through a request of the
// OS).
inline NTSTATUS OsRoamTask(PMP_ADAPTER adapter, ConnectRecord& parameters, ULONG portNumber = 0)
{
    kshim::host::WdiRequest request =
        kshim::host::NewWdiRequest(WDI_TASK_ROAM, kshim::host::WdiMessage(static_cast<uint16_t>(portNumber), 1), 64);
    return WdiTaskRoam(adapter, kshim::host::WdiRequestHandle(request), parameters.Get());
}

}  // namespace qzl_test
