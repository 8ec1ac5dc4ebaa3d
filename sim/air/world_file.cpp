// The world file, read with toml++ (the only place that includes it: it is a large header).
#include "air/world_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "chip/model.h"

namespace sim::air {

namespace {

// Turns the text of a world file into a checked WorldConfig, and holds two ready-made worlds as
// text. LoadWorldFile reads a file and passes it to ParseWorld, which parses the TOML and then
// hands each table to the parse function for its kind. Those functions read their keys through a
// Reader, which checks type and range and words the error with its line. ParseWorld itself checks
// what spans several tables: duplicate addresses and ids, and neighbours that must exist. The
// first problem ends the parse with one message and no configuration.
const char* const kBuiltInWorld = R"world(# The built-in world: nine access points over the three bands.
name = "built-in"

[[ap]]
name = "home router"
ssid = "HomeNet"
bssid = "02:00:00:24:01:01"
band = "2.4"
channel = 1
security = "wpa2-psk"
passphrase = "home network"
phy = ["ht"]
signal = -45

[[ap]]
name = "coffee shop"
ssid = "CoffeeShop"
bssid = "02:00:00:24:06:01"
band = "2.4"
channel = 6
security = "open"
phy = ["ht"]
signal = -62
station_count = 7
channel_utilisation = 90

[[ap]]
name = "old router"
ssid = "OldRouter"
bssid = "02:00:00:24:0b:01"
band = "2.4"
channel = 11
security = "wep"
passphrase = "abcde"
phy = []
signal = -71

[[ap]]
name = "office, 5 GHz radio"
ssid = "Office"
bssid = "02:00:00:05:24:01"
band = "5"
channel = 36
width = 80
security = "wpa2-wpa3"
passphrase = "office secret"
phy = ["ht", "vht", "he"]
signal = -52
neighbours = ["02:00:00:06:21:01"]

[[ap]]
name = "lab (hidden)"
ssid = "Lab"
hidden = true
bssid = "02:00:00:05:24:02"
band = "5"
channel = 36
width = 80
security = "wpa2-psk"
passphrase = "lab secret"
phy = ["ht", "vht"]
signal = -55

[[ap]]
name = "campus, radar channel"
ssid = "Campus"
bssid = "02:00:00:05:64:01"
band = "5"
channel = 100
width = 40
security = "wpa3-sae"
passphrase = "campus secret"
phy = ["ht", "vht", "he"]
signal = -67

[[ap]]
name = "guest network"
ssid = "Guest"
bssid = "02:00:00:05:95:01"
band = "5"
channel = 149
security = "open"
phy = ["ht", "vht", "he"]
signal = -60

[[ap]]
name = "stadium"
ssid = "Stadium"
bssid = "02:00:00:06:25:01"
band = "6"
channel = 37
width = 160
security = "wpa3-sae"
passphrase = "stadium secret"
phy = ["he", "eht"]
signal = -63

[[ap]]
name = "office, 6 GHz radio (announced by the 5 GHz radio only)"
ssid = "Office"
bssid = "02:00:00:06:21:01"
band = "6"
channel = 33
width = 80
security = "wpa3-sae"
passphrase = "office secret"
phy = ["he", "eht"]
signal = -58
)world";

std::string Where(const toml::node& n)
{
    const auto& b = n.source().begin;
    return b.line != 0 ? "line " + std::to_string(b.line) + ": " : "";
}

// Reads the keys of one table and words the errors with the table's label. An optional key that is
// absent leaves the output untouched and counts as success, so callers put the default in the
// output first. The error pointer is written without a null test; ParseWorld sees to it that there
// is a string behind it.
class Reader {
public:
    Reader(const toml::table& t, std::string what) : t_(t), what_(std::move(what)) {}

    // Without this check a misspelt optional key would look like an absent one, and its default
    // would be used without a word. It stops at the first unknown key.
    bool CheckKeys(const std::set<std::string>& allowed, std::string* error) const
    {
        for (const auto& [key, node] : t_) {
            if (allowed.count(std::string(key.str())) == 0) {
                *error = Where(node) + what_ + ": unknown key \"" + std::string(key.str()) + "\"";
                return false;
            }
        }
        return true;
    }

    const toml::node* Node(const char* key) const { return t_.get(key); }

    bool String(const char* key, std::string* out, bool required, std::string* error) const
    {
        const toml::node* n = t_.get(key);
        if (n == nullptr) {
            if (required) {
                *error = Where(t_) + what_ + ": \"" + key + "\" is missing";
            }
            // Absence is a failure only for a required key, and only then has a message been
            // written.
            return !required;
        }
        std::optional<std::string> v = n->value<std::string>();
        if (!v) {
            *error = Where(*n) + what_ + ": \"" + key + "\" must be a string";
            return false;
        }
        *out = *v;
        return true;
    }

    // Both bounds are inclusive. They apply to a value found in the table and not to the default
    // already in *out, so a caller can use a default outside the range to mark an absent key, as
    // tbtt_offset does with -1.
    bool Int(const char* key, int64_t* out, int64_t lo, int64_t hi, bool required, std::string* error) const
    {
        const toml::node* n = t_.get(key);
        if (n == nullptr) {
            if (required) {
                *error = Where(t_) + what_ + ": \"" + key + "\" is missing";
            }
            return !required;
        }
        std::optional<int64_t> v = n->value<int64_t>();
        // toml++ converts in value() where nothing is lost, so 3.0 would come out as 3; is_integer
        // keeps the type strict.
        if (!v || !n->is_integer()) {
            *error = Where(*n) + what_ + ": \"" + key + "\" must be an integer";
            return false;
        }
        if (*v < lo || *v > hi) {
            *error = Where(*n) + what_ + ": \"" + key + "\" = " + std::to_string(*v) + " is outside " +
                     std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        }
        *out = *v;
        return true;
    }

    bool Bool(const char* key, bool* out, std::string* error) const
    {
        const toml::node* n = t_.get(key);
        if (n == nullptr) {
            return true;
        }
        std::optional<bool> v = n->value<bool>();
        // As in Int, the type test is needed beside value(), which could convert an integer to a
        // bool.
        if (!v || !n->is_boolean()) {
            *error = Where(*n) + what_ + ": \"" + key + "\" must be true or false";
            return false;
        }
        *out = *v;
        return true;
    }

