/*
 * Carries out one `velmora config` command and gives its exit code: 0 when done, 1 when refused, 2
 * when the usage is pointed to. RunConfigCommand takes the options off the words, checks who is
 * asking and picks a handler by the verb and the number of words. A handler that changes something
 * checks its words, edits settings in memory, has the file written and ends in SavedAndTellReload,
 * as a running service takes nothing until it is reloaded. The printer table is shared state that
 * Load fills, so handlers load it before they look up a title; film and access options travel as
 * values instead.
 */
#include "config_command.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdio>
#include <cstring>
#include <optional>

#include <netdb.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "access_options.h"
#include "command_usage.h"
#include "config_file.h"
#include "control_socket.h"
#include "film_options.h"
#include "folder_owner.h"
#include "palisandervox.h"
#include "printer.h"
#include "service_control.h"
#include "shown_text.h"
#include "tls_socket.h"
#include "web_password.h"

namespace velmora {
namespace {

// The first line serves a second purpose: ShowUsage cuts the command's name out of it for its
// hint, from behind the first blank up to " [". Here that gives "velmora config", so the hint
// reads "Try 'velmora config --help' for more information." A first line of another shape would
// spoil it.
constexpr char kUsage[] =
    "usage: velmora config [--config-dir DIR] show [--json]\n"
    "       velmora config [--config-dir DIR] map AE PRINTER [--force]\n"
    "       velmora config [--config-dir DIR] unmap AE\n"
    "       velmora config [--config-dir DIR] port N\n"
    "       velmora config [--config-dir DIR] film AE as-requested|printer-defaults\n"
    "       velmora config [--config-dir DIR] annotations AE default|ID=N...\n"
    "       velmora config [--config-dir DIR] keep-films DAYS MIB\n"
    "       velmora config [--config-dir DIR] allow AE CALLER... | deny AE CALLER [--open]\n"
    "       velmora config [--config-dir DIR] listen ADDRESS|all\n"
    "       velmora config [--config-dir DIR] tls [--port P] [--cert FILE --key FILE] [--ca FILE|none] | tls off\n"
    "       velmora config [--config-dir DIR] plain on|off\n"
    "       velmora config [--config-dir DIR] web PORT [ADDRESS] | web off\n"
    "       velmora config [--config-dir DIR] web-password | web-password off\n"
    "       velmora config [--config-dir DIR] web-name NAME... | web-name off\n"
    "  show:  the port, each called AE title with its printer and how its films are printed\n"
    "  map:   send the films of called AE title AE to PRINTER (one of `velmora printers`;\n"
    "         --force takes a printer the machine does not list, e.g. while CUPS is down)\n"
    "  unmap: remove the mapping of AE (the first mapping stays)\n"
    "  port:  the TCP port to listen on, 1 to 65535\n"
    "  film:  print the films of AE as the modality asks (copies, orientation, film size,\n"
    "         magnification, densities, polarity) or with the printer's defaults\n"
    "  annotations: the Annotation Display Format IDs the film boxes of AE take, each with its\n"
    "         number of texts (ID=N, N from 1 to 16) printed along the film's top and bottom\n"
    "         edges; default: the IDs 1 to 6, that many texts\n"
    "  keep-films: keep each film's document for a reprint DAYS days (1 to 3650) within MIB MiB\n"
    "         (1 to 1048576), whichever ends first; the oldest go first (default: 30 1024)\n"
    "  allow: only these callers may use called AE title AE: calling AE titles, addresses or\n"
    "         ADDRESS/BITS (IPv4 or IPv6); when both kinds are listed a peer needs both. An AE\n"
    "         title without callers is open to everyone\n"
    "  deny:  take a caller off the list of AE; the last one only with --open, which opens AE\n"
    "         to everyone\n"
    "  listen: the address to listen on (all: every address, IPv6 and IPv4)\n"
    "  tls:   DICOM TLS (TLS 1.2 and 1.3, BCP 195 ciphers) on port P (default 2762) with the\n"
    "         certificate and key (PEM; files in the configuration folder unless absolute);\n"
    "         without them a self-signed certificate is made for a first try. --ca FILE asks\n"
    "         every client for a certificate these CAs verify (mutual TLS). tls off: no TLS\n"
    "  plain: off serves DICOM TLS only, on the plain port as well\n"
    "  web:   the status page on PORT of ADDRESS (default 127.0.0.1, this machine only); on another\n"
    "         address only with DICOM TLS set up, whose certificate the page is served with, and a\n"
    "         password set: the page asks for it there\n"
    "  web-password: the password of the page's actions (reprint, retry, discard), read from\n"
    "         standard input and stored hashed (PBKDF2-SHA256); off removes it (no actions)\n"
    "  web-name: the names (a DNS alias of this machine) the page also answers under, besides\n"
    "         localhost, the machine's own names and its numeric addresses; off: those only\n";

// For words the command cannot take: exit code 2, where Refuse gives 1 for a request that is
// understood but turned down.
int Usage(const std::string& why = {}) { return ShowUsage(kUsage, false, why); }


// The file into the table (made with the defaults when missing); false,
// said, when there is none to edit.
bool Load() {
    // The table is filled in place and not returned: callers reach it through GetPrinterInfoList
    // and PortText, so both are read after this call.
    const ConfigLoadReport loaded = LoadConfigFile();
    for (const auto& notice : loaded.notices) Tell(notice);
    return loaded.loaded;
}


// A running service is asked, never connected to (a connection would be a
// line in its log): its control socket answers (and logs the change), or,
// for a service without one, a bind of its port fails as in use. It takes
// a change when reloaded.
void SavedAndTellReload(const std::string& what, const std::string& runningPort, const std::string& tlsPort = {}) {
    // Said first, as the file is already written when this runs: whatever the search for a service
    // finds, the change itself stands.
    std::printf("%s\n", what.c_str());
    // One question does two jobs: the service puts the change into its log, and its answer shows
    // that it runs.
    if (AskService(ControlSocketPath(ConfigDirectory()), "note configuration changed: " + what)) {
        std::printf("the service of %s is running: run \"systemctl reload velmora\" (or send it SIGHUP) so that it "
                    "takes the change\n",
                    ConfigDirectory().c_str());
        // With an answer there is no need to try the ports, and the operator is told about the
        // reload only once.
        return;
    }
    // A service that serves DICOM TLS only is found by its TLS port.
    const std::string held = PortHeld(runningPort) ? runningPort : !tlsPort.empty() && PortHeld(tlsPort) ? tlsPort : "";
    // No port held means no service was found: nothing is added, and the next start reads the new
    // file anyway.
    if (!held.empty())
        std::printf("a service is listening on port %s: run \"systemctl reload velmora\" (or send it SIGHUP) "
                    "so that it takes the change\n",
                    held.c_str());
}

// `runningPort` is the port from before the change. A service that has not been reloaded still
// holds that one, so looking for it on a new port would miss it.
int Save(const PrinterTable& image, const std::string& what, const std::string& runningPort) {
    // `error` is filled by the write and becomes the second half of the refusal, so the operator
    // learns both that nothing changed and why.
    std::string error;
    if (!WriteConfigImage(image, error)) return Refuse("the configuration is unchanged: " + error);
    SavedAndTellReload(what + " (" + GetConfigFilePath() + ")", runningPort);
    return 0;
}

// Shows the file as it is: a damaged file is reported, never rewritten.
// A port in JSON: a number, as it is one (text only where the file holds no number).
std::string JsonPort(const std::string& port) {
    // The limit of five characters comes before the conversion, so that std::stoi meets at most
    // 99999 and cannot overflow; the range of a port is not checked here.
    const bool number = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Going through the number drops leading zeros, which JSON forbids: "00104" is written as 104,
    // while "104a" or an empty text becomes a JSON string.
    return number ? std::to_string(std::stoi(port)) : Json(port);
}

// Reads with ReadConfigFile rather than Load, since Load makes a missing file and a look at the
// settings should change nothing.
int Show(bool json) {
    const ConfigFileContent content = ReadConfigFile();
    // Three cases are told apart: an image to show, a missing file (the defaults are shown), and a
    // file that is there but gives no image, which ends here.
    if (!content.image && !content.missing)
        return Refuse("the configuration cannot be used: " + content.problem);
    // Notices go to standard error through Tell, so that standard output holds nothing but the
    // JSON or the listing, even when there is something to complain about.
    if (content.missing) Tell(content.problem + ": the defaults, which the service starts with");
    const FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) Tell(notice);
    const AccessOptionsReport accessRead = ReadAccessOptions();
    for (const auto& notice : accessRead.notices) Tell(notice);
    // Only a warning: the settings that could be read are still shown, which helps in mending the
    // file.
    if (!accessRead.usable) Tell("the service does not start until " + AccessOptionsPath() + " is mended");
    const AccessOptions& access = accessRead.options;
    // A title without a list gives an empty vector, which the listing below prints as "anyone" and
    // the JSON as an empty array.
    const auto callers = [&](const std::string& title) {
        const auto list = access.allowed.find(title);
        return list == access.allowed.end() ? std::vector<std::string>{} : list->second;
    };
    // Without an image the file is known to be missing at this point, so the defaults stand in for
    // it.
    const PrinterTable t = content.image ? *content.image : DefaultConfigImage();
    const int used = EntryCount(t);
    // A title with no entry counts as false, so it is shown as printing with the printer's
    // defaults, just as one set to that expressly.
    const auto asRequested = [&](const std::string& title) {
        const auto choice = film.options.asRequested.find(title);
        return choice != film.options.asRequested.end() && choice->second;
    };
    // The fallback spells out what `annotations AE default` stands for: the IDs 1 to 6, each
    // taking as many texts as its number.
    const auto annotationFormats = [&](const std::string& title) {
        const auto formats = film.options.annotationFormats.find(title);
        return formats == film.options.annotationFormats.end() ? std::string("1=1 2=2 3=3 4=4 5=5 6=6") : formats->second;
    };
    // The object is printed piece by piece. Texts go through Json, which brings its own quotes, so
    // those places in the formats have none; numbers and the fixed words are written directly.
    if (json) {
        std::printf("{\"configuration\": %s, \"port\": %s, \"mappings\": [", Json(GetConfigFilePath()).c_str(),
                    JsonPort(FieldText(t.portText, sizeof t.portText)).c_str());
        for (int i = 0; i < used; ++i) {
            const std::string title = EntryTitle(t.entries[i]);
            std::string allowed;
            for (const std::string& caller : callers(title)) allowed += (allowed.empty() ? "" : ", ") + Json(caller);
            std::printf("%s{\"aeTitle\": %s, \"printer\": %s, \"films\": \"%s\", \"annotationFormats\": %s, "
                        "\"allowedCallers\": [%s]}",
                        i ? ", " : "", Json(title).c_str(), Json(EntryPrinter(t.entries[i])).c_str(),
                        asRequested(title) ? "as-requested" : "printer-defaults", Json(annotationFormats(title)).c_str(),
                        allowed.c_str());
        }
        // Ends with the opened "tls" member; its value follows from one of the two branches below.
        // An empty listen address is written as "all", the word the `listen` command takes for it.
        std::printf("], \"maxCopies\": %d, \"keepFilms\": {\"days\": %d, \"mebibytes\": %d}, \"listen\": %s, \"plainPort\": %s, \"maxPerPeer\": %d, \"tls\": ",
                    film.options.maxCopies, film.options.keptDays, film.options.keptMebibytes, Json(access.listen.empty() ? "all" : access.listen).c_str(),
                    access.plainPort ? "true" : "false", access.maxPerPeer);
        // The port alone decides whether TLS is on. `tls off` clears just the port, so certificate
        // names may still be set here and are left out.
        if (access.tlsPort.empty()) {
            std::printf("null");
        } else {
            // The paths are shown as resolved against the configuration folder. The temporaries
            // behind the c_str() calls live until the whole printf statement ends, so the pointers
            // stay good for the call.
            std::printf("{\"port\": %s, \"certificate\": %s, \"key\": %s, \"ca\": %s}", JsonPort(access.tlsPort).c_str(),
                        Json(BesideConfiguration(access.tlsCertificate)).c_str(), Json(BesideConfiguration(access.tlsKey)).c_str(),
                        access.tlsCa.empty() ? "null" : Json(BesideConfiguration(access.tlsCa)).c_str());
        }
        // The password's hash is never shown: only whether there is one.
        if (access.webPort.empty()) {
            // Both branches also close the outer object, here after null and below with the second
            // of the two braces.
            std::printf(", \"web\": null}\n");
        } else {
            std::string names;
            for (const std::string& name : access.webNames) names += (names.empty() ? "" : ", ") + Json(name);
            std::printf(", \"web\": {\"port\": %s, \"address\": %s, \"password\": %s, \"names\": [%s]}}\n",
                        JsonPort(access.webPort).c_str(), Json(access.webListen).c_str(), access.webPassword.empty() ? "false" : "true",
                        names.c_str());
        }
        return 0;
    }
    // From here on the listing for people. Texts from the files pass through ShownText before they
    // reach the terminal, where the JSON branch used Json.
    std::printf("configuration %s\nport %s\n", ShownText(GetConfigFilePath(), 1000).c_str(),
                ShownText(FieldText(t.portText, sizeof t.portText)).c_str());
    for (int i = 0; i < used; ++i) {
        const std::string title = EntryTitle(t.entries[i]);
        // Each caller is added with a blank before it, and the printing below steps over the first
        // one with + 1: " CT01 CT02" is shown as "CT01 CT02".
        std::string allowed;
        for (const std::string& caller : callers(title)) allowed += " " + ShownText(caller, 64);
        std::printf("AE %-15s -> printer \"%s\", films %s, annotations %s, callers: %s\n", ShownText(title).c_str(),
                    ShownText(EntryPrinter(t.entries[i])).c_str(), asRequested(title) ? "as requested" : "with printer defaults",
                    annotationFormats(title).c_str(), allowed.empty() ? "anyone" : allowed.c_str() + 1);
    }
    std::printf("copies at most %d\nfilms kept for a reprint %d days within %d MiB\n", film.options.maxCopies,
                film.options.keptDays, film.options.keptMebibytes);
    std::printf("listen %s%s, at most %d connections per address\n",
                access.listen.empty() ? "on every address (IPv6 and IPv4)" : ("on " + ShownText(access.listen)).c_str(),
                access.plainPort ? "" : ", plain port off", access.maxPerPeer);
    // As in the JSON, an empty port means off, whatever certificate names are still in the file.
    if (access.tlsPort.empty()) {
        std::printf("DICOM TLS off\n");
    } else {
        std::printf("DICOM TLS port %s, certificate %s, key %s, %s\n", ShownText(access.tlsPort).c_str(),
                    ShownText(BesideConfiguration(access.tlsCertificate), 1000).c_str(),
                    ShownText(BesideConfiguration(access.tlsKey), 1000).c_str(),
                    access.tlsCa.empty() ? "no client certificates asked"
                                         : ("clients verified by " + ShownText(BesideConfiguration(access.tlsCa), 1000)).c_str());
    }
    if (access.webPort.empty()) {
        std::printf("status page off\n");
    } else {
        // The names keep their leading blank here, since they follow the word "and": "this
        // machine's names and print.example.org". Without names both parts are empty.
        std::string names;
        for (const std::string& name : access.webNames) names += " " + ShownText(name);
        std::printf("status page on port %s of %s, %s, answering under this machine's names%s%s\n",
                    ShownText(access.webPort).c_str(), ShownText(access.webListen).c_str(),
                    access.webPassword.empty() ? "no password (no actions)" : "password set", names.empty() ? "" : " and",
                    names.c_str());
    }
    return 0;
}

// The rules of the settings dialog and of AddPrinterX, each refusal said.
// A called AE title ends at its first blank, so a title with a blank or a
// control character could never be called.
int Map(const std::string& title, const std::string& printer, bool force) {
    // The words are checked before Load, so a mistyped command neither reads nor creates the
    // configuration file.
    if (title.empty()) return Refuse("the AE title is empty");
    if (title.size() > size_t(kMaxAeTitleLength))
        return Refuse("the AE title \"" + title + "\" has " + std::to_string(title.size()) + " characters; at most 15");
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // below the blank and be refused as control characters.
    if (std::any_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f; }))
        return Refuse("the AE title \"" + title + "\" holds a blank, a backslash or a control character, which no peer can call");
    if (printer.size() > size_t(kMaxPrinterNameLength))
        return Refuse("the printer name has " + std::to_string(printer.size()) + " characters; at most 90");
    if (printer.empty()) return Refuse("the printer name is empty");
    if (!Load()) return 1;
    const std::string runningPort = PortText();
    // A reference, not a copy: AddPrinterX adds to this table, and the Save at the end writes it
    // with the new mapping in it.
    const PrinterTable& t = *GetPrinterInfoList();
    // The test asks whether there is an index, not whether it is nonzero: the first mapping has
    // index 0 and must be found too.
    if (const auto index = IndexOf(t, title))
        return Refuse("the AE title " + title + " is mapped already, to \"" + EntryPrinter(t.entries[*index]) +
                      "\"; unmap it first");
    // Asked before the printers are listed, so a full table is named as the reason without a
    // question to CUPS.
    if (t.entryCount >= kMaxPrinterEntries) return Refuse("the table holds five mappings already; unmap one first");
    if (!force) {
        // The list can hold the built-in printer even when CUPS does not answer, so the name is
        // looked up first and the state of CUPS only chooses the wording of the refusal.
        const vx::PrinterList printers = vx::ListPrinters();
        if (std::find(printers.names.begin(), printers.names.end(), printer) == printers.names.end())
            return Refuse(printers.cupsReachable
                              ? "this machine has no printer \"" + printer +
                                    "\" (\"velmora printers\" lists them); --force maps it all the same"
                              : "CUPS could not be asked for its printers, and \"" + printer +
                                    "\" is not the built-in printer; --force maps it all the same");
    }
    // The result 1 is success; anything else is a refusal, and the file is then left unwritten.
    if (AddPrinterX(title.c_str(), printer.c_str()) != 1) return Refuse("the mapping was refused");
    return Save(t, "films called " + title + " go to printer \"" + printer + "\"", runningPort);
}

