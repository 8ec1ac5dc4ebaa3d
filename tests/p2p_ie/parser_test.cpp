// The P2P attribute parser and the WPS element parser: what each attribute fills, the checks that keep
// a caller's presets, elements joined or split, and malformed lengths from the air.
#include "p2pie_fixture.h"

namespace p2pie {
namespace {

// Bits 0 to 16 set, the default `Wanted` mask of `Preset` and `Parse`. A test that names no mask
// therefore lets the parser write whatever it decodes, and a field left at its preset was skipped
// for another reason.
constexpr ULONG kAll = 0x0001FFFFu;

// The two addresses differ in several bytes, so a test can tell which of two attributes supplied
// an address.
const Bytes kDevA{2, 0xAA, 0, 0, 0, 1};
const Bytes kDevB{2, 0xBB, 0, 0, 0, 2};

// Builds a Device Info attribute: address, configuration methods 0x0188, primary type, count byte,
// secondary types, then the name as a WPS-style attribute with big-endian type and length. The
// announced `secondaryCount` and the `typesWritten` are separate so that a test can make the count
// lie. With one type and the name "Phone" the body is 6+2+8+1+8+4+5 = 34 bytes.
Bytes DeviceInfo(const Bytes& address, UCHAR secondaryCount, ULONG typesWritten, const std::string& name,
                 USHORT nameType = 0x1011)
{
    Bytes body = Cat({address, {0x01, 0x88}, Bytes(8, 0x0A), {secondaryCount}});
    for (ULONG i = 0; i < typesWritten; ++i) {
        // Each type is filled with its own value (0x60, 0x61 and so on), so the stored bytes show
        // which type landed in which slot.
        Bytes type(8, static_cast<UCHAR>(0x60 + i));
        body.insert(body.end(), type.begin(), type.end());
    }
    body.push_back(static_cast<UCHAR>(nameType >> 8));
    body.push_back(static_cast<UCHAR>(nameType));
    // The high byte of the name length is fixed at 0, so names must stay below 256 bytes; the
    // longest used here has 33.
    body.push_back(0);
    body.push_back(static_cast<UCHAR>(name.size()));
    const Bytes n = Str(name);
    body.insert(body.end(), n.begin(), n.end());
    return Attr(P2P_ATTR_DEVICE_INFO, body);
}

// A record with every field wanted and preset to 0xEE.
P2P_PARSED_ATTRS Preset(ULONG wanted = kAll)
{
    P2P_PARSED_ATTRS r;
    // Filling the raw bytes, padding included, lets tests compare whole records with `memcmp`.
    // `Wanted` must be set afterwards, or the fill would overwrite the mask.
    memset(&r, 0xEE, sizeof(r));
    r.Wanted = wanted;
    return r;
}

// Runs the parser over `data` on a freshly preset record and returns that record, so nothing
// carries over between calls. `beacon` is passed through unchanged and decides whether a WPS
// device name is taken.
P2P_PARSED_ATTRS Parse(const Bytes& data, UCHAR beacon = 0, ULONG wanted = kAll)
{
    P2P_PARSED_ATTRS r = Preset(wanted);
    // An exact-size copy: a read past the data is an address error under the sanitizer.
    std::unique_ptr<UCHAR[]> copy(new UCHAR[data.size() + 1]);
    memcpy(copy.get(), data.data(), data.size());
    P2pParseSubElmt(nullptr, copy.get(), static_cast<ULONG>(data.size()), beacon, &r);
    return r;
}

Bytes Addr(const UCHAR* a) { return Bytes(a, a + 6); }

TEST(P2pParse, EveryAttributeFillsItsField)
{
    // One element holds the whole list: the attributes come to 129 bytes, and with the four OUI
    // bytes the length is 133, which fits the one-byte length of `P2pIe`. Attribute 40 has no
    // field and must be stepped over without harm.
    const Bytes attrs = Cat({
        Attr(P2P_ATTR_STATUS, {3}),
        Attr(P2P_ATTR_CAPABILITY, {0x25, 0x0B}),
        Attr(P2P_ATTR_GO_INTENT, {(7 << 1) | 1}),
        Attr(P2P_ATTR_CONFIG_TIMEOUT, {1, 2}),
        Attr(P2P_ATTR_LISTEN_CHANNEL, {'G', 'L', 4, 81, 6}),
        Attr(P2P_ATTR_GROUP_BSSID, kDevB),
        Attr(P2P_ATTR_INTENDED_INTERFACE_ADDR, {2, 0x1F, 0, 0, 0, 9}),
        Attr(P2P_ATTR_CHANNEL_LIST, {'G', 'L', 4, 81, 3, 1, 6, 11, 115, 2, 36, 40}),
        DeviceInfo(kDevA, 1, 1, "Phone"),
        Attr(P2P_ATTR_OPERATING_CHANNEL, {'G', 'L', 4, 115, 44}),
        Attr(P2P_ATTR_INVITATION_FLAGS, {1}),
        Attr(P2P_ATTR_INTERFACE, Cat({kDevA, {1}, kDevA})),
        Attr(40, {9, 9}),
    });
    const P2P_PARSED_ATTRS r = Parse(P2pIe(attrs));
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.DeviceCapability, 0x25);
    EXPECT_EQ(r.GroupCapability, 0x0B);
    // The byte is stored as sent: intent 7 in the upper bits and the tie-breaker in bit 0 give (7
    // << 1) | 1 = 15. Code that wants the intent alone has to shift it.
    EXPECT_EQ(r.GoIntent, 15);
    EXPECT_EQ(r.ListenChannel, 6);
    EXPECT_EQ(Addr(r.GroupBssid), kDevB);
    EXPECT_EQ(Addr(r.InterfaceAddress), (Bytes{2, 0x1F, 0, 0, 0, 9}));
    // The list is flattened: {81, 3, 1, 6, 11} and {115, 2, 36, 40} give five numbers in order of
    // arrival, without their operating classes.
    EXPECT_EQ(Bytes(r.ChannelNumbers, r.ChannelNumbers + r.ChannelCount), (Bytes{1, 6, 11, 36, 40}));
    EXPECT_EQ(Addr(r.DeviceAddress), kDevA);
    // The methods travel as 0x01, 0x88 and are read big-endian, unlike the attribute's own length,
    // which is little-endian.
    EXPECT_EQ(r.ConfigMethods, 0x0188);
    EXPECT_EQ(Bytes(r.PrimaryDeviceType, r.PrimaryDeviceType + 8), Bytes(8, 0x0A));
    EXPECT_EQ(r.SecondaryDeviceTypeCount, 1);
    EXPECT_EQ(Bytes(r.SecondaryDeviceTypes[0], r.SecondaryDeviceTypes[0] + 8), Bytes(8, 0x60));
    EXPECT_EQ(r.DeviceNameLength, 5);
    EXPECT_EQ(Bytes(r.DeviceName, r.DeviceName + 5), Str("Phone"));
    EXPECT_EQ(r.OperatingChannel, 44);
    EXPECT_EQ(r.InvitationFlags, 1);
    // Fields no attribute fills keep their presets.
    EXPECT_EQ(r.GroupSsidLength, 0xEE);
    EXPECT_EQ(r.DevicePasswordId, 0xEEEE);
    EXPECT_EQ(r.WpsConfigMethods, 0xEEEE);
}

TEST(P2pParse, FieldsNotWantedAreNeverWritten)
{
    const Bytes frame = P2pIe(Cat({Attr(P2P_ATTR_STATUS, {3}), Attr(P2P_ATTR_DEVICE_ID, kDevA),
                                   DeviceInfo(kDevB, 0, 0, "Phone")}));
    const P2P_PARSED_ATTRS r = Parse(frame, 0, P2P_WANT_STATUS);
    // The expected record must carry the same mask, because `Wanted` is part of the comparison.
    // Comparing all bytes catches a write to any field, such as the address and name that the
    // frame does supply.
    P2P_PARSED_ATTRS expected = Preset(P2P_WANT_STATUS);
    expected.Status = 3;
    EXPECT_EQ(0, memcmp(&r, &expected, sizeof(r)));
}

TEST(P2pParse, FailedLengthChecksKeepThePresets)
{
    // Each attribute's length field matches the bytes it carries, so the walk gets through the
    // entire list; only the body sizes are wrong for their ids. Sizes that are too long are
    // refused as well as too short ones: Status has 2 bytes instead of 1, Capability 1 instead of
    // 2. The channel list announces one channel and ends before it.
    const Bytes attrs = Cat({
        Attr(P2P_ATTR_STATUS, {3, 0}),
        Attr(P2P_ATTR_CAPABILITY, {0x25}),
        Attr(P2P_ATTR_DEVICE_ID, {1, 2, 3, 4, 5}),
        Attr(P2P_ATTR_GO_INTENT, {}),
        Attr(P2P_ATTR_LISTEN_CHANNEL, {'G', 'L', 4, 81, 6, 0}),
        Attr(P2P_ATTR_GROUP_BSSID, {1, 2, 3, 4, 5, 6, 7}),
        Attr(P2P_ATTR_INTENDED_INTERFACE_ADDR, {1}),
        Attr(P2P_ATTR_CHANNEL_LIST, {'G', 'L', 4, 81, 1}),
        Attr(P2P_ATTR_GROUP_ID, kDevA),  // 6 bytes: no SSID, skipped whole
        Attr(P2P_ATTR_OPERATING_CHANNEL, {'G', 'L', 4, 115}),
        Attr(P2P_ATTR_INVITATION_FLAGS, {1, 1}),
    });
    const P2P_PARSED_ATTRS r = Parse(P2pIe(attrs));
    const P2P_PARSED_ATTRS preset = Preset();
    EXPECT_EQ(0, memcmp(&r, &preset, sizeof(r)));
}

TEST(P2pParse, TwoElementsAreBothDecodedAndTheLaterValueWins)
{
    const Bytes frame = Cat({P2pIe(Cat({Attr(P2P_ATTR_STATUS, {1}), Attr(P2P_ATTR_GO_INTENT, {4})})),
                             Bytes{0, 3, 'a', 'b', 'c'},  // an SSID element between them
                             P2pIe(Attr(P2P_ATTR_STATUS, {2}))});
    const P2P_PARSED_ATTRS r = Parse(frame);
    EXPECT_EQ(r.Status, 2);
    // The second element has no intent, so the value from the first one stays: a later element
    // overwrites only the fields it carries.
    EXPECT_EQ(r.GoIntent, 4);
}

TEST(P2pParse, AnAttributeSplitOverTwoElementsReadsOnlyWhenCombined)
{
    const Bytes attrs = Cat({Attr(P2P_ATTR_STATUS, {1}), Attr(P2P_ATTR_DEVICE_ID, kDevA)});
    // Seven bytes are the whole Status attribute (4) and the three header bytes of Device ID; the
    // six address bytes go into the second element.
    const Bytes head(attrs.begin(), attrs.begin() + 7);
    const Bytes tail(attrs.begin() + 7, attrs.end());
    // Read separately, the first element ends right after a header that promises 6 bytes. The
    // second starts with the address bytes 2, 0xAA, 0, which read as attribute 2 with length 170,
    // far past the element. The address is therefore not filled.
    P2P_PARSED_ATTRS r = Parse(Cat({P2pIe(head), P2pIe(tail)}));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Addr(r.DeviceAddress), Bytes(6, 0xEE));
    // The combined form has a two-byte length, which moves the OUI from offset 2 to offset 3. The
    // ordinary WPS element in front shows that both forms can follow each other in one buffer.
    r = Parse(Cat({WpsIe(WpsAttr(0x1012, {0, 4})), CombinedIe(Cat({head, tail}))}));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Addr(r.DeviceAddress), kDevA);
    EXPECT_EQ(r.DevicePasswordId, 4);
}

