// The check a window makes before it opens a session, socket or file run of its own: the
// connection manager's descriptor reserve stays free for the window and its files.
#pragma once

#include <QString>
#include <cstdint>

class CConnectionManager;
class QWidget;

namespace uikit {

// True when at least `reserve` descriptors are free (or the count cannot be told); otherwise a
// message box over `parent` says "Not enough free file descriptors to <action>: ..." and false.
bool EnoughDescriptorsFor(QWidget* parent, uint32_t reserve, const QString& action);
// The same with the reserve set in the manager's timing.
bool EnoughDescriptorsFor(QWidget* parent, const CConnectionManager& manager,
                          const QString& action);

} // namespace uikit
