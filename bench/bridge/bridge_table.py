"""The command bridge of the shipped shell against raw script messages, side
by side in one run. Prints a table of medians and ratios (min..max over the
run pairs); it never fails on a figure. Run inside the platform, or through
bench/bridge-table:

  tests/e2e/platform/run-in-platform python3 bench/bridge/bridge_table.py \\
      SHELL REFERENCE [RUNS]

SHELL is pelmo-crypto-wallet, REFERENCE the bridge_reference program of this
folder. Both load the same page from the platform stand-in; the page times
its calls and posts the figures to the stand-in. The runs alternate between
the two programs (ABBA), each a fresh process.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e/platform"))
import standin  # noqa: E402

PAGE_PATH = "/app/bridge-bench"
URL = "https://app.pelmo.ir" + PAGE_PATH
CHUNKS = 64

# The page runs each figure a few times, interleaving the kinds of call, and
# reports the median of each. The page's clock has a resolution of 1 ms, so
# every figure is timed over 200 ms or more. `ours` is the shell's page API; otherwise the
# reference program's raw handlers carry the same payloads.
PAGE = """<!doctype html><meta charset="utf-8"><title>bridge bench</title><script>
(async () => {
  const report = (v) => fetch('/report', {method: 'POST', body: JSON.stringify(v)});
  try {
    const T = window.__TRELLIS__;
    const H = window.webkit.messageHandlers;
    const ours = T !== undefined;
    const MiB = 1 << 20, CHUNKS = %(chunks)d;
    const bytes = new Uint8Array(MiB);
    for (let i = 0; i < MiB; i++) bytes[i] = (i * 2654435761) >>> 24;
    let binary = '';
    for (let i = 0; i < MiB; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    const chunk = btoa(binary);
    const big = 'x'.repeat(MiB);
    const call = ours ? {
      begin: () => T.core.invoke('pelmo_update_begin', {filename: 'bench.deb', total: 0}),
      chunk: () => T.core.invoke('pelmo_update_chunk', {data: chunk}),
      big: () => T.core.invoke('plugin:app|version', {value: big}),
      trivial: () => T.core.invoke('plugin:app|version', {}),
    } : {
      begin: () => H.bench_begin.postMessage('bench.deb'),
      chunk: () => H.bench_chunk.postMessage(chunk),
      big: () => H.bench_read.postMessage(big),
      trivial: () => H.bench_noop.postMessage('plugin:app|version'),
    };
    const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); const m = s.length >> 1;
                             return s.length %% 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
    async function upload() {
      await call.begin();
      const t0 = performance.now();
      let received = 0;
      for (let i = 0; i < CHUNKS; i++) received = await call.chunk();
      const ms = performance.now() - t0;
      if (received !== CHUNKS * MiB) throw new Error('received ' + received);
      return CHUNKS * 1000 / ms;  // MiB/s
    }
    // ms per call; several calls per figure, the clock being coarse.
    async function bigTrips(n) {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await call.big();
      return (performance.now() - t0) / n;
    }
    // µs per call with `depth` calls in flight.
    async function trivial(depth, n) {
      let next = 0;
      const t0 = performance.now();
      await Promise.all(Array.from({length: depth}, async () => {
        while (next++ < n) await call.trivial();
      }));
      return (performance.now() - t0) * 1000 / n;
    }
    // Warm-up of every path.
    await call.begin();
    for (let i = 0; i < 4; i++) await call.chunk();
    for (let i = 0; i < 4; i++) await call.big();
    await trivial(1, 200);
    await trivial(16, 400);
    const r = {upload: [], big: [], trivial1: [], trivial16: []};
    for (let rep = 0; rep < 3; rep++) {
      r.upload.push(await upload());
      r.big.push(await bigTrips(25));
      for (let block = 0; block < 3; block++) {
        r.trivial1.push(await trivial(1, 1200));
        r.trivial16.push(await trivial(16, 8000));
      }
    }
    await report({ours, upload: median(r.upload), big: median(r.big),
                  trivial1: median(r.trivial1), trivial16: median(r.trivial16)});
  } catch (e) {
    await report({crash: String(e && e.stack || e)});
  }
})();
</script>""" % {"chunks": CHUNKS}

# (key, figure, unit, goal, better): better is "higher" for throughput.
ROWS = [
    ("upload", "64 MiB in 1 MiB base64 chunks through `pelmo_update_chunk`", "MiB/s",
     ">= 0.9x", "higher"),
    ("big", "1 MiB string argument, round trip", "ms", "<= 1.15x", "lower"),
    ("trivial1", "trivial command, 1 call in flight", "us", "<= 1.1x", "lower"),
    ("trivial16", "trivial command, 16 calls in flight", "us", "<= 1.1x", "lower"),
]


def one_run(s, argv, env, label):
    s.reset()
    s.page(PAGE_PATH, PAGE)
    scratch = tempfile.mkdtemp(prefix="bridge-bench-", dir=os.environ.get("PELMO_E2E_TMP"))
    log = open(os.path.join(scratch, "log"), "wb")
    run_env = dict(env, TMPDIR=scratch)
    proc = subprocess.Popen(argv + ([os.path.join(scratch, "pelmo-update")] if label == "reference" else []),
                            env=run_env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        report = s.next_report(timeout=240)
        if report is None:
            log.flush()
            with open(log.name, "rb") as f:
                tail = f.read()[-2000:].decode(errors="replace")
            raise RuntimeError("%s: no report in time; its output ends:\n%s" % (label, tail))
        value = json.loads(report["body"])
        if "crash" in value:
            raise RuntimeError("%s: %s" % (label, value["crash"]))
        return value
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


def fmt(value, unit):
    if unit == "MiB/s":
        return "%.1f MiB/s" % value
    if unit == "ms":
        return "%.2f ms" % value
    return "%.1f µs" % value


def main():
    shell, reference = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    s = standin.Standin()
    env = dict(os.environ, PELMO_SHARED_SIGNIN="0")
    for name in ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        env.pop(name, None)
    programs = {"ours": [shell, URL], "reference": [reference, URL]}
    # One run of each first, for the file cache.
    for label, argv in programs.items():
        one_run(s, argv, env, label)
    results = {"ours": [], "reference": []}
    for i in range(runs):
        order = ("ours", "reference") if i % 4 in (0, 3) else ("reference", "ours")
        for label in order:
            results[label].append(one_run(s, programs[label], env, label))
    print("bridge: the shipped shell against raw script messages, %d interleaved runs of each, medians"
          % runs)
    print()
    print("| figure | ours | reference | ratio (min..max) | goal |")
    print("|---|---|---|---|---|")
    for key, figure, unit, goal, better in ROWS:
        ours = [r[key] for r in results["ours"]]
        ref = [r[key] for r in results["reference"]]
        pairs = [o / r for o, r in zip(ours, ref)]
        mo, mr = statistics.median(ours), statistics.median(ref)
        print("| %s | %s | %s | %.2f× (%.2f..%.2f) | %s |"
              % (figure, fmt(mo, unit), fmt(mr, unit), mo / mr, min(pairs), max(pairs), goal.replace("x", "×")))


if __name__ == "__main__":
    main()
