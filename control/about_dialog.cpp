#include "about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "dialog_units.h"
#include "program_look.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Velmora"));
    QFont font = font9pt();
    setFont(font);
    ApplyBackground(this);
    const velmora::DialogUnits du(font);
    setFixedSize(du.X(174), du.Y(85));
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(du.X(20), du.Y(20)));
    icon->setGeometry(du.Rect(14, 14, 20, 20));
    auto* name = new QLabel(QStringLiteral("Velmora，2.1"), this);
    name->setGeometry(du.Rect(42, 14, 114, 8));
    // Which build this is, so that an upgrade can be seen: whole, on a line
    // of its own as wide as the box, and selectable to be copied into a report.
    auto* build = new QLabel(QStringLiteral("build " VELMORA_VERSION), this);
    build->setObjectName(QStringLiteral("build"));
    build->setTextInteractionFlags(Qt::TextSelectableByMouse);
    build->setGeometry(du.Rect(42, 28, 125, 8));
    if (build->sizeHint().width() > build->width()) build->setGeometry(du.Rect(7, 44, 160, 8));
    if (build->sizeHint().width() > build->width()) build->setWordWrap(true), build->setGeometry(du.Rect(7, 40, 160, 18));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(117, 64, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
