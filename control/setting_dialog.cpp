/*
 * Lets the user map AE titles to printers, remove mappings and change the port; the add, delete
 * and port buttons save at once, so Cancel undoes none of them. The constructor lays out the
 * controls, fills the printer list once and draws the mappings from the live table. Refresh
 * redraws them in table order, which lets a position in the delete box serve as a table index.
 * ExchangeFromControls moves the typed port and AE title into the members that the handlers then
 * use, and a failed save is told through NotSaved.
 */
#include "setting_dialog.h"

#include "access_options.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config_file.h"
#include "dialog_units.h"
#include "palisandervox.h"
#include "program_look.h"

namespace velmora {

// Stops at the first character that is no digit and ignores the rest, so " 104x" gives 104, while
// "x104", "-" and an empty text give nothing. "4294967297" wraps to 1.
std::optional<uint32_t> ScanUnsigned(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    uint32_t value = 0;  // wraps past 32 bits, as the unsigned conversion does
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) value = value * 10 + uint32_t(text[i] - '0');
    return negative ? uint32_t(0u - value) : value;
}

}  // namespace velmora

namespace {

QLabel* Label(QWidget* parent, const QString& text, QRect where) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(where);
    return l;
}


}  // namespace

DialogSetting::DialogSetting(QWidget* parent, PrinterSource printers) : QDialog(parent) {
    setWindowTitle(QStringLiteral("参数设置"));
    const QFont font = FontOfSize(8);
    setFont(font);
    ApplyBackground(this);
    // Positions and sizes are in dialog units measured from this font, so the converter must get
    // the same font as the dialog.
    const velmora::DialogUnits du(font);
    setFixedSize(du.X(191), du.Y(183));

    mappingList_ = new QTreeWidget(this);
    mappingList_->setObjectName(QStringLiteral("mappings"));
    mappingList_->setGeometry(du.Rect(7, 7, 177, 63));
    mappingList_->setRootIsDecorated(false);
    mappingList_->setHeaderLabels({QStringLiteral("AE Title"), QStringLiteral("Printer Name"), QStringLiteral("Callers")});
    mappingList_->header()->setStretchLastSection(false);
    mappingList_->setColumnWidth(0, 100);
    mappingList_->setColumnWidth(1, 160);
    mappingList_->setColumnWidth(2, 200);
    mappingList_->headerItem()->setToolTip(
        2, QStringLiteral("the calling AE titles and addresses that may use the AE title (velmora config allow); "
                          "anyone when none are listed"));

    (new QGroupBox(QStringLiteral("add"), this))->setGeometry(du.Rect(7, 74, 97, 85));
    Label(this, QStringLiteral("AE TITLE："), du.Rect(12, 84, 38, 8));
    aeTitleEdit_ = new QLineEdit(this);
    aeTitleEdit_->setObjectName(QStringLiteral("aeTitle"));
    aeTitleEdit_->setGeometry(du.Rect(11, 97, 89, 14));
    Label(this, QStringLiteral("PRINTER："), du.Rect(11, 115, 38, 8));
    printerField_ = new QComboBox(this);
    printerField_->setObjectName(QStringLiteral("printer"));
    printerField_->setGeometry(du.Rect(11, 126, 89, 12));
    connect(MakeButton(this, QStringLiteral("添加实体"), "add", du.Rect(15, 142, 66, 14)), &QPushButton::clicked, this,
            &DialogSetting::OnAdd);

    (new QGroupBox(QStringLiteral("delete"), this))->setGeometry(du.Rect(110, 74, 74, 43));
    deleteField_ = new QComboBox(this);
    deleteField_->setObjectName(QStringLiteral("delete"));
    deleteField_->setGeometry(du.Rect(115, 85, 61, 12));
    connect(MakeButton(this, QStringLiteral("删除实体"), "remove", du.Rect(115, 100, 61, 14)), &QPushButton::clicked, this,
            &DialogSetting::OnDelete);

    (new QGroupBox(QStringLiteral("port"), this))->setGeometry(du.Rect(110, 117, 74, 41));
    portEdit_ = new QLineEdit(this);
    portEdit_->setObjectName(QStringLiteral("port"));
    portEdit_->setGeometry(du.Rect(115, 128, 61, 14));
    connect(MakeButton(this, QStringLiteral("重置端口"), "setPort", du.Rect(115, 142, 61, 14)), &QPushButton::clicked, this,
            &DialogSetting::OnSetPort);

    auto* ok = MakeButton(this, QStringLiteral("确定"), "ok", du.Rect(118, 162, 30, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &DialogSetting::accept);
    connect(MakeButton(this, QStringLiteral("取消"), "cancel", du.Rect(152, 162, 31, 14)), &QPushButton::clicked, this,
            &DialogSetting::reject);

    // Initialisation: the port 104 unless the table's port text reads as a number.
    EnumeratePrinters(printers);
    Refresh();
    int port = 0;
    // Only a converted number replaces 104: "11112" does, while a word makes sscanf return 0 and
    // an empty text EOF, and the default stays.
    if (std::sscanf(GetPrinterInfoList()->portText, "%d", &port) == 1) portNumber_ = uint32_t(port);
    portEdit_->setText(QString::number(portNumber_));
    aeTitleEdit_->setText(aeTitle_);
}

void DialogSetting::Message(const QString& text, bool exclamation) {
    QMessageBox box(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, QStringLiteral("Palisandervox"), text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);  // may name printers and files
    box.exec();
}

// printerNames_ and the items of printerField_ are filled together in the same order, since OnAdd
// uses the chosen index to find the name. With no names both stay empty, and OnAdd refuses to add.
void DialogSetting::EnumeratePrinters(const PrinterSource& printers) {
    const vx::PrinterList list = printers();
    // Without CUPS the built-in printer is still there to choose.
    if (!list.cupsReachable) Message(QStringLiteral("枚举打印机失败，请确认系统打印服务已开启"), true);
    if (list.names.empty()) {
        Message(QStringLiteral("No printers listed"), false);
        return;
    }
    printerNames_ = list.names;
    for (const std::string& name : printerNames_) printerField_->addItem(QString::fromStdString(name));
    printerField_->setCurrentIndex(0);
}

void DialogSetting::Refresh() {
    mappingList_->clear();
    deleteField_->clear();
    const PrinterTable& t = *GetPrinterInfoList();
    const int used = velmora::EntryCount(t);
    // Read once for the whole redraw, so a change made to the access file elsewhere shows at the
    // next Refresh and not before.
    const velmora::AccessOptionsReport access = velmora::ReadAccessOptions();
    for (int i = 0; i < used; ++i) {
        const QString title = QString::fromStdString(velmora::EntryTitle(t.entries[i]));
        auto* row = new QTreeWidgetItem(mappingList_);
        row->setText(0, title);
        row->setText(1, QString::fromStdString(velmora::EntryPrinter(t.entries[i])));
        const auto list = access.options.allowed.find(title.toStdString());
        QStringList callers;
        if (list != access.options.allowed.end())
            for (const std::string& caller : list->second) callers << QString::fromStdString(caller);
        // An unreadable access file is said first, since an empty caller list would otherwise read
        // as "anyone"; that word is kept for a readable file with no callers for the title.
        row->setText(2, !access.usable ? QStringLiteral("(PrintScpAccess.txt cannot be read)")
                        : callers.isEmpty() ? QStringLiteral("anyone")
                                            : callers.join(QStringLiteral(", ")));
        deleteField_->addItem(title);
    }
    // Goes back to the first item, or to none when the table is empty. As OnDelete passes over
    // index 0, a second press removes nothing until another title is chosen.
    deleteField_->setCurrentIndex(deleteField_->count() > 0 ? 0 : -1);
}

// The port is checked before either member changes, so on failure portNumber_ and aeTitle_ both
// keep their former values.
bool DialogSetting::ExchangeFromControls() {
    const auto port = velmora::ScanUnsigned(portEdit_->text().toStdString());
    if (!port) {
        Message(QStringLiteral("请输入一个正整数。"), true);
        portEdit_->setFocus();
        return false;
    }
    portNumber_ = *port;
    aeTitle_ = aeTitleEdit_->text();
    return true;
}

void DialogSetting::OnAdd() {
    ExchangeFromControls();
    if (aeTitle_.isEmpty()) {
        Message(QStringLiteral("AET不能为空"), false);
        return;
    }
    if (printerField_->count() == 0 || printerField_->currentIndex() < 0) {
        Message(QStringLiteral("当前系统中没有检测到打印机"), false);
        return;
    }
    const std::string& printer = printerNames_[size_t(printerField_->currentIndex())];
    // Kept in a variable because constData() points into it and must stay valid until AddPrinterX
    // returns.
    const QByteArray title = aeTitle_.toUtf8();
    // A mapping the file (or the service) does not take is not shown as made either.
    const PrinterTable before = *GetPrinterInfoList();
    // The save runs only when AddPrinterX returns true. If it then fails, the copy taken before
    // the add goes back into the live table, and Refresh below draws the table without the new
    // mapping.
    if (AddPrinterX(title.constData(), printer.c_str()) && !velmora::SaveConfigFile()) {
        velmora::SetLiveTable(before);
        NotSaved();
    }
    // Both fields are rewritten from the members: the title becomes empty for the next entry, and
    // a port typed as "0104 x" is shown as the 104 that was read.
    aeTitle_.clear();
    Refresh();
    portEdit_->setText(QString::number(portNumber_));
    aeTitleEdit_->setText(aeTitle_);
}

void DialogSetting::OnDelete() {
    const int index = deleteField_->currentIndex();
    // Refresh gave each item the index of its table entry, so the index goes straight to
    // DeletePrinterEntry. Index 0, the first entry, and -1, no selection, are passed over without
    // a message.
    if (index > 0 && !velmora::DeletePrinterEntry(index)) NotSaved();
    Refresh();
}

void DialogSetting::OnSetPort() {
    ExchangeFromControls();  // a text that is no number keeps the port held before
    if (!velmora::SavePort(int32_t(portNumber_))) NotSaved();
}

void DialogSetting::NotSaved() {
    Message(QStringLiteral("配置保存失败：") + QString::fromStdString(velmora::GetConfigFilePath()) +
                QStringLiteral("无法写入，或服务拒绝了更改"),
            true);
}

void DialogSetting::accept() {
    // OK saves nothing itself: the number read is left in portNumber_ for the caller, and
    // OnSetPort is what writes it. A text that is no number keeps the dialog open.
    if (ExchangeFromControls()) QDialog::accept();
}
