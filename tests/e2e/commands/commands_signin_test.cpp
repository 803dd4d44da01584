// The sign-in page commands on the real shell, against the platform stand-in
// and the platform's real Secret Service.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "commands_e2e.h"

namespace pelmo::e2e {
namespace {

// The record's text, empty when there is none.
std::string stored_record() {
  // No record and an empty record both come back as "", so a test can compare the result with a
  // plain string.
  return lookup_raw_secret().value_or("");
}

// Matches may overlap, because the search resumes one character after each hit: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// This must match the shell's own log text exactly. The tests count it, and exactly one occurrence
// shows that the watcher acted once and not again.
const std::string kElsewhere =
    "[pelmo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in "
    "wall";

class SigninE2e : public SharedSigninTest {
 protected:
  // The environment is taken by value so that the sign-in directory can be added to it. `emplace`
  // leaves a PELMO_SIGNIN_DIR given by the caller as it is. The shell opens /app/cmd-signin as
  // soon as it runs, so a test registers that page before calling this.
  std::unique_ptr<Shell> start(std::map<std::string, std::optional<std::string>> env) {
    env.emplace("PELMO_SIGNIN_DIR", dir_.string());
    return std::make_unique<Shell>(std::vector<std::string>{kAppOrigin + "/app/cmd-signin"}, env);
  }
};

// The inodes of every TCP socket of the system, from /proc/net/tcp{,6}.
std::set<std::string> tcp_socket_inodes() {
  std::set<std::string> inodes;
  // IPv4 and IPv6 sockets are listed in separate tables, so both are read. A table that cannot be
  // opened adds nothing.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      // Each extraction overwrites `field`, so after ten of them it holds the tenth column. A
      // shorter line puts the stream in a failed state, and the check below then skips it.
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      if (fields) inodes.insert(field);  // the tenth column
    }
  }
  return inodes;
}

// The processes below `root` whose program is `name` and that hold a TCP
// socket, as "name pid".
std::vector<std::string> holders_of_tcp(pid_t root, const std::set<std::string>& names) {
  // The socket table is read once, before the walk over the processes, so a connection opened
  // after this point is not matched.
  const std::set<std::string> tcp = tcp_socket_inodes();
  std::vector<std::string> found;
  for (const pid_t pid : descendants_of(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // A process that ended since it was listed leaves the name empty and is passed over here.
    if (!names.contains(name)) continue;
    std::error_code error;
    // With the error code, a descriptor directory that cannot be opened gives an empty range
    // instead of an exception.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      // A descriptor may be closed between the listing and this read. The error code then skips
      // that one entry and the loop goes on.
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (error || !target.starts_with("socket:[")) continue;
      // The link text has the form "socket:[12345]". Eight characters come before the inode and
      // one after it, so for these 14 characters the call is substr(8, 5), which gives "12345".
      if (tcp.contains(target.substr(8, target.size() - 9))) {
        found.push_back(name + " " + std::to_string(pid));
        // One TCP socket is enough, so a process is listed once however many it holds.
        break;
      }
    }
  }
  return found;
}

// This and `ok` build the same objects that `call` in the test page returns, so a reported result
// can be compared whole.
nlohmann::json err(const std::string& text) {
  return {{"err", text}};
}
nlohmann::json ok(const nlohmann::json& value) {
  return {{"ok", value}};
}

