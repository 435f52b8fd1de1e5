// What the dialogs that add many servers at once build alike: the group combo, the shared
// port and login boxes, and the Add and Cancel buttons.
#pragma once

#include <string>
#include <vector>

#include "provisioning/ServerForm.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

// The editable combo 1119 in `group`, typed names not added to its list.
QComboBox* CreateGroupCombo(QGroupBox* group);
// Lists `entries` with the first one shown.
void FillGroupCombo(QComboBox* combo, const std::vector<std::string>& entries);

// "Port", "HTTP Port", "ID" and "Password" with their boxes 1113 to 1116, `perRow` label and box
// pairs a row; the password box hides its text.
QGridLayout* CreateSharedFields(QWidget* parent, int perRow, QLineEdit* (&boxes)[4]);
void ShowSharedFields(QLineEdit* const (&boxes)[4], const ServerFormTexts& texts);
// The ports and login data typed; name and address stay empty.
ServerFormTexts ReadSharedFields(const QLineEdit* const (&boxes)[4]);

// "Add" (1) and "Cancel" (2), right-aligned in a row.
QHBoxLayout* CreateAddCancelRow(QWidget* parent, QPushButton** add, QPushButton** cancel);
