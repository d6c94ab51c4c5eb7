/*
 * Finds the WebKitGTK calls by name on the first call of LoadWebKit and keeps the outcome: later
 * calls get the same table, or nullptr with the same error text, without a second try.
 */
#include "desktop/webkit_gtk.h"

#include <dlfcn.h>

#include "base/format.h"

namespace qb::desktop {

const WebKit* LoadWebKit(std::string& error) {
  static WebKit calls;
  static std::string failure;
  static const bool loaded = [] {
    // WebKitGTK brings libsoup, whose calls it finds among its own.
    void* library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      failure = Sprintf("WebKitGTK 4.1 laden: %s", why != nullptr ? why : "onbekende fout");
      return false;
    }
// One missing symbol fails the whole load, so a caller that gets the table finds no null pointer
// in it.
#define QB_WEBKIT_LOAD(name)                                                  \
  calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name)); \
  if (calls.name == nullptr) {                                                \
    failure = Sprintf("WebKitGTK 4.1 laden: %s ontbreekt", #name);            \
    return false;                                                             \
  }
    QB_WEBKIT_CALLS(QB_WEBKIT_LOAD)
#undef QB_WEBKIT_LOAD
    // Loaded for good: its types stay registered with GLib.
    return true;
  }();
  if (!loaded) {
    error = failure;
    return nullptr;
  }
  return &calls;
}

}  // namespace qb::desktop
