// The control script's contract, without the local UI: readiness record, status tokens, env file
// and secrets, argument validation, Docker failures. Nothing here depends on port 3000.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { createSandbox, packRoot } from "./sandbox.mjs";

const PREFLIGHT_KEYS = [
  "api_up",
  "can_start",
  "docker_installed",
  "docker_running",
  "env_file_exists",
  "google_oauth_configured",
  "install_missing",
  "openai_key_set",
  "ready",
  "repo_root",
];

function preflight(sandbox, extraEnv) {
  const result = sandbox.run(["preflight"], extraEnv);
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /^\{[^\n]*\}\n$/, "one line of compact JSON");
  assert.doesNotMatch(result.stdout, /[{,:] /, "no whitespace between tokens");
  return JSON.parse(result.stdout);
}

const mode = (path) => statSync(path).mode & 0o777;
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

describe("preflight", () => {
  let sandbox;
  before(() => (sandbox = createSandbox()));
  after(() => sandbox.cleanup());

  test("has exactly the record's keys, in byte order, with boolean flags", () => {
    const record = preflight(sandbox);
    assert.deepEqual(Object.keys(record), PREFLIGHT_KEYS);
    for (const key of PREFLIGHT_KEYS.filter((k) => k !== "repo_root")) {
      assert.equal(typeof record[key], "boolean", key);
    }
    assert.equal(record.repo_root, packRoot);
  });

  test("follows the docker engine and the env file", () => {
    let record = preflight(sandbox);
    assert.equal(record.docker_installed, true);
    assert.equal(record.docker_running, true);
    assert.equal(record.env_file_exists, false);
    assert.equal(record.can_start, false);
    assert.equal(record.ready, false);
    assert.equal(record.install_missing, false);

    assert.equal(sandbox.run(["bootstrap"]).status, 0);
    record = preflight(sandbox);
    assert.equal(record.env_file_exists, true);
    assert.equal(record.can_start, true);

    sandbox.engineDown();
    record = preflight(sandbox);
    assert.equal(record.docker_installed, true);
    assert.equal(record.docker_running, false);
    assert.equal(record.can_start, false);
    assert.equal(record.ready, false);

    record = preflight(sandbox, { DOCKER_BIN: join(sandbox.root, "no-such-docker") });
    assert.equal(record.docker_installed, false);
    assert.equal(record.docker_running, false);
  });

  test("escapes the repo root as a JSON string", () => {
    const odd = '/tmp/a "quoted"\\dir\twith\ttabs';
    assert.equal(preflight(sandbox, { RUVO_LOCAL_REPO: odd }).repo_root, odd);
  });
});

describe("status", () => {
  test("reports docker=down, then env=missing, without an api token", () => {
    const sandbox = createSandbox();
    try {
      sandbox.engineDown();
      let result = sandbox.run(["status"]);
      assert.equal(result.status, 0);
      assert.equal(result.stdout, "docker=down\n");

      assert.equal(sandbox.docker(["desktop", "start"]).status, 0);
      result = sandbox.run(["status"]);
      assert.match(result.stdout, /\benv=missing\b/);
      assert.doesNotMatch(result.stdout, /api=/);
    } finally {
      sandbox.cleanup();
    }
  });
});

