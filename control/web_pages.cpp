/*
 * Builds the status page's HTML as strings from the service's state, its options, its spool, its
 * job history and its recent log lines. A page function gathers its data, makes table rows with
 * Row and Head, and hands the body to Page, which adds the navigation, the style and the reload
 * script. Row and Page put their cells and body in as they come, so data from outside has to pass
 * through Html first. The pages with actions receive a PageActions and turn it into forms with
 * ActionForm. Nothing is kept between calls, and the shared printer table is read only under its
 * guard.
 */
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
std::string Page(PageLanguage l, const std::string& title, const std::string& body, bool refresh = true) {
    // The title is escaped here, the body is not: the caller hands over finished markup. Without
    // refresh the script is left out altogether, so the page stays as it was loaded.
    return "<!DOCTYPE html>\n<html lang=\"" + std::string(LanguageTag(l)) + "\"><head><meta charset=\"utf-8\"><title>" +
           Html(title) + " - Velmora</title><link rel=\"stylesheet\" href=\"/style.css\">" +
           (refresh ? "<script src=\"/page.js\" defer></script>" : "") + "</head><body><nav><b>Velmora</b> <a href=\"/\">" +
           Say(l, "Service") + "</a> <a href=\"/printers\">" + Say(l, "Printers") + "</a> <a href=\"/spool\">" + Say(l, "Spool") +
           "</a> <a href=\"/jobs\">" + Say(l, "Films") + "</a> <a href=\"/log\">" + Say(l, "Log") + "</a></nav><main><h1>" +
           Html(title) + "</h1>" + body + "</main></body></html>\n";
}

// Cells are markup, not text, so that a cell can hold a link, a picture or a form. A caller with
// plain data must wrap it in Html first, or a '<' in a job name would become part of the page.
std::string Row(std::initializer_list<std::string> cells) {
    std::string row = "<tr>";
    for (const std::string& cell : cells) row += "<td>" + cell + "</td>";
    return row + "</tr>";
}

// A table's header row, each cell said in the page's language.
std::string Head(PageLanguage l, std::initializer_list<const char*> cells) {
    // An empty caption, used above pictures and buttons, gives an empty header cell and is not
    // looked up in the translations.
    std::string row = "<tr>";
    for (const char* cell : cells) row += "<th>" + (*cell ? Say(l, cell) : std::string()) + "</th>";
    return row + "</tr>";
}

// A form of one action: its token, the administrators' password, a button.
std::string ActionForm(PageLanguage l, const std::string& action, const PageActions& actions, const std::string& fields,
                       const char* button) {
    // Without a password no action could pass the server's check, so the reader gets a hint in
    // place of a form that would be refused.
    if (!actions.allowed) return "<span class=\"muted\">" + Say(l, "no password set (velmora config web-password)") + "</span>";
    // The fields go in as markup, so their values must be escaped by the caller; the action and
    // the token are escaped here. The field names "token" and "password" are the ones the server
    // looks up in the posted form.
    return "<form method=\"post\" action=\"" + Html(action) + "\"><input type=\"hidden\" name=\"token\" value=\"" +
           Html(actions.token) + "\">" + fields + "<input type=\"password\" name=\"password\" placeholder=\"" +
           Say(l, "password") + "\" autocomplete=\"current-password\" required><button>" + Say(l, button) + "</button></form>";
}

// An empty notice adds nothing, not even an empty box, so callers can put the result in front of
// their body without a test.
std::string Notice(const PageActions& actions) {
    return actions.notice.empty() ? "" : "<p class=\"notice\">" + Html(actions.notice) + "</p>";
}

// Maps a job's status to a class of the style sheet. A status that is not listed, a new one
// included, shows as waiting and not as a failure.
std::string StatusClass(const std::string& status) {
    if (status == "printed") return "ok";
    if (status == "failed" || status == "refused" || status == "discarded" || status == "canceled" || status == "damaged")
        return "bad";
    return "wait";
}

}  // namespace

// Makes a text fit for element content and for quoted attribute values, which is why both kinds of
// quotes are replaced. ShownText with its limit of 4000 runs before the escaping, so its limit
// cannot cut an entity such as &amp; in half. For example, a<b becomes a&lt;b.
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

