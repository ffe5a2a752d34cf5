/*
 * Parses URL text into a Url with a state machine that reads one byte at a time. Url::parse cleans
 * the input, and UrlParser::run then feeds each byte, and kEof at the end, to the current state.
 * The states write finished components into url_, collect unfinished text in buffer_ and choose
 * the next state; one that moves pointer_ back lets the next state see the same byte again. The
 * scheme has to be stored early, because the handling of backslashes, empty hosts, ports and paths
 * depends on it. A base URL only supplies what a relative reference leaves out.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/encoding.hpp"
#include "core/url/host.hpp"
#include "core/url/scheme.hpp"
#include "core/url/url.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {

using url_detail::append_percent_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

namespace {

// Lies outside the 0 to 255 that at() returns for real bytes, so no byte of the input can be taken
// for the end.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Appends the byte `c` (never EOF), percent-encoded when it is in `set`.
void append_encoded(std::string& out, int c, EncodeSet set) {
  // Single bytes can be escaped on their own because each byte of a multi-byte character is in
  // every set: "é" arrives as two bytes and gives "%C3%A9".
  const char byte = static_cast<char>(c);
  append_percent_encoded(out, std::string_view(&byte, 1), set);
}

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline inside;
// ill-formed UTF-8 is replaced so that everything after works on well-formed text.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return decode_utf8_lossy(cleaned);
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The pair counts only when it is a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Segments reach the dot tests already encoded, and a "%2e" from the input survives that as
// written, so the escaped spelling has to be recognised too.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace

// The state machine of the basic URL parser, one instance per parse.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (;; ++pointer_) {
      RUVO_TRY(stepped, step(at(pointer_)));
      // The test comes after the step and uses pointer_ as the step left it. A state that steps
      // back at the end therefore gets the loop to go round once more, so that the next state sees
      // kEof and can finish its own part.
      if (pointer_ >= end) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= input_.size()) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  // The input after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next >= input_.size() ? std::string_view{} : std::string_view(input_).substr(next);
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here >= input_.size() ? std::string_view{} : std::string_view(input_).substr(here);
  }
  bool special() const { return url_detail::is_special_scheme(url_.scheme_); }
  // Reads url_.scheme_, so it gives the right answer only once the scheme is stored. In "foo:/a\b"
  // the backslash stays an ordinary path character.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_component(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // Stores an empty string rather than no value, so a bare "?" is remembered; this also replaces a
  // query copied from the base.
  void start_query() {
    url_.query_ = std::string();
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::kFragment;
  }

  Status step(int c);
  Status scheme_start(int c);
  Status scheme(int c);
  Status no_scheme(int c);
  Status relative(int c);
  Status authority(int c);
  Status host(int c);
  Status port(int c);
  Status file(int c);
  Status file_slash(int c);
  Status file_host(int c);
  Status path_start(int c);
  Status path(int c);
  Status opaque_path(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  // Signed, since stepping back from the first byte or restarting leaves it at -1 until the loop's
  // increment.
  std::ptrdiff_t pointer_ = 0;
  // Text of the component being read. It must be empty when the next component starts, except that
  // file_host leaves a drive letter in it for path() to finish.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // A colon inside brackets belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Set at the first ":" in the credentials and kept across later "@" signs, so that all text
  // after it goes to the password.
  bool password_token_seen_ = false;
};

Status UrlParser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      return scheme_start(c);
    case State::kScheme:
      return scheme(c);
    case State::kNoScheme:
      return no_scheme(c);
    case State::kSpecialRelativeOrAuthority:
      // With an http base, the "x" of "http:x" is relative to that base; only "//" after the colon
      // starts a new host.
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return {};
    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return {};
    case State::kRelative:
      return relative(c);
    case State::kRelativeSlash:
      // Two slashes bring a new host; after a single one the base's host is kept and the path
      // starts empty.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        copy_authority_from_base();
        state_ = State::kPath;
        --pointer_;
      }
      return {};
    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return {};
    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return {};
    case State::kAuthority:
      return authority(c);
    case State::kHost:
      return host(c);
    case State::kPort:
      return port(c);
    case State::kFile:
      return file(c);
    case State::kFileSlash:
      return file_slash(c);
    case State::kFileHost:
      return file_host(c);
    case State::kPathStart:
      return path_start(c);
    case State::kPath:
      return path(c);
    case State::kOpaquePath:
      return opaque_path(c);
    case State::kQuery:
      // Encoding is always UTF-8 here, so each code point can be encoded as it arrives.
      if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        append_encoded(*url_.query_, c, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
      }
      return {};
    case State::kFragment:
      if (c != kEof) {
        append_encoded(*url_.fragment_, c, EncodeSet::kFragment);
      }
      return {};
  }
  return {};
}

Status UrlParser::scheme_start(int c) {
  if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = State::kScheme;
  } else {
    state_ = State::kNoScheme;
    --pointer_;
  }
  return {};
}

Status UrlParser::scheme(int c) {
  if (c != kEof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                    c == '+' || c == '-' || c == '.')) {
    buffer_ += ascii_lower(static_cast<char>(c));
    return {};
  }
  if (c != ':') {
    // Not a scheme after all: read the whole input again as a relative reference.
    buffer_.clear();
    state_ = State::kNoScheme;
    pointer_ = -1;
    return {};
  }
  url_.scheme_ = std::move(buffer_);
  buffer_.clear();
  if (url_.scheme_ == "file") {
    state_ = State::kFile;
  } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
    state_ = State::kSpecialRelativeOrAuthority;
  } else if (special()) {
    state_ = State::kSpecialAuthoritySlashes;
  } else if (remaining().starts_with('/')) {
    state_ = State::kPathOrAuthority;
    ++pointer_;
  } else {
    // Without a slash after the colon the rest is one opaque string: "localhost:3000" gets the
    // scheme "localhost" and the path "3000".
    url_.opaque_path_ = true;
    url_.path_.assign(1, std::string());
    state_ = State::kOpaquePath;
  }
  return {};
}

Status UrlParser::no_scheme(int c) {
  if (base_ == nullptr) return fail("relative URL without a base");
  // An opaque path has no segments to resolve against, so only a fragment can be applied to such a
  // base.
  if (base_->opaque_path_ && c != '#') return fail("missing scheme");
  if (base_->opaque_path_) {
    url_.scheme_ = base_->scheme_;
    url_.opaque_path_ = true;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    start_fragment();
  } else if (base_->scheme_ != "file") {
    state_ = State::kRelative;
    --pointer_;
  } else {
    state_ = State::kFile;
    --pointer_;
  }
  return {};
}

Status UrlParser::relative(int c) {
  url_.scheme_ = base_->scheme_;
  if (is_slash(c)) {
    state_ = State::kRelativeSlash;
    return {};
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query_.reset();
    shorten_path();
    state_ = State::kPath;
    --pointer_;
  }
  return {};
}

Status UrlParser::authority(int c) {
  if (c == '@') {
    // The earlier "@" turned out to be part of the credentials. For "a@b@h" the second round
    // handles "%40b", so the username becomes "a%40b"; "%" is not in the userinfo set and is not
    // escaped again.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                             std::string_view(&b, 1), EncodeSet::kUserinfo);
    }
    buffer_.clear();
    return {};
  }
  if (ends_component(c)) {
    if (at_sign_seen_ && buffer_.empty()) return fail("missing host");
    // Go back to where the host begins and read it again in the host state.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
    return {};
  }
  // Kept raw, since the step back above counts on one buffered byte for each input byte.
  buffer_ += static_cast<char>(c);
  return {};
}

Status UrlParser::host(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("missing host");
    RUVO_TRY(parsed, url_detail::parse_host(buffer_, !special()));
    url_.host_ = std::move(parsed.value());
    buffer_.clear();
    state_ = State::kPort;
    return {};
  }
  if (ends_component(c)) {
    --pointer_;
    if (special() && buffer_.empty()) return fail("missing host");
    RUVO_TRY(parsed, url_detail::parse_host(buffer_, !special()));
    url_.host_ = std::move(parsed.value());
    buffer_.clear();
    state_ = State::kPathStart;
    return {};
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return {};
}

Status UrlParser::port(int c) {
  if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
    buffer_ += static_cast<char>(c);
    return {};
  }
  if (!ends_component(c)) return fail("invalid port number");
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (char digit : buffer_) {
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      // Checked after each digit, so value never exceeds 655359 and cannot overflow however long
      // the number is.
      if (value > 65535) return fail("invalid port number");
    }
    const auto default_port = url_detail::default_port(url_.scheme_);
    if (default_port == value) {
      url_.port_.reset();
    } else {
      url_.port_ = static_cast<std::uint16_t>(value);
    }
    buffer_.clear();
  }
  state_ = State::kPathStart;
  --pointer_;
  return {};
}

Status UrlParser::file(int c) {
  url_.scheme_ = "file";
  url_.host_ = std::string();
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
    return {};
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // "C|/x" names its own drive, so nothing of the base path is kept; other references replace
      // only the last segment.
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = State::kPath;
      --pointer_;
    }
    return {};
  }
  state_ = State::kPath;
  --pointer_;
  return {};
}

Status UrlParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::kFileHost;
    return {};
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_[0])) {
      url_.path_.push_back(base_->path_[0]);
    }
  }
  state_ = State::kPath;
  --pointer_;
  return {};
}

Status UrlParser::file_host(int c) {
  if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
    buffer_ += static_cast<char>(c);
    return {};
  }
  --pointer_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/" names a drive, not a host; the buffer becomes the first path segment.
    state_ = State::kPath;
    return {};
  }
  if (buffer_.empty()) {
    url_.host_ = std::string();
    state_ = State::kPathStart;
    return {};
  }
  RUVO_TRY(parsed, url_detail::parse_host(buffer_, !special()));
  url_.host_ = parsed.value() == "localhost" ? std::string() : std::move(parsed.value());
  buffer_.clear();
  state_ = State::kPathStart;
  return {};
}

Status UrlParser::path_start(int c) {
  if (special()) {
    state_ = State::kPath;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::kPath;
    if (c != '/') --pointer_;
  }
  return {};
}

Status UrlParser::path(int c) {
  if (!(is_slash(c) || c == kEof || c == '?' || c == '#')) {
    append_encoded(buffer_, c, EncodeSet::kPath);
    return {};
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    // At the end of "/a/b/.." the b is dropped and an empty segment added, giving "/a/"; when a
    // slash follows, the next segment takes that place.
    if (!is_slash(c)) url_.path_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!is_slash(c)) url_.path_.emplace_back();
  } else {
    // Only the first segment of a file path can be a drive. "C|" becomes "C:", the form
    // shorten_path looks for.
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path_.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
  return {};
}

Status UrlParser::opaque_path(int c) {
  std::string& path = url_.path_[0];
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space just before the query or fragment would be lost when the URL is read back after
    // the query or fragment is removed, so that one is written escaped.
    const std::string_view rest = remaining();
    path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
  } else if (c != kEof) {
    append_encoded(path, c, EncodeSet::kC0Control);
  }
  return {};
}

// The base is used only during this call; the returned Url holds copies and does not refer to it.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser(preprocess(input), base).run();
}

}  // namespace ruvo
