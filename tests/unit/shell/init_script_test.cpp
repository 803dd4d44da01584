// init_script.js in JavaScriptCore against the fake page of js_page.h.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/start_args.h"
#include "js_page.h"
#include "page/page_script.h"

namespace pelmo {
namespace {

using test::JsPage;

// Most tests start from this address. The scope guard takes /app/crypto-wallet as the window's own
// panel, and a bounce has to lead back here with the query kept, so the fallback rows further down
// expect it with "&plb=1" added at the end.
constexpr std::string_view kStart =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

// A fresh page: `setup` shapes the fake before the window's page script runs.
std::unique_ptr<JsPage> open_page(std::string_view setup,
                                  std::optional<std::string> panel = std::string(kStart)) {
  // The setup has to be evaluated first, because the scope guard acts while the script runs: a
  // fake.href or fake.storage entry set afterwards would come too late to influence the bounce.
  // Speech answers are only read when a message arrives, but they take the same path.
  auto page = std::make_unique<JsPage>();
  page->eval(setup);
  if (panel) {
    page->eval(page_script_text(*panel, "fa"));
  } else {
    // With std::nullopt only the bare script runs, so the panel address is whatever the setup left
    // in window.__PL_PANEL_URL, if anything.
    page->eval(init_script());
  }
  return page;
}

// A JSON array of one already encoded element.
std::string json_list(std::string_view element) {
  // Nothing is escaped here, so the element must be valid JSON text with its quotes, such as the
  // result of quote_js_string or of an eval that returned a string. The result is compared with
  // the dump of log.replaced.
  std::string out = "[";
  out.append(element);
  out.push_back(']');
  return out;
}

// Canned answers for the three speech commands. With them the probe is settled by the time the
// next eval runs; a page opened without answers leaves each call pending until settle() is called.
constexpr std::string_view kSpeechOn =
    "fake.answers = {tts_available: {value: true}, tts_speak: {value: null},"
    " tts_stop: {value: null}};";

// ---------------------------------------------------------------- bridge

TEST(SpeechBridge, InstallsOnceAndMarksTheDesktop) {
  auto page = open_page(kSpeechOn);
  // The listener count of 1 below is the real check: a second handler would run each message
  // twice, so a single speak would be spoken double.
  page->eval(init_script());  // a second run in the same document
  EXPECT_EQ(page->eval("[window.__PELMO_DESKTOP__, window.__PELMO_DESKTOP_BRIDGE_INSTALLED__,"
                       " listeners.length, window.__PL_SCOPE_GUARD__]"),
            "[true,true,1,true]");
}

// Order matters here: the availability probe goes out first and the speak follows only once it has
// answered true. The text arrives trimmed at both ends, and a message without lang and rate gets
// fa-IR and 1.
TEST(SpeechBridge, SpeakProbesThenSpeaksWithDefaults) {
  auto page = open_page(kSpeechOn);
  page->eval("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: '  salam \\n'})");
  EXPECT_EQ(page->eval("log.invokes"),
            R"([{"cmd":"tts_available","args":{}},)"
            R"({"cmd":"tts_speak","args":{"text":"salam","lang":"fa-IR","rate":1}}])");
  EXPECT_EQ(page->eval("log.posted.length"), "0");  // speak is never answered
}

// The first text is 3 + 397 + 100 = 500 units long. Cutting to 400 keeps the spaces and the 397
// 'a', and trimming then leaves 397. Trimming first would have kept 397 'a' and three 'z', which
// both the length and the pattern would reveal.
TEST(SpeechBridge, SpeakCutsTo400CodeUnitsBeforeTrimming) {
  auto page = open_page(kSpeechOn);
  // Three leading spaces count toward the 400; the cut then loses the 'z' tail.
  page->eval(
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak',"
      " text: '   ' + 'a'.repeat(397) + 'z'.repeat(100)})");
  EXPECT_EQ(page->eval("[log.invokes[1].args.text.length, /^a+$/.test(log.invokes[1].args.text)]"),
            "[397,true]");
  // A surrogate pair straddling the limit is cut by code units, as strings slice.
  page->eval(
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak',"
      " text: 'b'.repeat(399) + '\\u{1F600}'})");
  // Index 2 holds the second speak, since the probe at index 0 is not repeated. Its text is 399
  // 'b' plus the first half of the surrogate pair, which makes 400.
  EXPECT_EQ(page->eval("log.invokes[2].args.text.length"), "400");
}

struct FieldCase {
  // Spliced in directly after text: 'x', so a non-empty value must begin with its own comma.
  std::string field_js;  // the message members after type
  std::string expected;  // JSON of the sent [lang, rate]
};

class SpeakFields : public testing::TestWithParam<FieldCase> {};

TEST_P(SpeakFields, DefaultsAndRanges) {
  auto page = open_page(kSpeechOn);
  // The text is always a valid 'x', so the speak is sent in every row and only lang and rate vary.
  // Entry 0 of log.invokes is the probe, entry 1 the speak.
  page->eval("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 'x'" +
             GetParam().field_js + "})");
  EXPECT_EQ(page->eval("[log.invokes[1].args.lang, log.invokes[1].args.rate]"),
            GetParam().expected);
}

// A rate counts only if it is a number within range: 0.25 and 2 pass, while 0, -1, 2.5, NaN,
// Infinity and the string '1.5' fall back to 1. Values out of range are not clamped, or 2.5 would
// give 2. For lang any string is kept, even the empty one; null and 7 are replaced by fa-IR.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeakFields,
    testing::Values(
        FieldCase{"", R"(["fa-IR",1])"}, FieldCase{", rate: 0", R"(["fa-IR",1])"},
        FieldCase{", rate: -1", R"(["fa-IR",1])"}, FieldCase{", rate: 2.5", R"(["fa-IR",1])"},
        FieldCase{", rate: '1.5'", R"(["fa-IR",1])"}, FieldCase{", rate: NaN", R"(["fa-IR",1])"},
        FieldCase{", rate: Infinity", R"(["fa-IR",1])"}, FieldCase{", rate: 2", R"(["fa-IR",2])"},
        FieldCase{", rate: 0.25", R"(["fa-IR",0.25])"}, FieldCase{", lang: ''", R"(["",1])"},
        FieldCase{", lang: 'en-US', rate: 1.5", R"(["en-US",1.5])"},
        FieldCase{", lang: null", R"(["fa-IR",1])"}, FieldCase{", lang: 7", R"(["fa-IR",1])"}));

struct IgnoredCase {
  // Becomes the suffix of the test's name through the lambda at the end of the table, so it must
  // be unique there and hold only characters that GoogleTest accepts in a name.
  std::string name;
  std::string dispatch_js;
};

class IgnoredMessages : public testing::TestWithParam<IgnoredCase> {};

// None of these may even start the probe.
TEST_P(IgnoredMessages, RunNothing) {
  // Speech is available on this page, so a count of zero shows that the message itself was
  // dropped, not that the probe said no.
  auto page = open_page(kSpeechOn);
  page->eval(GetParam().dispatch_js);
  EXPECT_EQ(page->eval("[log.invokes.length, log.posted.length]"), "[0,0]");
}

// Besides malformed types and foreign senders, the rows pin two finer points: text that is blank
// after trimming counts as empty, and a stop before any probe is dropped, since only speak and
// ping may start one.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredMessages,
    testing::Values(
        IgnoredCase{"NoData", "dispatch('https://app.pelmo.ir', null)"},
        IgnoredCase{"TypeNotString", "dispatch('https://app.pelmo.ir', {type: 5, text: 'x'})"},
        IgnoredCase{"NoPrefix", "dispatch('https://app.pelmo.ir', {type: 'tts.speak', text: 'x'})"},
        IgnoredCase{"UnknownType", "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.pause'})"},
        IgnoredCase{"EmptyText",
                    "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: ''})"},
        IgnoredCase{
            "BlankText",
            "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: ' \\t\\n '})"},
        IgnoredCase{"TextNotString",
                    "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 42})"},
        IgnoredCase{"ForeignSpeak",
                    "dispatch('https://evil.example', {type: 'pelmo.tts.speak', text: 'x'})"},
        IgnoredCase{"ForeignPing", "dispatch('https://evil.example', {type: 'pelmo.tts.ping'})"},
        IgnoredCase{"StopNeverProbes",
                    "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.stop'})"}),
    [](const auto& info) { return info.param.name; });