std::string ServicePage(PageLanguage l) {
    // The access options are the applied ones, while the film options are read anew for each page.
    const AccessOptions& access = AppliedAccessOptions();
    const FilmOptionsReport film = ReadFilmOptions();
    std::string body = "<h2>" + Say(l, "Listeners") + "</h2><table>" + Head(l, {"Port", "Kind", "Address"});
    // An empty listen address is shown as "every address". The text serves both listener rows, and
    // either row appears only when its port is in use.
    const std::string address = access.listen.empty() ? Say(l, "every address") : access.listen;
    if (access.plainPort) body += Row({Html(PortText()), "DICOM", Html(address)});
    if (!access.tlsPort.empty()) body += Row({Html(access.tlsPort), "DICOM TLS", Html(address)});
    body += "</table><p>" + Say(l, ListeningSocket() >= 0 ? "The service listens." : "The service does not listen.") + " " +
            Say(l, "Associations open: %1.", {std::to_string(AssociationsOpen())}) + "</p>";
    body += "<h2>" + Say(l, "Called AE titles") + "</h2><table>" + Head(l, {"AE title", "Printer", "Films", "Annotation formats", "Callers"});
    PrinterTable table;
    {
        // The table is copied inside this block so that the guard is released before the rows are
        // built; a slow page then does not hold up other users of the table.
        PrinterTableWriteGuard guard;
        table = *GetPrinterInfoList();
    }
    for (int i = 0; i < EntryCount(table); ++i) {
        const std::string title = EntryTitle(table.entries[i]);
        // The three lookups use find because a title without an entry is normal: it shows the
        // defaults, "printer defaults", "1 to 6" and "anyone". Using [] would add entries, and the
        // options are const here.
        const auto asked = film.options.asRequested.find(title);
        const auto formats = film.options.annotationFormats.find(title);
        const auto callers = access.allowed.find(title);
        std::string allowed;
        // Joins the callers with commas: CT1 and MR2 give "CT1, MR2". The string stays empty when
        // the title has no entry or an empty list, and the row then says "anyone".
        if (callers != access.allowed.end())
            for (const std::string& caller : callers->second) allowed += (allowed.empty() ? "" : ", ") + caller;
        body += Row({Html(title), Html(EntryPrinter(table.entries[i])),
                     Say(l, asked != film.options.asRequested.end() && asked->second ? "as requested" : "printer defaults"),
                     Html(formats == film.options.annotationFormats.end() ? Say(l, "1 to 6") : formats->second),
                     allowed.empty() ? Say(l, "anyone") : Html(allowed)});
    }
    body += "</table><p>" +
            Say(l, "Copies at most %1; films kept for a reprint %2 days within %3 MiB.",
                {std::to_string(film.options.maxCopies), std::to_string(film.options.keptDays), std::to_string(film.options.keptMebibytes)}) +
            "</p>";
    return Page(l, Say(l, "Service"), body);
}

std::string PrintersPage(PageLanguage l) {
    // Turns the table round, from AE title to printer into printer to its AE titles. Two titles on
    // one printer share a row: A and B on P1 give P1 with "A, B". The map also sorts the rows by
    // printer name.
    std::map<std::string, std::vector<std::string>> titles;
    {
        // The guard covers just this copying. The spool folder and the printers' conditions are
        // read after its release, so slow disks or printers do not block the table.
        PrinterTableWriteGuard guard;
        const PrinterTable& t = *GetPrinterInfoList();
        for (int i = 0; i < EntryCount(t); ++i) titles[EntryPrinter(t.entries[i])].push_back(EntryTitle(t.entries[i]));
    }
    std::map<std::string, int> waiting;
    // Counts the waiting jobs by printer name; a name seen for the first time starts at 0.
    for (const vx::SpooledJob& job : vx::ListSpooledJobs(SpoolFolderBeside(ConfigDirectory()))) ++waiting[job.printer];
    std::string body = "<table>" + Head(l, {"Printer", "State", "Why", "AE titles", "Films waiting"});
    for (const auto& [printer, list] : titles) {
        // Both buffers start zeroed, so they read as empty strings if nothing is written to them.
        char status[64] = {}, info[128] = {};
        DescribePrinterCondition(printer.c_str(), status, sizeof status, info, sizeof info);
        std::string names;
        for (const std::string& t : list) names += (names.empty() ? "" : ", ") + t;
        // Only the exact text "NORMAL" is shown as good; any other state, an empty one too, gets
        // the "bad" class. For a printer without waiting jobs, waiting[printer] adds an entry of
        // 0, which is the number to show.
        body += Row({Html(printer), "<span class=\"" + std::string(std::string(status) == "NORMAL" ? "ok" : "bad") + "\">" +
                                        Html(status) + "</span>",
                     Html(info), Html(names), std::to_string(waiting[printer])});
    }
    return Page(l, Say(l, "Printers"), body + "</table>");
}

