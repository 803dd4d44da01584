"""Cold start of the shipped shell against two minimal GTK + WebKitGTK
programs that load the same page, one with WebKit's sandbox on and one with
it off, side by side in one run. Prints a markdown table of medians and
ratios (min..max over the rounds); it never fails on a figure. Run inside
the platform, or through bench/cold-start-table (bench/perf-table prints it
with the other rows):

  tests/e2e/platform/run-in-platform python3 bench/shell/cold_start_bench.py \\
      SHELL MINIMAL [RUNS]

SHELL is pelmo-crypto-wallet as the build made it, MINIMAL the
shell_bench_minimal_webview program of this folder. The shell runs with
shared sign-in on and no shared record, as a user's first start does.

- Time: from just before exec to the page's load event, read from the page's
  own clock (the same wall clock as this script's), so the report's trip back
  is not counted.
- Memory: the peak resident set of every process of the program's tree at
  the load event: the program and all its descendants, the web and network
  processes and the sandbox's helpers included, each process's peak added.
- Every run gets a fresh HOME (and XDG directories in it), so no run finds
  the caches, cookies or sign-in directory of an earlier one.
- Each round runs the three programs once, in an order that turns round from
  one round to the next. A ratio is that of the medians; min..max are those
  of the rounds' own ratios.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e/platform"))
import standin  # noqa: E402

PAGE_PATH = "/app/crypto-wallet"
URL = "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15"
PAGE = """<!doctype html><title>bench</title><body>panel<script>
addEventListener('load', function () {
  fetch('/report', {method: 'POST', body: JSON.stringify({loaded: Date.now()})});
});
</script></body>"""
SERVICE = "ir.pelmo.desktop.signin"
REPORT_TIMEOUT_S = 30
EXIT_TIMEOUT_S = 10
# After its load event the page's report is still in flight; the tree's peak
# is read once that has settled.
SETTLE_S = 0.3

OURS = "ours"
SANDBOX_ON = "sandbox on"
SANDBOX_OFF = "sandbox off"


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold blanks and parentheses; the fields after
        # the last ")" are plain.
        return int(f.read().rsplit(")", 1)[1].split()[1])


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            children.setdefault(parent_of(int(entry)), []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass  # gone meanwhile
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_peak_kib(root):
    return sum(peak_rss_kib(pid) for pid in [root] + descendants(root))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie still answers; it holds no memory and takes no time any more.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_tree(proc, tree):
    proc.terminate()
    try:
        proc.wait(timeout=EXIT_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The web processes end with the program; the next run must not share
    # the machine with them.
    deadline = time.monotonic() + EXIT_TIMEOUT_S
    while any(alive(pid) for pid in tree):
        if time.monotonic() > deadline:
            for pid in tree:
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            break
        time.sleep(0.02)


def fresh_home_env(base, home):
    env = dict(base, HOME=home)
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                      ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        env[name] = os.path.join(home, sub)
        os.makedirs(env[name])
    return env


def one_run(s, label, argv, base_env):
    s.reset()
    s.page(PAGE_PATH, PAGE)
    home = tempfile.mkdtemp(prefix="cold-start-home-", dir=os.environ.get("PELMO_E2E_TMP"))
    env = fresh_home_env(base_env, home)
    log = open(os.path.join(home, "log"), "wb")
    began = time.time()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    tree = []
    try:
        report = s.next_report(timeout=REPORT_TIMEOUT_S)
        if report is None:
            raise RuntimeError("%s: no load event within %d s" % (label, REPORT_TIMEOUT_S))
        loaded = json.loads(report["body"])["loaded"] / 1000.0
        time.sleep(SETTLE_S)
        tree = descendants(proc.pid)
        return loaded - began, tree_peak_kib(proc.pid)
    finally:
        end_tree(proc, tree)
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def spread(ours, reference):
    pairs = [o / r for o, r in zip(ours, reference)]
    return "%.2f× (%.2f..%.2f)" % (statistics.median(ours) / statistics.median(reference),
                                   min(pairs), max(pairs))


def main():
    shell, minimal = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    s = standin.Standin()
    base = dict(os.environ)
    # Each program sets the web engine's defaults itself, as it does for a user.
    for name in ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        base.pop(name, None)
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "username", "shared"], timeout=10)
    programs = [
        (OURS, [shell], dict(base, PELMO_SHARED_SIGNIN="1")),
        (SANDBOX_ON, [minimal, "--sandbox", URL], base),
        (SANDBOX_OFF, [minimal, URL], base),
    ]
    for label, argv, env in programs:  # the file cache, for all alike
        one_run(s, label, argv, env)
    results = {label: [] for label, _, _ in programs}
    for i in range(runs):
        for label, argv, env in programs[i % 3:] + programs[:i % 3]:
            results[label].append(one_run(s, label, argv, env))

    def column(label, index):
        return [r[index] for r in results[label]]

    def ratio(index, reference):
        return spread(column(OURS, index), column(reference, index))

    def med(label, index):
        return statistics.median(column(label, index))

    print("cold start: the shipped shell against minimal GTK+WebKitGTK programs on the same page, "
          "%d interleaved rounds, medians, a fresh HOME each run" % runs)
    print()
    print("| figure | ours | reference | ratio (min..max) | goal |")
    print("|---|---|---|---|---|")
    print("| cold start, exec → panel loaded, sign-in on, no record | %.0f ms | %.0f ms sandbox on / "
          "%.0f ms off | %s / %s | ≤ 0.97× / ≤ 1.07× |"
          % (med(OURS, 0) * 1000, med(SANDBOX_ON, 0) * 1000, med(SANDBOX_OFF, 0) * 1000,
             ratio(0, SANDBOX_ON), ratio(0, SANDBOX_OFF)))
    print("| cold start, peak RSS of the whole process tree at load | %.0f MiB | %.0f MiB sandbox on / "
          "%.0f MiB off | %s / %s | — |"
          % (med(OURS, 1) / 1024, med(SANDBOX_ON, 1) / 1024, med(SANDBOX_OFF, 1) / 1024,
             ratio(1, SANDBOX_ON), ratio(1, SANDBOX_OFF)))


if __name__ == "__main__":
    main()
