// WebKitGTK, loaded when the window is first shown rather than at start:
// linked, it maps its libraries and their writable pages (about 10 MB of
// private memory with the codecs and speech voices it brings) into a hidden
// start that never shows a page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace qb::desktop {

#define QB_WEBKIT_CALLS(X)                                       \
  X(webkit_web_context_new)                                      \
  X(webkit_web_context_register_uri_scheme)                      \
  X(webkit_web_context_get_security_manager)                     \
  X(webkit_security_manager_register_uri_scheme_as_secure)       \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
  X(webkit_web_view_new_with_context)                            \
  X(webkit_web_view_set_background_color)                        \
  X(webkit_web_view_load_uri)                                    \
  X(webkit_navigation_policy_decision_get_navigation_action)     \
  X(webkit_navigation_action_get_request)                        \
  X(webkit_uri_request_get_uri)                                  \
  X(webkit_policy_decision_ignore)                               \
  X(webkit_uri_scheme_request_get_http_method)                   \
  X(webkit_uri_scheme_request_get_uri)                           \
  X(webkit_uri_scheme_request_get_http_headers)                  \
  X(webkit_uri_scheme_request_get_http_body)                     \
  X(webkit_uri_scheme_request_finish_with_response)              \
  X(webkit_uri_scheme_response_new)                              \
  X(webkit_uri_scheme_response_set_status)                       \
  X(webkit_uri_scheme_response_set_http_headers)                 \
  X(webkit_uri_scheme_response_set_content_type)                 \
  X(soup_message_headers_new)                                    \
  X(soup_message_headers_append)                                 \
  X(soup_message_headers_foreach)

// The calls the window makes, each named as the library names it.
struct WebKit {
// name is an identifier here, both times; it cannot stand in parentheses.
#define QB_WEBKIT_FIELD(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  QB_WEBKIT_CALLS(QB_WEBKIT_FIELD)
#undef QB_WEBKIT_FIELD
};

// Loads the library once, on the UI thread; nullptr, with why in error,
// when it is missing or lacks a call.
const WebKit* LoadWebKit(std::string& error);

}  // namespace qb::desktop
