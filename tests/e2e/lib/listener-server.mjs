// Pages on 127.0.0.1 that listen for the launcher's live-output event and tell their parent frame
// if one ever reaches them.
import { startTestServers } from "./page-server.mjs";

export const LISTENER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>Listener</title>
<script>
  window.__heard = [];
  window.addEventListener("ruvo-script-output", (event) => {
    window.__heard.push(event.detail);
    if (parent !== window) parent.postMessage({ heard: true }, "*");
  });
  if (parent !== window) parent.postMessage({ ready: true }, "*");
</script></head><body><h1>Listener</h1></body></html>`;

// Serves `page(path)` (the listener page by default) on each port of 127.0.0.1 (or `host`).
export function serve(ports, { host = "127.0.0.1", page = () => LISTENER_PAGE } = {}) {
  return startTestServers(ports, {
    host,
    routes: (port, url) => ({
      headers: { "content-type": "text/html; charset=utf-8" },
      body: page(url.pathname + url.search, port),
    }),
  });
}