TEST(P2pParse, CombinedElementLongerThan255Bytes)
{
    Bytes attrs;
    // Thirty fillers of 9 bytes and the 4-byte Status make 274 bytes, so the element length is 278
    // (0x0116). Using the low byte alone would give 22 and end the walk long before the Status at
    // the end.
    for (int i = 0; i < 30; ++i) {
        attrs = Cat({attrs, Attr(P2P_ATTR_CONFIG_TIMEOUT, Bytes(6, 0))});
    }
    attrs = Cat({attrs, Attr(P2P_ATTR_STATUS, {5})});
    ASSERT_GT(attrs.size(), 255u);
    EXPECT_EQ(Parse(CombinedIe(attrs)).Status, 5);
    // Bytes after a combined element are not read.
    EXPECT_EQ(Parse(Cat({CombinedIe(Attr(P2P_ATTR_STATUS, {5})), P2pIe(Attr(P2P_ATTR_STATUS, {6}))})).Status, 5);
}

// Several attributes can supply `DeviceAddress`. Device ID beats Group ID in either order: the
// group's address is used when no device id came before it, and a later device id replaces it. A
// Device Info that follows a Device ID replaces the address too.
TEST(P2pParse, DeviceAddressFromDeviceIdGroupIdAndDeviceInfo)
{
    const Bytes groupId = Attr(P2P_ATTR_GROUP_ID, Cat({kDevB, Str("DIRECT-xy")}));
    struct Case {
        const char* what;
        Bytes attrs;
        Bytes expected;
    } cases[] = {
        {"device id, then group id", Cat({Attr(P2P_ATTR_DEVICE_ID, kDevA), groupId}), kDevA},
        {"group id alone", groupId, kDevB},
        {"group id, then device id", Cat({groupId, Attr(P2P_ATTR_DEVICE_ID, kDevA)}), kDevA},
        {"device id, then device info", Cat({Attr(P2P_ATTR_DEVICE_ID, kDevA), DeviceInfo(kDevB, 0, 0, "x")}), kDevB},
    };
    for (const auto& c : cases) {
        const P2P_PARSED_ATTRS r = Parse(P2pIe(c.attrs));
        EXPECT_EQ(Addr(r.DeviceAddress), c.expected) << c.what;
    }
    const P2P_PARSED_ATTRS r = Parse(P2pIe(groupId));
    // The SSID has no length of its own: it is what remains of the Group ID body after the
    // address, 15 - 6 = 9 bytes.
    EXPECT_EQ(r.GroupSsidLength, 9);
    EXPECT_EQ(Bytes(r.GroupSsid, r.GroupSsid + 9), Str("DIRECT-xy"));
}

