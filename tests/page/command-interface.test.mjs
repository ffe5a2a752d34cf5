// The command interface the shell puts into every page, as the pages receive it (printed by
// page_scripts_text, built with the launcher's tests), reading answers that arrive in pieces of
// every size: a string answer is unescaped piece by piece, so a piece boundary inside an escape,
// a UTF-8 sequence or a surrogate pair must change nothing.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// CTest names the tool; run by hand, the default build folder's.
const tool = process.env.RUVO_PAGE_SCRIPTS_TEXT ?? path.join(repo, "build/desktop/launcher/tests/page_scripts_text");

// A page whose fetch answers with `body` (bytes) in pieces of `pieceSize`, and `status`.
function pageAnswering(script, body, pieceSize, status = 200) {
  const bytes = Buffer.from(body, "utf8");
  const fetch = async () => ({
    ok: status >= 200 && status < 300,
    status,
    body: new ReadableStream({
      start(controller) {
        for (let at = 0; at < bytes.length; at += pieceSize) {
          controller.enqueue(new Uint8Array(bytes.subarray(at, at + pieceSize)));
        }
        controller.close();
      },
    }),
  });
  const window = {};
  const context = vm.createContext({ window, fetch, TextDecoder });
  // Records the longest text the page parses in one go.
  vm.runInContext(
    `const parse = JSON.parse;
     globalThis.longestParse = 0;
     JSON.parse = (text) => {
       longestParse = Math.max(longestParse, String(text).length);
       return parse(text);
     };`,
    context,
  );
  vm.runInContext(script, context);
  return { shell: window.__SHELL__, longestParse: () => context.longestParse };
}

const PIECE_SIZES = [1, 2, 3, 4, 5, 6, 7, 11, 64, 8192];

describe("the command interface reads answers in pieces", () => {
  assert.ok(fs.existsSync(tool), `${tool} is missing: build the launcher's tests first (make build)`);
  const script = execFileSync(tool, { encoding: "utf8" });
  const progress = "Pulling fs layer: Downloading [=====>   ] 21.3MB/40.2MB\n".repeat(40);

  // Each answer body with the value the page must get.
  const answers = [
    ["an empty string", '""', "", { piecewise: true }],
    ["a plain line", JSON.stringify("Ruvo is running\n"), "Ruvo is running\n", { piecewise: true }],
    ["escapes of every kind", JSON.stringify('quote " backslash \\ \\\\ slash / \b\f\n\r\t \u0001\u001f end\\'), 'quote " backslash \\ \\\\ slash / \b\f\n\r\t \u0001\u001f end\\', { piecewise: true }],
    ["characters beyond ASCII as UTF-8", JSON.stringify("café … — 🐳 done"), "café … — 🐳 done", { piecewise: true }],
    ["\\u escapes, a surrogate pair among them", '"\\u00e9 \\ud83d\\udc33 \\u2026"', "é 🐳 …", { piecewise: true }],
    ["a long chatty output", JSON.stringify(progress), progress, { piecewise: true }],
    ["an object", '{"completed":false,"completed_at":null}', { completed: false, completed_at: null }],
    ["a number", "42", 42],
    ["no body at all", "", null],
    ["a body that is not JSON", "plain text", "plain text"],
    ["an unterminated string", '"no end', '"no end'],
    ["a string with a raw quote inside", '"a"b"', '"a"b"'],
  ];
  for (const [name, body, expected, { piecewise = false } = {}] of answers) {
    test(name, async () => {
      for (const size of PIECE_SIZES) {
        const page = pageAnswering(script, body, size);
        const value = await page.shell.invoke("status");
        // Values come from the page's own realm: compared by their JSON text.
        assert.equal(JSON.stringify(value), JSON.stringify(expected), `pieces of ${size} bytes`);
        // A string is never parsed whole, only a piece (and what an escape held back) at a time.
        if (piecewise) assert.ok(page.longestParse() <= size + 16, `pieces of ${size} bytes: ${page.longestParse()}`);
      }
    });
  }

  test("a refusal rejects with its text, whatever the pieces", async () => {
    for (const size of PIECE_SIZES) {
      const { shell } = pageAnswering(script, JSON.stringify("Commands must be called with POST"), size, 405);
      await assert.rejects(shell.invoke("status"), (error) => error === "Commands must be called with POST");
    }
  });
});
