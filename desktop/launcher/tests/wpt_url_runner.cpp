// Runs every case of the web-platform-tests URL data file through ruvo::Url and reports each
// mismatch on its own line, then "N passed, N failed".

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace {

using nlohmann::json;

std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Parses the case and returns the list of differences from what the data expects; empty when the
// case passes.
std::vector<std::string> check_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  const bool expect_failure = test.value("failure", false);

  std::optional<ruvo::Result<ruvo::Url>> base;
  if (test.contains("base") && !test.at("base").is_null()) {
    base.emplace(ruvo::Url::parse(test.at("base").get<std::string>()));
  }
  // A base that does not parse makes the whole construction fail, as it does in a browser.
  if (base && !base->ok()) {
    if (expect_failure) return {};
    return {"base failed to parse: " + base->error()};
  }
  const auto url = ruvo::Url::parse(input, base ? &base->value() : nullptr);
  if (expect_failure) {
    if (url) return {"expected failure, got " + quoted(url->href())};
    return {};
  }
  if (!url) return {"unexpected failure: " + url.error()};

  const std::pair<const char*, std::string> actual[] = {
      {"href", url->href()},         {"protocol", url->protocol()},   {"username", url->username()},
      {"password", url->password()}, {"host", url->host_with_port()}, {"hostname", url->hostname()},
      {"port", url->port_string()},  {"pathname", url->pathname()},   {"search", url->search()},
      {"hash", url->hash()},
  };
  std::vector<std::string> differences;
  for (const auto& [field, value] : actual) {
    if (!test.contains(field)) continue;
    const std::string expected = test.at(field).get<std::string>();
    if (value != expected) {
      differences.push_back(std::string(field) + " " + quoted(value) + " != expected " +
                            quoted(expected));
    }
  }
  return differences;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " urltestdata.json\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  json cases;
  try {
    cases = json::parse(file);
  } catch (const json::exception& error) {
    std::cerr << "cannot read " << argv[1] << ": " << error.what() << "\n";
    return 2;
  }

  int passed = 0;
  int failed = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;  // plain strings are comments
    std::vector<std::string> differences;
    try {
      differences = check_case(test);
    } catch (const json::exception& error) {
      differences = {std::string("malformed case: ") + error.what()};
    }
    if (differences.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    std::ostringstream line;
    line << "FAIL " << quoted(test.value("input", std::string()));
    if (test.contains("base") && test.at("base").is_string()) {
      line << " (base " << quoted(test.at("base").get<std::string>()) << ")";
    }
    for (const auto& difference : differences) line << ": " << difference;
    std::cout << line.str() << "\n";
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
