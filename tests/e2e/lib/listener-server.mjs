// Pages on 127.0.0.1 that listen for the launcher's live-output event and tell their parent frame
// if one ever reaches them.
import http from "node:http";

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
export async function serve(ports, { host = "127.0.0.1", page = () => LISTENER_PAGE } = {}) {
  const requests = [];
  const servers = await Promise.all(
    ports.map(
      (port) =>
        new Promise((resolve, reject) => {
          const server = http.createServer((request, response) => {
            requests.push({ port, path: request.url });
            response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
            response.end(page(request.url, port));
          });
          server.once("error", reject);
          server.listen({ port, host, ipv6Only: host.includes(":") }, () => resolve(server));
        }),
    ),
  );
  return {
    requests,
    close: () =>
      Promise.all(
        servers.map((server) => {
          server.closeAllConnections();
          return new Promise((resolve) => server.close(resolve));
        }),
      ),
  };
}