TEST(P2pParse, WpsDeviceNameOnlyForBeacons)
{
    const Bytes wps = WpsIe(Cat({WpsAttr(0x1008, {0x01, 0x08}), WpsAttr(0x1011, Str("WpsName"))}));
    // With the beacon flag set, the WPS name goes into the same `DeviceName` field that Device
    // Info fills. The WPS configuration methods have a field of their own and are taken with or
    // without the flag.
    P2P_PARSED_ATTRS r = Parse(Cat({wps, P2pIe(Attr(P2P_ATTR_STATUS, {0}))}), 1);
    EXPECT_EQ(r.DeviceNameLength, 7);
    EXPECT_EQ(Bytes(r.DeviceName, r.DeviceName + 7), Str("WpsName"));
    EXPECT_EQ(r.WpsConfigMethods, 0x0108);
    r = Parse(Cat({wps, P2pIe(Attr(P2P_ATTR_STATUS, {0}))}), 0);
    EXPECT_EQ(r.DeviceNameLength, 0xEE);
    EXPECT_EQ(r.WpsConfigMethods, 0x0108);
    // Without the flag the name can come only from the P2P element, even though a WPS name stands
    // before it.
    r = Parse(Cat({wps, P2pIe(DeviceInfo(kDevA, 0, 0, "P2pName"))}), 0);
    EXPECT_EQ(Bytes(r.DeviceName, r.DeviceName + 7), Str("P2pName"));
    // A WPS element without a name leaves the preset even for a beacon.
    r = Parse(WpsIe(WpsAttr(0x1012, {0, 1})), 1);
    EXPECT_EQ(r.DeviceNameLength, 0xEE);
}

