// The parameter records of the OS's connect, roam and start-AP tasks as the driver's task handlers
// take them (the lists the request's TLVs are parsed into). Each builder owns the storage its record's
// lists point to, starts from the defaults most tests use and has setters for what tests vary; Get()
// points the lists at the builder's own storage, so a copied builder gives a record of its own.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kshim/host/wifi_service.h"
#include "kshim/wditlv.h"

namespace qzl_test {

// The connect (or roam) task's parameters: one SSID, one authentication algorithm and one cipher,
// unicast and multicast; the connection settings all 0, no BSS entries, no disallowed BSSIDs.
class ConnectRecord {
public:
    ConnectRecord(const std::string& ssid, ULONG algorithm, ULONG cipher)
        : ssid_(ssid.begin(), ssid.end()), algorithm_(algorithm), cipher_(cipher)
    {
    }

    // The management-frame protection setting.
    ConnectRecord& Mfp(UCHAR enabled)
    {
        record_.Settings.MfpEnabled = enabled;
        return *this;
    }
    ConnectRecord& ExcludeUnencrypted(UCHAR exclude)
    {
        record_.Settings.ExcludeUnencrypted = exclude;
        return *this;
    }
    // The roam request byte and the roam trigger of the settings.
    ConnectRecord& Roam(UCHAR request, ULONG trigger)
    {
        record_.Settings.RoamRequest = request;
        record_.Settings.RoamTrigger = trigger;
        return *this;
    }
    // The final-settings byte of the settings.
    ConnectRecord& FinalSettings(UCHAR value)
    {
        record_.Settings.FinalSettings = value;
        return *this;
    }
    // No multicast cipher list (the OS may leave it empty).
    ConnectRecord& NoMulticast()
    {
        multicast_ = false;
        return *this;
    }
    ConnectRecord& Entries(std::vector<WDI_CONNECT_BSS_ENTRY> entries)
    {
        entries_ = std::move(entries);
        return *this;
    }
    // The disallowed BSSIDs; the list is present when it names any.
    ConnectRecord& Disallowed(std::vector<WDI_MAC_ADDRESS> bssids)
    {
        disallowed_ = std::move(bssids);
        return *this;
    }

    WDI_CONNECT_PARAMETERS* Get()
    {
        ssidArray_ = WDI_BYTE_ARRAY{static_cast<ULONG>(ssid_.size()), ssid_.data(), 0};
        record_.SsidList = WDI_SSID_LIST{1, &ssidArray_, 0};
        record_.AuthAlgorithms = WDI_U32_LIST{1, &algorithm_, 0};
        record_.UnicastCiphers = WDI_U32_LIST{1, &cipher_, 0};
        record_.MulticastCiphers = multicast_ ? WDI_U32_LIST{1, &cipher_, 0} : WDI_U32_LIST{};
        record_.BssEntries = WDI_CONNECT_BSS_ENTRY_LIST{static_cast<ULONG>(entries_.size()), entries_.data(), 0};
        if (disallowed_.empty()) {
            record_.Presence &= ~WDI_CONNECT_PRESENT_DISALLOWED;
            record_.DisallowedBssids = WDI_MAC_ADDRESS_LIST{};
        } else {
            record_.Presence |= WDI_CONNECT_PRESENT_DISALLOWED;
            record_.DisallowedBssids =
                WDI_MAC_ADDRESS_LIST{static_cast<ULONG>(disallowed_.size()), disallowed_.data(), 0};
        }
        return &record_;
    }

private:
    WDI_CONNECT_PARAMETERS record_{};
    std::vector<UCHAR> ssid_;
    WDI_BYTE_ARRAY ssidArray_{};
    ULONG algorithm_;
    ULONG cipher_;
    bool multicast_ = true;
    std::vector<WDI_CONNECT_BSS_ENTRY> entries_;
    std::vector<WDI_MAC_ADDRESS> disallowed_;
};

// The start-AP task's parameters: the SSID, the channel the OS asks for, beacon period 100, DTIM
// period 1, WPA2-PSK with CCMP (unicast and multicast).
class StartApRecord {
public:
    StartApRecord(const std::string& ssid, UCHAR channel)
    {
        record_.SsidLength = static_cast<ULONG>(ssid.size());
        std::memcpy(record_.Ssid, ssid.data(), ssid.size() < sizeof(record_.Ssid) ? ssid.size() : sizeof(record_.Ssid));
        record_.BeaconPeriod = 100;
        record_.DtimPeriod = 1;
        record_.Presence = WDI_START_AP_PRESENT_CHANNEL;
        record_.Channel = channel;
    }

    StartApRecord& BeaconPeriod(ULONG period)
    {
        record_.BeaconPeriod = period;
        return *this;
    }
    // No algorithm or cipher lists (the OS may leave them out).
    StartApRecord& NoAlgorithms()
    {
        algorithms_ = false;
        return *this;
    }

    WDI_START_AP_PARAMETERS& Get()
    {
        if (algorithms_) {
            record_.AuthAlgorithms = WDI_U32_LIST{1, &algorithm_, 0};
            record_.UnicastCiphers = WDI_U32_LIST{1, &cipher_, 0};
            record_.MulticastCiphers = WDI_U32_LIST{1, &cipher_, 0};
        } else {
            record_.AuthAlgorithms = record_.UnicastCiphers = record_.MulticastCiphers = WDI_U32_LIST{};
        }
        return record_;
    }

private:
    WDI_START_AP_PARAMETERS record_{};
    ULONG algorithm_ = kshim::host::kWdiAuthRsnaPsk;
    ULONG cipher_ = kshim::host::kWdiCipherCcmp;
    bool algorithms_ = true;
};

}  // namespace qzl_test
