// The transmit-descriptor writers of the three generations against fields read back bit by bit,
// the receive-descriptor parsers' group and header arithmetic, the older chip's receive-vector
// group and the receive rate before the network is active, on an adapter block with its
// configuration read and port 0 created as the bring-up's software control set-up creates it, the
// other ports as the OS creates them; the chip is the one the chip selection initialises (its
// descriptor and its operations), the chip's capabilities the ones its firmware's capability answer
// gives. The fixed-rate override runs on a started second-generation device, its rate set by the
// OS's private fixed-rate request.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/cnm.h"
#include "Common/nic_uni_cmd_event.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_scan.h"
#include "Common/qzevent_capability.h"
#include "ctrl/private_request_fixture.h"
#include "hal/chips/qz3404.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3503.h"
#include "hal/chips/qz3601.h"
#include "hal/chips/qz3602.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_desc.h"
#include "hal/common/phy_cfg.h"
#include "kshim/host/registry.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "shell/shell_fixture.h"

namespace {

enum Writer { kV1, k2x, k3x };

struct Field {
    ULONG word, first, last, value;
};

void Expect(const std::array<UCHAR, 32>& d, std::initializer_list<Field> fields, const char* what)
{
    for (const Field& f : fields) {
        EXPECT_EQ(TxdGetField(d.data(), f.word, f.first, f.last), f.value)
            << what << ": DW" << f.word << " bits " << f.first << "-" << f.last;
    }
}

class Descriptors : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        // The installation's configuration at its defaults, then port 0 as the software control's
        // set-up creates it: a station port without a BSS slot.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(NdisCommonInitializeSWCtrl(adapter_.get(), nullptr), STATUS_SUCCESS);
        threadsStarted_ = true;
        port_ = adapter_->PortList[0];
        ASSERT_NE(port_, nullptr);
        ASSERT_EQ(port_->PortType, static_cast<ULONG>(EXTSTA));
        ASSERT_EQ(port_->BssIndex, 0xFF);
    }

    // The chip of this chip code as the chip selection initialises it: its descriptor (the chip code,
    // PHY configuration layout 2) and its table of operations.
    void Chip(USHORT code)
    {
        MP_ADAPTER* a = adapter_.get();
        switch (code) {
        case 0x3404: QZ3404ChipInit(a); break;
        case 0x3501: QZ3501ChipInit(a); break;
        case 0x3502: QZ3502ChipInit(a); break;
        case 0x3503: QZ3503ChipInit(a); break;
        case 0x3601: QZ3601ChipInit(a); break;
        case 0x3602: QZ3602ChipInit(a); break;
        default: FAIL() << "no chip 0x" << std::hex << code;
        }
        ASSERT_EQ(a->HalInfo.ChipCode, code);
        ASSERT_EQ(a->HalInfo.PhyCfgLayout, PHY_CFG_LAYOUT_2);
    }

    // The firmware's PHY capability answer: `streams` spatial streams (the adapter's antenna path
    // takes them) and the transmit path mask.
    void PhyCapability(UCHAR streams, UCHAR pathMask)
    {
        UCHAR value[CHIP_CAP_PHY_LENGTH] = {};
        value[CHIP_CAP_PHY_STREAMS] = streams;
        value[CHIP_CAP_PHY_PATH] = pathMask;
        nicCfgChipCapPhyCap(adapter_.get(), value);
    }

    // The installation's country ("CountryRegionString"), taken by the configuration read.
    void Country(const char* letters, USHORT code)
    {
        kshim::host::RegistrySetString("@device", "CountryRegionString", letters);
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->Country.RegCountryCode, code);
    }

    // The firmware's DBDC control event: each slot of `mask` in use is on the band index its two bits
    // of `bands` give.
    void DbdcBands(UCHAR mask, USHORT bands)
    {
        std::array<UCHAR, UNI_EVENT_TLV_OFFSET + 8> event{};
        PUCHAR tlv = event.data() + UNI_EVENT_TLV_OFFSET;
        tlv[2] = 8;  // tag 0, 8 bytes
        tlv[4] = 1;  // DBDC on
        tlv[5] = mask;
        tlv[6] = static_cast<UCHAR>(bands);
        tlv[7] = static_cast<UCHAR>(bands >> 8);
        nicUniEventDbdcCtrl(adapter_.get(), event.data(), static_cast<ULONG>(event.size()));
    }

    // A frame of the given type/subtype from port 0. The frame information is the writers' argument,
    // not a state of the driver: each of its callers (the station's, the access point's and the
    // management hard transmit) declares it on its stack, sets its members one by one from the frame
    // at hand and hands it to the writer at once; no routine of the driver builds it for another. The
    // tests here and below do what a caller does and set its members for the frame each row describes
    // (a started device's frames, whose information the hard transmit sets, are traffic_test's and
    // submit_test's).
    TX_FRAME_INFO Frame(USHORT type, USHORT subtype, USHORT length = 100)
    {
        TX_FRAME_INFO info{};
        info.Length = length;
        info.HeaderLength = 24;
        info.FrameType = type;
        info.FrameSubtype = subtype;
        info.Port = port_;
        info.Ack = 1;
        info.Queue = 1;
        return info;
    }

    std::array<UCHAR, 32> Write(Writer w, TX_FRAME_INFO info)
    {
        std::array<UCHAR, 32> d;
        d.fill(0xA5);
        switch (w) {
        case kV1:
            Chip(0x3404);
            XmitWriteTxDv1(adapter_.get(), d.data(), &info);
            break;
        case k2x:
            if (adapter_->HalInfo.ChipCode < 0x3501 || adapter_->HalInfo.ChipCode > 0x3503) {
                Chip(0x3502);
            }
            AsicArvel2xXmitWriteTxD(adapter_.get(), d.data(), &info);
            break;
        case k3x:
            if (adapter_->HalInfo.ChipCode != 0x3601 && adapter_->HalInfo.ChipCode != 0x3602) {
                Chip(0x3602);
            }
            AsicArvel3xXmitWriteTxD(adapter_.get(), d.data(), &info);
            break;
        }
        return d;
    }

    PMP_PORT port_ = nullptr;
};

