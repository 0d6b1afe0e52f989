// The control program's window and settings dialog, driven offscreen.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <fstream>
#include <vector>

#include <QInputDialog>
#include <QTableWidget>

#include <functional>

#include "about_dialog.h"
#include "films_dialog.h"
#include "dicom_peer.h"
#include "config_file.h"
#include "control_socket.h"
#include "loopback.h"
#include "main_window.h"
#include "palisandervox.h"
#include "print_session_client.h"
#include "server_process.h"
#include "service_control.h"
#include "setting_dialog.h"
#include "temp_dir.h"
#include "velmora_app.h"

namespace {

// Copied out of the message box, because the box is gone once its button has been clicked.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon;
};

// Answers every modal message box that comes up, with the next answer given
// (Ok once they run out), and remembers what each one said.
class BoxWatcher {
public:
    // A message box blocks its caller in an event loop of its own, so the test cannot answer it
    // from the next statement. A timer still fires in that loop and does it. The watcher therefore
    // has to exist before the call that opens the box, and it stops with its own destruction.
    explicit BoxWatcher(std::vector<QMessageBox::StandardButton> answers = {}) : answers_(std::move(answers)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The mark keeps a later tick from answering the same box twice while it is closing,
            // which would use up the answer meant for the next one.
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
            QMessageBox::StandardButton answer = QMessageBox::Ok;
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.erase(answers_.begin());
            }
            // The box must have the button asked for, since button() gives null for one it lacks.
            // The default, Ok, suits plain notices; a question needs its answers listed.
            box->button(answer)->click();
        });
        timer_.start();
    }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& b : seen) texts << b.text;
        return texts;
    }
    // In the order the boxes came up, so that tests can check their number as well as their texts.
    std::vector<SeenBox> seen;

private:
    std::vector<QMessageBox::StandardButton> answers_;
    QTimer timer_;
};

