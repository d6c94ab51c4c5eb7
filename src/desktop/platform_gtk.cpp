/*
 * Carries the desktop shell on GTK 3: one GtkApplication on the session bus, a window with a web
 * view, an indicator with its menu, and dialogs. CreateApp comes first, then the window and the
 * tray; Run enters the loop, and Quit, or a loop that cannot start any more, leads to
 * shuttingDown. GTK is touched on the UI thread: onUI posts work there without waiting, RunOnUI
 * posts it and waits. Menu actions and page requests run on detached threads of their own, and a
 * page's answer comes back through onUI. The web view loads the panel from a private scheme, which
 * serve hands to the settings' handler.
 */
#include "desktop/platform.h"

#include <gtk/gtk.h>
// After gtk.h:
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "core/logging/log.h"
#include "desktop/ui_call.h"
#include "desktop/webkit_gtk.h"

namespace qb::desktop {
namespace {

// The origin has no slash at its end: serve cuts it off a URI and keeps the rest, slash included,
// as the request's target, and the navigation check adds the slash itself.
constexpr const char* kScheme = "quillbark";
constexpr const char* kOrigin = "quillbark://app";

// State without a lock belongs to the UI thread. Other threads reach it through onUI or RunOnUI;
// what they read directly is the atomics, the calls_ list under its mutex, and settings_, which
// CreateApp fills once.
class GtkPlatform final : public Platform {
 public:
  // The bus watch and the timer hold a bare pointer to this object, so both go before the object
  // does.
  ~GtkPlatform() override {
    if (tray_watch_ != 0) g_bus_unwatch_name(tray_watch_);
    if (tray_timer_ != 0) g_source_remove(tray_timer_);
    if (app_ != nullptr) g_object_unref(app_);
  }

