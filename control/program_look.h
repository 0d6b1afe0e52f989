// What every window of the control program shares: the program icon, the
// dark slate blue background and the template fonts.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QRect>
#include <QWidget>

QIcon ProgramIcon();
// Fills the window with RGB(53, 73, 106); labels are drawn on it without a background of their own.
void ApplyBackground(QWidget* window);
QFont FontOfSize(int points);
inline QFont font9pt() { return FontOfSize(9); }

// A push button at its template place, found by tests under `name`; Enter never presses it.
QPushButton* MakeButton(QWidget* parent, const QString& text, const char* name, QRect where);
