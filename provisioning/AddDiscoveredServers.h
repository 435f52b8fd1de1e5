// The discovery dialog's "Add Server": one checked device through the add-server dialog
// (address and ports of the device offered), two or more through the add-selected-servers
// dialog. Returns the number of servers added.
#pragma once
#include <vector>
#include "connection/Discovery.h"
#include "uikit/ConsoleFrame.h"
class QWidget;
int AddDiscoveredServers(IConsoleFrame& frame, QWidget* parent,
                         const std::vector<DiscoveryDeviceInfo>& devices);
