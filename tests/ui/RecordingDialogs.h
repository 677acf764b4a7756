#pragma once

// Message boxes for the window's tests on the real engine: every error, message and warning
// text is kept; questions are answered Yes (without being kept), warnings Abort, and no file
// is chosen.

#include "ui/Kelvane_fm.h"

#include <vector>

class RecordingDialogs final : public ui::Dialogs {
public:
    std::vector<QString> shown;
    void error(QWidget*, const QString& text) override { shown.push_back(text); }
    void message(QWidget*, const QString& text) override { shown.push_back(text); }
    QMessageBox::StandardButton question(QWidget*, const QString&,
                                         QMessageBox::StandardButtons) override {
        return QMessageBox::Yes;
    }
    QMessageBox::StandardButton warning(QWidget*, const QString& text) override {
        shown.push_back(text);
        return QMessageBox::Abort;
    }
    QString openFile(QWidget*, const QString&) override { return {}; }
};
