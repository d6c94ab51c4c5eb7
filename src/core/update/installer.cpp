/*
 * Takes an accepted offer to a started installer. InstallUpdate downloads into memory, checks the
 * bytes, writes them to the folder, waits until the host is idle, notes the attempt and only then
 * calls the host's run. The attempt.json in that folder is the memory between runs: it stops a
 * second try on the same day, and LastAttemptFailed reads it to tell whether the version that runs
 * is still the older one.
 */
#include "core/update/installer.h"

#include <chrono>

#include "base/format.h"
#include "base/json.h"
#include "base/os.h"
#include "base/text.h"
#include "core/api/http_transport.h"
#include "core/logging/log.h"
#include "core/update/signature.h"

namespace qb::update {
namespace {

constexpr Duration kDownloadTimeout = std::chrono::minutes(10);

Error refusal(std::string text) { return Error::Typed(Refusal{}, "update geweigerd: " + std::move(text)); }

std::filesystem::path attemptFile(const std::string& folder) { return os::Path(folder) / "attempt.json"; }

struct Attempt {
  std::string version;
  std::string date;  // local, as "2027-01-03"
};

// Without a file both fields stay empty, which matches no version that CheckFeed lets through, so
// the first attempt goes ahead.
Attempt lastAttempt(const std::string& folder) {
  Attempt a;
  if (auto text = os::ReadFile(attemptFile(folder))) {
    (void)json::Decode(*text, [&a](json::Reader& r) { r.Text("version", a.version).Text("date", a.date); });
  }
  return a;
}

std::string localDate() {
  const LocalTime t = ToLocalTime(std::chrono::system_clock::now());
  return Sprintf("%04d-%02d-%02d", t.year, t.month, t.day);
}

// The names that Windows keeps for its devices, whatever follows them.
bool deviceName(std::string_view name) {
  // Only the text before the first dot counts, so "con.msi" is caught as "con".
  const std::string stem = AsciiLower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  // Matches com1 to com9 and lpt1 to lpt9; "com0" and "com10" are ordinary names.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string InstallerCommand(std::string_view system_folder, std::string_view path, std::string_view log) {
  // Only the MSI branch uses log. The paths are quoted because they may hold spaces.
  if (AsciiLower(path).ends_with(".msi")) {
    return Sprintf("\"%s\\msiexec.exe\" /i \"%s\" /qn /norestart /l*v \"%s\"", system_folder, path, log);
  }
  return Sprintf("\"%s\" /S /SERVICE", path);
}

Result<std::string> InstallerName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string name(url.substr(url.rfind('/') + 1));
  const std::string lower = AsciiLower(name);
  bool plain = !name.empty() && name.front() != '.';
  // The name is joined to the folder and later stands between quotes in a command line, so
  // separators, colons, quotes and spaces are all kept out.
  for (const char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_');
  }
  if (!plain || deviceName(name) || !(lower.ends_with(".msi") || lower.ends_with(".exe"))) {
    return Fail(refusal(Sprintf("de download %q is geen .msi of .exe", RedactURL(url))));
  }
  return name;
}

Result<void> InstallUpdate(const Context& ctx, const Offer& offer, const InstallOptions& options) {
  // Taken once and used for both the test and the note. An attempt that waits past midnight is
  // noted under the day it began, so the new day still has its own try.
  const std::string today = options.today ? options.today() : localDate();
  if (const Attempt last = lastAttempt(options.folder); last.version == offer.Version && last.date == today) return {};
  // Settled before the request, so an address without a usable name costs no download.
  auto name = InstallerName(offer.URL);
  if (!name) return Fail(name.error());
  http::Request req{
      .method = "GET", .url = offer.URL, .headers = {}, .body = std::nullopt, .timeout = kDownloadTimeout};
  auto resp = http::Send(*options.transport, ctx, req);
  if (!resp) return Fail(Errorf("update %s niet gedownload: %w", offer.Version, resp.error()));
  if (resp->status != 200) {
    return Fail(
        Errorf("update %s niet gedownload: %s antwoordde HTTP %d", offer.Version, RedactURL(offer.URL), resp->status));
  }
  // A body that is too large is refused before it is hashed; one that is too small is left to
  // CheckDownload.
  if (static_cast<std::int64_t>(resp->body.size()) > offer.Size) {
    return Fail(
        refusal(Sprintf("de download van versie %s is groter dan de %d bytes van de feed", offer.Version, offer.Size)));
  }
  auto sha = Sha256Hex(resp->body);
  if (!sha) return Fail(sha.error());
  if (auto checked = CheckDownload(offer, static_cast<std::int64_t>(resp->body.size()), *sha); !checked) {
    return Fail(checked.error());
  }
  const auto folder = os::Path(options.folder);
  if (auto made = os::CreateDirs(folder); !made) return Fail(made.error());
  const std::string path = os::PathText(folder / *name);
  if (auto written = os::WriteFileSynced(folder / *name, resp->body, os::FileProtection::kMachineOnly); !written)
    return Fail(written.error());
  // Not while a job prints or waits: the installer stops the service.
  while (options.idle && !options.idle()) {
    // Leaving here notes no attempt, so the same version may be tried again today. The download
    // stays in the folder and is fetched anew then.
    if (ctx.Wait(options.idle_poll)) return {};
  }
  // Noted before the start, because the installer stops this very service and nothing after run is
  // sure to happen. A start that fails therefore uses up the day's attempt as well, and without a
  // note nothing is started.
  json::Value attempt = json::Value::object();
  attempt["version"] = offer.Version;
  attempt["date"] = today;
  if (auto noted =
          os::WriteFileSynced(attemptFile(options.folder), json::Compact(attempt), os::FileProtection::kMachineOnly);
      !noted) {
    return Fail(noted.error());
  }
  // LastAttemptFailed builds this name again from the noted version, so the two must change
  // together.
  const std::string log = os::PathText(folder / ("install-" + offer.Version + ".log"));
  Logf("update naar %s wordt geïnstalleerd: %s (log %s)", offer.Version, path, log);
  // The hash goes along so that run can check the file again after the wait.
  if (auto started = options.run(path, log, offer.SHA256); !started) {
    return Fail(Errorf("update %s niet gestart: %w", offer.Version, started.error()));
  }
  return {};
}

std::string LastAttemptFailed(const std::string& folder, const std::string& running) {
  const Attempt last = lastAttempt(folder);
  if (last.version.empty()) return "";
  const auto newer = CompareVersions(last.version, running);
  // With 1.4.0 noted, a running 1.3.0 gives the line below, and a running 1.4.0 or later gives an
  // empty text. So does a noted version that cannot be compared.
  if (!newer || *newer <= 0) return "";
  return Sprintf("update naar %s is niet gelukt; versie %s draait nog (installatielog: %s)", last.version, running,
                 os::PathText(os::Path(folder) / ("install-" + last.version + ".log")));
}

}  // namespace qb::update