TEST_F(Descriptors, ManagementFrameHeaderLengthPerLayout)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO mgmt = Frame(0, 13, 24);
    mgmt.MgmtLayout = 1;
    mgmt.FwQueue = 1;
    Expect(Write(k2x, mgmt), {{0, 0, 15, 56}, {0, 24, 24, 1}, {1, 11, 15, 12}, {1, 16, 17, 2}, {1, 31, 31, 1},
                              {2, 0, 3, 13}, {2, 4, 5, 0}},
           "Arvel2x");
    Expect(Write(kV1, mgmt), {{0, 0, 15, 56}, {0, 31, 31, 1}, {1, 8, 12, 24}, {1, 13, 14, 2}, {1, 15, 15, 1},
                              {1, 24, 25, 2}, {2, 0, 3, 13}},
           "older");
    Expect(Write(k3x, mgmt), {{0, 0, 15, 56}, {1, 14, 15, 2}, {1, 16, 20, 12}, {1, 21, 24, 0}, {2, 0, 3, 13},
                              {6, 3, 3, 1}, {6, 4, 9, 1}},
           "Arvel3x");
}

TEST_F(Descriptors, AcknowledgementAndGroupBits)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO data = Frame(2, 0);
    data.Ack = 0;
    Expect(Write(kV1, data), {{3, 0, 0, 0}}, "older data without ack");
    Expect(Write(k2x, data), {{3, 0, 0, 0}}, "Arvel2x data without ack");
    Expect(Write(k3x, data), {{3, 0, 0, 0}, {3, 4, 4, 0}, {6, 2, 2, 1}}, "Arvel3x unicast");
    TX_FRAME_INFO ctrl = Frame(1, 8);
    ctrl.Ack = 0;
    Expect(Write(kV1, ctrl), {{3, 0, 0, 1}}, "older control frame without ack");
    data.GroupAddressed = 1;
    Expect(Write(k3x, data), {{3, 0, 0, 1}, {3, 4, 4, 1}, {6, 2, 2, 0}}, "Arvel3x group");
    Expect(Write(k2x, data), {{2, 10, 10, 1}}, "Arvel2x group");
    data.Protection = 4;
    Expect(Write(kV1, data), {{3, 1, 1, 1}}, "older protected");
}

TEST_F(Descriptors, ProbeResponsesOnTheThirdGeneration)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO probe = Frame(0, 5);
    probe.MgmtLayout = 1;
    Expect(Write(k3x, probe), {{1, 0, 11, 19}, {3, 11, 15, 2}}, "WLAN index 0");
    probe.WlanIndex = 7;
    probe.Queue = 7;
    Expect(Write(k3x, probe), {{1, 0, 11, 7}, {3, 11, 15, 2}}, "WLAN index 7");
    TX_FRAME_INFO beacon = Frame(0, 8);
    beacon.Queue = 7;
    Expect(Write(k3x, beacon), {{3, 11, 15, 7}}, "queue 7");
    Expect(Write(k2x, beacon), {{3, 11, 15, 7}}, "Arvel2x queue 7");
    Expect(Write(kV1, beacon), {{3, 11, 15, 15}}, "older queue 7");
    beacon.Queue = 4;
    Expect(Write(kV1, beacon), {{3, 11, 15, 30}}, "older other queue");
}

struct PacketIdCase {
    USHORT type, subtype;
    UCHAR icmp;
    Writer writer;
    bool carried;
};

TEST_F(Descriptors, PacketIdRule)
{
    const PacketIdCase cases[] = {
        {0, 8, 0, kV1, false}, {0, 8, 0, k2x, false}, {0, 8, 0, k3x, false}, {0, 4, 0, k2x, false},
        {0, 5, 0, k3x, false}, {0, 9, 0, kV1, true},  {0, 9, 0, k2x, true},  {0, 13, 0, k3x, true},
        {2, 0, 1, k3x, true},  {2, 0, 1, k2x, false}, {2, 0, 0, k3x, false}, {1, 8, 0, kV1, false},
    };
    for (const PacketIdCase& c : cases) {
        // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
        TX_FRAME_INFO info = Frame(c.type, c.subtype);
        info.PacketId = 5;
        info.IcmpEcho = c.icmp;
        auto d = Write(c.writer, info);
        const ULONG expected = c.carried ? 5u | (3u << 9) : 0u;
        EXPECT_EQ(TxdGetWord(d.data(), 5), expected)
            << "type " << c.type << " subtype " << c.subtype << " icmp " << int(c.icmp) << " writer " << c.writer;
    }
}

