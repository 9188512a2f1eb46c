#!/usr/bin/python3
"""The real player program on a private X server, side by side with ffplay in the same run.

    player_bench.py BUILD [av] [cpu] [idle] [start]      (default: all four)

  av     A/V offset on screen: a 60 s clip with a white flash and a 40 ms beep at every whole
         second, shown in the player's maximised 1280x800 window and in ffplay's 1280x800
         window. Flash times come from an x11grab capture of a small square in the middle of
         the screen (100 grabs a second, wall-clock timestamps); beep times from SDL's disk
         audio driver, whose file is watched as it grows (size polled every millisecond).
         offset = flash shown - beep heard (positive: the picture comes after the sound).
  cpu    CPU seconds (user + system, /proc/PID/stat) to show a 20 s 1280x720 25 fps
         H.264/AAC clip in the maximised window, against ffplay -x 1280 -y 800 with its
         default renderer and with SDL's software renderer.
  idle   CPU of the player over 10 s: nothing opened, paused, stopped, after the end;
         ffplay paused and after the end beside it.
  start  Time to the first picture, median of PLAYER_BENCH_REPEAT (10) each: remote open
         ("ridezido:" to the player's own UDP 2000), "ridezido:" to the service (UDP 1999)
         with the player running and with the service starting it, a local open with the
         open button, the player started with the file on its command line (when the tree
         has that), and ffplay started with the clip.

The player is given the file on its command line when the tree supports that (tried once,
PLAYER_BENCH_OPEN=auto), else it is started plain and handed the file through the service
("ridezido:" to 127.0.0.1:1999). Set PLAYER_BENCH_OPEN=remote or cli to choose.

Every section that runs the player holds /tmp/mavora-tests.lock (the fixed ports 1999, 2000,
8888 and 2888 are shared with the test suites of every worktree); it waits at most
PLAYER_BENCH_LOCK_WAIT seconds (900) for it. Every wait is bounded; the processes started
here are ended by their ids on the way out.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

import numpy as np

SCREEN = (1280, 800)
# A 16x16 square in the middle of the screen: inside the player's video surface (maximised,
# 1..1277 x 31..722) and inside ffplay's picture (1280x720 at y 40 in its 1280x800 window).
PROBE = (632, 382, 16, 16)
BRIGHT = 128  # mean luma (16..235) above which the square shows a flash / a picture
PLAY_BUTTON = (634, 769)  # centres of the maximised window's buttons
STOP_BUTTON = (375, 769)
OPEN_BUTTON = (895, 769)
RATE, CHANNELS = 48000, 2  # the clips' sound; both players open s16 at this format
BYTES_PER_SEC = RATE * CHANNELS * 2
LOCK_PATH = "/tmp/mavora-tests.lock"
TICK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(text, flush=True)


def ff(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def make_clip(path, *args):
    """Made once; written aside and renamed, so a stopped run leaves no half clip."""
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    tmp = os.path.join(os.path.dirname(path), "tmp." + os.path.basename(path))
    ff(*args, tmp)
    os.rename(tmp, path)


def make_clips(media):
    os.makedirs(media, exist_ok=True)
    clips = {
        "av": os.path.join(media, "av60.mp4"),
        "cpu": os.path.join(media, "main720.mp4"),
        "start": os.path.join(media, "start720.mp4"),
    }
    # White picture n mod 25 == 0 on black, a 40 ms 1 kHz beep at 0.8 of full scale at every whole second.
    make_clip(clips["av"], "-f", "lavfi", "-i",
              "color=c=black:s=640x360:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,25)\\,0)'",
              "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo",
              "-t", "60", "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-b:a", "128k", "-shortest")
    make_clip(clips["cpu"], "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "libx264", "-preset", "veryfast",
              "-crf", "23", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-shortest")
    # 2 s: the moving test picture with a white square in the middle for 1 s, then black, so a
    # player that reached the end shows a dark middle again.
    make_clip(clips["start"], "-f", "lavfi", "-i",
              "testsrc2=size=1280x720:rate=25,drawbox=x=440:y=160:w=400:h=400:color=white:t=fill:enable='lt(t\\,1)',"
              "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='gte(t\\,1)'",
              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264",
              "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2",
              "-shortest")
    # Two more names for the same clip, taken in turn by the local opens: a player may refuse to
    # open again the file it has open, and a remote open of the same path counts as open.
    for n in ("a", "b"):
        clips["local-" + n] = os.path.join(media, f"start720-{n}.mp4")
        if not os.path.exists(clips["local-" + n]):
            shutil.copyfile(clips["start"], clips["local-" + n])
    return clips


# ---- processes ---------------------------------------------------------------------------

class Procs:
    """Every process started here, ended by its id on the way out."""

    def __init__(self):
        self.items = []

    def start(self, cmd, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(cmd, **kw)
        self.items.append(p)
        return p

    @staticmethod
    def end(p, timeout=5.0):
        if p is None or p.poll() is not None:
            return
        try:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)

    def end_all(self):
        for p in reversed(self.items):
            self.end(p)
        self.items = []


def end_pid(pid, timeout=5.0):
    """Ends a process this run caused (the player started by the service) by its id."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not os.path.exists(f"/proc/{pid}") or proc_state(pid) == "Z":
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def proc_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def cpu_seconds(pid):
    """user + system seconds of the whole process (every thread, live or joined)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def context_switches(pid):
    """Voluntary + involuntary switches summed over the live threads: a count of wake-ups."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def pids_of(exe):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == exe and proc_state(int(name)) != "Z":
                    found.append(int(name))
            except OSError:
                pass
    return found


