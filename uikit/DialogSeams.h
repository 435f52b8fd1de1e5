// One seam each for message boxes, file dialogs, folder dialogs and starting programs, so tests
// answer them without a person. Production code shows the real Qt dialogs.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

namespace seams {

// Caption of every message box of the console unless a dialog names its own.
inline const QString kCaption = QStringLiteral("Velmoor");

struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};
using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

// Shows a modal message box over `parent` and returns the button chosen.
QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::Icon icon = QMessageBox::NoIcon,
                                       const QString& caption = kCaption);

struct FileDialogRequest {
    bool save = false; // save dialog (asks before overwriting) or open dialog
    QString caption;
    QString filter;           // Qt filter text, e.g. "Save config file (*.kdx)"
    QString defaultExtension; // without dot
    QString initialPath = {}; // a folder to start in, or a file name to propose; may be empty
};
// Returns the chosen full path, empty for Cancel.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;
QString FileDialog(QWidget* parent, const FileDialogRequest& request);

// Returns the chosen folder, empty for Cancel.
using FolderDialogHandler = std::function<QString(const QString& caption, const QString& start)>;
QString FolderDialog(QWidget* parent, const QString& caption, const QString& start);

// Starts a program detached with an argument vector (never through a shell).
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
bool StartProgram(const QString& program, const QStringList& arguments);

// Opens a URL in the system's default browser.
using UrlOpener = std::function<bool(const QString& url)>;
bool OpenUrl(const QString& url);

// Flushes the host's neighbour (ARP) table; fails quietly without the right to.
using NeighbourFlusher = std::function<void()>;
void FlushNeighbourTable();

// Tests install their answers here; an empty function restores the real dialog.
void SetMessageBoxHandler(MessageBoxHandler handler);
void SetFileDialogHandler(FileDialogHandler handler);
void SetFolderDialogHandler(FolderDialogHandler handler);
void SetProgramStarter(ProgramStarter starter);
void SetUrlOpener(UrlOpener opener);
void SetNeighbourFlusher(NeighbourFlusher flusher);

} // namespace seams