std::string SpoolPage(PageLanguage l, const PageActions& actions) {
    const std::filesystem::path spool = SpoolFolderBeside(ConfigDirectory());
    std::string error;
    // A listing error is shown above the table and does not end the page: jobs that were listed
    // still appear, and so do the folders of files held aside.
    const auto jobs = vx::ListSpooledJobs(spool, &error);
    std::string body = Notice(actions) + "<h2>" + Say(l, "Waiting for their printer") + "</h2>";
    if (!error.empty()) body += "<p class=\"bad\">" + Html(error) + "</p>";
    body += "<table>" + Head(l, {"File", "Printer", "Job name", "Accepted", "Copies", ""});
    for (const vx::SpooledJob& job : jobs) {
        // The hidden field sends the file's name back with the form; it is how the server's spool
        // routes know which film is meant.
        const std::string name = "<input type=\"hidden\" name=\"name\" value=\"" + Html(job.file) + "\">";
        body += Row({Html(job.file), Html(job.printer), Html(job.document), Html(job.accepted),
                     std::to_string(job.settings.copies), ActionForm(l, "/spool/discard", actions, name, "Discard")});
    }
    body += "</table>";
    // The loop goes over the two folders of files held aside, giving each a heading and a table,
    // also when it is empty.
    for (const char* aside : {vx::kRefusedFolder, vx::kDamagedFolder}) {
        // This compares pointers, not texts. It works because aside takes its value from the same
        // constants; a copy of the folder's name would not match.
        body += "<h2>" +
                Say(l, aside == vx::kRefusedFolder ? "Held aside: refused by their printer" : "Held aside: files that cannot be read") +
                "</h2><table>" + Head(l, {"File", ""});
        for (const std::string& file : vx::ListHeldAside(spool, aside)) {
            const std::string name = "<input type=\"hidden\" name=\"name\" value=\"" + Html(file) + "\">";
            // Unlike a waiting job, a file held aside can also be retried. Both forms send the
            // name alone, without the folder it came from.
            body += Row({Html(file), ActionForm(l, "/spool/retry", actions, name, "Retry") +
                                         ActionForm(l, "/spool/discard", actions, name, "Discard")});
        }
        body += "</table>";
    }
    return Page(l, Say(l, "Spool"), body);
}

std::string JobsPage(PageLanguage l, const JobFilter& filter) {
    std::string error;
    const auto rows = ReadJobs(filter, error);
    std::string body;
    // No rows at all means that the history could not be read, and the page says why. An empty
    // list is a different case and ends in "No films yet." below.
    if (!rows) return Page(l, Say(l, "Films"), "<p class=\"bad\">" + Html(error) + "</p>");
    body += "<table class=\"jobs\">" + Head(l, {"", "Job", "Time", "Status", "From", "To", "Printer", "Copies", "Label"});
    for (const JobRow& r : *rows) {
        const std::string id = std::to_string(r.id);
        // A job whose film is no longer kept has no picture to link to, so it gets a dash. The
        // others load their small picture lazily, which spares fifty requests for a long list.
        const std::string picture = r.kept.empty() ? "<span class=\"muted\">-</span>"
                                                   : "<a href=\"/jobs/" + id + "\"><img src=\"/films/" + id +
                                                         "-small.png\" alt=\"" + Say(l, "film %1", {id}) + "\" loading=\"lazy\"></a>";
        // The info is added in brackets only when it says more than the status: "NORMAL", "QUEUED"
        // and an empty info are left out.
        body += Row({picture, "<a href=\"/jobs/" + id + "\">" + id + "</a>", Html(r.time),
                     "<span class=\"" + StatusClass(r.status) + "\">" + Html(r.status) + "</span>" +
                         (r.info.empty() || r.info == "NORMAL" || r.info == "QUEUED" ? "" : " (" + Html(r.info) + ")"),
                     Html(r.callingAe), Html(r.calledAe), Html(r.printer), std::to_string(r.copies), Html(r.label)});
    }
    body += "</table>";
    // A full page is taken as a sign that older jobs may follow. The last row's ID becomes the
    // next page's bound: with a limit of 50 and job 951 in the last row, the link is
    // /jobs?before=951.
    if (rows->size() == size_t(filter.limit) && !rows->empty())
        body += "<p><a href=\"/jobs?before=" + std::to_string(rows->back().id) + "\">" + Say(l, "Older films") + "</a></p>";
    if (rows->empty()) body += "<p class=\"muted\">" + Say(l, "No films yet.") + "</p>";
    return Page(l, Say(l, "Films"), body);
}