  // Registering decides who is first. A later process finds itself remote, passes its launch on
  // and returns false; the first goes on to hold the application. Both signals are connected
  // before that, with this object as their data.
  Result<bool> CreateApp(const AppSettings& settings) override {
    settings_ = settings;
    app_ = gtk_application_new(settings.id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkPlatform*>(self)->activated(); }),
                     this);
    g_signal_connect(app_, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkPlatform*>(self)->shuttingDown(); }),
                     this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "onbekende fout";
      g_clear_error(&error);
      return Fail(Errorf("applicatie registreren: %s", message));
    }
    if (g_application_get_is_remote(G_APPLICATION(app_))) {
      g_application_activate(G_APPLICATION(app_));  // the first instance shows its window
      // The call is sent by GDBus's own thread: wait until it has left.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
        // Without the flush this process could end with the activation still queued, and the first
        // instance would never show its window.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      return false;
    }
    // Registering also succeeds without a session bus; the program then runs as if it were the
    // only one, so this is logged and not an error.
    if (g_application_get_dbus_connection(G_APPLICATION(app_)) == nullptr) {
      Logf("geen sessiebus: een tweede start van Quillbark wordt niet herkend");
    }
    // From here on onUIThread knows this thread even while no loop runs, so a call made between
    // CreateApp and Run is done at once instead of being queued.
    ui_thread_ = std::this_thread::get_id();
    // Quit gives this hold back with g_application_release; the two belong together.
    g_application_hold(G_APPLICATION(app_));  // the tray keeps it running without a window
    if (!settings.icon_png.empty()) icon_ = pixbuf(settings.icon_png);
    return true;
  }

  void CreateMainWindow(const WindowSettings& settings) override {
    // Kept because the first show may come much later: makeView then reads the background and the
    // start page from this copy, and each closing asks its on_closing.
    window_settings_ = settings;
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
    gtk_widget_set_size_request(window_, settings.min_width, settings.min_height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* p = static_cast<GtkPlatform*>(self);
                       // TRUE stops GTK's own handling, so the window lives on; FALSE, also when
                       // no on_closing is set, lets GTK destroy it.
                       return p->window_settings_.on_closing && p->window_settings_.on_closing() ? TRUE : FALSE;
                     }),
                     this);
    if (!settings.hidden) showNow();
  }

  Result<void> Run() override {
    // Quit came before the loop. GtkApplication sends its "shutdown" signal from
    // g_application_run, which is skipped here, so the hook is called by hand and waiting RunOnUI
    // calls are cancelled just the same.
    if (quit_) {
      if (window_ != nullptr) gtk_widget_destroy(window_);
      window_ = nullptr;
      shuttingDown();
      return {};
    }
    running_ = true;
    // Entering the loop emits the first "activate", which activated turns into on_started; leaving
    // it emits "shutdown". The command line is not passed on, so GTK sees none of the program's
    // arguments.
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    quitting_ = true;
    if (status != 0) return Fail(Errorf("de toepassing eindigde met status %d", status));
    return {};
  }

  void Quit() override {
    // From another thread this only queues the work, so Quit may return before anything has
    // closed. The dialogs_ set does not change during the loop below: run erases its entry only
    // after gtk_dialog_run has returned.
    onUI([this] {
      // A dialog's own loop holds the application's: it closes first.
      for (GtkWidget* d : dialogs_) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
      // A second Quit still closes open dialogs but goes no further, so the hold is released once.
      if (app_ == nullptr || quit_) return;
      quit_ = true;
      // The program may still wait for its agent: nothing of it stays shown.
      if (indicator_ != nullptr) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      // A loop that does not run yet cannot be quit: Run ends at once.
      if (!running_) return;
      g_application_release(G_APPLICATION(app_));
      if (window_ != nullptr) gtk_widget_destroy(window_);
      window_ = nullptr;
      g_application_quit(G_APPLICATION(app_));
    });
  }

  void ShowWindow() override {
    onUI([this] { showNow(); });
  }
  void HideWindow() override {
    onUI([this] {
      // The window operations test window_ when they run, not when they are posted: Quit may have
      // destroyed the window in between.
      if (window_ != nullptr) gtk_widget_hide(window_);
    });
  }
  void UnminimiseWindow() override {
    onUI([this] {
      if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void FocusWindow() override {
    onUI([this] {
      if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
    });
  }

  void CreateTray(const TraySettings& settings) override {
    // The copy outlives this call, because clicked looks up the actions in it and the tray checks
    // read no_tray_wait and on_no_tray from it.
    tray_ = settings;
    indicator_ =
        app_indicator_new("quillbark", iconFile(settings.icon_png).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, settings.tooltip.c_str());
    menu_ = gtk_menu_new();
    for (const MenuItem& m : tray_.menu) {
      GtkWidget* w = nullptr;
      if (m.kind == MenuKind::kSeparator) {
        w = gtk_separator_menu_item_new();
      } else if (m.kind == MenuKind::kCheck) {
        w = gtk_check_menu_item_new_with_label(m.label.c_str());
        // Set before "toggled" is connected, so the starting state does not run the item's action.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked ? TRUE : FALSE);
        toggled_[m.id] =
            g_signal_connect(w, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer data) {
                               auto* p = static_cast<GtkPlatform*>(g_object_get_data(G_OBJECT(item), "qb-platform"));
                               p->clicked(GPOINTER_TO_INT(data), gtk_check_menu_item_get_active(item) != FALSE);
                             }),
                             GINT_TO_POINTER(m.id));
      } else {
        w = gtk_menu_item_new_with_label(m.label.c_str());
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                           auto* p = static_cast<GtkPlatform*>(g_object_get_data(G_OBJECT(item), "qb-platform"));
                           p->clicked(GPOINTER_TO_INT(data), false);
                         }),
                         GINT_TO_POINTER(m.id));
      }
      // The signal's data pointer already carries the item's id, so the platform travels on the
      // widget. It must be there before the menu can be used, since both handlers fetch it without
      // a check.
      g_object_set_data(G_OBJECT(w), "qb-platform", this);
      gtk_widget_set_sensitive(w, m.enabled ? TRUE : FALSE);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
      // Separators stay out: nothing changes them later, and with the default id 0 they would all
      // claim the same entry.
      if (m.kind != MenuKind::kSeparator) items_[m.id] = w;
    }
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // Status-notifier hosts open the menu on a left click and report no
    // click of their own; the middle click (the host's secondary activate)
    // runs the item that stands for the left click.
    if (auto it = items_.find(settings.click_item); it != items_.end()) {
      app_indicator_set_secondary_activate_target(indicator_, it->second);
    }
    watchTrayHost();
  }

  void SetTrayIcon(const std::string& png) override {
    if (indicator_ != nullptr) app_indicator_set_icon_full(indicator_, iconFile(png).c_str(), "Quillbark");
  }
  void SetTrayTooltip(const std::string& text) override {
    if (indicator_ != nullptr) app_indicator_set_title(indicator_, text.c_str());
  }
  void SetMenuLabel(int id, const std::string& label) override {
    if (auto it = items_.find(id); it != items_.end())
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
  }
  void SetMenuChecked(int id, bool on) override {
    auto it = items_.find(id);
    // Unknown ids and plain items are ignored. Past this test the item is a check item, and
    // CreateTray has stored a handler id for it in toggled_, so the lookups below find one.
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
    // Set from code: the item's handler must not run.
    g_signal_handler_block(it->second, toggled_[id]);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on ? TRUE : FALSE);
    g_signal_handler_unblock(it->second, toggled_[id]);
  }
  void RefreshMenu() override {
    if (menu_ != nullptr) gtk_widget_show_all(menu_);
  }

  DialogChoice Question(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                        int default_button) override {
    // The message goes in through "%s", so a percent sign in it stays text.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      // The button's index is its response id: three buttons answer 0, 1 and 2. GTK's own
      // responses are negative, for instance -4 for a closed dialog, so the sign alone tells a
      // button from a cancel and becomes -1 below.
      gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), static_cast<int>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(d), default_button);
    const int answer = run(d);
    return answer >= 0 ? answer : -1;
  }

  void ErrorDialog(const std::string& title, const std::string& message) override {
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    (void)run(d);
  }

  // On standard error and, where there is a display, in a dialog: a start
  // from the launcher has no terminal to show the line.
  void ReportFatal(const std::string& line) override {
    (void)os::WriteStderr(line);
    // May run before CreateApp or without it, so GTK is initialised here; with no display that
    // fails and standard error is all there is.
    if (gtk_init_check(nullptr, nullptr) == 0) return;
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ErrorDialog("Quillbark", text);
  }

  void SetClipboard(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<int>(text.size()));
    // The clipboard's text normally belongs to the running program; storing asks the session's
    // clipboard manager to keep it after the program ends.
    gtk_clipboard_store(clipboard);
  }

  Result<void> Open(const std::string& what) override {
    std::string uri = what;
    if (!what.starts_with("http://") && !what.starts_with("https://")) {
      GError* error = nullptr;
      gchar* file_uri = g_filename_to_uri(what.c_str(), nullptr, &error);
      if (file_uri == nullptr) return Fail(takeError(error));
      uri = file_uri;
      g_free(file_uri);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // Asked before the message is built, because takeError frees the error that is examined
      // here.
      const bool none = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) != FALSE;
      const std::string message = Sprintf("kan %s niet openen: %s", what, takeError(error).Message());
      if (none) return Fail(Error::Typed(NoApplication{}, message));
      return Fail(errors::New(message));
    }
    return {};
  }

  Result<void> RunOnUI(const std::function<void()>& fn) override {
    // On the UI thread fn runs directly; queueing it and waiting would block the very loop that
    // has to run it.
    if (onUIThread()) {
      fn();
      return {};
    }
    auto call = std::make_shared<UICall>();
    call->fn = fn;
    {
      std::lock_guard lock(calls_mu_);
      // The test and the entry in the list share one lock with shuttingDown, which sets quitting_
      // and copies the list under it. A call is therefore either refused here or seen and
      // cancelled there, and no caller is left waiting for a loop that has ended.
      if (quitting_) return Fail(errors::New("Quillbark wordt afgesloten"));
      calls_.push_back(call);
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* held = static_cast<std::shared_ptr<UICall>*>(data);
          UICall& c = **held;
          {
            std::lock_guard lock(c.mu);
            // Cancelled and started are settled under the call's lock, so fn either never starts
            // or is waited for to its end; fn itself runs with the lock released.
            if (c.cancelled) return G_SOURCE_REMOVE;
            c.started = true;
          }
          c.fn();
          {
            std::lock_guard lock(c.mu);
            c.done = true;
          }
          c.cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<UICall>(call), +[](gpointer data) { delete static_cast<std::shared_ptr<UICall>*>(data); });
    std::unique_lock lock(call->mu);
    // Cancelling wakes only a call that has not started. Once fn is running, the caller waits for
    // done even during the quit, because fn may use variables on the caller's stack.
    call->cv.wait(lock, [&] { return call->done || (call->cancelled && !call->started); });
    const bool done = call->done;
    lock.unlock();
    {
      std::lock_guard calls_lock(calls_mu_);
      calls_.remove(call);
    }
    if (!done) return Fail(errors::New("Quillbark wordt afgesloten"));
    return {};
  }

 private:
  // Runs a dialog until it is answered or the application quits, and
  // destroys it. Once the application quits none is shown: its loop would
  // hold the quit.
  int run(GtkWidget* dialog) {
    // GTK_RESPONSE_DELETE_EVENT is negative, so Question reports this case as cancelled.
    if (quit_) {
      gtk_widget_destroy(dialog);
      return GTK_RESPONSE_DELETE_EVENT;
    }
    // The set lets Quit find the dialog. gtk_dialog_run turns a loop of its own, in which posted
    // work, Quit included, still runs.
    dialogs_.insert(dialog);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    dialogs_.erase(dialog);
    gtk_widget_destroy(dialog);
    return answer;
  }

  // The first test holds for the thread that is running the main context, the second for the
  // thread of CreateApp while no loop runs.
  bool onUIThread() const {
    return g_main_context_is_owner(g_main_context_default()) || std::this_thread::get_id() == ui_thread_.load();
  }

  // Runs fn on the UI thread without waiting (at once when already there).
  void onUI(std::function<void()> fn) {
    if (onUIThread()) {
      fn();
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void activated() {
    // The first activation is this process entering its own loop; each later one is another
    // launch, sent by that process in CreateApp.
    if (!started_) {
      started_ = true;
      if (settings_.on_started) settings_.on_started();
      return;
    }
    if (settings_.on_second_launch) settings_.on_second_launch();
  }

  void shuttingDown() {
    std::list<std::shared_ptr<UICall>> waiting;
    {
      std::lock_guard lock(calls_mu_);
      quitting_ = true;
      // Copied so that the calls' own locks are taken after calls_mu_ is released, while woken
      // callers lock calls_mu_ to remove their entries.
      waiting = calls_;
    }
    for (auto& c : waiting) {
      {
        std::lock_guard lock(c->mu);
        c->cancelled = true;
      }
      c->cv.notify_all();
    }
    // Comes after the waiting callers are woken, so a thread that the hook waits for is no longer
    // stuck in a queued RunOnUI.
    if (settings_.on_shutdown) settings_.on_shutdown();
  }

  void clicked(int id, bool checked) {
    for (const MenuItem& m : tray_.menu) {
      if (m.id != id || !m.action) continue;
      // The action is copied into the thread, which then needs nothing of tray_. A thread of its
      // own keeps the loop free and lets the action use RunOnUI, which needs that loop. Plain
      // items pass checked as false.
      std::thread([action = m.action, checked] { action(checked); }).detach();
    }
  }

  // The icon is seen through a status-notifier host, which registers with
  // the watcher on the session bus, or through a system tray of the X
  // display, which takes the fallback icon. With neither, and still neither
  // after the tray's wait, the user is told once.
  void watchTrayHost() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    // Without a bus there can be no status-notifier host, which leaves the X tray; trayMissing
    // looks for it and starts the wait if there is none.
    if (bus == nullptr) {
      trayMissing();
      return;
    }
    tray_watch_ = g_bus_watch_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
          auto* p = static_cast<GtkPlatform*>(self);
          // The unique name, such as ":1.42", addresses the question to this very watcher and not
          // to a successor. It is empty while no watcher runs, which the timer's callback relies
          // on.
          p->watcher_ = owner;
          p->askHost(false);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          auto* p = static_cast<GtkPlatform*>(self);
          p->watcher_.clear();
          p->trayMissing();
        },
        this, nullptr);
  }

  // Asks the watcher whether a host has registered (a watcher without one
  // shows nothing); without one the tray is missing, or, after the wait,
  // still missing.
  void askHost(bool after_wait) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    // The call does not block. Its callback depends on the moment: before the wait, no host leads
    // to trayMissing, which starts the timer; after it, to tellNoTray, since another trayMissing
    // would only start a new wait.
    g_dbus_connection_call(
        bus, watcher_.c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        after_wait ? +[](GObject* source, GAsyncResult* result,
                         gpointer self) { if (!hostIn(source, result)) static_cast<GtkPlatform*>(self)->tellNoTray(); }
                   : +[](GObject* source, GAsyncResult* result,
                         gpointer self) { if (!hostIn(source, result)) static_cast<GtkPlatform*>(self)->trayMissing(); },
        this);
  }

  // The watcher's answer: a watcher that does not say is taken to have a
  // host.
  static bool hostIn(GObject* source, GAsyncResult* result) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // A failed call counts as a host too, as does a value that is not a boolean: only a clear
    // "false" can lead to the message.
    if (reply == nullptr) return true;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return host;
  }

  // No host and no X tray yet: at log-on the session's tray often comes
  // seconds after the programs that start with it; looked at again after
  // the wait.
  void trayMissing() {
    // One wait at a time, none after the user has been told, and none when an X tray can take the
    // icon.
    if (told_no_tray_ || tray_timer_ != 0 || xTray()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tray_.no_tray_wait).count();
    // A wait of 15 s becomes 15000 ms; a negative one is raised to 0, because the cast to unsigned
    // would make it very long.
    tray_timer_ = g_timeout_add(
        static_cast<guint>(std::max<long long>(ms, 0)),
        +[](gpointer self) -> gboolean {
          auto* p = static_cast<GtkPlatform*>(self);
          // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; otherwise the
          // destructor would remove an id that no longer exists and trayMissing would see a wait
          // still running.
          p->tray_timer_ = 0;
          if (p->watcher_.empty()) {
            p->tellNoTray();
          } else {
            p->askHost(true);
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void tellNoTray() {
    // Looked at afresh, since an X tray may have come or the program may have quit during the
    // wait.
    if (told_no_tray_ || quit_ || xTray()) return;
    told_no_tray_ = true;
    if (tray_.on_no_tray) tray_.on_no_tray();
  }

  // Whether a system tray holds the display's tray selection.
  static bool xTray() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // Each X screen has its own selection, "_NET_SYSTEM_TRAY_S0" for screen 0, owned by the tray
    // while it runs. Other displays, such as Wayland, have been answered with false above.
    const std::string name = Sprintf("_NET_SYSTEM_TRAY_S%d", gdk_x11_screen_get_screen_number(screen));
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                              gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None;
  }

  // The window's web view is made when the window is first shown, and
  // WebKitGTK is loaded then: a hidden start maps none of it and runs no web
  // process.
  void showNow() {
    if (window_ == nullptr) return;
    // The window holds one child, either the view or the label. A failed load leaves its reason in
    // missing_, so later shows neither try again nor add a second label.
    if (view_ == nullptr && missing_.empty()) {
      web_ = LoadWebKit(missing_);
      if (web_ == nullptr) {
        Logf("venster: %s", missing_);
        GtkWidget* label = gtk_label_new(Sprintf("Het venster kan niet getoond worden: %s.", missing_).c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_container_add(GTK_CONTAINER(window_), label);
      } else {
        makeView();
      }
    }
    gtk_widget_show_all(window_);
  }

  void makeView() {
    const WebKit& wk = *web_;
    WebKitWebContext* context = wk.webkit_web_context_new();
    // Registered before the first load at the end of this method, because that load already comes
    // in through serve.
    wk.webkit_web_context_register_uri_scheme(
        context, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkPlatform*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = wk.webkit_web_context_get_security_manager(context);
    wk.webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    wk.webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    view_ = reinterpret_cast<WebKitWebView*>(wk.webkit_web_view_new_with_context(context));
    // The view keeps its own reference to the context.
    g_object_unref(context);
    // The window shows the panel and nothing else.
    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) -> gboolean {
          // FALSE leaves the decision to WebKit's default; TRUE says that it has been made here.
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
          const WebKit& calls = *static_cast<const WebKit*>(data);
          WebKitNavigationAction* action = calls.webkit_navigation_policy_decision_get_navigation_action(
              reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
          const char* uri = calls.webkit_uri_request_get_uri(calls.webkit_navigation_action_get_request(action));
          const std::string target = uri != nullptr ? uri : "";
          if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(std::string(kOrigin) + "/")) {
            return FALSE;
          }
          calls.webkit_policy_decision_ignore(decision);
          return TRUE;
        }),
        const_cast<WebKit*>(web_));
    const unsigned rgba = window_settings_.background_rgba;
    // One byte per channel, scaled to 0 to 1: 0x336699FF gives 0.2, 0.4, 0.6 and an opaque 1.0.
    GdkRGBA background{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                       (rgba & 0xFF) / 255.0};
    wk.webkit_web_view_set_background_color(view_, &background);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // start_page has to begin with a slash, or the address misses the prefix that the check above
    // lets through.
    const std::string page = std::string(kOrigin) + window_settings_.start_page;
    wk.webkit_web_view_load_uri(view_, page.c_str());
  }

  // One request of the page: read on the UI thread, answered by the
  // desktop's route table on a thread of its own (a sign-in may wait 30 s),
  // finished on the UI thread again.
  void serve(WebKitURISchemeRequest* request) {
    const WebKit& wk = *web_;
    panel::Request req;
    const char* method = wk.webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    const std::string uri = wk.webkit_uri_scheme_request_get_uri(request);
    const std::string origin = kOrigin;
    req.target = uri.starts_with(origin) ? uri.substr(origin.size()) : "/";
    if (req.target.empty()) req.target = "/";
    if (SoupMessageHeaders* headers = wk.webkit_uri_scheme_request_get_http_headers(request)) {
      wk.soup_message_headers_foreach(
          headers,
          +[](const char* name, const char* value, gpointer out) {
            static_cast<panel::Headers*>(out)->emplace_back(name, value);
          },
          &req.headers);
    }
    if (GInputStream* body = wk.webkit_uri_scheme_request_get_http_body(request)) {
      char buffer[16384];
      for (;;) {
        const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        req.body.append(buffer, static_cast<std::size_t>(n));
      }
      g_object_unref(body);
    }
    // WebKit may drop its reference when this callback returns; ours lasts until the answer is
    // finished on the UI thread, which releases it.
    g_object_ref(request);
    std::thread([this, request, req = std::move(req)] {
      // Each request has its own thread, so the handler must bear being called by several at once.
      auto answer = std::make_shared<panel::Answer>(settings_.handler(req));
      onUI([request, answer, calls = web_] {
        const WebKit& web = *calls;
        // The bytes are copied, so the stream does not depend on the answer's lifetime.
        GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            web.webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
        web.webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->status), nullptr);
        SoupMessageHeaders* headers = web.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer->headers)
          web.soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The response takes over the headers, which is why they are not released with the other
        // objects below.
        web.webkit_uri_scheme_response_set_http_headers(response, headers);
        if (auto type = answer->Header("Content-Type")) {
          web.webkit_uri_scheme_response_set_content_type(response, type->c_str());
        }
        web.webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        g_object_unref(request);
      });
    }).detach();
  }

  // AppIndicator takes files: each image is written once into a private
  // runtime folder and named by its content.
  std::string iconFile(const std::string& png) {
    // The image's bytes are the key, so going back to an earlier state reuses its file. A new
    // image gets a new path, by which the indicator notices the change.
    if (auto it = icon_files_.find(png); it != icon_files_.end()) return it->second;
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "quillbark";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    // The process id keeps two running programs from writing each other's files.
    const std::string name = Sprintf("tray-%d-%x.png", static_cast<long long>(getpid()), std::hash<std::string>{}(png));
    const std::filesystem::path file = dir / name;
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before its path is handed on.
    std::ofstream(file, std::ios::binary) << png;
    icon_files_[png] = file.string();
    return file.string();
  }

  static GdkPixbuf* pixbuf(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* result = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      result = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns the image; this reference keeps it after the loader is released. Data that
      // cannot be decoded gives null, and the window then gets no icon of its own.
      if (result != nullptr) g_object_ref(result);
    }
    g_object_unref(loader);
    return result;
  }

  // Takes over the error and frees it, so the caller must not use its pointer afterwards. Null is
  // allowed and gives the general text.
  static Error takeError(GError* error) {
    Error e = errors::New(error != nullptr ? error->message : "onbekende fout");
    g_clear_error(&error);
    return e;
  }

  AppSettings settings_;
  WindowSettings window_settings_;
  TraySettings tray_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const WebKit* web_ = nullptr;  // loaded at the first show
  std::string missing_;          // why it could not be loaded
  GdkPixbuf* icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  guint tray_watch_ = 0;
  guint tray_timer_ = 0;  // the wait before the tray is told missing
  std::string watcher_;   // the status-notifier watcher's unique name, if one runs
  bool told_no_tray_ = false;
  GtkWidget* menu_ = nullptr;
  std::map<int, GtkWidget*> items_;
  // The "toggled" handler of each check item by menu id, needed to block it in SetMenuChecked.
  std::map<int, gulong> toggled_;
  std::map<std::string, std::string> icon_files_;
  std::atomic<std::thread::id> ui_thread_;  // read by Quit from any thread
  bool started_ = false;
  bool quit_ = false;             // Quit has run
  bool running_ = false;          // the loop has been entered
  std::set<GtkWidget*> dialogs_;  // open, on the UI thread
  std::mutex calls_mu_;
  std::list<std::shared_ptr<UICall>> calls_;
  // Closes RunOnUI. Unlike quit_, which Quit sets at once on the UI thread, it is set when the
  // shutdown itself begins and is read by other threads.
  std::atomic<bool> quitting_ = false;
};

}  // namespace

// Constructing the object makes no GTK call; that starts with CreateApp or ReportFatal.
std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<GtkPlatform>(); }

}  // namespace qb::desktop