struct OriginCase {
  std::string origin;
  bool trusted;
};

class TrustedOrigins : public testing::TestWithParam<OriginCase> {};

TEST_P(TrustedOrigins, DecideWhetherSpeechRuns) {
  // The page itself sits on a host outside the platform, so only the host
  // rule can admit the sender.
  auto page = open_page(std::string(kSpeechOn) + "fake.href = 'https://panel.example.net/';");
  // The origin is quoted as a JavaScript literal, so odd rows such as the empty string or "not a
  // url" reach the script unchanged as the event's origin.
  page->eval("dispatch(" + quote_js_string(GetParam().origin) +
             ", {type: 'pelmo.tts.speak', text: 'x'})");
  // An admitted speak leaves two calls, the probe and the speak itself. A refused one leaves none,
  // because the origin is checked before the probe starts.
  EXPECT_EQ(page->eval("log.invokes.length"), GetParam().trusted ? "2" : "0") << GetParam().origin;
}

// Two rules admit a sender. The page's own origin must match in full, so panel.example.net passes
// but the same host on port 8443 does not. Platform and loopback hosts pass on any port shown,
// subdomains included. The host must equal pelmo.ir or end in it after a dot: evilpelmo.ir lacks
// the dot, and pelmo.ir.evil.com merely begins with the name.
INSTANTIATE_TEST_SUITE_P(Table, TrustedOrigins,
                         testing::Values(OriginCase{"https://panel.example.net", true},
                                         OriginCase{"https://pelmo.ir", true},
                                         OriginCase{"http://pelmo.ir:8080", true},
                                         OriginCase{"https://app.pelmo.ir", true},
                                         OriginCase{"https://a.b.pelmo.ir", true},
                                         OriginCase{"http://localhost:8080", true},
                                         OriginCase{"http://127.0.0.1:3000", true},
                                         OriginCase{"https://evilpelmo.ir", false},
                                         OriginCase{"https://pelmo.ir.evil.com", false},
                                         OriginCase{"https://panel.example.net:8443", false},
                                         OriginCase{"null", false}, OriginCase{"not a url", false},
                                         OriginCase{"", false}));

