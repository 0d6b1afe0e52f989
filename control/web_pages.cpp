#include "web_pages.h"

#include <map>
#include <set>

#include "access_options.h"
#include "config_file.h"
#include "film_options.h"
#include "log_line.h"
#include "palisandervox.h"
#include "service_control.h"
#include "shown_text.h"
#include "spool_files.h"

namespace velmora {
namespace {

// The page around its body: the navigation, the style, the script that
// refreshes it (and waits while a form is being filled in).
std::string Page(const std::string& title, const std::string& body, bool refresh = true) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Html(title) +
           " - Velmora</title><link rel=\"stylesheet\" href=\"/style.css\">" +
           (refresh ? "<script src=\"/page.js\" defer></script>" : "") +
           "</head><body><nav><b>Velmora</b> <a href=\"/\">Service</a> <a href=\"/printers\">Printers</a> "
           "<a href=\"/spool\">Spool</a> <a href=\"/jobs\">Films</a> <a href=\"/log\">Log</a></nav><main><h1>" +
           Html(title) + "</h1>" + body + "</main></body></html>\n";
}

std::string Row(std::initializer_list<std::string> cells) {
    std::string row = "<tr>";
    for (const std::string& cell : cells) row += "<td>" + cell + "</td>";
    return row + "</tr>";
}

std::string Head(std::initializer_list<const char*> cells) {
    std::string row = "<tr>";
    for (const char* cell : cells) row += "<th>" + std::string(cell) + "</th>";
    return row + "</tr>";
}

// A form of one action: its token, the administrators' password, a button.
std::string ActionForm(const std::string& action, const PageActions& actions, const std::string& fields,
                       const std::string& button) {
    if (!actions.allowed) return "<span class=\"muted\">no password set (velmora config web-password)</span>";
    return "<form method=\"post\" action=\"" + Html(action) + "\"><input type=\"hidden\" name=\"token\" value=\"" +
           Html(actions.token) + "\">" + fields +
           "<input type=\"password\" name=\"password\" placeholder=\"password\" autocomplete=\"current-password\" required>"
           "<button>" + button + "</button></form>";
}

std::string Notice(const PageActions& actions) {
    return actions.notice.empty() ? "" : "<p class=\"notice\">" + Html(actions.notice) + "</p>";
}

std::string StatusClass(const std::string& status) {
    if (status == "printed") return "ok";
    if (status == "failed" || status == "refused" || status == "discarded" || status == "canceled" || status == "damaged")
        return "bad";
    return "wait";
}

}  // namespace

