/*
 * Writes a table to standard output with a row for each name ListPrinters returns. The arguments
 * are checked first, then the print directory is set, and only then are the printers listed,
 * opened and described. A printer that does not open, or CUPS not answering, shows in the output
 * but leaves the exit code at 0.
 */
#include "printers_command.h"

#include <cstdio>
#include <filesystem>

#include "command_usage.h"
#include "config_file.h"
#include "printer.h"

namespace velmora {

int RunPrintersCommand(const std::vector<std::string>& arguments) {
    constexpr char kUsage[] =
        "usage: velmora printers [--config-dir DIR]\n"
        "  the printers films can go to: each CUPS destination, then the built-in printer,\n"
        "  with its default media, printable area and resolution\n";
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    if (const auto rest = TakeConfigDirectory(arguments); !rest.empty())
        return ShowUsage(kUsage, false, "unexpected \"" + rest.front() + "\"");
    // Must come before the rows are written: the built-in printer's row reads this directory back
    // to name its "prints" folder.
    vx::SetPrintDirectory(ConfigDirectory());
    const vx::PrinterList list = vx::ListPrinters();
    std::printf("CUPS %s\n", list.cupsReachable ? "answered" : "could not be asked: only the built-in printer is listed");
    // The column widths are repeated in the row formats below and have to change together with
    // them.
    std::printf("%-32s %-26s %-17s %-9s %s\n", "PRINTER", "DEFAULT MEDIA", "PRINTABLE (mm)", "DPI", "SOURCE");
    for (const std::string& name : list.names) {
        const vx::PrinterPtr printer(vx::OpenPrinter(name));
        if (!printer) {
            std::printf("%-32s (CUPS lists it but does not open it)\n", name.c_str());
            continue;
        }
        const vx::PrinterDefaults d = vx::DescribePrinter(*printer);
        char area[32];
        // 210 by 297 becomes "210.0 x 297.0", which fits the 17-character column; snprintf cuts
        // off what the buffer cannot hold.
        std::snprintf(area, sizeof area, "%.1f x %.1f", d.widthMm, d.heightMm);
        const std::string source =
            d.builtIn ? "built-in, writes PDF files to " + (std::filesystem::path(vx::PrintDirectory()) / "prints").string()
                      : d.answered ? "CUPS" : "CUPS, no description (A4 at 300 dpi assumed)";
        std::printf("%-32s %-26s %-17s %-9d %s\n", name.c_str(), d.media.empty() ? "(none named: A4)" : d.media.c_str(),
                    area, d.dpi, source.c_str());
    }
    return 0;
}

}  // namespace velmora
