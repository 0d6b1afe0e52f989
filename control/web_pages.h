// The status page's HTML: the service, its printers, its spool, the films'
// history with their pictures, the log's refusals and audit lines. Each
// page is whole in itself (its style and script come from the service as
// well): a hospital's print host has no internet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "job_list.h"
#include "page_language.h"

namespace velmora {

// What a page with actions needs: whether they can be done (a password is
// set), the token its forms carry, and a notice to show (what was done).
struct PageActions {
    bool allowed = false;
    std::string token;
    std::string notice;
};

std::string Html(std::string_view text);
// Each page in the language the browser asked for (see page_language.h).
std::string ServicePage(PageLanguage language);
std::string PrintersPage(PageLanguage language);
std::string SpoolPage(PageLanguage language, const PageActions& actions);
std::string JobsPage(PageLanguage language, const JobFilter& filter);
// Nothing when there is no such job.
std::optional<std::string> JobPage(PageLanguage language, int64_t id, const PageActions& actions);
std::string LogPage(PageLanguage language);
// A short page of its own: what an action did, or why it was refused.
std::string NoticePage(PageLanguage language, const std::string& title, const std::string& text, const std::string& back);

extern const char kPageStyle[];
extern const char kPageScript[];

}  // namespace velmora