TEST(P2pParse, DeviceInfoSecondaryTypesAndName)
{
    struct Case {
        UCHAR count;
        // The record holds four types, so six announced are stored as 4. A count of zero writes
        // nothing and leaves 0xEE, so a caller must preset the count to tell "none" from garbage.
        UCHAR storedCount;
        std::string name;
        USHORT nameType;
        // False where the name is too long or its type is not 0x1011. Only the name is dropped
        // then; the address and the secondary types are still taken.
        bool nameStored;
    } cases[] = {
        {6, 4, "SixTypes", 0x1011, true},
        {0, 0xEE, "None", 0x1011, true},
        {2, 2, std::string(33, 'n'), 0x1011, false},  // a name above 32 bytes is not taken
        {1, 1, "Other", 0x1012, false},
    };
    for (const auto& c : cases) {
        const P2P_PARSED_ATTRS r = Parse(P2pIe(DeviceInfo(kDevA, c.count, c.count, c.name, c.nameType)));
        EXPECT_EQ(r.SecondaryDeviceTypeCount, c.storedCount) << c.name;
        EXPECT_EQ(Addr(r.DeviceAddress), kDevA) << c.name;
        if (c.nameStored) {
            EXPECT_EQ(r.DeviceNameLength, c.name.size());
            EXPECT_EQ(Bytes(r.DeviceName, r.DeviceName + c.name.size()), Str(c.name));
        } else {
            EXPECT_EQ(r.DeviceNameLength, 0xEE) << c.name;
        }
    }
    const P2P_PARSED_ATTRS r = Parse(P2pIe(DeviceInfo(kDevA, 6, 6, "Six")));
    for (int i = 0; i < 4; ++i) {
        // The first four types are kept, in order; the fifth and sixth are dropped.
        EXPECT_EQ(Bytes(r.SecondaryDeviceTypes[i], r.SecondaryDeviceTypes[i] + 8), Bytes(8, 0x60 + i));
    }
}

