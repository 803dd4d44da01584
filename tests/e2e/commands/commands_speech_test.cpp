// The speech commands on the real shell. speech-dispatcher is not installed
// on the test machines, so a recording stand-in for spd-say on PATH shows
// exactly how the shell runs it.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands_e2e.h"

namespace pelmo::e2e {
namespace {

using Runs = std::vector<nlohmann::json>;

// Each test gets a new program directory and log. The fixture does not put spd-say there itself,
// because one test has to start the shell without it.
class SpeechE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.reset();
    bin_ = fresh_dir("speech-bin");
    log_ = bin_ / "spd-say.log";
  }

  // The test's directory comes first in PATH, so a spd-say placed there is the one found. Shared
  // sign-in is switched off, as it plays no part here.
  std::unique_ptr<Shell> start(const std::string& path) {
    return std::make_unique<Shell>(
        std::vector<std::string>{kAppOrigin + path},
        std::map<std::string, std::optional<std::string>>{
            {"PELMO_SHARED_SIGNIN", "0"}, {"PATH", bin_.string() + ":/usr/bin:/bin"}});
  }

  // The recorded runs, sorted: a speaking child is not waited for, so its
  // record may land after the next command's cancel run.
  Runs runs_once(std::size_t count) {
    Runs runs;
    // The wait is at most 200 times 25 ms, which is 5 s. After that the runs found so far are
    // returned, and the caller's comparison shows what is missing.
    for (int i = 0; i < 200; ++i) {
      runs = recorded_runs(log_);
      if (runs.size() >= count) break;
      std::this_thread::sleep_for(25ms);
    }
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  // Expected lists go through the same sort as `runs_once`, otherwise equal sets of runs could
  // compare as different.
  static Runs sorted(Runs runs) {
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  Standin standin_ = Standin::from_env();
  fs::path bin_;
  fs::path log_;
};

const nlohmann::json kOkNull = {{"ok", nullptr}};
const nlohmann::json kCancel = nlohmann::json::array({"-C"});

// The unit may be longer than one byte: the Arabic letter used below takes two in UTF-8, so
// repeating a single char would not do.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(SpeechE2e, ArgumentListsAndTheBridge) {
  // The program has to be there before the shell runs, because tts_available keeps its first
  // answer.
  recording_program(bin_ / "spd-say", log_);
  standin_.page("/app/cmd-speech", test_page(R"(
    const r = {};
    r.available = await call('tts_available', {});
    r.fast = await call('tts_speak', {text: 'hello', rate: 3});
    r.slow = await call('tts_speak', {text: 'hi', rate: -1, lang: 'en-US'});
    r.under = await call('tts_speak', {text: 'x', lang: 'pt_BR', rate: null});
    r.dash = await call('tts_speak', {text: '-v', lang: ''});
    r.half = await call('tts_speak', {text: ' padded ', rate: 0.5});
    r.blank = await call('tts_speak', {text: ' \n\t '});
    r.long = await call('tts_speak', {text: '\u0628'.repeat(500)});
    r.stop = await call('tts_stop', {});
    await report(r);
    await waitFor('/app/cmd-speech-bridge');
    let pongs = 0;
    window.addEventListener('message', (e) => { if (e.data && e.data.type === 'pelmo.tts.pong') pongs++; });
    window.postMessage({type: 'pelmo.tts.ping'}, '*');
    for (let i = 0; i < 60 && pongs === 0; i++) await sleep(50);
    window.postMessage({type: 'pelmo.tts.speak', text: '  bridge  ', rate: 2.5}, '*');
    await sleep(300);
    window.postMessage({type: 'pelmo.tts.stop'}, '*');
    await sleep(300);
    await report({pongs});
  )"));
  auto shell = start("/app/cmd-speech");
  auto r = next_json_report(standin_, 30s);
  ASSERT_FALSE(r.contains("crash")) << r.dump();
  EXPECT_EQ(r["available"], (nlohmann::json{{"ok", true}}));
  for (const char* call : {"fast", "slow", "under", "dash", "half", "blank", "long", "stop"}) {
    EXPECT_EQ(r[call], kOkNull) << call;
  }
  // Each speech cancels first; the blank text runs nothing at all.
  const Runs expected = sorted({
      kCancel,
      {"-r", "100", "--", "hello"},
      kCancel,
      {"-r", "-90", "-l", "en", "--", "hi"},
      kCancel,
      {"-r", "0", "-l", "pt", "--", "x"},
      kCancel,
      {"-r", "0", "-l", "", "--", "-v"},
      kCancel,
      {"-r", "-50", "--", " padded "},
      kCancel,
      {"-r", "0", "--", repeat("\u0628", 400)},
      kCancel,
  });
  // The 13 runs are six speeches, each with its cancel, and the final stop. Rate 0.5 becomes -50,
  // 3 is held at 100, -1 at -90, and a null or absent rate gives 0. A language is cut to its first
  // part, 500 letters are cut to 400, and the "--" keeps the text "-v" from being read as an
  // option.
  EXPECT_EQ(runs_once(expected.size()), expected);

  // The first batch is complete by now. Removing the log before the page is released leaves only
  // the bridge's runs to count.
  fs::remove(log_);
  standin_.page("/app/cmd-speech-bridge", "go");
  auto bridge = next_json_report(standin_, 30s);
  EXPECT_EQ(bridge["pongs"], 1) << bridge.dump();
  // The bridge trims the text, speaks Persian by default and keeps an
  // out-of-range rate at 1.0.
  const Runs through_bridge = sorted({kCancel, {"-r", "0", "-l", "fa", "--", "bridge"}, kCancel});
  // The three runs are the cancel before the speech, the speech and the cancel of the stop
  // message. The rate 2.5 gives 0 here, whereas tts_speak holds a rate that is too high at its
  // limit.
  EXPECT_EQ(runs_once(through_bridge.size()), through_bridge);
}

TEST_F(SpeechE2e, WithoutSpdSayAndTheCachedAnswer) {
  standin_.page("/app/cmd-nospeech", test_page(R"(
    const r = {from: 'before'};
    r.available = await call('tts_available', {});
    r.speak = await call('tts_speak', {text: 'hello'});
    r.empty = await call('tts_speak', {text: ''});
    r.stop = await call('tts_stop', {});
    await report(r);
    await waitFor('/app/cmd-installed');
    const s = {from: 'after'};
    s.available = await call('tts_available', {});
    s.speak = await call('tts_speak', {text: 'later'});
    let pongs = 0;
    window.addEventListener('message', (e) => { if (e.data && e.data.type === 'pelmo.tts.pong') pongs++; });
    window.postMessage({type: 'pelmo.tts.ping'}, '*');
    await sleep(500);
    s.pongs = pongs;
    await report(s);
  )"));
  // No spd-say has been written to the test's directory yet, so the first round of calls finds no
  // backend.
  auto shell = start("/app/cmd-nospeech");
  auto before = next_json_report(standin_, 30s);
  ASSERT_FALSE(before.contains("crash")) << before.dump();
  EXPECT_EQ(before["available"], (nlohmann::json{{"ok", false}}));
  EXPECT_EQ(before["speak"], (nlohmann::json{{"err", "no tts backend"}}));
  // Empty text fails too, so the backend is looked for before the text is examined. With a
  // backend, blank text is accepted and runs nothing.
  EXPECT_EQ(before["empty"], (nlohmann::json{{"err", "no tts backend"}}));
  EXPECT_EQ(before["stop"], kOkNull);

  // The program must be in place before the step page below is served, or the page's second round
  // could run without it.
  recording_program(bin_ / "spd-say", log_);
  standin_.page("/app/cmd-installed", "installed");
  auto after = next_json_report(standin_, 30s);
  // tts_available keeps its first answer; tts_speak looks again each time.
  EXPECT_EQ(after["available"], (nlohmann::json{{"ok", false}}));
  EXPECT_EQ(after["speak"], kOkNull);
  // The bridge leaves the ping unanswered for the 500 ms the page waits, although tts_speak works
  // by now.
  EXPECT_EQ(after["pongs"], 0);
  const Runs expected = sorted({kCancel, {"-r", "0", "--", "later"}});
  EXPECT_EQ(runs_once(expected.size()), expected);
}

}  // namespace
}  // namespace pelmo::e2e
