// The local UI's settings form, in jsdom with a fake command bridge.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { JSDOM } from "jsdom";
import { packRoot } from "./sandbox.mjs";

const uiDir = join(packRoot, "local/ui");
const pageHtml = readFileSync(join(uiDir, "chat.html"), "utf8");
const settingsJs = readFileSync(join(uiDir, "assets/settings.js"), "utf8");

// Loads the page, installs `answer(command, args)` as the bridge (or none), runs the script.
function loadPage(answer) {
  const dom = new JSDOM(pageHtml, { runScripts: "outside-only", url: "http://127.0.0.1:3000/chat" });
  const calls = [];
  if (answer) {
    dom.window.__SHELL__ = {
      invoke: (command, args) => {
        calls.push([command, args]);
        return answer(command, args);
      },
    };
  }
  dom.window.eval(settingsJs);
  const $ = (id) => dom.window.document.getElementById(id);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const submit = (formId) =>
    $(formId).dispatchEvent(new dom.window.Event("submit", { bubbles: true, cancelable: true }));
  return { $, calls, settle, submit };
}

test("each control calls its command and shows the answer", async () => {
  const page = loadPage(async (command) => `${command} answered`);
  // [fields to fill, form to submit or button to click, expected command, expected arguments]
  const actions = [
    [{ "openai-key": " sk-1 " }, "form-openai", "set_openai_key", { key: " sk-1 " }],
    [
      { "google-client-id": "id-1", "google-client-secret": "secret-1" },
      "form-google",
      "set_google_oauth",
      { clientId: "id-1", clientSecret: "secret-1" },
    ],
    [{ "mcp-url": "https://mcp.example.com" }, "form-mcp", "set_mcp_public_url", { url: "https://mcp.example.com" }],
    [{}, "btn-clear-mcp", "set_mcp_public_url", { url: "clear" }],
    [{}, "btn-tunnel-start", "start_mcp_tunnel", {}],
    [{}, "btn-tunnel-stop", "stop_mcp_tunnel", {}],
    [{}, "btn-tunnel-status", "mcp_tunnel_status", {}],
  ];
  for (const [fields, control, command, args] of actions) {
    page.calls.length = 0;
    for (const [id, value] of Object.entries(fields)) page.$(id).value = value;
    if (control.startsWith("form-")) page.submit(control);
    else page.$(control).click();
    await page.settle();
    // Arguments are objects of the page's realm: compare their JSON, which is what crosses the bridge.
    assert.deepEqual(JSON.parse(JSON.stringify(page.calls)), [[command, args]]);
    assert.equal(page.$("result").textContent, `${command} answered`);
    assert.ok(page.$("result").classList.contains("ok"));
  }
});

test("errors are shown as their text and secrets are cleared either way", async () => {
  const page = loadPage(async () => {
    throw "API key is required";
  });
  page.$("openai-key").value = "sk-secret";
  page.submit("form-openai");
  assert.ok(page.$("btn-save-openai").disabled, "busy while the command runs");
  await page.settle();
  assert.equal(page.$("result").textContent, "API key is required");
  assert.ok(page.$("result").classList.contains("err"));
  assert.equal(page.$("openai-key").value, "");
  assert.ok(!page.$("btn-save-openai").disabled);

  const ok = loadPage(async () => "Google OAuth client saved.");
  ok.$("google-client-id").value = "id-2";
  ok.$("google-client-secret").value = "secret-2";
  ok.submit("form-google");
  await ok.settle();
  assert.equal(ok.$("google-client-secret").value, "");
  assert.equal(ok.$("google-client-id").value, "id-2", "the ID is no secret and stays");
});

test("outside the launcher the form says so and stays disabled", () => {
  const page = loadPage(null);
  assert.equal(page.$("bridge-note").hidden, false);
  assert.ok(page.$("btn-save-openai").disabled);
  assert.ok(page.$("btn-tunnel-start").disabled);
});
