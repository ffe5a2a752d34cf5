// Plain pages on 127.0.0.1:3000 (where the local UI lives) and :3001 (a neighbour that is not).
import http from "node:http";

function page(title, body = "") {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body><h1>${title}</h1>${body}</body></html>`;
}

function respond(port, url) {
  switch (url.pathname) {
    case "/frame-host":
      return page(
        `Frame host ${port}`,
        `<iframe id="neighbour" src="http://127.0.0.1:3001/frame" width="300" height="200"></iframe>`,
      );
    case "/frames-elsewhere":
      return page(
        `Frames elsewhere ${port}`,
        `<iframe id="ordinary" src="https://example.com/ruvo-e2e-frame"></iframe>
         <iframe id="listed" src="https://github.com/ruvo-e2e-frame"></iframe>`,
      );
    case "/popup":
      return page(
        `Popup ${port}`,
        `<button id="open-external" style="width:240px;height:60px"
           onclick="window.open('https://github.com/ruvo-e2e-popup')">external</button>
         <button id="open-local" style="width:240px;height:60px"
           onclick="window.open('http://127.0.0.1:3000/popup-target')">local</button>`,
      );
    case "/links":
      return page(
        `Links ${port}`,
        `<a id="blank-link" target="_blank" href="https://github.com/ruvo-e2e-blank">new tab</a>`,
      );
    default:
      return page(`Test page ${port} ${url.pathname}`);
  }
}

// `routes(port, url)` may answer a request itself with { status, headers, body }; anything it
// leaves (undefined) gets the plain pages above. `host` is the loopback address to listen on.
export async function startTestServers(ports = [3000, 3001], { routes, host = "127.0.0.1" } = {}) {
  const requests = [];
  const servers = await Promise.all(
    ports.map(
      (port) =>
        new Promise((resolve, reject) => {
          const server = http.createServer((request, response) => {
            const url = new URL(request.url, `http://127.0.0.1:${port}`);
            requests.push({ port, method: request.method, path: url.pathname });
            const own = routes?.(port, url);
            if (own) {
              response.writeHead(own.status ?? 200, own.headers ?? {});
              response.end(own.body ?? "");
              return;
            }
            response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
            response.end(respond(port, url));
          });
          server.once("error", (error) =>
            reject(new Error(`cannot serve test pages on port ${port}: ${error.message}`)),
          );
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