// Removes a mapping by its exact title. The lookup needs the loaded table, so Load comes first.
int Unmap(const std::string& title) {
    if (!Load()) return 1;
    const PrinterTable& t = *GetPrinterInfoList();
    const auto index = IndexOf(t, title);
    if (!index) return Refuse("no mapping has the AE title \"" + title + "\"");
    // Index 0 is the first mapping. With this check the table keeps at least one entry, whatever
    // is unmapped.
    if (*index == 0) return Refuse("the first mapping (" + title + ") cannot be removed, as in the settings dialog");
    // WithoutEntry returns the table to be written; the place of the entry was found in the same
    // table just above, so the index still fits.
    return Save(WithoutEntry(t, *index), "the mapping of " + title + " is removed", PortText());
}

int Port(const std::string& text) {
    // This check must stay ahead of std::stoi, which throws on text that is no number or too large
    // a one.
    if (!IsPortText(text)) return Refuse("a port is a number from 1 to 65535, not \"" + text + "\"");
    const int port = std::stoi(text);
    if (!Load()) return 1;
    // Kept before the new port is put in. Going from 104 to 11112, the running service is still
    // looked for on 104, where it listens until it is reloaded.
    const std::string runningPort = PortText();
    // A copy this time: the new port goes into the image to be written, not into the loaded table.
    PrinterTable image = *GetPrinterInfoList();
    PutPortText(image, std::to_string(port));
    return Save(image, "the service listens on port " + std::to_string(port), runningPort);
}

