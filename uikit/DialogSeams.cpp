// The real dialogs behind the seams, and the tests' replacements.
#include "uikit/DialogSeams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "platform/NeighbourTable.h"

namespace seams {
namespace {

// Routes message boxes, file and folder dialogs, program starts, URLs and the neighbour table
// flush through replaceable functions. Each public call first looks at its override and uses the
// real implementation when that is empty. The overrides are function-local statics, created on
// first use, so a handler may be installed even during static initialisation. They hold for the
// whole process until set again, and nothing locks them.
MessageBoxHandler& MessageBoxOverride() {
    static MessageBoxHandler handler;
    return handler;
}
FileDialogHandler& FileDialogOverride() {
    static FileDialogHandler handler;
    return handler;
}
FolderDialogHandler& FolderDialogOverride() {
    static FolderDialogHandler handler;
    return handler;
}
ProgramStarter& ProgramStarterOverride() {
    static ProgramStarter starter;
    return starter;
}
UrlOpener& UrlOpenerOverride() {
    static UrlOpener opener;
    return opener;
}
NeighbourFlusher& NeighbourFlusherOverride() {
    static NeighbourFlusher flusher;
    return flusher;
}

} // namespace

QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text,
                                       QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                       const QString& caption) {
    MessageBoxRequest request{icon, caption, text, buttons};
    // An empty std::function tests as false, which selects the real box. The handler gets the
    // request but not the parent.
    if (MessageBoxOverride()) {
        return MessageBoxOverride()(request);
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    // Blocks until the box is closed; with standard buttons, exec returns the chosen button's
    // value as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString FileDialog(QWidget* parent, const FileDialogRequest& request) {
    if (FileDialogOverride()) {
        return FileDialogOverride()(request);
    }
    QFileDialog dialog(parent, request.caption, QString(), request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Open accepts a file that does not exist yet: it becomes an empty configuration.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added only when the typed name has no extension: "site" becomes "site.kdx" for the default
    // "kdx".
    dialog.setDefaultSuffix(request.defaultExtension);
    // An existing folder becomes the starting place; other non-empty text, such as
    // "/srv/site.kdx", is proposed as the file. An empty path leaves Qt's own choice.
    if (QFileInfo(request.initialPath).isDir()) {
        dialog.setDirectory(request.initialPath);
    } else if (!request.initialPath.isEmpty()) {
        dialog.selectFile(request.initialPath);
    }
    // Cancel and an empty selection both give an empty string, so callers have one case to test.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

QString FolderDialog(QWidget* parent, const QString& caption, const QString& start) {
    if (FolderDialogOverride()) {
        return FolderDialogOverride()(caption, start);
    }
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

bool StartProgram(const QString& program, const QStringList& arguments) {
    if (ProgramStarterOverride()) {
        return ProgramStarterOverride()(program, arguments);
    }
    // True means that the program was started, not that it succeeded; its exit code is not
    // available here.
    return QProcess::startDetached(program, arguments);
}

bool OpenUrl(const QString& url) {
    if (UrlOpenerOverride()) {
        return UrlOpenerOverride()(url);
    }
    // Strict mode makes a malformed URL invalid instead of letting Qt repair it, so callers must
    // pass it already encoded.
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void FlushNeighbourTable() {
    if (NeighbourFlusherOverride()) {
        NeighbourFlusherOverride()();
        // Without this return the real table would be flushed after the test's replacement.
        return;
    }
    platform::FlushNeighbourTable();
}

// Replaces any earlier handler; handlers are not chained.
void SetMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxOverride() = std::move(handler);
}
void SetFileDialogHandler(FileDialogHandler handler) {
    FileDialogOverride() = std::move(handler);
}
void SetFolderDialogHandler(FolderDialogHandler handler) {
    FolderDialogOverride() = std::move(handler);
}
void SetProgramStarter(ProgramStarter starter) {
    ProgramStarterOverride() = std::move(starter);
}
void SetUrlOpener(UrlOpener opener) {
    UrlOpenerOverride() = std::move(opener);
}
void SetNeighbourFlusher(NeighbourFlusher flusher) {
    NeighbourFlusherOverride() = std::move(flusher);
}

} // namespace seams
