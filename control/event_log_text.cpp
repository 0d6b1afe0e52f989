#include "event_log_text.h"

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
    default: return "打印系统未接收";
    }
}

// What the printer or the spool said, behind the line; nothing when it said nothing.
std::string Reason(const std::string& text) { return text.empty() ? std::string() : ": " + ShownText(text, 160); }

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char line[100];  // a log line holds at most 99 bytes
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

bool IsProblem(uint16_t code) {
    switch (code) {
    case AssociationRejected:
    case FilmSpooled:
    case FilmNotKept:
    case SpooledFilmWithoutPrinter:
    case SpooledFilmDamaged:
    case ShutdownFailed:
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
        return std::string(value == 7 ? "协商连接拒绝(未知的AE) " : "协商连接拒绝 ") + ShownText(text, 160);
    case EchoAnswered:
        return Format("ECHO成功 AET:%s", title.c_str());
    case AssociationAccepted:
        return Format("协商连接成功 AET:%s", title.c_str());
    case PrinterStatusSent:
        return Format("GET成功 AET:%s", title.c_str());
    case ImageBoxSet:
        return Format((value & 0xFFFF) == 65 ? "SET IMAGE:%d" : "SET IMAGE成功:%d", int(value >> 16));
    case FilmPrinted: {
        if (value == 0) return std::string("打印成功");
        // Printed as the modality asked: what was followed.
        const uint32_t media = value >> 16 & 0xFF;
        return Format("打印成功 %d份 %s %s", int(value & 0xFF), value & 0x100 ? "横向" : "纵向",
                      media > 0 && media <= vx::kFilmSizeCount ? vx::kFilmSizes[media - 1].label : "默认纸张");
    }
    case ObjectCreated:
        if (value == 0xFFFFFFFFu) return std::string("CreateSession成功");
        return Format("CreateFilmBox成功:x=%d y=%d", int(value & 0xFFFF), int(value >> 16));
    case ObjectDeleted:
        return std::string("删除成功");
    case ConnectionClosed:
        return std::string("网络连接正常关闭");
    case FilmSpooled:
        if (value == BehindKeptFilms) return std::string("胶片已保存，排在先前保存的胶片之后打印");
        return Format("打印失败(%s)，胶片已保存，稍后重试", FailureText(value)) + Reason(text);
    case FilmNotKept:
        return Format("打印失败(%s)，胶片无法保存", FailureText(value)) + Reason(text);
    case SpooledFilmPrinted:
        return std::string("保存的胶片已打印");
    case SpooledFilmWithoutPrinter:
        return std::string("保存的胶片的打印机已不在配置中");
    case SpooledFilmDamaged:
        return "保存的胶片无法读取，已移至damaged文件夹: " + ShownText(text, 80);
    case ShutdownFailed:
        return Format("shutdown:%d", int32_t(value));
    default:
        return std::nullopt;
    }
}

}  // namespace velmora
