// Times the one-shot state mode's read of the shared record against
// `secret-tool lookup` of the same item, both as whole processes, in
// alternating rounds so that both see the same machine load. A bare start of
// each program (the probe with --bare, secret-tool without arguments) is
// timed too: subtracting it leaves the read itself, which is what the two
// really share, apart from what each links. Prints the medians and the
// ratios (goal: at most 1.2); never fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shared_signin/record.h"
#include "shared_signin/vault.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs argv with its output discarded; the exit code, or -1.
int run_quietly(const std::vector<const char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double time_ms(const std::vector<const char*>& argv, int& code) {
  const auto start = Clock::now();
  code = run_quietly(argv);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const auto ident = signin::vault_ident();
  const auto record = signin::new_shared_record("bench-user", "bench-refresh-token-0001");
  if (const auto saved = signin::save_shared_record(ident, signin::shared_record_json(*record));
      !saved) {
    std::printf(
        "signin_state_bench: no usable Secret Service (%s); run it inside the test "
        "platform\n",
        saved.error().c_str());
    return 0;
  }

  const std::vector<const char*> probe = {SIGNIN_STATE_PROBE};
  const std::vector<const char*> probe_bare = {SIGNIN_STATE_PROBE, "--bare"};
  const std::vector<const char*> lookup = {
      "secret-tool", "lookup", "service", "ir.pelmo.desktop.signin", "username", "shared"};
  const std::vector<const char*> lookup_bare = {"secret-tool"};
  std::vector<double> probe_ms, lookup_ms, probe_bare_ms, lookup_bare_ms;
  int code = 0;
  // One warm-up each: the first start pays for reading the libraries in.
  time_ms(probe, code);
  time_ms(lookup, code);
  bool failed = false;
  for (int i = 0; i < rounds; ++i) {
    probe_ms.push_back(time_ms(probe, code));
    failed |= code != 0;
    lookup_ms.push_back(time_ms(lookup, code));
    failed |= code != 0;
    probe_bare_ms.push_back(time_ms(probe_bare, code));
    lookup_bare_ms.push_back(time_ms(lookup_bare, code));  // usage text, exit code 1 or 2
  }
  (void)signin::delete_shared_record(ident);

  const double probe_median = median_ms(probe_ms);
  const double lookup_median = median_ms(lookup_ms);
  const double probe_bare_median = median_ms(probe_bare_ms);
  const double lookup_bare_median = median_ms(lookup_bare_ms);
  const double probe_read = probe_median - probe_bare_median;
  const double lookup_read = lookup_median - lookup_bare_median;
  std::printf("signin_state_bench: %d rounds%s\n", rounds,
              failed ? " (some runs exited non-zero)" : "");
  std::printf("  state mode process        median %8.2f ms  (bare start %6.2f ms)\n", probe_median,
              probe_bare_median);
  std::printf("  secret-tool lookup        median %8.2f ms  (bare start %6.2f ms)\n", lookup_median,
              lookup_bare_median);
  std::printf("  read alone: state %.2f ms, secret-tool %.2f ms\n", probe_read, lookup_read);
  std::printf("  ratio, whole processes          %8.3f  (goal <= 1.2)\n",
              probe_median / lookup_median);
  std::printf("  ratio, the read alone           %8.3f  (goal <= 1.2)\n", probe_read / lookup_read);
  return 0;
}
