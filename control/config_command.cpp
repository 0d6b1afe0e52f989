#include "config_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command_usage.h"
#include "config_file.h"
#include "film_options.h"
#include "folder_owner.h"
#include "palisandervox.h"
#include "printer.h"
#include "service_control.h"
#include "shown_text.h"

namespace velmora {
namespace {

constexpr char kUsage[] =
    "usage: velmora config [--config-dir DIR] show [--json]\n"
    "       velmora config [--config-dir DIR] map AE PRINTER [--force]\n"
    "       velmora config [--config-dir DIR] unmap AE\n"
    "       velmora config [--config-dir DIR] port N\n"
    "       velmora config [--config-dir DIR] film AE as-requested|printer-defaults\n"
    "  show:  the port, each called AE title with its printer and how its films are printed\n"
    "  map:   send the films of called AE title AE to PRINTER (one of `velmora printers`;\n"
    "         --force takes a printer the machine does not list, e.g. while CUPS is down)\n"
    "  unmap: remove the mapping of AE (the first mapping stays)\n"
    "  port:  the TCP port to listen on, 1 to 65535\n"
    "  film:  print the films of AE as the modality asks (copies, orientation, film size,\n"
    "         magnification, densities, polarity) or with the printer's defaults\n";

int Usage(const std::string& why = {}) { return ShowUsage(kUsage, false, why); }

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }
std::string Title(const PrinterEntry& e) { return Field(e.aeTitle, sizeof e.aeTitle); }
std::string Printer(const PrinterEntry& e) { return Field(e.printerName, sizeof e.printerName); }

// The file into the table (made with the defaults when missing); false,
// said, when there is none to edit.
bool Load() {
    const ConfigLoadReport loaded = LoadConfigFile();
    for (const auto& notice : loaded.notices) Tell(notice);
    return loaded.loaded;
}

std::optional<int> IndexOf(const PrinterTable& t, const std::string& title) {
    for (int i = 0; i < std::clamp(t.entryCount, 0, kMaxPrinterEntries); ++i)
        if (Title(t.entries[i]) == title) return i;
    return std::nullopt;
}

// A running service is told by its port being held; it takes a change when reloaded.
void SavedAndTellReload(const std::string& what, const std::string& runningPort) {
    std::printf("%s\n", what.c_str());
    if (PortHeld(runningPort))
        std::printf("a service is listening on port %s: run \"systemctl reload velmora\" (or send it SIGHUP) "
                    "so that it takes the change\n",
                    runningPort.c_str());
}

int Save(const PrinterTable& image, const std::string& what, const std::string& runningPort) {
    std::string error;
    if (!WriteConfigImage(image, error)) return Refuse("the configuration is unchanged: " + error);
    SavedAndTellReload(what + " (" + GetConfigFilePath() + ")", runningPort);
    return 0;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Shows the file as it is: a damaged file is reported, never rewritten.
int Show(bool json) {
    const ConfigFileContent content = ReadConfigFile();
    if (!content.image && !content.missing)
        return Refuse("the configuration cannot be used: " + content.problem);
    if (content.missing) Tell(content.problem + ": the defaults, which the service starts with");
    const FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) Tell(notice);
    const PrinterTable t = content.image ? *content.image : DefaultConfigImage();
    const int used = std::clamp(t.entryCount, 0, kMaxPrinterEntries);
    const auto asRequested = [&](const std::string& title) {
        const auto choice = film.options.asRequested.find(title);
        return choice != film.options.asRequested.end() && choice->second;
    };
    if (json) {
        std::printf("{\"configuration\": %s, \"port\": %s, \"mappings\": [", Json(GetConfigFilePath()).c_str(),
                    Json(Field(t.portText, sizeof t.portText)).c_str());
        for (int i = 0; i < used; ++i) {
            const std::string title = Title(t.entries[i]);
            std::printf("%s{\"aeTitle\": %s, \"printer\": %s, \"films\": \"%s\"}", i ? ", " : "", Json(title).c_str(),
                        Json(Printer(t.entries[i])).c_str(), asRequested(title) ? "as-requested" : "printer-defaults");
        }
        std::printf("], \"maxCopies\": %d}\n", film.options.maxCopies);
        return 0;
    }
    std::printf("configuration %s\nport %s\n", ShownText(GetConfigFilePath(), 1000).c_str(),
                ShownText(Field(t.portText, sizeof t.portText)).c_str());
    for (int i = 0; i < used; ++i) {
        const std::string title = Title(t.entries[i]);
        std::printf("AE %-15s -> printer \"%s\", films %s\n", ShownText(title).c_str(), ShownText(Printer(t.entries[i])).c_str(),
                    asRequested(title) ? "as requested" : "with printer defaults");
    }
    std::printf("copies at most %d\n", film.options.maxCopies);
    return 0;
}

// The rules of the settings dialog and of AddPrinterX, each refusal said.
// A called AE title ends at its first blank, so a title with a blank or a
// control character could never be called.
int Map(const std::string& title, const std::string& printer, bool force) {
    if (title.empty()) return Refuse("the AE title is empty");
    if (title.size() > size_t(kMaxAeTitleLength))
        return Refuse("the AE title \"" + title + "\" has " + std::to_string(title.size()) + " characters; at most 15");
    if (std::any_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f; }))
        return Refuse("the AE title \"" + title + "\" holds a blank, a backslash or a control character, which no peer can call");
    if (printer.size() > size_t(kMaxPrinterNameLength))
        return Refuse("the printer name has " + std::to_string(printer.size()) + " characters; at most 90");
    if (printer.empty()) return Refuse("the printer name is empty");
    if (!Load()) return 1;
    const std::string runningPort = PortText();
    const PrinterTable& t = *GetPrinterInfoList();
    if (const auto index = IndexOf(t, title))
        return Refuse("the AE title " + title + " is mapped already, to \"" + Printer(t.entries[*index]) +
                      "\"; unmap it first");
    if (t.entryCount >= kMaxPrinterEntries) return Refuse("the table holds five mappings already; unmap one first");
    if (!force) {
        const vx::PrinterList printers = vx::ListPrinters();
        if (std::find(printers.names.begin(), printers.names.end(), printer) == printers.names.end())
            return Refuse(printers.cupsReachable
                              ? "this machine has no printer \"" + printer +
                                    "\" (\"velmora printers\" lists them); --force maps it all the same"
                              : "CUPS could not be asked for its printers, and \"" + printer +
                                    "\" is not the built-in printer; --force maps it all the same");
    }
    if (AddPrinterX(title.c_str(), printer.c_str()) != 1) return Refuse("the mapping was refused");
    return Save(t, "films called " + title + " go to printer \"" + printer + "\"", runningPort);
}

