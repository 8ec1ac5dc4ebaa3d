// The access point's probe answers: which probe requests it answers (the wildcard and its own SSID; its
// SSID is never hidden: nothing in the system hides it), the answer as tshark reads it, and requests
// whose elements lie about their length. A group owner's answers to Wi-Fi Direct SSIDs are checked end
// to end on a group owner the OS started (tests/e2e/go_test.cpp).
#include "ap/ap_fixture.h"

#include "support/crossings.h"

namespace aptest {
namespace {

constexpr uint8_t kProbeReq = 4, kProbeRsp = 5;

class Probe : public ApTest {
protected:
    void SetUp() override
    {
        ApTest::SetUp();
        builds_ = qzltest::NotBuiltCalls("MgntPktConstructAPProbRspFrame");
    }

    Bytes Request(const Bytes& ssid, const Bytes& more = {}) const
    {
        Bytes f = FromStation(kProbeReq, kSta1, Cat({Element(0, ssid), Element(1, {0x82, 0x84, 0x8B, 0x96}), more}));
        std::memset(&f[4], 0xFF, 6);  // to every access point
        std::memset(&f[16], 0xFF, 6);
        return f;
    }

    // The probe responses sent to the station, and the builds the answer asked for (a response
    // builder whose code is not there yet is counted by its calls).
    size_t Answers(std::vector<Bytes>* responses)
    {
        responses->clear();
        for (const Bytes& f : SentTo(kSta1)) {
            if (f[0] == (kProbeRsp << 4)) {
                responses->push_back(f);
            }
        }
        const size_t calls = qzltest::NotBuiltCalls("MgntPktConstructAPProbRspFrame");
        const size_t answers = responses->size() + calls - builds_;
        builds_ = calls;
        return answers;
    }

    size_t builds_ = 0;
};

TEST_P(Probe, TheSsidDecidesWhichRequestsAreAnswered)
{
    const Bytes own(kSsid, kSsid + 6);
    const Bytes direct = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'x', 'y'};
    struct Row {
        const char* name;
        ULONG opMode;
        Bytes ssid;
        size_t answers;
    };
    const Row rows[] = {
        {"wildcard", 2, {}, 1},
        {"own SSID", 2, own, 1},
        {"another SSID", 2, {'q', 'z', 'l', '-', 'a', 'q'}, 0},
        {"a longer SSID", 2, Cat({own, {'!'}}), 0},
        {"Wi-Fi Direct SSID to an access point", 2, direct, 0},
        {"wildcard in the further access-point mode", 4, {}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.opMode == 4) {
            AnswersItself();
        } else {
            OsAnswers();
        }
        Receive(Request(r.ssid));
        std::vector<Bytes> responses;
        EXPECT_EQ(Answers(&responses), r.answers);
    }
}

TEST_P(Probe, RequestsWhoseElementsLieAreNotAnswered)
{
    OsAnswers();
    const Bytes ok = Request({});
    Bytes cut = ok;
    cut[25] = 40;  // the SSID element runs past the frame
    Bytes ratesFirst = FromStation(kProbeReq, kSta1, Cat({Element(1, {0x82}), Element(0, {})}));
    for (const Bytes& f : {cut, ratesFirst, Bytes(ok.begin(), ok.begin() + 25)}) {
        Receive(f);
        std::vector<Bytes> responses;
        EXPECT_EQ(Answers(&responses), 0u);
    }
    Receive(ok);
    std::vector<Bytes> responses;
    EXPECT_EQ(Answers(&responses), 1u);
}

TEST_P(Probe, TsharkReadsTheAnswer)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    OsAnswers();
    Receive(Request({}));
    std::vector<Bytes> responses;
    ASSERT_EQ(Answers(&responses), 1u);
    if (responses.empty()) {
        GTEST_SKIP() << "the probe response builder is not there yet";
    }
    bool malformed = true;
    const auto rows = Decode(responses, {"wlan.fc.subtype", "wlan.ssid", "wlan.da"}, &malformed);
    EXPECT_FALSE(malformed);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 3u);
    EXPECT_EQ(Number(rows[0][0]), 5u);
    // tshark prints the SSID as text or, in some versions, as hex.
    EXPECT_TRUE(rows[0][1] == "qzl-ap" || rows[0][1] == "717a6c2d6170") << rows[0][1];
    EXPECT_EQ(rows[0][2], "02:5a:00:00:00:01");
}

INSTANTIATE_TEST_SUITE_P(Chips, Probe, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
