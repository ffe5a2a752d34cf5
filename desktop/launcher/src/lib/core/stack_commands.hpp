#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/platform_profile.hpp"
#include "core/result.hpp"
#include "core/script_runner.hpp"

namespace ruvo {

// The stack commands. Each looks up the repo root first; when that fails its error text is the
// result and nothing runs. Otherwise the result is the control script's (see run_script_at). An
// observer, when given, hears about every control-script run the command makes.

// ensure_install, then `bootstrap` (result dropped), then `start`. A start the engine refused
// because the local UI's port is taken fails with port_in_use_message first, naming the holder.
Result<std::string> stack_start(const PlatformProfile& profile, const AppHandle& app,
                                ScriptObserver* observer = nullptr);

// The control script with `args` (a subcommand and its values) in the repo root. The commands
// that only name a subcommand run it through this, from their rows in the command table.
Result<std::string> run_in_repo(const PlatformProfile& profile, std::vector<std::string> args,
                                ScriptObserver* observer = nullptr);

// The setters trim Unicode white space from their arguments and refuse empty values before
// looking anything up. Secrets go to the script as arguments and are neither logged nor stored.
Result<std::string> set_openai_key(const PlatformProfile& profile, std::string_view key,
                                   ScriptObserver* observer = nullptr);
Result<std::string> set_google_oauth(const PlatformProfile& profile, std::string_view client_id,
                                     std::string_view client_secret,
                                     ScriptObserver* observer = nullptr);
Result<std::string> set_mcp_public_url(const PlatformProfile& profile, std::string_view url,
                                       ScriptObserver* observer = nullptr);

// Runs the script's `open-docker` when a runtime exists. Otherwise, on a machine with an engine
// list, starts the first listed engine that is installed (start_listed_engine); elsewhere starts
// Docker Desktop with the profile's program, and when that fails opens the download page in the
// system browser.
Result<std::string> open_docker(const PlatformProfile& profile, ScriptObserver* observer = nullptr);

// Asks the service manager to start each listed engine in turn until one starts ("Starting
// Docker Engine…"). An engine whose unit is not installed is passed over. When none starts, the
// error is one sentence naming the command that starts the first engine that is installed but
// would not start, or how to install one.
Result<std::string> start_listed_engine(const PlatformProfile& profile);

}  // namespace ruvo