TEST_F(Descriptors, DataWithoutStationEntryIsNotAggregated)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO data = Frame(2, 8);
    data.Tid = 5;
    Expect(Write(kV1, data), {{5, 9, 9, 1}, {7, 30, 30, 0}, {1, 21, 23, 5}, {7, 20, 21, 2}, {7, 16, 19, 8}}, "older");
    Expect(Write(k2x, data), {{5, 10, 10, 1}, {7, 10, 10, 0}, {1, 20, 22, 5}}, "Arvel2x");
    Expect(Write(k3x, data), {{5, 10, 10, 1}, {3, 5, 5, 0}, {1, 21, 24, 5}}, "Arvel3x");
}

// A QoS data frame whose 26-byte header is followed by 2 bytes of padding: every writer gives the
// header in 2-byte units (13) and marks the padding (older DW1 bit 17, Arvel2x DW1 bit 18, Arvel3x
// DW2 bits 10-11 = 1); without padding the mark stays clear.
TEST_F(Descriptors, HeaderPaddingAfterAQosControlField)
{
    for (const UCHAR padding : {UCHAR{2}, UCHAR{0}}) {
        // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
        TX_FRAME_INFO qos = Frame(2, 8);
        qos.HeaderLength = 26;
        qos.HeaderPadding = padding;
        const ULONG mark = padding != 0 ? 1 : 0;
        Expect(Write(kV1, qos), {{1, 8, 12, 13}, {1, 17, 17, mark}}, "older");
        Expect(Write(k2x, qos), {{1, 11, 15, 13}, {1, 18, 18, mark}}, "Arvel2x");
        Expect(Write(k3x, qos), {{1, 16, 20, 13}, {2, 10, 11, mark}}, "Arvel3x");
    }
}

TEST_F(Descriptors, FixedRateFramesGetTheLowestOfdmRate)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO eapol = Frame(2, 8);
    eapol.Eapol = 1;
    Expect(Write(kV1, eapol), {{2, 29, 29, 0}, {2, 31, 31, 1}, {6, 16, 21, 0x0B}, {6, 22, 24, 1}, {6, 31, 31, 0}},
           "older data");
    TX_FRAME_INFO arp = Frame(0, 13);
    arp.MgmtLayout = 1;
    Expect(Write(kV1, arp), {{2, 29, 29, 1}, {2, 31, 31, 1}}, "older management");
    Expect(Write(k2x, arp), {{2, 30, 30, 0}, {2, 31, 31, 1}, {3, 28, 28, 1}, {6, 16, 21, 0x0B}, {6, 22, 25, 1}},
           "Arvel2x management");
    Expect(Write(k2x, eapol), {{3, 28, 28, 0}}, "Arvel2x data");
    Expect(Write(k3x, eapol), {{1, 31, 31, 1}, {3, 28, 28, 1}, {6, 16, 21, 1}, {6, 22, 25, 8}}, "Arvel3x");
    TX_FRAME_INFO ping = Frame(2, 8);
    ping.IcmpEcho = 1;
    Expect(Write(k3x, ping), {{1, 31, 31, 0}}, "ICMP echo without IcmpFixRate");
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"IcmpFixRate", 1}}));
    Expect(Write(k3x, ping), {{1, 31, 31, 1}, {3, 28, 28, 1}}, "ICMP echo with IcmpFixRate");
}

TEST_F(Descriptors, OfdmRateCodesOfTheSignalField)
{
    const UCHAR codes[8] = {0x0B, 0x0F, 0x0A, 0x0E, 0x09, 0x0D, 0x08, 0x0C};
    for (ULONG mcs = 0; mcs < 8; ++mcs) {
        EXPECT_EQ(TxdOfdmRateCode(mcs), codes[mcs]) << mcs;
    }
    EXPECT_EQ(TxdOfdmRateCode(9), 0x0C);
}

// Descriptors on a started second-generation device: the fixed rate as the OS's private fixed-rate
// request sets it (the request keeps it in port 0's PHY configuration word, layout 2), read by the three
// generations' writers, and the transmit paths in use as the set-up after the firmware download takes
// them.
class StartedDescriptors : public ctrltest::PrivateRequestTest {
protected:
    // The request's 40-byte record: enable 1, PHY mode, bandwidth, rate index, streams, short GI,
    // STBC (LDPC off).
    void SetFixedRate(ULONG mode, ULONG rate, ULONG bandwidth, ULONG shortGi, ULONG stbc, ULONG streams)
    {
        ctrltest::Bytes record(40, 0);
        ctrltest::Put32(record, 0, 1);
        ctrltest::Put32(record, 4, mode);
        ctrltest::Put32(record, 8, bandwidth);
        ctrltest::Put32(record, 12, rate);
        ctrltest::Put32(record, 16, streams);
        ctrltest::Put32(record, 20, shortGi);
        ctrltest::Put32(record, 28, stbc);
        kshim::host::DeviceControlRequest r = Request(0xFFFCF00F, record);
        ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    }

    // A started device's QoS data frame on port 0: the writer's argument, as for Frame above.
    TX_FRAME_INFO Data()
    {
        TX_FRAME_INFO info{};
        info.Length = 100;
        info.HeaderLength = 24;
        info.FrameType = 2;
        info.FrameSubtype = 8;
        info.Port = Adapter()->PortList[0];
        info.Ack = 1;
        info.Queue = 1;
        return info;
    }