// A change of a mapped title's film options, written whole and told: the
// steps `film` and `annotations` share.
template <typename Change>
int ChangeFilmOptions(const std::string& title, Change change, const std::string& what) {
    // The table is needed for the title check below and for PortText at the end. Film options are
    // stored by title, so a title without a mapping is refused rather than given options nobody
    // would use.
    if (!Load()) return 1;
    if (!IndexOf(*GetPrinterInfoList(), title))
        return Refuse("no mapping has the AE title \"" + title + "\"; map it first (velmora config map)");
    FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) Tell(notice);
    // The caller's change works on the options in memory. The file is replaced by the write that
    // follows, and if that fails the operator gets its reason and exit code 1.
    change(film.options);
    std::string error;
    if (!WriteFilmOptions(film.options, error)) return Refuse("cannot write " + FilmOptionsPath() + ": " + error);
    SavedAndTellReload(what, PortText());
    return 0;
}

// A title of the wrong length is refused with exit code 1, a choice that is neither word with 2,
// as the latter is a matter of usage.
int Film(const std::string& title, const std::string& choice) {
    if (title.empty() || title.size() > size_t(kMaxAeTitleLength)) return Refuse("an AE title has 1 to 15 characters");
    if (choice != "as-requested" && choice != "printer-defaults")
        return Usage("film takes as-requested or printer-defaults, not \"" + choice + "\"");
    // The lambda refers to the local title and choice, which is fine as ChangeFilmOptions calls it
    // before it returns. The choice printer-defaults is stored as false, not removed.
    return ChangeFilmOptions(
        title, [&](FilmOptions& options) { options.asRequested[title] = choice == "as-requested"; },
        "films of " + title + " are printed " + (choice == "as-requested" ? "as requested" : "with printer defaults"));
}