std::string Html(std::string_view text) {
    std::string out;
    for (const char c : ShownText(text, 4000)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ServicePage() {
    const AccessOptions& access = AppliedAccessOptions();
    const FilmOptionsReport film = ReadFilmOptions();
    std::string body = "<h2>Listeners</h2><table>" + Head({"Port", "Kind", "Address"});
    const std::string address = access.listen.empty() ? "every address" : access.listen;
    if (access.plainPort) body += Row({Html(PortText()), "DICOM", Html(address)});
    if (!access.tlsPort.empty()) body += Row({Html(access.tlsPort), "DICOM TLS", Html(address)});
    body += "</table><p>" + std::string(ListeningSocket() >= 0 ? "The service listens." : "The service does not listen.") +
            " Associations open: " + std::to_string(AssociationsOpen()) + ".</p>";
    body += "<h2>Called AE titles</h2><table>" + Head({"AE title", "Printer", "Films", "Annotation formats", "Callers"});
    PrinterTable table;
    {
        PrinterTableWriteGuard guard;
        table = *GetPrinterInfoList();
    }
    for (int i = 0; i < EntryCount(table); ++i) {
        const std::string title = EntryTitle(table.entries[i]);
        const auto asked = film.options.asRequested.find(title);
        const auto formats = film.options.annotationFormats.find(title);
        const auto callers = access.allowed.find(title);
        std::string allowed;
        if (callers != access.allowed.end())
            for (const std::string& caller : callers->second) allowed += (allowed.empty() ? "" : ", ") + caller;
        body += Row({Html(title), Html(EntryPrinter(table.entries[i])),
                     asked != film.options.asRequested.end() && asked->second ? "as requested" : "printer defaults",
                     Html(formats == film.options.annotationFormats.end() ? "1 to 6" : formats->second),
                     allowed.empty() ? "anyone" : Html(allowed)});
    }
    body += "</table><p>Copies at most " + std::to_string(film.options.maxCopies) + "; films kept for a reprint " +
            std::to_string(film.options.keptDays) + " days within " + std::to_string(film.options.keptMebibytes) +
            " MiB.</p>";
    return Page("Service", body);
}

std::string PrintersPage() {
    std::map<std::string, std::vector<std::string>> titles;
    {
        PrinterTableWriteGuard guard;
        const PrinterTable& t = *GetPrinterInfoList();
        for (int i = 0; i < EntryCount(t); ++i) titles[EntryPrinter(t.entries[i])].push_back(EntryTitle(t.entries[i]));
    }
    std::map<std::string, int> waiting;
    for (const vx::SpooledJob& job : vx::ListSpooledJobs(SpoolFolderBeside(ConfigDirectory()))) ++waiting[job.printer];
    std::string body = "<table>" + Head({"Printer", "State", "Why", "AE titles", "Films waiting"});
    for (const auto& [printer, list] : titles) {
        char status[64] = {}, info[128] = {};
        DescribePrinterCondition(printer.c_str(), status, sizeof status, info, sizeof info);
        std::string names;
        for (const std::string& t : list) names += (names.empty() ? "" : ", ") + t;
        body += Row({Html(printer), "<span class=\"" + std::string(std::string(status) == "NORMAL" ? "ok" : "bad") + "\">" +
                                        Html(status) + "</span>",
                     Html(info), Html(names), std::to_string(waiting[printer])});
    }
    return Page("Printers", body + "</table>");
}

std::string SpoolPage(const PageActions& actions) {
    const std::filesystem::path spool = SpoolFolderBeside(ConfigDirectory());
    std::string error;
    const auto jobs = vx::ListSpooledJobs(spool, &error);
    std::string body = Notice(actions) + "<h2>Waiting for their printer</h2>";
    if (!error.empty()) body += "<p class=\"bad\">" + Html(error) + "</p>";
    body += "<table>" + Head({"File", "Printer", "Job name", "Accepted", "Copies", ""});
    for (const vx::SpooledJob& job : jobs) {
        const std::string name = "<input type=\"hidden\" name=\"name\" value=\"" + Html(job.file) + "\">";
        body += Row({Html(job.file), Html(job.printer), Html(job.document), Html(job.accepted),
                     std::to_string(job.settings.copies), ActionForm("/spool/discard", actions, name, "Discard")});
    }
    body += "</table>";
    for (const char* aside : {vx::kRefusedFolder, vx::kDamagedFolder}) {
        body += std::string("<h2>Held aside: ") +
                (aside == vx::kRefusedFolder ? "refused by their printer" : "files that cannot be read") + "</h2><table>" +
                Head({"File", ""});
        for (const std::string& file : vx::ListHeldAside(spool, aside)) {
            const std::string name = "<input type=\"hidden\" name=\"name\" value=\"" + Html(file) + "\">";
            body += Row({Html(file), ActionForm("/spool/retry", actions, name, "Retry") +
                                         ActionForm("/spool/discard", actions, name, "Discard")});
        }
        body += "</table>";
    }
    return Page("Spool", body);
}

std::string JobsPage(const JobFilter& filter) {
    std::string error;
    const auto rows = ReadJobs(filter, error);
    std::string body;
    if (!rows) return Page("Films", "<p class=\"bad\">" + Html(error) + "</p>");
    body += "<table class=\"jobs\">" + Head({"", "Job", "Time", "Status", "From", "To", "Printer", "Copies", "Label"});
    for (const JobRow& r : *rows) {
        const std::string id = std::to_string(r.id);
        const std::string picture = r.kept.empty() ? "<span class=\"muted\">-</span>"
                                                   : "<a href=\"/jobs/" + id + "\"><img src=\"/films/" + id +
                                                         "-small.png\" alt=\"film " + id + "\" loading=\"lazy\"></a>";
        body += Row({picture, "<a href=\"/jobs/" + id + "\">" + id + "</a>", Html(r.time),
                     "<span class=\"" + StatusClass(r.status) + "\">" + Html(r.status) + "</span>" +
                         (r.info.empty() || r.info == "NORMAL" || r.info == "QUEUED" ? "" : " (" + Html(r.info) + ")"),
                     Html(r.callingAe), Html(r.calledAe), Html(r.printer), std::to_string(r.copies), Html(r.label)});
    }
    body += "</table>";
    if (rows->size() == size_t(filter.limit) && !rows->empty())
        body += "<p><a href=\"/jobs?before=" + std::to_string(rows->back().id) + "\">Older films</a></p>";
    if (rows->empty()) body += "<p class=\"muted\">No films yet.</p>";
    return Page("Films", body);
}

std::optional<std::string> JobPage(int64_t id, const PageActions& actions) {
    JobFilter filter;
    filter.id = id;
    std::string error;
    const auto rows = ReadJobs(filter, error);
    if (!rows || rows->empty()) return std::nullopt;
    const JobRow& r = rows->front();
    const std::string number = std::to_string(r.id);
    std::string body = Notice(actions) + "<div class=\"film\">";
    body += r.kept.empty() ? "<p class=\"muted\">The film is no longer kept.</p>"
                           : "<img class=\"preview\" src=\"/films/" + number + ".png\" alt=\"film " + number + "\">";
    body += "<table>";
    const std::pair<const char*, std::string> fields[] = {
        {"Status", r.status},       {"Status info", r.info}, {"Time", r.time},         {"Updated", r.updated},
        {"Calling AE", r.callingAe}, {"Called AE", r.calledAe}, {"Peer", r.peer},       {"Printer", r.printer},
        {"Copies", std::to_string(r.copies)}, {"Label", r.label}, {"Job name", r.document}, {"Print Job UID", r.uid}};
    for (const auto& [name, value] : fields) body += Row({name, Html(value)});
    if (r.reprintOf > 0)
        body += Row({"Prints again", "<a href=\"/jobs/" + std::to_string(r.reprintOf) + "\">job " +
                                         std::to_string(r.reprintOf) + "</a>"});
    body += "</table></div>";
    if (!r.kept.empty()) {
        body += "<h2>Print again</h2>" +
                ActionForm("/jobs/" + number + "/reprint", actions,
                           "<input name=\"printer\" placeholder=\"printer (its own)\" size=\"16\">"
                           "<input name=\"copies\" type=\"number\" min=\"1\" max=\"99\" placeholder=\"copies\" size=\"4\">",
                           "Reprint");
    }
    return Page("Film " + number, body, false);
}

std::string LogPage() {
    std::string problems, audit;
    for (const RecentLine& line : RecentLinesAfter(0)) {
        const std::string row = Row({Html(line.time), Html(line.text)});
        if (line.text.rfind("审计", 0) == 0) {
            audit = row + audit;
        } else if (line.priority != Priority::Info) {
            problems = row + problems;
        }
    }
    return Page("Log", "<h2>Refusals and problems</h2><table>" + Head({"Time", "Line"}) + problems +
                           "</table><h2>Audit</h2><table>" + Head({"Time", "Line"}) + audit + "</table>");
}

std::string NoticePage(const std::string& title, const std::string& text, const std::string& back) {
    return Page(title, "<p>" + Html(text) + "</p><p><a href=\"" + Html(back) + "\">Back</a></p>", false);
}

const char kPageStyle[] = R"(body{font-family:sans-serif;margin:0;color:#222;background:#fafafa}
nav{background:#234;color:#fff;padding:.6em 1em}nav a{color:#cde;margin-left:1em;text-decoration:none}
main{padding:1em}table{border-collapse:collapse;margin-bottom:1em;background:#fff}
td,th{border:1px solid #ddd;padding:.3em .6em;text-align:left;vertical-align:middle}th{background:#eef}
.ok{color:#176617}.bad{color:#a11}.wait{color:#865a00}.muted{color:#888}
.notice{background:#ffd;border:1px solid #cc9;padding:.5em}
.jobs img{max-width:80px;max-height:100px;background:#000}.preview{max-width:100%;max-height:80vh;background:#000}
.film{display:flex;gap:1em;align-items:flex-start;flex-wrap:wrap}form{display:inline;margin-right:.5em}
input{margin-right:.3em})";

// Reloads the page every 10 s, unless a form is being filled in.
const char kPageScript[] = R"(setInterval(function () {
  var inputs = document.querySelectorAll('input:not([type=hidden])');
  for (var i = 0; i < inputs.length; i++) if (inputs[i].value) return;
  location.reload();
}, 10000);)";

}  // namespace velmora