    std::array<UCHAR, 32> Write(Writer w, TX_FRAME_INFO info)
    {
        std::array<UCHAR, 32> d;
        d.fill(0xA5);
        switch (w) {
        case kV1: XmitWriteTxDv1(Adapter(), d.data(), &info); break;
        case k2x: AsicArvel2xXmitWriteTxD(Adapter(), d.data(), &info); break;
        case k3x: AsicArvel3xXmitWriteTxD(Adapter(), d.data(), &info); break;
        }
        return d;
    }
};

// One transmit path on a started 3502: the set-up after the firmware download takes the transmit
// paths in use from the chip's path mask at start; a later PHY capability answer of one stream with
// path mask 0x4 gives the antenna field 1 when the paths in use have bit 2 or 3 (0x6), else 0 (0x3).
TEST_F(StartedDescriptors, Arvel2xAntennaRuleOfOnePath)
{
    struct Row {
        UCHAR maskAtStart;
        ULONG field;
    } rows[] = {{0x6, 1}, {0x3, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "path mask at start 0x" << std::hex << int(r.maskAtStart));
        Down();
        AddDevice(0x3502);
        ASSERT_FALSE(HasFatalFailure());
        Ram().Settings().capabilities.phyPath = r.maskAtStart;
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        Quiesce();
        ASSERT_EQ(Adapter()->Cap.TxPathSetting, r.maskAtStart);
        UCHAR value[CHIP_CAP_PHY_LENGTH] = {};
        value[CHIP_CAP_PHY_STREAMS] = 1;
        value[CHIP_CAP_PHY_PATH] = 0x4;
        nicCfgChipCapPhyCap(Adapter(), value);
        ASSERT_EQ(Adapter()->AntennaPath & 0xF0, 0x10);
        TX_FRAME_INFO data = Data();  // the writer's argument (see Data)
        data.FrameSubtype = 0;
        Expect(Write(k2x, data), {{7, 11, 15, r.field}}, "one transmit path");
    }
}

TEST_F(StartedDescriptors, FixedRateOverride)
{
    Up(0x3502);
    const MP_PORT* port0 = Adapter()->PortList[0];
    ASSERT_NE(port0, nullptr);
    ASSERT_EQ(Adapter()->HalInfo.PhyCfgLayout, PHY_CFG_LAYOUT_2);
    // Layout 2: MCS bits 0-6, bandwidth 7-9, short GI 10, STBC 11, mode 14-16, streams 17-18.
    auto cfg = [](ULONG mode, ULONG mcs, ULONG bw, ULONG sgi, ULONG stbc, ULONG nss) {
        return mcs | (bw << 7) | (sgi << 10) | (stbc << 11) | (mode << 14) | (nss << 17);
    };
    ASSERT_NO_FATAL_FAILURE(SetFixedRate(1, 9, 0, 0, 0, 0));  // OFDM, rate index 9 (beyond 7: kept)
    ASSERT_EQ(port0->FixedRateEnable, 1);
    ASSERT_EQ(port0->FixedRatePhyCfg, cfg(1, 9, 0, 0, 0, 0));
    TX_FRAME_INFO data = Data();
    Expect(Write(kV1, data), {{6, 16, 21, 0x0C}, {6, 22, 24, 1}, {2, 31, 31, 1}}, "OFDM MCS 9");
    ASSERT_NO_FATAL_FAILURE(SetFixedRate(1, 3, 0, 0, 0, 0));
    ASSERT_EQ(port0->FixedRatePhyCfg, cfg(1, 3, 0, 0, 0, 0));
    Expect(Write(kV1, data), {{6, 16, 21, 0x0E}}, "OFDM 18 Mb/s");
    // HT mixed MCS 7, 40 MHz, short GI, STBC: the request gives STBC its one stream.
    ASSERT_NO_FATAL_FAILURE(SetFixedRate(2, 7, 1, 1, 1, 0));
    ASSERT_EQ(port0->FixedRatePhyCfg, cfg(2, 7, 1, 1, 1, 1));
    Expect(Write(kV1, data),
           {{6, 16, 21, 7}, {6, 22, 24, 2}, {6, 0, 2, 1}, {6, 30, 30, 1}, {6, 27, 27, 1}, {6, 25, 26, 1}}, "older HT");
    Expect(Write(k2x, data), {{2, 30, 30, 0}, {2, 31, 31, 1}, {6, 16, 21, 7}, {6, 22, 25, 2}, {6, 0, 2, 1},
                              {6, 14, 15, 1}, {6, 29, 29, 1}, {6, 26, 28, 1}},
           "Arvel2x HT");
    // The override comes last: it replaces a fixed-rate frame's rate.
    TX_FRAME_INFO eapol = Data();  // the writer's argument (see Data)
    eapol.Eapol = 1;
    ASSERT_NO_FATAL_FAILURE(SetFixedRate(4, 2, 3, 0, 0, 0));  // VHT MCS 2, 160 MHz
    ASSERT_EQ(port0->FixedRatePhyCfg, cfg(4, 2, 3, 0, 0, 0));
    Expect(Write(k3x, eapol), {{1, 31, 31, 1}, {6, 16, 21, 0}, {6, 22, 25, 3}}, "Arvel3x");
    Expect(Write(k2x, eapol), {{6, 16, 21, 2}, {6, 22, 25, 4}}, "Arvel2x fixed-rate frame");
}