TEST(SpeechBridge, PingIsAnsweredToTheSenderWhenSpeechIsAvailable) {
  auto page = open_page(kSpeechOn);
  // The pong must go to the event's source and carry the sender's origin as target, so that a
  // frame which has navigated elsewhere in the meantime does not receive it.
  page->eval("dispatch('https://www.pelmo.ir', {type: 'pelmo.tts.ping'}, sourceNamed('frame'))");
  EXPECT_EQ(
      page->eval("log.posted"),
      R"([{"to":"frame","message":{"type":"pelmo.tts.pong"},"targetOrigin":"https://www.pelmo.ir"}])");
  // Without a source the pong goes to the window itself.
  page->eval("dispatch('https://www.pelmo.ir', {type: 'pelmo.tts.ping'})");
  EXPECT_EQ(page->eval("log.posted[1].to"), R"("window")");
  // The second ping was answered from the cached result of the first one's probe.
  EXPECT_EQ(page->eval("log.invokes.length"), "1");  // one probe per document
}

// postMessage does not accept "null" as a target origin and would throw, so the answer to an
// opaque origin has to be sent with "*".
TEST(SpeechBridge, PingFromANullOriginIsAnsweredToAnyOrigin) {
  // "null" is trusted only as the page's own (opaque) origin.
  auto page = open_page(std::string(kSpeechOn) + "fake.href = 'about:blank';");
  page->eval("dispatch('null', {type: 'pelmo.tts.ping'}, sourceNamed('self'))");
  EXPECT_EQ(page->eval("log.posted[0].targetOrigin"), R"("*")");
}

TEST(SpeechBridge, AFailingPostIsSwallowed) {
  // Speech is on, so the ping gets as far as posting its pong, and the source's postMessage throws
  // at that point. The error must not escape into the page.
  auto page = open_page(kSpeechOn);
  EXPECT_FALSE(
      page->throws("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.ping'},"
                   " {postMessage: function() { throw new Error('detached'); }})"));
}

struct UnavailableCase {
  std::string name;
  // Runs before the page script and either sets the answer to the probe or breaks the page API
  // that the probe would call.
  std::string setup;
};

class SpeechUnavailable : public testing::TestWithParam<UnavailableCase> {};

TEST_P(SpeechUnavailable, DropsSpeakAndPingAndStop) {
  auto page = open_page(GetParam().setup);
  // The ping comes first and is what starts the probe, if the API allows one at all; the speak and
  // the stop behind it must not get past an unavailable result either.
  page->eval(
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.ping'}, sourceNamed('frame'));"
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 'x'});"
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.stop'});");
  EXPECT_EQ(page->eval("log.posted.length"), "0");
  // Probe calls are filtered out because the rows differ in whether one gets logged: a rejected
  // probe was still made, while a page without the API cannot make any.
  EXPECT_EQ(
      page->eval("log.invokes.filter(function(c) { return c.cmd !== 'tts_available'; }).length"),
      "0");
}

