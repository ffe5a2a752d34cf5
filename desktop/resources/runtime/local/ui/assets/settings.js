// Settings of the stand-in local UI. Every change goes through the launcher's command bridge; the
// page shows the launcher's answer or error text and never shows a secret back: secret fields are
// emptied once the launcher has taken them, whatever the answer.
"use strict";

(function () {
  const bridge = window.__SHELL__;
  const result = document.getElementById("result");
  const buttons = Array.from(document.querySelectorAll("#settings button"));

  function show(text, kind) {
    result.textContent = text;
    result.classList.remove("ok", "err");
    if (kind) result.classList.add(kind);
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function answerText(answer, command) {
    if (typeof answer === "string") return answer.trim() || command + ": done";
    if (answer === null || answer === undefined) return command + ": done";
    return JSON.stringify(answer);
  }

  async function call(command, args, secretFields) {
    buttons.forEach((button) => (button.disabled = true));
    show("Working…");
    try {
      const answer = await bridge.invoke(command, args);
      show(answerText(answer, command), "ok");
    } catch (error) {
      show(errorText(error), "err");
    } finally {
      (secretFields || []).forEach((field) => (field.value = ""));
      buttons.forEach((button) => (button.disabled = false));
    }
  }

  if (!bridge || typeof bridge.invoke !== "function") {
    document.getElementById("bridge-note").hidden = false;
    buttons.forEach((button) => (button.disabled = true));
    return;
  }

  const field = (id) => document.getElementById(id);

  field("form-openai").addEventListener("submit", (event) => {
    event.preventDefault();
    const key = field("openai-key");
    call("set_openai_key", { key: key.value }, [key]);
  });

  field("form-google").addEventListener("submit", (event) => {
    event.preventDefault();
    const secret = field("google-client-secret");
    call(
      "set_google_oauth",
      { clientId: field("google-client-id").value, clientSecret: secret.value },
      [secret],
    );
  });

  field("form-mcp").addEventListener("submit", (event) => {
    event.preventDefault();
    call("set_mcp_public_url", { url: field("mcp-url").value });
  });

  field("btn-clear-mcp").addEventListener("click", () => {
    field("mcp-url").value = "";
    call("set_mcp_public_url", { url: "clear" });
  });

  field("btn-tunnel-start").addEventListener("click", () => call("start_mcp_tunnel", {}));
  field("btn-tunnel-stop").addEventListener("click", () => call("stop_mcp_tunnel", {}));
  field("btn-tunnel-status").addEventListener("click", () => call("mcp_tunnel_status", {}));
})();
