#include "main_window.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QRegularExpression>
#include <cstdio>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QResizeEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "about_dialog.h"
#include "command_usage.h"
#include "config_file.h"
#include "dialog_units.h"
#include "event_log_text.h"
#include "film_options.h"
#include "films_dialog.h"
#include "palisandervox.h"
#include "program_look.h"
#include "setting_dialog.h"
#include "access_options.h"

namespace {

constexpr int kMaxLogLines = 200;
constexpr int kPollMilliseconds = 1000;

// Why a start failed, in the window's words: from the listener's error
// number and the port it tried.
QString StartFailureText(int error, const std::string& port) {
    const QString p = QString::fromStdString(port);
    switch (error) {
    case velmora::kNoWayIn: return QStringLiteral("已关闭明文端口，但没有设置TLS端口");
    case EADDRINUSE: return QStringLiteral("端口%1已被其他程序占用").arg(p);
    case EACCES:
        return std::atoi(port.c_str()) < 1024 ? QStringLiteral("端口%1小于1024，需要root权限或CAP_NET_BIND_SERVICE能力").arg(p)
                                              : QStringLiteral("没有监听端口%1的权限").arg(p);
    case EADDRNOTAVAIL: return QStringLiteral("本机没有所设置的监听地址");
    case EINVAL: return QStringLiteral("端口“%1”无效").arg(p);
    default: return QStringLiteral("无法监听端口%1：%2").arg(p, QString::fromUtf8(std::strerror(error)));
    }
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(bool withTray, QWidget* parent, std::optional<velmora::RunningService> running)
    : QDialog(parent),
      running_(std::move(running)),
      statusText_(QString::fromUtf8(velmora::kStatusPaused)),
      // Connection threads post without waiting; the window drains on its own thread.
      events_([this] { QMetaObject::invokeMethod(this, &CVelmoraDlg::DrainEvents, Qt::QueuedConnection); }) {
    velmora::ConfigLoadReport loaded;
    if (attached()) {
        // The service's own files, for the settings dialog; its table comes
        // from the service and goes back to it when saved.
        velmora::SetConfigDirectory(running_->folder);
        const auto table = velmora::AskService(running_->socket, "table");
        if (const auto image = table ? velmora::TableFromHex(table->substr(0, table->find('\n'))) : std::nullopt)
            velmora::SetLiveTable(*image);
        velmora::SetTableWriter([socket = running_->socket](const PrinterTable& image) {
            return velmora::AskService(socket, "table " + velmora::TableHex(image)) == std::optional<std::string>("saved\n");
        });
    } else {
        loaded = velmora::LoadConfigFile();
        configLoaded_ = loaded.loaded;
        const velmora::FilmOptionsReport film = velmora::ReadFilmOptions();
        velmora::ApplyFilmOptions(film.options);
        loaded.notices.insert(loaded.notices.end(), film.notices.begin(), film.notices.end());
        const velmora::AccessOptionsReport access = velmora::ReadAccessOptions();
        loaded.notices.insert(loaded.notices.end(), access.notices.begin(), access.notices.end());
        // Allow lists that cannot be read keep the service from starting, rather than open it to everyone.
        // So do an address or TLS that cannot be set up as asked, rather than serve peers without them.
        accessUsable_ = access.usable && velmora::ApplyAccessOptions(access.options, loaded.notices);
    }
    setWindowTitle(QStringLiteral("DICOM打印服务器") + QStringLiteral("V2.1"));
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    const QFont font = font9pt();
    setFont(font);
    ApplyBackground(this);
    const velmora::DialogUnits du(font);
    designed_ = QSize(du.X(171), du.Y(187));
    setMinimumSize(designed_);
    resize(designed_);

    eventLog_ = new QListWidget(this);
    eventLog_->setObjectName(QStringLiteral("eventLog"));
    eventLog_->setGeometry(du.Rect(7, 7, 157, 132));
    eventLog_->setSortingEnabled(false);
    // A long line is read whole: scrolled to, never cut short.
    eventLog_->setTextElideMode(Qt::ElideNone);
    eventLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* statusLabel = new QLabel(QStringLiteral("状态："), this);
    statusLabel->setGeometry(du.Rect(9, 146, 22, 8));
    statusField_ = new QLineEdit(statusText_, this);
    statusField_->setObjectName(QStringLiteral("status"));
    statusField_->setReadOnly(true);
    statusField_->setGeometry(du.Rect(32, 143, 132, 14));
    // Five buttons along the log's width, the films' history among them.
    connect(MakeButton(this, QStringLiteral("开始"), "start", du.Rect(7, 161, 27, 18)), &QPushButton::clicked, this,
            &CVelmoraDlg::OnStart);
    connect(MakeButton(this, QStringLiteral("暂停"), "pause", du.Rect(39, 161, 27, 18)), &QPushButton::clicked, this,
            &CVelmoraDlg::OnPause);
    connect(MakeButton(this, QStringLiteral("胶片"), "filmsButton", du.Rect(71, 161, 27, 18)), &QPushButton::clicked, this,
            [this] { OnFilms(); });
    connect(MakeButton(this, QStringLiteral("设置"), "settings", du.Rect(103, 161, 27, 18)), &QPushButton::clicked, this,
            &CVelmoraDlg::OnSettings);
    connect(MakeButton(this, QStringLiteral("关于"), "about", du.Rect(135, 161, 27, 18)), &QPushButton::clicked, this,
            &CVelmoraDlg::OnAbout);

    // The films' history: its button, the log's menu, Ctrl+J, or a film's line (its job's ID).
    auto* films = new QAction(QStringLiteral("胶片记录(&J)..."), this);
    films->setObjectName(QStringLiteral("films"));
    films->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    connect(films, &QAction::triggered, this, [this] { OnFilms(); });
    addAction(films);
    eventLog_->setContextMenuPolicy(Qt::ActionsContextMenu);
    eventLog_->addAction(films);
    connect(eventLog_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QRegularExpressionMatch job = QRegularExpression(QStringLiteral("作业:(\\d+)")).match(item->text());
        if (job.hasMatch()) OnFilms(job.captured(1).toLongLong());
    });

    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        placed_.push_back({child, child->geometry(), child == eventLog_ || child == statusField_});

    // What the operator must know about the configuration opens the log.
    for (const std::string& notice : loaded.notices) {
        velmora::Tell(notice);
        eventLog_->addItem(QString::fromStdString(notice));
        eventLog_->item(eventLog_->count() - 1)->setToolTip(QString::fromStdString(notice));
    }

    if (withTray) {
        tray_ = new QSystemTrayIcon(ProgramIcon(), this);
        tray_->setToolTip(QStringLiteral("DICOM打印服务器(PrintSCP)"));
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A left or right press (a double-click begins with one).
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
                reason == QSystemTrayIcon::DoubleClick)
                ShowFromTray();
        });
    }
}

