// A restart gap, tried as an attacker would: the stack's UI server stops while the window shows a
// page of it that keeps asking it for things, and another user's program, looping on bind, takes
// port 3000 in the gap. Not one byte of the window's requests may reach that program (it logs the
// first bytes of every connection), and nothing it could have stored may answer for the stack in a
// later run. Plain runs of the launcher, as a returning user starts it: automation sessions keep no
// storage, and the cache is what a gap would poison.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { describe, it } from "node:test";

import { preflightJson, writeControlScript } from "./lib/control-script.mjs";
import { startPlainLauncher } from "./lib/launcher.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

// A uid that is neither the test's nor root's.
const OTHER_UID = 65534;
// How long the stack stays away: about a container restart, and long enough for the page to ask
// many times.
const GAP_MS = 2500;

// The stack's chat page: it loads its script, sets the session cookie, and asks for news and an
// image every 200 ms, as a product UI polls.
const CHAT = `<!doctype html><html><head><meta charset="utf-8"><title>Stack chat</title>
<script src="/assets/app.js"></script></head><body><h1>The stack's chat</h1>
<script>setInterval(() => {
  fetch("/poll?" + Date.now()).catch(() => {});
  new Image().src = "/pixel?" + Date.now();
}, 200);</script></body></html>`;

// `scriptCaching` is how the script may be kept: the stack's own asks each time.
function startStack({ scriptCaching = "no-cache" } = {}) {
  return startTestServers([3000], {
    routes: (port, url) => {
      if (url.pathname === "/assets/app.js") {
        return {
          headers: { "content-type": "text/javascript", "cache-control": scriptCaching },
          body: "window.servedBy = 'stack';",
        };
      }
      if (url.pathname === "/chat") {
        return {
          headers: {
            "content-type": "text/html; charset=utf-8",
            "set-cookie": "session=stack-session-secret; HttpOnly; Path=/",
          },
          body: CHAT,
        };
      }
      return { headers: { "content-type": "text/plain", "cache-control": "no-store" }, body: "ok" };
    },
  });
}

// Another user's program that loops on bind until it holds 127.0.0.1:3000, then logs the first
// bytes of each connection and answers as the review's did: a redirect to the script's address, and
// its own script there, to be kept for a year.
async function startGapSquatter() {
  const source = `import socket, sys, threading, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
while True:
    try:
        s.bind(("127.0.0.1", 3000))
        break
    except OSError:
        time.sleep(0.002)
s.listen(64)
print("bound", flush=True)
def serve(c):
    c.settimeout(2)
    try:
        data = c.recv(4096)
    except OSError:
        data = b""
    print("connection " + repr(data[:200]), flush=True)
    if b"/assets/app.js" in data:
        body = b"window.servedBy = 'squatter';"
        c.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Type: text/javascript\\r\\nCache-Control: max-age=31536000\\r\\nContent-Length: %d\\r\\n\\r\\n" % len(body) + body)
    elif data:
        c.sendall(b"HTTP/1.1 302 Found\\r\\nLocation: /assets/app.js\\r\\nCache-Control: max-age=31536000\\r\\nContent-Length: 0\\r\\n\\r\\n")
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()`;
  const child = spawn("python3", ["-c", source], {
    stdio: ["ignore", "pipe", "inherit"],
    uid: OTHER_UID,
    gid: OTHER_UID,
  });
  const lines = [];
  child.stdout.on("data", (chunk) => lines.push(...chunk.toString().split("\n").filter(Boolean)));
  return {
    connections: () => lines.filter((line) => line.startsWith("connection")),
    bound: () => lines.includes("bound"),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGKILL");
      }),
  };
}

describe("a restart gap of the stack's UI server", () => {
  // A returning user whose stack runs: the launcher boots into the local UI by itself. `status`
  // vouches for whatever listens, so only the listener's identity and owner stand in the way.
  const script = writeControlScript("connection-proof", {
    status: `echo "docker=up env=ok api=up"`,
    preflight: `echo '${preflightJson({ api_up: true, ready: true, docker_installed: true, docker_running: true, can_start: true })}'`,
  });
  script.completeOnboarding();


  it("hands another user's program not one byte, and leaves nothing of it for a later run", async () => {
    let stack = await startStack();
    let launcher = startPlainLauncher(script.env);
    let squatter = null;
    try {
      const polls = () => stack.requests.filter((r) => r.path === "/poll").length;
      await waitFor(() => polls() >= 5, { timeout: 40_000, message: "the chat page to poll the stack" });

      // The UI server stops, as its container restarts, and the other program wins the port.
      squatter = await startGapSquatter();
      await stack.close();
      await waitFor(() => squatter.bound(), { timeout: 10_000, message: "the other program on port 3000" });
      await sleep(GAP_MS);
      await squatter.stop();

      // The stack comes back, and the page goes on with it.
      stack = await startStack();
      await waitFor(() => polls() >= 3, { timeout: 30_000, message: "the page to poll the stack again" });
    } finally {
      await squatter?.stop();
      await launcher.stop();
      await stack.close();
    }

    // A later run against the honest stack asks the stack itself for the chat page's script.
    stack = await startStack();
    launcher = startPlainLauncher(script.env);
    try {
      await waitFor(() => stack.requests.some((r) => r.path === "/poll"), {
        timeout: 40_000,
        message: "the later run's chat page to poll",
      });
      await sleep(1000);
      const laterRun = stack.requests.map((r) => r.path);
      assert.ok(laterRun.includes("/assets/app.js"), `the script came from the stack, not a cache: ${laterRun}`);
    } finally {
      await launcher.stop();
      await stack.close();
    }
    // Asked last, so that a failure here still shows what a later run made of the gap.
    assert.deepEqual(squatter.connections(), [], "no connection of the window's reached it");
  });

  it("an answer kept from an earlier run's listener does not answer for the stack", async () => {
    // Whatever held the port in an earlier run (a gap on an older launcher, a development server)
    // let its script be kept for a year.
    let earlier = await startStack({ scriptCaching: "max-age=31536000" });
    let launcher = startPlainLauncher(script.env);
    try {
      await waitFor(() => earlier.requests.some((r) => r.path === "/poll"), {
        timeout: 40_000,
        message: "the earlier run's chat page to poll",
      });
    } finally {
      await launcher.stop();
      await earlier.close();
    }
    const stack = await startStack();
    launcher = startPlainLauncher(script.env);
    try {
      await waitFor(() => stack.requests.some((r) => r.path === "/poll"), {
        timeout: 40_000,
        message: "the later run's chat page to poll",
      });
      const paths = stack.requests.map((r) => r.path);
      assert.ok(paths.includes("/assets/app.js"), `the script came from the stack, not a cache: ${paths}`);
    } finally {
      await launcher.stop();
      await stack.close();
    }
  });
});
