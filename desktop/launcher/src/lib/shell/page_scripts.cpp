#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/command_table.hpp"
#include "core/schemes.hpp"
#include "core/url/url.hpp"
#include "core/window_navigation.hpp"

namespace ruvo {
namespace {

constexpr const char* kPageClickWorld = "ruvo-page-clicks";
// A function of `localUi` (the local UI's origin) and `handler`. Only the user's clicks count
// (`isTrusted`), and only on the local UI's own origin.
constexpr std::string_view kPageClicks = R"JS(((localUi, handler) => {
  addEventListener("click", (event) => {
    if (!event.isTrusted || location.origin !== localUi) return;
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
        window.webkit.messageHandlers[handler].postMessage(node.href);
        return;
      }
    }
  }, true);
}))JS";

// `invoke` resolves with the decoded answer or rejects with the error text. The body is sent as
// plain text so the call stays a simple cross-origin request (no preflight); the bridge reads it
// as JSON whatever its type. A call the bridge refuses without a CORS header surfaces as a
// network error, so that case gets a text of its own.
constexpr std::string_view kCommandInterface = R"JS(((bridgeAddress) => {
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  // An answer is JSON, and a string answer can be a control script's whole output: hundreds of
  // megabytes. The body is read piece by piece, and a string is unescaped piece by piece as it
  // arrives, so that no one step of the page's works through all of it (the engine's own text()
  // also takes time growing with the square of the pieces). A piece ends before an escape it would
  // cut in two, and before the last character seen, which may be the closing quote.
  const escapeCut = (text) => {
    const last = text.lastIndexOf("\\");
    if (last === -1) return text.length;
    let first = last;
    while (first > 0 && text[first - 1] === "\\") first--;
    if ((last - first) % 2 === 1) return text.length;  // it ends an escaped backslash
    const needed = text[last + 1] === "u" ? 6 : 2;
    return last + needed <= text.length ? text.length : last;
  };
  const answerValue = async (response) => {
    if (!response.body) return null;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const raw = [];
    const unescaped = [];
    let stringAnswer = null;
    let pending = "";
    const take = (text, final) => {
      raw.push(text);
      if (stringAnswer === null && text !== "") {
        stringAnswer = text[0] === '"';
        text = text.slice(1);
      }
      if (!stringAnswer) return;
      pending += text;
      const cut = final ? pending.length - 1 : escapeCut(pending.slice(0, -1));
      if (cut <= 0) return;
      try {
        unescaped.push(JSON.parse('"' + pending.slice(0, cut) + '"'));
      } catch (_) {
        stringAnswer = false;
      }
      pending = pending.slice(cut);
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      take(decoder.decode(value, { stream: true }), false);
    }
    take(decoder.decode(), true);
    if (stringAnswer && pending === '"') return unescaped.join("");
    const text = raw.join("");
    if (text === "") return null;
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  };
  const invoke = (command, args = {}) => {
    let body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return fetch(bridgeAddress + encodeURIComponent(String(command)), {
      method: "POST",
      body,
      cache: "no-store",
    }).then(
      async (response) => {
        const value = await answerValue(response);
        if (response.ok) return value;
        throw typeof value === "string" ? value : JSON.stringify(value);
      },
      () => {
        throw "Command " + String(command) + " is not allowed here";
      });
  };
  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})()JS";

// Links marked to open in a new tab go to the system's handler instead of a second window.
constexpr std::string_view kLinkInterception = R"JS(((openCommand) => {
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  const watch = () => {
    document.addEventListener("click", (event) => {
      const target = event.target;
      if (!target || typeof target.closest !== "function") return;
      const link = target.closest("a[target=_blank]");
      if (!link) return;
      const href = link.href;
      if (typeof href !== "string" || !schemes.some((scheme) => href.startsWith(scheme))) return;
      event.preventDefault();
      window.__SHELL__.invoke(openCommand, { path: href }).catch(() => {});
    });
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", watch, { once: true });
  } else {
    watch();
  }
})()JS";

}  // namespace

std::vector<std::string> shell_page_scripts() {
  // The bridge's address and the open command's name go in as the arguments of the scripts'
  // functions, JSON string literals, from the one place each is named.
  std::string command_interface(kCommandInterface);
  command_interface += nlohmann::json(std::string(kBridgeAddress)).dump() + ");";
  std::string link_interception(kLinkInterception);
  link_interception += nlohmann::json(std::string(kShellOpenCommand)).dump() + ");";
  return {std::move(command_interface), std::move(link_interception)};
}

MessagingScript page_click_script() {
  using nlohmann::json;
  MessagingScript script;
  script.world = kPageClickWorld;
  script.handler = std::string(kPageClickHandler);
  script.source = std::string(kPageClicks) + "(" + json(std::string(kLocalUiBase)).dump() + ", " +
                  json(script.handler).dump() + ");";
  // The pattern names no port: the script keeps to the local UI's origin itself.
  if (const auto local_ui = Url::parse(kLocalUiBase)) {
    script.address_patterns.push_back(local_ui->scheme() + "://" + local_ui->hostname() + "/*");
  }
  return script;
}

}  // namespace ruvo
