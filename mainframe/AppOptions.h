// The options the options dialog edits: the DDNS server address and the browser.
#pragma once

#include <QString>

// The browser path that stands for the system's default browser (opened through the desktop's
// URL handler). Every load and open of a configuration sets the browser path back to it.
inline const QString kDefaultBrowserPath = QStringLiteral("xdg-open");

struct AppOptions {
    QString ddnsServerAddress;
    QString browserPath = kDefaultBrowserPath;
};