CVelmoraDlg::~CVelmoraDlg() {
    SetMainHwnd(nullptr);  // no post may reach this window's queue once it is gone
    if (attached()) velmora::SetTableWriter({});
}

void CVelmoraDlg::OnInitDialog() {
    if (tray_) tray_->show();
    if (attached()) {
        velmora::Tell("controlling the service that runs on " + running_->folder + " (" + running_->socket + ")");
        poll_ = new QTimer(this);
        connect(poll_, &QTimer::timeout, this, &CVelmoraDlg::PollService);
        poll_->start(kPollMilliseconds);
        PollService();
        return;
    }
    // A service this user may not administer holds the port: no second one is started.
    if (running_) {
        velmora::Tell("a service runs on " + running_->folder + ", and this user may not administer it");
        // Not a failed start: the service runs, and this user may not administer it.
        ShowStatus(QStringLiteral("当前状态：<无权管理此服务>（本机的DICOM打印服务正在运行，需要root或velmora组成员）"));
        return;
    }
    SetMainHwnd(&events_);
    OnStart();
}

void CVelmoraDlg::ShowStatus(const QString& text) {
    statusText_ = text;
    statusField_->setText(text);
}

void CVelmoraDlg::ShowStartFailure(const QString& why) {
    ShowStatus(QString::fromUtf8(velmora::kStatusStartFailed) + QStringLiteral("（") + why + QStringLiteral("）"));
}

void CVelmoraDlg::ShowServiceStatus(const std::optional<std::string>& answer) {
    attachedStarted_ = answer && (answer->rfind("started", 0) == 0 || answer->rfind("failed", 0) == 0);
    if (!answer) {
        ShowStatus(QString::fromUtf8(velmora::kStatusPaused) + QStringLiteral("（服务没有运行）"));
    } else if (answer->rfind("started", 0) == 0) {
        ShowStatus(QString::fromUtf8(velmora::kStatusStarted));
    } else if (answer->rfind("failed\t", 0) == 0) {
        // failed, the error number, the port, the reason
        const QStringList fields = QString::fromStdString(*answer).trimmed().split(QLatin1Char('\t'));
        ShowStartFailure(StartFailureText(fields.value(1).toInt(), fields.value(2).toStdString()));
    } else {
        ShowStatus(QString::fromUtf8(velmora::kStatusPaused));
    }
}

