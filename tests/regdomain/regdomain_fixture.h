// An adapter of a chosen chip for the regulatory domain, its state reached through the driver's own
// steps; the channel list read back as (channel, band, flags) rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "Common/qzevent_capability.h"
#include "Common/qzevent_handlers.h"
#include "Common/rlm.h"
#include "Common/rlm_domain.h"
#include "Common/rlm_sku.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "kshim/host/bus.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "shell/shell_fixture.h"

namespace regdomaintest {

struct Channel {
    int channel;
    int band;
    int flags;
    bool operator==(const Channel& o) const { return channel == o.channel && band == o.band && flags == o.flags; }
};
inline std::ostream& operator<<(std::ostream& os, const Channel& c)
{
    return os << "{" << c.channel << ", band " << c.band << ", flags " << c.flags << "}";
}

// Channels first..last every step, of one band and flags.
inline void AddRun(std::vector<Channel>& out, int band, int first, int last, int step, int flags)
{
    for (int c = first; c <= last; c += step) {
        out.push_back({c, band, flags});
    }
}

// The 16-bit key of a two-letter country: first letter x 256 + second letter.
inline uint16_t Key(const char* cc) { return static_cast<uint16_t>((static_cast<uint8_t>(cc[0]) << 8) | static_cast<uint8_t>(cc[1])); }

// The country codes of a space-separated text.
inline std::vector<std::string> Countries(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) {
        out.push_back(text.substr(i, 2));
    }
    return out;
}

