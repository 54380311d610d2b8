#pragma once
// The scripts that the injection evaluates in the host's renderer pages. Each is one
// JavaScript expression, an arrow function called at once. They are embedded at build
// time from core/scripts/*.js.
//
// Two of them are templates with `{}` slots. A slot is filled by putting the value in
// place of those two characters; the template text holds `{}` nowhere else. Values are
// placed left to right at the slots of the template itself, so a value that happens to
// hold `{}` (CSS, the apply script) is never filled in again.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanel::core {

/// Installs a theme and keeps it in place. Holds "__OSSEL_THEME_JSON__",
/// "__OSSEL_CSS_JSON__" and "__OSSEL_IMAGES_JSON__" once each, each as the whole initial
/// value of a variable, to be replaced by JSON texts: the theme meta object, the CSS
/// string and the object of image names to data URLs. No other text in it begins with
/// "__OSSEL_". Completes with {installed, appId, themeId, version, images}.
extern const std::string_view APPLY_TEMPLATE;

/// Re-applies the theme in every new document once the host's shell has rendered, only in
/// a top-level document whose address reads as the one the theme was applied to. Four
/// slots, in this order: the generation as a JSON string literal, that address
/// (`PAGE_SCOPE_SCRIPT`'s value) as a JSON string literal, `PAGE_SCOPE_SCRIPT` itself, and
/// the filled apply script (placed as a statement). Completes with no value.
extern const std::string_view EARLY_TEMPLATE;

/// Read-only: the document's address as a theme is kept to it, "{scheme} {origin}", or
/// "{scheme} {host}{folder}/" where the origin is opaque or has no host (file: pages).
extern const std::string_view PAGE_SCOPE_SCRIPT;

/// Read-only check that the page is the host's shell. Completes with {appId, compatible,
/// shell, sidebar, composer, missing, readyState, href}.
extern const std::string_view PROBE_SCRIPT;

/// Read-only check of an installed theme. One slot: the expected theme meta JSON, or
/// `null`. Completes with {appId, installed, themeId, version, stylePresent,
/// classPresent, images, imageVars, profile, warnings, pass}.
extern const std::string_view VERIFY_TEMPLATE;

/// Takes the theme out of the page again. Completes with true.
extern const std::string_view REMOVE_SCRIPT;

/// A template with `values` in place of its own `{}` slots, left to right.
std::string fill_script_slots(std::string_view script,
                              std::initializer_list<std::string_view> values);

/// The same script as its consecutive parts, borrowed from the template and the values:
/// a script of many megabytes (the early script around the apply payload) can be sent
/// from them without being put together first.
std::vector<std::string_view> script_slot_parts(std::string_view script,
                                                std::initializer_list<std::string_view> values);

}  // namespace lorvanel::core
