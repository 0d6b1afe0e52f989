/*
 * Chooses between two languages from a browser's header value and looks up texts in the chosen
 * one. LanguageOf splits the value at its commas, has Weight rate each range and keeps the best
 * range of either language; its result is what LanguageTag and Say take. The English text is
 * itself the lookup key, so a caller's wording must match the table's first column byte for byte,
 * or the text stays English. No state is kept between calls.
 */
#include "page_language.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace velmora {
namespace {

// English, then Chinese.
constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
    // Navigation and titles.
    {"Service", "服务"},
    {"Printers", "打印机"},
    {"Spool", "待打印"},
    {"Films", "胶片"},
    {"Log", "日志"},
    {"Film %1", "胶片 %1"},
    {"Refused", "已拒绝"},
    {"Not printed", "未打印"},
    {"Printed again", "已重新打印"},
    {"Not done", "未完成"},
    {"Back", "返回"},
    // The service.
    {"Listeners", "监听"},
    {"Port", "端口"},
    {"Kind", "类型"},
    {"Address", "地址"},
    {"every address", "所有地址"},
    {"The service listens.", "服务正在监听。"},
    {"The service does not listen.", "服务没有监听。"},
    {"Associations open: %1.", "当前关联：%1。"},
    {"Called AE titles", "被叫AE标题"},
    {"AE title", "AE标题"},
    {"Printer", "打印机"},
    {"Annotation formats", "注释格式"},
    {"Callers", "允许的调用方"},
    {"as requested", "按设备要求"},
    {"printer defaults", "打印机默认"},
    {"1 to 6", "1至6"},
    {"anyone", "任何人"},
    {"Copies at most %1; films kept for a reprint %2 days within %3 MiB.", "份数最多%1；胶片保留%2天（不超过%3 MiB）以便重新打印。"},
    // Printers and the spool.
    {"State", "状态"},
    {"Why", "原因"},
    {"AE titles", "AE标题"},
    {"Films waiting", "等待的胶片"},
    {"Waiting for their printer", "等待打印机"},
    {"File", "文件"},
    {"Job name", "作业名称"},
    {"Accepted", "接收时间"},
    {"Copies", "份数"},
    {"Discard", "丢弃"},
    {"Retry", "重试"},
    {"Held aside: refused by their printer", "已搁置：打印机拒绝"},
    {"Held aside: files that cannot be read", "已搁置：无法读取的文件"},
    {"%1 waits in the spool again", "%1 重新等待打印"},
    {"%1 is discarded", "%1 已丢弃"},
    {"no password set (velmora config web-password)", "未设置密码（velmora config web-password）"},
    {"password", "密码"},
    // Films.
    {"Job", "作业"},
    {"Time", "时间"},
    {"Status", "状态"},
    {"From", "来自"},
    {"To", "发往"},
    {"Label", "标签"},
    {"Older films", "更早的胶片"},
    {"No films yet.", "还没有胶片。"},
    {"film %1", "胶片 %1"},
    {"The film is no longer kept.", "胶片已不再保留。"},
    {"Status info", "状态信息"},
    {"Updated", "更新时间"},
    {"Calling AE", "主叫AE"},
    {"Called AE", "被叫AE"},
    {"Peer", "对方地址"},
    {"Print Job UID", "打印作业UID"},
    {"Prints again", "重新打印自"},
    {"job %1", "作业 %1"},
    {"Print again", "重新打印"},
    {"printer (its own)", "打印机（默认原打印机）"},
    {"copies", "份数"},
    {"Reprint", "重新打印"},
    {"Job %1 prints again as job %2.", "作业%1已作为作业%2重新打印。"},
    {"copies is a number from 1 to 99", "份数是1到99之间的数字"},
    // The log.
    {"Refusals and problems", "拒绝和问题"},
    {"Line", "内容"},
    {"Audit", "审计"},
    // Refusals of an action.
    {"a request from another origin", "来自其他来源的请求"},
    {"a request from another site", "来自其他网站的请求"},
    {"the password goes in the form's body, never in the address", "密码只能在表单中提交，不能放在地址里"},
    {"the page's token is missing or old", "页面的令牌缺失或已过期"},
    {"no password is set (velmora config web-password)", "未设置密码（velmora config web-password）"},
    {"the password is wrong", "密码错误"},
    {"too many wrong passwords from %1: try again in %2 s", "来自%1的错误密码过多：请%2秒后再试"},
};

// The weight of a language range ("zh-CN;q=0.8" is 0.8, none is 1).
double Weight(std::string_view range) {
    const size_t q = range.find(";q=");
    // The range is copied because strtod needs a terminated string, which a view into the header
    // does not give. A value that does not start with a number weighs 0.
    return q == std::string_view::npos ? 1.0 : std::strtod(std::string(range.substr(q + 3)).c_str(), nullptr);
}

}  // namespace

PageLanguage LanguageOf(std::string_view accept) {
    // -1 marks a language not named so far, so that even a range of weight 0 replaces it.
    double chinese = -1, english = -1;
    size_t order = 0, chineseAt = 0, englishAt = 0;
    while (!accept.empty()) {
        const size_t comma = accept.find(',');
        std::string_view range = accept.substr(0, comma);
        // The last range has no comma after it; emptying the view then ends the loop.
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        while (!range.empty() && range.front() == ' ') range.remove_prefix(1);
        std::string tag(range.substr(0, std::min(range.find(';'), range.size())));
        // Tags compare without regard to case. The lambda takes unsigned char because tolower is
        // undefined for negative values, which a plain char may hold.
        std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const double weight = Weight(range);
        ++order;
        // The strict comparison keeps the first of several equal weights, along with its place in
        // the list. The hyphen in the prefix lets "zh-TW" count but not a longer tag that merely
        // starts with the same letters.
        if ((tag == "zh" || tag.rfind("zh-", 0) == 0) && weight > chinese) chinese = weight, chineseAt = order;
        if ((tag == "en" || tag.rfind("en-", 0) == 0) && weight > english) english = weight, englishAt = order;
    }
    // English where it weighs more, or as much and comes first.
    const bool prefersEnglish = english > 0 && (english > chinese || (english == chinese && englishAt < chineseAt));
    // "en-US,en;q=0.9,zh-CN;q=0.8" gives English 1 at place 1 against Chinese 0.8 at place 3:
    // English. "fr" leaves both at -1, and "en;q=0" gives English 0; both fail the test for more
    // than 0, so Chinese stays.
    return prefersEnglish ? PageLanguage::English : PageLanguage::Chinese;
}

const char* LanguageTag(PageLanguage language) { return language == PageLanguage::English ? "en" : "zh-CN"; }

std::string Say(PageLanguage language, std::string_view english, std::initializer_list<std::string> arguments) {
    std::string text(english);
    if (language == PageLanguage::Chinese) {
        const auto it = std::find_if(std::begin(kTexts), std::end(kTexts), [&](const auto& t) { return t.first == english; });
        if (it != std::end(kTexts)) text = it->second;
    }
    int n = 0;
    for (const std::string& argument : arguments) {
        const std::string mark = "%" + std::to_string(++n);
        // An argument fills the first occurrence of its mark, wherever that stands, so a
        // translation may put the marks in another order. "Job %1 prints again as job %2." with
        // "7" and "9" becomes "Job 7 prints again as job 9."; an argument without a mark is
        // dropped.
        if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), argument);
    }
    return text;
}

}  // namespace velmora
