// Screenshots of what the page shows now. The window's picture lags the document: taken right
// after a change it can show the view before it, so wait for the page to render two frames and
// for its transitions (0.25 s at most on the launcher page) to end first.
import { screenshot, windowPicture } from "./launcher.mjs";

const SETTLE_MS = 400;

export async function settle(driver) {
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, arguments[0])));`,
    SETTLE_MS,
  );
}

// The window's picture and the whole display's, into the end-to-end artifacts.
export async function settledScreenshot(driver, name) {
  await settle(driver);
  return screenshot(driver, name);
}

// The window's picture alone, into `file`.
export async function viewPicture(driver, file) {
  await settle(driver);
  return windowPicture(file);
}
