/*
 * Puts together the headless host's help texts, in Dutch. Each text is a fixed part followed by
 * one or more option lists that options() lays out in two columns. The options are constants
 * shared by the texts, so a changed wording shows up in each list that names it. The usage lines
 * at the top of a text are written by hand, however, and a new option has to be added there as
 * well. Nothing is printed here: the callers get a string that ends in a newline.
 */
#include "cmd/usage.h"

#include <initializer_list>
#include <string_view>

#include "cmd/service.h"

namespace qb::usage {
namespace {

// An option and what it does; the text's lines are joined by "\n" and
// indented under the first.
struct Option {
  // As shown on screen, with the placeholder of its value or its short form. Both views point at
  // string literals, which live as long as the program.
  std::string_view flag;
  // Lines are broken by hand, as options() does not wrap: 58 characters fill a line to 80 columns.
  // A "\n" at the end would add a line of blanks.
  std::string_view text;
};

// Part of every command's list.
constexpr Option kConfig{"--config PAD",
                         "het configuratiebestand (standaard config.json naast het\n"
                         "programma als dat er staat, anders in de gegevensmap)"};
constexpr Option kHelp{"--help, -h", "toont deze hulp"};
// Listed in Agent() only, as it belongs to no command.
constexpr Option kVersion{"--version", "toont de versie"};
constexpr Option kServer{"--server URL", "het adres van de printserver; voorstel: het opgeslagen\nadres"};
constexpr Option kEmail{"--email ADRES", "het e-mailadres van het account; voorstel: het\nopgeslagen adres"};
// Tells which other options are needed once nothing can be asked, so it has to change along with
// login's own rules.
constexpr Option kPasswordStdin{"--password-stdin",
                                "leest het wachtwoord als enige regel van de\n"
                                "standaardinvoer en vraagt niets: dan is --email nodig,\n"
                                "--server als er geen adres is opgeslagen, en --team\n"
                                "voor een account in meerdere teams"};
constexpr Option kTeam{"--team ID",
                       "het team waarvoor deze computer print, voor een account\n"
                       "in meerdere teams; login noemt bij elk team zijn\n"
                       "--team-nummer"};
constexpr Option kDevice{"--device NAAM",
                         "de naam van deze computer bij de printserver; voorstel: de\n"
                         "opgeslagen naam, anders de computernaam"};

// The column where an option's text begins.
constexpr std::size_t kTextColumn = 22;

// The options appear in the order of the list, one after another without blank lines.
std::string options(std::initializer_list<Option> list) {
  std::string out;
  for (const Option& o : list) {
    std::string line = "  " + std::string(o.flag);
    // "  --password-stdin" is 18 long and gets 4 spaces, "  --help, -h" is 12 and gets 10. A flag
    // that reaches the column gets a single space, and its first line then starts further right
    // than the ones below it. Comparing first keeps the unsigned subtraction from wrapping.
    line.append(line.size() < kTextColumn ? kTextColumn - line.size() : 1, ' ');
    for (const char c : o.text) {
      line += c;
      // The next line of the text starts under the first, not at the margin.
      if (c == '\n') line.append(kTextColumn, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

// service::Help() stands in the middle of the command list, so its text has to end in a newline,
// or the COMMANDO line would run on behind it. Login's options form a second list, which does not
// repeat --config and --help from the first.
std::string Agent() {
  return std::string(
             "Gebruik:\n"
             "  quillbark-agent [--config PAD]   start de agent zonder venster, tot Ctrl+C\n"
             "  quillbark-agent login [--config PAD] [--server URL] [--email ADRES]\n"
             "                  [--password-stdin] [--team ID] [--device NAAM]\n"
             "                                   meldt deze computer aan bij de printserver\n"
             "  quillbark-agent logout [--config PAD]\n"
             "                                   meldt deze computer af\n"
             "  quillbark-agent status [--config PAD]\n"
             "                                   toont de toestand van de draaiende agent\n"
             "  quillbark-agent diagnose [--config PAD]\n"
             "                                   een rapport voor de helpdesk (zonder token)\n") +
         service::Help() +
         "  quillbark-agent COMMANDO --help  de hulp bij een commando\n"
         "\n"
         "Draait er al een agent op het adres van het venster, dan gaan login en\n"
         "logout via die agent.\n"
         "\n"
         "Opties:\n" +
         options({kConfig, kVersion, kHelp}) +
         "\n"
         "Opties van login (wat ze openlaten, vraagt login):\n" +
         options({kServer, kEmail, kPasswordStdin, kTeam, kDevice});
}

// Lists every option but --version. The usage lines name the same ones by hand, leaving out
// --help.
std::string Login() {
  return "Gebruik: quillbark-agent login [--config PAD] [--server URL] [--email ADRES]\n"
         "                               [--password-stdin] [--team ID] [--device NAAM]\n"
         "\n"
         "Meldt deze computer aan bij de printserver. Wat de opties openlaten, wordt\n"
         "gevraagd (het wachtwoord zonder het te tonen); een leeg antwoord kiest wat\n"
         "tussen [ ] staat. Draait er al een agent op het adres van het venster, dan\n"
         "gaat de aanmelding via die agent; anders komt ze in het configuratiebestand\n"
         "en start je daarna de agent.\n"
         "\n"
         "Opties:\n" +
         options({kConfig, kServer, kEmail, kPasswordStdin, kTeam, kDevice, kHelp});
}

// Takes no server or account options: the sign-out concerns the sign-in that is already stored.
std::string Logout() {
  return "Gebruik: quillbark-agent logout [--config PAD]\n"
         "\n"
         "Meldt deze computer af bij de printserver en vergeet het token. Draait er al\n"
         "een agent op het adres van het venster, dan gaat de afmelding via die agent.\n"
         "\n"
         "Opties:\n" +
         options({kConfig, kHelp});
}

// The enumeration follows the order in which show() in status_command.cpp writes its lines; keep
// the two in step. StatusCommand builds this text on every run, as it hands it to ConfigOption
// before the flags are read.
std::string Status() {
  return "Gebruik: quillbark-agent status [--config PAD]\n"
         "\n"
         "Toont de toestand van de agent die op het adres van het venster antwoordt:\n"
         "ingelogd of niet, de verbinding, team, apparaat, server, de printers met hun\n"
         "ID, toestand en wachtende jobs, en de laatste prints. Eindigt met 1 als er\n"
         "geen agent antwoordt.\n"
         "\n"
         "Opties:\n" +
         options({kConfig, kHelp});
}

// The words "zonder token of wachtwoord" are a promise to the user, as is the same note in
// Agent(): whatever is added to the report has to keep to it.
std::string Diagnose() {
  return "Gebruik: quillbark-agent diagnose [--config PAD]\n"
         "\n"
         "Schrijft een rapport voor de helpdesk: versies, mappen en bestanden, de\n"
         "aanmelding (zonder token of wachtwoord), de printers, de laatste prints en\n"
         "de laatste regels van het agentlog. Van de draaiende agent als die op het\n"
         "adres van het venster antwoordt, anders uit de bestanden.\n"
         "\n"
         "Opties:\n" +
         options({kConfig, kHelp});
}

}  // namespace qb::usage
