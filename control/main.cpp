/*
 * The program's entry point picks one of three ways to run from the command line. A first argument
 * that names a subcommand goes to that subcommand's function with the remaining arguments, and
 * help and version are answered here. Anything else is read as service options: the process then
 * either replaces itself with the window program or, when no window is wanted or none can be
 * started, carries on as the headless service. The subcommands are tried before the options are
 * read, so their arguments never reach the service's option reader.
 */
#include <cerrno>
#include <cstdio>
#include <exception>
#include <variant>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_usage.h"
#include "config_file.h"
#include "control_socket.h"
#include "headless_mode.h"
#include "config_command.h"
#include "printers_command.h"
#include "jobs_command.h"
#include "spool_command.h"
#include "palisandervox.h"
#include "program_path.h"
#include "service_options.h"

namespace {

// Shared by Usage and Help, so that a refusal and the full help show the same synopsis. A new
// subcommand needs its line here, its text in Help and its branch in main.
constexpr char kUsage[] =
    "Usage: velmora [--headless] [--config-dir DIR] [SERVICE OPTION]...\n"
    "  or:  velmora config [--config-dir DIR] SUBCOMMAND [ARGUMENT]...\n"
    "  or:  velmora printers [--config-dir DIR]\n"
    "  or:  velmora spool [--config-dir DIR] [list | retry | discard NAME]\n"
    "  or:  velmora jobs [--config-dir DIR] [list [--json] [FILTER]... | show ID | reprint ID | export ID FILE]\n"
    "  or:  velmora --help | --version\n";

// A refusal of the command line: what was wrong, then where help is.
int Usage(const std::string& why) { return velmora::ShowUsage(kUsage, false, why); }

// Help that was asked for is a success: it goes to standard output, where it can be piped to a
// pager, and the exit code is 0. A refused command line goes through Usage instead.
int Help() {
    std::fputs(kUsage, stdout);
    // One long literal, joined by the compiler from its pieces, so VELMORA_CONFIG_DEFAULT has to
    // be a string literal too. fputs prints it as it stands, which means a percent sign in the
    // text needs no doubling.
    std::fputs(
        "\n"
        "A DICOM print server: modalities print films to it over the network, and each film is printed\n"
        "as one job on the printer that its called AE title is mapped to.\n"
        "\n"
        "The service (with its window when a display is there and velmora-window is installed, else\n"
        "headless):\n"
        "  --headless                 no window: the event log goes to standard output; SIGINT or SIGTERM\n"
        "                             end the program, SIGHUP reloads the configuration\n"
        "  --config-dir DIR           the folder of PrintScpConfig.ini and PrintScpFilm.txt, and of the\n"
        "                             prints/ and spool/ folders (default: " VELMORA_CONFIG_DEFAULT ")\n"
        "  --max-connections N        connections served at once (default 500); past it the oldest one\n"
        "                             that has not associated yet (or has only echoed for longer than\n"
        "                             the idle timeout) is closed\n"
        "  --association-timeout S    seconds a peer has to send its association request (default 30)\n"
        "  --idle-timeout S           seconds an association may stay silent (default 60)\n"
        "  --image-memory MIB         memory for pages and images of all associations together\n"
        "                             (default: 4096 or half the machine's memory, the smaller)\n"
        "  --min-transfer-rate KIB    the slowest a PDU may come, in KiB/s over any 5 s after 10 s\n"
        "                             of grace (default 64); a slower one ends its association\n"
        "  --max-per-peer N           connections served at once from one address (default 32)\n"
        "  --listen ADDRESS           listen on this address only (default: every address, IPv6 and\n"
        "                             IPv4)\n"
        "  --tls-port P               serve DICOM TLS on port P (TLS 1.2 and 1.3, BCP 195 ciphers);\n"
        "                             needs --tls-cert and --tls-key\n"
        "  --tls-cert FILE            the server's certificate for DICOM TLS (PEM)\n"
        "  --tls-key FILE             the private key of that certificate (PEM, readable by the\n"
        "                             service only)\n"
        "  --tls-ca FILE              mutual TLS: clients must show a certificate these CAs verify\n"
        "  --web-port P|off           the status page (HTML, /metrics, /healthz) on port P\n"
        "\n"
        "The --tls and --web-port options take precedence over PrintScpAccess.txt.\n"
        "\n"
        "Administration (config SUBCOMMAND), on the same files as the settings dialog:\n"
        "  config show [--json]       the port and each called AE title with its printer\n"
        "  config map AE PRINTER      send the films of AE to PRINTER; --force for a printer not listed\n"
        "  config unmap AE            remove the mapping of AE (the first mapping stays)\n"
        "  config port N              the TCP port, 1 to 65535\n"
        "  config film AE CHOICE      as-requested: copies, film size, orientation and densities as the\n"
        "                             modality asks; printer-defaults: as the printer is set\n"
        "  printers                   the printers films can go to, with media, area and resolution\n"
        "  config allow AE CALLER...  only these calling AE titles and addresses (ADDRESS or\n"
        "                             ADDRESS/BITS) may use AE; config deny AE CALLER takes one off\n"
        "                             (the last one only with --open, which opens AE to everyone)\n"
        "  config listen ADDRESS|all  the address to listen on\n"
        "  config tls [...]           DICOM TLS (a self-signed certificate is made for a first try)\n"
        "  config tls off             no DICOM TLS\n"
        "  config plain on|off        off: DICOM TLS only, no plain port\n"
        "  config annotations AE ID=N...|default\n"
        "                             the Annotation Display Format IDs AE takes, each with its number\n"
        "                             of text positions (default: \"1\" to \"6\")\n"
        "  config keep-films DAYS MIB\n"
        "                             how long and how much of the films are kept for a reprint\n"
        "  config web PORT [ADDRESS]\n"
        "                             the status page on PORT of ADDRESS (default 127.0.0.1); web off\n"
        "                             turns it off\n"
        "  config web-password\n"
        "                             the administrators' password of the page (read from standard\n"
        "                             input, twice on a terminal, stored hashed); web-password off\n"
        "                             removes it\n"
        "  config web-name NAME...|off\n"
        "                             further host names the page answers under (a DNS alias)\n"
        "  jobs [list|show ID|reprint ID [--printer NAME] [--copies N]|export ID FILE]\n"
        "                             the films' history: find, print again, write out a film\n"
        "  spool [list|retry|discard NAME]\n"
        "                             films kept because their printer did not take them\n"
        "A running service takes a change when reloaded (systemctl reload velmora); each change is\n"
        "also a line of its log. A window started where the service runs controls that service.\n"
        "\n"
        "Without a configuration file the service starts with one of its own: it listens on TCP port 104\n"
        "and prints the films called Palisandervox on the built-in printer Palisandervox (PDF files in\n"
        "prints/). Options take their value as --option VALUE or --option=VALUE; each subcommand says\n"
        "more with --help.\n",
        stdout);
    return 0;
}

// A window needs a display (or a platform chosen explicitly, such as offscreen).
bool DisplayAvailable() {
    // One variable with a value is enough. No display is opened here, so a stale DISPLAY still
    // counts as one; whether the window can really come up is left to the window program.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set: DISPLAY= alone leaves the service
        // headless.
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Who runs it, before a command switches to the service's user: its audit lines name that person.
    velmora::NoteCaller();
    // The program's own name is not among these: element 0 is already the first word after it.
    const std::vector<std::string> arguments = velmora::Arguments(argc, argv);
    // With no arguments the command is empty, matches none of the branches below, and the program
    // goes on to start the service.
    const std::string command = arguments.empty() ? "" : arguments[0];
    // For "velmora jobs show 12" the command is "jobs" and rest holds "show" and "12". The offset
    // is 0 for an empty list because begin() + 1 would then lie past the end.
    const std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    // A command that meets what it did not foresee (a folder it may not read)
    // says so and fails; it never aborts.
    const auto run = [&](int (*subcommand)(const std::vector<std::string>&)) {
        try {
            // The subcommand's return value becomes the exit code of the program. Each subcommand
            // gets only rest, so it does not see its own name.
            return subcommand(rest);
        } catch (const std::exception& e) {
            // The exception ends here as a message and an exit code. Only types derived from
            // std::exception are caught; a subcommand that throws anything else would still end
            // the program abruptly.
            return velmora::Refuse(e.what());
        }
    };
    // Only the first argument is compared. In "velmora --config-dir DIR jobs" the first word is an
    // option, so the whole line is read as service options; a subcommand takes its --config-dir
    // after its name.
    if (command == "spool") return run(velmora::RunSpoolCommand);
    if (command == "jobs") return run(velmora::RunJobsCommand);
    if (command == "config") return run(velmora::RunConfigCommand);
    if (command == "printers") return run(velmora::RunPrintersCommand);
    if (command == "--help" || command == "-h") return Help();
    if (command == "--version") {
        // VELMORA_VERSION is pasted into the format string at compile time, so it must be a string
        // literal without a percent sign.
        std::printf("velmora " VELMORA_VERSION "\n");
        return 0;
    }
    // The result is either the options or a text that says what was wrong with them. The text is
    // tested for first, and std::get below relies on that: it would throw if the variant held the
    // text.
    const auto read = velmora::ReadServiceOptions(arguments);
    if (const auto* wrong = std::get_if<std::string>(&read)) return Usage(*wrong);
    // A reference into read, which lives until main returns, so it stays valid for the whole run
    // of the service.
    const velmora::ServiceOptions& options = std::get<velmora::ServiceOptions>(read);
    // The window is a program of its own (package velmora-window), so that
    // the service needs no graphical libraries.
    if (!options.headless && DisplayAvailable()) {
        // Looked for in the folder of this program rather than on PATH, so the window started is
        // the one installed beside this service.
        const std::string window = vx::ProgramDirectory() + "/velmora-window";
        // The window program sees its own path as its name and the rest of the command line
        // unchanged, so it gets the same options. The cast is needed because argv holds non-const
        // pointers; window has to stay alive until execv has been called.
        argv[0] = const_cast<char*>(window.c_str());
        ::execv(window.c_str(), argv);
        // execv returns only when it fails; on success the window program has taken over this
        // process and nothing below runs. A missing window program is therefore no error: the
        // reason is printed and the service starts headless.
        std::fprintf(stderr, "velmora: no window (%s: %s); running headless\n", window.c_str(), std::strerror(errno));
    }
    // Reached only when this process itself becomes the service. Both preparations come after the
    // attempt at a window because a signal mask survives execv, and the window program would
    // otherwise inherit it.
    velmora::PrepareServiceProcess();
    velmora::BlockServiceSignals();
    // Its return value is the exit code of the service.
    return velmora::RunHeadless(options.configDirectory);
}
