// The recommended rules over the project's JavaScript: the launcher page and the stand-in
// runtime's pages run in a web view, the tests and benchmarks in Node.js.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["build*/", "artifacts/", "desktop/launcher/tests/fixtures/"] },
  js.configs.recommended,
  {
    files: ["desktop/ui/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["desktop/resources/runtime/**/*.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["**/*.mjs", "eslint.config.js"],
    languageOptions: { globals: globals.node },
  },
];