// The Annotation Display Format IDs a title takes: "ID=N …", or default ("1" to "6").
int Annotations(const std::string& title, const std::vector<std::string>& formats) {
    if (title.empty() || title.size() > size_t(kMaxAeTitleLength)) return Refuse("an AE title has 1 to 15 characters");
    std::string list;
    // The words are joined again with single blanks, the form in which the list is checked and
    // stored: the words 1=1 and LOGO=2 become "1=1 LOGO=2".
    for (const std::string& f : formats) list += (list.empty() ? "" : " ") + f;
    // Compared after joining, so "default" counts only when it is the sole word; "default 1=2"
    // goes on to the format check.
    const bool byDefault = list == "default";
    if (!byDefault && !AnnotationFormatsValid(list.c_str()))
        return Usage("annotations takes default or ID=N ... (an ID of capitals, digits and _, N from 1 to 16), not \"" + list + "\"");
    return ChangeFilmOptions(
        title,
        [&](FilmOptions& options) {
            // The default is kept as no entry at all, which Show then prints as the six standard
            // IDs.
            if (byDefault) {
                options.annotationFormats.erase(title);
            } else {
                options.annotationFormats[title] = list;
            }
        },
        "films of " + title + " take the annotation formats " + (byDefault ? "1 to 6" : list));
}