struct QueueCase {
    ULONG portType;
    UCHAR group;
    USHORT type;
    USHORT chip;
    ULONG queue;
};

// Without multi-channel concurrency, which only a started device's group owner brings (dequeue_test's
// ConcurrentQueues; the driver does not start a 3503, so its rows here are without it).
TEST_F(Descriptors, Arvel2xQueueRule)
{
    const QueueCase cases[] = {
        {WFD_GO, 1, 2, 0x3502, 1},     {WFD_GO, 1, 0, 0x3502, 3},     {EXTSTA, 1, 2, 0x3502, 3},
        {WFD_CLIENT, 0, 2, 0x3501, 3}, {WFD_CLIENT, 0, 0, 0x3503, 3}, {WFD_GO, 0, 2, 0x3503, 3},
        {WFD_GO, 1, 2, 0x3503, 1},
    };
    // Ports of the Wi-Fi Direct kinds beside the station port 0, as the OS makes them.
    MP_PORT* client = CreatePort(1, 32);
    MP_PORT* go = CreatePort(2, 16);
    ASSERT_EQ(adapter_->MccActive, 0);
    for (const QueueCase& c : cases) {
        Chip(c.chip);
        // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
        TX_FRAME_INFO info = Frame(c.type, 0);
        info.Port = c.portType == WFD_GO ? go : c.portType == WFD_CLIENT ? client : port_;
        ASSERT_EQ(info.Port->PortType, c.portType);
        info.Queue = 3;
        info.GroupAddressed = c.group;
        auto d = Write(k2x, info);
        EXPECT_EQ(TxdGetField(d.data(), 0, 25, 31), c.queue)
            << "port " << c.portType << " group " << int(c.group) << " type " << c.type;
    }
}

TEST_F(Descriptors, Arvel2xAntennaRule)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO data = Frame(2, 0);
    ASSERT_NO_FATAL_FAILURE(Country("US", 0x5355));
    ASSERT_EQ(adapter_->RegistryBlock.Ra1ss1t6g, 1u) << "\"Ra1ss1t6g\" at its default";
    PhyCapability(2, 0);
    ASSERT_EQ(adapter_->AntennaPath & 0xF0, 0x20);
    // Port 0 has no band before a join: not 6 GHz. The US 6 GHz row runs on a 3502 the join left on
    // 6 GHz (traffic_test's TrafficSixGhz).
    ASSERT_EQ(port_->Channel.Band, 0);
    Chip(0x3502);
    Expect(Write(k2x, data), {{7, 11, 15, 24}}, "US on 3502, not on 6 GHz");
    ASSERT_NO_FATAL_FAILURE(Country("DE", 0x4544));
    PhyCapability(2, 0);
    Expect(Write(k2x, data), {{7, 11, 15, 24}}, "another country");
    // One transmit path: the chip's path mask against the transmit paths in use, which the
    // second generation's set-up after the firmware download takes (a started device's test); before
    // it none are in use.
    PhyCapability(1, 0x4);
    ASSERT_EQ(adapter_->AntennaPath & 0xF0, 0x10);
    ASSERT_EQ(adapter_->Cap.TxPathSetting, 0);
    Expect(Write(k2x, data), {{7, 11, 15, 0}}, "path mask with bit 2, no transmit path in use yet");
    PhyCapability(3, 0x4);
    ASSERT_EQ(adapter_->AntennaPath & 0xF0, 0x30);
    Expect(Write(k2x, data), {{7, 11, 15, 0}}, "other value");
}

TEST_F(Descriptors, Arvel3xQueueBandAndOwnAddress)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO data = Frame(2, 0);
    data.OwnMacIndex = 9;
    // Port 0 has no band before a join (0), which 3602 does not take for 2.4 GHz. The band a join
    // leaves (2.4 GHz: 0, 5 GHz: 1) is seen on the air of a started device (traffic_test's
    // TheBandFieldIsTheJoinsBand).
    ASSERT_EQ(port_->Channel.Band, 0);
    Chip(0x3602);
    Expect(Write(k3x, data), {{1, 12, 13, 1}, {1, 25, 30, 0}}, "no band yet, no BSS slot");
    Chip(0x3601);
    Expect(Write(k3x, data), {{1, 12, 13, 0}}, "3601: no BSS slot, no band index of its own");
    Chip(0x3602);
    // Port 0 bound to its firmware BSS slot, which the firmware then puts on band 1.
    PBSS_INDEX_SLOT slot = cnmInitAndGetBssIndexForPort(adapter_.get(), port_, 0, FALSE);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(port_->BssIndex, 0);
    DbdcBands(0x01, 0x0001);
    ASSERT_EQ(slot->BandIndex, 1);
    Expect(Write(k3x, data), {{1, 12, 13, 1}, {1, 25, 30, 9}}, "3602: the port's band, not the slot's; with a slot");
    Chip(0x3601);
    Expect(Write(k3x, data), {{1, 12, 13, 1}}, "3601: the slot's band index");
    // On 3602 a port's frames carry its own band: a client that followed its group owner's channel
    // switch to channel 36.
    Chip(0x3602);
    MP_PORT* client = CreatePort(1, 32);
    BSS_ENTRY owner{};
    const UCHAR channelSwitch[3] = {1, 36, 2};  // mode, new channel, count
    const UCHAR noSecondary[2] = {0xFF, 0};
    PeerP2pBeaconCSABackup(adapter_.get(), client, &owner, channelSwitch, noSecondary, 0);
    ASSERT_EQ(client->Channel.Band, BAND_5G);
    TX_FRAME_INFO fromClient = Frame(2, 0);
    fromClient.Port = client;
    Expect(Write(k3x, fromClient), {{1, 12, 13, 1}}, "3602: the client's own band");
    Chip(0x3601);
    // The Wi-Fi Direct device port is bound to the device slot 4, whose band index no one sets (the
    // firmware's DBDC event covers slots 0-3, a role slot's binding marks it without band): its
    // frames carry band index 0, even beside a group owner the firmware put on band 1.
    MP_PORT* device = CreatePort(2, 8);
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    ASSERT_EQ(device->BssIndex, 4);
    ASSERT_EQ(adapter_->BssIndexSlots[4].BandIndex, 0);
    // The group owner, bound by the change of its operation mode to the next free slot, which the
    // firmware puts on band 1.
    MP_PORT* go = CreatePort(3, 16);
    ASSERT_EQ(go->PortType, static_cast<ULONG>(WFD_GO));
    PBSS_INDEX_SLOT goSlot = GetBssIndexSlotByPort(adapter_.get(), go);
    ASSERT_NE(goSlot, nullptr);
    ASSERT_LT(go->BssIndex, 4);
    DbdcBands(static_cast<UCHAR>(1u << go->BssIndex), static_cast<USHORT>(1u << (2 * go->BssIndex)));
    ASSERT_EQ(goSlot->BandIndex, 1);
    data.Port = device;
    Expect(Write(k3x, data), {{1, 12, 13, 0}, {0, 25, 31, 0x11}}, "device port");
}

