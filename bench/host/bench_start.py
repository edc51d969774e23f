#!/usr/bin/env python3
"""The real program on the synthetic discs: the time from its start to the title's first
frame (software GL, the game's own loading frames included), at render scale 1 and at
scale 4 with smooth motion, and its resident memory on the site screen at scale 4 with
smooth motion, the GL driver's own library mappings left out.

A small mod marks the moments: a hook on the title's menu arms it and the next game frame
prints "title"; the site's run does the same for "site", and 120 frames later "settled",
when the memory is read from /proc. The program is started with `vorl --play` on the
display this runs on (make bench runs it under Xvfb) and ended by its process id. Its
output is line-buffered (stdbuf), so that each log line is stamped as it is written: the
start's steps are the log's first line (the program loaded and linked), the video
adapter's line (the GL context made) and the title's first frame.

Also the site frame: at render scale 1, the processor time of the real program's main
thread per site frame over SITE_FRAMES frames, then, over as many more, perf's samples of
that thread with their call stacks, split by whose code they fell in: the GL driver's,
vorl's own renderer's, or the rest of vorl's (the C library and the kernel count for
whoever called them).

Also the idle share: on the title, the processor time of every thread but the main one
(the vertical blank's "zazE_intr", the drive's "VorlCD", SDL's audio thread mixing for its
dummy driver, as there is no sound device here, and any other), the GL driver's drawing
threads on a line of their own, over a few seconds, from /proc's per-thread times, as a
share of one core. Beside it, over the same seconds, a
bare thread of this script that does nothing but sleep to the same deadlines as the
vertical blank (60 a second, absolute, 1 us timer slack): what the kernel (and under a
hypervisor, the host) charges for the wake-ups alone. The vertical blank can't cost less
than that floor; a loaded or virtualised machine can put the floor itself above the goal.

  bench_start.py VORL_PROGRAM FIXTURES_DIR
"""

import ctypes
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SITE_FRAMES = 300  # site frames measured, then as many sampled

MOD = """
local SITE_FRAMES = %d
local armed, settle, frames, after = nil, -1, 0, -1
vorl.hook("start_menu_run", function(original)
  if armed == nil then armed = "title" end
  return original()
end)
vorl.hook("site_run", function(original)
  if armed ~= "done" then armed = "site" end
  return original()
end)
vorl.on("frame", function()
  frames = frames + 1
  if armed == "title" then vorl.log("frames " .. frames) vorl.log("title") armed = false end
  if armed == "site" then vorl.log("site") armed = "done" settle = 120 end
  if settle > 0 then
    settle = settle - 1
    if settle == 0 then vorl.log("settled") after = 0 end
  elseif after >= 0 then
    after = after + 1
    if after == SITE_FRAMES then vorl.log("measured") end
    if after == 2 * SITE_FRAMES then vorl.log("sampled") end
  end
end)
""" % SITE_FRAMES

# A new game from the title's menu: circle chooses it, circle types a letter of the name,
# start accepts it (the frames of the end-to-end runs, with their margins).
SITE_KEYS = "300:V,380:V,440:Return"
START_GOAL = 1.0  # seconds, from the GL context to the title's first frame
IDLE_GOAL = 1.0  # percent of a core, every thread but the main one and the driver's together
IDLE_SECONDS = 5.0
RASTERISER_THREADS = ("llvmpipe", "softpipe")  # Mesa's software drivers' drawing threads
FIELD_RATE = 59.94  # the vertical blank's rate on NTSC discs
# Log lines that mark the start's steps, in their order.
STEPS = (("program loaded", b"[Zaz-E] Initialising Zaz-E"), ("GL context", b"[Zaz-E] *Video adapter"))
# The mod's count of the frames shown up to the title, printed just before "title".
FRAMES_LINE = b"[mod bench] frames "
MEMORY_GOAL = 150.0  # MiB
# Mappings of the GL driver's own files, not counted against the program.
DRIVER_FILES = ("libLLVM", "_dri.so", "libgallium", "libglapi", "libGLX_mesa", "libEGL_mesa", "libdrm")