void CVelmoraDlg::PollService() {
    ShowServiceStatus(velmora::AskService(running_->socket, "status"));
    const auto lines = velmora::AskService(running_->socket, "log " + std::to_string(lastLine_));
    if (!lines) return;
    for (const QString& line : QString::fromStdString(*lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // number, priority, text
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3) continue;
        lastLine_ = std::max<uint64_t>(lastLine_, fields[0].toULongLong());
        AddLine(fields.mid(2).join(QLatin1Char('\t')));
    }
}

void CVelmoraDlg::OnStart() {
    if (attached()) {
        ShowServiceStatus(velmora::AskService(running_->socket, "start"));
        return;
    }
    if (running_) return;  // another's service: nothing to start here
    if (!configLoaded_) {
        ShowStartFailure(QStringLiteral("无法读取或创建配置文件夹%1").arg(QString::fromStdString(velmora::ConfigDirectory())));
        return;
    }
    if (!accessUsable_) {
        ShowStartFailure(QStringLiteral("访问控制或TLS设置无法按要求生效，详见上面的日志"));
        return;
    }
    const auto started = velmora::StartService(state_);
    if (!started) return;  // already running: nothing changes
    if (*started) {
        ShowStatus(QString::fromUtf8(velmora::kStatusStarted));
    } else {
        ShowStartFailure(StartFailureText(state_.startError, state_.startPort));
    }
}

void CVelmoraDlg::OnPause() {
    if (attached()) {
        ShowServiceStatus(velmora::AskService(running_->socket, "pause"));
        return;
    }
    if (state_.serviceRunning.load() != 1) return;
    velmora::StopService(state_);
    ShowStatus(QString::fromUtf8(velmora::kStatusPaused));
}

void CVelmoraDlg::OnSettings() {
    // The printer table of a running service is root's to change; the
    // members of its group run it and act on its films.
    if (attached() && ::geteuid() != 0) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("设置"),
                        QStringLiteral("您无权修改此服务的配置：只有root可以修改打印机表。velmora组成员可以开始、暂停服务，"
                                       "重新打印、重试和丢弃胶片。"),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    DialogSetting settings(this);
    settings.exec();
}

void CVelmoraDlg::OnFilms(int64_t job) {
    // A service of another process keeps the history: its spool and history
    // are opened here as well, for a reprint, which that service prints.
    if (attached()) velmora::SetPrintFoldersBeside(velmora::ConfigDirectory());
    FilmsDialog films(this);
    if (attached()) films.TellService(running_->socket);
    films.Select(job);
    films.exec();
}

void CVelmoraDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CVelmoraDlg::DrainEvents() {
    vx::EventMessage m;
    while (events_.TryTake(m)) OnServiceEvent(m.code, m.value, m.text);
}

void CVelmoraDlg::OnServiceEvent(uint16_t code, uint32_t value, const std::string& text) {
    const auto line = velmora::FormatServiceEvent(code, value, text);
    if (line) AddLine(QString::fromUtf8(line->c_str()));
}

void CVelmoraDlg::AddLine(const QString& shown) {
    if (eventLog_->count() > kMaxLogLines) eventLog_->clear();
    eventLog_->addItem(shown);
    eventLog_->item(eventLog_->count() - 1)->setToolTip(shown);  // the whole line, however narrow the window
    eventLog_->setCurrentRow(eventLog_->count() - 1);
}

void CVelmoraDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int wider = std::max(0, width() - designed_.width()), taller = std::max(0, height() - designed_.height());
    for (const Placed& p : placed_) {
        if (p.widget == eventLog_) {
            p.widget->setGeometry(p.designed.adjusted(0, 0, wider, taller));
        } else {
            p.widget->setGeometry(p.designed.translated(0, taller).adjusted(0, 0, p.grows ? wider : 0, 0));
        }
    }
}

void CVelmoraDlg::accept() {}

void CVelmoraDlg::reject() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示："), QStringLiteral("你确认你要退出程序？"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes) return;
    velmora::StopService(state_);  // does nothing when the service is paused
    if (tray_) tray_->hide();
    QDialog::reject();
}

void CVelmoraDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

void CVelmoraDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimising hides the window to the tray; without a tray it stays
    // minimised, so that it can always be brought back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_) {
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void CVelmoraDlg::ShowFromTray() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