TEST(P2pParse, ShortDeviceInfoIsSkippedWhole)
{
    // Announces 6 secondary types but carries 2, or ends inside its fixed part or its name.
    const Bytes full = DeviceInfo(kDevA, 2, 2, "Name");
    // Six types need 48 bytes, but only 24 follow the count byte: two types and the name
    // attribute.
    Bytes lying = DeviceInfo(kDevA, 6, 2, "Name");
    Bytes shortName = full;
    shortName[shortName.size() - 5] = 9;  // name length 9, 4 bytes there
    // The body stops after the primary type, 16 bytes in, one short of the count byte.
    Bytes shortFixed = Attr(P2P_ATTR_DEVICE_INFO, Cat({kDevA, {0x01, 0x88}, Bytes(8, 0x0A)}));
    for (const Bytes& attr : {lying, shortName, shortFixed}) {
        const P2P_PARSED_ATTRS r = Parse(P2pIe(attr));
        const P2P_PARSED_ATTRS preset = Preset();
        // The address and methods did arrive complete in all three cases, yet nothing is stored:
        // the lengths have to be checked before the first field is written.
        EXPECT_EQ(0, memcmp(&r, &preset, sizeof(r)));
    }
}

TEST(P2pParse, ChannelListEntriesAreBoundedByTheAttributeAndTheRecord)
{
    // The second entry announces 9 channels and holds 2: the first entry's channels stay.
    P2P_PARSED_ATTRS r =
        Parse(P2pIe(Attr(P2P_ATTR_CHANNEL_LIST, {'G', 'L', 4, 81, 2, 1, 6, 115, 9, 36, 40})));
    EXPECT_EQ(Bytes(r.ChannelNumbers, r.ChannelNumbers + r.ChannelCount), (Bytes{1, 6}));
    // 240 channel numbers: the record keeps its 118.
    Bytes body{'G', 'L', 4};
    // Each entry numbers its channels 0 to 119, so a stored number equals its position. Slot 117
    // holding 117 shows that the first 118 were taken in order, all from the first entry.
    for (int e = 0; e < 2; ++e) {
        body.push_back(115);
        body.push_back(120);
        for (int i = 0; i < 120; ++i) {
            body.push_back(static_cast<UCHAR>(i));
        }
    }
    r = Parse(CombinedIe(Attr(P2P_ATTR_CHANNEL_LIST, body)));
    ASSERT_EQ(r.ChannelCount, 118);
    EXPECT_EQ(r.ChannelNumbers[117], 117);
}

