"""Cold start of the real shell against a minimal GTK + WebKitGTK program
loading the same page in the same run: time from exec to the page's load
event, and the peak RSS of the UI process (the web process apart). Prints
figures only. Run inside the platform:

  tests/e2e/platform/run-in-platform python3 bench/shell/cold_start_bench.py \\
      build/<dir>/src/pelmo-crypto-wallet build/<dir>/bench/shell/shell_bench_minimal_webview [runs]
"""

import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.environ.get("PELMO_E2E_PLATFORM_DIR", "tests/e2e/platform"))
import standin  # noqa: E402

PAGE = """<!doctype html><title>bench</title><body>panel<script>
addEventListener('load', function () { fetch('/report', {method: 'POST', body: 'load'}); });
</script></body>"""
URL = "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15"


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def web_process_peak_kib(parent):
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == parent:
                total += peak_rss_kib(int(entry))
        except (OSError, ValueError):
            pass
    return total


def one_run(s, argv, env):
    s.reset()
    s.page("/app/crypto-wallet", PAGE)
    began = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        report = s.next_report(timeout=30)
        if report is None:
            raise RuntimeError("no load event from %s" % argv[0])
        elapsed = report["time"] - began
        time.sleep(0.5)  # the UI process settles after the load event
        return elapsed, peak_rss_kib(proc.pid), web_process_peak_kib(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    shell, minimal = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    s = standin.Standin()
    env = dict(os.environ, PELMO_SHARED_SIGNIN="0")
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    candidates = {
        "shell (shared sign-in off)": ([shell], env),
        "shell (shared sign-in on, no record)": ([shell], dict(env, PELMO_SHARED_SIGNIN="1")),
        "minimal GTK+WebKitGTK": ([minimal, URL], env),
    }
    one_run(s, [minimal, URL], env)  # warm the file cache for both
    one_run(s, [shell], env)
    results = {name: [] for name in candidates}
    for _ in range(runs):
        for name, (argv, run_env) in candidates.items():
            results[name].append(one_run(s, argv, run_env))
    base = results["minimal GTK+WebKitGTK"]
    base_time = statistics.median(r[0] for r in base)
    base_rss = statistics.median(r[1] for r in base)
    print("cold start, exec to load event, median of %d runs" % runs)
    for name, rows in results.items():
        t = statistics.median(r[0] for r in rows)
        rss = statistics.median(r[1] for r in rows)
        web = statistics.median(r[2] for r in rows)
        print("  %-38s %7.1f ms  (x%.2f)   UI peak RSS %7.1f MiB (x%.2f)   web/child peak %7.1f MiB"
              % (name, t * 1000, t / base_time, rss / 1024, rss / base_rss, web / 1024))


if __name__ == "__main__":
    main()