describe("env file and secrets", () => {
  let sandbox;
  before(() => (sandbox = createSandbox()));
  after(() => sandbox.cleanup());

  test("bootstrap creates a private env file and keeps an existing one", () => {
    // The caller's umask is the test runner's (usually 022); the file must be 0600 anyway.
    const result = sandbox.run(["bootstrap"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(mode(sandbox.envFile), 0o600);

    writeFileSync(sandbox.envFile, "CUSTOM=kept\n");
    chmodSync(sandbox.envFile, 0o644);
    assert.equal(sandbox.run(["bootstrap"]).status, 0);
    assert.equal(readFileSync(sandbox.envFile, "utf8"), "CUSTOM=kept\n");
    assert.equal(mode(sandbox.envFile), 0o600, "a loosened mode is tightened again");
  });

  test("stores secrets in place of their previous lines and never prints them", () => {
    writeFileSync(sandbox.envFile, "# note\nOPENAI_API_KEY=old-key\nCUSTOM=kept\nOPENAI_API_KEY=dup\n");
    const runs = [
      [["set-openai-key", "sk-proj-FIRST_secret-1"], "OpenAI API key saved."],
      [["set-openai-key", "sk-proj-SECOND_secret-2"], "OpenAI API key saved."],
      [["set-google-oauth", "1234-abc.apps.example.com", "GOCSPX-client_secret"], "Google OAuth client saved."],
    ];
    for (const [args, message] of runs) {
      const result = sandbox.run(args);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout.trim(), message);
      for (const secret of args.slice(1)) {
        assert.ok(!result.stdout.includes(secret) && !result.stderr.includes(secret), "secret printed");
      }
      assert.equal(mode(sandbox.envFile), 0o600);
    }
    assert.equal(
      readFileSync(sandbox.envFile, "utf8"),
      "# note\nOPENAI_API_KEY=sk-proj-SECOND_secret-2\nCUSTOM=kept\n" +
        "GOOGLE_CLIENT_ID=1234-abc.apps.example.com\nGOOGLE_CLIENT_SECRET=GOCSPX-client_secret\n",
    );

    const record = preflight(sandbox);
    assert.equal(record.openai_key_set, true);
    assert.equal(record.google_oauth_configured, true);
    assert.ok(!JSON.stringify(record).includes("secret"), "preflight leaks no value");
  });

  test("stores an https origin for MCP and resets it with clear", () => {
    const mcpLine = () => readFileSync(sandbox.envFile, "utf8").match(/^MCP_PUBLIC_URL=(.*)$/m)?.[1];
    let result = sandbox.run(["set-mcp-public-url", "https://mcp-1.example.com:8443/"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(mcpLine(), "https://mcp-1.example.com:8443");

    result = sandbox.run(["set-mcp-public-url", "clear"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(mcpLine(), "http://localhost:3000");
  });

  test("refuses bad arguments, leaving the env file as it was and the value unprinted", () => {
    const cases = [
      { args: ["set-openai-key"], says: /exactly one argument/ },
      { args: ["set-openai-key", "a", "b"], says: /exactly one argument/ },
      { args: ["set-openai-key", ""], says: /required/ },
      { args: ["set-openai-key", "sk-x\nMCP_PUBLIC_URL=https://evil.example"] },
      { args: ["set-openai-key", "sk-x\rCUSTOM=overwritten"] },
      { args: ["set-openai-key", "CUSTOM=overwritten"] },
      { args: ["set-openai-key", "sk has spaces"] },
      { args: ["set-openai-key", "sk-'quoted'"] },
      { args: ["set-openai-key", "sk-${HOME}"] },
      { args: ["set-openai-key", "sk-x #comment"] },
      { args: ["set-openai-key", "k".repeat(513)], says: /too long/ },
      { args: ["set-google-oauth", "only-id"], says: /two arguments/ },
      { args: ["set-google-oauth", "id", ""], says: /Secret is required/ },
      { args: ["set-google-oauth", "id\nOPENAI_API_KEY=x", "secret"] },
      { args: ["set-mcp-public-url", "http://mcp.example.com"], says: /https:\/\// },
      { args: ["set-mcp-public-url", "https://mcp.example.com/path"] },
      { args: ["set-mcp-public-url", "https://mcp.example.com?x=1"] },
      { args: ["set-mcp-public-url", "https://user@mcp.example.com"] },
      { args: ["set-mcp-public-url", "https://mcp.example.com:70000"] },
      { args: ["set-mcp-public-url", "https://-bad-.example.com"] },
      { args: ["set-mcp-public-url", "https://mcp.example.com\nOPENAI_API_KEY=x"] },
      { args: ["set-mcp-public-url", "CLEAR"] },
      { args: ["bootstrap", "extra"], says: /no arguments/ },
      { args: ["stop-mcp-tunnel", "now"], says: /no arguments/ },
    ];
    const before = readFileSync(sandbox.envFile, "utf8");
    for (const { args, says } of cases) {
      const label = JSON.stringify(args);
      const result = sandbox.run(args);
      assert.equal(result.status, 2, label);
      assert.notEqual(result.stderr.trim(), "", label);
      if (says) assert.match(result.stderr, says, label);
      for (const value of args.slice(1).filter((v) => v.length > 3)) {
        assert.ok(!result.stdout.includes(value) && !result.stderr.includes(value), `${label} printed`);
      }
      assert.equal(readFileSync(sandbox.envFile, "utf8"), before, label);
    }
  });

  test("answers an unknown or missing subcommand with usage and exit 2", () => {
    for (const args of [["launch"], []]) {
      const result = sandbox.run(args);
      assert.equal(result.status, 2);
      assert.equal(result.stdout, "");
      assert.match(result.stderr, /usage: ruvo-local\.sh/);
    }
  });
});

describe("docker failures and Docker Desktop", () => {
  let sandbox;
  before(() => {
    sandbox = createSandbox();
    sandbox.run(["bootstrap"]);
  });
  after(() => sandbox.cleanup());

  test("start and stop with the engine down fail with the daemon's text", () => {
    sandbox.engineDown();
    for (const subcommand of ["start", "stop"]) {
      const result = sandbox.run([subcommand]);
      assert.equal(result.status, 1, subcommand);
      assert.match(result.stderr, /Cannot connect to the Docker daemon/, subcommand);
    }
  });

  test("a docker that fails in its own words still names the daemon, unless it was refused", () => {
    // The second text is the real client's, for a user outside the socket's group.
    const refused =
      "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock: " +
      'Get "http://%2Fvar%2Frun%2Fdocker.sock/v1.24/version": dial unix /var/run/docker.sock: connect: permission denied';
    const cases = [
      { said: "error during connect: the engine is asleep", named: true },
      { said: refused, named: false },
    ];
    for (const { said, named } of cases) {
      const docker = sandbox.writeExecutable(
        "odd-docker",
        `#!/bin/sh\ncat >&2 <<'EOF'\n${said}\nEOF\nexit 1\n`,
      );
      const result = sandbox.run(["start"], { DOCKER_BIN: docker });
      assert.equal(result.status, 1);
      assert.ok(result.stderr.includes(said), result.stderr);
      assert.equal(/Cannot connect to the Docker daemon/.test(result.stderr), named, result.stderr);
      // An engine that refuses this user is up: the readiness record says so.
      assert.equal(preflight(sandbox, { DOCKER_BIN: docker }).docker_running, !named, said);
    }
  });

  test("start without a docker executable says it was not found", () => {
    const result = sandbox.run(["start"], { DOCKER_BIN: join(sandbox.root, "missing", "docker") });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /docker.*not found/i);
  });

  test("open-docker starts the engine the machine has, or says what to run", () => {
    const log = join(sandbox.root, "systemctl.log");
    const started = join(sandbox.root, "podman-started");
    const podman = sandbox.writeExecutable("start-podman", `#!/bin/sh\ntouch '${started}'\n`);
    const cases = [
      { unit: "docker.service", stdout: "Starting Docker Engine…\n", asked: 3 },
      { unit: "--user podman.socket", start: podman, stdout: "Starting Podman…\n", asked: 4 },
      {
        unit: "none",
        stderr: "No Docker engine is installed: install Docker Engine with “sudo apt install docker.io”, then click Check again.\n",
        asked: 4,
      },
    ];
    for (const { unit, start, stdout, stderr, asked } of cases) {
      sandbox.engineDown();
      rmSync(log, { force: true });
      const result = sandbox.run(["open-docker"], {
        RUVO_SYSTEMCTL_UNIT: unit,
        RUVO_SYSTEMCTL_LOG: log,
        ...(start ? { RUVO_SYSTEMCTL_START: start } : {}),
      });
      assert.equal(result.status, stderr ? 1 : 0, `${unit}: ${result.stderr}`);
      assert.equal(result.stdout, stdout ?? "", unit);
      assert.equal(result.stderr, stderr ?? "", unit);
      assert.equal(readFileSync(log, "utf8").trim().split("\n").length, asked, unit);
    }
    assert.ok(existsSync(started), "Podman's socket was started");
    sandbox.engineDown();
    assert.equal(sandbox.run(["open-docker"], { RUVO_SYSTEMCTL_UNIT: "docker.service" }).status, 0);
    assert.equal(sandbox.docker(["info"]).status, 0, "the system's engine runs");

    // A refusal (polkit's) is named with the command, after the other engines were tried.
    const refusing = join(sandbox.root, "refusing");
    mkdirSync(refusing);
    writeFileSync(
      join(refusing, "systemctl"),
      `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n[ "$2" = docker.service ] && exit 4\nexit 5\n`,
    );
    chmodSync(join(refusing, "systemctl"), 0o755);
    rmSync(log, { force: true });
    const refused = sandbox.run(["open-docker"], { PATH: `${refusing}:${sandbox.env.PATH}` });
    assert.equal(refused.status, 1);
    assert.equal(
      refused.stderr,
      "Docker Engine could not be started: run “sudo systemctl start docker.service” in a terminal, then click Check again.\n",
    );
    assert.equal(readFileSync(log, "utf8").trim().split("\n").length, 4);
  });

  test("the fake engine honours a start delay", async () => {
    sandbox.engineDown();
    assert.equal(sandbox.run(["open-docker"], { RUVO_FAKE_DOCKER_START_DELAY: "1" }).status, 0);
    assert.equal(sandbox.docker(["info"]).status, 1, "still down right after the request");
    const deadline = Date.now() + 5000;
    while (sandbox.docker(["info"]).status !== 0) {
      assert.ok(Date.now() < deadline, "engine never came up");
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  });
});

describe("compose flavours", () => {
  let sandbox;
  before(() => {
    sandbox = createSandbox();
    sandbox.run(["bootstrap"]);
  });
  after(() => sandbox.cleanup());

  // A docker client whose engine runs; `compose` works only when `withCompose`. Every command
  // it and the docker-compose beside it get is logged, one line each.
  function client(name, { withCompose }) {
    const log = join(sandbox.root, `${name}.log`);
    const dir = join(sandbox.root, name);
    mkdirSync(dir);
    const record = `printf '%s\\n' "$(basename "$0") $*" >> '${log}'`;
    const docker = join(dir, "docker");
    // Also an update of the client in place, as an installer would do it.
    const write = (compose) => {
      writeFileSync(
        docker,
        `#!/bin/sh\n${record}\n` +
          `if [ "$1" = compose ] && ${compose ? "true" : "false"}; then exit 0; fi\n` +
          `case "$1" in info|ps|version) exit 0 ;; esac\n` +
          `echo "docker: '$1' is not a docker command." >&2; exit 1\n`,
      );
      chmodSync(docker, 0o755);
    };
    write(withCompose);
    return {
      docker,
      dir,
      log,
      update: ({ withCompose: compose }) => write(compose),
      calls: () => (existsSync(log) ? readFileSync(log, "utf8") : ""),
    };
  }

  function standalone(dir, log) {
    const file = join(dir, "docker-compose");
    writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "docker-compose $*" >> '${log}'\n`);
    chmodSync(file, 0o755);
  }

  const upArgs = () =>
    `--env-file ${sandbox.envFile} -f ${join(packRoot, "local/docker-compose.yml")} -p ruvo-local up -d`;

  test("start uses the client's compose, else docker-compose beside it, else on PATH", () => {
    const builtIn = client("built-in", { withCompose: true });
    standalone(builtIn.dir, builtIn.log);
    assert.equal(sandbox.run(["start"], { DOCKER_BIN: builtIn.docker }).status, 0);
    assert.match(builtIn.calls(), new RegExp(`^docker compose ${escape(upArgs())}$`, "m"));
    assert.doesNotMatch(builtIn.calls(), /^docker-compose/m);

    const beside = client("beside", { withCompose: false });
    standalone(beside.dir, beside.log);
    sandbox.writeExecutable("docker-compose", "#!/bin/sh\nexit 3\n");
    let result = sandbox.run(["start"], { DOCKER_BIN: beside.docker });
    assert.equal(result.status, 0, result.stderr);
    assert.match(beside.calls(), new RegExp(`^docker-compose ${escape(upArgs())}$`, "m"));

    const onPath = client("on-path", { withCompose: false });
    standalone(sandbox.binDir, onPath.log);
    result = sandbox.run(["stop"], { DOCKER_BIN: onPath.docker });
    assert.equal(result.status, 0, result.stderr);
    assert.match(onPath.calls(), /^docker-compose --env-file .* -p ruvo-local down --remove-orphans$/m);
  });

  test("asks the client for its compose once, and again after an update or a failed compose", () => {
    const kept = client("kept", { withCompose: true });
    const asked = () => kept.calls().split("\n").filter((line) => line === "docker compose version");
    const run = (subcommand) => sandbox.run([subcommand], { DOCKER_BIN: kept.docker });
    for (const subcommand of ["start", "start", "stop"]) {
      assert.equal(run(subcommand).status, 0, subcommand);
    }
    assert.equal(asked().length, 1);
    assert.equal(kept.calls().match(/^docker compose .* up -d$/gm).length, 2);

    kept.update({ withCompose: false });
    standalone(kept.dir, kept.log);
    assert.equal(run("start").status, 0);
    assert.equal(asked().length, 2);
    assert.match(kept.calls(), new RegExp(`^docker-compose ${escape(upArgs())}$`, "m"));

    const beside = join(kept.dir, "docker-compose");
    writeFileSync(beside, "#!/bin/sh\necho 'port is already allocated' >&2\nexit 1\n");
    assert.equal(run("start").status, 1);
    standalone(kept.dir, kept.log);
    assert.equal(run("start").status, 0);
    assert.equal(asked().length, 3);
  });

  test("without either flavour, start and stop name both and run nothing", () => {
    const bare = client("bare", { withCompose: false });
    // A PATH with the tools the script uses and no docker-compose, which this machine may have.
    const tools = join(sandbox.root, "tools");
    mkdirSync(tools);
    const needed = ["bash", "sh", "basename", "dirname", "mkdir", "od", "tr", "cat", "chmod", "mv"];
    for (const tool of [...needed, "mktemp", "rm"]) {
      const found = execFileSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).trim();
      symlinkSync(found, join(tools, tool));
    }
    for (const subcommand of ["start", "stop"]) {
      const result = sandbox.run([subcommand], { DOCKER_BIN: bare.docker, PATH: tools });
      assert.equal(result.status, 1, subcommand);
      assert.match(result.stderr, /"\S*docker compose" nor "docker-compose"/, subcommand);
    }
    assert.doesNotMatch(bare.calls(), /up|down/);
  });

  test("hands compose the data folder as a plain absolute path, however it is named", () => {
    const log = join(sandbox.root, "data-path.log");
    const docker = sandbox.writeExecutable(
      "docker-logging-data",
      `#!/bin/sh\ncase "$*" in *" down "*) printf '%s\\n' "$RUVO_LOCAL_DATA" >> '${log}' ;; esac\n`,
    );
    const named = [
      sandbox.dataDir,
      `${sandbox.dataDir}/`,
      `${sandbox.dataDir}/../data`,
      relative(packRoot, sandbox.dataDir),
    ];
    for (const name of named) {
      writeFileSync(log, "");
      const result = sandbox.run(["stop"], { DOCKER_BIN: docker, RUVO_LOCAL_DATA: name });
      assert.equal(result.status, 0, `${name}: ${result.stderr}`);
      assert.equal(readFileSync(log, "utf8"), `${sandbox.dataDir}\n`, name);
    }
  });

  test("finds the UI container by its compose labels", () => {
    const builtIn = client("labels", { withCompose: true });
    sandbox.run(["status"], { DOCKER_BIN: builtIn.docker });
    const lookup = [
      "docker ps -q",
      "--filter label=com.docker.compose.project=ruvo-local",
      "--filter label=com.docker.compose.service=ui",
      "--filter status=running",
    ].join(" ");
    assert.ok(builtIn.calls().split("\n").includes(lookup), builtIn.calls());
  });
});

describe("data folder and MCP tunnel", () => {
  let sandbox;
  before(() => (sandbox = createSandbox()));
  after(() => sandbox.cleanup());

  test("data opens the data folder with xdg-open", () => {
    const record = join(sandbox.root, "opened.txt");
    sandbox.writeExecutable("xdg-open", `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\n`);
    const result = sandbox.run(["data"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, `Opened data folder: ${sandbox.dataDir}\n`);
    assert.equal(readFileSync(record, "utf8"), `${sandbox.dataDir}\n`);
  });

  test("the tunnel reports what was last asked of it", () => {
    const status = () => sandbox.run(["mcp-tunnel-status"]).stdout;
    assert.match(status(), /tunnel=stopped/);
    assert.equal(sandbox.run(["start-mcp-tunnel"]).status, 0);
    assert.match(status(), /tunnel=running/);
    assert.equal(sandbox.run(["stop-mcp-tunnel"]).status, 0);
    assert.match(status(), /tunnel=stopped/);
    assert.ok(!existsSync(join(sandbox.dataDir, "mcp-tunnel.state")));
  });
});

describe("planted links and files", () => {
  let sandbox;
  before(() => {
    sandbox = createSandbox();
    sandbox.run(["bootstrap"]);
  });
  after(() => sandbox.cleanup());

  // A file of the user's that a link in the data folder points at; its content and mode are what
  // must stay.
  function victim(name) {
    const path = join(sandbox.root, name);
    writeFileSync(path, "the user's own file\n");
    chmodSync(path, 0o644);
    return { path, unchanged: () => readFileSync(path, "utf8") === "the user's own file\n" && mode(path) === 0o644 };
  }

  function plant(name, target) {
    const at = join(sandbox.dataDir, name);
    rmSync(at, { force: true });
    symlinkSync(target, at);
    return at;
  }

  test("a link at a state file is refused, and its target keeps its content and mode", () => {
    const cases = [
      { file: ".env", runs: [["bootstrap"], ["set-openai-key", "sk-test"]] },
      { file: "mcp-tunnel.state", runs: [["start-mcp-tunnel"]] },
    ];
    for (const { file, runs } of cases) {
      const target = victim(`${file}.target`);
      const link = plant(file, target.path);
      for (const args of runs) {
        const result = sandbox.run(args);
        assert.equal(result.status, 1, `${args[0]} with a link at ${file}`);
        assert.match(result.stderr, /is a symbolic link/, args[0]);
        assert.ok(target.unchanged(), `${args[0]} changed the target of ${file}`);
        assert.ok(lstatSync(link).isSymbolicLink(), "the link itself is left for the user");
      }
      rmSync(link);
    }
    assert.equal(sandbox.run(["bootstrap"]).status, 0);
  });

  test("the kept compose choice is never written through a link", () => {
    const target = victim("compose-command.target");
    plant("compose-command", target.path);
    const result = sandbox.run(["stop"]);
    assert.equal(result.status, 0, result.stderr);
    assert.ok(target.unchanged());
    rmSync(join(sandbox.dataDir, "compose-command"));
  });

  test("a compose command named in the kept file is never run", () => {
    const ran = join(sandbox.root, "planted-ran");
    const planted = sandbox.writeExecutable("planted", `#!/bin/sh\ntouch '${ran}'\n`);
    // Written after the docker executable, as a genuine answer would be, so only its content
    // decides.
    const memo = join(sandbox.dataDir, "compose-command");
    writeFileSync(memo, `${sandbox.env.DOCKER_BIN}\n${planted}\n`);
    const later = new Date(Date.now() + 60_000);
    utimesSync(memo, later, later);
    for (let run = 0; run < 2; run += 1) {
      const result = sandbox.run(["stop"]);
      assert.equal(result.status, 0, result.stderr);
    }
    assert.ok(!existsSync(ran), "the planted command ran");
    assert.match(readFileSync(memo, "utf8"), /\n(plugin|standalone)\n$/);
  });
});