int Unmap(const std::string& title) {
    if (!Load()) return 1;
    const PrinterTable& t = *GetPrinterInfoList();
    const auto index = IndexOf(t, title);
    if (!index) return Refuse("no mapping has the AE title \"" + title + "\"");
    if (*index == 0) return Refuse("the first mapping (" + title + ") cannot be removed, as in the settings dialog");
    return Save(WithoutEntry(t, *index), "the mapping of " + title + " is removed", PortText());
}

int Port(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const int port = digits ? std::stoi(text) : 0;
    if (port < 1 || port > 65535) return Refuse("a port is a number from 1 to 65535, not \"" + text + "\"");
    if (!Load()) return 1;
    const std::string runningPort = PortText();
    PrinterTable image = *GetPrinterInfoList();
    PutPortText(image, std::to_string(port));
    return Save(image, "the service listens on port " + std::to_string(port), runningPort);
}

int Film(const std::string& title, const std::string& choice) {
    if (title.empty() || title.size() > size_t(kMaxAeTitleLength)) return Refuse("an AE title has 1 to 15 characters");
    if (choice != "as-requested" && choice != "printer-defaults") return Usage();
    if (!Load()) return 1;
    if (!IndexOf(*GetPrinterInfoList(), title))
        return Refuse("no mapping has the AE title \"" + title + "\"; map it first (velmora config map)");
    FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) Tell(notice);
    film.options.asRequested[title] = choice == "as-requested";
    std::string error;
    if (!WriteFilmOptions(film.options, error)) return Refuse("cannot write " + FilmOptionsPath() + ": " + error);
    SavedAndTellReload("films of " + title + " are printed " +
                           (choice == "as-requested" ? "as requested" : "with printer defaults"),
                       PortText());
    return 0;
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& arguments) {
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    std::vector<std::string> words = TakeConfigDirectory(arguments);
    if (const auto unknown = UnknownOption(words, {"--json", "--force"})) return Usage("unknown option \"" + *unknown + "\"");
    if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
    const auto flag = [&](const char* name) {
        const auto found = std::find(words.begin(), words.end(), name);
        if (found == words.end()) return false;
        words.erase(found);
        return true;
    };
    const bool json = flag("--json"), force = flag("--force");
    const std::string verb = words.empty() ? std::string() : words[0];
    if (verb == "show" && words.size() == 1 && !force) return Show(json);
    if (json) return Usage();
    if (verb == "map" && words.size() == 3) return Map(words[1], words[2], force);
    if (force) return Usage();
    if (verb == "unmap" && words.size() == 2) return Unmap(words[1]);
    if (verb == "port" && words.size() == 2) return Port(words[1]);
    if (verb == "film" && words.size() == 3) return Film(words[1], words[2]);
    return Usage();
}

}  // namespace velmora
