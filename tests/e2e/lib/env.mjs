// What scripts/e2e.sh hands the tests.
import path from "node:path";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through scripts/e2e.sh`);
  return value;
}

export const e2e = {
  launcher: required("RUVO_E2E_LAUNCHER"),
  driverUrl: required("RUVO_E2E_DRIVER_URL"),
  work: required("RUVO_E2E_WORK"),
  openLog: required("RUVO_E2E_OPEN_LOG"),
  artifacts: process.env.RUVO_E2E_ARTIFACTS ?? path.resolve("artifacts/e2e"),
  repo: path.resolve(new URL("../../..", import.meta.url).pathname),
};