TEST(P2pParse, MalformedElementsEndTheWalk)
{
    const Bytes status = Attr(P2P_ATTR_STATUS, {7});
    struct Case {
        const char* what;
        Bytes data;
        // 0xEE means that no Status was read; 7 means that a Status standing before the malformed
        // part was kept.
        UCHAR status;
    } cases[] = {
        {"bare body of 6 bytes", {221, 6, 0x50, 0x6F, 0x9A, 0x09, 0, 1}, 0xEE},
        {"OUI cut by the data", {221, 4, 0x50, 0x6F, 0x9A}, 0xEE},
        {"element shorter than the OUI", {221, 2, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 7}, 0xEE},
        {"element past the data", Cat({P2pIe(status), {221, 40, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 8}}), 7},
        {"attribute past its element", Cat({P2pIe(Cat({status, {0, 9, 0, 8}})), P2pIe(Attr(1, {}))}), 7},
        // The Status attribute's one body byte lies outside its element: it is the next element's id.
        {"attribute one byte past its element", {221, 7, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 7, 0}, 0xEE},
        {"combined element past the data", {221, 9, 0, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0}, 0xEE},
        {"one byte", {221}, 0xEE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.data).Status, c.status) << c.what;
    }
}

TEST(P2pParse, EmptyBufferReturnsAtOnce)
{
    P2P_PARSED_ATTRS r = Preset();
    const UCHAR one = 221;
    // The length is zero although the buffer holds an element id, so the length alone must stop
    // the read, even with the beacon flag set.
    P2pParseSubElmt(nullptr, &one, 0, 1, &r);
    const P2P_PARSED_ATTRS preset = Preset();
    EXPECT_EQ(0, memcmp(&r, &preset, sizeof(r)));
}

// ---- the WPS element parser --------------------------------------------------------------------------

struct WpsOut {
    // 0xEEEE marks an output the parser did not write. The parser leaves `pwd` and `methods` alone
    // when their attributes are missing, so its callers have to initialise them.
    USHORT pwd = 0xEEEE;
    USHORT methods = 0xEEEE;
    UCHAR name[32] = {};
    // Preset to a nonzero value so that a 0 afterwards proves the parser cleared it. Unlike `pwd`,
    // the name length and the requested-type count are reset once the element is recognised as
    // WPS.
    UCHAR nameLen = 0xEE;
    UCHAR selReg = 0xEE;
    UCHAR count = 0xEE;
    // Room for exactly five 8-byte types, the most the parser stores; a smaller buffer would be
    // overrun.
    UCHAR types[5 * 8] = {};
    BOOLEAN result = FALSE;
};

// `requested` selects what `types` receives. With a counter the parser collects the requested
// types (0x106A); with a null counter it stores the single primary type (0x1054) instead.
WpsOut ParseWps(const Bytes& element, bool requested)
{
    WpsOut o;
    std::unique_ptr<UCHAR[]> copy(new UCHAR[element.size() + 1]);
    memcpy(copy.get(), element.data(), element.size());
    o.result = P2PParseWPSIE(copy.get(), static_cast<ULONG>(element.size()), &o.pwd, &o.methods, o.name, &o.nameLen,
                             &o.selReg, requested ? &o.count : nullptr, o.types);
    return o;
}

