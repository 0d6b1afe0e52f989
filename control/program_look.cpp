/*
 * Small helpers that draw the icon in code, so no image file is needed, and set up colours, fonts
 * and buttons for the windows.
 */
#include "program_look.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

QIcon ProgramIcon() {
    // A film sheet: dark frame, four light cells.
    QPixmap pixmap(32, 32);
    // A new pixmap's content is undefined until filled; the 2-pixel rim outside the frame stays
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.fillRect(2, 2, 28, 28, QColor(30, 30, 30));
    p.fillRect(5, 5, 10, 10, QColor(200, 200, 200));
    p.fillRect(17, 5, 10, 10, QColor(150, 150, 150));
    p.fillRect(5, 17, 10, 10, QColor(110, 110, 110));
    p.fillRect(17, 17, 10, 10, QColor(230, 230, 230));
    return QIcon(pixmap);
}

void ApplyBackground(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(53, 73, 106));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

QFont FontOfSize(int points) {
    QFont font;
    font.setPointSize(points);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, const char* name, QRect where) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(where);
    // Push buttons inside a QDialog are auto-default from the start, which would let Enter press
    // them.
    b->setAutoDefault(false);
    return b;
}
