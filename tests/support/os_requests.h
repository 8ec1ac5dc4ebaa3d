// Driver state that the OS sets with its own requests, reached in unit tests by calling the handler
// that takes the request, as the property intake would.
#pragma once

#include <string>
#include <vector>

#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"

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

// The OS's connect task on port `portNumber` (0 by default) for "ssid": one authentication algorithm,
// one cipher (unicast and multicast), its management-frame protection setting `mfp`, its BSS entries
// and its "exclude unencrypted" setting (`WdiTaskConnect` through a request of the OS). The task takes
// the OS's security and protection settings (the adapter is protection-capable when
// "Hlk_feature_optional" has its capable bit, as at its default) and posts the connect machine's request.
inline NTSTATUS OsConnectTask(PMP_ADAPTER adapter, ULONG algorithm, ULONG cipher, UCHAR mfp, const std::string& ssid,
                              std::vector<WDI_CONNECT_BSS_ENTRY> entries = {}, UCHAR excludeUnencrypted = 0,
                              ULONG portNumber = 0)
{
    WDI_CONNECT_PARAMETERS p{};
    std::vector<UCHAR> name(ssid.begin(), ssid.end());
    WDI_BYTE_ARRAY ssidArray{static_cast<ULONG>(name.size()), name.data(), 0};
    p.SsidList = WDI_SSID_LIST{1, &ssidArray, 0};
    ULONG auth = algorithm;
    ULONG unicast = cipher;
    p.AuthAlgorithms = WDI_U32_LIST{1, &auth, 0};
    p.UnicastCiphers = WDI_U32_LIST{1, &unicast, 0};
    p.MulticastCiphers = WDI_U32_LIST{1, &unicast, 0};
    p.Settings.MfpEnabled = mfp;
    p.Settings.ExcludeUnencrypted = excludeUnencrypted;
    p.BssEntries = WDI_CONNECT_BSS_ENTRY_LIST{static_cast<ULONG>(entries.size()), entries.data(), 0};
    kshim::host::WdiRequest request =
        kshim::host::NewWdiRequest(6, kshim::host::WdiMessage(static_cast<uint16_t>(portNumber), 1), 64);
    return WdiTaskConnect(adapter, kshim::host::WdiRequestHandle(request), &p);
}

}  // namespace qzl_test
