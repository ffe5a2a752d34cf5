// Secrets for tests that look for leaks: an API key and Google client credentials, drawn in the page
// and stored through the launcher's own commands, so the values never travel through the driver's
// log. Answers { key, secret, answers } with each command's outcome.
export function storeFreshSecrets(driver, label) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const label = arguments[0];
     const fresh = (prefix) => prefix + label + "-" + [...crypto.getRandomValues(new Uint8Array(16))]
       .map((b) => b.toString(16).padStart(2, "0")).join("");
     const key = fresh("sk-"), clientId = fresh("cid-"), secret = fresh("gcs-");
     const call = (c, a) => window.__SHELL__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
     Promise.all([call("set_openai_key", { key }), call("set_google_oauth", { clientId, clientSecret: secret })])
       .then((answers) => done({ key, secret, answers }));`,
    label,
  );
}
