// Looks at and pokes the desktop program on the virtual display for the
// Linux desktop test, through the accessibility bus and the X display:
//   texts             the labels and buttons of the program's dialogs, one a line
//   press <label>     presses the button of that label in one of its dialogs
//   clipboard         the clipboard's text
//   tray              holds the display's system-tray selection, as a tray
//                     would, until it is ended
#include <atspi/atspi.h>
#include <gtk/gtk.h>
// After gtk.h:
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Calls visit for every element below a, depth first, until it returns true.
bool walk(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0) {
  if (visit(a)) return true;
  if (depth > 16) return false;
  const int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (child == nullptr) continue;
    const bool done = walk(child, visit, depth + 1);
    g_object_unref(child);
    if (done) return true;
  }
  return false;
}

std::string text(gchar* owned) {
  std::string s = owned != nullptr ? owned : "";
  g_free(owned);
  return s;
}

// Calls visit for every element of the program's windows.
bool inProgram(const std::function<bool(AtspiAccessible*)>& visit) {
  atspi_init();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool done = false;
  const int n = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < n && !done; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (text(atspi_accessible_get_name(app, nullptr)) == "quillbark") done = walk(app, visit);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return done;
}

int texts() {
  inProgram([](AtspiAccessible* a) {
    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
    if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_PUSH_BUTTON) {
      const std::string name = text(atspi_accessible_get_name(a, nullptr));
      if (!name.empty()) std::printf("%s\n", name.c_str());
    }
    return false;
  });
  return 0;
}

int press(const std::string& label) {
  const bool pressed = inProgram([&label](AtspiAccessible* a) {
    if (atspi_accessible_get_role(a, nullptr) != ATSPI_ROLE_PUSH_BUTTON) return false;
    if (text(atspi_accessible_get_name(a, nullptr)) != label) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(a);
    if (action == nullptr) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr) != FALSE;
    g_object_unref(action);
    return done;
  });
  return pressed ? 0 : 1;
}

int clipboard() {
  gtk_init(nullptr, nullptr);
  gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (got == nullptr) return 1;
  std::printf("%s\n", got);
  g_free(got);
  return 0;
}

int tray() {
  gtk_init(nullptr, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  XSetSelectionOwner(x, XInternAtom(x, name.c_str(), False), owner, CurrentTime);
  XSync(x, False);
  if (XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != owner) return 1;
  std::printf("tray\n");
  std::fflush(stdout);
  pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "texts" && argc == 2) return texts();
  if (verb == "press" && argc == 3) return press(argv[2]);
  if (verb == "clipboard" && argc == 2) return clipboard();
  if (verb == "tray" && argc == 2) return tray();
  std::fprintf(stderr, "gebruik: quillbark-gtk-probe texts | press <label> | clipboard | tray\n");
  return 2;
}
