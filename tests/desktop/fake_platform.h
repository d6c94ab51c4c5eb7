// A desktop shell platform that records what the core asks of it and
// answers dialogs as a test tells it to.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/platform.h"

namespace qb::test {

// Stands in for the desktop shell so a test can drive the core without a real window or tray.
// Calls from the core either append a line to one ordered event list or overwrite the latest value
// in a public field, and the test sets other fields beforehand to choose the answers. The
// callbacks in the settings given to CreateApp are kept and fired later by Run and Quit, so
// CreateApp has to come first for them to run.
class FakePlatform final : public desktop::Platform {
 public:
  Result<bool> CreateApp(const desktop::AppSettings& settings) override {
    app = settings;
    // A second instance is reported as a successful result holding false, not as an error.
    return !another_instance;
  }
  void CreateMainWindow(const desktop::WindowSettings& settings) override {
    window = settings;
    record(settings.hidden ? "window hidden" : "window shown");
  }
  Result<void> Run() override {
    // There is no event loop: Run returns as soon as run_body does, without waiting for Quit.
    if (app.on_started) app.on_started();
    if (run_body) run_body();
    return {};
  }
  void Quit() override {
    record("quit");
    // Set before on_shutdown, so a RunOnUI call made from that callback already fails.
    quitting = true;
    if (app.on_shutdown) app.on_shutdown();
  }
  void ShowWindow() override { record("show"); }
  void HideWindow() override { record("hide"); }
  void UnminimiseWindow() override { record("unminimise"); }
  void FocusWindow() override { record("focus"); }
  void CreateTray(const desktop::TraySettings& settings) override {
    std::lock_guard lock(mu);
    tray = settings;
    icon = settings.icon_png;
    tooltip = settings.tooltip;
    for (const desktop::MenuItem& m : settings.menu) {
      labels[m.id] = m.label;
      checked[m.id] = m.checked;
    }
  }
  void SetTrayIcon(const std::string& png) override {
    std::lock_guard lock(mu);
    icon = png;
    // Counts calls, not changes: setting the same icon twice adds two, while the icon from
    // CreateTray adds none.
    ++tray_updates;
  }
  void SetTrayTooltip(const std::string& text) override {
    std::lock_guard lock(mu);
    tooltip = text;
  }
  void SetMenuLabel(int id, const std::string& label) override {
    std::lock_guard lock(mu);
    labels[id] = label;
  }
  void SetMenuChecked(int id, bool on) override {
    std::lock_guard lock(mu);
    checked[id] = on;
  }
  void RefreshMenu() override { record("refresh"); }
  desktop::DialogChoice Question(const std::string& title, const std::string& message,
                                 const std::vector<std::string>& buttons, int default_button) override {
    // Needs at least two buttons, as at() throws otherwise. Buttons Ja and Nee with default 1 end
    // the line in "| Ja,Nee | default 1".
    record("question " + title + " | " + message + " | " + buttons.at(0) + "," + buttons.at(1) + " | default " +
           std::to_string(default_button));
    return answer;
  }
  void ErrorDialog(const std::string& title, const std::string& message) override {
    record("error " + title + " | " + message);
  }
  void SetClipboard(const std::string& text) override {
    std::lock_guard lock(mu);
    clipboard = text;
  }
  Result<void> Open(const std::string& what) override {
    // Recorded before the failure check, so a refused open shows up in the events too.
    record("open " + what);
    if (open_fails) return Fail(Error::Typed(desktop::NoApplication{}, "kan " + what + " niet openen: geen programma"));
    return {};
  }
  void PrintText(const std::string& text) override { record("print " + text); }
  Result<void> RunOnUI(const std::function<void()>& fn) override {
    if (quitting) return Fail(errors::New("afgesloten"));
    // Runs on the calling thread without holding mu, so fn may call the other methods and has
    // finished on return.
    fn();
    return {};
  }

  // What happened, in order.
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  void ClearEvents() {
    std::lock_guard lock(mu);
    events.clear();
  }
  int TrayUpdates() {
    std::lock_guard lock(mu);
    return tray_updates;
  }

  std::mutex mu;
  desktop::AppSettings app;
  desktop::WindowSettings window;
  desktop::TraySettings tray;
  std::string icon, tooltip, clipboard;
  std::map<int, std::string> labels;
  std::map<int, bool> checked;
  int tray_updates = 0;
  bool another_instance = false;
  bool open_fails = false;
  std::atomic<bool> quitting = false;
  desktop::DialogChoice answer = -1;
  std::function<void()> run_body;

 private:
  // Takes mu itself, and std::mutex is not recursive: calling this with mu held would deadlock.
  void record(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> events;
};

// An autostart switch in memory that can be made to fail.
class FakeAutostart final : public desktop::Autostart {
 public:
  [[nodiscard]] Result<bool> Enabled() const override { return on; }
  Result<void> Set(bool want) override {
    // A failed Set leaves the switch at its previous value.
    if (fails) return Fail(errors::New("autostart: write autostart entry: geen toegang"));
    on = want;
    return {};
  }
  bool on = false;
  bool fails = false;
};

}  // namespace qb::test
