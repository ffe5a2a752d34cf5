#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/schemes.hpp"

namespace ruvo {
namespace {

// `invoke` resolves with the decoded answer or rejects with the error text. The body is sent as
// plain text so the call stays a simple cross-origin request (no preflight); the bridge reads it
// as JSON whatever its type. A call the bridge refuses without a CORS header surfaces as a
// network error, so that case gets a text of its own.
constexpr std::string_view kCommandInterface = R"JS(((bridgeAddress) => {
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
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
        const text = await response.text();
        let value;
        try {
          value = text === "" ? null : JSON.parse(text);
        } catch (_) {
          value = text;
        }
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
constexpr std::string_view kLinkInterception = R"JS((() => {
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
      window.__SHELL__.invoke("shell:open", { path: href }).catch(() => {});
    });
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", watch, { once: true });
  } else {
    watch();
  }
})();)JS";

}  // namespace

std::vector<std::string> shell_page_scripts() {
  // The bridge's address goes in as the argument of the script's function, a JSON string
  // literal, from the one place it is named.
  std::string command_interface(kCommandInterface);
  command_interface += nlohmann::json(std::string(kBridgeAddress)).dump() + ");";
  return {std::move(command_interface), std::string(kLinkInterception)};
}

}  // namespace ruvo
