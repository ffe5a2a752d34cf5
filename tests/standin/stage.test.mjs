// stage-runtime.sh: a fresh, complete, executable copy of the pack under DEST/runtime.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, test } from "node:test";
import { checkoutRoot, packRoot } from "./sandbox.mjs";

const stageScript = join(checkoutRoot, "desktop/scripts/stage-runtime.sh");
const stage = (...args) => spawnSync("bash", [stageScript, ...args], { encoding: "utf8", timeout: 30_000 });

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "__pycache__") walk(path);
      } else {
        files.push(relative(root, path));
      }
    }
  };
  walk(root);
  return files.sort();
}

let work;
before(() => (work = mkdtempSync(join(tmpdir(), "ruvo-stage-"))));
after(() => rmSync(work, { recursive: true, force: true }));

test("stages a fresh copy of the pack, with executable scripts, again and again", () => {
  const dest = join(work, "share", "ruvo-launcher");
  const staged = join(dest, "runtime");
  const versions = [];
  for (const round of [1, 2]) {
    if (round === 2) writeFileSync(join(staged, "local", "stale.txt"), "left by an older pack");
    const result = stage(dest);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(
      listFiles(staged),
      [...listFiles(packRoot), "VERSION"].sort(),
      "the pack's files and its version, none left over",
    );
    versions.push(readFileSync(join(staged, "VERSION"), "utf8"));
    assert.match(versions.at(-1), /^[0-9a-f]{16}\n$/);
    for (const file of listFiles(packRoot)) {
      assert.deepEqual(readFileSync(join(staged, file)), readFileSync(join(packRoot, file)), file);
    }
    assert.equal(statSync(join(staged, "local/scripts/ruvo-local.sh")).mode & 0o777, 0o755);
    assert.deepEqual(readdirSync(dest), ["runtime"], "no temporary folders left beside it");
  }
  assert.equal(versions[0], versions[1], "the same pack stages with the same version");
});

test("refuses a destination that would replace the pack itself, and a missing one", () => {
  const result = stage(join(checkoutRoot, "desktop/resources"));
  assert.equal(result.status, 2);
  assert.match(result.stderr, /would replace/);
  assert.ok(existsSync(join(packRoot, "local/scripts/ruvo-local.sh")));

  for (const args of [[], [""]]) {
    const missing = stage(...args);
    assert.equal(missing.status, 2);
    assert.match(missing.stderr, /usage: stage-runtime\.sh DEST/);
  }
});