def start(vorl, data, out, scale, smooth, keys=None):
    env = dict(os.environ)
    env.update({
        "SDL_AUDIODRIVER": "dummy",
        "VORL_DATA_DIR": data + "/",
        "VORL_MEMCARD": os.path.join(data, "memcard1.mcd"),
        "VORL_RENDER_SCALE": str(scale),
        "VORL_SMOOTH": str(smooth),
    })
    if keys:
        env["VORL_KEYS"] = keys
    return subprocess.Popen(["stdbuf", "-oL", vorl, "--play"], cwd=out, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, bufsize=0)


def main_thread_seconds(pid):
    """Processor seconds the program's main thread has used so far."""
    seen = task_stat(pid, pid)
    return seen[1] if seen else None


def rasteriser_seconds(pid):
    """Processor seconds the software GL driver's own drawing threads have used so far."""
    return sum(thread_seconds(pid, lambda task, name: name.startswith(RASTERISER_THREADS)).values())


def note_line(p, line, now, steps):
    """Into steps: the moment and the main thread's processor time of each of STEPS'
    lines (the time under "cpu " + its name), and the mod's frame count."""
    for name, prefix in STEPS:
        if name not in steps and line.startswith(prefix):
            steps[name] = now
            steps["cpu " + name] = main_thread_seconds(p.pid)
            steps["raster " + name] = rasteriser_seconds(p.pid)
    if line.startswith(FRAMES_LINE):
        steps["frames"] = int(line[len(FRAMES_LINE):])
        steps["cpu title"] = main_thread_seconds(p.pid)
        steps["raster title"] = rasteriser_seconds(p.pid)


