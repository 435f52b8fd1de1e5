// What the three device test dialogs build alike: the server's identity block, result lists,
// buttons with their ids, and saving a report through the file seam.
#pragma once

#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <string>
#include <utility>
#include <vector>

#include "registry/ServerRecord.h"

class QWidget;

// The statics 1087, 1026 to 1029 beside "Address :", "System ID :", "Model :", "Type :" and
// "Firmware Version :", filled from the record.
QWidget* CreateIdentityBlock(const ServerRecord& record, QWidget* parent);

// A report-style list with full-row selection and the given columns (heading, width).
QTreeWidget* CreateResultList(int id, const std::vector<std::pair<QString, int>>& columns,
                              bool centred, QWidget* parent);
// Appends a row of texts, selects it and scrolls it into view.
void AppendResultRow(QTreeWidget* list, const std::vector<std::string>& texts);

QPushButton* CreateButton(int id, const QString& text, QWidget* parent);

// Asks for a file (save dialog, overwrite confirmed) and writes `text` as a report. Cancel
// writes nothing; a file that cannot be written shows "Fail to create file" with the reason.
void SaveTestReport(QWidget* parent, const QString& filter, const QString& extension,
                    const std::string& text);
