// The films of the history in the window: each with its thumbnail and
// status, a larger preview on a double click, and Reprint of a kept film.
#pragma once

#include <string>

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class QTableWidget;

class FilmsDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilmsDialog(QWidget* parent = nullptr);
    QTableWidget* table() const { return table_; }
    // The film of that job selected (0: the newest).
    void Select(int64_t id);
    // The job of the selected row (0: none).
    int64_t SelectedJob() const;
    // A reprint goes to the service of that control socket, which prints it.
    void TellService(const std::string& socket) { service_ = socket; }

public slots:
    // Reads the history again (the newest films first), with progress while it takes.
    void Reload();
    void OnReprint();
    void OnPreview();

private:
    QTableWidget* table_ = nullptr;
    QPushButton* reprint_ = nullptr;
    QLabel* said_ = nullptr;
    std::string service_;
};

// A film's preview, as large as the screen allows.
class FilmPreview : public QDialog {
    Q_OBJECT
public:
    FilmPreview(int64_t id, const QString& details, QWidget* parent = nullptr);
    QLabel* picture() const { return picture_; }

private:
    QLabel* picture_ = nullptr;
};

// The window's words for a film's status.
QString FilmStatusText(const std::string& status);
