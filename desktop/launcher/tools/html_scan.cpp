#include "html_scan.hpp"

#include <cstddef>

namespace ruvo::tools {
namespace {

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `html` holds the tag name `name` at `pos`, ended as a tag name ends.
bool tag_name_at(std::string_view html, std::size_t pos, std::string_view name) {
  if (pos + name.size() > html.size()) return false;
  if (!equals_ignoring_case(html.substr(pos, name.size()), name)) return false;
  std::size_t end = pos + name.size();
  return end == html.size() || is_html_space(html[end]) || html[end] == '/' || html[end] == '>';
}

struct StartTag {
  std::size_t end = 0;  // one past the closing '>' (or the end of the input)
  bool has_src = false;
};

// Reads the attributes of a start tag whose name ends at `pos`.
StartTag read_start_tag(std::string_view html, std::size_t pos) {
  StartTag tag;
  std::size_t i = pos;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (is_html_space(c) || c == '/') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    while (i < html.size() && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           (html[i] != '=' || i == name_start)) {
      ++i;
    }
    if (equals_ignoring_case(html.substr(name_start, i - name_start), "src")) tag.has_src = true;
    while (i < html.size() && is_html_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  tag.end = html.size();
  return tag;
}

// Where the raw text of a script or style element ends: the start of its end tag, or the end of
// the input.
std::size_t raw_text_end(std::string_view html, std::size_t pos, std::string_view name) {
  for (std::size_t i = html.find("</", pos); i != std::string_view::npos;
       i = html.find("</", i + 1)) {
    if (tag_name_at(html, i + 2, name)) return i;
  }
  return html.size();
}

}  // namespace

ScannedPage scan_html_page(std::string_view html, std::string_view style_nonce_placeholder) {
  ScannedPage page;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t open = html.find('<', i);
    if (open == std::string_view::npos) {
      page.html.append(html.substr(i));
      break;
    }
    page.html.append(html.substr(i, open - i));

    if (html.substr(open, 4) == "<!--") {
      std::size_t close = html.find("-->", open + 4);
      std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      page.html.append(html.substr(open, end - open));
      i = end;
      continue;
    }

    std::string_view element;
    if (tag_name_at(html, open + 1, "script")) {
      element = "script";
    } else if (tag_name_at(html, open + 1, "style")) {
      element = "style";
    } else {
      page.html.push_back('<');
      i = open + 1;
      continue;
    }

    std::size_t name_end = open + 1 + element.size();
    StartTag tag = read_start_tag(html, name_end);
    page.html.append(html.substr(open, name_end - open));
    if (element == "style") {
      // First in the tag, so it wins over any nonce attribute written by hand.
      page.html.append(" nonce=\"").append(style_nonce_placeholder).append("\"");
    }
    page.html.append(html.substr(name_end, tag.end - name_end));

    std::size_t text_end = raw_text_end(html, tag.end, element);
    std::string_view text = html.substr(tag.end, text_end - tag.end);
    if (element == "script" && !tag.has_src && !text.empty()) {
      page.inline_scripts.emplace_back(text);
    }
    page.html.append(text);
    i = text_end;
  }
  return page;
}

}  // namespace ruvo::tools
