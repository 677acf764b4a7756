#pragma once

// The views of the main window a player can bring up, for tests that look at each of them.

#include "ui/Kelvane_fm.h"

#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

// Every view a player can bring up: each page, each tracking model's dimensions on the
// Setup page, each tab of the Curves page. `visit` runs with the view shown.
inline void forEachView(ui::TfmKelvane& window, const std::function<void(const QString&)>& visit) {
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("PageControl1"));
    for (int p = 0; p < ui::kPageCount; ++p) {
        QToolButton* button = window.pageButtons()[static_cast<std::size_t>(p)];
        if (button->isHidden()) {
            pages->setCurrentIndex(p); // the hidden Debug page
        } else {
            button->click();
        }
        const QString page = button->objectName();
        if (p == ui::Page::Setup) {
            for (const char* m : {"sbTrack1P", "sbTrack3PClip", "sbTrack3PCap", "sbTrack4P"}) {
                window.findChild<QToolButton*>(QString::fromLatin1(m))->click();
                visit(page + QLatin1Char('/') + QLatin1String(m));
            }
        } else if (p == ui::Page::Curves) {
            auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("pcCurves"));
            for (int t = 0; t < tabs->count(); ++t) {
                tabs->setCurrentIndex(t);
                visit(page + QLatin1Char('/') + tabs->tabText(t));
            }
        } else {
            visit(page);
        }
    }
}
