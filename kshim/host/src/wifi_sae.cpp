// The OS's Wi-Fi service: its side of WPA3-SAE (see wifi_service.h). The driver frames the exchange
// on the air and passes the access point's frames up; every value is computed here, on OpenSSL, and
// handed down with the SAE parameters property.
#include "kshim/host/control.h"
#include "kshim/host/wifi_service.h"
#include "kshim/host/wpa_crypto.h"

namespace kshim::host {

namespace {

namespace sae = wpa::sae;

// Answers the driver's SAE indications, one call each, with the next step of the exchange. The
// state between calls is sae_, saeToken_, saeSendConfirm_ and saePmk_: a request for commit
// parameters starts it afresh and sends a commit, the peer's commit is answered with a confirm,
// and the peer's confirm yields the PMK that StartSupplicant uses for the handshake. A failure
// drops sae_, so further peer frames fail too until a new exchange starts. Each indication is kept
// in saeIndications_ together with the answer given.
constexpr size_t kAuthFixed = 6;  // algorithm, transaction sequence, status code

// Low byte first: the bytes 0x01 0x02 read as 0x0201, which is 513.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

const char* TypeText(uint32_t type)
{
    switch (type) {
    case kSaeIndicationCommitRequestParamsNeeded: return "SAE commit needed";
    case kSaeIndicationCommitResponse: return "SAE peer commit";
    case kSaeIndicationConfirmResponse: return "SAE peer confirm";
    case kSaeIndicationError: return "SAE error";
    case kSaeIndicationConfirmResendRequest: return "SAE confirm resend request";
    default: return "SAE indication";
    }
}

}  // namespace

void WifiService::TakeSaeIndication(SaeIndicationRecord r)
{
    const int64_t now = ClockNow();
    const bool h2e = security_.saeHashToElement;
    const uint16_t portId = security_.portId;
    Step(r.time, TypeText(r.type), 0, std::to_string(r.frame.size()) + " bytes");
    // The SetSaeParameters call in the argument list runs before this body, so the status recorded
    // is the one from handing the values down, while the time logged is that of entry.
    auto answer = [&](uint32_t type, NTSTATUS status, const std::string& what) {
        r.answer = type;
        r.answerStatus = status;
        Step(now, what, static_cast<uint32_t>(status));
    };
    auto fail = [&](const std::string& why) {
        sae_.reset();
        answer(kSaeRequestFailure, SetSaeParameters(r.peer, kSaeRequestFailure, {}, {}, {}, 0, {}, std::nullopt, portId),
               "SAE failure: " + why);
    };
    // Reads the scalar and element that MakeCommit left in the session, so a second call sends the
    // same commit, differing only in saeToken_.
    auto commit = [&] {
        const uint32_t type = h2e ? kSaeRequestCommitH2e : kSaeRequestCommit;
        answer(type, SetSaeParameters(r.peer, type, sae_->Scalar(), sae_->Element(), saeToken_, 0, {}, std::nullopt, portId),
               std::string("SAE commit, group 19, ") + (h2e ? "hash-to-element" : "hunting-and-pecking") +
                   (saeToken_.empty() ? "" : ", with the access point's token"));
    };
    // The counter goes down beside the confirm value computed from it, so both must come from the
    // same saeSendConfirm_.
    auto confirm = [&] {
        answer(kSaeRequestConfirm,
               SetSaeParameters(r.peer, kSaeRequestConfirm, {}, {}, {}, saeSendConfirm_, sae_->Confirm(saeSendConfirm_),
                                std::nullopt, portId),
               "SAE confirm " + std::to_string(saeSendConfirm_));
    };

    switch (r.type) {
    case kSaeIndicationCommitRequestParamsNeeded: {
        // A new exchange with this access point.
        saeToken_.clear();
        saeSendConfirm_ = 0;
        saePmk_.clear();
        // Fills own_ from the port's adapter, so it has to run before the session is created with
        // that address.
        FindNetAdapter(portId);
        sae_ = sae::Session::Create(h2e ? sae::PasswordElement::HashToElement : sae::PasswordElement::HuntingAndPecking,
                                    security_.passphrase, security_.ssid, own_, r.peer);
        if (!sae_ || !sae_->MakeCommit()) {
            fail("no password element for this passphrase");
            break;
        }
        commit();
        break;
    }
    case kSaeIndicationCommitResponse: {
        if (!sae_ || r.frame.size() < kAuthFixed) {
            fail("a peer commit without an exchange");
            break;
        }
        // The status is bytes 4 and 5, behind algorithm and sequence; the size check above makes
        // this read valid, and a frame of exactly 6 bytes gives an empty body.
        const uint16_t status = Le16(&r.frame[4]);
        const wpa::Bytes body(r.frame.begin() + kAuthFixed, r.frame.end());
        if (status == sae::kStatusAntiCloggingTokenRequired) {
            // The same commit again, with the token the access point asked for.
            const std::optional<wpa::Bytes> token = sae::ParseAntiCloggingRequest(body, h2e);
            if (!token || token->empty()) {
                fail("a token request without a token");
                break;
            }
            saeToken_ = *token;
            commit();
            break;
        }
        // Success depends on the method: hash-to-element expects its own status value, and a plain
        // success there counts as a refusal.
        if (status != (h2e ? sae::kStatusHashToElement : sae::kStatusSuccess)) {
            fail("the access point refused the commit with status " + std::to_string(status));
            break;
        }
        const std::optional<sae::Commit> peer = sae::ParseCommit(body, h2e, 0);
        if (!peer || !sae_->ProcessPeerCommit(peer->scalar, peer->element)) {
            fail("the access point's commit does not check out");
            break;
        }
        // The first confirm is number 1; 0 means none was sent in this exchange, which the resend
        // case relies on.
        saeSendConfirm_ = 1;
        confirm();
        break;
    }
    case kSaeIndicationConfirmResponse: {
        if (!sae_ || r.frame.size() < kAuthFixed) {
            fail("a peer confirm without an exchange");
            break;
        }
        const std::optional<std::pair<uint16_t, wpa::Bytes>> peer =
            sae::ParseConfirm(wpa::Bytes(r.frame.begin() + kAuthFixed, r.frame.end()));
        if (Le16(&r.frame[4]) != sae::kStatusSuccess || !peer || !sae_->CheckPeerConfirm(peer->first, peer->second)) {
            fail("the access point's confirm does not check out");
            break;
        }
        // Copied out of the session, which stays alive so that a later resend request can still be
        // answered.
        saePmk_ = sae_->Pmk();
        answer(kSaeRequestSuccess, SetSaeParameters(r.peer, kSaeRequestSuccess, {}, {}, {}, 0, {}, sae::kStatusSuccess, portId),
               "SAE authenticated");
        break;
    }
    case kSaeIndicationConfirmResendRequest:
        if (saeAnswerResend_ && sae_ && saeSendConfirm_ != 0) {
            // Raised before the confirm is computed, so a resend after confirm 1 carries number 2
            // and a value made for it.
            ++saeSendConfirm_;
            confirm();
        }
        break;
    default:
        break;  // an error: the driver ends the exchange itself
    }
    // Comes last because r is moved from here, after the branches have written their answer into
    // it.
    saeIndications_.push_back(std::move(r));
}

}  // namespace kshim::host