class FixedPorts:
    """The shared lock of the fixed ports; bounded wait."""

    def __init__(self, wait_s):
        self.wait_s = wait_s
        self.fd = None

    def __enter__(self):
        self.fd = open(LOCK_PATH, "a")
        if lock_held_by_caller(self.fd):
            # Run as `flock /tmp/mavora-tests.lock bench/player/run.sh ...`: the lock is
            # ours already; a second flock here would wait for ourselves.
            self.fd.close()
            self.fd = None
            return self
        # A blocking wait (queued like the test runs' flock), ended by an alarm.
        def too_long(*_):
            raise TimeoutError

        previous = signal.signal(signal.SIGALRM, too_long)
        signal.alarm(max(1, int(self.wait_s)))
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            return self
        except TimeoutError:
            self.fd.close()
            raise RuntimeError(f"{LOCK_PATH} still held after {self.wait_s:.0f} s") from None
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)

    def __exit__(self, *exc):
        if self.fd is None:
            return
        fcntl.flock(self.fd, fcntl.LOCK_UN)
        self.fd.close()


def lock_held_by_caller(fd):
    """The lock file is flock-ed by this process or one of its parents (/proc/locks)."""
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False  # free: nobody holds it
    except BlockingIOError:
        pass
    st = os.fstat(fd.fileno())
    inode = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    holders = set()
    with open("/proc/locks") as f:
        for line in f:
            parts = line.split()
            if "->" not in parts and len(parts) > 5 and parts[1] == "FLOCK" and parts[5] == inode:
                holders.add(int(parts[4]))
    pid = os.getpid()
    while pid > 1:
        if pid in holders:
            return True
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return False
    return False


def ports_free():
    """UDP 1999/2000 and TCP 8888/2888 can be bound (nobody else's player or service is up)."""
    busy = []
    for kind, port in ((socket.SOCK_DGRAM, 1999), (socket.SOCK_DGRAM, 2000), (socket.SOCK_STREAM, 8888),
                       (socket.SOCK_STREAM, 2888)):
        s = socket.socket(socket.AF_INET, kind)
        try:
            if kind == socket.SOCK_STREAM:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))
        except OSError:
            busy.append(port)
        finally:
            s.close()
    return busy


def wait_player_port_free(timeout=5.0):
    deadline = time.time() + timeout
    while time.time() < deadline and 2000 in ports_free():
        time.sleep(0.05)


# ---- the screen ------------------------------------------------------------------------------

def start_xvfb(procs):
    """A private X server on a free display number (not the low ones a desktop or a test may take)."""
    import random
    for n in random.sample(range(300, 600), 20):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        r, w = os.pipe()
        p = procs.start(["Xvfb", f":{n}", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                         "-nolisten", "tcp", "-br", "-noreset"], pass_fds=[w])
        os.close(w)
        # The number and its line end may come in two writes; the pipe stays open until the line is
        # whole (a closed pipe would make the server fail on the second write).
        text, deadline = b"", time.time() + 15
        while not text.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([r], [], [], 0.5)
            chunk = os.read(r, 64) if ready else b""
            if ready and not chunk:
                break
            text += chunk
        os.close(r)
        text = text.decode().strip()
        if text == str(n) and p.poll() is None:
            return f":{n}"
        Procs.end(p)
    raise RuntimeError("Xvfb did not start")


