// The window's own questions: a dialog of the toolkit's over the window, out of the page's reach,
// so the tests find it on the display by its title and answer it from the keyboard, as a user
// would.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { e2e } from "./env.mjs";
import { invoke } from "./launcher.mjs";
import { waitFor } from "./wait.mjs";

const run = promisify(execFile);

export const SIGN_IN_QUESTION = "Use this sign-in link?";
export const NEWER_SIGN_IN_QUESTION = "Use the newer sign-in link?";
// The keys a user presses on it: the buttons' Alt letters, and Escape.
export const SIGN_IN = "alt+s";
export const IGNORE = "alt+i";
export const ESCAPE = "Escape";

const titled = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;

// The X window of the question titled `title` now on the display, or null.
export async function shownQuestion(title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", titled(title)]);
    return stdout.trim().split("\n").filter(Boolean).at(-1) ?? null;
  } catch {
    return null; // xdotool fails when it finds nothing
  }
}

export function questionShown(title, { timeout = 20_000 } = {}) {
  return waitFor(() => shownQuestion(title), { timeout, message: `the question "${title}" on the display` });
}

// Presses `key` on the question titled `title` and waits for it to go.
export async function answerQuestion(title, key) {
  const id = await questionShown(title);
  await run("xdotool", ["windowfocus", "--sync", id]);
  await run("xdotool", ["key", "--clearmodifiers", key]);
  await waitFor(async () => (await shownQuestion(title)) === null, {
    message: `the question "${title}" to go after ${key}`,
  });
}

// The question's picture, as the display shows it, into the end-to-end artifacts.
export async function questionPicture(title, name) {
  const id = await questionShown(title);
  fs.mkdirSync(e2e.artifacts, { recursive: true });
  const file = path.join(e2e.artifacts, `${name}.png`);
  await run("import", ["-window", id, file]);
  return file;
}

// The window sends the user to sign in in the system browser, as the local UI's sign-in button
// does, so that the sign-in link that comes back is taken at once.
export async function startSignIn(driver, url = "https://ruvo.app/sign-in") {
  await waitFor(() => driver.executeScript("return !!window.__SHELL__"), {
    message: "the page's command interface",
  });
  const answer = await invoke(driver, "open_url", { url });
  if (!answer.ok) throw new Error(`open_url ${url}: ${answer.error}`);
}