// Everything but a promise that resolves to a usable answer counts as unavailable: a falsy value,
// a rejection, a synchronous throw, an API missing at any depth, and an invoke that returns plain
// true instead of a promise.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechUnavailable,
    testing::Values(
        UnavailableCase{"AnswersFalse", "fake.answers = {tts_available: {value: false}};"},
        UnavailableCase{"AnswersZero", "fake.answers = {tts_available: {value: 0}};"},
        UnavailableCase{"Rejects", "fake.answers = {tts_available: {error: 'no'}};"},
        UnavailableCase{"InvokeThrows", "fake.invokeThrows = true;"},
        UnavailableCase{"NoPageApi", "delete window.__TRELLIS__;"},
        UnavailableCase{"NoCore", "window.__TRELLIS__ = {};"},
        UnavailableCase{"InvokeNotAFunction", "window.__TRELLIS__ = {core: {invoke: 1}};"},
        UnavailableCase{"InvokeReturnsNoPromise",
                        "window.__TRELLIS__.core.invoke = function() { return true; };"}),
    [](const auto& info) { return info.param.name; });

// While the probe is in flight the cached state already reads false. Later messages neither wait
// for the answer nor start a probe of their own, and they are not replayed when it comes.
TEST(SpeechBridge, MessagesDuringThePendingProbeSeeUnavailable) {
  auto page = open_page("");  // every answer stays pending until settled
  page->eval(
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.ping'}, sourceNamed('first'));"
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.ping'}, sourceNamed('second'));"
      "dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 'early'});");
  // Three messages, one call: the second ping and the speak found a probe already begun.
  EXPECT_EQ(page->eval("log.invokes.length"), "1");
  page->eval("settle('tts_available', true, true)");
  // Only the ping that started the probe is answered; the others were
  // handled with the cached false of their moment.
  EXPECT_EQ(page->eval("log.posted.map(function(p) { return p.to; })"), R"(["first"])");
  // Still one call after the probe succeeded, so the speak 'early' was lost rather than queued.
  EXPECT_EQ(page->eval("log.invokes.length"), "1");
  // Afterwards the cached true serves speak and stop without a new probe.
  page->eval("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 'late'});");
  page->eval("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.stop'});");
  EXPECT_EQ(page->eval("log.invokes.map(function(c) { return c.cmd; })"),
            R"(["tts_available","tts_speak","tts_stop"])");
}

// The page learns nothing of a failed command: no exception and no message back. The three calls
// counted at the end are the probe, the speak and the stop, so both commands were really sent and
// rejected.
TEST(SpeechBridge, RejectedSpeakAndStopStayUnobserved) {
  auto page = open_page(
      "fake.answers = {tts_available: {value: true}, tts_speak: {error: 'no tts backend'},"
      " tts_stop: {error: 'x'}};");
  // Separate turns: the stop must see the probe's answer already cached.
  EXPECT_FALSE(
      page->throws("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.speak', text: 'a'})"));
  EXPECT_FALSE(page->throws("dispatch('https://app.pelmo.ir', {type: 'pelmo.tts.stop'})"));
  EXPECT_EQ(page->eval("[log.invokes.length, log.posted.length]"), "[3,0]");
}

// ---------------------------------------------------------------- scope guard