TEST_F(Descriptors, Arvel3xPowerSavingBit)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO eapol = Frame(2, 8);
    eapol.Eapol = 1;
    Chip(0x3602);
    Expect(Write(k3x, eapol), {{2, 9, 9, 0}}, "feature off");
    ASSERT_EQ(adapter_->RegistryBlock.BatteryLifeImprove, 1) << "\"BatteryLifeImprove\" at its default";
    // "LowPowerEnable" 2: the chip's low-power set-up takes the firmware-ownership mode.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"LowPowerEnable", 2}}));
    AsicArvel3xLowPowerEnableInit(adapter_.get());
    ASSERT_EQ(adapter_->LowPower.LowPowerMode, 1);
    Expect(Write(k3x, eapol), {{2, 9, 9, 1}, {7, 13, 13, 0}}, "3602");
    Chip(0x3601);
    Expect(Write(k3x, eapol), {{2, 9, 9, 0}, {7, 13, 13, 1}}, "3601");
    eapol.Port = CreatePort(1, 16);
    Expect(Write(k3x, eapol), {{7, 13, 13, 0}}, "group owner");
    TX_FRAME_INFO ping = Frame(2, 8);
    ping.IcmpEcho = 1;
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"IcmpFixRate", 1}}));
    Expect(Write(k3x, ping), {{7, 13, 13, 1}}, "ICMP echo");
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SigmaEn", 1}}));
    Expect(Write(k3x, ping), {{7, 13, 13, 0}}, "ICMP echo while SigmaEn bit 0");
}

TEST_F(Descriptors, DispatchAndSkip)
{
    // The descriptor writer's argument (see Frame), filled for the frame of this test as its caller does.
    TX_FRAME_INFO data = Frame(2, 0);
    std::array<UCHAR, 32> d;
    d.fill(0xA5);
    Chip(0x3404);
    XmitWriteTxD(adapter_.get(), d.data(), &data);
    EXPECT_EQ(TxdGetField(d.data(), 1, 15, 15), 1u) << "the older layout without a chip writer";
    Chip(0x3602);
    ASSERT_EQ(adapter_->HalOps.XmitWriteTxD, AsicArvel3xXmitWriteTxD);
    XmitWriteTxD(adapter_.get(), d.data(), &data);
    EXPECT_EQ(TxdGetField(d.data(), 6, 4, 9), 1u) << "the chip's writer";
    data.SkipDescriptor = 1;
    d.fill(0xA5);
    XmitWriteTxDv1(adapter_.get(), d.data(), &data);
    for (UCHAR b : d) {
        EXPECT_EQ(b, 0xA5);
    }
}

// ---- receive descriptors ------------------------------------------------------------------------------
// A receive buffer and its record, as the receive ring hands them to the parsers: the buffer's address
// and size are the record's from its pool, the received length the ring's report for the slot (the
// parsers' argument, set by the ring service just before it hands the record on).
struct RxBuffer {
    explicit RxBuffer(ULONG size) : bytes(size, 0) {}
    PRX_DMAQ_DESC Record()
    {
        record = RX_DMAQ_DESC{};
        record.BufferVa = bytes.data();
        record.BufferSize = static_cast<ULONG>(bytes.size());
        return &record;
    }
    void Word(ULONG w, ULONG v) { TxdSetWord(bytes.data(), w, v); }
    std::vector<UCHAR> bytes;
    RX_DMAQ_DESC record{};
};

struct ParseCase {
    UCHAR gen;
    ULONG flagWord, flags;   // group flags
    ULONG offsetWord, offsetBits;
    ULONG frameOffset;       // where the 802.11 header starts
    long g1, g2, g3, g5;     // expected group offsets, -1 absent
};

