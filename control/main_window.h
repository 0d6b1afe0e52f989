// The main window: event log, status line, start, pause, settings, about,
// and a tray icon that brings the window back after it was hidden.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "control_socket.h"
#include "event_queue.h"
#include "service_control.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

class CVelmoraDlg : public QDialog {
    Q_OBJECT
public:
    // Loads the configuration; `withTray` is whether the platform has a
    // notification area. Given a service that runs on this machine, the
    // window is its control program: it shows that service's state and
    // lines and acts on it, and serves nothing itself.
    explicit CVelmoraDlg(bool withTray, QWidget* parent = nullptr,
                         std::optional<velmora::RunningService> running = std::nullopt);
    ~CVelmoraDlg() override;

    // Registers the event sink and starts the service, as the window opens.
    void OnInitDialog();

    QString statusText() const { return statusText_; }
    bool serviceRunning() const { return attached() ? attachedStarted_ : state_.serviceRunning.load() == 1; }
    bool attached() const { return running_ && running_->allowed; }
    QListWidget* eventLog() const { return eventLog_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Appends the line of one service event to the log.
    void OnServiceEvent(uint16_t code, uint32_t value, const std::string& text = {});

public slots:
    void OnStart();
    void OnPause();
    void OnSettings();
    void OnAbout();
    // The films of the history, that job's selected (0: the newest); from
    // the log's menu, Ctrl+J, or a double click on a film's line.
    void OnFilms(int64_t job = 0);
    // Turns the queued service events into log lines, on the window's thread.
    void DrainEvents();
    // Asks the attached service for its state and its new lines.
    void PollService();

protected:
    void accept() override;  // Enter does nothing
    void reject() override;  // Esc, the close box, Alt+F4: exit after confirmation
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The window keeps its layout at the designed size; enlarged, the log grows with it.
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowStatus(const QString& text);
    void ShowFromTray();
    void AddLine(const QString& line);
    // The status line of a start that failed, with why.
    void ShowStartFailure(const QString& why);
    // Shows the status an attached service answered.
    void ShowServiceStatus(const std::optional<std::string>& answer);

    velmora::ServiceState state_;
    bool accessUsable_ = true;  // the allow lists could be read
    bool configLoaded_ = true;  // the configuration folder could be used
    std::optional<velmora::RunningService> running_;
    bool attachedStarted_ = false;
    uint64_t lastLine_ = 0;     // the number of the attached service's last line shown
    QTimer* poll_ = nullptr;
    QString statusText_;
    vx::EventQueue events_;
    QListWidget* eventLog_ = nullptr;
    QLineEdit* statusField_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    // Where each control lies at the designed size, and whether it widens with the window.
    struct Placed {
        QWidget* widget;
        QRect designed;
        bool grows;
    };
    std::vector<Placed> placed_;
    QSize designed_;
};
