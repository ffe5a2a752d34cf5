#include "shell/focus_wrap.hpp"

#include <string_view>

namespace ruvo {
namespace {

// The page's sequential focus order as the engine walks it: controls with a positive tabindex
// first, by that index, then the rest in tree order (open shadow trees where their host stands).
// A control that is disabled, inert or not rendered (hidden, in a closed <details>) is no stop,
// and of a group of radio buttons only the checked one is. Controls inside frames are left to the
// engine: the frame element itself is the stop.
constexpr std::string_view kFocusWrap = R"JS(((forward) => {
  const stops = [];
  const collect = (root) => {
    for (const element of root.querySelectorAll("*")) {
      if (element.shadowRoot) collect(element.shadowRoot);
      if (element.tabIndex < 0 || element.disabled || element.closest("[inert]")) continue;
      if (!element.checkVisibility({ checkVisibilityCSS: true })) continue;
      if (element.type === "radio" && !element.checked && element.name &&
          (element.form ?? document).querySelector(`input[type=radio][name="${CSS.escape(element.name)}"]:checked`)) {
        continue;
      }
      stops.push(element);
    }
  };
  collect(document);
  const positive = stops.filter((e) => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  const order = [...positive, ...stops.filter((e) => e.tabIndex === 0)];
  const target = forward ? order[0] : order[order.length - 1];
  if (target) target.focus({ focusVisible: true });
}))JS";

}  // namespace

std::string focus_wrap_script(bool forward) {
  std::string script(kFocusWrap);
  script += forward ? "(true);" : "(false);";
  return script;
}

}  // namespace ruvo