TEST_F(SigninE2e, MintShareForgetAndTheWatcher) {
  standin_.page("/app/cmd-signin", test_page(R"(
    const r = {from: 'first'};
    r.state0 = await call('pelmo_signin_state', {});
    r.noAccess = await call('pelmo_signin_mint', {});
    r.blank = await call('pelmo_signin_mint', {access: ' \t\u3000 '});
    r.mint = await call('pelmo_signin_mint', {access: ' tok '});
    r.state1 = await call('pelmo_signin_state', {});
    await report({from: 'minted'});
    await waitFor('/app/cmd-step-refused');
    r.refused = await call('pelmo_signin_mint', {access: 'tok'});
    r.blankTicket = await call('pelmo_signin_share', {ticket: '  '});
    r.unavailable = await call('pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000001'});
    r.badReply = await call('pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000002'});
    r.share = await call('pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000003'});
    const t0 = Date.now();
    const slow = call('pelmo_signin_mint', {access: 'slow'});
    await sleep(300);
    r.busy = await call('pelmo_signin_mint', {access: 'second'});
    r.busyAfter = Date.now() - t0;
    r.slow = await slow;
    await report(r);
    // The watcher navigates this window within a period of the first forget,
    // possibly before a report after it is out; a further window keeps its
    // page.
    await call('pelmo_open_window', {url: 'https://app.pelmo.ir/app/cmd-forget', label: 'private-forget'});
  )"));
  standin_.page("/app/cmd-forget", test_page(R"(
    const r = {from: 'forgot'};
    r.forget = await call('pelmo_signin_forget', {});
    r.forgetAgain = await call('pelmo_signin_forget', {});
    await report(r);
  )"));
  auto shell = start({});
  // Once this report is in, the page is held at its first waitFor. The ticket requests counted
  // below are then those of the first mints alone, and new replies can be scripted without a race.
  auto minted = next_json_report(standin_, 30s);
  ASSERT_EQ(minted["from"], "minted") << minted.dump();
  const std::string record = stored_record();
  EXPECT_NE(record.find("\"user_id\":\"u1\""), std::string::npos) << record;
  auto tickets = standin_.requests("/api/sso/ticket");
  ASSERT_EQ(tickets.size(), 1u);  // none for the blank token
  // There are two spaces after Bearer, one from the header's form and one from the token. A token
  // is sent with its outer blanks, although one made only of blanks is refused.
  EXPECT_EQ(tickets[0].header("Authorization"), "Bearer  tok ");

  // The scripted replies are used up in order. The 401 meets the `refused` mint, the 500 and the
  // non-JSON text meet the first two shares that send a request, and the third share gets the
  // default reply. The delayed ticket is left for the `slow` mint.
  standin_.script("/api/sso/ticket", {.status = 401}, {.times = 1});
  standin_.script("/api/sso/client-session", {.status = 500}, {.times = 1});
  standin_.script("/api/sso/client-session", {.body = "not json", .content_type = "text/plain"},
                  {.times = 1});
  standin_.script("/api/sso/ticket",
                  {.json = nlohmann::json{{"ticket", "e2e-ticket-slow-000001"}}, .delay_s = 5},
                  {.times = 1});
  // The first run of the page is over: a reload after the sign-out below
  // gets the second page.
  standin_.page("/app/cmd-signin", test_page(R"(
    document.cookie = 'probe=1; path=/; Secure';
    await report({from: 'reloaded', cookie: document.cookie});
    await waitFor('/app/cmd-step-here');
    await call('pelmo_signin_forget_here', {});
  )"));
  // The shell comes here after forget_here. The page reports its cookies so that the test can see
  // whether the probe cookie set before is gone.
  standin_.page("/app/crypto-wallet", test_page(R"(
    await report({from: 'builtin', cookie: document.cookie, href: location.href});
  )"));
  // This releases the page, so it has to follow all the scripted replies and the replacement pages
  // above.
  standin_.page("/app/cmd-step-refused", "go");

  auto r = next_json_report(standin_, 30s);
  ASSERT_EQ(r["from"], "first") << r.dump();
  EXPECT_EQ(r["state0"], ok({{"signed_in", false}}));
  EXPECT_EQ(r["noAccess"], err("invalid args `access` for command `pelmo_signin_mint`: command "
                               "pelmo_signin_mint missing required key access"));
  EXPECT_EQ(r["blank"], err("bad-token"));
  EXPECT_EQ(r["mint"], ok(true));
  EXPECT_EQ(r["state1"], ok({{"signed_in", true}}));
  EXPECT_EQ(r["refused"], err("refused"));
  EXPECT_EQ(r["blankTicket"], err("bad-ticket"));
  EXPECT_EQ(r["unavailable"], err("unavailable"));
  EXPECT_EQ(r["badReply"], err("bad-reply"));
  EXPECT_EQ(r["share"], ok(true));
  EXPECT_EQ(r["busy"], err("busy"));
  // The time runs from the start of the slow mint and includes the 300 ms pause. At least 3000 ms
  // shows that the second mint waited for its turn, and less than 5000 ms shows that it gave up
  // before the delayed ticket came.
  EXPECT_GE(r["busyAfter"].get<int>(), 3000);
  EXPECT_LT(r["busyAfter"].get<int>(), 5000);
  EXPECT_EQ(r["slow"], ok(true));

  // The plain forget wrote a newer marker, which the watcher takes for a
  // sign-out made elsewhere: it clears the main window and reloads its page.
  // The further window's report and the reload come in either order.
  std::map<std::string, nlohmann::json> got;
  for (int i = 0; i < 2; ++i) {
    auto next = next_json_report(standin_, 10s);
    // A report without `from`, such as a crash, is stored under its own text, so the assertion
    // below fails and prints it.
    got[next.value("from", next.dump())] = next;
  }
  ASSERT_TRUE(got.count("forgot") && got.count("reloaded")) << nlohmann::json(got).dump();
  EXPECT_EQ(got["forgot"]["forget"], ok(true));
  // The first forget removed the record, so the second finds none. That is answered with false and
  // is not an error.
  EXPECT_EQ(got["forgot"]["forgetAgain"], ok(false));
  EXPECT_EQ(stored_record(), "");
  EXPECT_EQ(count(shell->err(), kElsewhere), 1u);
  // The reloaded page calls forget_here only after this, so the count of one just above belongs to
  // the plain forget alone.
  standin_.page("/app/cmd-step-here", "go");
  auto builtin = next_json_report(standin_, 20s);
  EXPECT_EQ(builtin["from"], "builtin") << builtin.dump();
  EXPECT_EQ(builtin["href"], kBuiltinPanelUrl);
  // The reloaded page had set a probe cookie, so an empty value here shows that forget_here
  // cleared it before the built-in panel was loaded.
  EXPECT_EQ(builtin["cookie"], "");
  // forget_here brought the stamp up first: the watcher does not act again.
  std::this_thread::sleep_for(2500ms);
  // The log is read again after the pause, so a second action of the watcher in that time would
  // raise the count.
  const std::string log = shell->err();
  EXPECT_EQ(count(log, kElsewhere), 1u) << log;
  // Each line must occur at least once, and the order is not checked. The closing newline makes
  // the match run to the end of the log line.
  for (const char* line :
       {"[pelmo-signin] mint: bad-token\n", "[pelmo-signin] mint: shared record written\n",
        "[pelmo-signin] mint: refused\n", "[pelmo-signin] adopt: bad-ticket\n",
        "[pelmo-signin] adopt: unavailable\n", "[pelmo-signin] adopt: bad-reply\n",
        "[pelmo-signin] adopt: shared record written\n", "[pelmo-signin] mint: busy\n",
        "[pelmo-signin] forget: record removed\n", "[pelmo-signin] forget: no record\n",
        "[pelmo-signin] forget: this app clears its cookies now\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  // The trailing blank matters: it is part of the first mint's token, while a bare "tok" would
  // also match the "bad-token" line, which the log must contain.
  EXPECT_EQ(log.find("tok "), std::string::npos) << "a token reached the log";
}

// The shell's peak resident size so far, in bytes.
std::uint64_t peak_rss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value stands after the label in units of 1024 bytes. `stoull` skips the blanks before
    // the number and stops at the unit, so "VmHWM: 2048 kB" gives 2097152.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Every call here gets a reply that goes on far beyond a valid one. The test checks that each is
// given up quickly, with little memory used and the stored record left alone.
TEST_F(SigninE2e, EndlessRepliesAreBadReplies) {
  standin_.page("/app/cmd-signin", test_page(R"(
    // A normal mint first: the peak below is measured from a shell that has
    // already made its requests once.
    await report({from: 'ready', mint: await call('pelmo_signin_mint', {access: 'tok'})});
    await waitFor('/app/cmd-step-endless');
    const r = {from: 'endless'};
    const calls = [
      ['ticket', 'pelmo_signin_mint', {access: 'tok'}],
      ['ticketChunked', 'pelmo_signin_mint', {access: 'tok'}],
      ['session', 'pelmo_signin_mint', {access: 'tok'}],
      ['sessionChunked', 'pelmo_signin_mint', {access: 'tok'}],
      ['share', 'pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000001'}],
      ['shareChunked', 'pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000002'}],
    ];
    for (const [name, cmd, args] of calls) {
      const t0 = Date.now();
      r[name] = await call(cmd, args);
      r[name + 'Ms'] = Date.now() - t0;
    }
    await report(r);
  )"));
  auto shell = start({});
  auto ready = next_json_report(standin_, 30s);
  ASSERT_EQ(ready["mint"], ok(true)) << ready.dump();
  // The record from the normal mint is kept for comparison, to show at the end that the bad
  // replies did not change it.
  const std::string record = stored_record();
  ASSERT_NE(record, "");
  const std::uint64_t peak_before = peak_rss(shell->pid());

  // Far past any valid reply, announced or chunked; throttled, so that a shell
  // without a bound holds some hundred MiB by its body time-out, not gigabytes.
  const auto endless = [](bool chunked) {
    // The body opens a JSON string that never closes. 3 GiB does not fit an int, hence the `ull`.
    // At 32 MiB a second, a shell that read on for 8 s would take in 256 MiB, far above the 8 MiB
    // allowed below.
    return Reply{.body = R"({"token":")",
                 .content_type = "application/json",
                 .stream_bytes = 3ull << 30,
                 .stream_rate = 32 << 20,
                 .chunked = chunked};
  };
  // These two replies serve the `ticket` and `ticketChunked` calls. Later mints get a normal
  // ticket and so reach the session request.
  for (const bool chunked : {false, true}) {
    standin_.script("/api/sso/ticket", endless(chunked), {.times = 1});
  }
  // Four session replies are queued, announced and chunked in turn. The two session mints use the
  // first pair and the two shares the second.
  for (int i = 0; i < 2; ++i) {
    for (const bool chunked : {false, true}) {
      standin_.script("/api/sso/client-session", endless(chunked), {.times = 1});
    }
  }
  standin_.page("/app/cmd-step-endless", "go");
  auto r = next_json_report(standin_, 60s);
  ASSERT_EQ(r["from"], "endless") << r.dump();
  for (const char* name :
       {"ticket", "ticketChunked", "session", "sessionChunked", "share", "shareChunked"}) {
    EXPECT_EQ(r[name], err("bad-reply")) << name;
    // Ended at the limit, long before the 8 s for a body.
    EXPECT_LT(r[std::string(name) + "Ms"].get<int>(), 3000) << name;
  }
  // The high-water mark does not fall while the process runs, so the difference is the growth over
  // all six calls together, with a limit of 8 MiB.
  EXPECT_LT(peak_rss(shell->pid()) - peak_before, 8u << 20);
  EXPECT_EQ(stored_record(), record);
  const std::string log = shell->err();
  // The two ticket and two session calls are mints, which gives four lines. The two shares log as
  // adopt.
  EXPECT_EQ(count(log, "[pelmo-signin] mint: bad-reply\n"), 4u) << log;
  EXPECT_EQ(count(log, "[pelmo-signin] adopt: bad-reply\n"), 2u) << log;
}

// The engine starts a further window's processes (sandboxed ones among them)
// while a sign-in request is under way on another thread; none of them may
// keep a copy of the connection that carries the tokens. The web processes
// reach the network only through the network process, so they hold no TCP
// socket at all.
TEST_F(SigninE2e, ProcessesStartedDuringARequestGetNoneOfItsConnections) {
  // The page opens the second window 300 ms into this 4 s delay, so that window's processes start
  // while the request's connection is open.
  standin_.script("/api/sso/ticket",
                  {.json = nlohmann::json{{"ticket", "e2e-ticket-slow-000002"}}, .delay_s = 4},
                  {.times = 1});
  standin_.page("/app/cmd-signin", test_page(R"(
    const slow = call('pelmo_signin_mint', {access: 'tok'});
    await sleep(300);
    const opened = await call('pelmo_open_window',
                              {url: 'https://app.pelmo.ir/app/cmd-signin-kid', label: 'private-kid'});
    await report({from: 'first', opened, mint: await slow});
  )"));
  standin_.page("/app/cmd-signin-kid", test_page("await report({from: 'kid'});"));
  auto shell = start({});
  // The kid's web process started while the ticket request waited.
  auto kid = next_json_report(standin_, 30s);
  // The first page reports only after its slow mint has ended. Getting the kid's report ahead of
  // it shows that the new window was up before that.
  ASSERT_EQ(kid["from"], "kid") << kid.dump();
  ASSERT_EQ(standin_.requests("/api/sso/ticket").size(), 1u);
  // The kernel cuts a process name in `comm` to 15 characters, so the last letter of
  // WebKitWebProcess is missing here. The full name would match nothing and the check would pass
  // without testing anything.
  const auto held = holders_of_tcp(shell->pid(), {"WebKitWebProces", "xdg-dbus-proxy"});
  // The message is evaluated only when the check fails, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(held.empty()) << held.front() << " holds a TCP socket";
  auto r = next_json_report(standin_, 30s);
  EXPECT_EQ(r["from"], "first") << r.dump();
  EXPECT_EQ(r["mint"], ok(true)) << r.dump();
}

// With sharing switched off, the commands answer false or signed out instead of failing, and
// forget_here still clears the cookies and leads to the built-in panel.
TEST_F(SigninE2e, SwitchOff) {
  standin_.page("/app/cmd-signin", test_page(R"(
    const r = {from: 'off'};
    r.state = await call('pelmo_signin_state', {});
    r.mint = await call('pelmo_signin_mint', {access: 'tok'});
    r.share = await call('pelmo_signin_share', {ticket: 'e2e-ticket-0000000000000001'});
    r.forget = await call('pelmo_signin_forget', {});
    await report(r);
    document.cookie = 'probe=1; path=/; Secure';
    await call('pelmo_signin_forget_here', {});
  )"));
  standin_.page("/app/crypto-wallet", test_page(R"(
    await report({from: 'builtin', cookie: document.cookie});
  )"));
  // The blanks around the 0 are deliberate input: the value must count as off with them too.
  auto shell = start({{"PELMO_SHARED_SIGNIN", " 0 "}});
  auto r = next_json_report(standin_, 30s);
  EXPECT_EQ(r["state"], ok({{"signed_in", false}}));
  EXPECT_EQ(r["mint"], ok(false));
  EXPECT_EQ(r["share"], ok(false));
  EXPECT_EQ(r["forget"], ok(false));
  auto builtin = next_json_report(standin_, 20s);
  EXPECT_EQ(builtin["from"], "builtin") << builtin.dump();
  EXPECT_EQ(builtin["cookie"], "");
  // The page did call mint and share, so empty request lists show that both were answered without
  // asking the platform.
  EXPECT_TRUE(standin_.requests("/api/sso/ticket").empty());
  EXPECT_TRUE(standin_.requests("/api/sso/client-session").empty());
}

TEST_F(SigninE2e, NoSecretService) {
  standin_.page("/app/cmd-signin", test_page(R"(
    const r = {from: 'novault'};
    r.state = await call('pelmo_signin_state', {});
    r.forget = await call('pelmo_signin_forget', {});
    r.here = await call('pelmo_signin_forget_here', {});
    r.href = location.href;
    await report(r);
  )"));
  // The bus address names a socket that this test does not create, so the shell cannot reach a
  // Secret Service.
  auto shell = start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}});
  auto r = next_json_report(standin_, 40s);
  // Without a vault the state still reads as signed out, while both forget commands report the
  // error.
  EXPECT_EQ(r["state"], ok({{"signed_in", false}}));
  EXPECT_EQ(r["forget"], err("no-vault"));
  EXPECT_EQ(r["here"], err("no-vault"));
  // A forget_here that fails must leave the window on its page, unlike the successful one, which
  // moves on to the built-in panel.
  EXPECT_EQ(r["href"], kAppOrigin + "/app/cmd-signin");
}

}  // namespace
}  // namespace pelmo::e2e