def screenshot(display):
    """(width, bytes per line, BGRX pixels) of the root window, from xwd."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, timeout=10,
                          check=True).stdout
    h = struct.unpack(">25I", data[:100])
    header_size, width, height, bpl, bpp, ncolors = h[0], h[4], h[5], h[12], h[11], h[19]
    if bpp != 32:
        raise RuntimeError(f"xwd: {bpp} bits per pixel")
    start = header_size + ncolors * 12
    return width, bpl, data[start:start + bpl * height]


def pixel(shot, x, y):
    width, bpl, px = shot
    o = y * bpl + x * 4
    return px[o + 2], px[o + 1], px[o]  # R, G, B


def screen_hash(display):
    return hash(screenshot(display)[2])


class Capture:
    """ffmpeg x11grab of the probe square, 100 grabs a second; each grab's wall-clock time and mean luma."""

    def __init__(self, procs, display, region=PROBE):
        x, y, w, h = region
        self.frames = []  # (time s, mean luma)
        self.other = []  # ffmpeg's other lines, for the error message
        self.lock = threading.Lock()
        self.proc = procs.start(
            ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-f", "x11grab",
             "-framerate", "100", "-video_size", f"{w}x{h}", "-draw_mouse", "0", "-i", f"{display}+{x},{y}",
             "-copyts", "-vf", "format=gray,showinfo", "-f", "null", "-"],
            stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.wait(lambda f: len(f) >= 10, 15):
            raise RuntimeError("the screen capture does not run: " + " | ".join(self.other))

    def _read(self):
        pattern = re.compile(r"\bn:\s*\d+\s+pts:\s*(\d+).*?\bmean:\[(\d+)")
        for line in self.proc.stderr:
            m = pattern.search(line)
            if m:
                with self.lock:
                    self.frames.append((int(m.group(1)) / 1e6, int(m.group(2))))
            else:
                self.other = (self.other + [line.strip()])[-5:]

    def snapshot(self):
        with self.lock:
            return list(self.frames)

    def wait(self, predicate, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate(self.snapshot()):
                return True
            time.sleep(0.02)
        return predicate(self.snapshot())

    def first_bright_after(self, t0, timeout):
        """Time the square turned bright after t0: midway between the last dark grab and the first bright one."""
        found = []

        def look(frames):
            prev = None
            for t, v in frames:
                if t > t0 and v > BRIGHT and prev is not None:
                    found.append(max(t0, (prev + t) / 2))
                    return True
                prev = t
            return False

        return found[0] if self.wait(look, timeout) else None

    def dark_since(self, seconds):
        """The square has been dark for the last `seconds`."""
        frames = self.snapshot()
        if not frames:
            return False
        last = frames[-1][0]
        recent = [v for t, v in frames if t >= last - seconds]
        return frames[0][0] <= last - seconds and all(v <= BRIGHT for v in recent)

    def stop(self):
        Procs.end(self.proc)
        self.reader.join(5)


def flashes(frames):
    """Each dark-to-bright turn of the square: (time midway between the grabs, gap between the grabs)."""
    out = []
    for (t0, v0), (t1, v1) in zip(frames, frames[1:]):
        if v0 <= BRIGHT < v1:
            out.append(((t0 + t1) / 2, t1 - t0))
    return out


# ---- the sound -------------------------------------------------------------------------------

class GrowthLog:
    """Polls the size of SDL's disk audio file every millisecond; logs (last poll before, first poll after, size)
    at each change. A file made anew (smaller) starts a new segment."""

    def __init__(self, path):
        self.path = path
        self.segments = [[]]
        self.stop_flag = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        last_size, last_t = 0, time.time()
        while not self.stop_flag:
            now = time.time()
            try:
                size = os.stat(self.path).st_size
            except FileNotFoundError:
                size = 0
            if size != last_size:
                if size < last_size:
                    self.segments.append([])
                self.segments[-1].append((last_t, now, size))
                last_size = size
            last_t = now
            time.sleep(0.001)

    def stop(self):
        self.stop_flag = True
        self.thread.join(5)


def beep_onsets(path, threshold=8000, quiet_s=0.3):
    """Byte offsets of the first loud frame after at least quiet_s of quiet."""
    x = np.fromfile(path, dtype="<i2")
    x = x[: len(x) // CHANNELS * CHANNELS].reshape(-1, CHANNELS)
    loud = np.flatnonzero(np.abs(x.astype(np.int32)).max(axis=1) > threshold)
    if len(loud) == 0:
        return []
    starts = [loud[0]] + [b for a, b in zip(loud, loud[1:]) if b - a > quiet_s * RATE]
    return [int(f) * CHANNELS * 2 for f in starts]


def heard_times(path, log_entries):
    """When each beep was heard: the disk driver writes a period and then sleeps a period, so byte b of the
    period written at t is heard at t + (b - period start) / rate. Several periods found in one poll are
    dated back one period each."""
    sizes = [s for _, _, s in log_entries]
    steps = np.diff([0] + sizes)
    period = int(np.median(steps)) if len(steps) else 0
    out = []
    for b in beep_onsets(path):
        i = int(np.searchsorted(sizes, b, side="right"))
        if i >= len(log_entries):
            continue
        before, after, size = log_entries[i]
        written = (before + after) / 2  # the write happened between the two polls
        prev_size = sizes[i - 1] if i > 0 else 0
        period_start = max(prev_size, size - period)
        # Periods before the last one in this step: one period earlier each.
        back = 0
        while b < period_start and period > 0:
            period_start -= period
            back += 1
        out.append(written - back * period / BYTES_PER_SEC + (b - period_start) / BYTES_PER_SEC)
    return out, period


def flash_numbers(shown, heard):
    """Which second of the clip each flash shows. The beeps are all there (sound is never dropped), the
    flashes may not be: the first flash belongs to the nearest beep (or to none, a second or more
    before the first one), each next one to the beep as many
    beep spacings later as the flashes are apart. So a picture that falls a whole second behind is
    counted as such, not paired with the next beep."""
    if not shown or len(heard) < 2:
        return []
    spacing = (heard[-1] - heard[0]) / (len(heard) - 1)
    k = round((shown[0][0] - heard[0]) / spacing)  # below 0: shown before any sound was heard
    numbers = [k]
    for (a, _), (b, _) in zip(shown, shown[1:]):
        k += max(1, round((b - a) / spacing))
        numbers.append(k)
    return numbers


def p95(values):
    s = sorted(values)
    return s[max(0, -(-95 * len(s) // 100) - 1)] if s else float("nan")  # nearest rank


# ---- the bench -------------------------------------------------------------------------------

class Bench:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.player_exe = os.path.realpath(os.path.join(self.build, "bin", "mavora"))
        self.service_exe = os.path.join(self.build, "bin", "mavora-service")
        self.shim = os.path.join(self.build, "lib", "libengine_bench_unbuffered.so")
        for f in (self.player_exe, self.service_exe, self.shim):
            if not os.path.exists(f):
                raise SystemExit(f"{f} missing: build mavora, mavora-service, skin and engine_bench_unbuffered")
        self.work = os.path.abspath(os.environ.get("PLAYER_BENCH_WORK", os.path.join(self.build, "bench-player")))
        self.media = os.path.join(self.work, "media")
        self.repeat = int(os.environ.get("PLAYER_BENCH_REPEAT", "10"))
        self.lock_wait = float(os.environ.get("PLAYER_BENCH_LOCK_WAIT", "900"))
        self.open_mode = os.environ.get("PLAYER_BENCH_OPEN", "auto")
        self.procs = Procs()
        self.display = None
        self.service = None
        os.makedirs(self.work, exist_ok=True)
        self.runtime = os.path.join(self.work, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        # The service's settings: the shared folder is the media folder.
        self.config = os.path.join(self.work, "config")
        conf = os.path.join(self.config, "share play", "mavora-service")
        os.makedirs(conf, exist_ok=True)
        escaped = self.media.replace("\\", "\\\\").replace(";", "\\;").replace("#", "\\#")
        with open(os.path.join(conf, "settings.ini"), "w") as f:
            f.write(f"[Settings]\nShare Path = {escaped}\n")
        # A stand-in file chooser: the open button then opens the file named in choice.txt.
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin, exist_ok=True)
        self.choice = os.path.join(self.work, "choice.txt")
        with open(os.path.join(self.bin, "zenity"), "w") as f:
            f.write(f"#!/bin/sh\ncat '{self.choice}'\n")
        os.chmod(os.path.join(self.bin, "zenity"), 0o755)
        self.clips = make_clips(self.media)

    # -- environment and programs --

    def env(self, audio_file="/dev/null", shim=False, **extra):
        e = dict(os.environ)
        for k in ("SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "MAVORA_TRACE", "LD_PRELOAD", "SDL_DISKAUDIODELAY"):
            e.pop(k, None)
        e.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config,
                 SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio_file, PATH=self.bin + ":" + e.get("PATH", ""))
        if shim:
            e["LD_PRELOAD"] = self.shim
        e.update(extra)
        return e

    def start_service(self, env=None):
        self.service = self.procs.start([self.service_exe, "-debug"], env=env or self.env(), cwd=self.work)
        # Up when it answers discovery.
        deadline = time.time() + 10
        while time.time() < deadline:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.settimeout(0.2)
            try:
                s.sendto(b"req:getsvrinfo bench", ("127.0.0.1", 1999))
                if s.recv(2048):
                    return
            except OSError:
                pass
            finally:
                s.close()
            time.sleep(0.1)
        raise RuntimeError("the service does not answer")

    def stop_service(self):
        Procs.end(self.service)
        self.service = None
        for pid in pids_of(self.player_exe):  # a player the service started
            end_pid(pid)

    def window_shown(self):
        """The maximised window's play button is on the screen."""
        shot = screenshot(self.display)
        x, y = PLAY_BUTTON
        return any(sum(pixel(shot, x + dx, y)) > 200 for dx in (-20, -10, 10, 20))

    def start_player(self, args=(), env=None, wait_window=True):
        p = self.procs.start([self.player_exe, *args], env=env or self.env(), cwd=self.work)
        if wait_window:
            deadline = time.time() + 15
            while time.time() < deadline and p.poll() is None:
                if self.window_shown():
                    time.sleep(0.5)  # let it settle
                    return p
                time.sleep(0.1)
            raise RuntimeError("the player's window did not appear")
        return p

    def stop_player(self, p):
        Procs.end(p)
        # The window and its endpoint are gone before the next player starts.
        wait_player_port_free()

    @staticmethod
    def ridezido(path, port):
        text = f'ridezido: strFileName="{path}" strSrcIP="127.0.0.1" time="0" nSerial="1" '
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.sendto(text.encode(), ("127.0.0.1", port))
        finally:
            s.close()

    def click(self, xy):
        subprocess.run(["xdotool", "mousemove", str(xy[0]), str(xy[1]), "click", "1"],
                       env=self.env(), timeout=10, check=True)

    def open_with_button(self, path):
        with open(self.choice, "w") as f:
            f.write(path + "\n")
        self.click(OPEN_BUTTON)

    def cli_works(self):
        """Does the tree's player play a file named on its command line? Tried once."""
        if self.open_mode in ("cli", "remote"):
            return self.open_mode == "cli"
        if not hasattr(self, "_cli"):
            cap = Capture(self.procs, self.display)
            t0 = time.time()
            p = self.start_player([self.clips["start"]], wait_window=False)
            self._cli = cap.first_bright_after(t0, 10) is not None
            self.stop_player(p)
            cap.stop()
            log(f"   (player with a file on its command line: {'plays it' if self._cli else 'does not play it'})")
        return self._cli

    def play_in_player(self, clip, env):
        """Starts the player showing clip (command line, or through the service); returns (process, t0, mode)."""
        if self.cli_works():
            t0 = time.time()
            return self.start_player([clip], env=env, wait_window=False), t0, "command line"
        p = self.start_player(env=env)
        t0 = time.time()
        self.ridezido(clip, 1999)
        return p, t0, "remote through the service"

    def section(self, name, fn):
        log(f"== {name}")
        try:
            with FixedPorts(self.lock_wait):
                log(f"   (load average {os.getloadavg()[0]:.1f}, {time.strftime('%H:%M:%S', time.gmtime())} UTC)")
                busy = ports_free()
                if busy:
                    raise RuntimeError(f"fixed ports in use by someone else: {busy}")
                self.display = start_xvfb(self.procs)
                try:
                    fn()
                finally:
                    self.stop_service()
                    self.procs.end_all()
        except (RuntimeError, subprocess.SubprocessError, OSError) as e:
            log(f"   section failed: {e}")
            self.stop_service()
            self.procs.end_all()

    # -- 1. A/V offset on screen --

    def av_one(self, who):
        audio = os.path.join(self.work, f"av-{who}.pcm")
        if os.path.exists(audio):
            os.remove(audio)
        env = self.env(audio_file=audio, shim=True)
        cap = Capture(self.procs, self.display)
        growth = GrowthLog(audio)
        clip = self.clips["av"]
        if who == "player":
            if not self.cli_works():
                self.start_service(env)
            p, t0, mode = self.play_in_player(clip, env)
        else:
            mode = "-x 1280 -y 800, default renderer"
            t0 = time.time()
            p = self.procs.start(["ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit",
                                  "-x", "1280", "-y", "800", clip], env=env, cwd=self.work)
        deadline = t0 + 60 + 8
        while time.time() < deadline and p.poll() is None:
            time.sleep(0.2)
        Procs.end(p)
        growth.stop()
        cap.stop()
        if who == "player":
            self.stop_service()
        frames = cap.snapshot()
        segs = [s for s in growth.segments if s]
        # The raw times, kept for a second look.
        with open(os.path.join(self.work, f"av-{who}.grabs"), "w") as f:
            f.writelines(f"{t:.6f} {v}\n" for t, v in frames)
        with open(os.path.join(self.work, f"av-{who}.growth"), "w") as f:
            for i, seg in enumerate(segs):
                f.writelines(f"{i} {a:.6f} {b:.6f} {n}\n" for a, b, n in seg)
        if not segs or not os.path.exists(audio):
            log(f"{who:7s} ({mode}): no sound written")
            return
        heard, period = heard_times(audio, segs[-1])
        shown = flashes(frames)
        offsets, flagged, unpaired = [], 0, []
        for (t, gap), k in zip(shown, flash_numbers(shown, heard)):
            if 0 <= k < len(heard):
                offsets.append((t - heard[k]) * 1000)
                flagged += gap > 0.03
            else:
                unpaired.append((t - heard[0]) * 1000)
        grabs = np.diff([t for t, _ in frames]) if len(frames) > 1 else np.array([0.0])
        pace = (heard[-1] - heard[0]) / (len(heard) - 1) if len(heard) > 1 else float("nan")
        if not offsets:
            log(f"{who:7s} ({mode}): flashes {len(shown)} beeps {len(heard)}: no pairs")
            return
        a = [abs(o) for o in offsets]
        log(f"{who:7s} ({mode}): pairs {len(offsets)} (flashes {len(shown)}, beeps {len(heard)})  "
            f"median {statistics.median(offsets):.1f}  p95|offset| {p95(a):.1f}  max|offset| {max(a):.1f}  "
            f"max-min {max(offsets) - min(offsets):.1f} ms")
        log(f"        per flash: {' '.join(f'{o:.0f}' for o in offsets)}")
        log(f"        beeps {pace:.4f} s apart; flashes {np.median(np.diff([t for t, _ in shown])):.4f} s apart "
            f"(median); grabs every {1000 * np.median(grabs):.1f} ms (max gap {1000 * grabs.max():.0f} ms, "
            f"{flagged} flashes after a gap > 30 ms); sound periods of {period} bytes, "
            f"{len(segs)} sound file(s) opened")
        if unpaired:
            log(f"        flashes with no beep (a second or more before the first or after the last), ms from the "
                f"first beep: {' '.join(f'{u:.0f}' for u in unpaired)}")
        if len(segs) > 1:
            log("        (the device was opened more than once; only the last file was measured)")

    def bench_av(self):
        log("   offset = flash shown - beep heard (ms; positive: the picture after the sound); goal p95 <= 20, "
            "max-min <= 40")
        self.av_one("player")
        self.av_one("ffplay")

    # -- 2. CPU on screen --

    def cpu_player(self, clip, window):
        env = self.env()
        if not self.cli_works():
            self.start_service(env)
        p, t0, mode = self.play_in_player(clip, env)
        base = 0.0 if mode == "command line" else cpu_seconds(p.pid)
        time.sleep(max(0.0, t0 + window - time.time()))
        cpu = cpu_seconds(p.pid) - base
        self.stop_player(p)
        self.stop_service()
        return f"player ({mode})", cpu

    def cpu_ffplay(self, clip, window, software):
        err = os.path.join(self.work, "ffplay-cpu.err")
        t0 = time.time()
        with open(err, "w") as errf:
            f = self.procs.start(["ffplay", "-hide_banner", "-loglevel", "verbose", "-nostats", "-x", "1280", "-y",
                                  "800", clip], env=self.env(**({"SDL_RENDER_DRIVER": "software"} if software else {})),
                                 cwd=self.work, stderr=errf)
            time.sleep(max(0.0, t0 + window - time.time()))
            cpu = cpu_seconds(f.pid) if f.poll() is None else float("nan")
            Procs.end(f)
        with open(err, errors="replace") as errf:
            renderer = re.search(r"Initialized (\S+) renderer", errf.read())
        return f"ffplay -x 1280 -y 800 ({renderer.group(1) if renderer else '?'} renderer)", cpu

    def bench_cpu(self):
        clip = self.clips["cpu"]
        window = 22.0  # 20 s of clip and time to start
        rounds = int(os.environ.get("PLAYER_BENCH_CPU_ROUNDS", "2"))
        log(f"   CPU seconds (user + system) over {window:.0f} s from the start/open of a 20 s 1280x720 25 fps "
            f"H.264+AAC clip; goal: player <= 0.6 x ffplay's default renderer")
        for r in range(rounds):
            rows = [self.cpu_player(clip, window), self.cpu_ffplay(clip, window, False),
                    self.cpu_ffplay(clip, window, True)]
            for label, cpu in rows:
                log(f"   round {r + 1}: {label:55s} {cpu:6.2f}")
            player = rows[0][1]
            log(f"   round {r + 1}: ratio player / ffplay default = {player / rows[1][1]:.2f}   "
                f"player / ffplay software = {player / rows[2][1]:.2f}")

    # -- 3. Idle --

    def measure_idle(self, label, pid, seconds=10.0):
        c0, s0, t0 = cpu_seconds(pid), context_switches(pid), time.time()
        time.sleep(seconds)
        c1, s1, t1 = cpu_seconds(pid), context_switches(pid), time.time()
        log(f"   {label:34s} {c1 - c0:6.2f} CPU s in {t1 - t0:4.1f} s = {100 * (c1 - c0) / (t1 - t0):5.2f} % of a core, "
            f"{(s1 - s0) / (t1 - t0):7.0f} thread switches/s")

    def frozen(self):
        a = screen_hash(self.display)
        time.sleep(0.4)
        return a == screen_hash(self.display)

    def pause_by(self, action):
        """Repeats action (a click or a key) until the screen stops changing; True when paused."""
        for _ in range(3):
            action()
            time.sleep(0.6)
            if self.frozen():
                return True
        return False

    def bench_idle(self):
        log("   goal: < 0.5 % of one core while paused, stopped and after the end")
        p = self.start_player()
        time.sleep(1)
        self.measure_idle("player, nothing opened", p.pid)
        self.open_with_button(self.clips["cpu"])
        time.sleep(3)
        if self.pause_by(lambda: self.click(PLAY_BUTTON)):
            self.measure_idle("player, paused", p.pid)
        else:
            log("   player: could not pause it with the play button")
        self.click(STOP_BUTTON)
        time.sleep(1)
        self.measure_idle("player, stopped", p.pid)
        self.open_with_button(self.clips["start"])
        time.sleep(5)
        self.measure_idle("player, after the end", p.pid)
        self.stop_player(p)
        # ffplay beside it: paused with its "p" key, and resting on the last picture without -autoexit.
        f = self.procs.start(["ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-x", "1280", "-y", "800",
                              self.clips["cpu"]], env=self.env(), cwd=self.work)
        time.sleep(3)
        env = self.env()

        def key_p():
            wins = subprocess.run(["xdotool", "search", "--pid", str(f.pid)], env=env, capture_output=True,
                                  text=True, timeout=10).stdout.split()
            if wins:
                subprocess.run(["xdotool", "windowfocus", "--sync", wins[-1], "key", "p"], env=env, timeout=10)

        if self.pause_by(key_p):
            self.measure_idle("ffplay, paused", f.pid)
        else:
            log("   ffplay: could not pause it")
        Procs.end(f)
        f = self.procs.start(["ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-x", "1280", "-y", "800",
                              self.clips["start"]], env=self.env(), cwd=self.work)
        time.sleep(5)
        self.measure_idle("ffplay, after the end", f.pid)
        Procs.end(f)

    # -- 4. Time to the first picture --

    def wait_dark(self, cap, timeout=15):
        return cap.wait(lambda _: cap.dark_since(0.3), timeout)

    def first_picture(self, cap, trigger, settle):
        """Runs trigger() once the middle of the screen is dark; seconds to the first picture, or None."""
        if not self.wait_dark(cap):
            return None
        time.sleep(0.3)
        t0 = time.time()
        trigger()
        t = cap.first_bright_after(t0, 10)
        settle()
        return None if t is None else t - t0

    def bench_start(self):
        clip = self.clips["start"]
        cap = Capture(self.procs, self.display)
        results = {}

        def run(label, trigger, settle):
            values = []
            for _ in range(self.repeat):
                v = self.first_picture(cap, trigger, settle)
                values.append(v)
            results[label] = values

        def end_of_clip():
            self.wait_dark(cap)

        self.start_service()
        p = self.start_player()
        # Local opens first: in some trees a local open after a remote playback shows nothing.
        turn = []

        def local_open():
            turn.append(len(turn) % 2)
            self.open_with_button(self.clips["local-" + "ab"[turn[-1]]])

        run("local open, open button", local_open, end_of_clip)
        run("remote open (ridezido: to the player, UDP 2000)", lambda: self.ridezido(clip, 2000), end_of_clip)
        run("ridezido: to the service, player running", lambda: self.ridezido(clip, 1999), end_of_clip)
        self.stop_player(p)

        def end_started_player():
            self.wait_dark(cap)
            for pid in pids_of(self.player_exe):
                end_pid(pid)
            wait_player_port_free()
            time.sleep(0.5)

        run("ridezido: to the service, service starts the player", lambda: self.ridezido(clip, 1999),
            end_started_player)
        self.stop_service()
        if self.cli_works():
            holder = []
            run("player started with the file (command line)",
                lambda: holder.append(self.start_player([clip], wait_window=False)),
                lambda: (self.wait_dark(cap), self.stop_player(holder.pop()), time.sleep(0.5)))
        holder = []

        def ffplay_start():
            holder.append(self.procs.start(["ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit",
                                            "-x", "1280", "-y", "800", clip], env=self.env(), cwd=self.work))

        def ffplay_end():
            f = holder.pop()
            try:
                f.wait(10)
            except subprocess.TimeoutExpired:
                Procs.end(f)
            time.sleep(0.3)

        run("ffplay started with the clip", ffplay_start, ffplay_end)
        cap.stop()
        log(f"   seconds from the request to the first picture on the screen, {self.repeat} runs each")
        log(f"   {'':55s} {'median':>7s} {'min':>7s} {'max':>7s}  missed")
        for label, values in results.items():
            ok = [v for v in values if v is not None]
            if ok:
                log(f"   {label:55s} {statistics.median(ok):7.3f} {min(ok):7.3f} {max(ok):7.3f}  "
                    f"{len(values) - len(ok)}")
            else:
                log(f"   {label:55s} no picture in any run")
            log(f"        runs: {' '.join('-' if v is None else f'{v:.3f}' for v in values)}")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    which = sys.argv[2:] or ["av", "cpu", "idle", "start"]
    bench = Bench(sys.argv[1])
    log(f"player bench: {bench.player_exe}; work folder {bench.work}")
    names = {"av": ("1. A/V offset on screen, 60 s flash/beep clip", bench.bench_av),
             "cpu": ("2. CPU on screen, 20 s 1280x720 25 fps H.264+AAC", bench.bench_cpu),
             "idle": ("3. Idle CPU over 10 s", bench.bench_idle),
             "start": ("4. Time to the first picture", bench.bench_start)}
    try:
        for w in which:
            if w not in names:
                raise SystemExit(f"unknown benchmark {w}; choose from {' '.join(names)}")
            bench.section(*names[w])
    finally:
        bench.stop_service()
        bench.procs.end_all()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
