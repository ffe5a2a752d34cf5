// The page's install-failure titles for the backend's real error texts. The texts come from
// backend_texts (built with the launcher's tests), which runs the operations that produce them;
// nothing here repeats their wording, so rewording one on the C++ side (or in the control script)
// fails this test instead of silently giving the user other advice.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { loadPage } from "./harness.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// CTest names the tool; run by hand, the default build folder's.
const tool = process.env.RUVO_BACKEND_TEXTS ?? path.join(repo, "build/desktop/launcher/tests/backend_texts");

const RUNTIME = "The Ruvo runtime couldn’t be installed";
const NOT_FOUND = "Docker Desktop wasn’t found";
const NOT_RUNNING = "Docker Desktop isn’t running";
const DISK = "Not enough disk space";
const PORT = "Another program is using port 3000";

// Every text the tool gives, with the title the page must show for it.
const EXPECTED_TITLES = {
  runtime_pack_missing: RUNTIME,
  install_missing: RUNTIME,
  docker_missing: NOT_FOUND,
  docker_down: NOT_RUNNING,
  port_in_use: PORT,
  port_in_use_unseen: PORT,
  no_space: DISK,
  disk_quota: DISK,
};

test("the page names each backend failure by its real text", async () => {
  assert.ok(fs.existsSync(tool), `${tool} is missing: build the launcher's tests first (make build)`);
  const texts = JSON.parse(
    execFileSync(tool, [path.join(repo, "desktop/resources/runtime"), path.join(repo, "tests/support/fake-docker")], {
      encoding: "utf8",
    }),
  );
  assert.deepEqual(Object.keys(texts).sort(), Object.keys(EXPECTED_TITLES).sort());

  const page = await loadPage();
  for (const [name, text] of Object.entries(texts)) {
    assert.notEqual(text, "", `${name}: the operation did not fail`);
    const { title } = page.evaluate(`describeError(${JSON.stringify(text)})`);
    assert.equal(title, EXPECTED_TITLES[name], `${name}: ${JSON.stringify(text)}`);
  }
});