    const std::string& What() const { return what_; }

private:
    // Only a reference is kept, so the parsed TOML tree must outlive the Reader.
    const toml::table& t_;
    std::string what_;
};

// The band is text and not a number, so 2.4 needs no floating-point comparison. *out keeps its
// value when the text is unknown.
bool ParseBand(const std::string& text, Band* out)
{
    if (text == "2.4") {
        *out = Band::B2G4;
    } else if (text == "5") {
        *out = Band::B5G;
    } else if (text == "6") {
        *out = Band::B6G;
    } else {
        return false;
    }
    return true;
}

// "band" and "channel"; the channel must exist in the band when `checkChannel`.
bool ReadChannel(const toml::table& t, const Reader& r, Channel* c, bool checkChannel, std::string* error)
{
    std::string text;
    if (!r.String("band", &text, true, error)) {
        return false;
    }
    if (!ParseBand(text, &c->band)) {
        *error = Where(t) + r.What() + ": band \"" + text + "\" is none of \"2.4\", \"5\", \"6\"";
        return false;
    }
    int64_t v = 0;
    // The range covers the channel numbers of all three bands and fits the uint8_t below. Whether
    // the number exists in the given band is a separate question, answered by ValidChannel or, for
    // access points, by ValidateApConfig.
    if (!r.Int("channel", &v, 1, 233, true, error)) {
        return false;
    }
    c->number = static_cast<uint8_t>(v);
    if (checkChannel && !ValidChannel(*c)) {
        *error = Where(t) + r.What() + ": channel " + std::to_string(v) + " is not in that band";
        return false;
    }
    return true;
}

// How the access point answers stations.
bool ParseStations(const toml::table& t, const Reader& r, ApConfig* ap, std::string* error)
{
    // The default follows from ap->security, so ParseAp must have read the security before it
    // calls this function. WEP offers shared key beside open system; the other kinds offer open
    // system alone.
    ap->authAlgorithms = {kAuthOpenSystem};
    if (ap->security == Security::Wep) {
        ap->authAlgorithms.push_back(kAuthSharedKey);
    }
    if (const toml::node* n = r.Node("auth_algorithms")) {
        const toml::array* list = n->as_array();
        if (list == nullptr || list->empty()) {
            *error = Where(*n) + r.What() + ": auth_algorithms is a list such as [\"open\", \"shared\"]";
            return false;
        }
        // A list in the file replaces the default entirely: ["shared"] leaves open system out. An
        // empty list was refused above, as it would leave no algorithm at all.
        ap->authAlgorithms.clear();
        for (const toml::node& item : *list) {
            const std::optional<std::string> a = item.value<std::string>();
            // An item that is not a string gives an empty optional, which equals neither word and
            // so ends in the error branch.
            if (a == "open") {
                ap->authAlgorithms.push_back(kAuthOpenSystem);
            } else if (a == "shared") {
                ap->authAlgorithms.push_back(kAuthSharedKey);
            } else {
                *error = Where(item) + r.What() + ": auth_algorithms entries are \"open\" and \"shared\"";
                return false;
            }
        }
    }
    int64_t v = 0;
    if (!r.Int("auth_status", &v, 0, 65535, false, error)) {
        return false;
    }
    ap->authStatus = static_cast<uint16_t>(v);
    if (const toml::node* n = r.Node("assoc_status")) {
        ap->assocStatus.clear();
        // Serves both forms of the key, a single code and a list. The codes are appended in file
        // order, so [30, 0] is stored as 30 and then 0.
        auto take = [&](const toml::node& item) {
            const std::optional<int64_t> status = item.value<int64_t>();
            if (!item.is_integer() || !status || *status < 0 || *status > 65535) {
                *error = Where(item) + r.What() + ": assoc_status is a status code 0..65535 or a list of them";
                return false;
            }
            ap->assocStatus.push_back(static_cast<uint16_t>(*status));
            return true;
        };
        if (const toml::array* list = n->as_array()) {
            for (const toml::node& item : *list) {
                if (!take(item)) {
                    return false;
                }
            }
        } else if (!take(*n)) {
            return false;
        }
    }
    // v carries the default into Int and the result out of it, so it has to be set again before
    // each key.
    v = 1000;
    if (!r.Int("comeback_tu", &v, 1, 0xFFFFFFFF, false, error)) {
        return false;
    }
    ap->comebackTu = static_cast<uint32_t>(v);
    if (!r.Bool("mbo", &ap->mbo, error)) {
        return false;
    }
    if (!r.Bool("coexistence_2040", &ap->coexistence2040, error)) {
        return false;
    }
    if (!r.Bool("forty_mhz_intolerant", &ap->fortyMhzIntolerant, error)) {
        return false;
    }
    if (!r.Bool("ht_prestandard", &ap->htPreStandard, error)) {
        return false;
    }
    // Without this reset an absent obss_scan_interval would take over the 1000 left from
    // comeback_tu.
    v = 0;
    if (!r.Int("obss_scan_interval", &v, 0, 900, false, error)) {
        return false;
    }
    ap->obssScanIntervalS = static_cast<uint16_t>(v);
    v = 0;
    if (!r.Int("assoc_retry_delay", &v, 0, 65535, false, error)) {
        return false;
    }
    ap->assocRetryDelay = static_cast<uint16_t>(v);
    if (!r.Bool("silent", &ap->silent, error)) {
        return false;
    }
    v = 0;
    if (!r.Int("ignore_auth", &v, 0, 1000, false, error)) {
        return false;
    }
    ap->ignoreAuth = static_cast<unsigned>(v);
    v = 0;
    if (!r.Int("ignore_assoc", &v, 0, 1000, false, error)) {
        return false;
    }
    ap->ignoreAssoc = static_cast<unsigned>(v);
    if (!r.Bool("handshake_ahead", &ap->handshakeAhead, error)) {
        return false;
    }
    (void)t;
    return true;
}

// The TWT responder's answer and the HE parameter sets the access point starts with.
bool ParseHe(const toml::table& t, const Reader& r, ApConfig* ap, std::string* error)
{
    // The default goes through the same lookup as a word from the file, so an absent key sets
    // TwtAnswer::None explicitly.
    std::string text = "none";
    if (!r.String("twt", &text, false, error)) {
        return false;
    }
    bool known = false;
    // The accepted words come from TwtAnswerText, so a changed spelling there is followed here.
    // The list of words in the error message is written by hand, and so is this list of answers; a
    // new answer must be added to both.
    for (TwtAnswer a : {TwtAnswer::None, TwtAnswer::Accept, TwtAnswer::Alternate, TwtAnswer::Dictate, TwtAnswer::Reject}) {
        if (text == TwtAnswerText(a)) {
            ap->twt = a;
            known = true;
        }
    }
    if (!known) {
        *error = Where(t) + r.What() + ": twt \"" + text + "\" is none of none, accept, alternate, dictate, reject";
        return false;
    }
    int64_t v = 0;
    // These three fields are written only when their key is present. Zero is a legal value for
    // each, so a default of 0 could not be told from a 0 in the file; an absent key leaves the
    // field as ApConfig initialises it. Int is told the key is required, which is already known to
    // hold here.
    if (r.Node("mu_edca_timer") != nullptr) {
        if (!r.Int("mu_edca_timer", &v, 0, 255, true, error)) {
            return false;
        }
        ap->muEdcaTimer = static_cast<uint8_t>(v);
    }
    if (r.Node("sr_offset") != nullptr) {
        if (!r.Int("sr_offset", &v, 0, 255, true, error)) {
            return false;
        }
        ap->srOffset = static_cast<uint8_t>(v);
    }
    if (r.Node("op_mode_notification") != nullptr) {
        if (!r.Int("op_mode_notification", &v, 0, 255, true, error)) {
            return false;
        }
        ap->opModeNotification = static_cast<uint8_t>(v);
    }
    return true;
}

// The access point's timeline: [[ap.event]] tables.
bool ParseEvents(const toml::table& t, const Reader& r, ApConfig* ap, std::string* error)
{
    const toml::node* n = r.Node("event");
    if (n == nullptr) {
        return true;
    }
    const toml::array* list = n->as_array();
    if (list == nullptr) {
        *error = Where(*n) + r.What() + ": events are written as [[ap.event]] tables";
        return false;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const toml::table* et = (*list)[i].as_table();
        if (et == nullptr) {
            *error = Where((*list)[i]) + r.What() + ": events are written as [[ap.event]] tables";
            return false;
        }
        // The label nests, so a message reads like: access point "lab", event 2: ... The number
        // counts from 1 in file order, before the sorting below.
        Reader er(*et, r.What() + ", event " + std::to_string(i + 1));
        // This set is the union of the keys of all actions. The switch below reads only those that
        // belong to the event's own action.
        if (!er.CheckKeys({"at_ms", "action", "signal", "over_ms", "reason", "channel", "count", "mode", "width",
                           "timer", "offset", "flow"},
                          error)) {
            return false;
        }
        ApEvent e;
        int64_t v = 0;
        // The upper bound is one day, 86400000 ms.
        if (!er.Int("at_ms", &v, 0, 24 * 3600 * 1000, true, error)) {
            return false;
        }
        e.at = v;
        std::string action;
        if (!er.String("action", &action, true, error)) {
            return false;
        }
        const std::pair<const char*, ApEventKind> kinds[] = {
            {"signal", ApEventKind::Signal}, {"deauth", ApEventKind::Deauth}, {"disassoc", ApEventKind::Disassoc},
            {"switch", ApEventKind::ChannelSwitch}, {"vanish", ApEventKind::Vanish}, {"appear", ApEventKind::Appear},
            {"width", ApEventKind::Width}, {"rekey", ApEventKind::GroupRekey},
            {"mu_edca", ApEventKind::MuEdca}, {"spatial_reuse", ApEventKind::SpatialReuse},
            {"twt_teardown", ApEventKind::TwtTeardown}, {"sa_query", ApEventKind::SaQuery},
        };
        bool known = false;
        for (const auto& [name, kind] : kinds) {
            if (action == name) {
                e.kind = kind;
                known = true;
            }
        }
        if (!known) {
            *error = Where(*et) + er.What() + ": action \"" + action +
                     "\" is none of signal, deauth, disassoc, switch, vanish, appear, width, rekey, mu_edca, "
                        "spatial_reuse, twt_teardown, sa_query";
            return false;
        }
        // Shorthand for a required integer of this event. The output comes last here, while Int
        // takes it before the bounds.
        auto need = [&](const char* key, int64_t lo, int64_t hi, int64_t* out) {
            return er.Int(key, out, lo, hi, true, error);
        };
        // Each case reads the parameters of its action and narrows them only after the range
        // check. Event fields that an action does not use keep the values ApEvent gives them.
        switch (e.kind) {
        case ApEventKind::Signal:
            if (!need("signal", -110, 0, &v)) {
                return false;
            }
            e.signalDbm = static_cast<int8_t>(v);
            // v still holds the signal here. Without the reset, an event with signal -70 and no
            // over_ms would get a ramp of -70 ms instead of 0.
            v = 0;
            if (!er.Int("over_ms", &v, 0, 3600 * 1000, false, error)) {
                return false;
            }
            e.rampMs = v;
            break;
        case ApEventKind::Deauth:
        case ApEventKind::Disassoc:
            // The two kinds share the key but not the default reason, so the default is chosen by
            // kind before the read.
            v = e.kind == ApEventKind::Deauth ? kReasonLeaving : kReasonDisassocLeaving;
            if (!er.Int("reason", &v, 1, 65535, false, error)) {
                return false;
            }
            e.reason = static_cast<uint16_t>(v);
            break;
        case ApEventKind::ChannelSwitch:
            if (!need("channel", 1, 233, &v)) {
                return false;
            }
            e.channel = static_cast<uint8_t>(v);
            // A switch without these keys gets count 5 and mode 0; only the channel is required.
            v = 5;
            if (!er.Int("count", &v, 0, 255, false, error)) {
                return false;
            }
            e.count = static_cast<uint8_t>(v);
            v = 0;
            if (!er.Int("mode", &v, 0, 1, false, error)) {
                return false;
            }
            e.mode = static_cast<uint8_t>(v);
            break;
        case ApEventKind::Width:
            if (!need("width", 20, 320, &v)) {
                return false;
            }
            e.widthMhz = static_cast<unsigned>(v);
            break;
        case ApEventKind::MuEdca:
        case ApEventKind::SpatialReuse:
            // Both actions store their number in e.value; only the name of the key differs, timer
            // for one and offset for the other.
            if (!need(e.kind == ApEventKind::MuEdca ? "timer" : "offset", 0, 255, &v)) {
                return false;
            }
            e.value = static_cast<uint8_t>(v);
            break;
        case ApEventKind::TwtTeardown:
            // Flow 0 is a valid flow, so an absent key must stay distinguishable from it: e.flow
            // is then not written at all.
            if (er.Node("flow") != nullptr) {
                if (!need("flow", 0, 7, &v)) {
                    return false;
                }
                e.flow = static_cast<uint8_t>(v);
            }
            break;
        // These actions take no parameters. They are listed by name, without a default branch, so
        // that a compiler can warn when a new kind is not handled.
        case ApEventKind::Vanish:
        case ApEventKind::Appear:
        case ApEventKind::GroupRekey:
        case ApEventKind::SaQuery:
            break;
        }
        ap->events.push_back(e);
    }
    // The file may list events in any order. The stable sort keeps file order among equal times:
    // of a deauth and a vanish both at 5000 ms, the one written first stays first.
    std::stable_sort(ap->events.begin(), ap->events.end(), [](const ApEvent& a, const ApEvent& b) { return a.at < b.at; });
    (void)t;
    return true;
}

// Fills one access point from its table. The order of the reads matters: later defaults and checks
// depend on the security, the band and the beacon interval, so those are read before the keys that
// need them. On failure *ap is left partly filled, and ParseWorld drops it.
bool ParseAp(const toml::table& t, size_t index, ApConfig* ap, std::string* error)
{
    std::string label = "access point " + std::to_string(index + 1);
    // The label must exist before the Reader does, so the name is read directly here. A name that
    // is not a string falls back to the number, for instance "access point 3", and is then refused
    // by the String call below.
    if (const toml::node* n = t.get("name"); n != nullptr && n->value<std::string>()) {
        label = "access point \"" + *n->value<std::string>() + "\"";
    }
    Reader r(t, label);
    if (!r.CheckKeys({"name", "ssid", "bssid", "band", "channel", "width", "security", "pmf", "pmf_cipher", "akms", "passphrase", "sae_anti_clogging", "phy",
                      "hidden", "hidden_style", "beacon_interval", "dtim_period", "signal", "chain_offsets",
                      "tbtt_offset", "country", "station_count", "channel_utilisation", "neighbours",
                      "auth_algorithms", "auth_status", "assoc_status", "comeback_tu", "mbo", "coexistence_2040", "forty_mhz_intolerant", "ht_prestandard", "obss_scan_interval", "assoc_retry_delay", "silent", "ignore_auth",
                      "ignore_assoc", "handshake_ahead", "twt", "mu_edca_timer", "sr_offset", "op_mode_notification", "malformed", "event"},
                     error)) {
        return false;
    }
    std::string text;
    if (!r.String("name", &ap->name, false, error) || !r.String("ssid", &text, true, error)) {
        return false;
    }
    // The SSID is kept as bytes with their length, without a terminator.
    ap->ssid.assign(text.begin(), text.end());
    if (!r.String("bssid", &text, true, error)) {
        return false;
    }
    // A BSSID must name one station, so group addresses and the all-zero address are refused along
    // with text that does not parse.
    if (!ParseMac(text, &ap->bssid) || IsGroup(ap->bssid) || ap->bssid == kZeroMac) {
        *error = Where(t) + r.What() + ": bssid \"" + text + "\" is not an individual MAC address";
        return false;
    }
    if (!ReadChannel(t, r, &ap->channel, false, error)) {  // ValidateApConfig says why a channel is wrong
        return false;
    }
    // An access point without a width gets 20 MHz. The range only bounds the number; a value such
    // as 50 passes here and is left to ValidateApConfig.
    int64_t v = 20;
    if (!r.Int("width", &v, 20, 320, false, error)) {
        return false;
    }
    ap->widthMhz = static_cast<unsigned>(v);
    text = "open";
    if (!r.String("security", &text, false, error)) {
        return false;
    }
    const std::pair<const char*, Security> securities[] = {
        {"open", Security::Open},         {"wep", Security::Wep},           {"wpa-wpa2", Security::WpaWpa2},
        {"wpa2-psk", Security::Wpa2Psk},  {"wpa3-sae", Security::Wpa3Sae},  {"wpa2-wpa3", Security::Wpa2Wpa3},
    };
    bool known = false;
    for (const auto& [name, s] : securities) {
        if (text == name) {
            ap->security = s;
            known = true;
        }
    }
    if (!known) {
        *error = Where(t) + r.What() + ": security \"" + text +
                 "\" is none of open, wep, wpa-wpa2, wpa2-psk, wpa3-sae, wpa2-wpa3";
        return false;
    }
    // The default for management frame protection follows the security: required for wpa3-sae,
    // capable for wpa2-wpa3, off for the rest. It has to be set before the pmf key is looked at,
    // which overrides it.
    ap->pmf = ap->security == Security::Wpa3Sae ? Pmf::Required : ap->security == Security::Wpa2Wpa3 ? Pmf::Capable : Pmf::Off;
    if (const toml::node* n = r.Node("pmf")) {
        std::optional<std::string> p = n->value<std::string>();
        // As with the other word lists, a value of the wrong type gives an empty optional and ends
        // in the error branch.
        if (p == "off") {
            ap->pmf = Pmf::Off;
        } else if (p == "capable") {
            ap->pmf = Pmf::Capable;
        } else if (p == "required") {
            ap->pmf = Pmf::Required;
        } else {
            *error = Where(*n) + r.What() + ": pmf must be \"off\", \"capable\" or \"required\"";
            return false;
        }
    }
    text = "bip-cmac-128";
    if (!r.String("pmf_cipher", &text, false, error)) {
        return false;
    }
    if (text != "bip-cmac-128" && text != "bip-gmac-256") {
        *error = Where(t) + r.What() + ": pmf_cipher must be \"bip-cmac-128\" or \"bip-gmac-256\"";
        return false;
    }
    // The text was checked just above, so whatever is not "bip-gmac-256" is "bip-cmac-128" here.
    ap->pmfCipher = text == "bip-gmac-256" ? 12 : 6;
    if (const toml::node* n = r.Node("akms")) {
        const toml::array* list = n->as_array();
        // An empty list is refused, so a key that is present names at least one entry. When the
        // key is absent, ap->akms is not touched.
        if (list == nullptr || list->empty()) {
            *error = Where(*n) + r.What() + ": akms must be a list such as [\"psk\", \"sae\"]";
            return false;
        }
        for (const toml::node& item : *list) {
            const std::optional<std::string> a = item.value<std::string>();
            if (a == "psk") {
                ap->akms.push_back(2);
            } else if (a == "ft-psk") {
                ap->akms.push_back(4);
            } else if (a == "sae") {
                ap->akms.push_back(8);
            } else {
                *error = Where(item) + r.What() + ": akms entries are \"psk\", \"ft-psk\", \"sae\"";
                return false;
            }
        }
    }
    if (!r.String("passphrase", &ap->passphrase, false, error)) {
        return false;
    }
    if (!r.Bool("sae_anti_clogging", &ap->saeAntiClogging, error)) {
        return false;
    }
    // Default PHY set by band: 2.4 GHz HT, 5 GHz HT and VHT, 6 GHz HE.
    ap->ht = ap->channel.band != Band::B6G;
    ap->vht = ap->channel.band == Band::B5G;
    ap->he = ap->channel.band == Band::B6G;
    ap->eht = false;
    if (const toml::node* n = r.Node("phy")) {
        const toml::array* list = n->as_array();
        if (list == nullptr) {
            *error = Where(*n) + r.What() + ": phy must be a list such as [\"ht\", \"vht\", \"he\"]";
            return false;
        }
        // The list replaces the band's default as a whole: ["vht"] at 5 GHz switches HT off. An
        // empty list is allowed, unlike for akms, and gives an access point without any of the
        // four, as the built-in "old router" shows.
        ap->ht = ap->vht = ap->he = ap->eht = false;
        for (const toml::node& item : *list) {
            const std::optional<std::string> p = item.value<std::string>();
            if (p == "ht") {
                ap->ht = true;
            } else if (p == "vht") {
                ap->vht = true;
            } else if (p == "he") {
                ap->he = true;
            } else if (p == "eht") {
                ap->eht = true;
            } else {
                *error = Where(item) + r.What() + ": phy entries are \"ht\", \"vht\", \"he\", \"eht\"";
                return false;
            }
        }
    }
    if (!r.Bool("hidden", &ap->hidden, error)) {
        return false;
    }
    text = "empty";
    if (!r.String("hidden_style", &text, false, error)) {
        return false;
    }
    // The style is checked even when the access point is not hidden, so a wrong word is reported
    // in either case.
    if (text != "empty" && text != "zeros") {
        *error = Where(t) + r.What() + ": hidden_style must be \"empty\" or \"zeros\"";
        return false;
    }
    ap->hiddenZeros = text == "zeros";
    text = "none";
    if (!r.String("malformed", &text, false, error)) {
        return false;
    }
    // The words and the faults they select. The error message below repeats the words, so a new
    // entry must be added there too.
    static const struct {
        const char* name;
        FrameFault fault;
    } kFaults[] = {{"none", FrameFault::None},
                   {"ssid-too-long", FrameFault::SsidTooLong},
                   {"ssid-past-end", FrameFault::SsidPastEnd},
                   {"element-past-end", FrameFault::ElementPastEnd},
                   {"truncated-header", FrameFault::TruncatedHeader},
                   {"short-frame", FrameFault::ShortFrame}};
    bool knownFault = false;
    for (const auto& f : kFaults) {
        if (text == f.name) {
            ap->fault = f.fault;
            knownFault = true;
        }
    }
    if (!knownFault) {
        *error = Where(t) + r.What() +
                 ": malformed must be \"none\", \"ssid-too-long\", \"ssid-past-end\", \"element-past-end\", "
                 "\"truncated-header\" or \"short-frame\"";
        return false;
    }
    v = 100;
    if (!r.Int("beacon_interval", &v, 1, 65535, false, error)) {
        return false;
    }
    ap->beaconIntervalTu = static_cast<uint16_t>(v);
    v = 1;
    if (!r.Int("dtim_period", &v, 1, 255, false, error)) {
        return false;
    }
    ap->dtimPeriod = static_cast<uint8_t>(v);
    v = -50;
    if (!r.Int("signal", &v, -110, 0, false, error)) {
        return false;
    }
    // The range -110..0 fits int8_t, so the cast loses nothing.
    ap->signalDbm = static_cast<int8_t>(v);
    if (const toml::node* n = r.Node("chain_offsets")) {
        const toml::array* list = n->as_array();
        // The limit of 4 also bounds the index into ap->chainOffsets in the loop below.
        if (list == nullptr || list->size() > 4) {
            *error = Where(*n) + r.What() + ": chain_offsets is a list of at most 4 integers (dB)";
            return false;
        }
        for (size_t i = 0; i < list->size(); ++i) {
            const std::optional<int64_t> o = (*list)[i].value<int64_t>();
            if (!o || *o < -60 || *o > 60) {
                *error = Where(*n) + r.What() + ": chain offsets are integers within -60..60 dB";
                return false;
            }
            // Entries the list does not give keep their initial value: [0, -3] sets the first two
            // only.
            ap->chainOffsets[i] = static_cast<int8_t>(*o);
        }
    }
    // -1 marks an absent tbtt_offset. The file cannot write it, because a value it gives must be
    // within 0..65535.
    v = -1;
    if (!r.Int("tbtt_offset", &v, 0, 65535, false, error)) {
        return false;
    }
    ap->tbttOffsetTu = static_cast<int>(v);
    // Both sides are compared as int, so the -1 of an absent key passes. With an interval of 100
    // an offset of 99 is accepted and 100 is refused. The beacon interval must have been read by
    // now.
    if (ap->tbttOffsetTu >= ap->beaconIntervalTu) {
        *error = Where(t) + r.What() + ": tbtt_offset must be below the beacon interval";
        return false;
    }
    if (!r.String("country", &ap->country, false, error)) {
        return false;
    }
    v = 0;
    if (!r.Int("station_count", &v, 0, 65535, false, error)) {
        return false;
    }
    ap->stationCount = static_cast<uint16_t>(v);
    v = 0;
    if (!r.Int("channel_utilisation", &v, 0, 255, false, error)) {
        return false;
    }
    ap->channelUtilisation = static_cast<uint8_t>(v);
    if (const toml::node* n = r.Node("neighbours")) {
        const toml::array* list = n->as_array();
        if (list == nullptr) {
            *error = Where(*n) + r.What() + ": neighbours is a list of BSSIDs";
            return false;
        }
        // Only the form of each BSSID is checked here. Whether it belongs to another access point
        // can be told only when all of them are read, so ParseWorld does that.
        for (const toml::node& item : *list) {
            Mac m{};
            const std::optional<std::string> s = item.value<std::string>();
            if (!s || !ParseMac(*s, &m)) {
                *error = Where(item) + r.What() + ": neighbours are BSSIDs such as \"02:00:00:00:00:01\"";
                return false;
            }
            ap->neighbours.push_back(m);
        }
    }
    // The calls stop at the first failure, which keeps its message as the one reported.
    if (!ParseStations(t, r, ap, error) || !ParseHe(t, r, ap, error) || !ParseEvents(t, r, ap, error)) {
        return false;
    }
    // Validation takes the finished configuration, so it has to come after the last key. Its text
    // lacks a place, so the line and the label are put in front.
    const std::string problem = ValidateApConfig(*ap);
    if (!problem.empty()) {
        *error = Where(t) + r.What() + ": " + problem;
        return false;
    }
    return true;
}

bool ParseFrame(const toml::table& t, size_t index, ReplayFrame* f, std::string* error)
{
    Reader r(t, "frame " + std::to_string(index + 1));
    if (!r.CheckKeys({"band", "channel", "signal", "hex"}, error)) {
        return false;
    }
    // The channel is checked against the band right here, because this function has no validation
    // of the whole at its end as ParseAp has.
    if (!ReadChannel(t, r, &f->channel, true, error)) {
        return false;
    }
    std::string text;
    int64_t v = kReplayDefaultSignalDbm;
    if (!r.Int("signal", &v, -110, 0, false, error)) {
        return false;
    }
    f->signalDbm = static_cast<int8_t>(v);
    if (!r.String("hex", &text, true, error)) {
        return false;
    }
    std::string digits;
    // Spaces, colons and line ends may separate the digits, so "80:00" and a multi-line dump both
    // work. Other characters, a tab among them, are errors.
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n') {
            continue;
        }
        // The cast is needed because isxdigit is undefined for a negative char, which a byte above
        // 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            *error = Where(t) + r.What() + ": hex holds a character that is not a hex digit";
            return false;
        }
        digits.push_back(c);
    }
    // Two digits make a byte, so a 24-byte header needs 48 digits. An odd count would leave half a
    // byte at the end.
    if (digits.size() % 2 != 0 || digits.size() < 2 * kMgmtHeaderLength) {
        *error = Where(t) + r.What() + ": hex must be whole bytes, at least a 24-byte header";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Only hex digits are left, so stoi cannot throw here, and two of them give at most 255:
        // "c0" becomes 192.
        f->frame.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// A Wi-Fi Direct device: [[p2p_device]] with its [[p2p_device.action]] tables.
bool ParseP2pDevice(const toml::table& t, size_t index, P2pDeviceConfig* d, std::string* error)
{
    Reader r(t, "P2P device " + std::to_string(index + 1));
    if (!r.CheckKeys({"name", "address", "listen_channel", "config_methods", "signal", "search_interval_ms",
                      "search_start_ms", "answer_requests", "action"},
                     error)) {
        return false;
    }
    std::string text;
    if (!r.String("name", &d->name, false, error) || !r.String("address", &text, true, error)) {
        return false;
    }
    if (!ParseMac(text, &d->address)) {
        *error = Where(t) + r.What() + ": address \"" + text + "\" is not a MAC address";
        return false;
    }
    // The defaults for the listen channel, the config methods and the signal come from
    // P2pDeviceConfig itself: the field is read into v and written back, so an absent key changes
    // nothing.
    int64_t v = d->listenChannel;
    if (!r.Int("listen_channel", &v, 1, 14, false, error)) {
        return false;
    }
    d->listenChannel = static_cast<uint8_t>(v);
    v = d->configMethods;
    if (!r.Int("config_methods", &v, 0, 0xFFFF, false, error)) {
        return false;
    }
    d->configMethods = static_cast<uint16_t>(v);
    v = d->signalDbm;
    if (!r.Int("signal", &v, -110, 0, false, error)) {
        return false;
    }
    d->signalDbm = static_cast<int8_t>(v);
    v = 0;
    if (!r.Int("search_interval_ms", &v, 0, 60000, false, error)) {
        return false;
    }
    d->searchIntervalMs = static_cast<uint32_t>(v);
    v = 0;
    if (!r.Int("search_start_ms", &v, 0, 24 * 3600 * 1000, false, error)) {
        return false;
    }
    d->searchStartMs = static_cast<uint32_t>(v);
    if (!r.Bool("answer_requests", &d->answerRequests, error)) {
        return false;
    }
    if (const toml::node* n = r.Node("action")) {
        const toml::array* list = n->as_array();
        if (list == nullptr) {
            *error = Where(*n) + r.What() + ": actions are written as [[p2p_device.action]] tables";
            return false;
        }
        // Actions are kept in file order; they are not sorted by time as the events of an access
        // point are.
        for (size_t i = 0; i < list->size(); ++i) {
            const toml::table* at = (*list)[i].as_table();
            if (at == nullptr) {
                *error = Where((*list)[i]) + r.What() + ": actions are written as [[p2p_device.action]] tables";
                return false;
            }
            Reader ar(*at, r.What() + ", action " + std::to_string(i + 1));
            if (!ar.CheckKeys({"at_ms", "frame", "token", "to"}, error)) {
                return false;
            }
            P2pActionEvent e;
            int64_t x = 0;
            if (!ar.Int("at_ms", &x, 0, 24 * 3600 * 1000, true, error)) {
                return false;
            }
            e.atMs = x;
            std::string frame;
            if (!ar.String("frame", &frame, true, error)) {
                return false;
            }
            // Maps the names in the file to the subtype of the P2P frame to send. The error
            // message below repeats the names.
            const std::pair<const char*, uint8_t> frames[] = {
                {"go_negotiation_request", kP2pSubtypeGoNegReq}, {"go_negotiation_response", kP2pSubtypeGoNegRsp},
                {"go_negotiation_confirm", kP2pSubtypeGoNegConf}, {"invitation_request", kP2pSubtypeInviteReq},
                {"invitation_response", kP2pSubtypeInviteRsp},   {"provision_discovery_request", kP2pSubtypeProvDiscReq},
                {"provision_discovery_response", kP2pSubtypeProvDiscRsp},
            };
            bool known = false;
            for (const auto& [name, subtype] : frames) {
                if (frame == name) {
                    e.subtype = subtype;
                    known = true;
                }
            }
            if (!known) {
                *error = Where(*at) + ar.What() + ": frame \"" + frame +
                         "\" is none of go_negotiation_request, go_negotiation_response, go_negotiation_confirm, "
                         "invitation_request, invitation_response, provision_discovery_request, "
                         "provision_discovery_response";
                return false;
            }
            x = 1;
            // text still holds the device's own address at this point. "to" is required, so a
            // missing key fails here and the old address is not taken for the target.
            if (!ar.Int("token", &x, 0, 255, false, error) || !ar.String("to", &text, true, error)) {
                return false;
            }
            e.token = static_cast<uint8_t>(x);
            if (!ParseMac(text, &e.to)) {
                *error = Where(*at) + ar.What() + ": to \"" + text + "\" is not a MAC address";
                return false;
            }
            d->actions.push_back(e);
        }
    }
    // The device is validated as a whole after its actions have been read; World::AddP2pDevice
    // applies the same check to devices added later.
    const std::string problem = ValidateP2pDeviceConfig(*d);
    if (!problem.empty()) {
        *error = Where(t) + r.What() + ": " + problem;
        return false;
    }
    return true;
}

// One of our devices: [[device]].
bool ParseDevice(const toml::table& t, size_t index, DeviceConfig* d, std::string* error)
{
    Reader r(t, "device " + std::to_string(index + 1));
    if (!r.CheckKeys({"id", "chip", "address", "signal", "absence"}, error) || !r.String("id", &d->id, true, error)) {
        return false;
    }
    std::string text;
    // A device without an address gets one from its place in the file: the first
    // 02:0d:00:00:00:01, the third one ending in 03. Only the last byte varies, and ParseWorld
    // refuses any address that comes up twice.
    d->address = {0x02, 0x0D, 0x00, 0x00, 0x00, static_cast<uint8_t>(index + 1)};
    if (!r.String("address", &text, false, error)) {
        return false;
    }
    // An empty address counts as absent and keeps the default. ParseMac comes first in the
    // condition, so the group bit (0x01 of the first byte) is tested on the address just parsed.
    if (!text.empty() && (!ParseMac(text, &d->address) || (d->address[0] & 0x01) != 0)) {
        *error = Where(t) + r.What() + ": address \"" + text + "\" is not an individual MAC address";
        return false;
    }
    if (d->id.empty()) {
        *error = Where(t) + r.What() + ": the id is empty";
        return false;
    }
    int64_t v = d->chip;
    if (!r.Int("chip", &v, 0, 0xFFFF, false, error)) {
        return false;
    }
    d->chip = static_cast<uint16_t>(v);
    // A model with design 0 stands for an unknown device id. The test also covers the default
    // chip, as it runs whether or not the key was given.
    if (sim::chip::ModelForDeviceId(d->chip).design == 0) {
        // Four hex digits and the terminator fit, since the id has 16 bits.
        char id[8];
        std::snprintf(id, sizeof(id), "%04x", d->chip);
        *error = Where(t) + r.What() + ": chip 0x" + id + " is no chip the simulator builds";
        return false;
    }
    v = d->signalDbm;
    if (!r.Int("signal", &v, -110, 0, false, error)) {
        return false;
    }
    d->signalDbm = static_cast<int8_t>(v);
    if (const toml::node* n = r.Node("absence"); n != nullptr) {
        const toml::table* at = n->as_table();
        if (at == nullptr) {
            *error = Where(*n) + r.What() + ": \"absence\" is a table ([device.absence])";
            return false;
        }
        Reader a(*at, r.What() + " absence");
        int64_t duration = 0, interval = 0, offset = 0;
        // The reads run from left to right and stop at the first failure, so the message belongs
        // to the first key that is wrong. Offset is the only optional one and stays 0 when absent.
        if (!a.CheckKeys({"duration_us", "interval_us", "offset_us"}, error) ||
            !a.Int("duration_us", &duration, 1, 10000000, true, error) ||
            !a.Int("interval_us", &interval, 2, 10000000, true, error) ||
            !a.Int("offset_us", &offset, 0, 10000000, false, error)) {
            return false;
        }
        // An absence as long as its interval would leave no time in which the device is present.
        // With an interval of 100000 us the longest absence is 99999 us; this is also why the
        // interval starts at 2.
        if (duration >= interval) {
            *error = Where(*at) + r.What() + ": an absence must be shorter than its interval";
            return false;
        }
        // All three values are at most 10000000, well within uint32_t.
        d->absence = DeviceAbsence{static_cast<uint32_t>(duration), static_cast<uint32_t>(interval),
                                   static_cast<uint32_t>(offset)};
    }
    return true;
}

}  // namespace