// Runs `act` on the next modal dialog of that kind once it is up (while
// the call that opens it waits in its own event loop).
template <typename Dialog>
void OnModal(std::function<void(Dialog*)> act) {
    // On the heap, because OnModal returns before the dialog exists. The timer stays until its
    // dialog comes, so arm it just before the call that opens one; left over, it would act on a
    // later dialog of the same kind.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // The mark leaves the dialog to the first timer that finds it, should two wait for the
        // same kind.
        if (!dialog || dialog->property("seen").toBool()) return;
        dialog->setProperty("seen", true);
        // Stopped before act runs, since act may open further dialogs whose event loops would let
        // this timer tick again. deleteLater is needed because the timer is still emitting its own
        // signal here.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// A double click as a user makes it: a click, then the second press.
void DoubleClick(QAbstractItemView* view, QPoint at) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Wants the whole text to match and gives null when there is no such line yet, so a test can ask
// again until it arrives.
QListWidgetItem* FindLine(QListWidget* log, const QString& text) {
    for (int i = 0; i < log->count(); ++i)
        if (log->item(i)->text() == text) return log->item(i);
    return nullptr;
}

void Click(QWidget* parent, const char* name) {
    // A missing button fails the test, but QVERIFY2 leaves only this helper and the caller goes
    // on. click() returns after the slot has run, including any modal dialog the slot opens, so
    // answers must be armed beforehand.
    auto* button = parent->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    button->click();
}

// Stands in for the system's printer list, so the dialog tests do not depend on the printers or on
// CUPS of the machine they run on.
vx::PrinterList Printers(std::vector<std::string> names, bool reachable = true) {
    vx::PrinterList list;
    list.names = std::move(names);
    list.cupsReachable = reachable;
    return list;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, on one object. The temporary
// folder is thus shared by all of them, and what an earlier test leaves there, such as prints or
// the job history, is still there for a later one.
class WindowTest : public QObject {
    Q_OBJECT

    TempDir dir_;
    int port_ = 0;

    void WriteDefaultConfig() {
        // Removing the file first makes the load start from the default table, without mappings
        // added by the test before. The port is saved last because the load would otherwise
        // overwrite it.
        std::filesystem::remove(dir_.path() / "PrintScpConfig.ini");
        velmora::LoadConfigFile();  // creates the default image
        velmora::SavePort(port_);
    }
    static QStringList Rows(QTreeWidget* list) {
        // Joins title and printer into one string per row, so that a whole list is compared at
        // once and a failure shows all of it. The third column, the allowed callers, is left out.
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + "|" + list->topLevelItem(i)->text(1);
        return rows;
    }

private slots:
    // Qt Test calls this before each test. The folder must be set before the configuration is
    // written, and the port chosen before it is saved.
    void init() {
        port_ = test::FreePort();
        velmora::SetConfigDirectory(dir_.path().string());
        WriteDefaultConfig();
    }

    void startsTheServiceWhenItOpens() {
        // The argument says whether the window has a tray icon. Building the window starts
        // nothing; OnInitDialog starts the service, so the line still says paused just before it.
        CVelmoraDlg window(false);
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>"));
        window.OnInitDialog();
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
        QCOMPARE(window.findChild<QLineEdit*>("status")->text(), QStringLiteral("当前状态：<启动成功>"));
        QCOMPARE(window.windowTitle(), QStringLiteral("DICOM打印服务器V2.1"));
        QCOMPARE(window.palette().color(QPalette::Window), QColor(53, 73, 106));
        QVERIFY(test::Connect(port_) >= 0);
    }

    void startAndPauseAndTheirNoOps() {
        CVelmoraDlg window(false);
        window.OnInitDialog();
        Click(&window, "start");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
        Click(&window, "pause");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>"));
        QVERIFY(!window.serviceRunning());
        QCOMPARE(test::Connect(port_), -1);
        // A second pause changes nothing, just as a second start did above, and the start that
        // follows works as usual.
        Click(&window, "pause");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>"));
        Click(&window, "start");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
    }

    void failedStartWithThePortInUse() {
        // Listens on all addresses, so the service cannot have the port on any of them.
        const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = test::LoopbackAddress(port_);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        QCOMPARE(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(blocker, 1);
        CVelmoraDlg window(false);
        window.OnInitDialog();
        // The line names the reason: the port is held by another program.
        const QString failed = QStringLiteral("当前状态：<启动失败,请检查网络端口>（端口%1已被其他程序占用）").arg(port_);
        QCOMPARE(window.statusText(), failed);
        // The service counts as started although its start failed, so this press does not try
        // again and the line keeps its reason. A pause clears that state, and the start after it
        // succeeds once the port is free.
        Click(&window, "start");
        QCOMPARE(window.statusText(), failed);
        Click(&window, "pause");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>"));
        ::close(blocker);
        Click(&window, "start");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
    }

    // Where a service runs already, the window is its control program: the
    // service's state and lines, its start and pause, its settings; no second server.
    void controlsARunningServiceInsteadOfStartingASecond() {
        // The service runs as a process of its own with its own folder and port, so a check on
        // this process's sockets and files cannot be mistaken for one on the service.
        test::ServerProcess server;
        server.aeTitle = "CT1";
        QVERIFY(server.Start());
        // Both folders are searched. The window's own has no running service, so the answer must
        // name the server's.
        const auto running = velmora::FindRunningService({dir_.path().string(), server.dir.string()});
        QVERIFY(running && running->allowed);
        QCOMPARE(QString::fromStdString(running->folder), QString::fromStdString(server.dir.string()));
        CVelmoraDlg window(false, nullptr, running);
        window.OnInitDialog();
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
        QCOMPARE(ListeningSocket(), -1);  // this process serves nothing
        // Looks for a part of a line, since the service's lines carry more than the words checked
        // here.
        const auto logged = [&](const QString& text) {
            for (int i = 0; i < window.eventLog()->count(); ++i)
                if (window.eventLog()->item(i)->text().contains(text)) return true;
            return false;
        };
        QVERIFY(logged(QStringLiteral("listening on TCP port %1").arg(server.port)));
        Click(&window, "pause");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>"));
        // Connects to the service's port: the text in the window alone would not prove that the
        // other process stopped listening.
        QCOMPARE(test::Connect(server.port), -1);  // the service itself paused
        // The service's lines reach the window some time after the press, so this check repeats
        // while the event loop runs.
        QTRY_VERIFY(logged(QStringLiteral("paused by ") + QString::fromStdString(velmora::Caller())));  // who paused it
        Click(&window, "start");
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<启动成功>"));
        const int fd = test::Connect(server.port);
        QVERIFY(fd >= 0);
        ::close(fd);
        // The settings dialog's save goes to the service, which writes its file and reloads.
        QVERIFY(AddPrinterX("CT9", "Palisandervox"));
        QVERIFY(velmora::SaveConfigFile());
        // Read from the service's folder, not the window's, to show who did the writing. The file
        // is a binary image of the table, hence the search for the title's bytes.
        std::ifstream in(server.dir / "PrintScpConfig.ini", std::ios::binary);
        const std::string image{std::istreambuf_iterator<char>(in), {}};
        QVERIFY(image.find("CT9") != std::string::npos);
        QTRY_VERIFY(logged(QStringLiteral("configuration reloaded")));
        // Its line says who changed what.
        QVERIFY(logged(QStringLiteral("the configuration was changed by ") + QString::fromStdString(velmora::Caller())));
        QVERIFY(logged(QStringLiteral(": CT9 added, printing on Palisandervox")));
        // A reprint from the film history goes to the service, which prints it and names who asked.
        QVERIFY(test::PrintSession(server.port, test::MakeSession("CT1")));
        QTRY_VERIFY(logged(QStringLiteral("打印成功 作业:1")));
        // Armed from the outside in: the film dialog first, then, before the reprint button is
        // clicked, the question for the number of copies. Each click blocks until the dialog it
        // opened has closed, so neither could be answered after it.
        OnModal<FilmsDialog>([&](FilmsDialog* films) {
            OnModal<QInputDialog>([](QInputDialog* copies) {
                copies->setIntValue(1);
                copies->accept();
            });
            films->Select(1);
            films->findChild<QPushButton*>(QStringLiteral("reprint"))->click();
            QCOMPARE(films->findChild<QLabel*>(QStringLiteral("said"))->text(), QStringLiteral("作业1已作为作业2重新打印"));
            films->accept();
        });
        Click(&window, "filmsButton");
        QTRY_VERIFY(logged(QStringLiteral("job 1 printed again by hand as job 2, 1 copy (by ") + QString::fromStdString(velmora::Caller())));
        QTRY_VERIFY(logged(QStringLiteral("保存的胶片已打印")));  // printed by the service's retries
        // The history the window opened beside the service's folder is closed for the tests after.
        SetJobHistoryFolder(nullptr);
        SetSpoolDirectory("");
        vx::SetPrintDirectory("");
        // A service that ends is shown as not running.
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
        // The child has been waited for and its number may be given to another process, so it must
        // not be signalled or waited for again.
        server.pid = -1;
        // Called directly, so that the test need not wait for the window to notice by itself that
        // the service has gone.
        window.PollService();
        QCOMPARE(window.statusText(), QStringLiteral("当前状态：<暂停服务>（服务没有运行）"));
    }

    void aServiceThisUserMayNotAdministerIsNotDoubled() {
        // Built by hand: a service that was found, but with allowed false and the refusal's text.
        // Its socket path does not exist, so the window has to go by this record.
        velmora::RunningService refused{"/nonexistent", "/nonexistent/control.sock", false, "refused: ..."};
        CVelmoraDlg window(false, nullptr, refused);
        window.OnInitDialog();
        QVERIFY2(window.statusText().startsWith(QStringLiteral("当前状态：<无权管理此服务>")), qPrintable(window.statusText()));
        QVERIFY2(!window.statusText().contains(QStringLiteral("启动失败")), "no failed start: the service runs");
        QCOMPARE(ListeningSocket(), -1);
        QCOMPARE(test::Connect(port_), -1);
    }

    void logEmptiesPastTwoHundredLines() {
        CVelmoraDlg window(false);
        QListWidget* log = window.eventLog();
        for (int i = 0; i < 200; ++i) window.OnServiceEvent(ConnectionClosed, 0);
        QCOMPARE(log->count(), 200);
        window.OnServiceEvent(ObjectDeleted, 0);
        QCOMPARE(log->count(), 201);
        window.OnServiceEvent(FilmPrinted, 0);
        QCOMPARE(log->count(), 1);
        QCOMPARE(log->item(0)->text(), QStringLiteral("打印成功"));
        QCOMPARE(log->currentRow(), 0);
    }

    void eventsFromConnectionThreadsArriveInOrder() {
        CVelmoraDlg window(false);
        window.OnInitDialog();
        // A real association: the connection thread's events become lines on
        // the window's thread, AE title read from the table, the caller audited.
        QCOMPARE(std::system(("echoscu -aet ECHOER -aec Palisandervox 127.0.0.1 " + std::to_string(port_) +
                              " >/dev/null 2>&1").c_str()),
                 0);
        // echoscu ran while this thread was blocked, so the connection thread's events are still
        // queued. The retrying check runs the event loop, which turns them into lines.
        QTRY_COMPARE(window.eventLog()->count(), 4);
        QCOMPARE(window.eventLog()->item(0)->text(), QStringLiteral("协商连接成功 AET:Palisandervox"));
        // A pattern, because the peer's port differs from run to run.
        QVERIFY2(QRegularExpression("^审计 协商连接: calling ECHOER, called Palisandervox, from 127\\.0\\.0\\.1:\\d+$")
                     .match(window.eventLog()->item(1)->text())
                     .hasMatch(),
                 qPrintable(window.eventLog()->item(1)->text()));
        QCOMPARE(window.eventLog()->item(2)->text(), QStringLiteral("ECHO成功 AET:Palisandervox"));
        QCOMPARE(window.eventLog()->item(3)->text(), QStringLiteral("网络连接正常关闭"));
    }

    // The third-party SCU, which `make test` installs with npm: without it (no
    // npm registry) a case that needs it is skipped, saying so, unless CI asks for it.
    static bool InteropMissing() {
        return !std::filesystem::exists(VELMORA_SOURCE_DIR "/tests/interop/node_modules/dcmjs-dimse/package.json");
    }

    // A print session from dcmjs-dimse against the window: its lines in order, the film on the built-in printer.
    void printSessionAgainstTheWindow() {
        if (InteropMissing()) {
            // With the variable set, a missing package fails the test instead of skipping it, so a
            // CI run cannot pass without having printed anything.
            QVERIFY2(!std::getenv("VELMORA_REQUIRE_INTEROP"), "dcmjs-dimse is not installed (make interop)");
            QSKIP("dcmjs-dimse is not installed (make interop could not reach the npm registry)");
        }
        vx::SetPrintDirectory(dir_.path().string());
        CVelmoraDlg window(false);
        window.OnInitDialog();
        const std::string command = "node " VELMORA_SOURCE_DIR "/tests/interop/print_session.js 127.0.0.1 " +
                                    std::to_string(port_) + " Palisandervox 64 >/dev/null 2>&1";
        // Blocks the window's thread for the whole session. The service must answer from its own
        // threads and must not wait for the window to show its lines.
        QCOMPARE(std::system(command.c_str()), 0);
        // Entries that start with a caret are patterns, the others must match exactly. A film of 2
        // by 2 has four images with two lines each, so 5 + 8 + 4 makes 17 lines in all.
        const QStringList expected = {"协商连接成功 AET:Palisandervox",
                                      "^审计 协商连接: calling \\S+, called Palisandervox, from 127\\.0\\.0\\.1:\\d+$",
                                      "GET成功 AET:Palisandervox", "CreateSession成功",
                                      "CreateFilmBox成功:x=2 y=2", "SET IMAGE:1", "SET IMAGE成功:1", "SET IMAGE:2",
                                      "SET IMAGE成功:2", "SET IMAGE:3", "SET IMAGE成功:3", "SET IMAGE:4",
                                      "SET IMAGE成功:4",
                                      // who printed what: the peer's port and the job's time vary
                                      "^审计 胶片已接收: calling \\S+, called Palisandervox, from 127\\.0\\.0\\.1:\\d+, job (\\d+ \\()?Velmora-\\d{14}\\)?, 1 page, 1 copy$",
                                      "打印成功", "删除成功", "网络连接正常关闭"};
        // Waits for the full number before comparing; the lines arrive one by one, and an early
        // look would find the last ones missing.
        QTRY_COMPARE(window.eventLog()->count(), int(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            const QString line = window.eventLog()->item(i)->text();
            if (expected[i].startsWith('^')) {
                QVERIFY2(QRegularExpression(expected[i]).match(line).hasMatch(), qPrintable(line));
            } else {
                QCOMPARE(line, expected[i]);
            }
        }
        QCOMPARE(int(std::distance(std::filesystem::directory_iterator(dir_.path() / "prints"), {})), 1);
        vx::SetPrintDirectory("");
    }

    // The films of the history: a film's line opens its record, with its
    // thumbnail and status; a double click previews it; Reprint prints it again.
    void filmsOfTheHistory() {
        if (InteropMissing()) {
            QVERIFY2(!std::getenv("VELMORA_REQUIRE_INTEROP"), "dcmjs-dimse is not installed (make interop)");
            QSKIP("dcmjs-dimse is not installed (make interop could not reach the npm registry)");
        }
        // The folder is shared with the tests before, and this one counts on its film being job 1.
        // The -wal and -shm files belong to the SQLite database and must go with it, or old
        // entries could come back from the log.
        for (const char* earlier : {"prints", "films", "spool", "jobs.db", "jobs.db-wal", "jobs.db-shm"})
            std::filesystem::remove_all(dir_.path() / earlier);
        // Both folders are set before the window starts the service, so that the film is printed
        // and recorded under the test's folder from the beginning.
        vx::SetPrintDirectory(dir_.path().string());
        velmora::SetPrintFoldersBeside(dir_.path().string());
        CVelmoraDlg window(false);
        window.OnInitDialog();
        window.show();
        // A calling AE title that rich text would read as markup.
        const std::string command = "VELMORA_SCU='{\"callingAe\": \"<B>CT</B>\"}' node " VELMORA_SOURCE_DIR
                                    "/tests/interop/print_session.js 127.0.0.1 " +
                                    std::to_string(port_) + " Palisandervox 64 >/dev/null 2>&1";
        QCOMPARE(std::system(command.c_str()), 0);
        QListWidgetItem* printed = nullptr;
        // Assigns inside the condition, so each retry looks for the line anew and the last look
        // leaves the item for the double click further down.
        QTRY_VERIFY((printed = FindLine(window.eventLog(), QStringLiteral("打印成功 作业:1"))) != nullptr);
        // The thumbnail is written apart from the log line and may come later. Opening the dialog
        // before it exists would show a row without its picture.
        QTRY_VERIFY(std::filesystem::exists(dir_.path() / "films" / "1-small.png"));
        // The film's four levels (40, 110, 161, 230), in the picture's quarters.
        const auto quarters = [](const QImage& image) {
            const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
            const int w = gray.width(), h = gray.height();
            return QList<int>{qGray(gray.pixel(w / 4, h / 4)), qGray(gray.pixel(3 * w / 4, h / 4)),
                              qGray(gray.pixel(w / 4, 3 * h / 4)), qGray(gray.pixel(3 * w / 4, 3 * h / 4))};
        };
        // Allows a difference of 6 grey levels for scaling and conversion. The nearest two levels,
        // 110 and 161, are 51 apart, so swapped quarters would still be noticed.
        const auto near = [](const QList<int>& got, const QList<int>& want) {
            for (int i = 0; i < want.size(); ++i)
                if (std::abs(got[i] - want[i]) > 6) return false;
            return true;
        };
        // A failed check inside a callback leaves only that callback. The flags, set after the
        // checks, show the test itself that the callbacks ran to their end.
        bool seenList = false, seenPreview = false;
        OnModal<FilmsDialog>([&](FilmsDialog* films) {
            QTableWidget* table = films->table();
            QCOMPARE(table->rowCount(), 1);
            // The dialog was opened from the line of job 1 and comes up with that job selected.
            QCOMPARE(films->SelectedJob(), int64_t(1));
            QCOMPARE(table->item(0, 3)->text(), QStringLiteral("打印完成"));
            const QImage thumbnail = table->item(0, 0)->icon().pixmap(QSize(160, 160)).toImage();
            QVERIFY2(near(quarters(thumbnail), {40, 110, 161, 230}), "the thumbnail is the film");
            // Armed before the double click below, which does not return until the preview has
            // been closed.
            OnModal<FilmPreview>([&](FilmPreview* preview) {
                const QImage picture = preview->picture()->pixmap().toImage();
                QVERIFY(picture.width() > 100);
                QVERIFY2(near(quarters(picture), {40, 110, 161, 230}), "the preview is the film");
                const QLabel* details = preview->findChild<QLabel*>(QStringLiteral("details"));
                QVERIFY(details->text().contains(QStringLiteral("<B>CT</B>")));
                // The calling title holds tags and comes from the peer. As plain text it is shown
                // letter for letter, where a label left to guess the format could take it for rich
                // text.
                QCOMPARE(details->textFormat(), Qt::PlainText);
                seenPreview = true;
                preview->accept();
            });
            DoubleClick(table, table->visualItemRect(table->item(0, 1)).center());
            OnModal<QInputDialog>([](QInputDialog* copies) {
                copies->setIntValue(2);
                copies->accept();
            });
            films->findChild<QPushButton*>(QStringLiteral("reprint"))->click();
            // The reprint is a job of its own with a row of its own, placed first and selected;
            // column 7 of that row holds the 2 copies asked for.
            QCOMPARE(table->rowCount(), 2);
            QCOMPARE(films->SelectedJob(), int64_t(2));
            QCOMPARE(table->item(0, 7)->text(), QStringLiteral("2"));
            QCOMPARE(films->findChild<QLabel*>(QStringLiteral("said"))->text(), QStringLiteral("作业1已作为作业2重新打印"));
            seenList = true;
            films->accept();
        });
        // The line must be in view before its rectangle is taken, or the click could land outside
        // the visible part of the list.
        window.eventLog()->scrollToItem(printed);
        DoubleClick(window.eventLog(), window.eventLog()->visualItemRect(printed).center());
        QVERIFY(seenList);
        QVERIFY(seenPreview);
        // The main window's own button opens the history too.
        int rows = 0;
        OnModal<FilmsDialog>([&](FilmsDialog* films) {
            rows = films->table()->rowCount();
            films->accept();
        });
        Click(&window, "filmsButton");
        QCOMPARE(rows, 2);
        // The reprint waits in the spool until this call prints it. That is the one job counted
        // here, and with the first film it makes two files in the folder.
        QCOMPARE(RetrySpooledJobs(), 1);
        QCOMPARE(int(std::distance(std::filesystem::directory_iterator(dir_.path() / "prints"), {})), 2);
        // These settings are process-wide, so the history is closed and the folders are set anew
        // before the next test gets its turn.
        SetJobHistoryFolder(nullptr);
        SetSpoolDirectory("");
        vx::SetPrintDirectory("");
    }

    void exitAsksFirst() {
        CVelmoraDlg window(false);
        window.OnInitDialog();
        window.show();
        {
            BoxWatcher boxes({QMessageBox::No});
            // The key press returns after the watcher has given its answer, because the question
            // blocks inside it. The answer No must leave both the window and the service running.
            QTest::keyClick(&window, Qt::Key_Escape);
            QCOMPARE(boxes.seen.size(), size_t(1));
            QCOMPARE(boxes.seen[0].title, QStringLiteral("提示："));
            QCOMPARE(boxes.seen[0].text, QStringLiteral("你确认你要退出程序？"));
            QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
        }
        QVERIFY(window.isVisible());
        QVERIFY(window.serviceRunning());
        // No watcher is alive here, which is part of the check: a question brought up by Enter
        // would wait for an answer that does not come.
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY2(window.isVisible(), "Enter does nothing");
        {
            BoxWatcher boxes({QMessageBox::Yes});
            // The close box goes through the same question as Esc. After Yes the window is hidden
            // and the service stopped, with its port closed.
            window.close();  // the close box
            QCOMPARE(boxes.seen.size(), size_t(1));
        }
        QVERIFY(!window.isVisible());
        QVERIFY(!window.serviceRunning());
        QCOMPARE(test::Connect(port_), -1);
    }

    void aboutBox() {
        CVelmoraDlg window(false);
        // The dialog is gone by the time the click on the about button returns, so its texts are
        // copied out while it is up and compared afterwards.
        QString title, text, build;
        // Set going before the click, since the click blocks in the dialog's event loop, and that
        // loop is where the timer fires.
        QTimer::singleShot(50, [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (!about) return;
            title = about->windowTitle();
            for (auto* label : about->findChildren<QLabel*>()) {
                if (label->objectName() == QStringLiteral("build")) {
                    build = label->text();
                    // Shown whole, not cut at the box's edge.
                    if (label->wordWrap()) {
                        QVERIFY(label->heightForWidth(label->width()) <= label->height());
                    } else {
                        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
                    }
                    QVERIFY(label->geometry().right() < about->width());
                } else if (!label->text().isEmpty()) {
                    text = label->text();
                }
            }
            about->findChild<QPushButton*>("ok")->click();
        });
        Click(&window, "about");
        QCOMPARE(title, QStringLiteral("关于 Velmora"));
        QCOMPARE(text, QStringLiteral("Velmora，2.1"));
        // The build it is, as --version says it.
        QCOMPARE(build, QStringLiteral("build ") + QString::fromUtf8(VELMORA_BUILD_VERSION_FOR_TESTS));
    }

    void minimiseAndRestore() {
        CVelmoraDlg plain(false);
        plain.show();
        plain.showMinimized();
        // Gives the window time to react, so that a wrong hiding would have happened before the
        // check.
        QTest::qWait(50);
        QVERIFY2(plain.isVisible(), "without a tray the window only minimises");

        CVelmoraDlg withTray(true);
        QVERIFY(withTray.trayIcon());
        QCOMPARE(withTray.trayIcon()->toolTip(), QStringLiteral("DICOM打印服务器(PrintSCP)"));
        withTray.show();
        withTray.showMinimized();
        QTRY_VERIFY(!withTray.isVisible());
        // The signal is emitted by hand, since the offscreen platform has no tray to click on.
        // Both kinds of press used in these tests bring the window back.
        emit withTray.trayIcon()->activated(QSystemTrayIcon::Context);
        QVERIFY(withTray.isVisible());
        QVERIFY(withTray.windowFlags() & Qt::WindowStaysOnTopHint);
    }

    // The program's own run: minimised to the tray it goes on serving; a
    // press on the tray shows it; only Esc and Yes end the run.
    void runPathSurvivesMinimisingToTheTray() {
        CVelmoraDlg window(true);
        // RunMainWindow blocks until the program ends, so the user's actions are driven by timers
        // and noted here. The notes are compared after the run, because a failed check inside a
        // timer would leave the run going.
        QStringList steps;
        QTimer::singleShot(300, [&] {
            window.showMinimized();
            // A second timer, because the hiding follows the minimising through the event loop and
            // has not happened yet when showMinimized returns.
            QTimer::singleShot(200, [&] {
                steps << (window.isVisible() ? "visible" : "hidden");
                // Still serving: a C-ECHO association is accepted.
                const int fd = test::Connect(port_);
                test::SendBytes(fd, test::AssociateRq("Palisandervox", {{1, test::kVerification}}));
                // Waits on the window's own thread, so an answer also shows that the service does
                // not need that thread to serve a hidden window.
                const auto reply = test::ReadPdu(fd, 2000);
                steps << (!reply.empty() && reply[0] == 0x02 ? "serving" : "not serving");
                ::close(fd);
                emit window.trayIcon()->activated(QSystemTrayIcon::Trigger);
                steps << (window.isVisible() ? "shown" : "still hidden");
                // One watcher for both presses: No answers the first Esc and Yes the second. It is
                // deleted only after the second question has been answered.
                auto* boxes = new BoxWatcher({QMessageBox::No, QMessageBox::Yes});
                QTest::keyClick(&window, Qt::Key_Escape);
                steps << (window.isVisible() ? "No keeps it" : "No closed it");
                QTest::keyClick(&window, Qt::Key_Escape);
                delete boxes;
            });
        });
        RunMainWindow(window);
        QCOMPARE(steps, (QStringList{"hidden", "serving", "shown", "No keeps it"}));
        QVERIFY(!window.isVisible());
        QVERIFY(!window.serviceRunning());
        QCOMPARE(test::Connect(port_), -1);
    }

    void settingsShowsTheDefaultConfiguration() {
        // The printers come from a function handed to the dialog, here a fixed list. The first of
        // them, Office, is preselected, although the one mapping prints on another.
        DialogSetting dialog(nullptr, [] { return Printers({"Office", "Palisandervox"}); });
        QCOMPARE(Rows(dialog.mappingList()), QStringList{"Palisandervox|Palisandervox"});
        QCOMPARE(dialog.deleteField()->currentText(), QStringLiteral("Palisandervox"));
        QCOMPARE(dialog.printerField()->count(), 2);
        QCOMPARE(dialog.printerField()->currentIndex(), 0);
        QCOMPARE(dialog.portEdit()->text(), QString::number(port_));
        QCOMPARE(dialog.mappingList()->columnWidth(0), 100);
        QCOMPARE(dialog.mappingList()->columnWidth(1), 160);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("参数设置"));
    }

    // Who may use each AE title, as PrintScpAccess.txt says.
    void settingsShowTheAllowedCallers() {
        // The temporary stream is closed at the end of the statement, so the file is whole before
        // the dialog reads it. Each part builds a new dialog because the column is filled while
        // the dialog is being built.
        std::ofstream(dir_.path() / "PrintScpAccess.txt") << "allow Palisandervox CT_SCANNER\nallow Palisandervox 10.2.0.0/16\n";
        {
            DialogSetting dialog(nullptr, [] { return Printers({"Palisandervox"}); });
            QCOMPARE(dialog.mappingList()->topLevelItem(0)->text(2), QStringLiteral("CT_SCANNER, 10.2.0.0/16"));
        }
        // An IPv4 prefix has at most 32 bits, so /99 makes the file unreadable. The column has to
        // say so, and must not fall back to "anyone", which is what a missing file means.
        std::ofstream(dir_.path() / "PrintScpAccess.txt") << "allow Palisandervox 10.2.0.0/99\n";
        {
            DialogSetting dialog(nullptr, [] { return Printers({"Palisandervox"}); });
            QCOMPARE(dialog.mappingList()->topLevelItem(0)->text(2), QStringLiteral("(PrintScpAccess.txt cannot be read)"));
        }
        std::filesystem::remove(dir_.path() / "PrintScpAccess.txt");
        DialogSetting dialog(nullptr, [] { return Printers({"Palisandervox"}); });
        QCOMPARE(dialog.mappingList()->topLevelItem(0)->text(2), QStringLiteral("anyone"));
    }

    void settingsAddRules() {
        BoxWatcher boxes;
        DialogSetting dialog(nullptr, [] { return Printers({"Office", "Laser"}); });
        // The title field is still empty, so this gives the one message box expected in the whole
        // test.
        Click(&dialog, "add");
        QCOMPARE(boxes.Texts(), QStringList{"AET不能为空"});
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Palisandervox"));

        dialog.printerField()->setCurrentIndex(1);
        dialog.aeTitleEdit()->setText("CT1");
        Click(&dialog, "add");
        QCOMPARE(Rows(dialog.mappingList()), (QStringList{"Palisandervox|Palisandervox", "CT1|Laser"}));
        QCOMPARE(dialog.deleteField()->count(), 2);
        QVERIFY(dialog.aeTitleEdit()->text().isEmpty());
        // Stored at once: the file holds the new table.
        PrinterTable reread{};
        std::ifstream(velmora::GetConfigFilePath(), std::ios::binary).read(reinterpret_cast<char*>(&reread), sizeof reread);
        // The file holds the table as it lies in memory, so it can be read straight back into the
        // struct: the default mapping and CT1 make 2.
        QCOMPARE(reread.entryCount, 2);

        // A duplicate, a 16-character title and a sixth mapping: refused silently, the field emptied.
        for (const char* title : {"CT1", "SIXTEENCHARACTER", "A", "B", "C", "SIXTH"}) {
            dialog.aeTitleEdit()->setText(title);
            Click(&dialog, "add");
            QVERIFY(dialog.aeTitleEdit()->text().isEmpty());
        }
        QCOMPARE(dialog.mappingList()->topLevelItemCount(), 5);
        QCOMPARE(boxes.seen.size(), size_t(1));
    }

    // A change the file (or the service it goes to) does not take is said, never passed over.
    void settingsSaysWhatWasNotSaved() {
        // The writer takes the place of the file or the service for every save in this process,
        // and this one refuses them all. It is taken out again below, before other tests try to
        // save.
        velmora::SetTableWriter([](const PrinterTable&) { return false; });
        BoxWatcher boxes;
        QCOMPARE(AddPrinterX("B", "Office"), 1);
        {
            DialogSetting dialog(nullptr, [] { return Printers({"Office"}); });
            dialog.aeTitleEdit()->setText("CT1");
            Click(&dialog, "add");
            // Index 1 is B: the refused CT1 is not in the list, and index 0, the first mapping,
            // may not be removed and would test another rule.
            dialog.deleteField()->setCurrentIndex(1);
            Click(&dialog, "remove");
            dialog.portEdit()->setText("8080");
            Click(&dialog, "setPort");
        }
        velmora::SetTableWriter({});
        // One message for each of the three attempts: add, remove and set port. After each of them
        // the table must be as it was before.
        QCOMPARE(boxes.seen.size(), size_t(3));
        for (const SeenBox& box : boxes.seen) QVERIFY2(box.text.startsWith(QStringLiteral("配置保存失败")), qPrintable(box.text));
        QCOMPARE(QString(GetPrinterInfoList()->portText), QString::number(port_));  // the port not taken stays
        QVERIFY(!velmora::IndexOf(*GetPrinterInfoList(), "CT1"));                  // nor the mapping
        QVERIFY(velmora::IndexOf(*GetPrinterInfoList(), "B"));                     // and what was not removed stays
    }

    void settingsDeleteRules() {
        for (const char* title : {"B", "C", "D"}) QCOMPARE(AddPrinterX(title, "Office"), 1);
        DialogSetting dialog(nullptr, [] { return Printers({"Office"}); });
        // The four mappings are the default, B, C and D. Removing index 0 is refused; index 2 is
        // C, so B and D close up and keep their order.
        dialog.deleteField()->setCurrentIndex(0);
        Click(&dialog, "remove");
        QCOMPARE(dialog.mappingList()->topLevelItemCount(), 4);  // the first mapping stays
        dialog.deleteField()->setCurrentIndex(2);
        Click(&dialog, "remove");
        QCOMPARE(Rows(dialog.mappingList()), (QStringList{"Palisandervox|Palisandervox", "B|Office", "D|Office"}));
        QCOMPARE(dialog.deleteField()->currentIndex(), 0);
        QCOMPARE(QString(GetPrinterInfoList()->portText), QString::number(port_));
    }

    void settingsPortField() {
        // Lives through the whole test, so seen goes on growing. The later checks rely on the
        // running count, and mid(2) skips the two boxes already accounted for.
        BoxWatcher boxes;
        DialogSetting dialog(nullptr, [] { return Printers({"Office"}); });
        dialog.portEdit()->setText("8080");
        Click(&dialog, "setPort");
        QCOMPARE(QString(GetPrinterInfoList()->portText), QStringLiteral("8080"));
        dialog.portEdit()->setText("abc");
        Click(&dialog, "setPort");
        QCOMPARE(boxes.Texts(), QStringList{"请输入一个正整数。"});
        QCOMPARE(QString(GetPrinterInfoList()->portText), QStringLiteral("8080"));  // the port held before, stored again
        dialog.show();
        Click(&dialog, "ok");
        QCOMPARE(boxes.seen.size(), size_t(2));
        QVERIFY2(dialog.isVisible(), "OK with letters in the port stays open");
        // With letters in the port the AE title is not read: the add then finds it empty.
        dialog.aeTitleEdit()->setText("MR1");
        Click(&dialog, "add");
        QCOMPARE(boxes.Texts().mid(2), (QStringList{"请输入一个正整数。", "AET不能为空"}));
        Click(&dialog, "cancel");
        QVERIFY(!dialog.isVisible());
        // 4294967295 is the largest 32-bit value and must come through whole, with blanks before
        // it skipped. Reading stops at the first character that is no digit, so 104abc gives 104.
        QCOMPARE(velmora::ScanUnsigned("  4294967295"), std::optional<uint32_t>(4294967295u));
        QCOMPARE(velmora::ScanUnsigned("104abc"), std::optional<uint32_t>(104u));
    }

    void settingsPortTextThatIsNoNumberShows104() {
        {
            // Written past the dialog's own checks, since no input field would let such a text
            // through. The guard's block ends before the dialog is built and reads the table.
            PrinterTableWriteGuard guard;
            std::strcpy(GetPrinterInfoList()->portText, "x12");
        }
        DialogSetting dialog(nullptr, [] { return Printers({"Office"}); });
        QCOMPARE(dialog.portEdit()->text(), QStringLiteral("104"));
    }

    void settingsWithoutPrinters() {
        // Must be there before the dialogs are built, because their constructors bring up the
        // messages and would otherwise wait for an answer.
        BoxWatcher boxes;
        DialogSetting none(nullptr, [] { return Printers({}); });
        QCOMPARE(boxes.Texts(), QStringList{"No printers listed"});
        none.aeTitleEdit()->setText("X");
        Click(&none, "add");
        QCOMPARE(boxes.Texts().last(), QStringLiteral("当前系统中没有检测到打印机"));
        // A print system that cannot be reached is a warning of its own, told apart from an empty
        // list, and it does not take away the printers that were listed.
        DialogSetting noCups(nullptr, [] { return Printers({"Palisandervox"}, false); });
        QCOMPARE(boxes.seen.back().text, QStringLiteral("枚举打印机失败，请确认系统打印服务已开启"));
        QCOMPARE(boxes.seen.back().icon, QMessageBox::Warning);
        QCOMPARE(noCups.printerField()->count(), 1);  // the built-in printer is still there
    }

    // Screenshots for the README, when asked for (VELMORA_SCREENSHOTS=DIR).
    // A long line can be read whole, and the log grows with the window.
    void longLinesAndALargerWindow() {
        CVelmoraDlg window(false);
        window.show();
        QListWidget* log = window.eventLog();
        // 150 letters are far wider than the list, so the line can be read to its end only by
        // scrolling or in its tooltip.
        window.OnServiceEvent(FilmSpooled, JobRefused, std::string(150, 'x'));
        const QString line = log->item(0)->text();
        QVERIFY(line.endsWith(QStringLiteral("xxxx")));
        QCOMPARE(log->item(0)->toolTip(), line);
        QCOMPARE(log->textElideMode(), Qt::ElideNone);
        QTRY_VERIFY(log->horizontalScrollBar()->maximum() > 0);  // the line is scrolled to, not cut
        const QSize designed = window.size(), logBefore = log->size();
        QVERIFY(window.minimumSize() == designed);
        auto* start = window.findChild<QPushButton*>(QStringLiteral("start"));
        // The distance from the bottom edge, not the y position, is what must stay the same as the
        // window grows. The list takes up the whole 300 by 200 added, which leaves the gaps around
        // it unchanged.
        const int fromBottom = designed.height() - start->y();
        window.resize(designed + QSize(300, 200));
        QTRY_COMPARE(log->size(), logBefore + QSize(300, 200));
        QCOMPARE(window.height() - start->y(), fromBottom);  // the buttons stay at the bottom
    }

    void screenshots() {
        const QByteArray out = qgetenv("VELMORA_SCREENSHOTS");
        if (out.isEmpty()) QSKIP("VELMORA_SCREENSHOTS not set");
        CVelmoraDlg window(false);
        window.OnInitDialog();
        // The lines of a print session are made by calling the event handler directly, so the
        // picture needs no peer and shows no address or time.
        window.OnServiceEvent(AssociationAccepted, 0, "Palisandervox");
        window.OnServiceEvent(PrinterStatusSent, 0, "Palisandervox");
        window.OnServiceEvent(ObjectCreated, 0xFFFFFFFF);
        // Two numbers share one 32-bit detail, one in each half: (2 << 16) | 2 is 131074, for a
        // film of 2 by 2. The image events below carry the image's number in the upper half in the
        // same way.
        window.OnServiceEvent(ObjectCreated, (2 << 16) | 2);
        for (uint32_t k = 1; k <= 4; ++k) {
            window.OnServiceEvent(ImageBoxSet, k << 16 | 65);
            window.OnServiceEvent(ImageBoxSet, k << 16 | 66);
        }
        window.OnServiceEvent(FilmPrinted, 0);
        window.OnServiceEvent(ObjectDeleted, 0);
        window.OnServiceEvent(ConnectionClosed, 0);
        window.show();
        QVERIFY(window.grab().save(QString::fromUtf8(out) + "/main-window.png"));
        // Added before the dialog is built, because the dialog fills its list from the table in
        // its constructor.
        AddPrinterX("CT_ROOM2", "Office-Laser");
        DialogSetting dialog(nullptr, [] { return Printers({"Office-Laser", "Palisandervox"}); });
        dialog.show();
        QVERIFY(dialog.grab().save(QString::fromUtf8(out) + "/settings-dialog.png"));
    }
};

// Supplies main with a QApplication, which the widgets need before the first of them is built. The
// class is declared in a source file and not in a header, so its moc output has to be included at
// the end.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
