// A started device whose indication layers the tests drive directly, with the TLVs of what the OS
// received decoded through the harness.
#pragma once

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "fw/link_events.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/ndiswdi.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/registry_table.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdigenerator.h"
#include "support/eventually.h"
#include "support/join_steps.h"
#include "wdi_tasks/wdi_support.h"

namespace wdiind_test {

using kshim::host::WdiIndication;

// The TLVs behind an indication's 16-byte header: type -> values in order (empty when malformed).
inline std::multimap<uint16_t, std::vector<uint8_t>> Tlvs(const WdiIndication& indication)
{
    std::multimap<uint16_t, std::vector<uint8_t>> out;
    const std::vector<uint8_t>& b = indication.bytes;
    size_t offset = 16;
    while (offset + 4 <= b.size()) {
        uint16_t type = static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
        size_t length = static_cast<size_t>(b[offset + 2] | (b[offset + 3] << 8));
        if (offset + 4 + length > b.size()) {
            ADD_FAILURE() << "TLV 0x" << std::hex << type << " runs past the indication";
            return {};
        }
        out.emplace(type, std::vector<uint8_t>(b.begin() + static_cast<long>(offset + 4),
                                               b.begin() + static_cast<long>(offset + 4 + length)));
        offset += 4 + length;
    }
    EXPECT_EQ(offset, b.size()) << "trailing bytes behind the TLVs";
    return out;
}

inline std::vector<uint8_t> Tlv(const WdiIndication& indication, uint16_t type)
{
    auto all = Tlvs(indication);
    auto it = all.find(type);
    return it == all.end() ? std::vector<uint8_t>{} : it->second;
}

inline uint32_t U32(const std::vector<uint8_t>& v, size_t offset)
{
    uint32_t x = 0;
    if (offset + 4 <= v.size()) {
        std::memcpy(&x, v.data() + offset, 4);
    }
    return x;
}

// The TLVs of the OS's discover task with the parameters `d`, as the task's generator encodes them.
inline std::vector<uint8_t> DiscoverTlvs(const WDI_P2P_DISCOVER_PARAMETERS& d)
{
    ULONG length = 0;
    PUCHAR tlvs = nullptr;
    EXPECT_EQ(WdiTlvGenerateTaskP2pDiscover(&d, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
    std::vector<uint8_t> generated(tlvs, tlvs + (tlvs != nullptr ? length : 0));
    WdiTlvFreeGenerated(tlvs);
    return generated;
}

class IndTest : public wdi_test::WdiTest {
protected:
    PMP_PORT Port(ULONG i = 0) { return Adapter()->PortList[i]; }

    // The device's configuration as the installation writes it, taken by the driver's configuration
    // read (the one the bring-up runs; it also gives port 0 its defaults again): values not named here
    // keep what they had in the registry. The read rewrites every value: a test whose device takes
    // interrupts meanwhile stores its rows alone (StoreConfig).
    void ReadRegistry(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        for (const auto& [name, value] : values) {
            SetConfig(name, value);
        }
        Quiesce();
        ASSERT_EQ(NdisCommonInitNICReadRegParameters(Adapter()), STATUS_SUCCESS);
    }

    // The device's configuration as the installation writes it, each named value taken into the running
    // adapter by the configuration table's store of its row (the step the bring-up's read takes for every
    // row, with its range and default); nothing else is written, so the device's interrupt and threads,
    // which read other values meanwhile, are left alone.
    void StoreConfig(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        Quiesce();
        for (const auto& [name, value] : values) {
            SetConfig(name, value);
            const std::u16string wide(name, name + std::strlen(name));
            PCREGISTRY_PARAMETER_ENTRY row = nullptr;
            for (const REGISTRY_PARAMETER_ENTRY& r : g_RegistryParameterTable) {
                if (r.Name.Length == wide.size() * sizeof(char16_t) &&
                    std::memcmp(r.Name.Buffer, wide.data(), r.Name.Length) == 0) {
                    row = &r;
                }
            }
            ASSERT_NE(row, nullptr) << name;
            ASSERT_EQ(RegistryStoreInteger(&Adapter()->RegistryBlock, row, TRUE, value, nullptr), STATUS_SUCCESS)
                << name;
        }
    }

    // Port 0 as the OS's station adapter, associated with the access point 02:00:00:05:95:06 ("lab", 2.4 GHz
    // channel 6) and linked as the driver records a connection: the join, the access point's association
    // response, the link up.
    void Link()
    {
        // The OS's station adapter on port 0 binds the port to its BSS index.
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        Quiesce();
        ASSERT_NE(Port()->NetAdapter, nullptr);
        const uint8_t ap[6] = {0x02, 0x00, 0x00, 0x05, 0x95, 0x06};
        qzl_test::Associate(Adapter(), Port(), ap, "lab", 6, BAND_24G);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_NE(ReadOnce(Port()->ConnectionFlags) & PORT_CONN_CONNECTED, 0u);
        ASSERT_EQ(Port()->OpMode, 0u) << "a station";
        ASSERT_LT(Port()->BssIndex, 4u);
    }
    // The port's PHY mode as the PHY-mode change sets it (the MLME handler held, as its callers hold it).
    void SetPhyMode(UCHAR mode, ULONG i = 0)
    {
        {
            qzl_test::MachinesHeld held(Adapter());
            ASSERT_EQ(MlmeInfoSetPhyMode(Adapter(), Port(i), mode, TRUE), STATUS_SUCCESS);
        }
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(Port(i)->WirelessMode, mode);
    }
    // The firmware's link-quality event with a valid record for port 0's BSS index only: its signal
    // strength (dBm) and link rate (500 kb/s).
    void LinkQuality(int8_t rssi, uint16_t linkRate)
    {
        std::array<sim::fw::LinkQualityRecord, 4> records{};
        records.at(Port()->BssIndex) = {rssi, linkRate, true};
        Ram().Raise(sim::fw::LinkQualityEvent(sim::chip::Generation::Third, records));
        Quiesce();
        ASSERT_TRUE(qzl_test::Settle());
    }

    // A Wi-Fi Direct port on WDI port `portId` as the OS makes it: the Wi-Fi Direct device's creation,
    // then the OS's change of the port's operation mode (8 device, 16 group owner, 32 client). The
    // device mode makes it the control block's device port.
    PMP_PORT WifiDirectPort(uint16_t portId, ULONG mode, ULONG type)
    {
        EXPECT_EQ(os_.CreateWifiDirectDevice(device_, portId), STATUS_SUCCESS);
        return ChangeOperationMode(portId, mode, type);
    }
    // The OS's change of a port's operation mode (the driver's mode code: 2 station, 8 Wi-Fi Direct
    // device, 16 group owner, 32 client); the port takes `type`.
    PMP_PORT ChangeOperationMode(uint16_t portId, ULONG mode, ULONG type)
    {
        const uint32_t wdiMode = NdisWdiGetOpModeValue(Adapter(), mode);
        std::vector<uint8_t> value(4);
        for (int i = 0; i < 4; ++i) {
            value[i] = static_cast<uint8_t>(wdiMode >> (8 * i));
        }
        const kshim::host::WdiRequest r = Send(kshim::host::kWdiTaskChangeOperationMode, portId, 0x0D0D,
                                               kshim::host::WdiTlv(WDI_TLV_CURRENT_OPERATION_MODE, value));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        PMP_PORT port = Port(portId);
        EXPECT_NE(port, nullptr);
        if (port != nullptr) {
            EXPECT_EQ(ReadOnce(port->PortType), type);
        }
        Quiesce();
        kshim::host::WifiClearIndications();
        return port;
    }
    PMP_PORT WifiDirectDevicePort(uint16_t portId)
    {
        PMP_PORT port = WifiDirectPort(portId, 8, WFD_DEVICE);
        EXPECT_EQ(ReadOnce(Adapter()->P2pBlock->DevicePort), port);
        return port;
    }

    // The port's own station entry (the entry of its WLAN role), inserted when the port has none.
    PMAC_TABLE_ENTRY OwnEntry(ULONG i = 0)
    {
        PMP_PORT port = Port(i);
        PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
        if (own == nullptr) {
            const UCHAR peer[6] = {0x02, 0x42, 0x53, 0x53, 0x49, 0x44};
            own = MacTableInsertEntry(Adapter(), port, peer, TRUE);
            if (own != nullptr) {
                // The entry of the port's role, which the port's link gives (see Link); tests that need
                // the entry alone, without a link, make it here.
                own->Kind = GetWlanRoleType(port);
            }
        }
        return own;
    }

    // A task the OS has pending (recorded as the intake records it), to be finished by Finish.
    kshim::host::WdiRequest Pending(uint16_t messageId, uint32_t transactionId, uint16_t portId = 0)
    {
        kshim::host::WdiRequest r = Make(messageId, portId, transactionId);
        Record(r);
        return r;
    }
    // Releases the block if the task is still pending and completes the request.
    void Finish(const kshim::host::WdiRequest& r)
    {
        (void)WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
    }

    // The indications with this code (low 16 bits) seen since the last clear.
    static std::vector<WdiIndication> Seen(uint32_t code)
    {
        std::vector<WdiIndication> out;
        for (const WdiIndication& i : kshim::host::WifiIndications()) {
            if (i.code == static_cast<uint16_t>(code)) {
                out.push_back(i);
            }
        }
        return out;
    }
    // The codes of every indication seen since the last clear, in order.
    static std::vector<uint16_t> Codes()
    {
        std::vector<uint16_t> out;
        for (const WdiIndication& i : kshim::host::WifiIndications()) {
            out.push_back(i.code);
        }
        return out;
    }
};

// With the port's own station entry, which the association result and the link state need.
class OwnEntryTest : public IndTest {
protected:
    void SetUp() override
    {
        IndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(OwnEntry(), nullptr);
    }
};

}  // namespace wdiind_test
