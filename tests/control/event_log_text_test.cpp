/*
 * Pins down the exact text that each service event gets in the log, and which events count as
 * problems. An event is a code, a 32-bit value whose meaning depends on the code, and an optional
 * text; FormatServiceEvent joins them into one line, while IsProblem judges by the code alone.
 * Both tests walk a table of cases, so a new event or a changed wording means a changed row. The
 * lines are compared byte for byte, including the Chinese text and the full-width punctuation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "event_log_text.h"

namespace {

TEST(EventLogText, EveryEventHasItsLine) {
    // The value often packs several numbers. 2 | 0x100 | (11 << 16) reads as 2 copies, landscape
    // and A4, whereas plain 1 gives one copy, portrait and the default paper, and 0 leaves the
    // details out. For ObjectCreated, (2 << 16) | 3 means y=2 and x=3, but 0xFFFFFFFF marks a
    // session. For RequestRefused the upper half is the status, 0x0106, and the lower half,
    // 0x0120, the command N-SET. Since `text` has a default, rows for events without one can leave
    // it out.
    const struct { uint16_t code; uint32_t value; const char* line; std::string text = {}; } cases[] = {
        {EchoAnswered, 1, "ECHO成功 AET:PRINTSCP", "PRINTSCP"},
        {AssociationAccepted, 0, "协商连接成功 AET:FIRST", "FIRST"},
        {PrinterStatusSent, 1, "GET成功 AET:PRINTSCP", "PRINTSCP"},
        {AssociationRejected, 7, "协商连接拒绝(未知的AE) called NOPE, calling CT1, from 10.0.0.7:4100",
         "called NOPE, calling CT1, from 10.0.0.7:4100"},
        {AssociationRejected, 7, "协商连接拒绝(未知的AE) called \\x1b[2J", "called \x1b[2J"},
        {ImageBoxSet, (3 << 16) | 65, "SET IMAGE:3"},
        {ImageBoxSet, (3 << 16) | 66, "SET IMAGE成功:3"},
        {FilmPrinted, 0, "打印成功"},
        {FilmPrinted, 0, "打印成功 作业:17", "job 17"},  // the film's job in the history
        {FilmPrinted, 2 | 0x100 | (11 << 16), "打印成功 2份 横向 A4"},  // as requested: copies, orientation, media
        {FilmPrinted, 1, "打印成功 1份 纵向 默认纸张"},
        {ObjectCreated, 0xFFFFFFFF, "CreateSession成功"},
        {ObjectCreated, (2 << 16) | 3, "CreateFilmBox成功:x=3 y=2"},
        {ObjectDeleted, 0, "删除成功"},
        {ConnectionClosed, 0, "网络连接正常关闭"},
        {ConnectionDropped, 0, "网络连接中断，协商连接未释放"},
        {AssociationAudit, 0, "审计 协商连接: calling CT1, called PRINTSCP, from 10.0.0.7:4100",
         "calling CT1, called PRINTSCP, from 10.0.0.7:4100"},
        {ShutdownFailed, 107, "shutdown:107"},
        {FilmSpooled, PrinterNotFound, "打印失败(找不到打印机)，胶片已保存，稍后重试"},
        {FilmSpooled, JobRefused, "打印失败(打印系统未接收)，胶片已保存，稍后重试"},
        {FilmSpooled, JobRefused, "打印失败(打印系统未接收)，胶片已保存，稍后重试: Unsupported document-format",
         "Unsupported document-format"},
        {FilmNotKept, FileNotWritten, "打印失败(文件无法写入)，胶片无法保存: spool: No space left on device",
         "spool: No space left on device"},
        {FilmNotKept, FileNotWritten, "打印失败(文件无法写入)，胶片无法保存"},
        {FilmSpooled, BehindKeptFilms, "胶片已保存，排在先前保存的胶片之后打印"},
        {FilmSpooled, JobRefused, "打印失败(打印系统未接收)，胶片已保存，稍后重试 作业:9: job 3: said", "job 9: job 3: said"},
        {FilmNotKept, FileNotWritten, "打印失败(文件无法写入)，胶片无法保存: job 9x", "job 9x"},  // not an ID: a reason
        {SpooledFilmPrinted, 0, "保存的胶片已打印"},
        {FilmReprinted, 12, "胶片已重新打印 作业:12 job 3 on velmora-ipp", "job 3 on velmora-ipp"},
        {FilmDiscarded, 4, "保存的胶片已丢弃 作业:4 20260101000000-000001-77.job", "20260101000000-000001-77.job"},
        {FilmDiscarded, 0, "保存的胶片已丢弃 20260101000000-000001-77.job", "20260101000000-000001-77.job"},
        {FilmRetried, 4, "保存的胶片已放回重试 作业:4 20260101000000-000001-77.job", "20260101000000-000001-77.job"},
        {SpooledFilmWithoutPrinter, 0, "保存的胶片的打印机已不在配置中"},
        {SpooledFilmDamaged, 0, "保存的胶片无法读取，已移至damaged文件夹: 20260101000000-000001-77.job",
         "20260101000000-000001-77.job"},
        {SpooledFilmRefused, 3,
         "保存的胶片被打印机拒绝3次，已移至refused文件夹: 20260101000000-000001-77.job: Unsupported document-format",
         "20260101000000-000001-77.job: Unsupported document-format"},
        {PduRefusedForMemory, 1048576, "内存不足，连接已中止 PDU:1048576字节 127.0.0.1:4000", "127.0.0.1:4000"},
        {EchoAnswered, 0, "ECHO成功 AET:"},  // an event without its title
        {RequestRefused, 0x0106u << 16 | 0x0120, "请求未成功 N-SET 状态:0x0106(属性值无效) AET:CT1", "CT1"},
        {RequestFailed, 0x0130, "请求处理失败 N-ACTION 状态:0x0110 CT1: no memory for the page", "CT1: no memory for the page"},
        {TlsHandshakeFailed, 0, "TLS握手失败 10.0.0.7:4100: no shared cipher", "10.0.0.7:4100: no shared cipher"},
        {PeerOverBound, 32, "连接数已达每个地址的上限(32)，新连接已关闭: 10.0.0.7", "10.0.0.7"},
        {FilmAudit, 1,
         "审计 胶片已接收: calling CT1, called PRINTSCP, from 10.0.0.7:4100, job Velmora-20261216010203, 1 page, 1 copy",
         "calling CT1, called PRINTSCP, from 10.0.0.7:4100, job Velmora-20261216010203, 1 page, 1 copy"},
        {EventReportSent, 3, "事件报告已发送 类型:3 CT1: print job 2.25.9 DONE (NORMAL)", "CT1: print job 2.25.9 DONE (NORMAL)"},
        {EventReportRefused, 0x0110, "事件报告被拒绝 状态:0x0110 CT1: message 4", "CT1: message 4"},
        {EventReportsUnanswered, 2, "事件报告未获应答 2个 CT1", "CT1"},
        {PrintJobDone, 17, "打印成功 CUPS作业:17 CT1: print job 2.25.9", "CT1: print job 2.25.9"},
        {FilmSentToPrinter, 0, "已发送到打印机 作业:18", "job 18"},  // CUPS says later when it came out
        {PrintJobSlow, 10, "已发送到打印机10分钟，仍未打印 CT1: print job 2.25.9", "CT1: print job 2.25.9"},
        {PrinterNotNormal, 2, "打印机警告 laser-1: PRINTER OFFLINE: The printer may not exist",
         "laser-1: PRINTER OFFLINE: The printer may not exist"},
        {PrinterNotNormal, 3, "打印机故障 laser-1: PRINTER DOWN", "laser-1: PRINTER DOWN"},
        {PrinterNormalAgain, 1, "打印机已恢复正常 laser-1", "laser-1"},
        {FilmSentToPrinter, 2 | 0x100 | (11 << 16), "已发送到打印机 2份 横向 A4"},
        {EventReportsStalled, 3, "事件报告未被读取，连接已中止 丢弃:3个 CT1 (10.0.0.7:4100): printer x could not be sent",
         "CT1 (10.0.0.7:4100): printer x could not be sent"},
        {JobHistoryWriteFailed, 1, "胶片历史无法写入(打印照常进行): a film's state: disk I/O error", "a film's state: disk I/O error"},
        {PrintJobFailed, 17, "打印失败 CUPS作业:17 CT1: print job 2.25.9 (SUPPLY EMPTY)", "CT1: print job 2.25.9 (SUPPLY EMPTY)"},
        {JobHistorySetAside, 1, "胶片历史已损坏，已另存，新的历史已开始: /var/lib/velmora/jobs.db.damaged-1",
         "/var/lib/velmora/jobs.db.damaged-1"},
    };
    // Some rows differ in the text alone. A leading "job 17" becomes 作业:17, and in "job 9: job 3:
    // said" just the first number is converted, while "job 9x" is no number and stays as a reason
    // after the colon. An escape character from a peer comes out as the four visible characters
    // \x1b, so a called title cannot send control sequences to the terminal of whoever reads the
    // log.
    for (const auto& c : cases) {
        const auto line = velmora::FormatServiceEvent(c.code, c.value, c.text);
        // The result may be empty, and the next statement dereferences it, so the test has to stop
        // here rather than carry on.
        ASSERT_TRUE(line) << c.code;
        EXPECT_EQ(*line, c.line);
    }
    // A code without a line gives an empty result instead of some general text, so callers must
    // check before using it. The call also shows that the text argument may be omitted.
    EXPECT_FALSE(velmora::FormatServiceEvent(0x464, 0));
}

// A warning means a problem: what an operator should look into, and nothing else.
TEST(EventLogText, WarningsAreTheProblems) {
    // Related events can fall on different sides. A film handed to the printer is routine, but one
    // still not printed after a while is a problem; a printer that is not normal warns, and its
    // recovery does not. FilmSpooled counts as a problem although the film is kept, while printing
    // that film later is plain news. Audit lines for associations and films are not warnings
    // either.
    const struct { uint16_t code; bool problem; } cases[] = {
        {AssociationAccepted, false}, {AssociationAudit, false}, {EchoAnswered, false},  {FilmAudit, false},
        {FilmPrinted, false},         {ConnectionClosed, false}, {AssociationRejected, true}, {ConnectionDropped, true},
        {RequestRefused, true},       {RequestFailed, true},     {FilmSpooled, true},    {FilmNotKept, true},
        {TlsHandshakeFailed, true},   {ShutdownFailed, true},    {SpooledFilmPrinted, false},
        {EventReportSent, false},     {EventReportRefused, true}, {EventReportsUnanswered, true},
        {PrintJobDone, false},        {PrintJobFailed, true},     {JobHistorySetAside, true},
        {FilmSentToPrinter, false},   {EventReportsStalled, true}, {JobHistoryWriteFailed, true},
        {PrintJobSlow, true},         {PrinterNotNormal, true},   {PrinterNormalAgain, false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed code tells which row it
    // was.
    for (const auto& c : cases) EXPECT_EQ(velmora::IsProblem(c.code), c.problem) << c.code;
}

}  // namespace