// These limits hold for films of every title, so no title is asked for and no mapping looked up.
int KeepFilms(const std::string& days, const std::string& mebibytes) {
    // Both values are checked before anything is read, which also keeps the std::stoi calls below
    // in range. The upper limit 1 << 20 is 1048576 MiB, that is 1 TiB.
    if (!KeptValue(days, 3650) || !KeptValue(mebibytes, 1 << 20))
        return Usage("keep-films takes DAYS (1 to 3650) and MIB (1 to 1048576), not \"" + days + " " + mebibytes + "\"");
    FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) Tell(notice);
    film.options.keptDays = std::stoi(days);
    film.options.keptMebibytes = std::stoi(mebibytes);
    std::string error;
    if (!WriteFilmOptions(film.options, error)) return Refuse("cannot write " + FilmOptionsPath() + ": " + error);
    SavedAndTellReload("films are kept for a reprint " + days + " days within " + mebibytes + " MiB", PortText());
    return 0;
}

// The access file as it is; nothing (said) when it cannot be edited.
std::optional<AccessOptions> LoadAccess() {
    // Hands each access command its own copy of the settings to edit; until SaveAccess writes it,
    // the file stays as it was.
    const AccessOptionsReport access = ReadAccessOptions();
    for (const auto& notice : access.notices) Tell(notice);
    // The file is written whole from the options, so an allow line that could not be read would be
    // lost on saving, and its AE title might then be open to everyone.
    if (!access.usable) {
        // Called for its message only: the caller sees the empty result and returns 1 itself.
        Refuse("mend " + AccessOptionsPath() + " first: it is left as it is");
        return std::nullopt;
    }
    return access.options;
}

// The last step of the access commands. Several of them, such as `listen` and `web`, do not load
// the printer table, so the port to look for is read here.
int SaveAccess(const AccessOptions& options, const std::string& what) {
    std::string error;
    if (!WriteAccessOptions(options, error)) return Refuse("cannot write " + AccessOptionsPath() + ": " + error);
    // The port of a running service, read from the file (only read: its notices are another command's).
    ReloadConfigFile();
    // The TLS port comes from the options just written; it is tried when nothing holds the plain
    // port.
    SavedAndTellReload(what + " (" + AccessOptionsPath() + ")", PortText(), options.tlsPort);
    return 0;
}

int Allow(const std::string& title, const std::vector<std::string>& callers) {
    if (title.empty() || title.size() > size_t(kMaxAeTitleLength)) return Refuse("an AE title has 1 to 15 characters");
    // All callers are checked before anything is changed, so one bad caller among three leaves the
    // list without the other two as well.
    for (const std::string& caller : callers)
        if (const auto problem = CallerProblem(caller)) return Refuse(*problem);
    if (!Load()) return 1;
    if (!IndexOf(*GetPrinterInfoList(), title))
        return Refuse("no mapping has the AE title \"" + title + "\"; map it first (velmora config map)");
    auto access = LoadAccess();
    if (!access) return 1;
    // Makes an empty list for a title that had none. The command requires at least one caller, so
    // it does not stay empty, which would mean open to everyone.
    std::vector<std::string>& allowed = access->allowed[title];
    // Adds to the list and passes over callers already on it: CT01 on the list and `allow AE CT01
    // CT02` give CT01 CT02.
    for (const std::string& caller : callers)
        if (std::find(allowed.begin(), allowed.end(), caller) == allowed.end()) allowed.push_back(caller);
    // The message names the whole list as it now stands, not just the callers added.
    std::string list;
    for (const std::string& caller : allowed) list += " " + caller;
    return SaveAccess(*access, "only these callers may use " + title + ":" + list);
}

// Does not ask for a mapping, unlike Allow, so callers can still be taken off a title that has
// been unmapped.
int Deny(const std::string& title, const std::string& caller, bool open) {
    auto access = LoadAccess();
    if (!access) return 1;
    const auto list = access->allowed.find(title);
    if (list == access->allowed.end() || std::find(list->second.begin(), list->second.end(), caller) == list->second.end())
        return Refuse(caller + " is not on the list of " + title);
    // Taking off the last caller would open the title to everyone: never without being asked to.
    if (list->second.size() == 1 && !open)
        return Refuse(caller + " is the last caller of " + title + ": without it " + title +
                      " would be open to everyone. Allow another caller first, or say --open to open it");
    std::erase(list->second, caller);
    if (list->second.empty()) {
        // The title goes along with its last caller, and the message says plainly that it is now
        // open.
        access->allowed.erase(list);
        return SaveAccess(*access, caller + " is taken off; " + title + " has no list now and is open to everyone");
    }
    return SaveAccess(*access, caller + " may no longer use " + title);
}

