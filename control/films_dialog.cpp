/*
 * Shows recent print jobs in a table and lets the user preview or reprint one. Reload fills the
 * rows from the job history, and the rest then works from the table itself: the job number, the
 * copies and the mark that a film is still kept are read back from the cells, not from a second
 * list. SelectedJob turns the selected row into a job number, which the preview and the reprint
 * both start from. A reprint goes through the control socket when one was given, otherwise it is
 * made in this process, and the table is reloaded afterwards to show the new job.
 */
#include "films_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "control_socket.h"
#include "job_list.h"
#include "palisandervox.h"
#include "program_look.h"

namespace {

// The limit handed to ReadJobs, so that the table and the thumbnails loaded for it stay bounded
// however long the history is.
constexpr int kShownFilms = 200;
// The order must match the header labels set in the constructor, and kColumns, being last, gives
// their number (8). A new column needs its label at the same place.
enum Column { Picture, Job, Time, Status, Calling, Called, Printer, Copies, kColumns };

QString Path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// Maps the stored status words by exact comparison. A word that is not listed is shown as it came,
// so a new status stays visible, only untranslated.
QString FilmStatusText(const std::string& status) {
    if (status == "accepted") return QStringLiteral("已接收");
    if (status == "in the spool") return QStringLiteral("已保存，等待打印");
    if (status == "handed to the printer") return QStringLiteral("已交给打印机");
    if (status == "printed") return QStringLiteral("打印完成");
    if (status == "refused") return QStringLiteral("被打印机拒绝");
    if (status == "discarded") return QStringLiteral("已丢弃");
    if (status == "failed") return QStringLiteral("打印失败");
    if (status == "canceled") return QStringLiteral("已在打印系统中取消");
    if (status == "damaged") return QStringLiteral("保存的胶片已损坏");
    return QString::fromStdString(status);
}

FilmsDialog::FilmsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("胶片记录"));
    setWindowIcon(ProgramIcon());
    setFont(font9pt());
    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("films"));
    table_->setHorizontalHeaderLabels({QStringLiteral("胶片"), QStringLiteral("作业"), QStringLiteral("时间"),
                                       QStringLiteral("状态"), QStringLiteral("调用方"), QStringLiteral("被调用方"),
                                       QStringLiteral("打印机"), QStringLiteral("份数")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setIconSize(QSize(48, 60));
    table_->verticalHeader()->setVisible(false);
    // Rows of 64 pixels leave room for the icons, which are up to 60 high.
    table_->verticalHeader()->setDefaultSectionSize(64);
    table_->horizontalHeader()->setStretchLastSection(true);
    connect(table_, &QTableWidget::cellDoubleClicked, this, &FilmsDialog::OnPreview);
    said_ = new QLabel(this);
    said_->setObjectName(QStringLiteral("said"));
    said_->setTextFormat(Qt::PlainText);  // reasons from files and the service
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    reprint_ = new QPushButton(QStringLiteral("重新打印"), this);
    reprint_->setObjectName(QStringLiteral("reprint"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(refresh, &QPushButton::clicked, this, &FilmsDialog::Reload);
    connect(reprint_, &QPushButton::clicked, this, &FilmsDialog::OnReprint);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Reprint is enabled only while the selected row holds a kept film. The flag lies in the
    // Picture cell under Qt::UserRole, where Reload puts it, so rows must have their cells before
    // they can be selected.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> selected = table_->selectedItems();
        reprint_->setEnabled(!selected.isEmpty() && table_->item(selected.first()->row(), Picture)->data(Qt::UserRole).toBool());
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(said_, 1);
    buttons->addWidget(refresh);
    buttons->addWidget(reprint_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    resize(760, 480);
    // Comes last because Reload uses the table, the label and the reprint button, which must all
    // exist by then.
    Reload();
}

// Rebuilds the table from nothing and then selects again the job that was selected before. When
// the history cannot be read, the table stays empty, Reprint stays disabled and the label gives
// the reason.
void FilmsDialog::Reload() {
    // Read before the rows are removed, as the selection goes with them.
    const int64_t selected = SelectedJob();
    velmora::JobFilter filter;
    filter.limit = kShownFilms;
    std::string error;
    const auto rows = velmora::ReadJobs(filter, error);
    table_->setRowCount(0);
    reprint_->setEnabled(false);
    if (!rows) {
        said_->setText(QStringLiteral("无法读取胶片记录：") + QString::fromStdString(error));
        return;
    }
    said_->setText(rows->empty() ? QStringLiteral("还没有胶片") : QStringLiteral("最近%1张胶片").arg(rows->size()));
    // Many thumbnails take a moment: said, as the window says what it does.
    QProgressDialog progress(QStringLiteral("正在读取胶片记录..."), QString(), 0, int(rows->size()), this);
    progress.setMinimumDuration(500);
    progress.setWindowModality(Qt::WindowModal);
    table_->setRowCount(int(rows->size()));
    for (int i = 0; i < int(rows->size()); ++i) {
        const velmora::JobRow& r = (*rows)[size_t(i)];
        auto* picture = new QTableWidgetItem;
        if (!r.kept.empty()) {
            // The flag true asks for the thumbnail's name; the preview passes false for the larger
            // picture. A picture that cannot be loaded only leaves the cell without an icon:
            // whether the row can be reprinted follows from r.kept alone.
            const QPixmap thumbnail(Path(velmora::KeptFilmsFolder() / velmora::KeptPictureName(r.id, true)));
            if (!thumbnail.isNull()) picture->setIcon(QIcon(thumbnail));
        }
        picture->setData(Qt::UserRole, !r.kept.empty());
        table_->setItem(i, Picture, picture);
        auto* job = new QTableWidgetItem;
        // Stored as a number, which Select and SelectedJob read back with toLongLong.
        job->setData(Qt::DisplayRole, qlonglong(r.id));
        table_->setItem(i, Job, job);
        table_->setItem(i, Time, new QTableWidgetItem(QString::fromStdString(r.time)));
        auto* status = new QTableWidgetItem(FilmStatusText(r.status));
        status->setToolTip(QString::fromStdString(r.info));
        table_->setItem(i, Status, status);
        table_->setItem(i, Calling, new QTableWidgetItem(QString::fromStdString(r.callingAe)));
        table_->setItem(i, Called, new QTableWidgetItem(QString::fromStdString(r.calledAe)));
        table_->setItem(i, Printer, new QTableWidgetItem(QString::fromStdString(r.printer)));
        table_->setItem(i, Copies, new QTableWidgetItem(QString::number(r.copies)));
        progress.setValue(i + 1);
    }
    table_->resizeColumnsToContents();
    // Runs once every cell is filled, since selecting a row makes the selection handler read its
    // cells. With 0, as on the first load, the top row is taken; a job no longer among the rows
    // leaves nothing selected.
    Select(selected);
}

void FilmsDialog::Select(int64_t id) {
    for (int i = 0; i < table_->rowCount(); ++i) {
        if (id == 0 || table_->item(i, Job)->data(Qt::DisplayRole).toLongLong() == id) {
            table_->selectRow(i);
            return;
        }
    }
}

int64_t FilmsDialog::SelectedJob() const {
    // Whole rows are selected, one at a time, so the first selected item is enough to find the
    // row.
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    return selected.isEmpty() ? 0 : table_->item(selected.first()->row(), Job)->data(Qt::DisplayRole).toLongLong();
}

void FilmsDialog::OnReprint() {
    const int64_t id = SelectedJob();
    if (id == 0) return;
    const int row = table_->selectedItems().first()->row();
    bool ok = false;
    // Proposes the copies of the earlier job and accepts 1 to 99. Cancelling leaves ok false, and
    // nothing is sent.
    const int copies = QInputDialog::getInt(this, QStringLiteral("重新打印"), QStringLiteral("作业%1重新打印的份数：").arg(id),
                                            table_->item(row, Copies)->text().toInt(), 1, 99, 1, &ok);
    if (!ok) return;
    // Where a service runs, it prints the film again (its spool and history
    // are its own to write, for the members of its group too).
    std::string why;
    int64_t again = 0;
    if (!service_.empty()) {
        const auto answer = velmora::AskService(service_, "reprint " + std::to_string(id) + " " + std::to_string(copies));
        if (answer && answer->rfind("reprinted ", 0) == 0) {
            // The number starts after the 10 characters of "reprinted ", so "reprinted 57" gives
            // 57. Text without a number gives 0, which is treated below as a failure.
            again = std::strtoll(answer->c_str() + 10, nullptr, 10);
        } else {
            // Three cases: no answer, a refusal, or another answer whose first word is dropped and
            // whose first line is kept. An answer "failed no such job" followed by a line break
            // would give "no such job".
            why = !answer ? "the service did not answer"
                  : answer->rfind("refused", 0) == 0 ? "you may not administer this service"
                                                     : answer->substr(answer->find(' ') + 1, answer->find('\n') - answer->find(' ') - 1);
        }
    } else {
        char reason[512] = {};
        // A result of 0 means failure here as well, with the reason in the buffer, so both ways
        // share the message below.
        again = ReprintFilm(id, nullptr, copies, reason, sizeof reason);
        why = reason;
    }
    if (again == 0) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("重新打印"), QStringLiteral("无法重新打印：") + QString::fromStdString(why),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // the reason names printers and files
        box.exec();
        return;
    }
    // The new job has no row until the history is read again. The label is set last because Reload
    // writes its own count there.
    Reload();
    Select(again);
    said_->setText(QStringLiteral("作业%1已作为作业%2重新打印").arg(id).arg(again));
}

void FilmsDialog::OnPreview() {
    const int64_t id = SelectedJob();
    if (id == 0) return;
    const int row = table_->selectedItems().first()->row();
    // The number is put in first, then the five texts in a single call, which replaces %2 to %6 in
    // one pass. A printer name that itself contains "%3" is therefore not filled in.
    const QString details = QStringLiteral("作业%1  %2  %3  %4 → %5  %6")
                                .arg(id)
                                .arg(table_->item(row, Time)->text(), table_->item(row, Status)->text(),
                                     table_->item(row, Calling)->text(), table_->item(row, Called)->text(),
                                     table_->item(row, Printer)->text());
    FilmPreview preview(id, details, this);
    preview.exec();
}

FilmPreview::FilmPreview(int64_t id, const QString& details, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("胶片预览 - 作业%1").arg(id));
    setFont(font9pt());
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("preview"));
    picture_->setAlignment(Qt::AlignCenter);
    QPixmap pixmap(Path(velmora::KeptFilmsFolder() / velmora::KeptPictureName(id, false)));
    if (pixmap.isNull()) {
        picture_->setText(QStringLiteral("这张胶片已不再保存"));
    } else {
        // No larger than most of the screen, never enlarged past its pixels.
        const QSize room = screen() ? screen()->availableSize() * 0.8 : QSize(800, 800);
        // Scales down only when a side exceeds the room. On an available area of 1920 by 1080 the
        // room is 1536 by 864, so a picture of 2000 by 2500 becomes about 691 by 864.
        if (pixmap.width() > room.width() || pixmap.height() > room.height())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture_->setPixmap(pixmap);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_, 1);
    // Calling AE titles and printer names come from peers and files: shown
    // as they are, never read as rich text.
    auto* said = new QLabel(details, this);
    said->setObjectName(QStringLiteral("details"));
    said->setTextFormat(Qt::PlainText);
    layout->addWidget(said);
}