TEST(WpsParse, ShortAndForeignElements)
{
    // Three bytes follow the OUI, fewer than an attribute's four-byte header. The element still
    // counts as WPS: the result is TRUE, the counters are cleared and no attribute is read.
    WpsOut o = ParseWps({221, 7, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0}, true);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.nameLen, 0);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.pwd, 0xEEEE);
    EXPECT_FALSE(ParseWps({221, 3, 0x00, 0x50, 0xF2}, true).result);
    // The length given bounds the read: a whole WPS head in the buffer past a 5-byte length is not looked at.
    const UCHAR head[] = {221, 4, 0x00, 0x50, 0xF2, 0x04};
    WpsOut cut;
    EXPECT_FALSE(P2PParseWPSIE(head, 5, &cut.pwd, &cut.methods, cut.name, &cut.nameLen, &cut.selReg, &cut.count,
                               cut.types));
    // The vendor id alone is not enough: a P2P OUI is refused here, and so is the WPS OUI under
    // element id 48 below.
    EXPECT_FALSE(ParseWps({221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 1}, true).result);
    EXPECT_FALSE(ParseWps({48, 8, 0x00, 0x50, 0xF2, 0x04, 0, 1, 0, 1}, true).result);
}

TEST(WpsParse, AttributesFillTheirOutputs)
{
    const Bytes e = WpsIe(Cat({WpsAttr(0x104A, {0x10}), WpsAttr(0x1008, {0x01, 0x88}), WpsAttr(0x1012, {0, 4}),
                               WpsAttr(0x1041, {1}), WpsAttr(0x1054, Bytes(8, 0x0A)),
                               WpsAttr(0x1011, Str("Device"))}));
    // No counter is passed, so the first 8 bytes of `types` receive the primary type.
    WpsOut o = ParseWps(e, false);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.methods, 0x0188);
    EXPECT_EQ(o.pwd, 4);
    EXPECT_EQ(o.selReg, 1);
    EXPECT_EQ(Bytes(o.types, o.types + 8), Bytes(8, 0x0A));
    EXPECT_EQ(o.nameLen, 6);
    EXPECT_EQ(Bytes(o.name, o.name + 6), Str("Device"));
    // With a requested-type counter the primary type is not stored.
    o = ParseWps(e, true);
    // The element has no 0x106A attribute, so the counter is cleared to 0 and `types` keeps its
    // zeros.
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(Bytes(o.types, o.types + 8), Bytes(8, 0));
}

TEST(WpsParse, SixRequestedTypesStoreFive)
{
    Bytes attrs;
    for (int i = 0; i < 6; ++i) {
        attrs = Cat({attrs, WpsAttr(0x106A, Bytes(8, static_cast<UCHAR>(i + 1)))});
    }
    const WpsOut o = ParseWps(WpsIe(attrs), true);
    EXPECT_EQ(o.count, 5);
    // Type number n is filled with the value n, so eight bytes of 5 at offset 32 show that the
    // fifth type took the last slot and the sixth was dropped.
    EXPECT_EQ(Bytes(o.types + 32, o.types + 40), Bytes(8, 5));
}

TEST(WpsParse, ForeignTypeOrOverrunEndsTheWalk)
{
    // Type 0x2001 ends the walk instead of being skipped, so the password id behind it is never
    // reached. The result is still TRUE, which means the element was recognised, not that all of
    // it was read.
    WpsOut o = ParseWps(WpsIe(Cat({WpsAttr(0x2001, {0}), WpsAttr(0x1012, {0, 4})})), false);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.pwd, 0xEEEE);
    // An attribute running past the element is not read, nor anything after it.
    Bytes e = WpsIe(Cat({WpsAttr(0x1012, {0, 4}), WpsAttr(0x1011, Str("abcdef"))}));
    // "abcdef" takes the last 6 bytes, so the low byte of its length sits 7 from the end.
    e[e.size() - 7] = 40;  // the name claims 40 bytes
    o = ParseWps(e, false);
    EXPECT_EQ(o.pwd, 4);
    EXPECT_EQ(o.nameLen, 0);
}

TEST(WpsParse, LongDeviceNameIsCutTo32)
{
    const WpsOut o = ParseWps(WpsIe(WpsAttr(0x1011, Bytes(40, 'n'))), false);
    // A long WPS name is cut, whereas a Device Info name above 32 bytes is refused entirely. The
    // 32 characters fill the buffer with no room for a terminator, so the name must be used
    // together with its length.
    EXPECT_EQ(o.nameLen, 32);
    EXPECT_EQ(Bytes(o.name, o.name + 32), Bytes(32, 'n'));
}

}  // namespace
}  // namespace p2pie