std::optional<std::string> JobPage(PageLanguage l, int64_t id, const PageActions& actions) {
    JobFilter filter;
    // The history's reader serves single jobs too: with the ID set in the filter, the first row is
    // the job asked for.
    filter.id = id;
    std::string error;
    const auto rows = ReadJobs(filter, error);
    // A history that cannot be read and an unknown ID both give nothing, and the server answers
    // either with "no such job". Past this line there is a first row to refer to.
    if (!rows || rows->empty()) return std::nullopt;
    const JobRow& r = rows->front();
    const std::string number = std::to_string(r.id);
    std::string body = Notice(actions) + "<div class=\"film\">";
    body += r.kept.empty() ? "<p class=\"muted\">" + Say(l, "The film is no longer kept.") + "</p>"
                           : "<img class=\"preview\" src=\"/films/" + number + ".png\" alt=\"" + Say(l, "film %1", {number}) + "\">";
    body += "<table>";
    // The values are collected raw and escaped in the one loop below, so a field added here needs
    // no escaping of its own.
    const std::pair<const char*, std::string> fields[] = {
        {"Status", r.status},       {"Status info", r.info}, {"Time", r.time},         {"Updated", r.updated},
        {"Calling AE", r.callingAe}, {"Called AE", r.calledAe}, {"Peer", r.peer},       {"Printer", r.printer},
        {"Copies", std::to_string(r.copies)}, {"Label", r.label}, {"Job name", r.document}, {"Print Job UID", r.uid}};
    for (const auto& [name, value] : fields) body += Row({Say(l, name), Html(value)});
    // A reprintOf of 0 means that the job is not a reprint, so the row with the link to the
    // earlier job is left out.
    if (r.reprintOf > 0)
        body += Row({Say(l, "Prints again"), "<a href=\"/jobs/" + std::to_string(r.reprintOf) + "\">" +
                                                 Say(l, "job %1", {std::to_string(r.reprintOf)}) + "</a>"});
    body += "</table></div>";
    // The reprint form is offered only while the film is kept. Its printer and copies may stay
    // empty: the server then passes on an empty printer name and 0 copies. The bounds 1 and 99 are
    // tested again by the server, since a browser's check can be bypassed.
    if (!r.kept.empty()) {
        body += "<h2>" + Say(l, "Print again") + "</h2>" +
                ActionForm(l, "/jobs/" + number + "/reprint", actions,
                           "<input name=\"printer\" placeholder=\"" + Say(l, "printer (its own)") +
                               "\" size=\"16\"><input name=\"copies\" type=\"number\" min=\"1\" max=\"99\" placeholder=\"" +
                               Say(l, "copies") + "\" size=\"4\">",
                           "Reprint");
    }
    // Shown without the reload script, so the reprint form stays undisturbed.
    return Page(l, Say(l, "Film %1", {number}), body, false);
}

std::string LogPage(PageLanguage l) {
    std::string problems, audit;
    // Each row is put in front of the earlier ones, which turns the order of the lines round in
    // both tables.
    for (const RecentLine& line : RecentLinesAfter(0)) {
        const std::string row = Row({Html(line.time), Html(line.text)});
        // The test is for a prefix: rfind from position 0 can match only at the start. Audit lines
        // are sorted out first, whatever their priority; of the rest, those of priority Info are
        // dropped.
        if (line.text.rfind("审计", 0) == 0) {
            audit = row + audit;
        } else if (line.priority != Priority::Info) {
            problems = row + problems;
        }
    }
    return Page(l, Say(l, "Log"), "<h2>" + Say(l, "Refusals and problems") + "</h2><table>" + Head(l, {"Time", "Line"}) + problems +
                                      "</table><h2>" + Say(l, "Audit") + "</h2><table>" + Head(l, {"Time", "Line"}) + audit + "</table>");
}

std::string NoticePage(PageLanguage l, const std::string& title, const std::string& text, const std::string& back) {
    // Takes title, text and link as plain text and escapes them, so a caller can pass a reason as
    // it got it.
    return Page(l, title, "<p>" + Html(text) + "</p><p><a href=\"" + Html(back) + "\">" + Say(l, "Back") + "</a></p>", false);
}

// Sent by the server as /style.css, not written into the pages, whose content policy allows styles
// from the service alone. The class names must agree with those used above: ok, bad, wait, muted,
// notice, jobs, preview and film.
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