// An adapter of a chosen chip made by the driver's own set-up on a network device (the shell
// fixture), with port 0 as the software control's set-up creates it: the configuration words the
// domain reads come from the device's registry through the driver's configuration read, the 6 GHz
// capability and the 2.4-GHz-only mark from the chip's capability events, the platform's regulatory
// data from the platform's methods through the driver's ACPI read, the 6 GHz power-limit text from the
// chip's file through the power-limit file load, and the country from the OS's private country request.
class RegDomainTest : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver

    void SetUp() override
    {
        shelltest::ShellTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(Chip(0x3602));
    }
    void TearDown() override
    {
        Release();
        shelltest::ShellTest::TearDown();
        if (!root_.empty()) {
            kshim::host::FilesSetRoot("");
            std::filesystem::remove_all(root_);
        }
    }

    // The configuration the rows were written against, where the registry's default differs:
    // "Country6GEn" 0 (the first-issue 6 GHz plans) and "Country59GEn" 0 (no 5.9 GHz).
    static constexpr std::pair<const char*, uint32_t> kPinned[] = {{"Country6GEn", 0}, {"Country59GEn", 0}};

    // Selects the chip on a fresh adapter (the previous one, its port, its registry values and its
    // platform methods with it, torn down as the test's end tears it down; the files written stay):
    // the device id as the hardware preparation reads it from the PCI configuration space, the chip's
    // table, port 0, the configuration read with `kPinned` stored (every other value at the registry's
    // default, the country "US"), and the chip's capability event with the 6 GHz band. The OS allows
    // the country to change (the private request's operation 4).
    void Chip(uint16_t deviceId)
    {
        if (chipSelected_) {
            Release();
            shelltest::ShellTest::TearDown();
            kshim::host::RegistryClear();
            shelltest::ShellTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        chipSelected_ = true;
        MP_ADAPTER* a = adapter_.get();
        a->DeviceId = deviceId;  // the configuration space's id, which the hardware preparation reads; no bus here
        HalRegisterChip(a);
        port0_ = CreateStationPort();
        ASSERT_NE(port0_, nullptr);
        for (const auto& [name, value] : kPinned) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
        ASSERT_NO_FATAL_FAILURE(Configure({}));
        ChipReports6Ghz(1);
        EXPECT_EQ(a->Only24G, 0) << "no 2.4-GHz-only report";
        EXPECT_EQ(a->RegistryBlock.Config_6G & 1u, 1u);
        // The lower device the platform's methods are evaluated through, which the PCI interface start
        // takes from the device stack (`QZCxPciInterfaceStart`); this fixture's device has no PCI bus.
        a->HifContext->NextLowerDevice = &lower_;
        std::vector<UCHAR> record(COUNTRY_RECORD_SIZE, 0);
        record[0] = 4;
        record[COUNTRY_RECORD_CHANGE_ALLOWED] = 1;
        ASSERT_EQ(Private(record), STATUS_SUCCESS);
        ASSERT_EQ(a->Ioctl.CountryChangeAllowed, 1);
    }

    // Stores these registry values beside those stored before on this adapter and runs the driver's
    // configuration read, which also sets the country of "CountryRegionString" again: a test changes
    // the country after it.
    void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(values));
    }

    // The directory the driver's files are read from (a temporary one of this test).
    void Files()
    {
        if (root_.empty()) {
            root_ = std::filesystem::temp_directory_path() / ("qzl_regdomain_" + std::to_string(::getpid()));
            kshim::host::FilesSetRoot(root_.string());
        }
    }

    // The chip's capability event: its 6 GHz record (1: the chip has the band).
    void ChipReports6Ghz(UCHAR sixGhz)
    {
        const UCHAR record[4] = {sixGhz, 0, 0, 0};
        nicCfgChipCap6GCap(adapter_.get(), record);
        EXPECT_EQ(adapter_->Cap.SixGCapable, sixGhz);
    }

    // The chip's NIC capability event: whether it works on 2.4 GHz only (its address left empty).
    void NicReports(UCHAR only24G)
    {
        UCHAR payload[NIC_CAP_PAYLOAD_LENGTH] = {};
        payload[NIC_CAP_OFFSET_ONLY_24G] = only24G;
        ProcessNicCapabilityEvent(adapter_.get(), payload, sizeof(payload));
        EXPECT_EQ(adapter_->Only24G, only24G);
    }

    // The platform's methods as the bus gives them (name, integer elements), then the driver's read of
    // them at bring-up (`SarGetSarPwrTbl`); methods not given are absent.
    void Platform(std::initializer_list<std::pair<const char*, std::vector<uint32_t>>> methods)
    {
        for (const auto& [name, elements] : methods) {
            kshim::host::AcpiMethodSet(name, elements);
        }
        EXPECT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);
    }

    // The regulatory method's 19 elements: the given ones at their places, 0 elsewhere.
    static std::vector<uint32_t> Qzcl(std::initializer_list<std::pair<size_t, uint32_t>> at)
    {
        std::vector<uint32_t> v(19, 0);
        for (const auto& [i, value] : at) {
            v.at(i) = value;
        }
        return v;
    }
    // The feature method naming these platform features (count at element 6, features from 8).
    static std::vector<uint32_t> Qzfg(std::initializer_list<uint32_t> features)
    {
        std::vector<uint32_t> v(8, 0);
        v[6] = static_cast<uint32_t>(features.size());
        v.insert(v.end(), features.begin(), features.end());
        return v;
    }

    // The OS's private country request with this record.
    NTSTATUS Private(std::vector<UCHAR>& record)
    {
        ULONG written = 0, needed = 0;
        return FuncCountry(adapter_.get(), nullptr, record.data(), static_cast<ULONG>(record.size()), &written, &needed);
    }

    // Sets the current country through the OS's private country request (operation 2), which derives
    // the domain for port 0: the channel plan, the channel list and the MLME's channel lists.
    void Country(const char* cc)
    {
        std::vector<UCHAR> record(COUNTRY_RECORD_SIZE, 0);
        record[0] = 2;
        record[4] = static_cast<UCHAR>(cc[1]);  // first letter in the high byte
        record[5] = static_cast<UCHAR>(cc[0]);
        EXPECT_EQ(Private(record), STATUS_SUCCESS) << cc;
        EXPECT_EQ(adapter_->WorkingCfg.CountryCode,
                  static_cast<USHORT>(static_cast<uint8_t>(cc[0]) | (static_cast<uint8_t>(cc[1]) << 8)));
    }

    // The chip's 6 GHz power-limit file ("FWBin" 0: files, not the firmware container), read by the
    // power-limit file load: the 6 GHz slot holds its text.
    void Load6GhzTable()
    {
        ASSERT_NO_FATAL_FAILURE(Configure({{"FWBin", 0}}));
        ASSERT_NE(adapter_->HalInfo.SkuFileName2, nullptr);
        Files();
        ASSERT_TRUE(kshim::host::FilesWrite(std::string("\\SystemRoot\\System32\\drivers\\") + adapter_->HalInfo.SkuFileName2,
                                            std::vector<uint8_t>(std::begin(table6g_), std::end(table6g_))));
        (void)skuTableReadSingleSkuFile(adapter_.get());
        ASSERT_NE(adapter_->SkuTables.Text[2], nullptr);
    }

    std::vector<Channel> Build(const char* cc)
    {
        Country(cc);
        EXPECT_EQ(adapter_->Country.PlanPtr, &adapter_->Country.Plan) << cc;
        return List();
    }

    std::vector<Channel> List() const
    {
        std::vector<Channel> out;
        for (unsigned i = 0; i < adapter_->Country.ChannelListCount; ++i) {
            const DOMAIN_CHANNEL_ENTRY& e = adapter_->Country.ChannelList[i];
            out.push_back({e.Channel, static_cast<int>(e.Band), e.Flags});
        }
        return out;
    }

    int UsedSlots() const
    {
        int n = 0;
        while (n < 12 && adapter_->Country.Plan.Subbands[n].Band != 0) {
            ++n;
        }
        return n;
    }

    // What the adapter loaded, released before it goes: the power-limit texts.
    void Release()
    {
        if (adapter_ != nullptr) {
            skuTableFreePowerTables(adapter_.get());
        }
    }

    MP_PORT* port0_ = nullptr;
    bool chipSelected_ = false;
    DEVICE_OBJECT lower_ = {};
    std::filesystem::path root_;
    UCHAR table6g_[16] = {'[', 'U', 'S', '0', 'D', ']'};
};

}  // namespace regdomaintest
