// The OS's association-parameters property, as the OS hands it to the driver.
#pragma once

#include <gtest/gtest.h>

#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wdi/wdiproperty.h"

namespace connect_test {

// The property with these BSS entries: its TLVs generated and parsed back as the OS's request carries
// them, handed to the property's routine and the request completed.
inline void OsSetsAssociationParameters(PMP_ADAPTER adapter, WDI_CONNECT_BSS_ENTRY* entries, ULONG count)
{
    WDI_ASSOCIATION_PARAMETERS in{{count, entries, 0}};
    PUCHAR tlvs = nullptr;
    ULONG length = 0;
    ASSERT_EQ(WdiTlvGenerateSetAssociationParameters(&in, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
    WDI_ASSOCIATION_PARAMETERS parsed{};
    ASSERT_EQ(WdiTlvParseSetAssociationParameters(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
    WdiTlvFreeGenerated(tlvs);
    kshim::host::WdiRequest request = kshim::host::NewWdiRequest(99, kshim::host::WdiMessage(0, 1), 0);
    EXPECT_EQ(WdiPropertySetAssociationParameters(adapter, kshim::host::WdiRequestHandle(request), &parsed),
              STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(request), STATUS_SUCCESS, 0);
    WdiTlvCleanupSetAssociationParameters(&parsed);
}

}  // namespace connect_test
