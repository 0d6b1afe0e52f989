/*
 * Turns a service event, given as code, value and text, into one line of Chinese for the log, and
 * tells which codes are problems. The code decides how the value is read: as a plain number, a
 * flag, or several numbers packed into 32 bits. Event text passes through ShownText with a length
 * limit; only a film's job number, which is digits, goes in directly. Format fills the short
 * patterns, and longer texts are appended to its result. Nothing is kept between calls, so they
 * need no order.
 */
#include "event_log_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "film_sizes.h"
#include "shown_text.h"

namespace velmora {
namespace {

const char* FailureText(uint32_t failure) {
    switch (failure) {
    case PrinterNotFound: return "找不到打印机";
    case FileNotWritten: return "文件无法写入";
    // Any cause without a case of its own reads as the print system not taking the film.
    default: return "打印系统未接收";
    }
}

const char* CommandName(uint32_t field) {
    // These are the DICOM command fields of requests; a response has 0x8000 added and would read
    // as plain DIMSE.
    switch (field) {
    case 0x0001: return "C-STORE";
    case 0x0020: return "C-FIND";
    case 0x0030: return "C-ECHO";
    case 0x0100: return "N-EVENT-REPORT";
    case 0x0110: return "N-GET";
    case 0x0120: return "N-SET";
    case 0x0130: return "N-ACTION";
    case 0x0140: return "N-CREATE";
    case 0x0150: return "N-DELETE";
    default: return "DIMSE";
    }
}

// The statuses the service answers with, in a few words.
const char* StatusText(uint16_t status) {
    switch (status) {
    case 0x0106: return "属性值无效";
    case 0x0107: return "属性列表错误";
    case 0x0110: return "处理失败";
    case 0x0111: return "实例重复";
    case 0x0112: return "无此实例";
    case 0x0116: return "属性值超出范围，已替换";
    case 0x0123: return "无此操作";
    case 0x0213: return "资源受限";
    case 0x0122: return "不支持此SOP类";
    case 0x0211: return "无法识别的操作";
    case 0xB603: return "胶片盒没有图像";
    case 0xC600: return "胶片会话没有胶片盒";
    case 0xC602: return "无法创建打印作业";
    case 0xC605: return "内存不足";
    // An unknown status gets no words; the line still shows its number, with empty brackets behind
    // it.
    default: return "";
    }
}

// What the printer or the spool said, behind the line; nothing when it said nothing.
std::string Reason(const std::string& text) { return text.empty() ? std::string() : ": " + ShownText(text, 160); }

// A film's line names its job in the history: its text is "job ID", then
// ": " and the reason, if any. The ID goes behind the line's words.
struct FilmText {
    std::string job, reason;
};
FilmText SplitFilmText(const std::string& text) {
    if (text.rfind("job ", 0) != 0) return {"", text};
    // For "job 42: no paper" end is 6, giving job "42" and reason "no paper". For "job 42" the
    // search finds nothing, and min turns that into the text's length.
    const size_t end = std::min(text.find_first_not_of("0123456789", 4), text.size());
    // No digits, or more than 18 of them, is not taken as a job number. The whole text then
    // becomes the reason, so nothing of it is lost.
    if (end == 4 || end > 22) return {"", text};
    if (end == text.size()) return {text.substr(4), ""};
    // Digits followed by anything but ": ", as in "job 42x", are ordinary text too.
    if (text.compare(end, 2, ": ") != 0) return {"", text};
    return {text.substr(4, end - 4), text.substr(end + 2)};
}
std::string JobOf(const FilmText& film) { return film.job.empty() ? std::string() : " 作业:" + film.job; }

// Anything past 99 bytes is cut, and a Chinese character takes three in UTF-8, so long texts are
// appended to the result instead of passed in. The arguments go through C varargs and must match
// their conversions exactly, hence the casts and c_str() at the calls.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[100];  // a log line holds at most 99 bytes
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

// The code alone decides, not the value. A code missing from this list counts as ordinary, so a
// new kind of failure needs an entry here as well as a line in FormatServiceEvent.
bool IsProblem(uint16_t code) {
    switch (code) {
    case AssociationRejected:
    case RequestRefused:
    case RequestFailed:
    case FilmSpooled:
    case FilmNotKept:
    case SpooledFilmWithoutPrinter:
    case SpooledFilmDamaged:
    case SpooledFilmRefused:
    case PduRefusedForMemory:
    case EventReportRefused:
    case EventReportsUnanswered:
    case EventReportsStalled:
    case AnswersUnread:
    case FilmNotComposed:
    case PrintJobFailed:
    case PrintJobSlow:
    case PrinterNotNormal:
    case JobHistorySetAside:
    case JobHistoryWriteFailed:
    case JobHistoryUnavailable:
    case TlsHandshakeFailed:
    case PeerOverBound:
    case DescriptorsNearLimit:
    case ConnectionMadeRoom:
    case ShutdownFailed:
    case ConnectionDropped:
        return true;
    default:
        return false;
    }
}

std::optional<std::string> FormatServiceEvent(uint16_t code, uint32_t value, const std::string& text) {
    // An AE title as the association was accepted for, made safe to show.
    const std::string title = ShownText(text, 16);
    switch (code) {
    case AssociationRejected:
        // The text names the peer: AE titles as it sent them, made safe to show.
        return std::string(value == 7   ? "协商连接拒绝(未知的AE) "
                           : value == 3 ? "协商连接拒绝(调用方未获允许) "
                                        : "协商连接拒绝 ") +
               ShownText(text, 400);
    case TlsHandshakeFailed:
        return "TLS握手失败 " + ShownText(text, 400);
    case PeerOverBound:
        return Format("连接数已达每个地址的上限(%u)，新连接已关闭: ", unsigned(value)) + ShownText(text, 64);
    case ConnectionMadeRoom:
        return Format("连接数已达上限，为新地址关闭了超过份额(%u)的地址的最久空闲关联: ", unsigned(value)) + ShownText(text, 64);
    case DescriptorsNearLimit:
        // A value of 0 says the descriptors have run out; any other value is the limit, of which
        // 90% is in use.
        return value ? Format("已使用进程文件描述符上限(%u)的90%%", unsigned(value))
                     : std::string("进程文件描述符已用尽，新连接须等待");
    case FilmAudit:
        return "审计 胶片已接收: " + ShownText(text, 600);
    case AssociationAudit:
        return "审计 协商连接: " + ShownText(text, 600);
    case PduRefusedForMemory:
        return Format("内存不足，连接已中止 PDU:%u字节 ", unsigned(value)) + ShownText(text, 64);
    case EchoAnswered:
        return Format("ECHO成功 AET:%s", title.c_str());
    case AssociationAccepted:
        return Format("协商连接成功 AET:%s", title.c_str());
    case PrinterStatusSent:
        return Format("GET成功 AET:%s", title.c_str());
    case ImageBoxSet:
        // The upper half is the number shown, and a lower half of 65 leaves out the word for
        // success: 0x00030041 gives "SET IMAGE:3", 0x00030000 gives "SET IMAGE成功:3".
        return Format((value & 0xFFFF) == 65 ? "SET IMAGE:%d" : "SET IMAGE成功:%d", int(value >> 16));
    case FilmPrinted:
    case FilmSentToPrinter: {
        // Printed, or handed to a print system that says later when it came out.
        const std::string what = code == FilmPrinted ? "打印成功" : "已发送到打印机";
        // Only the job is used here; a reason in the text is not shown.
        const std::string job = JobOf(SplitFilmText(text));
        // Value 0 carries no print choices, so the line ends with the job.
        if (value == 0) return what + job;
        // Printed as the modality asked: what was followed.
        const uint32_t media = value >> 16 & 0xFF;
        return what + Format(" %d份 %s %s", int(value & 0xFF), value & 0x100 ? "横向" : "纵向",
                             media > 0 && media <= vx::kFilmSizeCount ? vx::kFilmSizes[media - 1].label : "默认纸张") +
               job;
    }
    case ObjectCreated:
        // All bits set stands for a session. Otherwise the lower half is x and the upper half y:
        // 0x00030002 gives x=2 y=3.
        if (value == 0xFFFFFFFFu) return std::string("CreateSession成功");
        return Format("CreateFilmBox成功:x=%d y=%d", int(value & 0xFFFF), int(value >> 16));
    case ObjectDeleted:
        return std::string("删除成功");
    case RequestRefused:
        // The status is in the upper half and the command in the lower: 0xC6000130 is N-ACTION
        // with status 0xC600.
        return Format("请求未成功 %s 状态:0x%04X(%s) AET:%s", CommandName(value & 0xFFFF), unsigned(value >> 16),
                      StatusText(uint16_t(value >> 16)), title.c_str());
    case RequestFailed:
        return Format("请求处理失败 %s 状态:0x0110 ", CommandName(value & 0xFFFF)) + ShownText(text, 300);
    case ConnectionClosed:
        return std::string("网络连接正常关闭");
    case ConnectionDropped:
        return std::string("网络连接中断，协商连接未释放");
    case FilmSpooled: {
        const FilmText film = SplitFilmText(text);
        // This film did not fail: it waits behind earlier ones, so the line gives no cause or
        // reason.
        if (value == BehindKeptFilms) return "胶片已保存，排在先前保存的胶片之后打印" + JobOf(film);
        // Cause, job and reason follow in that order: FileNotWritten with "job 42: disk full" ends
        // in "作业:42: disk full".
        return Format("打印失败(%s)，胶片已保存，稍后重试", FailureText(value)) + JobOf(film) + Reason(film.reason);
    }
    case FilmNotKept: {
        const FilmText film = SplitFilmText(text);
        return Format("打印失败(%s)，胶片无法保存", FailureText(value)) + JobOf(film) + Reason(film.reason);
    }
    case SpooledFilmPrinted:
        return std::string("保存的胶片已打印");
    case SpooledFilmWithoutPrinter:
        return std::string("保存的胶片的打印机已不在配置中");
    case SpooledFilmDamaged:
        return "保存的胶片无法读取，已移至damaged文件夹: " + ShownText(text, 80);
    case SpooledFilmRefused:
        return Format("保存的胶片被打印机拒绝%u次，已移至refused文件夹: ", unsigned(value)) + ShownText(text, 80);
    case JobHistorySetAside:
        // A nonzero value means a new history was begun, 0 that this failed too.
        return std::string(value ? "胶片历史已损坏，已另存，新的历史已开始: " : "胶片历史已损坏，已另存，无法开始新的历史: ") +
               ShownText(text, 200);
    case JobHistoryWriteFailed:
        return "胶片历史无法写入(打印照常进行): " + ShownText(text, 200);
    case JobHistoryUnavailable:
        return std::string(value ? "胶片历史已打开: " : "胶片历史暂时无法打开(打印照常进行，稍后重试): ") + ShownText(text, 300);
    case FilmReprinted:
        return Format("胶片已重新打印 作业:%u ", unsigned(value)) + ShownText(text, 200);
    case FilmDiscarded:
        // Value 0 means there is no job number to show, so the line goes straight to the text;
        // FilmRetried does the same.
        return (value ? Format("保存的胶片已丢弃 作业:%u ", unsigned(value)) : std::string("保存的胶片已丢弃 ")) +
               ShownText(text, 80);
    case FilmRetried:
        return (value ? Format("保存的胶片已放回重试 作业:%u ", unsigned(value)) : std::string("保存的胶片已放回重试 ")) +
               ShownText(text, 80);
    case PrintJobDone:
        return Format("打印成功 CUPS作业:%u ", unsigned(value)) + ShownText(text, 200);
    case PrintJobFailed:
        return Format("打印失败 CUPS作业:%u ", unsigned(value)) + ShownText(text, 200);
    case PrinterNotNormal:
        // Only 3 reads as a fault; any other value is shown as a warning.
        return std::string(value == 3 ? "打印机故障 " : "打印机警告 ") + ShownText(text, 300);
    case PrinterNormalAgain:
        return "打印机已恢复正常 " + ShownText(text, 100);
    case PrintJobSlow:
        return Format("已发送到打印机%u分钟，仍未打印 ", unsigned(value)) + ShownText(text, 200);
    case EventReportSent:
        return Format("事件报告已发送 类型:%u ", unsigned(value)) + ShownText(text, 300);
    case EventReportRefused:
        return Format("事件报告被拒绝 状态:0x%04X ", unsigned(value)) + ShownText(text, 200);
    case EventReportsUnanswered:
        return Format("事件报告未获应答 %u个 ", unsigned(value)) + ShownText(text, 64);
    case FilmNotComposed:
        return "胶片无法合成(N-ACTION已拒绝): " + ShownText(text, 300);
    case AnswersUnread:
        return "应答未被读取(对方在空闲超时内未读取)，连接已中止: " + ShownText(text, 200);
    case EventReportsStalled:
        return Format("事件报告未被读取，连接已中止 丢弃:%u个 ", unsigned(value)) + ShownText(text, 300);
    case ShutdownFailed:
        // The value carries a signed number, so 0xFFFFFFFF is shown as -1.
        return Format("shutdown:%d", int32_t(value));
    default:
        // The caller gets nothing for an unknown code and must check before using the line.
        return std::nullopt;
    }
}

}  // namespace velmora