// Whether a numeric address is one of this host's: a socket can be bound
// to it (on a port the system picks).
bool HostHasAddress(const std::string& address) {
    addrinfo hints{};
    // AI_NUMERICHOST keeps this from asking a name server: text that is no numeric address simply
    // fails and counts as not this host's.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), "0", &hints, &found) != 0) return false;
    // Stays true when no socket can be made for the address family: the question is then open, and
    // a doubt should not refuse the address.
    bool has = true;
    // The bind uses port 0, so a service already listening on the address does not disturb the
    // test. Only EADDRNOTAVAIL speaks against the address, and errno is read before close could
    // change it.
    if (const int fd = ::socket(found->ai_family, SOCK_STREAM, 0); fd >= 0) {
        // Another failure (no descriptor left, say) is not the address's.
        has = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 || errno != EADDRNOTAVAIL;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return has;
}

// First the form of the address, then whether this host has it, and only then is the file read;
// "all" needs neither check.
int Listen(const std::string& address) {
    if (address != "all" && !IsNumericAddress(address))
        return Refuse("\"" + address + "\" is no numeric IPv4 or IPv6 address (or all)");
    // A typing error would take the service off the air at the next reload.
    if (address != "all" && !HostHasAddress(address))
        return Refuse("this host has no address " + address + " (ip address lists its addresses): the service would listen nowhere");
    auto access = LoadAccess();
    if (!access) return 1;
    // "all" is stored as an empty text, which stands for every address in AccessOptions.
    access->listen = address == "all" ? "" : address;
    return SaveAccess(*access, address == "all" ? "the service listens on every address" : "the service listens on " + address);
}

int Plain(const std::string& choice) {
    if (choice != "on" && choice != "off") return Usage("plain takes on or off, not \"" + choice + "\"");
    auto access = LoadAccess();
    if (!access) return 1;
    // Together with the check in `tls off` this keeps one way in: either the plain port is on or a
    // TLS port is set.
    if (choice == "off" && access->tlsPort.empty()) return Refuse("set up DICOM TLS first (velmora config tls): the service would listen nowhere");
    access->plainPort = choice == "on";
    return SaveAccess(*access, choice == "on" ? "the plain port is served as well" : "only DICOM TLS is served");
}

int Web(const std::vector<std::string>& words) {
    auto access = LoadAccess();
    if (!access) return 1;
    // Clears just the port, which is what turns the page off. Its address, password and names stay
    // in the file.
    if (words.size() == 1 && words[0] == "off") {
        access->webPort.clear();
        return SaveAccess(*access, "the status page is off");
    }
    if (!IsPortText(words[0])) return Refuse("a port is a number from 1 to 65535, not \"" + words[0] + "\"");
    const std::string address = words.size() > 1 ? words[1] : "127.0.0.1";
    if (!IsNumericAddress(address)) return Refuse("\"" + address + "\" is no numeric IPv4 or IPv6 address");
    // Both are set only after both were checked, and always together, so an old address does not
    // linger with a new port.
    access->webPort = words[0];
    access->webListen = address;
    return SaveAccess(*access, "the status page is served on port " + words[0] + " of " + address);
}

int WebNames(const std::vector<std::string>& words) {
    auto access = LoadAccess();
    if (!access) return 1;
    // "off" has this meaning only when it stands alone; among other words it is checked as a host
    // name like them.
    if (words.size() == 1 && words[0] == "off") {
        access->webNames.clear();
        return SaveAccess(*access, "the status page answers under this machine's names and addresses only");
    }
    // Every name is checked before the list is touched, so a single bad one changes nothing.
    for (const std::string& name : words)
        if (!IsHostName(name)) return Refuse("\"" + ShownText(name) + "\" is no host name");
    // Replaces the names set before, unlike `allow`, which adds: to keep an old name it must be
    // given again.
    access->webNames = words;
    std::string names;
    for (const std::string& name : words) names += " " + name;
    return SaveAccess(*access, "the status page also answers under" + names);
}

// The password from standard input: one line, not shown on a terminal.
int WebPassword(const std::vector<std::string>& words) {
    // Read before the password is asked for, so nobody types one twice only to hear that the file
    // cannot be edited.
    auto access = LoadAccess();
    if (!access) return 1;
    if (words.size() == 1 && words[0] == "off") {
        access->webPassword.clear();
        return SaveAccess(*access, "the status page has no password: its actions are refused");
    }
    // With input from a pipe or file there is no prompt, no change of the terminal and no second
    // entry: one line is read and taken.
    const bool terminal = ::isatty(STDIN_FILENO);
    // One line, not shown where it is typed.
    const auto ask = [&](const char* prompt) {
        termios before{};
        if (terminal) {
            std::fputs(prompt, stderr);
            // The settings found are kept, and only the echo is switched off in a copy, so that
            // the terminal gets back exactly what it had. TCSAFLUSH also drops what was typed
            // before the prompt.
            tcgetattr(STDIN_FILENO, &before);
            termios quiet = before;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::string line;
        // `c` is an int so that EOF stays distinct from the byte 0xFF. The end of the input ends
        // the line too, so a piped password needs no newline.
        for (int c; (c = std::getchar()) != EOF && c != '\n';) line += char(c);
        if (terminal) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
            // The Enter key was not echoed either, so the line break is written here.
            std::fputs("\n", stderr);
        }
        // A line from a file with CRLF endings would otherwise carry the carriage return into the
        // password, and nobody could type it again.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    };
    const std::string password = ask("password for the status page: ");
    // Also catches empty input, such as a closed standard input, which gives an empty line.
    if (password.size() < 8) return Refuse("a password for the status page has at least 8 characters");
    // Typed unseen, it is typed twice: a slip would lock the page's actions.
    if (terminal && ask("the same password again: ") != password) return Refuse("the two passwords differ: nothing was changed");
    // Only the hash goes into the options and so into the file; the password itself is not stored.
    access->webPassword = HashWebPassword(password);
    return SaveAccess(*access, "the status page's password is set");
}

// velmora config tls [--port P] [--cert FILE --key FILE] [--ca FILE|none], or tls off.
int Tls(std::vector<std::string> words) {
    auto access = LoadAccess();
    if (!access) return 1;
    if (words.size() == 1 && words[0] == "off") {
        // The counterpart of the check in Plain: without the plain port, ending TLS would leave
        // the service with no port.
        if (!access->plainPort) return Refuse("the plain port is off: turn it on first (velmora config plain on)");
        // Certificate, key and CA stay set. A later `tls` without options therefore uses them
        // again, but on port 2762 unless one is given, as the old port is gone.
        access->tlsPort.clear();
        return SaveAccess(*access, "DICOM TLS is off");
    }
    // An optional tells "not given" from any value, so that what is not named keeps its present
    // setting.
    std::optional<std::string> port, certificate, key, ca;
    // Goes by pairs of option and value. An option without a value is refused, and when one is
    // given twice the later value holds.
    for (size_t i = 0; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) return Usage(words[i] + " needs a value");
        const std::string& value = words[i + 1];
        if (words[i] == "--port") port = value;
        else if (words[i] == "--cert") certificate = value;
        else if (words[i] == "--key") key = value;
        else if (words[i] == "--ca") ca = value;
        else return Usage("unknown option \"" + words[i] + "\"");
    }
    // A certificate works only with its own key, so changing one of them alone would leave a pair
    // that does not match.
    if (certificate.has_value() != key.has_value()) return Refuse("--cert and --key go together");
    AccessOptions o = *access;
    // The port given comes first, then the one already set, then the default 2762. The check below
    // follows this choice, so it covers a port from the file as well.
    o.tlsPort = port.value_or(o.tlsPort.empty() ? kDefaultTlsPort : o.tlsPort);
    if (!IsPortText(o.tlsPort))
        return Refuse("a port is a number from 1 to 65535, not \"" + o.tlsPort + "\"");
    // Without --ca the present CA stays; "none" empties it, and clients are then not asked for
    // certificates.
    if (ca) o.tlsCa = *ca == "none" ? "" : *ca;
    std::string madeNote;
    // Three cases: a pair is given and taken, none is given or set and one is made, or the pair
    // already set stays and neither branch runs.
    if (certificate) {
        o.tlsCertificate = *certificate;
        o.tlsKey = *key;
    } else if (o.tlsCertificate.empty()) {
        // A first try: a certificate of our own, which peers must be told to trust.
        o.tlsCertificate = kSelfSignedCertificate;
        o.tlsKey = kSelfSignedKey;
        // The rest of the array is zeros and gethostname may fill all but the last byte, so a name
        // cut short still ends properly.
        char host[256] = "velmora";
        ::gethostname(host, sizeof host - 1);
        std::string error;
        if (!vx::MakeSelfSignedCertificate(host, BesideConfiguration(o.tlsCertificate), BesideConfiguration(o.tlsKey), error))
            return Refuse(error);
        // Carried to the final message, so the operator learns of the new certificate only once
        // the setup has been saved.
        madeNote = "; a self-signed certificate was made for a first try (" + BesideConfiguration(o.tlsCertificate) +
                   "): peers must be given it to trust, and a certificate of the site's CA should replace it";
    }
    // The files are tried now, so that the service does not find them wanting at its start.
    char why[512] = {};
    // Uses the same settings and resolved paths the service would get. A nonzero result means they
    // were refused, with the reason in `why`.
    const int refused = SetTlsListener(o.tlsPort.c_str(), BesideConfiguration(o.tlsCertificate).c_str(),
                                       BesideConfiguration(o.tlsKey).c_str(), BesideConfiguration(o.tlsCa).c_str(), why, sizeof why);
    SetTlsListener(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // Returns before SaveAccess, so the access file keeps its former TLS settings when the new
    // files cannot be used.
    if (refused) return Refuse(std::string("DICOM TLS cannot use these files: ") + why);
    // `why` can hold text after a success too; it is then a remark and goes into the message
    // instead of stopping the command.
    if (*why) madeNote += std::string("; note: ") + why;
    return SaveAccess(o, "DICOM TLS on port " + o.tlsPort + " with " + BesideConfiguration(o.tlsCertificate) +
                             (o.tlsCa.empty() ? "" : ", clients verified by " + BesideConfiguration(o.tlsCa)) + madeNote);
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& arguments) {
    // Help comes before any check of rights or folders, so anyone can read it.
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    // Takes --config-dir and its value off the words. It has to run before the first use of
    // ConfigDirectory(), on which the rights and the files below depend.
    std::vector<std::string> words = TakeConfigDirectory(arguments);
    // tls takes options of its own.
    // What the service serves is root's to change (the service's own user's,
    // as which root's command runs here); its group runs it and acts on films.
    const auto mayConfigure = [] { return ::geteuid() == 0 || OwnsFolder(ConfigDirectory()); };
    constexpr char kNotYours[] = "you may not administer this service's configuration: only root changes it (the members of its "
                                 "group may start and pause it, reprint, retry and discard films)";
    // Handled ahead of the general option check, which would refuse --port, --cert, --key and --ca
    // as unknown.
    if (!words.empty() && words[0] == "tls") {
        if (!mayConfigure()) return Refuse(kNotYours);
        // Done before Tls runs, since that may create a certificate and key in the configuration
        // folder.
        if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
        return Tls(std::vector<std::string>(words.begin() + 1, words.end()));
    }
    if (const auto unknown = UnknownOption(words, {"--json", "--force", "--open"})) return Usage("unknown option \"" + *unknown + "\"");
    // From here root's command runs as the owner of the folder, which is why mayConfigure, asked
    // again below, accepts the owner as well as root.
    if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
    // Options come before "--"; what follows it is taken as it stands (an AE title "-CT", say).
    const auto flag = [&](const char* name) {
        // Searches only up to "--". When the option is missing, the search stops at the end or on
        // "--" itself, hence the two tests. Only one occurrence is removed; a second one stays and
        // upsets the count of words.
        const auto found = std::find(words.begin(), std::find(words.begin(), words.end(), "--"), name);
        if (found == words.end() || *found != name) return false;
        words.erase(found);
        return true;
    };
    // The flags are taken out before words are counted below, so `map CT1 laser --force` and `map
    // --force CT1 laser` both leave three words.
    const bool json = flag("--json"), force = flag("--force"), open = flag("--open");
    // Removed only after the flags, which need it as their limit. `map -- -CT laser` becomes map,
    // -CT, laser; a second "--" would stay as a word.
    if (const auto end = std::find(words.begin(), words.end(), "--"); end != words.end()) words.erase(end);
    const std::string verb = words.empty() ? std::string() : words[0];
    // Stands before the check of rights, so that those who may not change the configuration can
    // still look at it.
    if (verb == "show" && words.size() == 1 && !force) return Show(json);
    if (!mayConfigure()) return Refuse(kNotYours);
    // An option that does not belong to the verb is refused, not ignored, so nobody believes it
    // had an effect.
    if (json) return Usage("--json goes with show only");
    if (open && verb != "deny") return Usage("--open goes with deny only");
    if (verb == "map" && words.size() == 3) return Map(words[1], words[2], force);
    if (force) return Usage("--force goes with map only");
    // The counts include the verb itself: two words here are `unmap` and its title. A wrong count
    // falls through to the explanation at the end.
    if (verb == "unmap" && words.size() == 2) return Unmap(words[1]);
    if (verb == "port" && words.size() == 2) return Port(words[1]);
    if (verb == "film" && words.size() == 3) return Film(words[1], words[2]);
    if (verb == "annotations" && words.size() >= 3)
        return Annotations(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    if (verb == "keep-films" && words.size() == 3) return KeepFilms(words[1], words[2]);
    // At least one caller is required here, and Allow relies on that.
    if (verb == "allow" && words.size() >= 3) return Allow(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    if (verb == "deny" && words.size() == 3) return Deny(words[1], words[2], open);
    if (verb == "listen" && words.size() == 2) return Listen(words[1]);
    if (verb == "plain" && words.size() == 2) return Plain(words[1]);
    // Passes on the words behind the verb, one or two, so Web can read the first without checking
    // that it exists.
    if (verb == "web" && (words.size() == 2 || words.size() == 3)) return Web({words.begin() + 1, words.end()});
    // No further word means a password is to be read; one further word is passed on, and
    // WebPassword acts on it when it is "off".
    if (verb == "web-password" && words.size() <= 2) return WebPassword({words.begin() + 1, words.end()});
    // Seventeen words are the verb and 16 names, the limit the explanation below gives.
    if (verb == "web-name" && words.size() >= 2 && words.size() <= 17) return WebNames({words.begin() + 1, words.end()});
    // What was wrong, named: an unknown command, or a known one with other words than it takes.
    static const std::map<std::string, const char*> kTakes = {
        {"show", "nothing but --json"}, {"map", "AE PRINTER [--force]"}, {"unmap", "AE"},
        {"port", "N"},                  {"film", "AE as-requested|printer-defaults"},
        {"annotations", "AE default|ID=N..."}, {"keep-films", "DAYS MIB"},
        {"allow", "AE CALLER..."},      {"deny", "AE CALLER [--open]"},  {"listen", "ADDRESS|all"},
        {"plain", "on|off"},            {"web", "PORT [ADDRESS] or off"}, {"web-password", "nothing, or off"},
        {"web-name", "NAME... (at most 16) or off"}};
    // Reached when no line above matched. The verb is then missing, unknown, or known but given
    // the wrong number of words, and each case gets its own message.
    if (verb.empty()) return Usage("a command is missing");
    const auto takes = kTakes.find(verb);
    if (takes == kTakes.end()) return Usage("unknown command \"" + verb + "\"");
    // For instance `port` without a number ends here with "port takes N". A verb added above needs
    // its entry in this table too, or it would be called unknown when its words are wrong.
    return Usage(verb + " takes " + takes->second);
}

}  // namespace velmora