struct GuardCase {
  std::string name;
  // The panel address handed to the page script; the next two members are where the fake page
  // stands and the referrer it reports when the script runs.
  std::string start;
  std::string here;
  std::string referrer;
  bool bounces;
};

class ScopeGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(ScopeGuard, BouncesOnlyFromTheLauncher) {
  const GuardCase& c = GetParam();
  auto page = open_page(
      "fake.href = " + quote_js_string(c.here) + "; fake.referrer = " + quote_js_string(c.referrer),
      c.start);
  // The page's own URL parser gives the expected address in its normal form, and eval returns it
  // JSON-encoded, ready for both comparisons below. It is asked only in rows that bounce, because
  // a relative start such as /app/crypto-wallet would make new URL throw.
  const std::string target =
      c.bounces ? page->eval("new URL(" + quote_js_string(c.start) + ").href") : "";
  EXPECT_EQ(page->eval("log.replaced"), c.bounces ? json_list(target) : "[]");
  // The exposed rule agrees with what the run did.
  EXPECT_EQ(page->eval("window.__plScopeTarget(" + quote_js_string(c.start) + ", " +
                       quote_js_string(c.here) + ", " + quote_js_string(c.referrer) + ")"),
            c.bounces ? target : R"("")");
}

// Has no port and no trailing slash, so rows can append either a path or ":8443" to it.
const std::string kOrigin = "https://app.pelmo.ir";

// The launcher is /, /index.html, /index.htm or /home on the start's own origin; scheme and port
// count, and /home/ is not included. Sign-in keys in the query hold the bounce back, even an empty
// ticket, while tab=2 does not. On another panel the referrer decides: it must be the launcher of
// the same origin. Panels are compared by whole segments, so /app/crypto-wallet/send is the own
// panel and /app/crypto-walletx is not. A start at the browser panel, or without a panel name,
// never bounces.
INSTANTIATE_TEST_SUITE_P(
    Table, ScopeGuard,
    testing::Values(
        GuardCase{"Root", std::string(kStart), kOrigin + "/", "", true},
        GuardCase{"IndexHtml", std::string(kStart), kOrigin + "/index.html", "", true},
        GuardCase{"IndexHtm", std::string(kStart), kOrigin + "/index.htm", "", true},
        GuardCase{"Home", std::string(kStart), kOrigin + "/home", "", true},
        GuardCase{"HomeSlash", std::string(kStart), kOrigin + "/home/", "", false},
        GuardCase{"SignInKeys", std::string(kStart), kOrigin + "/?auth=x&next=/y", "", false},
        GuardCase{"EmptyTicket", std::string(kStart), kOrigin + "/?ticket=", "", false},
        GuardCase{"OtherQuery", std::string(kStart), kOrigin + "/?tab=2", "", true},
        GuardCase{"OwnPanel", std::string(kStart), kOrigin + "/app/crypto-wallet", "", false},
        GuardCase{"OwnPanelBelow", std::string(kStart), kOrigin + "/app/crypto-wallet/send",
                  kOrigin + "/", false},
        GuardCase{"SharedPrefixOnly", std::string(kStart), kOrigin + "/app/crypto-walletx",
                  kOrigin + "/", true},
        GuardCase{"OtherPanelFromLauncher", std::string(kStart), kOrigin + "/app/other/",
                  kOrigin + "/", true},
        GuardCase{"OtherPanelFromHome", std::string(kStart), kOrigin + "/app/other/",
                  kOrigin + "/home", true},
        GuardCase{"OtherPanelFromPanel", std::string(kStart), kOrigin + "/app/other/",
                  kOrigin + "/app/third", false},
        GuardCase{"OtherPanelFromForeignLauncher", std::string(kStart), kOrigin + "/app/other/",
                  "https://www.pelmo.ir/", false},
        GuardCase{"OtherPanelUnparsableReferrer", std::string(kStart), kOrigin + "/app/other/",
                  "not a url", false},
        GuardCase{"OtherPanelNoReferrer", std::string(kStart), kOrigin + "/app/other/", "", false},
        GuardCase{"OtherHost", std::string(kStart), "https://www.pelmo.ir/", "", false},
        GuardCase{"OtherPort", std::string(kStart), kOrigin + ":8443/", "", false},
        GuardCase{"OtherScheme", std::string(kStart), "http://app.pelmo.ir/", "", false},
        GuardCase{"BrowserPanel", kOrigin + "/app/browser/tabs", kOrigin + "/", "", false},
        GuardCase{"BrowserPanelBare", kOrigin + "/app/browser", kOrigin + "/", "", false},
        GuardCase{"NoPanelSegment", kOrigin + "/app/", kOrigin + "/", "", false},
        GuardCase{"NotUnderApp", kOrigin + "/wallet", kOrigin + "/", "", false},
        GuardCase{"StartDoesNotParse", "/app/crypto-wallet", kOrigin + "/", "", false},
        GuardCase{"CommandLineStart", kOrigin + ":8443/app/other?x=1", kOrigin + ":8443/home", "",
                  true}),
    [](const auto& info) { return info.param.name; });