TEST_F(Descriptors, ParsersFindGroupsHeaderAndLength)
{
    const ParseCase cases[] = {
        // older: base 16; group 4 (bit 28) 16, 1 (25) 16, 2 (26) 8, 3 (27) 24; 2 bytes when DW1 bit 22
        {DESC_GEN_OLDER, 0, 0, 1, 0, 16, -1, -1, -1, -1},
        {DESC_GEN_OLDER, 0, 0xFu << 25, 1, 1u << 22, 16 + 64 + 2, 32, -1, 56, -1},
        // Arvel2x: base 24; group 4 (bit 14) 16, 1 (11) 16, 2 (12) 8, 3 (13) 8, 5 (15) 72; 2 x DW2 14-15
        {DESC_GEN_ARVEL2X, 1, 0x1Fu << 11, 2, 3u << 14, 24 + 120 + 6, 40, 56, 64, 72},
        {DESC_GEN_ARVEL2X, 1, 1u << 13, 2, 1u << 14, 24 + 8 + 2, -1, -1, 24, -1},
        // Arvel3x: base 32; group 4 (bit 19) 16, 1 (16) 16, 2 (17) 16, 3 (18) 16, 5 (20) 96; 2 x DW2 13-15
        {DESC_GEN_ARVEL3X, 1, 0x1Fu << 16, 2, 7u << 13, 32 + 160 + 14, 48, 64, 80, 96},
        {DESC_GEN_ARVEL3X, 1, 1u << 20, 2, 0, 32 + 96, -1, -1, -1, 32},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "generation " << int(c.gen) << " flags 0x" << std::hex << c.flags);
        RxBuffer b(4096);
        const ULONG byteCount = c.frameOffset + 40;
        b.Word(0, byteCount);
        b.Word(c.flagWord, (c.flagWord == 0 ? byteCount : 0) | c.flags);
        b.Word(c.offsetWord, TxdGetWord(b.bytes.data(), c.offsetWord) | c.offsetBits);
        PRX_DMAQ_DESC r = b.Record();
        ASSERT_TRUE(HalRxdParse(adapter_.get(), r, c.gen));
        EXPECT_EQ(r->Descriptor, b.bytes.data());
        EXPECT_EQ(r->Frame - b.bytes.data(), static_cast<long>(c.frameOffset));
        EXPECT_EQ(r->FrameLength, 40u);
        const long expected[4] = {c.g1, c.g2, c.g3, c.g5};
        for (int s = 0; s < 4; ++s) {
            if (c.gen == DESC_GEN_OLDER && (s == 1 || s == 3)) {
                EXPECT_EQ(r->Groups[s], nullptr) << "the older parser records groups 1 and 3 only";
            } else if (expected[s] < 0) {
                EXPECT_EQ(r->Groups[s], nullptr) << "slot " << s;
            } else {
                EXPECT_EQ(r->Groups[s] - b.bytes.data(), expected[s]) << "slot " << s;
            }
        }
    }
}

TEST_F(Descriptors, ParserRefusesByteCountsTheBufferCannotHold)
{
    struct Case {
        UCHAR gen;
        ULONG bufferSize, byteCount, flagsWord1, received;
        bool accepted;
    };
    const Case cases[] = {
        {DESC_GEN_ARVEL2X, 4096, 4096, 0, 0, true},
        {DESC_GEN_ARVEL2X, 4096, 4097, 0, 0, false},
        {DESC_GEN_ARVEL3X, 3840, 3841, 0, 0, false},    // beyond the buffer
        {DESC_GEN_ARVEL2X, 4096, 24, 0, 0, true},       // a descriptor without frame
        {DESC_GEN_ARVEL2X, 4096, 23, 0, 0, false},      // shorter than its descriptor
        {DESC_GEN_ARVEL2X, 4096, 90, 1u << 15, 0, false},   // group 5 claims more than was received
        {DESC_GEN_ARVEL2X, 4096, 96, 1u << 15, 0, true},
        {DESC_GEN_ARVEL3X, 4096, 128, 1u << 20, 0, true},
        {DESC_GEN_ARVEL3X, 4096, 500, 0, 400, false},   // more than the ring says was written
    };
    for (const Case& c : cases) {
        RxBuffer b(c.bufferSize);
        b.Word(0, c.byteCount);
        b.Word(1, c.flagsWord1);
        PRX_DMAQ_DESC r = b.Record();
        r->ReceivedLength = c.received;  // the test's input: the length the ring reported
        const bool accepted = (c.gen == DESC_GEN_ARVEL2X ? Qz3501RxdMacHdrParser(adapter_.get(), r)
                                                          : AsicArvel3xRxdMacHdrParser(adapter_.get(), r)) != 0;
        EXPECT_EQ(accepted, c.accepted) << "generation " << int(c.gen) << " byte count " << c.byteCount;
        if (!accepted) {
            EXPECT_EQ(r->Frame, nullptr);
            EXPECT_EQ(r->FrameLength, 0u);
        }
    }
}