def wait_for(p, text, limit, steps=None):
    """The moment the mod prints text (None when the program ends or the limit passes);
    steps, a dict, gets what note_line finds on the way."""
    began = time.monotonic()
    pending = b""
    while time.monotonic() - began < limit:
        ready, _, _ = select.select([p.stdout], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            return None
        now = time.monotonic()
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            if steps is not None:
                note_line(p, line, now, steps)
            if line.strip() == b"[mod bench] " + text.encode():
                return now
    return None


def task_stat(pid, task):
    """(name, processor seconds) of one thread, or None when it has ended. The scheduler's
    own count, in nanoseconds, where the kernel keeps it: user + system time come in
    hundredths, a fifth of the goal over the measured seconds."""
    base = "/proc/%d/task/%s/" % (pid, task)
    try:
        with open(base + "stat") as f:
            stat = f.read()
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if os.path.exists(base + "schedstat"):
            with open(base + "schedstat") as f:
                return name, int(f.read().split()[0]) / 1e9
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def program_thread_seconds(pid):
    """Processor seconds of every thread but the main one and the GL driver's, by name (a
    thread may share the main one's name, so it is told apart by its id)."""
    return thread_seconds(pid, lambda task, name: task != pid and not name.startswith(RASTERISER_THREADS))


def thread_seconds(pid, wanted):
    """Processor seconds of the threads that wanted(thread id, name) accepts, by name."""
    found = {}
    for task in os.listdir("/proc/%d/task" % pid):
        stat = task_stat(pid, task)
        if stat and wanted(int(task), stat[0]):
            found[stat[0]] = found.get(stat[0], 0.0) + stat[1]
    return found


class timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class BareWaker(threading.Thread):
    """Sleeps to absolute deadlines at the field rate and does nothing else; the foreign
    calls let go of the interpreter's lock, so the script's other thread doesn't delay it."""

    def __init__(self):
        super().__init__(daemon=True)
        self.halt = threading.Event()
        self.ready = threading.Event()
        self.tid = None

    def run(self):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(29, 1000, 0, 0, 0)  # PR_SET_TIMERSLACK, as the vertical blank's thread
        self.tid = threading.get_native_id()
        self.ready.set()
        now = timespec()
        libc.clock_gettime(1, ctypes.byref(now))  # CLOCK_MONOTONIC
        due = now.tv_sec * 1000000000 + now.tv_nsec
        period = int(1e9 / FIELD_RATE)
        while not self.halt.is_set():
            due += period
            at = timespec(due // 1000000000, due % 1000000000)
            libc.clock_nanosleep(1, 1, ctypes.byref(at), None)  # TIMER_ABSTIME

    def seconds(self):
        stat = task_stat(os.getpid(), self.tid)
        return stat[1] if stat else 0.0


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def memory(pid):
    """(counted, heap, anonymous, driver) resident MiB from /proc/PID/smaps."""
    counted = heap = anonymous = driver = 0
    name = ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if not head:
                continue
            if not head[0].endswith(":") or "-" in head[0]:
                name = head[5] if len(head) > 5 else ""
                continue
            if head[0] != "Rss:":
                continue
            kib = int(head[1])
            if any(d in name for d in DRIVER_FILES):
                driver += kib
                continue
            counted += kib
            if name == "[heap]":
                heap += kib
            elif name == "":
                anonymous += kib
    return tuple(v / 1024.0 for v in (counted, heap, anonymous, driver))


def time_to_title(vorl, data, out, scale, smooth):
    """{step: seconds from the start} with "title" last, or None."""
    p = start(vorl, data, out, scale, smooth)
    began = time.monotonic()
    steps = {}
    try:
        at = wait_for(p, "title", 120, steps)
    finally:
        stop(p)
    if at is None:
        return None
    steps["title"] = at
    return {name: value if name.startswith(("cpu ", "raster ")) or name == "frames" else value - began
            for name, value in steps.items()}


def idle_share(vorl, data, out):
    """({thread: percent of a core} on the title, the bare waker's percent), or None."""
    p = start(vorl, data, out, 1, 0)
    waker = BareWaker()
    try:
        if wait_for(p, "title", 120) is None:
            return None
        waker.start()
        waker.ready.wait()
        time.sleep(1.0)  # past the title's own loading
        before, raster_before = program_thread_seconds(p.pid), rasteriser_seconds(p.pid)
        floor_before, began = waker.seconds(), time.monotonic()
        time.sleep(IDLE_SECONDS)
        after, raster_after = program_thread_seconds(p.pid), rasteriser_seconds(p.pid)
        floor_after, span = waker.seconds(), time.monotonic() - began
    finally:
        waker.halt.set()
        stop(p)
    shares = {name: 100.0 * (after[name] - before.get(name, 0.0)) / span for name in sorted(after)}
    return shares, 100.0 * (raster_after - raster_before) / span, 100.0 * (floor_after - floor_before) / span


def print_start(runs, scale, smooth):
    """Each run's steps, the median of each step's moment over the runs, and the goal's
    span with what fills it: the main thread's processor time, the software driver's
    drawing threads', and the floor the game's own pace sets (each frame it shows waits
    for a vertical blank; its loading frames go on while the drive reads at the
    console's speed)."""
    def median_of(name):
        seen = [r[name] for r in runs if r.get(name) is not None]
        return statistics.median(seen) if seen else None

    title = median_of("title")
    context = median_of("GL context")
    label = "scale %d%s" % (scale, " + smooth motion" if smooth else "")
    for number, r in enumerate(runs, 1):
        print("start, %s, run %d: %s, title at %.2f s" % (
            label, number, ", ".join("%s at %.2f s" % (name, r[name]) for name, _ in STEPS if name in r), r["title"]))
    steps = ", ".join("%s at %.2f s" % (name, median_of(name)) for name, _ in STEPS if median_of(name) is not None)
    print("start to the title's first frame, %s: %.2f s (median of 3: %s); %s" % (
        label, title, ", ".join("%.2f" % r["title"] for r in runs), steps))
    if context is None:
        print("start, %s: the GL context's line was not seen, its span not measured" % label)
        return
    print("start, %s: GL context to the title's first frame %.2f s (median of 3: %s; goal: under %.1f s)"
          % (label, title - context, ", ".join("%.2f" % (r["title"] - r["GL context"]) for r in runs), START_GOAL))
    spans = [r for r in runs if all(r.get(k) is not None for k in
                                    ("cpu GL context", "cpu title", "raster GL context", "raster title", "frames"))]
    if not spans:
        print("start, %s: the threads' processor times were not read" % label)
        return
    main_cpu = statistics.median(r["cpu title"] - r["cpu GL context"] for r in spans)
    raster = statistics.median(r["raster title"] - r["raster GL context"] for r in spans)
    frames = statistics.median(r["frames"] for r in spans)
    print("start, %s: in that span the main thread used %.2f s of processor time and waited the rest (for a "
          "vertical blank, the drive, the driver's threads, or a processor on a busy machine); the software GL "
          "driver's drawing threads used %.2f s (a player's graphics card does their work); the game shows %d "
          "frames before its title, each after a vertical blank, so its own pace alone takes %.2f s"
          % (label, main_cpu, raster, frames, frames / FIELD_RATE))
    print_start_verdict(label, statistics.median(r["title"] - r["GL context"] for r in runs), main_cpu, raster,
                        frames / FIELD_RATE)


def print_start_verdict(label, span, main_cpu, raster, pace):
    """The measured span against the goal; then, apart and named as such, a model of the
    span on a machine whose graphics card draws: the main thread's work beside the game's
    pace. The model is arithmetic on what was measured, not a measurement."""
    print("start, %s: measured %.2f s from the GL context to the title, %s the goal (under %.1f s)"
          % (label, span, "under" if span < START_GOAL else "over", START_GOAL))
    print("start, %s, model, not a measurement: without the software driver's drawing, the main thread's work "
          "and the game's own pace together would take %.2f s" % (label, main_cpu + pace))


# Where perf's samples of the main thread fell, by the innermost frame of the sample's
# stack that is the GL driver's (its objects, or the code its shader compiler made, which
# has no object) or vorl's own: vorl's renderer by its functions' prefixes, or the rest of
# vorl (the game, the console layer). The C library and the kernel count for whoever called
# them; a stack of nothing else is counted apart.
RENDERER_PREFIXES = ("GR_", "gr_", "PBO_", "vorl_hd_")
SIDES = ("GL driver", "vorl's renderer", "rest of vorl", "C library and kernel")


def frame_side(sym, dso, program):
    if any(d in dso for d in DRIVER_FILES) or "perf-" in dso or dso in ("[unknown]", "[JIT]"):
        return "GL driver"
    if os.path.basename(dso) == program:
        return "vorl's renderer" if sym.startswith(RENDERER_PREFIXES) else "rest of vorl"
    return None


def sample_side(frames, program):
    for sym, dso in frames:
        side = frame_side(sym, dso, program)
        if side:
            return side
    return "C library and kernel"


def perf_shares(data_file, program):
    """{side: share of the samples} from a perf recording with call stacks, or None."""
    try:
        # perf prints no symbol without its address: each frame is "ip symbol (object)",
        # innermost first, and a blank line ends each sample.
        out = subprocess.run(["perf", "script", "-i", data_file, "-F", "ip,sym,dso"], capture_output=True,
                             text=True, timeout=600).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    counts = {}
    frames = []
    for line in out.splitlines() + [""]:
        line = line.strip()
        if line:
            sym, _, dso = line.partition(" ")[2].rpartition(" (")
            frames.append((sym.strip(), dso.rstrip(")")))
            continue
        if frames:
            side = sample_side(frames, program)
            counts[side] = counts.get(side, 0) + 1
            frames = []
    total = sum(counts.values())
    return {side: n / total for side, n in counts.items()} if total else None


def site_frame(vorl, data, out):
    """(main thread's processor ms per site frame at scale 1, perf's shares or None), or
    None when the site was not reached. The shares come from a second span, so that
    sampling does not weigh on the measured one."""
    p = start(vorl, data, out, 1, 0, SITE_KEYS)
    record = None
    with tempfile.NamedTemporaryFile(prefix="vorl-perf-", suffix=".data") as samples:
        try:
            if wait_for(p, "settled", 300) is None:
                return None
            before = main_thread_seconds(p.pid)
            if wait_for(p, "measured", 120) is None:
                return None
            per_frame = 1000.0 * (main_thread_seconds(p.pid) - before) / SITE_FRAMES
            try:
                record = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "1000", "--call-graph",
                                           "dwarf,8192", "-t", str(p.pid), "-o", samples.name],
                                          stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
            except OSError:
                record = None
            sampled = wait_for(p, "sampled", 120)
        finally:
            if record is not None:
                record.send_signal(signal.SIGINT)
                record.wait()
            stop(p)
        shares = (perf_shares(samples.name, os.path.basename(vorl))
                  if record is not None and sampled is not None else None)
    return per_frame, shares


def print_site_frame(per_frame, shares):
    print("site frame, the real program's main thread at scale 1: %.2f ms of processor time per frame over %d "
          "frames" % (per_frame, SITE_FRAMES))
    if not shares:
        print("site frame: perf's samples were not taken here (is linux-perf installed?), the shares not measured")
        return
    sides = SIDES
    print("site frame, main thread's samples: %s" % ", ".join(
        "%s %.0f%% (%.2f ms)" % (side, 100 * shares.get(side, 0.0), per_frame * shares.get(side, 0.0))
        for side in sides))
    print("site frame: vorl's own renderer work %.2f ms per frame (goal: under 0.5 ms)"
          % (per_frame * shares.get("vorl's renderer", 0.0)))


def print_idle(shares, raster, floor):
    print("idle on the title, every thread but the main one and the GL driver's, over %.0f s (SDL's dummy audio "
          "driver, no sound device here): %s, together %.2f%% of a core (goal: under %.0f%%)"
          % (IDLE_SECONDS, ", ".join("%s %.2f%%" % (n, shares[n]) for n in shares), sum(shares.values()),
             IDLE_GOAL))
    print("idle: the software GL driver's drawing threads, same seconds: %.2f%% of a core (a player's graphics "
          "card does their work)" % raster)
    print("idle: a bare thread only sleeping to the same %.2f Hz deadlines, same seconds: %.2f%% of a core "
          "(the wake-ups' own cost on this machine)" % (FIELD_RATE, floor))
    if floor >= IDLE_GOAL:
        print("idle: the wake-ups alone cost more than the goal here; the goal can't be judged on this machine")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vorl, fixtures = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        print("start: no display here, nothing measured")
        return 0
    sys.path.insert(0, fixtures)
    sys.dont_write_bytecode = True
    import e2e_run

    with tempfile.TemporaryDirectory(prefix="vorl-bench-start-") as tmp:
        discs = os.path.join(tmp, "discs")
        e2e_run.make_discs(discs)
        data = e2e_run.prepare(tmp, discs, {"mods": "+bench"})
        e2e_run.install_mod(data, "bench", MOD)
        # Warm the file cache and the driver's own start once, as a player's second start.
        time_to_title(vorl, data, tmp, 1, 0)
        for scale, smooth in ((1, 0), (4, 1)):
            runs = [time_to_title(vorl, data, tmp, scale, smooth) for _ in range(3)]
            if None in runs:
                print("start: the title was not reached at scale %d" % scale)
                return 1
            print_start(runs, scale, smooth)

        idle = idle_share(vorl, data, tmp)
        if idle is None:
            print("idle: the title was not reached")
            return 1
        print_idle(*idle)

        frame = site_frame(vorl, data, tmp)
        if frame is None:
            print("site frame: the site screen was not reached")
            return 1
        print_site_frame(*frame)

        p = start(vorl, data, tmp, 4, 1, SITE_KEYS)
        try:
            if wait_for(p, "settled", 300) is None:
                print("memory: the site screen was not reached")
                return 1
            counted, heap, anonymous, driver = memory(p.pid)
        finally:
            stop(p)
        print("resident memory on the site screen, scale 4 + smooth motion: %.1f MiB without the GL driver's "
              "own %.1f MiB (heap %.1f, anonymous %.1f; goal: under %.0f MiB); %.1f MiB in all with the driver's "
              "mapped files" % (counted, driver, heap, anonymous, MEMORY_GOAL, counted + driver))
    return 0


if __name__ == "__main__":
    sys.exit(main())