TEST(ScopeGuardRun, StaysOffWithoutAPanelAddress) {
  for (const std::string setup :
       {"", "window.__PL_PANEL_URL = '';", "window.__PL_PANEL_URL = 5;"}) {
    // Passing std::nullopt keeps page_script_text from supplying an address, so the rows see it
    // missing, empty or not a string. The rule function is exposed all the same; only the run
    // stays off.
    auto page = open_page(setup, std::nullopt);
    EXPECT_EQ(page->eval("[log.replaced.length, typeof window.__plScopeTarget]"),
              R"([0,"function"])")
        << setup;
  }
}

TEST(ScopeGuardRun, ActsOnlyInTheTopFrame) {
  // The same page without fake.frame does bounce, as RunsOncePerDocument shows, so the frame alone
  // makes the difference here.
  auto page = open_page("fake.frame = true;");
  EXPECT_EQ(page->eval("[log.replaced.length, typeof window.__plScopeTarget]"),
            R"([0,"function"])");
}

TEST(ScopeGuardRun, RunsOncePerDocument) {
  auto page = open_page("");
  // The bounce limit would still allow a second one at this point, so a count of 1 shows that the
  // mark in the document stopped the rerun.
  page->eval(init_script());
  EXPECT_EQ(page->eval("log.replaced.length"), "1");
}

TEST(ScopeGuardRun, AnUnreadableReferrerCountsAsNone) {
  auto page =
      open_page("fake.href = 'https://app.pelmo.ir/app/other/'; fake.referrerThrows = true;");
  EXPECT_EQ(page->eval("log.replaced.length"), "0");
}

TEST(ScopeGuardRun, AFailingNavigationNeverReachesThePage) {
  // Built by hand instead of through open_page, because the script's own run is what must be
  // checked for an exception.
  auto page = std::make_unique<JsPage>();
  page->eval("fake.replaceThrows = true;");
  EXPECT_FALSE(page->throws(page_script_text(kStart, "fa")));
  EXPECT_EQ(page->eval("window.__PL_SCOPE_GUARD__"), "true");
}

struct BounceCase {
  std::string name;
  // The quotes belong to the value: '{"n":1,"t":999000}' is a JavaScript string literal, whereas
  // record below is the bare text expected in storage.
  std::string stored;  // JS expression for the stored text, or "" for none
  bool bounces;
  std::string record;  // the record after the run
};

class BounceRecord : public testing::TestWithParam<BounceCase> {};

// Three bounces are allowed, each within 15000 ms of the one before. With the clock at 1000000, a
// record from 985001 is 14999 old and still counts, so n=3 suppresses the next bounce; one from
// 985000 is exactly 15000 old and counting restarts at 1. A count of 2.9 is cut to 2, so one more
// bounce is allowed and 3 is stored. A record of the wrong shape is treated as absent.
TEST_P(BounceRecord, LimitsBouncesWithinFifteenSeconds) {
  const BounceCase& c = GetParam();
  auto page = open_page(c.stored.empty() ? "" : "fake.storage['pelmo.scope.bounce'] = " + c.stored);
  EXPECT_EQ(page->eval("log.replaced"), c.bounces ? json_list(quote_js_string(kStart)) : "[]");
  // A bounce stores the current time along with the new count, so the window moves on with it. A
  // suppressed one leaves the record untouched, so the block is not prolonged and ends 15 seconds
  // after the last real bounce.
  EXPECT_EQ(page->eval("fake.storage['pelmo.scope.bounce']"), quote_js_string(c.record));
}