TEST_F(Descriptors, AbsentGroupSlotsClearedOnlyByTheThirdGeneration)
{
    UCHAR marker = 0;
    for (UCHAR gen : {UCHAR{DESC_GEN_ARVEL2X}, UCHAR{DESC_GEN_ARVEL3X}}) {
        RxBuffer b(4096);
        b.Word(0, 200);
        PRX_DMAQ_DESC r = b.Record();
        for (PUCHAR& slot : r->Groups) {
            slot = &marker;
        }
        ASSERT_TRUE(HalRxdParse(adapter_.get(), r, gen));
        for (PUCHAR slot : r->Groups) {
            EXPECT_EQ(slot, gen == DESC_GEN_ARVEL3X ? nullptr : &marker) << "generation " << int(gen);
        }
    }
}

TEST_F(Descriptors, AmsduPositionByGeneration)
{
    RxBuffer b(4096);
    b.Word(0, 200);
    b.Word(1, 2u << 24);
    b.Word(4, 3u);
    // The record's descriptor as the receive path's parser sets it (no group flags of the second
    // generation's layout are among these bits).
    PRX_DMAQ_DESC r = b.Record();
    ASSERT_TRUE(HalRxdParse(adapter_.get(), r, DESC_GEN_ARVEL2X));
    ASSERT_EQ(r->Descriptor, b.bytes.data());
    Chip(0x3404);
    EXPECT_EQ(RxdGetAmsduPosition(adapter_.get(), r), 2);
    Chip(0x3501);
    EXPECT_EQ(RxdGetAmsduPosition(adapter_.get(), r), 3);
    Chip(0x3601);
    EXPECT_EQ(RxdGetAmsduPosition(adapter_.get(), r), 3);
}

TEST_F(Descriptors, ReceiveVectorGroupOfTheOlderChip)
{
    std::array<UCHAR, 24> group{};
    for (ULONG i = 0; i < group.size(); ++i) {
        group[i] = static_cast<UCHAR>(i);
    }
    const UCHAR rcpiAt12[4] = {230, 100, 0, 220};
    std::memcpy(&group[12], rcpiAt12, 4);
    const UCHAR rcpiAt20[4] = {110, 120, 130, 140};
    std::memcpy(&group[20], rcpiAt20, 4);
    std::array<UCHAR, 11> out{};
    ParseRxVGroup(adapter_.get(), 2, out.data(), group.data());
    EXPECT_EQ(static_cast<signed char>(out[0]), 0);    // RCPI 230 is taken as 220: 0 dBm
    EXPECT_EQ(static_cast<signed char>(out[1]), -60);  // RCPI 100
    EXPECT_EQ(std::vector<UCHAR>(out.begin() + 7, out.end()), std::vector<UCHAR>(rcpiAt12, rcpiAt12 + 4));
    EXPECT_EQ(port_->RxVectorStore[3], TxdGetWord(group.data(), 3));
    EXPECT_EQ(port_->RxVectorStore[5], TxdGetWord(group.data(), 5));
    ParseRxVGroup(adapter_.get(), 1, out.data(), group.data());
    EXPECT_EQ(static_cast<signed char>(out[0]), -55);
    EXPECT_EQ(out[10], 140);
    out.fill(0x77);
    ParseRxVGroup(adapter_.get(), 3, out.data(), group.data());
    EXPECT_EQ(out[0], 0x77);
}

// Port 0 as the bring-up creates it, its network not yet activated: no receive rate. (The rate of a
// connected station, from the frames it receives, is a traffic test.)
TEST_F(Descriptors, NoReceiveRateBeforeTheNetworkIsActive)
{
    std::array<UCHAR, 8> rate{};
    rate.fill(0xA5);
    ULONG speed = 1, max = 1;
    ASSERT_EQ(port_->NetworkActivation[0], 0);
    EXPECT_EQ(ProcessGetRxRate(port_, adapter_.get(), rate.data(), &speed, &max), 0xFFFFFFFFu) << "network not active";
    EXPECT_EQ(rate, (std::array<UCHAR, 8>{})) << "the record is cleared first";
    EXPECT_EQ(speed, 0u);
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(ProcessGetRxRate(nullptr, adapter_.get(), rate.data(), nullptr, nullptr), 0xFFFFFFFFu);
}

// A Wi-Fi Direct device port has no channel of its own: on the third generation (but 3601) its frames
// carry the band of the channel the radio was last given (the firmware's grant), not port 0's.
TEST_F(Descriptors, Arvel3xDevicePortFramesCarryTheBandOfTheChannelTheRadioWasGiven)
{
    Chip(0x3602);
    MP_PORT* device = CreatePort(2, 8);
    ASSERT_EQ(device->PortType, static_cast<ULONG>(WFD_DEVICE));
    TX_FRAME_INFO action = Frame(0, 13);
    action.Port = device;
    struct Case {
        const char* what;
        UCHAR channel, band;
        ULONG field;
    } cases[] = {
        {"listen channel 6 (2.4 GHz)", 6, 1, 0},
        {"channel 36 (5 GHz)", 36, 2, 1},
        {"listen channel 11 again", 11, 1, 0},
    };
    for (const Case& c : cases) {
        QzCmdChPrivilegeRecordGrant(adapter_.get(), device->BssIndex, c.channel, c.band);
        ASSERT_EQ(adapter_->CurrentBand, c.band) << c.what;
        ASSERT_EQ(port_->Channel.Band, 0) << c.what;  // port 0 has no band before a join
        Expect(Write(k3x, action), {{1, 12, 13, c.field}}, c.what);
    }
}

}  // namespace