const char* BuiltInWorldText() { return kBuiltInWorld; }

// Both access points carry the SSID "Campus", on channels 36 and 44, and name no security, so
// ParseAp makes them open. The shared SSID is what makes World have one of them forget a station
// that associates with the other.
const char* RoamWorldText()
{
    return R"world(name = "two access points of one network"
[[ap]]
name = "hall"
ssid = "Campus"
bssid = "02:00:00:05:24:0a"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht", "he"]
signal = -45

[[ap]]
name = "lab"
ssid = "Campus"
bssid = "02:00:00:05:30:0b"
band = "5"
channel = 44
width = 80
phy = ["ht", "vht", "he"]
signal = -62
)world";
}

// Works from the general to the particular: syntax, top-level keys, the shape of each list, the
// single tables, and last what has to agree between tables. Each step relies on the ones before
// it, and nothing is returned unless all of them pass.
std::optional<WorldConfig> ParseWorld(const std::string& text, std::string* error)
{
    // A caller may pass no error string. The functions below write through &why without a test, so
    // the reference is bound to a local string then.
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    toml::table root;
    try {
        // toml++ reports a syntax error by throwing. It is turned into a message here, so callers
        // deal with one kind of failure.
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        std::ostringstream s;
        s << "line " << e.source().begin.line << ": " << e.description();
        why = s.str();
        return std::nullopt;
    }
    WorldConfig world;
    Reader top(root, "world");
    if (!top.CheckKeys({"name", "ap", "frame", "p2p_device", "device"}, &why) || !top.String("name", &world.name, false, &why)) {
        return std::nullopt;
    }
    // Collects pointers to the tables of one kind. They point into root, which must stay alive and
    // unchanged until the last of them has been parsed. An absent key gives an empty list and
    // success; a single [ap] table instead of [[ap]] is an error.
    auto tables = [&](const char* key, const char* what, std::vector<const toml::table*>* out) {
        const toml::node* n = root.get(key);
        if (n == nullptr) {
            return true;
        }
        const toml::array* list = n->as_array();
        if (list == nullptr) {
            why = Where(*n) + "\"" + key + "\" must be written as [[" + key + "]] tables of " + what;
            return false;
        }
        for (const toml::node& item : *list) {
            const toml::table* t = item.as_table();
            if (t == nullptr) {
                why = Where(item) + "\"" + key + "\" must be written as [[" + key + "]] tables of " + what;
                return false;
            }
            out->push_back(t);
        }
        return true;
    };
    std::vector<const toml::table*> aps;
    std::vector<const toml::table*> frames;
    std::vector<const toml::table*> p2pDevices;
    std::vector<const toml::table*> devices;
    // The shape of all four lists is checked before the first table is parsed.
    if (!tables("ap", "access points", &aps) || !tables("frame", "frames", &frames) ||
        !tables("p2p_device", "Wi-Fi Direct devices", &p2pDevices) || !tables("device", "our devices", &devices)) {
        return std::nullopt;
    }
    for (size_t i = 0; i < aps.size(); ++i) {
        ApConfig ap;
        if (!ParseAp(*aps[i], i, &ap, &why)) {
            return std::nullopt;
        }
        // Each access point is compared with those accepted before it, so the message carries the
        // line of the later one. World::FindAccessPoint returns the first match, and a second one
        // with the same BSSID would be out of its reach.
        for (const ApConfig& other : world.accessPoints) {
            if (other.bssid == ap.bssid) {
                why = Where(*aps[i]) + "two access points have BSSID " + MacText(ap.bssid);
                return std::nullopt;
            }
        }
        world.accessPoints.push_back(std::move(ap));
    }
    // This waits until all access points are read, so one may name a neighbour further down. In
    // the built-in world the 5 GHz office radio names the 6 GHz one, which comes last.
    for (const ApConfig& ap : world.accessPoints) {
        for (const Mac& n : ap.neighbours) {
            bool found = false;
            for (const ApConfig& other : world.accessPoints) {
                // An access point's own BSSID does not count as a neighbour, even though it is in
                // the list.
                found = found || (other.bssid == n && n != ap.bssid);
            }
            if (!found) {
                why = "access point " + MacText(ap.bssid) + " announces neighbour " + MacText(n) +
                      ", which is no other access point of the world";
                return std::nullopt;
            }
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        ReplayFrame f;
        if (!ParseFrame(*frames[i], i, &f, &why)) {
            return std::nullopt;
        }
        world.frames.push_back(std::move(f));
    }
    // Every address on the air belongs to one party: an access point's BSSID, a Wi-Fi Direct device's
    // address (and its group's interface address), one of our devices' address. Frames to a shared
    // address would reach two parties, or the wrong one.
    struct Owner {
        Mac address;
        std::string what;
    };
    // Filled in the order access points, Wi-Fi Direct devices, our devices. Of two parties with
    // one address, the one added later is reported and the earlier one named as the owner.
    std::vector<Owner> owners;
    for (const ApConfig& ap : world.accessPoints) {
        owners.push_back({ap.bssid, "access point " + MacText(ap.bssid)});
    }
    // Returns true for a conflict, with the reason set, which is the opposite sense to the parse
    // functions: here true means stop.
    auto taken = [&](const toml::table& t, const Mac& address, const std::string& what) {
        for (const Owner& o : owners) {
            if (o.address == address) {
                why = Where(t) + what + " has address " + MacText(address) + ", which " + o.what + " has as well";
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < p2pDevices.size(); ++i) {
        P2pDeviceConfig d;
        if (!ParseP2pDevice(*p2pDevices[i], i, &d, &why)) {
            return std::nullopt;
        }
        const std::string what = "Wi-Fi Direct device \"" + d.name + "\"";
        if (taken(*p2pDevices[i], d.address, what)) {
            return std::nullopt;
        }
        owners.push_back({d.address, what});
        // An all-zero interface address is not entered. One equal to the device's own address is
        // left out too, because it would clash with the entry added just above.
        if (d.interfaceAddress != Mac{} && d.interfaceAddress != d.address) {
            if (taken(*p2pDevices[i], d.interfaceAddress, what + "'s group")) {
                return std::nullopt;
            }
            owners.push_back({d.interfaceAddress, what + "'s group"});
        }
        world.p2pDevices.push_back(std::move(d));
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        DeviceConfig d;
        if (!ParseDevice(*devices[i], i, &d, &why)) {
            return std::nullopt;
        }
        // Default addresses take part in this comparison. If the first device writes
        // 02:0d:00:00:00:02 and the second gives no address, the second gets the same one and is
        // refused. Ids must differ because FindDevice returns the first match.
        for (const DeviceConfig& other : world.devices) {
            if (other.id == d.id || other.address == d.address) {
                why = Where(*devices[i]) + (other.id == d.id ? "two devices have id \"" + d.id + "\""
                                                             : "two devices have address " + MacText(d.address));
                return std::nullopt;
            }
        }
        const std::string what = "device \"" + d.id + "\"";
        if (taken(*devices[i], d.address, what)) {
            return std::nullopt;
        }
        owners.push_back({d.address, what});
        world.devices.push_back(std::move(d));
    }
    return world;
}

// Reads the whole file into memory, up to a bound, and parses it. Failures to open or read, and a
// file that is too long, are reported through fail; parse errors come from ParseWorld.
std::optional<WorldConfig> LoadWorldFile(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<WorldConfig> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return fail("cannot open " + path + ": " + std::strerror(errno));
    }
    // Read in pieces up to one past the bound: enough to tell a longer file.
    std::string text;
    int readError = 0;
    char piece[1 << 14];
    // The loop goes on when the size is exactly at the bound, so a file of just that length still
    // reaches its end, while a longer one goes past the bound and is refused below.
    while (text.size() <= kMaxWorldFileBytes) {
        // Cleared so that an old errno is not taken for the cause of a failed read. If the read
        // fails without setting it, EIO stands in.
        errno = 0;
        const size_t got = std::fread(piece, 1, sizeof(piece), in);
        text.append(piece, got);
        // A short read means the end of the file or an error, and ferror tells which.
        if (got < sizeof(piece)) {
            readError = std::ferror(in) != 0 ? (errno != 0 ? errno : EIO) : 0;
            break;
        }
    }
    // The error was saved in readError before this call, because fclose may change errno.
    std::fclose(in);
    if (readError != 0) {
        return fail("cannot read " + path + ": " + std::strerror(readError));
    }
    // The read error is reported first, since the length of a partly read file says nothing. The
    // shift by 20 turns bytes into whole MiB for the message.
    if (text.size() > kMaxWorldFileBytes) {
        return fail(path + ": longer than " + std::to_string(kMaxWorldFileBytes >> 20) + " MiB, more than a world file holds");
    }
    std::optional<WorldConfig> w = ParseWorld(text, error);
    if (!w && error != nullptr) {
        *error = path + ": " + *error;
    }
    return w;
}

}  // namespace sim::air
