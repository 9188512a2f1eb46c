#!/usr/bin/env python3
"""Drives headless Chromium through its DevTools pipe (fds 3 and 4, no
network port): loads the listing page at URL, follows every link on it, and
plays each link in a <video> on the listing page as well as in the document
the link itself opens. Prints one line per link:
    LINK <href> listing=<readyState>,<currentTime> followed=<readyState>,<currentTime>
and "LINKS <n>" first. Exit status 0 when Chromium could be driven at all.

    chromium_probe.py <chromium> <listing url>
"""
import json
import os
import subprocess
import sys
import tempfile
import time

PLAY_JS = r"""
(async (src) => {
  const v = src ? document.createElement('video') : document.querySelector('video');
  if (!v) return 'none';
  v.muted = true;
  if (src) { v.src = src; document.body.appendChild(v); }
  try { await v.play(); } catch (e) {}
  const start = Date.now();
  while (Date.now() - start < 20000) {
    if (v.readyState === 4 && v.currentTime > 2.1) break;
    if (v.error) break;
    await new Promise(r => setTimeout(r, 50));
  }
  const out = v.readyState + ',' + v.currentTime.toFixed(2) + (v.error ? ',error' + v.error.code : '');
  if (src) v.remove();
  return out;
})
"""


class Browser:
    def __init__(self, chromium):
        self.to_browser_r, self.to_browser_w = os.pipe()
        self.from_browser_r, self.from_browser_w = os.pipe()
        self.profile = tempfile.mkdtemp(prefix="mavora-chromium-")
        args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile, "about:blank"]

        def fds():
            read_end, write_end = os.dup(self.to_browser_r), os.dup(self.from_browser_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.proc = subprocess.Popen(args, preexec_fn=fds, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(self.to_browser_r)
        os.close(self.from_browser_w)
        self.buffer = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, timeout=40):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser_w, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(str(reply["error"]))
                    return reply.get("result", {})
            chunk = os.read(self.from_browser_r, 65536)
            if not chunk:
                raise RuntimeError("chromium went away")
            self.buffer += chunk
        raise RuntimeError("no answer to " + method)

    def open(self, url):
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return target, session

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session)
        return result.get("result", {}).get("value")

    def wait_loaded(self, session, url):
        deadline = time.time() + 30
        while time.time() < deadline:
            state = self.evaluate(session, "location.href + ' ' + document.readyState")
            if state == url + " complete":
                return
            time.sleep(0.1)
        raise RuntimeError("page did not load: " + str(state))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        subprocess.run(["rm", "-rf", self.profile])


def main():
    chromium, listing = sys.argv[1], sys.argv[2]
    browser = Browser(chromium)
    try:
        _, page = browser.open(listing)
        browser.wait_loaded(page, listing)
        links = browser.evaluate(page, "Array.from(document.querySelectorAll('a')).map(a => a.href)")
        print("LINKS %d" % len(links), flush=True)
        for href in links:
            in_listing = browser.evaluate(page, PLAY_JS + "(" + json.dumps(href) + ")")
            target, followed_session = browser.open(href)
            browser.wait_loaded(followed_session, href)
            followed = browser.evaluate(followed_session, PLAY_JS + "(null)")
            browser.call("Target.closeTarget", {"targetId": target})
            print("LINK %s listing=%s followed=%s" % (href, in_listing, followed), flush=True)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
