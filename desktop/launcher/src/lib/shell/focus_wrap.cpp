#include "shell/focus_wrap.hpp"

#include <string_view>

namespace ruvo {
namespace {

// The page's sequential focus order as the engine walks it: controls with a positive tabindex
// first, by that index, then the rest in tree order (open shadow trees where their host stands).
// A control that is disabled, inert or not rendered (hidden, in a closed <details>) is no stop,
// and of a group of radio buttons only the checked one is. Controls inside frames are left to the
// engine: the frame element itself is the stop. Of the stops, the first that takes the focus
// gets it.
constexpr std::string_view kFocusWrap = R"JS(((forward) => {
  const isStop = (element) => {
    if (element.tabIndex < 0 || element.disabled || element.closest("[inert]")) return false;
    if (!element.checkVisibility({ checkVisibilityCSS: true })) return false;
    if (element.type !== "radio" || element.checked || !element.name) return true;
    const group = `input[type=radio][name="${CSS.escape(element.name)}"]:checked`;
    return !(element.form ?? document).querySelector(group);
  };
  const stops = [];
  const collect = (root) => {
    for (const element of root.querySelectorAll("*")) {
      if (isStop(element)) stops.push(element);
      if (element.shadowRoot) collect(element.shadowRoot);
    }
  };
  collect(document);
  const positive = stops.filter((e) => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  const order = [...positive, ...stops.filter((e) => e.tabIndex === 0)];
  if (!forward) order.reverse();
  // An element can claim a tab index and still refuse the focus (a link without an address).
  for (const target of order) {
    target.focus({ focusVisible: true });
    if (target.getRootNode().activeElement === target) return;
  }
}))JS";

}  // namespace

std::string focus_wrap_script(bool forward) {
  std::string script(kFocusWrap);
  script += forward ? "(true);" : "(false);";
  return script;
}

}  // namespace ruvo