// fake.now is 1000000 in every row.
INSTANTIATE_TEST_SUITE_P(
    Table, BounceRecord,
    testing::Values(
        BounceCase{"First", "", true, R"({"n":1,"t":1000000})"},
        BounceCase{"Second", R"('{"n":1,"t":999000}')", true, R"({"n":2,"t":1000000})"},
        BounceCase{"Third", R"('{"n":2,"t":985001}')", true, R"({"n":3,"t":1000000})"},
        BounceCase{"FourthSuppressed", R"('{"n":3,"t":985001}')", false, R"({"n":3,"t":985001})"},
        BounceCase{"WindowOverAtExactly15s", R"('{"n":3,"t":985000}')", true,
                   R"({"n":1,"t":1000000})"},
        BounceCase{"FractionTruncated", R"('{"n":2.9,"t":999999}')", true,
                   R"({"n":3,"t":1000000})"},
        BounceCase{"CountNotANumber", R"('{"n":"3","t":999999}')", true, R"({"n":1,"t":1000000})"},
        BounceCase{"TimeNotANumber", R"('{"n":3,"t":"999999"}')", true, R"({"n":1,"t":1000000})"},
        BounceCase{"NotAnObject", R"('7')", true, R"({"n":1,"t":1000000})"},
        BounceCase{"JsonNull", R"('null')", true, R"({"n":1,"t":1000000})"}),
    [](const auto& info) { return info.param.name; });

struct FallbackCase {
  std::string name;
  // Placed directly before another statement, so it must end with a semicolon.
  std::string setup;
  std::string here;
  std::string expected;  // JSON of log.replaced
};

class BounceFallback : public testing::TestWithParam<FallbackCase> {};

// Without usable storage the count travels in the address as plb: the script reads it from the
// page it stands on and writes it, one higher, into the address it bounces to.
TEST_P(BounceFallback, CountsInTheAddressWhenStorageFails) {
  const FallbackCase& c = GetParam();
  auto page = open_page(c.setup + "fake.href = " + quote_js_string(c.here) + ";");
  EXPECT_EQ(page->eval("log.replaced"), c.expected);
}

// The whole dump of log.replaced, brackets included. The start address already has a query, hence
// the "&" before plb.
const std::string kStartPlb1 =
    R"(["https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15&plb=1"])";
const std::string kStartPlb2 =
    R"(["https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15&plb=2"])";

// The limit is tighter here than with storage: plb=1 still bounces and becomes 2, while plb=2
// stops. The key must follow "?" or "&", so xplb=5 is read as no count and gives plb=1. A failed
// read, a failed write, stored text that is not JSON and a sessionStorage getter that throws all
// end in this fallback, whereas valid JSON of the wrong shape starts a fresh record in storage
// instead.
INSTANTIATE_TEST_SUITE_P(
    Table, BounceFallback,
    testing::Values(
        FallbackCase{"FirstBounce", "fake.storageThrows = true;", "https://app.pelmo.ir/",
                     kStartPlb1},
        FallbackCase{"SecondBounce", "fake.storageThrows = true;", "https://app.pelmo.ir/?plb=1",
                     kStartPlb2},
        FallbackCase{"ThirdSuppressed", "fake.storageThrows = true;", "https://app.pelmo.ir/?plb=2",
                     "[]"},
        FallbackCase{"KeyAfterAmpersand", "fake.storageThrows = true;",
                     "https://app.pelmo.ir/?x=1&plb=1", kStartPlb2},
        FallbackCase{"KeyMustStandAlone", "fake.storageThrows = true;",
                     "https://app.pelmo.ir/?xplb=5", kStartPlb1},
        FallbackCase{"WriteFails", "fake.storageWriteThrows = true;", "https://app.pelmo.ir/",
                     kStartPlb1},
        FallbackCase{"StoredTextNotJson", "fake.storage['pelmo.scope.bounce'] = '{n:1';",
                     "https://app.pelmo.ir/", kStartPlb1},
        FallbackCase{"NoStorageObject",
                     "Object.defineProperty(window, 'sessionStorage', {get: function() {"
                     " throw new Error('denied'); }});",
                     "https://app.pelmo.ir/", kStartPlb1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmo
